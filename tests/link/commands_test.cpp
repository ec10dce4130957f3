#include "link/commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zorv {
namespace {

std::string Hex(const Packet& p) {
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < p.size; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", p.bytes[i]);
        out += buf;
    }
    return out;
}

TEST(Commands, EveryCommandHasItsExactBytes) {
    struct Case {
        Command code;
        std::initializer_list<std::uint16_t> params;
        const char* bytes;
    };
    const Case cases[] = {
        {Command::EnterLoader, {}, "00 55 AA 01 90 00"},
        {Command::StartAcquisition, {}, "00 55 AA 02 90 00"},
        {Command::StopAcquisition, {}, "00 55 AA 03 90 00"},
        {Command::RequestComplexes, {}, "00 55 AA 04 90 00"},
        {Command::RequestSummaries, {}, "00 55 AA 05 90 00"},
        {Command::SetRateLead, {2}, "00 55 AA 06 90 02 00 00"},
        {Command::MainsFilterOn, {}, "00 55 AA 07 90 00"},
        {Command::MainsFilterOff, {}, "00 55 AA 08 90 00"},
        {Command::MuscleFilterOn, {}, "00 55 AA 09 90 00"},
        {Command::MuscleFilterOff, {}, "00 55 AA 0A 90 00"},
        {Command::BaselineFilterOn, {}, "00 55 AA 0B 90 00"},
        {Command::BaselineFilterOff, {}, "00 55 AA 0C 90 00"},
        {Command::SetIsoOffset, {24}, "00 55 AA 0D 90 18 00 00"},
        {Command::SetJOffset, {300}, "00 55 AA 0E 90 2C 01 00"},
        {Command::SetYCriterion, {2}, "00 55 AA 0F 90 02 00 00"},
        {Command::SetLeadGain, {3, 2}, "00 55 AA 10 90 03 00 02 00 00"},
        {Command::ZeroOn, {}, "00 55 AA 11 90 00"},
        {Command::ZeroOff, {}, "00 55 AA 12 90 00"},
        {Command::Calibrate, {}, "00 55 AA 13 90 00"},
        {Command::Aux14, {}, "00 55 AA 14 90 00"},
        {Command::Aux15, {}, "00 55 AA 15 90 00"},
        {Command::ThreeLeadMode, {}, "00 55 AA 17 90 00"},
        {Command::ThirteenLeadMode, {}, "00 55 AA 18 90 00"},
        {Command::Lead13FromRA, {}, "00 55 AA 19 90 00"},
        {Command::Lead13FromCalculatedNeutral, {}, "00 55 AA 1A 90 00"},
        {Command::Lead13FromNeutral, {}, "00 55 AA 1B 90 00"},
        {Command::BeepOn, {}, "00 55 AA 1C 90 00"},
        {Command::BeepOff, {}, "00 55 AA 1D 90 00"},
        {Command::Aux1E, {}, "00 55 AA 1E 90 00"},
        {Command::Aux1F, {}, "00 55 AA 1F 90 00"},
        {Command::SetErgometerPortSpeed, {4800}, "00 55 AA 20 90 C0 12 00"},
        {Command::SetErgometerPortSpeed, {9600}, "00 55 AA 20 90 80 25 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(Hex(EncodeCommand(c.code, c.params)), c.bytes);
    }
    // The table the tool reads covers every code but the pass-through, and no 0x16.
    EXPECT_EQ(CommandTable().size(), 31u);
    EXPECT_EQ(FindCommand("setleadgain")->code, Command::SetLeadGain);
    EXPECT_EQ(FindCommand("Aux16"), nullptr);
    for (const CommandInfo& info : CommandTable()) EXPECT_NE(static_cast<int>(info.code), 0x16);
}

TEST(Commands, ErgometerPortSpeedPerModel) {
    for (int model = 0; model <= 8; ++model) {
        SCOPED_TRACE(model);
        EXPECT_EQ(ErgometerPortSpeed(model), (model == 1 || model == 3 || model == 8) ? 4800 : 9600);
    }
}

ErgometerState State(int mode, const char* speed = "0000", const char* grade = "0000", const char* load = "000",
                     int target = 0, int ramp = 0, int gradeCode = 0) {
    ErgometerState s;
    s.runMode = static_cast<std::uint8_t>(mode);
    std::memcpy(s.speedDigits, speed, 4);
    std::memcpy(s.gradeDigits, grade, 4);
    std::memcpy(s.loadDigits, load, 3);
    s.targetSpeed = static_cast<std::uint16_t>(target);
    s.rampSpeed = static_cast<std::uint16_t>(ramp);
    s.gradeCode = static_cast<std::uint8_t>(gradeCode);
    return s;
}

TEST(Commands, ErgometerPassThroughEveryCase) {
    struct Case {
        const char* name;
        int model;
        ErgometerState state;
        int lastSentMode;
        const char* modeSwitch;  // "" = none
        bool aux1E;
        const char* data;  // "" = none
    };
    const Case cases[] = {
        {"7 running", 7, State(1, "0000", "0000", "125"), 0, "", false,
         "00 55 AA 21 90 05 00 A0 00 30 00 31 00 32 00 35 00 00 00 00"},
        {"7 paused", 7, State(2, "0000", "0000", "050"), 0, "", false,
         "00 55 AA 21 90 05 00 A0 00 30 00 30 00 35 00 30 00 00 00 00"},
        {"7 stopped", 7, State(0), 1, "", false, "00 55 AA 21 90 01 00 AA 00 00 00 00"},
        {"8 start", 8, State(1, "0000", "0000", "050"), 0, "00 55 AA 21 90 02 00 73 00 0D 00 00 00 00", true,
         "00 55 AA 21 90 05 00 57 00 30 00 35 00 30 00 0D 00 00 00 00"},
        {"8 running again", 8, State(1, "0000", "0000", "075"), 1, "", false,
         "00 55 AA 21 90 05 00 57 00 30 00 37 00 35 00 0D 00 00 00 00"},
        {"8 stop", 8, State(0), 1, "00 55 AA 21 90 02 00 46 00 0D 00 00 00 00", false,
         "00 55 AA 21 90 02 00 46 00 0D 00 00 00 00"},
        {"8 pause", 8, State(2), 1, "00 55 AA 21 90 02 00 46 00 0D 00 00 00 00", false,
         "00 55 AA 21 90 02 00 46 00 0D 00 00 00 00"},
        {"8 stopped at start", 8, State(0), 0, "", false, "00 55 AA 21 90 02 00 46 00 0D 00 00 00 00"},
        {"1 start", 1, State(1, "0017", "0100"), 0, "00 55 AA 21 90 01 00 A0 00 00 00 00", true,
         "00 55 AA 21 90 05 00 A3 00 30 00 30 00 31 00 37 00 05 00 A4 00 30 00 31 00 30 00 30 00 00"},
        {"3 start", 3, State(1, "0025", "0120"), 0, "00 55 AA 21 90 01 00 A1 00 00 00 00", true,
         "00 55 AA 21 90 05 00 A3 00 30 00 30 00 32 00 35 00 05 00 A4 00 30 00 31 00 32 00 30 00 00"},
        {"1 pause", 1, State(2), 1, "00 55 AA 21 90 01 00 A2 00 00 00 00", false,
         "00 55 AA 21 90 01 00 A2 00 00 00 00"},
        {"3 stop", 3, State(0), 2, "00 55 AA 21 90 01 00 AA 00 00 00 00", false, "00 55 AA 21 90 01 00 AA 00 00 00 00"},
        {"1 stopped at start", 1, State(0), 0, "", false, "00 55 AA 21 90 01 00 AA 00 00 00 00"},
        {"6 running 26 km/h", 6, State(1, "0000", "0000", "000", 390, 0, 20), 0, "", false,
         "00 55 AA 21 90 04 00 A0 00 01 00 04 00 14 00 00 00 00"},
        {"6 stopped", 6, State(0), 0, "", false, "00 55 AA 21 90 01 00 AA 00 00 00 00"},
        {"0 uses ramp speed", 0, State(1, "0000", "0000", "000", 41, 300, 5), 0, "", false,
         "00 55 AA 21 90 03 00 A0 00 2C 00 05 00 00 00 00"},
        {"5 ramp speed in tenths of km/h", 5, State(2, "0000", "0000", "000", 41, 300, 5), 0, "", false,
         "00 55 AA 21 90 03 00 A0 00 C8 00 05 00 00 00 00"},
        {"2 target speed", 2, State(1, "0000", "0000", "000", 41, 300, 0), 0, "", false,
         "00 55 AA 21 90 03 00 A0 00 29 00 00 00 00 00 00"},
        {"4 target speed", 4, State(1, "0000", "0000", "000", 60, 0, 24), 0, "", false,
         "00 55 AA 21 90 03 00 A0 00 3C 00 18 00 00 00 00"},
        {"4 stopped", 4, State(0), 0, "", false, "00 55 AA 21 90 01 00 AA 00 00 00 00"},
        {"unknown model", 9, State(1), 0, "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ErgometerPackets p = EncodeErgometer(c.model, c.state, static_cast<std::uint8_t>(c.lastSentMode));
        EXPECT_EQ(p.modeSwitch ? Hex(*p.modeSwitch) : "", c.modeSwitch);
        EXPECT_EQ(p.aux1E, c.aux1E);
        EXPECT_EQ(p.data ? Hex(*p.data) : "", c.data);
    }
}

TEST(Commands, PassThroughLengthsStayWithinTheTable) {
    for (int model = 0; model <= 8; ++model) {
        for (int mode = 0; mode <= 2; ++mode) {
            for (int last = 0; last <= 2; ++last) {
                const ErgometerPackets p = EncodeErgometer(model, State(mode, "9999", "9999", "999", 65535, 65535, 255),
                                                           static_cast<std::uint8_t>(last));
                for (const auto& packet : {p.modeSwitch, p.data}) {
                    if (!packet) continue;
                    EXPECT_GE(packet->size, 12) << model << mode;
                    EXPECT_LE(packet->size, 30) << model << mode;
                }
            }
        }
    }
}

}  // namespace
}  // namespace zorv
