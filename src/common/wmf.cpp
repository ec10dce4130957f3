#include "common/wmf.h"

#include <QBrush>
#include <QFile>
#include <QFont>
#include <QPainter>
#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <variant>

#include "common/byte_record.h"
#include "common/cp1252.h"

namespace zorv {
namespace {

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF" in an enhanced metafile's header
// All the bitmaps of one file together: a logo needs a small part of this.
constexpr std::int64_t kMaxMetafilePixels = 32 << 20;

QColor ColorRef(std::int16_t lo, std::int16_t hi) {
    const auto a = static_cast<std::uint16_t>(lo), b = static_cast<std::uint16_t>(hi);
    return QColor(a & 0xFF, a >> 8, b & 0xFF);
}

// The bitmap records and the offset of their bitmap (in bytes after the
// function word); a record of exactly its fixed size carries no bitmap.
int WmfDibOffset(std::uint16_t function) {
    switch (function) {
        case 0x0F43: return 22;  // STRETCHDIB
        case 0x0B41: return 20;  // DIBSTRETCHBLT
        case 0x0940: return 16;  // DIBBITBLT
        case 0x0D33: return 18;  // SETDIBTODEVICE
        case 0x0142: return 4;   // DIBCREATEPATTERNBRUSH
        default: return -1;
    }
}

bool IsWmfDrawing(std::uint16_t function) {
    switch (function) {
        case 0x0213: case 0x0324: case 0x0325: case 0x0538: case 0x041B: case 0x0418: case 0x061C: case 0x0521:
        case 0x0A32: case 0x0F43: case 0x0B41: case 0x0940: case 0x0D33:
            return true;
        default: return false;
    }
}

}  // namespace

// ---- device-independent bitmaps ----

namespace {

std::int32_t ReadLE32s(const std::uint8_t* p) { return static_cast<std::int32_t>(ReadLE32(p)); }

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

constexpr std::int64_t kMaxDibPixels = 16 << 20;  // 16 megapixels: far above any logo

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

// ---- raster operations ----

namespace {

// Draws `image` (the part `source`, in its pixels) into `dest` (logical,
// negative sizes mirror) with a raster operation, or fills `dest` for the
// operations that take no source. Devices without raster operations (PDF,
// printers) get the mask idiom's intent: an AND mask draws its dark pixels,
// an OR/XOR image its non-black pixels.
void Blit(QPainter& painter, const QRectF& dest, const QImage* image, QRectF source, std::uint32_t rop,
          const QBrush& brush) {
    const int op = static_cast<int>((rop >> 16) & 0xFF);
    painter.save();
    QTransform t = painter.transform();
    t.translate(dest.left(), dest.top());
    t.scale(dest.width() < 0 ? -1 : 1, dest.height() < 0 ? -1 : 1);
    painter.setTransform(t);
    const QRectF box(0, 0, std::abs(dest.width()), std::abs(dest.height()));
    // Only Qt's own raster engine carries raster operations out; the PDF
    // engine claims them but writes something else.
    const bool rasterOps = painter.paintEngine() && painter.paintEngine()->type() == QPaintEngine::Raster;
    switch (op) {
        case 0x00: painter.fillRect(box, Qt::black); break;                 // BLACKNESS
        case 0xFF: painter.fillRect(box, Qt::white); break;                 // WHITENESS
        case 0xF0: painter.fillRect(box, brush); break;                     // PATCOPY
        case 0xAA: break;                                                  // destination unchanged
        case 0x55:                                                         // DSTINVERT
        case 0x5A:                                                         // PATINVERT
            if (rasterOps) {
                painter.setCompositionMode(op == 0x55 ? QPainter::RasterOp_NotDestination
                                                      : QPainter::RasterOp_SourceXorDestination);
                painter.fillRect(box, op == 0x55 ? QBrush(Qt::black) : brush);
            }
            break;
        default: {
            if (!image || image->isNull()) break;
            // Only the part of the source inside the bitmap is drawn, at its
            // place in the destination: an outside file's source rectangle
            // may be anywhere.
            source = source.normalized();
            if (source.isEmpty()) source = image->rect();
            const QRectF inside = source & QRectF(image->rect());
            if (inside.isEmpty()) break;
            const double sx = box.width() / source.width(), sy = box.height() / source.height();
            const QRectF part((inside.left() - source.left()) * sx, (inside.top() - source.top()) * sy,
                              inside.width() * sx, inside.height() * sy);
            QImage src = image->copy(inside.toAlignedRect());
            if (rasterOps) {
                switch (op) {
                    case 0xEE: painter.setCompositionMode(QPainter::RasterOp_SourceOrDestination); break;
                    case 0x88: painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination); break;
                    case 0x66: painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination); break;
                    case 0x33: painter.setCompositionMode(QPainter::RasterOp_NotSource); break;
                    case 0x44: painter.setCompositionMode(QPainter::RasterOp_SourceAndNotDestination); break;
                    case 0xBB: painter.setCompositionMode(QPainter::RasterOp_NotSourceOrDestination); break;
                    case 0x11: painter.setCompositionMode(QPainter::RasterOp_NotSourceAndNotDestination); break;
                    default: break;  // SRCCOPY and the rest: the source as it is
                }
            } else if (op == 0x88 || op == 0xEE || op == 0x66 || op == 0x33) {
                const QRgb clear = op == 0x88 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
                for (int y = 0; y < src.height(); ++y) {
                    QRgb* line = reinterpret_cast<QRgb*>(src.scanLine(y));
                    for (int x = 0; x < src.width(); ++x) {
                        if (op == 0x33) line[x] = qRgba(255 - qRed(line[x]), 255 - qGreen(line[x]), 255 - qBlue(line[x]), qAlpha(line[x]));
                        else if ((line[x] & 0xFFFFFF) == (clear & 0xFFFFFF)) line[x] = 0;
                    }
                }
            }
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter.drawImage(part, src);
            break;
        }
    }
    painter.restore();
}

}  // namespace

namespace {

// Draws text at a reference point placed by the text-alignment flags
// (TA_UPDATECP 1, TA_RIGHT 2, TA_CENTER 6, TA_BOTTOM 8, TA_BASELINE 24);
// returns the text's advance.
double DrawAlignedText(QPainter& painter, QPointF at, const QString& text, const QFont& font, const QColor& colour,
                       std::uint32_t align) {
    // Glyphs of absurd size on the device (a damaged font height or
    // transform) are not drawn: the font engine cannot render them.
    const QTransform t = painter.combinedTransform();
    const double scale = std::max(std::hypot(t.m11(), t.m12()), std::hypot(t.m21(), t.m22()));
    const double size = font.pixelSize() > 0 ? font.pixelSize() : std::max(font.pointSizeF(), 1.0) * 96 / 72;
    const double devicePixels = size * scale;
    if (!std::isfinite(devicePixels) || devicePixels > 2000 || !t.isInvertible() || t.type() > QTransform::TxShear)
        return 0;
    painter.setFont(font);
    const QFontMetricsF fm(font, painter.device());
    const double width = fm.horizontalAdvance(text);
    const std::uint32_t h = align & 6, v = align & 24;
    if (h == 6)
        at.rx() -= width / 2;
    else if (h == 2)
        at.rx() -= width;
    if (v == 0)
        at.ry() += fm.ascent();
    else if (v == 8)
        at.ry() -= fm.descent();
    painter.setPen(colour);
    painter.drawText(at, text);
    return width;
}

}  // namespace

bool WmfPicture::LoadFile(const QString& path, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("cannot open %1").arg(path);
        return false;
    }
    return Load(f.read(16 << 20), error);
}

bool WmfPicture::Load(const QByteArray& bytes, QString* error) {
    auto fail = [&](const char* why) {
        if (error) *error = QString::fromLatin1(why);
        records_.clear();
        return false;
    };
    records_.clear();
    emf_.clear();
    bytes_.clear();
    enhanced_ = false;
    nothingToDraw_ = false;
    skipped_ = 0;
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    std::size_t n = static_cast<std::size_t>(bytes.size()), pos = 0;
    if (n >= 44 && ReadLE32(p) == 1 && ReadLE32(p + 40) == kEmfSignature) return LoadEnhanced(bytes, error);
    std::optional<QRectF> placeable;
    int inch = 1440;
    if (n >= 22 && ReadLE32(p) == kPlaceableKey) {
        const qreal l = ReadLE16s(p + 6), t = ReadLE16s(p + 8), r = ReadLE16s(p + 10), b = ReadLE16s(p + 12);
        inch = ReadLE16(p + 14);
        if (inch == 0 || r <= l || b <= t) return fail("bad placeable metafile header");
        placeable = QRectF(l, t, r - l, b - t);
        pos = 22;
    }
    if (n < pos + 18) return fail("too short for a metafile header");
    const std::uint16_t type = ReadLE16(p + pos), headerWords = ReadLE16(p + pos + 2);
    if ((type != 1 && type != 2) || headerWords != 9) return fail("not a Windows metafile");
    pos += 18;
    std::optional<QPointF> org;
    std::optional<QSizeF> ext;
    int drawable = 0;
    std::int64_t pictured = 0;  // pixels of the decoded bitmaps
    while (pos + 6 <= n) {
        const std::uint32_t words = ReadLE32(p + pos);
        const std::uint16_t function = ReadLE16(p + pos + 4);
        if (words < 3 || words > (n - pos) / 2) return fail("a metafile record runs past the end of the file");
        Record rec{function, {}, {}};
        for (std::uint32_t i = 3; i < words; ++i) rec.params.push_back(ReadLE16s(p + pos + 2 * i));
        const int dibAt = WmfDibOffset(function);
        // The two blit records carry no bitmap at exactly their fixed size
        // (a pattern operation); the DIB records always carry one.
        const bool blit = function == 0x0B41 || function == 0x0940;
        const std::size_t fixedWords = blit ? static_cast<std::size_t>(function >> 8) + 3 : 0;
        if (dibAt >= 0 && words != fixedWords) {
            // A bitmap record: its bitmap must fit inside the record. Bitmaps
            // whose colours index the metafile's palette are not drawn.
            const std::size_t recordBytes = 2 * static_cast<std::size_t>(words);
            if (recordBytes < 6 + static_cast<std::size_t>(dibAt)) return fail("a bitmap record is cut short");
            const bool paletteIndices = (function == 0x0F43 && rec.params.size() > 2 && rec.params[2] == 1) ||
                                        (function == 0x0D33 && !rec.params.empty() && rec.params[0] == 1) ||
                                        (function == 0x0142 && rec.params.size() > 1 && rec.params[1] == 1);
            QString why;
            const std::uint8_t* dib = p + pos + 6 + dibAt;
            const std::size_t dibBytes = recordBytes - 6 - dibAt;
            // SETDIBTODEVICE may carry a band of scan lines (start, count) of a
            // taller uncompressed bottom-up bitmap: decode the band, then put it
            // at its rows of a bitmap of the full height.
            QByteArray band;
            int bandTop = -1, fullHeight = 0;
            if (function == 0x0D33 && rec.params.size() >= 3 && dibBytes >= 40 && ReadLE32(dib) >= 40 &&
                ReadLE32(dib + 16) == 0) {
                const std::int32_t height = static_cast<std::int32_t>(ReadLE32(dib + 8));
                const int count = rec.params[1], start = rec.params[2];
                if (height > 0 && count > 0 && start >= 0 && static_cast<std::int64_t>(start) + count <= height &&
                    count < height) {
                    band = QByteArray(reinterpret_cast<const char*>(dib), static_cast<int>(dibBytes));
                    WriteLE32(reinterpret_cast<std::uint8_t*>(band.data()) + 8, static_cast<std::uint32_t>(count));
                    bandTop = height - start - count;
                    fullHeight = height;
                }
            }
            const bool decoded =
                band.isEmpty()
                    ? DecodePackedDib(dib, dibBytes, &rec.image, &why)
                    : DecodePackedDib(reinterpret_cast<const std::uint8_t*>(band.constData()), dibBytes, &rec.image, &why);
            if (!decoded) {
                if (error) *error = why;
                records_.clear();
                return false;
            }
            if (bandTop >= 0) {
                if (static_cast<std::int64_t>(rec.image.width()) * fullHeight > kMaxDibPixels) {
                    return fail("a picture is too large");
                }
                QImage full(rec.image.width(), fullHeight, QImage::Format_ARGB32);
                full.fill(Qt::transparent);
                QPainter placer(&full);
                placer.setCompositionMode(QPainter::CompositionMode_Source);
                placer.drawImage(0, bandTop, rec.image);
                placer.end();
                rec.image = full;
            }
            if (paletteIndices) rec.image = QImage();
            pictured += static_cast<std::int64_t>(rec.image.width()) * rec.image.height();
            if (pictured > kMaxMetafilePixels) return fail("the pictures in the metafile are too large");
        }
        if (IsWmfDrawing(function) && (dibAt < 0 || words == fixedWords || !rec.image.isNull())) ++drawable;
        pos += 2 * static_cast<std::size_t>(words);
        if (function == 0x0000) break;
        if (function == 0x020B && rec.params.size() >= 2) org = QPointF(rec.params[1], rec.params[0]);
        if (function == 0x020C && rec.params.size() >= 2) ext = QSizeF(rec.params[1], rec.params[0]);
        records_.push_back(std::move(rec));
    }
    if (placeable) {
        bounds_ = *placeable;
        size_ = QSize(qRound(bounds_.width() * 96 / inch), qRound(bounds_.height() * 96 / inch));
    } else if (ext && ext->width() != 0 && ext->height() != 0) {
        bounds_ = QRectF(org.value_or(QPointF()), *ext).normalized();
        size_ = bounds_.size().toSize();
    } else {
        return fail("the metafile gives no size");
    }
    if (size_.isEmpty()) return fail("the metafile has no area");
    if (drawable == 0) {
        nothingToDraw_ = true;
        return fail("the metafile holds nothing this program can draw");
    }
    return true;
}

void WmfPicture::Draw(QPainter& painter, const QRectF& target) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Nothing of the picture reaches outside its box.
    painter.setClipRect(target, Qt::IntersectClip);
    skipped_ = 0;
    if (enhanced_) {
        DrawEnhanced(painter, target);
        painter.restore();
        return;
    }
    // Logical window: the picture's own, changed by its window records.
    QRectF window = bounds_;
    auto apply = [&] {
        QTransform t;
        t.translate(target.left(), target.top());
        t.scale(target.width() / window.width(), target.height() / window.height());
        t.translate(-window.left(), -window.top());
        painter.setTransform(t);
    };
    apply();
    // An object this renderer does not use still takes its slot, so that the
    // indexes of the objects after it stay right.
    struct Unused {};
    using Object = std::variant<std::monostate, QPen, QBrush, QFont, Unused>;
    std::vector<Object> objects;
    QPen pen(Qt::black);
    pen.setCosmetic(true);
    QBrush brush(Qt::white);
    QFont font;
    QColor textColor(Qt::black);
    std::uint32_t textAlign = 0;
    QPointF cursor;
    Qt::FillRule fill = Qt::OddEvenFill;
    struct Saved {
        QPen pen;
        QBrush brush;
        QFont font;
        QColor textColor;
        Qt::FillRule fill;
        QRectF window;
        std::uint32_t textAlign;
    };
    std::vector<Saved> saved;
    auto points = [](const std::vector<std::int16_t>& prm, std::size_t from, int count) {
        QPolygonF poly;
        for (int i = 0; i < count && from + 2 * i + 1 < prm.size(); ++i)
            poly << QPointF(prm[from + 2 * i], prm[from + 2 * i + 1]);
        return poly;
    };
    auto store = [&](Object o) {
        for (auto& slot : objects)
            if (std::holds_alternative<std::monostate>(slot)) {
                slot = std::move(o);
                return;
            }
        objects.push_back(std::move(o));
    };
    for (const Record& r : records_) {
        const auto& a = r.params;
        const std::size_t k = a.size();
        switch (r.function) {
            case 0x020B:  // SETWINDOWORG y, x
                if (k >= 2) window.moveTopLeft(QPointF(a[1], a[0])), apply();
                break;
            case 0x020C:  // SETWINDOWEXT y, x
                if (k >= 2 && a[0] != 0 && a[1] != 0) window.setSize(QSizeF(a[1], a[0])), apply();
                break;
            case 0x02FA: {  // CREATEPENINDIRECT style, width.x, width.y, colour
                if (k < 5) break;
                QPen p(ColorRef(a[3], a[4]), std::max<int>(a[1], 0));
                p.setCosmetic(a[1] <= 1);
                const int style = a[0] & 0x0F;
                p.setStyle(style == 5   ? Qt::NoPen
                           : style == 1 ? Qt::DashLine
                           : style == 2 ? Qt::DotLine
                                        : Qt::SolidLine);
                store(p);
                break;
            }
            case 0x02FC: {  // CREATEBRUSHINDIRECT style, colour, hatch
                if (k < 3) break;
                store(a[0] == 1 ? QBrush(Qt::NoBrush) : QBrush(ColorRef(a[1], a[2])));
                break;
            }
            case 0x02FB: {  // CREATEFONTINDIRECT height, ..., weight, italic, ..., face name
                if (k < 9) break;
                QFont f;
                const char* face = reinterpret_cast<const char*>(a.data() + 9);
                const std::size_t faceBytes = (k - 9) * 2;
                f.setFamily(Cp1252Decode(face, strnlen(face, faceBytes)));
                f.setPixelSize(std::max(1, std::abs(static_cast<int>(a[0]))));
                f.setBold(a[4] >= 600);
                f.setItalic((a[5] & 0xFF) != 0);
                store(f);
                break;
            }
            case 0x0142:  // DIBCREATEPATTERNBRUSH style, usage, bitmap
                if (!r.image.isNull())
                    store(QBrush(r.image));
                else
                    store(Unused{});
                break;
            case 0x00F7:  // CREATEPALETTE
            case 0x01F9:  // CREATEPATTERNBRUSH (a device-dependent bitmap)
            case 0x06FF:  // CREATEREGION
                store(Unused{});
                break;
            case 0x012D:  // SELECTOBJECT
                if (k >= 1 && a[0] >= 0 && static_cast<std::size_t>(a[0]) < objects.size()) {
                    const Object& o = objects[a[0]];
                    if (auto* p = std::get_if<QPen>(&o))
                        pen = *p;
                    else if (auto* b = std::get_if<QBrush>(&o))
                        brush = *b;
                    else if (auto* f = std::get_if<QFont>(&o))
                        font = *f;
                }
                break;
            case 0x01F0:  // DELETEOBJECT
                if (k >= 1 && a[0] >= 0 && static_cast<std::size_t>(a[0]) < objects.size()) objects[a[0]] = {};
                break;
            case 0x0209:  // SETTEXTCOLOR
                if (k >= 2) textColor = ColorRef(a[0], a[1]);
                break;
            case 0x0106:  // SETPOLYFILLMODE
                if (k >= 1) fill = a[0] == 2 ? Qt::WindingFill : Qt::OddEvenFill;
                break;
            case 0x0214:  // MOVETO y, x
                if (k >= 2) cursor = QPointF(a[1], a[0]);
                break;
            case 0x0213:  // LINETO y, x
                if (k >= 2) {
                    painter.setPen(pen);
                    const QPointF to(a[1], a[0]);
                    painter.drawLine(cursor, to);
                    cursor = to;
                }
                break;
            case 0x0324:  // POLYGON count, points
            case 0x0325:  // POLYLINE
                if (k >= 1) {
                    painter.setPen(pen);
                    const QPolygonF poly = points(a, 1, a[0]);
                    if (r.function == 0x0324) {
                        painter.setBrush(brush);
                        painter.drawPolygon(poly, fill);
                    } else {
                        painter.drawPolyline(poly);
                    }
                }
                break;
            case 0x0538: {  // POLYPOLYGON count, counts, points
                if (k < 1) break;
                const int polys = a[0];
                std::size_t at = 1 + static_cast<std::size_t>(std::max(polys, 0));
                QPainterPath path;
                path.setFillRule(fill);
                for (int i = 0; i < polys && static_cast<std::size_t>(1 + i) < k; ++i) {
                    const QPolygonF poly = points(a, at, a[1 + i]);
                    path.addPolygon(poly);
                    path.closeSubpath();
                    at += 2 * static_cast<std::size_t>(std::max<int>(a[1 + i], 0));
                }
                painter.setPen(pen);
                painter.setBrush(brush);
                painter.drawPath(path);
                break;
            }
            case 0x041B:  // RECTANGLE bottom, right, top, left
            case 0x0418:  // ELLIPSE
            case 0x061C:  // ROUNDRECT h, w, bottom, right, top, left
                if (k >= 4) {
                    const std::size_t o = r.function == 0x061C ? 2 : 0;
                    if (k < o + 4) break;
                    const QRectF rect(QPointF(a[o + 3], a[o + 2]), QPointF(a[o + 1], a[o]));
                    painter.setPen(pen);
                    painter.setBrush(brush);
                    if (r.function == 0x0418)
                        painter.drawEllipse(rect.normalized());
                    else if (r.function == 0x061C)
                        painter.drawRoundedRect(rect.normalized(), a[1] / 2.0, a[0] / 2.0);
                    else
                        painter.drawRect(rect.normalized());
                }
                break;
            case 0x0521:  // TEXTOUT length, string, y, x
                if (k >= 1 && a[0] > 0) {
                    const std::size_t words = (static_cast<std::size_t>(a[0]) + 1) / 2;
                    if (k < 1 + words + 2) break;
                    const QString text = Cp1252Decode(reinterpret_cast<const char*>(a.data() + 1), a[0]);
                    const QPointF at(a[1 + words + 1], a[1 + words]);
                    DrawAlignedText(painter, at, text, font, textColor, textAlign);
                }
                break;
            case 0x0A32:  // EXTTEXTOUT y, x, length, options, [rect], string
                if (k >= 4 && a[2] > 0) {
                    const std::size_t start = (a[3] & 0x0006) ? 8 : 4;
                    const std::size_t words = (static_cast<std::size_t>(a[2]) + 1) / 2;
                    if (k < start + words) break;
                    const QString text = Cp1252Decode(reinterpret_cast<const char*>(a.data() + start), a[2]);
                    DrawAlignedText(painter, QPointF(a[1], a[0]), text, font, textColor, textAlign);
                }
                break;
            case 0x0F43:    // STRETCHDIB rop, usage, src h, w, y, x, dest h, w, y, x, bitmap
            case 0x0B41:    // DIBSTRETCHBLT rop, src h, w, y, x, [reserved], dest h, w, y, x, [bitmap]
            case 0x0940:    // DIBBITBLT rop, src y, x, [reserved], h, w, dest y, x, [bitmap]
            case 0x0D33: {  // SETDIBTODEVICE usage, scans, start, src y, x, h, w, dest y, x, bitmap
                auto at = [&](std::size_t i) -> int { return i < k ? a[i] : 0; };
                const bool withBitmap = !r.image.isNull();
                const bool noBitmap =
                    (r.function == 0x0B41 || r.function == 0x0940) && k == static_cast<std::size_t>(r.function >> 8);
                if (!withBitmap && !noBitmap) {
                    ++skipped_;  // a bitmap this renderer does not draw
                    break;
                }
                std::uint32_t rop = 0x00CC0020;
                QRectF dest, source;
                if (r.function == 0x0F43) {
                    rop = static_cast<std::uint16_t>(at(0)) | (static_cast<std::uint32_t>(static_cast<std::uint16_t>(at(1))) << 16);
                    source = QRectF(at(6), at(5), at(4), at(3));
                    dest = QRectF(at(10), at(9), at(8), at(7));
                } else if (r.function == 0x0B41) {
                    rop = static_cast<std::uint16_t>(at(0)) | (static_cast<std::uint32_t>(static_cast<std::uint16_t>(at(1))) << 16);
                    const std::size_t d = noBitmap ? 1 : 0;
                    source = QRectF(at(5), at(4), at(3), at(2));
                    dest = QRectF(at(9 + d), at(8 + d), at(7 + d), at(6 + d));
                } else if (r.function == 0x0940) {
                    rop = static_cast<std::uint16_t>(at(0)) | (static_cast<std::uint32_t>(static_cast<std::uint16_t>(at(1))) << 16);
                    const std::size_t d = noBitmap ? 1 : 0;
                    dest = QRectF(at(7 + d), at(6 + d), at(5 + d), at(4 + d));
                    source = QRectF(at(3), at(2), std::abs(dest.width()), std::abs(dest.height()));
                } else {
                    source = QRectF(at(4), at(3), at(6), at(5));
                    dest = QRectF(at(8), at(7), at(6), at(5));
                }
                // Source rows of a bottom-up bitmap given to the DIB calls count from its bottom.
                if (withBitmap && (r.function == 0x0F43 || r.function == 0x0D33)) {
                    const int dib = WmfDibOffset(r.function) / 2;
                    if (k >= static_cast<std::size_t>(dib) + 6) {
                        const auto* h = reinterpret_cast<const std::uint8_t*>(a.data() + dib);
                        const bool bottomUp = ReadLE32(h) == 12 || static_cast<std::int32_t>(ReadLE32(h + 8)) > 0;
                        if (bottomUp) source.moveTop(r.image.height() - source.top() - source.height());
                    }
                }
                Blit(painter, dest, withBitmap ? &r.image : nullptr, source, rop, brush);
                break;
            }
            case 0x001E:  // SAVEDC
                saved.push_back({pen, brush, font, textColor, fill, window, textAlign});
                painter.save();
                break;
            case 0x0127: {  // RESTOREDC relative
                int count = k >= 1 && a[0] < 0 ? -a[0] : 0;
                while (count-- > 0 && !saved.empty()) {
                    const Saved& s = saved.back();
                    pen = s.pen, brush = s.brush, font = s.font, textColor = s.textColor, fill = s.fill;
                    window = s.window, textAlign = s.textAlign;
                    saved.pop_back();
                    painter.restore();
                }
                apply();
                break;
            }
            case 0x0416:  // INTERSECTCLIPRECT bottom, right, top, left
                if (k >= 4) painter.setClipRect(QRectF(QPointF(a[3], a[2]), QPointF(a[1], a[0])).normalized(), Qt::IntersectClip);
                break;
            case 0x012E:  // SETTEXTALIGN
                if (k >= 1) textAlign = static_cast<std::uint16_t>(a[0]);
                break;
            case 0x0103:  // SETMAPMODE, SETBKMODE, SETBKCOLOR, SETROP2,
            case 0x0102:  // SETSTRETCHBLTMODE, ESCAPE: state that does not change
            case 0x0201:  // what this renderer draws
            case 0x0104:
            case 0x0107:
            case 0x0626: break;
            default: ++skipped_; break;
        }
    }
    while (!saved.empty()) saved.pop_back(), painter.restore();
    painter.restore();
}

// ---- enhanced metafiles ----

namespace {

enum EmfType : std::uint32_t {
    kHeader = 1, kPolyBezier = 2, kPolygon = 3, kPolyline = 4, kPolyBezierTo = 5, kPolylineTo = 6,
    kPolyPolyline = 7, kPolyPolygon = 8, kSetWindowExt = 9, kSetWindowOrg = 10, kSetViewportExt = 11,
    kSetViewportOrg = 12, kEof = 14, kSetMapMode = 17, kSetBkMode = 18, kSetPolyFillMode = 19, kSetRop2 = 20,
    kSetStretchBltMode = 21, kSetTextAlign = 22, kSetTextColor = 24, kSetBkColor = 25, kMoveTo = 27,
    kIntersectClipRect = 30, kSaveDc = 33, kRestoreDc = 34, kSetWorldTransform = 35, kModifyWorldTransform = 36,
    kSelectObject = 37, kCreatePen = 38, kCreateBrush = 39, kDeleteObject = 40, kEllipse = 42, kRectangle = 43,
    kRoundRect = 44, kSetMiterLimit = 58, kLineTo = 54, kBeginPath = 59, kEndPath = 60, kCloseFigure = 61,
    kFillPath = 62, kStrokeAndFillPath = 63, kStrokePath = 64, kSelectClipPath = 67, kAbortPath = 68,
    kComment = 70, kExtSelectClipRgn = 75, kBitBlt = 76, kStretchBlt = 77, kSetDiBitsToDevice = 80,
    kStretchDiBits = 81, kExtCreateFont = 82, kExtTextOutA = 83, kExtTextOutW = 84, kPolyBezier16 = 85,
    kPolygon16 = 86, kPolyline16 = 87, kPolyBezierTo16 = 88, kPolylineTo16 = 89, kPolyPolyline16 = 90,
    kPolyPolygon16 = 91, kExtCreatePen = 95, kSetIcmMode = 98, kSetLayout = 115,
};

QColor EmfColor(const std::uint8_t* p) { return QColor(p[0], p[1], p[2]); }
float ReadFloat(const std::uint8_t* p) {
    const std::uint32_t v = ReadLE32(p);
    float f;
    std::memcpy(&f, &v, sizeof f);
    return std::isfinite(f) ? f : 0.0f;
}

// Where the bitmap of a bitmap record lies: offsets of its header and bits.
struct BlitOffsets {
    std::size_t bmi, bmiBytes, bits, bitsBytes;
};
std::optional<BlitOffsets> EmfBitmapOffsets(std::uint32_t type) {
    switch (type) {
        case kBitBlt:
        case kStretchBlt: return BlitOffsets{84, 88, 92, 96};
        case kSetDiBitsToDevice:
        case kStretchDiBits: return BlitOffsets{48, 52, 56, 60};
        default: return std::nullopt;
    }
}

bool IsEmfDrawing(std::uint32_t t) {
    switch (t) {
        case kPolyBezier: case kPolygon: case kPolyline: case kPolyBezierTo: case kPolylineTo: case kPolyPolyline:
        case kPolyPolygon: case kLineTo: case kEllipse: case kRectangle: case kRoundRect: case kFillPath:
        case kStrokeAndFillPath: case kStrokePath: case kExtTextOutA: case kExtTextOutW: case kPolyBezier16:
        case kPolygon16: case kPolyline16: case kPolyBezierTo16: case kPolylineTo16: case kPolyPolyline16:
        case kPolyPolygon16: case kBitBlt: case kStretchBlt: case kSetDiBitsToDevice: case kStretchDiBits:
            return true;
        default: return false;
    }
}

}  // namespace

bool WmfPicture::LoadEnhanced(const QByteArray& bytes, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        emf_.clear();
        bytes_.clear();
        return false;
    };
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    const std::size_t n = static_cast<std::size_t>(bytes.size());
    const std::size_t headerSize = ReadLE32(p + 4);
    if (headerSize < 88 || headerSize > n) return fail(QStringLiteral("an enhanced metafile's header is cut short"));
    // Rectangles in double: the corners of an outside file may be anywhere in 32 bits.
    auto rect = [&](std::size_t at) {
        return QRectF(QPointF(ReadLE32s(p + at), ReadLE32s(p + at + 4)),
                      QPointF(ReadLE32s(p + at + 8), ReadLE32s(p + at + 12)));
    };
    const QRectF bounds = rect(8), frame = rect(24);
    const std::int32_t devW = ReadLE32s(p + 72), devH = ReadLE32s(p + 76), mmW = ReadLE32s(p + 80),
                       mmH = ReadLE32s(p + 84);
    std::size_t pos = 0;
    int drawable = 0;
    std::int64_t pictured = 0;  // pixels of the decoded bitmaps
    while (pos + 8 <= n) {
        const std::uint32_t type = ReadLE32(p + pos), size = ReadLE32(p + pos + 4);
        if (size < 8 || size % 4 != 0 || size > n - pos)
            return fail(QStringLiteral("an enhanced metafile record runs past the end of the file"));
        EmfRecord rec{type, pos, size, {}};
        if (const auto off = EmfBitmapOffsets(type)) {
            const std::size_t fixed = type == kStretchBlt ? 108 : type == kBitBlt ? 100 : 80;
            if (size < fixed) return fail(QStringLiteral("an enhanced metafile bitmap record is cut short"));
            const std::uint8_t* r = p + pos;
            const std::uint32_t bmi = ReadLE32(r + off->bmi), bmiBytes = ReadLE32(r + off->bmiBytes),
                                bits = ReadLE32(r + off->bits), bitsBytes = ReadLE32(r + off->bitsBytes);
            if (bmiBytes != 0) {
                if (bmi > size || bmiBytes > size - bmi || bits > size || bitsBytes > size - bits)
                    return fail(QStringLiteral("a picture does not fit its enhanced metafile record"));
                QString why;
                if (!DecodeDib(r + bmi, bmiBytes, r + bits, bitsBytes, &rec.image, &why)) return fail(why);
                pictured += static_cast<std::int64_t>(rec.image.width()) * rec.image.height();
                if (pictured > kMaxMetafilePixels)
                    return fail(QStringLiteral("the pictures in the metafile are too large"));
            }
        }
        if (IsEmfDrawing(type)) ++drawable;
        emf_.push_back(std::move(rec));
        pos += size;
        if (type == kEof) break;
    }
    bytes_ = bytes;
    // The picture frame in the reference device's pixels.
    QRectF device;
    QSizeF pixels;  // at 96 dpi
    if (frame.width() > 0 && frame.height() > 0 && devW > 0 && devH > 0 && mmW > 0 && mmH > 0) {
        const double sx = devW / (mmW * 100.0), sy = devH / (mmH * 100.0);
        device = QRectF(QPointF(frame.left() * sx, frame.top() * sy), QPointF(frame.right() * sx, frame.bottom() * sy));
        pixels = QSizeF(frame.width() * 96 / 2540.0, frame.height() * 96 / 2540.0);
    } else if (bounds.width() > 0 && bounds.height() > 0) {
        device = bounds.adjusted(0, 0, 1, 1);
        pixels = device.size();
    } else {
        return fail(QStringLiteral("the enhanced metafile gives no size"));
    }
    // A logo is at most a page or two wide; sizes beyond that are damage.
    if (pixels.width() > 32767 || pixels.height() > 32767 || device.width() <= 0 || device.height() <= 0)
        return fail(QStringLiteral("the enhanced metafile's size is out of range"));
    size_ = QSize(qRound(pixels.width()), qRound(pixels.height()));
    bounds_ = device;
    if (size_.isEmpty()) return fail(QStringLiteral("the metafile has no area"));
    if (drawable == 0) {
        nothingToDraw_ = true;
        return fail(QStringLiteral("the metafile holds nothing this program can draw"));
    }
    enhanced_ = true;
    return true;
}

void WmfPicture::DrawEnhanced(QPainter& painter, const QRectF& target) const {
    const auto* base = reinterpret_cast<const std::uint8_t*>(bytes_.constData());
    const QTransform outer = painter.transform();
    // Reference-device pixels onto the target.
    QTransform toTarget;
    toTarget.translate(target.left(), target.top());
    toTarget.scale(target.width() / bounds_.width(), target.height() / bounds_.height());
    toTarget.translate(-bounds_.left(), -bounds_.top());
    const double pxPerMmX = [&] {
        const std::int32_t d = ReadLE32s(base + 72), m = ReadLE32s(base + 80);
        return d > 0 && m > 0 ? static_cast<double>(d) / m : 96 / 25.4;
    }();
    const double pxPerMmY = [&] {
        const std::int32_t d = ReadLE32s(base + 76), m = ReadLE32s(base + 84);
        return d > 0 && m > 0 ? static_cast<double>(d) / m : 96 / 25.4;
    }();

    using Object = std::variant<std::monostate, QPen, QBrush, QFont>;
    struct State {
        int mapMode = 1;
        QPointF winOrg, vpOrg;
        QSizeF winExt{1, 1}, vpExt{1, 1};
        QTransform world;
        QPen pen{Qt::black};
        QBrush brush{Qt::white};
        QFont font;
        QColor textColor{Qt::black};
        std::uint32_t textAlign = 0;
        Qt::FillRule fill = Qt::OddEvenFill;
        QPointF cursor;
    };
    State st;
    st.pen.setCosmetic(true);
    std::vector<State> saved;
    std::vector<Object> objects;
    QPainterPath path;
    bool inPath = false;

    auto apply = [&] {
        QTransform page;
        if (st.mapMode == 7 || st.mapMode == 8) {
            const double sx = st.winExt.width() ? st.vpExt.width() / st.winExt.width() : 1;
            double sy = st.winExt.height() ? st.vpExt.height() / st.winExt.height() : 1;
            double sxx = sx;
            if (st.mapMode == 7) {  // isotropic: the same scale both ways
                const double m = std::min(std::abs(sx), std::abs(sy));
                sxx = sx < 0 ? -m : m, sy = sy < 0 ? -m : m;
            }
            page.translate(st.vpOrg.x(), st.vpOrg.y());
            page.scale(sxx, sy);
            page.translate(-st.winOrg.x(), -st.winOrg.y());
        } else if (st.mapMode >= 2 && st.mapMode <= 6) {
            static constexpr double kMm[] = {0.1, 0.01, 0.254, 0.0254, 25.4 / 1440};
            const double unit = kMm[st.mapMode - 2];
            page.translate(st.vpOrg.x(), st.vpOrg.y());
            page.scale(unit * pxPerMmX, -unit * pxPerMmY);
            page.translate(-st.winOrg.x(), -st.winOrg.y());
        } else {
            page.translate(st.vpOrg.x() - st.winOrg.x(), st.vpOrg.y() - st.winOrg.y());
        }
        painter.setTransform(st.world * page * toTarget * outer);
    };
    apply();
    auto at32 = [&](const std::uint8_t* r, std::size_t off) { return QPointF(ReadLE32s(r + off), ReadLE32s(r + off + 4)); };
    auto at16 = [&](const std::uint8_t* r, std::size_t off) {
        return QPointF(ReadLE16s(r + off), ReadLE16s(r + off + 2));
    };
    auto rectAt = [&](const std::uint8_t* r, std::size_t off) {
        return QRectF(at32(r, off), at32(r, off + 8)).normalized();
    };
    auto store = [&](std::uint32_t index, Object o) {
        if (index > 65535) return;
        if (objects.size() <= index) objects.resize(index + 1);
        objects[index] = std::move(o);
    };
    auto strokeFill = [&](const QPainterPath& shape, bool doFill, bool doStroke) {
        painter.setPen(doStroke ? st.pen : QPen(Qt::NoPen));
        painter.setBrush(doFill ? st.brush : QBrush(Qt::NoBrush));
        painter.drawPath(shape);
    };

    for (const EmfRecord& rec : emf_) {
        const std::uint8_t* r = base + rec.offset;
        const std::size_t size = rec.size;
        auto has = [&](std::size_t bytes) { return size >= bytes; };
        switch (rec.type) {
            case kSetMapMode: if (has(12)) st.mapMode = static_cast<int>(ReadLE32(r + 8)), apply(); break;
            case kSetWindowExt: if (has(16)) st.winExt = QSizeF(ReadLE32s(r + 8), ReadLE32s(r + 12)), apply(); break;
            case kSetWindowOrg: if (has(16)) st.winOrg = at32(r, 8), apply(); break;
            case kSetViewportExt: if (has(16)) st.vpExt = QSizeF(ReadLE32s(r + 8), ReadLE32s(r + 12)), apply(); break;
            case kSetViewportOrg: if (has(16)) st.vpOrg = at32(r, 8), apply(); break;
            case kSetWorldTransform:
            case kModifyWorldTransform: {
                if (!has(32)) break;
                const QTransform x(ReadFloat(r + 8), ReadFloat(r + 12), ReadFloat(r + 16), ReadFloat(r + 20),
                                   ReadFloat(r + 24), ReadFloat(r + 28));
                const std::uint32_t mode = rec.type == kSetWorldTransform ? 4 : (has(36) ? ReadLE32(r + 32) : 0);
                if (mode == 1) st.world = QTransform();
                else if (mode == 2) st.world = x * st.world;
                else if (mode == 3) st.world = st.world * x;
                else if (mode == 4) st.world = x;
                apply();
                break;
            }
            case kSaveDc:
                saved.push_back(st);
                painter.save();
                break;
            case kRestoreDc: {
                if (!has(12)) break;
                // In 64 bits: the negation of the lowest 32-bit value overflows.
                const std::int64_t rel = ReadLE32s(r + 8);
                std::int64_t count = rel < 0 ? -rel : 0;
                while (count-- > 0 && !saved.empty()) {
                    st = saved.back();
                    saved.pop_back();
                    painter.restore();
                }
                apply();
                break;
            }
            case kCreatePen:
                if (has(28)) {
                    const std::uint32_t style = ReadLE32(r + 12);
                    const std::int32_t width = ReadLE32s(r + 16);
                    QPen p(EmfColor(r + 24), std::max(width, 0));
                    p.setCosmetic(width <= 1);
                    const int s = style & 0x0F;
                    p.setStyle(s == 5 ? Qt::NoPen : s == 1 ? Qt::DashLine : s == 2 ? Qt::DotLine
                               : s == 3 ? Qt::DashDotLine : s == 4 ? Qt::DashDotDotLine : Qt::SolidLine);
                    store(ReadLE32(r + 8), p);
                }
                break;
            case kExtCreatePen:
                if (has(44)) {
                    const std::uint32_t style = ReadLE32(r + 28);
                    const std::int32_t width = static_cast<std::int32_t>(ReadLE32(r + 32));
                    QPen p(EmfColor(r + 40), std::max(width, 0));
                    p.setCosmetic((style & 0x00010000) == 0 || width <= 1);
                    const int s = style & 0x0F;
                    p.setStyle(s == 5 ? Qt::NoPen : s == 1 ? Qt::DashLine : s == 2 ? Qt::DotLine
                               : s == 3 ? Qt::DashDotLine : s == 4 ? Qt::DashDotDotLine : Qt::SolidLine);
                    if (ReadLE32(r + 36) == 1) p.setStyle(Qt::NoPen);  // a hollow brush draws nothing
                    const int cap = (style >> 8) & 0x0F, join = (style >> 12) & 0x0F;
                    p.setCapStyle(cap == 1 ? Qt::SquareCap : cap == 2 ? Qt::FlatCap : Qt::RoundCap);
                    p.setJoinStyle(join == 1 ? Qt::BevelJoin : join == 2 ? Qt::MiterJoin : Qt::RoundJoin);
                    store(ReadLE32(r + 8), p);
                }
                break;
            case kCreateBrush:
                if (has(24)) {
                    const std::uint32_t style = ReadLE32(r + 12);
                    store(ReadLE32(r + 8), style == 1 ? QBrush(Qt::NoBrush) : QBrush(EmfColor(r + 16)));
                }
                break;
            case kExtCreateFont:
                if (has(104)) {
                    QFont f;
                    QString face;
                    for (int i = 0; i < 32; ++i) {
                        const char16_t c = ReadLE16(r + 40 + 2 * i);
                        if (!c) break;
                        face += QChar(c);
                    }
                    f.setFamily(face);
                    f.setPixelSize(static_cast<int>(std::clamp<std::int64_t>(std::abs(static_cast<std::int64_t>(ReadLE32s(r + 12))), 1, 32767)));
                    f.setBold(ReadLE32s(r + 28) >= 600);
                    f.setItalic(r[32] != 0);
                    f.setUnderline(r[33] != 0);
                    f.setStrikeOut(r[34] != 0);
                    store(ReadLE32(r + 8), f);
                }
                break;
            case kSelectObject:
                if (has(12)) {
                    const std::uint32_t index = ReadLE32(r + 8);
                    if (index & 0x80000000u) {  // stock objects
                        switch (index & 0x7FFFFFFF) {
                            case 0: st.brush = QBrush(Qt::white); break;
                            case 1: st.brush = QBrush(QColor(0xC0, 0xC0, 0xC0)); break;
                            case 2: st.brush = QBrush(QColor(0x80, 0x80, 0x80)); break;
                            case 3: st.brush = QBrush(QColor(0x40, 0x40, 0x40)); break;
                            case 4: st.brush = QBrush(Qt::black); break;
                            case 5: st.brush = QBrush(Qt::NoBrush); break;
                            case 6: st.pen = QPen(Qt::white), st.pen.setCosmetic(true); break;
                            case 7: st.pen = QPen(Qt::black), st.pen.setCosmetic(true); break;
                            case 8: st.pen = QPen(Qt::NoPen); break;
                            default: break;
                        }
                    } else if (index < objects.size()) {
                        const Object& o = objects[index];
                        if (auto* pen = std::get_if<QPen>(&o)) st.pen = *pen;
                        else if (auto* b = std::get_if<QBrush>(&o)) st.brush = *b;
                        else if (auto* f = std::get_if<QFont>(&o)) st.font = *f;
                    }
                }
                break;
            case kDeleteObject:
                if (has(12) && ReadLE32(r + 8) < objects.size()) objects[ReadLE32(r + 8)] = {};
                break;
            case kSetTextColor: if (has(12)) st.textColor = EmfColor(r + 8); break;
            case kSetTextAlign: if (has(12)) st.textAlign = ReadLE32(r + 8); break;
            case kSetPolyFillMode: if (has(12)) st.fill = ReadLE32(r + 8) == 2 ? Qt::WindingFill : Qt::OddEvenFill; break;
            case kMoveTo:
                if (has(16)) {
                    st.cursor = at32(r, 8);
                    if (inPath) path.moveTo(st.cursor);
                }
                break;
            case kLineTo:
                if (has(16)) {
                    const QPointF to = at32(r, 8);
                    if (inPath) {
                        path.lineTo(to);
                    } else {
                        painter.setPen(st.pen);
                        painter.drawLine(st.cursor, to);
                    }
                    st.cursor = to;
                }
                break;
            case kIntersectClipRect:
                if (has(24) && !inPath) painter.setClipRect(rectAt(r, 8), Qt::IntersectClip);
                break;
            case kBeginPath: path = QPainterPath(), inPath = true; break;
            case kEndPath: inPath = false; break;
            case kAbortPath: path = QPainterPath(), inPath = false; break;
            case kCloseFigure: if (inPath) path.closeSubpath(); break;
            case kFillPath:
            case kStrokeAndFillPath:
            case kStrokePath:
                path.setFillRule(st.fill);
                strokeFill(path, rec.type != kStrokePath, rec.type != kFillPath);
                path = QPainterPath();
                break;
            case kPolyBezier: case kPolygon: case kPolyline: case kPolyBezierTo: case kPolylineTo:
            case kPolyBezier16: case kPolygon16: case kPolyline16: case kPolyBezierTo16: case kPolylineTo16: {
                if (!has(28)) break;
                const bool small = rec.type >= kPolyBezier16;
                const std::size_t each = small ? 4 : 8;
                const std::uint32_t count = ReadLE32(r + 24);
                if (count > (size - 28) / each) break;
                QPolygonF pts;
                for (std::uint32_t i = 0; i < count; ++i) pts << (small ? at16(r, 28 + each * i) : at32(r, 28 + each * i));
                const std::uint32_t kind = small ? rec.type - kPolyBezier16 + kPolyBezier : rec.type;
                const bool continues = kind == kPolyBezierTo || kind == kPolylineTo;
                QPainterPath shape;
                if (inPath) {
                    if (!continues && !pts.isEmpty()) path.moveTo(pts.first());
                } else {
                    shape.moveTo(continues ? st.cursor : (pts.isEmpty() ? QPointF() : pts.first()));
                }
                QPainterPath& into = inPath ? path : shape;
                const std::uint32_t first = continues ? 0 : 1;
                if (kind == kPolyBezier || kind == kPolyBezierTo) {
                    for (std::uint32_t i = first; i + 2 < count + 0 && i + 2 < static_cast<std::uint32_t>(pts.size()); i += 3)
                        into.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
                } else {
                    for (std::uint32_t i = first; i < count; ++i) into.lineTo(pts[i]);
                }
                if (count) st.cursor = pts.last();
                if (!inPath) {
                    if (kind == kPolygon) {
                        shape.closeSubpath();
                        shape.setFillRule(st.fill);
                        strokeFill(shape, true, true);
                    } else {
                        strokeFill(shape, false, true);
                    }
                }
                break;
            }
            case kPolyPolyline: case kPolyPolygon: case kPolyPolyline16: case kPolyPolygon16: {
                if (!has(32)) break;
                const bool small = rec.type >= kPolyPolyline16;
                const std::size_t each = small ? 4 : 8;
                const std::uint32_t polys = ReadLE32(r + 24), total = ReadLE32(r + 28);
                if (polys > (size - 32) / 4) break;
                const std::size_t pointsAt = 32 + 4 * static_cast<std::size_t>(polys);
                if (total > (size - pointsAt) / each) break;
                QPainterPath shape;
                shape.setFillRule(st.fill);
                std::uint32_t used = 0;
                for (std::uint32_t k = 0; k < polys; ++k) {
                    const std::uint32_t c = ReadLE32(r + 32 + 4 * k);
                    if (c > total - used) break;
                    for (std::uint32_t i = 0; i < c; ++i) {
                        const std::size_t o = pointsAt + each * (used + i);
                        const QPointF pt = small ? at16(r, o) : at32(r, o);
                        if (i == 0) shape.moveTo(pt); else shape.lineTo(pt);
                    }
                    if (rec.type == kPolyPolygon || rec.type == kPolyPolygon16) shape.closeSubpath();
                    used += c;
                }
                if (inPath) path.addPath(shape);
                else strokeFill(shape, rec.type == kPolyPolygon || rec.type == kPolyPolygon16, true);
                break;
            }
            case kRectangle:
            case kEllipse:
            case kRoundRect: {
                if (!has(24)) break;
                const QRectF box = rectAt(r, 8);
                QPainterPath shape;
                if (rec.type == kEllipse) shape.addEllipse(box);
                else if (rec.type == kRoundRect && has(32))
                    shape.addRoundedRect(box, ReadLE32s(r + 24) / 2.0, ReadLE32s(r + 28) / 2.0);
                else shape.addRect(box);
                if (inPath) path.addPath(shape);
                else strokeFill(shape, true, true);
                break;
            }
            case kExtTextOutA:
            case kExtTextOutW: {
                if (!has(76)) break;
                const std::uint32_t chars = ReadLE32(r + 44), offString = ReadLE32(r + 48);
                const bool wide = rec.type == kExtTextOutW;
                if (chars == 0 || offString > size || chars > (size - offString) / (wide ? 2 : 1)) break;
                QString text;
                if (wide) {
                    for (std::uint32_t i = 0; i < chars; ++i) text += QChar(static_cast<char16_t>(ReadLE16(r + offString + 2 * i)));
                } else {
                    text = Cp1252Decode(reinterpret_cast<const char*>(r + offString), chars);
                }
                QPointF at = at32(r, 36);
                if (st.textAlign & 1) at = st.cursor;  // TA_UPDATECP
                const double width = DrawAlignedText(painter, at, text, st.font, st.textColor, st.textAlign);
                if (st.textAlign & 1) st.cursor.rx() += width;
                break;
            }
            case kBitBlt:
            case kStretchBlt:
            case kStretchDiBits:
            case kSetDiBitsToDevice: {
                QRectF dest, source;
                std::uint32_t rop = 0x00CC0020;
                if (rec.type == kBitBlt || rec.type == kStretchBlt) {
                    dest = QRectF(ReadLE32s(r + 24), ReadLE32s(r + 28), ReadLE32s(r + 32), ReadLE32s(r + 36));
                    rop = ReadLE32(r + 40);
                    const QPointF src = at32(r, 44);
                    source = rec.type == kStretchBlt ? QRectF(src, QSizeF(ReadLE32s(r + 100), ReadLE32s(r + 104)))
                                                     : QRectF(src, dest.size());
                } else {
                    const QPointF src = at32(r, 32);
                    const QSizeF srcSize(ReadLE32s(r + 40), ReadLE32s(r + 44));
                    source = QRectF(src, srcSize);
                    if (rec.type == kStretchDiBits) {
                        rop = ReadLE32(r + 68);
                        dest = QRectF(ReadLE32s(r + 24), ReadLE32s(r + 28), ReadLE32s(r + 72), ReadLE32s(r + 76));
                    } else {
                        dest = QRectF(at32(r, 24), srcSize);
                    }
                    // Source rows of a bottom-up bitmap count from its bottom.
                    if (!rec.image.isNull() && ReadLE32(r + 52) >= 12 &&
                        std::uint64_t{ReadLE32(r + 48)} + 12 <= size) {
                        const std::uint8_t* bmi = r + ReadLE32(r + 48);
                        const bool bottomUp = ReadLE32(bmi) == 12 || ReadLE32s(bmi + 8) > 0;
                        if (bottomUp) source.moveTop(rec.image.height() - source.top() - source.height());
                    }
                }
                Blit(painter, dest, rec.image.isNull() ? nullptr : &rec.image, source, rop, st.brush);
                break;
            }
            case kHeader: case kEof: case kSetBkMode: case kSetBkColor: case kSetRop2: case kSetStretchBltMode:
            case kComment: case kSetMiterLimit: case kSelectClipPath: case kExtSelectClipRgn: case kSetIcmMode:
            case kSetLayout:
                break;
            default: ++skipped_; break;
        }
    }
    while (!saved.empty()) saved.pop_back(), painter.restore();
    painter.setTransform(outer);
}

}  // namespace zorv
