#pragma once
// The income and expense summary: the grand totals of every sale-side header (invoice) and of
// every purchase header (order0) dated in a range, their difference as profit or loss, and the
// two-slice pie ("Buy" blue, "Sale" yellow) that draws them.
//
// Invariants:
// - The range is inclusive at both ends and compares the year-month-day key of the stored date.
// - Each document's amount is rounded to four decimals and the sums are kept as currency values.
// - Filling the pie empties it first: it never holds more than the two slices.
#include "platform/fw/Currency.h"
#include "platform/report/PieChart.h"

#include <QString>

class TKVXDatabase;

namespace reports {

struct TIncomeExpense {
    fw::Currency Sales;
    fw::Currency Purchases;
    fw::Currency Profit;  // sales - purchases
};

// The sums of the documents dated from `beginText` to `endText` (dd/mm/yyyy, Buddhist era).
TIncomeExpense IncomeExpenseCompute(TKVXDatabase& database, const QString& beginText, const QString& endText);

// The slices "Buy" (blue, the purchases) then "Sale" (yellow, the sales).
void FillIncomePie(report::PieChart& chart, const TIncomeExpense& sums);

} // namespace reports
