#pragma once
// What the customer billing window and the supplier bills window share: their texts, the money
// status of a whole bill written in one transaction, the amounts added as currency, the checks of
// the payment panel's boxes, and the snapshot a bill layout is handed.
//
// Invariants:
// - A bill's status is written for every document of the bill in one transaction of the window's
//   own connection, committed with a flush; any failure rolls the whole bill back, so either
//   every document takes the new status or none does.
// - Values typed by the user reach SQL only as parameters.
#include "platform/fw/Currency.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TKVXDatabase;
class TKVXQuery;

namespace billing {

namespace text {
QString SaveFailed();            // "ขณะนี้ ไม่สามารถบันทึกข้อมูลได้ "
QString CustomerNoBills();       // "ไม่พบข้อมูลการวางบิลนี้.."
QString SupplierNoBills();       // "ไม่พบข้อมูลการรับวางบิลนี้.."
QStringList KindItems();         // "ใบส่งของ", "ใบกำกับภาษี"
QString KindCaption(int kind);   // "ประเภทใบส่งของ" or "ประเภทใบกำกับภาษี"
QStringList StatusFilterItems(); // "ยังไม่ดำเนินการ", "ได้รับเงินแล้ว", "รอเรียกเก็บ"
QStringList StatusItems();       // "&0 : ยังไม่ดำเนินการ", "&1 : ได้รับเงินแล้ว", "&2 : รอเรียกเก็บ"
QString Processing(bool byButton);  // "  ....กำลังประมวลผล...." / "....กำลังประมวลผล...."
} // namespace text

// An amount rounded to two decimals the way the bills add them: formatted "########0.00" and read
// back as currency.
fw::Currency Cents(double amount);
// An amount as currency, rounded to the fourth decimal.
fw::Currency Exact(double amount);

// "yyyymmdd" of a date text "dd/mm/yyyy" (the key the bill statements compare).
std::string DateKey(const std::string& dateText);

// The payment panel's boxes. Nothing of them is stored, but what is typed there must make sense
// before a status is saved: the amounts numbers, the cheque date a real date.
struct TPaymentBoxes {
    QString Cash, Cheque, Bank, Branch, ChequeNo, ChequeDate;
    // True when every filled box is valid; else shows the routine's message for the first that
    // is not (a number, a date) and returns false.
    bool Check() const;
};

// Writes FG_OK := status for each number, with `updateSql` (parameters "pfg_ok" and "pinv_no"),
// in one transaction committed with a flush. `afterEach` runs after each document's update (tests
// make it fail). A failure rolls back, shows text::SaveFailed() and returns false. Starting the
// transaction is outside: its error leaves here.
bool SaveBillStatus(TKVXDatabase& database, const char* updateSql, const std::vector<std::string>& invNos, int status,
                    const std::function<void(size_t)>& afterEach);

// The money status being edited for the bill shown: the status chosen, the payment boxes, and
// the save of every document of the bill (SaveBillStatus).
class TStatusEdit {
public:
    bool Editing() const { return editing_; }
    // Starts editing: the status becomes the current document's FG_OK (nothing without one).
    void Begin(TKVXQuery& documents);
    // Checks the boxes and writes Status to every document of the open documents query. True
    // when saved (editing ends); a failure leaves it editing.
    bool Save(TKVXDatabase& database, const char* updateSql, TKVXQuery& documents);
    void End() { editing_ = false; }

    int Status = 0;
    TPaymentBoxes Payment;
    // Runs after each document's update inside the save (tests inject failures here).
    std::function<void(size_t)> OnDocumentWritten;

private:
    bool editing_ = false;
};

// The document numbers of an open documents query, first to last (the query is left on its
// first row).
std::vector<std::string> DocumentNumbers(TKVXQuery& documents);

// A field of the current row by name: its text ("" when the statement has no such field), its
// number (0 when missing or null).
std::string FieldText(TKVXQuery& q, const char* name);
double FieldNumber(TKVXQuery& q, const char* name);

// Runs `row` on each row of an open query, first to last, with its links quiet; the query is
// left on the row it stood on.
void ForEachRow(TKVXQuery& q, const std::function<void()>& row);

// The two lists of a bills window, on the window's own connection: the bills, and the documents
// of the bill under the list's cursor (loaded again only when the cursor moves to another bill),
// with the money status written to every document of that bill.
class TBillLists {
public:
    virtual ~TBillLists();

    // Loads the documents of the bill under the list's cursor.
    virtual void LoadDocuments() = 0;
    // The list's cursor moved: loads the documents when it moved to another bill.
    void CurrentRowChanged();

    TKVXQuery& BillList() { return *billList_; }
    TKVXQuery& Documents() { return *documents_; }
    bool HasBills() const;
    bool HasDocuments() const;

    // ---- the money status -------------------------------------------------------------------
    TStatusEdit Money;
    // Starts editing the status of the bill shown, from its current document.
    void EditStatus();
    // Writes Money.Status to every document of the bill shown (then loads them again); true when
    // saved.
    bool SaveStatus();
    void CancelStatus();

protected:
    // `statusSql` writes one document's FG_OK (parameters "pfg_ok" and "pinv_no").
    TBillLists(TKVXDatabase& database, const char* statusSql);
    // Both lists closed, no bill's documents loaded.
    void CloseLists();
    // No bill under the cursor: the documents closed.
    void ForgetDocuments();

    TKVXDatabase& database_;
    std::unique_ptr<TKVXQuery> billList_;
    std::unique_ptr<TKVXQuery> documents_;
    std::string loadedKey_;  // the bill whose documents are open
    bool documentsLoaded_ = false;

private:
    const char* statusSql_;
};

} // namespace billing
