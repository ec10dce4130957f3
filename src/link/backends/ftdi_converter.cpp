#include "link/backends/ftdi_converter.h"

#include <libftdi1/ftdi.h>
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <cstring>

namespace zorv {

int FtdiStatus(int code, bool opening) {
    if (code >= 0) return FT_OK;
    switch (code) {
        case -666:  // libftdi: USB device unavailable
        case LIBUSB_ERROR_NO_DEVICE: return FT_DEVICE_NOT_FOUND;
        case LIBUSB_ERROR_NO_MEM: return FT_INSUFFICIENT_RESOURCES;
        case LIBUSB_ERROR_INVALID_PARAM: return FT_INVALID_PARAMETER;
        case LIBUSB_ERROR_ACCESS:
        case LIBUSB_ERROR_BUSY: return FT_DEVICE_NOT_OPENED;
        default: return opening ? FT_DEVICE_NOT_OPENED : FT_IO_ERROR;
    }
}

FtdiConverter::FtdiConverter() : ctx_(ftdi_new()) {}

FtdiConverter::~FtdiConverter() {
    Close();
    if (ctx_) ftdi_free(ctx_);
}

int FtdiConverter::CountDevices() {
    ftdi_context* ctx = ftdi_new();
    if (!ctx) return 0;
    ftdi_device_list* list = nullptr;
    const int n = ftdi_usb_find_all(ctx, &list, 0, 0);
    if (list) ftdi_list_free(&list);
    ftdi_free(ctx);
    return std::max(n, 0);
}

int FtdiConverter::Open(int index) {
    if (!ctx_) return FT_INSUFFICIENT_RESOURCES;
    if (open_) Close();
    ftdi_device_list* list = nullptr;
    const int n = ftdi_usb_find_all(ctx_, &list, 0, 0);
    if (n < 0) return FtdiStatus(n, true);
    int status = FT_DEVICE_NOT_FOUND;
    int i = 0;
    for (ftdi_device_list* d = list; d; d = d->next, ++i) {
        if (i != index) continue;
        const int rc = ftdi_usb_open_dev(ctx_, d->dev);
        if (rc < 0) {
            status = FtdiStatus(rc, true);
            break;
        }
        open_ = true;
        status = FT_OK;
        // The description as the EEPROM holds it; the USB product string
        // (which the converter reports from its EEPROM) when it cannot be read.
        char manufacturer[32] = {}, description[64] = {}, serial[16] = {};
        description_.clear();
        if (ftdi_read_eeprom(ctx_) == 0 && ftdi_eeprom_decode(ctx_, 0) == 0 &&
            ftdi_eeprom_get_strings(ctx_, manufacturer, sizeof manufacturer, description, sizeof description, serial,
                                    sizeof serial) == 0)
            description_ = description;
        else if (ftdi_usb_get_strings2(ctx_, d->dev, manufacturer, sizeof manufacturer, description, sizeof description,
                                       serial, sizeof serial) == 0)
            description_ = description;
        break;
    }
    if (list) ftdi_list_free(&list);
    return status;
}

int FtdiConverter::Close() {
    if (!open_) return FT_INVALID_HANDLE;
    ftdi_usb_close(ctx_);
    open_ = false;
    std::lock_guard lock(readMutex_);
    ahead_.clear();
    return FT_OK;
}

int FtdiConverter::ReadDescription(std::string* description) {
    if (!open_) return FT_INVALID_HANDLE;
    if (description_.empty()) return FT_EEPROM_READ_FAILED;
    *description = description_;
    return FT_OK;
}

int FtdiConverter::SetUsbParameters(std::uint32_t in, std::uint32_t out) {
    if (!open_) return FT_INVALID_HANDLE;
    if (in && ftdi_read_data_set_chunksize(ctx_, in) < 0) return FT_INVALID_PARAMETER;
    if (out && ftdi_write_data_set_chunksize(ctx_, out) < 0) return FT_INVALID_PARAMETER;
    return FT_OK;
}

int FtdiConverter::SetLatencyTimer(std::uint8_t ms) {
    if (!open_) return FT_INVALID_HANDLE;
    return FtdiStatus(ftdi_set_latency_timer(ctx_, ms));
}

int FtdiConverter::SetTimeouts(std::uint32_t readMs, std::uint32_t writeMs) {
    if (!open_) return FT_INVALID_HANDLE;
    ctx_->usb_read_timeout = static_cast<int>(readMs);
    ctx_->usb_write_timeout = static_cast<int>(writeMs);
    return FT_OK;
}

int FtdiConverter::FillReadAhead() {
    std::uint8_t chunk[4096];
    const int rc = ftdi_read_data(ctx_, chunk, sizeof chunk);  // returns within the latency time
    if (rc < 0) return FtdiStatus(rc);
    ahead_.insert(ahead_.end(), chunk, chunk + rc);
    return FT_OK;
}

int FtdiConverter::GetQueueStatus(std::uint32_t* n) {
    *n = 0;
    if (!open_) return FT_INVALID_HANDLE;
    std::lock_guard lock(readMutex_);
    if (ahead_.size() < 16000)
        if (const int s = FillReadAhead()) return s;
    *n = static_cast<std::uint32_t>(ahead_.size());
    return FT_OK;
}

int FtdiConverter::Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t* got) {
    *got = 0;
    if (!open_) return FT_INVALID_HANDLE;
    std::lock_guard lock(readMutex_);
    if (ahead_.size() < count)
        if (const int s = FillReadAhead()) return s;
    const std::size_t n = std::min<std::size_t>(count, ahead_.size());
    std::memcpy(buffer, ahead_.data(), n);
    ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<std::ptrdiff_t>(n));
    *got = static_cast<std::uint32_t>(n);
    return FT_OK;
}

int FtdiConverter::Write(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t* written) {
    *written = 0;
    if (!open_) return FT_INVALID_HANDLE;
    const int rc = ftdi_write_data(ctx_, buffer, static_cast<int>(count));
    if (rc < 0) return FtdiStatus(rc);
    *written = static_cast<std::uint32_t>(rc);
    return FT_OK;
}

int FtdiConverter::Purge(std::uint32_t mask) {
    if (!open_) return FT_INVALID_HANDLE;
    if (mask & FT_PURGE_RX) {
        std::lock_guard lock(readMutex_);
        ahead_.clear();
        if (const int rc = ftdi_tciflush(ctx_); rc < 0) return FtdiStatus(rc);
    }
    if (mask & FT_PURGE_TX)
        if (const int rc = ftdi_tcoflush(ctx_); rc < 0) return FtdiStatus(rc);
    return FT_OK;
}

}  // namespace zorv
