/*
 * Expands a format string in one left-to-right pass: plain text is copied, and a specifier is
 * parsed, turned into text according to its argument's kind, padded and appended. Two cursors
 * carry the state, one in the format and one in the arguments; the number reader and the main loop
 * both advance them, so the order of reading decides which argument is used. Integers are written
 * here, floating-point text comes from NumberText. A mismatch throws, so the caller never receives
 * partial output.
 */
#include "platform/os/Format.h"

#include "platform/os/NumberText.h"

#include <cstdio>

namespace os {

namespace {

[[noreturn]] void Invalid(std::string_view format) {
    throw FormatError("Format '" + std::string(format) + "' invalid or incompatible with argument");
}

// Hex and unsigned print the 64-bit pattern, so an int of -1 under x gives sixteen F digits.
std::string IntegerText(int64_t v, int precision, bool isUnsigned, bool hex) {
    std::string digits;
    bool negative = false;
    if (hex) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
        digits = buf;
    } else if (isUnsigned) {
        digits = std::to_string(static_cast<uint64_t>(v));
    } else {
        negative = v < 0;
        // Negating as unsigned is defined even for INT64_MIN, whose magnitude 2^63 does not fit
        // int64_t.
        uint64_t mag = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        digits = std::to_string(mag);
    }
    // Precision is a minimum digit count that leaves out the sign: -5 with precision 3 gives
    // "-005".
    if (precision > 0 && static_cast<int>(digits.size()) < precision)
        digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
    return negative ? "-" + digits : digits;
}

} // namespace

std::string Format(std::string_view format, std::span<const FormatArg> args) {
    std::string out;
    size_t next = 0; // next argument
    size_t i = 0;
    const size_t n = format.size();
    auto readNumber = [&](int& value, bool allowStar) -> bool {
        // A star takes its number from the argument list, before the argument to be printed. A
        // negative width then pads nothing, and a negative precision acts as if none were given.
        if (allowStar && i < n && format[i] == '*') {
            ++i;
            if (next >= args.size() || args[next].kind() != FormatArg::Kind::Integer) Invalid(format);
            value = static_cast<int>(args[next++].integer());
            return true;
        }
        bool any = false;
        value = 0;
        while (i < n && format[i] >= '0' && format[i] <= '9') {
            value = value * 10 + (format[i] - '0');
            // Tested after each digit, so the int cannot overflow.
            if (value > 100000) Invalid(format);
            ++i;
            any = true;
        }
        return any;
    };
    while (i < n) {
        char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        ++i;
        if (i < n && format[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // [index ":"]
        int number = 0;
        // Digits here may be an index or a width, and only a colon tells. In "%5d" there is none,
        // so the cursor goes back and 5 is read again as the width.
        size_t save = i;
        if (readNumber(number, false) && i < n && format[i] == ':') {
            // Later specifiers continue after this index. The range is checked where the argument
            // is fetched.
            next = static_cast<size_t>(number);
            ++i;
        } else {
            i = save;
        }
        bool left = false;
        if (i < n && format[i] == '-') {
            left = true;
            ++i;
        }
        int width = 0;
        readNumber(width, true);
        // -1 means no precision, which picks the type's default; a bare "." means 0.
        int precision = -1;
        if (i < n && format[i] == '.') {
            ++i;
            if (!readNumber(precision, true)) precision = 0;
        }
        if (i >= n) Invalid(format);
        char type = static_cast<char>(format[i] | 0x20); // lower case
        ++i;
        if (next >= args.size()) Invalid(format);
        const FormatArg& a = args[next++];
        std::string text;
        switch (type) {
        case 'd':
        case 'u':
        case 'x':
            if (a.kind() != FormatArg::Kind::Integer) Invalid(format);
            text = IntegerText(a.integer(), precision, type == 'u', type == 'x');
            break;
        case 'e':
        case 'f':
        case 'g':
        case 'n':
        case 'm': {
            if (a.kind() != FormatArg::Kind::Float) Invalid(format);
            double v = a.floating();
            if (type == 'e') text = FloatToStrExponent(v, precision < 0 ? 15 : precision);
            else if (type == 'g') text = FloatToStrGeneral(v, precision < 0 ? 15 : precision);
            else if (type == 'f') text = FloatToStrFixed(v, precision < 0 ? 2 : precision);
            else if (type == 'n') text = FloatToStrFixed(v, precision < 0 ? 2 : precision, true);
            else {
                // Currency: the Thai baht sign (code page 874 byte 0xDF) before the amount.
                std::string amount = FloatToStrFixed(v, precision < 0 ? 2 : precision, true);
                // The minus goes before the currency sign, not between it and the digits.
                text = amount[0] == '-' ? "-\xDF" + amount.substr(1) : "\xDF" + amount;
            }
            break;
        }
        case 's':
            if (a.kind() != FormatArg::Kind::Text) Invalid(format);
            text = std::string(a.text());
            // Precision cuts text by bytes, not characters.
            if (precision >= 0 && static_cast<size_t>(precision) < text.size()) text.resize(static_cast<size_t>(precision));
            break;
        case 'p': {
            if (a.kind() != FormatArg::Kind::Pointer) Invalid(format);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(a.pointer()));
            text = buf;
            break;
        }
        default:
            Invalid(format);
        }
        if (static_cast<int>(text.size()) < width) {
            std::string pad(static_cast<size_t>(width) - text.size(), ' ');
            text = left ? text + pad : pad + text;
        }
        out += text;
    }
    return out;
}

} // namespace os
