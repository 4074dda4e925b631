#pragma once
// The framework's FormatFloat: a number written through a picture mask such as
// "###,###,##0.00". Locale-free: "," is always the thousands separator and "." the decimal point.
#include <string>
#include <string_view>

namespace os {

// Mask characters:
//   0      digit placeholder, always printed (leading / trailing zeros kept)
//   #      digit placeholder, printed only when significant
//   .      decimal point (the first one; later ones are ignored)
//   ,      thousands separators every three integer digits (anywhere in the section)
//   E+ E- e+ e-  scientific notation; the zeros after the sign give the exponent's minimum digits
//   '..' ".."    literal text
//   ;      separates the sections: positive;negative;zero
// Any other character is copied as it stands (byte for byte, so CP874 or UTF-8 literals pass).
//
// The value is rounded to the mask's number of decimal places half away from zero on its
// 18-digit decimal expansion, as the framework's extended-precision conversion did: 0.125 with
// "0.00" gives "0.13", while 2.675 (stored as 2.67499999999999982...) gives "2.67".
// A negative value with no (or an empty) negative section is printed with the positive section
// and a leading "-"; a value that rounds to zero uses the zero section when there is one and is
// never signed. An empty mask gives the general text (FloatToStrGeneral). NaN and infinities give
// "NAN", "INF", "-INF".
std::string FormatFloat(std::string_view mask, double value);

} // namespace os
