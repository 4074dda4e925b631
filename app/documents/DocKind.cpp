// The document kinds by mode. See DocKind.h.
#include "app/documents/DocKind.h"

#include <array>
#include <stdexcept>

namespace docs {
namespace {

// Entries fill TTableFamily by position, and since every field is a plain string, two swapped
// entries would still compile. The families have static lifetime, so the pointers to them in
// kKinds stay valid.
const TTableFamily kInvoice{"invoice", "invoice", "invoice", "invoice", "invoice1", "invoice1", "invoice1",
                            "invoice", "invoice1"};
const TTableFamily kOrder{"order0", "order0", "order0", "order0", "order1", "order1", "order1", "order0", "order1"};
const TTableFamily kPurchaseOrder{"tmpord", "tmpord", "tmpord", "Tmpord", "Tmpord1", "Tmpord1", "tmpord1",
                                  "Tmpord", "Tmpord1"};
const TTableFamily kQuotation{"Quotation", "quotation", "Quotation", "Quotation", "Quotation1", "Quotation1",
                              "quotation1", "Quotation", "Quotation1"};

// DocKind() indexes by position, so each row must sit at the index equal to its Mode. Modes 0 and
// 2 both carry Prefix2 and '2' and so share a number head, but post stock under 8 and 1. A rate of
// 7 goes with Vat true, 0 with false.
const std::array<TDocKind, 10> kKinds{{
    {0, &kInvoice, "Customer", false, TPrefixSource::Prefix2, '2', 8, 7, true},
    {1, &kInvoice, "Customer", false, TPrefixSource::Prefix1, '1', 1, 0, false},
    {2, &kInvoice, "Customer", false, TPrefixSource::Prefix2, '2', 1, 7, true},
    {3, &kOrder, "Supply", true, TPrefixSource::Prefix3, '3', 2, 0, false},
    {4, &kOrder, "Supply", true, TPrefixSource::Prefix4, '4', 2, 7, true},
    {5, &kPurchaseOrder, "Supply", true, TPrefixSource::PurchaseOrder, '5', 3, 0, false},
    {6, &kPurchaseOrder, "Supply", true, TPrefixSource::PurchaseOrder, '6', 3, 7, true},
    {7, &kQuotation, "Customer", false, TPrefixSource::Quotation, '7', 4, 0, false},
    {8, &kQuotation, "Customer", false, TPrefixSource::Quotation, '8', 4, 7, true},
    {9, &kInvoice, "Customer", false, TPrefixSource::Prefix9, '9', 1, 0, false},
}};

} // namespace

const TDocKind& DocKind(int mode) {
    // Must run before the cast: -1 would become a huge size_t, and operator[] need not check its
    // index.
    if (mode < 0 || mode > 9) throw std::out_of_range("document mode " + std::to_string(mode));
    return kKinds[static_cast<size_t>(mode)];
}

// Settings prefixes are returned as stored, untrimmed and at any length.
std::string DocPrefix(const TDocKind& kind, const TDocSettings& settings) {
    switch (kind.Prefix) {
    case TPrefixSource::Prefix1: return settings.Prefix1;
    case TPrefixSource::Prefix2: return settings.Prefix2;
    case TPrefixSource::Prefix3: return settings.Prefix3;
    case TPrefixSource::Prefix4: return settings.Prefix4;
    case TPrefixSource::Prefix9: return settings.Prefix9;
    case TPrefixSource::PurchaseOrder: return "TORD";
    case TPrefixSource::Quotation: return "TQUO";
    }
    // Reached only if Prefix holds no listed enumerator.
    return {};
}

std::string DocHead(const TDocKind& kind, const TDocSettings& settings) {
    // HeadDigit is a char, so it is appended as a character: mode 5 gives "TORD5", mode 8 "TQUO8".
    return DocPrefix(kind, settings) + kind.HeadDigit;
}

} // namespace docs
