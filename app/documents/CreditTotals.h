#pragma once
// The totals of a credit note, as its screen shows them and its printed form prints them: the
// former value of the tax invoices it refers to, the credited value, the VAT, the correct value
// and the net total.
//
// The credited value, the VAT and the net total are the document library's VAT totals of the
// credit lines (RecalcTotals of a VAT kind), so the header columns a line save writes and the
// figures shown or printed never differ. The former value adds the value of every referenced tax
// invoice once, whatever number of lines refer to it; a line without a reference adds nothing.
//
// Invariants: Correct == Former + the credit lines' net before VAT is taken out of it;
// Net == Credited + Vat.
#include "app/documents/DocLines.h"
#include "app/documents/DocRows.h"
#include "platform/fw/Currency.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TKVXDatabase;

namespace docs {

struct TCreditTotals {
    fw::Currency Former;    // the referenced tax invoices' value
    fw::Currency Correct;   // the former value with the credit applied
    fw::Currency Credited;  // the credited value (negative for a credit), VAT excluded
    fw::Currency Vat;
    fw::Currency Net;       // credited value plus VAT
};

// The value of a referenced tax invoice: the sum of its lines' PRICE.
using TInvoiceValue = std::function<double(const std::string& invNo)>;

TCreditTotals CreditTotals(const std::vector<TLineRow>& lines, std::string_view typeVat, const TInvoiceValue& value);

// The value of a tax invoice read on a connection (" select price, inv_no  from invoice1 ...").
double InvoiceValue(TKVXDatabase& database, const std::string& invNo);

} // namespace docs
