/*
 * Lets table-data tests run scans, index upkeep and cursor moves over state they can inspect.
 * TableFixture builds the page manager, database data and table, and a TestCursor then opens on
 * that table with its own copies of the field and index definitions. An insert stores the cursor's
 * record buffer in a slot first and then enters it in the indexes, while an update or delete goes
 * to the indexes first. A TestExpression offers its comparisons as index conditions, gives up
 * those a scan takes over and evaluates the rest on the bound buffer. The table must outlive its
 * cursors, whose destructor unregisters them from it.
 */
#pragma once
// Fixtures of the table-data tests: a database data and a session that only hand out IDs, a
// record manager that keeps its records in a slot array in memory, a concrete table data over
// it whose indexes are real B-trees in an in-memory page manager, a cursor that drives the table
// data directly, and an expression whose conditions are an AND list of comparisons of integer
// fields with constants (the engine may take them over as index conditions).
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "engine/storage/tables/KVXBaseSession.h"
#include "engine/storage/base/KVXExcept.h"
#include "support/EngineDoubles.h"
#include "support/EngineErrors.h"
#include "support/TableDefs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tabledatatest {

using quortest::AddField;
using quortest::MemoryPageManager;
using quortest::NativeErrorOf;

class TestDatabaseData : public TKVXDatabaseData {
public:
    TestDatabaseData() { Name = "TEST"; }
    TKVXTableDataLink* CreateTableData(TKVXCursor*, const std::string&) override {
        RaiseKVX(1, "not used by these tests");
    }
    // The first ID handed out is 101 and each later one is higher by one, so no object gets -1,
    // which stands for no index.
    int32_t NextObjectId() override { return ++lastId_; }

private:
    int32_t lastId_ = 100;
};

using TestSession = quortest::StubSession;

// Records in a slot array: record ID (slot, 0), physical order by slot, the lowest free slot
// taken first.
class TestRecordManager : public TKVXBaseRecordManager {
public:
    // An empty optional is the slot of a deleted record. It stays in the array so that the records
    // after it keep their IDs; only EmptyTable shrinks the array.
    std::vector<std::optional<std::vector<uint8_t>>> Slots;
    // Counts the calls of GetRecord, including those that find nothing.
    int64_t Reads = 0;

    void EmptyTable(int32_t) override {
        Slots.clear();
        RecordCount = 0;
        ChangeCounter = 0;
    }
    // Copies MemRecordSize bytes, so that size must be set beforehand, as CreateTable does.
    // Because free slots are reused, physical order need not be insertion order: with slots 0 and
    // 2 live and 1 free, the next record gets ID (1, 0) and is walked before the one in slot 2.
    bool InsertRecord(int32_t, const uint8_t* record, KVXRecordId& id) override {
        size_t slot = 0;
        while (slot < Slots.size() && Slots[slot]) ++slot;
        if (slot == Slots.size()) Slots.emplace_back();
        Slots[slot] = std::vector<uint8_t>(record, record + MemRecordSize);
        id = KVXRecordId{static_cast<int32_t>(slot), 0};
        ++RecordCount;
        ++ChangeCounter;
        return true;
    }
    // Overwrites the record in place, so its ID and the record count stay, but the change counter
    // still moves.
    bool UpdateRecord(int32_t, const uint8_t* record, const KVXRecordId& id) override {
        if (!Live(id)) return false;
        Slots[static_cast<size_t>(id.PageNo)] = std::vector<uint8_t>(record, record + MemRecordSize);
        ++ChangeCounter;
        return true;
    }
    bool DeleteRecord(int32_t, const KVXRecordId& id) override {
        if (!Live(id)) return false;
        // Empties the slot without erasing it from the array; erasing would shift the IDs of all
        // later records, which index entries refer to.
        Slots[static_cast<size_t>(id.PageNo)].reset();
        --RecordCount;
        ++ChangeCounter;
        return true;
    }
    // Moves by skipping empty slots and writes RecordId only on success; a failed move leaves it
    // and sets the end flag instead. With slots 0 and 2 live and 1 free, krmNext from 0 gives 2,
    // the next krmNext finds nothing and sets AfterLast, and krmPrior then starts at the last slot
    // and gives 2 again.
    void GetRecord(int32_t, KVXRecordRequest& request) override {
        ++Reads;
        const int32_t n = static_cast<int32_t>(Slots.size());
        int32_t slot = -1;
        if (request.Mode == krmCurrent) {
            if (!Live(request.RecordId)) {
                request.Result = krrNoCurrent;
                return;
            }
            slot = request.RecordId.PageNo;
        } else if (request.Mode == krmNext) {
            // The flags take precedence over RecordId: before the first record the search starts
            // at slot 0, after the last it starts at n and finds nothing. Otherwise it starts one
            // past RecordId, which need not be live, so a walk can go on from a record that was
            // deleted under it.
            int32_t s = request.BeforeFirst ? 0 : request.AfterLast ? n : request.RecordId.PageNo + 1;
            while (s < n && !Slots[static_cast<size_t>(s)]) ++s;
            if (s >= n) {
                request.Result = krrNoNext;
                request.AfterLast = true;
                request.BeforeFirst = false;
                return;
            }
            slot = s;
        } else {
            // Mirror of the forward case: after the last record the search starts at slot n - 1,
            // and before the first it starts at -1 and fails at once.
            int32_t s = request.AfterLast ? n - 1 : request.BeforeFirst ? -1 : request.RecordId.PageNo - 1;
            while (s >= 0 && !Slots[static_cast<size_t>(s)]) --s;
            if (s < 0) {
                request.Result = krrNoPrior;
                request.BeforeFirst = true;
                request.AfterLast = false;
                return;
            }
            slot = s;
        }
        request.RecordId = KVXRecordId{slot, 0};
        // A null buffer asks for the position only.
        if (request.RecordBuffer)
            std::memcpy(request.RecordBuffer, Slots[static_cast<size_t>(slot)]->data(),
                        static_cast<size_t>(MemRecordSize));
        request.BeforeFirst = false;
        request.AfterLast = false;
        request.Result = krrFound;
    }
    int32_t CompareRecordIds(const KVXRecordId& a, const KVXRecordId& b) override { return CompareKVXRecordIds(a, b); }
    // Counts the live slots up to and including the given one, so the result is exact and starts
    // at 1: with slots 0 and 2 live and 1 free, slot 2 gives 2.
    int64_t ApproximateRecordNo(int32_t, const KVXRecordId& id) override {
        int64_t n = 0;
        for (int32_t s = 0; s <= id.PageNo && s < static_cast<int32_t>(Slots.size()); ++s)
            if (Slots[static_cast<size_t>(s)]) ++n;
        return n;
    }

    // The bounds are tested before the slot is looked at, so IDs that are negative or past the end
    // of the array count as not live.
    bool Live(const KVXRecordId& id) const {
        return id.Slot == 0 && id.PageNo >= 0 && id.PageNo < static_cast<int32_t>(Slots.size()) &&
               Slots[static_cast<size_t>(id.PageNo)].has_value();
    }
};

// The concrete table data of the tests.
class TestTableData : public TKVXTableData {
public:
    // The virtual call reaches this class's own version, since its constructor is already running.
    // That gives the table a record manager before CreateTable, which later replaces it with an
    // empty one.
    TestTableData(TKVXDatabaseData* db, TKVXPageManager* pageManager) : TKVXTableData(db) {
        PageManager = pageManager;
        TableName = "T";
        CreateRecordManager();
    }

    // Replaces the choice of the conditions that drive a scan when set.
    std::function<void(TKVXScanSearchConditionArray&, int32_t&, int32_t&, bool)> ForceChoice;
    // Counts each call of ChooseConditions, whether the choice is forced or left to the engine.
    int ChooseCalls = 0;

    // The cast holds because CreateRecordManager makes no other kind of manager. CreateTable
    // replaces the manager, so a reference taken before it must not be kept.
    TestRecordManager& Records() { return static_cast<TestRecordManager&>(*RecordManager); }

    // What a read fills of a record buffer, as a disk table tells it (0: as a table that does
    // not tell): a filter walk that serves a cursor's move then reads into the cursor's record.
    int32_t CopySize = 0;
    int32_t FoundRecordCopySize() const override { return CopySize; }

    void CreateRecordManager() override { RecordManager = std::make_unique<TestRecordManager>(); }
    // The cursor may be null, in which case the table keeps its present name. The record size is
    // set on the new record manager, so it has to follow CreateRecordManager, and the index
    // storages are created only after the index definitions are in place.
    void CreateTable(TKVXCursor* cursor, const TKVXFieldDefs& fieldDefs, const TKVXIndexDefs& indexDefs,
                     const TKVXConstraintDefs& constraintDefs) override {
        if (cursor) TableName = cursor->TableName;
        CreateFields(fieldDefs);
        CreateIndexes(indexDefs);
        CreateConstraints(constraintDefs);
        CreateRecordManager();
        RecordManager->MemRecordSize = RecordSize();
        IndexManager->CreateIndexStorages(nullptr);
        Commit(SystemSession, false);
    }
    // Record numbers are the slot numbers from 0, so the limit is the length of the array with its
    // empty slots, not the record count. With slots 0 and 2 live and 1 free the limit is 3 while
    // the count is 2.
    int64_t RecordNoLimit(int32_t) override { return static_cast<int64_t>(Records().Slots.size()); }
    int64_t RecordIdToRecordNo(const KVXRecordId& id) override { return id.PageNo; }
    void RecordNoToRecordId(KVXRecordId& id, int64_t number) override {
        id = KVXRecordId{static_cast<int32_t>(number), 0};
    }
    void SaveBlobStream(TKVXCursor*, int32_t, TKVXStream*) override { RaiseKVX(1, "not used by these tests"); }
    TKVXStream* OpenBlobStream(TKVXCursor*, bool, int32_t, uint8_t) override { RaiseKVX(1, "not used by these tests"); }
    // The record is stored first because the index entries need its ID, which is put in
    // CurrentRecordId before the index manager runs. The change counter is read before the change
    // so that KeepCursorBitmap can be told the state the change started from. The lock lasts until
    // the return.
    bool InsertRecord(TKVXCursor* cursor) override {
        TKVXTableDataLock lock(*this);
        const int32_t before = RecordManager->ChangeCounter;
        KVXRecordId id;
        if (!RecordManager->InsertRecord(Session(cursor), cursor->CurrentRecord, id)) return false;
        cursor->CurrentRecordId = id;
        KeepCursorBitmap(cursor, before, false);
        IndexManager->InsertRecord(cursor);
        cursor->Bof = false;
        cursor->Eof = false;
        Commit(Session(cursor), false);
        return true;
    }
    // The indexes are updated while the slot still holds the old record; after the record
    // manager's call the old values are gone from the table.
    bool UpdateRecord(TKVXCursor* cursor) override {
        TKVXTableDataLock lock(*this);
        const int32_t before = RecordManager->ChangeCounter;
        IndexManager->UpdateRecord(cursor);
        if (!RecordManager->UpdateRecord(Session(cursor), cursor->CurrentRecord, cursor->CurrentRecordId)) return false;
        KeepCursorBitmap(cursor, before, false);
        Commit(Session(cursor), false);
        return true;
    }
    // The index entries go while the record is still in its slot and its ID is still live. The
    // last argument of KeepCursorBitmap is true here, unlike for an insert or update.
    bool DeleteRecord(TKVXCursor* cursor) override {
        TKVXTableDataLock lock(*this);
        const int32_t before = RecordManager->ChangeCounter;
        IndexManager->DeleteRecord(cursor);
        if (!RecordManager->DeleteRecord(Session(cursor), cursor->CurrentRecordId)) return false;
        KeepCursorBitmap(cursor, before, true);
        Commit(Session(cursor), false);
        return true;
    }
    // Positions count live records from 1, so with slots 0 and 2 live and 1 free position 2 is
    // slot 2. Only CurrentRecordId is set; the record buffer is not filled. A position of 0
    // matches nothing and raises, as one past the last record does.
    void GetRecordAtPosition(TKVXCursor* cursor, int64_t n) override {
        int64_t seen = 0;
        for (size_t s = 0; s < Records().Slots.size(); ++s) {
            if (Records().Slots[s] && ++seen == n) {
                cursor->CurrentRecordId = KVXRecordId{static_cast<int32_t>(s), 0};
                return;
            }
        }
        RaiseKVX(20113, "Cannot set RecNo greater than RecordCount");
    }
    // Inverse of GetRecordAtPosition, with -1 when the current ID has no live record.
    int64_t GetPositionOfRecord(TKVXCursor* cursor) override {
        if (!Records().Live(cursor->CurrentRecordId)) return -1;
        return Records().ApproximateRecordNo(0, cursor->CurrentRecordId);
    }
    int64_t GetRecordCount(TKVXCursor*) override { return RecordManager->RecordCount; }

    // Note the order of the outputs: second comes before first here, but ForceChoice receives
    // first and then second. Both are set to -1 before the forced choice, so a callback that
    // assigns nothing picks no condition at all.
    void ChooseConditions(int32_t sessionId, TKVXScanSearchConditionArray& list, int32_t& second, int32_t& first,
                          const TKVXFilterCallback* callback, bool forward, const KVXRecordId* startId,
                          int32_t cursorIndexId) override {
        ++ChooseCalls;
        if (ForceChoice) {
            first = second = -1;
            ForceChoice(list, first, second, forward);
            return;
        }
        TKVXTableData::ChooseConditions(sessionId, list, second, first, callback, forward, startId, cursorIndexId);
    }

private:
    static int32_t Session(const TKVXCursor* cursor) {
        return cursor && cursor->Session ? cursor->Session->SessionId : SystemSession;
    }
};

// A cursor that drives its table data directly; the operations the table data never calls
// raise.
class TestCursor : public quortest::TableDataCursor {
public:
    // The table must have been created already, since its field and index definitions are copied
    // here. The definitions and RecordSizes come before NewRecordBuffer, which allocates the
    // record by them. The cursor starts at Bof with no record read, and is registered with the
    // table only when its parts are in place.
    TestCursor(TestTableData& table, TKVXBaseSession& session) : table_(table) {
        tableData_ = &table;
        Session = &session;
        TableName = table.TableName;
        FieldDefs = std::make_unique<TKVXFieldDefs>();
        FieldDefs.Change()->Assign(table.FieldManager->FieldDefs);
        RefreshIndexDefs();
        table.RecordSizes(this);
        CurrentRecord = NewRecordBuffer();
        FilterBitmap = std::make_unique<TKVXRecordBitmap>(&table);
        PositionCache = std::make_shared<TKVXIndexPositionCache>();
        Bof = true;
        table.AddCursor(this);
        TableOpen = true;
    }
    // Leaves the table's list of cursors before its buffers go. SearchKey is freed here too, so a
    // test that frees it itself has to set it to null.
    ~TestCursor() override {
        table_.RemoveCursor(this);
        EngineMemoryManager().FreeNoThrow(CurrentRecord);
        EngineMemoryManager().FreeNoThrow(OldRecord);
        EngineMemoryManager().FreeNoThrow(SearchKey);
    }

    // The cursor works on a copy, so an index added to the table later is not seen until this runs
    // again.
    void RefreshIndexDefs() {
        IndexDefs = std::make_unique<TKVXIndexDefs>();
        IndexDefs->Assign(table_.IndexManager->IndexDefs);
    }
    // The definitions are refreshed first so that the name is looked up among the table's present
    // indexes.
    void UseIndex(const std::string& name) {
        RefreshIndexDefs();
        SetIndexName(name);
        ResetRecordBitmap();
    }

    // Field values of the record buffer (CurrentRecord when nil), by table field number.
    void SetInt(int32_t field, std::optional<int32_t> value, uint8_t* buffer = nullptr) {
        uint8_t* record = buffer ? buffer : CurrentRecord;
        const TKVXFieldDef* def = FieldDefs->Items(field);
        RecordSetFieldNull(record, field, !value.has_value());
        // The bytes are cleared for a null as well, so a null field keeps nothing of its earlier
        // value.
        std::memset(record + def->MemOffset, 0, static_cast<size_t>(def->MemDataSize));
        if (value) kvxle::PutI32(record + def->MemOffset, *value);
    }
    std::optional<int32_t> Int(int32_t field, const uint8_t* buffer = nullptr) const {
        const uint8_t* record = buffer ? buffer : CurrentRecord;
        // The null flag has to be tested first, because the cleared bytes of a null field would
        // read as 0.
        if (RecordFieldIsNull(record, field)) return std::nullopt;
        return kvxle::GetI32(record + FieldDefs->Items(field)->MemOffset);
    }
    // Inserts a record with these integer values (fields in order).
    KVXRecordId Insert(const std::vector<std::optional<int32_t>>& values) {
        // Clearing first keeps values of the previous record out of the fields that the list does
        // not reach, such as the text fields behind the integers.
        ClearRecord();
        for (size_t i = 0; i < values.size(); ++i) SetInt(static_cast<int32_t>(i), values[i]);
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
        // void. After a failed insert the ID returned is the one the cursor had before.
        EXPECT_TRUE(table_.InsertRecord(this));
        return CurrentRecordId;
    }

private:
    TestTableData& table_;
};

// ---------------------------------------------------------------------------------------------
// Expressions

// Whether a comparison with that operator holds for a value that compares as `c` (below 0:
// less, 0: equal, above 0: greater) with the other side.
inline bool OperatorHolds(KVXSearchOperator op, int32_t c) {
    switch (op) {
    case ksoEqual: return c == 0;
    case ksoLess: return c < 0;
    case ksoGreater: return c > 0;
    case ksoLessOrEqual: return c <= 0;
    case ksoGreaterOrEqual: return c >= 0;
    // Operators other than the five above hold for nothing.
    default: return false;
    }
}

// One comparison of an integer field with a constant, in index order: a null field comes
// before every value.
struct Comparison {
    int32_t Field = 0;
    KVXSearchOperator Op = ksoEqual;
    int32_t Value = 0;

    // A null compares as -1, so it satisfies ksoLess and ksoLessOrEqual for every constant, unlike
    // in SQL. With Value 5, a field of 7 gives 1 and passes ksoGreater, while a null gives -1 and
    // passes ksoLess.
    bool Holds(std::optional<int32_t> v) const {
        return OperatorHolds(Op, !v ? -1 : (*v < Value ? -1 : (*v > Value ? 1 : 0)));
    }
};

// An AND of comparisons, and optionally a predicate that no index can serve.
class TestExpression : public TKVXBaseExpression {
public:
    TestExpression(const TKVXFieldDefs& fields, std::vector<Comparison> comparisons,
                   std::function<bool(const uint8_t*)> other = nullptr)
        : fields_(fields), other_(std::move(other)) {
        for (const Comparison& c : comparisons) {
            // Each comparison gets its own allocation so that its address stays the same as the
            // vector grows; the address serves as its identity in root_ and in scan conditions.
            owned_.push_back(std::make_unique<Comparison>(c));
            root_.push_back(owned_.back().get());
        }
    }

    // Whether the record passes (for the model, independent of the bound buffer).
    bool Accepts(const uint8_t* record) const {
        // Goes through owned_, not root_, so the answer covers the whole expression even after a
        // scan has taken comparisons out.
        for (const auto& c : owned_)
            if (!c->Holds(Value(record, c->Field))) return false;
        return !other_ || other_(record);
    }
    // The number of comparisons still left to evaluate, which shows how many a scan has taken
    // over.
    int32_t RootSize() const { return static_cast<int32_t>(root_.size()); }
    const uint8_t* BoundBuffer() const { return buffer_; }
    // Counts EvaluateBoolean only; Accepts does not change it.
    int32_t Evaluations = 0;

    void SetRecordBuffer(uint8_t* recordBuffer, bool) override { buffer_ = recordBuffer; }
    // Needs a buffer bound by SetRecordBuffer. Only comparisons still in root_ are tested: the
    // ones a scan took over are ensured by its index range.
    bool EvaluateBoolean() override {
        ++Evaluations;
        for (const Comparison* c : root_)
            if (!c->Holds(Value(buffer_, c->Field))) return false;
        return !other_ || other_(buffer_);
    }
    // Becomes true once every comparison has been taken over, unless there is a predicate, which
    // cannot be.
    bool IsEmpty() override { return root_.empty() && !other_; }
    void BindCursor(TKVXCursor*, TKVXAO*, TKVXCursor*) override {}
    // Offers one condition for each pair of a comparison and an index whose first column is its
    // field. For A > 5 with one ascending and one descending index on A, the list gets two
    // conditions, the first with ksoGreater and the second with ksoLess.
    void CollectScanConditions(const TKVXIndexDefs& indexDefs, TKVXScanSearchConditionArray& conditions,
                               int32_t sessionId) override {
        for (Comparison* c : root_) {
            for (int32_t i = 0; i < indexDefs.Count(); ++i) {
                const TKVXIndexDef* index = indexDefs.Items(i);
                // Another session's temporary index cannot serve this scan.
                if (index->Temporary && index->OwnerSessionId != sessionId) continue;
                if (index->ColumnCount() == 0 || !SameName(index->Columns(0).FieldName, c->Field)) continue;
                TKVXScanSearchCondition condition;
                // Conditions speak of index order. In a descending index larger values come first,
                // so A > 5 selects the entries ahead of 5.
                condition.Operator = index->Columns(0).Descending ? Mirror(c->Op) : c->Op;
                // A key has the layout of a record, with fields at their usual offsets, so it
                // needs room for a whole record and its trailer.
                condition.KeyBufferSize = fields_.MemRecordSize() + TKVXCursor::kRecordTrailerSize;
                uint8_t* key = condition.NewKey(condition.KeyBufferSize);
                // Every field starts as null, so that only the columns given a value later count
                // as filled.
                for (int32_t f = 0; f < fields_.Count(); ++f) RecordSetFieldNull(key, f, true);
                PutValue(key, c->Field, c->Value);
                condition.KeyFieldCount = 1;
                condition.IndexId = index->ObjectId;
                condition.FromNode = true;
                condition.SourceExpressions.push_back(this);
                // The comparison's address travels as an opaque node pointer. It may only be
                // compared or cast back to Comparison, never used as a real node.
                condition.SourceNodes.push_back(reinterpret_cast<TKVXExprNode*>(c));
                conditions.Add(condition);
            }
        }
    }
    // Adds at most one column a call. KeyFieldCount is both the number of columns filled and the
    // position of the next one. For A = 1 AND B = 2 on an index (A, B), the condition starts with
    // count 1, column 1 is B, the key gets 2 and the count becomes 2; a further call returns
    // false.
    bool ExtendScanCondition(TKVXScanSearchCondition& condition, const TKVXIndexDef& index) override {
        if (condition.Operator != ksoEqual || condition.KeyFieldCount >= index.ColumnCount()) return false;
        const std::string& column = index.Columns(condition.KeyFieldCount).FieldName;
        for (Comparison* c : root_) {
            if (c->Op != ksoEqual || !SameName(column, c->Field)) continue;
            auto node = reinterpret_cast<TKVXExprNode*>(c);
            // A comparison that already feeds this condition must not be listed twice, or its
            // removal from root_ would fail the second time.
            if (std::find(condition.SourceNodes.begin(), condition.SourceNodes.end(), node) !=
                condition.SourceNodes.end())
                continue;
            PutValue(condition.KeyBuffer, c->Field, c->Value);
            ++condition.KeyFieldCount;
            condition.SourceExpressions.push_back(this);
            condition.SourceNodes.push_back(node);
            return true;
        }
        return false;
    }
    // Takes the comparisons behind the chosen conditions out of root_, where -1 means no
    // condition. A condition may be built from several expressions, so nodes of the others are
    // passed over. A node missing from root_ raises, which exposes a comparison taken over twice.
    void RemoveUsedConditions(TKVXScanSearchConditionArray& conditions, int32_t first, int32_t second) override {
        for (int32_t position : {first, second}) {
            if (position == -1) continue;
            const TKVXScanSearchCondition* condition = conditions[position];
            for (size_t k = 0; k < condition->SourceNodes.size(); ++k) {
                if (condition->SourceExpressions[k] != this) continue;
                auto* node = reinterpret_cast<Comparison*>(condition->SourceNodes[k]);
                auto it = std::find(root_.begin(), root_.end(), node);
                if (it == root_.end()) RaiseKVX(20059, "Invalid index No (IndexOf)");
                root_.erase(it);
            }
        }
    }
    // Puts a removed comparison back. The pointer is still good because owned_ never lets go of
    // it, and its place at the end does not matter to an AND.
    void AddCondition(TKVXExprNode* node) override { root_.push_back(reinterpret_cast<Comparison*>(node)); }

    std::optional<int32_t> Value(const uint8_t* record, int32_t field) const {
        if (RecordFieldIsNull(record, field)) return std::nullopt;
        return kvxle::GetI32(record + fields_.Items(field)->MemOffset);
    }

private:
    // Swaps the direction and keeps the equality part; equality itself is the same in both orders.
    static KVXSearchOperator Mirror(KVXSearchOperator op) {
        switch (op) {
        case ksoLess: return ksoGreater;
        case ksoGreater: return ksoLess;
        case ksoLessOrEqual: return ksoGreaterOrEqual;
        case ksoGreaterOrEqual: return ksoLessOrEqual;
        default: return op;
        }
    }
    bool SameName(const std::string& name, int32_t field) const { return fields_.IndexOf(name) == field; }
    void PutValue(uint8_t* key, int32_t field, int32_t value) const {
        // The key starts with all fields null, so the flag must be cleared for the value to count.
        RecordSetFieldNull(key, field, false);
        kvxle::PutI32(key + fields_.Items(field)->MemOffset, value);
    }

    // Held by reference, so the definitions must outlive the expression.
    const TKVXFieldDefs& fields_;
    std::function<bool(const uint8_t*)> other_;
    std::vector<std::unique_ptr<Comparison>> owned_;
    // The comparisons still to be evaluated, pointing into owned_. It shrinks and grows as scans
    // take conditions over and give them back.
    std::vector<Comparison*> root_;
    uint8_t* buffer_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Building tables

struct IndexShape {
    std::string Name;
    std::vector<std::string> Columns;
    // May be shorter than Columns; columns without an entry are ascending. CaseInsensitive works
    // the same way.
    std::vector<bool> Descending;
    bool Unique = false;
    bool Primary = false;
    std::vector<bool> CaseInsensitive = {};
};

inline void AddIndex(TKVXIndexDefs& indexes, const IndexShape& shape) {
    TKVXIndexDef* def = indexes.Add();
    def->Name = shape.Name;
    def->Unique = shape.Unique ? 1 : 0;
    def->Primary = shape.Primary ? 1 : 0;
    def->SetColumnCount(static_cast<int32_t>(shape.Columns.size()));
    for (size_t i = 0; i < shape.Columns.size(); ++i) {
        TKVXIndexColumn& column = def->Columns(static_cast<int32_t>(i));
        column.FieldName = shape.Columns[i];
        // The length is checked before the element is read, so an empty list gives 0 for every
        // column.
        column.Descending = i < shape.Descending.size() && shape.Descending[i] ? 1 : 0;
        column.CaseInsensitive = i < shape.CaseInsensitive.size() && shape.CaseInsensitive[i] ? 1 : 0;
    }
}

// A text field of a fixture table: its name and its size in characters.
struct TextField {
    std::string Name;
    int32_t Size;
};

// A database with one table of integer fields (then the text fields) and the given indexes,
// and a session.
class TableFixture {
public:
    TableFixture(const std::vector<std::string>& fieldNames, const std::vector<IndexShape>& indexes,
                 uint16_t pageSize = 512, const std::vector<TextField>& textFields = {})
        : session(0) {
        // The page manager must exist before the table, whose constructor takes a pointer to it.
        db.PageManager = std::make_unique<MemoryPageManager>(pageSize, 40);
        table = new TestTableData(&db, db.PageManager.get());
        db.AddTableData(table);
        TKVXFieldDefs fields;
        // The order of these calls fixes the field numbers that cursors and comparisons use: with
        // one integer and one text field, they are 0 and 1.
        for (const std::string& name : fieldNames) AddField(fields, name, kftInteger);
        for (const TextField& text : textFields) AddField(fields, text.Name, kftString, text.Size);
        TKVXIndexDefs indexDefs;
        for (const IndexShape& shape : indexes) AddIndex(indexDefs, shape);
        TKVXConstraintDefs constraints;
        table->CreateTable(nullptr, fields, indexDefs, constraints);
    }

    // An unknown name gives -1, the same value a cursor has when it follows physical order.
    int32_t IndexId(const std::string& name) const {
        const TKVXIndexDef* def = table->IndexManager->IndexDefs.FindByName(name);
        return def ? def->ObjectId : -1;
    }

    TestDatabaseData db;
    TestSession session;
    TestTableData* table = nullptr; // owned by db
};

} // namespace tabledatatest
