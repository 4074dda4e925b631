#pragma once
// Locale-free number text as the framework printed it.
#include <cstdint>
#include <string>
#include <string_view>

namespace os {

// The framework's general float text (FloatToStr is precision 15, exponent digits 0):
// 1e20 -> "1E20", 1e-5 -> "1E-5", 1/3 -> "0.333333333333333", NaN -> "NAN", inf -> "INF".
std::string FloatToStrGeneral(double value, int precision = 15, int exponentDigits = 0);

// Test switch: every float text rounds through the conversion at `precision` digits instead of
// taking a short value's shortest text where the two are known to agree.
extern bool FloatTextByRoundingOnly;

// Fixed text with `decimals` places ("%.*f" without the locale), optionally with "," thousands.
std::string FloatToStrFixed(double value, int decimals, bool thousands = false);

// Scientific text as "%e" printed it: d.dddE+ddd with `precision` significant digits.
std::string FloatToStrExponent(double value, int precision, int exponentDigits = 3);

} // namespace os

namespace os {

// Currency values are int64 counts of 1/10,000.
// Currency text as the framework printed it: up to four decimals, no trailing zeros ("12.5").
std::string CurrToStr(int64_t scaled);

// Rounds half to even at `decimals` places (the framework's Round is half to even).
double RoundHalfEven(double value, int decimals = 0);

// Strict, locale-free parsers: the whole text must be the number; surrounding blanks allowed.
// Integers: optional sign, decimal digits, or "$"/"0x" followed by hex digits; false on overflow.
bool TryStrToInt64(std::string_view text, int64_t& value);
// Floats: optional sign, digits with an optional "." fraction, optional exponent "E[+-]d".
bool TryStrToFloat(std::string_view text, double& value);
// Currency: a float text rounded half to even to four decimals; false when out of range.
bool TryStrToCurr(std::string_view text, int64_t& scaled);

} // namespace os
