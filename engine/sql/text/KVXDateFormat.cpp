// Date and time patterns: cutting a pattern into tokens (longest element name first, quoted
// text literal), formatting through a fixed calendar and name table, and parsing by fixed-width
// or one-or-two-digit fields.
#include "engine/sql/text/KVXDateFormat.h"

#include "engine/storage/base/KVXExcept.h"
#include "platform/fw/Exception.h"
#include "platform/fw/SysUtils.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// One row of the pattern vocabulary. A row's position is its element code, and MaxLength feeds
// only DateFormaterMaxLength.
struct ElementInfo {
    std::string_view Name;
    int32_t MaxLength;
};

// The rows must stay in the order of the KVXDateElement codes, because FindElement returns a row
// number that the constructor casts straight to a code. Literal text, code 26, has no row.
constexpr std::array<ElementInfo, 26> kElements = {{
    {"YYYY", 4}, {"YY", 2},  {"YEAR", 4}, {"Q", 1},    {"MONTH", 9}, {"MON", 3}, {"MM", 2},
    {"M", 2},    {"RM", 4},  {"DDD", 3},  {"DD", 2},   {"DAY", 12},  {"DY", 3},  {"DW", 2},
    {"D", 2},    {"HH12", 2}, {"HH24", 2}, {"HH", 2},  {"H12", 2},   {"H24", 2}, {"H", 2},
    {"NN", 2},   {"N", 2},   {"SS", 2},   {"S", 2},    {"AMPM", 2},
}};
// The constructor tries no piece longer than this, so a longer name added to the table would never
// match until this is raised.
constexpr size_t kLongestName = 5; // MONTH

// Indexed by month - 1. The longest entry, VIII, sets the maximum length of 4 given for RM.
constexpr std::array<std::string_view, 12> kRomanMonths = {"I",   "II", "III", "IV", "V",  "VI",
                                                           "VII", "VIII", "IX", "X", "XI", "XII"};

// Both range tests lean on the numbering of the codes: 0 to 14 are dates, 15 to 25 times, and a
// literal is neither.
bool IsDateElement(KVXDateElement e) { return e <= kdeD; }
bool IsTimeElement(KVXDateElement e) { return e >= kdeHH12 && e <= kdeAMPM; }

// Matches the whole piece regardless of letter case, never a prefix of it; -1 tells the caller to
// try a shorter piece.
int32_t FindElement(std::string_view text) {
    std::string upper = fw::UpperCase(text);
    for (size_t i = 0; i < kElements.size(); ++i)
        if (kElements[i].Name == upper) return static_cast<int32_t>(i);
    return -1;
}

std::string Pad2(int v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

std::string Pad4(int v) {
    std::string s = std::to_string(v);
    return s.size() < 4 ? std::string(4 - s.size(), '0') + s : s;
}

// Hours 0 and 12 both give 12, while 13 gives 1.
int Hour12(int hour) {
    int h = hour % 12;
    return h == 0 ? 12 : h;
}

// The framework's range of date-time values: 1 January 0001 to 31 December 9999.
constexpr double kMinDateTime = -693593.0;
// Exclusive bound: the last day is 2958465, and its time of day still has to fit below this value.
constexpr double kMaxDateTime = 2958466.0;

} // namespace

// Scans left to right, gathering unmatched characters in one literal that is flushed before each
// element or quoted text, so the tokens keep the pattern's order.
TDateFormater::TDateFormater(std::string_view pattern) {
    std::string literal;
    auto flushLiteral = [&] {
        if (!literal.empty()) tokens_.push_back({kdeLiteral, std::move(literal)});
        literal.clear();
    };
    size_t i = 0;
    const size_t n = pattern.size();
    while (i < n) {
        const char c = pattern[i];
        if (c == '\'' || c == '"') {
            flushLiteral();
            size_t close = pattern.find(c, i + 1);
            // An unclosed quote takes the rest of the pattern; i then becomes n + 1, which ends
            // the loop.
            if (close == std::string_view::npos) close = n;
            tokens_.push_back({kdeLiteral, std::string(pattern.substr(i + 1, close - i - 1))});
            i = close + 1;
            continue;
        }
        bool matched = false;
        // Longest first, so MONTH is not cut into MON plus stray letters, nor YYYY into two YY.
        for (size_t len = std::min(kLongestName, n - i); len >= 1; --len) {
            const int32_t e = FindElement(pattern.substr(i, len));
            if (e >= 0) {
                flushLiteral();
                tokens_.push_back({static_cast<KVXDateElement>(e), std::string(pattern.substr(i, len))});
                i += len;
                matched = true;
                break;
            }
        }
        if (!matched) literal += pattern[i++];
    }
    flushLiteral();
}

int32_t TDateFormater::DateFormaterMaxLength() const {
    int32_t total = 0;
    // The literal test must come first, since code 26 would index past the end of kElements.
    // DD/MM/YYYY gives 2 + 1 + 2 + 1 + 4 = 10.
    for (const auto& t : tokens_)
        total += t.Element == kdeLiteral ? static_cast<int32_t>(t.Text.size()) : kElements[t.Element].MaxLength;
    return total;
}

KVXFieldType TDateFormater::DateFormaterKind() const {
    bool date = false, time = false;
    for (const auto& t : tokens_) {
        date = date || IsDateElement(t.Element);
        time = time || IsTimeElement(t.Element);
    }
    if (date && !time) return kftDate;
    if (time && !date) return kftTime;
    // Reached with both sorts of element, and also with neither, as in a pattern of literal text
    // alone.
    return kftDateTime;
}

std::string TDateFormater::DateFormaterFormat(fw::TDateTime value) const {
    // The finiteness test is needed for NaN, which would slip through both comparisons because
    // each is false for it.
    if (!std::isfinite(value) || value < kMinDateTime || value >= kMaxDateTime)
        throw fw::EConvertError("Invalid argument to date encode");
    const auto& fs = fw::FormatSettings();
    int year, month, day, hour, minute, second, msec;
    fw::DecodeDate(value, year, month, day);
    fw::DecodeTime(value, hour, minute, second, msec);
    const int32_t dayNumber = fw::DateTimeToTimeStamp(value).Date;

    std::string out;
    for (const auto& t : tokens_) {
        switch (t.Element) {
        case kdeYYYY:
        case kdeYEAR: out += Pad4(year); break;
        case kdeYY: out += Pad2(year % 100); break;
        // May gives (5 - 1) / 3 + 1 = 2.
        case kdeQ: out += std::to_string((month - 1) / 3 + 1); break;
        case kdeMONTH: out += fs.LongMonthNames[month - 1]; break;
        case kdeMON: out += fs.ShortMonthNames[month - 1]; break;
        case kdeMM: out += Pad2(month); break;
        case kdeM: out += std::to_string(month); break;
        case kdeRM: out += kRomanMonths[static_cast<size_t>(month - 1)]; break;
        // DDD writes a short day name; the number of the day in the year comes from DY.
        case kdeDDD: out += fs.ShortDayNames[fw::DayOfWeek(value) - 1]; break;
        case kdeDD: out += Pad2(day); break;
        case kdeDAY: out += fs.LongDayNames[fw::DayOfWeek(value) - 1]; break;
        case kdeDY: {
            const int32_t first = fw::DateTimeToTimeStamp(fw::EncodeDate(year, 1, 1)).Date;
            // Counting from 1 January makes that day 1, so 1 February is 32.
            out += std::to_string(dayNumber - first + 1);
            break;
        }
        // Day numbers 1, 8 and 15 all give 1, and 7 gives 7.
        case kdeDW: out += std::to_string((dayNumber - 1) % 7 + 1); break;
        case kdeD: out += std::to_string(day); break;
        case kdeHH12:
        case kdeHH: out += Pad2(Hour12(hour)); break;
        case kdeHH24: out += Pad2(hour); break;
        case kdeH12:
        case kdeH: out += std::to_string(Hour12(hour)); break;
        case kdeH24: out += std::to_string(hour); break;
        case kdeNN: out += Pad2(minute); break;
        case kdeN: out += std::to_string(minute); break;
        case kdeSS: out += Pad2(second); break;
        case kdeS: out += std::to_string(second); break;
        case kdeAMPM: out += hour > 11 ? "PM" : "AM"; break;
        case kdeLiteral: out += t.Text; break;
        default: throw fw::Exception("Unknown DateFormatType");
        }
    }
    return out;
}

// Walks the tokens and the text together, collecting the fields first; the value is put together
// only after the last token, so fields may come in any order.
fw::TDateTime TDateFormater::DateFormaterParse(std::string_view text) const {
    size_t pos = 0;
    // The piece of `len` characters at the reading position (shorter at the end), read past.
    auto take = [&](size_t len) {
        // The position may already lie past the end, where substr would throw; an empty piece is
        // returned instead, and a numeric field then fails in StrToInt.
        std::string_view piece = pos < text.size() ? text.substr(pos, len) : std::string_view();
        pos += len;
        return piece;
    };
    auto number = [&](size_t len) { return fw::StrToInt(take(len)); };
    // Two digits when the character after the first is a digit, else one.
    auto oneOrTwo = [&] {
        // With "7/12" the second character is no digit, so one is read; with "12/7" two are.
        const bool two = pos + 1 < text.size() && text[pos + 1] >= '0' && text[pos + 1] <= '9';
        return number(two ? 2 : 1);
    };

    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    enum { kNone, kAM, kPM } meridiem = kNone;
    for (const auto& t : tokens_) {
        switch (t.Element) {
        case kdeYYYY:
        case kdeYEAR: year = number(4); break;
        case kdeYY: {
            const int y = number(2);
            // The pivot is 30: 29 becomes 2029 and 30 becomes 1930.
            year = y < 30 ? 2000 + y : 1900 + y;
            break;
        }
        // A quarter stands for its first month: 2 gives 3 * 2 - 2 = 4, April.
        case kdeQ: month = 3 * number(1) - 2; break;
        case kdeMM: month = number(2); break;
        case kdeM: month = oneOrTwo(); break;
        case kdeDD: day = number(2); break;
        case kdeD: day = oneOrTwo(); break;
        case kdeHH12:
        case kdeHH:
        case kdeH24: hour = oneOrTwo(); break;
        case kdeHH24: hour = number(2); break;
        case kdeNN: minute = number(2); break;
        case kdeN: minute = oneOrTwo(); break;
        case kdeSS: second = number(2); break;
        case kdeS: second = oneOrTwo(); break;
        case kdeAMPM: {
            const std::string_view piece = take(2);
            const std::string word = fw::UpperCase(piece);
            if (word == "PM") meridiem = kPM;
            else if (word == "AM") meridiem = kAM;
            else RaiseKVX(kKVXErrAmPmExpected, "AM/PM word expected, but '%s' found", {piece});
            break;
        }
        // Literal characters are counted, not compared, so the pattern's "/" also passes over a
        // "." in the text.
        default: take(t.Text.size()); break; // names, day numbers and literal text are passed over
        }
    }
    // Applied after the loop because AM or PM may stand before the hour. 12 AM becomes 0, 12 PM
    // stays 12 and 1 PM becomes 13.
    if (meridiem != kNone) {
        if (hour < 0 || hour > 12) throw fw::EConvertError("Invalid argument to time encode");
        hour = hour % 12 + (meridiem == kPM ? 12 : 0);
    }
    // Parts the pattern does not set stay 0, and a 0 in any of the three leaves the date at 0.0,
    // so a time pattern yields just the fraction of the day.
    const fw::TDateTime date = (year == 0 || month == 0 || day == 0) ? 0.0 : fw::EncodeDate(year, month, day);
    const fw::TDateTime time = fw::EncodeTime(hour, minute, second, 0);
    // Before 30 December 1899 the day is negative but the fraction still counts by its size, so
    // day -1 at 06:00 is -1 - 0.25 = -1.25.
    return date < 0 ? date - time : date + time;
}
