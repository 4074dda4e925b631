/*
 * Converts between TDateTime, calendar fields, the two time-stamp forms and text. DecodeDate and
 * DecodeTime both go through DateTimeToTimeStamp, which rounds to milliseconds, so the two agree
 * on which day a value just short of midnight belongs to. The Try functions do the checking and
 * the throwing ones wrap them. A value before 30 December 1899 is negative and carries its time as
 * a fraction leading away from zero, so a time is subtracted from such a date, not added.
 * Formatting and parsing take separators, the order of day, month and year, and am/pm texts from
 * FormatSettings at the time of the call.
 */
#include "platform/fw/DateTime.h"

#include "platform/fw/Exception.h"
#include "platform/fw/SysUtils.h"
#include "platform/os/Format.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

namespace fw {

namespace {

// Row 0 is a common year, row 1 a leap year; the month index starts at 0.
constexpr int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                   {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Day number (1 = 1 January 0001) of a valid date.
int64_t DayNumber(int year, int month, int day) {
    int64_t y = year - 1;
    // Days of the whole years before this one, with the leap days. For 30 December 1899, y is
    // 1898: 692770 + 474 - 18 + 4 = 693230; the months up to November add 334 and the day 30,
    // which gives 693594, the value of DateDelta.
    int64_t n = y * 365 + y / 4 - y / 100 + y / 400;
    for (int m = 1; m < month; ++m) n += kMonthDays[IsLeapYear(year) ? 1 : 0][m - 1];
    return n + day;
}

// The inverse of DayNumber: takes out whole cycles of 400, 100, 4 and 1 years, then walks the
// months with what is left.
void DayNumberToDate(int64_t dayNumber, int& year, int& month, int& day) {
    // Days before 1 January 0001 have no date here and come out as zeros in all three fields.
    if (dayNumber <= 0) {
        year = month = day = 0;
        return;
    }
    int64_t t = dayNumber - 1;
    int64_t y = 1;
    int64_t q400 = t / 146097;
    t %= 146097;
    y += q400 * 400;
    int64_t q100 = t / 36524;
    // The last day of a 400-year cycle would count as a fifth century: 31 December 0400 has t =
    // 146096, and 146096 / 36524 is 4. It belongs to the fourth century, index 3.
    if (q100 == 4) q100 = 3;
    t -= q100 * 36524;
    y += q100 * 100;
    int64_t q4 = t / 1461;
    t %= 1461;
    y += q4 * 4;
    int64_t q1 = t / 365;
    // The same for the last day of a leap year: 31 December 0004 has t = 1460, and 1460 / 365 is
    // 4, while the year is the fourth of its cycle, index 3.
    if (q1 == 4) q1 = 3;
    t -= q1 * 365;
    y += q1;
    year = static_cast<int>(y);
    const int* md = kMonthDays[IsLeapYear(year) ? 1 : 0];
    month = 1;
    while (t >= md[month - 1]) {
        t -= md[month - 1];
        ++month;
    }
    day = static_cast<int>(t) + 1;
}

// Half-to-even rounding of a non-negative value.
int64_t RoundEven(long double v) {
    long double f = std::floor(v);
    long double diff = v - f;
    auto i = static_cast<int64_t>(f);
    // An exact half goes up only from an odd number: 2.5 gives 2, 3.5 gives 4.
    if (diff > 0.5L || (diff == 0.5L && (i & 1))) ++i;
    return i;
}

} // namespace

bool IsLeapYear(int year) { return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0); }

int DaysInAMonth(int year, int month) {
    // A month out of range gives 0 days instead of an index outside the table.
    if (month < 1 || month > 12) return 0;
    return kMonthDays[IsLeapYear(year) ? 1 : 0][month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& date) {
    // The month is tested before DaysInAMonth is asked; date is left untouched on failure.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month))
        return false;
    // 1 January 1900 is day 693596, so its value is 2.
    date = static_cast<double>(DayNumber(year, month, day) - DateDelta);
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime d;
    if (!TryEncodeDate(year, month, day, d)) throw EConvertError("Invalid argument to date encode");
    return d;
}

void DecodeDate(TDateTime date, int& year, int& month, int& day) {
    // Rounding comes first: a time less than half a millisecond before midnight already yields the
    // following day, matching the 00:00 that DecodeTime gives for it.
    DayNumberToDate(DateTimeToTimeStamp(date).Date, year, month, day);
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time) {
    if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 || msec >= 1000)
        return false;
    // The sum is a double, so the division keeps the fraction: 06:00 is 21600000 / 86400000 =
    // 0.25. The checks above keep the result below 1.
    time = (hour * 3600000.0 + min * 60000.0 + sec * 1000.0 + msec) / MSecsPerDay;
    return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    TDateTime t;
    if (!TryEncodeTime(hour, min, sec, msec, t)) throw EConvertError("Invalid argument to time encode");
    return t;
}

void DecodeTime(TDateTime time, int& hour, int& min, int& sec, int& msec) {
    // Time lies between 0 and 86399999, so the hour stays within 0 to 23. 45296789 splits into
    // 12:34:56.789.
    int32_t ms = DateTimeToTimeStamp(time).Time;
    hour = ms / 3600000;
    ms %= 3600000;
    min = ms / 60000;
    ms %= 60000;
    sec = ms / 1000;
    msec = ms % 1000;
}

int DayOfWeek(TDateTime date) {
    int32_t d = DateTimeToTimeStamp(date).Date;
    // Day 693594 leaves 6 when divided by 7, so 30 December 1899 is 7, a Saturday. Adding 7 keeps
    // the remainder from being negative for day numbers below 0.
    return static_cast<int>(((d % 7) + 7) % 7) + 1;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
    // The time is the absolute fraction of the day (so -1.25 is 28 Dec 1899 06:00), rounded half
    // to even to milliseconds; a fraction that rounds to a whole day moves to the next day.
    TTimeStamp ts;
    // Truncating toward zero, not flooring, splits -1.25 into day -1 (day number 693593) and a
    // fraction of 0.25, which is 21600000 ms.
    double whole = std::trunc(value);
    long double frac = std::fabs(static_cast<long double>(value) - whole);
    int64_t ms = RoundEven(frac * MSecsPerDay);
    int64_t days = static_cast<int64_t>(whole);
    // A fraction such as 0.9999999999 rounds to 86400000 ms, which is no time of day. The carry
    // moves away from zero, so -1.9999999999 becomes day -2 with time 0.
    if (ms >= MSecsPerDay) {
        ms -= MSecsPerDay;
        days += value < 0 ? -1 : 1;
    }
    ts.Time = static_cast<int32_t>(ms);
    ts.Date = static_cast<int32_t>(days + DateDelta);
    return ts;
}

TDateTime TimeStampToDateTime(const TTimeStamp& ts) {
    double days = static_cast<double>(ts.Date) - DateDelta;
    double frac = static_cast<double>(ts.Time) / MSecsPerDay;
    // Mirrors the split in DateTimeToTimeStamp: the time moves a negative day further from zero,
    // so day -1 with 06:00 gives -1.25 again.
    return days < 0 ? days - frac : days + frac;
}

double TimeStampToMSecs(const TTimeStamp& ts) {
    // The product is far beyond 32 bits, hence the double, which still holds it exactly for
    // present-day dates.
    return static_cast<double>(ts.Date) * MSecsPerDay + ts.Time;
}

TTimeStamp MSecsToTimeStamp(double msecs) {
    TTimeStamp ts;
    // Flooring keeps Time from being negative: -1 ms becomes day -1 with time 86399999. A part of
    // a millisecond is cut off, not rounded.
    double days = std::floor(msecs / MSecsPerDay);
    ts.Date = static_cast<int32_t>(days);
    ts.Time = static_cast<int32_t>(msecs - days * MSecsPerDay);
    return ts;
}

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value) {
    TSQLTimeStamp s;
    int y, m, d, h, n, sec, ms;
    // A bare time such as 0.25 is given the date 30 December 1899, not a zero date; converting it
    // back still yields 0.25, since that date encodes to 0.
    DecodeDate(value, y, m, d);
    DecodeTime(value, h, n, sec, ms);
    s.Year = static_cast<int16_t>(y);
    s.Month = static_cast<uint16_t>(m);
    s.Day = static_cast<uint16_t>(d);
    s.Hour = static_cast<uint16_t>(h);
    s.Minute = static_cast<uint16_t>(n);
    s.Second = static_cast<uint16_t>(sec);
    s.Fractions = static_cast<uint32_t>(ms);
    return s;
}

bool TrySQLTimeStampToDateTime(const TSQLTimeStamp& ts, TDateTime& value) {
    // A date of all zeros stands for a time without a date. If only some of the three are zero,
    // TryEncodeDate refuses the stamp.
    if (ts.Year == 0 && ts.Month == 0 && ts.Day == 0) {
        TDateTime t;
        if (!TryEncodeTime(ts.Hour, ts.Minute, ts.Second, static_cast<int>(ts.Fractions), t)) return false;
        value = t;
        return true;
    }
    TDateTime d, t;
    if (!TryEncodeDate(ts.Year, ts.Month, ts.Day, d)) return false;
    if (!TryEncodeTime(ts.Hour, ts.Minute, ts.Second, static_cast<int>(ts.Fractions), t)) return false;
    // The time leads away from zero on days before 30 December 1899, as DateTimeToTimeStamp
    // expects.
    value = d < 0 ? d - t : d + t;
    return true;
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts) {
    TDateTime v;
    if (!TrySQLTimeStampToDateTime(ts, v)) throw EConvertError("Invalid argument to date encode");
    return v;
}

TDateTime Now() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    // Taken from the same clock reading as the seconds, so the milliseconds belong to that second.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
           EncodeTime(local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms));
}

TDateTime Date() { return std::trunc(Now()); }
TDateTime Time() {
    // The clock is read once, so the value and the day taken off it cannot fall on either side of
    // midnight.
    TDateTime n = Now();
    return n - std::trunc(n);
}

namespace {

std::string Pad(int v, int width) {
    std::string s = std::to_string(v);
    // Numbers already wider than width are left whole.
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
    return s;
}

void AppendFormatted(std::string& out, std::string_view f, TDateTime value, int depth) {
    const auto& fs = FormatSettings();
    int year, month, day, hour, minute, sec, msec;
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, minute, sec, msec);
    // Whether "h" is followed by an am/pm specifier decides the 12-hour clock.
    bool twelve = false;
    {
        // The search covers this format alone; a format that "c" expands to is searched in its own
        // call.
        std::string lower = LowerCase(f);
        twelve = lower.find("am/pm") != std::string::npos || lower.find("ampm") != std::string::npos ||
                 lower.find("a/p") != std::string::npos;
    }
    bool lastWasHour = false;
    size_t i = 0;
    while (i < f.size()) {
        char c = f[i];
        char u = static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c);
        // Counts how often the specifier letter repeats from i, in either case, so "Mm" is a run
        // of two.
        auto run = [&](char ch) {
            size_t n = 0;
            while (i + n < f.size() && (f[i + n] == ch || f[i + n] == static_cast<char>(ch + 32))) ++n;
            return n;
        };
        if (c == '"' || c == '\'') {
            // Text between matching quotes is copied literally; an unclosed quote takes the rest
            // of the format, and i then passes the end and stops the loop.
            size_t e = f.find(c, i + 1);
            if (e == std::string_view::npos) e = f.size();
            out.append(f.substr(i + 1, e - i - 1));
            i = e + 1;
            continue;
        }
        switch (u) {
        case 'C':
            // The settings' formats may contain "c" themselves; from depth 2 on it adds nothing,
            // which ends the recursion.
            if (depth < 2) {
                AppendFormatted(out, fs.ShortDateFormat, value, depth + 1);
                // Tests the rounded time, so a value within half a millisecond after midnight also
                // shows the date alone.
                if (DateTimeToTimeStamp(value).Time != 0) {
                    out += ' ';
                    AppendFormatted(out, fs.LongTimeFormat, value, depth + 1);
                }
            }
            ++i;
            lastWasHour = false;
            break;
        case 'Y': {
            size_t n = run('Y');
            // One or two letters give two digits, more give four: 2005 is "05" or "2005".
            out += n <= 2 ? Pad(year % 100, 2) : Pad(year, 4);
            i += n;
            lastWasHour = false;
            break;
        }
        case 'M': {
            size_t n = run('M');
            // "m" means minutes right after an hour. The separators and literal text do not reset
            // lastWasHour, so "hh:mm" shows minutes while the "mm" of "dd/mm" shows the month.
            if (lastWasHour && n <= 2) out += n == 1 ? std::to_string(minute) : Pad(minute, 2);
            else out += n == 1 ? std::to_string(month) : Pad(month, 2);
            i += n;
            lastWasHour = false;
            break;
        }
        case 'D': {
            size_t n = run('D');
            out += n == 1 ? std::to_string(day) : Pad(day, 2);
            i += n;
            lastWasHour = false;
            break;
        }
        case 'H': {
            size_t n = run('H');
            int h = hour;
            if (twelve) {
                // Hour 0 shows as 12, 13 as 1, and 12 stays 12.
                h %= 12;
                if (h == 0) h = 12;
            }
            out += n == 1 ? std::to_string(h) : Pad(h, 2);
            i += n;
            lastWasHour = true;
            break;
        }
        case 'N': {
            size_t n = run('N');
            out += n == 1 ? std::to_string(minute) : Pad(minute, 2);
            i += n;
            lastWasHour = false;
            break;
        }
        case 'S': {
            size_t n = run('S');
            out += n == 1 ? std::to_string(sec) : Pad(sec, 2);
            i += n;
            lastWasHour = false;
            break;
        }
        case 'Z': {
            size_t n = run('Z');
            out += n == 1 ? std::to_string(msec) : Pad(msec, 3);
            i += n;
            lastWasHour = false;
            break;
        }
        case 'A': {
            std::string rest = LowerCase(f.substr(i));
            if (rest.rfind("am/pm", 0) == 0) {
                out += hour < 12 ? "am" : "pm";
                // The case of the first letter decides the case of the output; the two letters
                // just added are replaced.
                if (f[i] == 'A') out = out.substr(0, out.size() - 2) + (hour < 12 ? "AM" : "PM");
                i += 5;
            } else if (rest.rfind("ampm", 0) == 0) {
                out += hour < 12 ? fs.TimeAMString : fs.TimePMString;
                i += 4;
            } else if (rest.rfind("a/p", 0) == 0) {
                out += hour < 12 ? (f[i] == 'A' ? "A" : "a") : (f[i] == 'A' ? "P" : "p");
                i += 3;
            } else {
                out += c;
                ++i;
            }
            break;
        }
        case '/':
            out += fs.DateSeparator;
            ++i;
            break;
        case ':':
            out += fs.TimeSeparator;
            ++i;
            break;
        default:
            out += c;
            ++i;
            break;
        }
    }
}

// Splits text into runs of digits; false when anything other than digits, the separator and
// blanks appears.
bool SplitNumbers(std::string_view text, char sep, std::vector<int>& parts, std::vector<int>& widths) {
    parts.clear();
    widths.clear();
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] >= '0' && text[i] <= '9') {
            int v = 0;
            int w = 0;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
                // Only the first nine digits enter the value, so it cannot overflow an int; the
                // width goes on counting.
                if (w < 9) v = v * 10 + (text[i] - '0');
                ++w;
                ++i;
            }
            parts.push_back(v);
            widths.push_back(w);
        } else if (text[i] == sep || text[i] == ' ') {
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

std::string FormatDateTime(std::string_view format, TDateTime value) {
    std::string out;
    // An empty format means "c", date and long time.
    AppendFormatted(out, format.empty() ? std::string_view("c") : format, value, 0);
    return out;
}

std::string DateToStr(TDateTime value) { return FormatDateTime(FormatSettings().ShortDateFormat, value); }
std::string TimeToStr(TDateTime value) { return FormatDateTime(FormatSettings().LongTimeFormat, value); }
std::string DateTimeToStr(TDateTime value) { return FormatDateTime("c", value); }

bool TryStrToDate(std::string_view text, TDateTime& value) {
    const auto& fs = FormatSettings();
    std::string t = Trim(text);
    std::vector<int> parts, widths;
    if (t.empty() || !SplitNumbers(t, fs.DateSeparator, parts, widths)) return false;
    // The order of day, month and year follows the short date format.
    std::string order;
    // Each letter counts at its first appearance, so "dd/mm/yyyy" gives "DMY".
    for (char c : UpperCase(fs.ShortDateFormat))
        if ((c == 'D' || c == 'M' || c == 'Y') && order.find(c) == std::string::npos) order += c;
    int y = 0, m = 0, d = 0;
    int yearWidth = 4;
    if (parts.size() == 3) {
        for (size_t k = 0; k < 3; ++k) {
            if (order[k] == 'D') d = parts[k];
            else if (order[k] == 'M') m = parts[k];
            else {
                y = parts[k];
                yearWidth = widths[k];
            }
        }
    } else if (parts.size() == 2) {
        // Day and month of the current year.
        int cy, cm, cd;
        DecodeDate(Date(), cy, cm, cd);
        y = cy;
        std::string dm;
        for (char c : order)
            if (c != 'Y') dm += c;
        d = dm[0] == 'D' ? parts[0] : parts[1];
        m = dm[0] == 'M' ? parts[0] : parts[1];
    } else {
        return false;
    }
    // The number of digits typed decides, not the value: "24" is moved into a century, while
    // "0024" stays the year 24.
    if (yearWidth <= 2 && parts.size() == 3) {
        int cy, cm, cd;
        DecodeDate(Date(), cy, cm, cd);
        int century = cy - cy % 100;
        y += century;
        if (fs.TwoDigitYearCenturyWindow > 0) {
            int threshold = cy - fs.TwoDigitYearCenturyWindow;
            if (y < threshold) y += 100;
        }
    }
    return TryEncodeDate(y, m, d, value);
}

bool TryStrToTime(std::string_view text, TDateTime& value) {
    const auto& fs = FormatSettings();
    std::string t = Trim(text);
    if (t.empty()) return false;
    int ampm = 0;
    std::string upper = UpperCase(t);
    auto strip = [&](const std::string& marker, int kind) {
        std::string m = UpperCase(marker);
        if (upper.size() >= m.size() && upper.compare(upper.size() - m.size(), m.size(), m) == 0) {
            t = Trim(t.substr(0, t.size() - m.size()));
            ampm = kind;
            return true;
        }
        return false;
    };
    // At most one marker is removed. The second is tried only if the first did not match, while
    // upper still mirrors t.
    if (!strip(fs.TimeAMString, 1)) strip(fs.TimePMString, 2);
    // h:n[:s[.z]]
    int fields[4] = {0, 0, 0, 0};
    int count = 0;
    size_t i = 0;
    while (i < t.size()) {
        if (count == 4) return false;
        if (t[i] < '0' || t[i] > '9') return false;
        int v = 0, w = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            if (w < 9) v = v * 10 + (t[i] - '0');
            ++w;
            ++i;
        }
        fields[count++] = v;
        if (i < t.size()) {
            char sep = t[i];
            if (count < 3 && sep != fs.TimeSeparator) return false;
            if (count == 3 && sep != '.' && sep != fs.DecimalSeparator) return false;
            ++i;
            // A separator must be followed by another field, so "12:30:" is refused.
            if (i == t.size()) return false;
        }
    }
    // A lone number is a time only with a marker: "7 pm" is accepted, "7" is not.
    if (count < 2 && ampm == 0) return false;
    int h = fields[0];
    if (ampm != 0) {
        if (h < 1 || h > 12) return false;
        // 12 am is hour 0 and 12 pm stays 12; 7 pm becomes 19.
        if (ampm == 1 && h == 12) h = 0;
        if (ampm == 2 && h != 12) h += 12;
    }
    // The last field is a count of milliseconds, so "10:20:30.5" has 5 ms, not 500.
    return TryEncodeTime(h, fields[1], fields[2], fields[3], value);
}

bool TryStrToDateTime(std::string_view text, TDateTime& value) {
    std::string t = Trim(text);
    size_t space = t.find(' ');
    if (space == std::string::npos) {
        // Without a blank the text is one part alone, and the time separator tells a time from a
        // date.
        if (t.find(FormatSettings().TimeSeparator) != std::string::npos) return TryStrToTime(t, value);
        return TryStrToDate(t, value);
    }
    TDateTime d, tm;
    if (!TryStrToDate(t.substr(0, space), d)) return false;
    // Everything after the first blank goes to the time, so "7 pm" keeps its marker.
    if (!TryStrToTime(t.substr(space + 1), tm)) return false;
    value = d < 0 ? d - tm : d + tm;
    return true;
}

TDateTime StrToDate(std::string_view text) {
    TDateTime v;
    if (!TryStrToDate(text, v)) throw EConvertError(os::Format("'%s' is not a valid date", {text}));
    return v;
}

TDateTime StrToTime(std::string_view text) {
    TDateTime v;
    if (!TryStrToTime(text, v)) throw EConvertError(os::Format("'%s' is not a valid time", {text}));
    return v;
}

TDateTime StrToDateTime(std::string_view text) {
    TDateTime v;
    if (!TryStrToDateTime(text, v)) throw EConvertError(os::Format("'%s' is not a valid date and time", {text}));
    return v;
}

} // namespace fw
