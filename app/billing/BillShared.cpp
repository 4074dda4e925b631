// Shared pieces of the billing windows. See BillShared.h.
#include "app/billing/BillShared.h"

#include "app/documents/DocStore.h"
#include "app/shell/tolvifunc.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/Fields.h"
#include "platform/report/Report.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiText.h"

namespace billing {

namespace text {
// Supplies both bill windows with their texts, currency rounding, payment checks and the writing
// of one money status to a whole bill. TBillLists holds the bill list and the documents of the
// bill under its cursor, and derived classes fill both. An edit runs EditStatus, then SaveStatus,
// which passes through TStatusEdit::Save to SaveBillStatus and then reloads the documents.
// Everything works from the queries' current rows, so the helpers that walk a query also decide
// where its cursor ends up.
QString SaveFailed() { return QStringLiteral("ขณะนี้ ไม่สามารถบันทึกข้อมูลได้ "); }
QString CustomerNoBills() { return QStringLiteral("ไม่พบข้อมูลการวางบิลนี้.."); }
QString SupplierNoBills() { return QStringLiteral("ไม่พบข้อมูลการรับวางบิลนี้.."); }
QStringList KindItems() { return {QStringLiteral("ใบส่งของ"), QStringLiteral("ใบกำกับภาษี")}; }
QString KindCaption(int kind) { return kind == 1 ? QStringLiteral("ประเภทใบกำกับภาษี") : QStringLiteral("ประเภทใบส่งของ"); }
QStringList StatusFilterItems() {
    return {QStringLiteral("ยังไม่ดำเนินการ"), QStringLiteral("ได้รับเงินแล้ว"), QStringLiteral("รอเรียกเก็บ")};
}
// The order is part of the data: the payment panel stores the chosen item's index as the status,
// and that number is written to FG_OK. Moving an item would change what is saved.
QStringList StatusItems() {
    return {QStringLiteral("&0 : ยังไม่ดำเนินการ"), QStringLiteral("&1 : ได้รับเงินแล้ว"), QStringLiteral("&2 : รอเรียกเก็บ")};
}
QString Processing(bool byButton) {
    return byButton ? QStringLiteral("  ....กำลังประมวลผล....") : QStringLiteral("....กำลังประมวลผล....");
}
} // namespace text

// Goes through Exact first, then through text: 12.34567 becomes 12.3457 and then 12.35. Rounding
// each amount before adding matters to totals: three amounts of 0.004 add up to 0.00 here, not
// 0.012. If the text can't be read back, the four-decimal value is returned instead.
fw::Currency Cents(double amount) {
    const QString t = report::FormatFloat(QStringLiteral("########0.00"), Exact(amount).ToDouble());
    fw::Currency out;
    if (!fw::TryStrToCurr(t.toStdString(), out)) out = Exact(amount);
    return out;
}

// An amount that the conversion refuses becomes a default currency value instead of an error, so
// one bad row doesn't stop a total.
fw::Currency Exact(double amount) {
    fw::Currency out;
    if (!fw::Currency::TryFromDouble(amount, out)) out = fw::Currency();
    return out;
}

// "05/03/2567" gives "25670305", so comparing keys as text orders them by date. Only the length is
// checked here; a text under ten characters gives an empty key, and callers must test for a real
// date themselves.
std::string DateKey(const std::string& dateText) {
    if (dateText.size() < 10) return {};
    return dateText.substr(6, 4) + dateText.substr(3, 2) + dateText.substr(0, 2);
}

// Blank boxes pass, and the amounts are tested before the date. Bank, Branch and ChequeNo are free
// text and are not looked at.
bool TPaymentBoxes::Check() const {
    for (const QString* amount : {&Cash, &Cheque}) {
        const std::string t = ui::ToCp874(amount->trimmed());
        if (!t.empty() && !IsNumberText(t)) return false;
    }
    const QString date = ChequeDate.trimmed();
    // ThaiTextToDate answers a default TDateTime for a text it can't turn into a date, so that
    // value is the failure mark.
    if (!date.isEmpty() && ThaiTextToDate(ui::ToCp874(date)) == fw::TDateTime()) return false;
    return true;
}

bool SaveBillStatus(TKVXDatabase& database, const char* updateSql, const std::vector<std::string>& invNos, int status,
                    const std::function<void(size_t)>& afterEach) {
    database.StartTransaction();
    try {
        TKVXQuery q;
        q.SetDatabaseName(database.DatabaseName());
        q.SetSQLText(updateSql);
        // Prepared once before the loop; each pass changes only the two parameters. With no
        // numbers the loop is skipped, the empty transaction is committed and the result is true.
        q.Prepare();
        for (size_t i = 0; i < invNos.size(); ++i) {
            q.ParamByName("pfg_ok")->SetAsInteger(status);
            q.ParamByName("pinv_no")->SetAsString(invNos[i]);
            q.ExecSQL();
            // Called inside the try, so a standard exception thrown by the callback also undoes
            // the updates already made for earlier documents.
            if (afterEach) afterEach(i);
        }
        database.Commit(true);
        return true;
    } catch (const std::exception&) {
        // The rollback comes before the message, so the transaction isn't held open while the user
        // reads it.
        docs::RollbackQuietly(database);
        ui::Dialogs().ShowMessage(text::SaveFailed());
        return false;
    }
}

// Without a current document nothing changes, not even editing_, so callers test Editing()
// afterwards to learn whether an edit began. A null or absent FG_OK counts as 0.
void TStatusEdit::Begin(TKVXQuery& documents) {
    if (!documents.Active() || documents.IsEmpty()) return;
    fw::TField* f = documents.FindField("FG_OK");
    Status = f && !f->IsNull() ? f->AsInteger() : 0;
    editing_ = true;
}

bool TStatusEdit::Save(TKVXDatabase& database, const char* updateSql, TKVXQuery& documents) {
    // A status outside 0 to 2, such as an index of -1 for no choice, is refused here without a
    // message, before the boxes are checked or a transaction starts.
    if (!editing_ || !documents.Active() || documents.IsEmpty() || Status < 0 || Status > 2) return false;
    if (!Payment.Check()) return false;
    if (!SaveBillStatus(database, updateSql, DocumentNumbers(documents), Status, OnDocumentWritten)) return false;
    editing_ = false;
    return true;
}

std::vector<std::string> DocumentNumbers(TKVXQuery& documents) {
    std::vector<std::string> out;
    if (!documents.Active()) return out;
    for (documents.First(); !documents.Eof(); documents.Next()) out.push_back(documents.FieldByName("INV_NO")->AsString());
    documents.First();
    return out;
}

std::string FieldText(TKVXQuery& q, const char* name) {
    fw::TField* f = q.FindField(name);
    return f ? f->AsString() : std::string();
}

double FieldNumber(TKVXQuery& q, const char* name) {
    fw::TField* f = q.FindField(name);
    return f && !f->IsNull() ? f->AsFloat() : 0.0;
}

// The callback reads fields from the query's current row, so it must not move the query itself.
// The bookmark is restored before the links wake, so linked controls don't follow the walk.
void ForEachRow(TKVXQuery& q, const std::function<void()>& row) {
    const fw::TBookmark at = q.GetBookmark();
    q.DisableControls();
    for (q.First(); !q.Eof(); q.Next()) row();
    q.GotoBookmark(at);
    q.EnableControls();
}

// Keeps the statusSql pointer, not a copy of the text, so the statement must outlive this object.
TBillLists::TBillLists(TKVXDatabase& database, const char* statusSql)
    : database_(database), billList_(std::make_unique<TKVXQuery>()), documents_(std::make_unique<TKVXQuery>()),
      statusSql_(statusSql) {
    billList_->SetDatabaseName(database_.DatabaseName());
    documents_->SetDatabaseName(database_.DatabaseName());
}

TBillLists::~TBillLists() = default;

void TBillLists::CurrentRowChanged() {
    if (!HasBills()) return;
    // Neighbouring rows can share a bill key, and moving between them keeps the open documents.
    // The separate flag is needed because a cleared loadedKey_ would equal the key of a bill whose
    // P_BILL is empty.
    if (!documentsLoaded_ || FieldText(*billList_, "P_BILL") != loadedKey_) LoadDocuments();
}

bool TBillLists::HasBills() const { return billList_->Active() && !billList_->IsEmpty(); }
bool TBillLists::HasDocuments() const { return documents_->Active() && !documents_->IsEmpty(); }

void TBillLists::EditStatus() { Money.Begin(*documents_); }

void TBillLists::CancelStatus() { Money.End(); }

bool TBillLists::SaveStatus() {
    if (!Money.Save(database_, statusSql_, *documents_)) return false;
    // The rows still show the old FG_OK after the update, so they are read again. The bill list
    // itself is not reloaded.
    LoadDocuments();
    return true;
}

void TBillLists::CloseLists() {
    documents_->Close();
    billList_->Close();
    documentsLoaded_ = false;
    loadedKey_.clear();
    // Ends any edit in progress, since its status was taken from a document that is no longer
    // open.
    Money.End();
}

void TBillLists::ForgetDocuments() {
    documents_->Close();
    documentsLoaded_ = false;
    loadedKey_.clear();
}

} // namespace billing
