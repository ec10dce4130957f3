#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/error_display.h"
#include "common/sound.h"

namespace zorv {
namespace {

TEST(Sound, FrequencyChoosesTheSystemSound) {
    struct Case {
        int frequency;
        SystemSound sound;
    };
    const Case cases[] = {
        {0, SystemSound::Exclamation},    {500, SystemSound::Exclamation}, {501, SystemSound::Error},
        {700, SystemSound::Error},        {701, SystemSound::Information}, {800, SystemSound::Information},
        {801, SystemSound::Question},     {1000, SystemSound::Question},   {1001, SystemSound::DefaultBeep},
        {1100, SystemSound::DefaultBeep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frequency);
        EXPECT_EQ(SoundForFrequency(c.frequency), c.sound);
    }
    RecordingSound sound;
    sound.Beep(1100, 100);
    sound.Beep(400, 100);
    EXPECT_EQ(sound.Played(), (std::vector<SystemSound>{SystemSound::DefaultBeep, SystemSound::Exclamation}));
}

TEST(ManualClock, SleepAdvancesTimeAndRunsHook) {
    ManualClock clock(1000);
    int seen = 0;
    clock.onSleep = [&](int n) { seen = n; };
    clock.SleepMs(25);
    clock.SleepMs(0);
    EXPECT_EQ(clock.NowMs(), 1025);
    EXPECT_EQ(clock.SleepCount(), 2);
    EXPECT_EQ(seen, 2);
    clock.Advance(-25);
    EXPECT_EQ(clock.NowMs(), 1000);
}

TEST(RecordingErrorDisplay, KeepsMessagesAndAnswersFromQueue) {
    RecordingErrorDisplay d;
    d.answers = {Answer::Yes};
    d.ShowErrorMessage(QStringLiteral("one"));
    EXPECT_EQ(d.Ask(QStringLiteral("AVISO"), QStringLiteral("q1")), Answer::Yes);
    EXPECT_EQ(d.Ask(QStringLiteral("AVISO"), QStringLiteral("q2")), Answer::No);
    d.ShowMessage(QStringLiteral("AVISO"), QStringLiteral("m"));
    EXPECT_EQ(d.Errors(), QStringList{QStringLiteral("one")});
    ASSERT_EQ(d.Entries().size(), 4u);
    EXPECT_EQ(d.Entries()[3].caption, QStringLiteral("AVISO"));
}

}  // namespace
}  // namespace zorv
