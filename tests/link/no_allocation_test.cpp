// The parser runs on the acquisition thread and must never allocate. This
// binary counts global allocations while a realistic stream is parsed,
// including beat intervals written to their files and remote forwarding.

#include <QTemporaryDir>
#include <atomic>
#include <cstdlib>
#include <new>

#include "link_fixture.h"

namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
}  // namespace

void* operator new(std::size_t n) {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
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

    // Sound recording allocates by design (a test double); take it out.
    PacketParser parser(s.link, s.stores, s.exam, s.beatLog, nullptr);
    parser.SetRemoteSink(&sink);
    gCounting = true;
    parser.Parse(stream.data(), stream.size());
    gCounting = false;
    EXPECT_EQ(gAllocations.load(), 0);
    EXPECT_EQ(s.stores.ring.framesWritten.load(), 1501u);
    EXPECT_EQ(sink.beats, 6);
    EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/RRESF.TXT")));
}

}  // namespace
}  // namespace zorv
