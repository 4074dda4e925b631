#pragma once
// The best-selling and most-bought products: the lines of the sale-side line table (invoice1) or
// of the purchase lines (order1) grouped by code and name and ranked by quantity or by value,
// with the total value of the rows listed. Every line counts, whatever its posting code: credit
// notes' negative lines lower their product's sums, and lines without a code form their own row.
#include "app/reports/ReportSql.h"

#include <QString>

#include <memory>
#include <vector>

class TKVXDatabase;

namespace reports {

struct TRankRow {
    QString ProNo, ProName;
    int Lines = 0;
    double Value = 0;     // sum of TOTAL
    double Quantity = 0;  // sum of PRO_QTY
};

class TBestProducts {
public:
    enum TSide { Sales, Purchases };
    enum TOrder { ByQuantity = 0, ByValue = 1 };

    TBestProducts(TKVXDatabase& database, TSide side) : database_(database), side_(side) {}

    void Run(TOrder order);
    const std::vector<TRankRow>& Rows() const { return rows_; }
    double TotalValue() const { return total_; }
    TSide Side() const { return side_; }

    std::unique_ptr<TListReport> RankReport() const;

private:
    TKVXDatabase& database_;
    TSide side_;
    std::vector<TRankRow> rows_;
    double total_ = 0;
};

} // namespace reports
