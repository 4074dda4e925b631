#pragma once
// The rules the document screens apply to lines and totals, as pure functions over the rows:
// the quantity price level of a product, the stock test of a line, the rounded quantity sum of
// the assorted repricing, and the document's totals.
//
// The totals are the one computation that the screens store and show and that the printed
// layouts recompute from the lines, so the two never differ by a satang. They are currency
// values (four decimals); see RecalcTotals for where rounding happens.
#include "app/documents/DocKind.h"
#include "app/documents/DocRows.h"
#include "platform/fw/Currency.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace docs {

// A product's quantity thresholds SCALE1..SCALE5 and its prices PRO_SPRICE, PRO_SP2..PRO_SP5.
struct TPriceLevels {
    std::array<double, 5> Scale{};
    std::array<double, 5> Price{};
};

// The price of a quantity: the price of the highest threshold the quantity reaches, compared from
// the highest down; empty below the first threshold.
std::optional<double> QtyPriceLevel(const TPriceLevels& levels, double qty);

// The stock test of a line of a mode: with s the stock on hand, o the line's old quantity (0 for
// a new line) and n its new one, the remainder s + (o − n) for sales and consignment slips
// (modes 1, 2, 9), s − (o − n)
// for purchases (3, 4) and 0 for orders and quotations must not be negative.
bool CheckLineQtyAgainstStock(int mode, double stock, double oldQty, double newQty);

// The quantities summed with each rounded to the nearest whole number, halves to even.
double RoundedQtySum(const std::vector<double>& quantities);

struct TTotals {
    fw::Currency Subtotal;
    fw::Currency Discount;  // the bill discount applied (flat-rate kinds)
    fw::Currency Vat;
    fw::Currency Grand;

    // What the layouts print as the amount after the bill discount: the subtotal of a VAT kind,
    // the grand total of a flat-rate kind.
    fw::Currency AfterDiscount(const TDocKind& kind) const { return kind.Vat ? Subtotal : Grand; }
};

// The totals of a document from its lines: each line's net is quantity × price less its discount
// percent (a negative percent is ignored); VAT kinds add VAT per line with a rate above 0, added
// to the price (TYPE_VAT "0") or included in it ("1", the subtotal then net of it; any other
// TYPE_VAT adds none); flat-rate kinds subtract the bill discount from the subtotal.
//
// Rounding: the line nets and the line VATs are summed unrounded in floating point, in line
// order; the two sums (and the bill discount) then become currency values, rounded half to even
// at the fourth decimal, and everything else is derived from them exactly, so that
// Subtotal + Vat == Grand and Subtotal - Discount == Grand hold to the last unit. Rounding to two
// decimals is left to the display.
TTotals RecalcTotals(const TDocKind& kind, const std::vector<TLineRow>& lines, std::string_view typeVat,
                     double billDiscount);

// The header's TOTAL, DISCOUNT, TAX and SUM_TOTAL of the totals.
void SetTotals(THeaderRow& row, const TTotals& totals);

} // namespace docs
