#include "common/wmf.h"

#include <QBrush>
#include <QFile>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <cstring>
#include <optional>
#include <variant>

#include "common/byte_record.h"
#include "common/cp1252.h"

namespace zorv {
namespace {

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;

QColor ColorRef(std::int16_t lo, std::int16_t hi) {
    const auto a = static_cast<std::uint16_t>(lo), b = static_cast<std::uint16_t>(hi);
    return QColor(a & 0xFF, a >> 8, b & 0xFF);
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
    skipped_ = 0;
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    std::size_t n = static_cast<std::size_t>(bytes.size()), pos = 0;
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
    while (pos + 6 <= n) {
        const std::uint32_t words = ReadLE32(p + pos);
        const std::uint16_t function = ReadLE16(p + pos + 4);
        if (words < 3 || words > (n - pos) / 2) return fail("a metafile record runs past the end of the file");
        Record rec{function, {}};
        for (std::uint32_t i = 3; i < words; ++i) rec.params.push_back(ReadLE16s(p + pos + 2 * i));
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
    return true;
}

void WmfPicture::Draw(QPainter& painter, const QRectF& target) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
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
    using Object = std::variant<std::monostate, QPen, QBrush, QFont>;
    std::vector<Object> objects;
    QPen pen(Qt::black);
    pen.setCosmetic(true);
    QBrush brush(Qt::white);
    QFont font;
    QColor textColor(Qt::black);
    QPointF cursor;
    Qt::FillRule fill = Qt::OddEvenFill;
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
                    painter.setPen(textColor);
                    painter.setFont(font);
                    const QPointF at(a[1 + words + 1], a[1 + words]);
                    painter.drawText(QRectF(at, QSizeF(1e5, 1e5)), Qt::AlignLeft | Qt::AlignTop, text);
                }
                break;
            case 0x0A32:  // EXTTEXTOUT y, x, length, options, [rect], string
                if (k >= 4 && a[2] > 0) {
                    const std::size_t start = (a[3] & 0x0006) ? 8 : 4;
                    const std::size_t words = (static_cast<std::size_t>(a[2]) + 1) / 2;
                    if (k < start + words) break;
                    const QString text = Cp1252Decode(reinterpret_cast<const char*>(a.data() + start), a[2]);
                    painter.setPen(textColor);
                    painter.setFont(font);
                    painter.drawText(QRectF(QPointF(a[1], a[0]), QSizeF(1e5, 1e5)), Qt::AlignLeft | Qt::AlignTop, text);
                }
                break;
            case 0x0103:  // SETMAPMODE, SETBKMODE, SETBKCOLOR, SETTEXTALIGN, SAVEDC, RESTOREDC, SETROP2:
            case 0x0102:  // state that does not change what this renderer draws
            case 0x0201:
            case 0x012E:
            case 0x001E:
            case 0x0127:
            case 0x0104: break;
            default: ++skipped_; break;
        }
    }
    painter.restore();
}

}  // namespace zorv
