// The stored documents of one kind. See DocStore.h.
#include "app/documents/DocStore.h"

#include "app/documents/DocLines.h"
#include "app/documents/DocNumbering.h"
#include "app/documents/DocSql.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/tables/KVXCursorResult.h"
#include "platform/fw/Fields.h"

#include <memory>

namespace docs {
namespace {

// The engine's refusals of a second equal key: a primary and a unique index.
constexpr int32_t kPrimaryKeyViolated = 30319;
constexpr int32_t kUniqueKeyViolated = 30320;


} // namespace

// An EKVXException is judged by its native code alone. An EKVXEngineError has to be a
// kcrException, and its code is then looked for at the end of the message. Other exception types
// give false, so SaveNewHeader passes them on.
bool IsDuplicateKey(const std::exception& error) {
    if (const auto* e = dynamic_cast<const EKVXException*>(&error))
        return e->NativeError == kPrimaryKeyViolated || e->NativeError == kUniqueKeyViolated;
    // A row operation the engine refused (-8) carries the engine's message with its code.
    if (const auto* e = dynamic_cast<const EKVXEngineError*>(&error)) {
        if (e->ErrorCode != kcrException) return false;
        for (int32_t code : {kPrimaryKeyViolated, kUniqueKeyViolated}) {
            const std::string tail = "Native error: " + std::to_string(code);
            const std::string& text = e->ErrorText;
            // Compares only the end of the text, after a length check that keeps the subtraction
            // from wrapping below zero. A message ending in "Native error: 303190" therefore does
            // not count as 30319.
            if (text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        }
    }
    return false;
}

// Meant for a catch block: an error raised by the rollback would otherwise replace the one being
// handled.
void RollbackQuietly(TKVXDatabase& db) {
    if (!db.InTransaction()) return;
    try {
        db.Rollback();
    } catch (const std::exception&) {
    }
}

// Both arguments are kept as references, so the kind, like the database component, must outlive
// the store.
TDocStore::TDocStore(TKVXDatabase& database, const TDocKind& kind) : database_(database), kind_(kind) {}

std::string TDocStore::DatabaseName() const { return database_.DatabaseName(); }

namespace {

// The text is set before the query is returned because callers bind parameters by name straight
// away. The unique_ptr destroys the query on every way out of the caller, including a raised
// engine error.
std::unique_ptr<TKVXQuery> MakeQuery(const std::string& database, const std::string& text) {
    auto q = std::make_unique<TKVXQuery>();
    q->SetDatabaseName(database);
    q->SetSQLText(text);
    return q;
}

} // namespace

std::optional<std::string> TDocStore::LastDocNo(const std::string& head) {
    // q_run_bill of the screens.
    auto q = MakeQuery(DatabaseName(), sql::NumberList(kind_));
    q->ParamByName("head_bill")->SetAsString(head);
    q->Open();
    // The list is in ascending text order, so the last row is the highest number: of 000998,
    // 000999 and 001000 under one head it is 001000.
    q->Last();
    if (q->IsEmpty()) return std::nullopt;
    return q->Fields()[0]->AsString();
}

TNextNumber TDocStore::NextDocNo(const std::string& head, const TFirstNumberAsk& askFirst) {
    // Starts as Failed, so the early returns below report failure without setting a status.
    TNextNumber result;
    std::optional<std::string> last;
    try {
        last = LastDocNo(head);
    } catch (const std::exception&) {
        return result;
    }
    if (!last) {
        // An empty callback counts as a cancel. The answer is appended to the head unchecked, so
        // the callback must deliver six digits: "001007" for head "AB-01" gives "AB-01001007".
        std::optional<std::string> first = askFirst ? askFirst() : std::nullopt;
        if (!first) {
            result.Status = TNumberStatus::Cancelled;
            return result;
        }
        result.Status = TNumberStatus::Allocated;
        result.Number = head + *first;
        return result;
    }
    // No following number, as at the end of the series, leaves the result Failed.
    std::optional<std::string> next = NumberAfter(head, *last);
    if (!next) return result;
    result.Status = TNumberStatus::Allocated;
    result.Number = *next;
    return result;
}

bool TDocStore::LoadHeader(const std::string& invNo, THeaderRow& row) {
    auto q = MakeQuery(DatabaseName(), sql::HeaderRow(kind_));
    q->ParamByName("p_inv_no")->SetAsString(invNo);
    q->Open();
    if (q->IsEmpty()) return false;
    ReadRow(*q, row);
    return true;
}

void TDocStore::InsertHeader(const THeaderRow& row) {
    auto q = MakeQuery(DatabaseName(), sql::HeaderInsert(kind_));
    // Fills the "p" plus column parameters that sql::HeaderInsert generates from the same column
    // list.
    BindRow(q->Params(), row);
    q->ExecSQL();
}

void TDocStore::UpdateHeader(const THeaderRow& row) {
    auto q = MakeQuery(DatabaseName(), sql::HeaderUpdate(kind_));
    BindRow(q->Params(), row);
    q->ExecSQL();
}

int TDocStore::DeleteHeader(const std::string& invNo) {
    auto q = MakeQuery(DatabaseName(), sql::HeaderDelete(kind_));
    q->ParamByName("d_inv_no")->SetAsString(invNo);
    q->ExecSQL();
    return q->RowsAffected();
}

int TDocStore::LineCount(const std::string& invNo) {
    auto q = MakeQuery(DatabaseName(), sql::LineCount(kind_));
    q->ParamByName("m_inv_no")->SetAsString(invNo);
    q->Open();
    return q->IsEmpty() ? 0 : q->Fields()[0]->AsInteger();
}

std::vector<TLineRow> TDocStore::Lines(const std::string& invNo) {
    // Sorted by auto to give entry order; the general screen's inv_no order would not separate
    // lines of one document.
    auto q = MakeQuery(DatabaseName(), sql::LineRows(kind_, "auto"));
    q->ParamByName("m_inv_no")->SetAsString(invNo);
    q->Open();
    std::vector<TLineRow> lines;
    for (q->First(); !q->Eof(); q->Next()) ReadRow(*q, lines.emplace_back());
    return lines;
}

double TDocStore::ProductQtyInDoc(const std::string& invNo, const std::string& proNo) {
    auto q = MakeQuery(DatabaseName(), sql::kProductQtyInDoc);
    q->ParamByName("p_inv_no")->SetAsString(invNo);
    q->ParamByName("p_pro_no")->SetAsString(proNo);
    q->Open();
    std::vector<double> quantities;
    for (q->First(); !q->Eof(); q->Next()) quantities.push_back(q->FieldByName("pro_qty")->AsFloat());
    // Rounding happens per line, before adding: two lines of 2.5 give 2 + 2 = 4 here, while
    // MixGroupQtyInDoc would add them to 5.
    return RoundedQtySum(quantities);
}

double TDocStore::MixGroupQtyInDoc(const std::string& invNo, const std::string& proMix) {
    auto q = MakeQuery(DatabaseName(), sql::kMixGroupQtyInDoc);
    q->ParamByName("p_inv_no")->SetAsString(invNo);
    q->ParamByName("p_pro_mix")->SetAsString(proMix);
    q->Open();
    double sum = 0;
    for (q->First(); !q->Eof(); q->Next()) sum += q->FieldByName("pro_qty")->AsFloat();
    q->Close();
    return sum;
}

TNumberStatus TDocStore::SaveNewHeader(THeaderRow& row, const std::string& head, const TFirstNumberAsk& askFirst,
                                       int attempts) {
    // Each pass reads the last number afresh, so after a duplicate it continues behind the number
    // the other workstation stored. The loop ends by a return or a throw; with attempts = 3 the
    // third duplicate is rethrown, and the first insert is tried even when attempts is 0.
    for (int attempt = 1;; ++attempt) {
        const TNextNumber number = NextDocNo(head, askFirst);
        if (number.Status != TNumberStatus::Allocated) return number.Status;
        row.INV_NO = number.Number;
        // The billing key is built from INV_NO, so it has to be recomputed after each new number
        // and before the insert.
        row.P_BILL = BillingKey(row.DUE_DATE, row.INV_NO, row.CUST_NO);
        try {
            InsertHeader(row);
            return TNumberStatus::Allocated;
        } catch (const std::exception& e) {
            // Another workstation stored this number first: the next one follows it.
            if (!IsDuplicateKey(e) || attempt >= attempts) throw;
        }
    }
}

void TDocStore::WriteTotals(const std::string& invNo, const TTotals& totals) {
    auto q = MakeQuery(DatabaseName(), sql::HeaderTotals(kind_));
    q->ParamByName("ptotal")->SetAsFloat(totals.Subtotal.ToDouble());
    q->ParamByName("pdiscount")->SetAsFloat(totals.Discount.ToDouble());
    q->ParamByName("ptax")->SetAsFloat(totals.Vat.ToDouble());
    q->ParamByName("psum_total")->SetAsFloat(totals.Grand.ToDouble());
    q->ParamByName("pinv_no")->SetAsString(invNo);
    q->ExecSQL();
}

TTotals TDocStore::RewriteTotals(const std::string& invNo, std::string_view typeVat, double billDiscount) {
    // The lines are read back from the database, so line changes must be written before this call
    // to count in the totals.
    const TTotals totals = RecalcTotals(kind_, Lines(invNo), typeVat, billDiscount);
    WriteTotals(invNo, totals);
    return totals;
}

double TDocStore::StockMovementBalance(const std::string& proNo) {
    // qStk_Post of the screens: one query, three statements in turn.
    TKVXQuery q;
    q.SetDatabaseName(DatabaseName());
    double sums[3] = {0, 0, 0};
    const char* const texts[3] = {sql::kStockPurchased, sql::kStockCredited, sql::kStockSold};
    for (int i = 0; i < 3; ++i) {
        // One component runs all three statements, so it is closed before its text changes, and
        // the parameter is bound again after each new text.
        q.Close();
        q.SetSQLText(texts[i]);
        q.ParamByName("mPro_No")->SetAsString(proNo);
        q.Open();
        // Field 1 is Pro_Qty, so the three stock statements must keep it as their second column.
        for (q.First(); !q.Eof(); q.Next()) sums[i] += q.Fields()[1]->AsFloat();
        q.Close();
    }
    // Credited quantities are stored as negatives, so subtracting them adds the goods back:
    // purchased 100, credited -5 and sold 30 give 100 + 5 - 30 = 75.
    return sums[0] - sums[1] - sums[2];
}

} // namespace docs
