#include "analysis/field_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

namespace zorv {

std::string FormatNumber(double value, NumberFormat format) {
    char spec[24];
    std::snprintf(spec, sizeof spec, "%%%s%d.%df", format.leftAlign ? "-" : "", format.width, format.precision);
    char buf[400];  // the largest double prints in 309 digits
    std::snprintf(buf, sizeof buf, spec, value);
    return buf;
}

std::string OverflowMark(std::size_t fieldBytes) { return std::string(fieldBytes > 0 ? fieldBytes - 1 : 0, '*'); }

bool IsOverflowMark(std::string_view text) { return text.find('*') != std::string_view::npos; }

std::string FitNumber(double value, NumberFormat format, std::size_t fieldBytes) {
    const std::size_t room = fieldBytes > 0 ? fieldBytes - 1 : 0;
    if (!std::isfinite(value)) return OverflowMark(fieldBytes);
    for (int precision = format.precision; precision >= 0; --precision) {
        NumberFormat f = format;
        f.precision = precision;
        std::string text = FormatNumber(value, f);
        if (text.size() <= room) return text;
        // Padding never makes a number longer than the field: drop a width
        // that alone exceeds the room before giving up decimals.
        if (f.width > static_cast<int>(room)) {
            f.width = 0;
            text = FormatNumber(value, f);
            if (text.size() <= room) return text;
        }
    }
    return OverflowMark(fieldBytes);
}

long long TruncTowardZero(long double value) {
    if (std::isnan(value)) return 0;
    constexpr long double kMax = static_cast<long double>(std::numeric_limits<long long>::max());
    constexpr long double kMin = static_cast<long double>(std::numeric_limits<long long>::min());
    if (value >= kMax) return std::numeric_limits<long long>::max();
    if (value <= kMin) return std::numeric_limits<long long>::min();
    // Typed decimals such as an ST of 1.7 mm have no exact binary form, so a
    // result that is a whole number on paper (17.5 - 5 x 1.7 = 9) can come
    // out a hair below it and would drop to 8. A value within a billionth
    // of a whole number is that number; every input is far coarser.
    const long double nearest = std::round(value);
    if (std::fabs(value - nearest) <= 1e-9L * std::max(1.0L, std::fabs(nearest)))
        return static_cast<long long>(nearest);
    return static_cast<long long>(value);  // conversion truncates toward zero
}

std::string FitWholeNumber(long double value, std::size_t fieldBytes) {
    if (!std::isfinite(value)) return OverflowMark(fieldBytes);
    const std::string text = std::to_string(TruncTowardZero(value));
    return text.size() + 1 <= fieldBytes ? text : OverflowMark(fieldBytes);
}

}  // namespace zorv
