#pragma once
// The repricing of a document's lines by quantity: every line of one product on a document takes
// the price of the level that the product's total quantity on the document reaches (each line's
// quantity rounded to a whole number, halves to even, before it is added). Below the first
// threshold the product's own selling price holds. Free-text lines (no product code) are never
// repriced. A repriced line keeps its quantity and discount; its amount is quantity × price less
// the discount percent, and it carries no VAT (TAX 0, TOTAL = amount).
//
// Requires: the database component holds an open transaction; the caller commits or rolls back
// (a failure raises and changes nothing that the caller's rollback does not undo).
#include <string>

class TKVXDatabase;

namespace docs {

class TDocStore;

// Reprices the lines of `proNo` on `invNo` (invoice1). Lines repriced.
int RepriceProductLines(TKVXDatabase& database, TDocStore& store, const std::string& invNo, const std::string& proNo);

} // namespace docs
