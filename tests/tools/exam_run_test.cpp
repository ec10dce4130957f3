// zorv88-tool exam run end to end: an exercise test (Bruce, automatic
// control, automatic snapshots, recovery "1-2-4-6") through the virtual
// amplifier, from the exam start to the saved exam folder and table rows.
// The folder is read back with the tool's own decoders and the rows with
// Free Pascal's TDbf.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "tool_capture.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {

// The tool can print several JSON lines, such as the ramp event checked below, and the summary is
// the last one. Trimming first keeps a trailing newline from leaving an empty last element.
QJsonObject LastJson(const std::string& out) {
    const QList<QByteArray> lines = QByteArray::fromStdString(out).trimmed().split('\n');
    return QJsonDocument::fromJson(lines.last()).object();
}

// A data root and start folder for an exercise test: Bruce under automatic
// control with automatic snapshots and recovery "1-2-4-6", saved by itself,
// played by the script rest, pre-exercise with one long snapshot, two stages
// of exercise, then six minutes of recovery.
struct BruceRun {
    // root is the data root exported as ZORV88_ROOT and start is the folder passed as --start-dir.
    // exams holds the exam table and the saved exam folders, and script is the timed command file.
    QString root, start, exams, script;
};

// ASSERT inside a void helper only returns from the helper, so every caller wraps this call in
// ASSERT_NO_FATAL_FAILURE to stop the test when a step here fails.
void PrepareBruceRun(const QTemporaryDir& dir, BruceRun& run) {
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("root"));
    const QString start = dir.filePath(QStringLiteral("start"));
    const QString exams = root + QStringLiteral("/C/ZORVDAT/EXAMES");
    ASSERT_TRUE(QDir().mkpath(exams) && QDir().mkpath(start));
    // The root goes into this process's environment before the tables and the configuration are
    // created beneath it.
    qputenv("ZORV88_ROOT", root.toUtf8());
    const std::string config = (root + QStringLiteral("/C/ZORVDAT/ZORV88.DAT")).toStdString();
    // Creates the tables with demo data in the exams folder; the TDbf dump later reads Exames.dbf
    // from there.
    ASSERT_EQ(Capture(RunDb, {"create", exams.toStdString(), "--demo"}).code, 0);
    // The configuration fields are set one at a time with the config command, and the << names the
    // field whose set failed.
    for (auto [field, value] : std::vector<std::pair<std::string, std::string>>{{"ControleEsteira", "2"},
                                                                                {"RegAutoEsforco", "1"},
                                                                                {"RegAutoApos", "2"},
                                                                                {"Salvar", "1"}})
        ASSERT_EQ(Capture(RunConfig, {"set", field, value, config}).code, 0) << field;
    // A treadmill far from its maintenance, and the last exam number handed out.
    QFile counter(root + QStringLiteral("/C/ZORVDAT/MANZORV.TXT"));
    ASSERT_TRUE(counter.open(QIODevice::WriteOnly));
    counter.write("90\n100\n0\n");
    counter.close();
    QFile number(root + QStringLiteral("/C/ZORVDAT/SANEXAME.TXT"));
    ASSERT_TRUE(number.open(QIODevice::WriteOnly));
    // The counter is written without a newline. The run takes the next number, 41 + 1 = 42, so
    // every folder and file below is named 0000000042 and the file ends holding that number.
    number.write("0000000041");
    number.close();
    // Each script line is a time in seconds and a command. Exercise runs from 20 to 400 s, 380 s =
    // 6:20, which closes the Bruce stages at 3:00 and 6:00. Recovery runs from 400 to 800 s, 6:40,
    // long enough for the 6-minute recovery snapshot.
    const QString script = dir.filePath(QStringLiteral("bruce.txt"));
    QFile s(script);
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    // Rest, pre-exercise with one long snapshot, two stages of exercise,
    // then six minutes of recovery.
    s.write("5 Fim\n10 L\n20 Fim\n25 F5\n400 Fim\n800 Fim\n");
    s.close();

    // run is assigned only after every step has succeeded, so a caller never sees a half-filled
    // value.
    run = BruceRun{root, start, exams, script};
}

// Weight and the responsible physician are typed through --field as a user would fill the form;
// the header later shows Peso "80".
Result RunBruce(const BruceRun& run) {
    return Capture(RunExam, {"run", "--kind", "exercise", "--patient", "DEMO BRUNO FICTICIO", "--protocol", "Bruce",
                             "--script", run.script.toStdString(), "--start-dir", run.start.toStdString(), "--field",
                             "Peso=80", "--field", "Responsavel=Ana Souza"});
}

TEST(ToolExamRun, BruceExerciseTestLeavesADecodableFolderAndTableRows) {
    QTemporaryDir dir;
    BruceRun run;
    ASSERT_NO_FATAL_FAILURE(PrepareBruceRun(dir, run));
    const QString& exams = run.exams;
    const QString& root = run.root;
    const Result r = RunBruce(run);
    ASSERT_EQ(r.code, 0) << r.err;
    // The summary's "exam" object carries the outcome, the exam number, the folder, and the window
    // and phase trace checked below.
    const QJsonObject exam = LastJson(r.out).value(QStringLiteral("exam")).toObject();
    EXPECT_EQ(exam.value(QStringLiteral("outcome")).toString(), QStringLiteral("finished"));
    EXPECT_EQ(exam.value(QStringLiteral("exam_number")).toString(), QStringLiteral("0000000042"));
    const QJsonArray phases = exam.value(QStringLiteral("exam_window")).toObject().value(QStringLiteral("phases")).toArray();
    // QJsonArray equality compares in order, so the phases must appear in the order the exam went
    // through them.
    EXPECT_EQ(phases, (QJsonArray{"Rest", "PreExercise", "Exercise", "Recovery", "Finished"}));

    // The folder name is the exam number and the patient name joined by an underscore.
    const QString folder = exams + QStringLiteral("/0000000042_DEMO BRUNO FICTICIO");
    ASSERT_EQ(exam.value(QStringLiteral("folder")).toString(), folder);
    const auto ros = Capture(RunRos, {(folder + QStringLiteral("/0000000042.ROS")).toStdString()});
    ASSERT_EQ(ros.code, 0) << ros.err;
    const QJsonObject h = QJsonDocument::fromJson(QByteArray::fromStdString(ros.out)).object();
    EXPECT_EQ(h.value(QStringLiteral("Paciente")).toString(), QStringLiteral("DEMO BRUNO FICTICIO"));
    EXPECT_EQ(h.value(QStringLiteral("Protocolo")).toString(), QStringLiteral("Bruce"));
    // Tipo is 2 for this exercise test; the resting ECG below stores 0.
    EXPECT_EQ(h.value(QStringLiteral("Tipo")).toInt(), 2);
    EXPECT_EQ(h.value(QStringLiteral("IdPaciente")).toInt(), 2);
    EXPECT_EQ(h.value(QStringLiteral("Peso")).toString(), QStringLiteral("80"));

    const auto res = Capture(RunRes, {(folder + QStringLiteral("/0000000042.RES")).toStdString()});
    ASSERT_EQ(res.code, 0) << res.err;
    const QJsonObject results = QJsonDocument::fromJson(QByteArray::fromStdString(res.out)).object();
    const QJsonArray labels = results.value(QStringLiteral("RotuloRegistro")).toArray();
    const int snapshots = results.value(QStringLiteral("NumRegistros")).toInt();
    // The long snapshot in pre-exercise, the two stage ends, recovery at 1, 2, 4 and 6 minutes.
    ASSERT_EQ(snapshots, 7) << res.out;
    // startsWith is used because each stage label continues after its stage time.
    EXPECT_TRUE(labels[1].toString().startsWith(QStringLiteral("1.7MPH-10.0% - 03:00")));
    EXPECT_TRUE(labels[2].toString().startsWith(QStringLiteral("2.5MPH-12.0% - 06:00")));
    // The recovery labels follow the two stage ends from index 3 and carry the minutes of the
    // "1-2-4-6" schedule.
    int k = 3;
    for (const char* minute : {"01", "02", "04", "06"})
        EXPECT_EQ(labels[k++].toString(), QStringLiteral("RECUPERAÇÃO - %1:00").arg(QLatin1String(minute)));
    const QJsonArray points = results.value(QStringLiteral("Graf")).toArray();
    ASSERT_EQ(points.size(), 7);
    EXPECT_EQ(points[0].toObject().value(QStringLiteral("GrafFase")).toString(), QStringLiteral("PRÉ ESFORÇO"));
    EXPECT_EQ(points[2].toObject().value(QStringLiteral("GrafFase")).toString(), QStringLiteral("2.5MPH-12.0%"));
    EXPECT_EQ(points[6].toObject().value(QStringLiteral("GrafFase")).toString(), QStringLiteral("RECUPERAÇÃO"));
    // The last point's GrafECG is expected to be 6, the same number as the last of the snapshot
    // files _000 to _006 checked below.
    EXPECT_EQ(points[6].toObject().value(QStringLiteral("GrafECG")).toInt(), 6);

    // Marks, snapshots and the 13 recordings of one length covering the exam.
    EXPECT_EQ(QFileInfo(folder + QStringLiteral("/0000000042.MCA")).size(), 1800);
    // Snapshot files carry a three-digit number from 000, one per snapshot.
    for (int n = 0; n < snapshots; ++n)
        EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/0000000042_%1.ZRV").arg(n, 3, 10, QLatin1Char('0'))));
    // All 13 lead files must match the size of lead 01, so no lead stopped earlier than the
    // others.
    const qint64 recorded = QFileInfo(folder + QStringLiteral("/0000000042_01.GCA")).size();
    for (int lead = 2; lead <= 13; ++lead)
        EXPECT_EQ(QFileInfo(folder + QStringLiteral("/0000000042_%1.GCA").arg(lead, 2, 10, QLatin1Char('0'))).size(),
                  recorded);
    // The test counts 600 bytes per second of recording, so more than 780 s must be stored from
    // the 800 s script.
    EXPECT_GT(recorded / 600, 780) << "seconds recorded";
    // Each mark points into that recording (its byte position less 2250),
    // later marks further in.
    QFile mca(folder + QStringLiteral("/0000000042.MCA"));
    ASSERT_TRUE(mca.open(QIODevice::ReadOnly));
    const QByteArray marks = mca.readAll();
    std::int32_t previous = 0, lastMark = 0;
    int used = 0;
    // The mark file holds 50 entries of 36 bytes, 1800 bytes as checked above. A zero first byte
    // ends the used entries, and each entry's position is the 4 bytes at offset 32.
    for (int i = 0; i < 50 && marks[i * 36] != 0; ++i, ++used) {
        // memcpy reads the 32-bit value without an unaligned access into the byte array.
        std::memcpy(&lastMark, marks.constData() + i * 36 + 32, 4);
        EXPECT_GE(lastMark, previous) << "mark " << i;
        previous = lastMark;
    }
    EXPECT_EQ(used, snapshots) << "one mark per snapshot";
    // 600 × 700 = 420000 bytes, 700 s into the recording at the rate used above; the 6-minute
    // recovery snapshot falls near the end of the 800 s script.
    EXPECT_GT(lastMark, 600 * 700) << "the last mark lies past 700 s of recording";
    // The mark plus 2250 bytes must still lie inside the recording.
    EXPECT_LE(lastMark, recorded - 2250);

    // The rows, read by TDbf.
    const QString check = QStringLiteral(ZORV_DBFCHECK);
    // ZORV_DBFCHECK is a build-time define, and it is empty when the Free Pascal checker is
    // absent. The skip comes after all the folder checks above have already run.
    if (check.isEmpty()) GTEST_SKIP() << "fpc (Free Pascal TDbf) not installed";
    QProcess p;
    // Dumps Exames.dbf from the exams folder; the 30 s wait bounds a helper that hangs.
    p.start(check, {QStringLiteral("dump"), exams, QStringLiteral("Exames.dbf")});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString rows = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_TRUE(rows.contains(QStringLiteral("|0000000042||52|80||")) || rows.contains(QStringLiteral("|0000000042|")))
        << rows.toStdString();
    // The row carries Tipo 2, the folder name and the responsible physician typed through --field.
    EXPECT_TRUE(rows.contains(QStringLiteral("|2|0000000042_DEMO BRUNO FICTICIO|Ana Souza||0|2"))) << rows.toStdString();
    // END ROWS 1 means the table holds exactly one row, the exam just saved.
    EXPECT_TRUE(rows.contains(QStringLiteral("END ROWS 1"))) << rows.toStdString();
    QFile last(root + QStringLiteral("/C/ZORVDAT/SANEXAME.TXT"));
    ASSERT_TRUE(last.open(QIODevice::ReadOnly));
    // The counter file now holds the number handed out to this exam.
    EXPECT_EQ(last.readAll(), QByteArray("0000000042"));
}

// Nine minutes of Bruce under automatic control: the virtual amplifier's
// patient (55 years, resting 80 bpm) works on the treadmill the exam drives,
// so the stored data points climb well above rest and fall in recovery.
TEST(ToolExamRun, NineMinutesOfBruceRaiseTheVirtualPatientsRate) {
    QTemporaryDir dir;
    BruceRun run;
    ASSERT_NO_FATAL_FAILURE(PrepareBruceRun(dir, run));
    QFile s(run.script);
    ASSERT_TRUE(s.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Exercise runs from 20 to 600 s, 580 s = 9:40, past the 9:00 end of the third Bruce stage.
    // Recovery runs from 600 to 960 s, six minutes.
    s.write("5 Fim\n10 L\n20 Fim\n25 F5\n600 Fim\n960 Fim\n");
    s.close();
    const Result r = RunBruce(run);
    ASSERT_EQ(r.code, 0) << r.err;
    const QString folder = run.exams + QStringLiteral("/0000000042_DEMO BRUNO FICTICIO");
    const auto res = Capture(RunRes, {(folder + QStringLiteral("/0000000042.RES")).toStdString()});
    ASSERT_EQ(res.code, 0) << res.err;
    const QJsonArray points =
        QJsonDocument::fromJson(QByteArray::fromStdString(res.out)).object().value(QStringLiteral("Graf")).toArray();
    // At least five points must exist for the rest, peak and recovery comparisons below to index
    // them.
    ASSERT_GE(points.size(), 5) << res.out;
    // GrafFC is stored as text and converted with toInt for every comparison.
    auto rate = [&](int i) { return points[i].toObject().value(QStringLiteral("GrafFC")).toString().toInt(); };
    auto phase = [&](int i) { return points[i].toObject().value(QStringLiteral("GrafFase")).toString(); };
    // The first point, taken in pre-exercise, is the reference resting rate.
    const int rest = rate(0);
    int peak = 0, peakAt = 0;
    for (int i = 0; i < points.size(); ++i)
        if (rate(i) > peak) peak = rate(i), peakAt = i;
    // figures lists every point as "phase rate; " and is attached to each failure message.
    std::string figures;
    for (int i = 0; i < points.size(); ++i)
        figures += phase(i).toStdString() + " " + std::to_string(rate(i)) + "; ";
    EXPECT_NEAR(rest, 80, 5) << figures;
    // Work must lift the rate at least 40 bpm above the first point.
    EXPECT_GE(peak - rest, 40) << figures;
    EXPECT_LE(peak, 165) << "never above 220 - 55";
    EXPECT_TRUE(phase(peakAt).startsWith(QStringLiteral("3.4MPH"))) << figures;
    const int last = static_cast<int>(points.size()) - 1;
    EXPECT_EQ(phase(last), QStringLiteral("RECUPERAÇÃO"));
    // The last recovery point must fall more than 20 bpm below the peak.
    EXPECT_LT(rate(last), peak - 20) << figures;
    std::printf("Bruce 9 min data points: %s\n", figures.c_str());

    // The results form took the last exercise point's rate as the maximum, so
    // the calculations see a heart that answered the work.
    const auto calc = Capture(RunCalc, {(folder + QStringLiteral("/0000000042.ROS")).toStdString(),
                                        (folder + QStringLiteral("/0000000042.RES")).toStdString()});
    ASSERT_EQ(calc.code, 0) << calc.err;
    const QJsonObject c = QJsonDocument::fromJson(QByteArray::fromStdString(calc.out)).object();
    const int freqMax = c.value(QStringLiteral("FreqMaxNum")).toInt();
    const double deficit = c.value(QStringLiteral("DeficitCronotropico")).toString().toDouble();
    EXPECT_GE(freqMax - rest, 40) << calc.out;
    EXPECT_LT(deficit, 40.0) << calc.out;
    std::printf("Bruce 9 min: maximal rate %d, chronotropic deficit %.1f %%\n", freqMax, deficit);
}

// A resting ECG copies the last snapshot's heart rate into the header; an
// other exam is concluded at its end and keeps its title.
// A recording that cannot be written in full (here a file size limit stands
// for a full disk: the 13 files stop growing at 200 KiB, a third of the
// exam) is said, counted, and the run does not end as a success.
TEST(ToolExamRun, ARecordingThatCouldNotBeWrittenIsSaidAndFailsTheRun) {
    QTemporaryDir dir;
    BruceRun run;
    ASSERT_NO_FATAL_FAILURE(PrepareBruceRun(dir, run));
    rlimit before{};
    // The current limits are kept so they can be restored exactly.
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    // Only the soft limit is lowered, to 200 × 1024 = 204800 bytes per file.
    limited.rlim_cur = 200 * 1024;
    // SIGXFSZ would otherwise end the whole test process when a write crosses the limit;
    // std::signal returns the previous handler so it can be put back.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const Result r = RunBruce(run);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);

    // The code is 1 even though the exam itself reached its end, as the outcome check shows.
    EXPECT_EQ(r.code, 1);
    const QJsonObject exam = LastJson(r.out).value(QStringLiteral("exam")).toObject();
    EXPECT_EQ(exam.value(QStringLiteral("outcome")).toString(), QStringLiteral("finished"));
    EXPECT_GT(exam.value(QStringLiteral("recording_write_errors")).toInteger(), 0);
    EXPECT_NE(r.err.find("the continuous recording could not be written"), std::string::npos) << r.err;
    // The message carries the system text for EFBIG, so the cause reaches the user.
    EXPECT_NE(r.err.find(std::strerror(EFBIG)), std::string::npos) << r.err;
}

TEST(ToolExamRun, RestingEcgAndOtherExamRunTheirLoops) {
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    const QString start = dir.filePath(QStringLiteral("start"));
    const QString exams = root + QStringLiteral("/C/ZORVDAT/EXAMES");
    ASSERT_TRUE(QDir().mkpath(exams) && QDir().mkpath(start));
    qputenv("ZORV88_ROOT", root.toUtf8());
    // Only the demo tables are created; no configuration field is changed for these two runs.
    ASSERT_EQ(Capture(RunDb, {"create", exams.toStdString(), "--demo"}).code, 0);
    const QString script = dir.filePath(QStringLiteral("s.txt"));
    QFile s(script);
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    // L at 5 s takes the one snapshot, and Fim at 12 s ends the exam.
    s.write("5 L\n12 Fim\n");
    s.close();
    // A resting ECG takes "-" as protocol; ExameN=R1 names its files, so the header is R1.ROS.
    Result r = Capture(RunExam, {"run", "--kind", "rest", "--patient", "DEMO ANA EXEMPLO", "--protocol", "-",
                                 "--script", script.toStdString(), "--start-dir", start.toStdString(), "--field",
                                 "ExameN=R1", "--field", "Responsavel=Ana Souza"});
    ASSERT_EQ(r.code, 0) << r.err;
    QJsonObject exam = LastJson(r.out).value(QStringLiteral("exam")).toObject();
    // These are the windows a resting ECG goes through, ending with its results form.
    EXPECT_EQ(exam.value(QStringLiteral("windows")).toArray(),
              (QJsonArray{"TfrmDadosPaciente", "TfrmExame", "TfrmAnaGrava", "TfrmResultR"}));
    QString folder = exam.value(QStringLiteral("folder")).toString();
    auto ros = Capture(RunRos, {(folder + QStringLiteral("/R1.ROS")).toStdString()});
    QJsonObject h = QJsonDocument::fromJson(QByteArray::fromStdString(ros.out)).object();
    EXPECT_EQ(h.value(QStringLiteral("Tipo")).toInt(), 0);
    // The snapshot's rate of the synthetic heart beating at 80/min, 3 characters.
    const QString rate = h.value(QStringLiteral("Frequencia")).toString();
    EXPECT_EQ(rate.size(), 3) << ros.out;
    EXPECT_NEAR(rate.toInt(), 80, 3) << ros.out;

    // The same script is reused; this exam is named O1 and gets its title through --field.
    r = Capture(RunExam, {"run", "--kind", "other", "--patient", "DEMO ANA EXEMPLO", "--protocol", "TILT", "--script",
                          script.toStdString(), "--start-dir", start.toStdString(), "--field", "ExameN=O1", "--field",
                          "Titulo=Tilt test", "--field", "Responsavel=Ana Souza"});
    ASSERT_EQ(r.code, 0) << r.err;
    exam = LastJson(r.out).value(QStringLiteral("exam")).toObject();
    // The other exam opens its own form first and has no results form at the end.
    EXPECT_EQ(exam.value(QStringLiteral("windows")).toArray(),
              (QJsonArray{"TfrmOutros", "TfrmDadosPaciente", "TfrmDadosEx2", "TfrmExame", "TfrmAnaGrava"}));
    folder = exam.value(QStringLiteral("folder")).toString();
    ros = Capture(RunRos, {(folder + QStringLiteral("/O1.ROS")).toStdString()});
    h = QJsonDocument::fromJson(QByteArray::fromStdString(ros.out)).object();
    EXPECT_EQ(h.value(QStringLiteral("Titulo")).toString(), QStringLiteral("Tilt test"));
    EXPECT_EQ(h.value(QStringLiteral("Conclusoes")).toInt(), 1);
    EXPECT_EQ(h.value(QStringLiteral("Responsavel")).toString(), QStringLiteral("Ana Souza"));
}

// The exercise ends inside stage 4 right after a register with a pressure
// taken: the results form proposes that point's rate, pressure and time,
// the calculations give the Bruce regression for that time, and `calc` on
// the saved folder agrees. In km/h the Ellestad speed and grade come from
// the stage the exercise ended in.
struct EndedExam {
    // res is the RES decoder's JSON, and lastExercisePoint is the last stored point whose phase is
    // neither pre-exercise nor recovery. ros and resPath are the saved record paths handed to
    // calc.
    QJsonObject res;
    QJsonObject lastExercisePoint;
    QString ros, resPath;
};

// protocol selects Bruce or Ellestad, and kmh sets the UnVel setting before the run. Callers wrap
// the call in ASSERT_NO_FATAL_FAILURE.
void RunEndingInsideStage4(const QTemporaryDir& dir, const char* protocol, bool kmh, EndedExam& ended) {
    BruceRun run;
    ASSERT_NO_FATAL_FAILURE(PrepareBruceRun(dir, run));
    const std::string config = (run.root + QStringLiteral("/C/ZORVDAT/ZORV88.DAT")).toStdString();
    // UnVel 1 is set for km/h and 0 for mph; the km/h test then checks that the stored stage
    // values stay in mph.
    ASSERT_EQ(Capture(RunConfig, {"set", "UnVel", kmh ? "1" : "0", config}).code, 0);
    QFile s(run.script);
    // Pressures of 182 and 88 are entered at 590 and 592 s, 9:30 of exercise, and a quick snapshot
    // follows at 600 s. Exercise ends at 606 s, 9:46, inside stage 4 for both protocols, and
    // recovery lasts to 700 s.
    ASSERT_TRUE(s.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Exercise from 20 s; Bruce's stage 4 runs from 9:00 to 12:00 of
    // exercise, Ellestad's from 7:00 to 10:00.
    s.write("5 Fim\n10 L\n20 Fim\n25 F5\n590 PS 182\n592 PD 88\n600 R\n606 Fim\n700 Fim\n");
    s.close();
    // Angina=0 is typed into the results form and checked afterwards in the RES record.
    const Result r = Capture(RunExam, {"run", "--kind", "exercise", "--patient", "DEMO BRUNO FICTICIO", "--protocol",
                                       protocol, "--script", run.script.toStdString(), "--start-dir",
                                       run.start.toStdString(), "--field", "Peso=80", "--field",
                                       "Responsavel=Ana Souza", "--field", "Angina=0"});
    ASSERT_EQ(r.code, 0) << r.err;
    const QJsonObject exam = LastJson(r.out).value(QStringLiteral("exam")).toObject();
    // An ended exercise test passes through the calculations window last.
    EXPECT_EQ(exam.value(QStringLiteral("windows")).toArray().last().toString(), QStringLiteral("TfrmCalculos"));
    const QString folder = exam.value(QStringLiteral("folder")).toString();
    ended.ros = folder + QStringLiteral("/0000000042.ROS");
    ended.resPath = folder + QStringLiteral("/0000000042.RES");
    const auto res = Capture(RunRes, {ended.resPath.toStdString()});
    ASSERT_EQ(res.code, 0) << res.err;
    ended.res = QJsonDocument::fromJson(QByteArray::fromStdString(res.out)).object();
    // Each match overwrites the previous one, so the last exercise point wins. Points are told
    // apart by their Portuguese pre-exercise and recovery labels.
    for (const QJsonValue p : ended.res.value(QStringLiteral("Graf")).toArray()) {
        const QString phase = p.toObject().value(QStringLiteral("GrafFase")).toString();
        if (phase != QStringLiteral("PRÉ ESFORÇO") && phase != QStringLiteral("RECUPERAÇÃO"))
            ended.lastExercisePoint = p.toObject();
    }
}

// A ramp exam: the planner closed on --ramp, "AUMENTAR" during stage 4,
// and the saved header holding the raised target with its final speed.
TEST(ToolExamRun, RampExamKeepsTheAdjustedTargetInTheSavedHeader) {
    QTemporaryDir dir;
    BruceRun run;
    ASSERT_NO_FATAL_FAILURE(PrepareBruceRun(dir, run));
    QFile s(run.script);
    ASSERT_TRUE(s.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // AUMENTAR is sent at 215 s; exercise ends at 400 s and recovery at 700 s.
    s.write("5 Fim\n20 Fim\n25 F5\n215 AUMENTAR\n400 Fim\n700 Fim\n");
    s.close();
    // --ramp passes the planner its own options as one string: fixed kind, model 0, initial speed
    // 5.0, 10 minutes, VO2 target 45 and running.
    const Result r = Capture(
        RunExam, {"run", "--kind", "exercise", "--patient", "DEMO BRUNO FICTICIO", "--protocol", "RAMPA", "--script",
                  run.script.toStdString(), "--start-dir", run.start.toStdString(), "--field", "Peso=80", "--field",
                  "Estatura=1.75", "--field", "Responsavel=Ana Souza", "--field", "Angina=0", "--ramp",
                  "--kind fixed --model 0 --vi 5.0 --minutes 10 --vo2 45 --exercise run"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The ramp event is matched as raw text, spacing included, because it is not the last JSON
    // line.
    EXPECT_NE(r.out.find("\"event\": \"ramp\", \"command\": \"AUMENTAR\", \"applied\": true"), std::string::npos);
    const QJsonObject exam = LastJson(r.out).value(QStringLiteral("exam")).toObject();
    const QString ros = exam.value(QStringLiteral("folder")).toString() + QStringLiteral("/0000000042.ROS");
    const Result header = Capture(RunRos, {ros.toStdString()});
    ASSERT_EQ(header.code, 0) << header.err;
    const QJsonObject h = QJsonDocument::fromJson(QByteArray::fromStdString(header.out)).object();
    // The saved target is 48.00 against the 45 given to the planner, so the raise was kept.
    // toVariant().toString() accepts the value whether it is stored as a number or as text.
    EXPECT_EQ(h.value(QStringLiteral("RampaVO2")).toVariant().toString(), QStringLiteral("48.00"));
    EXPECT_EQ(h.value(QStringLiteral("RampaExercicio")).toInt(), 1);
    EXPECT_NEAR(h.value(QStringLiteral("RampaVf")).toDouble(), 44.5 * 0.18642803877703207, 1e-6);
    // The planned duration of 10 minutes is kept unchanged.
    EXPECT_EQ(h.value(QStringLiteral("RampaTempo")).toInt(), 10);
}

TEST(ToolExamRun, TheResultsFormProposesTheLastExercisePointAndBruceGivesItsVo2max) {
    QTemporaryDir dir;
    EndedExam e;
    ASSERT_NO_FATAL_FAILURE(RunEndingInsideStage4(dir, "Bruce", false, e));
    const QJsonObject& p = e.lastExercisePoint;
    // The last exercise point lies in Bruce's stage 4, whose label is its speed and grade.
    EXPECT_EQ(p.value(QStringLiteral("GrafFase")).toString(), QStringLiteral("4.2MPH-16.0%")) << "stage 4";
    EXPECT_EQ(p.value(QStringLiteral("GrafPS")).toString(), QStringLiteral("182"));
    const QJsonObject& res = e.res;
    // FreqMax equals the point's rate once its padding is trimmed.
    EXPECT_EQ(res.value(QStringLiteral("FreqMax")).toString(), p.value(QStringLiteral("GrafFC")).toString().trimmed());
    EXPECT_EQ(res.value(QStringLiteral("PSmaxEsf")).toString(), QStringLiteral("182"));
    EXPECT_EQ(res.value(QStringLiteral("Durmin")).toString(), p.value(QStringLiteral("GrafMin")).toString());
    EXPECT_EQ(res.value(QStringLiteral("Durseg")).toString(), p.value(QStringLiteral("GrafSeg")).toString());
    // The proposed time is 09 minutes, so the exercise ended in stage 4 before 10:00.
    EXPECT_EQ(res.value(QStringLiteral("Durmin")).toString(), QStringLiteral("09"));
    // A sedentary man ("Sadio"): group 2, 3.29 t + 4.07.
    EXPECT_EQ(res.value(QStringLiteral("GrupoVO2")).toInt(), 2);
    EXPECT_EQ(res.value(QStringLiteral("GrupoDC")).toInt(), 1);
    // t is in minutes; a point at 09:30 gives t = 9.5 and 3.29 × 9.5 + 4.07 = 35.33. The 0.006
    // tolerance covers rounding to two decimals.
    const double t = p.value(QStringLiteral("GrafMin")).toString().toInt() +
                     p.value(QStringLiteral("GrafSeg")).toString().toInt() / 60.0;
    const double vo2 = res.value(QStringLiteral("VO2max")).toString().toDouble();
    EXPECT_NEAR(vo2, 3.29 * t + 4.07, 0.006) << "t = " << t;
    // 3.29 × 9 + 4.07 = 33.68, so the VO2max must come from a time past 9:00 and not from an
    // earlier stage end.
    EXPECT_GT(vo2, 3.29 * 9 + 4.07 - 0.01);
    EXPECT_EQ(res.value(QStringLiteral("Angina")).toInt(), 0) << "--field typed into the form";
    EXPECT_EQ(res.value(QStringLiteral("HICCDig")).toInt(), -1);

    // calc on the saved records must reproduce the form's VO2max and maximal rate.
    const auto calc = Capture(RunCalc, {e.ros.toStdString(), e.resPath.toStdString()});
    ASSERT_EQ(calc.code, 0) << calc.err;
    const QJsonObject c = QJsonDocument::fromJson(QByteArray::fromStdString(calc.out)).object();
    EXPECT_EQ(c.value(QStringLiteral("VO2max")).toString(), res.value(QStringLiteral("VO2max")).toString());
    EXPECT_EQ(c.value(QStringLiteral("FreqMaxNum")).toInt(), res.value(QStringLiteral("FreqMax")).toString().toInt());
}

TEST(ToolExamRun, InKmhTheSpeedAndGradeOfTheLastStageAreStoredInMph) {
    QTemporaryDir dir;
    EndedExam e;
    ASSERT_NO_FATAL_FAILURE(RunEndingInsideStage4(dir, "Ellestad", true, e));
    const QString stage = e.lastExercisePoint.value(QStringLiteral("GrafFase")).toString();
    // Ellestad's stage 4 label is in mph although the screen used km/h.
    EXPECT_EQ(stage, QStringLiteral("5.0MPH-10.0%")) << "Ellestad's stage 4";
    const QJsonObject& res = e.res;
    EXPECT_EQ(res.value(QStringLiteral("VelMax")).toString(), QStringLiteral("5.0"));
    EXPECT_EQ(res.value(QStringLiteral("IncMax")).toString(), QStringLiteral("10.0"));
    EXPECT_NEAR(res.value(QStringLiteral("VelMaxNum")).toDouble(), 5.0, 1e-6);
    // 26.8225 turns mph into metres per minute: 5.0 mph gives 134.11 m/min, then 134.11 × 1.8 ×
    // (0.10 + 0.073) gives about 41.76.
    const double vo2 = 1.8 * 5.0 * 26.8225 * (0.01 * 10.0 + 0.073);
    EXPECT_NEAR(res.value(QStringLiteral("VO2max")).toString().toDouble(), vo2, 0.006);
    EXPECT_EQ(res.value(QStringLiteral("FreqMax")).toString(),
              e.lastExercisePoint.value(QStringLiteral("GrafFC")).toString().trimmed());
}

TEST(ToolExamRun, ARestingEcgWithoutItsPhysicianIsRefusedBy679) {
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    const QString start = dir.filePath(QStringLiteral("start"));
    // Only the folders exist; no tables are created for this run.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/C/ZORVDAT/EXAMES")) && QDir().mkpath(start));
    qputenv("ZORV88_ROOT", root.toUtf8());
    const QString script = dir.filePath(QStringLiteral("s.txt"));
    QFile s(script);
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    s.write("5 L\n12 Fim\n");
    s.close();
    const Result r = Capture(RunExam, {"run", "--kind", "rest", "--patient", "ANA", "--protocol", "-", "--script",
                                       script.toStdString(), "--start-dir", start.toStdString(), "--field",
                                       "ExameN=R2", "--field", "Ritmo=Sinusal"});
    // A refused form gives code 1 and leaves the summary's outcome as abandoned.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("TfrmResultR refused: 'Responsável' não pode ficar em branco"), std::string::npos) << r.err;
    EXPECT_EQ(LastJson(r.out).value(QStringLiteral("exam")).toObject().value(QStringLiteral("outcome")).toString(),
              QStringLiteral("abandoned"));
}

TEST(ToolExamRun, RefusedDataAbandonsTheExamAndUnknownFieldsAreBadArguments) {
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    const QString start = dir.filePath(QStringLiteral("start"));
    // Only the data folder exists, with no exams folder and no tables.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/C/ZORVDAT")) && QDir().mkpath(start));
    qputenv("ZORV88_ROOT", root.toUtf8());
    const QString script = dir.filePath(QStringLiteral("s.txt"));
    QFile s(script);
    ASSERT_TRUE(s.open(QIODevice::WriteOnly));
    // A single Fim at 1 s; the run stops at the patient form before the script matters.
    s.write("1 Fim\n");
    s.close();
    // No patient table: the exam runs without a key; the exam number is refused.
    const Result r = Capture(RunExam, {"run", "--kind", "rest", "--patient", "ANA", "--protocol", "-", "--script",
                                       script.toStdString(), "--start-dir", start.toStdString(), "--field",
                                       "ExameN=12/3"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("TfrmDadosPaciente refused ExameN"), std::string::npos) << r.err;
    EXPECT_EQ(LastJson(r.out).value(QStringLiteral("exam")).toObject().value(QStringLiteral("outcome")).toString(),
              QStringLiteral("abandoned"));
    // An unknown field name gives code 2, the argument error code.
    EXPECT_EQ(Capture(RunExam, {"run", "--kind", "rest", "--patient", "ANA", "--protocol", "-", "--script",
                                script.toStdString(), "--start-dir", start.toStdString(), "--field", "Nada=1"})
                  .code,
              2);
}

// The trends and the register viewer on a whole exam: the trend table equals
// the ST, slope and R values stored in each linked snapshot's header (read
// here by the file layout), and a rate corrected in the register viewer and
// confirmed reaches the snapshot file and the print (asterisk and
// "*Valores Corrigidos").
TEST(ToolExamRun, TrendsMatchTheSnapshotHeadersAndACorrectedRateReachesThePrint) {
    QTemporaryDir dir;
    BruceRun run;
    ASSERT_NO_FATAL_FAILURE(PrepareBruceRun(dir, run));
    // A quick snapshot ("R") a minute into the exercise besides the
    // automatic long ones.
    QFile s(run.script);
    ASSERT_TRUE(s.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The script adds R at 85 s, 65 s into the exercise, to the automatic long snapshots.
    s.write("5 Fim\n10 L\n20 Fim\n25 F5\n85 R\n400 Fim\n800 Fim\n");
    s.close();
    const Result exam = RunBruce(run);
    ASSERT_EQ(exam.code, 0) << exam.err;
    const QString folder = run.exams + QStringLiteral("/0000000042_DEMO BRUNO FICTICIO");
    // Returns the whole file, or an empty array when it cannot be opened.
    auto bytes = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // Reads a little-endian signed 16-bit value, so stored negative values come back negative.
    auto le16 = [](const QByteArray& b, int at) {
        return static_cast<int>(static_cast<std::int16_t>(static_cast<std::uint8_t>(b[at]) |
                                                          (static_cast<std::uint8_t>(b[at + 1]) << 8)));
    };
    // Snapshot files are numbered with three digits, as in the first test.
    auto snapshotFile = [&](int n) {
        return folder + QStringLiteral("/0000000042_%1.ZRV").arg(n, 3, 10, QLatin1Char('0'));
    };
    const QByteArray res = bytes(folder + QStringLiteral("/0000000042.RES"));
    const QByteArray ros = bytes(folder + QStringLiteral("/0000000042.ROS"));
    // The sizes are asserted first so every offset read below lies inside the files.
    ASSERT_EQ(res.size(), 4991);
    ASSERT_EQ(ros.size(), 1767);
    const int numGraf = le16(res, 3686);
    // threeLead is true when this header byte is 1; it decides the lead substitution checked
    // below.
    const bool threeLead = ros[1295] == 1;
    ASSERT_GE(numGraf, 5);

    const Result trends = Capture(RunTrends, {folder.toStdString()});
    ASSERT_EQ(trends.code, 0) << trends.err;
    const QJsonArray points =
        QJsonDocument::fromJson(QByteArray::fromStdString(trends.out)).object().value(QStringLiteral("points")).toArray();
    // The trend table holds one point per stored point, capped at 32.
    ASSERT_EQ(points.size(), std::min(numGraf, 32));
    int kind2Point = -1;
    for (int i = 0; i < points.size(); ++i) {
        const QJsonObject p = points[i].toObject();
        EXPECT_EQ(p.value(QStringLiteral("i")).toInt(), i);
        // Each point's snapshot number is a 16-bit entry in the RES file. A negative entry means
        // the point has no snapshot, and the trend shows phase 0 for it.
        const int n = le16(res, 3690 + 2 * i);
        if (n < 0) {
            EXPECT_EQ(p.value(QStringLiteral("phase")).toInt(), 0);
            continue;
        }
        const QByteArray snap = bytes(snapshotFile(n));
        ASSERT_EQ(snap.size(), 47084) << n;
        // Phase and kind come from the snapshot header; the first point with kind 2 in phase 2 is
        // the quick exercise snapshot edited below.
        const int phase = le16(snap, 304), kind = le16(snap, 306);
        EXPECT_EQ(p.value(QStringLiteral("phase")).toInt(), phase) << i;
        if (kind == 2 && phase == 2 && kind2Point < 0) kind2Point = i;
        const char* names[3] = {"st", "slope", "r"};
        // st, slope and r hold 13 values each, and each measure's block starts 32 bytes after the
        // previous one, so m = 1 begins at 7988 + 32 = 8020.
        for (int m = 0; m < 3; ++m) {
            const QJsonArray values = p.value(QLatin1String(names[m])).toArray();
            ASSERT_EQ(values.size(), 13);
            for (int l = 0; l < 13; ++l) {
                // In a three-lead exam, for phase 3 snapshots of kind 2 or 3, the trend's lead 0
                // shows the value stored for lead 12.
                const bool substituted = threeLead && phase == 3 && (kind == 2 || kind == 3) && l == 0;
                EXPECT_EQ(values[l].toInt(), le16(snap, 7988 + 32 * m + 2 * (substituted ? 12 : l)))
                    << "point " << i << " " << names[m] << " lead " << l;
            }
        }
    }
    // Values measured by the virtual amplifier, not all zero.
    EXPECT_NE(points[1].toObject().value(QStringLiteral("r")).toArray()[1].toInt(), 0);
    ASSERT_GE(kind2Point, 0) << "an exercise point with a quick snapshot";

    // The rate of that point corrected to 150 and confirmed.
    const int snapshot = le16(res, 3690 + 2 * kind2Point);
    const QString ops = dir.filePath(QStringLiteral("ops.txt"));
    QFile o(ops);
    ASSERT_TRUE(o.open(QIODevice::WriteOnly));
    // Two edits go to the same point, whose index fills %1: FC 150, and a pressure "1a0" that must
    // be refused while the rest still commits.
    o.write(QStringLiteral("edit %1 FC 150\nedit %1 PS 1a0\n").arg(kind2Point).toUtf8());
    o.close();
    // --answer yes confirms the commit prompt.
    const Result view = Capture(RunRegView, {folder.toStdString(), "--ops", ops.toStdString(), "--answer", "yes"});
    ASSERT_EQ(view.code, 0) << view.err;
    EXPECT_NE(view.err.find("refused: edit"), std::string::npos) << "a letter is not a pressure";
    const QJsonObject v = QJsonDocument::fromJson(QByteArray::fromStdString(view.out)).object();
    EXPECT_TRUE(v.value(QStringLiteral("committed")).toBool()) << view.out;
    EXPECT_EQ(v.value(QStringLiteral("NumGraf")).toInt(), numGraf);
    const QJsonObject edited = v.value(QStringLiteral("points")).toArray()[kind2Point].toObject();
    EXPECT_EQ(edited.value(QStringLiteral("fc")).toString(), QStringLiteral("150"));
    EXPECT_TRUE(edited.value(QStringLiteral("edited")).toBool());
    // Only the snapshot of the edited point is rewritten.
    EXPECT_EQ(v.value(QStringLiteral("rewritten")).toArray(),
              QJsonArray{QFileInfo(snapshotFile(snapshot)).fileName()});
    const QByteArray after = bytes(snapshotFile(snapshot));
    // The rate is stored as the text "150" plus a zero byte, both in the snapshot and in that
    // point's 4-byte slot of the RES file.
    EXPECT_EQ(after.mid(290, 4), QByteArray("150\0", 4));
    const QByteArray resAfter = bytes(folder + QStringLiteral("/0000000042.RES"));
    EXPECT_EQ(resAfter.mid(2926 + 4 * kind2Point, 4), QByteArray("150\0", 4));
    // That point's flag byte in the RES file becomes 'U'.
    EXPECT_EQ(resAfter[4638 + kind2Point], 'U');

    // The print marks that register as corrected.
    const QString pdf = dir.filePath(QStringLiteral("exam.pdf"));
    QProcess print;
    // The print runs as the built binary in a child process, limited to 120 s, with only the
    // during-exercise section.
    print.start(QStringLiteral(ZORV_BINARY_DIR "/tools/zorv88-tool/zorv88-tool"),
                {QStringLiteral("print"), folder, QStringLiteral("--sections"), QStringLiteral("during"),
                 QStringLiteral("--pdf"), pdf});
    ASSERT_TRUE(print.waitForFinished(120000));
    ASSERT_EQ(print.exitCode(), 0) << print.readAllStandardError().toStdString();
    QProcess text;
    // pdftotext -layout keeps each printed line together, so the rate and its asterisk can be
    // matched on one line.
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(60000));
    const QString printed = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(printed.contains(QStringLiteral("*Valores Corrigidos"))) << printed.toStdString();
    // The corrected rate must be followed on its printed line by an asterisk.
    EXPECT_TRUE(printed.contains(QRegularExpression(QStringLiteral("150BPM[^\\n]*\\*")))) << printed.toStdString();
}

}  // namespace
}  // namespace zorv::tool
