// In-exam records: the snapshot file byte for byte from a known capture,
// the label, mark and data-point rules around it, the 40-label and 50-mark
// limits, pressures, freeze, the print thread, and snapshots taken through
// the virtual amplifier compared with what the amplifier itself sent.

#include "exam/in_exam_records.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "common/error_display.h"
#include "common/sound.h"
#include "common/ui_text.h"
#include "exam/exam_records_port.h"
#include "exam/print_thread.h"
#include "protocols/protocol_files.h"
#include "report/exam_prints.h"
#include "tool_commands.h"
#include "virtual_amp/amp_rig.h"
#include "unpacked.h"

using zorv::test::Unpacked;

namespace zorv {
namespace {

// Every test uses the Portuguese table. The error strings and phase labels compared below come
// from it.
const UiTextTable& Texts() { return PortugueseTexts(); }

// Channel c, sample i of a known capture: the channel in the thousands, so
// a value tells where it came from.
std::int16_t Known(int c, int i) { return static_cast<std::int16_t>(c * 2000 + i % 1743 - 900); }

// Fills all 13 channels with the pattern above. FakeHost copies this block into every successful
// capture unless a test points it at another block.
std::unique_ptr<LeadRecordBlock> KnownCapture() {
    auto b = std::make_unique<LeadRecordBlock>();
    for (int c = 0; c < 13; ++c)
        for (int i = 0; i < kLeadRecordSamples; ++i) b->lead[c][i] = Known(c, i);
    return b;
}

// Host double for InExamRecords. It reports the moment and display state the test set, and counts
// each callback (captures, wait boxes, reopens, refreshes, pressure shows, saves) so tests can
// check what the records asked of the window.
class FakeHost final : public InExamHost {
  public:
    ExamMoment Moment() const override { return moment; }
    SnapshotDisplayState DisplayState() const override { return display; }
    bool ThreeLeadMode() const override { return display.leads.threeLead; }
    // Counts every call, failed ones included. On failure it returns false and leaves the block
    // untouched. Otherwise it copies the test's block if one is set, or else the known capture.
    bool CaptureLeadRecords(LeadRecordBlock& block) override {
        ++captures;
        if (!captureOk) return false;
        if (capture) {
            block = *capture;
        } else {
            block = *known;
        }
        return true;
    }
    std::uint64_t RecordingBytePosition() const override { return bytePosition; }
    bool Frozen() const override { return frozen; }
    void SetFrozen(bool on) override { frozen = on; }
    void ShowWaitBox() override { ++waitBoxes; }
    bool MeasurementWindowOpen() const override { return measurementOpen; }
    void ReopenMeasurementWindow() override { ++reopened; }
    void RefreshMeasurementWindow() override { ++refreshed; }
    void PressuresChanged() override { ++pressureShows; }
    void SaveExamRecords() override { ++saves; }

    ExamMoment moment;
    SnapshotDisplayState display;
    std::unique_ptr<LeadRecordBlock> known = KnownCapture();
    // Not owned. A null pointer means the known capture is served.
    const LeadRecordBlock* capture = nullptr;
    bool captureOk = true;
    int captures = 0;
    std::uint64_t bytePosition = 0;
    bool frozen = false;
    bool measurementOpen = false;
    // Call counters, all starting at zero, that the tests compare after one operation.
    int waitBoxes = 0, reopened = 0, refreshed = 0, pressureShows = 0, saves = 0;
};

struct Rig {
    // Sets the exam kind and pressures 120/080 in the header before building the records. The
    // moment is set afterwards, which works because the host is asked for it on each call. Its
    // values (05:07, 94 bpm, the stage label) are the ones the file tests expect, as in "05", "07"
    // and "094".
    explicit Rig(ExamKind kind = kExerciseTest, QString folder = {}) {
        header.Tipo = kind;
        SetFieldBytes(header.PS, "120");
        SetFieldBytes(header.PD, "080");
        // An empty folder means the temporary directory. Passing a folder that does not exist is
        // how one test makes file creation fail.
        records = std::make_unique<InExamRecords>(header, results, host, errors, sound, Texts(),
                                                  folder.isEmpty() ? dir.path() : folder);
        host.moment.phase = kind == kOtherExam ? kPhaseOtherExam : kPhaseRest;
        host.moment.stageLabel = QStringLiteral("3.4 MPH 14%");
        host.moment.minutes = 5;
        host.moment.seconds = 7;
        host.moment.heartRate = 94;
    }
    // Returns an empty array when the file cannot be opened, so a size check fails instead of
    // reading nothing.
    QByteArray File(const QString& name) const {
        QFile f(QDir(dir.path()).filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Declared first so it is built before the records and, since members are destroyed in reverse
    // order, removed after them.
    QTemporaryDir dir;
    ExamHeader header{};
    ExamResults results{};
    FakeHost host;
    RecordingErrorDisplay errors;
    RecordingSound sound;
    std::unique_ptr<InExamRecords> records;
};

// Reads a native-endian 16-bit word. The memcpy avoids a misaligned read at odd offsets such as
// 302 + 1.
std::int16_t Word(const QByteArray& b, int offset) {
    std::int16_t v;
    std::memcpy(&v, b.constData() + offset, 2);
    return v;
}
// Goes through FieldBytes, so a 5-byte name slot reads back without its padding NUL: offset 0
// gives " D1 " while byte 4 is 0.
std::string Text(const QByteArray& b, int offset, int width) {
    return std::string(FieldBytes(b.constData() + offset, static_cast<std::size_t>(width)));
}

// ---- the file ------------------------------------------------------------------

TEST(InExamRecords, SnapshotFileFromAKnownCaptureLiesByteForByteInDisplayOrder) {
    Rig rig;
    rig.host.moment.phase = kPhaseExercise;
    // Each display setting below is made to differ from its default, so the block shows that it
    // was copied from the display rather than filled with defaults.
    rig.host.display.leads.sensitivity[3] = kSensHalf;
    rig.host.display.leads.sensitivity[12] = kSens2N;
    rig.host.display.leads.shown[4] = false;
    // The struct order is mains, muscle, baseline, but the file stores mains, baseline, muscle at
    // bytes 224 to 226. The checks at 317 to 319 show the reorder.
    rig.host.display.leads.filters = FilterFlags{true, false, true};  // mains, muscle, baseline
    rig.host.display.offsets.offset[0] = -14;
    rig.host.display.offsets.offset[11] = 7;
    rig.host.display.paperSpeed50 = true;
    // Criterion 2 makes the third Y offset depend on the rate. At 94 bpm, 2250 / 94 = 23.9
    // truncates to 23, checked at byte 267.
    rig.records->SetSettings(InExamSettings{2, false, 0});  // Y criterion "J + 2RR/16"
    // A long register in 12-lead mode is kind 3, checked at offset 306.
    ASSERT_EQ(rig.records->TakeSnapshot(true), SnapshotOutcome::Stored);

    const QByteArray b = rig.File("EXM.000");
    // 47084 = 8084 bytes of header plus 13 strips of 1500 two-byte samples (13 × 3000).
    ASSERT_EQ(b.size(), 47084);
    // Display-settings block.
    EXPECT_EQ(Text(b, 0, 5), " D1 ");
    EXPECT_EQ(b[4], '\0');
    EXPECT_EQ(Text(b, 5 * 6, 5), " V1 ");
    EXPECT_EQ(Text(b, 5 * 12, 5), "MV5m");
    // Shown flags start at byte 80, one byte per lead, but only 12 are written. The thirteenth
    // flag byte stays 0 even though that lead is shown.
    EXPECT_EQ(b[80], 1);
    EXPECT_EQ(b[80 + 4], 0) << "aVL hidden";
    EXPECT_EQ(b[80 + 12], 0) << "only 12 shown flags";
    // Offsets are right-aligned 3-character texts in 4-byte slots from byte 96. An offset left at
    // 0 reads "  0".
    EXPECT_EQ(Text(b, 96, 4), "-14");
    EXPECT_EQ(Text(b, 96 + 4 * 11, 4), "  7");
    EXPECT_EQ(Text(b, 96 + 4, 4), "  0");
    // Sensitivities are 4-byte texts from byte 160, so slot 3 is at 172 and slot 12 at 208.
    EXPECT_EQ(Text(b, 160, 4), " N ");
    EXPECT_EQ(Text(b, 160 + 4 * 3, 4), "N/2");
    EXPECT_EQ(Text(b, 160 + 4 * 12, 4), "2N ");
    EXPECT_EQ(b[224], 1);
    EXPECT_EQ(b[225], 1) << "baseline";
    EXPECT_EQ(b[226], 0) << "muscle";
    EXPECT_EQ(Text(b, 227, 8), "50");
    // The three Y offsets lie 16 bytes apart, at 235, 251 and 267. The first two keep 24, and the
    // third takes the rate-based value.
    EXPECT_EQ(b[235], 24);
    EXPECT_EQ(b[251], 24);
    EXPECT_EQ(b[267], 23) << "2250 / 94 bpm";
    for (int i : {65, 79, 212, 223, 236, 250, 252, 266}) EXPECT_EQ(b[i], 0) << "unused byte " << i;
    // The snapshot's own fields.
    EXPECT_EQ(Text(b, 268, 14), "3.4 MPH 14%");
    EXPECT_EQ(Text(b, 282, 4), "05");
    EXPECT_EQ(Text(b, 286, 4), "07");
    EXPECT_EQ(Text(b, 290, 4), "094");
    EXPECT_EQ(Text(b, 294, 4), "120");
    EXPECT_EQ(Text(b, 298, 4), "080");
    EXPECT_EQ(Word(b, 302), 775);
    EXPECT_EQ(Word(b, 304), kPhaseExercise);
    EXPECT_EQ(Word(b, 306), 3) << "long, 13 leads";
    // Slot k holds channel (k + 1) mod 13: complexes, values, 1500 samples.
    for (int k = 0; k < 13; ++k) {
        const int c = (k + 1) % 13;
        SCOPED_TRACE(k);
        EXPECT_EQ(Word(b, 308 + k * 480), Known(c, 1500));
        EXPECT_EQ(Word(b, 308 + k * 480 + 239 * 2), Known(c, 1739));
        EXPECT_EQ(Word(b, 7988 + 2 * k), Known(c, 1740));
        EXPECT_EQ(Word(b, 8020 + 2 * k), Known(c, 1741));
        EXPECT_EQ(Word(b, 8052 + 2 * k), Known(c, 1742));
        EXPECT_EQ(Word(b, 8084 + k * 3000), Known(c, 0));
        EXPECT_EQ(Word(b, 8084 + k * 3000 + 1499 * 2), Known(c, 1499));
    }
    // The header has room for 16 leads, but only 13 are captured, so slots 13 to 15 stay zero.
    for (int k = 13; k < 16; ++k) {
        EXPECT_EQ(Word(b, 308 + k * 480), 0);
        EXPECT_EQ(Word(b, 7988 + 2 * k), 0);
    }
    // And it reads back into the view buffers as written.
    auto back = std::make_unique<SnapshotFile>();
    ASSERT_TRUE(ReadSnapshotInto(rig.dir.path(), 0, *back, rig.errors, Texts()));
    EXPECT_EQ(std::memcmp(back.get(), b.constData(), sizeof *back), 0);
    EXPECT_EQ(std::memcmp(&rig.records->View(), b.constData(), sizeof *back), 0);
}

TEST(InExamRecords, KindFollowsTheLeadModeAndThreeLeadNamesAreTheThreeLeadSet) {
    struct Case {
        bool threeLead, longRegister;
        int kind;
    };
    // Kinds are 2 and 3 (short and long) in 12-lead mode, and 5 and 6 in three-lead mode.
    for (const Case c : {Case{false, false, 2}, Case{false, true, 3}, Case{true, false, 5}, Case{true, true, 6}}) {
        Rig rig;
        rig.host.display.leads.threeLead = c.threeLead;
        rig.host.display.deriv13 = 1;  // CM5m: C5 lead "CM5"
        ASSERT_EQ(rig.records->TakeSnapshot(c.longRegister), SnapshotOutcome::Stored);
        const QByteArray b = rig.File("EXM.000");
        EXPECT_EQ(Word(b, 306), c.kind);
        EXPECT_EQ(Text(b, 0, 5), c.threeLead ? "CM5 " : " D1 ");
        EXPECT_EQ(Text(b, 5, 5), c.threeLead ? "D2M " : " D2 ");
        EXPECT_EQ(Text(b, 35, 5), c.threeLead ? "V2M " : " V2 ");
        // In three-lead mode the third name slot (offset 10) is empty rather than holding D3.
        EXPECT_EQ(Text(b, 10, 5), c.threeLead ? "" : " D3 ");
    }
}

TEST(InExamRecords, YOffsetForTheTwoRrCriterion) {
    struct Case {
        int criterion, rate, current, expected;
    };
    // For criterion 2 the cases fit 2250 / rate truncated and capped at 24, with a rate of 60 or
    // less (including 0) giving 24: 150 gives 15 and 200 gives 11. Criteria 0 and 1 return the
    // current offset unchanged.
    for (const Case c : {Case{2, 0, 18, 24}, Case{2, 60, 18, 24}, Case{2, 61, 24, 24}, Case{2, 94, 24, 23},
                         Case{2, 150, 24, 15}, Case{2, 200, 24, 11}, Case{0, 150, 24, 24}, Case{1, 150, 18, 18}})
        EXPECT_EQ(SnapshotYOffset(c.criterion, c.rate, c.current), c.expected)
            << c.criterion << " at " << c.rate << " bpm";
}

// ---- snapshots: labels, limits, failures, follow-ups -------------------------------

TEST(InExamRecords, FortyFirstSnapshotIsStoredWithoutLabel) {
    Rig rig(kRestingEcg);
    // Resting-ECG snapshots add no data point, so only the label and count change on each call.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(rig.records->TakeSnapshot(false), SnapshotOutcome::Stored);
    // Index 39 is the fortieth and last label slot. The label is the phase name padded to 12
    // characters, then " - " and the mm:ss of the moment.
    EXPECT_EQ(FieldBytes(rig.results.RotuloRegistro[39]), "REPOUSO     - 05:07");
    const ExamResults before = rig.results;
    // The forty-first snapshot is still stored as EXM.040 and counted.
    ASSERT_EQ(rig.records->TakeSnapshot(false), SnapshotOutcome::Stored);
    EXPECT_EQ(rig.File("EXM.040").size(), 47084);
    EXPECT_EQ(rig.records->Stored(), 41);
    EXPECT_EQ(Unpacked(rig.results.NumRegistros), 41);
    // Nothing else of the record moved: no label is written past the 40.
    ExamResults expected = before;
    expected.NumRegistros = 41;
    EXPECT_EQ(std::memcmp(&expected, &rig.results, sizeof expected), 0);
}

TEST(InExamRecords, LabelsByPhaseAndExamKind) {
    struct Case {
        ExamKind kind;
        int phase;
        const char* fileLabel;    // offset 268 of the snapshot
        const char* resultLabel;  // RotuloRegistro
        const char* markLabel;
        int dataPoints;
    };
    // Rest and recovery leave the file label empty and use the phase name elsewhere, while the
    // other phases use the stage label. "3.4 MPH 14%" (11 characters) pads to 12, giving two
    // spaces before " - ". Only the exercise test's pre-exercise, exercise and recovery phases add
    // a data point.
    const Case cases[] = {
        {kExerciseTest, kPhaseRest, "", "REPOUSO     - 05:07", "REPOUSO", 0},
        {kExerciseTest, kPhasePreExercise, "3.4 MPH 14%", "3.4 MPH 14%  - 05:07", "3.4 MPH 14%", 1},
        {kExerciseTest, kPhaseExercise, "3.4 MPH 14%", "3.4 MPH 14%  - 05:07", "3.4 MPH 14%", 1},
        {kExerciseTest, kPhaseRecovery, "", "RECUPERAÇÃO - 05:07", "RECUPERAÇÃO", 1},
        {kRestingEcg, kPhaseRest, "", "REPOUSO     - 05:07", "REPOUSO", 0},
        {kOtherExam, kPhaseOtherExam, "3.4 MPH 14%", "3.4 MPH 14%  - 05:07", "3.4 MPH 14%", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " phase " << c.phase);
        Rig rig(c.kind);
        rig.host.moment.phase = c.phase;
        ASSERT_EQ(rig.records->TakeSnapshot(false), SnapshotOutcome::Stored);
        const QByteArray b = rig.File("EXM.000");
        EXPECT_EQ(Text(b, 268, 14), c.fileLabel);
        EXPECT_EQ(Word(b, 304), c.phase);
        EXPECT_EQ(FieldText(rig.results.RotuloRegistro[0]), QString::fromUtf8(c.resultLabel));
        ASSERT_EQ(rig.records->Marks().Count(), 1);
        EXPECT_EQ(FieldText(rig.records->Marks().Entry(0).Rotulo), QString::fromUtf8(c.markLabel));
        EXPECT_EQ(Unpacked(rig.results.NumGraf), c.dataPoints);
        if (c.dataPoints) {
            // The data point links to snapshot number 0 through its Ecg field.
            EXPECT_EQ(DataPoint(rig.results, 0).Ecg(), 0) << "linked to the snapshot";
        }
    }
}

TEST(InExamRecords, CaptureFailureStoresNothing) {
    Rig rig;
    rig.host.moment.phase = kPhaseExercise;
    rig.host.captureOk = false;
    // The display is frozen before the call so the test can see that a failed capture leaves it
    // frozen.
    rig.host.frozen = true;
    const ExamResults before = rig.results;
    EXPECT_EQ(rig.records->TakeSnapshot(false), SnapshotOutcome::CaptureFailed);
    EXPECT_FALSE(QFile::exists(QDir(rig.dir.path()).filePath("EXM.000")));
    // Compares raw bytes, so the results are unchanged from before the call: no label, no count
    // and no data point.
    EXPECT_EQ(std::memcmp(&before, &rig.results, sizeof before), 0) << "no label, no count, no data point";
    EXPECT_EQ(rig.records->Stored(), 0);
    EXPECT_EQ(rig.records->Marks().Count(), 0);
    EXPECT_EQ(rig.host.saves, 0);
    EXPECT_TRUE(rig.host.frozen) << "the display stays as it was";
    EXPECT_FALSE(rig.records->InProgress());
    // The next one goes through as number 0.
    rig.host.captureOk = true;
    EXPECT_EQ(rig.records->TakeSnapshot(false), SnapshotOutcome::Stored);
    EXPECT_TRUE(QFile::exists(QDir(rig.dir.path()).filePath("EXM.000")));
}

TEST(InExamRecords, SnapshotWhileAnotherIsInProgressDoesNothing) {
    Rig rig;
    // With a snapshot already marked in progress, TakeSnapshot returns before capturing, showing
    // the wait box or playing a sound.
    rig.records->SetInProgress(true);
    EXPECT_EQ(rig.records->TakeSnapshot(false), SnapshotOutcome::Busy);
    EXPECT_EQ(rig.host.captures, 0);
    EXPECT_EQ(rig.host.waitBoxes, 0);
    EXPECT_TRUE(rig.sound.Played().empty());
}

// After a stored snapshot in exercise the records show one wait box, play the 800 Hz tone,
// unfreeze, and reopen the open measurement window. With the second setting on, they also zero the
// header pressures and have the window show them, after the file, the mark and the data point have
// taken 120/080.
TEST(InExamRecords, SnapshotFollowUpsInTheExamWindow) {
    Rig rig;
    rig.host.moment.phase = kPhaseExercise;
    rig.host.frozen = true;
    rig.host.measurementOpen = true;
    rig.host.bytePosition = 90000;
    rig.records->SetSettings(InExamSettings{0, true, 0});  // ZeraPA
    ASSERT_EQ(rig.records->TakeSnapshot(false), SnapshotOutcome::Stored);
    EXPECT_EQ(rig.host.waitBoxes, 1);
    EXPECT_EQ(rig.sound.Played(), std::vector<SystemSound>{SoundForFrequency(800)});
    EXPECT_FALSE(rig.host.frozen);
    EXPECT_EQ(rig.host.reopened, 1);
    // The mark position is the recording byte position less 2250: 90000 − 2250 = 87750.
    EXPECT_EQ(Unpacked(rig.records->Marks().Entry(0).Posicao), 90000 - 2250);
    EXPECT_EQ(FieldBytes(rig.records->Marks().Entry(0).PS), "120") << "the mark keeps the pressures of the moment";
    ASSERT_EQ(Unpacked(rig.results.NumGraf), 1);
    EXPECT_EQ(FieldBytes(DataPoint(rig.results, 0).PS()), "120");
    EXPECT_EQ(FieldBytes(rig.header.PS), "000");
    EXPECT_EQ(FieldBytes(rig.header.PD), "000");
    EXPECT_EQ(rig.host.pressureShows, 1);
    EXPECT_EQ(Text(rig.File("EXM.000"), 294, 4), "120");
    EXPECT_EQ(Unpacked(rig.results.NumRegistros), 1);
    EXPECT_GE(rig.host.saves, 1);
    EXPECT_FALSE(rig.records->InProgress());

    // A resting ECG keeps its pressures.
    Rig resting(kRestingEcg);
    resting.records->SetSettings(InExamSettings{0, true, 0});
    ASSERT_EQ(resting.records->TakeSnapshot(false), SnapshotOutcome::Stored);
    EXPECT_EQ(FieldBytes(resting.header.PS), "120");
}

TEST(InExamRecords, FileThatCannotBeCreatedIsReportedAndTheCounterAdvances) {
    QTemporaryDir dir;
    // The snapshot folder does not exist, so the file cannot be created.
    Rig rig(kRestingEcg, QDir(dir.path()).filePath("missing"));
    EXPECT_EQ(rig.records->TakeSnapshot(false), SnapshotOutcome::FileFailed);
    // The message names TMP\EXM.000 whatever folder was given.
    EXPECT_EQ(rig.errors.Errors(), QStringList{"Erro ao se abrir o arquivo TMP\\EXM.000"});
    // The count still goes up, so the next snapshot takes number 1 and the failed number is not
    // reused.
    EXPECT_EQ(rig.records->Stored(), 1);
    EXPECT_EQ(Unpacked(rig.results.NumRegistros), 1);
    auto buffers = std::make_unique<SnapshotFile>();
    rig.errors.Clear();
    // Reading number 0 back fails with the same message, because the file was never created.
    EXPECT_FALSE(rig.records->ReadIntoView(0));
    EXPECT_EQ(rig.errors.Errors(), QStringList{"Erro ao se abrir o arquivo TMP\\EXM.000"});
}

// ---- marks ------------------------------------------------------------------------

TEST(InExamRecords, FiftyFirstMarkIsDroppedAndTheTableIsWrittenWhole) {
    Rig rig;
    rig.host.moment.phase = kPhaseExercise;
    for (int i = 0; i < 50; ++i) {
        // Each mark gets its own position and seconds, so the table's entries differ and an
        // overwrite would be visible.
        rig.host.bytePosition = 3000 + static_cast<std::uint64_t>(i);
        rig.host.moment.seconds = i % 60;
        EXPECT_TRUE(rig.records->AppendMark());
    }
    const MarkTable full = rig.records->Marks().Table();
    rig.host.moment.seconds = 59;
    // The fifty-first mark is refused, and the comparison checks that the full table is unchanged
    // byte for byte.
    EXPECT_FALSE(rig.records->AppendMark());
    EXPECT_EQ(rig.records->Marks().Count(), 50);
    EXPECT_EQ(std::memcmp(&full, &rig.records->Marks().Table(), sizeof full), 0);

    ASSERT_TRUE(rig.records->Marks().Write(rig.dir.path()));
    const QByteArray b = rig.File("MARCA.001");
    // 50 entries of 36 bytes. Each entry holds a 14-byte label, 3-byte minutes and seconds, 4-byte
    // heart rate and pressures, and a 32-bit position at byte 32.
    ASSERT_EQ(b.size(), 1800);
    const int e = 49 * 36;  // the 50th entry
    EXPECT_EQ(Text(b, e, 14), "3.4 MPH 14%");
    EXPECT_EQ(Text(b, e + 14, 3), "05");
    EXPECT_EQ(Text(b, e + 17, 3), "49");
    // The heart rate is right-aligned in three characters within its 4-byte field.
    EXPECT_EQ(Text(b, e + 20, 4), " 94");
    EXPECT_EQ(Text(b, e + 24, 4), "120");
    EXPECT_EQ(Text(b, e + 28, 4), "080");
    std::int32_t pos;
    std::memcpy(&pos, b.constData() + e + 32, 4);
    // The last mark was appended at byte position 3000 + 49, which gives 3049 − 2250 = 799.
    EXPECT_EQ(pos, 3049 - 2250);

    // A new exam zeroes the table.
    rig.records->StartExam();
    ASSERT_TRUE(rig.records->Marks().Write(rig.dir.path()));
    EXPECT_EQ(rig.File("MARCA.001"), QByteArray(1800, '\0'));
}

TEST(InExamRecords, ReopenedInRecoveryTheCountersAndMarksGoOn) {
    Rig rig;
    rig.host.moment.phase = kPhaseExercise;
    ASSERT_EQ(rig.records->TakeSnapshot(false), SnapshotOutcome::Stored);
    ASSERT_EQ(rig.records->TakeSnapshot(true), SnapshotOutcome::Stored);
    // Two snapshots and one graph point leave three marks, which the resumed records must find.
    EXPECT_TRUE(rig.records->AddGraphPoint());
    ASSERT_TRUE(rig.records->Marks().Write(rig.dir.path()));  // the window closes
    const QByteArray first = rig.File("EXM.001");

    // A new window over the same records: nothing is overwritten.
    InExamRecords again(rig.header, rig.results, rig.host, rig.errors, rig.sound, Texts(), rig.dir.path());
    // A second object over the same header and results, resumed rather than started. It picks up
    // the two stored snapshots and three marks, sets the header pressures to "000", and does not
    // count the earlier snapshots as waiting to print.
    again.ResumeExam();
    EXPECT_EQ(FieldBytes(rig.header.PS), "000");
    EXPECT_EQ(again.Stored(), 2);
    EXPECT_FALSE(again.PrintsPending());
    EXPECT_EQ(again.Marks().Count(), 3);
    rig.host.moment.phase = kPhaseRecovery;
    ASSERT_EQ(again.TakeSnapshot(false), SnapshotOutcome::Stored);
    // The new snapshot becomes EXM.002, and EXM.001 keeps its earlier bytes.
    EXPECT_EQ(rig.File("EXM.001"), first);
    EXPECT_EQ(Word(rig.File("EXM.002"), 304), kPhaseRecovery);
    EXPECT_EQ(again.Marks().Count(), 4);
    EXPECT_EQ(FieldText(again.Marks().Entry(3).Rotulo), QStringLiteral("RECUPERAÇÃO"));
    EXPECT_EQ(FieldBytes(again.Marks().Entry(0).Rotulo), "3.4 MPH 14%");

    // Points 32-39 take the phase and pressures of the newest snapshot, also
    // when it was stored before the window reopened.
    SetFieldBytes(rig.header.PS, "150");
    SetFieldBytes(rig.header.PD, "090");
    InExamRecords third(rig.header, rig.results, rig.host, rig.errors, rig.sound, Texts(), rig.dir.path());
    third.ResumeExam();  // pressures "000" again; snapshot 2 keeps 000/000
    // Jumping the count to 32 puts the next point in the range where the newest snapshot's phase
    // and pressures apply.
    rig.results.NumGraf = 32;
    SetFieldBytes(rig.header.PS, "140");
    EXPECT_TRUE(third.AddGraphPoint());
    // Pressures set after resuming (140) are ignored for this point.
    ASSERT_EQ(Unpacked(rig.results.NumGraf), 33);
    EXPECT_EQ(FieldText(DataPoint(rig.results, 32).Fase()), QStringLiteral("RECUPERAÇÃO"));
    EXPECT_EQ(FieldBytes(DataPoint(rig.results, 32).PS()), "000") << "the snapshot's, not the live 140";
    SetFieldBytes(rig.header.PS, "130");
    SetFieldBytes(rig.header.PD, "085");
    rig.host.moment.phase = kPhaseExercise;
    // This snapshot also adds a linked data point, so NumGraf goes from 33 to 34 before the next
    // point makes it 35.
    ASSERT_EQ(again.TakeSnapshot(false), SnapshotOutcome::Stored);  // EXM.003 in exercise, 130/085
    InExamRecords fourth(rig.header, rig.results, rig.host, rig.errors, rig.sound, Texts(), rig.dir.path());
    // Resuming reads back EXM.003, taken in exercise at 130/085. So point 34 gets the stage label
    // and those pressures even though the live phase is recovery.
    fourth.ResumeExam();
    rig.host.moment.phase = kPhaseRecovery;
    EXPECT_TRUE(fourth.AddGraphPoint());
    ASSERT_EQ(Unpacked(rig.results.NumGraf), 35);
    EXPECT_EQ(FieldBytes(DataPoint(rig.results, 34).Fase()), "3.4 MPH 14%") << "the snapshot's phase: exercise";
    EXPECT_EQ(FieldBytes(DataPoint(rig.results, 34).PS()), "130");
    EXPECT_EQ(FieldBytes(DataPoint(rig.results, 34).PD()), "085");
}

TEST(InExamRecords, MarkPositionIsTheRecordingPositionLess2250) {
    struct Case {
        std::uint64_t position;
        std::int32_t stored;
    };
    // The stored position is the recording position less 2250, floored at 0 and capped at
    // INT32_MAX. For example 2251 gives 1 and five billion gives INT32_MAX.
    for (const Case c :
         {Case{0, 0}, Case{2250, 0}, Case{2251, 1}, Case{10000, 7750}, Case{5'000'000'000ULL, INT32_MAX}})
        EXPECT_EQ(MarkList::MarkPosition(c.position), c.stored) << c.position;
}

// ---- graph points -----------------------------------------------------------------

TEST(InExamRecords, GraphPointInRestOnlyMarks) {
    struct Case {
        int phase;
        int points;
        bool beep;
    };
    // At rest a graph point only adds a mark, silently. In the other phases it also adds a data
    // point and plays one sound.
    for (const Case c : {Case{kPhaseRest, 0, false}, Case{kPhasePreExercise, 1, true}, Case{kPhaseExercise, 1, true},
                         Case{kPhaseRecovery, 1, true}}) {
        SCOPED_TRACE(c.phase);
        Rig rig;
        rig.host.moment.phase = c.phase;
        EXPECT_TRUE(rig.records->AddGraphPoint());
        EXPECT_EQ(rig.records->Marks().Count(), 1);
        EXPECT_EQ(Unpacked(rig.results.NumGraf), c.points);
        EXPECT_EQ(rig.sound.Played().size(), c.beep ? 1u : 0u);
        if (c.points) {
            // An Ecg of −1 means no snapshot is linked to the point.
            EXPECT_EQ(DataPoint(rig.results, 0).Ecg(), -1) << "no snapshot linked";
        }
    }
    Rig open;
    open.host.moment.phase = kPhaseExercise;
    open.host.measurementOpen = true;
    // With the measurement window open, the graph point is refused with an error and adds neither
    // a mark nor a data point.
    EXPECT_FALSE(open.records->AddGraphPoint());
    EXPECT_EQ(open.errors.Errors(), QStringList{"Este comando não é permitido com a janela de medidas aberta"});
    EXPECT_EQ(open.records->Marks().Count(), 0);
    EXPECT_EQ(Unpacked(open.results.NumGraf), 0);
}

// ---- freeze -----------------------------------------------------------------------

TEST(InExamRecords, FreezeCapturesIntoTheViewBuffersAndReleasesOnTheNextPress) {
    Rig rig;
    rig.host.moment.phase = kPhaseExercise;
    // The first press captures into the view buffers as a long 12-lead record (kind 3) in display
    // order, so slot 0 holds channel 1 (Known(1, 0) = 1100). It freezes the display and stores
    // nothing.
    EXPECT_TRUE(rig.records->Freeze());
    EXPECT_TRUE(rig.host.frozen);
    EXPECT_EQ(Unpacked(rig.records->View().header.Tipo), 3);
    EXPECT_EQ(rig.records->View().samples[0][0], Known(1, 0)) << "display order";
    EXPECT_EQ(rig.records->Stored(), 0) << "nothing stored";
    EXPECT_FALSE(QFile::exists(QDir(rig.dir.path()).filePath("EXM.000")));
    // The second press only releases: the capture count stays at 1.
    EXPECT_FALSE(rig.records->Freeze());
    EXPECT_FALSE(rig.host.frozen);
    EXPECT_EQ(rig.host.captures, 1);

    rig.host.captureOk = false;
    // After a failed capture the display stays live rather than showing the old view buffers.
    EXPECT_FALSE(rig.records->Freeze()) << "a failed capture does not freeze stale data";
    EXPECT_FALSE(rig.host.frozen);
    rig.host.measurementOpen = true;
    // With the measurement window open, a press also refreshes that window.
    rig.records->Freeze();
    EXPECT_EQ(rig.host.refreshed, 1);
    EXPECT_EQ(rig.host.captures, 2);
}

// ---- pressures --------------------------------------------------------------------

TEST(InExamRecords, PressureButtonsStepAndStayInOrder) {
    struct Case {
        int passoP;
        const char *ps, *pd;
        PressureEntry::Button button;
        const char *psAfter, *pdAfter;
    };
    using P = PressureEntry;
    // Step 0 moves by 10 and step 1 by 5, both snapping to a multiple of the step: 123 goes up to
    // 130 or 125 and down to 120. PS stops at PD (120/115 down gives 115) and at 999. PD stops at
    // PS and at 000. An empty PS going up gives "010".
    const Case cases[] = {
        {0, "123", "080", P::PsUp, "130", "080"},   {0, "123", "080", P::PsDown, "120", "080"},
        {0, "120", "080", P::PsDown, "110", "080"}, {0, "120", "115", P::PsDown, "115", "115"},
        {1, "123", "080", P::PsUp, "125", "080"},   {1, "123", "080", P::PsDown, "120", "080"},
        {0, "995", "080", P::PsUp, "999", "080"},   {0, "999", "080", P::PsUp, "999", "080"},
        {0, "005", "000", P::PsDown, "000", "000"}, {0, "", "", P::PsUp, "010", ""},
        {0, "125", "083", P::PdUp, "125", "090"},   {0, "125", "120", P::PdUp, "125", "125"},
        {0, "125", "083", P::PdDown, "125", "080"}, {0, "125", "080", P::PdDown, "125", "070"},
        {0, "125", "000", P::PdDown, "125", "000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ps << "/" << c.pd << " button " << c.button << " PassoP " << c.passoP);
        Rig rig;
        SetFieldBytes(rig.header.PS, c.ps);
        SetFieldBytes(rig.header.PD, c.pd);
        rig.records->SetSettings(InExamSettings{0, false, c.passoP});
        rig.records->Pressures().Click(c.button);
        EXPECT_EQ(FieldBytes(rig.header.PS), c.psAfter);
        EXPECT_EQ(FieldBytes(rig.header.PD), c.pdAfter);
    }
}

TEST(InExamRecords, PressureBoxesTakeDigitsAndReportAnInvertedPair) {
    Rig rig;
    PressureEntry& p = rig.records->Pressures();
    // Digits, backspace and return are accepted without a sound. Each rejected key plays the 1000
    // Hz beep, three in all here.
    EXPECT_TRUE(p.AcceptKey(U'7'));
    EXPECT_TRUE(p.AcceptKey(U'\b'));
    EXPECT_TRUE(p.AcceptKey(U'\r'));
    EXPECT_TRUE(rig.sound.Played().empty());
    EXPECT_FALSE(p.AcceptKey(U'a'));
    EXPECT_FALSE(p.AcceptKey(U'-'));
    EXPECT_FALSE(p.AcceptKey(U'é'));
    EXPECT_EQ(rig.sound.Played(), std::vector<SystemSound>(3, SoundForFrequency(1000)));

    // Starting an entry clears the systolic field.
    p.StartEntry();
    EXPECT_EQ(FieldBytes(rig.header.PS), "");
    p.LeaveSystolic(QStringLiteral("130"));
    // A diastolic above the systolic is reported once, but both values are kept as typed. Leaving
    // with a valid 85 adds no further error.
    p.LeaveDiastolic(QStringLiteral("140"));
    EXPECT_EQ(rig.errors.Errors(), QStringList{"Pressão DIASTÓLICA maior que a pressão SISTÓLICA!"});
    EXPECT_EQ(FieldBytes(rig.header.PS), "130");
    EXPECT_EQ(FieldBytes(rig.header.PD), "140") << "the values stay";
    p.LeaveDiastolic(QStringLiteral("85"));
    EXPECT_EQ(rig.errors.Errors().size(), 1);
}

TEST(InExamRecords, PressureAutoRepeatArmsOnTheFirstSlotAndServesTheFirstFlag) {
    Rig rig;
    PressureEntry& p = rig.records->Pressures();
    SetFieldBytes(rig.header.PS, "120");
    SetFieldBytes(rig.header.PD, "080");
    // With no button held, a slot does nothing.
    EXPECT_FALSE(p.RepeatSlot());
    p.SetRepeat(PressureEntry::PdDown, true);
    p.SetRepeat(PressureEntry::PsUp, true);
    // The first slot after a press only arms. From the next slot on, each slot steps once, serving
    // PS up before PD down: 120 goes to 130 and then 140.
    EXPECT_FALSE(p.RepeatSlot()) << "the first slot only arms";
    EXPECT_EQ(FieldBytes(rig.header.PS), "120");
    EXPECT_TRUE(p.RepeatSlot());
    EXPECT_TRUE(p.RepeatSlot());
    EXPECT_EQ(FieldBytes(rig.header.PS), "140") << "PS up served before PD down";
    EXPECT_EQ(FieldBytes(rig.header.PD), "080");
    p.SetRepeat(PressureEntry::PsUp, false);
    EXPECT_TRUE(p.RepeatSlot());
    EXPECT_EQ(FieldBytes(rig.header.PD), "070");
    p.SetRepeat(PressureEntry::PdDown, false);
    // With every button released the repeat disarms, so the next press again needs one arming slot
    // before PD up moves 070 to 080.
    EXPECT_FALSE(p.RepeatSlot());
    p.SetRepeat(PressureEntry::PdUp, true);
    EXPECT_FALSE(p.RepeatSlot()) << "released and pressed again: arms afresh";
    EXPECT_TRUE(p.RepeatSlot());
    EXPECT_EQ(FieldBytes(rig.header.PD), "080");
}

// ---- the print thread ---------------------------------------------------------------

class RecordingSink final : public SnapshotPrintSink {
  public:
    void PrintSnapshot(int number, const SnapshotFile& s) override {
        numbers.push_back(number);
        kinds.push_back(s.header.Tipo);
        minutes.push_back(std::string(FieldBytes(s.header.Min)));
    }
    std::vector<int> numbers;
    std::vector<int> kinds;
    std::vector<std::string> minutes;
};

TEST(InExamRecords, PrintThreadPrintsEachSnapshotOnceOrOnlyCountsWhenPrintingIsOff) {
    for (const bool printOn : {true, false}) {
        SCOPED_TRACE(printOn);
        Rig rig(kRestingEcg);
        // Minutes 0, 1 and 2, with only the middle snapshot long, so the kinds expected in print
        // are 2, 3, 2.
        for (int i = 0; i < 3; ++i) {
            rig.host.moment.minutes = i;
            ASSERT_EQ(rig.records->TakeSnapshot(i == 1), SnapshotOutcome::Stored);
        }
        RecordingSink sink;
        DirectUiThreadCaller caller;
        // Pass is called by hand rather than through Start, so each pass serves one waiting
        // snapshot on this thread.
        TImpThread thread(PrintThreadContext{rig.records->StoredCounter(), rig.records->PrintedCounter(),
                                             rig.dir.path(), rig.errors, Texts(), sink, caller});
        thread.SetPrintDuringExam(printOn);
        EXPECT_TRUE(rig.records->PrintsPending());
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(thread.Pass());
        EXPECT_FALSE(thread.Pass()) << "nothing waiting";
        // The printed count reaches 3 whether printing is on or off. With printing off, snapshots
        // are counted as done without reaching the sink.
        EXPECT_EQ(rig.records->Printed(), 3);
        EXPECT_FALSE(rig.records->PrintsPending());
        if (printOn) {
            EXPECT_EQ(sink.kinds, (std::vector<int>{2, 3, 2}));
            EXPECT_EQ(sink.numbers, (std::vector<int>{0, 1, 2}));
            EXPECT_EQ(sink.minutes, (std::vector<std::string>{"00", "01", "02"}));
        } else {
            EXPECT_TRUE(sink.kinds.empty());
        }
    }
}

TEST(InExamRecords, PrintThreadReportsAMissingFileAndFimDropsWaitingPrints) {
    Rig rig(kRestingEcg);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(rig.records->TakeSnapshot(false), SnapshotOutcome::Stored);
    ASSERT_TRUE(QFile::remove(QDir(rig.dir.path()).filePath("EXM.000")));
    RecordingSink sink;
    DirectUiThreadCaller caller;
    TImpThread thread(PrintThreadContext{rig.records->StoredCounter(), rig.records->PrintedCounter(), rig.dir.path(),
                                         rig.errors, Texts(), sink, caller});
    // The pass for the missing EXM.000 reports it, draws nothing, and still counts it as printed,
    // so the thread moves on.
    EXPECT_TRUE(thread.Pass());
    EXPECT_EQ(rig.errors.Errors(), QStringList{"Erro ao se abrir o arquivo TMP\\EXM.000"});
    EXPECT_TRUE(sink.kinds.empty()) << "no page drawn from buffers that hold no snapshot";
    EXPECT_EQ(rig.records->Printed(), 1) << "the missing one counts as done";
    // A missing file after a printed one: the previous register is not printed again.
    ASSERT_TRUE(thread.Pass());
    ASSERT_TRUE(QFile::remove(QDir(rig.dir.path()).filePath("EXM.002")));
    // EXM.001 was printed. EXM.002 is then missing, so the sink still holds one page and a second
    // error is added.
    ASSERT_TRUE(thread.Pass());
    EXPECT_EQ(sink.kinds.size(), 1u);
    EXPECT_EQ(rig.errors.Errors().size(), 2);
    ASSERT_EQ(rig.records->TakeSnapshot(false), SnapshotOutcome::Stored);
    // Dropping pending prints counts the fourth snapshot as printed without a pass serving it.
    rig.records->DropPendingPrints();
    EXPECT_FALSE(thread.Pass());
    EXPECT_EQ(rig.records->Printed(), 4);
}

TEST(InExamRecords, PrintThreadRunsAtLowPriorityAndStopsWhileAWindowCallIsStillQueued) {
    Rig rig(kRestingEcg);
    ASSERT_EQ(rig.records->TakeSnapshot(false), SnapshotOutcome::Stored);
    RecordingSink sink;
    // Calls to the window are queued to this thread, and no events are processed during the first
    // run, so the print call can never run.
    QObject window;  // lives on this thread, whose event loop never runs here
    QtUiThreadCaller caller(&window);
    TImpThread thread(PrintThreadContext{rig.records->StoredCounter(), rig.records->PrintedCounter(), rig.dir.path(),
                                         rig.errors, Texts(), sink, caller});
    thread.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Stop must return even though the queued call is still waiting. The thread must also have
    // been granted a priority other than normal.
    thread.Stop();  // must not wait for the call the event loop never ran
    EXPECT_STRNE(thread.PriorityGranted(), "normal");
    EXPECT_TRUE(sink.kinds.empty());
    EXPECT_EQ(rig.records->Printed(), 0) << "an abandoned print is not counted";
    // Processing events after Stop must not run the abandoned print.
    QCoreApplication::processEvents();
    EXPECT_TRUE(sink.kinds.empty()) << "the abandoned call does not run later";

    // With the event loop running, the print happens on this thread.
    thread.Start();
    // Pumps events for up to 200 rounds of 5 ms until the one snapshot is printed on this thread.
    for (int i = 0; i < 200 && rig.records->Printed() < 1; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread.Stop();
    EXPECT_EQ(sink.kinds, std::vector<int>{2});
}

TEST(InExamRecords, RegistersPrintedDuringTheExamFillQuarterSheetsBeforeTheyGoOut) {
    QTemporaryDir dir;
    int opened = 0;
    ExamHeader header{};
    report::ExamRegisterPrints prints(report::ReportSettings{}, header, Texts(), [&] {
        // Each new document gets its own PDF file, numbered by how many were opened so far.
        auto writer = std::make_unique<QPdfWriter>(QDir(dir.path()).filePath(QStringLiteral("p%1.pdf").arg(opened++)));
        writer->setPageSize(QPageSize(QPageSize::A4));
        writer->setPageMargins(QMarginsF(0, 0, 0, 0));
        return std::make_unique<report::ReportDocument>(std::move(writer), true);
    });
    auto s = std::make_unique<SnapshotFile>();
    // Kind 5 registers fill quarter sheets. Three of them keep the one open document pending until
    // the fourth completes the page.
    s->header.Tipo = 5;
    s->header.Fase = kPhaseRest;
    for (int i = 0; i < 3; ++i) prints.PrintSnapshot(i, *s);
    EXPECT_TRUE(prints.Pending()) << "three quarter registers wait for the fourth";
    EXPECT_EQ(opened, 1);
    prints.PrintSnapshot(3, *s);
    EXPECT_FALSE(prints.Pending());
    s->header.Tipo = 2;
    // A kind 2 register opens a second document and is finished at once.
    prints.PrintSnapshot(4, *s);
    EXPECT_FALSE(prints.Pending());
    EXPECT_EQ(opened, 2);
    for (int i = 0; i < 2; ++i) {
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {QDir(dir.path()).filePath(QStringLiteral("p%1.pdf").arg(i))});
        // Returns from the whole test as skipped when pdfinfo cannot run. Otherwise each PDF must
        // hold exactly one page.
        if (!info.waitForFinished(10000) || info.exitCode() != 0) GTEST_SKIP() << "pdfinfo not available";
        EXPECT_TRUE(QString::fromUtf8(info.readAllStandardOutput()).contains(QRegularExpression("Pages:\\s+1\\n")));
    }
    EXPECT_TRUE(prints.Unprinted().empty());
}

// Without a printer the registers are not lost from sight: each one whose
// document could not be opened is kept by number, and a printer that comes
// back prints the next one.
TEST(InExamRecords, RegistersThatFindNoPrinterAreKeptByNumber) {
    QTemporaryDir dir;
    bool printerThere = false;
    ExamHeader header{};
    report::ExamRegisterPrints prints(report::ReportSettings{}, header, Texts(),
                                      [&]() -> std::unique_ptr<report::ReportDocument> {
                                          // Returning no document stands for an absent printer.
                                          // The register's number is then kept among the
                                          // unprinted.
                                          if (!printerThere) return nullptr;
                                          auto writer = std::make_unique<QPdfWriter>(QDir(dir.path()).filePath("p.pdf"));
                                          return std::make_unique<report::ReportDocument>(std::move(writer), true);
                                      });
    auto s = std::make_unique<SnapshotFile>();
    s->header.Tipo = 2;
    prints.PrintSnapshot(0, *s);
    s->header.Tipo = 5;
    prints.PrintSnapshot(1, *s);
    printerThere = true;
    prints.PrintSnapshot(2, *s);
    // Registers 0 and 1 found no document. Register 2, printed after the printer returned, is the
    // only one counted as printed.
    EXPECT_EQ(prints.Unprinted(), (std::vector<int>{0, 1}));
    EXPECT_EQ(prints.Printed(), 1);
}

// ---- through the virtual amplifier ----------------------------------------------------

// What the amplifier sent: every frame since acquisition started and the
// newest complex of each channel with its measurements.
class SentStream final : public vamp::AmpTap {
  public:
    // Every 17-channel frame is appended, while complexes and their three values keep only the
    // newest per channel. The snapshot must match the newest ones at capture time.
    void OnFrame(const std::array<std::int16_t, 17>& ch) override { frames.push_back(ch); }
    void OnComplex(int c, const std::array<std::int16_t, 240>& complex, const std::array<std::int16_t, 3>& v) override {
        complexes[c] = complex;
        values[c] = v;
    }
    std::vector<std::array<std::int16_t, 17>> frames;
    std::array<std::array<std::int16_t, 240>, 13> complexes{};
    std::array<std::array<std::int16_t, 3>, 13> values{};
};

class AmpHost final : public InExamHost {
  public:
    explicit AmpHost(vamp::test::AmpRig& rig) : rig_(rig) {}
    ExamMoment Moment() const override { return moment; }
    SnapshotDisplayState DisplayState() const override { return {}; }
    bool ThreeLeadMode() const override { return false; }
    // Captures come from the virtual amplifier's protocol, so the snapshot holds what went over
    // its link.
    bool CaptureLeadRecords(LeadRecordBlock& block) override { return rig_.protocol.CaptureLeadRecords(block); }
    std::uint64_t RecordingBytePosition() const override { return 0; }
    bool Frozen() const override { return false; }
    void SetFrozen(bool) override {}
    void SaveExamRecords() override {}
    ExamMoment moment;

  private:
    vamp::test::AmpRig& rig_;
};

TEST(InExamRecords, SnapshotsThroughTheVirtualAmplifierHoldWhatItSent) {
    vamp::PhysiologyScript script;
    std::string error;
    // The script changes the heart rate and the ST level on V5 and V6 between the two shots, so
    // the two snapshots must measure differently.
    ASSERT_TRUE(script.Parse("0 hr 75\n30 hr 75\n60 hr 140\n30 st 0 V5 V6\n60 st -0.2 V5 V6\n", &error)) << error;
    vamp::test::AmpRig amp(script);
    SentStream sent;
    amp.amp.SetTap(&sent);
    amp.Boot();
    // Frames from booting are dropped, so the search below only covers frames sent after
    // acquisition started.
    sent.frames.clear();
    amp.StartAcquisition();

    QTemporaryDir dir;
    ExamHeader header{};
    header.Tipo = kExerciseTest;
    ExamResults results{};
    AmpHost host(amp);
    RecordingErrorDisplay errors;
    SilentSound sound;
    InExamRecords records(header, results, host, errors, sound, Texts(), dir.path());
    records.StartExam();

    struct Shot {
        double at;  // seconds of acquisition
        int phase;
    };
    int n = 0;
    double now = 0;
    for (const Shot shot : {Shot{25, kPhaseRest}, Shot{110, kPhaseExercise}}) {
        SCOPED_TRACE(shot.at);
        // Runs the amplifier only the time between shots: 25 s, then 85 s more to reach 110 s.
        amp.Run(shot.at - now);
        now = shot.at;
        host.moment.phase = shot.phase;
        host.moment.heartRate = amp.HeartRate();
        const std::size_t framesBefore = sent.frames.size();
        ASSERT_EQ(records.TakeSnapshot(true), SnapshotOutcome::Stored);
        auto file = std::make_unique<SnapshotFile>();
        ASSERT_TRUE(ReadSnapshotInto(dir.path(), n++, *file, errors, Texts()));

        // The 5-s strips are 1500 consecutive frames the amplifier sent,
        // ending no earlier than the newest frame before the capture, in
        // display order (slot k = channel (k + 1) mod 13).
        std::size_t start = SIZE_MAX;
        // Finds the first offset where every seventh sample of all 13 slots matches the sent
        // frames. The full sample-by-sample check follows once a candidate is found.
        for (std::size_t o = 0; o + 1500 <= sent.frames.size() && start == SIZE_MAX; ++o) {
            bool all = true;
            for (int k = 0; k < 13 && all; ++k)
                for (int i = 0; i < 1500 && all; i += 7) all = file->samples[k][i] == sent.frames[o + i][(k + 1) % 13];
            if (all) start = o;
        }
        ASSERT_NE(start, SIZE_MAX) << "the strips are not a run of the frames sent";
        // The strip must end at or after the newest frame sent before the capture, so it is not an
        // older run.
        EXPECT_GE(start + 1500, framesBefore);
        for (int k = 0; k < 13; ++k)
            for (int i = 0; i < 1500; ++i)
                ASSERT_EQ(file->samples[k][i], sent.frames[start + i][(k + 1) % 13]) << "slot " << k << " sample " << i;

        // Complexes and ST values as the amplifier computed and sent them.
        for (int k = 0; k < 13; ++k) {
            const int c = (k + 1) % 13;
            EXPECT_EQ(std::memcmp(file->header.Complexos[k], sent.complexes[c].data(), 480), 0) << "slot " << k;
            EXPECT_EQ(Unpacked(file->header.Valor1[k]), sent.values[c][0]);
            EXPECT_EQ(Unpacked(file->header.Valor2[k]), sent.values[c][1]);
            EXPECT_EQ(Unpacked(file->header.Valor3[k]), sent.values[c][2]);
        }
        EXPECT_EQ(Unpacked(file->header.Fase), shot.phase);
        EXPECT_EQ(Unpacked(file->header.Tipo), 3);
    }
    // Each snapshot holds the measurements of its own moment.
    auto rest = std::make_unique<SnapshotFile>();
    auto exercise = std::make_unique<SnapshotFile>();
    ASSERT_TRUE(ReadSnapshotInto(dir.path(), 0, *rest, errors, Texts()));
    ASSERT_TRUE(ReadSnapshotInto(dir.path(), 1, *exercise, errors, Texts()));
    EXPECT_NE(std::memcmp(rest->header.Valor1, exercise->header.Valor1, sizeof rest->header.Valor1), 0);
    EXPECT_EQ(records.Marks().Count(), 2);
    // The rest snapshot adds no data point, so only the exercise one counts.
    EXPECT_EQ(Unpacked(results.NumGraf), 1) << "the exercise snapshot's data point";
    EXPECT_TRUE(errors.Errors().isEmpty());
}

// ---- wired into the exam session ---------------------------------------------------------

class QuietUi final : public ExamSessionUi {
  public:
    // Collects shown text numbers and declines to drop prints, so the session never waits on a
    // dialog.
    void ShowUiText(int n) override { messages.push_back(n); }
    bool AskDropPrints() override { return false; }
    void Beep(int, int) override {}
    std::vector<int> messages;
};

TEST(InExamRecords, ExamSessionKeysAndAutomaticSnapshotsReachTheRecords) {
    vamp::test::AmpRig amp(vamp::PhysiologyScript::Constant(90));
    amp.Boot();
    amp.StartAcquisition();
    amp.Run(25);

    QTemporaryDir dir;
    ExamHeader header{};
    header.Tipo = kExerciseTest;
    ExamResults results{};
    RecordingErrorDisplay errors;
    RecordingSound sound;
    int saves = 0;
    // The saves counter counts each time the port asks to save the records.
    ExamRecordsPort port(ExamRecordsContext{header, results, amp.protocol, nullptr, errors, sound, Texts(), dir.path(),
                                            [&] { ++saves; }},
                         InExamSettings{2, false, 0});
    port.Records().StartExam();
    RecordingSink sink;
    DirectUiThreadCaller caller;

    ExamSettings settings;
    settings.autoSnapshotEffort = true;
    settings.autoSnapshotLong = true;
    ExamSetup setup;
    setup.examKind = kExerciseTest;
    setup.protocol = "Bruce";
    // The stage labels are copied from the Bruce table, so stage snapshots carry names such as
    // "1.7MPH-10.0%".
    setup.table = ExamStageTable(setup.protocol, ProtocolState{});
    for (int i = 0; i < setup.table.count; ++i) setup.labels.Set(i, setup.table.stage[i].label);
    QuietUi ui;
    ErgometerState ergometer;
    ExamSession session(ExamSessionContext{amp.protocol, amp.link, ergometer, amp.core->exam, amp.clock, Texts(), ui,
                                           nullptr, &port, QString()},
                        settings, setup);
    session.Activate();
    const auto run = [&](double seconds) {
        // Ten session ticks per second, each followed by 0.1 s of amplifier time, so run(181) is
        // 1810 ticks.
        for (int i = 0; i < static_cast<int>(seconds * 10 + 0.5); ++i) {
            session.Tick();
            amp.Run(0.1);
        }
    };

    // "13x5" stores "135" with one 1000 Hz beep for the x. The diastolic "85" is stored as typed,
    // without zero padding.
    session.SetPressure(true, QStringLiteral("13x5"));  // the 'x' is refused with the beep
    session.SetPressure(false, QStringLiteral("85"));
    EXPECT_EQ(FieldBytes(header.PS), "135");
    EXPECT_EQ(FieldBytes(header.PD), "85");
    EXPECT_EQ(sound.Played(), std::vector<SystemSound>{SoundForFrequency(1000)});
    session.QuickSnapshot();  // R at rest
    session.GraphPoint();     // G at rest: a mark only
    EXPECT_EQ(port.SnapshotsStored(), 1);
    // The R snapshot and the G press each add a mark. The graph point at rest adds no data point.
    EXPECT_EQ(port.Records().Marks().Count(), 2);
    EXPECT_EQ(Unpacked(results.NumGraf), 0);

    session.Forward();  // PreExercise
    session.Forward();  // Exercise, Bruce stage 1, clock stopped
    session.StartPause();
    session.Freeze();  // C: frozen with a fresh capture
    // The freeze captures a long 12-lead record into the view buffers, so their kind reads 3.
    EXPECT_TRUE(port.Records().View().header.Tipo == 3);
    session.LongSnapshot();  // L: unfreezes
    run(181);                // the automatic snapshot at the end of stage 1
    session.GraphPoint();

    ASSERT_EQ(port.SnapshotsStored(), 3);
    EXPECT_TRUE(errors.Errors().isEmpty()) << errors.Errors().join(QLatin1Char('\n')).toStdString();
    auto file = std::make_unique<SnapshotFile>();
    struct Expect {
        int n, kind, phase;
    };
    for (const Expect e : {Expect{0, 2, kPhaseRest}, Expect{1, 3, kPhaseExercise}, Expect{2, 3, kPhaseExercise}}) {
        ASSERT_TRUE(ReadSnapshotInto(dir.path(), e.n, *file, errors, Texts()));
        EXPECT_EQ(Unpacked(file->header.Tipo), e.kind) << e.n;
        EXPECT_EQ(Unpacked(file->header.Fase), e.phase) << e.n;
        EXPECT_EQ(Unpacked(file->header.Marcador), 775);
        EXPECT_GT(LenientToLong(FieldBytes(file->header.FC)), 80) << "the link's heart rate";
    }
    // The last snapshot, the automatic one, was taken with the exam clock at 03 minutes.
    EXPECT_EQ(Text(QByteArray(reinterpret_cast<const char*>(file.get()), 8084), 282, 4), "03");
    EXPECT_EQ(Unpacked(results.NumRegistros), 3);
    // Five marks: R, G, L, the automatic snapshot and the last G.
    EXPECT_EQ(port.Records().Marks().Count(), 5);
    ASSERT_EQ(Unpacked(results.NumGraf), 3) << "two linked points and the graph point";
    // Data point 1 links to snapshot 2 (the automatic one), while the last graph point has none.
    EXPECT_EQ(DataPoint(results, 1).Ecg(), 2);
    EXPECT_EQ(DataPoint(results, 2).Ecg(), -1);
    EXPECT_GT(saves, 0);

    // The print thread serves what is waiting; MARCA.001 at the window's end.
    port.StartPrinting(sink, caller, true);
    // Waits up to 200 rounds of 5 ms for the print thread to serve the three snapshots in order.
    for (int i = 0; i < 200 && port.PrintsWaiting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    port.StopPrinting();
    EXPECT_EQ(sink.kinds, (std::vector<int>{2, 3, 3}));
    ASSERT_TRUE(port.WriteMarkTable());
    EXPECT_EQ(QFile(QDir(dir.path()).filePath("MARCA.001")).size(), 1800);
}

// Runs `zorv88-tool exam simulate` (Bruce, model 0, the given control) in a
// start folder with its drive root beside it; returns the exit code and what
// it printed.
std::pair<int, std::string> SimulateIn(const QTemporaryDir& dir, const QString& start, const char* control,
                                       const char* script) {
    // qgetenv gives an empty value both when the variable is unset and when it is empty, so in
    // either case it is unset again afterwards.
    const QByteArray oldRoot = qgetenv("ZORV88_ROOT");
    qputenv("ZORV88_ROOT", (dir.path() + QStringLiteral("/root")).toUtf8());
    const QString scriptPath = dir.path() + QStringLiteral("/s.txt");
    {
        QFile f(scriptPath);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(script);
    }
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // The tool writes to temporary streams. Only standard output is read back, and standard error
    // is closed unread.
    const int rc = tool::RunExamSimulate({"simulate", "--protocol", "Bruce", "--control", control, "--model", "0",
                                          "--script", scriptPath.toStdString(), "--start-dir", start.toStdString()},
                                         out, err);
    if (oldRoot.isEmpty())
        qunsetenv("ZORV88_ROOT");
    else
        qputenv("ZORV88_ROOT", oldRoot);
    std::rewind(out);
    std::string text;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, out)) text += buf;
    std::fclose(out);
    std::fclose(err);
    return {rc, text};
}

// The headless tool works in the start folder's working set as the exam
// window would: R, L, G, C, PS and PD reach the records there.
TEST(InExamRecords, ExamSimulateLeavesSnapshotsMarksAndRecordsInTheWorkingSet) {
    QTemporaryDir dir;
    const QString start = dir.path() + QStringLiteral("/start");
    ASSERT_TRUE(QDir().mkpath(start + QStringLiteral("/TMP")));
    const auto [rc, text] =
        SimulateIn(dir, start, "0", "3 PS 140\n3 PD 90\n8 R\n9 G\n10 Fim\n11 Fim\n12 I\n17 L\n18 C\n19 C\n21 Volta\n");
    ASSERT_EQ(rc, 0);
    EXPECT_NE(text.find("\"snapshots\": 2"), std::string::npos) << text;

    const QString tmp = start + QStringLiteral("/TMP");
    RecordingErrorDisplay errors;
    auto file = std::make_unique<SnapshotFile>();
    ASSERT_TRUE(ReadSnapshotInto(tmp, 0, *file, errors, Texts()));
    EXPECT_EQ(Unpacked(file->header.Tipo), 2);
    EXPECT_EQ(Unpacked(file->header.Fase), kPhaseRest);
    // The pressures typed at 3 s reach the rest snapshot as typed, with the diastolic unpadded.
    EXPECT_EQ(FieldBytes(file->header.PS), "140");
    EXPECT_EQ(FieldBytes(file->header.PD), "90");
    int nonZero = 0;
    for (int i = 0; i < 1500; ++i) nonZero += file->samples[1][i] != 0;
    // Requires more than 700 of the 1500 samples in slot 1 to be nonzero.
    EXPECT_GT(nonZero, 700) << "the signal flowed";
    ASSERT_TRUE(ReadSnapshotInto(tmp, 1, *file, errors, Texts()));
    EXPECT_EQ(Unpacked(file->header.Tipo), 3);
    EXPECT_EQ(Unpacked(file->header.Fase), kPhaseExercise);
    EXPECT_EQ(FieldBytes(file->header.Rotulo), "1.7MPH-10.0%");
    EXPECT_FALSE(QFile::exists(tmp + QStringLiteral("/EXM.002"))) << "the freeze stores nothing";

    QFile marks(tmp + QStringLiteral("/MARCA.001"));
    ASSERT_TRUE(marks.open(QIODevice::ReadOnly));
    const QByteArray m = marks.readAll();
    ASSERT_EQ(m.size(), 1800);
    EXPECT_EQ(Text(m, 0, 14), "REPOUSO");
    EXPECT_EQ(Text(m, 2 * 36, 14), "1.7MPH-10.0%");
    // The fourth mark entry is empty, so G at rest made a mark but no further snapshot did.
    EXPECT_EQ(Text(m, 3 * 36, 14), "") << "three marks: R, G, L";
    ExamResults r{};
    ASSERT_TRUE(ReadExamResults(tmp + QStringLiteral("/RES.001"), r));
    EXPECT_EQ(Unpacked(r.NumRegistros), 2);
    // Only the exercise snapshot added a data point, because the G press was at rest.
    EXPECT_EQ(Unpacked(r.NumGraf), 1);
}

// A start folder without a working set yet, and snapshots taken in recovery
// that no printer will ever print: the first snapshot is still stored, and
// "Fim" in recovery ends the exam instead of waiting for the prints.
TEST(InExamRecords, ExamSimulateFromABareStartFolderReachesTheEnd) {
    QTemporaryDir dir;
    const QString start = dir.path() + QStringLiteral("/start");
    // Only the start folder is created. The tool must make the TMP working set itself before
    // storing the first snapshot.
    ASSERT_TRUE(QDir().mkpath(start));
    const auto [rc, text] = SimulateIn(dir, start, "2", "2 R\n3 Fim\n4 Fim\n5 F5\n30 Fim\n40 L\n41 R\n50 Fim\n");
    ASSERT_EQ(rc, 0);
    EXPECT_NE(text.find("\"snapshots\": 3"), std::string::npos) << text;
    EXPECT_NE(text.find("\"finished\": true"), std::string::npos) << text;
    // The recovery snapshots report the label they were stored with.
    EXPECT_NE(text.find("\"label\": \"RECUPERAÇÃO\", \"exam_clock\": \"00:10\""), std::string::npos) << text;
    // All three snapshots are written at full size, the two recovery ones included, even though
    // nothing prints them.
    for (const char* name : {"EXM.000", "EXM.001", "EXM.002"})
        EXPECT_EQ(QFileInfo(start + QStringLiteral("/TMP/") + QLatin1String(name)).size(), 47084) << name;
}

}  // namespace
}  // namespace zorv
