#pragma once
// Document numbers, the billing key and the money status: the pure rules every document screen
// shares.
//
// A document number is the five-character head of its mode and a six-digit running number. The
// next number follows the last one of the head in text order, which equals numeric order only
// while every running number has six digits: so a first number must have six digits, and no
// number past 999999 is given (it would not fit the eleven characters either).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace docs {

inline constexpr int kRunningDigits = 6;
inline constexpr int kLastRunningNumber = 999999;

// True for exactly six ASCII digits.
bool IsRunningNumber(std::string_view text);

// The number that follows `lastInvNo` (a number of the head): the head and the last running
// number (characters 6 to 11) plus one, left-filled with zeros to six digits. Empty when the
// running part is not a whole number or the series is full.
std::optional<std::string> NumberAfter(std::string_view head, std::string_view lastInvNo);

// The billing key: "0", the due date's two-digit year and month, the mode digit (character 5 of
// the number) and the party code. Parts missing from short texts are left out.
std::string BillingKey(std::string_view dueDate, std::string_view invNo, std::string_view custNo);

// FG_OK of a header save: 1 (money received) for the cash term "สด", 0 for any other term.
int16_t MoneyStatus(std::string_view term);

// The cash term "สด" in code page 874.
const std::string& CashTerm();

// The number a new header carries until its first save: "TEMP" and a whole number below 999999.
std::string ProvisionalNumber(uint32_t random);

} // namespace docs
