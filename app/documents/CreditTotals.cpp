// Credit-note totals. See CreditTotals.h.
#include "app/documents/CreditTotals.h"

#include "app/documents/DocKind.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"

#include <set>

namespace docs {

TCreditTotals CreditTotals(const std::vector<TLineRow>& lines, std::string_view typeVat, const TInvoiceValue& value) {
    TCreditTotals t;
    double former = 0;
    std::set<std::string> counted;
    for (const TLineRow& line : lines)
        if (!line.INV_REF.empty() && counted.insert(line.INV_REF).second) former += value(line.INV_REF);
    t.Former = fw::Currency::FromDouble(former);
    // A credit note is a VAT document (mode 0): its totals are the library's VAT totals.
    const TTotals vat = RecalcTotals(DocKind(0), lines, typeVat, 0);
    t.Credited = vat.Subtotal;
    t.Vat = vat.Vat;
    t.Net = vat.Grand;
    // The correct value takes the credit before the VAT included in it is taken out.
    t.Correct = t.Former + (typeVat == "1" ? vat.Subtotal + vat.Vat : vat.Subtotal);
    return t;
}

double InvoiceValue(TKVXDatabase& database, const std::string& invNo) {
    TKVXQuery q;
    q.SetDatabaseName(database.DatabaseName());
    q.SetSQLText(" select price, inv_no  from invoice1 \n where inv_no =:p_inv_no ");
    q.ParamByName("p_inv_no")->SetAsString(invNo);
    q.Open();
    double sum = 0;
    for (q.First(); !q.Eof(); q.Next()) sum += q.FieldByName("price")->AsFloat();
    q.Close();
    return sum;
}

} // namespace docs
