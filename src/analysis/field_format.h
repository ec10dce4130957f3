#pragma once
// Numbers written as text into fixed record fields. A field of N bytes holds
// at most N - 1 characters and its terminating NUL. A number whose text
// would not fit is shortened, never cut:
//   1. it is printed with the field's own format (flags, width, precision);
//   2. while the text is too long and decimals remain, it is printed again
//      with one decimal fewer (rounded as printf rounds, so "100.04" becomes
//      "100.0" and then "100", never "100.");
//   3. when even the whole number does not fit, or the value is not a finite
//      number, the field receives the overflow mark: as many '*' as the
//      field can hold.
// A text never runs past its field and never shows a different number than
// the value it stands for (only fewer decimals of it).

#include <cstddef>
#include <string>

namespace zorv {

// One printf number form: "%-5.0f" is {leftAlign true, width 5, precision 0}.
struct NumberFormat {
    bool leftAlign = false;
    int width = 0;
    int precision = 2;
};

// The printf text of `value` in the form, with no field limit.
std::string FormatNumber(double value, NumberFormat format);

// The text of `value` for a field of `fieldBytes` bytes by the rule above.
std::string FitNumber(double value, NumberFormat format, std::size_t fieldBytes);

// The whole-number text ("%d") of a score for a field of `fieldBytes`
// bytes, or the overflow mark when it does not fit or is not finite.
std::string FitWholeNumber(long double value, std::size_t fieldBytes);

// The overflow mark of a field: fieldBytes - 1 asterisks.
std::string OverflowMark(std::size_t fieldBytes);
// True when a field text is an overflow mark (holds a '*').
bool IsOverflowMark(std::string_view text);

// Conversion to an integer toward zero; NaN gives 0 and values beyond the
// range of long long saturate. A value within a billionth (relative) of a
// whole number counts as that number, so that decimal inputs whose binary
// form is a little off never lose a whole unit.
long long TruncTowardZero(long double value);

}  // namespace zorv
