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
#include "common/metafile_paint.h"

namespace zorv {

using namespace metafile;
namespace {

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF" in an enhanced metafile's header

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

}  // namespace zorv
