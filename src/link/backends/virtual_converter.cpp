#include "link/backends/virtual_converter.h"

namespace zorv {

VirtualConverter::VirtualConverter(std::unique_ptr<vamp::VirtualAmplifier> amplifier, const Clock& clock)
    : amplifier_(std::move(amplifier)), port_(*amplifier_, clock) {}

int VirtualConverter::Open(int index) {
    if (index != 0) return FT_DEVICE_NOT_FOUND;
    return port_.Open();
}

int VirtualConverter::Close() { return port_.Close(); }

int VirtualConverter::Check() {
    std::uint32_t n;
    return port_.IsOpen() ? port_.QueueStatus(&n) : FT_INVALID_HANDLE;
}

int VirtualConverter::ReadDescription(std::string* description) {
    if (const int s = Check()) return s;
    *description = vamp::VirtualAmpPort::kDescription;
    return FT_OK;
}

int VirtualConverter::GetQueueStatus(std::uint32_t* n) { return port_.QueueStatus(n); }
int VirtualConverter::Read(std::uint8_t* b, std::uint32_t n, std::uint32_t* got) { return port_.Read(b, n, got); }
int VirtualConverter::Write(const std::uint8_t* b, std::uint32_t n, std::uint32_t* written) {
    return port_.Write(b, n, written);
}
int VirtualConverter::Purge(std::uint32_t mask) { return (mask & FT_PURGE_RX) ? port_.Purge() : Check(); }

}  // namespace zorv
