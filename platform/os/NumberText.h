#pragma once
// Locale-free number text as the framework printed it.
#include <cstdint>
#include <string>

namespace os {

// The framework's general float text (FloatToStr is precision 15, exponent digits 0):
// 1e20 -> "1E20", 1e-5 -> "1E-5", 1/3 -> "0.333333333333333", NaN -> "NAN", inf -> "INF".
std::string FloatToStrGeneral(double value, int precision = 15, int exponentDigits = 0);

// Fixed text with `decimals` places ("%.*f" without the locale), optionally with "," thousands.
std::string FloatToStrFixed(double value, int decimals, bool thousands = false);

// Scientific text as "%e" printed it: d.dddE+ddd with `precision` significant digits.
std::string FloatToStrExponent(double value, int precision, int exponentDigits = 3);

} // namespace os
