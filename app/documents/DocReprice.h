#pragma once
// Assorted and quantity repricing of a sale document's lines: after a line of a product is saved
// or deleted, the lines priced together with it take the price level that their combined
// quantity on the document reaches.
//
// - A line of a mix group (PRO_MIX not empty): with Q the summed quantity of the group's lines,
//   Q at or above the group's first threshold (scale PRO_QTY1) gives every line of the group its
//   product's group price of the highest threshold reached (PRICE1_MIX to PRICE3_MIX, compared
//   from the highest down, so equal thresholds give the higher price; a group without a scale row
//   has thresholds 0). Below it, each line of the group takes its product's own quantity level by
//   the product's quantity on the document.
// - A line without a group: the lines of its product take the product's own quantity level by
//   the product's quantity on the document.
// A product's quantity on the document sums its lines each rounded to a whole number (halves to
// even); a level below the product's first threshold is the product's own price PRO_SPRICE.
// A repriced line keeps its quantity, discount, tax rate and S_PRICE; its amount, VAT and total
// are recomputed as a line save computes them (LineAmounts). Lines of other groups or products
// and free-text lines are never touched. The header's totals are rewritten from the lines.
//
// Transactions are the caller's: every routine here runs its statements on the given database
// component as they come, so that the caller decides whether they share the transaction of a
// line delete or have one of their own.
#include "app/documents/DocKind.h"
#include "app/documents/DocLines.h"
#include "app/documents/DocRows.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class TKVXDatabase;

namespace docs {

// A mix group's thresholds (scale PRO_QTY1..3) and a product's group prices (PRICE1_MIX..3).
struct TMixLevels {
    std::array<double, 3> Threshold{};
    std::array<double, 3> Price{};
};

// The group price of a group quantity: the price of the highest threshold reached; empty below
// the first.
std::optional<double> MixGroupPrice(const TMixLevels& levels, double groupQty);

// A product's own price of a quantity: its quantity level, or PRO_SPRICE below the first
// threshold.
double ProductLevelPrice(const TPriceLevels& levels, double qty);

// The line with a new unit price: amount, VAT and total recomputed for the kind and TYPE_VAT.
TLineRow RepricedLine(const TLineRow& line, double unitPrice, const TDocKind& kind, const std::string& typeVat);

// The line that caused a repricing: its document, mix group and product as written (a save) or as
// they were before the delete.
struct TRepriceTrigger {
    std::string InvNo, ProMix, ProNo;
};

class TRepricer {
public:
    // Statements run on the component's DatabaseName.
    TRepricer(TKVXDatabase& database, const TDocKind& kind, std::string typeVat);

    // The repricing the trigger line's group or product asks for (nothing for a line without a
    // product code), then the header's totals with the bill discount. The lines written.
    int Reprice(const TRepriceTrigger& trigger, double billDiscount);
    // The lines of one product on the document by the product's quantity there (the consignment
    // slip's repricing, which has no groups), then the header's totals. The lines written.
    int RepriceProduct(const std::string& invNo, const std::string& proNo, double billDiscount);

    // Runs after the lines are written and before the header's totals (tests inject failures).
    std::function<void()> OnLinesWritten;

private:
    TMixLevels GroupLevels(const std::string& proMix, const std::string& proNo);
    TPriceLevels ProductLevels(const std::string& proNo);
    void WriteLine(const TLineRow& line);
    int Finish(const std::string& invNo, const std::vector<TLineRow>& repriced, double billDiscount);

    TKVXDatabase& database_;
    const TDocKind& kind_;
    std::string typeVat_;
};

} // namespace docs
