#include "platform/os/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace os {

namespace {

// Decimal digits of |value| rounded to `precision` significant digits, and the decimal
// exponent of the first digit (value = d.ddd x 10^exp10).
void SignificantDigits(double value, int precision, std::string& digits, int& exp10) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific,
                           precision - 1);
    std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
    auto e = text.find('e');
    digits.clear();
    for (char c : text.substr(0, e))
        if (c != '.') digits += c;
    exp10 = std::atoi(std::string(text.substr(e + 1)).c_str());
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
    std::string digits;
    int exp10 = 0;
    SignificantDigits(value, precision, digits, exp10);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out = value < 0 ? "-" : "";
    // The framework counts the exponent of 0.ddd, one more than ours.
    int fwExponent = exp10 + 1;
    if (fwExponent > precision || fwExponent < -3) {
        out += digits[0];
        if (digits.size() > 1) out += "." + digits.substr(1);
        return out + ExponentText(exp10, exponentDigits, false);
    }
    if (exp10 >= 0) {
        size_t intDigits = static_cast<size_t>(exp10) + 1;
        if (digits.size() <= intDigits) return out + digits + std::string(intDigits - digits.size(), '0');
        return out + digits.substr(0, intDigits) + "." + digits.substr(intDigits);
    }
    return out + "0." + std::string(static_cast<size_t>(-exp10 - 1), '0') + digits;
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
    std::string digits;
    int exp10 = 0;
    if (value == 0) {
        digits.assign(static_cast<size_t>(precision), '0');
    } else {
        SignificantDigits(value, precision, digits, exp10);
    }
    std::string out = value < 0 ? "-" : "";
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    return out + ExponentText(exp10, exponentDigits, true);
}

} // namespace os
