#pragma once
// Real converters through libftdi1.
//
// Open(index) enumerates the USB devices whose vendor/product id is in the
// id list (FTDI's own by default), reads the index-th one's product string
// (the Description its EEPROM holds) without claiming it, and claims only a
// converter whose product string is one of the amplifier's. Any other device
// -- a label printer, a serial scale -- keeps its kernel driver. The claim
// asks libusb to detach the kernel's ftdi_sio driver for as long as the
// workstation holds the converter and to attach it again when Close releases
// it.
//
// The queue status never waits for data: each query makes at most one bulk
// transfer, which the chip answers within its latency time (3 ms as the
// connection sets it), strips the two modem-status bytes from every USB
// packet and keeps the data in a read-ahead buffer that Read serves.
//
// Thread contract: GetQueueStatus and Read on the acquisition thread, Write
// on the window thread, everything else on the window thread while no read
// is in progress. The read-ahead buffer and the in transfer are guarded by
// readMutex_, the out transfer by writeMutex_; Close takes both before it
// releases the device, so a read or write still running finishes first.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "link/usb_converter.h"

struct ftdi_context;
struct libusb_device;

namespace zorv {

struct UsbId {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    bool operator==(const UsbId&) const = default;
};

// FTDI's own ids (FT232AM/BM/R, FT2232, FT4232, FT232H, FT-X), the ones
// libftdi and the ftdi_sio driver know.
std::vector<UsbId> DefaultFtdiIds();
// "0403:6001,0403:6015" (hexadecimal, comma-separated) to ids. False with a
// message when the list is malformed or empty.
bool ParseUsbIds(const std::string& text, std::vector<UsbId>* ids, std::string* error);
std::string FormatUsbIds(const std::vector<UsbId>& ids);
// The udev rule that lets the members of group plugdev open these devices.
std::string FtdiUdevRule(const std::vector<UsbId>& ids);
// The id list in force: $ZORV88_FTDI_IDS when it is set and valid, else FTDI's.
std::vector<UsbId> FtdiIdsFromEnvironment(std::string* error = nullptr);

struct FtdiSettings {
    std::vector<UsbId> ids = DefaultFtdiIds();
    // Product strings of the converters this backend claims when it opens
    // them: the amplifier's identification strings.
    std::vector<std::string> claim = {"ZORV88 V2 - QTL", "Zorv USB - QTL"};
};

// The libftdi calls whose documented return codes become D2XX statuses.
enum class FtdiCall { GetStrings, OpenDev, SetLatency, Flush, Close };
// D2XX status for the return code of one libftdi call (each call documents
// its own negative codes, which mean different things from call to call).
int FtdiCallStatus(FtdiCall call, int code);
// D2XX status for a libusb error code; `opening`: from libusb_open or the
// device list, where a missing device is "not found".
int LibusbStatus(int code, bool opening = false);

class FtdiConverter final : public UsbConverter {
  public:
    explicit FtdiConverter(FtdiSettings settings = {});
    ~FtdiConverter() override;
    FtdiConverter(const FtdiConverter&) = delete;
    FtdiConverter& operator=(const FtdiConverter&) = delete;

    // Converters with a listed id on the bus now (0 when libusb cannot look).
    static int CountDevices(const std::vector<UsbId>& ids = DefaultFtdiIds());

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

    // Bytes the in transfer asks for: the in transfer size rounded up to
    // whole USB packets of the endpoint.
    std::uint32_t InChunkBytes() const { return chunk_; }
    std::string OpenProblem() const override { return openProblem_; }
    bool Claimed() const { return claimed_.load(std::memory_order_acquire); }
    // In packets whose line status reported a receive overrun since the
    // claim: the chip's buffer filled because the host read too late.
    std::uint64_t ChipOverruns() {
        std::lock_guard lock(readMutex_);
        return overruns_;
    }

  private:
    std::string openProblem_;  // window thread: what the last scan met that a status cannot say
    int Claim();
    int CheckClaimed() const;
    int FillLocked();  // readMutex_ held: one bulk in transfer
    std::uint32_t BufferedLocked() const { return static_cast<std::uint32_t>(ahead_.size() - aheadHead_); }
    void SizeChunk();

    ftdi_context* ctx_ = nullptr;
    FtdiSettings settings_;
    // Window thread writes; the reading threads check them.
    std::atomic<bool> open_{false};     // a device is opened (at least probed)
    std::atomic<bool> claimed_{false};  // ... and claimed
    libusb_device* dev_ = nullptr;      // referenced while open
    UsbId devId_;
    std::string description_;
    int descriptionStatus_ = FT_OK;

    std::mutex readMutex_;
    std::mutex writeMutex_;
    std::vector<std::uint8_t> ahead_;  // readMutex_: data waiting for Read, from aheadHead_ on
    std::size_t aheadHead_ = 0;
    std::vector<std::uint8_t> transfer_;  // readMutex_: the in transfer's buffer
    std::uint32_t packet_ = 64;           // endpoint's max packet size
    std::uint32_t inTransfer_ = 4096;     // asked-for in transfer size
    std::atomic<std::uint32_t> chunk_{4096};
    std::uint32_t outChunk_ = 4096;
    unsigned readTimeoutMs_ = 500;
    unsigned writeTimeoutMs_ = 500;
    unsigned latencyMs_ = 16;
    int lastFillError_ = 0;       // readMutex_: logs a failing transfer once, not at every query
    std::uint64_t overruns_ = 0;  // readMutex_
};

}  // namespace zorv
