#pragma once
// Encoders of the packets the amplifier sends (55 AA, type, payload). The
// workstation only receives these; the encoders serve the virtual amplifier,
// the benchmarks and the tests. Each appends to `out`.

#include <cstdint>
#include <span>
#include <vector>

#include "link/packet_parser.h"

namespace zorv {

void AppendHeader(std::vector<std::uint8_t>& out, PacketType type);
// 17 channels (FullFrame) or 14 (ShortFrame) and the status word.
void AppendFullFrame(std::vector<std::uint8_t>& out, std::span<const std::int16_t, 17> channels, std::uint16_t status);
void AppendShortFrame(std::vector<std::uint8_t>& out, std::span<const std::int16_t, 14> channels, std::uint16_t status);
void AppendBeatInterval(std::vector<std::uint8_t>& out, std::uint16_t interval);
// `samples` in time order; the packet carries them last sample first.
void AppendAveragedComplex(std::vector<std::uint8_t>& out, std::uint16_t leadSlot,
                           std::span<const std::int16_t, 240> samples, std::span<const std::int16_t, 3> measurements);
// `samples` in time order; sent last first like the complex.
void AppendComplexSummary(std::vector<std::uint8_t>& out, std::uint16_t leadSlot,
                          std::span<const std::uint8_t, 80> samples, std::span<const std::int16_t, 3> values);

}  // namespace zorv
