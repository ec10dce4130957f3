#include "port.h"

#include <cmath>

namespace zorv::vamp {

VirtualAmpPort::VirtualAmpPort(VirtualAmplifier& amp, const Clock& clock)
    : amp_(amp), clock_(clock), startMs_(clock.NowMs()) {}

void VirtualAmpPort::Sync() {
    std::lock_guard lock(mutex_);
    SyncLocked();
}

void VirtualAmpPort::SyncLocked() { amp_.AdvanceTo(static_cast<double>(clock_.NowMs() - startMs_) / 1000.0); }

int VirtualAmpPort::Open() {
    std::lock_guard lock(mutex_);
    SyncLocked();
    const LinkCondition c = amp_.Condition();
    if (c.unplugged) return FT_DEVICE_NOT_FOUND;
    open_ = true;
    openGeneration_ = c.plugGeneration;
    return FT_OK;
}

int VirtualAmpPort::Close() {
    std::lock_guard lock(mutex_);
    if (!open_) return FT_DEVICE_NOT_OPENED;
    open_ = false;
    return FT_OK;
}

bool VirtualAmpPort::IsOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
}

int VirtualAmpPort::CheckLocked() const {
    if (!open_) return FT_DEVICE_NOT_OPENED;
    const LinkCondition c = amp_.Condition();
    // Once unplugged, a handle stays dead until the converter is opened again.
    if (c.unplugged || c.plugGeneration != openGeneration_) return FT_IO_ERROR;
    return FT_OK;
}

int VirtualAmpPort::Write(const std::uint8_t* data, std::uint32_t length, std::uint32_t* written) {
    std::lock_guard lock(mutex_);
    SyncLocked();
    *written = 0;
    if (const int s = CheckLocked()) return s;
    amp_.Receive(data, length, amp_.Now(), true);
    *written = length;
    return FT_OK;
}

std::uint32_t VirtualAmpPort::VisibleLocked() {
    const LinkCondition c = amp_.Condition();
    const std::size_t pending = amp_.Pending();
    if (c.burstPeriodMs <= 0) {
        released_ = pending;
        return static_cast<std::uint32_t>(pending);
    }
    // Bursty delivery: bytes show up only at the start of each period.
    const std::int64_t index = static_cast<std::int64_t>(std::floor(amp_.Now() * 1000.0 / c.burstPeriodMs));
    if (index != burstIndex_) {
        burstIndex_ = index;
        released_ = pending;
    }
    if (released_ > pending) released_ = pending;
    return static_cast<std::uint32_t>(released_);
}

int VirtualAmpPort::QueueStatus(std::uint32_t* count) {
    std::lock_guard lock(mutex_);
    SyncLocked();
    *count = 0;
    if (const int s = CheckLocked()) return s;
    *count = VisibleLocked();
    return FT_OK;
}

int VirtualAmpPort::Read(std::uint8_t* data, std::uint32_t length, std::uint32_t* got) {
    std::lock_guard lock(mutex_);
    SyncLocked();
    *got = 0;
    if (const int s = CheckLocked()) return s;
    const std::uint32_t visible = VisibleLocked();
    const std::size_t n = amp_.Take(data, std::min(length, visible));
    released_ -= n;
    *got = static_cast<std::uint32_t>(n);
    return FT_OK;
}

int VirtualAmpPort::Purge() {
    std::lock_guard lock(mutex_);
    SyncLocked();
    if (const int s = CheckLocked()) return s;
    amp_.DiscardOutput();
    released_ = 0;
    return FT_OK;
}

}  // namespace zorv::vamp
