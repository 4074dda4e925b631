#pragma once
// The bill and receipt layouts of the two billing windows: the billing note and the receipt of
// one customer bill, the list of customer bills and the list of supplier bills. None of them
// reads documents itself: the billing window that starts one hands it a snapshot of what it shows
// (the bill's documents or the bill list, the list's current row, the total and the receipt's
// address), so that a layout always prints the window that started it, whatever that window does
// afterwards. The billing note and the receipt open their own connection only to read the
// business header from the settings row.
//
// Invariants:
// - The preparation runs at every print or preview and starts from the design.
// - Totals arrive as currency and print with the money mask; the words read the total rounded to
//   two decimals.
// - A started layout is previewed and frees itself when the preview closes (TBillLayout::Start).
#include "app/printing/PrnLayout.h"
#include "platform/fw/Currency.h"
#include "platform/report/Report.h"

#include <QString>

#include <memory>
#include <vector>

class TKVXDatabase;
class QWidget;

namespace prn {

enum class TBillLayoutId {
    PrnBill1,  // the billing note "ใบวางบิล"
    Receipt,   // the receipt "ใบเสร็จรับเงิน"
    BillRE,    // the list of customer bills
    Pbill1     // the list of supplier bills
};

// One document of a bill, as the billing window lists it.
struct TBillDocument {
    QString InvNo;
    QString InvDate;
    QString DueDate;
    double SumTotal = 0;
};

// One row of a bill list: the billing key, the party's name and the amount.
struct TBillListRow {
    QString Key;
    QString Name;
    double Amount = 0;
};

// What a billing window hands the layout it starts.
struct TBillSnapshot {
    std::vector<TBillDocument> Documents;  // the bill's documents (billing note, receipt)
    std::vector<TBillListRow> List;        // the bill list (the two lists)
    QString CurrentName;                   // the bill list's current row: the party's name
    QString CurrentKey;                    // ... and its billing key
    fw::Currency Total;                    // the bill's total, or the list's total
    QString Address;                       // the receipt's customer address
};

// The billing key "05304200012" cut as "0-53-04-2-00012": characters 1, 2-3, 4-5, 6 and 7-11
// (a short key gives what it has).
QString HyphenatedBillKey(const QString& key);
// The Thai name of a month "01" to "11"; any other text gives December's.
QString ThaiMonthName(const QString& month);
// "เดือน " + the month's name + " พ.ศ. 25" + the year digits, from a billing key.
QString BillMonthTitle(const QString& key);
// The business address of the bill headers: each part trimmed, the later ones only when not empty.
QString BillBusinessAddress(const TSettings& settings);

class TBillLayout {
public:
    TBillLayout(TBillLayoutId id, TBillSnapshot snapshot);
    ~TBillLayout();
    TBillLayout(const TBillLayout&) = delete;
    TBillLayout& operator=(const TBillLayout&) = delete;

    // Layouts alive in the process.
    static int LiveCount();
    // The layout's class name ("TprnBill1", "TReceipt", "TrBillRE", "TrPbill1").
    static const char* Name(TBillLayoutId id);

    TBillLayoutId Id() const { return id_; }
    report::Report& Report() { return *report_; }
    const TBillSnapshot& Snapshot() const { return snapshot_; }
    // Takes this settings row instead of reading it (tests of a business header).
    void SetSettings(const TSettings& settings) { fixedSettings_ = std::make_unique<TSettings>(settings); }
    const TSettings& Settings() const { return settings_; }

    // Runs the preparation and paginates (an engine error raises).
    const report::PageModel& Prepare() { return report_->Prepare(); }

    // Previews the layout, which then belongs to itself and is freed when the preview closes (at
    // once when nothing could be shown).
    static void Start(std::unique_ptr<TBillLayout> layout, QWidget* parent = nullptr);

private:
    void BuildNote();
    void BuildReceipt();
    void BuildList();
    void BeforePrint();
    void SetText(const char* name, const QString& text);

    TBillLayoutId id_;
    TBillSnapshot snapshot_;
    std::unique_ptr<report::Report> report_;
    std::unique_ptr<report::TableDataSet> rows_;
    std::unique_ptr<TKVXDatabase> database_;
    std::unique_ptr<TSettings> fixedSettings_;
    TSettings settings_;
};

} // namespace prn
