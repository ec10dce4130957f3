#include "link/packet_parser.h"

#include "common/byte_record.h"
#include "common/sound.h"

namespace zorv {

const char* PacketTypeName(PacketType type) {
    switch (type) {
        case PacketType::AwaitingProgram: return "AwaitingProgram";
        case PacketType::ProgramRunning: return "ProgramRunning";
        case PacketType::ShortFrame: return "ShortFrame";
        case PacketType::FullFrame: return "FullFrame";
        case PacketType::BeatInterval: return "BeatInterval";
        case PacketType::AveragedComplex: return "AveragedComplex";
        case PacketType::ComplexSummary: return "ComplexSummary";
    }
    return "Unknown";
}

int PayloadLength(std::uint16_t type) {
    switch (static_cast<PacketType>(type)) {
        case PacketType::AwaitingProgram:
        case PacketType::ProgramRunning: return 0;
        case PacketType::ShortFrame: return 30;
        case PacketType::FullFrame: return 36;
        case PacketType::BeatInterval: return 2;
        case PacketType::AveragedComplex: return 488;
        case PacketType::ComplexSummary: return 88;
    }
    return -1;
}

PacketParser::PacketParser(LinkState& link, LinkStores& stores, LiveExamStatus& exam, BeatIntervalLog& beatLog,
                           Sound* sound)
    : link_(link), stores_(stores), exam_(exam), beatLog_(beatLog), sound_(sound) {}

void PacketParser::ParseByte(std::uint8_t b) {
    switch (state_) {
        case 0:
            if (b == 0x55)
                state_ = 1;
            else
                ++stats_.skippedBytes;
            return;
        case 1:
            // A second 0x55 does not restart the sync: the pair is dropped.
            if (b == 0xAA) {
                state_ = 2;
            } else {
                state_ = 0;
                stats_.skippedBytes += 2;
            }
            return;
        case 2:
            type_ = b;
            state_ = 3;
            return;
        case 3: {
            type_ = static_cast<std::uint16_t>(type_ | (b << 8));
            packet_[2] = static_cast<std::uint8_t>(type_);
            packet_[3] = b;
            count_ = 0;
            state_ = 0;
            switch (static_cast<PacketType>(type_)) {
                case PacketType::AwaitingProgram:
                    link_.programRunning.store(false, std::memory_order_release);
                    ++stats_.awaitingProgram;
                    if (observer_) observer_->OnPacket(PacketType::AwaitingProgram, packet_ + 4, 0);
                    return;
                case PacketType::ProgramRunning:
                    link_.programRunning.store(true, std::memory_order_release);
                    link_.failureReported.store(false, std::memory_order_release);
                    ++stats_.programRunning;
                    if (observer_) observer_->OnPacket(PacketType::ProgramRunning, packet_ + 4, 0);
                    return;
                case PacketType::FullFrame:
                    state_ = 4;
                    expected_ = 36;
                    return;
                case PacketType::ShortFrame:
                    state_ = 5;
                    expected_ = 30;
                    return;
                case PacketType::BeatInterval:
                    state_ = 6;
                    expected_ = 2;
                    return;
                case PacketType::AveragedComplex:
                    state_ = 7;
                    expected_ = 488;
                    return;
                case PacketType::ComplexSummary:
                    state_ = 8;
                    expected_ = 88;
                    return;
            }
            stats_.skippedBytes += 4;
            return;
        }
        default:
            packet_[4 + count_++] = b;
            if (count_ < expected_) return;
            switch (state_) {
                case 4: HandleFrame(17); break;
                case 5: HandleFrame(14); break;
                case 6: HandleBeatInterval(); break;
                case 7: HandleComplex(); break;
                case 8: HandleSummary(); break;
            }
            state_ = 0;
            return;
    }
}

void PacketParser::HandleFrame(int channels) {
    std::uint8_t* payload = packet_ + 4;
    SampleRing& ring = stores_.ring;
    const std::uint32_t n = ring.framesWritten.load(std::memory_order_relaxed);
    if (n < kSettlingFrames) {
        for (int c = 0; c < channels * 2; ++c) payload[c] = 0;
    }
    const std::uint32_t slot = n % kRingFrames;
    for (int c = 0; c < channels; ++c) ring.samples[c][slot] = ReadLE16s(payload + 2 * c);
    stores_.statusWord.store(ReadLE16(payload + 2 * channels), std::memory_order_release);
    ring.framesWritten.store(n + 1, std::memory_order_release);
    ++stats_.frames;
    if (RemoteMonitorSink* sink = remote_.load(std::memory_order_acquire))
        sink->ForwardPacket(packet_, 4 + static_cast<std::size_t>(expected_));
    if (observer_)
        observer_->OnPacket(channels == 17 ? PacketType::FullFrame : PacketType::ShortFrame, payload, expected_);
}

void PacketParser::HandleBeatInterval() {
    const std::uint16_t interval = ReadLE16(packet_ + 4);
    stores_.lastBeatInterval.store(interval, std::memory_order_release);
    stores_.beatCount.fetch_add(1, std::memory_order_acq_rel);
    ++stats_.beatIntervals;
    DeferredBeat beat;
    beat.interval = interval;
    beat.examKind = static_cast<std::int16_t>(exam_.examKind.load(std::memory_order_acquire));
    beat.phase = static_cast<std::int16_t>(exam_.phase.load(std::memory_order_acquire));
    beat.stageIndex = static_cast<std::int16_t>(exam_.stageIndex.load(std::memory_order_acquire));
    beat.beep = sound_ && exam_.qrsBeep.load(std::memory_order_acquire);
    deferred_.Push(beat);
    if (RemoteMonitorSink* sink = remote_.load(std::memory_order_acquire)) sink->ForwardBeatInterval(interval);
    if (observer_) observer_->OnPacket(PacketType::BeatInterval, packet_ + 4, 2);
}

void PacketParser::HandleComplex() {
    const std::uint8_t* payload = packet_ + 4;
    std::uint16_t slot = ReadLE16(payload);
    if (slot > kSlotCount - 1) slot = kSlotCount - 1;
    std::int16_t* dst = stores_.complexes.slot[slot];
    // The amplifier sends the complex last sample first.
    for (int p = 0; p < kComplexSamples; ++p) dst[kComplexSamples - 1 - p] = ReadLE16s(payload + 2 * (1 + p));
    for (int m = 0; m < 3; ++m) dst[kComplexSamples + m] = ReadLE16s(payload + 2 * (241 + m));
    stores_.complexes.ready[slot].store(true, std::memory_order_release);
    ++stats_.complexes;
    if (observer_) observer_->OnPacket(PacketType::AveragedComplex, payload, 488);
}

void PacketParser::HandleSummary() {
    const std::uint8_t* payload = packet_ + 4;
    std::uint16_t slot = ReadLE16(payload);
    if (slot > kSlotCount - 1) slot = kSlotCount - 1;
    SummaryStore::Slot& dst = stores_.summaries.slot[slot];
    for (int p = 0; p < kSummarySamples; ++p) dst.samples[kSummarySamples - 1 - p] = payload[2 + p];
    for (int v = 0; v < 3; ++v) dst.values[v] = ReadLE16s(payload + 82 + 2 * v);
    stores_.summaries.ready[slot].store(true, std::memory_order_release);
    ++stats_.summaries;
    if (RemoteMonitorSink* sink = remote_.load(std::memory_order_acquire)) sink->ForwardPacket(packet_, 92);
    if (observer_) observer_->OnPacket(PacketType::ComplexSummary, payload, 88);
}

void PacketParser::RunDeferredWork() {
    std::unique_lock lock(drain_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    DeferredBeat beat;
    while (deferred_.Pop(&beat)) {
        if (beat.beep && sound_) sound_->Beep(1100, 100);
        beatLog_.Append(beat.interval, beat.examKind, beat.phase, beat.stageIndex);
    }
}

}  // namespace zorv
