#pragma once
// A converter that is a TCP connection to `zorv88-virtual-amp --listen`, so
// the amplifier can run in another process (and be killed, restarted or fed
// faults from outside). Converter 0 is the connection; a refused or lost
// connection reads as a converter that is gone.

#include <atomic>
#include <mutex>
#include <string>

#include "link/usb_converter.h"

namespace zorv {

class TcpConverter final : public UsbConverter {
  public:
    TcpConverter(std::string host, int port);
    ~TcpConverter() override;

    std::string Name() const override { return "tcp " + host_ + ":" + std::to_string(port_); }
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

  private:
    int Check() const;
    std::string host_;
    int port_;
    std::atomic<int> fd_{-1};
    std::atomic<bool> lost_{false};
};

}  // namespace zorv
