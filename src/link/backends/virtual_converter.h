#pragma once
// The in-process virtual amplifier as converter number 0. Its clock is the
// real one in the program and a manual one in tests.

#include <memory>

#include "link/usb_converter.h"
#include "port.h"

namespace zorv {

class VirtualConverter final : public UsbConverter {
  public:
    VirtualConverter(std::unique_ptr<vamp::VirtualAmplifier> amplifier, const Clock& clock);

    std::string Name() const override { return "virtual"; }
    int Open(int index) override;
    int Close() override;
    int ReadDescription(std::string* description) override;
    int SetUsbParameters(std::uint32_t, std::uint32_t) override { return Check(); }
    int SetLatencyTimer(std::uint8_t) override { return Check(); }
    int SetTimeouts(std::uint32_t, std::uint32_t) override { return Check(); }
    int GetQueueStatus(std::uint32_t* bytesWaiting) override;
    int Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t* got) override;
    int Write(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t* written) override;
    int Purge(std::uint32_t mask) override;

    vamp::VirtualAmpPort& Port() { return port_; }

  private:
    int Check();
    std::unique_ptr<vamp::VirtualAmplifier> amplifier_;
    vamp::VirtualAmpPort port_;
};

}  // namespace zorv
