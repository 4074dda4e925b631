#pragma once
// The monthly tax reports: the sales-tax, purchase-tax and credit-note tax windows, one design in
// three configurations. The logic, without widgets, keeps the month and year chosen, loads the
// month's documents on the window's own connection, adds their values and VAT up in fixed-point
// currency, and keeps the printed reference listing (a band report) whose footer repeats the
// month's totals on every page.
//
// Invariants:
// - Month and year reach SQL only as parameters; they are used as typed ("1" is not "01").
// - Nothing loads before the first press of the process button in this window (the processed
//   flag belongs to the window, so a second window of the kind leaves the first one working).
// - Totals are sums of each row's amount rounded to four decimals (TCurrencySum); the grand
//   total is value total + VAT total in the same type.
// - The credit-note report lists the month's credit notes, the invoice rows marked INV_TYPE "0".
#include "app/reports/ReportBasics.h"
#include "app/reports/ReportData.h"
#include "platform/report/FwDataSet.h"
#include "platform/report/Report.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace reports {

enum class TTaxKind { Sales, Purchases, CreditNotes };

struct TTaxReportConfig {
    TTaxKind Kind = TTaxKind::Sales;
    QString ClassName;
    QString Caption;
    QString MonthCaption;  // the label before the month box
    const char* Table = "Invoice";
    // The statement's selection: the fifth character of INV_NO (sales, purchases) or INV_TYPE
    // (credit notes) equal to this parameter value.
    const char* Group = "2";
    bool ByInvType = false;
    QString Title;         // printed title
    bool CountAndSignOff = true;
    QString DateTitle;     // the grid's date column
    const char* Alias = "d_tax";
};

const TTaxReportConfig& TaxReportConfig(TTaxKind kind);

class TTaxReportLogic {
public:
    explicit TTaxReportLogic(const TTaxReportConfig& config);
    ~TTaxReportLogic();
    TTaxReportLogic(const TTaxReportLogic&) = delete;
    TTaxReportLogic& operator=(const TTaxReportLogic&) = delete;

    const TTaxReportConfig& Config() const { return config_; }
    TReportData& Data() { return data_; }

    // Activation: the settings row is read while nothing has been processed yet.
    void Activate();
    // The boxes' texts, as typed or chosen.
    QString Month() const { return month_; }
    QString Year() const { return year_; }
    void SetMonth(const QString& month) { month_ = month; }
    void SetYear(const QString& year) { year_ = year; }

    // The process button: enables the report, sets the processed flag, loads.
    void Process();
    // A click on, or leaving, the month or year box: loads when processed.
    void MonthOrYearChanged() { Load(); }
    void Load();

    bool Processed() const { return processed_; }
    bool ReportEnabled() const { return reportEnabled_; }
    int Count() const { return count_; }
    fw::Currency ValueTotal() const { return value_.Total(); }
    fw::Currency VatTotal() const { return vat_.Total(); }
    fw::Currency GrandTotal() const { return value_.Total() + vat_.Total(); }
    // The totals bar: Label4 (value), Label1 (VAT), Label6 (grand total).
    QString ValueText() const { return valueText_; }
    QString VatText() const { return vatText_; }
    QString GrandText() const { return grandText_; }
    // The layout's footer sentence and document count as the last load set them.
    QString FooterSentence() const;
    QString CountText() const { return countText_; }

    // The reference listing; built once, its before-print copies the totals into the footer.
    report::Report& Layout() { return *layout_; }
    // The report button: previews the listing.
    void ShowReport(QWidget* parent = nullptr);

    void Close();

    // After every change the form shows.
    std::function<void()> OnChanged;

private:
    void BuildLayout();
    void LayoutBeforePrint();
    void Changed() {
        if (OnChanged) OnChanged();
    }

    const TTaxReportConfig& config_;
    TReportData data_;
    std::unique_ptr<TKVXQuery> settings_;  // Query2
    std::unique_ptr<report::FwDataSet> rows_;
    std::unique_ptr<report::Report> layout_;
    QString month_;
    QString year_;
    bool processed_ = false;
    bool reportEnabled_ = false;
    int count_ = 0;
    TCurrencySum value_;
    TCurrencySum vat_;
    QString valueText_ = QStringLiteral("0.00");
    QString vatText_ = QStringLiteral("0.00");
    QString grandText_;
    QString countText_;
};

} // namespace reports
