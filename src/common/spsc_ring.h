#pragma once
// A bounded single-producer, single-consumer ring of small records, for
// handing work from the acquisition side to a thread that may be slow.
// Push and Pop never allocate and never block. Overflow policy: a record
// pushed into a full ring is dropped and counted; what is queued stays.
//
// Thread contract: one producer thread at a time calls Push, one consumer
// thread at a time calls Pop (callers serialise with their own locks where
// the thread may change); Dropped may be read from anywhere.

#include <atomic>
#include <cstdint>

namespace zorv {

template <typename T, std::uint32_t Capacity>
class SpscRing {
    static_assert(Capacity > 0 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

  public:
    bool Push(const T& item) {
        const std::uint32_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) >= Capacity) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        items_[tail % Capacity] = item;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }
    bool Pop(T* item) {
        const std::uint32_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) return false;
        *item = items_[head % Capacity];
        head_.store(head + 1, std::memory_order_release);
        return true;
    }
    std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

  private:
    T items_[Capacity] = {};
    std::atomic<std::uint32_t> head_{0};  // consumer
    std::atomic<std::uint32_t> tail_{0};  // producer
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace zorv
