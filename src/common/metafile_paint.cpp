// Raster operations and aligned text, drawn the same for WMF and EMF records.
#include "common/metafile_paint.h"

#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zorv::metafile {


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

}  // namespace zorv::metafile
