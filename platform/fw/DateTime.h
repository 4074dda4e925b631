#pragma once
// The framework's TDateTime: a double counting days since 30 December 1899, the fraction being
// the time of day. Text follows the fixed format settings (dd/mm/yyyy, hh:nn:ss).
#include <cstdint>
#include <string>
#include <string_view>

namespace fw {

using TDateTime = double;

constexpr int32_t DateDelta = 693594;     // days from 1 January 0001 (day 1) to 30 December 1899
constexpr int32_t MSecsPerDay = 86400000;

// The framework's split form: milliseconds of the day and the day number (1 = 1 January 0001).
struct TTimeStamp {
    int32_t Time = 0;
    int32_t Date = 0;
};

// The SQL time stamp of the framework's time-stamp fields (16 bytes in a record).
struct TSQLTimeStamp {
    int16_t Year = 0;
    uint16_t Month = 0;
    uint16_t Day = 0;
    uint16_t Hour = 0;
    uint16_t Minute = 0;
    uint16_t Second = 0;
    uint32_t Fractions = 0; // milliseconds
};
static_assert(sizeof(TSQLTimeStamp) == 16);

bool IsLeapYear(int year);
int DaysInAMonth(int year, int month);

bool TryEncodeDate(int year, int month, int day, TDateTime& date);
TDateTime EncodeDate(int year, int month, int day); // EConvertError "Invalid argument to date encode"
void DecodeDate(TDateTime date, int& year, int& month, int& day);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& time);
TDateTime EncodeTime(int hour, int min, int sec, int msec); // "Invalid argument to time encode"
void DecodeTime(TDateTime time, int& hour, int& min, int& sec, int& msec);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime date);

TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& ts);
double TimeStampToMSecs(const TTimeStamp& ts);
TTimeStamp MSecsToTimeStamp(double msecs);

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value);
bool TrySQLTimeStampToDateTime(const TSQLTimeStamp& ts, TDateTime& value);
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts); // EConvertError for an invalid stamp

TDateTime Now();
TDateTime Date();
TDateTime Time();

// Format specifiers: c d dd m mm yy yyyy h hh n nn s ss z zzz am/pm ampm / : "lit" 'lit'.
std::string FormatDateTime(std::string_view format, TDateTime value);
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);
// Date and long time; the time is left out at midnight.
std::string DateTimeToStr(TDateTime value);

// EConvertError "'%s' is not a valid date" / "... time" / "... date and time".
TDateTime StrToDate(std::string_view text);
TDateTime StrToTime(std::string_view text);
TDateTime StrToDateTime(std::string_view text);
bool TryStrToDate(std::string_view text, TDateTime& value);
bool TryStrToTime(std::string_view text, TDateTime& value);
bool TryStrToDateTime(std::string_view text, TDateTime& value);

} // namespace fw
