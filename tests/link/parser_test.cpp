#include <random>

#include "link_fixture.h"

namespace zorv {
namespace {

using namespace zorv::test;

class ParserTest : public ::testing::Test {
  protected:
    LinkStack s;
    LinkStores& st = s.stores;
};

TEST_F(ParserTest, DoubleSyncByteLosesThePacket) {
    s.Feed(Concat({{0x55}, Beat(300)}));
    EXPECT_EQ(st.lastBeatInterval.load(), 0);
    EXPECT_EQ(s.parser.State(), 0);
    s.Feed(Beat(300));  // the next packet is read normally
    EXPECT_EQ(st.lastBeatInterval.load(), 300);
}

TEST_F(ParserTest, UnknownTypeIsDroppedAndTheStreamRealigns) {
    s.Feed(Concat({Header(0x8007), {0x01, 0x02}, Beat(250)}));
    EXPECT_EQ(st.lastBeatInterval.load(), 250);
    EXPECT_EQ(s.parser.Stats().skippedBytes, 6u);  // 4 header bytes + 2 payload bytes hunted over
}

TEST_F(ParserTest, CutPayloadIsCompletedByTheNextPacketThenRealigns) {
    Bytes cut = FullFrame(100);
    cut.resize(cut.size() - 3);  // three bytes lost on the wire
    s.Feed(Concat({cut, Beat(240), Beat(200), Beat(150)}));
    // The frame swallowed the whole beat packet (6 bytes) and the stream
    // picks up again at a later packet.
    EXPECT_EQ(st.ring.framesWritten.load(), 1u);
    EXPECT_EQ(s.parser.Stats().beatIntervals, 2u);
    EXPECT_EQ(st.lastBeatInterval.load(), 150);
}

TEST_F(ParserTest, SettlingFramesAreZeroButKeepTheirStatus) {
    RecordingSink sink;
    s.parser.SetRemoteSink(&sink);
    for (int i = 0; i < kSettlingFrames; ++i) s.Feed(FullFrame(1000, 0x2001));
    EXPECT_EQ(st.statusWord.load(), 0x2001);
    for (int c = 0; c < 17; ++c) EXPECT_EQ(st.ring.samples[c][kSettlingFrames - 1], 0) << c;
    s.Feed(FullFrame(1000, 0x0004));
    for (int c = 0; c < 17; ++c) EXPECT_EQ(st.ring.samples[c][kSettlingFrames], 1000 + c) << c;
    EXPECT_EQ(st.statusWord.load(), 0x0004);

    // The remote monitor gets the packet as it was stored: zeros, real status.
    ASSERT_EQ(sink.packets.size(), static_cast<std::size_t>(kSettlingFrames + 1));
    Bytes expectedFirst = Header(0x8003);
    expectedFirst.resize(4 + 34, 0);
    expectedFirst.push_back(0x01);
    expectedFirst.push_back(0x20);
    EXPECT_EQ(sink.packets.front(), expectedFirst);
    EXPECT_EQ(sink.packets.back(), FullFrame(1000, 0x0004));
}

TEST_F(ParserTest, ShortFrameKeepsOldSamplesOfChannels14To16) {
    Settle(s);
    s.Feed(FullFrame(500));
    const std::uint32_t slot = kSettlingFrames;  // frame 636 lies in slot 636
    EXPECT_EQ(st.ring.samples[16][slot], 516);
    // Fill the ring once round so the next short frame lands in the same slot.
    for (int i = 0; i < 2047; ++i) s.Feed(FullFrame(i % 100));
    st.ring.samples[14][slot] = 7;
    st.ring.samples[15][slot] = 8;
    st.ring.samples[16][slot] = 9;
    RecordingSink sink;
    s.parser.SetRemoteSink(&sink);
    s.Feed(ShortFrame(-50, 0x0010));
    EXPECT_EQ(st.ring.samples[0][slot], -50);
    EXPECT_EQ(st.ring.samples[13][slot], -37);
    EXPECT_EQ(st.ring.samples[14][slot], 7);
    EXPECT_EQ(st.ring.samples[16][slot], 9);
    EXPECT_EQ(st.statusWord.load(), 0x0010);
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(sink.packets[0].size(), 34u);
}

TEST_F(ParserTest, HeartRateFromBeatInterval) {
    struct Case {
        std::uint16_t interval;
        int rate;
    };
    for (const Case c : {Case{0, 0}, Case{300, 60}, Case{100, 180}, Case{240, 75}, Case{65535, 0}}) {
        SCOPED_TRACE(c.interval);
        s.Feed(Beat(c.interval));
        EXPECT_EQ(s.protocol.CurrentHeartRate(), c.rate);
    }
    s.Feed(Beat(300));
    s.link.programRunning = false;
    EXPECT_EQ(s.protocol.CurrentHeartRate(), 0);
    s.link.programRunning = true;
    s.link.linkOpen = false;
    EXPECT_EQ(s.protocol.CurrentHeartRate(), 0);
}

TEST_F(ParserTest, ProgramStatePackets) {
    s.link.failureReported = true;
    s.Feed(Header(0x8001));
    EXPECT_FALSE(s.link.programRunning.load());
    EXPECT_TRUE(s.link.failureReported.load());
    s.Feed(Header(0x80AA));
    EXPECT_TRUE(s.link.programRunning.load());
    EXPECT_FALSE(s.link.failureReported.load());
    EXPECT_EQ(s.parser.Stats().awaitingProgram, 1u);
    EXPECT_EQ(s.parser.Stats().programRunning, 1u);
}

TEST_F(ParserTest, AveragedComplexIsStoredInTimeOrderAndSlotClamped) {
    // Words as they arrive on the wire: slot, then 1, 2 .. 240, then 3 values.
    auto wire = [](std::uint16_t slot) {
        Bytes b = Header(0x8005);
        auto word = [&](int v) {
            b.push_back(static_cast<std::uint8_t>(v));
            b.push_back(static_cast<std::uint8_t>(v >> 8));
        };
        word(slot);
        for (int i = 1; i <= 240; ++i) word(i);
        word(-5);
        word(6);
        word(7);
        return b;
    };
    RecordingSink sink;
    s.parser.SetRemoteSink(&sink);
    s.Feed(wire(3));
    const std::int16_t* slot = st.complexes.slot[3];
    EXPECT_EQ(slot[0], 240);
    EXPECT_EQ(slot[1], 239);
    EXPECT_EQ(slot[239], 1);
    EXPECT_EQ(slot[240], -5);
    EXPECT_EQ(slot[242], 7);
    EXPECT_TRUE(st.complexes.ready[3].load());
    EXPECT_TRUE(sink.packets.empty());  // complexes are not forwarded

    s.Feed(wire(20));
    EXPECT_TRUE(st.complexes.ready[15].load());
    EXPECT_EQ(st.complexes.slot[15][0], 240);
}

TEST_F(ParserTest, ComplexSummaryIsReversedClampedAndForwarded) {
    Bytes b = Header(0x8006);
    b.push_back(40);  // lead slot 40 -> 15
    b.push_back(0);
    for (int p = 0; p < 80; ++p) b.push_back(static_cast<std::uint8_t>(p + 1));
    for (int v : {-12, 3, 99}) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    RecordingSink sink;
    s.parser.SetRemoteSink(&sink);
    s.Feed(b);
    const auto& slot = st.summaries.slot[15];
    EXPECT_EQ(slot.samples[0], 80);
    EXPECT_EQ(slot.samples[79], 1);
    EXPECT_EQ(slot.values[0], -12);
    EXPECT_EQ(slot.values[1], 3);
    EXPECT_EQ(slot.values[2], 99);
    EXPECT_TRUE(st.summaries.ready[15].load());
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(sink.packets[0], b);
}

TEST_F(ParserTest, BeatIntervalBeepsOnlyWithBipAndIsForwarded) {
    RecordingSink sink;
    s.parser.SetRemoteSink(&sink);
    s.Feed(Beat(240));
    EXPECT_TRUE(s.sound.Played().empty());
    s.exam.qrsBeep = true;
    s.Feed(Beat(250));
    EXPECT_EQ(s.sound.Played(), std::vector<SystemSound>{SystemSound::DefaultBeep});
    EXPECT_EQ(sink.intervals, (std::vector<std::uint16_t>{240, 250}));
    EXPECT_TRUE(sink.packets.empty());
}

// Random bytes with valid packets mixed in: the parser never leaves its
// states, never writes outside its stores, and after enough bytes that are
// not 0x55 it is hunting again and reads the next packet right.
TEST_F(ParserTest, RandomStreamNeverDerailsForGood) {
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> pick(0, 9);
    Bytes stream;
    for (int round = 0; round < 2000; ++round) {
        stream.clear();
        const int kind = pick(rng);
        if (kind < 4) {
            for (int i = 0, n = byte(rng); i < n; ++i) stream.push_back(static_cast<std::uint8_t>(byte(rng)));
        } else if (kind < 6) {
            stream = FullFrame(static_cast<std::int16_t>(byte(rng)), static_cast<std::uint16_t>(byte(rng)));
        } else if (kind == 6) {
            stream = Header(static_cast<std::uint16_t>(0x8000 | byte(rng)));
        } else if (kind == 7) {
            stream = Beat(static_cast<std::uint16_t>(byte(rng) + 1));
        } else {
            // A packet cut anywhere.
            stream = Concat({FullFrame(1), Beat(42)});
            stream.resize(static_cast<std::size_t>(byte(rng)) % stream.size());
        }
        s.Feed(stream);
        ASSERT_GE(s.parser.State(), 0);
        ASSERT_LE(s.parser.State(), 8);
    }
    s.Feed(Bytes(500, 0x00));
    EXPECT_EQ(s.parser.State(), 0);
    s.Feed(Beat(123));
    EXPECT_EQ(st.lastBeatInterval.load(), 123);
}

}  // namespace
}  // namespace zorv
