/*
 * Folds, compares, trims and converts short text without touching the process locale. The number
 * conversions come in layers: a Try function does the parsing, in part through the os helpers, and
 * reports failure by its result, and the Str function over it turns that failure into an
 * EConvertError quoting the text. Case-blind comparison and the word tests for booleans share one
 * ASCII folding, and the trimming functions share one test for blanks. Currency text takes its
 * symbol and sign placement from the shared settings object.
 */
#include "platform/fw/SysUtils.h"

#include "platform/fw/Exception.h"
#include "platform/os/Format.h"
#include "platform/os/NumberText.h"

#include <cmath>
#include <limits>

namespace fw {

// The object is built on the first call and lives until the program ends, so callers may keep the
// reference.
const TFormatSettings& FormatSettings() {
    static const TFormatSettings settings{};
    return settings;
}

namespace {
// Bytes outside a..z come back unchanged, so Thai bytes of code page 874 pass through intact.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// The unsigned cast matters where char is signed: bytes from 0x80 up would be negative there and
// count as blanks. Control characters and the zero byte do count.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }
} // namespace

std::string UpperCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = Upper(c);
    return r;
}

std::string LowerCase(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = Lower(c);
    return r;
}

// Letters fold upwards, so '_' (95) sorts after 'Z' (90) and thus after the letters. Bytes compare
// unsigned, which puts Thai text after ASCII. When one text is the start of the other the shorter
// comes first: "ab" against "ABC" gives -1.
int CompareText(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        auto ca = static_cast<unsigned char>(Upper(a[i]));
        auto cb = static_cast<unsigned char>(Upper(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// The loop runs to a.size() and reads b without a check, so the caller must have compared the
// lengths first, as SameText does.
bool SameTextOfEqualLength(std::string_view a, std::string_view b) {
    // Names are mostly found under the very spelling they were given: only bytes that differ
    // are folded.
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

int CompareStr(std::string_view a, std::string_view b) {
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The second loop stops at b, so text of blanks alone ends with b == e and gives "".
std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

std::string TrimLeft(std::string_view s) {
    size_t b = 0;
    while (b < s.size() && IsBlank(s[b])) ++b;
    return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
    size_t e = s.size();
    while (e > 0 && IsBlank(s[e - 1])) --e;
    return std::string(s.substr(0, e));
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

bool TryStrToInt64(std::string_view text, int64_t& value) { return os::TryStrToInt64(text, value); }

// Parses in 64 bits and then narrows, so that overflow shows as a range failure. The output is
// written only on success.
bool TryStrToInt(std::string_view text, int32_t& value) {
    int64_t v;
    if (!TryStrToInt64(text, v)) return false;
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        // Hexadecimal text of 32 bits wraps as the framework's did ($FFFFFFFF = -1).
        std::string t = Trim(text);
        // The text has already parsed as a number, so only its prefix is looked at. $80000000 is
        // 2147483648, above the signed range but within 32 bits, and becomes -2147483648; the same
        // number in decimal fails.
        bool hex = !t.empty() && (t[0] == '$' || (t.size() > 1 && t[1] == 'x'));
        if (!hex || v < 0 || v > 0xFFFFFFFFLL) return false;
        value = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    }
    value = static_cast<int32_t>(v);
    return true;
}

int32_t StrToInt(std::string_view text) {
    int32_t v;
    if (!TryStrToInt(text, v))
        throw EConvertError(os::Format("'%s' is not a valid integer value", {text}));
    return v;
}

int64_t StrToInt64(std::string_view text) {
    int64_t v;
    if (!TryStrToInt64(text, v))
        throw EConvertError(os::Format("'%s' is not a valid integer value", {text}));
    return v;
}

// The result is 64 bits wide, so a number too large for StrToInt is returned as it is and not
// replaced by def.
int64_t StrToIntDef(std::string_view text, int64_t def) {
    int64_t v;
    return TryStrToInt64(text, v) ? v : def;
}

std::string FloatToStr(double value) { return os::FloatToStrGeneral(value, 15, 0); }

bool TryStrToFloat(std::string_view text, double& value) { return os::TryStrToFloat(text, value); }

double StrToFloat(std::string_view text) {
    double v;
    if (!TryStrToFloat(text, v))
        throw EConvertError(os::Format("'%s' is not a valid floating point value", {text}));
    return v;
}

// Precision is held to 1..18 and digits to 0..18 before use. Infinities and NaN leave early,
// because the digit count below needs a finite logarithm.
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits) {
    if (precision < 1) precision = 1;
    if (precision > 18) precision = 18;
    if (digits < 0) digits = 0;
    if (digits > 18) digits = 18;
    if (!std::isfinite(value)) return os::FloatToStrGeneral(value);
    switch (format) {
    case ffGeneral:
        return os::FloatToStrGeneral(value, precision, digits);
    case ffExponent:
        return os::FloatToStrExponent(value, precision, digits);
    case ffFixed:
    case ffNumber:
    case ffCurrency: {
        // Counts the digits before the decimal point: 12345 has floor(4.09) + 1 = 5, so with
        // precision 4 it goes to exponent form. Zero is kept out because its logarithm is not
        // finite.
        if (value != 0 && std::floor(std::log10(std::fabs(value))) + 1 > precision)
            return os::FloatToStrExponent(value, precision, 3);
        std::string text = os::FloatToStrFixed(value, digits, format != ffFixed);
        if (format != ffCurrency) return text;
        const auto& fs = FormatSettings();
        // The minus sign comes off first so that the currency symbol can be set between it and the
        // digits: with the fixed settings -1.5 at two digits is "-", the symbol, then "1.50".
        bool negative = !text.empty() && text[0] == '-';
        if (negative) text.erase(0, 1);
        std::string cur = fs.CurrencyString;
        if (!negative) return fs.CurrencyFormat == 1 ? text + cur : cur + text;
        return fs.NegCurrFormat == 1 ? "-" + cur + text : "(" + cur + text + ")";
    }
    }
    // Reached only by a format value outside the five named ones.
    return os::FloatToStrGeneral(value);
}

std::string BoolToStr(bool value) { return value ? "True" : "False"; }

// Words are tried before numbers. Any number other than zero is true, so "2.5" is true and "0"
// false; on failure the output keeps its old value.
bool TryStrToBool(std::string_view text, bool& value) {
    std::string t = Trim(text);
    if (SameText(t, "True") || SameText(t, "T") || SameText(t, "Y") || SameText(t, "Yes")) {
        value = true;
        return true;
    }
    if (SameText(t, "False") || SameText(t, "F") || SameText(t, "N") || SameText(t, "No")) {
        value = false;
        return true;
    }
    double d;
    if (TryStrToFloat(t, d)) {
        value = d != 0;
        return true;
    }
    return false;
}

bool StrToBool(std::string_view text) {
    bool v;
    if (!TryStrToBool(text, v))
        throw EConvertError(os::Format("'%s' is not a valid boolean value", {text}));
    return v;
}

// Start with pos at 0 and call while pos is below fields.size(). For "ID; Name" the first call
// gives "ID" and leaves pos at 3, the second gives "Name" and leaves it at 8, the end. Two
// semicolons in a row give an empty name, but a closing one adds none. A pos beyond the end makes
// substr throw.
std::string ExtractFieldName(std::string_view fields, size_t& pos) {
    size_t i = pos;
    while (i < fields.size() && fields[i] != ';') ++i;
    std::string name = Trim(fields.substr(pos, i - pos));
    if (i < fields.size() && fields[i] == ';') ++i;
    pos = i;
    return name;
}

} // namespace fw
