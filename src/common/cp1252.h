#pragma once
// Windows-1252 ("Windows ANSI") text, the single-byte encoding of every text
// field in the on-disk records. Differs from Latin-1 in 0x80..0x9F, where
// Windows places typographic characters (euro sign, quotes, dashes, ...).

#include <QString>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zorv {

// Unicode code point of one cp1252 byte. The five bytes Windows leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of the same
// value, as Windows itself converts them, so every byte round-trips.
char16_t Cp1252ToUnicode(std::uint8_t byte);

// cp1252 byte for a code point, or `replacement` when it has none.
std::uint8_t UnicodeToCp1252(char32_t codePoint, std::uint8_t replacement = '?');

QString Cp1252Decode(const char* bytes, std::size_t length);
inline QString Cp1252Decode(std::string_view bytes) { return Cp1252Decode(bytes.data(), bytes.size()); }
inline QString Cp1252Decode(const QByteArray& bytes) {
    return Cp1252Decode(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Encodes text; characters without a cp1252 byte become '?'.
QByteArray Cp1252Encode(const QString& text);

// The characters of `text` that a cp1252 record cannot hold (each once, in
// order of appearance); empty when all can be stored. Text typed by the
// operator is checked with this before it is saved, since the encoder
// would silently store '?' in their place.
QString Cp1252Unrepresentable(const QString& text);

}  // namespace zorv
