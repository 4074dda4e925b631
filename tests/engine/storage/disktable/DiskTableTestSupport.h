#pragma once
// Support for the disk table tests: a private temporary folder, short lock waits, and the
// native code of an engine error.
#include "engine/storage/KVXDiskEngine.h"
#include "engine/storage/KVXDiskEngineTableAccess.h"
#include "engine/storage/KVXExcept.h"
#include "engine/storage/KVXRuntime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

namespace disktabletest {

// The native code of the engine error `body` raises, or 0.
inline int32_t NativeErrorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const EKVXException& e) {
        return e.NativeError;
    }
    return 0;
}

// The test table: an autoincrement key (primary index), a text column with Thai and Latin values
// (its own index), a float and a BLOB.
constexpr int32_t kFieldId = 0, kFieldName = 1, kFieldPrice = 2, kFieldPic = 3;

inline void MakeTestTable(TKVXTableAccessSession& session, const std::string& name, uint8_t blobAlgorithm = 0) {
    TKVXFieldDefs fields;
    TKVXFieldDef* id = fields.Add();
    id->Name = "ID";
    id->SetDataType(kftAutoInc, 0);
    TKVXFieldDef* text = fields.Add();
    text->Name = "NAME";
    text->SetDataType(kftString, 40);
    TKVXFieldDef* price = fields.Add();
    price->Name = "PRICE";
    price->SetDataType(kftFloat, 0);
    TKVXFieldDef* pic = fields.Add();
    pic->Name = "PIC";
    pic->SetDataType(kftBlob, 0);
    pic->BlobCompressionAlgorithm = blobAlgorithm;
    pic->BlobCompressionMode = blobAlgorithm ? 1 : 0;
    pic->BlobBlockSize = 16384;
    TKVXIndexDefs indexes;
    TKVXIndexDef* pk = indexes.Add();
    pk->Name = "PK_ID";
    pk->Primary = 1;
    pk->Unique = 1;
    pk->SetColumnCount(1);
    pk->Columns(0).FieldName = "ID";
    TKVXIndexDef* ix = indexes.Add();
    ix->Name = "IX_NAME";
    ix->SetColumnCount(1);
    ix->Columns(0).FieldName = "NAME";
    ix->Columns(0).MaxIndexedSize = 40;
    TKVXConstraintDefs constraints;
    TKVXTableAccessCursor cursor(session, name);
    cursor.CreateTable(&fields, &indexes, &constraints);
}

// Deterministic values of record i: a name of Thai and Latin syllables, a price and BLOB bytes.
inline std::string NameOf(uint64_t i) {
    static const char* syllables[] = {"\xCA\xC1\xD8\xB4", "\xBB\xD2\xA1\xA1\xD2", "abc", "Zeta", "\xE0\xA1\xE9\xD2\xCD\xD5\xE9",
                                      "ink", "\xB9\xE9\xD3", "Kilo", "\xA2\xC2\xD2\xC2", "-"};
    std::string s;
    uint64_t x = i * 2654435761u + 17;
    for (int k = 0; k < 3; ++k) {
        s += syllables[x % 10];
        x /= 10;
    }
    return s + std::to_string(i % 97);
}
inline double PriceOf(uint64_t i) { return static_cast<double>(i) * 0.25 + 1.0 / 3.0; }
inline std::vector<uint8_t> BlobOf(uint64_t i, size_t size) {
    std::vector<uint8_t> v(size);
    uint64_t x = i * 0x9E3779B97F4A7C15ull + 1;
    for (size_t k = 0; k < size; ++k) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        v[k] = static_cast<uint8_t>(k % 3 == 0 ? x : k);
    }
    return v;
}

// Inserts record i (the key is given by the table).
inline void InsertTestRecord(TKVXTableAccessCursor& cursor, uint64_t i, size_t blobSize) {
    cursor.BeginInsert();
    TKVXVariant name;
    name.VariantFromString(NameOf(i));
    cursor.SetValue("NAME", name);
    TKVXVariant price;
    price.SetAsDouble(PriceOf(i));
    cursor.SetValue("PRICE", price);
    if (blobSize > 0) cursor.WriteBlob(kFieldPic, BlobOf(i, blobSize));
    cursor.Post(true);
}

inline std::vector<std::string> Check(TKVXTableAccessCursor& cursor) {
    std::vector<std::string> problems;
    CheckDiskTable(cursor, problems);
    return problems;
}

class DiskTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = os::ProcessState::Current().TempDir() + "/kvxdisktable-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        auto& runtime = TKVXRuntime::Current();
        savedTries_ = runtime.LockRetryTries;
        savedSleep_ = runtime.LockRetrySleepMs;
        runtime.LockRetryTries = 3;
        runtime.LockRetrySleepMs = 1;
    }
    void TearDown() override {
        auto& runtime = TKVXRuntime::Current();
        runtime.LockRetryTries = savedTries_;
        runtime.LockRetrySleepMs = savedSleep_;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
    int32_t savedTries_ = 0;
    int32_t savedSleep_ = 0;
};

} // namespace disktabletest
