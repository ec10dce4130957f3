// The metafile renderer on hand-made metafiles and bitmaps laid out from the
// format (logos an office suite wrote: tests/app_ui/logo_test.cpp).

#include "common/wmf.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <vector>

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


// ---- bitmaps inside metafiles ----

QRgb Px(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }

QImage Render(const WmfPicture& pic, QSize canvas, const QRectF& target, QColor background = Qt::white) {
    QImage image(canvas, QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    pic.Draw(painter, target);
    painter.end();
    return image;
}

constexpr QRgb kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kYellow = 0xFFFF00, kBlack = 0, kWhite = 0xFFFFFF;

// A 2 x 2 bitmap (top row red, green; bottom row blue, yellow) in each form
// a bitmap record may carry it; the bytes are laid out by hand.
struct DibCase {
    const char* name;
    QByteArray dib;
    QRgb topLeft, topRight, bottomLeft, bottomRight;
};

QByteArray Palette(std::initializer_list<QRgb> colours) {
    LeBytes p;
    for (QRgb c : colours) p.u8(qBlue(c)).u8(qGreen(c)).u8(qRed(c)).u8(0);
    return p.b;
}

std::vector<DibCase> DibCases() {
    const QByteArray pal4 = Palette({kRed, kGreen, kBlue, kYellow});
    std::vector<DibCase> cases;
    // 1 bit: white, black over black, white; rows padded to 4 bytes, bottom row first.
    cases.push_back({"1 bit", DibHeader(2, 2, 1) + Palette({kBlack, kWhite}) + LeBytes().u32(0x40).u32(0x80).b, kWhite,
                     kBlack, kBlack, kWhite});
    cases.push_back({"4 bits", DibHeader(2, 2, 4, 0, 4) + pal4 + LeBytes().u32(0x23).u32(0x01).b, kRed, kGreen,
                     kBlue, kYellow});
    cases.push_back({"8 bits", DibHeader(2, 2, 8, 0, 4) + pal4 + LeBytes().u8(2).u8(3).u16(0).u8(0).u8(1).u16(0).b,
                     kRed, kGreen, kBlue, kYellow});
    cases.push_back({"8 bits top-down", DibHeader(2, -2, 8, 0, 4) + pal4 + LeBytes().u8(0).u8(1).u16(0).u8(2).u8(3).u16(0).b,
                     kRed, kGreen, kBlue, kYellow});
    LeBytes px16;  // 5-5-5: red 0x7C00, green 0x03E0, blue 0x001F
    px16.u16(0x001F).u16(0x7FE0).u16(0x7C00).u16(0x03E0);
    cases.push_back({"16 bits", DibHeader(2, 2, 16) + px16.b, kRed, kGreen, kBlue, kYellow});
    LeBytes bf;  // bit fields 5-6-5 after the header
    bf.u32(0xF800).u32(0x07E0).u32(0x001F).u16(0x001F).u16(0xFFE0).u16(0xF800).u16(0x07E0);
    cases.push_back({"16 bits 5-6-5 bit fields", DibHeader(2, 2, 16, 3) + bf.b, kRed, kGreen, kBlue, kYellow});
    LeBytes px24;  // bottom row: blue, yellow (BGR), padded to 8 bytes; then red, green
    px24.u8(255).u8(0).u8(0).u8(0).u8(255).u8(255).u16(0).u8(0).u8(0).u8(255).u8(0).u8(255).u8(0).u16(0);
    cases.push_back({"24 bits", DibHeader(2, 2, 24) + px24.b, kRed, kGreen, kBlue, kYellow});
    LeBytes core;  // the old 12-byte header
    core.u32(12).u16(2).u16(2).u16(1).u16(24);
    cases.push_back({"24 bits, old header", core.b + px24.b, kRed, kGreen, kBlue, kYellow});
    LeBytes px32;
    px32.u32(0x0000FF).u32(0xFFFF00).u32(0xFF0000).u32(0x00FF00);
    cases.push_back({"32 bits", DibHeader(2, 2, 32) + px32.b, kRed, kGreen, kBlue, kYellow});
    // RLE8: runs of one pixel; end of line; end of bitmap.
    cases.push_back({"RLE8", DibHeader(2, 2, 8, 1, 4) + pal4 + LeBytes().u8(1).u8(2).u8(1).u8(3).u8(0).u8(0).u8(1).u8(0).u8(1).u8(1).u8(0).u8(1).b,
                     kRed, kGreen, kBlue, kYellow});
    // RLE8 absolute run of three on a 3-wide line would need width 3; a run of 2 of
    // alternating nibbles in RLE4 covers the 4-bit form.
    cases.push_back({"RLE4", DibHeader(2, 2, 4, 2, 4) + pal4 + LeBytes().u8(2).u8(0x23).u8(0).u8(0).u8(2).u8(0x01).u8(0).u8(1).b,
                     kRed, kGreen, kBlue, kYellow});
    return cases;
}

// Each bitmap record with its parameters (words in record order) before the bitmap.
struct RecordForm {
    const char* name;
    int function;
    std::vector<int> words;
};

const RecordForm kRecordForms[] = {
    {"STRETCHDIB", 0x0F43, {0x0020, 0x00CC, 0, 2, 2, 0, 0, 2, 2, 0, 0}},
    {"DIBSTRETCHBLT", 0x0B41, {0x0020, 0x00CC, 2, 2, 0, 0, 2, 2, 0, 0}},
    {"DIBBITBLT", 0x0940, {0x0020, 0x00CC, 0, 0, 2, 2, 0, 0}},
    {"SETDIBTODEVICE", 0x0D33, {0, 2, 0, 0, 0, 2, 2, 0, 0}},
};

QByteArray BitmapRecord(const RecordForm& form, const QByteArray& dib) {
    LeBytes params;
    for (int w : form.words) params.u16(w);
    return MetafileRecord(form.function, params.b + dib);
}

TEST(WmfBitmaps, EveryBitmapFormInEveryRecordDrawsItsPixels) {
    for (const RecordForm& form : kRecordForms) {
        for (const DibCase& c : DibCases()) {
            SCOPED_TRACE(std::string(form.name) + ", " + c.name);
            WmfPicture pic;
            QString error;
            ASSERT_TRUE(pic.Load(MetafileWithRecords(BitmapRecord(form, c.dib)), &error)) << error.toStdString();
            EXPECT_EQ(pic.Size(), QSize(192, 192));
            const QImage image = Render(pic, QSize(200, 200), QRectF(0, 0, 200, 200), QColor(0x80, 0x80, 0x80));
            EXPECT_EQ(Px(image, 50, 50), c.topLeft);
            EXPECT_EQ(Px(image, 150, 50), c.topRight);
            EXPECT_EQ(Px(image, 50, 150), c.bottomLeft);
            EXPECT_EQ(Px(image, 150, 150), c.bottomRight);
            EXPECT_EQ(pic.SkippedRecords(), 0);
        }
    }
}

// SETDIBTODEVICE may carry only a band of a taller bitmap's scan lines: here
// scans 1 and 2 (from the bottom) of a 2 x 4 bitmap, drawn from scan 1.
TEST(WmfBitmaps, ABandOfScanLinesLandsAtItsRows) {
    const QByteArray px24 = DibCases()[6].dib.mid(40);  // two rows: blue, yellow; red, green
    LeBytes params;
    for (int w : {0, 2, 1, 1, 0, 2, 2, 0, 0}) params.u16(w);
    WmfPicture pic;
    QString error;
    ASSERT_TRUE(pic.Load(MetafileWithRecords(MetafileRecord(0x0D33, params.b + DibHeader(2, 4, 24) + px24)), &error))
        << error.toStdString();
    const QImage image = Render(pic, QSize(200, 200), QRectF(0, 0, 200, 200));
    EXPECT_EQ(Px(image, 50, 50), kRed);
    EXPECT_EQ(Px(image, 150, 50), kGreen);
    EXPECT_EQ(Px(image, 50, 150), kBlue);
    EXPECT_EQ(Px(image, 150, 150), kYellow);
}

// The transparent-logo idiom: an AND mask keeps the background where it is
// white, then an OR image adds the picture where the mask was black.
TEST(WmfBitmaps, MaskAndImageRasterOperationsKeepTheBackground) {
    const QByteArray mask = DibHeader(2, 2, 1) + Palette({kBlack, kWhite}) + LeBytes().u32(0xC0).u32(0x40).b;
    const QByteArray picture = DibHeader(2, 2, 24) +
                               LeBytes().u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u16(0).u8(0).u8(0).u8(255).u8(0).u8(0).u8(0).u16(0).b;
    auto stretch = [](std::uint32_t rop, const QByteArray& dib) {
        LeBytes p;
        p.u32(rop).u16(0).u16(2).u16(2).u16(0).u16(0).u16(2).u16(2).u16(0).u16(0);
        return MetafileRecord(0x0F43, p.b + dib);
    };
    WmfPicture pic;
    QString error;
    ASSERT_TRUE(pic.Load(MetafileWithRecords(stretch(0x008800C6, mask) + stretch(0x00EE0086, picture)), &error))
        << error.toStdString();
    const QRgb grey = 0x808080;
    const QImage image = Render(pic, QSize(200, 200), QRectF(0, 0, 200, 200), QColor(grey));
    EXPECT_EQ(Px(image, 50, 50), kRed) << "the picture where the mask is black";
    EXPECT_EQ(Px(image, 150, 50), grey) << "the background where the mask is white";
    EXPECT_EQ(Px(image, 50, 150), grey);
    EXPECT_EQ(Px(image, 150, 150), grey);

    // Operations that take no bitmap: black, white, the brush.
    LeBytes blackness;
    blackness.u32(0x00000042).u16(1).u16(1).u16(0).u16(0).u16(0).u16(1).u16(1).u16(0).u16(0);
    ASSERT_TRUE(pic.Load(MetafileWithRecords(MetafileRecord(0x0B41, blackness.b)), &error)) << error.toStdString();
    const QImage black = Render(pic, QSize(200, 200), QRectF(0, 0, 200, 200));
    EXPECT_EQ(Px(black, 50, 50), kBlack);
    EXPECT_EQ(Px(black, 150, 150), kWhite);
}

TEST(WmfBitmaps, APictureNeverReachesOutsideTheLogoBox) {
    // A picture placed at -2,-2 with 6 x 6 units: far larger than the 2 x 2 window.
    const RecordForm big{"STRETCHDIB", 0x0F43, {0x0020, 0x00CC, 0, 2, 2, 0, 0, 6, 6, -2, -2}};
    const QByteArray dib = DibCases()[2].dib;  // 4 bits, red top left
    WmfPicture pic;
    QString error;
    ASSERT_TRUE(pic.Load(MetafileWithRecords(BitmapRecord(big, dib)), &error)) << error.toStdString();
    const QImage image = Render(pic, QSize(300, 300), QRectF(100, 100, 100, 100));
    for (const QPoint p : {QPoint(50, 50), QPoint(250, 250), QPoint(150, 50), QPoint(50, 150), QPoint(99, 150)})
        EXPECT_EQ(Px(image, p.x(), p.y()), kWhite) << p.x() << "," << p.y();
    EXPECT_EQ(Px(image, 110, 110), kRed);
    EXPECT_EQ(Px(image, 190, 190), kYellow);
}

// A logo file is outside input: a bitmap that does not fit its record, or
// that claims absurd sizes, refuses the whole file with the reason.
TEST(WmfBitmaps, ABitmapThatDoesNotFitItsRecordIsRefused) {
    const QByteArray px24 = DibCases()[6].dib.mid(40);
    struct Case {
        const char* name;
        QByteArray dib;
        const char* reason;
    };
    const Case cases[] = {
        {"pixels cut short", DibHeader(2, 2, 24) + px24.left(px24.size() - 2), "do not fit"},
        {"header larger than the record", LeBytes().u32(0x7FFFFFFF).u32(2).u32(2).b, "header"},
        {"header cut short", LeBytes().u32(40).u32(2).b, "header"},
        {"height near the 32-bit limit", DibHeader(2, 0x40000000, 24) + px24, "too large"},
        {"width negative", DibHeader(-2, 2, 24) + px24, "no area"},
        {"height of the most negative int", DibHeader(2, INT32_MIN, 24) + px24, "no area"},
        {"colour table past the end", DibHeader(2, 2, 8, 0, 200) + px24, "colour table"},
        {"colour table too long", DibHeader(2, 2, 8, 0, 300) + QByteArray(1300, '\0'), "colour table"},
        {"seven bits per pixel", DibHeader(2, 2, 7) + px24, "bits per pixel"},
        {"RLE8 on 4 bits", DibHeader(2, 2, 4, 1) + px24, "compression"},
        {"RLE top-down", DibHeader(2, -2, 8, 1, 4) + QByteArray(16, '\0') + QByteArray(4, '\0'), "top-down"},
        {"RLE absolute run past the end", DibHeader(2, 2, 8, 1, 1) + QByteArray(4, '\0') + LeBytes().u8(0).u8(200).u8(1).b,
         "cut short"},
        {"bit-field masks missing", DibHeader(2, 2, 16, 3) + LeBytes().u16(1).b, "masks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WmfPicture pic;
        QString error;
        EXPECT_FALSE(pic.Load(MetafileWithRecords(BitmapRecord(kRecordForms[0], c.dib)), &error));
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.reason))) << error.toStdString();
        EXPECT_FALSE(pic.NothingToDraw());
    }
}

// Run-length bitmaps cost a few bytes whatever their size: a file of many
// large ones is refused before its pictures fill the memory.
TEST(WmfBitmaps, ManyLargeCompressedBitmapsAreRefused) {
    const QByteArray huge = DibHeader(4096, 4096, 8, 1, 1) + QByteArray(4, '\0') + LeBytes().u8(0).u8(1).b;
    QByteArray records;
    for (int i = 0; i < 3; ++i) records += BitmapRecord(kRecordForms[0], huge);
    WmfPicture pic;
    QString error;
    EXPECT_TRUE(pic.Load(MetafileWithRecords(BitmapRecord(kRecordForms[0], huge)), &error)) << error.toStdString();
    EXPECT_FALSE(pic.Load(MetafileWithRecords(records), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("too large"))) << error.toStdString();
}

// Objects the renderer has no use for (a palette, a region) still take their
// slot in the object table; a bitmap pattern brush fills with its picture.
TEST(WmfBitmaps, ObjectSlotsStayInStepAndPatternBrushesFill) {
    auto words = [](std::initializer_list<int> ws) {
        LeBytes b;
        for (int w : ws) b.u16(w);
        return b.b;
    };
    QByteArray records;
    records += MetafileRecord(0x02FA, words({5, 0, 0, 0, 0}));                     // 0: no pen
    records += MetafileRecord(0x012D, words({0}));
    records += MetafileRecord(0x0142, words({5, 0}) + DibCases()[6].dib);          // 1: pattern brush
    records += MetafileRecord(0x00F7, words({0x300, 1, 0, 0}));                    // 2: palette
    records += MetafileRecord(0x06FF, words({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));  // 3: region
    records += MetafileRecord(0x02FC, words({0, 0x00FF, 0, 0}));                   // 4: red brush
    records += MetafileRecord(0x012D, words({4}));
    records += MetafileRecord(0x041B, words({2, 1, 0, 0}));  // left half, red
    records += MetafileRecord(0x012D, words({1}));
    records += MetafileRecord(0x041B, words({2, 2, 0, 1}));  // right half, the pattern
    WmfPicture pic;
    QString error;
    ASSERT_TRUE(pic.Load(MetafileWithRecords(records), &error)) << error.toStdString();
    const QImage image = Render(pic, QSize(200, 200), QRectF(0, 0, 200, 200));
    EXPECT_EQ(Px(image, 50, 50), kRed);
    EXPECT_EQ(Px(image, 50, 150), kRed);
    EXPECT_EQ(Px(image, 150, 50), kGreen) << "the pattern's top right";
    EXPECT_EQ(Px(image, 150, 150), kYellow) << "the pattern's bottom right";
    EXPECT_EQ(pic.SkippedRecords(), 0);
}

TEST(WmfBitmaps, AFileWithNothingToDrawSaysSo) {
    WmfPicture pic;
    QString error;
    // Only state records: a font and a text colour.
    EXPECT_FALSE(pic.Load(MetafileWithRecords(MetafileRecord(0x0209, LeBytes().u32(0).b)), &error));
    EXPECT_TRUE(pic.NothingToDraw());
    EXPECT_TRUE(error.contains(QStringLiteral("nothing"))) << error.toStdString();
    // A bitmap whose colours index the metafile's palette is not drawn.
    LeBytes p;
    p.u32(0x00CC0020).u16(1).u16(2).u16(2).u16(0).u16(0).u16(2).u16(2).u16(0).u16(0);
    EXPECT_FALSE(pic.Load(MetafileWithRecords(MetafileRecord(0x0F43, p.b + DibCases()[2].dib)), &error));
    EXPECT_TRUE(pic.NothingToDraw());
}

}  // namespace
}  // namespace zorv
