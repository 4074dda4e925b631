#pragma once
// Support for the disk table tests: the test table and its records, a private temporary folder
// and short lock waits.
#include "engine/storage/dbdata/KVXDiskEngineData.h"
#include "engine/storage/file/KVXDiskEngine.h"
#include "engine/storage/disktable/KVXDiskEngineTableAccess.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXRuntime.h"
#include "support/EngineErrors.h"
#include "support/EngineFolderTest.h"
#include "support/TableDefs.h"
#include "tools/kvxctl/KvxDemoTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace disktabletest {

using quortest::AddField;
using quortest::NativeErrorOf;

// The test table is the tools' demonstration table: an autoincrement key (primary index), a text
// column with Thai and Latin values (its own index), a float and a BLOB.
using kvxdemo::DemoName;
using kvxdemo::kFieldPic;

inline void MakeTestTable(TKVXTableAccessSession& session, const std::string& name, uint8_t blobAlgorithm = 0) {
    kvxdemo::MakeDemoTable(session, name, {.BlobCompressionAlgorithm = blobAlgorithm, .BlobBlockSize = 16384});
}

// Deterministic values of record i: a name (DemoName), a price and BLOB bytes.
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
// Sets the record's key and name (for tables whose key is given, not counted).
inline void SetKeyAndName(TKVXTableAccessCursor& cursor, int64_t key, const std::string& text) {
    TKVXVariant id, name;
    id.SetAsInt64(key);
    name.VariantFromString(text);
    cursor.SetValue("ID", id);
    cursor.SetValue("NAME", name);
}

inline void InsertTestRecord(TKVXTableAccessCursor& cursor, uint64_t i, size_t blobSize) {
    cursor.BeginInsert();
    TKVXVariant name;
    name.VariantFromString(DemoName(i));
    cursor.SetValue("NAME", name);
    TKVXVariant price;
    price.SetAsDouble(PriceOf(i));
    cursor.SetValue("PRICE", price);
    if (blobSize > 0) cursor.WriteBlob(kFieldPic, BlobOf(i, blobSize));
    cursor.Post(true);
}

// Inserts a record of the given name and price (the key is given by the table).
inline void InsertNamed(TKVXTableAccessCursor& cursor, const std::string& name, double price) {
    TKVXVariant value;
    cursor.BeginInsert();
    value.VariantFromString(name);
    cursor.SetValue("NAME", value);
    value.SetAsDouble(price);
    cursor.SetValue("PRICE", value);
    cursor.Post(true);
}

// A new file at `path` holding the demonstration table GOODS (unique names, no BLOB) with `rows`
// records "g0", "g1", ... priced 0, 1.5, 3, ...
inline void MakeGoodsFile(const std::string& path, bool multiUser, int32_t rows) {
    TKVXTableAccessSession creator(path, multiUser, 10);
    creator.CreateDatabase();
    creator.Connect();
    kvxdemo::MakeDemoTable(creator, "GOODS", {.WithBlob = false, .UniqueName = true});
    TKVXTableAccessCursor g(creator, "GOODS");
    g.OpenTable();
    for (int32_t i = 0; i < rows; ++i) InsertNamed(g, "g" + std::to_string(i), i * 1.5);
}

// The rows the cursor walks to in its order (or back from the last), as their count, ':' and
// " NAME=PRICE" each; "0:" where the first read is refused.
inline std::string WalkedNamedRows(TKVXTableAccessCursor& c, bool forward = true) {
    std::ostringstream out;
    int32_t rows = 0;
    if (forward) {
        c.First();
        while (c.Next()) out << ' ' << c.Value("NAME").GetAsString() << '=' << c.Value("PRICE").GetAsDouble(), ++rows;
    } else {
        c.Last();
        while (c.Prior()) out << ' ' << c.Value("NAME").GetAsString() << '=' << c.Value("PRICE").GetAsDouble(), ++rows;
    }
    return std::to_string(rows) + ':' + out.str();
}

// Fails, naming the seed, with the first line where the transcripts of one script played two
// ways differ (or where one of them ends before the other).
inline void ExpectSameTranscripts(uint32_t seed, const std::string& firstWay, const std::string& first,
                                  const std::string& secondWay, const std::string& second) {
    if (first == second) return;
    std::istringstream a(first), b(second);
    std::string la, lb;
    while (std::getline(a, la) && std::getline(b, lb))
        if (la != lb) {
            ADD_FAILURE() << "seed " << seed << "\n" << firstWay << ": " << la << "\n" << secondWay << ": " << lb;
            return;
        }
    ADD_FAILURE() << "seed " << seed << ": one transcript ends before the other";
}

// The record of `id` read through the cursor as "NAME=PRICE", or "no record " and the read's result.
// A table's rows: name -> (price, BLOB bytes).
using TestRows = std::map<std::string, std::pair<double, std::vector<uint8_t>>>;
inline TestRows ReadTestRows(TKVXTableAccessCursor& c) {
    TestRows rows;
    c.First();
    while (c.Next())
        rows[c.Value("NAME").GetAsString()] = {c.Value("PRICE").GetAsDouble(), c.ReadBlob(kFieldPic)};
    return rows;
}

inline std::string ReadNamedById(TKVXTableAccessCursor& c, const KVXRecordId& id) {
    c.CurrentRecordId = id;
    c.Bof = false;
    c.Eof = false;
    const uint8_t result = c.GetRecord(krmCurrent);
    if (result != krrFound) return "no record " + std::to_string(result);
    return c.Value("NAME").GetAsString() + "=" + std::to_string(c.Value("PRICE").GetAsDouble());
}

// Changes rows picked at random among `ids`, `count` tries: every `deleteEvery`-th try deletes its
// row, the others set its price to `priceBase` plus the try's number; rows already gone are skipped.
inline void ChangeSomeRows(TKVXTableAccessCursor& c, const std::vector<KVXRecordId>& ids, std::mt19937& random,
                           int32_t count, int32_t deleteEvery, double priceBase) {
    for (int32_t k = 0; k < count; ++k) {
        c.CurrentRecordId = ids[random() % ids.size()];
        c.Bof = false;
        c.Eof = false;
        if (c.GetRecord(krmCurrent) != krrFound) continue;
        if (k % deleteEvery == 0) {
            c.Delete();
        } else {
            c.Edit();
            TKVXVariant price;
            price.SetAsDouble(priceBase + k);
            c.SetValue("PRICE", price);
            c.Post(false);
        }
    }
}

inline std::vector<std::string> Check(TKVXTableAccessCursor& cursor) {
    std::vector<std::string> problems;
    CheckDiskTable(cursor, problems);
    return problems;
}

// Three sessions of this process on one file, connected: the random runs that play their steps
// among sessions of one process, and the lock manager the process decides their locks with.
struct ThreeSessions {
    ThreeSessions(const std::string& path, bool multiUser) : a(path, multiUser), b(path, multiUser), c(path, multiUser) {
        for (TKVXTableAccessSession* s : All) s->Connect();
    }
    TKVXTableAccessSession a, b, c;
    TKVXTableAccessSession* All[3] = {&a, &b, &c};
    TKVXDatabaseTableLockManager& Manager() { return *a.Db->TableLockManager; }
};

// A private folder under the runtime's temporary folder, removed with its files at the end, and
// short lock waits.
class DiskTableTest : public quortest::EngineFolderTest {
protected:
    DiskTableTest() : EngineFolderTest("kvxdisktable") {}
};

} // namespace disktabletest
