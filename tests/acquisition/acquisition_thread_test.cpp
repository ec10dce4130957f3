#include "acquisition/acquisition_thread.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <deque>
#include <memory>

#include "common/clock.h"

namespace zorv {
namespace {

class QueueReader final : public FrameReader {
  public:
    bool ReadFrames(FrameBlock& block) override {
        block.count = 0;
        if (blocks.empty()) return false;
        const auto& frames = blocks.front();
        for (std::size_t i = 0; i < frames.size(); ++i) block.frames[i] = frames[i];
        block.count = static_cast<std::uint32_t>(frames.size());
        blocks.pop_front();
        return true;
    }
    void Push(int n, std::int16_t base) {
        std::vector<SampleFrame> frames(n);
        for (int f = 0; f < n; ++f)
            for (int c = 0; c < 17; ++c) frames[f][c] = static_cast<std::int16_t>(base + 100 * c + f);
        blocks.push_back(frames);
    }
    std::deque<std::vector<SampleFrame>> blocks;
};

class RecordingSink final : public DisplaySink {
  public:
    void DrawStrip(const FrameBlock& b, const std::array<std::int16_t, 14>& last, const DisplaySettings&) override {
        strips.push_back(b.count);
        lastSeen = last;
    }
    void DrawPanels(const FrameBlock& b, const std::array<std::int16_t, 14>&, const DisplaySettings&) override {
        panels.push_back(b.count);
    }
    void Present(std::int64_t) override { ++presents; }
    std::vector<std::uint32_t> strips, panels;
    std::array<std::int16_t, 14> lastSeen{};
    int presents = 0;
};

class AcquisitionTest : public ::testing::Test {
  protected:
    qint64 FileSize(int index) const {
        return QFileInfo(dir.path() + QLatin1Char('/') + RecordingFiles::FileName(index)).size();
    }
    QByteArray FileBytes(int index) const {
        QFile f(dir.path() + QLatin1Char('/') + RecordingFiles::FileName(index));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir;
    QueueReader reader;
    RecordingFiles recording;
    RecordingSink sink;
    LeadDisplayState leads;
    DisplaySettingsBox settings;
    MonitorFlags flags;
    ManualClock clock;
    TMonThread thread{reader, recording, sink, settings, flags, clock};
};

TEST_F(AcquisitionTest, RecordingOffTouchesNoFile) {
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(recording.OpenFile(dir.path(), i));
    reader.Push(300, 10);
    thread.Pass();
    thread.Settle();
    for (int i = 0; i < 12; ++i) EXPECT_EQ(FileSize(i), 0) << i;
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/GRAVA.D13")));
    EXPECT_EQ(sink.strips, std::vector<std::uint32_t>{300}) << "the display still runs";
}

TEST_F(AcquisitionTest, BlocksAreRecordedRawChannelMajorAndCommitted) {
    ASSERT_TRUE(recording.Open(dir.path()).empty());
    leads.sensitivity[0] = kSens2N;  // scaling must not reach the files
    settings.Publish(leads, {});
    recording.SetRecordedSinceFlush(900);
    reader.Push(300, 10);
    thread.Pass();
    thread.Settle();
    for (int i = 0; i < 13; ++i) EXPECT_EQ(FileSize(i), 600) << i;
    EXPECT_EQ(recording.RecordedSinceFlush(), 0);
    EXPECT_EQ(recording.Commits(), 1u);
    const QByteArray d01 = FileBytes(0);  // channel 1
    EXPECT_EQ(static_cast<std::uint8_t>(d01[0]), (10 + 100) & 0xFF);
    EXPECT_EQ(static_cast<std::uint8_t>(d01[2]), (10 + 100 + 1) & 0xFF);
    const QByteArray d13 = FileBytes(12);  // channel 0, the 13th lead
    EXPECT_EQ(static_cast<std::uint8_t>(d13[0]), 10);
    reader.Push(300, 10);
    thread.Pass();
    thread.Settle();
    EXPECT_EQ(recording.RecordedSinceFlush(), 300);
    EXPECT_EQ(recording.WriteErrors(), 0u);
    EXPECT_EQ(clock.TotalSleptMs(), 10) << "5 ms yield after each block";
}

TEST_F(AcquisitionTest, ConversionFollowsTheLeadMode) {
    FrameBlock block;
    block.count = 1;
    for (int c = 0; c < 17; ++c) block.frames[0][c] = 1000;
    LeadDisplayState three;
    three.threeLead = true;
    three.sensitivity[0] = kSens2N;
    ConvertToDisplay(block, three);
    EXPECT_EQ(block.frames[0][1], 1000 / 9 + 128);
    EXPECT_EQ(block.frames[0][0], 1000 / 9 + 128);
    EXPECT_EQ(block.frames[0][13], 1000 / 9 + 128);
    EXPECT_EQ(block.frames[0][2], 1000 / 18 + 128);
    EXPECT_EQ(block.frames[0][4], 1000) << "not shown in 3-lead display: left raw";
    EXPECT_EQ(block.frames[0][14], 1000);
}

TEST_F(AcquisitionTest, FreezeStopsPanelsNotTheStrip) {
    flags.freeze = true;
    reader.Push(3, 0);
    thread.Pass();
    thread.Settle();
    EXPECT_EQ(sink.strips.size(), 1u);
    EXPECT_TRUE(sink.panels.empty());
    EXPECT_EQ(thread.LastDisplayFrame()[1], (100 + 2) / 18 + 128) << "follows the signal while frozen";
    flags.freeze = false;
    reader.Push(6, 0);
    thread.Pass();
    thread.Settle();
    EXPECT_EQ(sink.panels, std::vector<std::uint32_t>{6});
    EXPECT_EQ(sink.lastSeen[1], (100 + 2) / 18 + 128) << "drawing starts from the previous block's last value";
    flags.windowClosing = true;
    reader.Push(3, 0);
    thread.Pass();
    EXPECT_EQ(reader.blocks.size(), 1u) << "idle while the window closes";
}

TEST_F(AcquisitionTest, LoopEndsWhenTheWindowCloses) {
    SystemClock& real = SystemClock::Instance();
    TMonThread t(reader, recording, sink, settings, flags, real);
    flags.windowActive = true;
    t.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    flags.windowActive = false;
    t.Join();
    EXPECT_FALSE(flags.windowActive.load());
}

}  // namespace
}  // namespace zorv
