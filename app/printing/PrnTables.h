#pragma once
// The data of the sale document layout family as tables: the members (paper, first column,
// queries, the modes whose totals they compute, how they start and when they free themselves),
// the title rows by (mode, copy kind) of each page design, and the overrides of the purchase,
// purchase-order and quotation members. The builders (PrnLayout.cpp) read nothing else to decide
// titles, captions and signature blocks.
//
// Invariants:
// - One member per TLayoutId, in the enumeration's order; names are unique.
// - A title table holds at most one row per (mode, copy kind); a pair without a row has no case
//   (titles and captions keep what the design holds).
// - Texts are UTF-8 literals, read as QString.
#include <QString>

#include <optional>
#include <span>

namespace prn {

enum class TLayoutId {
    PrnDO8, PrnDO9, PrnDO2, PrnDO1, PrnDO4s, PrnDO9s, PrnDO55form, PrnDI8, PrnORD3, PrnQUO3,
    PrnFAK8,       // the consignment slip: the Letter design, no VAT
    PrnNOTE8_1_1   // the credit note
};

// The page design a member is built on.
enum class TDesign {
    Letter,     // Letter page, Thai and English titles, totals in a column, signatures below
    Bilingual,  // Letter page with every caption in Thai and English
    HalfPage,   // 8.5 x 5.5 in page, Thai captions, one totals row
    CreditNote  // Letter page whose lines name the tax invoices they credit, with the credit totals
};

struct TLayoutInfo {
    TLayoutId Id;
    const char* Name;         // the layout's class name, as tools and settings name it
    TDesign Design;
    bool LineNumbers;         // first column: running line number (else the product code)
    const char* HeaderSql;
    const char* LinesSql;
    const char* PartySql;
    // Modes whose totals the member computes (a mode outside prints zeros): 1-4, 1-8 or 1-9.
    int LastTotalsMode;
    // Always previewed whatever VIEW1 says, and freed when the preview closes.
    bool AlwaysPreview;
};

std::span<const TLayoutInfo> Layouts();
const TLayoutInfo& Layout(TLayoutId id);
// By class name, without regard to ASCII case, with or without the leading "T" ("TPrnDO8",
// "prndo8").
const TLayoutInfo* FindLayout(const QString& name);

// A title row of the Letter design: what the case sets besides the titles.
struct TLetterTitle {
    int Mode;
    int CopyKind;
    const char* Thai;
    const char* English;
    const char* VatCaption;
    bool RateShown;
    bool PercentShown;
    bool Receiver, Sender, MoneyReceiver, Manager;  // signature blocks shown
    bool ReceiptNote;
    bool PaymentLines;
};
std::span<const TLetterTitle> LetterTitles();

// The purchase, purchase-order and quotation members: per mode the family row they take and the
// texts they put over it.
struct TPurchaseTitle {
    TLayoutId Layout;
    int Mode;
    int FamilyMode;  // the family's row (FamilyMode, 1) whose settings apply
    const char* Thai;
    const char* English;
    const char* ReceiptNote;
    const char* ReceiverCaption;
};
std::span<const TPurchaseTitle> PurchaseTitles();

// A title row of the bilingual design.
struct TBilingualTitle {
    int Mode;
    int CopyKind;
    const char* Thai;
    const char* English;
    bool VatKind;        // tax-rate captions, figure, VAT caption and value
    bool CaptionsWritten; // signature captions written (else emptied)
    bool Sender, MoneyCollector, Receiver;  // blocks shown
    bool PaymentLines;
};
std::span<const TBilingualTitle> BilingualTitles();

// A title row of the half-page design.
struct THalfTitle {
    int Mode;
    int CopyKind;
    const char* Title;
    const char* Title55;        // the title TPrnDO55form prints instead (null: the same)
    const char* VatCaption;
    const char* LeftSignature;  // null: unchanged
    bool ReceiverWritten;       // writes "ผู้รับของ" into the receiver's caption
    bool PartyIsSeller;         // the party caption reads "ผู้ขาย" (else "ชื่อลูกค้า")
};
std::span<const THalfTitle> HalfTitles();

// The row of a table for (mode, copy kind), or null; a row of copy kind -1 takes any.
template <class Row>
const Row* FindTitle(std::span<const Row> rows, int mode, int copyKind) {
    for (const Row& r : rows)
        if (r.Mode == mode && (r.CopyKind == copyKind || r.CopyKind < 0)) return &r;
    return nullptr;
}
const TPurchaseTitle* FindPurchaseTitle(TLayoutId layout, int mode);

} // namespace prn
