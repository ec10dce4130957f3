#pragma once
// A scripted USB bus in place of libusb-1.0. The test program defines
// libusb's functions itself and exports them from the executable, so the
// real libftdi1 (and the backend's own libusb calls) land here instead of in
// the system's libusb: every device, string descriptor, kernel driver, claim
// and transfer is the script's.
//
// The devices behave as FTDI chips do where the backend depends on it: every
// bulk in packet starts with two modem-status bytes; the chip sends a full
// packet as soon as it has one and a short one when its latency timer runs
// out (the clock moves on by the latency); a packet that does not fit in
// what is left of the host's buffer overflows and is lost. A device's
// kernel driver (ftdi_sio) is bound until someone detaches it; a claim with
// libusb's automatic detach detaches it and the release attaches it again.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zorv {
class ManualClock;
}

namespace zorv::fakeusb {

struct Device {
    // What the device is.
    std::uint16_t vendor = 0x0403;
    std::uint16_t product = 0x6001;
    std::uint16_t bcdDevice = 0x0600;  // FT232R
    std::uint16_t maxPacket = 64;      // 512 on high-speed chips
    std::string manufacturer = "FTDI";
    std::string productString = "FT232R USB UART";
    std::string serial = "A7XK31QZ";
    bool hasManufacturer = true;  // false: string index 0 in the device descriptor
    bool hasProduct = true;
    bool hasSerial = true;
    bool blankEeprom = false;   // EEPROM words read 0xFFFF
    bool accessDenied = false;  // libusb_open refused, as without a udev rule

    // Its state on the bus.
    bool present = true;
    int generation = 0;        // bumps at every replug; older handles stay dead
    bool kernelDriver = true;  // ftdi_sio bound
    bool claimed = false;
    std::uint8_t latencyMs = 16;
    std::deque<std::uint8_t> toHost;     // bytes the chip will send
    std::vector<std::uint8_t> fromHost;  // bytes the host wrote
    int writeBudget = -1;                // bytes accepted before writes time out; -1: no limit
    std::size_t fifoBytes = 0;           // the chip's receive buffer (256 on an FT232R); 0: no limit
    bool overrun = false;                // bytes were dropped since the last in packet
    int failBulkIn = 0;                  // libusb error for the next in transfers (0: none)
    int failBulkOut = 0;
    int failControl = 0;
    // Runs at the start of every libusb call: lets a device follow a
    // simulated amplifier (time, unplug, replug, its output).
    std::function<void(Device&)> pump;
    std::function<void(Device&, const std::uint8_t*, std::size_t)> onWrite;

    // What happened to it.
    int opens = 0, claims = 0, detaches = 0, reattaches = 0, resets = 0, baudRequests = 0, rxPurges = 0;
    int eepromReads = 0;
    int bulkIn = 0, bulkOut = 0, latencyWaits = 0, overflows = 0;
    std::uint8_t busNumber = 1, address = 0;

    void Unplug() { present = false; }
    void Replug() {
        present = true;
        ++generation;
        kernelDriver = true;  // the kernel binds ftdi_sio to a new arrival
        claimed = false;
        ++address;
        toHost.clear();
    }
};

struct Bus {
    std::recursive_mutex mutex;
    std::vector<std::shared_ptr<Device>> devices;
    ManualClock* clock = nullptr;  // moved on by the chips' latency waits, when set
    std::int64_t ownClockMs = 0;   // else this one
    int liveDevices = 0;           // libusb_device objects not yet unreferenced
    int liveHandles = 0;           // open handles

    std::int64_t NowMs() const;
    void Advance(std::int64_t ms);
};

Bus& TheBus();
// Empties the bus (between test cases).
void Reset();
std::shared_ptr<Device> Add(Device d);

}  // namespace zorv::fakeusb
