#pragma once
// The statements of the document screens, by kind. Each text is built from the pieces the
// screens have always added to their queries line by line, so the texts keep their spelling,
// blanks and parameter names; values reach them only as parameters.
#include "app/documents/DocKind.h"

#include <string>

namespace docs::sql {

// The settings row.
inline constexpr const char* kSettings = "select * from veltasys";
// The lists of the screens.
inline constexpr const char* kSaleList = "select  sale_no , sale_name from sale";
inline constexpr const char* kProductList = "select  pro_no , pro_name, pro_pict from product order by pro_no";
inline constexpr const char* kSalesperson = " Select sale_no , sale_name , sale_com  from sale \n where sale_No =:m_sale_No ";
// The three sums of stock on hand: purchased, credited (negative quantities), sold.
inline constexpr const char* kStockPurchased =
    " select Pro_No , Pro_Qty, Stk_Post from Order1 where pro_No = :mPro_No and stk_post = 2.00 ";
inline constexpr const char* kStockCredited =
    " select Pro_No , Pro_Qty, Stk_Post from Invoice1 where pro_No = :mPro_No and stk_post = 8.00 ";
inline constexpr const char* kStockSold =
    " select Pro_No , Pro_Qty, Stk_Post from invoice1 where pro_No = :mPro_No and stk_post = 1.00 ";

// One product by its code (":m_Pro_No"); a code no product has, which gives an empty row.
inline constexpr const char* kProductRow = " Select * from Product \n where Pro_No =:m_Pro_No ";
// Products whose name is like ":m_Pro_No".
inline constexpr const char* kProductByName = " Select * from Product \n where Pro_Name like:m_Pro_No ";
inline constexpr const char* kNoProduct = " select * from product where pro_no = \"z4qj27895\" ";

// The quantities of a sale document's lines of one product, and of one mix group.
inline constexpr const char* kProductQtyInDoc =
    " select pro_no, pro_qty from invoice1 \n where inv_no =:p_inv_no \n and pro_no =:p_pro_no ";
inline constexpr const char* kMixGroupQtyInDoc =
    " select inv_no , pro_no, pro_mix, pro_qty from invoice1 \n where inv_no =:p_inv_no \n and pro_mix =:p_pro_mix ";

// Repricing: a mix group's thresholds, a product's group prices and own price levels, and the
// rewrite of a repriced line by its AUTO.
inline constexpr const char* kScaleRow = " select * from scale \n where pro_mix =:p_pro_mix ";
inline constexpr const char* kProductMixPrices =
    " select price1_mix,price2_mix,price3_mix from product \n where pro_no =:p_pro_no ";
inline constexpr const char* kProductLevels =
    " select pro_no,pro_sprice,pro_sp2,pro_sp3,pro_sp4,pro_sp5, \n scale1,scale2,scale3,scale4,scale5 from product \n"
    " where pro_no =:p_pro_no ";
inline constexpr const char* kRepricedLine =
    " update invoice1 \n set \n pro_qty=:ppro_qty, \n unit_price=:punit_price,discount=:pdiscount, \n"
    " price=:pprice,s_price=:ps_price,tax_rate=:ptax_rate,tax=:ptax,total=:ptotal \n where auto =:pauto ";

// The browse list: number, date and party name of the head ":mPrefix", in number order.
std::string BrowseList(const TDocKind& kind);
// The numbers of the head ":head_bill", in text order.
std::string NumberList(const TDocKind& kind);
// One header by ":p_inv_no".
std::string HeaderRow(const TDocKind& kind);
// The lines of ":m_inv_no", ordered by `orderColumn` ("inv_no" on the general screen, "auto" on
// the screens that list lines in entry order).
std::string LineRows(const TDocKind& kind, const char* orderColumn);
// Whether ":m_inv_no" has lines.
std::string LineCount(const TDocKind& kind);
// Header insert and update, one parameter "p" + column per column.
std::string HeaderInsert(const TDocKind& kind);
std::string HeaderUpdate(const TDocKind& kind);
// Header delete by ":d_inv_no".
std::string HeaderDelete(const TDocKind& kind);
// The header's totals by ":pinv_no".
std::string HeaderTotals(const TDocKind& kind);
// Line insert and update (by ":pauto") of a sale line with its mix group (pro_mix after pro_name).
std::string MixLineInsert();
std::string MixLineUpdate();
// Line insert, update (by ":pauto") and delete (by ":q_inv_id") of the shared columns.
std::string LineInsert(const TDocKind& kind);
std::string LineUpdate(const TDocKind& kind);
std::string LineDelete(const TDocKind& kind);
// The party register: one party by ":m_Cust_No"; the pick list ordered by name.
std::string PartyRow(const TDocKind& kind);
std::string PartyList(const TDocKind& kind);
// The party register's rows by name (":m_Cust_No", a like pattern).
std::string PartyByName(const TDocKind& kind);

} // namespace docs::sql
