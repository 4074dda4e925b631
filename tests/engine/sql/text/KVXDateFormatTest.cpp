// Date and time patterns: formatting and parsing over tables of cases, the 12-hour clock, the
// pattern's kind and maximum length, and refusals of invalid dates, times and words.
#include "engine/sql/text/KVXDateFormat.h"

#include "platform/fw/Exception.h"
#include "support/EngineErrors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Before 30 December 1899 the time of day counts away from zero.
fw::TDateTime At(int y, int m, int d, int h = 0, int n = 0, int s = 0) {
    // Both parts are day counts: a whole number for the date and a fraction for the time. 29
    // December 1899 is -1, so 06:00 on that day is -1.25; adding the fraction would give -0.75,
    // which reads as 18:00 on the zero date.
    const fw::TDateTime date = fw::EncodeDate(y, m, d), time = fw::EncodeTime(h, n, s, 0);
    return date < 0 ? date - time : date + time;
}
// A bare fraction of a day, which is the same as that time on the zero date. It is the expected
// value for patterns that have no date element.
fw::TDateTime TimeOnly(int h, int n, int s = 0) { return fw::EncodeTime(h, n, s, 0); }

std::string Format(const std::string& pattern, fw::TDateTime value) {
    return TDateFormater(pattern).DateFormaterFormat(value);
}

// Whole seconds since the zero date, so that equal date-times compare equal.
long long Seconds(fw::TDateTime v) {
    // Comparing the doubles directly would fail on rounding, because most seconds have no exact
    // binary fraction of a day. The integer division drops the milliseconds.
    fw::TTimeStamp ts = fw::DateTimeToTimeStamp(v);
    // The LL factor makes the product 64-bit. Even the 45356 days from 30 December 1899 to 5 March
    // 2024 give about 3.9 billion seconds, too many for a 32-bit int.
    return static_cast<long long>(ts.Date) * 86400LL + ts.Time / 1000;
}

TEST(KVXDateFormatTest, FormatsEveryElement) {
    struct Case {
        std::string pattern;
        fw::TDateTime value;
        std::string text;
    };
    const fw::TDateTime tue = At(2024, 3, 5, 13, 5, 9); // a Tuesday, day 65 of a leap year
    // The letter case of an element changes neither its meaning nor its output, so Month gives
    // March just as MONTH does. DY is the day of the year and DW the weekday, counted from Monday
    // as 1 to Sunday as 7. A doubled quote closes one literal and opens the next, so it prints
    // nothing, and an unclosed quote runs to the end of the pattern.
    const std::vector<Case> cases = {
        {"DD/MM/YYYY", At(2024, 3, 5), "05/03/2024"},
        {"D/M/YY", tue, "5/3/24"},
        {"YEAR-YYYY", At(987, 1, 2), "0987-0987"},
        {"Q RM", tue, "1 III"},
        {"Q RM", At(2024, 8, 1), "3 VIII"},
        {"RM", At(2024, 12, 1), "XII"},
        {"MONTH MON Month", tue, "March Mar March"},
        {"DAY DDD DY DW", tue, "Tuesday Tue 65 2"},
        {"DW", At(2024, 3, 10), "7"}, // Sunday
        {"DW DY", At(2024, 12, 31), "2 366"},
        {"Day", tue, "Tuesday"},
        {"'Day'", tue, "Day"},
        {"\"D\"D 'it''s'", tue, "D5 its"}, // quotes open and close, no escapes
        {"HH24:NN:SS", tue, "13:05:09"},
        {"H24:N:S", At(2024, 1, 1, 7, 3, 4), "7:3:4"},
        {"YYYY-MM-DD HH24:NN:SS", At(1850, 6, 1, 23, 59, 58), "1850-06-01 23:59:58"},
        {"x\"unclosed", tue, "xunclosed"},
    };
    for (const Case& c : cases) EXPECT_EQ(Format(c.pattern, c.value), c.text) << c.pattern;
}

TEST(KVXDateFormatTest, TwelveHourClockShowsOneToTwelve) {
    struct Case {
        fw::TDateTime value;
        std::string hh12; // "HH12:NN AMPM"
        std::string h12;  // "H12 HH H AMPM"
    };
    // Hours 0 and 12 both show as 12, and only AM or PM tells them apart; 13 shows as 1. The rows
    // stand on both sides of noon and at both ends of the day. HH12 and HH pad to two digits, H12
    // and H do not.
    const std::vector<Case> cases = {
        {TimeOnly(0, 5), "12:05 AM", "12 12 12 AM"},
        {TimeOnly(1, 0), "01:00 AM", "1 01 1 AM"},
        {TimeOnly(11, 59), "11:59 AM", "11 11 11 AM"},
        {TimeOnly(12, 30), "12:30 PM", "12 12 12 PM"},
        {TimeOnly(13, 5), "01:05 PM", "1 01 1 PM"},
        {TimeOnly(23, 0), "11:00 PM", "11 11 11 PM"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Format("HH12:NN AMPM", c.value), c.hh12);
        // This form is only formatted: it carries no minutes, so 00:05 could not be recovered from
        // its text.
        EXPECT_EQ(Format("H12 HH H AMPM", c.value), c.h12);
        // What is formatted parses back.
        EXPECT_EQ(Seconds(TDateFormater("HH12:NN AMPM").DateFormaterParse(c.hh12)), Seconds(c.value)) << c.hh12;
    }
}

TEST(KVXDateFormatTest, ParsesByPattern) {
    struct Case {
        std::string pattern;
        std::string text;
        fw::TDateTime value;
    };
    // Two-digit years turn over between 29 and 30: 29 is 2029, 30 is 1930. One-letter elements
    // still read two digits where the text has them, as in 15/12. Quarter 3 gives month (3 - 1) *
    // 3 + 1 = 7. On the 12-hour clock 12 AM is hour 0, and hour 00 with PM is taken as 12. AM/PM
    // may stand before the hour, so the result must not depend on which is read first.
    const std::vector<Case> cases = {
        {"DD/MM/YYYY", "05/03/2024", At(2024, 3, 5)},
        {"D/M/YY", "5/3/24", At(2024, 3, 5)},
        {"D/M/YY", "5/3/35", At(1935, 3, 5)},
        {"D/M/YY", "15/12/29", At(2029, 12, 15)},
        {"D/M/YY", "15/12/30", At(1930, 12, 15)},
        {"D.M.YYYY", "5.11.2024", At(2024, 11, 5)},
        {"YEAR/MM/DD", "2024/02/29", At(2024, 2, 29)},
        // A quarter digit sets the month to its first.
        {"Q DD YYYY", "3 01 2024", At(2024, 7, 1)},
        {"Q DD YYYY", "4 15 2024", At(2024, 10, 15)},
        // Names, Roman months and day numbers are passed over by the width written in the pattern.
        {"DAY DD/MM/YYYY", "Tue 05/03/2024", At(2024, 3, 5)},
        {"MON DD YYYY", "xyz 05 2024", fw::TDateTime(0)}, // no month: the zero date
        {"DAY HH24:NN", "Tue 10:30", TimeOnly(10, 30)},
        {"HH24:NN:SS", "23:59:59", TimeOnly(23, 59, 59)},
        {"H24:N:S", "7:3:4", TimeOnly(7, 3, 4)},
        {"H24:N", "17:45", TimeOnly(17, 45)},
        // The 12-hour clock, also with AM/PM before the hour and in small letters.
        {"HH12:NN AMPM", "01:05 PM", TimeOnly(13, 5)},
        {"HH12:NN AMPM", "12:30 PM", TimeOnly(12, 30)},
        {"HH12:NN AMPM", "12:05 AM", TimeOnly(0, 5)},
        {"HH12:NN AMPM", "00:30 pm", TimeOnly(12, 30)},
        {"HH:NN AMPM", "9:15 am", TimeOnly(9, 15)},
        {"AMPM HH12:NN", "PM 01:05", TimeOnly(13, 5)},
        {"YYYY-MM-DD HH24:NN:SS", "1850-06-01 23:59:58", At(1850, 6, 1, 23, 59, 58)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Seconds(TDateFormater(c.pattern).DateFormaterParse(c.text)), Seconds(c.value))
            << c.pattern << " / " << c.text;
}

TEST(KVXDateFormatTest, FullPatternRoundTripsToTheSecond) {
    // One formatter serves all 2000 round trips, so anything a call left behind in it would show
    // in the next.
    const TDateFormater f("YYYY-MM-DD HH24:NN:SS");
    EXPECT_EQ(f.DateFormaterKind(), kftDateTime);
    // Six elements of 4 + 2 + 2 + 2 + 2 + 2 = 14 characters and five separators.
    EXPECT_EQ(f.DateFormaterMaxLength(), 19);
    uint64_t x = 12345;
    for (int i = 0; i < 2000; ++i) {
        // A linear congruential step; unsigned overflow simply wraps. The seed is fixed, so a
        // failure repeats on every run. The low bits of such a generator vary poorly, which is why
        // the day and the second are taken from shifted values.
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        // Any second from year 1 to 9999.
        const double day = -693593.0 + static_cast<double>((x >> 20) % 3652059ULL);
        // The second lies between 0 and 86399, so the fraction stays below 1 and never moves the
        // value to another day. The sign rule is that of At. The days run from -693593 to -693593
        // + 3652058 = 2958465, the last one accepted.
        const double value = day < 0 ? day - ((x >> 8) % 86400) / 86400.0 : day + ((x >> 8) % 86400) / 86400.0;
        const std::string text = f.DateFormaterFormat(value);
        // Each element is padded, so year 1 also fills four places and the length never varies.
        // ASSERT ends the test at the first misfit instead of reporting it again for later values.
        ASSERT_EQ(text.size(), 19u) << text;
        EXPECT_EQ(Seconds(f.DateFormaterParse(text)), Seconds(value)) << text;
    }
}

TEST(KVXDateFormatTest, KindAndMaximumLengthFollowTheElements) {
    struct Case {
        std::string pattern;
        KVXFieldType kind;
        int32_t maxLength;
    };
    // Only date elements make a date, only time elements a time; both together, or none at all,
    // make a date-time. Quote marks do not count towards the length, and one-letter D and H count
    // two digits each, so "D H" is 2 + 1 + 2 = 5. RM counts four for VIII.
    const std::vector<Case> cases = {
        {"DD/MM/YYYY", kftDate, 10},
        {"HH24:NN", kftTime, 5},
        {"HH12:NN AMPM", kftTime, 8},
        {"'quoted only'", kftDateTime, 11},
        {"", kftDateTime, 0},
        {"MONTH DAY", kftDate, 22},
        {"DY DW Q RM MON DDD", kftDate, 3 + 1 + 2 + 1 + 1 + 1 + 4 + 1 + 3 + 1 + 3},
        {"D H", kftDateTime, 5},
    };
    for (const Case& c : cases) {
        TDateFormater f(c.pattern);
        EXPECT_EQ(f.DateFormaterKind(), c.kind) << c.pattern;
        EXPECT_EQ(f.DateFormaterMaxLength(), c.maxLength) << c.pattern;
    }
    // The longest name wins: MONTH over MON, MM over M, HH24 over HH, DDD over DD.
    TDateFormater f("MONTHMMHH24DDD");
    // The size is asserted before the indexing below, which would run past the end of a shorter
    // list. With no separators, taking MON first would leave a stray TH behind.
    ASSERT_EQ(f.Tokens().size(), 4u);
    EXPECT_EQ(f.Tokens()[0].Element, kdeMONTH);
    EXPECT_EQ(f.Tokens()[1].Element, kdeMM);
    EXPECT_EQ(f.Tokens()[2].Element, kdeHH24);
    EXPECT_EQ(f.Tokens()[3].Element, kdeDDD);
    // Every formatted text fits the maximum length.
    const fw::TDateTime longest = At(2024, 9, 18, 12, 0, 0); // September, a Wednesday
    // The length is an upper bound, not an exact one: "September Wednesday" takes 19 of 22
    // characters, and "262 3 3 IX Sep Wed" takes 18 of 21.
    for (const char* p : {"MONTH DAY", "DY DW Q RM MON DDD", "RM"})
        EXPECT_LE(static_cast<int32_t>(Format(p, longest).size()), TDateFormater(p).DateFormaterMaxLength()) << p;
}

TEST(KVXDateFormatTest, InvalidDatesTimesAndWordsAreRefused) {
    struct Case {
        std::string pattern;
        std::string text;
        std::string message;
    };
    // Quarter 5 would start at month 13, so the date encoding refuses it. With AM/PM an hour above
    // 12 is refused even where it would be valid on the 24-hour clock. A text that ends early
    // leaves an empty number for the next element.
    const std::vector<Case> framework = {
        {"DD/MM/YYYY", "31/02/2024", "Invalid argument to date encode"},
        {"DD/MM/YYYY", "05/13/2024", "Invalid argument to date encode"},
        {"Q DD YYYY", "5 01 2024", "Invalid argument to date encode"},
        {"HH24:NN", "24:00", "Invalid argument to time encode"},
        {"HH24:NN", "12:60", "Invalid argument to time encode"},
        {"HH12:NN AMPM", "13:00 PM", "Invalid argument to time encode"},
        {"HH12:NN AMPM", "13:00 AM", "Invalid argument to time encode"},
        {"DD/MM/YYYY", "xx/03/2024", "'xx' is not a valid integer value"},
        {"DD/MM/YYYY", "05/03", "'' is not a valid integer value"},
        {"HH24:NN", "", "'' is not a valid integer value"},
    };
    for (const Case& c : framework) {
        try {
            TDateFormater(c.pattern).DateFormaterParse(c.text);
            ADD_FAILURE() << c.pattern << " / " << c.text << " parsed";
        } catch (const EKVXException& e) {
            // These refusals must come from the framework's own conversions, so an engine error
            // counts as a failure here even though the text was refused.
            ADD_FAILURE() << "engine error " << e.what();
        } catch (const fw::EConvertError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.pattern << " / " << c.text;
        }
    }
    struct AmPm {
        std::string text;
        std::string message;
    };
    // The hour and minute are valid in each row, so only the word can be the cause. A lone P is
    // not accepted as short for PM, and a missing word is reported as empty.
    for (const AmPm& c : std::vector<AmPm>{{"01:05 XM", "AM/PM word expected, but 'XM' found - Native error: 30129"},
                                           {"01:05 P", "AM/PM word expected, but 'P' found - Native error: 30129"},
                                           {"01:05", "AM/PM word expected, but '' found - Native error: 30129"}}) {
        std::string message;
        EXPECT_EQ(quortest::NativeErrorOf([&] { TDateFormater("HH12:NN AMPM").DateFormaterParse(c.text); }, &message),
                  30129);
        EXPECT_EQ(message, c.message);
    }
    // Values outside the calendar are refused, not formatted into nonsense.
    for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300,
                     -693594.0, 2958466.0})
        EXPECT_THROW(Format("DD/MM/YYYY HH24", v), fw::EConvertError) << v;
}

} // namespace
