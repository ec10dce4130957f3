// libusb-1.0's functions as libftdi1 and the FTDI backend call them,
// answered from the scripted bus of fake_libusb.h. Exported from the test
// program (ENABLE_EXPORTS), so they take the place of the system library's.

#include "fake_libusb.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <cstring>

#include "common/clock.h"

using zorv::fakeusb::Device;
using zorv::fakeusb::TheBus;

struct libusb_context {
    int unused = 0;
};
struct libusb_device {
    std::shared_ptr<Device> d;
    int generation = 0;  // the arrival this object stands for
    int refs = 1;
};
struct libusb_device_handle {
    libusb_device* dev = nullptr;
    bool autoDetach = false;
    bool claimed = false;
    bool detachedOnClaim = false;
};

namespace zorv::fakeusb {

std::int64_t Bus::NowMs() const { return clock ? clock->NowMs() : ownClockMs; }
void Bus::Advance(std::int64_t ms) {
    if (clock)
        clock->Advance(ms);
    else
        ownClockMs += ms;
}

Bus& TheBus() {
    static Bus bus;
    return bus;
}

void Reset() {
    Bus& b = TheBus();
    std::lock_guard lock(b.mutex);
    b.devices.clear();
    b.clock = nullptr;
    b.ownClockMs = 0;
}

std::shared_ptr<Device> Add(Device d) {
    Bus& b = TheBus();
    std::lock_guard lock(b.mutex);
    d.address = static_cast<std::uint8_t>(10 * (b.devices.size() + 1));
    b.devices.push_back(std::make_shared<Device>(std::move(d)));
    return b.devices.back();
}

}  // namespace zorv::fakeusb

namespace {

libusb_context g_context;

struct ConfigBlock {
    libusb_config_descriptor config;
    libusb_interface iface;
    libusb_interface_descriptor alt;
    libusb_endpoint_descriptor ep[2];
};

// Every call first lets the devices follow their scripts.
void Pump() {
    for (const auto& d : TheBus().devices)
        if (d->pump) d->pump(*d);
}

bool Dead(const libusb_device_handle* h) { return !h->dev->d->present || h->dev->generation != h->dev->d->generation; }

void Unref(libusb_device* dev) {
    if (--dev->refs == 0) {
        --TheBus().liveDevices;
        delete dev;
    }
}

}  // namespace

extern "C" {

int libusb_init(libusb_context** ctx) {
    if (ctx) *ctx = &g_context;
    return LIBUSB_SUCCESS;
}

void libusb_exit(libusb_context*) {}

ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
    std::lock_guard lock(TheBus().mutex);
    Pump();
    std::vector<libusb_device*> out;
    for (const auto& d : TheBus().devices) {
        if (!d->present) continue;
        out.push_back(new libusb_device{d, d->generation, 1});
        ++TheBus().liveDevices;
    }
    auto** array = new libusb_device*[out.size() + 1];
    std::copy(out.begin(), out.end(), array);
    array[out.size()] = nullptr;
    *list = array;
    return static_cast<ssize_t>(out.size());
}

void libusb_free_device_list(libusb_device** list, int unref) {
    if (!list) return;
    if (unref)
        for (libusb_device** p = list; *p; ++p) Unref(*p);
    delete[] list;
}

libusb_device* libusb_ref_device(libusb_device* dev) {
    ++dev->refs;
    return dev;
}

void libusb_unref_device(libusb_device* dev) {
    if (dev) Unref(dev);
}

int libusb_get_device_descriptor(libusb_device* dev, libusb_device_descriptor* desc) {
    const Device& d = *dev->d;
    std::memset(desc, 0, sizeof *desc);
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = d.maxPacket > 64 ? 0x0200 : 0x0110;
    desc->bMaxPacketSize0 = 8;
    desc->idVendor = d.vendor;
    desc->idProduct = d.product;
    desc->bcdDevice = d.bcdDevice;
    desc->iManufacturer = d.hasManufacturer ? 1 : 0;
    desc->iProduct = d.hasProduct ? 2 : 0;
    desc->iSerialNumber = d.hasSerial ? 3 : 0;
    desc->bNumConfigurations = 1;
    return LIBUSB_SUCCESS;
}

int libusb_get_config_descriptor(libusb_device* dev, uint8_t index, libusb_config_descriptor** config) {
    if (index != 0) return LIBUSB_ERROR_NOT_FOUND;
    auto* b = new ConfigBlock{};
    for (int i = 0; i < 2; ++i) {
        b->ep[i].bLength = LIBUSB_DT_ENDPOINT_SIZE;
        b->ep[i].bDescriptorType = LIBUSB_DT_ENDPOINT;
        b->ep[i].bEndpointAddress = i == 0 ? 0x81 : 0x02;
        b->ep[i].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
        b->ep[i].wMaxPacketSize = dev->d->maxPacket;
    }
    b->alt.bNumEndpoints = 2;
    b->alt.endpoint = b->ep;
    b->iface.altsetting = &b->alt;
    b->iface.num_altsetting = 1;
    b->config.bNumInterfaces = 1;
    b->config.bConfigurationValue = 1;
    b->config.interface = &b->iface;
    *config = &b->config;
    return LIBUSB_SUCCESS;
}

void libusb_free_config_descriptor(libusb_config_descriptor* config) { delete reinterpret_cast<ConfigBlock*>(config); }

uint8_t libusb_get_bus_number(libusb_device* dev) { return dev->d->busNumber; }
uint8_t libusb_get_device_address(libusb_device* dev) { return dev->d->address; }

int libusb_open(libusb_device* dev, libusb_device_handle** handle) {
    std::lock_guard lock(TheBus().mutex);
    Pump();
    Device& d = *dev->d;
    if (!d.present || dev->generation != d.generation) return LIBUSB_ERROR_NO_DEVICE;
    if (d.accessDenied) return LIBUSB_ERROR_ACCESS;
    ++d.opens;
    ++dev->refs;
    ++TheBus().liveHandles;
    *handle = new libusb_device_handle{dev};
    return LIBUSB_SUCCESS;
}

void libusb_close(libusb_device_handle* h) {
    if (!h) return;
    std::lock_guard lock(TheBus().mutex);
    // Closing drops a claim but does not give the kernel driver back.
    if (h->claimed && !Dead(h)) h->dev->d->claimed = false;
    Unref(h->dev);
    --TheBus().liveHandles;
    delete h;
}

int libusb_get_string_descriptor_ascii(libusb_device_handle* h, uint8_t index, unsigned char* data, int length) {
    std::lock_guard lock(TheBus().mutex);
    Pump();
    if (Dead(h)) return LIBUSB_ERROR_NO_DEVICE;
    if (index == 0 || length <= 0) return LIBUSB_ERROR_INVALID_PARAM;
    const Device& d = *h->dev->d;
    const std::string* s = index == 1   ? &d.manufacturer
                           : index == 2 ? &d.productString
                           : index == 3 ? &d.serial
                                        : nullptr;
    if (!s) return LIBUSB_ERROR_PIPE;
    const int n = std::min(static_cast<int>(s->size()), length - 1);
    std::memcpy(data, s->data(), static_cast<std::size_t>(n));
    data[n] = 0;
    return n;
}

int libusb_detach_kernel_driver(libusb_device_handle* h, int) {
    std::lock_guard lock(TheBus().mutex);
    if (Dead(h)) return LIBUSB_ERROR_NO_DEVICE;
    Device& d = *h->dev->d;
    if (!d.kernelDriver) return LIBUSB_ERROR_NOT_FOUND;
    d.kernelDriver = false;
    ++d.detaches;
    return LIBUSB_SUCCESS;
}

int libusb_attach_kernel_driver(libusb_device_handle* h, int) {
    std::lock_guard lock(TheBus().mutex);
    if (Dead(h)) return LIBUSB_ERROR_NO_DEVICE;
    Device& d = *h->dev->d;
    if (d.claimed) return LIBUSB_ERROR_BUSY;
    d.kernelDriver = true;
    ++d.reattaches;
    return LIBUSB_SUCCESS;
}

int libusb_set_auto_detach_kernel_driver(libusb_device_handle* h, int enable) {
    h->autoDetach = enable != 0;
    return LIBUSB_SUCCESS;
}

int libusb_get_configuration(libusb_device_handle* h, int* config) {
    std::lock_guard lock(TheBus().mutex);
    if (Dead(h)) return LIBUSB_ERROR_NO_DEVICE;
    *config = 1;
    return LIBUSB_SUCCESS;
}

int libusb_set_configuration(libusb_device_handle* h, int) {
    std::lock_guard lock(TheBus().mutex);
    return Dead(h) ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_SUCCESS;
}

int libusb_claim_interface(libusb_device_handle* h, int) {
    std::lock_guard lock(TheBus().mutex);
    if (Dead(h)) return LIBUSB_ERROR_NO_DEVICE;
    Device& d = *h->dev->d;
    if (d.claimed) return LIBUSB_ERROR_BUSY;
    if (d.kernelDriver) {
        if (!h->autoDetach) return LIBUSB_ERROR_BUSY;
        d.kernelDriver = false;
        ++d.detaches;
        h->detachedOnClaim = true;
    }
    d.claimed = h->claimed = true;
    ++d.claims;
    return LIBUSB_SUCCESS;
}

int libusb_release_interface(libusb_device_handle* h, int) {
    std::lock_guard lock(TheBus().mutex);
    if (!h->claimed) return LIBUSB_ERROR_NOT_FOUND;
    h->claimed = false;
    if (Dead(h)) return LIBUSB_ERROR_NO_DEVICE;
    Device& d = *h->dev->d;
    d.claimed = false;
    if (h->detachedOnClaim) {
        h->detachedOnClaim = false;
        d.kernelDriver = true;
        ++d.reattaches;
    }
    return LIBUSB_SUCCESS;
}

int libusb_control_transfer(libusb_device_handle* h, uint8_t, uint8_t request, uint16_t value, uint16_t,
                            unsigned char* data, uint16_t length, unsigned int) {
    std::lock_guard lock(TheBus().mutex);
    Pump();
    if (Dead(h)) return LIBUSB_ERROR_NO_DEVICE;
    Device& d = *h->dev->d;
    if (d.failControl) return d.failControl;
    switch (request) {
        case 0x00:  // reset / purge
            if (value == 0) ++d.resets;
            if (value == 2) {  // the chip's receive buffer, towards the host
                ++d.rxPurges;
                d.toHost.clear();
            }
            return 0;
        case 0x03: ++d.baudRequests; return 0;
        case 0x09: d.latencyMs = static_cast<std::uint8_t>(value & 0xFF); return 0;
        case 0x0A:
            if (length >= 1) data[0] = d.latencyMs;
            return 1;
        case 0x90:  // EEPROM word
            ++d.eepromReads;
            if (length >= 2) {
                data[0] = d.blankEeprom ? 0xFF : 0x00;
                data[1] = d.blankEeprom ? 0xFF : 0x00;
            }
            return std::min<int>(length, 2);
        default: return 0;
    }
}

int libusb_bulk_transfer(libusb_device_handle* h, unsigned char endpoint, unsigned char* data, int length, int* actual,
                         unsigned int timeout) {
    std::lock_guard lock(TheBus().mutex);
    *actual = 0;
    Pump();
    if (Dead(h)) return LIBUSB_ERROR_NO_DEVICE;
    Device& d = *h->dev->d;
    if (!d.claimed || !h->claimed) return LIBUSB_ERROR_IO;
    if (endpoint & 0x80) {
        ++d.bulkIn;
        if (d.failBulkIn) return d.failBulkIn;
        const int packet = d.maxPacket;
        if (d.fifoBytes && d.toHost.size() > d.fifoBytes) {  // what did not fit in the chip was lost
            d.toHost.resize(d.fifoBytes);
            d.overrun = true;
        }
        int at = 0;
        for (;;) {
            std::size_t payload = std::min<std::size_t>(d.toHost.size(), static_cast<std::size_t>(packet - 2));
            if (static_cast<int>(payload) < packet - 2) {
                // Not a full packet yet: the chip waits for its latency timer.
                ++d.latencyWaits;
                TheBus().Advance(d.latencyMs);
                Pump();
                if (Dead(h)) return LIBUSB_ERROR_NO_DEVICE;
                payload = std::min<std::size_t>(d.toHost.size(), static_cast<std::size_t>(packet - 2));
            }
            const int size = 2 + static_cast<int>(payload);
            if (length - at < size) {
                // The packet does not fit in what is left of the buffer.
                ++d.overflows;
                d.toHost.erase(d.toHost.begin(), d.toHost.begin() + static_cast<std::ptrdiff_t>(payload));
                *actual = at;
                return LIBUSB_ERROR_OVERFLOW;
            }
            data[at] = 0x01;                         // modem status
            data[at + 1] = d.overrun ? 0x62 : 0x60;  // line status: transmitter empty, overrun
            d.overrun = false;
            std::copy_n(d.toHost.begin(), payload, data + at + 2);
            d.toHost.erase(d.toHost.begin(), d.toHost.begin() + static_cast<std::ptrdiff_t>(payload));
            at += size;
            if (size < packet || at == length) break;
        }
        *actual = at;
        return LIBUSB_SUCCESS;
    }
    ++d.bulkOut;
    if (d.failBulkOut) return d.failBulkOut;
    int n = length;
    if (d.writeBudget >= 0) n = std::min(n, d.writeBudget);
    if (d.writeBudget >= 0) d.writeBudget -= n;
    d.fromHost.insert(d.fromHost.end(), data, data + n);
    if (d.onWrite) d.onWrite(d, data, static_cast<std::size_t>(n));
    *actual = n;
    if (n < length) {
        TheBus().Advance(timeout);
        return LIBUSB_ERROR_TIMEOUT;
    }
    return LIBUSB_SUCCESS;
}

// libftdi's streaming and asynchronous calls, which the backend does not use.
libusb_transfer* libusb_alloc_transfer(int) { return nullptr; }
int libusb_submit_transfer(libusb_transfer*) { return LIBUSB_ERROR_NOT_SUPPORTED; }
int libusb_cancel_transfer(libusb_transfer*) { return LIBUSB_ERROR_NOT_FOUND; }
void libusb_free_transfer(libusb_transfer*) {}
int libusb_handle_events_timeout(libusb_context*, struct timeval*) { return LIBUSB_ERROR_NOT_SUPPORTED; }
int libusb_handle_events_timeout_completed(libusb_context*, struct timeval*, int*) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

}  // extern "C"
