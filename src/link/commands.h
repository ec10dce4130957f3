#pragma once
// Outbound command packets: 00 55 AA code 90, k parameter words (u16 LE),
// 00. The ergometer pass-through (0x21) carries count-prefixed byte words
// with a tail of its own. Encoding is pure; sending lives in LinkProtocol.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

namespace zorv {

enum class Command : std::uint8_t {
    EnterLoader = 0x01,
    StartAcquisition = 0x02,
    StopAcquisition = 0x03,
    RequestComplexes = 0x04,
    RequestSummaries = 0x05,
    SetRateLead = 0x06,
    MainsFilterOn = 0x07,
    MainsFilterOff = 0x08,
    MuscleFilterOn = 0x09,
    MuscleFilterOff = 0x0A,
    BaselineFilterOn = 0x0B,
    BaselineFilterOff = 0x0C,
    SetIsoOffset = 0x0D,
    SetJOffset = 0x0E,
    SetYCriterion = 0x0F,
    SetLeadGain = 0x10,
    ZeroOn = 0x11,
    ZeroOff = 0x12,
    Calibrate = 0x13,
    Aux14 = 0x14,
    Aux15 = 0x15,
    ThreeLeadMode = 0x17,
    ThirteenLeadMode = 0x18,
    Lead13FromRA = 0x19,
    Lead13FromCalculatedNeutral = 0x1A,
    Lead13FromNeutral = 0x1B,
    BeepOn = 0x1C,
    BeepOff = 0x1D,
    Aux1E = 0x1E,
    Aux1F = 0x1F,
    SetErgometerPortSpeed = 0x20,
    ErgometerPassThrough = 0x21,
};

// One outbound packet (the longest is 30 bytes).
struct Packet {
    std::array<std::uint8_t, 32> bytes{};
    std::uint8_t size = 0;
    std::span<const std::uint8_t> View() const { return {bytes.data(), size}; }
    void Push(std::uint8_t b) { bytes[size++] = b; }
    bool operator==(const Packet& o) const {
        return size == o.size && std::equal(bytes.begin(), bytes.begin() + size, o.bytes.begin());
    }
};

// Parameter of a command of the table: a byte sent as a word (channel, gain
// code) or a full word.
enum class ParamKind : std::uint8_t { Byte, Word };

struct CommandInfo {
    Command code;
    const char* name;
    std::uint8_t paramCount;
    ParamKind params[2];
};

// Every command of the table except the ergometer pass-through, in code order.
std::span<const CommandInfo> CommandTable();
const CommandInfo* FindCommand(std::string_view name);  // case-insensitive
const CommandInfo* FindCommand(Command code);

Packet EncodeCommand(Command code, std::initializer_list<std::uint16_t> params = {});

// What the ergometer control fills and the pass-through encodes.
struct ErgometerState {
    std::uint8_t runMode = 0;                    // 0 stopped, 1 running, 2 paused
    std::uint16_t targetSpeed = 0;               // 1/15 km/h (41 is 1.7 mph)
    std::uint16_t rampSpeed = 0;                 // same unit, ramped treadmill models
    std::uint8_t gradeCode = 0;                  // 0.5 % units
    char speedDigits[4] = {'0', '0', '0', '0'};  // tenths of mph, "0017"
    char gradeDigits[4] = {'0', '0', '0', '0'};  // tenths of %, "0100"
    char loadDigits[3] = {'0', '0', '0'};        // watts, "050"
};

// The packets one SendErgometerCommand call may send, in order: an optional
// mode switch followed, when switching to running, by Aux1E; then the data
// packet. Models without a row send nothing.
struct ErgometerPackets {
    std::optional<Packet> modeSwitch;
    bool aux1E = false;
    std::optional<Packet> data;
};

// Ergometer models (TipoEsteira) 0..8; 1, 3 and 8 need an explicit mode
// switch whenever runMode differs from lastSentMode.
ErgometerPackets EncodeErgometer(int model, const ErgometerState& state, std::uint8_t lastSentMode);
bool ErgometerNeedsModeSwitch(int model);

// Baud rate of the amplifier's auxiliary port for an ergometer model.
std::uint16_t ErgometerPortSpeed(int model);

}  // namespace zorv
