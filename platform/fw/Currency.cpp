/*
 * Converts doubles, integers and text to amounts held as whole ten-thousandths, and adds,
 * subtracts and negates them with range checks. The Try functions report failure by their result
 * and leave the output alone; their throwing partners call them and turn false into EConvertError.
 * Parsing and formatting of text are left to the platform layer. Arithmetic that overflows throws
 * instead of wrapping.
 */
#include "platform/fw/Currency.h"

#include "platform/fw/Exception.h"
#include "platform/fw/SysUtils.h"
#include "platform/os/Format.h"
#include "platform/os/NumberText.h"

#include <cmath>
#include <limits>

namespace fw {

bool Currency::TryFromDouble(double value, Currency& out) {
    if (!std::isfinite(value)) return false;
    const long double scaled = static_cast<long double>(value) * kScale;
    if (!(std::fabs(scaled) < 0x1p63L)) return false;
    long double r = std::round(scaled); // half away from zero, then ties moved to even
    // An exact tie goes to the even neighbour: 0.03125 scales to 312.5, whose half 156.25 rounds
    // to 156 and doubles to 312.
    if (std::fabs(scaled - std::trunc(scaled)) == 0.5L) r = 2.0L * std::round(scaled / 2.0L);
    // Rounding can itself reach 2^63, which the cast could not hold, so the range is asked again.
    if (!(std::fabs(r) < 0x1p63L)) return false;
    out = FromScaled(static_cast<int64_t>(r));
    return true;
}

Currency Currency::FromDouble(double value) {
    Currency c;
    if (!TryFromDouble(value, c))
        throw EConvertError(os::Format("'%s' is not a valid currency value", {FloatToStr(value)}));
    return c;
}

Currency Currency::FromInt(int64_t value) {
    // Tested before multiplying, since signed overflow is undefined; whole amounts beyond
    // 922337203685477 either way are refused.
    if (value > std::numeric_limits<int64_t>::max() / kScale || value < std::numeric_limits<int64_t>::min() / kScale)
        throw EConvertError(os::Format("'%d' is not a valid currency value", {value}));
    return FromScaled(value * kScale);
}

Currency operator+(Currency a, Currency b) {
    int64_t r;
    if (__builtin_add_overflow(a.Scaled, b.Scaled, &r)) throw EConvertError("Currency overflow");
    return Currency::FromScaled(r);
}

Currency operator-(Currency a, Currency b) {
    int64_t r;
    if (__builtin_sub_overflow(a.Scaled, b.Scaled, &r)) throw EConvertError("Currency overflow");
    return Currency::FromScaled(r);
}

Currency Currency::operator-() const {
    // The smallest int64_t has no positive counterpart.
    if (Scaled == std::numeric_limits<int64_t>::min()) throw EConvertError("Currency overflow");
    return FromScaled(-Scaled);
}

std::string CurrToStr(Currency value) { return os::CurrToStr(value.Scaled); }

bool TryStrToCurr(std::string_view text, Currency& value) {
    int64_t scaled;
    if (!os::TryStrToCurr(text, scaled)) return false;
    value = Currency::FromScaled(scaled);
    return true;
}

Currency StrToCurr(std::string_view text) {
    Currency c;
    if (!TryStrToCurr(text, c))
        throw EConvertError(os::Format("'%s' is not a valid floating point value", {text}));
    return c;
}

int64_t RoundHalfEvenToInt(double value) {
    // The bounds differ on purpose: -2^63 fits an int64_t, 2^63 does not.
    if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0)
        throw EConvertError(os::Format("'%s' is not a valid integer value", {FloatToStr(value)}));
    double r = std::nearbyint(value); // default rounding mode: to nearest, ties to even
    double diff = value - std::trunc(value);
    // Ties are settled without relying on the rounding mode: 2.5 truncates to the even 2 and
    // stays, -3.5 truncates to the odd -3 and moves to -4.
    if (std::fabs(diff) == 0.5) {
        double t = std::trunc(value);
        r = (std::fmod(t, 2.0) == 0) ? t : t + (value > 0 ? 1 : -1);
    }
    if (r >= 9223372036854775808.0) throw EConvertError("Integer overflow");
    return static_cast<int64_t>(r);
}

} // namespace fw
