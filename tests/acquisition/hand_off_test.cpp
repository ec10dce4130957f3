// The link-reading thread hands off and waits for nothing: the rings, the
// recording writer and the drawing feed, alone and with real threads (a disk
// that stalls, a window thread that holds the display). Run under
// ThreadSanitizer: scripts/tsan 'HandOff*:*Ring*'.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "acquisition/acquisition_thread.h"
#include "common/clock.h"
#include "common/spsc_ring.h"

namespace zorv {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// The sample every test frame carries, from its frame number and channel,
// so a file is checked from its bytes alone. Channels 11 and 12 carry the
// screen column (frame / 3) in two digits of base 127 that survive the
// conversion to display values (divisor 18): display value 129 + digit.
std::int16_t SampleOf(std::uint64_t frame, int channel) {
    const std::uint64_t column = frame / 3;
    if (channel == 11) return static_cast<std::int16_t>((column / 127 % 127 + 1) * 18);
    if (channel == 12) return static_cast<std::int16_t>((column % 127 + 1) * 18);
    return static_cast<std::int16_t>((frame * 7 + static_cast<std::uint64_t>(channel) * 1000) % 30000 + 1);
}

void FillBlock(FrameBlock& b, std::uint64_t firstFrame, std::uint32_t count, std::uint32_t gap = 0) {
    b.count = count;
    b.gapBefore = gap;
    for (std::uint32_t f = 0; f < count; ++f)
        for (int c = 0; c < 17; ++c) b.frames[f][c] = SampleOf(firstFrame + f, c);
}

// The samples of recording file `index` (0..12), decoded from its bytes.
std::vector<std::int16_t> FileSamples(const QString& dir, int index) {
    QFile f(dir + QLatin1Char('/') + RecordingFiles::FileName(index));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    std::vector<std::int16_t> out(static_cast<std::size_t>(bytes.size() / 2));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                           (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    return out;
}

// Every file is as long as the recording, with each frame's samples at its
// own offset (channel 0 in file 13, channel k in file k) and the zero line
// where nothing was recorded.
// With a prefix only, longer files are checked up to its length (files a
// killed process left, one block apart).
void ExpectRecording(const QString& dir, const std::vector<bool>& present, bool prefix = false) {
    for (int file = 0; file < 13; ++file) {
        const int channel = file == 12 ? 0 : file + 1;
        std::vector<std::int16_t> got = FileSamples(dir, file);
        if (prefix && got.size() > present.size()) got.resize(present.size());
        ASSERT_EQ(got.size(), present.size()) << RecordingFiles::FileName(file).toStdString();
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], present[i] ? SampleOf(i, channel) : 0)
                << RecordingFiles::FileName(file).toStdString() << " frame " << i;
    }
}

// Drop-oldest ring: whatever was pushed, the consumer gets the newest
// records still in the ring, in order, and the rest are counted.
TEST(LatestRing, KeepsTheNewestAndCountsTheOldestLost) {
    struct Case {
        int pushed;
        int popBetween;  // popped after the first half was pushed
    };
    for (const Case c : {Case{0, 0}, Case{5, 0}, Case{8, 0}, Case{9, 0}, Case{40, 0}, Case{40, 3}, Case{12, 6}}) {
        SCOPED_TRACE(testing::Message() << c.pushed << " pushed, " << c.popBetween << " popped between");
        SpscLatestRing<std::uint64_t, 8> ring;
        std::vector<std::uint64_t> got;
        std::uint64_t v = 0;
        for (int i = 0; i < c.pushed / 2; ++i) ring.Push(i);
        for (int i = 0; i < c.popBetween && ring.Pop(&v); ++i) got.push_back(v);
        const std::size_t early = got.size();
        for (int i = c.pushed / 2; i < c.pushed; ++i) ring.Push(i);
        while (ring.Pop(&v)) got.push_back(v);
        EXPECT_EQ(ring.Pushed(), static_cast<std::uint64_t>(c.pushed));
        EXPECT_EQ(got.size() + ring.Dropped(), static_cast<std::uint64_t>(c.pushed));
        EXPECT_LE(got.size() - early, 8u);
        for (std::size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1], got[i]);
        if (c.pushed > 0) {
            EXPECT_EQ(got.back(), static_cast<std::uint64_t>(c.pushed - 1)) << "the newest is kept";
        }
        if (c.pushed - static_cast<int>(early) > 8) {
            EXPECT_EQ(got.size() - early, 8u) << "a whole ring of the newest";
        }
    }
}

// A consumer racing a producer that laps it: every record it keeps is whole
// (no mix of two writes), in order, and kept + lost = pushed.
TEST(LatestRing, ARacingConsumerNeverKeepsATornRecord) {
    struct Record {
        std::uint64_t n;
        std::uint64_t copies[5];
    };
    SpscLatestRing<Record, 16> ring;
    constexpr std::uint64_t kPushes = 200000;
    std::thread producer([&ring] {
        for (std::uint64_t n = 1; n <= kPushes; ++n) {
            Record r{n, {n, n * 3, n * 5, n * 7, n * 11}};
            ring.Push(r);
        }
    });
    std::uint64_t kept = 0, last = 0;
    bool torn = false, disordered = false;
    Record r{};
    while (last < kPushes) {
        if (!ring.Pop(&r)) continue;
        ++kept;
        torn |= r.copies[0] != r.n || r.copies[1] != r.n * 3 || r.copies[2] != r.n * 5 ||
                r.copies[3] != r.n * 7 || r.copies[4] != r.n * 11;
        disordered |= r.n <= last;
        last = r.n;
    }
    producer.join();
    EXPECT_FALSE(torn);
    EXPECT_FALSE(disordered);
    EXPECT_EQ(kept + ring.Dropped(), kPushes);
}

// The recording ring never drops what it queued; frames that find it full
// (a disk stalled past the ring) become a hole of exactly their length,
// like a link gap, so every later frame sits at its own time. Cases: the
// stall ends and recording goes on; the run ends during the stall (the
// hole still reaches the files); a link gap inside the overflow.
TEST(HandOffRecording, FramesPastTheRingAreAHoleOfTheirLength) {
    struct Case {
        const char* name;
        std::uint32_t stalledFrames;  // handed while nothing is written
        std::uint32_t linkGap;        // frames the link lost, in the stalled part
        std::uint32_t afterFrames;    // handed after the disk came back
    };
    for (const Case c : {Case{"within the ring", 1800, 0, 300}, Case{"past the ring, goes on", 3000, 0, 300},
                         Case{"past the ring, run ends", 3000, 0, 0}, Case{"link gap in the overflow", 3000, 90, 300}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        RecordingFiles recording;
        ASSERT_TRUE(recording.Open(dir.path()).empty());
        RecordingWriter writer(recording);
        auto block = std::make_unique<FrameBlock>();
        std::uint64_t frame = 0;
        auto hand = [&](std::uint32_t frames, std::uint32_t gap) {
            for (std::uint32_t done = 0; done < frames; done += 300) {
                const std::uint32_t g = done == 1500 ? gap : 0;
                frame += g;
                FillBlock(*block, frame, 300, g);
                writer.Hand(*block);
                frame += 300;
            }
        };
        hand(c.stalledFrames, c.linkGap);
        const std::uint64_t overflow = writer.OverflowFrames();
        EXPECT_EQ(overflow, c.stalledFrames > RecordingWriter::kRingFrames
                                ? c.stalledFrames - RecordingWriter::kRingFrames
                                : 0u);
        writer.Drain();
        hand(c.afterFrames, 0);
        writer.Stop();
        recording.Close();
        // What the ring took is there; the overflow is the zero line.
        std::vector<bool> present(frame, true);
        for (std::uint64_t i = 0; i < frame; ++i) {
            const bool linkLost = c.linkGap > 0 && i >= 1500 && i < 1500 + c.linkGap;
            const bool overflowed = i >= RecordingWriter::kRingFrames + (i >= 1500 ? c.linkGap : 0) &&
                                    i < c.stalledFrames + c.linkGap;
            if (linkLost || overflowed) present[i] = false;
        }
        ExpectRecording(dir.path(), present);
        EXPECT_EQ(recording.GapFrames(), overflow + c.linkGap) << "every hole is counted as a gap";
        EXPECT_EQ(recording.WriteErrors(), 0u);
    }
}

class CountingDisplay final : public DisplaySink {
  public:
    void DrawStrip(const FrameBlock& b, const std::array<std::int16_t, 14>&, const DisplaySettings&) override {
        std::lock_guard hold(windowHolds);  // the display the window thread may hold
        for (std::uint32_t f = 0; f + 2 < b.count; f += 3)
            columns.push_back(static_cast<std::uint64_t>(b.frames[f][11] - 129) * 127 +
                              static_cast<std::uint64_t>(b.frames[f][12] - 129));
    }
    void DrawPanels(const FrameBlock&, const std::array<std::int16_t, 14>&, const DisplaySettings&) override {}
    void Present(std::int64_t) override { ++presents; }
    std::mutex windowHolds;
    std::vector<std::uint64_t> columns;  // the screen columns drawn, decoded from their display values
    int presents = 0;
};

// A drawing side that fell a whole ring behind draws the newest columns
// and counts the oldest it lost; frames short of a column wait for the next
// block.
TEST(HandOffDisplay, ALateDrawingLosesTheOldestColumnsAndCountsThem) {
    CountingDisplay sink;
    DisplaySettingsBox settings;
    MonitorFlags flags;
    DisplayFeed feed(sink, settings, flags);
    auto block = std::make_unique<FrameBlock>();
    std::uint64_t frame = 0;
    for (const std::uint32_t n : {2u, 1u, 4u, 2u}) {  // 9 frames: 3 columns across blocks
        FillBlock(*block, frame, n);
        feed.Hand(*block, 1);
        frame += n;
    }
    EXPECT_EQ(feed.Drain(), 3u);
    const std::uint32_t columns = DisplayFeed::kRingColumns + 88;
    for (std::uint32_t i = 0; i < columns; ++i) {
        FillBlock(*block, frame, 3);
        feed.Hand(*block, 2);
        frame += 3;
    }
    EXPECT_EQ(feed.Drain(), DisplayFeed::kRingColumns);
    EXPECT_EQ(feed.DroppedColumns(), 88u);
    ASSERT_EQ(sink.columns.size(), 3u + DisplayFeed::kRingColumns);
    std::vector<std::uint64_t> expected = {0, 1, 2};
    for (std::uint64_t i = 3 + 88; i < frame / 3; ++i) expected.push_back(i);  // the oldest 88 are lost
    EXPECT_EQ(sink.columns, expected);
}

// A link as the converter presents it: frames arrive at 300 a second in
// real time and its buffer holds 250 ms; a reader later than that loses the
// oldest (counted as overruns and handed on as a gap, as the connection
// does).
class PacedLink final : public FrameReader {
  public:
    bool ReadFrames(FrameBlock& block) override {
        block.count = 0;
        block.gapBefore = 0;
        const auto now = SteadyClock::now();
        if (!started_) {  // delivery starts with the first read, as acquisition does
            started_ = true;
            start_ = now;
        }
        const auto arrived =
            static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(now - start_).count()) * 300 / 1000 /
            3 * 3;
        if (arrived > next_ + kBufferFrames) {
            const std::uint64_t lost = arrived - kBufferFrames - next_;
            overruns += lost;
            block.gapBefore = static_cast<std::uint32_t>(lost);
            next_ += lost;
        }
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(arrived - next_, kFramesPerBlock / 3 * 3));
        FillBlock(block, next_, n, block.gapBefore);
        next_ += n;
        return n > 0;
    }
    static constexpr std::uint64_t kBufferFrames = 75;
    std::atomic<std::uint64_t> overruns{0};

  private:
    bool started_ = false;
    SteadyClock::time_point start_;
    std::uint64_t next_ = 0;
};

struct LiveRig {
    QTemporaryDir dir;
    PacedLink link;
    RecordingFiles recording;
    CountingDisplay display;
    DisplaySettingsBox settings;
    MonitorFlags flags;
    std::unique_ptr<TMonThread> thread;
    LiveRig() {
        EXPECT_TRUE(recording.Open(dir.path()).empty());
        flags.windowActive = true;
        thread = std::make_unique<TMonThread>(link, recording, display, settings, flags, SystemClock::Instance());
    }
    void Stop() {
        flags.windowActive = false;
        thread->Join();
        recording.Close();
    }
};

// The disk stalls for 2 s in the middle of an exam: the reader goes on
// reading (no overrun, no gap) and the recording is complete and in order
// once the disk comes back.
TEST(HandOffLive, ADiskStallingTwoSecondsCostsNoFrame) {
    LiveRig rig;
    std::atomic<bool> stalled{false};
    const auto start = SteadyClock::now();
    rig.thread->Writer().SetBeforeWrite([&] {
        if (!stalled && SteadyClock::now() - start > milliseconds(800)) {
            stalled = true;
            std::this_thread::sleep_for(milliseconds(2000));
        }
    });
    rig.thread->Start();
    std::this_thread::sleep_for(milliseconds(1800));
    // Mid-stall the files lag the link, but the position a mark takes
    // does not.
    const std::uint64_t written = rig.recording.Frames(), handed = rig.thread->Writer().HandedFrames();
    std::this_thread::sleep_for(milliseconds(2000));
    rig.Stop();
    EXPECT_TRUE(stalled.load());
    EXPECT_GE(handed, written + 150) << "written " << written << ", handed " << handed;
    EXPECT_EQ(rig.thread->Writer().HandedFrames(), rig.recording.Frames());
    EXPECT_EQ(rig.link.overruns.load(), 0u);
    EXPECT_EQ(rig.recording.GapFrames(), 0u);
    EXPECT_EQ(rig.thread->Writer().OverflowFrames(), 0u);
    EXPECT_EQ(rig.recording.WriteErrors(), 0u);
    const std::uint64_t frames = rig.thread->FramesHandled();
    EXPECT_GT(frames, 900u);
    ExpectRecording(rig.dir.path(), std::vector<bool>(frames, true));
}

// The window thread holds the display for 500 ms: the reader keeps reading
// all along (no overrun), the drawing catches up afterwards and loses no
// column, in order.
TEST(HandOffLive, AWindowHoldingTheDisplayDoesNotDelayTheReader) {
    LiveRig rig;
    rig.thread->Start();
    std::this_thread::sleep_for(milliseconds(700));
    std::uint64_t readWhileHeld = 0;
    {
        std::lock_guard hold(rig.display.windowHolds);
        const std::uint64_t before = rig.thread->FramesHandled();
        std::this_thread::sleep_for(milliseconds(500));
        readWhileHeld = rig.thread->FramesHandled() - before;
    }
    std::this_thread::sleep_for(milliseconds(500));
    rig.Stop();
    EXPECT_EQ(rig.link.overruns.load(), 0u);
    EXPECT_GE(readWhileHeld, 100u) << "the reader went on while the display was held";
    EXPECT_EQ(rig.thread->Feed().DroppedColumns(), 0u);
    const std::uint64_t frames = rig.thread->FramesHandled();
    std::lock_guard hold(rig.display.windowHolds);
    ASSERT_EQ(rig.display.columns.size(), frames / 3);
    for (std::size_t i = 0; i < rig.display.columns.size(); ++i) ASSERT_EQ(rig.display.columns[i], i);
    ExpectRecording(rig.dir.path(), std::vector<bool>(frames, true));
}

// The process is killed (kill -9) in the middle of an exam: the files hold
// every frame the reader had handed on, but for what the writer had not yet
// taken from the ring, and in order. The child publishes the reader's count
// in shared memory every half millisecond; the loss is printed.
TEST(HandOffLive, AKilledProcessLosesAtMostWhatTheRingHeld) {
    QTemporaryDir dir;
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    auto* handed = new (page) std::atomic<std::uint64_t>(0);
    auto* overruns = new (static_cast<char*>(page) + 64) std::atomic<std::uint64_t>(0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PacedLink link;
        RecordingFiles recording;
        if (!recording.Open(dir.path()).empty()) ::_exit(2);
        CountingDisplay display;
        DisplaySettingsBox settings;
        MonitorFlags flags;
        flags.windowActive = true;
        TMonThread thread(link, recording, display, settings, flags, SystemClock::Instance());
        thread.Start();
        for (;;) {
            overruns->store(link.overruns.load(), std::memory_order_release);
            handed->store(thread.FramesHandled(), std::memory_order_release);
            ::usleep(500);
        }
    }
    std::this_thread::sleep_for(milliseconds(2500));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::uint64_t read = handed->load(std::memory_order_acquire);
    ASSERT_EQ(overruns->load(), 0u) << "the link lost frames: the frame count is no time base";
    std::size_t recorded = SIZE_MAX;
    for (int file = 0; file < 13; ++file) recorded = std::min(recorded, FileSamples(dir.path(), file).size());
    ::munmap(page, 4096);
    ASSERT_GT(read, 300u);
    const std::uint64_t lost = read > recorded ? read - recorded : 0;
    std::printf("kill -9 after %llu frames read: %zu recorded, %llu lost (%.3f s)\n",
                static_cast<unsigned long long>(read), recorded, static_cast<unsigned long long>(lost), lost / 300.0);
    EXPECT_LE(lost, RecordingWriter::kRingFrames);
    ExpectRecording(dir.path(), std::vector<bool>(recorded, true), true);
}

}  // namespace
}  // namespace zorv
