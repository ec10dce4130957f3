// Device-independent bitmaps, the pictures inside metafiles.
#include "common/wmf.h"

#include <QImage>
#include <algorithm>
#include <cstring>

#include "common/byte_record.h"
#include "common/metafile_paint.h"

namespace zorv {

using namespace metafile;

// ---- device-independent bitmaps ----

namespace {


bool DibFail(QString* error, const QString& why) {
    if (error) *error = why;
    return false;
}

// Shift and width of a bit-field mask, to scale a field to 8 bits.
struct Field {
    std::uint32_t mask = 0;
    int shift = 0, bits = 0;
    explicit Field(std::uint32_t m) : mask(m) {
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        while (bits < 32 - shift && ((m >> (shift + bits)) & 1)) ++bits;
    }
    int Get(std::uint32_t v) const {
        if (!bits) return 0;
        const std::uint32_t x = (v & mask) >> shift;
        const std::uint32_t top = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
        return static_cast<int>((static_cast<std::uint64_t>(x) * 255 + top / 2) / top);
    }
};


}  // namespace

namespace {
// Header facts shared by the packed and split forms.
struct DibHeader {
    std::size_t headerBytes = 0, tableBytes = 0;  // colour table plus bit-field masks after the header
    std::int32_t width = 0, height = 0;
    int bpp = 0;
    std::uint32_t compression = 0, imageBytes = 0;
    std::vector<QRgb> palette;
    std::uint32_t masks[3] = {0, 0, 0};
};

bool ReadDibHeader(const std::uint8_t* p, std::size_t n, DibHeader* h, QString* error) {
    if (n < 12) return DibFail(error, QStringLiteral("a picture's header is cut short"));
    const std::uint32_t size = ReadLE32(p);
    bool core = false;
    if (size == 12) {
        core = true;
        h->width = ReadLE16(p + 4);
        h->height = ReadLE16(p + 6);
        h->bpp = ReadLE16(p + 10);
    } else if (size >= 40 && size <= n) {
        h->width = ReadLE32s(p + 4);
        h->height = ReadLE32s(p + 8);
        h->bpp = ReadLE16(p + 14);
        h->compression = ReadLE32(p + 16);
        h->imageBytes = ReadLE32(p + 20);
    } else {
        return DibFail(error, QStringLiteral("a picture's header does not fit its record"));
    }
    h->headerBytes = size;
    if (h->width <= 0 || h->height == 0 || h->height == INT32_MIN)
        return DibFail(error, QStringLiteral("a picture has no area"));
    const std::int64_t rows = std::abs(static_cast<std::int64_t>(h->height));
    if (static_cast<std::int64_t>(h->width) * rows > kMaxDibPixels)
        return DibFail(error, QStringLiteral("a picture of %1 x %2 pixels is too large").arg(h->width).arg(rows));
    const int b = h->bpp;
    if (h->compression == 4 || h->compression == 5) return true;  // JPEG/PNG data
    if (b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32)
        return DibFail(error, QStringLiteral("a picture of %1 bits per pixel").arg(b));
    if ((h->compression == 1 && b != 8) || (h->compression == 2 && b != 4) ||
        (h->compression == 3 && b != 16 && b != 32) || h->compression > 5)
        return DibFail(error, QStringLiteral("a picture's compression %1 does not suit %2 bits per pixel")
                                  .arg(h->compression)
                                  .arg(b));
    if ((h->compression == 1 || h->compression == 2) && h->height < 0)
        return DibFail(error, QStringLiteral("a compressed picture cannot be top-down"));
    std::size_t at = size;
    if (h->compression == 3) {
        if (size >= 52) {
            for (int i = 0; i < 3; ++i) h->masks[i] = ReadLE32(p + 40 + 4 * i);
        } else {
            if (n < at + 12) return DibFail(error, QStringLiteral("a picture's colour masks do not fit its record"));
            for (int i = 0; i < 3; ++i) h->masks[i] = ReadLE32(p + at + 4 * i);
            at += 12;
        }
    } else if (b == 16) {
        h->masks[0] = 0x7C00, h->masks[1] = 0x03E0, h->masks[2] = 0x001F;
    }
    if (b <= 8) {
        std::uint32_t colours = core ? 0 : ReadLE32(p + 32);
        if (colours == 0) colours = 1u << b;
        if (colours > 256) return DibFail(error, QStringLiteral("a picture's colour table is too long"));
        const std::size_t entry = core ? 3 : 4;
        if (n < at || (n - at) / entry < colours)
            return DibFail(error, QStringLiteral("a picture's colour table does not fit its record"));
        for (std::uint32_t i = 0; i < colours; ++i) {
            const std::uint8_t* e = p + at + entry * i;
            h->palette.push_back(qRgb(e[2], e[1], e[0]));
        }
        at += entry * colours;
    }
    h->tableBytes = at - size;
    return true;
}

bool DecodeBits(const DibHeader& h, const std::uint8_t* bits, std::size_t n, QImage* image, QString* error) {
    if (h.compression == 4 || h.compression == 5) {
        const std::size_t len = h.imageBytes && h.imageBytes <= n ? h.imageBytes : n;
        QImage img = QImage::fromData(bits, static_cast<int>(std::min<std::size_t>(len, INT32_MAX)));
        if (img.isNull()) return DibFail(error, QStringLiteral("a picture's embedded JPEG/PNG cannot be read"));
        *image = img.convertToFormat(QImage::Format_ARGB32);
        return true;
    }
    const int w = h.width;
    const int rows = static_cast<int>(std::abs(static_cast<std::int64_t>(h.height)));
    const bool bottomUp = h.height > 0;
    QImage img(w, rows, QImage::Format_ARGB32);
    if (img.isNull()) return DibFail(error, QStringLiteral("no memory for a picture"));
    auto colour = [&](std::uint32_t index) -> QRgb {
        return index < h.palette.size() ? h.palette[index] : qRgb(0, 0, 0);
    };
    if (h.compression == 1 || h.compression == 2) {
        // Run-length: rows from the bottom, pixels the runs skip stay transparent.
        img.fill(Qt::transparent);
        const bool four = h.compression == 2;
        std::size_t pos = 0;
        int x = 0, y = 0;
        auto put = [&](std::uint32_t index) {
            if (x < w && y < rows) reinterpret_cast<QRgb*>(img.scanLine(rows - 1 - y))[x] = colour(index);
            ++x;
        };
        while (pos + 2 <= n) {
            const std::uint8_t a = bits[pos], b = bits[pos + 1];
            pos += 2;
            if (a > 0) {
                for (int i = 0; i < a; ++i) put(four ? ((i & 1) ? (b & 0x0F) : (b >> 4)) : b);
            } else if (b == 0) {
                x = 0, ++y;
            } else if (b == 1) {
                break;
            } else if (b == 2) {
                if (pos + 2 > n) return DibFail(error, QStringLiteral("a compressed picture is cut short"));
                x += bits[pos], y += bits[pos + 1];
                pos += 2;
            } else {
                const std::size_t bytes = four ? (b + 1) / 2 : b;
                if (pos + bytes > n) return DibFail(error, QStringLiteral("a compressed picture is cut short"));
                for (int i = 0; i < b; ++i) {
                    const std::uint8_t v = bits[pos + (four ? i / 2 : i)];
                    put(four ? ((i & 1) ? (v & 0x0F) : (v >> 4)) : v);
                }
                pos += (bytes + 1) & ~std::size_t{1};
            }
            if (y >= rows) break;
        }
        *image = img;
        return true;
    }
    const std::uint64_t stride = ((static_cast<std::uint64_t>(w) * h.bpp + 31) / 32) * 4;
    if (stride * static_cast<std::uint64_t>(rows) > n)
        return DibFail(error, QStringLiteral("a picture's pixels (%1 x %2, %3 bits) do not fit its record")
                                  .arg(w)
                                  .arg(rows)
                                  .arg(h.bpp));
    const Field red(h.masks[0]), green(h.masks[1]), blue(h.masks[2]);
    for (int row = 0; row < rows; ++row) {
        const std::uint8_t* s = bits + stride * static_cast<std::uint64_t>(row);
        QRgb* d = reinterpret_cast<QRgb*>(img.scanLine(bottomUp ? rows - 1 - row : row));
        for (int x = 0; x < w; ++x) {
            switch (h.bpp) {
                case 1: d[x] = colour((s[x / 8] >> (7 - x % 8)) & 1); break;
                case 4: d[x] = colour((s[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F); break;
                case 8: d[x] = colour(s[x]); break;
                case 16: {
                    const std::uint32_t v = ReadLE16(s + 2 * x);
                    d[x] = qRgb(red.Get(v), green.Get(v), blue.Get(v));
                    break;
                }
                case 24: d[x] = qRgb(s[3 * x + 2], s[3 * x + 1], s[3 * x]); break;
                case 32:
                    if (h.compression == 3) {
                        const std::uint32_t v = ReadLE32(s + 4 * x);
                        d[x] = qRgb(red.Get(v), green.Get(v), blue.Get(v));
                    } else {
                        // The fourth byte of an uncompressed 32-bit pixel is unused.
                        d[x] = qRgb(s[4 * x + 2], s[4 * x + 1], s[4 * x]);
                    }
                    break;
            }
        }
    }
    *image = img;
    return true;
}

}  // namespace

bool DecodeDib(const std::uint8_t* info, std::size_t infoBytes, const std::uint8_t* bits, std::size_t bitsBytes,
               QImage* image, QString* error) {
    DibHeader h;
    if (!ReadDibHeader(info, infoBytes, &h, error)) return false;
    return DecodeBits(h, bits, bitsBytes, image, error);
}

bool DecodePackedDib(const std::uint8_t* dib, std::size_t bytes, QImage* image, QString* error) {
    DibHeader h;
    if (!ReadDibHeader(dib, bytes, &h, error)) return false;
    const std::size_t at = h.headerBytes + h.tableBytes;
    return DecodeBits(h, dib + at, bytes - at, image, error);
}

}  // namespace zorv
