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

// Little-endian byte writer for hand-made metafiles and bitmaps.
struct LeBytes {
    QByteArray b;
    LeBytes& u8(int v) {
        b.append(static_cast<char>(v & 0xFF));
        return *this;
    }
    LeBytes& u16(int v) { return u8(v).u8(v >> 8); }
    LeBytes& u32(std::uint32_t v) { return u16(static_cast<int>(v & 0xFFFF)).u16(static_cast<int>(v >> 16)); }
    LeBytes& raw(const QByteArray& more) {
        b.append(more);
        return *this;
    }
};

// A 40-byte bitmap header; colours 0 means "as many as the bit count allows".
inline QByteArray DibHeader(std::int32_t width, std::int32_t height, int bpp, std::uint32_t compression = 0,
                            std::uint32_t colours = 0) {
    LeBytes h;
    h.u32(40).u32(static_cast<std::uint32_t>(width)).u32(static_cast<std::uint32_t>(height)).u16(1).u16(bpp);
    h.u32(compression).u32(0).u32(3780).u32(3780).u32(colours).u32(0);
    return h.b;
}

// A placeable metafile of 2 x 2 logical units (1 unit per inch, so 192 x 192
// pixels) holding the given records after the window set-up, then the end record.
inline QByteArray MetafileWithRecords(const QByteArray& records) {
    LeBytes b;
    b.u32(0x9AC6CDD7).u16(0).u16(0).u16(0).u16(2).u16(2).u16(1).u32(0).u16(0);
    b.u16(1).u16(9).u16(0x300).u32(0).u16(2).u32(0).u16(0);
    b.u32(5).u16(0x020B).u16(0).u16(0);  // window origin
    b.u32(5).u16(0x020C).u16(2).u16(2);  // window extent 2 x 2
    b.raw(records);
    b.u32(3).u16(0);
    return b.b;
}

// One metafile record: function and parameter bytes (padded to words).
inline QByteArray MetafileRecord(int function, QByteArray params) {
    if (params.size() % 2) params.append('\0');
    LeBytes r;
    r.u32(3 + static_cast<std::uint32_t>(params.size() / 2)).u16(function).raw(params);
    return r.b;
}

}  // namespace zorv
