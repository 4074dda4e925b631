// The tables a query plan reads and writes (see KVXPlanTable.h).
#include "engine/sql/plan/KVXPlanTable.h"

#include "engine/sql/plan/KVXFieldValue.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/file/KVXPage.h"
#include "engine/storage/tables/KVXBaseSession.h"

#include <cctype>
#include <cstring>

std::unique_ptr<TKVXPlanTable> TKVXPlanContext::TakeResultTable(const TKVXFieldDefs&, bool) { return nullptr; }

void TKVXPlanContext::GiveResultTable(std::unique_ptr<TKVXPlanTable> table) noexcept { table.reset(); }

TKVXPlanTable::TKVXPlanTable(std::unique_ptr<TKVXCursor> cursor, std::string databaseName, bool inMemory)
    : cursor_(std::move(cursor)), databaseName_(std::move(databaseName)), inMemory_(inMemory) {}

TKVXPlanTable::~TKVXPlanTable() {
    try {
        if (cursor_->TableOpen) cursor_->CloseTable();
    } catch (...) {
    }
    if (cursor_->CurrentRecord) cursor_->FreeRecordBuffer(cursor_->CurrentRecord);
    if (cursor_->OldRecord) cursor_->FreeRecordBuffer(cursor_->OldRecord);
    if (DropOnClose) {
        try {
            cursor_->DeleteTable();
        } catch (...) {
            // A temporary table that cannot be deleted goes with the process's "TEMP" database.
        }
    }
}

void TKVXPlanTable::Create(TKVXFieldDefs& fields, TKVXIndexDefs& indexes) {
    TKVXConstraintDefs constraints;
    cursor_->CreateTable(&fields, &indexes, &constraints);
    // A new table has no row to go to.
    Open(false);
}

void TKVXPlanTable::Open(bool goFirst) {
    cursor_->OpenTable(nullptr, nullptr, nullptr);
    if (!cursor_->CurrentRecord) cursor_->CurrentRecord = cursor_->NewRecordBuffer();
    if (!cursor_->OldRecord) cursor_->OldRecord = cursor_->NewRecordBuffer();
    if (goFirst) {
        First();
    } else {
        eof_ = true;
        empty_ = true;
    }
}

void TKVXPlanTable::First() {
    cursor_->First();
    eof_ = cursor_->GetRecord(krmNext) != krrFound;
    empty_ = eof_;
}

void TKVXPlanTable::Next() {
    if (eof_) return;
    eof_ = cursor_->GetRecord(krmNext) != krrFound;
}

void TKVXPlanTable::GotoRecord(const KVXRecordId& id) {
    appending_ = false;
    cursor_->CurrentRecordId = id;
    cursor_->Bof = false;
    cursor_->Eof = false;
    eof_ = cursor_->GetRecord(krmCurrent) != krrFound;
    empty_ = false;
}

void TKVXPlanTable::GetValue(TKVXVariant& value, int32_t fieldNo) {
    if (eof_ && empty_) {
        value.SetNull();
        return;
    }
    KVXReadFieldValue(*cursor_, value, fieldNo, true);
}

void TKVXPlanTable::BeginAppend() {
    cursor_->BeginInsert();
    cursor_->InitRecordBuffer(cursor_->CurrentRecord, false);
    appending_ = true;
}

void TKVXPlanTable::SetValue(TKVXVariant& value, int32_t fieldNo) {
    KVXAssignFieldValue(*cursor_, value, fieldNo, appending_, CheckRanges);
}

bool TKVXPlanTable::Post(bool checkConstraints) {
    appending_ = false;
    if (checkConstraints && !cursor_->CheckConstraints(true)) {
        cursor_->Cancel(true);
        return false;
    }
    cursor_->Post(true);
    if (cursor_->LastResult != 0)
        RaiseKVX(kKVXErrResultRowRefused, "Cannot write a row into table %s (result %d)",
                 {cursor_->TableName, cursor_->LastResult});
    return true;
}

bool TKVXPlanTable::AppendGathered() {
    if (!cursor_->AppendGatheredRecord()) return false;
    appending_ = false;
    return true;
}

namespace {

bool SameNameCaseBlind(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// A stored index of the table that orders the records exactly as a temporary index over these
// columns would: the very columns, each with the same direction and case rule. Both kinds of
// index order whole values under the same collation and break ties by record, so the rows come
// in the same order; the stored one is kept up to date already. Only for a cursor that reads
// every record: a filtered one would walk the whole stored index for the few records a
// temporary index holds.
const TKVXIndexDef* StoredIndexFor(const TKVXCursor& cursor, const TKVXStringList& names,
                                   const TKVXStringList& directions, const TKVXStringList& cases) {
    if (!cursor.IndexDefs || cursor.CursorIsRestricted() || names.empty() || directions.size() != names.size() ||
        cases.size() != names.size())
        return nullptr;
    for (int32_t i = 0; i < cursor.IndexDefs->Count(); ++i) {
        const TKVXIndexDef* index = cursor.IndexDefs->Items(i);
        if (!index || index->Temporary || index->IndexKind != 0 ||
            index->ColumnCount() != static_cast<int32_t>(names.size()))
            continue;
        bool same = true;
        for (size_t c = 0; c < names.size() && same; ++c) {
            const TKVXIndexColumn& column = index->Columns(static_cast<int32_t>(c));
            same = SameNameCaseBlind(column.FieldName, names[c]) && (column.Descending != 0) == (directions[c] == "DESC") &&
                   (column.CaseInsensitive != 0) == (cases[c] == "NO_CASE");
        }
        if (same) return index;
    }
    return nullptr;
}

} // namespace

void TKVXPlanTable::OrderBy(const TKVXStringList& names, const TKVXStringList& directions,
                            const TKVXStringList& cases) {
    if (const TKVXIndexDef* stored = StoredIndexFor(*cursor_, names, directions, cases)) {
        cursor_->SetIndexName(stored->Name);
    } else {
        const std::string index = cursor_->CreateTemporaryIndex(names, directions, cases);
        cursor_->SetIndexName(index);
    }
    First();
}

const TKVXIndexDef* TKVXPlanTable::IndexForOrder(const TKVXStringList& names, const TKVXStringList& directions,
                                                 const TKVXStringList& cases, bool& exact) const {
    exact = false;
    if (const TKVXIndexDef* stored = StoredIndexFor(*cursor_, names, directions, cases)) {
        exact = true;
        return stored;
    }
    // A temporary index is not made where an index of the table already starts with these
    // columns (the storage takes that one, its further columns breaking ties).
    if (!cursor_->IndexDefs || names.empty() || directions.size() != names.size() || cases.size() != names.size())
        return nullptr;
    const int32_t session = cursor_->Session ? cursor_->Session->SessionId : SystemSession;
    const int32_t id =
        cursor_->IndexDefs->FindIndexForColumns(&names, &directions, cursor_->FieldDefs.get(), session, &cases);
    if (id == -1) return nullptr;
    const int32_t at = cursor_->IndexDefs->IndexOfId(id);
    return at == -1 ? nullptr : cursor_->IndexDefs->Items(at);
}
