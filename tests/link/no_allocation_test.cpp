// The parser and the acquisition loop run on the acquisition thread and must
// never allocate. This binary counts global allocations (operator new and
// malloc alike) while a realistic stream is parsed and its deferred work is
// run, including beat intervals written to their files, the QRS beep through
// the sound class the program uses, and remote forwarding; and while the
// acquisition thread's loop reads that stream through the connection, records
// it to the 13 files and draws it on the live display.

#include <QTemporaryDir>
#include <atomic>
#include <cstdlib>
#include <new>

#include "acquisition/acquisition_thread.h"
#include "acquisition/live_display.h"
#include "acquisition/recording.h"
#include "common/error_display.h"
#include "common/ui_text.h"
#include "link/connection.h"
#include "link_fixture.h"
#include "scripted_converter.h"

namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
}  // namespace

// glibc's own entry points, so malloc itself can be counted.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, n);
}
void free(void* p) { __libc_free(p); }
}

void* operator new(std::size_t n) {
    if (void* p = std::malloc(n ? n : 1)) return p;  // counted by malloc
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace zorv {
namespace {

using namespace zorv::test;

class NullSink final : public RemoteMonitorSink {
  public:
    void ForwardPacket(const std::uint8_t*, std::size_t) override { ++packets; }
    void ForwardBeatInterval(std::uint16_t) override { ++beats; }
    int packets = 0, beats = 0;
};

TEST(ParserAllocation, ParsingAllocatesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    LinkStack s;
    s.beatLog.SetWorkingSet(dir.path());
    s.exam.examKind = 2;
    s.exam.phase = 2;
    s.exam.qrsBeep = true;
    NullSink sink;
    s.parser.SetRemoteSink(&sink);

    Bytes stream;
    std::array<std::int16_t, 240> complex{};
    std::array<std::uint8_t, 80> summary{};
    const std::array<std::int16_t, 3> values{1, 2, 3};
    for (int f = 0; f < 1500; ++f) {
        AppendFullFrame(stream, Channels17(static_cast<std::int16_t>(f)), 0);
        if (f % 250 == 0) AppendBeatInterval(stream, 250);
        if (f % 500 == 0) {
            AppendComplexSummary(stream, 3, summary, values);
            AppendAveragedComplex(stream, 3, complex, values);
        }
    }
    AppendShortFrame(stream, Channels14(1), 0);
    stream.insert(stream.end(), {0x55, 0x55, 0x13, 0x55, 0xAA, 0x07, 0x80});

    // The program's sound path (the window thread plays what it counts).
    DeferredSound sound;
    PacketParser parser(s.link, s.stores, s.exam, s.beatLog, &sound);
    parser.SetRemoteSink(&sink);
    // The counter must see a plain malloc, or a pass proves nothing.
    gCounting = true;
    void* probe = std::malloc(16);
    gCounting = false;
    std::free(probe);
    ASSERT_EQ(gAllocations.exchange(0), 1);
    gCounting = true;
    parser.Parse(stream.data(), stream.size());
    parser.RunDeferredWork();
    gCounting = false;
    EXPECT_EQ(gAllocations.load(), 0);
    EXPECT_EQ(sound.TakePending(SystemSound::DefaultBeep), 6) << "every beat beeped";
    EXPECT_EQ(s.stores.ring.framesWritten.load(), 1501u);
    EXPECT_EQ(sink.beats, 6);
    EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/RRESF.TXT")));
}

TEST(AcquisitionAllocation, TheLoopAllocatesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ManualClock clock;
    DeferredSound sound;
    LinkCore core(clock, &sound);
    core.link.linkOpen = true;
    core.link.programRunning = true;
    core.beatLog.SetWorkingSet(dir.path());
    core.exam.examKind = 2;
    core.exam.phase = 2;
    core.exam.qrsBeep = true;
    NullSink remote;
    core.parser.SetRemoteSink(&remote);
    test::ScriptedConverter converter;
    RecordingErrorDisplay errors;
    AmplifierConnection connection{core.link, core.stores,       core.parser, core.protocol, converter,
                                   errors,    PortugueseTexts(), clock,       clock};

    // Ten seconds of frames at 300 a second, past the settling zeros, with a
    // beat every 250 frames and a complex and summary every 500.
    Bytes stream;
    std::array<std::int16_t, 240> complex{};
    std::array<std::uint8_t, 80> summary{};
    const std::array<std::int16_t, 3> values{1, 2, 3};
    for (int f = 0; f < 3000; ++f) {
        AppendFullFrame(stream, Channels17(static_cast<std::int16_t>(f % 200)), 0);
        if (f % 250 == 0) AppendBeatInterval(stream, 250);
        if (f % 500 == 0) {
            AppendComplexSummary(stream, 3, summary, values);
            AppendAveragedComplex(stream, 3, complex, values);
        }
    }
    converter.Push(stream);

    RecordingFiles recording;
    ASSERT_TRUE(recording.Open(dir.path()).empty());
    LiveDisplay display(0);
    DisplaySettingsBox settings;
    settings.Publish(LeadDisplayState{}, TraceOffsets{});
    MonitorFlags flags;
    flags.windowActive = true;
    TMonThread thread(connection, recording, display, settings, flags, clock);

    gCounting = true;
    // The reader's passes, and the recording writer's and the drawing's
    // work on what they handed on.
    while (!converter.incoming.empty()) {
        thread.Pass();
        thread.Settle();
    }
    for (int i = 0; i < 4; ++i) thread.Pass();  // what is left in the ring
    thread.Settle();
    gCounting = false;
    EXPECT_EQ(gAllocations.exchange(0), 0);
    EXPECT_EQ(thread.FramesHandled(), 3000u);
    EXPECT_EQ(recording.Frames(), 3000u);
    EXPECT_GE(recording.Commits(), 2u) << "the periodic commits ran inside the count";
    EXPECT_EQ(remote.beats, 12);
    EXPECT_EQ(sound.TakePending(SystemSound::DefaultBeep), 12);
    EXPECT_TRUE(errors.Entries().empty());
}

}  // namespace
}  // namespace zorv
