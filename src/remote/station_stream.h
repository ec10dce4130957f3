#pragma once
// The station's side of the remote monitoring stream: splits the bytes into
// packets. Bytes may be missing (the workstation's queue lost its oldest
// bytes, or the connection broke), so the decoder hunts for 55 AA followed
// by a known type, and after a resynchronisation accepts a packet only when
// the bytes after it start the next packet: a 55 AA inside a frame's
// samples does not pass for a packet. Once in step, a packet that ends
// where the bytes received so far end is delivered at once (no waiting for
// the next one). Every run of skipped bytes counts as
// one resynchronisation.
//
// Threads: one thread feeds a decoder.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zorv {

class StationStreamDecoder {
  public:
    // packet: the whole packet (55 AA type payload), length by its type.
    using PacketFn = std::function<void(std::uint16_t type, const std::uint8_t* packet, std::size_t length)>;

    void Feed(const std::uint8_t* bytes, std::size_t n, const PacketFn& onPacket);
    // The stream ended: a complete packet still waiting for the next one's
    // start is delivered; anything shorter is dropped.
    void Finish(const PacketFn& onPacket);
    // Forget everything buffered (a new connection).
    void Reset();

    std::uint64_t Resyncs() const { return resyncs_; }
    std::uint64_t SkippedBytes() const { return skipped_; }

  private:
    void Drain(const PacketFn& onPacket, bool atEnd);
    void Skip(std::size_t n);

    std::vector<std::uint8_t> buffer_;
    std::size_t start_ = 0;
    bool skipping_ = false;
    bool inSync_ = false;  // the last packet was accepted and nothing skipped since
    std::uint64_t resyncs_ = 0, skipped_ = 0;
};

}  // namespace zorv
