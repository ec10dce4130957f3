/*
 * Implements the station decoder. Feed appends bytes to one growing buffer, and Drain walks that
 * buffer from start_, delivering packets through the callback and stepping over bad bytes one at a
 * time. Skip is the only place that counts lost bytes and resynchronisations. Finish runs a last
 * Drain that may accept an unconfirmed packet, counts whatever is left as skipped, then Resets;
 * the counters keep growing across connections.
 */
#include "remote/station_stream.h"

#include "remote/remote_packets.h"

namespace zorv {

void StationStreamDecoder::Reset() {
    buffer_.clear();
    start_ = 0;
    skipping_ = false;
    inSync_ = false;
}

void StationStreamDecoder::Skip(std::size_t n) {
    // A run of consecutive skips counts once: resyncs_ grows only on the first skip after a
    // delivered packet or a Reset, and skipping_ stays set until Drain accepts a packet.
    if (!skipping_) ++resyncs_;
    skipping_ = true;
    inSync_ = false;
    skipped_ += n;
    start_ += n;
}

void StationStreamDecoder::Feed(const std::uint8_t* bytes, std::size_t n, const PacketFn& onPacket) {
    buffer_.insert(buffer_.end(), bytes, bytes + n);
    Drain(onPacket, false);
}

void StationStreamDecoder::Finish(const PacketFn& onPacket) {
    Drain(onPacket, true);
    // Whatever the final Drain could not form into a packet, for example 3 bytes of a header, is
    // counted as skipped before the buffer is dropped.
    if (start_ < buffer_.size()) Skip(buffer_.size() - start_);
    Reset();
}

void StationStreamDecoder::Drain(const PacketFn& onPacket, bool atEnd) {
    for (;;) {
        const std::size_t avail = buffer_.size() - start_;
        const std::uint8_t* p = buffer_.data() + start_;
        // Fewer than 2 bytes cannot show the 55 AA mark yet; they wait for the next Feed.
        if (avail < 2) break;
        if (p[0] != 0x55 || p[1] != 0xAA) {
            Skip(1);
            continue;
        }
        if (avail < 4) break;
        const std::uint16_t type = static_cast<std::uint16_t>(p[2] | (p[3] << 8));
        const std::size_t length = RemotePacketLength(type);
        // A type that RemotePacketLength does not know gives length 0, so the 55 AA is treated as
        // a chance match and the search moves on by one byte.
        if (length == 0) {
            Skip(1);
            continue;
        }
        if (avail < length) break;
        // The next packet must start right after this one. Only a packet
        // that follows a packet already accepted may be taken when the
        // bytes end right after it.
        const bool endsHere = avail == length && inSync_;
        // There are three outcomes. If the next mark is not yet here, the decoder waits, or
        // accepts the packet unconfirmed at the stream's end. If the bytes after the packet are
        // not 55 AA, the start was false. Otherwise the packet is delivered. Example: out of step
        // with exactly length bytes buffered, Feed waits and Finish accepts.
        if (!endsHere && avail < length + 2) {
            if (!atEnd) break;
        } else if (!endsHere && (p[length] != 0x55 || p[length + 1] != 0xAA)) {
            Skip(1);
            continue;
        }
        skipping_ = false;
        inSync_ = true;
        // The packet pointer points into buffer_; it is valid only during the call, because a
        // later Feed may reallocate the buffer and the erase below shifts its bytes.
        onPacket(type, p, length);
        start_ += length;
    }
    // Keep the buffer small: drop what was consumed.
    if (start_ > 0 && (start_ == buffer_.size() || start_ > 65536)) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
}

}  // namespace zorv
