#pragma once
// Shared routines of the screens, bills, reports and print layouts: the Buddhist-era date text,
// credit and warranty terms, number checks, zero-filling and the amount in Thai words. Their output
// is stored (DUE_DATE, WARN_DATE, the billing key, running numbers) and printed, so it is exact.
//
// Texts are code page 874 bytes. A date text is ten characters "dd/mm/yyyy" with the year in the
// Buddhist era (Christian year + 543); dates are days since 30/12/1899 (the zero date). Every
// routine is a pure function of its arguments; the three that report bad input show their message
// through the dialogs service and return the zero date, false or an empty text.
#include "platform/fw/Currency.h"
#include "platform/fw/DateTime.h"

#include <cstdint>
#include <string>
#include <string_view>

// The date text of a date; the zero date gives "  /  /    ".
std::string DateToThaiText(fw::TDateTime date);

// The date of a date text. A text that is not ten characters (trimmed), or not a date, shows its
// message and gives the zero date.
fw::TDateTime ThaiTextToDate(std::string_view text);

// True for a ten-character date text naming a real day (February by the every-fourth-year rule).
// A part that is not a number raises fw::EConvertError.
bool IsThaiDateValid(std::string_view text);

// True when the text is a floating-point number ("." decimals); else shows its message.
bool IsNumberText(std::string_view text);

// The trimmed text left-filled with "0" to the width (never cut); a blank text gives "".
std::string PadLeftZeros(std::string_view text, int width);

// "01/mm/yyyy" of a month (1-12) of a Buddhist-era year.
std::string MonthStartText(int month, int beYear);

// The last day of a month (1-12) of a Buddhist-era year; "" for a month outside 1-12.
std::string MonthEndText(int month, int beYear);

// The due date of a credit term ("สด", "N ว.", "N ด.") from a document date text. A part of the
// date that is not a number raises fw::EConvertError; an unknown term gives the date itself.
std::string CreditDueDate(std::string_view dateText, std::string_view term);

// The end date of a warranty term ("N ว.", "N ด.", "N ป.") from a start date text; the start day
// counts as the first day. A part of the date that is not a number raises fw::EConvertError; an
// empty or unknown term gives the start date itself.
std::string TermEndDate(std::string_view startText, std::string_view term);

// An amount (fixed-point currency, four decimals) in Thai words: baht and satang, or "ถ้วน" when there
// are no satang; a negative amount reads "ลบ" and the words of its size. An amount beyond
// 999,990,000,000 shows its message and gives "".
std::string BahtText(fw::Currency amount);
