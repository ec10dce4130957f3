#pragma once
// The virtual amplifier seen through a USB serial converter: open, write,
// queue status, read and purge with D2XX-style statuses, the amplifier's
// time following a Clock (the real one for live use, a manual one for tests
// that run an exam as fast as they like). Thread-safe: the acquisition
// thread may read while the window thread writes.

#include <cstdint>
#include <mutex>
#include <string>

#include "amplifier.h"
#include "common/clock.h"
#include "link/usb_converter.h"

namespace zorv::vamp {

class VirtualAmpPort {
  public:
    VirtualAmpPort(VirtualAmplifier& amp, const Clock& clock);

    static constexpr const char* kDescription = "ZORV88 V2 - QTL";

    int Open();
    int Close();
    bool IsOpen() const;
    int Write(const std::uint8_t* data, std::uint32_t length, std::uint32_t* written);
    int QueueStatus(std::uint32_t* count);
    int Read(std::uint8_t* data, std::uint32_t length, std::uint32_t* got);
    int Purge();

    // Brings the amplifier up to the clock's time (done by every call).
    void Sync();
    // Runs f(amplifier) under the port's lock.
    template <typename F>
    auto WithAmplifier(F f) {
        std::lock_guard lock(mutex_);
        SyncLocked();
        return f(amp_);
    }

  private:
    void SyncLocked();
    int CheckLocked() const;
    std::uint32_t VisibleLocked();

    mutable std::mutex mutex_;
    VirtualAmplifier& amp_;
    const Clock& clock_;
    std::int64_t startMs_;
    bool open_ = false;
    int openGeneration_ = 0;
    std::int64_t burstIndex_ = -1;
    std::size_t released_ = 0;
};

}  // namespace zorv::vamp
