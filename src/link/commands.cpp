#include "link/commands.h"

#include <algorithm>
#include <cctype>

namespace zorv {
namespace {

constexpr ParamKind B = ParamKind::Byte;
constexpr ParamKind W = ParamKind::Word;

constexpr CommandInfo kCommands[] = {
    {Command::EnterLoader, "EnterLoader", 0, {}},
    {Command::StartAcquisition, "StartAcquisition", 0, {}},
    {Command::StopAcquisition, "StopAcquisition", 0, {}},
    {Command::RequestComplexes, "RequestComplexes", 0, {}},
    {Command::RequestSummaries, "RequestSummaries", 0, {}},
    {Command::SetRateLead, "SetRateLead", 1, {B}},
    {Command::MainsFilterOn, "MainsFilterOn", 0, {}},
    {Command::MainsFilterOff, "MainsFilterOff", 0, {}},
    {Command::MuscleFilterOn, "MuscleFilterOn", 0, {}},
    {Command::MuscleFilterOff, "MuscleFilterOff", 0, {}},
    {Command::BaselineFilterOn, "BaselineFilterOn", 0, {}},
    {Command::BaselineFilterOff, "BaselineFilterOff", 0, {}},
    {Command::SetIsoOffset, "SetIsoOffset", 1, {W}},
    {Command::SetJOffset, "SetJOffset", 1, {W}},
    {Command::SetYCriterion, "SetYCriterion", 1, {W}},
    {Command::SetLeadGain, "SetLeadGain", 2, {B, B}},
    {Command::ZeroOn, "ZeroOn", 0, {}},
    {Command::ZeroOff, "ZeroOff", 0, {}},
    {Command::Calibrate, "Calibrate", 0, {}},
    {Command::Aux14, "Aux14", 0, {}},
    {Command::Aux15, "Aux15", 0, {}},
    {Command::ThreeLeadMode, "ThreeLeadMode", 0, {}},
    {Command::ThirteenLeadMode, "ThirteenLeadMode", 0, {}},
    {Command::Lead13FromRA, "Lead13FromRA", 0, {}},
    {Command::Lead13FromCalculatedNeutral, "Lead13FromCalculatedNeutral", 0, {}},
    {Command::Lead13FromNeutral, "Lead13FromNeutral", 0, {}},
    {Command::BeepOn, "BeepOn", 0, {}},
    {Command::BeepOff, "BeepOff", 0, {}},
    {Command::Aux1E, "Aux1E", 0, {}},
    {Command::Aux1F, "Aux1F", 0, {}},
    {Command::SetErgometerPortSpeed, "SetErgometerPortSpeed", 1, {W}},
};

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

Packet Head() {
    Packet p;
    for (std::uint8_t b : {0x00, 0x55, 0xAA, 0x21, 0x90}) p.Push(b);
    return p;
}

// One group: a count word, then each byte as a word with a zero high byte.
void Group(Packet& p, std::initializer_list<std::uint8_t> bytes) {
    p.Push(static_cast<std::uint8_t>(bytes.size()));
    p.Push(0x00);
    for (std::uint8_t b : bytes) {
        p.Push(b);
        p.Push(0x00);
    }
}

// The usual tail: a zero count word and the terminating byte.
void Tail(Packet& p) {
    p.Push(0x00);
    p.Push(0x00);
    p.Push(0x00);
}

Packet Simple(std::initializer_list<std::uint8_t> bytes) {
    Packet p = Head();
    Group(p, bytes);
    Tail(p);
    return p;
}

std::uint8_t D(char c) { return static_cast<std::uint8_t>(c); }

}  // namespace

std::span<const CommandInfo> CommandTable() { return kCommands; }

const CommandInfo* FindCommand(std::string_view name) {
    for (const CommandInfo& c : kCommands)
        if (EqualsIgnoreCase(c.name, name)) return &c;
    return nullptr;
}

const CommandInfo* FindCommand(Command code) {
    for (const CommandInfo& c : kCommands)
        if (c.code == code) return &c;
    return nullptr;
}

Packet EncodeCommand(Command code, std::initializer_list<std::uint16_t> params) {
    Packet p;
    for (std::uint8_t b : {std::uint8_t{0x00}, std::uint8_t{0x55}, std::uint8_t{0xAA}, static_cast<std::uint8_t>(code),
                           std::uint8_t{0x90}})
        p.Push(b);
    for (std::uint16_t w : params) {
        p.Push(static_cast<std::uint8_t>(w));
        p.Push(static_cast<std::uint8_t>(w >> 8));
    }
    p.Push(0x00);
    return p;
}

bool ErgometerNeedsModeSwitch(int model) { return model == 1 || model == 3 || model == 8; }

std::uint16_t ErgometerPortSpeed(int model) { return (model == 1 || model == 3 || model == 8) ? 4800 : 9600; }

ErgometerPackets EncodeErgometer(int model, const ErgometerState& s, std::uint8_t lastSentMode) {
    ErgometerPackets out;
    const std::uint8_t mode = s.runMode;
    const auto& L = s.loadDigits;
    const auto& S = s.speedDigits;
    const auto& G = s.gradeDigits;

    if (ErgometerNeedsModeSwitch(model) && mode != lastSentMode) {
        if (model == 8) {
            out.modeSwitch = Simple({mode == 1 ? std::uint8_t{0x73} : std::uint8_t{0x46}, 0x0D});
        } else {
            std::uint8_t c = 0xAA;
            if (mode == 1)
                c = model == 1 ? 0xA0 : 0xA1;
            else if (mode == 2)
                c = 0xA2;
            out.modeSwitch = Simple({c});
        }
        out.aux1E = mode == 1;
    }

    switch (model) {
        case 7: out.data = mode != 0 ? Simple({0xA0, 0x30, D(L[0]), D(L[1]), D(L[2])}) : Simple({0xAA}); break;
        case 8: out.data = mode == 1 ? Simple({0x57, D(L[0]), D(L[1]), D(L[2]), 0x0D}) : Simple({0x46, 0x0D}); break;
        case 1:
        case 3:
            if (mode == 1) {
                Packet p = Head();
                Group(p, {0xA3, D(S[0]), D(S[1]), D(S[2]), D(S[3])});
                Group(p, {0xA4, D(G[0]), D(G[1]), D(G[2]), D(G[3])});
                p.Push(0x00);
                out.data = p;
            } else {
                out.data = Simple({mode == 2 ? std::uint8_t{0xA2} : std::uint8_t{0xAA}});
            }
            break;
        case 6:
            if (mode != 0) {
                const unsigned v = s.targetSpeed * 10u / 15u;
                out.data = Simple({0xA0, static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), s.gradeCode});
            } else {
                out.data = Simple({0xAA});
            }
            break;
        case 0:
        case 2:
        case 4:
        case 5:
            if (mode != 0) {
                unsigned v = s.targetSpeed;
                if (model == 0)
                    v = s.rampSpeed;
                else if (model == 5)
                    v = s.rampSpeed * 10u / 15u;
                out.data = Simple({0xA0, static_cast<std::uint8_t>(v), s.gradeCode});
            } else {
                out.data = Simple({0xAA});
            }
            break;
        default: break;
    }
    return out;
}

}  // namespace zorv
