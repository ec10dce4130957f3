#include "acquisition/lead_controls.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/clock.h"
#include "common/error_display.h"
#include "common/ui_text.h"
#include "link/link_core.h"
#include "link/link_protocol.h"

namespace zorv {
namespace {

using Bytes = std::vector<std::uint8_t>;

class Writer final : public PacketWriter {
  public:
    int Write(const std::uint8_t* d, std::uint32_t n, std::uint32_t* written) override {
        packets.emplace_back(d, d + n);
        *written = n;
        return 0;
    }
    // Command codes sent, with their first parameter when they have one.
    std::vector<std::pair<int, int>> Codes() const {
        std::vector<std::pair<int, int>> out;
        for (const Bytes& p : packets) out.emplace_back(p[3], p.size() > 6 ? p[5] : -1);
        return out;
    }
    std::vector<Bytes> packets;
};

class LeadControlsTest : public ::testing::Test {
  protected:
    LeadControlsTest() {
        link.linkOpen = true;
        link.programRunning = true;
        protocol.SetWriter(&writer);
    }
    ManualClock clock{10'000};
    std::unique_ptr<LinkCore> core = std::make_unique<LinkCore>(clock, nullptr);
    LinkState& link = core->link;
    LinkProtocol& protocol = core->protocol;
    Writer writer;
    RecordingErrorDisplay errors;
    LeadDisplayState state;
    LeadControls controls{state, protocol, errors, PortugueseTexts(), clock};
};

TEST_F(LeadControlsTest, BaselineFilterWaitsForSeventyTwo) {
    controls.SetBaselineButton(true, 65);
    EXPECT_EQ(errors.Errors(), QStringList{QStringLiteral("Filtro de Linha de Base abaixo de 72 BPM distorce o ECG!")});
    EXPECT_FALSE(state.filters.baseline);
    EXPECT_FALSE(state.baselineEnabled);
    EXPECT_TRUE(writer.packets.empty());
    controls.OnHeartRate(71);
    EXPECT_TRUE(writer.packets.empty());
    controls.OnHeartRate(72);
    EXPECT_TRUE(state.filters.baseline);
    EXPECT_TRUE(state.baselineEnabled);
    EXPECT_EQ(writer.Codes(), (std::vector<std::pair<int, int>>{{0x0B, -1}}));
    controls.OnHeartRate(90);  // already on: nothing more
    EXPECT_EQ(writer.packets.size(), 1u);
    controls.SetBaselineButton(false, 90);
    EXPECT_FALSE(state.filters.baseline);
    EXPECT_EQ(writer.packets.back()[3], 0x0C);
}

TEST_F(LeadControlsTest, BaselineAcceptedAtOnceAboveThreshold) {
    controls.SetBaselineButton(true, 72);
    EXPECT_TRUE(state.filters.baseline);
    EXPECT_TRUE(errors.Errors().isEmpty());
}

TEST_F(LeadControlsTest, ExamActivationHoldsBackABaselineFilterLeftDown) {
    controls.SetBaselineButton(true, 80);
    writer.packets.clear();
    controls.OnExamActivate();
    EXPECT_FALSE(state.filters.baseline);
    EXPECT_FALSE(state.baselineEnabled);
    EXPECT_EQ(writer.Codes(), (std::vector<std::pair<int, int>>{{0x0C, -1}}));
    controls.OnHeartRate(75);
    EXPECT_TRUE(state.filters.baseline);
}

TEST_F(LeadControlsTest, ZeroIsMomentary) {
    controls.PressZero();
    EXPECT_TRUE(state.zeroOn);
    EXPECT_EQ(writer.packets.back()[3], 0x11);
    clock.Advance(2600);
    controls.Tick(0);  // deadline reached, not passed
    EXPECT_TRUE(state.zeroOn);
    clock.Advance(100);
    controls.Tick(1);   // odd ticks do not look
    controls.Tick(24);  // nor do ticks past 22
    EXPECT_TRUE(state.zeroOn);
    controls.Tick(22);
    EXPECT_FALSE(state.zeroOn);
    EXPECT_EQ(writer.packets.back()[3], 0x12);
    // Pressing while on turns it off at once.
    controls.PressZero();
    controls.PressZero();
    EXPECT_FALSE(state.zeroOn);
    EXPECT_EQ(writer.packets.back()[3], 0x12);
}

TEST_F(LeadControlsTest, FiltersSensitivityAndCalibrationSendTheirCommands) {
    controls.SetMainsFilter(false);
    controls.SetMuscleFilter(false);
    controls.PressCalibrate();
    controls.PressSensitivity(12);
    EXPECT_FALSE(state.filters.mains);
    EXPECT_FALSE(state.filters.muscle);
    EXPECT_EQ(writer.Codes(), (std::vector<std::pair<int, int>>{{0x08, -1}, {0x0A, -1}, {0x13, -1}, {0x10, 0}}));
    EXPECT_EQ(writer.packets.back(), (Bytes{0x00, 0x55, 0xAA, 0x10, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(LeadControlsTest, RateLeadFollowsTheLeadMode) {
    EXPECT_EQ(controls.RateItemIndex(), 2);  // channel 2 at creation
    controls.ChooseRateItem(9);              // V3
    EXPECT_EQ(state.rateChannel, 9);
    EXPECT_EQ(writer.Codes().back(), (std::pair<int, int>{0x06, 9}));
    writer.packets.clear();
    controls.SetLeadMode(true, true);
    // Channels 0 and 3 take C5's and V2M's gains; channel 9 has no 3-lead
    // item: the first item is selected, channel 1 sent.
    EXPECT_EQ(writer.Codes(), (std::vector<std::pair<int, int>>{{0x17, -1}, {0x10, 0}, {0x10, 3}, {0x06, 1}}));
    EXPECT_EQ(controls.RateItemIndex(), 0);
    controls.ChooseRateItem(2);
    EXPECT_EQ(state.rateChannel, 8);
    writer.packets.clear();
    controls.SetLeadMode(false, true);
    EXPECT_EQ(controls.RateItemIndex(), 8);
    EXPECT_EQ(writer.Codes(), (std::vector<std::pair<int, int>>{{0x18, -1}, {0x10, 0}, {0x10, 3}}))
        << "channels 0 and 3 back to the 13th lead's and D3's gains";
    EXPECT_EQ(controls.RateItems().size(), 13u);
}

}  // namespace
}  // namespace zorv
