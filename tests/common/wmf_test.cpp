// The Windows-metafile renderer on a small hand-made placeable metafile.

#include "common/wmf.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cstdint>
#include <initializer_list>

#include "common/sample_wmf.h"

namespace zorv {
namespace {

TEST(Wmf, RendersRectanglesAndPolygons) {
    WmfPicture pic;
    QString error;
    ASSERT_TRUE(pic.Load(SampleMetafile(), &error)) << error.toStdString();
    EXPECT_EQ(pic.Size(), QSize(96, 48));
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    pic.Draw(painter, QRectF(0, 0, 200, 100));
    painter.end();
    EXPECT_EQ(image.pixelColor(50, 50), QColor(Qt::red)) << "inside the rectangle";
    EXPECT_EQ(image.pixelColor(160, 60), QColor(Qt::blue)) << "inside the triangle";
    EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(120, 50), QColor(Qt::white)) << "between the shapes";
    EXPECT_EQ(pic.SkippedRecords(), 0);

    EXPECT_FALSE(pic.Load(SampleMetafile(true), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("past the end")));
    EXPECT_FALSE(pic.Load(QByteArray("GIF89a....................."), &error));
}

}  // namespace
}  // namespace zorv
