/*
 * Writes a number through a picture mask by working on decimal digits rather than on the double.
 * FormatFloat picks a section of the mask by the value's sign, Parse turns it into tokens and
 * digit counts, Expand turns the magnitude into a digit string, RoundAt shortens that string, and
 * Apply walks the tokens and fills in the digits. Rounding has to come before Apply, because a
 * carry can change the number of integer digits or the exponent. Whether the rounded value is zero
 * is reported back, since that can change the section used.
 */
#include "platform/os/FormatFloat.h"

#include "platform/os/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace os {

namespace {

// The framework converted through an 80-bit extended value: 18 significant decimal digits.
constexpr int kExpansionDigits = 18;

struct Token {
    enum class Kind { Digit, Point, Literal, Exponent };
    Kind kind;
    std::string text;    // Literal: the text; Exponent: "E" or "e"
    bool zero = false;   // Digit: "0" (forced) rather than "#"
    bool plus = false;   // Exponent: "E+" (always signed) rather than "E-"
    int expDigits = 0;   // Exponent: minimum digits
};

// For "#,##0.00" the counts are intPlaces 4, fracPlaces 2, intForced 1 and fracForced 2.
struct Section {
    std::vector<Token> tokens;
    bool thousands = false;
    bool scientific = false;
    int intPlaces = 0;   // digit placeholders before the decimal point
    int fracPlaces = 0;  // digit placeholders after it
    int intForced = 0;   // integer places from the first "0" up to the point
    int fracForced = 0;  // decimal places up to the last "0"
};

// value = 0.digits x 10^pointPos; no leading zeros in digits; empty digits mean zero.
struct Decimal {
    // 12.5 is held as "125" with pointPos 2, and 0.03125 as "3125" with pointPos -1.
    std::string digits;
    int pointPos = 0;
    bool IsZero() const { return digits.empty(); }
};

// Returns at least one section, and keeps empty ones so that positions stay meaningful. A
// semicolon inside quotes does not split. The views point into the mask, which must outlive them.
std::vector<std::string_view> SplitSections(std::string_view mask) {
    std::vector<std::string_view> out;
    size_t start = 0;
    char quote = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
        char c = mask[i];
        if (quote) {
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ';') {
            out.push_back(mask.substr(start, i - start));
            start = i + 1;
        }
    }
    out.push_back(mask.substr(start));
    return out;
}

Section Parse(std::string_view s) {
    Section sec;
    auto literal = [&sec](std::string_view t) {
        if (!sec.tokens.empty() && sec.tokens.back().kind == Token::Kind::Literal)
            sec.tokens.back().text += t;
        else
            sec.tokens.push_back({Token::Kind::Literal, std::string(t)});
    };
    // Positions count digit placeholders, not characters, so commas and literals between them do
    // not shift the forced-zero counts.
    int digitCount = 0, firstZero = -1, lastZero = -1, pointAt = -1;
    bool afterExponent = false;
    for (size_t i = 0; i < s.size();) {
        char c = s[i];
        if ((c == '0' || c == '#') && !afterExponent) {
            if (c == '0') {
                if (firstZero < 0) firstZero = digitCount;
                lastZero = digitCount;
            }
            Token t{Token::Kind::Digit, {}};
            t.zero = c == '0';
            sec.tokens.push_back(t);
            ++digitCount;
            ++i;
        } else if (c == '.' && !afterExponent) {
            if (pointAt < 0) {
                pointAt = digitCount;
                sec.tokens.push_back({Token::Kind::Point, {}});
            }
            ++i;
        } else if (c == ',' && !afterExponent) {
            sec.thousands = true;
            // An E without a sign after it is a literal. Once an exponent has been read, digit
            // placeholders, points and commas are literals too, including a fifth exponent digit.
            ++i;
        } else if ((c == 'E' || c == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-') &&
                   !afterExponent) {
            Token t{Token::Kind::Exponent, std::string(1, c)};
            t.plus = s[i + 1] == '+';
            i += 2;
            while (i < s.size() && (s[i] == '0' || s[i] == '#') && t.expDigits < 4) {
                ++t.expDigits;
                ++i;
            }
            sec.tokens.push_back(t);
            sec.scientific = true;
            afterExponent = true;
        } else if (c == '"' || c == '\'') {
            size_t end = s.find(c, i + 1);
            // An unclosed quote runs to the end of the section.
            if (end == std::string_view::npos) end = s.size();
            literal(s.substr(i + 1, end - i - 1));
            i = end < s.size() ? end + 1 : end;
        } else {
            literal(s.substr(i, 1));
            ++i;
        }
    }
    // Without a point, all placeholders belong to the integer part.
    if (pointAt < 0) pointAt = digitCount;
    sec.intPlaces = pointAt;
    sec.fracPlaces = digitCount - pointAt;
    sec.intForced = (firstZero >= 0 && firstZero < pointAt) ? pointAt - firstZero : 0;
    sec.fracForced = lastZero >= pointAt ? lastZero - pointAt + 1 : 0;
    return sec;
}

Decimal Expand(double absValue) {
    Decimal d;
    if (absValue == 0) return d;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, absValue, std::chars_format::scientific,
                           kExpansionDigits - 1);
    std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
    size_t e = text.find('e');
    for (char c : text.substr(0, e))
        if (c != '.') d.digits += c;
    // The conversion gives d.ddd while Decimal wants 0.dddd, hence the extra one: 1.25e+01 becomes
    // "125" with pointPos 2.
    d.pointPos = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

// Keeps `decimals` places after the point, rounding half away from zero.
void RoundAt(Decimal& d, int decimals) {
    if (d.IsZero()) return;
    // The number of leading digits that survive. 99.5 at 0 decimals is "995" with pointPos 2, so
    // keep is 2 and the dropped 5 rounds up; both nines carry, giving "100" with pointPos 3,
    // stored as "1".
    long keep = static_cast<long>(d.pointPos) + decimals;
    if (keep >= static_cast<long>(d.digits.size())) return;
    // Here the value is below a tenth of the last kept place, so it cannot round up. With keep at
    // 0 it still can: 0.5 at 0 decimals becomes 1.
    if (keep < 0) {
        d = Decimal{};
        return;
    }
    bool up = d.digits[static_cast<size_t>(keep)] >= '5';
    d.digits.resize(static_cast<size_t>(keep));
    if (up) {
        size_t i = d.digits.size();
        while (i > 0 && d.digits[i - 1] == '9') {
            d.digits[i - 1] = '0';
            --i;
        }
        if (i == 0) {
            d.digits.insert(d.digits.begin(), '1');
            ++d.pointPos;
        } else {
            ++d.digits[i - 1];
        }
    }
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    // Resets pointPos as well, so zero has a single form.
    if (d.digits.empty()) d = Decimal{};
}

char DigitAt(const Decimal& d, long index) {
    if (index < 0 || index >= static_cast<long>(d.digits.size())) return '0';
    return d.digits[static_cast<size_t>(index)];
}

// Writes the section for a value already rounded; `intDigits` is the number of digits of `d`
// that stand before the point (pointPos for fixed notation, intPlaces for scientific).
std::string Apply(const Section& sec, const Decimal& d, int intDigits, int exponent, bool negative) {
    std::string intText;
    for (long i = 0; i < intDigits; ++i) intText += DigitAt(d, i);
    size_t nz = intText.find_first_not_of('0');
    intText.erase(0, nz == std::string::npos ? intText.size() : nz);
    if (static_cast<int>(intText.size()) < sec.intForced)
        intText.insert(0, static_cast<size_t>(sec.intForced) - intText.size(), '0');
    std::string frac;
    for (long j = 0; j < sec.fracPlaces; ++j) frac += DigitAt(d, intDigits + j);
    while (static_cast<int>(frac.size()) > sec.fracForced && frac.back() == '0') frac.pop_back();

    const long len = static_cast<long>(intText.size());
    std::string out = negative ? "-" : "";
    auto emitInt = [&](long from, long to) {
        for (long q = from; q < to; ++q) {
            out += intText[static_cast<size_t>(q)];
            // A comma follows a digit when a multiple of three digits remains after it, but not
            // the last digit: 1234567 gets commas after 1 and 4.
            if (sec.thousands && q < len - 1 && (len - 1 - q) % 3 == 0) out += ',';
        }
    };
    long intIndex = 0;
    size_t fracIndex = 0;
    bool intDone = false;
    for (const Token& t : sec.tokens) {
        switch (t.kind) {
        case Token::Kind::Digit:
            if (intIndex < sec.intPlaces) {
                // Digits are aligned to the right of the placeholders. Surplus leading digits all
                // go out at the first placeholder, and missing ones print nothing: "00-00" turns
                // 12345 into "123-45".
                long pos = intIndex - (sec.intPlaces - len);
                if (intIndex == 0 && pos > 0) emitInt(0, pos + 1);
                else if (pos >= 0) emitInt(pos, pos + 1);
                if (++intIndex == sec.intPlaces) intDone = true;
            } else {
                if (fracIndex < frac.size()) out += frac[fracIndex];
                ++fracIndex;
            }
            break;
        case Token::Kind::Point:
            // A mask such as ".00" has no integer placeholder, so the whole integer part is
            // written at the point: 12.5 gives "12.50".
            if (!intDone) {
                emitInt(0, len);
                intDone = true;
            }
            // The point disappears with the last decimal: 3 through "0.##" is "3".
            if (!frac.empty()) out += '.';
            break;
        case Token::Kind::Literal:
            out += t.text;
            break;
        case Token::Kind::Exponent: {
            out += t.text;
            if (exponent < 0) out += '-';
            else if (t.plus) out += '+';
            std::string e = std::to_string(std::abs(exponent));
            if (static_cast<int>(e.size()) < t.expDigits)
                e.insert(0, static_cast<size_t>(t.expDigits) - e.size(), '0');
            out += e;
            break;
        }
        }
    }
    return out;
}

// Rounds `value` for the section and reports whether it came out as zero.
std::string FormatSection(const Section& sec, double absValue, bool negative, bool& wasZero) {
    Decimal d = Expand(absValue);
    if (!sec.scientific) {
        RoundAt(d, sec.fracPlaces);
        wasZero = d.IsZero();
        return Apply(sec, d, d.pointPos, 0, negative);
    }
    // RoundAt adds pointPos back, so exactly this many digits are kept. 1234.5 through "0.00E+00"
    // keeps "123", and the exponent is 4 - 1, giving "1.23E+03".
    int significant = sec.intPlaces + sec.fracPlaces;
    int exponent = 0;
    if (!d.IsZero()) {
        // Round to the significant places first: a carry (9.99 -> 10.0) moves the exponent.
        RoundAt(d, significant - d.pointPos);
        exponent = d.pointPos - sec.intPlaces;
    }
    wasZero = d.IsZero();
    return Apply(sec, d, sec.intPlaces, exponent, negative);
}

} // namespace

std::string FormatFloat(std::string_view mask, double value) {
    if (!std::isfinite(value) || mask.empty()) return FloatToStrGeneral(value);
    std::vector<std::string_view> sections = SplitSections(mask);
    // An empty section counts as absent.
    auto has = [&sections](size_t i) { return sections.size() > i && !sections[i].empty(); };

    std::string_view chosen = sections[0];
    bool sign = false;
    // A negative section has to show the sign itself: -5 through "0;(0)" gives "(5)". Negative
    // zero is not below zero, so it gets no sign.
    if (value < 0) {
        if (has(1)) chosen = sections[1];
        else sign = true;
    } else if (value == 0 && has(2)) {
        chosen = sections[2];
    }
    bool wasZero = false;
    std::string out = FormatSection(Parse(chosen), std::fabs(value), sign, wasZero);
    // The first result is dropped: -0.004 through "0.00" first gives "-0.00", then "0.00". An
    // exact zero skips this, as its section was already chosen above.
    if (wasZero && value != 0) {
        // Rounded away to nothing: the zero section when there is one, never a sign.
        out = FormatSection(Parse(has(2) ? sections[2] : sections[0]), 0.0, false, wasZero);
    }
    return out;
}

} // namespace os
