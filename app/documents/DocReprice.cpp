// Repricing by a product's quantity on a document. See DocReprice.h.
#include "app/documents/DocReprice.h"

#include "app/documents/DocLines.h"
#include "app/documents/DocStore.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/Currency.h"

namespace docs {
namespace {

constexpr const char* kProductLevels =
    " select pro_no,pro_sprice,pro_sp2,pro_sp3,pro_sp4,pro_sp5, \n"
    " scale1,scale2,scale3,scale4,scale5 from product \n where pro_no =:p_pro_no ";
constexpr const char* kLineReprice =
    " update invoice1 \n set \n pro_qty=:ppro_qty, \n unit_price=:punit_price,discount=:pdiscount, \n"
    " price=:pprice,s_price=:ps_price,tax_rate=:ptax_rate,tax=:ptax,total=:ptotal \n where auto =:pauto ";

} // namespace

int RepriceProductLines(TKVXDatabase& database, TDocStore& store, const std::string& invNo, const std::string& proNo) {
    if (proNo.empty()) return 0;
    const double q = store.ProductQtyInDoc(invNo, proNo);
    if (q <= 0) return 0;
    TKVXQuery product;
    product.SetDatabaseName(database.DatabaseName());
    product.SetSQLText(kProductLevels);
    product.ParamByName("p_pro_no")->SetAsString(proNo);
    product.Open();
    if (product.IsEmpty()) return 0;
    TPriceLevels levels;
    const char* const scales[] = {"scale1", "scale2", "scale3", "scale4", "scale5"};
    const char* const prices[] = {"pro_sprice", "pro_sp2", "pro_sp3", "pro_sp4", "pro_sp5"};
    for (size_t i = 0; i < 5; ++i) {
        levels.Scale[i] = product.FieldByName(scales[i])->AsFloat();
        levels.Price[i] = product.FieldByName(prices[i])->AsFloat();
    }
    product.Close();
    // Below the first threshold no level applies: the product's own selling price.
    const double price = QtyPriceLevel(levels, q).value_or(levels.Price[0]);
    int repriced = 0;
    for (const TLineRow& line : store.Lines(invNo)) {
        if (line.PRO_NO != proNo) continue;
        const double gross = line.PRO_QTY * price;
        const double net = fw::Currency::FromDouble(gross - gross * (line.DISCOUNT / 100)).ToDouble();
        TKVXQuery u;
        u.SetDatabaseName(database.DatabaseName());
        u.SetSQLText(kLineReprice);
        u.ParamByName("ppro_qty")->SetAsFloat(line.PRO_QTY);
        u.ParamByName("punit_price")->SetAsFloat(price);
        u.ParamByName("pdiscount")->SetAsFloat(line.DISCOUNT);
        u.ParamByName("pprice")->SetAsFloat(net);
        u.ParamByName("ps_price")->SetAsFloat(line.S_PRICE);
        u.ParamByName("ptax_rate")->SetAsFloat(line.TAX_RATE);
        u.ParamByName("ptax")->SetAsFloat(0);
        u.ParamByName("ptotal")->SetAsFloat(net);
        u.ParamByName("pauto")->SetAsInteger(line.AUTO);
        u.ExecSQL();
        ++repriced;
    }
    return repriced;
}

} // namespace docs
