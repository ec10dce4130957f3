#include "common/cp1252.h"

#include <QList>
#include <array>

namespace zorv {
namespace {

// Code points of bytes 0x80..0x9F.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80..87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88..8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90..97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98..9F
};

}  // namespace

char16_t Cp1252ToUnicode(std::uint8_t byte) {
    if (byte >= 0x80 && byte <= 0x9F) return kHigh[byte - 0x80];
    return byte;
}

std::uint8_t UnicodeToCp1252(char32_t cp, std::uint8_t replacement) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<std::uint8_t>(cp);
    for (std::size_t i = 0; i < kHigh.size(); ++i) {
        if (kHigh[i] == cp) return static_cast<std::uint8_t>(0x80 + i);
    }
    return replacement;
}

QString Cp1252Decode(const char* bytes, std::size_t length) {
    QString out;
    out.resize(static_cast<qsizetype>(length));
    QChar* dst = out.data();
    for (std::size_t i = 0; i < length; ++i) {
        dst[i] = QChar(Cp1252ToUnicode(static_cast<std::uint8_t>(bytes[i])));
    }
    return out;
}

QByteArray Cp1252Encode(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    const auto ucs4 = text.toUcs4();
    for (char32_t cp : ucs4) out.append(static_cast<char>(UnicodeToCp1252(cp)));
    return out;
}

QString Cp1252Unrepresentable(const QString& text) {
    QString out;
    for (char32_t cp : text.toUcs4()) {
        if (cp != U'?' && UnicodeToCp1252(cp, '?') == '?') {
            const QString c = QString::fromUcs4(&cp, 1);
            if (!out.contains(c)) out += c;
        }
    }
    return out;
}

}  // namespace zorv
