#include "link/backends/ftdi_converter.h"

#include <libftdi1/ftdi.h>
#include <libusb-1.0/libusb.h>

#include <QLoggingCategory>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

Q_DECLARE_LOGGING_CATEGORY(zorvLink)

namespace zorv {
namespace {

// The read-ahead buffer is topped up while it holds less than this (the
// connection reads at most 16000 bytes at a time).
constexpr std::uint32_t kAheadLimit = 16000;
constexpr std::uint32_t kMaxTransfer = 65536;
constexpr int kStatusBytes = 2;  // modem and line status at the start of every in packet

const char* LibusbName(int code) {
    switch (code) {
        case LIBUSB_SUCCESS: return "success";
        case LIBUSB_ERROR_IO: return "I/O error";
        case LIBUSB_ERROR_INVALID_PARAM: return "invalid parameter";
        case LIBUSB_ERROR_ACCESS: return "access denied";
        case LIBUSB_ERROR_NO_DEVICE: return "no such device (unplugged)";
        case LIBUSB_ERROR_NOT_FOUND: return "not found";
        case LIBUSB_ERROR_BUSY: return "busy";
        case LIBUSB_ERROR_TIMEOUT: return "timed out";
        case LIBUSB_ERROR_OVERFLOW: return "overflow";
        case LIBUSB_ERROR_PIPE: return "pipe error";
        case LIBUSB_ERROR_INTERRUPTED: return "interrupted";
        case LIBUSB_ERROR_NO_MEM: return "out of memory";
        case LIBUSB_ERROR_NOT_SUPPORTED: return "not supported";
        default: return "other error";
    }
}

QString IdText(UsbId id) { return QString::asprintf("%04x:%04x", id.vendor, id.product); }

void LogPermissionDenied(UsbId id, libusb_device* dev) {
    qCCritical(zorvLink).noquote()
        << "permission denied on the USB converter" << IdText(id) << "(bus" << libusb_get_bus_number(dev) << "address"
        << libusb_get_device_address(dev) << "): this user may not open it. Install the udev rule "
        << "(README, \"The amplifier and its converter\") as /etc/udev/rules.d/60-zorv88.rules:"
        << QString::fromStdString(FtdiUdevRule({id})).trimmed()
        << "-- then run 'udevadm control --reload-rules && udevadm trigger', add the user to group plugdev and "
           "replug the converter";
}

}  // namespace

std::vector<UsbId> DefaultFtdiIds() {
    return {{0x0403, 0x6001}, {0x0403, 0x6010}, {0x0403, 0x6011}, {0x0403, 0x6014}, {0x0403, 0x6015}};
}

bool ParseUsbIds(const std::string& text, std::vector<UsbId>* ids, std::string* error) {
    std::vector<UsbId> out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::size_t comma = std::min(text.find(',', pos), text.size());
        const std::string item = text.substr(pos, comma - pos);
        unsigned vendor = 0, product = 0;
        char tail = 0;
        if (item.size() != 9 || item[4] != ':' ||
            std::sscanf(item.c_str(), "%4x:%4x%c", &vendor, &product, &tail) != 2 ||
            item.find_first_not_of("0123456789abcdefABCDEF:") != std::string::npos) {
            if (error) *error = "USB id '" + item + "' is not VVVV:PPPP (four hexadecimal digits each)";
            return false;
        }
        out.push_back({static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product)});
        pos = comma + 1;
    }
    *ids = std::move(out);
    return true;
}

std::string FormatUsbIds(const std::vector<UsbId>& ids) {
    std::string s;
    for (const UsbId& id : ids) {
        char item[16];
        std::snprintf(item, sizeof item, "%s%04x:%04x", s.empty() ? "" : ",", id.vendor, id.product);
        s += item;
    }
    return s;
}

std::string FtdiUdevRule(const std::vector<UsbId>& ids) {
    std::string rules;
    for (const UsbId& id : ids) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"%04x\", ATTRS{idProduct}==\"%04x\", MODE=\"0660\", "
                      "GROUP=\"plugdev\"\n",
                      id.vendor, id.product);
        rules += line;
    }
    return rules;
}

std::vector<UsbId> FtdiIdsFromEnvironment(std::string* error) {
    std::vector<UsbId> ids = DefaultFtdiIds();
    const char* env = std::getenv("ZORV88_FTDI_IDS");
    if (!env || !*env) return ids;
    std::string why;
    if (!ParseUsbIds(env, &ids, &why)) {
        if (error) *error = "ZORV88_FTDI_IDS: " + why + "; using FTDI's ids";
        return DefaultFtdiIds();
    }
    return ids;
}

int FtdiCallStatus(FtdiCall call, int code) {
    if (code >= 0) return FT_OK;
    switch (call) {
        case FtdiCall::GetStrings:
            // -1 wrong arguments, -4 libusb_open failed, -7/-8/-9 a string
            // could not be read, -11 no device descriptor.
            if (code == -1) return FT_INVALID_PARAMETER;
            if (code == -4) return FT_DEVICE_NOT_OPENED;
            return FT_EEPROM_READ_FAILED;
        case FtdiCall::OpenDev:
            // -3 configuration, -4 libusb_open, -5 claim, -8 permissions
            // (the context is always valid here), -11 kernel driver detach:
            // the device is there but cannot be had. -6 reset, -7 baud rate,
            // -9/-10 descriptors, -12 configuration query: it does not answer.
            switch (code) {
                case -3:
                case -4:
                case -5:
                case -8:
                case -11: return FT_DEVICE_NOT_OPENED;
                default: return FT_IO_ERROR;
            }
        case FtdiCall::SetLatency:
            // -1 latency out of range, -2 the request failed, -3 no device.
            if (code == -1) return FT_INVALID_PARAMETER;
            if (code == -3) return FT_INVALID_HANDLE;
            return FT_IO_ERROR;
        case FtdiCall::Flush:
            // -1 the purge request failed, -2 no device.
            return code == -2 ? FT_INVALID_HANDLE : FT_IO_ERROR;
        case FtdiCall::Close:
            // -1 releasing the interface failed (the handle is closed all the
            // same), -3 no context.
            return code == -3 ? FT_INVALID_HANDLE : FT_OK;
    }
    return FT_OTHER_ERROR;
}

int LibusbStatus(int code, bool opening) {
    if (code >= 0) return FT_OK;
    switch (code) {
        case LIBUSB_ERROR_NO_DEVICE: return FT_DEVICE_NOT_FOUND;
        case LIBUSB_ERROR_NOT_FOUND: return opening ? FT_DEVICE_NOT_FOUND : FT_IO_ERROR;
        case LIBUSB_ERROR_ACCESS:
        case LIBUSB_ERROR_BUSY: return opening ? FT_DEVICE_NOT_OPENED : FT_IO_ERROR;
        case LIBUSB_ERROR_NO_MEM: return FT_INSUFFICIENT_RESOURCES;
        case LIBUSB_ERROR_INVALID_PARAM: return FT_INVALID_PARAMETER;
        default: return opening ? FT_DEVICE_NOT_OPENED : FT_IO_ERROR;
    }
}

FtdiConverter::FtdiConverter(FtdiSettings settings) : ctx_(ftdi_new()), settings_(std::move(settings)) {
    if (!ctx_) qCWarning(zorvLink) << "libftdi: ftdi_new failed (libusb could not start)";
    ahead_.reserve(kAheadLimit + kMaxTransfer);
    transfer_.resize(kMaxTransfer);
}

FtdiConverter::~FtdiConverter() {
    Close();
    std::scoped_lock lock(readMutex_, writeMutex_);
    if (ctx_) ftdi_free(ctx_);
    ctx_ = nullptr;
}

int FtdiConverter::CountDevices(const std::vector<UsbId>& ids) {
    ftdi_context* ctx = ftdi_new();
    if (!ctx) return 0;
    libusb_device** devs = nullptr;
    const ssize_t n = libusb_get_device_list(ctx->usb_ctx, &devs);
    int count = 0;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(devs[i], &desc) < 0) continue;
        if (std::find(ids.begin(), ids.end(), UsbId{desc.idVendor, desc.idProduct}) != ids.end()) ++count;
    }
    if (n >= 0) libusb_free_device_list(devs, 1);
    ftdi_free(ctx);
    return count;
}

int FtdiConverter::Open(int index) {
    if (!ctx_) return FT_INSUFFICIENT_RESOURCES;
    if (open_.load(std::memory_order_acquire)) Close();
    if (index == 0) openProblem_.clear();  // a new scan

    // The index-th device with a listed id, in bus order.
    libusb_device** devs = nullptr;
    const ssize_t n = libusb_get_device_list(ctx_->usb_ctx, &devs);
    if (n < 0) {
        qCWarning(zorvLink) << "libusb: cannot list USB devices:" << LibusbName(static_cast<int>(n));
        return LibusbStatus(static_cast<int>(n), true);
    }
    libusb_device* dev = nullptr;
    UsbId id;
    for (ssize_t i = 0, k = 0; i < n && !dev; ++i) {
        libusb_device_descriptor desc{};
        if (libusb_get_device_descriptor(devs[i], &desc) < 0) continue;
        id = {desc.idVendor, desc.idProduct};
        if (std::find(settings_.ids.begin(), settings_.ids.end(), id) == settings_.ids.end()) continue;
        if (k++ == index) dev = libusb_ref_device(devs[i]);
    }
    libusb_free_device_list(devs, 1);
    if (!dev) return FT_DEVICE_NOT_FOUND;

    // The product string, read through a handle of our own so libusb's code
    // tells a permission problem from the rest; nothing is claimed and the
    // kernel driver stays where it is.
    libusb_device_handle* handle = nullptr;
    const int rc = libusb_open(dev, &handle);
    if (rc < 0) {
        if (rc == LIBUSB_ERROR_ACCESS) {
            LogPermissionDenied(id, dev);
            openProblem_ = "USB ERROR: no permission to open the amplifier's converter " + IdText(id).toStdString() +
                           " - install the udev rule /etc/udev/rules.d/60-zorv88.rules (README)";
        } else
            qCWarning(zorvLink).noquote() << "libusb: cannot open USB device" << IdText(id) << ":" << LibusbName(rc);
        libusb_unref_device(dev);
        return LibusbStatus(rc, true);
    }
    char product[64] = {};
    ftdi_set_usbdev(ctx_, handle);
    // Only the product string: manufacturer and serial may be missing or
    // empty on a converter, and asking for them would fail the probe.
    const int srs = ftdi_usb_get_strings2(ctx_, dev, nullptr, 0, product, sizeof product, nullptr, 0);
    if (srs == 0) libusb_close(handle);  // on failure libftdi has closed it
    ftdi_set_usbdev(ctx_, nullptr);
    descriptionStatus_ = FtdiCallStatus(FtdiCall::GetStrings, srs);
    description_ = srs == 0 ? std::string(product, strnlen(product, sizeof product)) : std::string();
    if (srs < 0)
        qCWarning(zorvLink).noquote() << "libftdi: no product string from" << IdText(id) << ":"
                                      << ftdi_get_error_string(ctx_) << "(" << srs << ")";
    dev_ = dev;
    devId_ = id;
    open_.store(true, std::memory_order_release);

    if (srs == 0 && std::find(settings_.claim.begin(), settings_.claim.end(), description_) != settings_.claim.end()) {
        if (const int s = Claim()) {
            Close();
            return s;
        }
    }
    return FT_OK;
}

int FtdiConverter::Claim() {
    // libusb detaches ftdi_sio when the interface is claimed and attaches it
    // again when ftdi_usb_close releases it.
    ctx_->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    const int rc = ftdi_usb_open_dev(ctx_, dev_);
    if (rc < 0) {
        if (rc == -8)
            LogPermissionDenied(devId_, dev_);
        else
            qCWarning(zorvLink).noquote() << "libftdi: cannot claim" << IdText(devId_) << description_.c_str() << ":"
                                          << ftdi_get_error_string(ctx_) << "(" << rc << ")";
        return FtdiCallStatus(FtdiCall::OpenDev, rc);
    }
    {
        std::lock_guard lock(readMutex_);
        packet_ = ctx_->max_packet_size >= 8 ? ctx_->max_packet_size : 64;
        ahead_.clear();
        aheadHead_ = 0;
        lastFillError_ = 0;
        overruns_ = 0;
        SizeChunk();
    }
    claimed_.store(true, std::memory_order_release);
    qCInfo(zorvLink).noquote() << "claimed" << IdText(devId_) << description_.c_str() << "packet size" << packet_
                               << "in transfer" << chunk_.load();
    return FT_OK;
}

int FtdiConverter::Close() {
    std::scoped_lock lock(readMutex_, writeMutex_);
    if (!open_.load(std::memory_order_acquire)) return FT_INVALID_HANDLE;
    if (claimed_.load(std::memory_order_acquire)) {
        const int rc = ftdi_usb_close(ctx_);
        if (rc == -1)
            qCInfo(zorvLink).noquote() << "libftdi: closing" << IdText(devId_)
                                       << ": the interface could not be released (converter gone)";
        else if (rc < 0)
            qCWarning(zorvLink).noquote()
                << "libftdi: closing" << IdText(devId_) << ":" << ftdi_get_error_string(ctx_) << "(" << rc << ")";
        if (overruns_ > 0)
            qCWarning(zorvLink).noquote() << "converter" << IdText(devId_) << "reported" << overruns_
                                          << "receive overruns while open (bytes lost in the chip)";
        claimed_.store(false, std::memory_order_release);
    }
    if (dev_) libusb_unref_device(dev_);
    dev_ = nullptr;
    ahead_.clear();
    aheadHead_ = 0;
    open_.store(false, std::memory_order_release);
    return FT_OK;
}

int FtdiConverter::CheckClaimed() const {
    if (!open_.load(std::memory_order_acquire)) return FT_INVALID_HANDLE;
    if (!claimed_.load(std::memory_order_acquire)) return FT_DEVICE_NOT_OPENED;
    return FT_OK;
}

int FtdiConverter::ReadDescription(std::string* description) {
    if (!open_.load(std::memory_order_acquire)) return FT_INVALID_HANDLE;
    if (descriptionStatus_ != FT_OK) return descriptionStatus_;
    *description = description_;
    return FT_OK;
}

void FtdiConverter::SizeChunk() {
    // Whole packets: a buffer that ends inside a packet overflows when the
    // chip sends a full one (a 256-byte transfer on a 512-byte endpoint).
    const std::uint32_t want = std::clamp<std::uint32_t>(inTransfer_, packet_, kMaxTransfer);
    const std::uint32_t rounded = (want + packet_ - 1) / packet_ * packet_;
    chunk_.store(std::min(rounded, kMaxTransfer / packet_ * packet_), std::memory_order_release);
}

int FtdiConverter::SetUsbParameters(std::uint32_t in, std::uint32_t out) {
    if (const int s = CheckClaimed()) return s;
    if (in) {
        std::lock_guard lock(readMutex_);
        inTransfer_ = in;
        SizeChunk();
    }
    if (out) {
        std::lock_guard lock(writeMutex_);
        outChunk_ = std::clamp<std::uint32_t>(out, 64, kMaxTransfer);
    }
    return FT_OK;
}

int FtdiConverter::SetLatencyTimer(std::uint8_t ms) {
    if (const int s = CheckClaimed()) return s;
    const int rc = ftdi_set_latency_timer(ctx_, ms);
    if (rc < 0) {
        qCWarning(zorvLink) << "libftdi: latency timer" << ms << ":" << ftdi_get_error_string(ctx_) << "(" << rc << ")";
        return FtdiCallStatus(FtdiCall::SetLatency, rc);
    }
    std::lock_guard lock(readMutex_);
    latencyMs_ = ms;
    return FT_OK;
}

int FtdiConverter::SetTimeouts(std::uint32_t readMs, std::uint32_t writeMs) {
    if (const int s = CheckClaimed()) return s;
    std::scoped_lock lock(readMutex_, writeMutex_);
    readTimeoutMs_ = readMs;
    writeTimeoutMs_ = writeMs;
    // libftdi's own control requests (purge, latency) wait this long.
    ctx_->usb_read_timeout = static_cast<int>(readMs);
    ctx_->usb_write_timeout = static_cast<int>(writeMs);
    return FT_OK;
}

int FtdiConverter::FillLocked() {
    // The chip answers an in request at once when it has a packet's worth,
    // else when its latency timer runs out (with the two status bytes at
    // least). A chip that does not answer within a few latency periods has
    // nothing for us now; the query does not wait longer than that.
    const unsigned timeout = std::min(readTimeoutMs_, 2 * latencyMs_ + 10);
    const std::uint32_t chunk = chunk_.load(std::memory_order_acquire);
    int transferred = 0;
    const int rc = libusb_bulk_transfer(ctx_->usb_dev, static_cast<unsigned char>(ctx_->out_ep), transfer_.data(),
                                        static_cast<int>(chunk), &transferred, timeout == 0 ? 1 : timeout);
    if (rc < 0 && rc != LIBUSB_ERROR_TIMEOUT) {
        if (rc != lastFillError_)
            qCWarning(zorvLink).noquote() << "libusb: reading" << IdText(devId_) << ":" << LibusbName(rc);
        lastFillError_ = rc;
        return LibusbStatus(rc);
    }
    lastFillError_ = 0;
    if (aheadHead_ > 0) {  // keep the waiting bytes at the front; the capacity is reserved
        ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<std::ptrdiff_t>(aheadHead_));
        aheadHead_ = 0;
    }
    const std::uint64_t overrunsBefore = overruns_;
    for (int at = 0; at < transferred; at += static_cast<int>(packet_)) {
        const int len = std::min(static_cast<int>(packet_), transferred - at);
        // The second status byte is the line status; bit 1 says the chip's
        // receive buffer overflowed because the host did not read in time.
        if (len >= kStatusBytes && (transfer_[static_cast<std::size_t>(at) + 1] & 0x02)) ++overruns_;
        if (len > kStatusBytes)
            ahead_.insert(ahead_.end(), transfer_.data() + at + kStatusBytes, transfer_.data() + at + len);
    }
    if (overruns_ != overrunsBefore && overrunsBefore == 0)
        qCWarning(zorvLink).noquote() << "converter" << IdText(devId_)
                                      << "reports a receive overrun: bytes were lost in the chip";
    return FT_OK;
}

int FtdiConverter::GetQueueStatus(std::uint32_t* n) {
    std::lock_guard lock(readMutex_);
    if (const int s = CheckClaimed()) return s;
    // On an error the count is left as the caller set it, as D2XX does: the
    // read that follows meets the error at once.
    if (BufferedLocked() < kAheadLimit)
        if (const int s = FillLocked()) return s;
    *n = BufferedLocked();
    return FT_OK;
}

int FtdiConverter::Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t* got) {
    *got = 0;
    std::lock_guard lock(readMutex_);
    if (const int s = CheckClaimed()) return s;
    if (BufferedLocked() < count) {
        const int s = FillLocked();
        if (s != FT_OK && BufferedLocked() == 0) return s;
    }
    const std::uint32_t n = std::min(count, BufferedLocked());
    if (n) std::memcpy(buffer, ahead_.data() + aheadHead_, n);
    aheadHead_ += n;
    if (aheadHead_ == ahead_.size()) {
        ahead_.clear();
        aheadHead_ = 0;
    }
    *got = n;
    return FT_OK;
}

int FtdiConverter::Write(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t* written) {
    *written = 0;
    std::lock_guard lock(writeMutex_);
    if (const int s = CheckClaimed()) return s;
    std::uint32_t offset = 0;
    while (offset < count) {
        const int size = static_cast<int>(std::min(count - offset, outChunk_));
        int done = 0;
        const int rc = libusb_bulk_transfer(ctx_->usb_dev, static_cast<unsigned char>(ctx_->in_ep),
                                            const_cast<std::uint8_t*>(buffer) + offset, size, &done, writeTimeoutMs_);
        offset += static_cast<std::uint32_t>(std::max(done, 0));
        if (rc == LIBUSB_ERROR_TIMEOUT) {
            // As D2XX: a write time-out is no error; the count tells.
            qCWarning(zorvLink).noquote()
                << "libusb: write to" << IdText(devId_) << "timed out after" << offset << "of" << count << "bytes";
            break;
        }
        if (rc < 0) {
            qCWarning(zorvLink).noquote() << "libusb: writing" << IdText(devId_) << ":" << LibusbName(rc);
            *written = offset;
            return LibusbStatus(rc);
        }
    }
    *written = offset;
    return FT_OK;
}

int FtdiConverter::Purge(std::uint32_t mask) {
    if (const int s = CheckClaimed()) return s;
    if (mask & FT_PURGE_RX) {
        std::lock_guard lock(readMutex_);
        ahead_.clear();
        aheadHead_ = 0;
        if (const int rc = ftdi_tciflush(ctx_); rc < 0) {
            qCWarning(zorvLink) << "libftdi: purge rx:" << ftdi_get_error_string(ctx_) << "(" << rc << ")";
            return FtdiCallStatus(FtdiCall::Flush, rc);
        }
    }
    if (mask & FT_PURGE_TX) {
        std::lock_guard lock(writeMutex_);
        if (const int rc = ftdi_tcoflush(ctx_); rc < 0) {
            qCWarning(zorvLink) << "libftdi: purge tx:" << ftdi_get_error_string(ctx_) << "(" << rc << ")";
            return FtdiCallStatus(FtdiCall::Flush, rc);
        }
    }
    return FT_OK;
}

}  // namespace zorv
