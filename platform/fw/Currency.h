#pragma once
// The framework's Currency: a 64-bit count of 1/10,000. Conversions round half to even.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace fw {

struct Currency {
    static constexpr int64_t kScale = 10000;

    int64_t Scaled = 0;

    constexpr Currency() = default;
    static constexpr Currency FromScaled(int64_t scaled) {
        Currency c;
        c.Scaled = scaled;
        return c;
    }
    // Rounds half to even at four decimals, scaling in extended precision, the arithmetic stored
    // amounts assume (so a double just below a half stays below it). Out of range: EConvertError.
    static Currency FromDouble(double value);
    static bool TryFromDouble(double value, Currency& out);
    static Currency FromInt(int64_t value); // EConvertError when out of range

    double ToDouble() const { return static_cast<double>(Scaled) / kScale; }

    friend constexpr bool operator==(Currency a, Currency b) { return a.Scaled == b.Scaled; }
    friend constexpr auto operator<=>(Currency a, Currency b) { return a.Scaled <=> b.Scaled; }
    friend Currency operator+(Currency a, Currency b);
    friend Currency operator-(Currency a, Currency b);
    Currency operator-() const;
};

// Up to four decimals, no trailing zeros ("12.5", "-0.0001", "3").
std::string CurrToStr(Currency value);
// Decimal text rounded half to even at four decimals ("'%s' is not a valid floating point value").
Currency StrToCurr(std::string_view text);
bool TryStrToCurr(std::string_view text, Currency& value);

// The framework's Round: half to even, to a 64-bit integer (EConvertError when out of range).
int64_t RoundHalfEvenToInt(double value);

} // namespace fw
