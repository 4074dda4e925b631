#pragma once
// What every report window needs besides its own statement: the date key that ranges compare,
// the month and year choices, money added up as fixed-point currency, the masks amounts are shown
// with, and the hourglass while a statement runs.
//
// Invariants:
// - A date range reaches SQL only as two eight-character keys "yyyymmdd" built here from the
//   pickers' date texts and bound as parameters; the statement builds the same key from the
//   stored date text, so both bounds are inclusive.
// - A currency sum adds each amount rounded to the nearest ten-thousandth first (fw::Currency),
//   so a total carries at most four decimals whatever the stored floating-point values hold.
#include "platform/fw/Currency.h"
#include "platform/fw/DateTime.h"

#include <QString>
#include <QStringList>

#include <string>
#include <string_view>

namespace reports {

// The masks the report windows show amounts with.
inline constexpr const char* kMoneyMask = "###,###,##0.00";
inline constexpr const char* kMoneyMaskShort = "##,###,##0.00";

// "dd/mm/yyyy" -> "yyyymmdd" (characters 7-10, 4-5, 1-2). A shorter text gives what it has.
std::string DateKey(std::string_view dateText);

// The date text (Buddhist era) of a date.
std::string DateText(fw::TDateTime date);
// Today's date text.
std::string TodayText();

// A range of two date texts as the pickers give them.
struct TDateRange {
    std::string From;
    std::string To;
    std::string FromKey() const { return DateKey(From); }
    std::string ToKey() const { return DateKey(To); }
};

// The month choices "01" to "12".
QStringList MonthItems();
// The Buddhist-era years from 2539 to `lastYear` (the year combo; the current year + 1 keeps it
// usable after the years it was first made for).
QStringList YearItems(int lastYear);
// Month ("mm") and year ("yyyy") of a date text: characters 4-5 and 7-10.
QString MonthOf(std::string_view dateText);
QString YearOf(std::string_view dateText);
// The current Buddhist-era year.
int CurrentYear();

// A sum of amounts in fixed-point currency, each amount rounded to four decimals before it is
// added.
class TCurrencySum {
public:
    void Clear() { total_ = {}; }
    void Add(double amount);
    fw::Currency Total() const { return total_; }

private:
    fw::Currency total_{};
};

// A value through a FormatFloat mask.
QString Money(double value, const char* mask = kMoneyMask);
QString Money(fw::Currency value, const char* mask = kMoneyMask);

// The hourglass for the life of the scope (nothing without a GUI application).
class TWaitCursor {
public:
    TWaitCursor();
    ~TWaitCursor();
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;

private:
    bool set_ = false;
};

} // namespace reports
