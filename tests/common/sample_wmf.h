#pragma once
// A hand-made placeable metafile for the tests of the metafile renderer and
// of the logo view.

#include <QByteArray>
#include <cstdint>
#include <initializer_list>

namespace zorv {

// A small placeable metafile: a red rectangle and a blue triangle on a
// 1000 x 500 logical canvas (1 inch = 1000 units).
inline QByteArray SampleMetafile(bool truncated = false) {
    QByteArray b;
    auto w16 = [&](int v) {
        b.append(static_cast<char>(v & 0xFF));
        b.append(static_cast<char>((v >> 8) & 0xFF));
    };
    auto w32 = [&](std::uint32_t v) {
        w16(static_cast<int>(v & 0xFFFF));
        w16(static_cast<int>(v >> 16));
    };
    w32(0x9AC6CDD7);
    w16(0);
    w16(0), w16(0), w16(1000), w16(500);  // bounding box
    w16(1000);                            // units per inch
    w32(0);
    w16(0);  // checksum (not checked)
    w16(1), w16(9), w16(0x300), w32(0), w16(2), w32(0), w16(0);
    auto record = [&](int function, std::initializer_list<int> params) {
        w32(3 + static_cast<std::uint32_t>(params.size()));
        w16(function);
        for (int p : params) w16(p);
    };
    record(0x020B, {0, 0});             // window origin
    record(0x020C, {500, 1000});        // window extent
    record(0x02FC, {0, 0x00FF, 0, 0});  // red solid brush (0x0000FF)
    record(0x012D, {0});
    record(0x02FA, {5, 0, 0, 0, 0});  // no pen
    record(0x012D, {1});
    record(0x041B, {400, 450, 100, 50});  // rectangle left 50, top 100, right 450, bottom 400
    record(0x02FC, {0, 0, 0x00FF, 0});    // blue brush
    record(0x012D, {2});
    record(0x0324, {3, 600, 400, 800, 100, 950, 400});  // triangle
    if (truncated) {
        w32(400);  // claims far more than is left
        w16(0x0324);
    }
    record(0x0000, {});
    return b;
}

}  // namespace zorv
