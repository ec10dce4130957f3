#include "acquisition/leads.h"

namespace zorv {
namespace {

struct Lead13Info {
    const char* name;
    const char* dialog;
    Command command;
};

constexpr Lead13Info kLead13[] = {
    {"MV5m", "MV5m - C5 e MNcalculado", Command::Lead13FromCalculatedNeutral},
    {"CM5m", "CM5m - C5 e MNcalculado", Command::Lead13FromCalculatedNeutral},
    {"MC5m", "MC5m - C5 e MNcalculado", Command::Lead13FromCalculatedNeutral},
    {"CS5 ", "CS5    -  C5 e RA", Command::Lead13FromRA},
    {"MV5 ", "MV5    -  C5 e MN", Command::Lead13FromNeutral},
    {"CM5 ", "CM5    -  C5 e MN", Command::Lead13FromNeutral},
    {"MC5 ", "MC5    -  C5 e MN", Command::Lead13FromNeutral},
};

const Lead13Info& Lead13(int deriv13) { return kLead13[(deriv13 >= 0 && deriv13 <= 6) ? deriv13 : 0]; }

constexpr const char* kThirteenLeadNames[12] = {" D1 ", " D2 ", " D3 ", "aVR ", "aVL ", "aVF ",
                                                " V1 ", " V2 ", " V3 ", " V4 ", " V5 ", " V6 "};

bool SameText(const SensitivityText& a, const SensitivityText& b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

}  // namespace

const char* Lead13Name(int deriv13) { return Lead13(deriv13).name; }
const char* Lead13DialogText(int deriv13) { return Lead13(deriv13).dialog; }
Command Lead13Command(int deriv13) { return Lead13(deriv13).command; }

const char* C5LeadName(int deriv13) {
    if (deriv13 == 1 || deriv13 == 5) return "CM5";
    if (deriv13 == 2 || deriv13 == 6) return "MC5";
    return "MV5";
}

bool ShownInThreeLeadMode(int position) { return position == 0 || position == 1 || position == 7; }

std::string LeadName(int position, bool threeLead, int deriv13) {
    if (position < 0 || position >= kLeadPositions) return {};
    if (threeLead) {
        if (position == 0) return std::string(C5LeadName(deriv13)) + ' ';
        if (position == 1) return "D2M ";
        if (position == 7) return "V2M ";
        if (position == kThirteenthPosition) return Lead13Name(deriv13);
        return {};
    }
    if (position == kThirteenthPosition) return Lead13Name(deriv13);
    return kThirteenLeadNames[position];
}

bool ThreeLeadDisplay(int modop, int phase, bool recoveryChoiceThirteen) {
    return modop == 1 && phase != 0 && phase != 5 && !(phase == 3 && recoveryChoiceThirteen);
}

int GainCode(const SensitivityText& text) {
    if (SameText(text, kSens2N)) return 0;
    if (SameText(text, kSensHalf)) return 2;
    return 1;
}

int Divisor(const SensitivityText& text) {
    if (SameText(text, kSens2N)) return 9;
    if (SameText(text, kSensHalf)) return 36;
    return 18;
}

SensitivityText NextSensitivity(const SensitivityText& text) {
    if (SameText(text, kSens2N)) return kSensHalf;
    if (SameText(text, kSensHalf)) return kSensN;
    return kSens2N;
}

int GainPositionOfChannel(int channel, bool threeLead) {
    if (threeLead) {
        if (channel == 0) return 0;  // C5 on the strip
        if (channel == 3) return 7;  // the third trace carries V2M
    }
    return channel == 0 ? kThirteenthPosition : channel - 1;
}

std::array<int, 14> ChannelDivisors(const LeadDisplayState& state) {
    std::array<int, 14> d{};
    for (int c = 0; c <= 12; ++c) d[c] = Divisor(state.sensitivity[GainPositionOfChannel(c, state.threeLead)]);
    d[13] = d[0];
    return d;
}

std::vector<GainCommand> PressSensitivity(LeadDisplayState& state, int position) {
    if (position < 0 || position >= kLeadPositions) return {};
    auto& s = state.sensitivity;
    if (!state.threeLead) {
        s[position] = NextSensitivity(s[position]);
        return {{ChannelOfPosition(position), GainCode(s[position])}};
    }
    switch (position) {
        case 0:
        case kThirteenthPosition:
            s[0] = NextSensitivity(s[0]);
            s[kThirteenthPosition] = s[0];
            return {{1, GainCode(s[0])}, {0, GainCode(s[0])}};
        case 1: s[1] = NextSensitivity(s[1]); return {{2, GainCode(s[1])}};
        case 7: s[7] = NextSensitivity(s[7]); return {{8, GainCode(s[7])}, {3, GainCode(s[7])}};
        default: return {};
    }
}

std::array<GainCommand, kLeadPositions> GainCommandsForAllPositions(const LeadDisplayState& state) {
    std::array<GainCommand, kLeadPositions> out{};
    for (int k = 0; k < kLeadPositions; ++k) {
        const int channel = ChannelOfPosition(k);
        out[k] = {channel, GainCode(state.sensitivity[GainPositionOfChannel(channel, state.threeLead)])};
    }
    return out;
}

std::vector<GainCommand> GainCommandsForLeadModeSwitch(const LeadDisplayState& state) {
    std::vector<GainCommand> out;
    for (int channel : {0, 3})
        out.push_back({channel, GainCode(state.sensitivity[GainPositionOfChannel(channel, state.threeLead)])});
    return out;
}

std::vector<std::string> RateLeadItems(bool threeLead, int deriv13) {
    if (threeLead) return {C5LeadName(deriv13), "D2M", "V2M"};
    std::vector<std::string> items = {
        Lead13Name(deriv13), " D1", " D2", " D3", "aVR", "aVL", "aVF", " V1", " V2", " V3", " V4", " V5", " V6"};
    return items;
}

int RateItemChannel(bool threeLead, int index) {
    if (!threeLead) return index;
    constexpr int kChannels[3] = {1, 2, 8};
    return (index >= 0 && index < 3) ? kChannels[index] : 1;
}

RateSelection SelectRateLead(bool threeLead, int channel) {
    if (!threeLead) return {(channel >= 0 && channel <= 12) ? channel : 0, channel, false};
    if (channel == 8) return {2, 8, false};
    if (channel == 2) return {1, 2, false};
    if (channel == 1) return {0, 1, false};
    return {0, 1, true};
}

LeadOffView EvaluateLeadOff(std::uint16_t statusWord, bool threeLead, const std::array<bool, kLeadPositions>& shown) {
    LeadOffView v;
    unsigned s = statusWord & 0x7FFFu;
    auto paint = [&](int electrode, int bit) {
        const bool off = (s >> bit) & 1u;
        v.colours[electrode] = off ? ElectrodeColour::Off : ElectrodeColour::On;
        if (off) v.notice = true;
    };
    paint(3, 13);  // RL
    paint(2, 2);   // LL
    // A loose reference electrode makes the other bits meaningless.
    if (v.notice) s &= 0x2004u;
    paint(0, 0);  // RA
    paint(1, 1);  // LA
    for (int n = 1; n <= 6; ++n) {
        const int electrode = 3 + n;                               // C1 is index 4
        const int bit = 2 + n;                                     // C1 is bit 3
        const bool monitored = threeLead ? n == 2 : shown[5 + n];  // V1 is position 6
        if (monitored)
            paint(electrode, bit);
        else
            v.colours[electrode] = ElectrodeColour::NotMonitored;
    }
    return v;
}

}  // namespace zorv
