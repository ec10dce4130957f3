#pragma once
// Wakes one consumer thread when a producer has queued work, at the cost of
// a system call only while the consumer really sleeps. std::atomic::wait
// spins with sched_yield before it sleeps, which at 200 hand-offs a second
// costs more than the work handed off; this sleeps on the futex at once.
//
// Thread contract: any number of threads may Notify; one consumer thread
// calls Seen and Wait.
//
//   for (;;) {
//       const auto seen = signal.Seen();
//       ...take everything queued...
//       if (stop) break;
//       signal.Wait(seen);  // returns at once if notified since Seen
//   }

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace zorv {

class WakeSignal {
  public:
    void Notify() {
        // Sequentially consistent on both sides: either the consumer sees
        // the new count before it sleeps, or the producer sees it asleep.
        count_.fetch_add(1, std::memory_order_seq_cst);
        if (sleeping_.load(std::memory_order_seq_cst))
            syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&count_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
                    0);
    }
    std::uint32_t Seen() const { return count_.load(std::memory_order_acquire); }
    // Sleeps until Notify was called after Seen returned `seen`.
    void Wait(std::uint32_t seen) {
        sleeping_.store(true, std::memory_order_seq_cst);
        while (count_.load(std::memory_order_seq_cst) == seen)
            syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&count_), FUTEX_WAIT_PRIVATE, seen, nullptr,
                    nullptr, 0);
        sleeping_.store(false, std::memory_order_relaxed);
    }

  private:
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    std::atomic<std::uint32_t> count_{0};
    std::atomic<bool> sleeping_{false};
};

}  // namespace zorv
