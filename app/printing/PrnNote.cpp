// The credit-note layout TPrnNOTE8_1_1: a Letter page of the sale family (business header, party
// box, logo, margins, stationery mode, amount in words) whose lines name the tax invoice each one
// corrects and its date, and whose footer prints the former value of those invoices, the correct
// value, the credited value, the VAT and the net total instead of the sale's totals.
//
// The totals are the credit-note screen's (docs::CreditTotals), computed from the lines and the
// referenced invoices' values at every print; the header's stored totals are never read. The
// amount in words is that of the net total without its sign (a credit note's net total is
// negative; one with positive lines reads its amount the same way).
#include "app/printing/PrnLayout.h"

#include "platform/ui/UiText.h"

namespace prn {

using namespace report;

namespace {

// Pen colour for the five shapes listed in kCreditFrames. The dotted signature rules keep their
// default colour.
const QColor kFrame(64, 128, 128);
const char* const kMoney = "##,###,##0.00";

// These lists are the groups PrepareCredit shows or hides together. Each entry must match the name
// given to the element in BuildCredit, so renaming an element means changing both places.
const std::initializer_list<const char*> kCreditFrames = {"QRShape10", "QRShape3", "QRShape4", "QRShape7", "QRShape6"};
const std::initializer_list<const char*> kLineCaptions = {"QRLabel41", "QRLabel14", "QRLabel7",  "QRLabel9", "QRLabel8",
                                                          "QRLabel37", "QRLabel10", "QRLabel11", "QRLabel12"};
// Used when LINE1 is "0". The "1" branch does not show this list, because QRShape15 has to stay
// hidden along with its caption.
const std::initializer_list<const char*> kCreditSignatureLines = {"QRShape5", "QRShape11", "QRShape15", "QRShape2"};
const std::initializer_list<const char*> kCreditPaymentLines = {"QRLabel32", "QRLabel33", "QRLabel39", "QRLabel34",
                                                                "QRLabel35"};

} // namespace

// Lays out the design. Labels created with {} as their text are empty slots that the preparation
// fills by name, and the AddDBText elements name columns of the line rows. Changing an element's
// name here therefore breaks its lookup in PrepareCredit, not the build.
void TPrnLayout::BuildCredit() {
    report::Report& r = *report_;
    r.page = PageSetup::Letter();
    r.page.SetMargins(1.27, 9.906, 5.08, 5.08);
    const FontStyle caption = Face("EucrosiaUPC", 14, true), text = Face("EucrosiaUPC", 14),
                    number = Face("CordiaUPC", 12), big = Face("EucrosiaUPC", 16, true), detail = Face("EucrosiaUPC", 12);

    Band& h = r.AddBand(BandKind::PageHeader, "DetailBand1", 80.4);
    // PrepareCredit also needs QRImage1, QRLabel1, QRLabel20 and QRLabel27, which none of the
    // lines below create. It dereferences the QRImage1 lookup directly, so that image has to be in
    // the design.
    AddLetterHead(h);
    h.AddShape("QRShape10", ShapeKind::Rectangle, 0.3, 40.2, 205.1, 27.5).penColor = kFrame;
    // Separates the party on the left from the date, number and salesman fields, which start at
    // 136.5. It runs from 40.5 for 27.0 and so ends at 67.5, exactly where the caption box
    // QRShape4 begins.
    Shape& div = h.AddShape("QRShape3", ShapeKind::VertLine, 133.9, 40.5, 0.5, 27.0);
    div.penColor = kFrame;
    div.penWidthPx = 2;
    h.AddLabel("QRLabel6", 2.6, 41.8, 0, QStringLiteral("รหัสลูกค้า"), caption);
    h.AddLabel("QRLabel4", 2.6, 47.1, 0, QStringLiteral("ชื่อลูกค้า"), caption);
    h.AddLabel("QRLabel5", 3.2, 53.2, 0, QStringLiteral("ที่อยู่"), caption);
    h.AddLabel("QRDBText1", 18.3, 41.8, 110, {}, text);
    h.AddLabel("QRDBText2", 18.3, 47.1, 119.6, {}, text);
    // QRLabel13 and QRLabel18 take the party's address. PrepareCredit does not write them itself;
    // they are left to PrepareLetterHead.
    h.AddLabel("QRLabel13", 17.7, 53.2, 115, {}, text);
    h.AddLabel("QRLabel18", 17.7, 59.3, 115, {}, text);
    h.AddLabel("QRLabel3", 136.5, 42.1, 0, QStringLiteral("วันที่"), caption);
    h.AddLabel("QRLabel2", 136.5, 47.1, 0, QStringLiteral("เลขที่"), caption);
    h.AddLabel("QRLabel17", 136.8, 52.9, 0, QStringLiteral("พนักงาน"), caption);
    h.AddLabel("QRDBText4", 165.0, 41.5, 36, {}, text, Align::Center);
    h.AddLabel("QRLabel57", 165.0, 47.4, 36, {}, text, Align::Center);
    h.AddLabel("QRDBText5", 165.0, 53.2, 36, {}, text, Align::Center);
    // Hidden from the start, and PrepareCredit also empties its text after the stationery step, so
    // no percent sign appears here whatever LINE1 says.
    h.AddLabel("QRLabel36", 128.0, 59.3, 4, QStringLiteral("%"), text).visible = false;
    // The column captions sit in the page header rather than in a band of their own, so they
    // repeat with it. The box ends at 67.5 + 11.4 = 78.9, inside the band's 80.4.
    h.AddShape("QRShape4", ShapeKind::Rectangle, 0.3, 67.5, 205.1, 11.4).penColor = kFrame;
    h.AddLabel("QRLabel41", 3.2, 70.4, 0, QStringLiteral("อ้างถึงใบสำคัญ"), caption);
    h.AddLabel("QRLabel14", 32.3, 70.4, 0, QStringLiteral("วันที่"), caption);
    h.AddLabel("QRLabel7", 45.8, 70.4, 0, QStringLiteral("รหัสสินค้า"), caption);
    h.AddLabel("QRLabel9", 72.8, 70.4, 0, QStringLiteral("รายการ"), caption);
    h.AddLabel("QRLabel8", 118.0, 70.4, 12.7, QStringLiteral("จำนวน"), caption, Align::Right);
    h.AddLabel("QRLabel37", 140.0, 70.4, 12.0, QStringLiteral("หน่วย"), caption, Align::Center);
    h.AddLabel("QRLabel10", 150.0, 70.4, 26.0, QStringLiteral("ราคา/หน่วย"), caption, Align::Right);
    h.AddLabel("QRLabel11", 177.0, 70.4, 0, QStringLiteral("ลด%"), caption);
    h.AddLabel("QRLabel12", 183.9, 70.4, 20.6, QStringLiteral("จำนวนเงิน"), caption, Align::Right);

    // One row per line, always.
    Band& d = r.AddBand(BandKind::Detail, "QRBand2", 6.35);
    // The first two columns identify the corrected invoice: INV_REF is its number, and P_BILL
    // stands under the date caption. The lefts of these columns follow the captions above, so move
    // both together.
    d.AddDBText("QRDBText17", 3.4, 0, 22.5, "INV_REF", {}, detail);
    d.AddDBText("QRDBText11", 26.2, 0, 18.8, "P_BILL", {}, detail, Align::Center);
    d.AddDBText("QRDBText8", 45.8, 0, 27.0, "PRO_NO", {}, detail);
    d.AddDBText("QRDBText9", 73.0, 0, 58.2, "PRO_NAME", {}, detail);
    d.AddDBText("QRDBText19", 131.2, 0, 13.8, "PRO_QTY", "###,###,##0.00", number, Align::Right);
    d.AddDBText("QRDBText12", 145.8, 0, 12.4, "PRO_UNIT", {}, detail, Align::Center);
    d.AddDBText("QRDBText14", 158.5, 0, 18.0, "UNIT_PRICE", "##,###,##0.00", number, Align::Right);
    d.AddDBText("QRDBText16", 177.0, 0, 6.9, "DISCOUNT", {}, number, Align::Right);
    d.AddDBText("QRDBText15", 183.9, 0, 20.6, "PRICE", "###,###,##0.00", number, Align::Right);
    // Occupies the same box as PRO_NAME, so making it visible would print one text over the other.
    d.AddLabel("QRLabel40", 73.0, 0, 58.2, {}, detail).visible = false;

    Band& f = r.AddBand(BandKind::PageFooter, "QRBand1", 78.6);
    f.AddShape("QRShape7", ShapeKind::HorLine, 0.3, 0.3, 205.1, 0.5).penColor = kFrame;
    f.AddLabel("QRLabel48", 3.7, 5.0, 0, QStringLiteral("** เหตุผลในการลดหนี้"), caption);
    f.AddLabel("QRDBText10", 3.7, 13.0, 146.8, {}, text);
    // All five labels share one position and have no text. They are placeholders kept hidden here
    // and again at each preparation; showing several would stack them on one spot.
    for (const char* n : kCreditPaymentLines) f.AddLabel(n, 3.7, 20.0, 0, {}, caption).visible = false;
    f.AddLabel("QRDBText18", 3.7, 20.0, 20.0, {}, text).visible = false;  // party discount, disabled
    f.AddLabel("QRLabel28", 119.6, 4.8, 54.0, QStringLiteral("มูลค่าสินค้าตามใบกำกับภาษีเดิม"), caption, Align::Right);
    // The five figures are right-aligned to one edge: 178.3 + 26.2 and 177.0 + 27.5 both give
    // 204.5, which is also where the PRICE column ends (183.9 + 20.6). Keep that sum when changing
    // a left or a width.
    f.AddLabel("QRLabel56", 178.3, 5.3, 26.2, {}, number, Align::Right);
    f.AddLabel("QRLabel31", 122.1, 12.7, 52.0, QStringLiteral("มูลค่าที่ถูกต้อง"), caption, Align::Right);
    f.AddLabel("QRLabel55", 177.0, 13.2, 27.5, {}, number, Align::Right);
    f.AddLabel("QRLabel38", 122.1, 20.6, 52.0, QStringLiteral("มูลค่าใบลดหนี้"), caption, Align::Right);
    f.AddLabel("QRLabel59", 178.3, 21.2, 26.2, {}, number, Align::Right);
    f.AddLabel("QRLabel29", 141.0, 28.6, 20.0, QStringLiteral("ภาษี"), caption, Align::Right);
    f.AddLabel("QRDBText13", 163.0, 28.3, 7.0, {}, Face("CordiaUPC", 14), Align::Right);
    f.AddLabel("QRLabel26", 170.7, 28.3, 0, QStringLiteral("%"), text);
    f.AddLabel("QRLabel54", 177.0, 29.1, 27.5, {}, number, Align::Right);
    f.AddShape("QRShape6", ShapeKind::Rectangle, 0.3, 38.1, 205.3, 9.5).penColor = kFrame;
    f.AddLabel("QRLabel23", 7.7, 39.7, 137.1, {}, Face("EucrosiaUPC", 14, false, true));
    f.AddLabel("QRLabel19", 150.3, 39.7, 0, QStringLiteral("รวมเงินทั้งสิ้น"), big);
    f.AddLabel("QRLabel53", 177.0, 40.5, 27.5, {}, number, Align::Right);
    // Each row pairs a caption with its dotted rule, so the two are placed together. The third
    // pair, QRLabel24 and QRShape15, is built like the others but hidden by PrepareCredit.
    const struct {
        const char* caption;
        const char* line;
        double captionLeft, lineLeft;
        const char* text;
    } signatures[] = {{"QRLabel25", "QRShape5", 20.4, 5.3, "ผู้รับของ"},
                      {"QRLabel44", "QRShape11", 70.9, 55.6, "ผู้คืนของ"},
                      {"QRLabel24", "QRShape15", 122.5, 107.2, "ผู้รับเงิน"},
                      {"QRLabel58", "QRShape2", 174.1, 158.5, "ผู้จัดการ"}};
    for (const auto& s : signatures) {
        f.AddLabel(s.caption, s.captionLeft, 51.6, 0, QString::fromUtf8(s.text), caption);
        f.AddShape(s.line, ShapeKind::HorLine, s.lineLeft, 66.9, 42.0, 0.5).penStyle = PenStyle::Dot;
    }
}

// Fills the design from doc_ and request_. The order matters: texts and default visibility come
// first, then LINE1 overrides the visibility, then the letter head and the totals are written.
void TPrnLayout::PrepareCredit() {
    const docs::THeaderRow& hd = doc_.Header;
    SetText("QRDBText1", ui::ToQString(hd.CUST_NO));
    SetText("QRDBText2", ui::ToQString(hd.CUST_NAME));
    SetText("QRDBText4", ui::ToQString(hd.INV_DATE));
    SetText("QRDBText5", ui::ToQString(hd.SALE_NO));
    SetText("QRDBText10", ui::ToQString(hd.REF_ORDER));
    // Format 'g' drops trailing zeros, so a rate of 7.0 prints as 7 and 7.5 as 7.5. Without a
    // header the field is blank instead of showing a rate of 0.
    SetText("QRDBText13", doc_.HeaderFound ? QString::number(hd.TAX_RATE, 'g', 15) : QString());
    // Taken from the request, not from the header row, so the number prints even when the header
    // was not found.
    SetText("QRLabel57", HyphenatedDocNo(request_.DocNo));
    report_->Find<Image>(QStringLiteral("QRImage1"))->picture = doc_.Logo;

    // The credit note's title (mode 0 with copy kind 1, the one pair this layout receives).
    SetText("QRLabel1", QStringLiteral("ใบลดหนี้ / ใบกำกับภาษี"));
    SetText("QRLabel27", QString());
    SetText("QRLabel29", QStringLiteral("ภาษี"));
    SetText("QRLabel26", QStringLiteral("%"));
    // Turned on before the stationery step because a preparation with LINE1 "0" hides some of
    // these; without this they would stay hidden if the setting changed.
    Show({"QRDBText13", "QRLabel26", "QRLabel48"}, true);
    Show({"QRLabel25", "QRShape5", "QRLabel44", "QRShape11", "QRLabel58", "QRShape2"}, true);
    SetText("QRLabel24", QString());
    Show({"QRLabel24", "QRShape15"}, false);
    Show(kCreditPaymentLines, false);

    // Stationery.
    const QString line1 = Setting("LINE1");
    // With "0" the frames, captions and signature rules are left off while the filled-in values
    // still print, which suits paper that already carries the form.
    if (line1 == QLatin1String("0")) {
        Show(kCreditFrames, false);
        Show({"QRLabel2", "QRLabel3", "QRLabel4", "QRLabel5", "QRLabel6", "QRLabel17", "QRLabel31", "QRLabel48",
              "QRLabel28", "QRLabel29", "QRLabel38", "QRLabel19", "QRLabel26", "QRLabel36"},
             false);
        Show(kLineCaptions, false);
        Show(kCreditSignatureLines, false);
        Show({"QRLabel1", "QRLabel27", "QRLabel20", "QRLabel21", "QRLabel22", "QRLabel30"}, true);
    } else if (line1 == QLatin1String("1")) {
        // With "1" the form itself prints too. QRLabel26 and the three used signature rules are
        // not repeated here because the defaults above already show them. Any other value of LINE1
        // skips both branches.
        Show(kCreditFrames, true);
        Show({"QRLabel2", "QRLabel3", "QRLabel1", "QRLabel27", "QRLabel20", "QRLabel21", "QRLabel22", "QRLabel4",
              "QRLabel5", "QRLabel6", "QRLabel17", "QRLabel18", "QRLabel31", "QRLabel48", "QRLabel28", "QRLabel29",
              "QRLabel38", "QRLabel19"},
             true);
        Show(kLineCaptions, true);
    }
    SetText("QRLabel36", QString());

    // The business header, the party's address and the logo, as the family prints them.
    PrepareLetterHead();

    // The totals, from the lines and the referenced invoices.
    const auto& refs = doc_.ReferencedValues;
    // A referenced invoice that has no entry in the map counts as 0.0 instead of stopping the
    // print. The lambda looks values up in doc_ by reference, without copying the map.
    creditTotals_ = docs::CreditTotals(doc_.Lines, ui::ToCp874(Setting("TYPE_VAT")), [&refs](const std::string& ref) {
        auto it = refs.find(ref);
        return it == refs.end() ? 0.0 : it->second;
    });
    const QString mask = QString::fromLatin1(kMoney);
    SetText("QRLabel56", FormatFloat(mask, creditTotals_.Former.ToDouble()));
    SetText("QRLabel55", FormatFloat(mask, creditTotals_.Correct.ToDouble()));
    SetText("QRLabel59", FormatFloat(mask, creditTotals_.Credited.ToDouble()));
    SetText("QRLabel54", FormatFloat(mask, creditTotals_.Vat.ToDouble()));
    SetText("QRLabel53", FormatFloat(mask, creditTotals_.Net.ToDouble()));
    // QRLabel53 above keeps the sign while the words lose it: a net of -107.00 prints as a
    // negative figure and is spelled out as 107.00.
    const fw::Currency net = creditTotals_.Net;
    SetText("QRLabel23", AmountInWords(net < fw::Currency() ? -net : net));
    // The page footer repeats on a document of several pages, so the five figures and the words
    // are held back for the last one. A new total label in the footer needs to be added to this
    // list.
    for (const char* n : {"QRLabel56", "QRLabel55", "QRLabel59", "QRLabel54", "QRLabel53", "QRLabel23"})
        KeepForLastPage(n);
}

} // namespace prn
