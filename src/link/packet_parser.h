#pragma once
// Receive parser of the amplifier byte stream: a nine-state machine fed one
// byte at a time. Inbound packets are 55 AA, a little-endian type word and a
// payload whose length the type fixes; there is no length field and no
// checksum, so a lost byte is made good by the next packet's bytes and the
// stream realigns after it.
//
// Thread contract: exactly one thread feeds ParseByte at a time (normally the
// acquisition thread, during program loading the loader); callers hold
// LinkStores::parseMutex around each read-and-parse step. ParseByte does a
// constant amount of work per byte and never allocates.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "common/spsc_ring.h"
#include "link/beat_log.h"
#include "link/link_state.h"
#include "link/remote_sink.h"
#include "link/stores.h"

namespace zorv {

class Sound;

enum class PacketType : std::uint16_t {
    AwaitingProgram = 0x8001,
    ProgramRunning = 0x80AA,
    ShortFrame = 0x8002,
    FullFrame = 0x8003,
    BeatInterval = 0x8004,
    AveragedComplex = 0x8005,
    ComplexSummary = 0x8006,
};

const char* PacketTypeName(PacketType type);
// Payload bytes of a known type, or -1.
int PayloadLength(std::uint16_t type);

constexpr int kMaxPayload = 488;

// Optional observer of handled packets (the command-line parser, tests). It
// is called after the packet took effect on the stores, with the payload as
// the parser holds it (frame channels already zeroed while settling).
class PacketObserver {
  public:
    virtual ~PacketObserver() = default;
    virtual void OnPacket(PacketType type, const std::uint8_t* payload, std::size_t length) = 0;
};

// What a beat asks for that is too slow to do under the parse lock: a line
// in the beat-interval file of the exam state at the time of the beat, and
// the QRS beep.
struct DeferredBeat {
    std::uint16_t interval = 0;
    std::int16_t examKind = 0, phase = 0, stageIndex = 0;
    bool beep = false;
};

// Deferred beats go through a bounded ring. Producer: the thread feeding
// the parser, under the parse lock. Consumer: whoever runs RunDeferredWork,
// under the parser's drain lock. At 300 bpm the ring holds 12 s of beats,
// so a drop means nobody drained for that long.
using DeferredBeatQueue = SpscRing<DeferredBeat, 64>;

// Counts kept by the feeding thread, for diagnostics and tools.
struct ParserStats {
    std::uint64_t frames = 0;
    std::uint64_t beatIntervals = 0;
    std::uint64_t complexes = 0;
    std::uint64_t summaries = 0;
    std::uint64_t awaitingProgram = 0;
    std::uint64_t programRunning = 0;
    // Bytes dropped while hunting for 55 AA, and the four header bytes of
    // packets of unknown type.
    std::uint64_t skippedBytes = 0;
};

class PacketParser {
  public:
    PacketParser(LinkState& link, LinkStores& stores, LiveExamStatus& exam, BeatIntervalLog& beatLog, Sound* sound);

    void ParseByte(std::uint8_t b);
    void Parse(const std::uint8_t* bytes, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) ParseByte(bytes[i]);
    }
    // Writes the beat-interval lines and plays the beeps of the beats parsed
    // so far. Call it after releasing the parse lock; any thread. Another
    // thread already draining makes it return at once. Allocation-free.
    void RunDeferredWork();
    std::uint64_t DeferredDropped() const { return deferred_.Dropped(); }

    // Back to hunting for 55 AA (StartAcquisition).
    void Reset() { state_ = 0; }
    int State() const { return state_; }

    void SetRemoteSink(RemoteMonitorSink* sink) { remote_.store(sink, std::memory_order_release); }
    void SetObserver(PacketObserver* observer) { observer_ = observer; }
    const ParserStats& Stats() const { return stats_; }

  private:
    void HandleFrame(int channels);
    void HandleBeatInterval();
    void HandleComplex();
    void HandleSummary();

    LinkState& link_;
    LinkStores& stores_;
    LiveExamStatus& exam_;
    BeatIntervalLog& beatLog_;
    Sound* sound_;
    std::atomic<RemoteMonitorSink*> remote_{nullptr};
    PacketObserver* observer_ = nullptr;
    DeferredBeatQueue deferred_;
    std::mutex drain_;

    int state_ = 0;
    std::uint16_t type_ = 0;
    int count_ = 0;
    int expected_ = 0;
    // Packet as received: 55 AA, type, then the payload.
    std::uint8_t packet_[4 + kMaxPayload] = {0x55, 0xAA};
    ParserStats stats_;
};

}  // namespace zorv
