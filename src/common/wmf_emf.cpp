// Enhanced metafiles (.emf): their records read and replayed on a QPainter.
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

// ---- enhanced metafiles ----

namespace {

// Record type numbers, as read from the first four bytes of each record; the dispatch in
// DrawEnhanced and the checks in LoadEnhanced switch on these values.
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

// Takes the colour's first three bytes in order as red, green and blue; any fourth byte is not
// read.
QColor EmfColor(const std::uint8_t* p) { return QColor(p[0], p[1], p[2]); }
// Reads four little-endian bytes as an IEEE float. NaN or infinity becomes 0 so that a damaged
// world transform cannot poison the painter's matrix.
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
// Only the four bitmap record types carry a picture. Any other type yields nullopt, and
// LoadEnhanced then decodes nothing for it.
std::optional<BlitOffsets> EmfBitmapOffsets(std::uint32_t type) {
    switch (type) {
        case kBitBlt:
        case kStretchBlt: return BlitOffsets{84, 88, 92, 96};
        case kSetDiBitsToDevice:
        case kStretchDiBits: return BlitOffsets{48, 52, 56, 60};
        default: return std::nullopt;
    }
}

// Lists the record types that can put marks on the page. LoadEnhanced counts them and refuses a
// file that has none, so a file holding only state records is reported as having nothing to draw.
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

// Walks every record once, checking its size, decoding any embedded bitmap into the record's
// image, and stopping at the end-of-file record. It then derives the picture size and
// reference-device bounds from the header. Every failure goes through fail, which empties emf_ and
// bytes_, so a rejected file leaves no records behind for DrawEnhanced.
bool WmfPicture::LoadEnhanced(const QByteArray& bytes, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        emf_.clear();
        bytes_.clear();
        return false;
    };
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    const std::size_t n = static_cast<std::size_t>(bytes.size());
    // The header's own length sits at byte 4. Fewer than 88 bytes cannot hold the device and
    // millimetre sizes read at offsets 72 to 84 below.
    const std::size_t headerSize = ReadLE32(p + 4);
    if (headerSize < 88 || headerSize > n) return fail(QStringLiteral("an enhanced metafile's header is cut short"));
    // Rectangles in double: the corners of an outside file may be anywhere in 32 bits.
    auto rect = [&](std::size_t at) {
        return QRectF(QPointF(ReadLE32s(p + at), ReadLE32s(p + at + 4)),
                      QPointF(ReadLE32s(p + at + 8), ReadLE32s(p + at + 12)));
    };
    // bounds (byte 8) is in reference-device pixels and frame (byte 24) is in hundredths of a
    // millimetre, as the 2540 and mm*100 divisors below assume.
    const QRectF bounds = rect(8), frame = rect(24);
    const std::int32_t devW = ReadLE32s(p + 72), devH = ReadLE32s(p + 76), mmW = ReadLE32s(p + 80),
                       mmH = ReadLE32s(p + 84);
    std::size_t pos = 0;
    int drawable = 0;
    std::int64_t pictured = 0;  // pixels of the decoded bitmaps
    while (pos + 8 <= n) {
        const std::uint32_t type = ReadLE32(p + pos), size = ReadLE32(p + pos + 4);
        // A record must be at least its 8-byte type and size, a multiple of 4, and end within the
        // file. Checking size against n - pos rather than pos + size avoids an unsigned wrap.
        if (size < 8 || size % 4 != 0 || size > n - pos)
            return fail(QStringLiteral("an enhanced metafile record runs past the end of the file"));
        EmfRecord rec{type, pos, size, {}};
        if (const auto off = EmfBitmapOffsets(type)) {
            // Minimum record lengths that cover every fixed field DrawEnhanced reads for that
            // type, such as the source size StretchBlt keeps at bytes 100 to 107.
            const std::size_t fixed = type == kStretchBlt ? 108 : type == kBitBlt ? 100 : 80;
            if (size < fixed) return fail(QStringLiteral("an enhanced metafile bitmap record is cut short"));
            const std::uint8_t* r = p + pos;
            const std::uint32_t bmi = ReadLE32(r + off->bmi), bmiBytes = ReadLE32(r + off->bmiBytes),
                                bits = ReadLE32(r + off->bits), bitsBytes = ReadLE32(r + off->bitsBytes);
            // A header length of zero means the record has no picture. The image stays null, and
            // DrawEnhanced passes nullptr to Blit.
            if (bmiBytes != 0) {
                // Each subtraction runs only after its offset is known to be at most size, so none
                // of these unsigned checks can wrap.
                if (bmi > size || bmiBytes > size - bmi || bits > size || bitsBytes > size - bits)
                    return fail(QStringLiteral("a picture does not fit its enhanced metafile record"));
                QString why;
                if (!DecodeDib(r + bmi, bmiBytes, r + bits, bitsBytes, &rec.image, &why)) return fail(why);
                // The pixel total is summed over all pictures in 64 bits, so many moderate bitmaps
                // are limited together, not only one huge one.
                pictured += static_cast<std::int64_t>(rec.image.width()) * rec.image.height();
                if (pictured > kMaxMetafilePixels)
                    return fail(QStringLiteral("the pictures in the metafile are too large"));
            }
        }
        if (IsEmfDrawing(type)) ++drawable;
        emf_.push_back(std::move(rec));
        pos += size;
        // The end-of-file record is kept and ends the walk, and any bytes after it are ignored.
        // Without one, the walk runs until fewer than 8 bytes remain.
        if (type == kEof) break;
    }
    // DrawEnhanced reads the records straight from these bytes through each record's offset, so
    // the copy must be kept as long as emf_ is.
    bytes_ = bytes;
    // The picture frame in the reference device's pixels.
    QRectF device;
    QSizeF pixels;  // at 96 dpi
    if (frame.width() > 0 && frame.height() > 0 && devW > 0 && devH > 0 && mmW > 0 && mmH > 0) {
        // Scales hundredths of a millimetre to device pixels. With a device 1920 px and 508 mm
        // wide, sx = 1920 / 50800 ≈ 0.0378, so a frame 25400 units wide spans 960 device pixels.
        const double sx = devW / (mmW * 100.0), sy = devH / (mmH * 100.0);
        device = QRectF(QPointF(frame.left() * sx, frame.top() * sy), QPointF(frame.right() * sx, frame.bottom() * sy));
        // Hundredths of a millimetre to 96-dpi pixels: 25400 units is 254 mm, which is 10 inches,
        // which is 960 pixels.
        pixels = QSizeF(frame.width() * 96 / 2540.0, frame.height() * 96 / 2540.0);
    } else if (bounds.width() > 0 && bounds.height() > 0) {
        // The bounds rectangle's corners are inclusive, so one pixel is added to each side's
        // length; a bounds of 0..99 covers 100 pixels.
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
        // Set before fail, so a caller can tell a file with nothing drawable apart from a damaged
        // one even though loading fails.
        nothingToDraw_ = true;
        return fail(QStringLiteral("the metafile holds nothing this program can draw"));
    }
    enhanced_ = true;
    return true;
}

// Replays the stored records in file order on the painter, keeping its own graphics state
// (mapping, transforms, current objects, cursor, path) and rebuilding the painter transform
// whenever the mapping changes. The painter's own transform is restored at the end, and every save
// made here is unwound.
void WmfPicture::DrawEnhanced(QPainter& painter, const QRectF& target) const {
    const auto* base = reinterpret_cast<const std::uint8_t*>(bytes_.constData());
    const QTransform outer = painter.transform();
    // Reference-device pixels onto the target.
    QTransform toTarget;
    toTarget.translate(target.left(), target.top());
    toTarget.scale(target.width() / bounds_.width(), target.height() / bounds_.height());
    toTarget.translate(-bounds_.left(), -bounds_.top());
    // Device pixels per millimetre from the header, or 96 dpi (about 3.78 per mm) when the header
    // gives no usable sizes. Only the metric mapping modes use it.
    const double pxPerMmX = [&] {
        const std::int32_t d = ReadLE32s(base + 72), m = ReadLE32s(base + 80);
        return d > 0 && m > 0 ? static_cast<double>(d) / m : 96 / 25.4;
    }();
    const double pxPerMmY = [&] {
        const std::int32_t d = ReadLE32s(base + 76), m = ReadLE32s(base + 84);
        return d > 0 && m > 0 ? static_cast<double>(d) / m : 96 / 25.4;
    }();

    using Object = std::variant<std::monostate, QPen, QBrush, QFont>;
    // Graphics state as the records set it. A copy is pushed by SaveDc and popped by RestoreDc
    // alongside painter.save and painter.restore.
    struct State {
        int mapMode = 1;
        QPointF winOrg, vpOrg;
        QSizeF winExt{1, 1}, vpExt{1, 1};
        // The world transform, applied before the page mapping in apply.
        QTransform world;
        QPen pen{Qt::black};
        QBrush brush{Qt::white};
        QFont font;
        QColor textColor{Qt::black};
        std::uint32_t textAlign = 0;
        Qt::FillRule fill = Qt::OddEvenFill;
        // The current position, used by LineTo, the "To" poly records and text drawn with bit 1 of
        // textAlign set.
        QPointF cursor;
    };
    State st;
    st.pen.setCosmetic(true);
    std::vector<State> saved;
    // Objects created by the file, indexed by their handle number. A deleted or never-created slot
    // holds monostate.
    std::vector<Object> objects;
    QPainterPath path;
    bool inPath = false;

    // Rebuilds the full painter transform from the state. Points pass through world, then the page
    // mapping, then toTarget, then the caller's transform.
    auto apply = [&] {
        QTransform page;
        if (st.mapMode == 7 || st.mapMode == 8) {
            const double sx = st.winExt.width() ? st.vpExt.width() / st.winExt.width() : 1;
            double sy = st.winExt.height() ? st.vpExt.height() / st.winExt.height() : 1;
            double sxx = sx;
            // With window extent 100x100 and viewport 200x-50, sx = 2 and sy = -0.5. Isotropic
            // mode takes the smaller magnitude, 0.5, and keeps each sign, giving 0.5 and -0.5.
            if (st.mapMode == 7) {  // isotropic: the same scale both ways
                const double m = std::min(std::abs(sx), std::abs(sy));
                sxx = sx < 0 ? -m : m, sy = sy < 0 ? -m : m;
            }
            page.translate(st.vpOrg.x(), st.vpOrg.y());
            page.scale(sxx, sy);
            page.translate(-st.winOrg.x(), -st.winOrg.y());
        } else if (st.mapMode >= 2 && st.mapMode <= 6) {
            // Millimetres per logical unit for modes 2 to 6. The y scale is negated so logical y
            // grows upward. In mode 2 at 96 dpi, one unit is 0.1 mm, about 0.378 px.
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
    // Sets the starting transform so that records drawn before any mapping record are still placed
    // on the target.
    apply();
    auto at32 = [&](const std::uint8_t* r, std::size_t off) { return QPointF(ReadLE32s(r + off), ReadLE32s(r + off + 4)); };
    auto at16 = [&](const std::uint8_t* r, std::size_t off) {
        return QPointF(ReadLE16s(r + off), ReadLE16s(r + off + 2));
    };
    auto rectAt = [&](const std::uint8_t* r, std::size_t off) {
        // normalized() makes a rectangle given with its corners swapped still have a positive
        // size.
        return QRectF(at32(r, off), at32(r, off + 8)).normalized();
    };
    auto store = [&](std::uint32_t index, Object o) {
        // Caps the handle number so that a damaged index cannot grow the object table to billions
        // of entries; a higher index is dropped.
        if (index > 65535) return;
        if (objects.size() <= index) objects.resize(index + 1);
        objects[index] = std::move(o);
    };
    // Draws one shape with the current pen and brush, each replaced by "none" when not wanted. It
    // sets the painter's pen and brush every time so that earlier records leave no trace.
    auto strokeFill = [&](const QPainterPath& shape, bool doFill, bool doStroke) {
        painter.setPen(doStroke ? st.pen : QPen(Qt::NoPen));
        painter.setBrush(doFill ? st.brush : QBrush(Qt::NoBrush));
        painter.drawPath(shape);
    };

    for (const EmfRecord& rec : emf_) {
        const std::uint8_t* r = base + rec.offset;
        const std::size_t size = rec.size;
        // Each record's fields are read only after checking the record is long enough for them; a
        // short record is skipped rather than read past its end.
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
                // A set record always replaces the world transform. For a modify record, mode 1
                // resets it, mode 2 puts x before the current transform, and mode 3 puts x after
                // it. A missing or unknown mode leaves the world transform as it was.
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
                // painter.save is paired with each pushed state, so clipping set by the records is
                // also undone by RestoreDc.
                painter.save();
                break;
            case kRestoreDc: {
                if (!has(12)) break;
                // In 64 bits: the negation of the lowest 32-bit value overflows.
                const std::int64_t rel = ReadLE32s(r + 8);
                // Only a negative relative count is acted on: -2 restores the two latest saves. A
                // zero or positive value restores nothing, and extra levels beyond the stack are
                // ignored.
                std::int64_t count = rel < 0 ? -rel : 0;
                while (count-- > 0 && !saved.empty()) {
                    st = saved.back();
                    saved.pop_back();
                    painter.restore();
                }
                // The restored state can carry a different mapping and world transform, and
                // painter.restore also brings back an older painter transform, so the transform is
                // rebuilt.
                apply();
                break;
            }
            case kCreatePen:
                if (has(28)) {
                    const std::uint32_t style = ReadLE32(r + 12);
                    const std::int32_t width = ReadLE32s(r + 16);
                    QPen p(EmfColor(r + 24), std::max(width, 0));
                    // A width of 0 or 1 becomes a cosmetic pen, one device pixel wide at any
                    // scale. A wider pen scales with the transform.
                    p.setCosmetic(width <= 1);
                    // The low four bits pick the dash style. Value 5 draws nothing, and values the
                    // chain does not list fall back to a solid line.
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
                    // A pen is cosmetic unless bit 0x10000 is set in its style. Even with that
                    // bit, widths of 1 or less stay cosmetic.
                    p.setCosmetic((style & 0x00010000) == 0 || width <= 1);
                    const int s = style & 0x0F;
                    p.setStyle(s == 5 ? Qt::NoPen : s == 1 ? Qt::DashLine : s == 2 ? Qt::DotLine
                               : s == 3 ? Qt::DashDotLine : s == 4 ? Qt::DashDotDotLine : Qt::SolidLine);
                    if (ReadLE32(r + 36) == 1) p.setStyle(Qt::NoPen);  // a hollow brush draws nothing
                    // The cap sits in bits 8 to 11 and the join in bits 12 to 15. Any value other
                    // than 1 or 2 gives round caps or joins.
                    const int cap = (style >> 8) & 0x0F, join = (style >> 12) & 0x0F;
                    p.setCapStyle(cap == 1 ? Qt::SquareCap : cap == 2 ? Qt::FlatCap : Qt::RoundCap);
                    p.setJoinStyle(join == 1 ? Qt::BevelJoin : join == 2 ? Qt::MiterJoin : Qt::RoundJoin);
                    store(ReadLE32(r + 8), p);
                }
                break;
            case kCreateBrush:
                if (has(24)) {
                    const std::uint32_t style = ReadLE32(r + 12);
                    // Brush style 1 gives no fill. Every other style is treated as a solid brush
                    // of the record's colour.
                    store(ReadLE32(r + 8), style == 1 ? QBrush(Qt::NoBrush) : QBrush(EmfColor(r + 16)));
                }
                break;
            case kExtCreateFont:
                if (has(104)) {
                    QFont f;
                    QString face;
                    // The face name holds at most 32 UTF-16 units starting at byte 40, and stops
                    // at the first zero unit.
                    for (int i = 0; i < 32; ++i) {
                        const char16_t c = ReadLE16(r + 40 + 2 * i);
                        if (!c) break;
                        face += QChar(c);
                    }
                    f.setFamily(face);
                    // The height's sign is dropped and the size is clamped to 1..32767, so a zero
                    // or negative height still gives a usable pixel size. The value is widened to
                    // 64 bits first so the absolute value of the lowest 32-bit value cannot
                    // overflow.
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
                    // With the high bit set, the low bits pick a built-in object. Indexes 0 to 5
                    // set the brush and 6 to 8 set the pen; stock pens are cosmetic like the
                    // starting pen. Other stock indexes, including fonts, are ignored.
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
                        // A monostate slot (deleted or never created) changes nothing, so the
                        // previous selection stays in use.
                        if (auto* pen = std::get_if<QPen>(&o)) st.pen = *pen;
                        else if (auto* b = std::get_if<QBrush>(&o)) st.brush = *b;
                        else if (auto* f = std::get_if<QFont>(&o)) st.font = *f;
                    }
                }
                break;
            case kDeleteObject:
                // Emptying the slot does not change the pen, brush or font already copied into the
                // state; they stay in effect until another object is selected.
                if (has(12) && ReadLE32(r + 8) < objects.size()) objects[ReadLE32(r + 8)] = {};
                break;
            case kSetTextColor: if (has(12)) st.textColor = EmfColor(r + 8); break;
            case kSetTextAlign: if (has(12)) st.textAlign = ReadLE32(r + 8); break;
            // Fill mode 2 is the winding rule; every other value gives alternate (odd-even)
            // filling.
            case kSetPolyFillMode: if (has(12)) st.fill = ReadLE32(r + 8) == 2 ? Qt::WindingFill : Qt::OddEvenFill; break;
            case kMoveTo:
                if (has(16)) {
                    st.cursor = at32(r, 8);
                    // Inside a path, MoveTo also starts a new subpath. Outside one, it only moves
                    // the cursor.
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
                // Clip rectangles that arrive inside a path bracket are not applied.
                if (has(24) && !inPath) painter.setClipRect(rectAt(r, 8), Qt::IntersectClip);
                break;
            case kBeginPath: path = QPainterPath(), inPath = true; break;
            case kEndPath: inPath = false; break;
            case kAbortPath: path = QPainterPath(), inPath = false; break;
            case kCloseFigure: if (inPath) path.closeSubpath(); break;
            case kFillPath:
            case kStrokeAndFillPath:
            case kStrokePath:
                // The accumulated path is drawn whether or not the bracket was closed, then
                // cleared so the next figure starts empty. FillPath only fills, StrokePath only
                // strokes, and the combined record does both.
                path.setFillRule(st.fill);
                strokeFill(path, rec.type != kStrokePath, rec.type != kFillPath);
                path = QPainterPath();
                break;
            case kPolyBezier: case kPolygon: case kPolyline: case kPolyBezierTo: case kPolylineTo:
            case kPolyBezier16: case kPolygon16: case kPolyline16: case kPolyBezierTo16: case kPolylineTo16: {
                if (!has(28)) break;
                // The 16-bit variants follow their 32-bit counterparts in the same order, so kind
                // maps them back. For example, PolylineTo16 (89) becomes 89 - 85 + 2 = 6, which is
                // PolylineTo.
                const bool small = rec.type >= kPolyBezier16;
                const std::size_t each = small ? 4 : 8;
                const std::uint32_t count = ReadLE32(r + 24);
                // Points start at byte 28. Dividing the room left instead of multiplying count
                // avoids overflow: a 48-byte 16-bit record can hold at most (48 - 28) / 4 = 5
                // points.
                if (count > (size - 28) / each) break;
                QPolygonF pts;
                for (std::uint32_t i = 0; i < count; ++i) pts << (small ? at16(r, 28 + each * i) : at32(r, 28 + each * i));
                const std::uint32_t kind = small ? rec.type - kPolyBezier16 + kPolyBezier : rec.type;
                // The "To" forms draw from the current position through every point. The others
                // start at their first point, which is why first is 0 or 1 below.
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
                    // Béziers take the points in threes (control, control, end), so leftover
                    // points at the end are dropped.
                    for (std::uint32_t i = first; i + 2 < count + 0 && i + 2 < static_cast<std::uint32_t>(pts.size()); i += 3)
                        into.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
                } else {
                    for (std::uint32_t i = first; i < count; ++i) into.lineTo(pts[i]);
                }
                if (count) st.cursor = pts.last();
                if (!inPath) {
                    // Outside a path, only Polygon is closed and filled; polylines and Bézier
                    // curves are stroked without fill.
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
                // The per-polygon point counts start at byte 32 and the points follow them. Both
                // counts are checked against the record's length before any point is read.
                if (polys > (size - 32) / 4) break;
                const std::size_t pointsAt = 32 + 4 * static_cast<std::size_t>(polys);
                if (total > (size - pointsAt) / each) break;
                QPainterPath shape;
                shape.setFillRule(st.fill);
                std::uint32_t used = 0;
                for (std::uint32_t k = 0; k < polys; ++k) {
                    const std::uint32_t c = ReadLE32(r + 32 + 4 * k);
                    // Once a polygon's count would overrun the declared total, it and all later
                    // polygons are skipped. The total was already checked against the record, so
                    // every point read stays inside it.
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
                // The text offset is measured from the record's start. The character count is
                // checked against the room after it, counting 2 bytes per character for the wide
                // form.
                if (chars == 0 || offString > size || chars > (size - offString) / (wide ? 2 : 1)) break;
                QString text;
                if (wide) {
                    for (std::uint32_t i = 0; i < chars; ++i) text += QChar(static_cast<char16_t>(ReadLE16(r + offString + 2 * i)));
                } else {
                    text = Cp1252Decode(reinterpret_cast<const char*>(r + offString), chars);
                }
                QPointF at = at32(r, 36);
                // Bit 1 takes the text from the current position instead of the record's own
                // reference point, and the advance width then moves that position along x.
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
                // The default raster code is kept for SetDiBitsToDevice, which has no raster-code
                // field to read.
                std::uint32_t rop = 0x00CC0020;
                if (rec.type == kBitBlt || rec.type == kStretchBlt) {
                    dest = QRectF(ReadLE32s(r + 24), ReadLE32s(r + 28), ReadLE32s(r + 32), ReadLE32s(r + 36));
                    rop = ReadLE32(r + 40);
                    const QPointF src = at32(r, 44);
                    // BitBlt has no source size field, so the source is as large as the
                    // destination; StretchBlt reads its own source size from bytes 100 to 107.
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
                        // The header offset was already checked during loading, when a picture was
                        // decoded; the 12-byte check here covers the header size and height read
                        // next.
                        const std::uint8_t* bmi = r + ReadLE32(r + 48);
                        // A 12-byte header or a positive height marks a bottom-up bitmap. For a
                        // 100-row image, a source starting at row 10 with 20 rows moves to start
                        // at row 70.
                        const bool bottomUp = ReadLE32(bmi) == 12 || ReadLE32s(bmi + 8) > 0;
                        if (bottomUp) source.moveTop(rec.image.height() - source.top() - source.height());
                    }
                }
                Blit(painter, dest, rec.image.isNull() ? nullptr : &rec.image, source, rop, st.brush);
                break;
            }
            // Records that are understood but change nothing in this rendering. They are not
            // counted as skipped.
            case kHeader: case kEof: case kSetBkMode: case kSetBkColor: case kSetRop2: case kSetStretchBltMode:
            case kComment: case kSetMiterLimit: case kSelectClipPath: case kExtSelectClipRgn: case kSetIcmMode:
            case kSetLayout:
                break;
            // Unknown record types are counted so a caller can report that part of the picture was
            // not drawn.
            default: ++skipped_; break;
        }
    }
    while (!saved.empty()) saved.pop_back(), painter.restore();
    painter.setTransform(outer);
}

}  // namespace zorv
