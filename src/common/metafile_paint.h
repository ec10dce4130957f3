#pragma once
// What the WMF and EMF readers of wmf.h share: their size limits and the
// drawing of raster operations and aligned text.

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <cstdint>

#include "common/byte_record.h"

class QPainter;

namespace zorv::metafile {

// All the bitmaps of one file together: a logo needs a small part of this.
constexpr std::int64_t kMaxMetafilePixels = 32 << 20;
constexpr std::int64_t kMaxDibPixels = 16 << 20;  // 16 megapixels: far above any logo

// A signed 32-bit little-endian field.
inline std::int32_t ReadLE32s(const std::uint8_t* p) { return static_cast<std::int32_t>(ReadLE32(p)); }

// Draws `image` (the part `source`, in its pixels) into `dest` (logical,
// negative sizes mirror) with a raster operation, or fills `dest` for the
// operations that take no source. Devices without raster operations (PDF,
// printers) get the mask idiom's intent: an AND mask draws its dark pixels,
// an OR/XOR image its non-black pixels.
void Blit(QPainter& painter, const QRectF& dest, const QImage* image, QRectF source, std::uint32_t rop,
          const QBrush& brush);

// Draws text at a reference point placed by the text-alignment flags
// (TA_UPDATECP 1, TA_RIGHT 2, TA_CENTER 6, TA_BOTTOM 8, TA_BASELINE 24);
// returns the text's advance.
double DrawAlignedText(QPainter& painter, QPointF at, const QString& text, const QFont& font, const QColor& colour,
                       std::uint32_t align);

}  // namespace zorv::metafile
