// The parser runs on the acquisition thread and must never allocate. This
// binary counts global allocations (operator new and malloc alike) while a
// realistic stream is parsed and its deferred work is run, including beat
// intervals written to their files, the QRS beep through the sound class the
// program uses, and remote forwarding.

#include <QTemporaryDir>
#include <atomic>
#include <cstdlib>
#include <new>

#include "link_fixture.h"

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

}  // namespace
}  // namespace zorv
