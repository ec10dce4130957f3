/*
 * Drives a Workstation from raw link bytes and from an exam start, then checks the files and live
 * status it leaves behind. A beat-interval packet goes through the parser's Parse and then
 * RunDeferredWork, and ends up as a line in a text file in the start folder's TMP working set; the
 * exam phase decides which file. StartExamRecords clears the previous exam's files and header,
 * proposes the next exam number and resets the parser's exam status. SyncLiveExamStatus and
 * SetLiveExamPhase then pass the header's targets, the beep setting and the phase to the parser,
 * and the second test calls them before it feeds beats.
 */
#include "app/workstation.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "app/exam_records.h"
#include "common/clock.h"
#include "common/error_display.h"
#include "common/sound.h"
#include "link/inbound_packets.h"
#include "unpacked.h"

using zorv::test::Unpacked;

namespace zorv {
namespace {

TEST(Workstation, BeatIntervalsOfAnExerciseGoToTheStartFoldersWorkingSet) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString start = root.path() + QStringLiteral("/C/ZORV88");
    ASSERT_TRUE(QDir().mkpath(start + QStringLiteral("/TMP")));
    ManualClock clock;
    RecordingErrorDisplay errors;
    RecordingSound sound;
    auto ws = std::make_unique<Workstation>(Services{clock, clock, errors, sound}, PathMap(root.path(), start));

    // Link open, program running, exam kind 2 in phase 1 and the QRS beep are all set, so one
    // packet should be written, counted into a rate and sounded.
    ws->link.linkOpen = true;
    ws->link.programRunning = true;
    ws->exam.examKind = 2;
    ws->exam.phase = 1;
    ws->exam.qrsBeep = true;
    std::vector<std::uint8_t> bytes;
    // Interval 375 is written as 1250, that is 375 × 10 / 3, just as 240 becomes 800 in the next
    // test; the expected rate of 48 equals 60000 / 1250.
    AppendBeatInterval(bytes, 375);
    ws->parser.Parse(bytes.data(), bytes.size());
    // The checks come only after RunDeferredWork, so they also cover any work Parse leaves for it.
    ws->parser.RunDeferredWork();

    QFile f(start + QStringLiteral("/TMP/RRPRE.TXT"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("1250\n"));
    EXPECT_EQ(ws->protocol.CurrentHeartRate(), 48);
    // Exactly one default beep, because qrsBeep was set above.
    EXPECT_EQ(sound.Played(), std::vector<SystemSound>{SystemSound::DefaultBeep});
    EXPECT_EQ(ws->leads.rateChannel, 2);
    EXPECT_EQ(ws->leads.sensitivity[0], kSensN);
}

TEST(Workstation, ExamStartKeepsTheParsersExamStatusInStepWithTheRecords) {
    QTemporaryDir root;
    const QString start = root.path() + QStringLiteral("/C/ZORV88");
    ASSERT_TRUE(QDir().mkpath(start + QStringLiteral("/TMP")));
    ManualClock clock;
    RecordingErrorDisplay errors;
    RecordingSound sound;
    auto ws = std::make_unique<Workstation>(Services{clock, clock, errors, sound}, PathMap(root.path(), start));
    // The previous exam's files and header.
    QFile old(start + QStringLiteral("/TMP/EXM.000"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    SetFieldBytes(ws->header.ExameN, "0000000041");
    SetFieldBytes(ws->header.Idade, "50");
    // NumGraf is read back through Unpacked so that it can be compared with a plain int.
    ws->results.NumGraf = 5;

    ASSERT_TRUE(StartExamRecords(*ws, kExerciseTest));
    EXPECT_FALSE(QFile::exists(start + QStringLiteral("/TMP/EXM.000")));
    // From the previous number 0000000041 the start proposes the next one, 0000000042; a zero
    // first byte in Idade shows that the old header was emptied.
    EXPECT_EQ(FieldText(ws->header.ExameN), QStringLiteral("0000000042"));
    EXPECT_EQ(ws->header.Idade[0], 0);
    EXPECT_EQ(Unpacked(ws->results.NumGraf), 0);
    EXPECT_EQ(ws->exam.examKind.load(), kExerciseTest);
    // The start leaves qrsBeep off; it comes on only once SyncLiveExamStatus reads config.Bip = 1
    // below.
    EXPECT_FALSE(ws->exam.qrsBeep.load());
    CancelExamNumber(*ws);
    // Cancelling gives the proposed number back, so the last number returns to 0000000041.
    EXPECT_EQ(ws->archive.lastExamNumber, QStringLiteral("0000000041"));

    // The set-up's predicted rates and the beep setting reach the parser.
    SetDefaultHeartRateTargets(ws->header, 50);
    ws->config.Bip = 1;
    SyncLiveExamStatus(*ws);
    EXPECT_EQ(ws->exam.fcMaxima.load(), 170);
    EXPECT_EQ(ws->exam.fcSubmaxima.load(), 144);
    EXPECT_TRUE(ws->exam.qrsBeep.load());

    // With the status in step, the exercise phase's beats are written.
    SetLiveExamPhase(*ws, 2, 0);
    ws->link.linkOpen = true;
    ws->link.programRunning = true;
    std::vector<std::uint8_t> bytes;
    AppendBeatInterval(bytes, 240);
    ws->parser.Parse(bytes.data(), bytes.size());
    ws->parser.RunDeferredWork();
    QFile f(start + QStringLiteral("/TMP/RRESF.TXT"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("800\n"));
}

}  // namespace
}  // namespace zorv
