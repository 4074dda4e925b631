#pragma once
// The purchase and sale item report (Trbuy_sale): every document line of the purchases or of the
// sales of one tax kind in a date range, with the range's totals, two printed layouts (portrait
// and landscape) in two variants each (detailed, or one line per document), and the export of the
// lines to a CSV file in the data folder. The logic, without widgets, holds the report kind fixed
// at the window's first activation, the tax kind, the range and the print variant.
//
// Invariants:
// - The range reaches SQL as two bound date keys; the tax kind selects a digit the program
//   itself writes into the statement.
// - The line columns keep the names the engine gives the join (INV_NO_1, DISCOUNT_1, TAX_1,
//   TOTAL_1 ...); the layouts and the export read the calculated names tt_price (quantity x unit
//   price), total_price (PRICE), total_rate_vat (TAX_1) and total_vat (TOTAL_1).
// - The totals bar adds in floating point (as the layouts' sums do).
// - The print variant belongs to the window.
#include "app/reports/ReportBasics.h"
#include "app/reports/ReportData.h"
#include "platform/report/Csv.h"
#include "platform/report/FwDataSet.h"
#include "platform/report/Report.h"

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace reports {

enum class TItemKind { Purchases = 0, Sales = 1 };

class TItemReportLogic {
public:
    TItemReportLogic();
    ~TItemReportLogic();
    TItemReportLogic(const TItemReportLogic&) = delete;
    TItemReportLogic& operator=(const TItemReportLogic&) = delete;

    TReportData& Data() { return data_; }

    // The first activation: the report kind ("0" purchases, "1" sales, read as an integer) and the
    // titles that follow from it.
    void FirstActivate(const QString& reportKind);
    TItemKind Kind() const { return kind_; }
    QString Title() const;       // window caption and both layouts' titles
    QString PartyTitle() const;  // "ผู้ขาย" or "ลูกค้า"

    // 0 flat-rate tax, 1 VAT.
    void SetTaxKind(int index) { taxKind_ = index == 1 ? 1 : 0; }
    int TaxKind() const { return taxKind_; }
    void SetRange(const TDateRange& range) { range_ = range; }
    const TDateRange& Range() const { return range_; }

    // The process button.
    void Run();
    bool HasRows() const { return !data_.Empty(); }
    double NetSum() const { return netSum_; }  // Label12 and Label8: the sum of total_vat
    double VatSum() const { return vatSum_; }  // Label6: the sum of total_rate_vat

    // The print buttons: layout 1 (portrait) or 2 (landscape), variant 1 (detailed) or 2
    // (summary).
    void Print(int layout, int variant, QWidget* parent = nullptr);
    int Variant() const { return variant_; }
    report::Report& Layout(int layout) { return layout == 2 ? *landscape_ : *portrait_; }

    // The export: the file's lines, its name, and the write ("Export" button). False (with the
    // reason shown) when the file cannot be written.
    report::CsvWriter Csv();
    QString CsvFileName() const;
    bool Export();

    void Close() { data_.Close(); }

    std::function<void()> OnChanged;

private:
    void BuildLayout(bool landscape);
    void LayoutBeforePrint(report::Report& r, bool landscape);

    TReportData data_;
    std::unique_ptr<report::FwDataSet> rows_;
    std::unique_ptr<report::Report> portrait_;
    std::unique_ptr<report::Report> landscape_;
    TItemKind kind_ = TItemKind::Purchases;
    int taxKind_ = 0;
    int variant_ = 1;
    TDateRange range_;
    double netSum_ = 0;
    double vatSum_ = 0;
};

} // namespace reports
