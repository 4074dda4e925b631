// The layout family's tables. See PrnTables.h.
#include "app/printing/PrnTables.h"

#include "app/printing/PrnSql.h"

#include <array>

namespace prn {

namespace {

// Describes every printed document layout and the titles each page design takes as constant rows,
// and hands them out to callers. A caller gets a layout's row by id or by class name, then looks
// up the title row of its design by mode and copy kind; the purchase, order and quotation members
// go through their own rows first. The arrays are constants with static storage, so the spans,
// references and pointers returned stay valid for the whole run. Layout() indexes kLayouts by the
// enumerator's value, so the rows must stand in the order of TLayoutId.
constexpr std::array kLayouts = {
    TLayoutInfo{TLayoutId::PrnDO8, "TPrnDO8", TDesign::Letter, false, sql::kInvoice, sql::kInvoiceLines,
                sql::kCustomer, 4, false},
    TLayoutInfo{TLayoutId::PrnDO9, "TPrnDO9", TDesign::Letter, true, sql::kInvoice, sql::kInvoiceLines,
                sql::kCustomer, 4, false},
    TLayoutInfo{TLayoutId::PrnDO2, "TPrnDO2", TDesign::Bilingual, false, sql::kInvoice, sql::kInvoiceLines,
                sql::kCustomer, 4, false},
    TLayoutInfo{TLayoutId::PrnDO1, "TPrnDO1", TDesign::Bilingual, true, sql::kInvoice, sql::kInvoiceLines,
                sql::kCustomer, 4, false},
    TLayoutInfo{TLayoutId::PrnDO4s, "TPrnDO4s", TDesign::HalfPage, true, sql::kInvoice, sql::kInvoiceLines,
                sql::kCustomer, 4, false},
    TLayoutInfo{TLayoutId::PrnDO9s, "TPrnDO9s", TDesign::HalfPage, false, sql::kInvoice, sql::kInvoiceLines,
                sql::kCustomer, 4, false},
    TLayoutInfo{TLayoutId::PrnDO55form, "TPrnDO55form", TDesign::HalfPage, false, sql::kInvoice,
                sql::kInvoiceLinesByAuto, sql::kCustomer, 4, false},
    TLayoutInfo{TLayoutId::PrnDI8, "TPrnDI8", TDesign::Letter, false, sql::kOrder0, sql::kOrder1, sql::kSupply, 4,
                false},
    TLayoutInfo{TLayoutId::PrnORD3, "TPrnORD3", TDesign::Letter, false, sql::kTmpord, sql::kTmpord1, sql::kSupply, 8,
                true},
    TLayoutInfo{TLayoutId::PrnQUO3, "TPrnQUO3", TDesign::Letter, false, sql::kQuotation, sql::kQuotation1,
                sql::kCustomer, 8, true},
    TLayoutInfo{TLayoutId::PrnFAK8, "TPrnFAK8", TDesign::Letter, false, sql::kInvoice, sql::kInvoiceLines,
                sql::kCustomer, 9, false},
    TLayoutInfo{TLayoutId::PrnNOTE8_1_1, "TPrnNOTE8_1_1", TDesign::CreditNote, false, sql::kInvoice,
                sql::kInvoiceLinesByRef, sql::kCustomer, 0, false},
};

// The flags are positional: rate, percent, receiver, sender, money receiver, manager, receipt
// note, payment lines. Row (2, 2) turns all eight on; row (2, 1) drops the money receiver and the
// payment lines. A row with empty titles is not the same as no row: (1, 0) has one, while (9, 2)
// has none and FindTitle gives null.
constexpr std::array kLetterTitles = {
    TLetterTitle{1, 1, "ใบส่งของ", "DELIVERY ORDER", "", false, false, true, true, false, true, true, false},
    TLetterTitle{1, 2, "ใบเสร็จรับเงิน", "RECEIPT", "", false, false, true, true, true, true, true, true},
    TLetterTitle{1, 0, "", "", "", false, false, false, false, false, false, false, false},
    TLetterTitle{2, 0, "", "", "ภาษี [VAT]", true, false, false, false, false, false, false, false},
    TLetterTitle{2, 1, "ใบส่งสินค้า/ใบกำกับภาษี", "TAX INVOICE", "ภาษี [VAT]", true, true, true, true, false, true, true,
                 false},
    TLetterTitle{2, 2, "ใบเสร็จรับเงิน/ใบกำกับภาษี", "RECEIPT/TAX INVOICE", "ภาษี [VAT]", true, true, true, true, true,
                 true, true, true},
    // The consignment slip: the settings of the delivery order's row, its own title.
    TLetterTitle{9, 1, "ใบฝากขาย", "", "", false, false, true, true, false, true, true, false},
};

// The third value picks the Letter row whose settings apply. For example PrnORD3 in mode 6 has
// family mode 2, so it takes Letter row (2, 1) with its VAT caption and rate, and the texts here
// go over it. In each pair of modes the odd one maps to 1 and the even one to 2.
constexpr std::array kPurchaseTitles = {
    TPurchaseTitle{TLayoutId::PrnDI8, 3, 1, "ใบนำเข้า", "", "** ได้รับสินค้าตามรายการข้างบนนี้แล้ว", "ผู้รับของ"},
    TPurchaseTitle{TLayoutId::PrnDI8, 4, 2, "ใบนำเข้า", "", "** ได้รับสินค้าตามรายการข้างบนนี้แล้ว", "ผู้รับของ"},
    TPurchaseTitle{TLayoutId::PrnORD3, 5, 1, "ใบสั่งซื้อ", "", "*** จัดส่งสินค้าตามรายการข้างบนนี้", "ผู้สั่งซื้อ"},
    TPurchaseTitle{TLayoutId::PrnORD3, 6, 2, "ใบสั่งซื้อ", "", "*** จัดส่งสินค้าตามรายการข้างบนนี้", "ผู้สั่งซื้อ"},
    TPurchaseTitle{TLayoutId::PrnQUO3, 7, 1, "ใบเสนอราคา", "", "", "ผู้เสนอราคา"},
    TPurchaseTitle{TLayoutId::PrnQUO3, 8, 2, "ใบเสนอราคา", "", "", "ผู้เสนอราคา"},
};

// Money collector and payment lines are on just in the copy kind 2 rows. Copy kind 0 has rows for
// both modes, with empty titles and, in mode 2, the VAT part still on.
constexpr std::array kBilingualTitles = {
    TBilingualTitle{1, 1, "ใบส่งของชั่วคราว", "TEMP DELIVERY ORDER", false, true, true, false, true, false},
    TBilingualTitle{1, 2, "ใบเสร็จรับเงิน", "RECEIPT", false, true, true, true, true, true},
    TBilingualTitle{1, 0, "", "", false, false, false, false, false, false},
    TBilingualTitle{2, 0, "", "", true, false, false, false, false, false},
    TBilingualTitle{2, 1, "ใบส่งสินค้าและใบกำกับภาษี", "TAX INVOICE", true, true, true, false, true, false},
    TBilingualTitle{2, 2, "ใบเสร็จรับเงิน/ใบกำกับภาษี", "RECEIPT/TAX INVOICE", true, true, true, true, true, true},
};

// Null and empty differ here: a null Title55 or left signature means "no text of its own", an
// empty string is a text. The rows of modes 3 and 4 have copy kind -1 and match whatever kind is
// asked for. FindTitle returns the first match, so a row for one kind added to such a mode must
// stand before the -1 row.
constexpr std::array kHalfTitles = {
    THalfTitle{1, 1, "ใบส่งของ", "ใบส่งของชั่วคราว", "", "ผู้ส่งของ", true, false},
    THalfTitle{1, 2, "ใบเสร็จรับเงิน", nullptr, "", "ผู้รับเงิน", true, false},
    THalfTitle{2, 0, "", nullptr, "ภาษี [VAT]", nullptr, false, false},
    THalfTitle{2, 1, "ใบส่งสินค้า/ใบกำกับภาษี", nullptr, "ภาษี [VAT]", "ผู้ส่งของ", true, false},
    THalfTitle{2, 2, "ใบเสร็จรับเงิน/ใบกำกับภาษี", nullptr, "ภาษี [VAT]", "ผู้รับเงิน", true, false},
    THalfTitle{3, -1, "ใบสั่งซื้อ", nullptr, "", nullptr, false, true},
    THalfTitle{4, -1, "ใบสั่งซื้อ", nullptr, "ภาษี [VAT]", nullptr, false, true},
};

} // namespace

std::span<const TLayoutInfo> Layouts() { return kLayouts; }

// The id must be one of the enumerators, as its value is used directly as the index: PrnDI8 has
// value 7 and is the eighth row.
const TLayoutInfo& Layout(TLayoutId id) { return kLayouts[static_cast<size_t>(id)]; }

// Returns null for an unknown name. The whole name must match, so "PrnDO9" finds TPrnDO9 and not
// TPrnDO9s.
const TLayoutInfo* FindLayout(const QString& name) {
    QString wanted = name.trimmed();
    // Every stored name goes on with "Prn" after its "T", so dropping one leading "T" cannot eat a
    // letter that counts.
    if (wanted.startsWith(QLatin1Char('T'), Qt::CaseInsensitive)) wanted.remove(0, 1);
    // Name + 1 skips the stored "T", so both sides are compared without it. A new row's name must
    // therefore begin with "T" too.
    for (const TLayoutInfo& l : kLayouts)
        if (QString::compare(QLatin1String(l.Name + 1), wanted, Qt::CaseInsensitive) == 0) return &l;
    return nullptr;
}

std::span<const TLetterTitle> LetterTitles() { return kLetterTitles; }
std::span<const TPurchaseTitle> PurchaseTitles() { return kPurchaseTitles; }
std::span<const TBilingualTitle> BilingualTitles() { return kBilingualTitles; }
std::span<const THalfTitle> HalfTitles() { return kHalfTitles; }

// Both the layout and the mode must fit: PrnDI8 with mode 5 gives null, since mode 5 belongs to
// PrnORD3.
const TPurchaseTitle* FindPurchaseTitle(TLayoutId layout, int mode) {
    for (const TPurchaseTitle& t : kPurchaseTitles)
        if (t.Layout == layout && t.Mode == mode) return &t;
    return nullptr;
}

} // namespace prn
