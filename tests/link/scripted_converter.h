#pragma once
// A scripted D2XX driver for tests of the connection and the start-up.

#include <deque>
#include <string>
#include <vector>

#include "link/link_protocol.h"
#include "link/usb_converter.h"

namespace zorv::test {

using Bytes = std::vector<std::uint8_t>;

// A scripted D2XX driver: converters with descriptions, bytes waiting to
// be read, statuses to fail with, and an amplifier's loader reactions.
class ScriptedConverter final : public UsbConverter {
  public:
    struct Device {
        std::string description;
        int openStatus = FT_OK;
    };
    std::vector<Device> devices;
    std::deque<std::uint8_t> incoming;
    bool answersProbe = true;   // the loader answers a zero byte
    bool answersLoader = true;  // ... and EnterLoader
    bool startsProgram = true;  // the upload starts the program
    int readStatus = FT_OK;     // status of every read while not OK
    std::vector<int> opens;     // indices opened
    int closes = 0;
    std::vector<Bytes> writes;
    std::vector<std::string> settings;

    std::string Name() const override { return "scripted"; }
    int Open(int index) override {
        opens.push_back(index);
        if (index >= static_cast<int>(devices.size())) return FT_DEVICE_NOT_FOUND;
        if (devices[index].openStatus != FT_OK) return devices[index].openStatus;
        open_ = index;
        return FT_OK;
    }
    int Close() override {
        ++closes;
        open_ = -1;
        return FT_OK;
    }
    int ReadDescription(std::string* d) override {
        if (open_ < 0) return FT_INVALID_HANDLE;
        *d = devices[open_].description;
        return FT_OK;
    }
    int SetUsbParameters(std::uint32_t in, std::uint32_t out) override {
        settings.push_back("usb " + std::to_string(in) + " " + std::to_string(out));
        return FT_OK;
    }
    int SetLatencyTimer(std::uint8_t ms) override {
        settings.push_back("latency " + std::to_string(ms));
        return FT_OK;
    }
    int SetTimeouts(std::uint32_t r, std::uint32_t w) override {
        settings.push_back("timeouts " + std::to_string(r) + " " + std::to_string(w));
        return FT_OK;
    }
    int GetQueueStatus(std::uint32_t* n) override {
        *n = static_cast<std::uint32_t>(incoming.size());
        return readStatus;
    }
    int Read(std::uint8_t* b, std::uint32_t count, std::uint32_t* got) override {
        *got = 0;
        if (readStatus != FT_OK) return readStatus;
        while (*got < count && !incoming.empty()) {
            b[(*got)++] = incoming.front();
            incoming.pop_front();
        }
        return FT_OK;
    }
    int Write(const std::uint8_t* b, std::uint32_t n, std::uint32_t* written) override {
        writes.emplace_back(b, b + n);
        *written = n;
        const Bytes& w = writes.back();
        // A running program ignores a zero byte; only its loader answers.
        if (n == 1 && w[0] == 0 && answersProbe && !running_) Push(Header(0x8001));
        if (n == 6 && w[3] == 0x01 && answersLoader) {
            running_ = false;
            Push(Header(0x8001));
        }
        if (n >= 3 && w[0] == 0 && !(w[1] == 0x55 && w[2] == 0xAA) && startsProgram) {
            running_ = true;
            Push(Header(0x80AA));
        }
        return FT_OK;
    }
    // The amplifier lost its program (power cycle): back in its loader,
    // which announces itself.
    void Reboot() {
        running_ = false;
        Push(Header(0x8001));
    }
    int Purge(std::uint32_t) override {
        incoming.clear();
        return FT_OK;
    }

    void Push(const Bytes& b) { incoming.insert(incoming.end(), b.begin(), b.end()); }
    static Bytes Header(std::uint16_t type) {
        return {0x55, 0xAA, static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(type >> 8)};
    }
    // Command codes written, in order (the program upload shows as 0).
    std::vector<int> Codes() const {
        std::vector<int> out;
        for (const Bytes& w : writes)
            out.push_back(w.size() >= 5 && w[1] == 0x55 && w[2] == 0xAA ? w[3] : (w.size() == 1 ? -1 : 0));
        return out;
    }

  private:
    int open_ = -1;
    bool running_ = false;  // the program runs (else the loader waits)
};

// A packet writer that keeps the command code of every packet written.
class CommandRecorder final : public PacketWriter {
  public:
    int Write(const std::uint8_t* d, std::uint32_t n, std::uint32_t* written) override {
        codes.push_back(d[3]);
        *written = n;
        return 0;
    }
    std::vector<int> codes;
};

}  // namespace zorv::test
