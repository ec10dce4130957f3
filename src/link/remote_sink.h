#pragma once
// The hand-off from the packet parser to the remote monitor. The parser
// calls it on the thread that feeds it, once per forwarded packet; an
// implementation must copy what it needs and return at once (it may drop a
// packet when its queue is full, but never block the parser).

#include <cstddef>
#include <cstdint>

namespace zorv {

class RemoteMonitorSink {
  public:
    virtual ~RemoteMonitorSink() = default;
    // A frame packet (55 AA type and payload, channels already zeroed during
    // settling: 40 bytes for a full frame, 34 for a short one) or a complex
    // summary packet as received (92 bytes).
    virtual void ForwardPacket(const std::uint8_t* bytes, std::size_t length) = 0;
    // A beat interval arrived; the monitor builds its exam-status packet from
    // it and the current exam state.
    virtual void ForwardBeatInterval(std::uint16_t interval) = 0;
};

}  // namespace zorv
