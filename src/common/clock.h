#pragma once
// Time seams. Logic that waits or keeps deadlines takes a Clock and a Sleeper
// so a test can run minutes of exam time in milliseconds.

#include <atomic>
#include <cstdint>
#include <functional>

namespace zorv {

class Clock {
  public:
    virtual ~Clock() = default;
    // Monotonic milliseconds since an arbitrary origin.
    virtual std::int64_t NowMs() const = 0;
};

class Sleeper {
  public:
    virtual ~Sleeper() = default;
    virtual void SleepMs(int ms) = 0;
};

// The real monotonic clock and thread sleep.
class SystemClock final : public Clock, public Sleeper {
  public:
    std::int64_t NowMs() const override;
    void SleepMs(int ms) override;
    static SystemClock& Instance();
};

// A clock that moves only when told to. Sleeping advances it by the time
// slept and then runs the optional hook, which lets a test play the other
// thread (for example set a ready flag after the n-th poll). Thread-safe for
// reading the time.
class ManualClock final : public Clock, public Sleeper {
  public:
    explicit ManualClock(std::int64_t startMs = 0) : now_(startMs) {}
    std::int64_t NowMs() const override { return now_.load(std::memory_order_acquire); }
    void SleepMs(int ms) override;
    void Advance(std::int64_t ms) { now_.fetch_add(ms, std::memory_order_acq_rel); }
    // Back to `startMs` with no sleeps counted and no hook.
    void Reset(std::int64_t startMs = 0) {
        now_.store(startMs, std::memory_order_release);
        sleeps_ = 0;
        slept_ = 0;
        onSleep = nullptr;
    }

    // Called after every SleepMs with the number of sleeps so far.
    std::function<void(int sleepCount)> onSleep;
    int SleepCount() const { return sleeps_; }
    std::int64_t TotalSleptMs() const { return slept_; }

  private:
    std::atomic<std::int64_t> now_;
    int sleeps_ = 0;
    std::int64_t slept_ = 0;
};

}  // namespace zorv
