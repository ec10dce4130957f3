#include "acquisition/leads.h"

#include <gtest/gtest.h>

namespace zorv {
namespace {

TEST(Leads, PositionShowsChannel) {
    const int expected[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0};
    for (int k = 0; k < 13; ++k) EXPECT_EQ(ChannelOfPosition(k), expected[k]) << k;
}

TEST(Leads, ThirteenthLeadTable) {
    struct Case {
        int deriv13;
        const char* name;
        const char* dialog;
        Command command;
        const char* c5;
    };
    const Case cases[] = {
        {0, "MV5m", "MV5m - C5 e MNcalculado", Command::Lead13FromCalculatedNeutral, "MV5"},
        {1, "CM5m", "CM5m - C5 e MNcalculado", Command::Lead13FromCalculatedNeutral, "CM5"},
        {2, "MC5m", "MC5m - C5 e MNcalculado", Command::Lead13FromCalculatedNeutral, "MC5"},
        {3, "CS5 ", "CS5    -  C5 e RA", Command::Lead13FromRA, "MV5"},
        {4, "MV5 ", "MV5    -  C5 e MN", Command::Lead13FromNeutral, "MV5"},
        {5, "CM5 ", "CM5    -  C5 e MN", Command::Lead13FromNeutral, "CM5"},
        {6, "MC5 ", "MC5    -  C5 e MN", Command::Lead13FromNeutral, "MC5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deriv13);
        EXPECT_STREQ(Lead13Name(c.deriv13), c.name);
        EXPECT_STREQ(Lead13DialogText(c.deriv13), c.dialog);
        EXPECT_EQ(Lead13Command(c.deriv13), c.command);
        EXPECT_STREQ(C5LeadName(c.deriv13), c.c5);
        EXPECT_EQ(LeadName(12, false, c.deriv13), c.name);
        EXPECT_EQ(LeadName(0, true, c.deriv13), std::string(c.c5) + " ");
    }
}

TEST(Leads, NamesInBothModes) {
    const char* thirteen[12] = {" D1 ", " D2 ", " D3 ", "aVR ", "aVL ", "aVF ",
                                " V1 ", " V2 ", " V3 ", " V4 ", " V5 ", " V6 "};
    for (int k = 0; k < 12; ++k) {
        EXPECT_EQ(LeadName(k, false, 0), thirteen[k]) << k;
        const bool shown = k == 0 || k == 1 || k == 7;
        EXPECT_EQ(ShownInThreeLeadMode(k), shown) << k;
        if (!shown) {
            EXPECT_EQ(LeadName(k, true, 0), "") << k;
        }
    }
    EXPECT_EQ(LeadName(1, true, 0), "D2M ");
    EXPECT_EQ(LeadName(7, true, 0), "V2M ");
}

TEST(Leads, ThreeLeadDisplayCondition) {
    struct Case {
        int modop, phase;
        bool choice13;
        bool three;
    };
    const Case cases[] = {
        {1, 0, false, false}, {1, 1, false, true}, {1, 2, false, true},  {1, 3, false, true},  {1, 3, true, false},
        {1, 2, true, true},   {1, 4, false, true}, {1, 5, false, false}, {0, 2, false, false}, {2, 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.modop << "/" << c.phase << "/" << c.choice13);
        EXPECT_EQ(ThreeLeadDisplay(c.modop, c.phase, c.choice13), c.three);
    }
}

TEST(Leads, SensitivityCodesDivisorsAndCycle) {
    EXPECT_EQ(GainCode(kSens2N), 0);
    EXPECT_EQ(GainCode(kSensN), 1);
    EXPECT_EQ(GainCode(kSensHalf), 2);
    EXPECT_EQ(GainCode(SensitivityText{'x', 'y', 'z', 0}), 1);
    EXPECT_EQ(Divisor(kSens2N), 9);
    EXPECT_EQ(Divisor(kSensN), 18);
    EXPECT_EQ(Divisor(kSensHalf), 36);
    EXPECT_EQ(Divisor(SensitivityText{0, 0, 0, 0}), 18);
    EXPECT_EQ(NextSensitivity(kSensN), kSens2N);
    EXPECT_EQ(NextSensitivity(kSens2N), kSensHalf);
    EXPECT_EQ(NextSensitivity(kSensHalf), kSensN);
}

TEST(Leads, DisplayValueTruncatesAndClamps) {
    struct Case {
        std::int16_t sample;
        int divisor;
        int value;
    };
    const Case cases[] = {
        {1000, 18, 183}, {-3000, 9, 0}, {5000, 9, 255},   {0, 18, 128},    {-17, 18, 128},
        {-18, 18, 127},  {17, 18, 128}, {32767, 36, 255}, {-32768, 36, 0}, {-1151, 9, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        EXPECT_EQ(DisplayValue(c.sample, c.divisor), c.value);
    }
}

TEST(Leads, SensitivityPressSendsGainCommands) {
    struct Case {
        const char* name;
        bool threeLead;
        int position;
        int presses;
        std::vector<GainCommand> last;  // commands of the last press
    };
    const Case cases[] = {
        {"13th lead to 2N", false, 12, 1, {{0, 0}}},
        {"D1 to N/2", false, 0, 2, {{1, 2}}},
        {"V6 back to N", false, 11, 3, {{12, 1}}},
        {"3-lead C5", true, 0, 1, {{1, 0}, {0, 0}}},
        {"3-lead 13th acts as C5", true, 12, 2, {{1, 2}, {0, 2}}},
        {"3-lead D2M", true, 1, 1, {{2, 0}}},
        {"3-lead V2M", true, 7, 1, {{8, 0}, {3, 0}}},
        {"3-lead hidden position", true, 4, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeadDisplayState state;
        state.threeLead = c.threeLead;
        std::vector<GainCommand> sent;
        for (int i = 0; i < c.presses; ++i) sent = PressSensitivity(state, c.position);
        EXPECT_EQ(sent, c.last);
        if (c.threeLead && (c.position == 0 || c.position == 12)) {
            EXPECT_EQ(state.sensitivity[12], state.sensitivity[0]);
        }
    }
}

TEST(Leads, ChannelDivisorsFollowPositions) {
    LeadDisplayState state;
    state.sensitivity[0] = kSens2N;     // D1 / C5
    state.sensitivity[1] = kSensHalf;   // D2 / D2M
    state.sensitivity[7] = kSens2N;     // V2 / V2M
    state.sensitivity[12] = kSensHalf;  // 13th
    auto d = ChannelDivisors(state);
    EXPECT_EQ(d[1], 9);
    EXPECT_EQ(d[2], 36);
    EXPECT_EQ(d[8], 9);
    EXPECT_EQ(d[3], 18);
    EXPECT_EQ(d[0], 36);
    EXPECT_EQ(d[13], 36);
    state.threeLead = true;
    d = ChannelDivisors(state);
    EXPECT_EQ(d[0], 9);
    EXPECT_EQ(d[1], 9);
    EXPECT_EQ(d[13], 9);
    EXPECT_EQ(d[2], 36);
    EXPECT_EQ(d[3], 9);
    EXPECT_EQ(d[8], 9);
}

TEST(Leads, AllPositionGainsForTheSettingsPass) {
    LeadDisplayState state;
    state.sensitivity[12] = kSens2N;
    state.sensitivity[0] = kSensHalf;
    const auto all = GainCommandsForAllPositions(state);
    EXPECT_EQ(all[12], (GainCommand{0, 0}));
    EXPECT_EQ(all[0], (GainCommand{1, 2}));
    EXPECT_EQ(all[5], (GainCommand{6, 1}));
}

TEST(Leads, RateLeadItemsAndSelection) {
    const auto items13 = RateLeadItems(false, 3);
    ASSERT_EQ(items13.size(), 13u);
    EXPECT_EQ(items13[0], "CS5 ");
    EXPECT_EQ(items13[1], " D1");
    EXPECT_EQ(items13[12], " V6");
    EXPECT_EQ(RateLeadItems(true, 5), (std::vector<std::string>{"CM5", "D2M", "V2M"}));
    EXPECT_EQ(RateItemChannel(false, 7), 7);
    EXPECT_EQ(RateItemChannel(true, 0), 1);
    EXPECT_EQ(RateItemChannel(true, 2), 8);

    struct Case {
        bool three;
        int channel;
        int index, newChannel;
        bool send;
    };
    const Case cases[] = {
        {true, 8, 2, 8, false}, {true, 2, 1, 2, false},  {true, 1, 0, 1, false},  {true, 5, 0, 1, true},
        {true, 0, 0, 1, true},  {false, 5, 5, 5, false}, {false, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.three << "/" << c.channel);
        const RateSelection s = SelectRateLead(c.three, c.channel);
        EXPECT_EQ(s.index, c.index);
        EXPECT_EQ(s.channel, c.newChannel);
        EXPECT_EQ(s.sendRateLead, c.send);
    }
}

using E = ElectrodeColour;
constexpr E N = E::NotMonitored, W = E::On, Y = E::Off;

TEST(Leads, LeadOffIndicator) {
    struct Case {
        const char* name;
        std::uint16_t status;
        bool threeLead;
        int untickedPosition;       // -1 none
        std::array<E, 10> colours;  // RA LA LL RL C1..C6
        bool notice;
    };
    const Case cases[] = {
        {"all on", 0x0000, false, -1, {W, W, W, W, W, W, W, W, W, W}, false},
        {"bit 15 only", 0x8000, false, -1, {W, W, W, W, W, W, W, W, W, W}, false},
        {"RL and RA off: RA masked", 0x2001, false, -1, {W, W, W, Y, W, W, W, W, W, W}, true},
        {"LL off masks chest bits", 0x0104, false, -1, {W, W, Y, W, W, W, W, W, W, W}, true},
        {"RA and C4 off", 0x0041, false, -1, {Y, W, W, W, W, W, W, Y, W, W}, true},
        {"V3 unticked hides C3", 0x0020, false, 8, {W, W, W, W, W, W, N, W, W, W}, false},
        {"3-lead: C1 ignored", 0x0008, true, -1, {W, W, W, W, N, W, N, N, N, N}, false},
        {"3-lead: C2 counts", 0x0010, true, -1, {W, W, W, W, N, Y, N, N, N, N}, true},
        {"unused bits ignored", 0x5E00, false, -1, {W, W, W, W, W, W, W, W, W, W}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<bool, kLeadPositions> shown;
        shown.fill(true);
        if (c.untickedPosition >= 0) shown[c.untickedPosition] = false;
        const LeadOffView v = EvaluateLeadOff(c.status, c.threeLead, shown);
        EXPECT_EQ(v.colours, c.colours);
        EXPECT_EQ(v.notice, c.notice);
    }
}

}  // namespace
}  // namespace zorv
