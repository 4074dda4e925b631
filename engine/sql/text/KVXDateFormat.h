#pragma once
// Date and time patterns such as «DD/MM/YYYY» or «YYYY-MM-DD HH24:NN:SS»: a pattern is cut once
// into element and literal tokens, then formats date-time values as text and parses text back.
// Date-time values are the framework's (days since 30 December 1899 plus the fraction of the
// day). Names of months and days come from the fixed format settings, never from the process
// locale.
//
// Invariants: the tokens hold only element codes 0 to 26 (26 literal text); a token's Text is the
// pattern text as written (its letter case kept) or the literal text.
//
// The 12-hour clock reads and writes 1 to 12: noon is «12:00 PM», midnight «12:00 AM»; a parsed
// AM or PM applies to the hour read anywhere in the text, and an hour above 12 with AM or PM is
// refused.
//
// Failures: the framework's integer conversion error for a number that is not one; "AM/PM word
// expected, but '%s' found" (EKVXException 30129); the framework's date and time encoding errors
// for values out of range.
#include "engine/storage/values/KVXDataTypes.h"
#include "platform/fw/DateTime.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using KVXDateElement = uint8_t;
enum : KVXDateElement {
    kdeYYYY = 0,
    kdeYY = 1,
    kdeYEAR = 2,
    kdeQ = 3,
    kdeMONTH = 4,
    kdeMON = 5,
    kdeMM = 6,
    kdeM = 7,
    kdeRM = 8,
    kdeDDD = 9,
    kdeDD = 10,
    kdeDAY = 11,
    kdeDY = 12,
    kdeDW = 13,
    kdeD = 14,
    kdeHH12 = 15,
    kdeHH24 = 16,
    kdeHH = 17,
    kdeH12 = 18,
    kdeH24 = 19,
    kdeH = 20,
    kdeNN = 21,
    kdeN = 22,
    kdeSS = 23,
    kdeS = 24,
    kdeAMPM = 25,
    kdeLiteral = 26,
};

constexpr int32_t kKVXErrAmPmExpected = 30129;

struct TDateFormatToken {
    KVXDateElement Element = kdeLiteral;
    std::string Text;
};

class TDateFormater {
public:
    explicit TDateFormater(std::string_view pattern);

    fw::TDateTime DateFormaterParse(std::string_view text) const;
    std::string DateFormaterFormat(fw::TDateTime value) const;
    // The longest text the pattern formats.
    int32_t DateFormaterMaxLength() const;
    // kftDate with date elements only, kftTime with time elements only, else kftDateTime.
    KVXFieldType DateFormaterKind() const;

    const std::vector<TDateFormatToken>& Tokens() const { return tokens_; }

private:
    std::vector<TDateFormatToken> tokens_;
};
