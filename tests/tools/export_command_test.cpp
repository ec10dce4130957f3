// zorv88-tool export: the WFDB record read back by a reader written from
// the WFDB format description (Python, standard library only) and by the
// virtual amplifier's reader; the EDF+ file by MNE and by EDFlib's reader;
// the JSON by Qt's parser against `ros`/`res`. Then anonymization, damaged
// and hostile input, names, and the promise that a failed or cancelled
// export leaves nothing behind.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>

#ifdef ZORV_WITH_EDF
#include <edflib.h>
#endif

#include "archive/export/exam_export.h"
#include "archive/export/exam_source.h"
#include "export_fixture.h"
#include "tool_capture.h"
#include "tool_commands.h"
#include "wfdb.h"

namespace zorv::export_test {
namespace {

using tool::Capture;
using tool::Result;
using tool::RunExport;

// Microvolts per sample step. The WFDB gain is expected to be 1000 / 1.4129638 ≈ 707.73 steps per
// millivolt, and EDF values must lie within one such step.
constexpr double kUnitMicrovolts = 1.4129638;
// Lead names in file order, D01 to D13, for the default lead mode. They serve as WFDB descriptions
// and, prefixed with "ECG ", as MNE channel names.
const char* const kStandardNames[13] = {"D1", "D2", "D3", "aVR", "aVL", "aVF", "V1", "V2", "V3", "V4", "V5", "V6", "MV5m"};

// Prefers /usr/bin/python3 when it exists and otherwise leaves the lookup to PATH.
QString Python() { return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3"); }

// Runs a checker script; its JSON output, or the exit code when it failed.
QJsonObject RunChecker(const char* script, const QStringList& args, int* exitCode) {
    // Runs the script from ZORV_EXPORT_CHECKERS with the given arguments and waits up to 120 s.
    QProcess p;
    p.start(Python(), QStringList{QStringLiteral(ZORV_EXPORT_CHECKERS "/") + QLatin1String(script)} + args);
    p.waitForFinished(120000);
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    const QByteArray out = p.readAllStandardOutput();
    // A nonzero exit records a failure together with the checker's stderr, but parsed stdout is
    // still returned.
    if (*exitCode != 0) ADD_FAILURE_AT(__FILE__, __LINE__) << script << ": " << p.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(out).object();
}

// A header field as EDFlib's reader gives it (padded with blanks).
std::string Field(const char* text) { return QString::fromLatin1(text).trimmed().toStdString(); }

// The export command prints one summary object, so the whole of stdout is parsed as a single JSON
// document.
QJsonObject SummaryOf(const Result& r) { return QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object(); }

// One export scenario: a temporary directory, the path of an exam folder not yet created
// (MakeExamFolder or a damage function creates it), and an empty output folder. Run puts the exam
// folder first among the arguments, and Target builds a path inside the output folder.
struct Exported {
    QTemporaryDir dir;
    QString exam, out;
    Exported() {
        exam = dir.filePath(QStringLiteral("0000000012_JOSE"));
        out = dir.filePath(QStringLiteral("out"));
        QDir().mkpath(out);
    }
    Result Run(std::vector<std::string> args) {
        args.insert(args.begin(), exam.toStdString());
        return Capture(RunExport, args);
    }
    std::string Target(const char* name) const { return (out + QLatin1Char('/') + QLatin1String(name)).toStdString(); }
};

// The marks and the gap of the fixture, in time order.
struct ExpectedAnnotation {
    int sample;
    const char* text;
};
// Three marks plus the gap, whose text is "gap", in sample order. The WFDB and EDF checks index
// them 0 to 3. The JSON keeps gaps apart from marks, so its marks[2] matches entry 3 here.
const ExpectedAnnotation kAnnotations[] = {{0, "REPOUSO 00:01 80 140/80"},
                                           {1200, "PRÉ ESFORÇO 00:08 85 140/80"},
                                           {kGapStart, "gap"},
                                           {4100, "ESTÁGIO 1 00:17 120 140/80"}};

TEST(ExportWfdb, AReaderFromTheFormatDescriptionFindsSamplesMarksGapAndLeadNames) {
    Exported e;
    MakeExamFolder(e.exam);
    const Result r = e.Run({"--wfdb", e.Target("rec12")});
    ASSERT_EQ(r.code, 0) << r.err;
    // 13 signals, 5000 samples and 4 annotations, counting the three marks and the gap together.
    // The gap is also counted separately.
    EXPECT_EQ(SummaryOf(r), QJsonDocument::fromJson(R"({"format": "wfdb", "signals": 13, "samples": 5000,
                                                      "annotations": 4, "gaps": 1})").object());
    int code = 0;
    const QJsonObject rec = RunChecker("wfdb_read.py", {e.out + QStringLiteral("/rec12")}, &code);
    ASSERT_EQ(code, 0);
    const QJsonObject line = rec[QStringLiteral("record")].toObject();
    EXPECT_EQ(line[QStringLiteral("nsig")].toInt(), 13);
    // 300 Hz, so the 5000 frames last about 16.7 s, which is why the EDF test below expects 17
    // one-second records.
    EXPECT_EQ(line[QStringLiteral("fs")].toDouble(), 300);
    EXPECT_EQ(line[QStringLiteral("nsamp")].toInt(), kFrames);
    EXPECT_EQ(line[QStringLiteral("time")].toString(), QStringLiteral("09:30:00"));
    EXPECT_EQ(line[QStringLiteral("date")].toString(), QStringLiteral("14/03/2026"));
    EXPECT_EQ(rec[QStringLiteral("frames_in_file")].toInt(), kFrames);
    const QJsonArray signals = rec[QStringLiteral("signals")].toArray();
    const QJsonArray samples = rec[QStringLiteral("samples")].toArray();
    ASSERT_EQ(signals.size(), 13);
    ASSERT_EQ(samples.size(), 13);
    for (int s = 0; s < 13; ++s) {
        const QJsonObject sig = signals[s].toObject();
        EXPECT_EQ(sig[QStringLiteral("format")].toString(), QStringLiteral("16"));
        EXPECT_NEAR(sig[QStringLiteral("gain")].toDouble(), 1000 / kUnitMicrovolts, 0.001);
        // The default of -1 makes a missing baseline fail instead of reading as 0.
        EXPECT_EQ(sig[QStringLiteral("baseline")].toInt(-1), 0);
        EXPECT_EQ(sig[QStringLiteral("units")].toString(), QStringLiteral("mV"));
        EXPECT_EQ(sig[QStringLiteral("description")].toString(), QLatin1String(kStandardNames[s]));
        // The checker computes these flags itself from the signal file and compares them with the
        // header's initial values and checksums.
        EXPECT_TRUE(sig[QStringLiteral("initval_ok")].toBool()) << s;
        EXPECT_TRUE(sig[QStringLiteral("checksum_ok")].toBool()) << s;
        const QJsonArray v = samples[s].toArray();
        ASSERT_EQ(v.size(), kFrames);
        int wrong = 0;
        // Mismatches are counted rather than asserted one by one, keeping a failure to one line
        // per signal. Sample takes the 1-based lead number.
        for (int i = 0; i < kFrames; ++i) wrong += v[i].toInt() != Sample(s + 1, i);
        EXPECT_EQ(wrong, 0) << "signal " << s;
    }
    const QJsonArray notes = rec[QStringLiteral("annotations")].toArray();
    ASSERT_EQ(notes.size(), 4);
    for (int k = 0; k < 4; ++k) {
        const QJsonObject a = notes[k].toObject();
        EXPECT_EQ(a[QStringLiteral("sample")].toInt(), kAnnotations[k].sample);
        EXPECT_EQ(a[QStringLiteral("aux")].toString(), QString::fromUtf8(kAnnotations[k].text));
        // Every annotation, the gap included, carries code 22, the WFDB NOTE code.
        EXPECT_EQ(a[QStringLiteral("code")].toInt(), 22) << "NOTE";
    }
    const QStringList comments = rec[QStringLiteral("comments")].toVariant().toStringList();
    // The patient comment keeps its accent when read back as UTF-8.
    EXPECT_TRUE(comments.contains(QStringLiteral("patient: JOSÉ DA SILVA"))) << comments.join(u'|').toStdString();
    EXPECT_TRUE(comments.contains(QStringLiteral("age: 52")));

    // The virtual amplifier's reader (millivolts) agrees.
    vamp::WfdbRecord back;
    std::string error;
    ASSERT_TRUE(vamp::ReadWfdb(e.Target("rec12"), back, &error)) << error;
    ASSERT_EQ(back.signals.size(), 13u);
    EXPECT_EQ(back.frequency, 300);
    // The amplifier's reader returns millivolts, digital value × 1.4129638 / 1000. It is checked
    // at the first, two middle and the last sample to within 1e-4 mV.
    for (int i : {0, 10, 777, 4999}) EXPECT_NEAR(back.millivolts[1][i], Sample(2, i) * kUnitMicrovolts / 1000, 1e-4);
}

TEST(ExportWfdb, LeadNamesFollowTheExamsLeadMode) {
    // kind and modop select the lead mode, and lead13 is the 13th lead's text as stored in the
    // exam. d01 to d13 are the names expected on the header lines for files 1, 2, 8 and 13.
    struct Case {
        std::uint8_t kind, modop;
        const char* lead13;
        const char* d01;
        const char* d02;
        const char* d08;
        const char* d13;
    };
    // In mode 1 an exercise test renames leads: CM5 or MC5 for D01, D2M and V2M. The 13th name
    // follows the stored text with its trailing blank removed. A resting ECG in mode 1 keeps the
    // standard names, and only its 13th follows the stored text.
    const Case cases[] = {
        {kExerciseTest, 0, "MV5m", "D1", "D2", "V2", "MV5m"},
        {kExerciseTest, 1, "CM5m", "CM5", "D2M", "V2M", "CM5m"},
        {kExerciseTest, 1, "MC5 ", "MC5", "D2M", "V2M", "MC5"},
        {kRestingEcg, 1, "CS5 ", "D1", "D2", "V2", "CS5"},
    };
    for (const Case& c : cases) {
        Exported e;
        FixtureOptions o;
        o.kind = c.kind;
        o.modop = c.modop;
        o.lead13 = QString::fromLatin1(c.lead13);
        MakeExamFolder(e.exam, o);
        ASSERT_EQ(e.Run({"--wfdb", e.Target("r")}).code, 0);
        QFile hea(e.out + QStringLiteral("/r.hea"));
        ASSERT_TRUE(hea.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = hea.readAll().split('\n');
        auto name = [&](int file) { return lines[file].split(' ').last(); };
        EXPECT_EQ(name(1), QByteArray(c.d01)) << c.lead13;
        EXPECT_EQ(name(2), QByteArray(c.d02)) << c.lead13;
        EXPECT_EQ(name(8), QByteArray(c.d08)) << c.lead13;
        EXPECT_EQ(name(13), QByteArray(c.d13)) << c.lead13;
    }
}

TEST(ExportEdf, MneReadsSamplesWithinOneStepMarksAndStart) {
    // Skipped when EDF support is absent, and below also when the mne module cannot be imported.
    if (!exam_export::EdfAvailable()) GTEST_SKIP() << "built without EDFlib";
    Exported e;
    MakeExamFolder(e.exam);
    const Result r = e.Run({"--edf", e.Target("rec12.edf")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(SummaryOf(r)[QStringLiteral("format")].toString(), QStringLiteral("edf"));
    QProcess probe;
    probe.start(Python(), {QStringLiteral("-c"), QStringLiteral("import mne")});
    probe.waitForFinished(60000);
    if (probe.exitCode() != 0) GTEST_SKIP() << "python3-mne not installed (scripts/deps installs it)";
    int code = 0;
    const QJsonObject edf = RunChecker("edf_mne_read.py", {e.out + QStringLiteral("/rec12.edf")}, &code);
    ASSERT_EQ(code, 0);
    const QJsonArray names = edf[QStringLiteral("ch_names")].toArray();
    ASSERT_EQ(names.size(), 13);
    for (int s = 0; s < 13; ++s) EXPECT_EQ(names[s].toString(), QStringLiteral("ECG ") + QLatin1String(kStandardNames[s]));
    EXPECT_EQ(edf[QStringLiteral("sfreq")].toDouble(), 300);
    // 17 one-second records: the last one completed with the zero line.
    ASSERT_EQ(edf[QStringLiteral("n_times")].toInt(), 5100);
    const QJsonArray uv = edf[QStringLiteral("microvolts")].toArray();
    for (int s = 0; s < 13; ++s) {
        const QJsonArray v = uv[s].toArray();
        double worst = 0;
        for (int i = 0; i < 5100; ++i) {
            // Past the real frames the expected value is 0, the zero line used as padding.
            const double expected = i < kFrames ? Sample(s + 1, i) * kUnitMicrovolts : 0;
            worst = std::max(worst, std::abs(v[i].toDouble() - expected));
        }
        // The EDF scaling rounds, so a deviation of up to one step (1.4129638 µV) is accepted.
        EXPECT_LE(worst, kUnitMicrovolts) << "signal " << s << ": more than one step off";
    }
    const QJsonArray notes = edf[QStringLiteral("annotations")].toArray();
    ASSERT_EQ(notes.size(), 4);
    for (int k = 0; k < 4; ++k) {
        const QJsonObject a = notes[k].toObject();
        // Onsets come back in seconds and are multiplied by 300 and rounded to recover the sample
        // index.
        EXPECT_EQ(std::lround(a[QStringLiteral("onset")].toDouble() * 300), kAnnotations[k].sample);
        EXPECT_EQ(a[QStringLiteral("description")].toString(), QString::fromUtf8(kAnnotations[k].text));
    }
    // The gap annotation alone carries a duration, kGapFrames / 300 seconds.
    EXPECT_NEAR(notes[2].toObject()[QStringLiteral("duration")].toDouble(), kGapFrames / 300.0, 1e-4);
    // Only the prefix is compared, so any trailing fraction or zone suffix MNE adds is ignored.
    EXPECT_TRUE(edf[QStringLiteral("meas_date")].toString().startsWith(QStringLiteral("2026-03-14T09:30:00")));
}

#ifdef ZORV_WITH_EDF
// EDFlib's reader gives the header fields and the digital samples themselves, so here the samples
// must match exactly rather than within one step.
TEST(ExportEdf, EdflibsReaderFindsPatientFieldsDigitalSamplesAndAnnotations) {
    Exported e;
    MakeExamFolder(e.exam);
    ASSERT_EQ(e.Run({"--edf", e.Target("rec12.edf")}).code, 0);
    edf_hdr_struct hdr{};
    const int h = edfopen_file_readonly(e.Target("rec12.edf").c_str(), &hdr, EDFLIB_READ_ALL_ANNOTATIONS);
    ASSERT_GE(h, 0) << hdr.filetype;
    EXPECT_EQ(hdr.filetype, EDFLIB_FILETYPE_EDFPLUS);
    EXPECT_EQ(hdr.edfsignals, 13);
    EXPECT_STREQ(hdr.patient_name, "JOSE DA SILVA");
    EXPECT_STREQ(hdr.patientcode, "PRONT4711");
    EXPECT_STREQ(hdr.gender, "Male");
    EXPECT_EQ(hdr.birthdate_year, 1973);
    EXPECT_EQ(hdr.birthdate_month, 5);
    EXPECT_EQ(hdr.birthdate_day, 2);
    EXPECT_STREQ(hdr.equipment, "ZORV88");
    EXPECT_STREQ(hdr.admincode, "0000000012");
    EXPECT_EQ(hdr.startdate_year, 2026);
    EXPECT_EQ(hdr.startdate_month, 3);
    EXPECT_EQ(hdr.startdate_day, 14);
    EXPECT_EQ(hdr.starttime_hour, 9);
    EXPECT_EQ(hdr.starttime_minute, 30);
    EXPECT_EQ(hdr.annotations_in_file, 4);
    for (int s = 0; s < 13; ++s) {
        EXPECT_EQ(hdr.signalparam[s].smp_in_datarecord, 300);
        // The full signed 16-bit range is declared, so the digital values are the raw samples
        // unchanged.
        EXPECT_EQ(hdr.signalparam[s].dig_max, 32767);
        EXPECT_EQ(hdr.signalparam[s].dig_min, -32768);
        EXPECT_EQ(Field(hdr.signalparam[s].physdimension), "uV");
        std::vector<int> v(5100);
        // All 5100 samples per signal are read, the 100 padding samples included, which must be
        // zero.
        ASSERT_EQ(edfread_digital_samples(h, s, 5100, v.data()), 5100);
        int wrong = 0;
        for (int i = 0; i < 5100; ++i) wrong += v[i] != (i < kFrames ? Sample(s + 1, i) : 0);
        EXPECT_EQ(wrong, 0) << "signal " << s;
    }
    edf_annotation_struct a{};
    ASSERT_EQ(edf_get_annotation(h, 3, &a), 0);
    EXPECT_STREQ(a.annotation, "ESTÁGIO 1 00:17 120 140/80");
    // Annotation 3 has its onset at sample 4100, which is 13.667 s, or 136,666,667 units of 100
    // ns. Rounding to 100 µs moves it by at most 0.03 samples, inside the 0.05 tolerance.
    EXPECT_NEAR(a.onset / 1e7 * 300, 4100, 0.05);  // onset in 100 ns units; written to 100 us
    edfclose_file(h);
}
#endif

TEST(ExportJson, RecordsByTheirFieldNamesWithPointsSnapshotsMarksAndGaps) {
    Exported e;
    MakeExamFolder(e.exam);
    const Result r = e.Run({"--json", e.Target("exam.json")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(SummaryOf(r), QJsonDocument::fromJson(R"({"format": "json", "signals": 13, "samples": 5000,
                                                      "annotations": 4, "gaps": 1})").object());
    QFile f(e.out + QStringLiteral("/exam.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QJsonParseError error{};
    const QJsonObject doc = QJsonDocument::fromJson(f.readAll(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    // The header and results exactly as `ros` and `res` print them.
    const Result ros = Capture(tool::RunRos, {(e.exam + QStringLiteral("/12.ROS")).toStdString()});
    const Result res = Capture(tool::RunRes, {(e.exam + QStringLiteral("/12.RES")).toStdString()});
    EXPECT_EQ(doc[QStringLiteral("header")].toObject(), SummaryOf(ros));
    EXPECT_EQ(doc[QStringLiteral("results")].toObject(), SummaryOf(res));
    EXPECT_EQ(doc[QStringLiteral("header")].toObject()[QStringLiteral("Paciente")].toString(), QStringLiteral("JOSÉ DA SILVA"));
    const QJsonArray points = doc[QStringLiteral("results")].toObject()[QStringLiteral("Graf")].toArray();
    // Two entries in Graf, the second carrying heart rate 120 as text.
    ASSERT_EQ(points.size(), 2);
    EXPECT_EQ(points[1].toObject()[QStringLiteral("GrafFC")].toString(), QStringLiteral("120"));
    EXPECT_TRUE(doc[QStringLiteral("parameters")].toObject().contains(QStringLiteral("VO2max")));
    const QJsonArray snapshots = doc[QStringLiteral("snapshots")].toArray();
    ASSERT_EQ(snapshots.size(), 1);
    EXPECT_EQ(snapshots[0].toObject()[QStringLiteral("Rotulo")].toString(), QStringLiteral("ESTÁGIO 1"));
    // The snapshot file is named after the exam number followed by _000.ZRV.
    EXPECT_EQ(snapshots[0].toObject()[QStringLiteral("file")].toString(), QStringLiteral("12_000.ZRV"));
    const QJsonArray marks = doc[QStringLiteral("marks")].toArray();
    // Marks exclude the gap, so three remain and the third is the stage mark at sample 4100.
    ASSERT_EQ(marks.size(), 3);
    EXPECT_EQ(marks[2].toObject()[QStringLiteral("sample")].toInt(), 4100);
    EXPECT_EQ(marks[2].toObject()[QStringLiteral("text")].toString(), QString::fromUtf8(kAnnotations[3].text));
    const QJsonArray gaps = doc[QStringLiteral("gaps")].toArray();
    ASSERT_EQ(gaps.size(), 1);
    EXPECT_EQ(gaps[0].toObject()[QStringLiteral("sample")].toInt(), kGapStart);
    EXPECT_EQ(gaps[0].toObject()[QStringLiteral("samples")].toInt(), kGapFrames);
    EXPECT_DOUBLE_EQ(gaps[0].toObject()[QStringLiteral("time_s")].toDouble(), 5.0);
    const QJsonObject recording = doc[QStringLiteral("recording")].toObject();
    EXPECT_EQ(recording[QStringLiteral("samples")].toInt(), kFrames);
    EXPECT_EQ(recording[QStringLiteral("leads")].toArray().last().toString(), QStringLiteral("MV5m"));
}

// Every byte of every output, searched for who the patient is.
TEST(ExportAnonymize, NoFormatHoldsThePatientsNameIdentityNumbersOrBirthDate) {
    Exported e;
    MakeExamFolder(e.exam);
    ASSERT_EQ(e.Run({"--wfdb", e.Target("anon"), "--anonymize"}).code, 0);
    ASSERT_EQ(e.Run({"--json", e.Target("anon.json"), "--anonymize"}).code, 0);
    if (exam_export::EdfAvailable()) {
        ASSERT_EQ(e.Run({"--edf", e.Target("anon.edf"), "--anonymize"}).code, 0);
    }
    const QStringList files = QDir(e.out).entryList(QDir::Files);
    // The WFDB record accounts for three files and the JSON for one, so an EDF file makes five.
    EXPECT_EQ(files.size(), exam_export::EdfAvailable() ? 5 : 4) << files.join(u' ').toStdString();
    for (const QString& name : files) {
        QFile f(e.out + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Uppercased before the search, so lower- or mixed-case copies of the identifying strings
        // are caught too.
        const QByteArray bytes = f.readAll().toUpper();
        for (const char* secret : {"JOS", "SILVA", "12345678", "98765432100", "1973", "PRONT4711", "JOSE@"})
            EXPECT_FALSE(bytes.contains(secret)) << name.toStdString() << " holds " << secret;
    }
    QFile json(e.out + QStringLiteral("/anon.json"));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QJsonObject h = QJsonDocument::fromJson(json.readAll()).object()[QStringLiteral("header")].toObject();
    // Age and sex survive anonymization, while the patient name becomes empty.
    EXPECT_EQ(h[QStringLiteral("Idade")].toString(), QStringLiteral("52"));
    EXPECT_EQ(h[QStringLiteral("Sexo")].toString(), QStringLiteral("Masculino"));
    EXPECT_EQ(h[QStringLiteral("Paciente")].toString(), QString());
#ifdef ZORV_WITH_EDF
    edf_hdr_struct hdr{};
    const int handle = edfopen_file_readonly(e.Target("anon.edf").c_str(), &hdr, EDFLIB_DO_NOT_READ_ANNOTATIONS);
    ASSERT_GE(handle, 0);
    EXPECT_STREQ(hdr.gender, "Male");
    // In EDF+ the name field holds "X", and the age moves into the additional field.
    EXPECT_STREQ(hdr.patient_name, "X");
    EXPECT_EQ(Field(hdr.patient_additional), "age 52");
    edfclose_file(handle);
#endif
}

// A failure leaves the target folder as it was: no file, no temporary.
TEST(ExportFailures, SaySoClearlyAndLeaveNothingHalfWritten) {
    // what names the case in messages. damage builds or spoils the exam folder. code and message
    // are the expected exit code and a fragment of stderr.
    struct Case {
        const char* what;
        std::function<void(const QString& exam)> damage;
        std::vector<std::string> target;  // relative to out/, first element the option
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"empty folder", [](const QString& exam) { QDir().mkpath(exam); }, {"--wfdb", "r"}, 1, "holds no exam"},
        {"short header",
         [](const QString& exam) {
             MakeExamFolder(exam);
             QFile f(exam + QStringLiteral("/12.ROS"));
             // QFile::resize on an unopened file truncates it on disk, cutting the header file to
             // 1000 bytes.
             f.resize(1000);
         },
         {"--json", "r.json"}, 1, "is not an exam header record"},
        {"no recording",
         [](const QString& exam) {
             FixtureOptions o;
             // A byte count of -1 leaves out every recording file.
             o.bytes.fill(-1);
             MakeExamFolder(exam, o);
         },
         {"--edf", "r.edf"}, 1, "holds no continuous recording"},
        {"empty recording files",
         [](const QString& exam) {
             FixtureOptions o;
             // Every recording file is present but empty, which is reported the same way as none
             // at all.
             o.bytes.fill(0);
             MakeExamFolder(exam, o);
         },
         {"--wfdb", "r"}, 1, "holds no continuous recording"},
        {"record name WFDB cannot hold", [](const QString& exam) { MakeExamFolder(exam); }, {"--wfdb", "rec 1"}, 1,
         "cannot be used as a name"},
        {"target inside a file", [](const QString& exam) { MakeExamFolder(exam); }, {"--wfdb", "blocker/r"}, 1,
         "cannot write"},
        {"json target inside a file", [](const QString& exam) { MakeExamFolder(exam); }, {"--json", "blocker/r.json"}, 1,
         "cannot write"},
        {"no format", [](const QString& exam) { MakeExamFolder(exam); }, {"--anonymize"}, 2, "FOLDER (--wfdb"},
    };
    for (const Case& c : cases) {
        Exported e;
        c.damage(e.exam);
        // Written in every case so that a target under blocker/ fails. Afterwards it must be the
        // only file left, hidden ones included, so no partial or temporary file survives a
        // failure.
        WriteBytes(e.out + QStringLiteral("/blocker"), "x", 1);
        std::vector<std::string> args = c.target;
        // Only two-element targets are turned into paths. The lone --anonymize is passed through
        // as is.
        if (args.size() == 2) args[1] = e.Target(args[1].c_str());
        const Result r = e.Run(args);
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(QDir(e.out).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("blocker")}) << c.what;
    }
}

TEST(ExportDamaged, FilesOfDifferentLengthsAndAHostileHeaderExportWithTheZeroLineInPlace) {
    Exported e;
    FixtureOptions o;
    // Index 4 is D05. 6000 bytes are 3000 two-byte samples, 10 s at 300 Hz.
    o.bytes[4] = 2 * 3000;      // D05 stops at 10 s
    o.bytes[6] = -1;            // D07 missing
    // 8001 bytes are 4000 whole samples plus one dangling byte, which triggers the "odd size"
    // warning.
    o.bytes[12] = 2 * 4000 + 1; // D13 cut inside a sample
    // Quotes, a backslash, a line break and a control character in texts
    // that become header lines and EDF+ fields, and a name that fills its field.
    o.patient = QStringLiteral("D'ÁVILA \"ZÉ\"\\\nX\x01YYYYYYYYYYYYYYYYYYYYYYY");
    // A line break followed by '#', which in a WFDB header would start a comment line of its own.
    o.examNumber = QStringLiteral("12\n# x");
    MakeExamFolder(e.exam, o);
    const Result wfdb = e.Run({"--wfdb", e.Target("d")});
    ASSERT_EQ(wfdb.code, 0) << wfdb.err;
    // The damage is reported on stderr, yet the export still succeeds with exit code 0.
    EXPECT_NE(wfdb.err.find("12_07.GCA missing"), std::string::npos) << wfdb.err;
    EXPECT_NE(wfdb.err.find("odd size"), std::string::npos) << wfdb.err;
    // The shorter and missing files do not shorten the record, which keeps all kFrames samples.
    EXPECT_EQ(SummaryOf(wfdb)[QStringLiteral("samples")].toInt(), kFrames);
    int code = 0;
    const QJsonObject rec = RunChecker("wfdb_read.py", {e.out + QStringLiteral("/d")}, &code);
    ASSERT_EQ(code, 0);
    const QJsonArray samples = rec[QStringLiteral("samples")].toArray();
    ASSERT_EQ(samples.size(), 13);
    EXPECT_EQ(rec[QStringLiteral("signals")].toArray()[12].toObject()[QStringLiteral("description")].toString(),
              QStringLiteral("MV5m"));
    // Takes the 1-based lead number and the sample index.
    auto at = [&](int lead, int i) { return samples[lead - 1].toArray()[i].toInt(); };
    EXPECT_EQ(at(5, 2999), Sample(5, 2999));
    // Past D05's 3000 samples the zero line takes over.
    EXPECT_EQ(at(5, 3000), 0);
    EXPECT_EQ(at(7, 100), 0);
    EXPECT_EQ(at(13, 3999), Sample(13, 3999));
    // D13's dangling byte is dropped, so sample 4000 is already the zero line.
    EXPECT_EQ(at(13, 4000), 0);
    EXPECT_EQ(at(1, 4999), Sample(1, 4999));
    // The control character from the patient name must not reach any header comment.
    for (const QJsonValue c : rec[QStringLiteral("comments")].toArray()) EXPECT_FALSE(c.toString().contains(u'\x01'));

    ASSERT_EQ(e.Run({"--json", e.Target("d.json")}).code, 0);
    QFile json(e.out + QStringLiteral("/d.json"));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    QJsonParseError error{};
    const QJsonObject doc = QJsonDocument::fromJson(json.readAll(), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    // The JSON keeps the text as stored, quotes, backslash and line break included, cut to its
    // first 40 characters.
    EXPECT_EQ(doc[QStringLiteral("header")].toObject()[QStringLiteral("Paciente")].toString(), o.patient.left(40));
    EXPECT_EQ(doc[QStringLiteral("notes")].toArray().size(), 4);
#ifdef ZORV_WITH_EDF
    ASSERT_EQ(e.Run({"--edf", e.Target("d.edf")}).code, 0);
    edf_hdr_struct hdr{};
    const int handle = edfopen_file_readonly(e.Target("d.edf").c_str(), &hdr, EDFLIB_READ_ALL_ANNOTATIONS);
    ASSERT_GE(handle, 0) << hdr.filetype;
    // Accents folded, the line break and control character as blanks.
    EXPECT_EQ(std::string(hdr.patient_name).rfind("D'AVILA \"ZE\"\\ X Y", 0), 0u) << hdr.patient_name;
    edfclose_file(handle);
#endif
}

TEST(ExportProgress, RunsToTheEndAndACancelLeavesNothing) {
    Exported e;
    MakeExamFolder(e.exam);
    exam_export::ExamSource source;
    ASSERT_TRUE(source.Open(e.exam).Ok());
    std::int64_t last = -1, lastTotal = 0;
    bool monotonic = true;
    exam_export::ExportOptions options;
    // Records whether done ever decreases or exceeds total. Returning true lets the export go on.
    options.progress = [&](std::int64_t done, std::int64_t total) {
        monotonic = monotonic && done >= last && done <= total;
        last = done;
        lastTotal = total;
        return true;
    };
    ASSERT_TRUE(exam_export::ExportWfdb(source, e.out, QStringLiteral("p"), options).Ok());
    EXPECT_TRUE(monotonic);
    // The last report has done equal to total, so progress reaches the end.
    EXPECT_EQ(last, lastTotal);
    EXPECT_GT(last, 0);

    for (auto format : {0, 1, 2}) {
        // The output folder is emptied before each format so the earlier "p" record cannot count
        // against the emptiness check.
        QDir(e.out).removeRecursively();
        QDir().mkpath(e.out);
        exam_export::ExamSource fresh;
        ASSERT_TRUE(fresh.Open(e.exam).Ok());
        int calls = 0;
        // Allows the first report and returns false on the second, cancelling after one step of
        // progress.
        options.progress = [&](std::int64_t, std::int64_t) { return ++calls < 2; };
        const exam_export::ExportResult r =
            format == 0   ? exam_export::ExportWfdb(fresh, e.out, QStringLiteral("c"), options)
            : format == 1 ? exam_export::ExportJson(fresh, e.out + QStringLiteral("/c.json"), options)
                          : exam_export::ExportEdf(fresh, e.out + QStringLiteral("/c.edf"), options);
        // Checked after the call because without EDF support the EDF result has nothing to assert.
        if (format == 2 && !exam_export::EdfAvailable()) continue;
        EXPECT_EQ(r.error, exam_export::ExportError::Cancelled) << format;
        // After cancellation the folder must hold nothing, not even hidden temporary files.
        EXPECT_TRUE(QDir(e.out).entryList(QDir::Files | QDir::Hidden).isEmpty()) << format;
    }
}

TEST(ExportNames, AnOperatorsNameNeverLeavesItsFolder) {
    // Accepted are an ordinary name and one with an accent and spaces. Refused are the empty name,
    // "." and "..", either kind of path separator, a colon, a leading space, a tab and '?'.
    const std::pair<const char*, bool> cases[] = {
        {"0000000012_JOSE", true}, {"exame de esforço", true}, {"", false},     {".", false},
        {"..", false},             {"a/b", false},             {"a\\b", false}, {"../x", false},
        {"x:", false},             {" lead", false},           {"tab\tname", false}, {"q?", false},
    };
    for (auto [name, ok] : cases) EXPECT_EQ(exam_export::IsSafeName(QString::fromUtf8(name)), ok) << name;
    // A 121-character name is refused.
    EXPECT_FALSE(exam_export::IsSafeName(QString(121, QLatin1Char('a'))));

    Exported e;
    MakeExamFolder(e.exam);
    exam_export::ExamSource source;
    ASSERT_TRUE(source.Open(e.exam).Ok());
    // The exam number and patient name joined by underscores in place of spaces. The anonymized
    // form keeps only the number.
    EXPECT_EQ(exam_export::SuggestedName(source, false), QStringLiteral("0000000012_JOSE_DA_SILVA"));
    EXPECT_EQ(exam_export::SuggestedName(source, true), QStringLiteral("0000000012"));
}

}  // namespace
}  // namespace zorv::export_test

namespace zorv::export_test {
namespace {

// The Pearson correlation of two series.
double Correlation(const std::int16_t* a, const std::int16_t* b, int n) {
    // Takes the means first and then the centred sums of products. With n of 0 the means are NaN,
    // and the test always passes 240.
    double ma = 0, mb = 0;
    for (int i = 0; i < n; ++i) ma += a[i], mb += b[i];
    ma /= n;
    mb /= n;
    double sab = 0, saa = 0, sbb = 0;
    for (int i = 0; i < n; ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    // Returns 0 instead of dividing by zero when either series is flat. Otherwise the result lies
    // between -1 and 1.
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

// One resting ECG through the virtual amplifier playing `record`, saved
// into the exam root; returns its folder.
QString RunRestingExam(const QString& root, const QString& start, const QString& script, const QString& record,
                       const char* number) {
    // The virtual amplifier plays the given WFDB record, with "patient=off" appended to its
    // address.
    qputenv("ZORV88_ROOT", root.toUtf8());
    qputenv("ZORV88_AMPLIFIER", ("virtual:" + record + "?patient=off").toUtf8());
    const Result r = Capture(tool::RunExam, {"run", "--kind", "rest", "--patient", "DEMO ANA EXEMPLO", "--protocol", "-",
                                             "--script", script.toStdString(), "--start-dir", start.toStdString(),
                                             "--field", std::string("ExameN=") + number, "--field", "Responsavel=Ana Souza"});
    // Only the amplifier variable is cleared. ZORV88_ROOT stays set for the commands that follow.
    qunsetenv("ZORV88_AMPLIFIER");
    EXPECT_EQ(r.code, 0) << r.err;
    const QList<QByteArray> lines = QByteArray::fromStdString(r.out).trimmed().split('\n');
    // The last line of the run's output is a JSON object whose exam.folder is returned. The result
    // is empty if that line is not such an object.
    return QJsonDocument::fromJson(lines.last()).object()[QStringLiteral("exam")].toObject()[QStringLiteral("folder")].toString();
}

// A recorded exam exported as WFDB plays back through the virtual amplifier
// into a second exam whose snapshots match the first's: the averaged
// complexes of the same snapshot correlate above 0.98 on every limb and
// chest lead the record carries.
TEST(ExportRoundTrip, AnExportedRecordingPlaysBackIntoASecondExam) {
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    const QString start = dir.filePath(QStringLiteral("start"));
    const QString exams = root + QStringLiteral("/C/ZORVDAT/EXAMES");
    ASSERT_TRUE(QDir().mkpath(exams) && QDir().mkpath(start));
    qputenv("ZORV88_ROOT", root.toUtf8());
    // A demo database is created in the exam root before any exam runs.
    ASSERT_EQ(Capture(tool::RunDb, {"create", exams.toStdString(), "--demo"}).code, 0);
    const std::string config = (root + QStringLiteral("/C/ZORVDAT/ZORV88.DAT")).toStdString();
    ASSERT_EQ(Capture(tool::RunConfig, {"set", "Salvar", "1", config}).code, 0);
    const QString script = dir.filePath(QStringLiteral("s.txt"));
    // Three script lines, 17 bytes in all. Each exam later yields the two snapshots _000 and _001
    // that are compared.
    WriteBytes(script, "10 L\n20 L\n25 Fim\n", 17);

    const QString first = RunRestingExam(root, start, script, QStringLiteral(ZORV_ECG_DATA_DIR "/s0010_re"), "RT1");
    ASSERT_FALSE(first.isEmpty());
    const QString exported = dir.filePath(QStringLiteral("export"));
    QDir().mkpath(exported);
    const Result e = Capture(RunExport, {first.toStdString(), "--wfdb", (exported + QStringLiteral("/rt1")).toStdString()});
    ASSERT_EQ(e.code, 0) << e.err;
    // More than 20 s of signal at 300 Hz, that is above 6000 samples.
    EXPECT_GT(SummaryOf(e)[QStringLiteral("samples")].toInt(), 20 * 300);
    // The second exam plays back the exported record, not the original data, so any loss in the
    // export shows up in its complexes.
    const QString second = RunRestingExam(root, start, script, exported + QStringLiteral("/rt1"), "RT2");
    ASSERT_FALSE(second.isEmpty());

    double worst = 1;
    std::string figures;
    for (int n : {0, 1}) {
        SnapshotRecord a{}, b{};
        ASSERT_TRUE(ReadSnapshotHeader(first + QStringLiteral("/RT1_%1.ZRV").arg(n, 3, 10, QLatin1Char('0')), a));
        ASSERT_TRUE(ReadSnapshotHeader(second + QStringLiteral("/RT2_%1.ZRV").arg(n, 3, 10, QLatin1Char('0')), b));
        // Twelve complex slots per snapshot, each 240 samples, copied out of the records before
        // correlating.
        for (int slot = 0; slot < 12; ++slot) {
            std::int16_t ca[240], cb[240];
            std::memcpy(ca, a.Complexos[slot], sizeof ca);
            std::memcpy(cb, b.Complexos[slot], sizeof cb);
            const double c = Correlation(ca, cb, 240);
            // The single lowest correlation over both snapshots and all 12 slots must exceed 0.98.
            // figures lists every value as snapshot/slot=correlation for the failure message.
            worst = std::min(worst, c);
            figures += std::to_string(n) + "/" + std::to_string(slot) + "=" + std::to_string(c).substr(0, 6) + " ";
        }
    }
    // Puts the worst correlation into the test's XML report as well as on stdout.
    RecordProperty("worst_correlation", std::to_string(worst));
    std::printf("round trip: averaged complexes correlate %.4f at worst (%s)\n", worst, figures.c_str());
    EXPECT_GT(worst, 0.98) << figures;
}

}  // namespace
}  // namespace zorv::export_test
