// The bilingual Letter design (TPrnDO2, TPrnDO1): every caption in Thai with its English below,
// the number printed as stored, one row per line, amounts always written (0.00 included).
//
// The preparation applies the title row of (mode, copy kind), then the stationery (LINE1), then
// copy kind 0.
#include "app/printing/PrnLayout.h"

#include "platform/ui/UiText.h"

namespace prn {

using namespace report;

namespace {

// Mask for the footer totals, which PrepareBilingual formats into text itself. The amounts of the
// detail rows carry their own masks in their AddDBText calls.
const char* const kMoney = "##,###,##0.00";

// Besides the boxes and the footer rule, this group holds the captions of the number and the date
// (QRLabel2, QRLabel3), so they are hidden and shown together with the frames.
const std::initializer_list<const char*> kFrames = {"QRShape10", "QRShape1", "QRShape14", "QRShape8",
                                                     "QRShape7",  "QRLabel2", "QRLabel3"};
// QRLabel17, QRLabel42 and QRLabel29 are in this group and are also emptied by the title row.
// Showing the group again makes them visible but does not bring their text back.
const std::initializer_list<const char*> kFixedCaptions = {
    "QRLabel4",  "QRLabel31", "QRLabel5",  "QRLabel32", "QRLabel6",  "QRLabel49", "QRLabel14", "QRLabel15",
    "QRLabel16", "QRLabel17", "QRLabel18", "QRLabel39", "QRLabel40", "QRLabel41", "QRLabel42", "QRLabel43",
    "QRLabel50", "QRLabel51", "QRLabel7",  "QRLabel8",  "QRLabel9",  "QRLabel10", "QRLabel11", "QRLabel12",
    "QRLabel57", "QRLabel58", "QRLabel33", "QRLabel34", "QRLabel35", "QRLabel36", "QRLabel37", "QRLabel38",
    "QRLabel28", "QRLabel29", "QRLabel52", "QRLabel59", "QRLabel19"};
// Kept apart from the captions because LINE1 "0" removes the lines but still needs the receiver's
// caption.
const std::initializer_list<const char*> kSignatureLines = {"QRShape15", "QRShape11", "QRShape5"};
const std::initializer_list<const char*> kSignatureCaptions = {"QRLabel24", "QRLabel46", "QRLabel44",
                                                               "QRLabel45", "QRLabel25", "QRLabel47"};
// These follow the title row and are hidden for copy kind 0. LINE1 does not touch them.
const std::initializer_list<const char*> kPaymentLines = {"QRLabel66", "QRLabel67", "QRLabel68", "QRLabel69",
                                                          "QRLabel70"};
const std::initializer_list<const char*> kBusinessHeader = {"QRLabel20", "QRLabel21", "QRLabel22", "QRLabel30"};

} // namespace

// Lays out the fixed geometry in millimetres and gives each object the name by which
// PrepareBilingual later finds it, so this must run first and a renamed object must be renamed
// there and in the lists above. Labels created with empty text are placeholders for the document's
// values.
void TPrnLayout::BuildBilingual() {
    report::Report& r = *report_;
    // The assignment replaces the whole page setup, so the margins have to be set after it.
    r.page = PageSetup::Letter();
    r.page.SetMargins(9.906, 9.906, 9.906, 0);
    const FontStyle caption = Face("EucrosiaUPC", 14, true), english = Face("EucrosiaUPC", 8),
                    text = Face("EucrosiaUPC", 14), small = Face("EucrosiaUPC", 12), number = Face("CordiaUPC", 14);
    const QColor silver(192, 192, 192);
    // Puts the English 4.8 mm below the Thai at the same left: a pair at top 50.5 has its English
    // at 55.3. The Thai comes in as narrow literals, hence fromUtf8.
    auto pair = [&](Band& b, const char* thaiName, const char* engName, double left, double top, const char* thai,
                    const char* eng) {
        b.AddLabel(thaiName, left, top, 0, QString::fromUtf8(thai), caption);
        b.AddLabel(engName, left, top + 4.8, 0, QString::fromUtf8(eng), english);
    };

    // The QRDBText objects of this band are plain labels, not bound fields: PrepareBilingual
    // writes the header values into them. Only the detail band reads dataset fields by name.
    Band& h = r.AddBand(BandKind::PageHeader, "DetailBand1", 103.2);
    h.Add<Image>("QRImage1", 10.6, 8.7, 15.9, 15.9);
    h.AddLabel("QRLabel1", 62.2, 2.6, 82.8, {}, Face("EucrosiaUPC", 18, true), Align::Center);
    h.AddLabel("QRLabel27", 62.2, 10.8, 82.8, {}, Face("EucrosiaUPC", 12), Align::Center);
    h.AddLabel("QRLabel2", 152.4, 4.0, 0, QStringLiteral("เลขที่"), Face("EucrosiaUPC", 16, true));
    h.AddLabel("QRDBText1", 162.2, 4.0, 35.0, {}, text, Align::Right);
    h.AddLabel("QRLabel3", 152.4, 11.6, 0, QStringLiteral("วันที่"), Face("EucrosiaUPC", 16, true));
    h.AddLabel("QRDBText4", 162.2, 11.6, 35.0, {}, text, Align::Right);
    // The left of 29.9 clears the logo, which ends at 10.6 + 15.9 = 26.5 mm. PrepareBilingual sets
    // it again, depending on whether the logo is shown.
    h.AddLabel("QRLabel20", 29.9, 19.3, 160, {}, Face("EucrosiaUPC", 18));
    h.AddLabel("QRLabel21", 10.3, 29.1, 185, {}, small);
    h.AddLabel("QRLabel22", 10.3, 35.7, 185, {}, small);
    h.AddLabel("QRLabel30", 10.3, 42.1, 185, {}, small);
    h.AddShape("QRShape10", ShapeKind::Rectangle, 6.9, 50.3, 191.3, 19.3).penColor = silver;
    pair(h, "QRLabel4", "QRLabel31", 10.1, 50.5, "ลูกค้า", "CUSTOMER  NAME");
    h.AddLabel("QRDBText2", 37.0, 51.5, 120, {}, text);
    pair(h, "QRLabel5", "QRLabel32", 10.1, 60.3, "ที่อยู่", "ADDRESS");
    h.AddLabel("QRLabel13", 37.0, 61.3, 122, {}, small);
    pair(h, "QRLabel6", "QRLabel49", 162.7, 50.5, "รหัสลูกค้า", "CUSTOMER NO.");
    h.AddLabel("QRDBText3", 162.7, 60.3, 33, {}, text, Align::Center);
    h.AddShape("QRShape8", ShapeKind::Rectangle, 6.9, 71.2, 191.3, 18.3).penColor = silver;
    // Each entry is one column of the terms box: a caption pair at 72.5 and its value at 81.8,
    // sharing one left. The box runs from 71.2 to 89.5, so all three lines must stay within that.
    const struct {
        const char* thaiName;
        const char* engName;
        const char* value;
        double left;
        const char* thai;
        const char* eng;
    } terms[] = {{"QRLabel14", "QRLabel39", "QRDBText5", 9.0, "เลขที่ใบสั่งลูกค้า", "PURCHASE ORDER NO."},
                 {"QRLabel15", "QRLabel40", "QRDBText6", 45.0, "เงื่อนไขการชำระเงิน", "TERMS"},
                 {"QRLabel16", "QRLabel41", "QRDBText7", 80.0, "วันครบกำหนด", "DUE DATE"},
                 {"QRLabel17", "QRLabel42", "QRDBText13", 110.0, "อัตราภาษี", "TAX RATE"},
                 {"QRLabel18", "QRLabel43", "QRDBText16", 135.0, "ส่วนลด", "Discount"},
                 {"QRLabel50", "QRLabel51", "QRDBText17", 160.0, "พนักงานขาย", "SALESMAN"}};
    for (const auto& t : terms) {
        pair(h, t.thaiName, t.engName, t.left, 72.5, t.thai, t.eng);
        h.AddLabel(t.value, t.left, 81.8, 32, {}, text);
    }
    h.AddShape("QRShape1", ShapeKind::Rectangle, 6.9, 91.8, 191.3, 10.6).penColor = silver;
    // Chooses between two column sets: a running line number in a narrow first column, or the
    // product code in a wide one. The columns up to the description move with it; the price,
    // discount and amount columns stay where they are.
    const bool numbers = info_.LineNumbers;
    // The lefts of quantity and unit (18.0 or 37.3, 32.3 or 52.6) are repeated in the detail band
    // below, so a column has to be moved in both places.
    const struct {
        const char* thaiName;
        const char* engName;
        double left;
        const char* thai;
        const char* eng;
    } heads[] = {{"QRLabel7", "QRLabel33", 8.0, numbers ? "ที่" : "รหัสสินค้า", numbers ? "NO." : "PRODUCT_CODE"},
                 {"QRLabel8", "QRLabel34", numbers ? 18.0 : 37.3, "จำนวน", "QUANTITY"},
                 {"QRLabel9", "QRLabel35", numbers ? 32.3 : 52.6, "หน่วย", "UNIT"},
                 {"QRLabel10", "QRLabel36", numbers ? 80.0 : 90.0, "รายการ", "DESCRIPTION"},
                 {"QRLabel11", "QRLabel37", 141.0, "ราคา/หน่วย", "UNIT PRICE"},
                 {"QRLabel12", "QRLabel38", 159.5, "ลด %", "DISCOUNT"},
                 {"QRLabel57", "QRLabel58", 178.0, "จำนวนเงิน", "AMOUNT"}};
    // The tops are written out instead of going through pair, but keep its spacing: 93.1 + 4.8 =
    // 97.9.
    for (const auto& c : heads) {
        h.AddLabel(c.thaiName, c.left, 93.1, 0, QString::fromUtf8(c.thai), caption);
        h.AddLabel(c.engName, c.left, 97.9, 0, QString::fromUtf8(c.eng), english);
    }

    // Header and footer take 103.2 + 81.0 = 184.2 mm of the 279.4 mm Letter height. With a 9.906
    // mm margin about 85 mm remain, room for 13 rows of 6.1 mm, so any growth of a band costs rows
    // per page.
    Band& d = r.AddBand(BandKind::Detail, "QRBand2", 6.1);
    // Only one of QRSysData1 and QRDBText8 exists in a given report, so code that looks either up
    // by name must check LineNumbers first.
    if (numbers) {
        auto& n = d.Add<SysData>("QRSysData1", 8.7, 0.3, 8.0);
        n.data = SysDataKind::DetailNumber;
        n.font = text;
        n.alignment = Align::Center;
    } else {
        d.AddDBText("QRDBText8", 7.9, 0.3, 29.0, "PRO_NO", {}, text);
    }
    d.AddDBText("QRDBText10", numbers ? 18.0 : 37.3, 0.3, 14.0, "PRO_QTY", {}, number, Align::Center);
    d.AddDBText("QRDBText11", numbers ? 32.3 : 52.6, 0.3, 16.0, "PRO_UNIT", {}, text);
    // The description takes the room the narrow first column frees. Both variants end just before
    // the unit price at 139.7: 49.5 + 89.7 = 139.2 and 69.6 + 69.1 = 138.7.
    d.AddDBText("QRLabel65", numbers ? 49.5 : 69.6, 0.3, numbers ? 89.7 : 69.1, "ITEM", {}, text);
    d.AddDBText("QRDBText12", 139.7, 0.3, 19.0, "UNIT_PRICE", "##,###,##0.00", number, Align::Right);
    d.AddDBText("QRDBText14", 159.5, 0.3, 10.0, "DISCOUNT", {}, number, Align::Center);
    d.AddDBText("QRDBText15", 170.4, 0.3, 26.0, "PRICE", "###,###,##0.00", number, Align::Right);

    Band& f = r.AddBand(BandKind::PageFooter, "QRBand1", 81.0);
    f.AddShape("QRShape14", ShapeKind::HorLine, 6.9, 0.3, 191.3, 0.5).penColor = silver;
    f.AddLabel("QRLabel66", 7.1, 5.0, 0, QStringLiteral("ชำระเงินโดย"), caption);
    f.AddLabel("QRLabel67", 27.8, 5.0, 95, QStringLiteral("( ในกรณีชำระด้วยเช็ค โปรดสั่งจ่ายและขีดคร่อมในนาม บริษัทฯ เท่านั้น )"),
               small);
    f.AddLabel("QRLabel68", 7.1, 13.0, 0, QStringLiteral("(  ) เงินสด"), caption);
    f.AddLabel("QRLabel69", 7.1, 21.0, 0, QStringLiteral("(  ) บัตรเครดิต ...................................."), caption);
    f.AddLabel("QRLabel70", 7.1, 29.6, 0, QStringLiteral("(  ) เช็คธนาคาร ............ สาขา ............ เลขที่ ............"),
               caption);
    f.AddLabel("QRLabel28", 132.8, 5.3, 0, QStringLiteral("รวม  [ SUB TOTAL ]"), caption);
    f.AddLabel("QRLabel56", 169.9, 5.3, 24.9, {}, number, Align::Right);
    f.AddLabel("QRLabel52", 132.8, 13.8, 0, QStringLiteral("ส่วนลด  [ DISCOUNT ]"), caption);
    f.AddLabel("QRLabel55", 169.9, 13.8, 24.9, {}, number, Align::Right);
    f.AddLabel("QRLabel59", 132.8, 21.7, 0, QStringLiteral("ราคาหลังหักส่วนลด"), caption);
    f.AddLabel("QRLabel60", 169.9, 21.7, 24.9, {}, number, Align::Right);
    f.AddLabel("QRLabel29", 132.8, 29.6, 0, QStringLiteral("ภาษี  [ VAT ]"), caption);
    f.AddLabel("QRLabel54", 169.9, 29.6, 24.9, {}, number, Align::Right);
    f.AddShape("QRShape7", ShapeKind::Rectangle, 6.9, 38.1, 190.8, 10.6).penColor = silver;
    f.AddLabel("QRLabel23", 9.5, 40.2, 120, {}, Face("EucrosiaUPC", 14, false, true));
    f.AddLabel("QRLabel19", 131.0, 40.2, 0, QStringLiteral("รวมเงิน  [ GRAND TOTAL ]"), caption);
    f.AddLabel("QRLabel53", 169.9, 40.2, 24.9, {}, number, Align::Right);
    f.AddLabel("QRLabel48", 110.6, 52.9, 86.0, QStringLiteral("ข้าพเจ้าได้รับสินค้าตามรายการข้างบนนี้ถูกต้องแล้ว"), text,
               Align::Right);
    // The signature captions start empty because their wording comes from the title row. Line and
    // captions share one left and the width 39.7, which keeps the centred text under its line.
    const struct {
        const char* thaiName;
        const char* engName;
        const char* line;
        double left;
    } blocks[] = {{"QRLabel24", "QRLabel46", "QRShape15", 25.1},
                  {"QRLabel44", "QRLabel45", "QRShape11", 87.3},
                  {"QRLabel25", "QRLabel47", "QRShape5", 149.8}};
    for (const auto& b : blocks) {
        f.AddShape(b.line, ShapeKind::HorLine, b.left, 68.0, 39.7, 0.5).penColor = silver;
        f.AddLabel(b.thaiName, b.left, 69.0, 39.7, {}, caption, Align::Center);
        f.AddLabel(b.engName, b.left, 74.5, 39.7, {}, english, Align::Center);
    }
}

// Fills the objects made by BuildBilingual. The visibility steps overwrite one another, so their
// order decides the result: with copy kind 1, a sender block hidden by the title row is shown
// again by LINE1 "1", while for copy kind 0 the last step hides it whatever came before.
void TPrnLayout::PrepareBilingual() {
    const docs::THeaderRow& hd = doc_.Header;
    SetText("QRDBText1", ui::ToQString(hd.INV_NO));  // as stored, without hyphens
    SetText("QRDBText2", ui::ToQString(hd.CUST_NAME));
    SetText("QRDBText3", ui::ToQString(hd.CUST_NO));
    SetText("QRDBText4", ui::ToQString(hd.INV_DATE));
    SetText("QRDBText5", ui::ToQString(hd.REF_ORDER));
    SetText("QRDBText6", ui::ToQString(hd.CUST_CRE));
    SetText("QRDBText7", ui::ToQString(hd.DUE_DATE));
    // Without a header row the field stays blank instead of printing a number that was never read.
    // The 'g' format drops trailing zeros: 7.0 prints as 7 and 12.5 as 12.5.
    SetText("QRDBText13", doc_.HeaderFound ? QString::number(hd.TAX_RATE, 'g', 15) : QString());
    SetText("QRDBText16", doc_.HeaderFound ? QString::number(hd.CUST_DISC, 'g', 15) : QString());
    SetText("QRDBText17", ui::ToQString(hd.SALE_NO));
    report_->Find<Image>(QStringLiteral("QRImage1"))->picture = doc_.Logo;

    // Stays false when no title row matches, which blanks the VAT caption and hides the VAT amount
    // further down.
    bool vatShown = false;
    if (const TBilingualTitle* t = FindTitle(BilingualTitles(), mode_, copyKind_)) {
        SetText("QRLabel1", QString::fromUtf8(t->Thai));
        SetText("QRLabel27", QString::fromUtf8(t->English));
        // The VAT captions are emptied, not hidden, because LINE1 "1" shows all of kFixedCaptions
        // again. The rate itself (QRDBText13) is in none of the lists, so hiding it is enough.
        SetText("QRLabel17", t->VatKind ? QStringLiteral("อัตราภาษี") : QString());
        SetText("QRLabel42", t->VatKind ? QStringLiteral("TAX RATE") : QString());
        Show({"QRDBText13"}, t->VatKind);
        SetText("QRLabel29", t->VatKind ? QStringLiteral("ภาษี  [ VAT ]") : QString());
        vatShown = t->VatKind;
        const bool w = t->CaptionsWritten;
        SetText("QRLabel24", w ? QStringLiteral("ผู้ส่งของ") : QString());
        SetText("QRLabel46", w ? QStringLiteral("SENDER") : QString());
        SetText("QRLabel44", w ? QStringLiteral("ผู้รับเงิน") : QString());
        SetText("QRLabel45", w ? QStringLiteral("COLLECTION") : QString());
        SetText("QRLabel25", w ? QStringLiteral("ผู้รับของ") : QString());
        SetText("QRLabel47", w ? QStringLiteral("RECEIVER") : QString());
        // Copy kind 0 needs no choice of blocks here, since its own step below hides every
        // signature line and caption.
        if (copyKind_ != 0) {
            Show({"QRLabel24", "QRLabel46", "QRShape15"}, t->Sender);
            Show({"QRLabel44", "QRLabel45", "QRShape11"}, t->MoneyCollector);
            Show({"QRLabel25", "QRLabel47", "QRShape5"}, t->Receiver);
        }
        Show(kPaymentLines, t->PaymentLines);
    }

    const QString line1 = Setting("LINE1");
    // Any value other than "0" and "1" leaves the title row's result as it is.
    if (line1 == QLatin1String("0")) {
        Show(kFrames, false);
        Show(kFixedCaptions, false);
        Show(kSignatureLines, false);
        Show({"QRLabel1", "QRLabel27"}, true);
        Show(kBusinessHeader, true);
        // The receiver's captions and the acknowledgement are shown even if the title row hid
        // them, while QRShape5 stays hidden with the other lines. The sender and collector
        // captions keep the title row's state.
        Show({"QRLabel25", "QRLabel47", "QRLabel48"}, true);
    } else if (line1 == QLatin1String("1")) {
        Show(kFrames, true);
        Show(kFixedCaptions, true);
        Show({"QRLabel1", "QRLabel27"}, true);
        // The sender and receiver blocks are forced on; the money collector's block is left out,
        // so it still follows the title row.
        Show({"QRLabel24", "QRLabel46", "QRShape15", "QRLabel25", "QRLabel47", "QRShape5", "QRLabel48"}, true);
    }
    // Must come after the LINE1 step, which could otherwise bring the frames and captions back.
    // The header values and the totals are in none of these lists and still print.
    if (copyKind_ == 0) {
        Show(kFrames, false);
        Show(kFixedCaptions, false);
        Show(kSignatureLines, false);
        Show(kSignatureCaptions, false);
        Show({"QRLabel48"}, false);
        Show(kPaymentLines, false);
        Show({"QRLabel1", "QRLabel27"}, true);
        Show(kBusinessHeader, true);
    }
    // The VAT captions follow the title row (emptied in the flat-rate rows).
    if (!vatShown) SetText("QRLabel29", QString());

    PrepareBusinessHeader();

    // Empty parts add no separator. With CUST_ADD1 "A", CUST_ZIP "10110", CUST_TEL "123" and the
    // rest empty, the line reads "A 10110 Tel. 123".
    QString address = Party("CUST_ADD1");
    if (const QString v = Party("CUST_ADD2"); !v.isEmpty()) address += QLatin1Char(' ') + v;
    if (const QString v = Party("CUST_ADD4"); !v.isEmpty()) address += QLatin1Char(' ') + v;
    if (const QString v = Party("CUST_ZIP"); !v.isEmpty()) address += QLatin1Char(' ') + v;
    if (const QString v = Party("CUST_TEL"); !v.isEmpty()) address += QStringLiteral(" Tel. ") + v;
    SetText("QRLabel13", address);

    // Only an exact "0" removes the logo; an empty or unknown setting shows it.
    const bool logo = Setting("LINE4") != QLatin1String("0");
    Show({"QRImage1"}, logo);
    // Without the logo the first header line moves left to align with the lines below it: 39
    // pixels at 96 per inch are 10.3 mm, the left of QRLabel21.
    report_->Find(QStringLiteral("QRLabel20"))->left = logo ? PxToMm(113) : PxToMm(39);

    // The range test comes first so that DocKind is called only for modes from 1 to
    // LastTotalsMode. This flag selects the amount for QRLabel60; whether VAT is displayed depends
    // on vatShown from the title row.
    const bool vatKind = mode_ >= 1 && mode_ <= info_.LastTotalsMode && docs::DocKind(mode_).Vat;
    const QString mask = QString::fromLatin1(kMoney);
    SetText("QRLabel56", FormatFloat(mask, totals_.Subtotal.ToDouble()));
    SetText("QRLabel55", FormatFloat(mask, totals_.Discount.ToDouble()));
    SetText("QRLabel60", FormatFloat(mask, (vatKind ? totals_.Subtotal : totals_.Grand).ToDouble()));
    SetText("QRLabel54", FormatFloat(mask, totals_.Vat.ToDouble()));
    // Uses the same flag as the caption QRLabel29, so caption and amount appear or vanish
    // together.
    Show({"QRLabel54"}, vatShown);
    SetText("QRLabel53", FormatFloat(mask, totals_.Grand.ToDouble()));
    SetText("QRLabel23", AmountInWords(totals_.Grand));
    // The footer band repeats on every page, but these amounts cover the whole document. A total
    // added to the footer belongs in this list too.
    for (const char* n : {"QRLabel56", "QRLabel55", "QRLabel60", "QRLabel54", "QRLabel53", "QRLabel23"})
        KeepForLastPage(n);
}

} // namespace prn
