#pragma once
// The two narrow receipts of the point of sale: tPos_Slip_Detail prints the sale with one row per
// line, tPos_Slip_Sum the totals only. Both print in a 56 mm column at the left of a Letter page
// (what a roll printer takes), end with the note that the paper is a receipt and not a tax
// invoice, and print the document's stored totals with the cash received and the change of the
// print request.
//
// Invariants:
// - The preparation (at every print or preview) reads the document named by the request over the
//   slip's own connection, and starts from the design: nothing of an earlier print survives.
// - Amounts print with "##,###,##0.00"; a document that is not found prints empty fields and
//   zero amounts.
// - The logo prints only when LINE4 is "1", from "logo.bmp" in the working folder; a missing or
//   unreadable picture prints no logo and stops nothing.
// - A started slip frees itself (TPosSlip::Start); one that is not started is owned by its maker.
#include "app/documents/DocRows.h"
#include "platform/report/Report.h"

#include <QString>

#include <map>
#include <memory>
#include <string>
#include <vector>

class TKVXDatabase;
class QWidget;

namespace prn {

enum class TSlipKind { Detail, Sum };

// What a slip prints: the document and the cash of the sale.
struct TSlipRequest {
    QString DocNo;
    double CashReceived = 0;
    double CashChange = 0;
};

class TPosSlip {
public:
    // Requires: the program state names the data folder (the connection copies its settings).
    explicit TPosSlip(TSlipKind kind);
    ~TPosSlip();
    TPosSlip(const TPosSlip&) = delete;
    TPosSlip& operator=(const TPosSlip&) = delete;

    TSlipKind Kind() const { return kind_; }
    // "tPos_Slip_Detail" or "tPos_Slip_Sum".
    QString Name() const;
    report::Report& Report() { return *report_; }

    // The request the next preparation prints; by default the program's print request.
    void SetRequest(const TSlipRequest& request) {
        request_ = request;
        hasRequest_ = true;
    }
    // What the last preparation read.
    const docs::THeaderRow& Header() const { return header_; }
    bool HeaderFound() const { return headerFound_; }
    // The kind the detail slip read from the number: 1 prints the discount, any other the VAT.
    bool DiscountKind() const { return discountKind_; }

    const report::PageModel& Prepare() { return report_->Prepare(); }

    // Previews (preview true) or prints; the slip then belongs to itself and goes when the preview
    // closes or the print ends (at once when nothing could be shown or printed).
    static void Start(std::unique_ptr<TPosSlip> slip, bool preview, QWidget* parent = nullptr);

private:
    void BuildDetail();
    void BuildSum();
    void BeforePrint();
    void SetText(const char* name, const QString& text);

    TSlipKind kind_;
    std::unique_ptr<report::Report> report_;
    std::unique_ptr<report::TableDataSet> lines_;
    std::unique_ptr<TKVXDatabase> database_;
    TSlipRequest request_;
    bool hasRequest_ = false;
    docs::THeaderRow header_;
    bool headerFound_ = false;
    bool discountKind_ = false;
    std::map<report::Label*, QString> design_;
};

} // namespace prn
