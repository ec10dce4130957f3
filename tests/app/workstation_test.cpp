#include "app/workstation.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "common/clock.h"
#include "common/error_display.h"
#include "common/sound.h"
#include "link/inbound_packets.h"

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

    ws->link.linkOpen = true;
    ws->link.programRunning = true;
    ws->exam.examKind = 2;
    ws->exam.phase = 1;
    ws->exam.qrsBeep = true;
    std::vector<std::uint8_t> bytes;
    AppendBeatInterval(bytes, 375);
    ws->parser.Parse(bytes.data(), bytes.size());
    ws->parser.RunDeferredWork();

    QFile f(start + QStringLiteral("/TMP/RRPRE.TXT"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("1250\n"));
    EXPECT_EQ(ws->protocol.CurrentHeartRate(), 48);
    EXPECT_EQ(sound.Played(), std::vector<SystemSound>{SystemSound::DefaultBeep});
    EXPECT_EQ(ws->leads.rateChannel, 2);
    EXPECT_EQ(ws->leads.sensitivity[0], kSensN);
}

}  // namespace
}  // namespace zorv
