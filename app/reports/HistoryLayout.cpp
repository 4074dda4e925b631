// The histories' printed list (QrPro1): Letter portrait, margins top 5, bottom 10, left 10 and
// right 12 mm, two-sided. A page header with the title, the range, and the column headings
// between two lines; a detail line per row; a summary with the value sum between two lines; a
// page footer with the page number.
#include "app/printing/PrnLayout.h"
#include "app/reports/History.h"
#include "app/reports/ReportRunner.h"

namespace reports {

using namespace report;

namespace {

// Lays out the printed history once and fills in its changing texts each time it is shown.
// BuildLayout creates the report in layout_ and points it at rows_, so rows_ must exist first and
// stay alive while the report is used. ShowReport then finds labels by name and sets the title,
// range and total from the current state, so it needs BuildLayout to have run and the names in
// both methods to match.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Letter width in millimetres less the left and right margins, 193.9 in all. It must change
// together with the SetMargins call below.
constexpr double kWidth = 215.9 - 10 - 12;

} // namespace

void THistoryLogic::BuildLayout() {
    layout_ = std::make_unique<Report>(QStringLiteral("QrPro1"));
    Report& r = *layout_;
    r.page = PageSetup::Letter();
    r.page.SetMargins(5, 10, 10, 12);
    r.duplex = true;
    r.dataSet = rows_.get();
    const bool product = config_.Key == THistoryKey::Product;
    const FontStyle text = prn::Face("EucrosiaUPC", 14), bold = prn::Face("EucrosiaUPC", 14, true),
                    number = prn::Face("CordiaUPC", 14);

    Band& h = r.AddBand(BandKind::PageHeader, "PageHeaderBand1", 30);
    h.AddLabel("QRLabelTitle", 0, 0, kWidth, {}, prn::Face("EucrosiaUPC", 18, true));
    h.AddLabel("QRLabelRange", 0, 9, kWidth, {}, text);
    h.AddShape("QRShape1", ShapeKind::HorLine, 0, 17, kWidth, 0.3);
    // For the party history this heading is provisional; beforePrint replaces it.
    h.AddLabel("QRLabelKey", 0, 19, 40, product ? U("รหัสสินค้า") : U("ชื่อผู้ขาย"), bold);
    h.AddLabel("QRLabel4", 42, 19, 56, U("ชื่อสินค้า"), bold);
    h.AddLabel("QRLabel5", 100, 19, 26, U("เลขใบสำคัญ"), bold, Align::Center);
    h.AddLabel("QRLabel6", 127, 19, 20, U("วันที่"), bold, Align::Center);
    h.AddLabel("QRLabel7", 148, 19, 16, U("จำนวน"), bold, Align::Right);
    h.AddLabel("QRLabel8", 165, 19, 28, U("ราคา"), bold, Align::Right);
    h.AddShape("QRShape2", ShapeKind::HorLine, 0, 27, kWidth, 0.3);

    // Each field repeats the x position and width of its heading above, so the two must be moved
    // together. The last column ends at 165 + 28 = 193, just inside the 193.9 width.
    Band& d = r.AddBand(BandKind::Detail, "DetailBand1", 6.5);
    d.AddDBText("QRDBTextKey", 0, 0, 40, product ? QStringLiteral("PRO_NO") : QStringLiteral("CUST_NAME"), {}, text);
    d.AddDBText("QRDBTextName", 42, 0, 56, QStringLiteral("PRO_NAME"), {}, text);
    d.AddDBText("QRDBTextNo", 100, 0, 26, QStringLiteral("INV_NO_1"), {}, text, Align::Center);
    d.AddDBText("QRDBTextDate", 127, 0, 20, QStringLiteral("INV_DATE"), {}, text, Align::Center);
    d.AddDBText("QRDBTextQty", 148, 0, 16, QStringLiteral("PRO_QTY"), QStringLiteral("###,###,##0.00"), number,
                Align::Right);
    d.AddDBText("QRDBTextPrice", 165, 0, 28, QStringLiteral("m_price"), QStringLiteral("###,###,##0.00"), number,
                Align::Right);

    Band& s = r.AddBand(BandKind::Summary, "SummaryBand1", 10);
    s.AddShape("QRShape3", ShapeKind::HorLine, 0, 0.5, kWidth, 0.3);
    s.AddLabel("QRLabel9", 120, 2, 0, U("รวมเงิน"), bold);
    s.AddLabel("QRLabelTotal", 150, 2, 43, {}, number, Align::Right);
    s.AddShape("QRShape4", ShapeKind::HorLine, 0, 9, kWidth, 0.3);

    Band& f = r.AddBand(BandKind::PageFooter, "PageFooterBand1", 7);
    f.AddShape("QRShape5", ShapeKind::HorLine, 0, 0.5, kWidth, 0.3);
    const FontStyle small = prn::Face("EucrosiaUPC", 10);
    // The word starts at 168.9 and the number at 178.9; with its width of 15 the number ends
    // exactly at the right margin.
    f.AddLabel("QRLabel10", kWidth - 25, 1.5, 0, U("หน้า"), small);
    f.Add<SysData>("QRSysData1", kWidth - 15, 1.5, 15).font = small;

    // The layout is built once, but the party's heading can change with the kind, so it is read
    // again for each print.
    r.beforePrint = [this, product](Report& rep, bool&) {
        for (const auto& band : rep.Bands()) band->color = Qt::white;
        if (!product) rep.Find<Label>(QStringLiteral("QRLabelKey"))->text = NameTitle();
    };
}

void THistoryLogic::ShowReport(QWidget* parent) {
    Report& r = *layout_;
    const QString title = kind_ == 1 ? U(" ประวัติการขาย") : U(" ประวัติการซื้อ");
    r.Find<Label>(QStringLiteral("QRLabelTitle"))->text = title;
    QString range = U(" ระหว่างวันที่ ") + QString::fromLatin1(range_.From.c_str()) + U(" ถึงวันที่ ") +
                    QString::fromLatin1(range_.To.c_str());
    // The product history repeats the title in front of the range, on the second line.
    if (config_.Key == THistoryKey::Product) range.prepend(title);
    r.Find<Label>(QStringLiteral("QRLabelRange"))->text = range;
    // A sum of zero or less prints as a blank, not as an amount.
    r.Find<Label>(QStringLiteral("QRLabelTotal"))->text =
        ValueSum() > fw::Currency{} ? Money(ValueSum(), kMoneyMaskShort) : QString();
    // The qualifier is needed: inside this method the plain name finds the member ShowReport and
    // hides the free function.
    reports::ShowReport(r, parent);
}

} // namespace reports
