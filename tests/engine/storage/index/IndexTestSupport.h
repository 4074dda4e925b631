#pragma once
// Fixtures of the record-index tests: a page manager that keeps its pages in memory, a table of
// records in memory that serves as the index's owner, record manager, key source and record
// numbering, a session, and a cursor that only carries buffers and a record ID.
#include "engine/storage/index/KVXBTreeIndex.h"
#include "engine/storage/tables/KVXBaseCursor.h"
#include "engine/storage/tables/KVXBaseEngineBitmap.h"
#include "engine/storage/tables/KVXBaseSession.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/index/KVXSearchCondition.h"
#include "support/EngineDoubles.h"
#include "support/EngineErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace indextest {

using Record = std::vector<uint8_t>;

using quortest::MemoryPageManager;
using quortest::NativeErrorOf;

constexpr int32_t kSession = 1;

// The record IDs of an index's entries, in the index's order.
inline std::vector<KVXRecordId> EntriesInOrder(TKVXBTreeRecordIndex& index) {
    std::vector<KVXRecordId> ids;
    TKVXKeyPath path;
    for (bool more = index.First(kSession, path); more; more = index.Next(kSession, path)) {
        KVXRecordId id;
        index.ReadPathValue(kSession, path, id);
        ids.push_back(id);
    }
    return ids;
}

// Records: a null bitmap of one byte, then K (integer), TAG (integer) and NAME (41-byte text).
// Record IDs are handed out in ascending order, so storage order is record ID order.
class TestTable : public TKVXRecordKeySource,
                  public TKVXBaseRecordManager,
                  public TKVXIndexOwner,
                  public TKVXRecordNumbering {
public:
    static constexpr int32_t kKey = 0, kTag = 1, kName = 2;
    static constexpr int32_t kRecordSize = 1 + 4 + 4 + 41;

    explicit TestTable(uint16_t pageSize = 512) : Pages(pageSize, 40) { TKVXBaseRecordManager::MemRecordSize = kRecordSize; }

    MemoryPageManager Pages;
    std::map<std::pair<int32_t, uint16_t>, Record> Rows;
    // The index the record numbering speaks of.
    TKVXIndex* NumberedIndex = nullptr;
    int64_t GetRecordCalls = 0;

    static Record NewRecord(int32_t key, int32_t tag = 0, const std::string& name = std::string()) {
        Record r(kRecordSize, 0);
        PutI32(r, 1, key);
        PutI32(r, 5, tag);
        std::memcpy(r.data() + 9, name.data(), std::min<size_t>(name.size(), 40));
        return r;
    }
    static void SetNull(Record& r, int32_t field) { r[0] = static_cast<uint8_t>(r[0] | (1 << field)); }
    static int32_t KeyOf(const uint8_t* r) { return kvxle::GetI32(r + 1); }
    static int32_t TagOf(const uint8_t* r) { return kvxle::GetI32(r + 5); }
    static void PutI32(Record& r, size_t offset, int32_t v) { kvxle::PutI32(r.data() + offset, v); }

    KVXRecordId Add(const Record& r, KVXRecordId id) {
        Rows[{id.PageNo, id.Slot}] = r;
        RecordCount = static_cast<int64_t>(Rows.size());
        return id;
    }

    // ---- key source
    bool HasFieldManager() const override { return true; }
    bool HasFieldDefs() const override { return true; }
    bool FindKeyField(std::string_view name, KVXKeyField& field) const override {
        if (name == "K") field = KVXKeyField{1, kKey, 4, btInteger};
        else if (name == "TAG") field = KVXKeyField{5, kTag, 4, btInteger};
        else if (name == "NAME") field = KVXKeyField{9, kName, 41, btString};
        else return false;
        return true;
    }
    int32_t MemRecordSize() const override { return kRecordSize; }
    int32_t FetchRecord(int32_t, const uint8_t* recordId, uint8_t* buffer) override {
        const KVXRecordId id = KVXRecordId::Decode(recordId);
        auto it = Rows.find({id.PageNo, id.Slot});
        if (it == Rows.end()) return krrNoCurrent;
        std::memcpy(buffer, it->second.data(), it->second.size());
        return krrFound;
    }

    // ---- record manager
    void EmptyTable(int32_t) override { Rows.clear(); }
    bool InsertRecord(int32_t, const uint8_t*, KVXRecordId&) override { return false; }
    bool UpdateRecord(int32_t, const uint8_t*, const KVXRecordId&) override { return false; }
    bool DeleteRecord(int32_t, const KVXRecordId&) override { return false; }
    int32_t CompareRecordIds(const KVXRecordId& a, const KVXRecordId& b) override { return CompareKVXRecordIds(a, b); }
    int64_t ApproximateRecordNo(int32_t, const KVXRecordId&) override { return 0; }
    void GetRecord(int32_t, KVXRecordRequest& request) override {
        ++GetRecordCalls;
        using It = std::map<std::pair<int32_t, uint16_t>, Record>::iterator;
        It it = Rows.end();
        const std::pair<int32_t, uint16_t> at{request.RecordId.PageNo, request.RecordId.Slot};
        if (request.Mode == krmCurrent) {
            if (!request.BeforeFirst && !request.AfterLast) it = Rows.find(at);
        } else if (request.BeforeFirst) {
            if (request.Mode == krmNext) it = Rows.begin();
        } else if (request.AfterLast) {
            if (request.Mode == krmPrior && !Rows.empty()) it = std::prev(Rows.end());
        } else if (request.Mode == krmNext) {
            it = Rows.upper_bound(at);
        } else {
            It lower = Rows.lower_bound(at);
            if (lower != Rows.begin()) it = std::prev(lower);
        }
        if (it == Rows.end()) {
            request.Result = request.Mode == krmCurrent ? krrNoCurrent
                                                        : (request.Mode == krmNext ? krrNoNext : krrNoPrior);
            return;
        }
        request.RecordId = KVXRecordId{it->first.first, it->first.second};
        if (request.RecordBuffer) std::memcpy(request.RecordBuffer, it->second.data(), it->second.size());
        request.Result = krrFound;
        request.BeforeFirst = request.AfterLast = false;
    }

    // ---- index owner
    TKVXPageManager* IndexPageManager(const TKVXIndexDef&) override { return &Pages; }
    TKVXRecordKeySource* IndexKeySource() override { return this; }
    TKVXBaseRecordManager* IndexRecordManager() override { return this; }
    // The insert window the index sees (0: none open).
    uint64_t Window = 0;
    uint64_t InsertWindow() const override { return Window; }

    // ---- record numbering
    int64_t RecordIdToRecordNo(const KVXRecordId& id) override {
        return std::distance(Rows.begin(), Rows.find({id.PageNo, id.Slot}));
    }
    void RecordNoToRecordId(KVXRecordId& id, int64_t number) override {
        auto it = std::next(Rows.begin(), static_cast<long>(number));
        id = KVXRecordId{it->first.first, it->first.second};
    }
    int64_t KeyPathPosition(int32_t, const TKVXKeyPath& path) override {
        return KeyPathToPosition(path, NumberedIndex->EntriesPerPage());
    }
    void SetKeyPathPosition(int32_t, TKVXKeyPath& path, int64_t number) override {
        KeyPathFromPosition(path, number, NumberedIndex->EntriesPerPage());
    }
    int32_t RecordChangeCounter() override { return ChangeCounter; }
};

using TestSession = quortest::StubSession;

// A cursor that only carries what an index reads of it: its session, buffers and record ID.
class TestCursor : public quortest::StubCursor {
public:
    explicit TestCursor(TKVXBaseSession* session) { Session = session; }

    void Point(Record& record, KVXRecordId id) {
        CurrentRecord = record.data();
        CurrentRecordId = id;
    }
};

// An index definition over the named columns ("-NAME" descending; "NAME:n" keeps n bytes).
inline void FillIndexDef(TKVXIndexDef& def, int32_t objectId, const std::vector<std::string>& columns,
                         bool unique = false) {
    def.Name = "IX" + std::to_string(objectId);
    def.ObjectId = objectId;
    def.Unique = unique ? 1 : 0;
    def.Primary = 0;
    def.RootPageNo = -1;
    def.SetColumnCount(static_cast<int32_t>(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i) {
        std::string name = columns[i];
        TKVXIndexColumn& c = def.Columns(static_cast<int32_t>(i));
        if (!name.empty() && name[0] == '-') {
            c.Descending = 1;
            name.erase(0, 1);
        }
        const size_t colon = name.find(':');
        if (colon != std::string::npos) {
            c.MaxIndexedSize = std::stoi(name.substr(colon + 1));
            name.erase(colon);
        } else {
            c.MaxIndexedSize = 64;
        }
        c.FieldName = name;
    }
}

// A key condition on an index: the key values in a record image.
inline std::unique_ptr<TKVXScanSearchCondition> KeyCondition(int32_t indexId, KVXSearchOperator op,
                                                             const Record& key, int32_t fieldCount = 1) {
    auto c = std::make_unique<TKVXScanSearchCondition>(false);
    std::memcpy(c->NewKey(static_cast<int32_t>(key.size())), key.data(), key.size());
    c->Operator = op;
    c->IndexId = indexId;
    c->KeyFieldCount = fieldCount;
    return c;
}

// What a range search of the entries equal to a key finds: the entries in order, the path of
// its first step (page, entry, entry count per level) and whether it kept the leaf's value.
struct Found {
    std::vector<KVXRecordId> Ids;
    std::vector<std::tuple<int32_t, int32_t, int32_t>> Levels; // of the path after the first step
    bool KeptValue = false;
    bool operator==(const Found& other) const {
        return Ids == other.Ids && Levels == other.Levels && KeptValue == other.KeptValue;
    }
};

inline Found Scan(TKVXBTreeRecordIndex& index, const TKVXScanSearchCondition& condition) {
    Found found;
    auto position = index.NewRangePosition();
    KVXRecordId id;
    Record buffer(TestTable::kRecordSize, 0);
    bool restart = true;
    while (index.GetNextInRange(kSession, restart, position.get(), id, buffer.data(), nullptr, &condition, true)) {
        if (restart) {
            const TKVXKeyPath& path = position->CurrentPath;
            for (int32_t l = 0; l < path.Count; ++l)
                found.Levels.emplace_back(path.Levels[l].PageNo, path.Levels[l].EntryNo, path.Levels[l].EntryCount);
            found.KeptValue = path.FoundLeafValue() != nullptr;
        }
        found.Ids.push_back(id);
        restart = false;
        if (found.Ids.size() > 100000) break;
    }
    index.FreeRangePosition(position);
    return found;
}

} // namespace indextest
