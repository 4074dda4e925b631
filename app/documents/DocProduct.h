#pragma once
// The product a document line names while it is entered, and a line's amounts.
//
// Money is the framework's currency type (four decimals): a line's amount, VAT and total are
// rounded once, when the line is accepted.
#include "app/documents/DocLines.h"
#include "platform/fw/Currency.h"

#include <QString>

#include <string>

namespace docs {

// The product row of the last lookup (empty PRO_NO: none).
struct TProductPick {
    std::string PRO_NO, PRO_NAME, PRO_UNIT, PRO_PICT, CUT_STOCK, WARN_TERM, PRO_MIX;
    double TAX_RATE = 0, PRO_SPRICE = 0, PRO_BPRICE = 0, PRO_TOTAL = 0;
    TPriceLevels Levels;
};

// A line's amount, VAT and total: amount = q × p less d percent (a negative percent raises it);
// VAT kinds add the rate on top (TYPE_VAT "0") or take it out of the amount ("1"); flat-rate
// kinds carry no VAT.
struct TLineAmounts {
    fw::Currency Price, Tax, Total;
};
TLineAmounts LineAmounts(bool vatKind, const QString& typeVat, double qty, double unitPrice, double discount,
                         double taxRate);

} // namespace docs
