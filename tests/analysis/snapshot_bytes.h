#pragma once
// Snapshot files and results records for the analysis tests, built from the
// byte layout of the files (offsets written out here), not through the
// record structs the code under test uses.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <cstring>

namespace zorv::test {

// TMP\EXM.nnn: 47 084 bytes. Offsets of the fields the trends and the
// register viewer read or write.
constexpr int kSnapFileSize = 47084;
constexpr int kSnapFC = 290, kSnapPS = 294, kSnapPD = 298;
constexpr int kSnapMarker = 302, kSnapPhase = 304, kSnapKind = 306;
constexpr int kSnapValor1 = 7988, kSnapValor2 = 8020, kSnapValor3 = 8052;

inline void PutLE16(QByteArray& b, int offset, int v) {
    b[offset] = static_cast<char>(v & 0xff);
    b[offset + 1] = static_cast<char>((v >> 8) & 0xff);
}
inline int GetLE16(const QByteArray& b, int offset) {
    return static_cast<std::int16_t>(static_cast<std::uint8_t>(b[offset]) |
                                     (static_cast<std::uint8_t>(b[offset + 1]) << 8));
}
inline void PutText(QByteArray& b, int offset, int width, const char* text) {
    std::memset(b.data() + offset, 0, static_cast<std::size_t>(width));
    std::memcpy(b.data() + offset, text, std::min<std::size_t>(std::strlen(text), static_cast<std::size_t>(width - 1)));
}
inline QByteArray GetText(const QByteArray& b, int offset, int width) {
    QByteArray f = b.mid(offset, width);
    const int nul = f.indexOf('\0');
    return nul < 0 ? f : f.left(nul);
}

// A snapshot whose lead l measures st = base + l, slope = base + 20 + l,
// r = base + 40 + l.
inline QByteArray SnapshotBytes(int phase, int kind, int base, const char* fc = " 90") {
    QByteArray b(kSnapFileSize, '\0');
    PutLE16(b, kSnapMarker, 775);
    PutLE16(b, kSnapPhase, phase);
    PutLE16(b, kSnapKind, kind);
    PutText(b, kSnapFC, 4, fc);
    PutText(b, kSnapPS, 4, "120");
    PutText(b, kSnapPD, 4, "080");
    for (int l = 0; l < 13; ++l) {
        PutLE16(b, kSnapValor1 + 2 * l, base + l);
        PutLE16(b, kSnapValor2 + 2 * l, base + 20 + l);
        PutLE16(b, kSnapValor3 + 2 * l, base + 40 + l);
    }
    return b;
}

inline bool WriteBytes(const QString& path, const QByteArray& b) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(b) == b.size();
}
inline QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace zorv::test
