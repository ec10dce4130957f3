#include "link_fixture.h"

namespace zorv {
namespace {

using namespace zorv::test;

Bytes Cmd(std::uint8_t code) { return {0x00, 0x55, 0xAA, code, 0x90, 0x00}; }

class LinkProtocolTest : public ::testing::Test {
  protected:
    LinkStack s;
    LinkStores& st = s.stores;
};

TEST_F(LinkProtocolTest, SendersAreSilentUnlessOpenAndRunning) {
    struct Case {
        bool open, running;
    };
    for (const Case c : {Case{false, true}, Case{true, false}, Case{false, false}}) {
        s.link.linkOpen = c.open;
        s.link.programRunning = c.running;
        EXPECT_FALSE(s.protocol.StartAcquisition());
        EXPECT_FALSE(s.protocol.StopAcquisition());
        EXPECT_FALSE(s.protocol.RequestSummaries());
        s.protocol.Calibrate();
        s.protocol.SendErgometerCommand(8, ErgometerState{1});
    }
    EXPECT_TRUE(s.writer.packets.empty());
    EXPECT_TRUE(s.reporter.statuses.empty());
    EXPECT_EQ(s.protocol.LastSentMode(), 0);
}

TEST_F(LinkProtocolTest, FailedAndShortWritesAreReported) {
    s.writer.failures = {{4, 0}, {0, 3}, {0, -1}};
    EXPECT_FALSE(s.protocol.StopAcquisition());   // status 4
    EXPECT_FALSE(s.protocol.RequestSummaries());  // 3 of 6 bytes written
    EXPECT_TRUE(s.protocol.StartAcquisition());
    EXPECT_EQ(s.reporter.statuses, (std::vector<int>{4, 0}));
}

TEST_F(LinkProtocolTest, StartAcquisitionClearsRingCountersAndParser) {
    Settle(s, 700);
    st.ring.framesRead = 650;
    s.Feed({0x55, 0xAA, 0x03});  // parser in the middle of a header
    ASSERT_NE(s.parser.State(), 0);
    ASSERT_TRUE(s.protocol.StartAcquisition());
    EXPECT_EQ(st.ring.framesWritten.load(), 0u);
    EXPECT_EQ(st.ring.framesRead.load(), 0u);
    EXPECT_EQ(s.parser.State(), 0);
    for (int c = 0; c < kChannelCount; ++c)
        for (int i = 0; i < kRingFrames; ++i) ASSERT_EQ(st.ring.samples[c][i], 0);
    EXPECT_EQ(s.writer.packets.back(), Cmd(0x02));
    // Settling starts again.
    s.Feed(FullFrame(900));
    EXPECT_EQ(st.ring.samples[5][0], 0);
}

TEST_F(LinkProtocolTest, ErgometerModeSwitchIsSentOnceThenOnlyData) {
    ErgometerState e;
    std::memcpy(e.loadDigits, "050", 3);
    e.runMode = 1;
    s.protocol.SendErgometerCommand(8, e);
    ASSERT_EQ(s.writer.packets.size(), 3u);
    EXPECT_EQ(s.writer.packets[0],
              (Bytes{0x00, 0x55, 0xAA, 0x21, 0x90, 0x02, 0x00, 0x73, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(s.writer.packets[1], Cmd(0x1E));
    EXPECT_EQ(s.writer.packets[2].size(), 20u);
    s.protocol.SendErgometerCommand(8, e);
    ASSERT_EQ(s.writer.packets.size(), 4u);
    EXPECT_EQ(s.writer.packets[3].size(), 20u);
    EXPECT_EQ(s.protocol.LastSentMode(), 1);
}

TEST_F(LinkProtocolTest, LostModeSwitchHoldsBackDataAndIsSentAgain) {
    ErgometerState e;
    e.runMode = 1;
    s.writer.failures = {{4, 0}};
    s.protocol.SendErgometerCommand(1, e);
    EXPECT_EQ(s.writer.packets.size(), 1u);  // the switch only; no data
    EXPECT_EQ(s.reporter.statuses, std::vector<int>{4});
    EXPECT_EQ(s.protocol.LastSentMode(), 0);
    s.protocol.SendErgometerCommand(1, e);
    ASSERT_EQ(s.writer.packets.size(), 4u);  // switch, Aux1E, data
    EXPECT_EQ(s.writer.packets[2], Cmd(0x1E));
    EXPECT_EQ(s.protocol.LastSentMode(), 1);

    // A failed Aux1E also counts as a lost switch.
    e.runMode = 0;
    s.protocol.SendErgometerCommand(1, e);
    e.runMode = 1;
    const std::size_t before = s.writer.packets.size();
    s.writer.failures = {{0, -1}, {0, 2}};
    s.protocol.SendErgometerCommand(1, e);
    EXPECT_EQ(s.writer.packets.size(), before + 2);
    EXPECT_EQ(s.protocol.LastSentMode(), 0);
}

TEST_F(LinkProtocolTest, ModelsWithoutModeSwitchNeverSendAux1E) {
    ErgometerState e;
    e.runMode = 1;
    for (int model : {0, 2, 4, 5, 6, 7}) {
        s.writer.packets.clear();
        s.protocol.SendErgometerCommand(model, e);
        ASSERT_EQ(s.writer.packets.size(), 1u) << model;
        EXPECT_EQ(s.writer.packets[0][3], 0x21) << model;
    }
}

class CaptureTest : public LinkProtocolTest {
  protected:
    void FillRing(std::uint32_t frames) {
        for (std::uint32_t f = 0; f < frames; ++f)
            for (int c = 0; c < 13; ++c) st.ring.samples[c][f % kRingFrames] = static_cast<std::int16_t>(f % 30000);
        st.ring.framesWritten = frames;
    }
    // The amplifier answers RequestComplexes: channel c's complex is ready
    // after firstReadyAt + c * step sleeps of the waiting thread.
    void AnswerAfter(int firstReadyAt, int step = 0) {
        s.clock.onSleep = [this, firstReadyAt, step](int sleeps) {
            for (int c = 0; c < 13; ++c) {
                if (sleeps != firstReadyAt + c * step) continue;
                for (int w = 0; w < kComplexWords; ++w)
                    st.complexes.slot[c][w] = static_cast<std::int16_t>(c * 1000 + w);
                st.complexes.ready[c] = true;
            }
        };
    }
    std::unique_ptr<LeadRecordBlock> block = std::make_unique<LeadRecordBlock>();
};

TEST_F(CaptureTest, TakesTheLastFiveSecondsAndTheComplexes) {
    FillRing(3000);
    AnswerAfter(10);
    ASSERT_TRUE(s.protocol.CaptureLeadRecords(*block));
    EXPECT_EQ(s.writer.packets.back(), Cmd(0x04));
    EXPECT_EQ(block->lead[0][0], 1500);
    EXPECT_EQ(block->lead[12][1499], 2999);
    EXPECT_EQ(block->lead[4][1500], 4000);
    EXPECT_EQ(block->lead[4][1739], 4239);
    EXPECT_EQ(block->lead[4][1742], 4242);
    EXPECT_EQ(s.clock.SleepCount(), 10);
}

TEST_F(CaptureTest, EarlyInTheExamStartsAtSlotZero) {
    FillRing(1000);
    AnswerAfter(1);
    ASSERT_TRUE(s.protocol.CaptureLeadRecords(*block));
    EXPECT_EQ(block->lead[0][0], 0);
    EXPECT_EQ(block->lead[0][999], 999);
    EXPECT_EQ(block->lead[0][1499], 0);  // slots 1000..1499 hold no frame yet
}

TEST_F(CaptureTest, WrapsRoundTheRing) {
    FillRing(5000);  // newest frame in slot 903
    AnswerAfter(1);
    ASSERT_TRUE(s.protocol.CaptureLeadRecords(*block));
    EXPECT_EQ(block->lead[7][0], 3500);
    EXPECT_EQ(block->lead[7][1499], 4999);
}

TEST_F(CaptureTest, StaleReadyFlagsAreClearedBeforeTheRequest) {
    FillRing(2000);
    for (auto& f : st.complexes.ready) f = true;
    s.clock.onSleep = nullptr;  // the amplifier never answers
    EXPECT_FALSE(s.protocol.CaptureLeadRecords(*block));
    EXPECT_EQ(s.clock.SleepCount(), LinkProtocol::kCapturePollLimit);
}

TEST_F(CaptureTest, PollLimitIsSharedByAllChannels) {
    // Channels arrive 150 polls apart: the last one at poll 2000 is in time,
    // at poll 2001 it is not, although no channel waited 2000 polls alone.
    FillRing(2000);
    AnswerAfter(LinkProtocol::kCapturePollLimit - 12 * 150, 150);
    EXPECT_TRUE(s.protocol.CaptureLeadRecords(*block));
    s.clock.Reset();
    AnswerAfter(LinkProtocol::kCapturePollLimit - 12 * 150 + 1, 150);
    EXPECT_FALSE(s.protocol.CaptureLeadRecords(*block));
}

TEST_F(CaptureTest, FailsWithoutRunningLinkOrWhenRequestFails) {
    FillRing(2000);
    AnswerAfter(1);
    s.writer.failures = {{1, 0}};
    EXPECT_FALSE(s.protocol.CaptureLeadRecords(*block));
    EXPECT_EQ(s.reporter.statuses, std::vector<int>{1});
    s.link.programRunning = false;
    EXPECT_FALSE(s.protocol.CaptureLeadRecords(*block));
    EXPECT_EQ(s.clock.SleepCount(), 0);
}

class SummaryTest : public LinkProtocolTest {
  protected:
    void ReadyAfter(int sleeps) {
        s.clock.onSleep = [this, sleeps](int n) {
            if (n == sleeps)
                for (int c = 0; c < 13; ++c) {
                    st.summaries.slot[c].samples[0] = static_cast<std::uint8_t>(c + 1);
                    st.summaries.slot[c].values[2] = static_cast<std::int16_t>(-c);
                    st.summaries.ready[c] = true;
                }
        };
    }
    std::uint8_t samples[13][80] = {};
    std::int16_t values[13][3] = {};
};

TEST_F(SummaryTest, PollLimitsDifferForSamplesAndValues) {
    struct Case {
        int readyAfter;
        bool samplesOk;
        bool valuesOk;
    };
    const Case cases[] = {
        {1, true, true}, {500, true, true}, {501, true, false}, {1500, true, false}, {1501, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.readyAfter);
        for (auto& f : st.summaries.ready) f = false;
        s.clock.Reset();
        ReadyAfter(c.readyAfter);
        EXPECT_EQ(s.protocol.FetchSummarySamples(samples), c.samplesOk);
        for (auto& f : st.summaries.ready) f = false;
        s.clock.Reset();
        ReadyAfter(c.readyAfter);
        EXPECT_EQ(s.protocol.FetchSummaryValues(values), c.valuesOk);
    }
}

TEST_F(SummaryTest, BothFetchesReadOneSetOfPackets) {
    ASSERT_TRUE(s.protocol.RequestSummaries());
    EXPECT_EQ(s.writer.packets.back(), Cmd(0x05));
    ReadyAfter(3);
    ASSERT_TRUE(s.protocol.FetchSummarySamples(samples));
    ASSERT_TRUE(s.protocol.FetchSummaryValues(values));
    EXPECT_EQ(samples[12][0], 13);
    EXPECT_EQ(values[12][2], -12);
    // A new request clears the flags.
    ASSERT_TRUE(s.protocol.RequestSummaries());
    for (const auto& f : st.summaries.ready) EXPECT_FALSE(f.load());
}

TEST_F(SummaryTest, RefusedWhileLinkFailedOrLoading) {
    ReadyAfter(0);
    for (auto& f : st.summaries.ready) f = true;
    s.link.linkFailed = true;
    EXPECT_FALSE(s.protocol.FetchSummarySamples(samples));
    s.link.linkFailed = false;
    s.link.programLoading = true;
    EXPECT_FALSE(s.protocol.FetchSummaryValues(values));
    s.link.programLoading = false;
    EXPECT_TRUE(s.protocol.FetchSummaryValues(values));
}

TEST_F(LinkProtocolTest, StatusWordOnlyWhileRunning) {
    Settle(s, 1);
    s.Feed(FullFrame(0, 0x8104));
    EXPECT_EQ(static_cast<std::uint16_t>(s.protocol.CurrentStatusWord()), 0x8104);
    s.link.programRunning = false;
    EXPECT_EQ(s.protocol.CurrentStatusWord(), 0);
}

}  // namespace
}  // namespace zorv
