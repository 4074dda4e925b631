#pragma once
// The customer billing and collection logic, without widgets: the bill list of a due-date range,
// a document kind and a money status (one row per document, several rows sharing a bill's key);
// the documents of the bill under the list's cursor with their total; the money status written
// for every document of that bill in one transaction; the receipt's address; and the snapshots
// the bill layouts print.
//
// Invariants:
// - The range, kind and status reach the statements as parameters only; a range that is not two
//   real dates runs nothing (the date routine says why).
// - BillListTotal and BillTotal are currency, each amount rounded to two decimals before it is
//   added; they always match the rows the two queries hold.
// - Only invoice.FG_OK is written.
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
// The bill list: parameters mBegin, mEnd (yyyymmdd), mgroup (the kind digit) and mFg_Ok.
inline constexpr const char* kCustomerBillList =
    "select p_Bill,cust_name,sum_total  FROM Invoice  Where substring(Due_Date from 7 for 4)+  substring(Due_Date "
    "from 4 for 2)+  substring(Due_Date from 1 for 2)   between :mBegin and :mEnd  and (substring(Inv_No from 5 for "
    "1) =:mgroup) and fg_ok = :mFg_Ok  order by Cust_No ";
// The documents of a bill: P_Bill with the same range, FG_BILL not 1.
inline constexpr const char* kCustomerDocuments =
    "select * from invoice  where P_Bill =  :P_Bill And substring(Due_Date from 7 for 4)+  substring(Due_Date from 4 "
    "for 2)+  substring(Due_Date from 1 for 2)   between :mBegin and :mEnd  And Fg_Bill <> 1 ";
inline constexpr const char* kCustomerStatus = " update invoice  set  fg_ok=:pfg_ok  where inv_no =:pinv_no ";
inline constexpr const char* kReceiptCustomer = "select * from customer where cust_no = :cust_no";
} // namespace sql

class TCustomerBilling : public TBillLists {
public:
    // Requires: the database component is set up (the window's own connection).
    explicit TCustomerBilling(TKVXDatabase& database);
    ~TCustomerBilling() override;

    // ---- the choices ----------------------------------------------------------------------
    std::string RangeStart;  // date texts dd/mm/yyyy (code page 874)
    std::string RangeEnd;
    int Kind = 0;            // 0 delivery notes ("1"), 1 tax invoices ("2")
    int StatusFilter = -1;   // 0 to 2; -1 none chosen (lists nothing)

    // The last day of the month of a date text (the end of the range for a chosen start).
    static std::string MonthEndOf(const std::string& dateText);

    // ---- loading ----------------------------------------------------------------------------
    // Loads the bill list and the documents of its first bill. False when the range is not two
    // dates (after the date routine's message) or when the list is one row without a key
    // (after "ไม่พบข้อมูลการวางบิลนี้.."; both lists are closed then).
    bool LoadBills();
    // Loads the documents of the bill under the list's cursor and BillTotal.
    void LoadDocuments() override;

    // The current bill's key and customer name ("" when none).
    QString CurrentKey() const;
    QString CurrentName() const;

    fw::Currency BillListTotal;
    fw::Currency BillTotal;
    QString ReceiptAddress;

    // ---- printing ---------------------------------------------------------------------------
    // Builds ReceiptAddress from the current document's customer.
    void PrepareReceiptAddress();
    // What a layout prints: the bill's documents with its key, name and BillTotal (billing note,
    // receipt with ReceiptAddress), or the list with BillListTotal.
    prn::TBillSnapshot BillSnapshot() const;
    prn::TBillSnapshot ListSnapshot() const;

private:
    void OpenDocuments(const std::string& key);

    std::string begin_, end_;  // the range of the last load, yyyymmdd
};

} // namespace billing
