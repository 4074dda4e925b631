#pragma once
// The document kinds: what a document mode (0 to 9) means to every document screen. A mode names
// the header and line tables, the party register, the number head, the stock posting code of
// its product lines, the header's tax rate and whether VAT is computed per line or a bill
// discount is taken. The settings row's prefixes complete the number head.
//
// Invariants:
// - One kind per mode 0 to 9; modes sharing tables (1, 2, 0 and 9 on invoice) share one table
//   family, whose spellings are those each statement has always used (the engine folds table
//   names by letter case, so the spelling changes nothing but the text).
// - A number head is the four-character prefix and the mode digit; the credit note (mode 0) is
//   numbered in the series of the VAT sales (digit "2").
// - Texts are code page 874 bytes; nothing here depends on Qt.
#include <string>

namespace docs {

// How each statement spells a family's tables.
struct TTableFamily {
    const char* Browse;      // the browse list
    const char* Numbering;   // the next number
    const char* Header;      // one header row ("select *")
    const char* Write;       // header insert, update and delete
    const char* LineSelect;  // the document's lines
    const char* LineWrite;   // line insert and update
    const char* LineDelete;  // line delete
    const char* StoredName;  // the header table's stored name
    const char* StoredLines; // the line table's stored name
};

// Where the prefix of a mode's number head comes from.
enum class TPrefixSource { Prefix1, Prefix2, Prefix3, Prefix4, Prefix9, PurchaseOrder, Quotation };

struct TDocKind {
    int Mode;
    const TTableFamily* Tables;
    // The party register: "customer" or "supply" as its statements spell it.
    const char* PartyTable;
    bool PartyIsSupplier;
    TPrefixSource Prefix;
    // The digit that follows the prefix in the number head.
    char HeadDigit;
    // STK_POST of the mode's product lines.
    double StockPost;
    // TAX_RATE of a new header.
    double HeaderTaxRate;
    // VAT per line (modes 0, 2, 4, 6, 8); otherwise a bill discount (flat-rate modes, slips).
    bool Vat;
};

// The kind of a mode; std::out_of_range outside 0 to 9.
const TDocKind& DocKind(int mode);

// The settings row's columns that the document screens copy when they first activate.
struct TDocSettings {
    std::string Prefix1, Prefix2, Prefix3, Prefix4, Prefix9;
    std::string Line5, View1, TypeVat, AutoMix;
    std::string OfNo;
};

// The prefix a kind takes from the settings ("TORD", "TQUO" for orders and quotations).
std::string DocPrefix(const TDocKind& kind, const TDocSettings& settings);
// The five-character head of a mode's numbers (longer or shorter when a prefix is not four
// characters: such a head never finds an earlier number).
std::string DocHead(const TDocKind& kind, const TDocSettings& settings);

} // namespace docs
