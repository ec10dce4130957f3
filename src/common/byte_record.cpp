#include "common/byte_record.h"

#include <cctype>
#include <climits>
#include <cmath>

namespace zorv {

bool SetFieldBytes(char* field, std::size_t width, std::string_view bytes) {
    if (width == 0) return bytes.empty();
    const std::size_t n = bytes.size() < width - 1 ? bytes.size() : width - 1;
    if (n > 0) std::memcpy(field, bytes.data(), n);  // an empty view may hold no pointer
    std::memset(field + n, 0, width - n);
    return n == bytes.size();
}

bool SetFieldText(char* field, std::size_t width, const QString& text) {
    const QByteArray bytes = Cp1252Encode(text);
    return SetFieldBytes(field, width, std::string_view(bytes.constData(), bytes.size()));
}

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

long LenientToLong(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        const int d = text[i] - '0';
        if (value > (LONG_MAX - d) / 10) return negative ? LONG_MIN : LONG_MAX;
        value = value * 10 + d;
    }
    return negative ? -value : value;
}

double LenientToDouble(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    double value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) value = value * 10 + (text[i] - '0');
    if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
        double scale = 0.1;
        for (++i; i < text.size() && IsDigit(text[i]); ++i, scale /= 10) value += (text[i] - '0') * scale;
    }
    return negative ? -value : value;
}

}  // namespace zorv
