#pragma once
// Windows metafiles (.wmf), the format of the default clinic logo. Reads the
// placeable header and the common drawing records (window origin and
// extent, pens, brushes, fonts, lines, polygons, rectangles, ellipses, text)
// and replays them on a QPainter. Records it does not draw are skipped and
// counted; a damaged file is refused, never read past its end.

#include <QByteArray>
#include <QRectF>
#include <QSize>
#include <QString>
#include <cstdint>
#include <vector>

class QPainter;

namespace zorv {

class WmfPicture {
  public:
    bool Load(const QByteArray& bytes, QString* error);
    bool LoadFile(const QString& path, QString* error);

    // Size in pixels at 96 dpi (from the placeable header, else the window extent).
    QSize Size() const { return size_; }
    // Draws the picture scaled into `target`.
    void Draw(QPainter& painter, const QRectF& target) const;
    int SkippedRecords() const { return skipped_; }

  private:
    struct Record {
        std::uint16_t function;
        std::vector<std::int16_t> params;  // the record's parameter words
    };
    std::vector<Record> records_;
    QRectF bounds_;  // logical coordinates of the picture
    QSize size_;
    mutable int skipped_ = 0;
};

}  // namespace zorv
