#include "platform/os/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace os {

bool FloatTextByRoundingOnly = false;

namespace {

// Decimal digits of |value| rounded to `precision` significant digits (trailing zeros kept as
// the rounding gives them), and the decimal exponent of the first digit (value = d.ddd x 10^exp10).
// Returns the number of digits written to `digits` (at most 18).
//
// Most values a shop stores are short decimals (prices, quantities). A decimal of at most
// `precision` digits that the double is the nearest double to is the rounding itself, when
// precision is 15 or less: the double lies within 2^-53 of that decimal, while decimals of 15
// significant digits lie at least 10^-15 of the value apart, so rounding the double to 15 digits
// cannot land anywhere else. Such a decimal is found cheaply as a whole number of millionths or
// coarser that divides back to the double exactly (the division rounds correctly), else as the
// shortest round-trip text. Longer values, and subnormal ones (whose precision is coarser), take
// the rounding conversion.
int SignificantDigits(double value, int precision, char* digits, int& exp10) {
    static constexpr double kPowers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
    char buf[64];
    const double magnitude = std::fabs(value);
    std::to_chars_result r{};
    bool rounded = false;
    if (!FloatTextByRoundingOnly && precision <= 15 && magnitude >= std::numeric_limits<double>::min()) {
        for (int k = 0; k < 7 && magnitude * kPowers[k] < 1e15; ++k) {
            const int64_t whole = static_cast<int64_t>(magnitude * kPowers[k] + 0.5);
            if (whole == 0 || static_cast<double>(whole) / kPowers[k] != magnitude) continue;
            auto w = std::to_chars(buf, buf + sizeof buf, whole);
            int n = static_cast<int>(w.ptr - buf);
            exp10 = n - 1 - k;
            while (n > 1 && buf[n - 1] == '0') --n;
            if (n > precision) break;
            std::memcpy(digits, buf, static_cast<size_t>(n));
            return n;
        }
        r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
        // Mantissa digits of the shortest text: "d" or "d.ddd" before the 'e'.
        const char* e = static_cast<const char*>(std::memchr(buf, 'e', static_cast<size_t>(r.ptr - buf)));
        const int mantissa = static_cast<int>(e - buf);
        rounded = (mantissa == 1 ? 1 : mantissa - 1) <= precision;
    }
    if (!rounded)
        r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, precision - 1);
    int n = 0;
    const char* p = buf;
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p != '.') digits[n++] = *p;
    // The exponent: 'e', a sign, then at least two digits.
    ++p;
    const bool negative = *p == '-';
    ++p;
    int e = 0;
    for (; p < r.ptr; ++p) e = e * 10 + (*p - '0');
    exp10 = negative ? -e : e;
    return n;
}

std::string NonFinite(double value) {
    if (std::isnan(value)) return "NAN";
    return value < 0 ? "-INF" : "INF";
}

std::string ExponentText(int exp10, int minDigits, bool alwaysSign) {
    std::string s = "E";
    if (exp10 < 0) s += '-';
    else if (alwaysSign) s += '+';
    std::string n = std::to_string(std::abs(exp10));
    if (static_cast<int>(n.size()) < minDigits) n.insert(0, static_cast<size_t>(minDigits) - n.size(), '0');
    return s + n;
}

} // namespace

std::string FloatToStrGeneral(double value, int precision, int exponentDigits) {
    if (!std::isfinite(value)) return NonFinite(value);
    if (precision < 1) precision = 1;
    if (precision > 18) precision = 18;
    if (value == 0) return "0";
    char digits[24];
    int exp10 = 0;
    int n = SignificantDigits(value, precision, digits, exp10);
    while (n > 1 && digits[n - 1] == '0') --n;
    // Sign, up to 18 digits, a point and the zeros a small or whole value needs: 64 is enough
    // for every value the general form prints without an exponent (|exp10| < precision <= 18).
    char out[64];
    char* o = out;
    if (value < 0) *o++ = '-';
    // The framework counts the exponent of 0.ddd, one more than ours.
    const int fwExponent = exp10 + 1;
    if (fwExponent > precision || fwExponent < -3) {
        *o++ = digits[0];
        if (n > 1) {
            *o++ = '.';
            o = std::copy(digits + 1, digits + n, o);
        }
        return std::string(out, o) + ExponentText(exp10, exponentDigits, false);
    }
    if (exp10 >= 0) {
        const int intDigits = exp10 + 1;
        if (n <= intDigits) {
            o = std::copy(digits, digits + n, o);
            o = std::fill_n(o, intDigits - n, '0');
        } else {
            o = std::copy(digits, digits + intDigits, o);
            *o++ = '.';
            o = std::copy(digits + intDigits, digits + n, o);
        }
        return std::string(out, o);
    }
    *o++ = '0';
    *o++ = '.';
    o = std::fill_n(o, -exp10 - 1, '0');
    o = std::copy(digits, digits + n, o);
    return std::string(out, o);
}

std::string FloatToStrFixed(double value, int decimals, bool thousands) {
    if (!std::isfinite(value)) return NonFinite(value);
    if (decimals < 0) decimals = 0;
    if (decimals > 18) decimals = 18;
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    std::string s(buf, static_cast<size_t>(r.ptr - buf));
    // "-0.00" prints as "0.00": a value that rounds to zero carries no sign.
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    if (!thousands) return s;
    size_t start = s[0] == '-' ? 1 : 0;
    size_t end = s.find('.');
    if (end == std::string::npos) end = s.size();
    for (size_t pos = end; pos > start + 3;) {
        pos -= 3;
        s.insert(pos, ",");
    }
    return s;
}

std::string FloatToStrExponent(double value, int precision, int exponentDigits) {
    if (!std::isfinite(value)) return NonFinite(value);
    if (precision < 1) precision = 1;
    if (precision > 18) precision = 18;
    char buf[24];
    int exp10 = 0;
    int n = precision;
    if (value == 0) {
        std::fill_n(buf, precision, '0');
    } else {
        n = SignificantDigits(value, precision, buf, exp10);
        // The exponent form keeps `precision` digits: a short text is padded with its zeros.
        std::fill(buf + n, buf + precision, '0');
        n = precision;
    }
    const std::string digits(buf, static_cast<size_t>(n));
    std::string out = value < 0 ? "-" : "";
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    return out + ExponentText(exp10, exponentDigits, true);
}

// ---------------------------------------------------------------------------------------------
// Currency text, rounding and the strict parsers.

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A decimal number split by the float grammar: sign, the mantissa's digits without the point,
// how many of them follow the point, and the exponent (saturated far beyond any double).
struct DecimalText {
    bool negative = false;
    std::string_view intDigits;
    std::string_view fracDigits;
    int64_t exponent = 0;
};

// sign? (digits ("." digits?)? | "." digits) (("E"|"e") sign? digits)?
bool SplitDecimal(std::string_view text, DecimalText& out) {
    size_t i = 0;
    const size_t n = text.size();
    if (i < n && (text[i] == '+' || text[i] == '-')) out.negative = text[i++] == '-';
    size_t start = i;
    while (i < n && IsDigit(text[i])) ++i;
    out.intDigits = text.substr(start, i - start);
    if (i < n && text[i] == '.') {
        start = ++i;
        while (i < n && IsDigit(text[i])) ++i;
        out.fracDigits = text.substr(start, i - start);
    }
    if (out.intDigits.empty() && out.fracDigits.empty()) return false;
    if (i < n && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool negExp = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) negExp = text[i++] == '-';
        if (i >= n || !IsDigit(text[i])) return false;
        int64_t e = 0;
        for (; i < n && IsDigit(text[i]); ++i)
            if (e < 1'000'000'000) e = e * 10 + (text[i] - '0');
        out.exponent = negExp ? -e : e;
    }
    return i == n;
}

constexpr long double kPow10[] = {1e0L, 1e1L, 1e2L, 1e3L, 1e4L, 1e5L, 1e6L, 1e7L, 1e8L, 1e9L,
                                  1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L};

// Nearest integer, a half to the even neighbour, whatever the floating-point environment says.
long double RoundIntHalfEven(long double x) {
    long double r = std::round(x);  // half away from zero
    if (std::fabs(x - std::trunc(x)) == 0.5L) r = 2.0L * std::round(x / 2.0L);
    return r;
}

} // namespace

std::string CurrToStr(int64_t scaled) {
    // Work on the magnitude as unsigned so that INT64_MIN has one.
    uint64_t magnitude = scaled < 0 ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
    std::string out = scaled < 0 ? "-" : "";
    out += std::to_string(magnitude / 10000);
    unsigned frac = static_cast<unsigned>(magnitude % 10000);
    if (frac != 0) {
        char digits[5] = {char('0' + frac / 1000), char('0' + frac / 100 % 10), char('0' + frac / 10 % 10),
                          char('0' + frac % 10), 0};
        size_t len = 4;
        while (digits[len - 1] == '0') --len;
        out += '.';
        out.append(digits, len);
    }
    return out;
}

double RoundHalfEven(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    if (decimals > 18) decimals = 18;
    if (decimals < -18) decimals = -18;
    // The scaling runs in extended precision (exact for up to four places), the arithmetic
    // stored values assume, so that a value just below a half is never pushed onto it.
    const long double factor = kPow10[decimals < 0 ? -decimals : decimals];
    const long double scaled = decimals >= 0 ? value * factor : value / factor;
    if (std::fabs(scaled) >= 0x1p63L) return value;  // no fraction left at this scale
    const long double rounded = RoundIntHalfEven(scaled);
    double result;
    if (decimals >= 0) {
        // Below 2^53 the integer is exact in a double and one division rounds correctly.
        if (std::fabs(rounded) < 0x1p53L && decimals <= 18)
            result = static_cast<double>(rounded) / static_cast<double>(factor);
        else
            result = static_cast<double>(rounded / factor);
    } else {
        result = static_cast<double>(rounded * factor);
    }
    // Keep the sign of a value that rounds to zero, as the FPU did.
    if (result == 0) result = std::copysign(0.0, value);
    return result;
}

bool TryStrToInt64(std::string_view text, int64_t& value) {
    text = TrimBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    uint64_t magnitude = 0;
    if (text.front() == '$' || (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))) {
        // Hex is a 64-bit pattern: "$FFFFFFFFFFFFFFFF" is -1; more
        // than sixteen significant digits overflow.
        text.remove_prefix(text.front() == '$' ? 1 : 2);
        if (text.empty()) return false;
        for (char c : text) {
            int d = HexValue(c);
            if (d < 0) return false;
            if (magnitude >> 60) return false;
            magnitude = magnitude << 4 | static_cast<uint64_t>(d);
        }
        uint64_t bits = negative ? 0 - magnitude : magnitude;
        value = static_cast<int64_t>(bits);
        return true;
    }
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    for (char c : text) {
        if (!IsDigit(c)) return false;
        uint64_t d = static_cast<uint64_t>(c - '0');
        if (magnitude > (limit - d) / 10) return false;
        magnitude = magnitude * 10 + d;
    }
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

bool TryStrToFloat(std::string_view text, double& value) {
    text = TrimBlanks(text);
    DecimalText parts;
    if (!SplitDecimal(text, parts)) return false;
    // The grammar is checked above; from_chars only converts (it never sees a sign, so "+" is
    // fine, and it never meets "inf", "nan" or hex, which the grammar refuses).
    std::string_view body = text;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    double result = 0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), result, std::chars_format::general);
    if (r.ptr != body.data() + body.size()) return false;
    if (r.ec == std::errc::result_out_of_range) {
        // Too large fails; too small is zero, as the FPU flushed it.
        bool anyNonZero = false;
        for (char c : parts.intDigits) anyNonZero |= c != '0';
        for (char c : parts.fracDigits) anyNonZero |= c != '0';
        if (anyNonZero) {
            // Decide by magnitude: the digits' own position plus the exponent.
            int64_t lead = static_cast<int64_t>(parts.intDigits.size());
            if (lead == 0 || parts.intDigits.find_first_not_of('0') == std::string_view::npos) {
                size_t z = parts.fracDigits.find_first_not_of('0');
                lead = -static_cast<int64_t>(z);
            }
            if (lead + parts.exponent > 0) return false;
        }
        result = 0;
    } else if (r.ec != std::errc()) {
        return false;
    }
    value = parts.negative ? -result : result;
    return true;
}

bool TryStrToCurr(std::string_view text, int64_t& scaled) {
    text = TrimBlanks(text);
    DecimalText parts;
    if (!SplitDecimal(text, parts)) return false;
    // Exact decimal arithmetic: the digits times 10^(exponent - fraction digits + 4), rounded
    // half to even on the digits that fall off, so "0.00005" is 0 and "0.00015" is 0.0002.
    std::string digits;
    digits.reserve(parts.intDigits.size() + parts.fracDigits.size());
    digits.append(parts.intDigits);
    digits.append(parts.fracDigits);
    size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        scaled = 0;
        return true;
    }
    digits.erase(0, first);
    // Position of the units digit of the scaled value, counted within `digits`.
    const int64_t shift = parts.exponent - static_cast<int64_t>(parts.fracDigits.size()) + 4;
    const int64_t keep = static_cast<int64_t>(digits.size()) + shift;  // digits left of the point
    if (keep > 19) return false;
    const uint64_t limit = parts.negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    unsigned __int128 magnitude = 0;
    for (int64_t i = 0; i < keep; ++i) {
        int d = i < static_cast<int64_t>(digits.size()) ? digits[static_cast<size_t>(i)] - '0' : 0;
        magnitude = magnitude * 10 + static_cast<unsigned>(d);
    }
    if (keep < static_cast<int64_t>(digits.size())) {
        // The dropped part: first digit and whether anything non-zero follows it.
        size_t from = keep < 0 ? 0 : static_cast<size_t>(keep);
        int firstDropped = keep < 0 ? 0 : digits[from] - '0';
        bool restNonZero = false;
        for (size_t i = keep < 0 ? from : from + 1; i < digits.size(); ++i) restNonZero |= digits[i] != '0';
        bool up = firstDropped > 5 || (firstDropped == 5 && (restNonZero || (magnitude & 1)));
        if (up) ++magnitude;
    }
    if (magnitude > limit) return false;
    const uint64_t m = static_cast<uint64_t>(magnitude);
    scaled = parts.negative ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
    return true;
}

} // namespace os
