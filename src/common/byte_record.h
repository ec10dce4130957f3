#pragma once
// Support for the fixed byte-image records stored on disk: packed structs
// whose text fields are fixed-width, NUL-terminated Windows-1252 bytes and
// whose numbers are mostly kept as text and read leniently.
//
// Pattern for a record:
//
//   #pragma pack(push, 1)
//   struct ExampleRecord {
//       char Nome[41];
//       std::int16_t Idade;
//   };
//   #pragma pack(pop)
//   ZORV_RECORD_SIZE(ExampleRecord, 43);
//   ZORV_FIELD(ExampleRecord, Nome, 0, 41);
//   ZORV_FIELD(ExampleRecord, Idade, 41, 2);

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "common/cp1252.h"

#define ZORV_RECORD_SIZE(Type, bytes)                                        \
    static_assert(std::is_trivially_copyable_v<Type>, #Type " must be POD"); \
    static_assert(sizeof(Type) == (bytes), #Type " has the wrong size")

#define ZORV_FIELD(Type, field, offset, bytes)                                     \
    static_assert(offsetof(Type, field) == (offset), #Type "::" #field " offset"); \
    static_assert(sizeof(Type::field) == (bytes), #Type "::" #field " size")

namespace zorv {

// The bytes of a text field up to its first NUL (or the whole field when it
// holds none, as a damaged file may).
inline std::string_view FieldBytes(const char* field, std::size_t width) {
    const void* nul = std::memchr(field, 0, width);
    return {field, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : width};
}
template <std::size_t N>
std::string_view FieldBytes(const char (&field)[N]) {
    return FieldBytes(field, N);
}

// Copies bytes into a field of `width` bytes: at most width - 1 bytes, a
// terminating NUL, and the rest of the field cleared. Never writes past the
// field. Returns false when the text had to be cut.
bool SetFieldBytes(char* field, std::size_t width, std::string_view bytes);
template <std::size_t N>
bool SetFieldBytes(char (&field)[N], std::string_view bytes) {
    return SetFieldBytes(field, N, bytes);
}

// Text field <-> QString through the cp1252 codec.
template <std::size_t N>
QString FieldText(const char (&field)[N]) {
    return Cp1252Decode(FieldBytes(field));
}
bool SetFieldText(char* field, std::size_t width, const QString& text);
template <std::size_t N>
bool SetFieldText(char (&field)[N], const QString& text) {
    return SetFieldText(field, N, text);
}

// Lenient conversion as the records use it: leading blanks are skipped, an
// optional sign, then digits up to the first other character; an empty or
// non-numeric text reads as 0. Values beyond the range of long saturate.
long LenientToLong(std::string_view text);
// Same for decimals; accepts '.' or ',' as the decimal mark.
double LenientToDouble(std::string_view text);

// Little-endian access to byte buffers.
inline std::uint16_t ReadLE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::int16_t ReadLE16s(const std::uint8_t* p) { return static_cast<std::int16_t>(ReadLE16(p)); }
inline std::uint32_t ReadLE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void WriteLE16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void WriteLE32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace zorv
