#pragma once
// The hand-off of the remote monitoring stream: a byte ring of 64 KiB from
// the thread that feeds the packet parser to the server thread. The
// producer never waits: it writes its bytes and moves on. Overflow policy:
// when the consumer falls more than 64 KiB behind, the oldest unsent bytes
// are lost (the station resynchronises on 55 AA); the consumer finds out
// when it takes, skips them and counts them.
//
// Thread contract: one producer thread at a time calls Write (the thread
// feeding the parser, under the parse lock); one consumer thread (the server
// thread) calls Take, SkipToNow and LostBytes. Written may be read anywhere.
//
// The bytes are atomics (plain moves on x86) and the producer announces how
// far it is about to write before it writes (a sequence lock in bytes), so
// a consumer that copied bytes the producer was overwriting at the same
// moment finds out and discards them instead of sending torn data.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zorv {

class ByteHandoffRing {
  public:
    static constexpr std::uint32_t kCapacity = 65536;

    // Producer. n must not exceed kCapacity. Allocation-free, lock-free.
    void Write(const std::uint8_t* bytes, std::size_t n) {
        const std::uint64_t w = written_.load(std::memory_order_relaxed);
        reserved_.store(w + n, std::memory_order_relaxed);
        // Release per byte: a consumer that sees any of these bytes also
        // sees the reservation made before them.
        for (std::size_t i = 0; i < n; ++i) bytes_[(w + i) & kMask].store(bytes[i], std::memory_order_release);
        written_.store(w + n, std::memory_order_release);
    }

    // Consumer: moves up to `max` of the oldest unsent bytes to `out` and
    // returns how many. Bytes overwritten before they could be taken are
    // skipped and added to LostBytes.
    std::size_t Take(std::uint8_t* out, std::size_t max) {
        const std::uint64_t w = written_.load(std::memory_order_acquire);
        if (w - read_ > kCapacity) Lose(w - kCapacity - read_);
        std::size_t n = static_cast<std::size_t>(w - read_ < max ? w - read_ : max);
        for (std::size_t i = 0; i < n; ++i) out[i] = bytes_[(read_ + i) & kMask].load(std::memory_order_acquire);
        // Whatever lies below reserved - capacity may have been overwritten
        // while it was being copied.
        const std::uint64_t r = reserved_.load(std::memory_order_relaxed);
        const std::uint64_t validFrom = r > kCapacity ? r - kCapacity : 0;
        if (read_ < validFrom) {
            const std::uint64_t torn = validFrom - read_ < n ? validFrom - read_ : n;
            Lose(torn);
            n -= static_cast<std::size_t>(torn);
            for (std::size_t i = 0; i < n; ++i) out[i] = out[i + torn];
        }
        read_ += n;
        return n;
    }

    // Consumer: forgets everything written so far (a new station receives
    // nothing older than its connection).
    void SkipToNow() { read_ = written_.load(std::memory_order_acquire); }
    // Consumer: bytes written and not taken yet (may exceed the capacity).
    std::uint64_t Backlog() const { return written_.load(std::memory_order_acquire) - read_; }
    std::uint64_t LostBytes() const { return lost_.load(std::memory_order_relaxed); }
    std::uint64_t Written() const { return written_.load(std::memory_order_acquire); }

  private:
    static constexpr std::uint64_t kMask = kCapacity - 1;
    void Lose(std::uint64_t n) {
        read_ += n;
        lost_.fetch_add(n, std::memory_order_relaxed);
    }

    std::atomic<std::uint8_t> bytes_[kCapacity];  // zero from construction (C++20)
    std::atomic<std::uint64_t> reserved_{0};      // producer: end of the write in progress
    std::atomic<std::uint64_t> written_{0};       // producer: bytes written so far
    std::uint64_t read_ = 0;                      // consumer only
    std::atomic<std::uint64_t> lost_{0};          // consumer writes
};

}  // namespace zorv
