/*
 * Builds and reads the fixed-layout packets of the remote stream at the offsets the header lists.
 * The builders fill a caller's array of exactly the packet's size. The parsers read the same
 * offsets from a pointer that the caller must back with a whole packet; they check neither the
 * head, the type nor the length.
 */
#include "remote/remote_packets.h"

#include <cstring>

namespace zorv {

namespace {

// The head of every packet, with the type low byte first: 0x8004 goes out as 55 AA 04 80.
void PutHead(std::uint8_t* out, RemotePacketType type) {
    const auto t = static_cast<std::uint16_t>(type);
    out[0] = 0x55;
    out[1] = 0xAA;
    out[2] = static_cast<std::uint8_t>(t & 0xFF);
    out[3] = static_cast<std::uint8_t>(t >> 8);
}

// Little-endian, as is every 16-bit field of the stream: 0x1234 is written as 34 12, and GetU16
// reads it back.
void PutU16(std::uint8_t* out, std::uint16_t v) {
    out[0] = static_cast<std::uint8_t>(v & 0xFF);
    out[1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint16_t GetU16(const std::uint8_t* in) { return static_cast<std::uint16_t>(in[0] | (in[1] << 8)); }

}  // namespace

// Frame and summary lengths are the link's payload length plus the four head bytes; the two
// packets built here have their fixed sizes; any other type word gives 0.
std::size_t RemotePacketLength(std::uint16_t type) {
    switch (static_cast<RemotePacketType>(type)) {
        case RemotePacketType::ShortFrame:
        case RemotePacketType::FullFrame:
        case RemotePacketType::ComplexSummary: return 4 + static_cast<std::size_t>(PayloadLength(type));
        case RemotePacketType::ExamStatus: return kRemoteStatusBytes;
        case RemotePacketType::ExamHeader: return kRemoteHeaderBytes;
    }
    return 0;
}

void BuildHeaderPacket(const RemoteHeaderInfo& info, std::uint8_t (&out)[kRemoteHeaderBytes]) {
    PutHead(out, RemotePacketType::ExamHeader);
    out[4] = info.modop;
    out[5] = info.examKind;
    // These are fixed-length raw copies with no terminator added, so a 40-byte name fills its
    // field with no NUL.
    std::memcpy(out + 6, info.fcMaxima, 4);
    std::memcpy(out + 10, info.fcSubmaxima, 4);
    std::memcpy(out + 14, info.patient, 40);
}

void BuildStatusPacket(const RemoteExamStatus& s, std::uint16_t interval, std::uint8_t (&out)[kRemoteStatusBytes]) {
    PutHead(out, RemotePacketType::ExamStatus);
    PutU16(out + 4, interval);
    out[6] = s.examMinutes;
    out[7] = s.examSeconds;
    out[8] = s.phase;
    out[9] = s.stageIndex;
    out[10] = s.examKind;
    out[11] = s.rateChannel;
    PutU16(out + 12, s.systolic);
    PutU16(out + 14, s.diastolic);
    out[16] = s.mainsFilter ? 1 : 0;
    out[17] = s.baselineFilter ? 1 : 0;
    out[18] = s.muscleFilter ? 1 : 0;
    out[19] = s.leadCount;
    std::memcpy(out + 20, s.sensitivity, 13 * 4);
    // Bytes 72..83 are zeroed for the three unused lead positions, so the stage times always start
    // at 84.
    std::memset(out + 20 + 13 * 4, 0, 3 * 4);
    out[84] = s.stageMinutes;
    out[85] = s.stageSeconds;
    out[86] = s.leftMinutes;
    out[87] = s.leftSeconds;
    std::memcpy(out + 88, s.stageName, 14);
}

void BuildCloseStatusPacket(const RemoteExamStatus& status, std::uint8_t (&out)[kRemoteStatusBytes]) {
    // Works on a copy, so the caller's status keeps its phase and stage times.
    RemoteExamStatus s = status;
    s.phase = kRemoteClosePhase;
    s.stageMinutes = s.stageSeconds = s.leftMinutes = s.leftSeconds = 0;
    BuildStatusPacket(s, 0, out);
}

RemoteHeaderInfo ParseHeaderPacket(const std::uint8_t* p) {
    RemoteHeaderInfo info;
    info.modop = p[4];
    info.examKind = p[5];
    std::memcpy(info.fcMaxima, p + 6, 4);
    std::memcpy(info.fcSubmaxima, p + 10, 4);
    std::memcpy(info.patient, p + 14, 40);
    return info;
}

RemoteStatusPacket ParseStatusPacket(const std::uint8_t* p) {
    RemoteStatusPacket r;
    RemoteExamStatus& s = r.status;
    r.interval = GetU16(p + 4);
    s.examMinutes = p[6];
    s.examSeconds = p[7];
    s.phase = p[8];
    s.stageIndex = p[9];
    s.examKind = p[10];
    s.rateChannel = p[11];
    s.systolic = GetU16(p + 12);
    s.diastolic = GetU16(p + 14);
    s.mainsFilter = p[16] != 0;
    s.baselineFilter = p[17] != 0;
    s.muscleFilter = p[18] != 0;
    s.leadCount = p[19];
    // Bytes 72..83, the zeroed positions, are not read back.
    std::memcpy(s.sensitivity, p + 20, 13 * 4);
    s.stageMinutes = p[84];
    s.stageSeconds = p[85];
    s.leftMinutes = p[86];
    s.leftSeconds = p[87];
    std::memcpy(s.stageName, p + 88, 14);
    return r;
}

}  // namespace zorv
