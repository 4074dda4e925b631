// The monthly tax reports' logic. See TaxReport.h; the listing's design is in TaxReportLayout.cpp.
#include "app/reports/TaxReport.h"

#include "app/reports/ReportRunner.h"
#include "platform/fw/Fields.h"
#include "platform/ui/UiText.h"

namespace reports {

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The totals bar's mask: two integer digits at least ("05.00", "00.00").
constexpr const char* kBarMask = "##,###,#00.00";

// Fills one configuration per report kind. Whatever a case leaves out keeps the struct's default,
// so Sales and Purchases stay with ByInvType false and CountAndSignOff true.
TTaxReportConfig Make(TTaxKind kind) {
    TTaxReportConfig c;
    c.Kind = kind;
    switch (kind) {
    case TTaxKind::Sales:
        c.ClassName = QStringLiteral("TsTax");
        c.Caption = U(" รายงานภาษีขาย");
        c.MonthCaption = U("ภาษีขายเดือน");
        c.Table = "Invoice";
        c.Group = "2";
        c.Title = U("เอกสารอ้างอิงบัญชีรายงานภาษีขาย");
        c.DateTitle = U("วีนที่");
        c.Alias = "d_tax";
        break;
    case TTaxKind::Purchases:
        c.ClassName = QStringLiteral("TbTax");
        c.Caption = U(" รายงานภาษีซื้อ");
        c.MonthCaption = U("ภาษีซื้อเดือน");
        c.Table = "Order0";
        c.Group = "4";
        c.Title = U("เอกสารอ้างอิงบัญชีรายงานภาษีซื้อ");
        c.DateTitle = U("วันที่");
        c.Alias = "d_ref";
        break;
    case TTaxKind::CreditNotes:
        c.ClassName = QStringLiteral("TcnTax");
        c.Caption = U(" รายงานภาษีลดหนี้");
        c.MonthCaption = U("ภาษีเดือน");
        c.Table = "Invoice";
        c.Group = "0";
        // Switches the selection in Load, so "0" is compared with the whole Inv_Type instead of
        // the fifth character of Inv_No.
        c.ByInvType = true;
        c.Title = U("เอกสารอ้างอิงบัญชีรายงานภาษี (ลดหนี้)");
        c.CountAndSignOff = false;
        c.DateTitle = U("วีนที่");
        c.Alias = "d_tax";
        break;
    }
    return c;
}

} // namespace

// Each configuration is built once and lives until the program ends. TTaxReportLogic keeps only a
// reference to it, so returning a temporary here would leave that reference dangling.
const TTaxReportConfig& TaxReportConfig(TTaxKind kind) {
    static const TTaxReportConfig sales = Make(TTaxKind::Sales);
    static const TTaxReportConfig purchases = Make(TTaxKind::Purchases);
    static const TTaxReportConfig credits = Make(TTaxKind::CreditNotes);
    switch (kind) {
    case TTaxKind::Sales: return sales;
    case TTaxKind::Purchases: return purchases;
    case TTaxKind::CreditNotes: return credits;
    }
    return sales;
}

TTaxReportLogic::TTaxReportLogic(const TTaxReportConfig& config) : config_(config), data_(config.Alias) {
    const std::string today = TodayText();
    month_ = MonthOf(today);
    year_ = YearOf(today);
    grandText_ = Money(0.0, kMoneyMask);
    settings_ = std::make_unique<TKVXQuery>();
    settings_->SetName("Query2");
    settings_->SetDatabaseName(data_.Database().DatabaseName());
    settings_->SetReadOnly(true);
    settings_->SetSQLText("select * from veltasys");
    data_.SetDisplayFormats({{"TOTAL", kMoneyMask}, {"TAX", kMoneyMask}});
    rows_ = std::make_unique<report::FwDataSet>(data_.Query());
    BuildLayout();
}

TTaxReportLogic::~TTaxReportLogic() {
    // An exception leaving a destructor would end the program, so a failing close is swallowed.
    try {
        Close();
    } catch (...) {
    }
}

void TTaxReportLogic::Activate() {
    // Activation can come repeatedly; the second test keeps an open settings query from being
    // opened again.
    if (!processed_ && !settings_->Active()) settings_->Open();
}

void TTaxReportLogic::Process() {
    reportEnabled_ = true;
    // Must be set before Load, which returns at once while the flag is false.
    processed_ = true;
    Load();
}

void TTaxReportLogic::Load() {
    if (!processed_) return;
    TWaitCursor wait;
    const std::string select = config_.ByInvType ? " and Inv_Type = :mgroup" : " and substring(Inv_No from 5 for 1) = :mgroup";
    // The date is matched by position: in "15/03/2567" characters 7 to 10 give the year "2567" and
    // 4 to 5 the month "03". Note that mBegin carries the year and mEnd the month.
    data_.Run({"select Inv_date,Inv_No,Cust_Name,total, tax ", std::string(" FROM ") + config_.Table + " ",
               " Where (substring(Inv_Date from 7 for 4) = :mBegin) ", " and (substring(Inv_Date from 4 for 2)= :mEnd) ",
               select, " order by Inv_No "},
              {{"mBegin", ui::ToCp874(year_)}, {"mEnd", ui::ToCp874(month_)}, {"mgroup", config_.Group}});
    // Every load starts from zero; otherwise the previous month's sums and count would carry over
    // into this one.
    value_.Clear();
    vat_.Clear();
    count_ = 0;
    fw::TField* total = data_.Query().FieldByName("TOTAL");
    fw::TField* tax = data_.Query().FieldByName("TAX");
    // One pass feeds both sums and the count. Rows of 100.00 + 7.00 and 200.00 + 14.00 give value
    // 300.00, VAT 21.00 and grand total 321.00. With no rows the body never runs and the bar shows
    // "00.00".
    data_.ForEachRow([&](fw::TDataSet&) {
        ++count_;
        value_.Add(total->AsFloat());
        vat_.Add(tax->AsFloat());
    });
    countText_ = QString::number(count_) + U("  ใบ");
    valueText_ = Money(ValueTotal(), kBarMask);
    vatText_ = Money(VatTotal(), kBarMask);
    grandText_ = Money(GrandTotal(), kBarMask);
    // Comes last, so that the listener reads texts that all belong to the same load.
    Changed();
}

QString TTaxReportLogic::FooterSentence() const {
    return U("ยอดรวมทั้งสิ้น : ") + grandText_.trimmed() + U(" บาท");
}

void TTaxReportLogic::ShowReport(QWidget* parent) {
    if (!settings_->Active()) settings_->Open();
    // The qualifier is needed: inside the class the plain name finds this member, not the free
    // function. Nothing is reloaded here.
    reports::ShowReport(*layout_, parent);
}

// Closes both queries but leaves the processed flag, totals and texts as they were, and does not
// notify the form.
void TTaxReportLogic::Close() {
    settings_->Close();
    data_.Close();
}

} // namespace reports
