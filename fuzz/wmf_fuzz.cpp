// Feeds arbitrary bytes to the metafile reader as a clinic logo file: a
// Windows metafile (placeable or not) or an enhanced metafile, with the
// bitmaps their records carry. A file the reader takes is drawn into a small
// logo box; the same bytes also go to the bitmap decoder on their own.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdint>
#include <cstdlib>

#include "common/wmf.h"

// Fontconfig keeps its font cache until the process ends; LeakSanitizer would
// report that cache at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QGuiApplication app(*argc, *argv);  // fonts for the text records
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QImage dib;
    zorv::DecodePackedDib(data, size, &dib, nullptr);
    if (size >= 4) {
        // Split form: the first two bytes say where the pixels start.
        const std::size_t split = std::min<std::size_t>(size - 2, data[0] | (data[1] << 8));
        zorv::DecodeDib(data + 2, split, data + 2 + split, size - 2 - split, &dib, nullptr);
    }
    zorv::WmfPicture picture;
    QString error;
    if (!picture.Load(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)), &error)) return 0;
    QImage box(66, 24, QImage::Format_ARGB32_Premultiplied);
    box.fill(Qt::white);
    QPainter painter(&box);
    picture.Draw(painter, QRectF(0, 0, 66, 24));
    return 0;
}
