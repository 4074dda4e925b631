// Line rules and document totals. See DocLines.h.
#include "app/documents/DocLines.h"

#include <cmath>

namespace docs {

// Turns quantities, line rows and settings passed in as arguments into prices, a stock verdict and
// document totals, with no database access and no shared state. QtyPriceLevel walks the thresholds
// from the top down and stops at the first one reached. RecalcTotals accumulates the lines in
// doubles, converts the sums to currency once and derives the remaining totals from them;
// SetTotals then copies that result into a header row as doubles.
std::optional<double> QtyPriceLevel(const TPriceLevels& levels, double qty) {
    for (int i = 4; i >= 0; --i)
        if (qty >= levels.Scale[static_cast<size_t>(i)]) return levels.Price[static_cast<size_t>(i)];
    return std::nullopt;
}

bool CheckLineQtyAgainstStock(int mode, double stock, double oldQty, double newQty) {
    // Sales with stock 5 and an old quantity of 3 may grow to 8 (5 + 3 - 8 = 0) but not to 9.
    // Modes outside both branches keep the 0 and so pass.
    double remainder = 0;
    if (mode == 1 || mode == 2 || mode == 9)
        remainder = stock + (oldQty - newQty);
    else if (mode == 3 || mode == 4)
        remainder = stock - (oldQty - newQty);
    return remainder >= 0;
}

double RoundedQtySum(const std::vector<double>& quantities) {
    double sum = 0;
    // nearbyint in the default rounding mode rounds halves to the even neighbour.
    for (double q : quantities) sum += std::nearbyint(q);
    return sum;
}

TTotals RecalcTotals(const TDocKind& kind, const std::vector<TLineRow>& lines, std::string_view typeVat,
                     double billDiscount) {
    double netSum = 0, vatSum = 0;
    const bool included = typeVat == "1";
    for (const TLineRow& line : lines) {
        const double gross = line.PRO_QTY * line.UNIT_PRICE;
        const double discount = line.DISCOUNT > 0 ? gross * line.DISCOUNT / 100 : 0;
        const double net = gross - discount;
        // For a net of 107 at rate 7, "0" adds 7.49 on top, while "1" extracts 107 - 107 / 1.07 =
        // 7 already contained in the price.
        if (kind.Vat && line.TAX_RATE > 0) {
            if (typeVat == "0")
                vatSum += net * line.TAX_RATE / 100;
            else if (included)
                vatSum += net - net / ((line.TAX_RATE + 100) / 100);
        }
        netSum += net;
    }
    TTotals t;
    const fw::Currency net = fw::Currency::FromDouble(netSum);
    if (kind.Vat) {
        t.Vat = fw::Currency::FromDouble(vatSum);
        // Subtracting the rounded VAT, not summing a separate subtotal, makes Grand return to
        // exactly net when VAT is included.
        t.Subtotal = included ? net - t.Vat : net;
        t.Grand = t.Subtotal + t.Vat;
    } else {
        t.Subtotal = net;
        t.Discount = fw::Currency::FromDouble(billDiscount);
        t.Grand = t.Subtotal - t.Discount;
    }
    return t;
}

void SetTotals(THeaderRow& row, const TTotals& totals) {
    row.TOTAL = totals.Subtotal.ToDouble();
    row.DISCOUNT = totals.Discount.ToDouble();
    row.TAX = totals.Vat.ToDouble();
    row.SUM_TOTAL = totals.Grand.ToDouble();
}

} // namespace docs
