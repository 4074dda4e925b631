// Salesperson results and the staff register. See SalespersonResults.h.
#include "app/reports/SalespersonResults.h"

#include "engine/components/query/KVXQuery.h"
#include "platform/fw/Collate.h"
#include "platform/ui/UiText.h"

#include <algorithm>

namespace reports {

namespace {

// Lists invoices in a date range with each salesperson's commission, totals them, and turns the
// result into a printable report; a separate function prints the staff register. Run and the
// Choose methods only set the basis, scope or name and then go through Load, the one place that
// replaces the rows, the totals and, for all salespeople, the name list. ResultsReport prints what
// the last Load left and does not query again. The outer join keeps invoices that match no
// salesperson.
const char* const kJoin = "select * from  invoice left outer join sale on invoice.sale_no = sale.sale_no ";

// The range condition on the basis's date column, without its leading "where" or "and".
std::string RangeOn(const char* column, const char* tail) {
    // Turns the stored text round so that comparing texts compares dates: "05/03/2567" becomes
    // "25670305", the same form DateKey gives the bounds. The column name and tail are joined in
    // as they stand and must come from the code.
    return std::string(" substring(") + column + " from 7 for 4)+  substring(" + column + " from 4 for 2)+substring(" +
           column + " from 1 for 2)   between :mBegin and :mEnd " + tail;
}

} // namespace

// The total is rounded to four decimals before the rate applies and the product is rounded again.
// A total of 1234.56 at 2.5 percent gives 30.864, which a two-decimal mask shows as 30.86.
fw::Currency Commission(double total, double ratePercent) {
    return fw::Currency::FromDouble(fw::Currency::FromDouble(total).ToDouble() * ratePercent / 100.0);
}

QString ScopeFirstText() {
    return QStringLiteral("ประมวลผลทั้งหมดก่อน หากพบข้อมูลจึงสามารถเลือกเฉพาะรายได้.");
}

QString TSalespersonResults::DateLabel() const {
    return basis_ == DocumentDate ? QStringLiteral("วันที่ส่งของตั้งแต่") : QStringLiteral("วันที่ครบชำระตั้งแต่");
}

// Load returns at once while firstRun_ is set, so the other choices only store their setting until
// this has been called. Going back to all salespeople makes Load rebuild the names for the new
// range.
void TSalespersonResults::Run() {
    firstRun_ = false;
    scope_ = AllSalespeople;
    Load();
}

// A single salesperson can be chosen only if the last load found rows. Otherwise the scope falls
// back to everyone, the list is still loaded, and false tells the caller that the choice was
// refused.
bool TSalespersonResults::ChooseScope(TScope scope) {
    bool ok = true;
    scope_ = scope;
    if (scope == AllSalespeople) {
        names_.clear();
    } else if (!hasRows_) {
        names_.clear();
        scope_ = AllSalespeople;
        ok = false;
    }
    Load();
    return ok;
}

// The other date column can select different documents, so the names are gathered again from all
// salespeople.
void TSalespersonResults::ChooseBasis(TBasis basis) {
    basis_ = basis;
    scope_ = AllSalespeople;
    Load();
}

// Takes effect only in the single-salesperson scope; with all salespeople, Load sets the name back
// to the first in the list.
void TSalespersonResults::ChooseName(const QString& name) {
    name_ = name;
    Load();
}

std::vector<TCommissionRow> TSalespersonResults::Query(bool oneName) const {
    const char* column = basis_ == DocumentDate ? "inv_date" : "due_date";
    std::string sql = kJoin;
    if (oneName)
        sql += " where invoice.sale_name = :mmCust_Name  and " + RangeOn(column, "order by inv_No ");
    else
        sql += " Where " + RangeOn(column, "order by inv_No ");
    // The name is bound only when the statement contains its parameter.
    auto q = oneName ? OpenQuery(database_, sql, {{"mmCust_Name", name_}, {"mBegin", KeyOf(BeginText)},
                                                  {"mEnd", KeyOf(EndText)}})
                     : OpenQuery(database_, sql, {{"mBegin", KeyOf(BeginText)}, {"mEnd", KeyOf(EndText)}});
    std::vector<TCommissionRow> rows;
    for (q->First(); !q->Eof(); q->Next()) {
        TCommissionRow r;
        r.InvNo = Text(*q, "INV_NO");
        r.InvDate = Text(*q, "INV_DATE");
        r.DueDate = Text(*q, "DUE_DATE");
        r.SaleName = Text(*q, "SALE_NAME");
        r.CustName = Text(*q, "CUST_NAME");
        r.SaleNo = Text(*q, "SALE_NO");
        r.Total = Number(*q, "TOTAL");
        // Both joined tables have a SALE_NO; SALE_NO_1 is the one from the sale table and is null
        // when no salesperson matched. This keeps "no rate" apart from a matched salesperson whose
        // rate is null or zero, which reads as 0.
        r.HasRate = !q->FieldByName("SALE_NO_1")->IsNull();
        r.SaleCom = Number(*q, "SALE_COM");
        r.ValueCom = r.HasRate ? Commission(r.Total, r.SaleCom) : fw::Currency();
        rows.push_back(std::move(r));
    }
    q->Close();
    return rows;
}

void TSalespersonResults::Load() {
    if (firstRun_) return;
    const bool one = scope_ == OneSalesperson;
    rows_ = Query(one);
    hasRows_ = !rows_.empty();
    TCurrencySum sales;
    commissionTotal_ = {};
    for (const TCommissionRow& r : rows_) {
        sales.Add(r.Total);
        // Adds the commissions already rounded per row, so the total agrees with the rows rather
        // than with a rate applied to the sales total.
        commissionTotal_ = commissionTotal_ + r.ValueCom;
    }
    salesTotal_ = sales.Total();
    // With one salesperson the rows hold only that name, so the earlier name list and the chosen
    // name are left as they are.
    if (one) return;
    // The names of the same documents in the order the engine sorts them, each once: the rows of
    // the range already hold them, so no second statement reads the range again.
    std::vector<std::string> sorted;
    for (const TCommissionRow& r : rows_)
        if (!r.SaleName.isEmpty()) sorted.push_back(ui::ToCp874(r.SaleName));
    // Sorting works on the code page 874 texts that the collation compares; names it ranks equal
    // keep their document order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const std::string& a, const std::string& b) { return fw::CollateCompare(a, b, false) < 0; });
    names_.clear();
    for (const std::string& n : sorted) {
        const QString name = ui::ToQString(n);
        // Checking against the last name kept is enough for neighbours: A, A, B becomes A, B. The
        // check is on exact text, so names that merely sort alike both stay.
        if (names_.isEmpty() || names_.back() != name) names_ << name;
    }
    name_ = names_.isEmpty() ? QString() : names_.front();
}

std::unique_ptr<TListReport> TSalespersonResults::ResultsReport() const {
    auto r = std::make_unique<TListReport>();
    r->rows.SetFields({"INV_NO", "SALE_NAME", "TOTAL", "SALE_COM", "value_com", "NOTE"});
    // An invoice without a matched salesperson gets an empty rate but a commission of zero.
    for (const TCommissionRow& row : rows_)
        r->rows.AddRow({report::FieldValue::Text(row.InvNo), report::FieldValue::Text(row.SaleName),
                        report::FieldValue::Number(row.Total),
                        row.HasRate ? report::FieldValue::Number(row.SaleCom) : report::FieldValue::Null(),
                        report::FieldValue::Number(row.ValueCom.ToDouble()),
                        report::FieldValue::Text(QStringLiteral("____________________________________"))});
    const char* mask2 = kMoneyMaskShort;
    BuildListLayout(*r, QStringLiteral("ผลงานพนักงานขาย"),
                    {{QStringLiteral("เลขใบสำคัญ"), QStringLiteral("INV_NO"), 0, 28},
                     {QStringLiteral("ชื่อพนักงานขาย"), QStringLiteral("SALE_NAME"), 29, 50},
                     {QStringLiteral("จำนวนเงิน"), QStringLiteral("TOTAL"), 80, 27, mask2, report::Align::Right},
                     {QStringLiteral("อัตราคอมฯ"), QStringLiteral("SALE_COM"), 108, 18, kMoneyMask, report::Align::Center},
                     {QStringLiteral("เงินค่าคอมฯ"), QStringLiteral("value_com"), 127, 25, kMoneyMask, report::Align::Right},
                     {QStringLiteral("หมายเหตุ"), QStringLiteral("NOTE"), 154, 42}});
    r->report.name = QStringLiteral("qMak");
    const QString range = (basis_ == DocumentDate ? QStringLiteral("วันที่ส่งของ ตั้งแต่วันที่ ")
                                                   : QStringLiteral("วันที่ครบชำระ ตั้งแต่วันที่ ")) +
                          BeginText + QStringLiteral(" ถึงวันที่  ") + EndText;
    // Placed at 9, between the title and the rule at 17 that BuildListLayout draws.
    r->report.FindBand(QStringLiteral("PageHeader"))
        ->AddLabel(QStringLiteral("RangeLabel"), 0, 9, 195, range, ThaiFont(), report::Align::Center);
    // The page number stands in the page header; the framed footer holds the totals alone.
    PageNumberInHeader(*r);
    auto* footer = r->report.FindBand(QStringLiteral("PageFooter"));
    footer->Find(QStringLiteral("FootRule"))->visible = false;
    // The footer grows from 9 to 12 to give the totals at 3 room inside the frame.
    footer->height = 12;
    footer->frame = {true, true, true, true};
    footer->AddLabel(QStringLiteral("SalesCaption"), 2, 3, 50, QStringLiteral("รวมเงินที่ขายสินค้า"), ThaiFont());
    // The totals are fixed texts made from the last load, so each page's footer shows the sums of
    // the whole list, not of that page.
    footer->AddLabel(QStringLiteral("SalesTotal"), 52, 3, 35, Money(salesTotal_, mask2), ThaiFont(), report::Align::Right);
    footer->AddLabel(QStringLiteral("ComCaption"), 95, 3, 50, QStringLiteral("รวมเงินค่าคอมมิสชั่น"), ThaiFont());
    footer->AddLabel(QStringLiteral("ComTotal"), 145, 3, 35, Money(commissionTotal_, mask2), ThaiFont(),
                     report::Align::Right);
    return r;
}

// Copies every row into the report before the query closes, so previewing or printing needs no
// open connection. The register is read anew at each call and connects the database if it is
// closed.
std::unique_ptr<TListReport> StaffListReport(TKVXDatabase& database) {
    auto r = std::make_unique<TListReport>();
    r->rows.SetFields({"SALE_NO", "SALE_NAME", "SALE_TEL", "SALE_COM"});
    auto q = OpenQuery(database, "select * from Sale order by sale_Name");
    for (q->First(); !q->Eof(); q->Next()) {
        // The rate prints as a plain number, without a mask.
        const double rate = Number(*q, "SALE_COM");
        // Number reads a null rate as 0, so null is tested separately to leave the cell empty
        // instead of printing a zero.
        r->rows.AddRow({report::FieldValue::Text(Text(*q, "SALE_NO")), report::FieldValue::Text(Text(*q, "SALE_NAME")),
                        report::FieldValue::Text(Text(*q, "SALE_TEL")),
                        q->FieldByName("SALE_COM")->IsNull() ? report::FieldValue::Null()
                                                             : report::FieldValue::Number(rate)});
    }
    q->Close();
    BuildListLayout(*r, QStringLiteral("รายงานพนักงานขาย"),
                    {{QStringLiteral("ที่"), QStringLiteral("#"), 0, 12, {}, report::Align::Right},
                     {QStringLiteral("รหัส"), QStringLiteral("SALE_NO"), 16, 20},
                     {QStringLiteral("ชื่อพนักงานขาย"), QStringLiteral("SALE_NAME"), 38, 80},
                     {QStringLiteral("โทรศัพท์"), QStringLiteral("SALE_TEL"), 120, 40},
                     {QStringLiteral("คอมมิสขั่น"), QStringLiteral("SALE_COM"), 162, 30, {}, report::Align::Right}});
    r->report.name = QStringLiteral("TrepSale");
    return r;
}

} // namespace reports
