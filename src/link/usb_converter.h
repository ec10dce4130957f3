#pragma once
// The USB serial converter seam, shaped after the D2XX calls the amplifier
// connection makes. One object stands for the driver with at most one open
// device at a time; every call returns a D2XX-style status.
//
// Thread contract: the acquisition thread calls QueueStatus and Read while
// the window thread calls Write; Open, Close, Purge and the settings come
// from the window thread only, and never while a read is in progress (the
// connection makes sure of that).

#include <cstdint>
#include <string>

namespace zorv {

enum FtStatus : int {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_EEPROM_READ_FAILED = 11,
    FT_OTHER_ERROR = 18,
};

constexpr std::uint32_t FT_PURGE_RX = 1;
constexpr std::uint32_t FT_PURGE_TX = 2;

class UsbConverter {
  public:
    virtual ~UsbConverter() = default;
    // Name of the backend for the log ("ftdi", "virtual", "tcp 127.0.0.1:3000").
    virtual std::string Name() const = 0;

    virtual int Open(int index) = 0;
    virtual int Close() = 0;
    // The EEPROM Description string of the open converter.
    virtual int ReadDescription(std::string* description) = 0;
    virtual int SetUsbParameters(std::uint32_t inTransferSize, std::uint32_t outTransferSize) = 0;
    virtual int SetLatencyTimer(std::uint8_t milliseconds) = 0;
    virtual int SetTimeouts(std::uint32_t readMs, std::uint32_t writeMs) = 0;
    virtual int GetQueueStatus(std::uint32_t* bytesWaiting) = 0;
    virtual int Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t* got) = 0;
    virtual int Write(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t* written) = 0;
    virtual int Purge(std::uint32_t mask) = 0;
    // What the operator must know about the last scan that a status cannot
    // say (a converter this user may not open, and how to allow it); empty
    // when there is nothing. Window thread.
    virtual std::string OpenProblem() const { return {}; }
};

}  // namespace zorv
