#pragma once
// The stock card of one product: the balance brought forward from the movements before a date
// range, the movements of the range with their receipts, issues and running balance, the closing
// balance, and the printed goods and raw-materials report of a tax month.
//
// A movement's kind is the fifth character of its document number: "3" or "4" (purchases) a
// receipt, "1" or "2" (sale-side documents) an issue, anything else (consignment slips, "9")
// neither: such a row is listed and counts nowhere.
//
// Invariants:
// - The rows of a card belong to that card (one window) alone: two cards open at once never see
//   or replace each other's rows.
// - The rows are in date order by the year-month-day key (across months and years), movements of
//   one day in the order the statements gave them; the running balance follows that order.
// - Receipts, issues and balances are worked out in one pass when the card is processed; showing
//   or printing the rows any number of times reads them and never adds anything again.
// - The product code reaches the statements as a parameter only.
#include "app/reports/ReportSql.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class TKVXDatabase;

namespace reports {

enum class TMovementKind { Receipt, Issue, None };
TMovementKind MovementKind(const QString& invNo);

struct TStockRow {
    int Auto = 0;  // 1, 2, ... in the order the movements were read
    QString InvNo, InvDate, DueDate, CustNo, CustName, ProNo, ProName, ProUnit;
    double SumTotal = 0;
    int FgOk = 0;
    double ProQty = 0;
    double Price = 0;
    // Empty when the settings' PACK gives no column for the row.
    std::optional<double> In, Out, Balance;
};

class TStockCard {
public:
    // Reads the settings' PACK once.
    explicit TStockCard(TKVXDatabase& database);

    // An empty entry, then every product code that a sale-side or purchase line carries.
    QStringList ProductCodes();

    const QString& Pack() const { return pack_; }

    // The card of `proNo` (trimmed) from `beginText` to `endText` (dd/mm/yyyy, inclusive).
    void Process(const QString& proNo, const QString& beginText, const QString& endText);

    const QString& BeginText() const { return begin_; }
    const QString& EndText() const { return end_; }
    double OpeningReceipts() const { return openIn_; }
    double OpeningIssues() const { return openOut_; }
    double OpeningBalance() const { return openIn_ - openOut_; }
    double PeriodReceipts() const { return periodIn_; }
    double PeriodIssues() const { return periodOut_; }
    double ClosingBalance() const { return OpeningBalance() + periodIn_ - periodOut_; }
    const std::vector<TStockRow>& Rows() const { return rows_; }

    // The printed card; null when the range holds no movement (printing then does nothing).
    std::unique_ptr<TListReport> CardReport() const;

private:
    std::vector<TStockRow> Movements(const QString& proNo, bool before) const;
    void Balances();

    TKVXDatabase& database_;
    QString pack_;
    QString begin_, end_;
    double openIn_ = 0, openOut_ = 0, periodIn_ = 0, periodOut_ = 0;
    std::vector<TStockRow> rows_;
};

} // namespace reports
