#pragma once
// Windows metafiles (.wmf), the format of the default clinic logo, and
// enhanced metafiles (.emf). Reads the placeable header and the common
// drawing records (window origin and extent, pens, brushes, fonts, lines,
// polygons, rectangles, ellipses, text, paths) and the device-independent
// bitmaps that pictures are stored in, and replays them on a QPainter,
// clipped to the target box. Records it does not draw are skipped and
// counted; a damaged file (a record or a bitmap that does not fit) is
// refused with the reason, never read past its end.

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>
#include <cstdint>
#include <vector>

class QPainter;

namespace zorv {

// Decodes a device-independent bitmap: `info` holds its header and colour
// table, `bits` its pixels (1, 4, 8, 16, 24 or 32 bits, top-down or
// bottom-up, uncompressed, bit fields, run-length RLE4/RLE8, or an embedded
// JPEG/PNG). Pixels an RLE bitmap skips are transparent. A bitmap whose
// sizes do not fit the bytes given is refused with the reason.
bool DecodeDib(const std::uint8_t* info, std::size_t infoBytes, const std::uint8_t* bits, std::size_t bitsBytes,
               QImage* image, QString* error);
// The same for a packed bitmap, its pixels right after its colour table.
bool DecodePackedDib(const std::uint8_t* dib, std::size_t bytes, QImage* image, QString* error);

class WmfPicture {
  public:
    bool Load(const QByteArray& bytes, QString* error);
    bool LoadFile(const QString& path, QString* error);

    // Size in pixels at 96 dpi (from the placeable header, else the window extent).
    QSize Size() const { return size_; }
    // Draws the picture scaled into `target`.
    void Draw(QPainter& painter, const QRectF& target) const;
    int SkippedRecords() const { return skipped_; }
    // Whether the file was an enhanced metafile.
    bool Enhanced() const { return enhanced_; }
    // After a failed load: the file was sound but holds nothing this renderer draws.
    bool NothingToDraw() const { return nothingToDraw_; }

  private:
    struct Record {
        std::uint16_t function;
        std::vector<std::int16_t> params;  // the record's parameter words
        QImage image;                      // the decoded bitmap of a bitmap record
    };
    struct EmfRecord {
        std::uint32_t type;
        std::size_t offset, size;  // within bytes_
        QImage image;
    };
    bool LoadEnhanced(const QByteArray& bytes, QString* error);
    void DrawEnhanced(QPainter& painter, const QRectF& target) const;
    std::vector<Record> records_;
    std::vector<EmfRecord> emf_;
    QByteArray bytes_;  // an enhanced metafile's bytes
    bool enhanced_ = false;
    bool nothingToDraw_ = false;
    QRectF bounds_;  // logical coordinates of the picture
    QSize size_;
    mutable int skipped_ = 0;
};

}  // namespace zorv
