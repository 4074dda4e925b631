// The supplier bills logic. See SupplierBills.h.
#include "app/billing/SupplierBills.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/Fields.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiText.h"

namespace billing {

namespace {

// Lists one month of supplier bills, adds up their total and opens the documents of the bill under
// the cursor. LoadBills checks the typed month and year through MonthKey, runs the list and then
// calls LoadDocuments, which the base class calls again when the cursor reaches another bill.
// Supplier names are not part of the list statement: CalcFields looks each one up with a second
// query that is kept for the object's life. ListSnapshot hands the finished list to printing.
bool AllDigits(const QString& s) {
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return !s.isEmpty();
}

} // namespace

TSupplierBills::TSupplierBills(TKVXDatabase& database)
    : TBillLists(database, sql::kSupplierStatus), name_(std::make_unique<TKVXQuery>()) {
    name_->SetDatabaseName(database_.DatabaseName());
    // The statement is set once; each lookup changes only its parameter.
    name_->SetSQLText(sql::kSupplierName);
    // The list's fields: the statement's three and the supplier's name, computed for each row.
    auto* key = new fw::TStringField(billList_.get());
    key->SetFieldName("p_bill");
    key->SetSize(11);
    key->SetDataSet(billList_.get());
    auto* custNo = new fw::TStringField(billList_.get());
    custNo->SetFieldName("cust_No");
    custNo->SetSize(5);
    custNo->SetDataSet(billList_.get());
    auto* total = new fw::TFloatField(billList_.get());
    total->SetFieldName("s_total");
    // This field is created here with a known type, so its format is set once and LoadBills needs
    // no cast after opening.
    total->DisplayFormat = "###,###,##0.00";
    total->SetDataSet(billList_.get());
    auto* supplier = new fw::TStringField(billList_.get());
    supplier->SetFieldName("mcustname");
    supplier->SetSize(50);
    // A calculated field takes its value from OnCalcFields instead of the statement, which is what
    // brings CalcFields into play for each row.
    supplier->SetFieldKind(fw::fkCalculated);
    supplier->SetDataSet(billList_.get());
    billList_->OnCalcFields = [this](fw::TDataSet*) { CalcFields(); };
}

TSupplierBills::~TSupplierBills() = default;

// Month "03" and year "2567" give "6703", the year's last two digits before the month. A month
// typed as "3", a two-digit year or month "13" gives an empty key, which LoadBills treats as no
// bills.
std::string TSupplierBills::MonthKey() const {
    const QString m = Month.trimmed(), y = Year.trimmed();
    if (!AllDigits(m) || m.size() != 2 || !AllDigits(y) || y.size() != 4) return {};
    const int month = m.toInt();
    if (month < 1 || month > 12) return {};
    return ui::ToCp874(y.mid(2, 2) + m);
}

// Runs one query each time a row is calculated, so a long list costs many lookups. The query is
// closed before the new number is bound, and a supplier that isn't found leaves the name empty.
void TSupplierBills::CalcFields() {
    std::string name;
    name_->Close();
    name_->ParamByName("m_no")->SetAsString(FieldText(*billList_, "CUST_NO"));
    name_->Open();
    if (!name_->IsEmpty()) name = FieldText(*name_, "CUST_NAME");
    name_->Close();
    // Cut to 50 to fit the size given to the field in the constructor.
    billList_->FieldByName("MCUSTNAME")->SetAsString(name.substr(0, 50));
}

bool TSupplierBills::LoadBills() {
    CloseLists();
    // Set before the outcome is known, so it is true even when the month is invalid or nothing is
    // found.
    processed_ = true;
    SupplierBillListTotal = fw::Currency();
    const std::string key = MonthKey();
    bool none = key.empty();
    if (!none) {
        billList_->SetSQLText(sql::kSupplierBillList);
        // Both ends of the range get the same key, which narrows the list to a single month.
        billList_->ParamByName("mBegin")->SetAsString(key);
        billList_->ParamByName("mEnd")->SetAsString(key);
        // Supplier kinds follow on from the customer ones: Kind 0 gives "3" and Kind 1 gives "4".
        billList_->ParamByName("mgroup")->SetAsString(std::to_string(Kind + 3));
        billList_->Open();
        none = billList_->IsEmpty();
        if (!none) {
            // Stepping once past the first row and testing for the end tells a single row from
            // several without walking the whole list.
            billList_->First();
            billList_->Next();
            // A grouping over no rows may give one row without a key.
            const bool single = billList_->Eof();
            // The cursor must be back on the row before its key is read.
            billList_->First();
            none = single && FieldText(*billList_, "P_BILL").empty();
        }
    }
    if (none) {
        ui::Dialogs().ShowMessage(text::SupplierNoBills());
        billList_->Close();
        return false;
    }
    billList_->DisableControls();
    // Added with Exact, not Cents, so up to four decimals are kept: two amounts of 10.126 give
    // 20.252, where rounding each first would give 20.26.
    for (billList_->First(); !billList_->Eof(); billList_->Next())
        SupplierBillListTotal = SupplierBillListTotal + Exact(FieldNumber(*billList_, "S_TOTAL"));
    billList_->First();
    // Done while the links are still quiet, so loadedKey_ already matches when they wake, and a
    // cursor notice for the same bill doesn't load the documents twice.
    LoadDocuments();
    billList_->EnableControls();
    return true;
}

// Only opens the rows; unlike the customer side, no total is kept for the bill.
void TSupplierBills::LoadDocuments() {
    if (!HasBills()) {
        ForgetDocuments();
        return;
    }
    loadedKey_ = FieldText(*billList_, "P_BILL");
    documents_->Close();
    documents_->SetSQLText(sql::kSupplierDocuments);
    documents_->ParamByName("P_Bill")->SetAsString(loadedKey_);
    documents_->Open();
    if (auto* f = dynamic_cast<fw::TNumericField*>(documents_->FindField("SUM_TOTAL")))
        f->DisplayFormat = "###,###,##0.00";
    documentsLoaded_ = true;
}

prn::TBillSnapshot TSupplierBills::ListSnapshot() const {
    prn::TBillSnapshot s;
    s.Total = SupplierBillListTotal;
    if (HasBills()) {
        TKVXQuery& l = *billList_;
        // Key and name come from the row under the user's cursor, and the walk that follows
        // returns to that row.
        s.CurrentKey = ui::ToQString(FieldText(l, "P_BILL"));
        s.CurrentName = ui::ToQString(FieldText(l, "MCUSTNAME"));
        ForEachRow(l, [&] {
            s.List.push_back({ui::ToQString(FieldText(l, "P_BILL")), ui::ToQString(FieldText(l, "MCUSTNAME")),
                              FieldNumber(l, "S_TOTAL")});
        });
    }
    return s;
}

} // namespace billing
