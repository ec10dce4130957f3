#pragma once
// The byte format of the remote monitoring stream. Every packet is 55 AA, a
// little-endian type word and a payload of fixed length per type; the
// stream is a plain concatenation of packets:
//
//   type    packet              bytes  sent
//   0x800A  exam header         54     once per station, first
//   0x8004  exam status         102    after the header; per beat interval; at close
//   0x8003  full frame          40     per full frame, as received (after settling)
//   0x8002  short frame         34     per short frame, likewise
//   0x8006  complex summary     92     per complex summary, as received
//
// Header (0x800A): 4 Modop, 5 exam kind Tipo, 6..9 FCMaxima, 10..13
// FCSubmaxima (first 4 characters of each), 14..53 patient name (first 40
// bytes as stored, Windows-1252).
//
// Status (0x8004): 4..5 beat interval (sample periods; 0 at connection and
// close), 6 exam minutes mod 60, 7 exam seconds, 8 phase (0xFF at close),
// 9 stage index, 10 exam kind, 11 heart-rate channel, 12..13 systolic and
// 14..15 diastolic pressure, 16 mains, 17 baseline, 18 muscle filter flags,
// 19 leads shown (13 or 3), 20..83 sixteen 4-byte sensitivity texts (lead
// positions 0..12, then three of zeros), 84..85 stage minutes and seconds,
// 86..87 time left in the stage, 88..101 stage name (14 bytes as stored).

#include <cstddef>
#include <cstdint>

#include "link/packet_parser.h"

namespace zorv {

// The frames and complex summaries are the amplifier's own packets,
// forwarded as received: their type words are the link's.
enum class RemotePacketType : std::uint16_t {
    ShortFrame = static_cast<std::uint16_t>(PacketType::ShortFrame),
    FullFrame = static_cast<std::uint16_t>(PacketType::FullFrame),
    ExamStatus = 0x8004,
    ComplexSummary = static_cast<std::uint16_t>(PacketType::ComplexSummary),
    ExamHeader = 0x800A,
};

constexpr std::size_t kRemoteHeaderBytes = 54;
constexpr std::size_t kRemoteStatusBytes = 102;
constexpr std::size_t kRemoteFullFrameBytes = 40;
constexpr std::size_t kRemoteShortFrameBytes = 34;
constexpr std::size_t kRemoteSummaryBytes = 92;
constexpr std::uint16_t kRemotePort = 3000;
constexpr std::uint8_t kRemoteClosePhase = 0xFF;

// Whole packet length of a type (header included), or 0 for a type the
// stream does not carry.
std::size_t RemotePacketLength(std::uint16_t type);

// What the header packet carries, as the records store it.
struct RemoteHeaderInfo {
    std::uint8_t modop = 0;     // SystemConfig Modop: 0 13 leads, 1 3 leads in effort
    std::uint8_t examKind = 0;  // ExamHeader Tipo
    char fcMaxima[4] = {};      // first 4 bytes of FCMaxima
    char fcSubmaxima[4] = {};   // first 4 bytes of FCSubmaxima
    char patient[40] = {};      // first 40 bytes of Paciente (Windows-1252)
};

// The exam status a status packet carries (all but the beat interval).
struct RemoteExamStatus {
    std::uint8_t examMinutes = 0, examSeconds = 0;  // exam clock, minutes mod 60
    std::uint8_t phase = 0;
    std::uint8_t stageIndex = 0;
    std::uint8_t examKind = 0;
    std::uint8_t rateChannel = 2;  // channel of the heart-rate meter
    std::uint16_t systolic = 0, diastolic = 0;
    bool mainsFilter = true, baselineFilter = false, muscleFilter = true;
    std::uint8_t leadCount = 13;   // 13, or 3 in 3-lead display
    char sensitivity[13][4] = {};  // " N ", "2N ", "N/2" with terminator
    std::uint8_t stageMinutes = 0, stageSeconds = 0;
    std::uint8_t leftMinutes = 0, leftSeconds = 0;  // time left in the stage
    char stageName[14] = {};                        // first 14 bytes as stored
};

void BuildHeaderPacket(const RemoteHeaderInfo& info, std::uint8_t (&out)[kRemoteHeaderBytes]);
// interval: the beat interval that caused the packet (0 at connection).
void BuildStatusPacket(const RemoteExamStatus& status, std::uint16_t interval, std::uint8_t (&out)[kRemoteStatusBytes]);
// The packet sent when the exam window closes: the status with phase 0xFF,
// beat interval 0 and the stage times 0.
void BuildCloseStatusPacket(const RemoteExamStatus& status, std::uint8_t (&out)[kRemoteStatusBytes]);

// Fields read back from packets (the station's side).
RemoteHeaderInfo ParseHeaderPacket(const std::uint8_t* packet);  // kRemoteHeaderBytes
struct RemoteStatusPacket {
    std::uint16_t interval = 0;
    RemoteExamStatus status;
};
RemoteStatusPacket ParseStatusPacket(const std::uint8_t* packet);  // kRemoteStatusBytes

}  // namespace zorv
