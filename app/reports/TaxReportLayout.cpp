// The monthly tax reports' printed listing: Letter portrait, 10-mm margins. A page header with the
// title, the note that the listing is for reference only, the business and its tax number and the
// page number; a framed column header; one detail line per document; and a framed page footer on
// every page with the month's totals (the same on every page, not page sums) and, for the sales
// and purchase reports, the document count and the accountant's sign-off.
#include "app/printing/PrnLayout.h"
#include "app/reports/TaxReport.h"
#include "platform/fw/Fields.h"
#include "platform/ui/UiText.h"

namespace reports {

using namespace report;

namespace {

// The literals in this file are UTF-8 Thai text, so they are decoded as UTF-8 here; a Latin-1
// conversion would garble them.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Shared by the TOTAL and TAX columns of the detail band. It is plain ASCII, which is why
// fromLatin1 is enough where it is used.
const char* const kAmountMask = "##,###,##0.00";

// Column places (millimetres from the left margin).
constexpr double kDateLeft = 0, kDateWidth = 24;
// Each column starts at least a millimetre after the one before ends, so neighbouring texts do not
// touch: the date ends at 24 and this one starts at 25, ending at 55 before the name at 57.
constexpr double kNoLeft = 25, kNoWidth = 30;
constexpr double kNameLeft = 57, kNameWidth = 72;
constexpr double kTotalLeft = 130, kTotalWidth = 32;
constexpr double kTaxLeft = 163, kTaxWidth = 32;
// The Letter sheet is 215.9 mm wide; less two margins of 10 mm that leaves 195.9. The tax column
// ends at 163 + 32 = 195, just inside it. Changing the margins in BuildLayout means changing this
// too.
constexpr double kWidth = 195.9;

} // namespace

// Builds the bands once, with empty labels wherever the text depends on the month or the settings.
// LayoutBeforePrint finds those labels by name and fills them, so a label renamed here must be
// renamed there as well.
void TTaxReportLogic::BuildLayout() {
    layout_ = std::make_unique<Report>(config_.ClassName == QStringLiteral("TbTax") ? QStringLiteral("qbTAX")
                                                                                   : QStringLiteral("qsTAX"));
    Report& r = *layout_;
    r.page = PageSetup::Letter();
    r.page.SetMargins(10, 10, 10, 10);
    // The report gets a bare pointer and does not own the rows. rows_ must be set before this
    // runs, and replacing it later would leave the layout pointing at the old object.
    r.dataSet = rows_.get();
    const FontStyle text = prn::Face("EucrosiaUPC", 14), bold = prn::Face("EucrosiaUPC", 14, true),
                    heading = prn::Face("EucrosiaUPC", 16, true), number = prn::Face("CordiaUPC", 14);

    Band& h = r.AddBand(BandKind::PageHeader, "PageHeaderBand1", 34);
    h.AddLabel("QRLabelTitle", 0, 0, kWidth, config_.Title, prn::Face("EucrosiaUPC", 20, true), Align::Center);
    h.AddLabel("QRLabelNote", 0, 9, kWidth, U("(ใช้อ้างอิงเท่านั้น ไม่สามารถยื่นหน่วยราชการโดยตรงได้)"),
               prn::Face("EucrosiaUPC", 12), Align::Center);
    h.AddLabel("QRLabel3", 0, 16, 0, U("ชื่อสถานประกอบการ"), bold);
    h.AddLabel("QRLabelName", 35, 16, 120, {}, text);
    h.AddLabel("QRLabel5", 0, 23, 0, U("เลขประจำตัวผู้เสียภาษี"), bold);
    h.AddLabel("QRLabelTaxId", 35, 23, 80, {}, text);
    h.AddLabel("QRLabel6", 170, 23, 0, U("หน้า"), bold);
    h.Add<SysData>("QRSysData1", 180, 23, 15).font = text;

    Band& ch = r.AddBand(BandKind::ColumnHeader, "ColumnHeaderBand1", 9);
    ch.frame.top = ch.frame.bottom = true;
    ch.AddLabel("QRLabel7", kDateLeft, 1, kDateWidth, U("วัน/เดือน/ปี"), heading, Align::Center);
    ch.AddLabel("QRLabel8", kNoLeft, 1, kNoWidth, U("เลขใบสำคัญ"), heading, Align::Center);
    ch.AddLabel("QRLabel9", kNameLeft, 1, kNameWidth, U("รายการ"), heading);
    ch.AddLabel("QRLabel10", kTotalLeft, 1, kTotalWidth, U("มูลค่าสินค้า/บริการ"), heading, Align::Right);
    ch.AddLabel("QRLabel11", kTaxLeft, 1, kTaxWidth, U("ภาษีมูลค่าเพิ่ม"), heading, Align::Right);

    // INV_DATE, INV_NO and CUST_NAME print without a mask, as the fields hold them; just the two
    // amounts are formatted, right-aligned under their headings.
    Band& d = r.AddBand(BandKind::Detail, "DetailBand1", 6.5);
    d.AddDBText("QRDBText1", kDateLeft, 0, kDateWidth, QStringLiteral("INV_DATE"), {}, text, Align::Center);
    d.AddDBText("QRDBText2", kNoLeft, 0, kNoWidth, QStringLiteral("INV_NO"), {}, text, Align::Center);
    d.AddDBText("QRDBText3", kNameLeft, 0, kNameWidth, QStringLiteral("CUST_NAME"), {}, text);
    d.AddDBText("QRDBText4", kTotalLeft, 0, kTotalWidth, QStringLiteral("TOTAL"), QString::fromLatin1(kAmountMask),
                number, Align::Right);
    d.AddDBText("QRDBText5", kTaxLeft, 0, kTaxWidth, QStringLiteral("TAX"), QString::fromLatin1(kAmountMask), number,
                Align::Right);

    // The totals row needs 9 mm. With the second row of count and sign-off, whose texts start at
    // 10 mm, the band grows to 22 mm to hold it.
    Band& f = r.AddBand(BandKind::PageFooter, "PageFooterBand1", config_.CountAndSignOff ? 22 : 9);
    f.frame.top = f.frame.bottom = true;
    // The sentence may run to 110 mm, stopping short of the total's caption at 112.
    f.AddLabel("QRLabelSum", 0, 1, 110, {}, bold);
    f.AddLabel("QRLabel12", 112, 1, 0, U("รวม"), bold);
    f.AddLabel("QRLabelTotal", kTotalLeft, 1, kTotalWidth, {}, number, Align::Right);
    f.AddLabel("QRLabelTax", kTaxLeft, 1, kTaxWidth, {}, number, Align::Right);
    if (config_.CountAndSignOff) {
        f.AddLabel("QRLabel13", 0, 10, 0, U("จำนวนเอกสารใบสำคัญ "), text);
        f.AddLabel("QRLabelCount", 32, 10, 25, {}, text);
        f.AddLabel("QRLabel14", 60, 10, 0, U("ได้รับเอกสารครบตามจำนวน  ถูกต้องแล้ว "), text);
        // The signature line runs from 125 to 170 mm, and the caption follows it at 172. It sits
        // at 16 mm, lower than the tops of the texts beside it at 10, so that it falls near their
        // foot.
        f.AddShape("QRShape1", ShapeKind::HorLine, 125, 16, 45, 0.3);
        f.AddLabel("QRLabel15", 172, 10, 0, U("พนักงานบัญชี"), text);
    }

    // The lambda keeps this object's address, so the logic must stay alive and in place for as
    // long as the layout can print. The flag that the report passes is left as it came.
    r.beforePrint = [this](Report&, bool&) { LayoutBeforePrint(); };
}

void TTaxReportLogic::LayoutBeforePrint() {
    // Works on layout_, so BuildLayout must have run first.
    Report& r = *layout_;
    for (const auto& band : r.Bands()) band->color = Qt::white;
    auto set = [&r](const char* name, const QString& text) {
        // A name with no label is passed over. That matters for QRLabelCount, which exists just
        // when the configuration asks for the count and sign-off.
        if (auto* l = r.Find<Label>(QString::fromLatin1(name))) l->text = text;
    };
    // With the settings table closed or empty there is no row to read, so the business name and
    // tax number print blank rather than keep the text of an earlier run.
    const bool settings = settings_->Active() && !settings_->IsEmpty();
    set("QRLabelName", settings ? ui::ToQString(settings_->FieldByName("OF_NAME")->AsString()) : QString());
    set("QRLabelTaxId", settings ? ui::ToQString(settings_->FieldByName("OF_TAXID")->AsString()) : QString());
    set("QRLabelTotal", valueText_);
    set("QRLabelTax", vatText_);
    set("QRLabelSum", FooterSentence());
    set("QRLabelCount", countText_);
}

} // namespace reports
