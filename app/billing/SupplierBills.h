#pragma once
// The supplier bills logic, without widgets: the bills of one due month and kind, grouped by
// billing key and supplier with the sum of their documents and the supplier's name computed per
// row; the documents of the bill under the list's cursor; the payment status written for every
// document of that bill in one transaction (shared with customer billing); and the snapshot the
// bill list layout prints.
//
// Invariants:
// - The month and year reach the statement as a parameter only; a month that is not "01" to "12"
//   or a year that is not four digits runs nothing and gives the "no bills" message, as a month
//   without bills does.
// - SupplierBillListTotal is the exact currency sum of the listed rows.
// - Only order0.FG_OK is written.
#include "app/billing/BillShared.h"
#include "app/printing/PrnBill.h"
#include "platform/fw/Currency.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>

class TKVXDatabase;
class TKVXQuery;

namespace billing {

namespace sql {
inline constexpr const char* kSupplierBillList =
    "select p_bill, cust_No ,sum(sum_total) as s_total  FROM Order0  Where ((substring(p_bill from 2 for 2) + "
    "substring(p_bill from 4 for 2)  between :mBegin and :mEnd)) and substring(p_bill from 6 for 1) =:mgroup group "
    "by p_bill,cust_no order by p_bill ";
inline constexpr const char* kSupplierDocuments = "select * from Order0  where P_Bill =  :P_Bill  And  Fg_Bill <> 1 ";
inline constexpr const char* kSupplierName = " select cust_no, cust_name from supply  where cust_no = :m_no ";
inline constexpr const char* kSupplierStatus = " update order0  set  fg_ok=:pfg_ok  where inv_no =:pinv_no ";
} // namespace sql

class TSupplierBills : public TBillLists {
public:
    // Requires: the database component is set up (the window's own connection).
    explicit TSupplierBills(TKVXDatabase& database);
    ~TSupplierBills() override;

    // ---- the choices ------------------------------------------------------------------------
    QString Month;  // "01" to "12"
    QString Year;   // Buddhist-era year, four digits
    int Kind = 0;   // 0 delivery notes ("3"), 1 tax invoices ("4")
    // The key the month selects: the year's last two digits and the month ("6904"); empty when
    // the month or year is not valid.
    std::string MonthKey() const;

    // Loads the month's bills and the documents of the first; false after the "no bills" message
    // when there are none (or the month is not valid).
    bool LoadBills();
    // Loads the documents of the bill under the list's cursor.
    void LoadDocuments() override;
    bool Processed() const { return processed_; }

    fw::Currency SupplierBillListTotal;

    // What the bill list layout prints.
    prn::TBillSnapshot ListSnapshot() const;

private:
    void CalcFields();

    std::unique_ptr<TKVXQuery> name_;
    bool processed_ = false;
};

} // namespace billing
