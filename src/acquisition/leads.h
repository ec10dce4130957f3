#pragma once
// Channels, lead positions, names, sensitivities, the heart-rate lead and
// the lead-off indicator: the rules the exam window binds to, without any
// window. Lead positions are in display order D1, D2, D3, aVR, aVL, aVF,
// V1..V6, 13th lead; position k shows amplifier channel (k + 1) mod 13.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "link/commands.h"

namespace zorv {

constexpr int kLeadPositions = 13;
constexpr int kThirteenthPosition = 12;

constexpr int ChannelOfPosition(int position) { return (position + 1) % 13; }

// The 13th lead (Deriv13 of the configuration, 0..6; other values read as 0).
const char* Lead13Name(int deriv13);        // "MV5m" .. "MC5 " (4 characters)
const char* Lead13DialogText(int deriv13);  // "MV5m - C5 e MNcalculado" ..
Command Lead13Command(int deriv13);         // reference command for the amplifier
// Name of the C5 lead in 3-lead mode: "CM5" (1, 5), "MC5" (2, 6), else "MV5".
const char* C5LeadName(int deriv13);

// 4-character name of a position; empty when the position is not shown in
// 3-lead mode.
std::string LeadName(int position, bool threeLead, int deriv13);
// Positions shown in 3-lead mode: 0 (C5), 1 (D2M), 7 (V2M).
bool ShownInThreeLeadMode(int position);

// 3-lead display holds when Modop is 1, the phase is neither rest (0) nor
// other exam (5), and not (recovery with the operating-mode choice "13").
bool ThreeLeadDisplay(int modop, int phase, bool recoveryChoiceThirteen);

// Sensitivity texts: " N ", "2N ", "N/2" (3 characters and a terminator).
using SensitivityText = std::array<char, 4>;
constexpr SensitivityText kSensN = {' ', 'N', ' ', 0};
constexpr SensitivityText kSens2N = {'2', 'N', ' ', 0};
constexpr SensitivityText kSensHalf = {'N', '/', '2', 0};
int GainCode(const SensitivityText& text);                     // "2N " 0, "N/2" 2, anything else 1
int Divisor(const SensitivityText& text);                      // "2N " 9, "N/2" 36, anything else 18
SensitivityText NextSensitivity(const SensitivityText& text);  // " N " -> "2N " -> "N/2" -> " N "

// sample / divisor + 128 (truncated toward zero), clamped to 0..255.
constexpr std::uint8_t DisplayValue(std::int16_t sample, int divisor) {
    const int v = sample / divisor + 128;
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

struct FilterFlags {
    bool mains = true;
    bool muscle = true;
    bool baseline = false;
};

// Per-position settings and the lead-related state of the exam window.
struct LeadDisplayState {
    std::array<SensitivityText, kLeadPositions> sensitivity;
    std::array<bool, kLeadPositions> shown;
    FilterFlags filters;
    bool threeLead = false;
    int rateChannel = 2;        // heart-rate lead channel in force
    bool baselineDown = false;  // the "Base" button
    bool baselineEnabled = true;
    bool zeroOn = false;
    std::int64_t zeroDeadlineMs = 0;

    LeadDisplayState() {
        sensitivity.fill(kSensN);
        shown.fill(true);
    }
};

// Trace offsets per lead position (-14..14), 4 pixels a step.
struct TraceOffsets {
    std::array<int, kLeadPositions> offset{};
};

// Display divisor of channels 0..13 (13 is the extra trace drawn beside the
// 13th lead).
std::array<int, 14> ChannelDivisors(const LeadDisplayState& state);

struct GainCommand {
    int channel;
    int gainCode;
    bool operator==(const GainCommand&) const = default;
};
// Cycles the position's sensitivity text and returns the SetLeadGain
// commands to send, in order. In 3-lead mode position 12 acts as position 0
// and both texts end equal; positions not shown send nothing.
std::vector<GainCommand> PressSensitivity(LeadDisplayState& state, int position);
// The position whose sensitivity text sets a channel's gain and display
// divisor in a lead mode: one source of truth per channel, so what a button
// shows is what the amplifier gets and what the display divides by. In
// 3-lead mode channel 0 follows C5 (position 0) and channel 3 V2M
// (position 7); otherwise channel c follows position c - 1, channel 0 the
// 13th lead.
int GainPositionOfChannel(int channel, bool threeLead);
// Gain commands of the current texts for the settings pass: channels 1..12
// and 0, each with the code of the position that sets it in the lead mode.
std::array<GainCommand, kLeadPositions> GainCommandsForAllPositions(const LeadDisplayState& state);
// The channels whose gain changes source with the lead mode (0 and 3), with
// their codes in the mode now in force: sent on every lead-mode switch.
std::vector<GainCommand> GainCommandsForLeadModeSwitch(const LeadDisplayState& state);

// The heart-rate lead choice.
std::vector<std::string> RateLeadItems(bool threeLead, int deriv13);
int RateItemChannel(bool threeLead, int index);
struct RateSelection {
    int index;          // item to select
    int channel;        // channel in force afterwards
    bool sendRateLead;  // SetRateLead(channel) must be sent
};
// Selection when the list is rebuilt for a lead mode.
RateSelection SelectRateLead(bool threeLead, int channelInForce);

// Lead-off indicator: electrodes in the order RA, LA, LL, RL, C1..C6.
enum class ElectrodeColour { NotMonitored, On, Off };  // button face, white, yellow
constexpr std::array<const char*, 10> kElectrodeNames = {"RA", "LA", "LL", "RL", "C1", "C2", "C3", "C4", "C5", "C6"};
struct LeadOffView {
    std::array<ElectrodeColour, 10> colours{};
    bool notice = false;  // "VERIFICAR ELETRODO"
    bool operator==(const LeadOffView&) const = default;
};
// shown: the positions' check boxes (V1..V6 are positions 6..11).
LeadOffView EvaluateLeadOff(std::uint16_t statusWord, bool threeLead, const std::array<bool, kLeadPositions>& shown);

}  // namespace zorv
