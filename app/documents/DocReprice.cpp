// Assorted and quantity repricing. See DocReprice.h.
#include "app/documents/DocReprice.h"

#include "app/documents/DocProduct.h"
#include "app/documents/DocSql.h"
#include "app/documents/DocStore.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/Fields.h"

#include <QString>

#include <map>

namespace docs {

// Recomputes the unit prices of document lines that are priced by a combined quantity, and stores
// the result. Reprice loads the document's lines and chooses between group prices and each
// product's own levels, while RepriceProduct handles a single product. Both build the new rows in
// memory from one reading of the lines and pass them to Finish, which writes them, runs the hook
// and then has the store rewrite the header totals. Nothing here starts, commits or rolls back a
// transaction, so an exception partway leaves the undoing to the caller.
std::optional<double> MixGroupPrice(const TMixLevels& levels, double groupQty) {
    // With thresholds 10, 20, 20 a quantity of 20 stops at index 2, so the last of two equal
    // thresholds decides the price.
    for (int i = 2; i >= 0; --i)
        if (groupQty >= levels.Threshold[static_cast<size_t>(i)]) return levels.Price[static_cast<size_t>(i)];
    return std::nullopt;
}

double ProductLevelPrice(const TPriceLevels& levels, double qty) {
    return QtyPriceLevel(levels, qty).value_or(levels.Price[0]);
}

TLineRow RepricedLine(const TLineRow& line, double unitPrice, const TDocKind& kind, const std::string& typeVat) {
    // Starting from a full copy carries over the fields that repricing must not alter, including
    // AUTO, which WriteLine binds again.
    TLineRow out = line;
    const TLineAmounts a =
        LineAmounts(kind.Vat, QString::fromStdString(typeVat), line.PRO_QTY, unitPrice, line.DISCOUNT, line.TAX_RATE);
    out.UNIT_PRICE = unitPrice;
    out.PRICE = a.Price.ToDouble();
    out.TAX = a.Tax.ToDouble();
    out.TOTAL = a.Total.ToDouble();
    return out;
}

// The database and the document kind are held by reference and must outlive the repricer; only the
// VAT type is its own copy.
TRepricer::TRepricer(TKVXDatabase& database, const TDocKind& kind, std::string typeVat)
    : database_(database), kind_(kind), typeVat_(std::move(typeVat)) {}

namespace {

// A product's quantity on the document: its lines each rounded to a whole number.
double ProductQty(const std::vector<TLineRow>& lines, const std::string& proNo) {
    // Rounding happens per line, before the sum: lines of 1.5 and 2.5 count as 2 + 2 = 4, and two
    // lines of 0.5 count as 0.
    std::vector<double> quantities;
    for (const TLineRow& l : lines)
        if (l.PRO_NO == proNo) quantities.push_back(l.PRO_QTY);
    return RoundedQtySum(quantities);
}

} // namespace

// Thresholds are looked up by the group and prices by the product, so two products of one group
// share the former but can differ in the latter. A product without a row keeps group prices of 0.
TMixLevels TRepricer::GroupLevels(const std::string& proMix, const std::string& proNo) {
    TMixLevels levels;
    TKVXQuery q;
    q.SetDatabaseName(database_.DatabaseName());
    q.SetSQLText(sql::kScaleRow);
    q.ParamByName("p_pro_mix")->SetAsString(proMix);
    q.Open();
    // A group without a scale row has the thresholds 0.
    if (!q.IsEmpty())
        for (size_t i = 0; i < 3; ++i) levels.Threshold[i] = q.FieldByName("PRO_QTY" + std::to_string(i + 1))->AsFloat();
    // The query object is reused, so the first result is closed before the second statement and
    // its parameter are set.
    q.Close();
    q.SetSQLText(sql::kProductMixPrices);
    q.ParamByName("p_pro_no")->SetAsString(proNo);
    q.Open();
    if (!q.IsEmpty())
        for (size_t i = 0; i < 3; ++i) levels.Price[i] = q.FieldByName("PRICE" + std::to_string(i + 1) + "_MIX")->AsFloat();
    return levels;
}

TPriceLevels TRepricer::ProductLevels(const std::string& proNo) {
    TPriceLevels levels;
    TKVXQuery q;
    q.SetDatabaseName(database_.DatabaseName());
    q.SetSQLText(sql::kProductLevels);
    q.ParamByName("p_pro_no")->SetAsString(proNo);
    q.Open();
    // A product without a row has every level 0.
    if (q.IsEmpty()) return levels;
    const char* const scales[] = {"scale1", "scale2", "scale3", "scale4", "scale5"};
    const char* const prices[] = {"pro_sprice", "pro_sp2", "pro_sp3", "pro_sp4", "pro_sp5"};
    for (size_t i = 0; i < 5; ++i) {
        levels.Scale[i] = q.FieldByName(scales[i])->AsFloat();
        levels.Price[i] = q.FieldByName(prices[i])->AsFloat();
    }
    return levels;
}

void TRepricer::WriteLine(const TLineRow& line) {
    TKVXQuery q;
    q.SetDatabaseName(database_.DatabaseName());
    q.SetSQLText(sql::kRepricedLine);
    q.ParamByName("ppro_qty")->SetAsFloat(line.PRO_QTY);
    q.ParamByName("punit_price")->SetAsFloat(line.UNIT_PRICE);
    q.ParamByName("pdiscount")->SetAsFloat(line.DISCOUNT);
    q.ParamByName("pprice")->SetAsFloat(line.PRICE);
    q.ParamByName("ps_price")->SetAsFloat(line.S_PRICE);
    q.ParamByName("ptax_rate")->SetAsFloat(line.TAX_RATE);
    q.ParamByName("ptax")->SetAsFloat(line.TAX);
    q.ParamByName("ptotal")->SetAsFloat(line.TOTAL);
    q.ParamByName("pauto")->SetAsInteger(line.AUTO);
    q.ExecSQL();
}

// Finish also runs its course with an empty list: after the last line of a product is deleted
// there is nothing to write, but the header totals still have to follow the remaining lines.
int TRepricer::Finish(const std::string& invNo, const std::vector<TLineRow>& repriced, double billDiscount) {
    int written = 0;
    for (const TLineRow& line : repriced) {
        WriteLine(line);
        ++written;
    }
    if (OnLinesWritten) OnLinesWritten();
    // The totals come after the line writes because they are computed from the document's lines;
    // in the other order they would reflect the old prices.
    TDocStore(database_, kind_).RewriteTotals(invNo, typeVat_, billDiscount);
    return written;
}

int TRepricer::Reprice(const TRepriceTrigger& trigger, double billDiscount) {
    // Without a product code the totals are not rewritten either, as the return comes before
    // Finish.
    if (trigger.ProNo.empty()) return 0;
    if (trigger.ProMix.empty()) return RepriceProduct(trigger.InvNo, trigger.ProNo, billDiscount);
    const std::vector<TLineRow> lines = TDocStore(database_, kind_).Lines(trigger.InvNo);
    // The group quantity sums the raw quantities, unlike ProductQty: two lines of 0.5 make 1 here
    // but 0 there.
    double groupQty = 0;
    for (const TLineRow& l : lines)
        if (l.PRO_MIX == trigger.ProMix) groupQty += l.PRO_QTY;
    // One reading of the group's thresholds and of each product's prices serves every line.
    std::map<std::string, TMixLevels> groupLevels;
    std::map<std::string, TPriceLevels> ownLevels;
    // Only the thresholds of this first reading are used. They depend on the group alone, so the
    // trigger's product serves even if its last line has just been deleted.
    const TMixLevels first = GroupLevels(trigger.ProMix, trigger.ProNo);
    const bool groupPricing = groupQty >= first.Threshold[0];
    std::vector<TLineRow> repriced;
    for (const TLineRow& line : lines) {
        // A group line without a product code is not repriced, though its quantity has already
        // counted towards groupQty.
        if (line.PRO_MIX != trigger.ProMix || line.PRO_NO.empty()) continue;
        double price = 0;
        // The choice holds for the whole group. With a first threshold of 10, a group quantity of
        // 12 puts every product on its group prices, while 9 sends each one back to its own
        // levels.
        if (groupPricing) {
            auto it = groupLevels.find(line.PRO_NO);
            if (it == groupLevels.end()) it = groupLevels.emplace(line.PRO_NO, GroupLevels(trigger.ProMix, line.PRO_NO)).first;
            price = MixGroupPrice(it->second, groupQty).value_or(it->second.Price[0]);
        } else {
            auto it = ownLevels.find(line.PRO_NO);
            if (it == ownLevels.end()) it = ownLevels.emplace(line.PRO_NO, ProductLevels(line.PRO_NO)).first;
            // The quantity comes from the rows as loaded, so a product's lines all get the same
            // unit price whatever their order.
            price = ProductLevelPrice(it->second, ProductQty(lines, line.PRO_NO));
        }
        repriced.push_back(RepricedLine(line, price, kind_, typeVat_));
    }
    return Finish(trigger.InvNo, repriced, billDiscount);
}

int TRepricer::RepriceProduct(const std::string& invNo, const std::string& proNo, double billDiscount) {
    if (proNo.empty()) return 0;
    const std::vector<TLineRow> lines = TDocStore(database_, kind_).Lines(invNo);
    const double qty = ProductQty(lines, proNo);
    const TPriceLevels levels = ProductLevels(proNo);
    std::vector<TLineRow> repriced;
    // Lines are matched by product code alone; the mix group they carry plays no part here.
    for (const TLineRow& line : lines)
        if (line.PRO_NO == proNo) repriced.push_back(RepricedLine(line, ProductLevelPrice(levels, qty), kind_, typeVat_));
    return Finish(invNo, repriced, billDiscount);
}

} // namespace docs
