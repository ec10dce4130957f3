#include "link/inbound_packets.h"

namespace zorv {
namespace {
void Word(std::vector<std::uint8_t>& out, std::uint16_t w) {
    out.push_back(static_cast<std::uint8_t>(w));
    out.push_back(static_cast<std::uint8_t>(w >> 8));
}
}  // namespace

void AppendHeader(std::vector<std::uint8_t>& out, PacketType type) {
    out.push_back(0x55);
    out.push_back(0xAA);
    Word(out, static_cast<std::uint16_t>(type));
}

void AppendFullFrame(std::vector<std::uint8_t>& out, std::span<const std::int16_t, 17> channels, std::uint16_t status) {
    AppendHeader(out, PacketType::FullFrame);
    for (std::int16_t s : channels) Word(out, static_cast<std::uint16_t>(s));
    Word(out, status);
}

void AppendShortFrame(std::vector<std::uint8_t>& out, std::span<const std::int16_t, 14> channels,
                      std::uint16_t status) {
    AppendHeader(out, PacketType::ShortFrame);
    for (std::int16_t s : channels) Word(out, static_cast<std::uint16_t>(s));
    Word(out, status);
}

void AppendBeatInterval(std::vector<std::uint8_t>& out, std::uint16_t interval) {
    AppendHeader(out, PacketType::BeatInterval);
    Word(out, interval);
}

void AppendAveragedComplex(std::vector<std::uint8_t>& out, std::uint16_t leadSlot,
                           std::span<const std::int16_t, 240> samples, std::span<const std::int16_t, 3> measurements) {
    AppendHeader(out, PacketType::AveragedComplex);
    Word(out, leadSlot);
    for (int p = 239; p >= 0; --p) Word(out, static_cast<std::uint16_t>(samples[p]));
    for (std::int16_t m : measurements) Word(out, static_cast<std::uint16_t>(m));
}

void AppendComplexSummary(std::vector<std::uint8_t>& out, std::uint16_t leadSlot,
                          std::span<const std::uint8_t, 80> samples, std::span<const std::int16_t, 3> values) {
    AppendHeader(out, PacketType::ComplexSummary);
    Word(out, leadSlot);
    for (int p = 79; p >= 0; --p) out.push_back(samples[p]);
    for (std::int16_t v : values) Word(out, static_cast<std::uint16_t>(v));
}

}  // namespace zorv
