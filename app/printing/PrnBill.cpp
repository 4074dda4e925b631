// The bill and receipt layouts. See PrnBill.h.
//
// Designs, in millimetres from each band's top left corner:
// - the billing note: a page header with the business and the customer, a title band of column
//   captions on the first page, one detail band per document, a page footer with the total, the
//   amount in words and the signature lines;
// - the receipt: the same frame with the customer's address, the captions on every page, and the
//   payment rows and signatures in the footer; its top and left margins come from the settings;
// - the two bill lists (one design): the title and the month title, one detail band per row of
//   the list, a summary with the list's total and a page footer with the page number.
#include "app/printing/PrnBill.h"

#include "app/shell/SettingsRow.h"
#include "app/shell/myVar.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/report/Preview.h"

#include <atomic>

namespace prn {

using namespace report;

namespace {

// The TBillLayout constructor raises this count and the destructor lowers it; it is atomic, so
// layouts made or freed on different threads still count correctly.
std::atomic<int> g_live{0};

// Rows of the two bill lists use this mask, document rows of the note and the receipt use
// kDisplayMoney, and the totals set in BeforePrint use kMoney. Changing one mask leaves the other
// figures as they are.
const char* const kListMoney = "###,###,###.00";
const char* const kMoney = "##,###,##0.00";
const char* const kDisplayMoney = "###,###,##0.00";

// A column that the settings row lacks reads as an empty string, so callers trim or convert the
// result without checking first.
QString SettingOf(const TSettings& settings, const char* column) {
    auto it = settings.find(column);
    return it == settings.end() ? QString() : it->second;
}

FontStyle Eucrosia(double pt, bool bold = false) { return Face("EucrosiaUPC", pt, bold); }

} // namespace

// The dashes are added whatever the length, because mid() past the end gives an empty string:
// "053" becomes "0-53---". Characters after the eleventh are dropped.
QString HyphenatedBillKey(const QString& key) {
    const QChar dash = QLatin1Char('-');
    return key.mid(0, 1) + dash + key.mid(1, 2) + dash + key.mid(3, 2) + dash + key.mid(5, 1) + dash + key.mid(6, 5);
}

QString ThaiMonthName(const QString& month) {
    static const char* const names[] = {"มกราคม",  "กุมภาพันธ์", "มีนาคม",  "เมษายน",  "พฤษภาคม", "มิถุนายน",
                                        "กรกฎาคม", "สิงหาคม",  "กันยายน", "ตุลาคม", "พฤศจิกายน"};
    // The month is compared as two-digit text: m = 4 is formatted as "04", so "04" matches and "4"
    // does not. The table stops at November, and the loop bound must stay equal to its length.
    for (int m = 1; m <= 11; ++m)
        if (month == QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0'))) return QString::fromUtf8(names[m - 1]);
    return QStringLiteral("ธันวาคม");
}

QString BillMonthTitle(const QString& key) {
    // Key "05304200012" has "53" at index 1 and "04" at index 3, which gives "เดือน เมษายน พ.ศ.
    // 2553". The century "25" is fixed text, since the key carries only two digits of the year.
    return QStringLiteral("เดือน ") + ThaiMonthName(key.mid(3, 2)) + QStringLiteral(" พ.ศ. 25") + key.mid(1, 2);
}

QString BillBusinessAddress(const TSettings& settings) {
    QString out = TrimBlank(SettingOf(settings, "OF_ADD1"));
    // The blank is added together with the part, so an empty part leaves no double blank: "12 Main
    // Rd", "", "Bangkok" and "10110" give "12 Main Rd Bangkok 10110".
    for (const char* c : {"OF_ADD2", "OF_ADD4", "OF_ZIP"})
        if (const QString v = TrimBlank(SettingOf(settings, c)); !v.isEmpty()) out += QLatin1Char(' ') + v;
    return out;
}

const char* TBillLayout::Name(TBillLayoutId id) {
    switch (id) {
    case TBillLayoutId::PrnBill1: return "TprnBill1";
    case TBillLayoutId::Receipt: return "TReceipt";
    case TBillLayoutId::BillRE: return "TrBillRE";
    case TBillLayoutId::Pbill1: return "TrPbill1";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point here when an id is added.
    return "";
}

// Builds the bands once and leaves the variable texts, the data set and the receipt's own margins
// to BeforePrint. The snapshot is moved in, so the layout owns its data and needs nothing from the
// window later.
TBillLayout::TBillLayout(TBillLayoutId id, TBillSnapshot snapshot)
    : id_(id), snapshot_(std::move(snapshot)), report_(std::make_unique<report::Report>(QString::fromLatin1(Name(id)))) {
    report_->page = PageSetup::Letter();
    report_->options = {true, true, true};
    switch (id_) {
    case TBillLayoutId::PrnBill1: BuildNote(); break;
    case TBillLayoutId::Receipt: BuildReceipt(); break;
    case TBillLayoutId::BillRE:
    case TBillLayoutId::Pbill1: BuildList(); break;
    }
    // The hook captures this, so the layout must stay at one address while its report can print.
    // Deleting the copy operations also rules out moves, which keeps the pointer valid.
    report_->beforePrint = [this](report::Report&, bool&) { BeforePrint(); };
    // Counted last: if a step above throws, the destructor does not run, and the count has not
    // been raised either.
    ++g_live;
}

TBillLayout::~TBillLayout() { --g_live; }

int TBillLayout::LiveCount() { return g_live; }

// A name that the design lacks is passed over silently, so a renamed or mistyped label shows up
// only as missing text on paper. Keep the names used in BeforePrint in step with the three Build
// methods.
void TBillLayout::SetText(const char* name, const QString& text) {
    if (auto* l = report_->Find<Label>(QString::fromLatin1(name))) l->text = text;
}

// Labels created with {} as their text are the ones BeforePrint fills: 3 to 6, 14, 19, 22 and 26.
// The other captions are fixed here and are not touched again.
void TBillLayout::BuildNote() {
    report::Report& r = *report_;
    r.page.SetMargins(9.906, 9.906, 5.08, 5.08);
    const FontStyle text = Eucrosia(14), bold = Eucrosia(14, true), small = Eucrosia(12);

    Band& h = r.AddBand(BandKind::PageHeader, "PageHeaderBand1", 86.8);
    h.AddLabel("QRLabel1", 90.5, 4.5, 0, QStringLiteral("ใบวางบิล"), Eucrosia(18, true));
    h.AddLabel("QRLabel2", 143.1, 9.0, 0, QStringLiteral("เลขที่"), bold);
    h.AddLabel("QRLabel22", 154.5, 9.0, 34.4, {}, text, Align::Right);
    h.AddLabel("QRLabel21", 143.9, 18.5, 0, QStringLiteral("วันที่   "), bold);
    // BeforePrint does not write to this label, so the note prints a ruled blank after the date
    // caption instead of a date.
    h.AddLabel("QRLabel23", 154.0, 18.3, 0, QStringLiteral("______________________"), text);
    h.AddLabel("QRLabel3", 17.5, 27.2, 171.7, {}, bold);
    h.AddLabel("QRLabel7", 17.5, 37.8, 0, QStringLiteral("ที่อยู่"), text);
    h.AddLabel("QRLabel4", 33.1, 37.8, 155.8, {}, text);
    h.AddLabel("QRLabel8", 17.5, 46.3, 0, QStringLiteral("โทร."), text);
    h.AddLabel("QRLabel5", 32.8, 46.3, 156.1, {}, text);
    h.AddShape("QRShape1", ShapeKind::HorLine, 16.9, 53.5, 171.2, 0.5);
    h.AddLabel("QRLabel9", 17.5, 67.2, 0, QStringLiteral("บริษัท/ห้าง/ร้าน"), text);
    h.AddLabel("QRLabel6", 44.2, 67.2, 137.8, {}, bold);
    h.AddLabel("QRLabel10", 17.5, 75.4, 0, QStringLiteral("ได้รับบิลจาก"), text);
    h.AddLabel("QRLabel14", 38.4, 75.1, 101.1, {}, bold);
    h.AddLabel("QRLabel11", 145.5, 75.9, 0, QStringLiteral("เพื่อเตรียมเบิกจ่าย  ดังนี้"), text);

    Band& t = r.AddBand(BandKind::Title, "TitleBand1", 12.2);
    t.AddShape("QRShape2", ShapeKind::HorLine, 17.5, 0, 174.4, 0.5);
    t.AddLabel("QRLabel12", 21.4, 3.4, 0, QStringLiteral("ที่"), bold);
    t.AddLabel("QRLabel13", 44.7, 3.4, 0, QStringLiteral("เลขที่ใบส่งของ"), bold);
    t.AddLabel("QRLabel15", 85.2, 3.4, 0, QStringLiteral("วันที่สั่งซื้อ"), bold);
    t.AddLabel("QRLabel16", 121.2, 3.4, 0, QStringLiteral("กำหนดชำระ"), bold);
    t.AddLabel("QRLabel17", 170.4, 3.4, 0, QStringLiteral("เป็นเงิน"), bold);
    t.AddShape("QRShape3", ShapeKind::HorLine, 17.5, 10.3, 174.4, 0.5);

    Band& d = r.AddBand(BandKind::Detail, "DetailBand1", 7.7);
    auto& n = d.Add<SysData>("QRExpr1", 13.8, 1.6, 18.0);
    n.data = SysDataKind::DetailNumber;
    n.font = text;
    n.alignment = Align::Center;
    // The field names in these four columns must match the column list that BeforePrint gives its
    // TableDataSet for the note and the receipt. The dates arrive there as text, so only the
    // amount needs a mask.
    d.AddDBText("QRDBText1", 34.9, 1.6, 40.0, "Inv_No", {}, text, Align::Center);
    d.AddDBText("QRDBText2", 77.5, 1.6, 28.8, "Inv_Date", {}, text, Align::Center);
    d.AddDBText("QRDBText3", 115.9, 1.6, 28.1, "Due_Date", {}, text, Align::Center);
    d.AddDBText("QRDBText4", 154.0, 1.6, 28.8, "Sum_Total", kDisplayMoney, text, Align::Right);

    Band& f = r.AddBand(BandKind::PageFooter, "PageFooterBand1", 53.2);
    f.AddShape("QRShape4", ShapeKind::HorLine, 16.1, 2.9, 176.2, 0.5);
    f.AddLabel("QRLabel18", 138.4, 6.9, 0, QStringLiteral("รวมเงิน"), small);
    f.AddLabel("QRLabel19", 154.5, 6.9, 28.3, {}, text, Align::Right);
    f.AddLabel("QRLabel20", 184.7, 6.9, 0, QStringLiteral("บาท"), small);
    f.AddLabel("QRLabel26", 16.7, 6.3, 116.7, {}, Eucrosia(16));
    f.AddShape("QRShape5", ShapeKind::HorLine, 16.1, 14.0, 176.2, 0.5);
    f.AddLabel("QRLabel24", 19.1, 22.8, 0, QStringLiteral("นัดชำระวันที่"), text);
    f.AddShape("QRShape6", ShapeKind::HorLine, 37.8, 26.2, 63.0, 0.5).penStyle = PenStyle::Dot;
    f.AddLabel("QRLabel25", 19.1, 34.7, 0, QStringLiteral("ผู้รับบิล"), text);
    f.AddShape("QRShape7", ShapeKind::HorLine, 31.2, 38.1, 69.3, 0.5).penStyle = PenStyle::Dot;
    f.AddLabel("QRLabel27", 105.8, 34.9, 0, QStringLiteral("ผู้วางบิล"), text);
    f.AddShape("QRShape8", ShapeKind::HorLine, 122.2, 38.1, 61.9, 0.5).penStyle = PenStyle::Dot;
}

// Shares many label names with the note, but not all their roles: QRLabel14 holds the customer's
// address here and the business name there, and the total is in QRLabel34 instead of QRLabel19.
// BeforePrint chooses by id_ for these two.
void TBillLayout::BuildReceipt() {
    report::Report& r = *report_;
    // The top and left values hold only until BeforePrint replaces them from PRN_TOP and PRN_LEFT;
    // the right and bottom margins stay as set here.
    r.page.SetMargins(9.906, 9.906, 5.08, 5.08);
    const FontStyle text = Eucrosia(14), bold = Eucrosia(14, true), small = Eucrosia(12), tiny = Eucrosia(10);

    Band& h = r.AddBand(BandKind::PageHeader, "PageHeaderBand1", 89.7);
    h.AddLabel("QRLabel1", 86.5, 3.4, 0, QStringLiteral("ใบเสร็จรับเงิน"), Eucrosia(18, true));
    h.AddLabel("QRLabel2", 142.9, 4.5, 0, QStringLiteral("เลขที่"), bold);
    h.AddLabel("QRLabel22", 154.3, 4.5, 34.4, {}, text, Align::Right);
    h.AddLabel("QRLabel21", 142.9, 13.8, 0, QStringLiteral("วันที่   "), bold);
    h.AddLabel("QRLabel23", 154.5, 13.5, 0, QStringLiteral("________________________"), text);
    h.AddLabel("QRLabel3", 17.2, 23.6, 171.7, {}, bold);
    h.AddLabel("QRLabel4", 16.9, 34.4, 179.1, {}, small);
    h.AddLabel("QRLabel5", 17.2, 42.9, 178.6, {}, small);
    h.AddShape("QRShape1", ShapeKind::HorLine, 16.7, 49.5, 171.2, 0.5);
    h.AddLabel("QRLabel7", 17.2, 60.6, 0, QStringLiteral("ได้รับเงินจาก"), text);
    h.AddLabel("QRLabel6", 38.6, 60.6, 161.1, {}, text);
    h.AddLabel("QRLabel8", 17.2, 69.8, 0, QStringLiteral("ที่อยู่"), text);
    h.AddLabel("QRLabel14", 25.1, 70.4, 174.6, {}, small);
    h.AddLabel("QRLabel9", 17.2, 80.2, 0, QStringLiteral("ตามใบส่งของ / ใบกำกับภาษี  ดังนี้"), text);

    Band& c = r.AddBand(BandKind::ColumnHeader, "ColumnHeaderBand1", 12.7);
    c.AddShape("QRShape2", ShapeKind::HorLine, 17.2, 0, 174.4, 0.5);
    c.AddLabel("QRLabel12", 21.2, 3.4, 0, QStringLiteral("ที่"), bold);
    c.AddLabel("QRLabel13", 34.7, 3.4, 0, QStringLiteral("เลขที่ใบส่งของ/ใบกำกับภาษี"), bold);
    c.AddLabel("QRLabel15", 84.9, 3.4, 0, QStringLiteral("วันที่สั่งซื้อ"), bold);
    c.AddLabel("QRLabel16", 120.9, 3.4, 0, QStringLiteral("กำหนดชำระ"), bold);
    c.AddLabel("QRLabel17", 170.1, 3.4, 0, QStringLiteral("เป็นเงิน"), bold);
    c.AddShape("QRShape3", ShapeKind::HorLine, 17.2, 10.3, 174.4, 0.5);

    Band& d = r.AddBand(BandKind::Detail, "DetailBand1", 7.9);
    auto& n = d.Add<SysData>("QRExpr1", 13.5, 0.8, 18.0);
    n.data = SysDataKind::DetailNumber;
    n.font = text;
    n.alignment = Align::Center;
    d.AddDBText("QRDBText1", 37.6, 1.3, 36.5, "Inv_No", {}, tiny, Align::Center);
    d.AddDBText("QRDBText2", 79.6, 1.3, 26.5, "Inv_Date", {}, tiny, Align::Center);
    d.AddDBText("QRDBText3", 116.9, 1.3, 27.0, "Due_Date", {}, tiny, Align::Center);
    d.AddDBText("QRDBText4", 152.1, 1.3, 30.7, "Sum_Total", kDisplayMoney, tiny, Align::Right);

    Band& f = r.AddBand(BandKind::PageFooter, "PageFooterBand1", 64.6);
    f.AddShape("QRShape4", ShapeKind::HorLine, 15.9, 2.9, 175.9, 0.5);
    f.AddLabel("QRLabel18", 138.1, 6.9, 0, QStringLiteral("รวมเงิน"), small);
    f.AddLabel("QRLabel34", 152.1, 7.7, 30.7, {}, tiny, Align::Right);
    f.AddLabel("QRLabel20", 184.9, 6.9, 0, QStringLiteral("บาท"), small);
    f.AddLabel("QRLabel26", 16.7, 6.1, 116.7, {}, Eucrosia(16));
    f.AddShape("QRShape5", ShapeKind::HorLine, 15.9, 14.0, 175.9, 0.5);
    // Both helpers take the footer band by reference and are used only inside this method. The
    // boxes share one top and one size, so the payment choices stay on one line and only the left
    // edge is passed.
    const auto box = [&f](const char* name, double left) { f.AddShape(name, ShapeKind::Rectangle, left, 21.3, 4.0, 4.0); };
    const auto dots = [&f](const char* name, double left, double top, double width) {
        f.AddShape(name, ShapeKind::HorLine, left, top, width, 0.5).penStyle = PenStyle::Dot;
    };
    // The boxes and dotted lines of the payment rows stay empty on paper: BeforePrint writes to
    // labels only, and the snapshot carries no payment details.
    box("QRShape6", 16.4);
    f.AddLabel("QRLabel28", 23.3, 20.9, 0, QStringLiteral("เงินสด"), text);
    box("QRShape7", 35.2);
    f.AddLabel("QRLabel29", 42.6, 20.9, 0, QStringLiteral("บัตรเครดิต"), text);
    box("QRShape8", 62.2);
    f.AddLabel("QRLabel30", 69.6, 20.9, 0, QStringLiteral("เช็ค / ดราฟท์     เลขที่"), text);
    dots("QRShape9", 101.9, 24.3, 31.8);
    f.AddLabel("QRLabel31", 135.2, 21.7, 0, QStringLiteral("ธนาคาร"), text);
    dots("QRShape10", 147.6, 24.3, 43.4);
    f.AddLabel("QRLabel32", 25.1, 29.6, 0, QStringLiteral("สาขา"), text);
    dots("QRShape11", 35.5, 34.4, 38.6);
    f.AddLabel("QRLabel33", 82.5, 29.6, 0, QStringLiteral("ลงวันที่"), text);
    dots("QRShape12", 93.4, 34.4, 28.1);
    f.AddLabel("QRLabel35", 128.6, 29.6, 0, QStringLiteral("จำนวนเงิน"), text);
    dots("QRShape13", 143.9, 34.4, 33.6);
    f.AddLabel("QRLabel36", 180.4, 29.6, 0, QStringLiteral("บาท"), text);
    f.AddLabel("QRLabel37", 39.2, 42.6, 0, QStringLiteral("ผู้รับเงิน"), text);
    dots("QRShape14", 52.4, 47.4, 54.5);
    f.AddLabel("QRLabel38", 115.4, 42.6, 0, QStringLiteral("ผู้จัดการ"), text);
    dots("QRShape15", 128.9, 47.4, 55.3);
    // The remark tells the customer that a receipt paid by cheque is complete only once the
    // company has collected the cheque from the bank.
    f.AddLabel("QRLabel39", 24.3, 56.1, 114.8,
               QStringLiteral("หมายเหตุ  : ชำระเงินด้วยเช็ค ใบเสร็จนี้จะสมบูรณ์ต่อเมื่อ บริษัทฯ ได้นำเช็คขึ้นเงินจากธนาคารได้แล้ว"), small);
}

// One method serves both lists, with the supplier flag choosing captions, field names, band
// heights and margins. Positions are written for the customer list and shifted by x, so the
// heading at 79.9 moves to 85.4 on the supplier list.
void TBillLayout::BuildList() {
    report::Report& r = *report_;
    const bool supplier = id_ == TBillLayoutId::Pbill1;
    if (supplier)
        r.page.SetMargins(9.906, 9.906, 5.08, 5.08);
    else
        r.page.SetMargins(10, 10, 10, 10);
    // The supplier list sits a little further right on its narrower margins.
    const double x = supplier ? 5.5 : 0;
    const FontStyle text = Eucrosia(14), bold = Eucrosia(14, true);

    Band& h = r.AddBand(BandKind::PageHeader, "PageHeaderBand1", supplier ? 28.8 : 28.6);
    h.AddLabel("QRLabel1", 79.9 + x, 4.2, 34.4, supplier ? QStringLiteral("รายงานรับ วางบิล") : QStringLiteral("รายงานการ วางบิล"),
               Eucrosia(18, true), Align::Center);
    h.AddLabel("QRLabel9", 68.0 + x, 14.8, 59.5, {}, supplier ? Eucrosia(16) : text, Align::Center);
    h.AddShape("QRShape1", ShapeKind::HorLine, x, 27.2, 188.6, 0.5);

    Band& c = r.AddBand(BandKind::ColumnHeader, "ColumnHeaderBand1", supplier ? 11.1 : 11.9);
    c.AddLabel("QRLabel2", 7.9 + x, 2.1, 0, QStringLiteral("ที่"), bold);
    c.AddLabel("QRLabel3", 39.7 + x, 2.1, 0, QStringLiteral("เลขใบวางบิล"), bold);
    c.AddLabel("QRLabel4", 87.3 + x, 2.1, 0, supplier ? QStringLiteral("ชื่อผู้ขาย") : QStringLiteral("ชื่อลูกค้า"), bold);
    c.AddLabel("QRLabel5", 174.4 + x, 2.1, 0, QStringLiteral("จำนวนเงิน"), bold);
    c.AddShape("QRShape2", ShapeKind::HorLine, x, 9.3, 188.6, 0.5);

    Band& d = r.AddBand(BandKind::Detail, "DetailBand1", supplier ? 8.2 : 7.9);
    auto& n = d.Add<SysData>("QRSysData1", 4.0 + x, 0, 10.8);
    n.data = SysDataKind::DetailNumber;
    n.font = text;
    n.alignment = Align::Center;
    d.AddDBText("QRDBText1", 33.1 + x, 0, 33.3, "p_Bill", {}, text, Align::Center);
    // The bound names differ between the two lists and must be the same as those in the
    // TableDataSet that BeforePrint builds for the same id_. A change here needs the same change
    // there.
    d.AddDBText("QRDBText2", 87.0 + x, 0, 71.7, supplier ? "mCustname" : "CUST_NAME", {}, text);
    d.AddDBText("QRDBText3", 163.0 + x, 0, 26.7, supplier ? "s_total" : "SUM_TOTAL", kListMoney, text, Align::Right);

    Band& s = r.AddBand(BandKind::Summary, "SummaryBand1", supplier ? 17.2 : 10.3);
    s.AddShape("QRShape3", ShapeKind::HorLine, x, 0, 190.0, 0.5);
    s.AddLabel("QRLabel10", 133.9 + x, 2.1, 0, QStringLiteral("รวมเป็นเงิน"), bold);
    // The total is not added up from the printed rows. BeforePrint puts snapshot_.Total here, so
    // the window must hand over a total that belongs to its list.
    s.AddLabel("QRLabel11", 156.6 + x, 2.1, 32.8, {}, text, Align::Right);
    s.AddShape("QRShape4", ShapeKind::HorLine, x, 8.2, 190.0, 0.5);

    Band& f = r.AddBand(BandKind::PageFooter, "PageFooterBand1", supplier ? 13.8 : 8.2);
    f.AddShape("QRShape5", ShapeKind::HorLine, 3.2 + x, 3.7, 165.9, 0.5);
    f.AddLabel("QRLabel6", 171.4 + x, 0.5, 0, QStringLiteral("หน้า"), text);
    auto& page = f.Add<SysData>("QRSysData2", 179.9 + x, 0.5, 9.3);
    page.data = SysDataKind::PageNumber;
    page.font = text;
    page.alignment = Align::Right;
}

// Runs as the report's beforePrint hook and fills the design from the snapshot. The lists need no
// business header, so their branch returns before any settings are read or a connection is made;
// the note and the receipt go on to both.
void TBillLayout::BeforePrint() {
    const QString money = QString::fromLatin1(kMoney);
    if (id_ == TBillLayoutId::BillRE || id_ == TBillLayoutId::Pbill1) {
        const bool supplier = id_ == TBillLayoutId::Pbill1;
        // Assigning rows_ frees the data set of an earlier run, to which report_->dataSet may
        // still point. The pointer therefore has to be set again in the same pass, as it is after
        // the loop.
        rows_ = std::make_unique<TableDataSet>(supplier ? QStringList{"p_Bill", "mCustname", "s_total"}
                                                        : QStringList{"p_Bill", "CUST_NAME", "SUM_TOTAL"});
        // Values go in by position, in the order of the column list above: key, name, amount.
        for (const TBillListRow& row : snapshot_.List)
            rows_->AddRow({FieldValue::Text(row.Key), FieldValue::Text(row.Name), FieldValue::Number(row.Amount)});
        report_->dataSet = rows_.get();
        SetText("QRLabel9", BillMonthTitle(snapshot_.CurrentKey));
        SetText("QRLabel11", FormatFloat(money, snapshot_.Total.ToDouble()));
        return;
    }

    // The business header, from the settings row over a connection of the layout's own.
    if (fixedSettings_) {
        settings_ = *fixedSettings_;
    } else {
        TProgramState& state = ProgramState();
        // The connection object is created at the first run and kept for later ones. The receipt
        // and the note pass different base names, "d_pr" and "d_pb".
        if (!database_) {
            database_ = std::make_unique<TKVXDatabase>();
            database_->SetDatabaseName(WindowDatabaseName(id_ == TBillLayoutId::Receipt ? "d_pr" : "d_pb"));
        }
        // Applied at each run and not just on creation, so a later print uses the connection
        // settings that the program state holds by then.
        state.ApplyDatabaseSettings(*database_);
        settings_ = settings_sql::ReadRow(*database_);
        // Closed as soon as the row has been copied into settings_, so an open preview does not
        // hold the connection.
        database_->Close();
    }
    if (id_ == TBillLayoutId::Receipt) {
        // The stored text is taken as millimetres, like the rest of the page setup. Text that is
        // missing or not a number converts to 0, which puts the receipt at the paper's edge on
        // that side.
        report_->page.topMargin = SettingOf(settings_, "PRN_TOP").toDouble();
        report_->page.leftMargin = SettingOf(settings_, "PRN_LEFT").toDouble();
    }
    // The blank is added after trimming, so the name ends in exactly one, both in the heading and
    // in the note's QRLabel14.
    const QString name = TrimBlank(SettingOf(settings_, "OF_NAME")) + QLatin1Char(' ');
    SetText("QRLabel3", name);
    SetText("QRLabel4", BillBusinessAddress(settings_));
    SetText("QRLabel5", ContactLine(settings_, true));
    SetText("QRLabel14", id_ == TBillLayoutId::Receipt ? snapshot_.Address : name);
    SetText("QRLabel6", snapshot_.CurrentName);
    SetText("QRLabel22", HyphenatedBillKey(snapshot_.CurrentKey));
    // The two designs keep the total under different names, and SetText would ignore the wrong one
    // without a sign. The words in QRLabel26 are made from the same Currency value, not from the
    // formatted text.
    SetText(id_ == TBillLayoutId::Receipt ? "QRLabel34" : "QRLabel19", FormatFloat(money, snapshot_.Total.ToDouble()));
    SetText("QRLabel26", AmountInWords(snapshot_.Total));

    rows_ = std::make_unique<TableDataSet>(QStringList{"Inv_No", "Inv_Date", "Due_Date", "Sum_Total"});
    for (const TBillDocument& doc : snapshot_.Documents)
        rows_->AddRow({FieldValue::Text(doc.InvNo), FieldValue::Text(doc.InvDate), FieldValue::Text(doc.DueDate),
                       FieldValue::Number(doc.SumTotal)});
    report_->dataSet = rows_.get();
}

// The layout must not be null, since its report is used at once. Ownership leaves the smart
// pointer here, and the callback becomes the one place that deletes the layout.
void TBillLayout::Start(std::unique_ptr<TBillLayout> layout, QWidget* parent) {
    TBillLayout* self = layout.release();
    // The callback may already have run when this call returns, if nothing could be shown, so self
    // must not be used after it. Deleting the layout also frees the report that was passed by
    // reference.
    StartAndRelease(*self->report_, [self] { delete self; }, true, parent);
}

} // namespace prn
