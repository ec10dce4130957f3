#pragma once
// Real converters through libftdi1: FTDI devices enumerated on the USB bus,
// opened by index, identified by their EEPROM Description. libftdi detaches
// the kernel's ftdi_sio driver from the device it opens. D2XX's queue status
// has no libftdi equivalent, so a small read-ahead buffer stands in for it.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "link/usb_converter.h"

struct ftdi_context;

namespace zorv {

// D2XX status for a libftdi/libusb return code. `opening`: the code came
// from opening a device (a device that cannot be claimed is "not opened").
int FtdiStatus(int libftdiCode, bool opening = false);

class FtdiConverter final : public UsbConverter {
  public:
    FtdiConverter();
    ~FtdiConverter() override;

    // FTDI converters on the bus now (0 when libusb cannot look).
    static int CountDevices();

    std::string Name() const override { return "ftdi"; }
    int Open(int index) override;
    int Close() override;
    int ReadDescription(std::string* description) override;
    int SetUsbParameters(std::uint32_t inTransferSize, std::uint32_t outTransferSize) override;
    int SetLatencyTimer(std::uint8_t milliseconds) override;
    int SetTimeouts(std::uint32_t readMs, std::uint32_t writeMs) override;
    int GetQueueStatus(std::uint32_t* bytesWaiting) override;
    int Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t* got) override;
    int Write(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t* written) override;
    int Purge(std::uint32_t mask) override;

  private:
    int FillReadAhead();  // caller holds readMutex_
    ftdi_context* ctx_ = nullptr;
    bool open_ = false;
    std::string description_;
    std::mutex readMutex_;
    std::vector<std::uint8_t> ahead_;
};

}  // namespace zorv
