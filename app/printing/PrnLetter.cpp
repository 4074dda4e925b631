// The Letter design of the document layouts (TPrnDO8, TPrnDO9 and the purchase, purchase-order
// and quotation members): a 91-mm page header with the business, the party box and the column
// headings; a detail band of one to three rows per line; an 81.8-mm page footer with the totals,
// the amount in words and the signature blocks.
//
// The preparation applies, in this order: the title row of (mode, copy kind) with the member's
// overrides, then the stationery (LINE1), then copy kind 0; each step only touches the groups it
// names, so the order decides what a later step leaves visible.
#include "app/printing/PrnLayout.h"

#include "platform/ui/UiText.h"

namespace prn {

using namespace report;

namespace {

// Lays out the letter-size page and fills it for each print. BuildLetter runs once from the
// constructor and places the elements, leaving the data labels empty; PrepareLetter runs from
// BeforePrint, when doc_, totals_, mode_ and copyKind_ are already set, and writes texts and
// visibility. The two sides meet through element names, so renaming an element means changing the
// group lists and the SetText and Show calls with it. At the end the totals' labels go to
// KeepForLastPage, after which the footer handler from TPrnLayout::Build controls their text.
const QColor kFrame(64, 128, 128);
const char* const kMoney = "##,###,##0.00";

// The element groups the visibility steps name.
const std::initializer_list<const char*> kFrames = {"QRShape10", "QRShape3", "QRShape4", "QRShape7",
                                                     "QRShape6", "QRLabel2", "QRLabel3"};
// The captions of the columns, the party box and the totals. The % sign QRLabel26 and the four
// signature captions are not in it, so a step that hides this group leaves them as they were.
const std::initializer_list<const char*> kFixedCaptions = {
    "QRLabel4",  "QRLabel5",  "QRLabel6",  "QRLabel14", "QRLabel15", "QRLabel16", "QRLabel17", "QRLabel7",
    "QRLabel9",  "QRLabel8",  "QRLabel37", "QRLabel10", "QRLabel11", "QRLabel12", "QRLabel28", "QRLabel31",
    "QRLabel38", "QRLabel29", "QRLabel19"};
const std::initializer_list<const char*> kTitles = {"QRLabel1", "QRLabel27"};
const std::initializer_list<const char*> kSignatureLines = {"QRShape5", "QRShape11", "QRShape15", "QRShape2"};
const std::initializer_list<const char*> kPaymentLines = {"QRLabel32", "QRLabel33", "QRLabel39", "QRLabel34",
                                                          "QRLabel35"};
const std::initializer_list<const char*> kBusinessHeader = {"QRLabel20", "QRLabel21", "QRLabel22", "QRLabel30"};

} // namespace

void TPrnLayout::BuildLetter() {
    report::Report& r = *report_;
    r.page = PageSetup::Letter();
    // BeforePrint replaces the top, left and bottom margins from the settings row at each
    // preparation, so those given here do not reach the paper.
    r.page.SetMargins(1.27, 9.906, 5.08, 5.08);
    const FontStyle caption = Face("EucrosiaUPC", 14, true), text = Face("EucrosiaUPC", 14),
                    number = Face(info_.LineNumbers ? "EucrosiaUPC" : "CordiaUPC", 14), big = Face("EucrosiaUPC", 16, true);

    Band& h = r.AddBand(BandKind::PageHeader, "DetailBand1", 91.0);
    AddLetterHead(h);
    h.AddShape("QRShape10", ShapeKind::Rectangle, 1.6, 40.2, 202.4, 32.8).penColor = kFrame;
    // The divider repeats the frame's top of 40.2 and height of 32.8. It stands between the party
    // texts, which end at 17.7 + 115 = 132.7, and the document captions, which start at 136.5, so
    // these have to be moved together.
    Shape& div = h.AddShape("QRShape3", ShapeKind::VertLine, 133.9, 40.2, 0.5, 32.8);
    div.penColor = kFrame;
    div.penWidthPx = 2;
    h.AddLabel("QRLabel4", 2.6, 41.8, 0, QStringLiteral("รหัสลูกค้า"), caption);
    h.AddLabel("QRLabel5", 2.6, 47.1, 0, QStringLiteral("ชื่อลูกค้า"), caption);
    h.AddLabel("QRLabel6", 2.6, 53.2, 0, QStringLiteral("ที่อยู่"), caption);
    h.AddLabel("QRLabel14", 3.2, 64.8, 0, QStringLiteral("อ้างถึง"), caption);
    h.AddLabel("QRDBText1", 18.3, 41.8, 110, {}, text);
    h.AddLabel("QRDBText2", 18.3, 47.1, 114, {}, text);
    h.AddLabel("QRLabel13", 17.7, 53.2, 115, {}, text);
    h.AddLabel("QRLabel18", 17.7, 59.3, 115, {}, text);
    h.AddLabel("QRDBText3", 18.3, 64.8, 114, {}, text);
    h.AddLabel("QRLabel3", 136.5, 42.1, 0, QStringLiteral("วันที่"), caption);
    h.AddLabel("QRLabel2", 136.5, 47.1, 0, QStringLiteral("เลขที่"), caption);
    h.AddLabel("QRLabel15", 136.5, 52.9, 0, QStringLiteral("พนักงานขาย"), caption);
    h.AddLabel("QRLabel16", 136.5, 58.7, 0, QStringLiteral("กำหนดชำระเงิน"), caption);
    h.AddLabel("QRLabel17", 136.5, 64.8, 0, QStringLiteral("วันครบกำหนด"), caption);
    h.AddLabel("QRDBText4", 165.0, 41.5, 36, {}, text, Align::Center);
    h.AddLabel("QRLabel57", 165.0, 47.4, 36, {}, text, Align::Center);
    h.AddLabel("QRDBText5", 165.0, 53.2, 36, {}, text, Align::Center);
    h.AddLabel("QRDBText6", 165.0, 59.0, 36, {}, text, Align::Center);
    h.AddLabel("QRDBText7", 165.0, 65.3, 36, {}, text, Align::Center);
    h.AddLabel("QRLabel36", 128.0, 59.3, 4, QStringLiteral("%"), text).visible = false;
    h.AddShape("QRShape4", ShapeKind::Rectangle, 1.6, 77.8, 202.4, 12.4).penColor = kFrame;
    // The first column holds either the line's number or its product code. This heading, the
    // detail field under it and the left edge of the item column all switch on the same flag.
    if (info_.LineNumbers)
        h.AddLabel("QRLabel7", 3.0, 80.7, 0, QStringLiteral("ลำดับที่"), caption);
    else
        h.AddLabel("QRLabel7", 10.1, 80.7, 0, QStringLiteral("รหัสสินค้า"), caption);
    h.AddLabel("QRLabel9", 35.7, 80.7, 67.7, QStringLiteral("รายการ"), caption, Align::Center);
    h.AddLabel("QRLabel8", 112.7, 80.7, 0, QStringLiteral("จำนวน"), caption);
    h.AddLabel("QRLabel37", 131.5, 80.7, 0, QStringLiteral("หน่วย"), caption);
    h.AddLabel("QRLabel10", 146.8, 80.7, 0, QStringLiteral("ราคา/หน่วย"), caption);
    h.AddLabel("QRLabel11", 170.1, 80.7, 0, QStringLiteral("ลด%"), caption);
    // Headings and detail fields are placed separately, so moving a column means changing both:
    // this heading ends at 183.9 + 18.0 = 201.9, the PRICE field at 180.4 + 21.7 = 202.1.
    h.AddLabel("QRLabel12", 183.9, 80.7, 18.0, QStringLiteral("จำนวนเงิน"), caption, Align::Right);

    Band& d = r.AddBand(BandKind::Detail, "QRBand2", 18.3);
    // Both variants stop short of the quantity field at 110.6: 22.8 + 86.0 = 108.8 with line
    // numbers, 32.3 + 77.8 = 110.1 with product codes.
    const double itemLeft = info_.LineNumbers ? 22.8 : 32.3, itemWidth = info_.LineNumbers ? 86.0 : 77.8;
    if (info_.LineNumbers) {
        auto& n = d.Add<SysData>("QRSysData1", 1.1, 0, 18.0);
        n.data = SysDataKind::DetailNumber;
        n.font = text;
        n.alignment = Align::Center;
    } else {
        d.AddDBText("QRDBText8", 1.1, 0, 30.7, "PRO_NO", {}, text, Align::Center);
    }
    d.AddDBText("QRDBText9", itemLeft, 0, itemWidth, "PRO_NAME", {}, text);
    d.AddDBText("QRDBText10", 110.6, 0, 18.3, "PRO_QTY", "###,###,##0.00", number, Align::Center);
    d.AddDBText("QRDBText11", 130.2, 0, 16.9, "PRO_UNIT", {}, text, Align::Center);
    d.AddDBText("QRDBText12", 148.2, 0, 19.6, "UNIT_PRICE", "##,###,##0.00", number, Align::Right);
    d.AddDBText("QRDBText14", 170.4, 0, 7.4, "DISCOUNT", {}, number, Align::Center);
    d.AddDBText("QRDBText15", 180.4, 0, 21.7, "PRICE", "###,###,##0.00", number, Align::Right);
    d.AddLabel("QRLabel40", itemLeft, 5.8, 77.5, {}, text);
    d.AddLabel("QRLabel41", itemLeft, 11.6, 77.5, {}, text);
    // One, two or three rows by the line's detail texts.
    d.beforePrint = [this](Band& b, bool&) {
        // The same band and labels serve line after line, so each branch sets the height and both
        // visibilities; a setting left out would carry over from the line before.
        auto* l40 = report_->Find<Label>(QStringLiteral("QRLabel40"));
        auto* l41 = report_->Find<Label>(QStringLiteral("QRLabel41"));
        const QString a1 = report_->Field(QStringLiteral("ATTRIB")).text,
                      a2 = report_->Field(QStringLiteral("ATTRIB2")).text;
        // ATTRIB2 is tested first, so a line with ATTRIB2 alone still takes three rows, the middle
        // one empty. With ATTRIB only, the height is 51 pixels and QRLabel41 is hidden; with
        // neither, 25 pixels hold just the product row.
        if (!a2.isEmpty()) {
            b.height = PxToMm(69);
            l40->text = a1;
            l41->text = a2;
            l40->visible = l41->visible = true;
        } else if (!a1.isEmpty()) {
            b.height = PxToMm(51);
            l40->text = a1;
            l40->visible = true;
            l41->visible = false;
        } else {
            b.height = PxToMm(25);
            l40->visible = l41->visible = false;
        }
    };

    Band& f = r.AddBand(BandKind::PageFooter, "QRBand1", 81.8);
    f.AddShape("QRShape7", ShapeKind::HorLine, 1.6, 0.3, 202.4, 0.5).penColor = kFrame;
    f.AddLabel("QRLabel48", 3.7, 5.6, 0, QStringLiteral("** ได้รับสินค้าตามรายการข้างบนนี้แล้ว"), caption);
    f.AddLabel("QRLabel32", 3.7, 12.4, 0, QStringLiteral("ชำระเงินโดย"), caption);
    f.AddLabel("QRLabel35", 24.9, 12.7, 0,
               QStringLiteral("( ในกรณีชำระด้วยเช็ค โปรดสั่งจ่ายและขีดคร่อมในนาม บริษัทฯ เท่านั้น )"), text);
    f.AddLabel("QRLabel33", 3.2, 18.5, 0, QStringLiteral("(  ) เงินสด"), caption);
    f.AddLabel("QRLabel39", 3.2, 24.6, 0, QStringLiteral("(  ) บัตรเครดิต ........................................"),
               caption);
    f.AddLabel("QRLabel34", 3.2, 30.7, 0,
               QStringLiteral("(  ) เช็คธนาคาร ............... สาขา ............... เลขที่ ............... ลงวันที่ ..............."),
               caption);
    f.AddLabel("QRLabel28", 150.0, 5.8, 25.0, QStringLiteral("รวมเงิน "), big, Align::Right);
    // The amounts share one right edge so that the column lines up: 177.0 + 25.7 here, 181.2 +
    // 21.5 for the discount and 179.4 + 23.3 for the tax all give 202.7.
    f.AddLabel("QRLabel56", 177.0, 6.3, 25.7, {}, number, Align::Right);
    f.AddLabel("QRLabel31", 150.0, 13.8, 25.0, QStringLiteral("ส่วนลด"), big, Align::Right);
    f.AddLabel("QRLabel55", 181.2, 14.3, 21.5, {}, number, Align::Right);
    f.AddLabel("QRLabel38", 135.0, 21.7, 40.0, QStringLiteral("ราคาหลังหักส่วนลด"), big, Align::Right);
    f.AddLabel("QRLabel59", 177.0, 22.2, 25.7, {}, number, Align::Right);
    f.AddLabel("QRLabel29", 145.3, 29.6, 0, QStringLiteral("ภาษี"), big);
    f.AddLabel("QRDBText13", 167.2, 30.2, 7.0, {}, Face(info_.LineNumbers ? "JasmineUPC" : "CordiaUPC", 14), Align::Right);
    f.AddLabel("QRLabel26", 174.9, 30.2, 0, QStringLiteral("%"), text);
    f.AddLabel("QRLabel54", 179.4, 30.2, 23.3, {}, number, Align::Right);
    f.AddShape("QRShape6", ShapeKind::Rectangle, 1.6, 39.2, 201.9, 9.5).penColor = kFrame;
    f.AddLabel("QRLabel23", 7.7, 40.8, 137.1, {}, Face("EucrosiaUPC", 14, false, true));
    f.AddLabel("QRLabel19", 147.0, 40.8, 0, QStringLiteral("รวมเงินทั้งสิ้น"), big);
    f.AddLabel("QRLabel53", 177.0, 41.0, 25.7, {}, number, Align::Right);
    // Each row ties a caption to its line, the pair that the title step shows or hides together.
    // With left 55.6 the caption starts at 70.7 and the line ends at 97.6, clear of the next block
    // at 107.2.
    const struct {
        const char* caption;
        const char* line;
        double left;
        const char* text;
    } signatures[] = {{"QRLabel25", "QRShape5", 5.3, "ผู้รับของ"},
                      {"QRLabel44", "QRShape11", 55.6, "ผู้ส่งของ"},
                      {"QRLabel24", "QRShape15", 107.2, "ผู้รับเงิน"},
                      {"QRLabel58", "QRShape2", 158.5, "ผู้จัดการ"}};
    for (const auto& s : signatures) {
        Label& c = f.AddLabel(s.caption, s.left + 15.1, 54.0, 13.8, QString::fromUtf8(s.text), caption);
        // PrnQUO3 gets a wider box for this caption: its centre is 17.2 + 9.4 = 26.6, close to the
        // centre of the line below at 5.3 + 21.0 = 26.3.
        if (info_.Id == TLayoutId::PrnQUO3 && QLatin1String(s.caption) == QLatin1String("QRLabel25")) {
            c.left = 17.2;
            c.width = 18.8;
            c.alignment = Align::Center;
        }
        Shape& l = f.AddShape(s.line, ShapeKind::HorLine, s.left, 70.2, 42.0, 0.5);
        l.penStyle = PenStyle::Dot;
    }
}

// The labels start empty, so a design using this head has to set the two titles and the picture
// itself and call PrepareLetterHead for the rest. QRLabel20 starts at 22.2 to clear the logo,
// which ends at 3.4 + 15.9 = 19.3.
void TPrnLayout::AddLetterHead(Band& h) {
    h.Add<Image>("QRImage1", 3.4, 4.5, 15.9, 15.9);
    h.AddLabel("QRLabel1", 59.0, 2.4, 82.8, {}, Face("EucrosiaUPC", 18, true), Align::Center);
    h.AddLabel("QRLabel27", 59.0, 9.0, 82.8, {}, Face("EucrosiaUPC", 12), Align::Center);
    h.AddLabel("QRLabel20", 22.2, 14.6, 177.0, {}, Face("EucrosiaUPC", 18));
    h.AddLabel("QRLabel21", 2.6, 22.8, 199.2, {}, Face("EucrosiaUPC", 14));
    h.AddLabel("QRLabel22", 2.6, 28.6, 199.5, {}, Face("EucrosiaUPC", 14));
    h.AddLabel("QRLabel30", 2.6, 34.7, 199.2, {}, Face("EucrosiaUPC", 12));
}

// Reads doc_.Settings, so the document must be loaded. QRLabel30 is made visible whatever earlier
// steps did; without a tax number it is just an empty row.
void TPrnLayout::PrepareBusinessHeader() {
    SetText("QRLabel20", Setting("OF_NAME"));
    SetText("QRLabel21", BusinessAddress(doc_.Settings));
    SetText("QRLabel22", ContactLine(doc_.Settings, true));
    SetText("QRLabel30", TaxIdLine(doc_.Settings));
    Show({"QRLabel30"}, true);
}

// Each added part brings its own separator, so an empty part leaves no gap: CUST_ADD4 "Bangkok"
// and CUST_ZIP "10110" give " Bangkok 10110", with the leading blank kept.
void TPrnLayout::PrepareLetterHead() {
    PrepareBusinessHeader();
    QString a1 = Party("CUST_ADD1");
    if (const QString v = Party("CUST_ADD2"); !v.isEmpty()) a1 += QLatin1Char(' ') + v;
    SetText("QRLabel13", a1);
    QString a2;
    if (const QString v = Party("CUST_ADD4"); !v.isEmpty()) a2 += QLatin1Char(' ') + v;
    if (const QString v = Party("CUST_ZIP"); !v.isEmpty()) a2 += QLatin1Char(' ') + v;
    if (const QString v = Party("CUST_TEL"); !v.isEmpty()) a2 += QStringLiteral(" Tel. ") + v;
    if (const QString v = Party("CUST_FAX"); !v.isEmpty()) a2 += QStringLiteral(" Fax. ") + v;
    SetText("QRLabel18", a2);
    // Any value but "0", a missing setting included, shows the logo. Without it the business name
    // moves left into the free space, and BeforePrint puts the name back before the next
    // preparation.
    const bool logo = Setting("LINE4") != QLatin1String("0");
    Show({"QRImage1"}, logo);
    report_->Find(QStringLiteral("QRLabel20"))->left = logo ? PxToMm(84) : PxToMm(10);
}

void TPrnLayout::PrepareLetter() {
    const docs::THeaderRow& hd = doc_.Header;
    const QString docNo = request_.DocNo;

    // Step: the header's data and the document number cut 4-1-6.
    SetText("QRDBText1", ui::ToQString(hd.CUST_NO));
    SetText("QRDBText2", ui::ToQString(hd.CUST_NAME));
    SetText("QRDBText3", ui::ToQString(hd.REF_ORDER));
    SetText("QRDBText4", ui::ToQString(hd.INV_DATE));
    SetText("QRDBText5", ui::ToQString(hd.SALE_NO));
    SetText("QRDBText6", ui::ToQString(hd.CUST_CRE));
    SetText("QRDBText7", ui::ToQString(hd.DUE_DATE));
    // Up to 15 significant digits without padding zeros, so 7.0 prints as "7" and 6.25 as "6.25".
    // Without a header the label stays blank instead of showing a default rate.
    SetText("QRDBText13", doc_.HeaderFound ? QString::number(hd.TAX_RATE, 'g', 15) : QString());
    // Taken from the request, not the header row, so the number prints even when the document was
    // not found.
    SetText("QRLabel57", HyphenatedDocNo(docNo));
    report_->Find<Image>(QStringLiteral("QRImage1"))->picture = doc_.Logo;

    // Titles and signature blocks by (mode, copy kind), with the member's own texts.
    int familyMode = mode_;
    int familyCopy = copyKind_;
    // A purchase title borrows the signature and tax settings of the family mode it names, at copy
    // kind 1. copyKind_ itself is left alone, because the copy kind 0 step further down tests the
    // requested one.
    const TPurchaseTitle* purchase = FindPurchaseTitle(info_.Id, mode_);
    if (purchase) {
        familyMode = purchase->FamilyMode;
        familyCopy = 1;
    } else if (info_.Id == TLayoutId::PrnDI8 || mode_ == 3 || mode_ == 4) {
        familyMode = -1;  // no case
    }
    // When no title row is found the whole block is skipped, and the page keeps the design's texts
    // and visibility, with both title labels empty.
    if (const TLetterTitle* t = FindTitle(LetterTitles(), familyMode, familyCopy)) {
        SetText("QRLabel1", QString::fromUtf8(t->Thai));
        SetText("QRLabel27", QString::fromUtf8(t->English));
        SetText("QRLabel29", QString::fromUtf8(t->VatCaption));
        Show({"QRDBText13"}, t->RateShown);
        Show({"QRLabel26"}, t->PercentShown);
        Show({"QRLabel25", "QRShape5"}, t->Receiver);
        Show({"QRLabel44", "QRShape11"}, t->Sender);
        Show({"QRLabel24", "QRShape15"}, t->MoneyReceiver);
        Show({"QRLabel58", "QRShape2"}, t->Manager);
        Show({"QRLabel48"}, t->ReceiptNote);
        Show(kPaymentLines, t->PaymentLines);
        SetText("QRLabel14", QStringLiteral("อ้างถึง"));
        SetText("QRLabel48", QStringLiteral("** ได้รับสินค้าตามรายการข้างบนนี้แล้ว"));
        SetText("QRLabel25", QStringLiteral("ผู้รับของ"));
        SetText("QRLabel44", QStringLiteral("ผู้ส่งของ"));
        SetText("QRLabel24", QStringLiteral("ผู้รับเงิน"));
        SetText("QRLabel58", QStringLiteral("ผู้จัดการ"));
        // These follow the family texts because they replace them; the money receiver's block and
        // the payment lines are hidden whatever the title row said.
        if (purchase) {
            SetText("QRLabel1", QString::fromUtf8(purchase->Thai));
            SetText("QRLabel27", QString::fromUtf8(purchase->English));
            SetText("QRLabel48", QString::fromUtf8(purchase->ReceiptNote));
            SetText("QRLabel25", QString::fromUtf8(purchase->ReceiverCaption));
            Show({"QRLabel24", "QRShape15"}, false);
            Show(kPaymentLines, false);
        }
    }

    // Stationery, then copy kind 0.
    const QString line1 = Setting("LINE1");
    // Only "0" and "1" act; with another value or no setting, the result of the title step stands.
    // QRLabel26 is hidden by name because it belongs to none of the groups.
    if (line1 == QLatin1String("0")) {
        Show(kFrames, false);
        Show(kFixedCaptions, false);
        Show(kSignatureLines, false);
        Show({"QRLabel26"}, false);
        Show(kTitles, true);
        Show(kBusinessHeader, true);
    } else if (line1 == QLatin1String("1")) {
        Show(kFrames, true);
        Show(kFixedCaptions, true);
        Show(kTitles, true);
        Show(kBusinessHeader, true);
        Show({"QRLabel18"}, true);
    }
    if (copyKind_ == 0) {
        // With LINE1 at "1" and copy kind 0, the frames, titles and captions shown a moment ago
        // are hidden again here, while the business header stays; run the other way round, they
        // would print.
        Show(kFrames, false);
        Show(kTitles, false);
        Show(kFixedCaptions, false);
        Show(kSignatureLines, false);
        Show(kBusinessHeader, true);
    }
    SetText("QRLabel36", QString());

    // Purchase orders and quotations sign in two places: receiver and manager.
    if (info_.Id == TLayoutId::PrnORD3 || info_.Id == TLayoutId::PrnQUO3) {
        // Empty texts keep these two captions off the page whatever visibility the title row gave
        // them.
        SetText("QRLabel44", QString());
        SetText("QRLabel24", QString());
        Show({"QRShape11", "QRShape15"}, false);
    }

    // The business header, the party's address on two lines, the logo switch.
    PrepareLetterHead();

    // The totals, all from the lines.
    const bool vatKind = mode_ >= 1 && mode_ <= info_.LastTotalsMode && docs::DocKind(mode_).Vat;
    const QString mask = QString::fromLatin1(kMoney);
    SetText("QRLabel56", FormatFloat(mask, totals_.Subtotal.ToDouble()));
    SetText("QRLabel54", vatKind ? FormatFloat(mask, totals_.Vat.ToDouble()) : QString());
    SetText("QRLabel55", totals_.Discount > fw::Currency() ? FormatFloat(mask, totals_.Discount.ToDouble()) : QString());
    const fw::Currency after = vatKind ? totals_.Subtotal : totals_.Grand;
    SetText("QRLabel59", FormatFloat(mask, after.ToDouble()));
    SetText("QRLabel53", FormatFloat(mask, totals_.Grand.ToDouble()));
    SetText("QRLabel23", AmountInWords(totals_.Grand));
    // Has to stay behind the SetText calls above, since KeepForLastPage copies each label's text
    // as it is now; registered earlier, the last page would print the empty design text.
    for (const char* n : {"QRLabel56", "QRLabel54", "QRLabel55", "QRLabel59", "QRLabel53", "QRLabel23"})
        KeepForLastPage(n);
}

} // namespace prn
