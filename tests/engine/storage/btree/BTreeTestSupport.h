/*
 * Lets B-tree tests run without a real table. A test fills a record from NewRecord, stores it with
 * Put under a six-byte record id, and hands the table to a key reference as its source. Through
 * that interface fields are looked up by name and whole records are fetched again by id, so a
 * record has to be stored before anything needs to fetch it.
 */
#pragma once
// Fixtures of the B-tree tests: a page manager that keeps its pages in memory, a table of
// records that record key references read, and helpers that build keys and walk trees.
#include "engine/storage/btree/KVXBTree.h"
#include "engine/storage/base/KVXExcept.h"
#include "support/EngineDoubles.h"
#include "support/EngineErrors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace btreetest {

using quortest::MemoryPageManager;

// A table of records with a null bitmap of one byte and fixed fields.
class RecordTable : public TKVXRecordKeySource {
public:
    struct Field {
        std::string Name;
        KVXBaseType Type;
        int32_t MemDataSize;
    };
    explicit RecordTable(std::vector<Field> fields) : fields_(std::move(fields)) {
        // Fields follow the null bitmap without gaps. Two fields of 41 bytes need (2 + 7) / 8 = 1
        // bitmap byte, giving offsets 1 and 42 and a record size of 83.
        int32_t offset = static_cast<int32_t>((fields_.size() + 7) / 8);
        for (auto& f : fields_) {
            offsets_.push_back(offset);
            offset += f.MemDataSize;
        }
        recordSize_ = offset;
    }

    bool HasFieldManager() const override { return true; }
    bool HasFieldDefs() const override { return !fields_.empty(); }
    bool FindKeyField(std::string_view name, KVXKeyField& field) const override {
        for (size_t i = 0; i < fields_.size(); ++i) {
            if (fields_[i].Name == name) {
                field = KVXKeyField{offsets_[i], static_cast<int32_t>(i), fields_[i].MemDataSize, fields_[i].Type};
                return true;
            }
        }
        return false;
    }
    int32_t MemRecordSize() const override { return recordSize_; }
    int32_t FetchRecord(int32_t, const uint8_t* recordId, uint8_t* buffer) override {
        // Counts failed lookups too. The buffer needs room for MemRecordSize bytes and is left
        // untouched when the id is unknown.
        ++Fetches;
        auto it = records_.find(RidKey(recordId));
        if (it == records_.end()) return 3;
        std::memcpy(buffer, it->second.data(), it->second.size());
        return 0;
    }

    std::vector<uint8_t> NewRecord() const { return std::vector<uint8_t>(static_cast<size_t>(recordSize_), 0); }
    // Only sets the field's bit, for example bit 1 of byte 0 for field 1; SetInt and SetText do
    // not clear it.
    void SetNull(std::vector<uint8_t>& r, int field) const { r[static_cast<size_t>(field / 8)] |= 1 << (field % 8); }
    void SetInt(std::vector<uint8_t>& r, int field, int32_t v) const {
        kvxle::PutI32(r.data() + offsets_[static_cast<size_t>(field)], v);
    }
    void SetText(std::vector<uint8_t>& r, int field, const std::string& text) const {
        uint8_t* p = r.data() + offsets_[static_cast<size_t>(field)];
        // Zeroing the field first ends a shorter text with a terminator. The text must not be
        // longer than the field.
        std::memset(p, 0, static_cast<size_t>(fields_[static_cast<size_t>(field)].MemDataSize));
        std::memcpy(p, text.data(), text.size());
    }
    void Put(const uint8_t* recordId, const std::vector<uint8_t>& record) { records_[RidKey(recordId)] = record; }
    void Remove(const uint8_t* recordId) { records_.erase(RidKey(recordId)); }

    int64_t Fetches = 0;

private:
    // The explicit length keeps zero bytes inside the id, which would otherwise cut the map key
    // short.
    static std::string RidKey(const uint8_t* rid) { return std::string(reinterpret_cast<const char*>(rid), 6); }
    std::vector<Field> fields_;
    std::vector<int32_t> offsets_;
    int32_t recordSize_ = 0;
    std::map<std::string, std::vector<uint8_t>> records_;
};

inline std::vector<uint8_t> Rid(int32_t page, uint16_t slot) {
    std::vector<uint8_t> r(6);
    PutRecordId(r.data(), page, slot);
    return r;
}

using quortest::ExpectNative;

} // namespace btreetest
