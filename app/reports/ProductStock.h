#pragma once
// The product register with stock on hand and the reorder report. Stock on hand of a product is
// its base quantity PRO_TOTAL + the purchased quantity - the credited quantity - the sold
// quantity, the three sums read once per window from grouped lists of the line tables. Credited
// quantities are stored negative, so a credit note raises the stock.
//
// Invariants:
// - A product's sums are found without regard to letter case, and every grouped entry whose
//   code folds to the product's counts (a code stored as "abc" and as "ABC" counts both).
// - The search text reaches the statement as a parameter only; in the modes that match a part
//   it is wrapped in "%" there, so "%" and "_" typed by the user act as patterns, as they do in
//   the other modes.
// - The sums are those of the moment they were opened.
#include "app/reports/ReportSql.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TKVXDatabase;

namespace reports {

class TStockSums {
public:
    void Open(TKVXDatabase& database);
    // PRO_TOTAL + purchases - credits - sales of a product code.
    double OnHand(const QString& proNo, double proTotal) const;
    double Purchased(const QString& proNo) const { return purchased_.value(proNo.toUpper()); }
    double Credited(const QString& proNo) const { return credited_.value(proNo.toUpper()); }
    double Sold(const QString& proNo) const { return sold_.value(proNo.toUpper()); }

private:
    QHash<QString, double> purchased_, credited_, sold_;  // upper-case code -> quantity
};

struct TProductRow {
    QString ProNo, ProName, ProUnit, ProGroup, ProMix;
    double ProTotal = 0, Rorder = 0, BPrice = 0;
    double Prices[5] = {0, 0, 0, 0, 0};  // PRO_SPRICE, PRO_SP2 .. PRO_SP5
    double Scales[5] = {0, 0, 0, 0, 0};  // SCALE1 .. SCALE5
    double OnHand = 0;
};

// The seven search modes: the radio items, the prompts.
QStringList SearchModeItems();
QString SearchPrompt(int mode);  // -1: before a mode is chosen

class TProductRegisterReport {
public:
    explicit TProductRegisterReport(TKVXDatabase& database) : database_(database) {}

    // The first activation: the stock sums.
    void OpenSums() { sums_.Open(database_); }
    const TStockSums& Sums() const { return sums_; }

    // A mode chosen: its prompt and report buttons (mode 3, "4. ส่วนของรหัส", leaves the price
    // report's button as it was).
    void ChooseMode(int mode);
    int Mode() const { return mode_; }
    bool RegisterReportEnabled() const { return registerEnabled_; }
    bool PriceReportEnabled() const { return priceEnabled_; }

    // Searches in the current mode, by name (order 0) or code (order 1).
    void Search(const QString& text, int order);
    const std::vector<TProductRow>& Rows() const { return rows_; }

    std::unique_ptr<TListReport> RegisterReport() const;
    std::unique_ptr<TListReport> PriceReport() const;

private:
    TKVXDatabase& database_;
    TStockSums sums_;
    int mode_ = -1;
    bool registerEnabled_ = false;
    bool priceEnabled_ = false;
    std::vector<TProductRow> rows_;
};

// Every product (by code, order 0, or name, order 1) whose stock on hand is below its reorder
// point.
std::vector<TProductRow> ReorderList(TKVXDatabase& database, const TStockSums& sums, int order);
std::unique_ptr<TListReport> ReorderReport(const std::vector<TProductRow>& rows);

// The product rows of an open product query with their stock on hand.
std::vector<TProductRow> ProductRows(TKVXQuery& q, const TStockSums& sums);

} // namespace reports
