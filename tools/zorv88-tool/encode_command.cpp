#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "link/commands.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {

void PrintPacket(std::FILE* out, const Packet& p) {
    for (std::size_t i = 0; i < p.size; ++i) std::fprintf(out, i ? " %02X" : "%02X", p.bytes[i]);
    std::fputc('\n', out);
}

// Decimal, or hexadecimal with 0x; the whole text must be a number.
std::optional<long> ParseNumber(const std::string& text, long min, long max) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? 16 : 10);
    if (errno != 0 || *end != 0 || v < min || v > max) return std::nullopt;
    return v;
}

// 1..width ASCII digits, left-padded with '0' to the field width.
bool ParseDigits(const std::string& text, char* field, std::size_t width) {
    if (text.empty() || text.size() > width) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    std::memset(field, '0', width);
    std::memcpy(field + (width - text.size()), text.data(), text.size());
    return true;
}

int Fail(std::FILE* err, const std::string& message) {
    std::fprintf(err, "zorv88-tool encode: %s\n", message.c_str());
    return 2;
}

int EncodeErgometerArgs(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    ErgometerState state;
    std::optional<long> model;
    long lastMode = 0;
    for (std::size_t i = 1; i < args.size(); i += 2) {
        const std::string& opt = args[i];
        if (i + 1 >= args.size()) return Fail(err, "option " + opt + " needs a value");
        const std::string& val = args[i + 1];
        auto number = [&](long min, long max) -> std::optional<long> {
            auto v = ParseNumber(val, min, max);
            if (!v)
                std::fprintf(err, "zorv88-tool encode: %s wants a number from %ld to %ld, not '%s'\n", opt.c_str(), min,
                             max, val.c_str());
            return v;
        };
        auto digits = [&](char* field, std::size_t width) {
            if (ParseDigits(val, field, width)) return true;
            std::fprintf(err, "zorv88-tool encode: %s wants 1 to %zu digits, not '%s'\n", opt.c_str(), width,
                         val.c_str());
            return false;
        };
        if (opt == "--model") {
            if (!(model = number(0, 8))) return 2;
        } else if (opt == "--run-mode") {
            auto v = number(0, 2);
            if (!v) return 2;
            state.runMode = static_cast<std::uint8_t>(*v);
        } else if (opt == "--last-mode") {
            auto v = number(0, 2);
            if (!v) return 2;
            lastMode = *v;
        } else if (opt == "--target-speed") {
            auto v = number(0, 65535);
            if (!v) return 2;
            state.targetSpeed = static_cast<std::uint16_t>(*v);
        } else if (opt == "--ramp-speed") {
            auto v = number(0, 65535);
            if (!v) return 2;
            state.rampSpeed = static_cast<std::uint16_t>(*v);
        } else if (opt == "--grade-code") {
            auto v = number(0, 255);
            if (!v) return 2;
            state.gradeCode = static_cast<std::uint8_t>(*v);
        } else if (opt == "--speed-digits") {
            if (!digits(state.speedDigits, 4)) return 2;
        } else if (opt == "--grade-digits") {
            if (!digits(state.gradeDigits, 4)) return 2;
        } else if (opt == "--load-digits") {
            if (!digits(state.loadDigits, 3)) return 2;
        } else {
            return Fail(err, "unknown option '" + opt + "'");
        }
    }
    if (!model) return Fail(err, "ergometer needs --model N (0..8)");
    const ErgometerPackets packets =
        EncodeErgometer(static_cast<int>(*model), state, static_cast<std::uint8_t>(lastMode));
    if (packets.modeSwitch) {
        PrintPacket(out, *packets.modeSwitch);
        if (packets.aux1E) PrintPacket(out, EncodeCommand(Command::Aux1E));
    }
    if (packets.data) PrintPacket(out, *packets.data);
    return 0;
}

}  // namespace

int RunEncode(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    if (args.empty()) return Fail(err, "give a command name (or --list)");
    if (args[0] == "--list") {
        for (const CommandInfo& c : CommandTable())
            std::fprintf(out, "%02X %s %d\n", static_cast<unsigned>(c.code), c.name, c.paramCount);
        std::fprintf(out, "21 ergometer (options)\n");
        return 0;
    }
    if (args[0] == "ergometer" || args[0] == "ErgometerPassThrough") return EncodeErgometerArgs(args, out, err);
    const CommandInfo* info = FindCommand(args[0]);
    if (!info) return Fail(err, "unknown command '" + args[0] + "'");
    if (args.size() - 1 != info->paramCount)
        return Fail(err, std::string(info->name) + " takes " + std::to_string(info->paramCount) + " parameter(s)");
    std::uint16_t p[2] = {0, 0};
    for (std::size_t i = 0; i < info->paramCount; ++i) {
        const long max = info->params[i] == ParamKind::Byte ? 255 : 65535;
        auto v = ParseNumber(args[1 + i], 0, max);
        if (!v)
            return Fail(err, "parameter '" + args[1 + i] + "' of " + info->name + " must be 0.." + std::to_string(max));
        p[i] = static_cast<std::uint16_t>(*v);
    }
    Packet packet;
    switch (info->paramCount) {
        case 0: packet = EncodeCommand(info->code); break;
        case 1: packet = EncodeCommand(info->code, {p[0]}); break;
        default: packet = EncodeCommand(info->code, {p[0], p[1]}); break;
    }
    PrintPacket(out, packet);
    return 0;
}

}  // namespace zorv::tool
