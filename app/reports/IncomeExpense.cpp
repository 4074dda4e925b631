// The income and expense summary's sums and pie. See IncomeExpense.h.
#include "app/reports/IncomeExpense.h"

#include "app/reports/ReportSql.h"
#include "engine/components/query/KVXQuery.h"
#include "platform/report/ReportTypes.h"

namespace reports {

namespace {

// Totals sum_total over the invoice table for sales and the order0 table for purchases, then takes
// the difference and hands the figures to a pie. The table name is joined into the SQL because a
// parameter can't stand for a table, so callers must pass fixed names.
fw::Currency SumOf(TKVXDatabase& database, const char* table, const QString& begin, const QString& end) {
    const std::string sql = std::string(" select inv_no, inv_date, sum_total from ") + table +
                            "  where  substring(Inv_date from 7 for 4)+  substring(Inv_date from 4 for 2)+ "
                            " substring(Inv_date from 1 for 2)  between :mbegin and :mend ";
    auto q = OpenQuery(database, sql, {{"mbegin", KeyOf(begin)}, {"mend", KeyOf(end)}});
    TCurrencySum sum;
    for (q->First(); !q->Eof(); q->Next()) sum.Add(Number(*q, "sum_total"));
    q->Close();
    return sum.Total();
}

} // namespace

TIncomeExpense IncomeExpenseCompute(TKVXDatabase& database, const QString& beginText, const QString& endText) {
    TIncomeExpense r;
    r.Sales = SumOf(database, "invoice", beginText, endText);
    r.Purchases = SumOf(database, "order0", beginText, endText);
    r.Profit = r.Sales - r.Purchases;
    return r;
}

void FillIncomePie(report::PieChart& chart, const TIncomeExpense& sums) {
    chart.Clear();
    chart.Add(QStringLiteral("Buy"), sums.Purchases.ToDouble(), report::FromTColor(0xFF0000));
    chart.Add(QStringLiteral("Sale"), sums.Sales.ToDouble(), report::FromTColor(0x00FFFF));
}

} // namespace reports
