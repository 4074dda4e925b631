// The half-page design (TPrnDO4s, TPrnDO9s, TPrnDO55form): 215.9 x 139.7 mm, Thai captions only,
// one row per line, and all totals in one row of the page footer.
//
// The preparation applies the title row of (mode, copy kind), then the stationery and copy kind,
// then the VAT row and then the discount, each after the one before.
#include "app/printing/PrnLayout.h"

#include "platform/ui/UiText.h"

namespace prn {

using namespace report;

namespace {

const char* const kMoney = "##,###,##0.00";

// The number and date captions, QRLabel2 and QRLabel3, are switched together with the ruled lines.
// Their values, QRLabel57 and QRDBText4, are in none of these lists and so print on preprinted
// paper too.
const std::initializer_list<const char*> kRules = {"QRShape10", "QRShape1", "QRShape3", "QRShape8",
                                                    "QRShape9",  "QRShape6", "QRLabel2", "QRLabel3"};
// The list serves all three designs, although BuildHalf adds QRLabel23 only for TPrnDO55form. It
// also holds QRLabel14, QRLabel29 and QRLabel31, whose visibility PrepareHalf settles again
// further down.
const std::initializer_list<const char*> kFixedCaptions = {
    "QRLabel4", "QRLabel5", "QRLabel15", "QRLabel16", "QRLabel6",  "QRLabel7",  "QRLabel8",  "QRLabel9",
    "QRLabel10", "QRLabel11", "QRLabel12", "QRLabel28", "QRLabel31", "QRLabel14", "QRLabel29", "QRLabel19",
    "QRLabel23"};
const std::initializer_list<const char*> kSignatureLines = {"QRShape15", "QRShape5"};
// Kept apart from the signature lines because preprinted stationery hides the lines but still gets
// these captions.
const std::initializer_list<const char*> kSignatureCaptions = {"QRLabel24", "QRLabel25"};
const std::initializer_list<const char*> kBusinessHeader = {"QRLabel20", "QRLabel21", "QRLabel18", "QRLabel30"};

} // namespace

// Draws the three designs from two switches: form55 selects the smaller type, the taller header
// and the amount in words, while info_.LineNumbers replaces the product code column with a running
// number.
void TPrnLayout::BuildHalf() {
    report::Report& r = *report_;
    const bool form55 = info_.Id == TLayoutId::PrnDO55form;
    r.page = PageSetup::HalfLetter();
    r.page.SetMargins(5.08, 5.08, 5.08, 5.08);
    const double pt = form55 ? 12 : 14;
    const FontStyle caption = Face("EucrosiaUPC", pt, true), text = Face("EucrosiaUPC", pt),
                    small = Face("EucrosiaUPC", 12), number = Face("CordiaUPC", pt);

    // The band names do not tell the bands' roles: "DetailBand1" is the page header, "QRBand2" the
    // detail and "QRBand1" the footer. The BandKind argument decides.
    Band& h = r.AddBand(BandKind::PageHeader, "DetailBand1", form55 ? 47.1 : 42.6);
    // Equals the difference between the header heights, 47.1 - 42.6, and moves everything from the
    // first rule down: QRShape1 goes from 33.6 to 38.1.
    const double shift = form55 ? 4.5 : 0;  // the taller header of the 12-pt form
    h.Add<Image>("QRImage1", 3.2, 2.6, 11.6, 11.6);
    h.AddLabel("QRLabel20", 16.7, form55 ? 0.3 : 0.5, 120, {}, Face("EucrosiaUPC", pt, true));
    h.AddLabel("QRLabel21", 16.7, 6.1, 130, {}, small);
    h.AddLabel("QRLabel18", 16.7, 10.8, 130, {}, small);
    h.AddLabel("QRLabel30", 2.9, form55 ? 16.7 : 15.3, 130, {}, small);
    h.AddLabel("QRLabel1", 140.0, 0.5, 61.6, {}, Face("EucrosiaUPC", 16, true, true), Align::Right);
    h.AddLabel("QRLabel2", 150.0, 7.9, 0, QStringLiteral("เลขที่"), caption);
    h.AddLabel("QRLabel57", 160.0, 7.9, 41.7, {}, text, Align::Right);
    h.AddLabel("QRLabel3", 150.0, 14.3, 0, QStringLiteral("วันที่"), caption);
    // Despite their names, the QRDBText items in the header and footer are plain labels that
    // PrepareHalf fills from the document header. Only those in the detail band are bound to
    // fields.
    h.AddLabel("QRDBText4", 160.0, 14.3, 41.7, {}, text, Align::Right);
    h.AddShape("QRShape10", ShapeKind::HorLine, 1.0, 18.8 + shift, 203.0, 0.5);
    h.AddShape("QRShape1", ShapeKind::HorLine, 1.0, 33.6 + shift, 203.0, 0.5);
    h.AddShape("QRShape9", ShapeKind::HorLine, 1.0, 41.8 + shift, 203.0, 0.5);
    h.AddShape("QRShape3", ShapeKind::VertLine, 150.0, 20.1 + shift, 0.5, 14.6);
    h.AddLabel("QRLabel4", 2.6, 21.2 + shift, 0, QStringLiteral("ชื่อลูกค้า"), caption);
    h.AddLabel("QRDBText2", 16.4, 21.2 + shift, 80, {}, text);
    h.AddLabel("QRLabel5", 2.6, 27.2 + shift, 0, QStringLiteral("ที่อยู่"), caption);
    h.AddLabel("QRLabel13", 11.4, 27.2 + shift, 136, {}, small);
    // With the shift, the tax number stands at 25.6, level with the customer's name. The name's
    // box ends at 96.4, just left of this caption, and the number ends at 147.9, before the
    // vertical rule at 150.0.
    if (form55) {
        h.AddLabel("QRLabel23", 97.6, 25.1 - 4 + shift, 0, QStringLiteral("เลขประจำตัวผู้เสียภาษี"), caption);
        h.AddLabel("QRDBText16", 125.9, 25.1 - 4 + shift, 22, {}, text, Align::Right);
    }
    h.AddLabel("QRLabel15", 152.9, 21.2 + shift, 0, QStringLiteral("กำหนดชำระเงิน"), caption);
    h.AddLabel("QRDBText6", 175.0, 21.2 + shift, 26.4, {}, text, Align::Center);
    h.AddLabel("QRLabel16", 152.9, 27.2 + shift, 0, QStringLiteral("วันครบกำหนด"), caption);
    h.AddLabel("QRDBText7", 175.0, 27.2 + shift, 26.4, {}, text, Align::Right);
    // Puts the column captions between the rules QRShape1 and QRShape9: 35.5 between 33.6 and
    // 41.8, or 40.0 between 38.1 and 46.3 on the 12-pt form.
    const double heads = 35.5 + shift;
    if (info_.LineNumbers)
        h.AddLabel("QRLabel6", 5.0, heads, 0, QStringLiteral("ลำดับ"), caption);
    else
        h.AddLabel("QRLabel6", 12.4, heads, 0, QStringLiteral("รหัส"), caption);
    h.AddLabel("QRLabel7", info_.LineNumbers ? 25.4 : 33.9, heads, 67.7, QStringLiteral("รายการ"), caption, Align::Center);
    h.AddLabel("QRLabel8", 107.4, heads, 0, QStringLiteral("จำนวน"), caption);
    h.AddLabel("QRLabel9", 128.1, heads, 0, QStringLiteral("หน่วย"), caption);
    h.AddLabel("QRLabel10", 142.0, heads, 21.0, QStringLiteral("ราคา/หน่วย"), caption, Align::Right);
    h.AddLabel("QRLabel11", 166.7, heads, 0, QStringLiteral("ลด %"), caption);
    h.AddLabel("QRLabel12", 182.3, heads, 19.0, QStringLiteral("จำนวนเงิน"), caption, Align::Right);

    Band& d = r.AddBand(BandKind::Detail, "QRBand2", form55 ? 5.0 : 5.6);
    if (info_.LineNumbers) {
        auto& n = d.Add<SysData>("QRSysData1", 4.2, 0, 10.0);
        n.data = SysDataKind::DetailNumber;
        n.font = text;
        n.alignment = Align::Center;
        d.AddDBText("QRLabel17", 16.1, 0, 87.0, "ITEM", {}, text);
        d.AddDBText("QRDBText10", 104.5, 0, 18.0, "PRO_QTY", "###,###,##0.00", number, Align::Right);
    } else {
        // Code, item and quantity must not overlap: on the 12-pt form the code ends at 33.9 before
        // the item at 34.4, which ends at 105.0 before the quantity at 106.1. Widening one column
        // means moving the next.
        d.AddDBText("QRDBText8", form55 ? 2.9 : 1.1, 0, form55 ? 31.0 : 28.8, "PRO_NO", {}, text,
                    form55 ? Align::Left : Align::Center);
        d.AddDBText("QRLabel17", form55 ? 34.4 : 30.7, 0, form55 ? 70.6 : 74.6, "ITEM", {}, text);
        d.AddDBText("QRDBText10", 106.1, 0, 16.7, "PRO_QTY", "###,###,##0.00", number, Align::Right);
    }
    d.AddDBText("QRDBText11", 125.9, 0, 16.0, "PRO_UNIT", {}, text, Align::Center);
    d.AddDBText("QRDBText12", 142.0, 0, 21.0, "UNIT_PRICE", "##,###,##0.00", number, Align::Right);
    d.AddDBText("QRDBText14", 165.6, 0, 9.0, "DISCOUNT", {}, number, Align::Center);
    d.AddDBText("QRDBText15", 177.0, 0, 25.0, "PRICE", "###,###,##0.00", number, Align::Right);

    // The band heights decide how many rows fit. Of the 129.5 mm between the margins, the 12-pt
    // form keeps 65.5 for rows of 5.0, so 13 fit; the others keep 63.3 for rows of 5.6, so 11 fit.
    Band& f = r.AddBand(BandKind::PageFooter, "QRBand1", form55 ? 16.9 : 23.6);
    f.AddShape("QRShape6", ShapeKind::HorLine, 1.0, 0, 203.0, 0.5);
    f.AddShape("QRShape8", ShapeKind::HorLine, 1.0, 6.9, 203.0, 0.5);
    f.AddLabel("QRLabel28", 4.0, 1.3, 0, QStringLiteral("รวม"), caption);
    f.AddLabel("QRLabel56", 11.4, 1.3, 24.0, {}, number, Align::Right);
    f.AddLabel("QRLabel31", 37.3, 1.3, 0, QStringLiteral("ส่วนลด"), caption);
    f.AddLabel("QRLabel55", 49.7, 1.3, 24.0, {}, number, Align::Right);
    f.AddLabel("QRLabel14", 76.7, 1.3, 0, QStringLiteral("ราคาสุทธิ"), caption).visible = false;
    f.AddLabel("QRLabel34", 92.3, 1.3, 22.0, {}, number, Align::Right).visible = false;
    // Right-aligned up to the rate, so that the written caption "ภาษี [VAT]" never runs into it.
    f.AddLabel("QRLabel29", 100.0, 1.3, 24.4, QStringLiteral("ภาษี"), caption, Align::Right);
    f.AddLabel("QRDBText13", 124.6, 1.3, 6.5, {}, number, Align::Right);
    f.AddLabel("QRLabel26", 131.8, 1.3, 0, QStringLiteral("%"), text);
    f.AddLabel("QRLabel54", 138.4, 1.3, 21.0, {}, number, Align::Right);
    f.AddLabel("QRLabel19", 161.1, 1.3, 0, QStringLiteral("รวมทั้งสิ้น"), caption);
    f.AddLabel("QRLabel53", 177.3, 1.3, 24.7, {}, number, Align::Right);
    if (form55) {
        f.AddLabel("QRLabel22", 4.0, 7.9, 112.2, {}, Face("EucrosiaUPC", 12, false, true));
        f.AddLabel("QRLabel24", 117.5, 11.0, 0, QStringLiteral("ผู้ส่งของ"), caption);
        f.AddShape("QRShape15", ShapeKind::HorLine, 132.6, 14.8, 28.0, 0.5).penStyle = PenStyle::Dot;
        f.AddLabel("QRLabel25", 162.5, 11.0, 0, QStringLiteral("ผู้รับของ"), caption);
        f.AddShape("QRShape5", ShapeKind::HorLine, 178.1, 14.8, 24.0, 0.5).penStyle = PenStyle::Dot;
    } else {
        f.AddLabel("QRLabel24", 117.5, 13.0, 0, QStringLiteral("ผู้ส่งของ"), caption);
        f.AddShape("QRShape15", ShapeKind::HorLine, 132.6, 18.5, 28.0, 0.5).penStyle = PenStyle::Dot;
        f.AddLabel("QRLabel25", 162.5, 13.0, 0, QStringLiteral("ผู้รับของ"), caption);
        f.AddShape("QRShape5", ShapeKind::HorLine, 178.1, 18.5, 24.0, 0.5).penStyle = PenStyle::Dot;
    }
}

// The order of the blocks matters, because later Show calls override earlier ones: copy kind 0
// overrides the stationery, and the VAT and discount blocks have the last word on their own
// captions.
void TPrnLayout::PrepareHalf() {
    const docs::THeaderRow& hd = doc_.Header;
    const bool form55 = info_.Id == TLayoutId::PrnDO55form;
    const bool vatDocument = mode_ == 2 || mode_ == 4;
    // Either field above zero makes the discount print, but the figure itself comes from
    // totals_.Discount.
    const bool discountShown = hd.CUST_DISC > 0 || hd.DISCOUNT > 0;

    SetText("QRDBText2", ui::ToQString(hd.CUST_NAME));
    SetText("QRDBText4", ui::ToQString(hd.INV_DATE));
    SetText("QRDBText6", ui::ToQString(hd.CUST_CRE));
    SetText("QRDBText7", ui::ToQString(hd.DUE_DATE));
    // Format 'g' with 15 digits drops trailing zeros, so 7 prints as "7" and 7.5 as "7.5". Without
    // a header row the rate stays empty instead of showing 0.
    SetText("QRDBText13", doc_.HeaderFound ? QString::number(hd.TAX_RATE, 'g', 15) : QString());
    if (form55) SetText("QRDBText16", ui::ToQString(hd.CUST_CARD));
    SetText("QRLabel57", HyphenatedDocNo(request_.DocNo));
    // The result of Find is used unchecked, which relies on BuildHalf adding QRImage1 to each of
    // the half-page designs.
    report_->Find<Image>(QStringLiteral("QRImage1"))->picture = doc_.Logo;

    // The title row.
    if (const THalfTitle* t = FindTitle(HalfTitles(), mode_, copyKind_)) {
        SetText("QRLabel1", QString::fromUtf8(form55 && t->Title55 ? t->Title55 : t->Title));
        SetText("QRLabel29", QString::fromUtf8(t->VatCaption));
        if (t->LeftSignature) SetText("QRLabel24", QString::fromUtf8(t->LeftSignature));
        if (t->ReceiverWritten) SetText("QRLabel25", QStringLiteral("ผู้รับของ"));
        SetText("QRLabel4", t->PartyIsSeller ? QStringLiteral("ผู้ขาย") : QStringLiteral("ชื่อลูกค้า"));
    }

    // Stationery and copy kind.
    const QString line1 = Setting("LINE1");
    // "0" leaves rules and fixed captions to the paper, and "1" prints them. Any other value
    // changes no visibility here, and the VAT and discount captions below then treat the paper as
    // plain.
    const bool preprinted = line1 == QLatin1String("0");
    if (preprinted) {
        Show(kRules, false);
        Show(kFixedCaptions, false);
        Show(kSignatureLines, false);
        Show({"QRLabel1"}, true);
        Show(kBusinessHeader, true);
        Show(kSignatureCaptions, true);
    } else if (line1 == QLatin1String("1")) {
        Show(kRules, true);
        Show(kFixedCaptions, true);
        Show({"QRLabel1"}, true);
        Show(kBusinessHeader, true);
        Show(kSignatureLines, true);
        Show(kSignatureCaptions, true);
    }
    // Runs after the stationery block so that it wins over LINE1: only the values and the business
    // header remain. QRLabel26, the percent sign, is in none of the lists and needs its own call.
    if (copyKind_ == 0) {
        Show(kRules, false);
        Show({"QRLabel1"}, false);
        Show(kFixedCaptions, false);
        Show(kSignatureLines, false);
        Show(kSignatureCaptions, false);
        Show({"QRLabel26"}, false);
        Show(kBusinessHeader, true);
    }
    // Must follow the stationery block, because kFixedCaptions contains QRLabel14 and LINE1 "1"
    // has just made it visible.
    Show({"QRLabel14", "QRLabel34"}, false);  // the net price never prints

    // The VAT row.
    const QString mask = QString::fromLatin1(kMoney);
    if (vatDocument) {
        SetText("QRLabel54", FormatFloat(mask, totals_.Vat.ToDouble()));
        Show({"QRDBText13"}, true);
        // Repeats the copy kind and stationery tests, since showing the captions unconditionally
        // would undo what the blocks above have hidden. The rate and the VAT amount print either
        // way.
        const bool captions = copyKind_ != 0 && !preprinted;
        Show({"QRLabel29", "QRLabel26"}, captions);
    } else {
        SetText("QRLabel54", QString());
        Show({"QRLabel29", "QRDBText13", "QRLabel26"}, false);
    }

    // The discount.
    if (discountShown) {
        SetText("QRLabel55", FormatFloat(mask, totals_.Discount.ToDouble()));
        Show({"QRLabel31"}, copyKind_ != 0 && !preprinted);
    } else {
        SetText("QRLabel55", QString());
        Show({"QRLabel31"}, false);
    }

    // The business header, the contact line and the party's address.
    SetText("QRLabel20", Setting("OF_NAME"));
    SetText("QRLabel21", BusinessAddress(doc_.Settings));
    SetText("QRLabel18", ContactLine(doc_.Settings, false));
    SetText("QRLabel30", TaxIdLine(doc_.Settings));
    Show({"QRLabel30"}, true);
    QString address = Party("CUST_ADD1");
    for (const char* c : {"CUST_ADD2", "CUST_ADD4", "CUST_ZIP"})
        if (const QString v = Party(c); !v.isEmpty()) address += QLatin1Char(' ') + v;
    // When CUST_ADD1 is empty, the loop leaves a blank in front of the first part it adds; the
    // final trim removes it.
    SetText("QRLabel13", TrimBlank(address));

    const bool logo = Setting("LINE4") != QLatin1String("0");
    Show({"QRImage1"}, logo);
    // Without the logo, the three header lines move left into its place. At 96 pixels per inch, 63
    // pixels are 16.7 mm, their position in the design, and 11 pixels are 2.9 mm, in line with
    // QRLabel30.
    for (const char* n : {"QRLabel20", "QRLabel21", "QRLabel18"})
        report_->Find(QString::fromLatin1(n))->left = logo ? PxToMm(63) : PxToMm(11);

    SetText("QRLabel56", FormatFloat(mask, totals_.Subtotal.ToDouble()));
    SetText("QRLabel53", FormatFloat(mask, totals_.Grand.ToDouble()));
    if (form55) SetText("QRLabel22", AmountInWords(totals_.Grand));
    // The page footer belongs to each page, so the amounts are handed over for the last one, after
    // their texts have been set. QRLabel22 exists only on the 12-pt form, though the name is
    // passed for all three designs.
    for (const char* n : {"QRLabel56", "QRLabel54", "QRLabel55", "QRLabel53", "QRLabel22"}) KeepForLastPage(n);
}

} // namespace prn
