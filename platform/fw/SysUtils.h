#pragma once
// The framework's text helpers: ASCII case folding (Thai has no case), integer and float text,
// and the fixed format settings that stand in for the user locale. Nothing here reads the
// process locale.
#include <cstdint>
#include <string>
#include <string_view>

namespace fw {

// The settings the framework took from the user locale, fixed here so that text never depends
// on the machine: '.' decimals, ',' thousands, dd/mm/yyyy dates, hh:nn:ss times, Baht currency.
struct TFormatSettings {
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
    char DateSeparator = '/';
    char TimeSeparator = ':';
    const char* ShortDateFormat = "dd/mm/yyyy";
    const char* LongDateFormat = "dd/mm/yyyy";
    const char* ShortTimeFormat = "hh:nn";
    const char* LongTimeFormat = "hh:nn:ss";
    const char* TimeAMString = "AM";
    const char* TimePMString = "PM";
    const char* CurrencyString = "\xDF"; // THAI CURRENCY SYMBOL BAHT in code page 874
    int CurrencyFormat = 0;              // "$1"
    int NegCurrFormat = 1;               // "-$1"
    int CurrencyDecimals = 2;
    int TwoDigitYearCenturyWindow = 50;
    // Month and day names, English so that every name fits the widths date patterns reserve
    // for them (9 characters for a month, 3 for a short name). Days start on Sunday.
    const char* ShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* LongMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};
    const char* ShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const char* LongDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
};

const TFormatSettings& FormatSettings();

// ASCII-only case mapping and comparison.
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
int CompareText(std::string_view a, std::string_view b);
// Texts of equal length, compared case-blind.
bool SameTextOfEqualLength(std::string_view a, std::string_view b);
// Names are looked up among many of other lengths: those are told apart without a call.
inline bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && SameTextOfEqualLength(a, b);
}
int CompareStr(std::string_view a, std::string_view b);

std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

std::string IntToStr(int64_t value);
// "'%s' is not a valid integer value" (EConvertError) for text that is no integer or overflows.
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);
int64_t StrToIntDef(std::string_view text, int64_t def);

// General text with 15 significant digits ("0.1", "1E20").
std::string FloatToStr(double value);
// "'%s' is not a valid floating point value" (EConvertError).
double StrToFloat(std::string_view text);
bool TryStrToFloat(std::string_view text, double& value);

enum TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits);

// "True"/"False"; StrToBool also takes "T"/"F", "Y"/"N", numbers ("'%s' is not a valid boolean value").
std::string BoolToStr(bool value);
bool StrToBool(std::string_view text);
bool TryStrToBool(std::string_view text, bool& value);

// Field names in a ";"-separated list: the next name from *pos (blanks around it trimmed).
std::string ExtractFieldName(std::string_view fields, size_t& pos);

} // namespace fw
