// The customer billing logic. See CustomerBilling.h.
#include "app/billing/CustomerBilling.h"

#include "app/shell/tolvifunc.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/Fields.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiText.h"

namespace billing {

// Lists customer bills for a due-date range, a kind and a money status, and totals them in
// currency. LoadBills turns the choices into parameters, fills and sums the list, then calls
// LoadDocuments for its first bill; later cursor moves reach LoadDocuments through the base class.
// The range keys of the last load are shared by both statements, so documents always match the
// list they hang from. The snapshot methods copy rows and totals out for printing, and a receipt
// needs PrepareReceiptAddress called first.
TCustomerBilling::TCustomerBilling(TKVXDatabase& database) : TBillLists(database, sql::kCustomerStatus) {}

TCustomerBilling::~TCustomerBilling() = default;

// For "15/02/2567" it passes month 2 and year 2567 to MonthEndText. Text that is too short, or
// whose month or year doesn't start with a number, gives an empty result instead of an exception.
std::string TCustomerBilling::MonthEndOf(const std::string& dateText) {
    if (dateText.size() < 10) return {};
    try {
        return MonthEndText(std::stoi(dateText.substr(3, 2)), std::stoi(dateText.substr(6, 4)));
    } catch (const std::exception&) {
        return {};
    }
}

bool TCustomerBilling::LoadBills() {
    // Two real dates, or nothing runs (the date routine shows its message).
    for (const std::string* d : {&RangeStart, &RangeEnd})
        if (ThaiTextToDate(*d) == fw::TDateTime()) return false;
    // The keys are stored because OpenDocuments binds them again on each later cursor move.
    // Editing RangeStart or RangeEnd after a load therefore has no effect on the documents until
    // the next load.
    begin_ = DateKey(RangeStart);
    end_ = DateKey(RangeEnd);

    CloseLists();
    // Cleared before the query runs, so no total of the previous list survives when this load
    // finds nothing.
    BillTotal = BillListTotal = fw::Currency();
    billList_->SetSQLText(sql::kCustomerBillList);
    billList_->ParamByName("mBegin")->SetAsString(begin_);
    billList_->ParamByName("mEnd")->SetAsString(end_);
    // The statement compares this with the fifth character of Inv_No, so it is bound as text: Kind
    // 0 gives "1" and Kind 1 gives "2".
    billList_->ParamByName("mgroup")->SetAsString(std::to_string(Kind + 1));
    billList_->ParamByName("mFg_Ok")->SetAsInteger(StatusFilter);
    billList_->Open();
    // The display format exists only on numeric fields, so the cast skips a field that is missing
    // or of another type.
    if (auto* f = dynamic_cast<fw::TNumericField*>(billList_->FindField("SUM_TOTAL")))
        f->DisplayFormat = "###,###,##0.00";
    billList_->DisableControls();
    int rows = 0;
    bool emptyKey = false;
    for (billList_->First(); !billList_->Eof(); billList_->Next()) {
        ++rows;
        // Overwritten on each row, so after the loop it describes the last one. That is enough,
        // because it is used only when there was exactly one row.
        emptyKey = FieldText(*billList_, "P_BILL").empty();
        BillListTotal = BillListTotal + Cents(FieldNumber(*billList_, "SUM_TOTAL"));
    }
    billList_->First();
    // A lone row without a key stands for no bill at all, so its amount is taken back out of the
    // total. A list with no rows does not come here: it goes on, clears the documents and returns
    // true.
    if (rows == 1 && emptyKey) {
        // This early return needs its own call to balance DisableControls; otherwise the list's
        // controls would stay quiet.
        billList_->EnableControls();
        BillListTotal = fw::Currency();
        ui::Dialogs().ShowMessage(text::CustomerNoBills());
        billList_->Close();
        return false;
    }
    // The documents of the first bill, before the list's links hear of the move.
    LoadDocuments();
    billList_->EnableControls();
    return true;
}

void TCustomerBilling::OpenDocuments(const std::string& key) {
    documents_->Close();
    documents_->SetSQLText(sql::kCustomerDocuments);
    documents_->ParamByName("P_Bill")->SetAsString(key);
    documents_->ParamByName("mBegin")->SetAsString(begin_);
    documents_->ParamByName("mEnd")->SetAsString(end_);
    documents_->Open();
    if (auto* f = dynamic_cast<fw::TNumericField*>(documents_->FindField("SUM_TOTAL")))
        f->DisplayFormat = "###,###,##0.00";
}

// BillTotal is cleared before the test for a bill, so it is zero when the list is empty. It is
// then summed with Cents, as the list total is, so both round each amount the same way.
void TCustomerBilling::LoadDocuments() {
    BillTotal = fw::Currency();
    if (!HasBills()) {
        ForgetDocuments();
        return;
    }
    loadedKey_ = FieldText(*billList_, "P_BILL");
    OpenDocuments(loadedKey_);
    documentsLoaded_ = true;
    documents_->DisableControls();
    for (documents_->First(); !documents_->Eof(); documents_->Next())
        BillTotal = BillTotal + Cents(FieldNumber(*documents_, "SUM_TOTAL"));
    documents_->First();
    documents_->EnableControls();
}

QString TCustomerBilling::CurrentKey() const {
    return HasBills() ? ui::ToQString(FieldText(*billList_, "P_BILL")) : QString();
}
QString TCustomerBilling::CurrentName() const {
    return HasBills() ? ui::ToQString(FieldText(*billList_, "CUST_NAME")) : QString();
}

// Clearing first keeps the previous customer's address from reaching a receipt when there is no
// document or no customer row. Uses a query of its own, so the cursors of the two lists stay put.
void TCustomerBilling::PrepareReceiptAddress() {
    ReceiptAddress.clear();
    if (!HasDocuments()) return;
    TKVXQuery q;
    q.SetDatabaseName(database_.DatabaseName());
    q.SetSQLText(sql::kReceiptCustomer);
    q.ParamByName("cust_no")->SetAsString(FieldText(*documents_, "CUST_NO"));
    q.Open();
    if (q.IsEmpty()) return;
    ReceiptAddress = ui::ToQString(FieldText(q, "CUST_ADD1"));
    // Empty parts are skipped with their space: "A", "", "B", "C" gives "A B C".
    for (const char* c : {"CUST_ADD2", "CUST_ADD4", "CUST_ZIP"})
        if (const std::string v = FieldText(q, c); !v.empty()) ReceiptAddress += QLatin1Char(' ') + ui::ToQString(v);
    q.Close();
}

// Takes the address as it stands and does not look it up. The rows are gathered through
// ForEachRow, so printing leaves the user's cursor on the same document.
prn::TBillSnapshot TCustomerBilling::BillSnapshot() const {
    prn::TBillSnapshot s;
    s.CurrentKey = CurrentKey();
    s.CurrentName = CurrentName();
    s.Total = BillTotal;
    s.Address = ReceiptAddress;
    if (HasDocuments()) {
        TKVXQuery& d = *documents_;
        ForEachRow(d, [&] {
            s.Documents.push_back({ui::ToQString(FieldText(d, "INV_NO")), ui::ToQString(FieldText(d, "INV_DATE")),
                                   ui::ToQString(FieldText(d, "DUE_DATE")), FieldNumber(d, "SUM_TOTAL")});
        });
    }
    return s;
}

prn::TBillSnapshot TCustomerBilling::ListSnapshot() const {
    prn::TBillSnapshot s;
    s.CurrentKey = CurrentKey();
    s.CurrentName = CurrentName();
    s.Total = BillListTotal;
    if (HasBills()) {
        TKVXQuery& l = *billList_;
        ForEachRow(l, [&] {
            // Each line carries the row's amount as read, while Total was built from amounts
            // already rounded to two decimals.
            s.List.push_back({ui::ToQString(FieldText(l, "P_BILL")), ui::ToQString(FieldText(l, "CUST_NAME")),
                              FieldNumber(l, "SUM_TOTAL")});
        });
    }
    return s;
}

} // namespace billing
