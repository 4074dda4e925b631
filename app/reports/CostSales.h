#pragma once
// The cost-and-sales report per product: for every product its purchased quantity and value
// (purchase lines posted 2), credited quantity and value (credit-note lines posted 8, negative as
// stored) and sold quantity and value (sale lines posted 1), its cost (purchases + credits), its
// difference (sales - cost) and its balance (purchased - credited - sold); and the report's
// difference, total cost - total credits - total sales (the purchases' value less the sales').
// Nothing is averaged or divided.
//
// Invariants:
// - The figures are worked out once per process; showing or printing them reads them.
// - A product's sums are those of the lines whose code equals its code.
#include "app/reports/ReportSql.h"

#include <QString>

#include <memory>
#include <vector>

class TKVXDatabase;

namespace reports {

struct TCostRow {
    QString ProNo, ProName;
    double In = 0;        // purchased quantity
    double Out = 0;       // sold quantity
    double Lodn = 0;      // credited quantity (negative)
    double Balance = 0;   // In - Lodn - Out
    double AverIn = 0;    // cost: purchased value + credited value
    double AverLodn = 0;  // credited value
    double AverOut = 0;   // sales value
    double Average = 0;   // AverOut - AverIn
};

class TCostSales {
public:
    explicit TCostSales(TKVXDatabase& database) : database_(database) {}

    // By name (order 0) or code (order 1).
    void Process(int order);
    bool Processed() const { return processed_; }
    const std::vector<TCostRow>& Rows() const { return rows_; }
    double TotalCost() const { return totalIn_; }
    double TotalSales() const { return totalOut_; }
    double Difference() const { return difference_; }

    std::unique_ptr<TListReport> AnalysisReport() const;

private:
    TKVXDatabase& database_;
    bool processed_ = false;
    std::vector<TCostRow> rows_;
    double totalIn_ = 0, totalOut_ = 0, difference_ = 0;
};

} // namespace reports
