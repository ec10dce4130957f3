#pragma once
// Bounded single-producer, single-consumer rings of small records, for
// handing work from the link-reading side to a thread that may be slow.
// Push and Pop never allocate and never block.
//
// SpscRing — overflow policy: a record pushed into a full ring is dropped
// and counted; what is queued stays. For hand-offs that must not lose the
// order of what is queued (the caller decides what a refused record means).
//
// SpscLatestRing — overflow policy: the producer always writes; when the
// consumer has fallen a whole ring behind, the oldest records are lost and
// counted by the consumer, which goes on from the oldest still whole. For
// pictures, where the newest matters and a late consumer must never hold
// the producer back.
//
// Thread contract (both): one producer thread at a time calls Push, one
// consumer thread at a time calls Pop (callers serialise with their own
// locks where the thread may change); Dropped and Pushed may be read from
// anywhere.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zorv {

template <typename T, std::uint32_t Capacity>
class SpscRing {
    static_assert(Capacity > 0 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

  public:
    static constexpr std::uint32_t kCapacity = Capacity;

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
    // Records queued now (exact on either side's own thread, a snapshot elsewhere).
    std::uint32_t Size() const {
        return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire);
    }

  private:
    T items_[Capacity] = {};
    std::atomic<std::uint32_t> head_{0};  // consumer
    std::atomic<std::uint32_t> tail_{0};  // producer
    std::atomic<std::uint64_t> dropped_{0};
};

// A sequence-locked slot per record: the producer marks the slot odd while
// it writes and even when done; the consumer keeps a copy only when the
// slot held the same even mark before and after it copied. The record is
// moved in 8-byte words through atomic accesses, so a copy overlapping a
// write is detected, never a data race.
template <typename T, std::uint32_t Capacity>
class SpscLatestRing {
    static_assert(Capacity > 0 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");
    static_assert(std::is_trivially_copyable_v<T>, "records are copied as words");
    static constexpr std::size_t kWords = (sizeof(T) + 7) / 8;

  public:
    static constexpr std::uint32_t kCapacity = Capacity;

    void Push(const T& item) {
        std::uint64_t words[kWords] = {};
        std::memcpy(words, &item, sizeof(T));
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        Slot& slot = slots_[tail % Capacity];
        // Each word is a release store, so a consumer that sees any new
        // word also sees the odd mark before it (no fences: the thread
        // sanitizer does not model them).
        slot.seq.store(2 * tail + 1, std::memory_order_relaxed);
        for (std::size_t i = 0; i < kWords; ++i)
            std::atomic_ref<std::uint64_t>(slot.words[i]).store(words[i], std::memory_order_release);
        slot.seq.store(2 * tail + 2, std::memory_order_release);
        tail_.store(tail + 1, std::memory_order_release);
    }
    bool Pop(T* item) {
        for (;;) {
            std::uint64_t head = head_.load(std::memory_order_relaxed);
            const std::uint64_t tail = tail_.load(std::memory_order_acquire);
            if (head == tail) return false;
            if (tail - head > Capacity) {
                // A whole ring behind: the oldest were written over.
                dropped_.fetch_add(tail - head - Capacity, std::memory_order_relaxed);
                head = tail - Capacity;
            }
            Slot& slot = slots_[head % Capacity];
            const std::uint64_t before = slot.seq.load(std::memory_order_acquire);
            std::uint64_t words[kWords];
            for (std::size_t i = 0; i < kWords; ++i)
                words[i] = std::atomic_ref<std::uint64_t>(slot.words[i]).load(std::memory_order_acquire);
            const std::uint64_t after = slot.seq.load(std::memory_order_relaxed);
            head_.store(head + 1, std::memory_order_relaxed);
            if (before != 2 * head + 2 || after != before) {
                // Written over while it was being copied: lost as well.
                dropped_.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            std::memcpy(static_cast<void*>(item), words, sizeof(T));
            return true;
        }
    }
    std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
    std::uint64_t Pushed() const { return tail_.load(std::memory_order_acquire); }

  private:
    struct Slot {
        std::atomic<std::uint64_t> seq{0};
        alignas(8) std::uint64_t words[kWords] = {};
    };
    Slot slots_[Capacity];
    std::atomic<std::uint64_t> head_{0};  // consumer
    std::atomic<std::uint64_t> tail_{0};  // producer
    std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace zorv
