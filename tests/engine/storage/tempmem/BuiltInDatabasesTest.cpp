// "MEMORY" and "TEMP" live as long as the runtime, whatever sessions come and go.
#include "TempMemTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tempmemtest;

namespace {

bool Listed(TKVXRuntime& runtime, TKVXDatabaseData* data) {
    // The lock is held for the whole search, as the list is shared by the runtime. Only addresses
    // are compared; data itself is not read.
    std::lock_guard<std::recursive_mutex> guard(runtime.DatabaseDataList.Lock);
    const auto& items = runtime.DatabaseDataList.Items;
    return std::find(items.begin(), items.end(), data) != items.end();
}

TEST(BuiltInDatabases, AreMadeWithTheRuntime) {
    TKVXRuntime& runtime = TKVXRuntime::Current();
    // The lookup ignores case, while the stored names are upper case, as checked below.
    TKVXDatabaseData* memory = FindBuiltInDatabaseData(runtime, "memory");
    TKVXDatabaseData* temp = FindBuiltInDatabaseData(runtime, "Temp");
    ASSERT_NE(memory, nullptr);
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(memory->Name, "MEMORY");
    EXPECT_EQ(temp->Name, "TEMP");
    EXPECT_NE(dynamic_cast<TKVXMemoryDatabaseData*>(memory), nullptr);
    EXPECT_NE(dynamic_cast<TKVXTemporaryDatabaseData*>(temp), nullptr);
    EXPECT_TRUE(Listed(runtime, memory));
    EXPECT_TRUE(Listed(runtime, temp));
    // A name that is not built in gives null and does not create a database.
    EXPECT_EQ(FindBuiltInDatabaseData(runtime, "C:/data/quorvant.kvx"), nullptr);
}

TEST(BuiltInDatabases, OutliveEverySessionAndKeepTheirTables) {
    for (const char* name : {"MEMORY", "TEMP"}) {
        SCOPED_TRACE(name);
        TKVXDatabaseData& database = BuiltIn(name);
        TKVXFieldDefs fields;
        AddField(fields, "N", kftInteger);
        {
            TestSession first(name);
            TestSession second(name);
            database.AddSession(first);
            database.AddSession(second);
            // Both sessions get id 0, although they are in the database at the same time.
            EXPECT_EQ(first.SessionId, 0);
            EXPECT_EQ(second.SessionId, 0);
            TestCursor c(database, first, "kept");
            c.Create(fields);
            for (int32_t i = 0; i < 3; ++i) {
                c.ClearRecord();
                c.SetInt(0, i);
                ASSERT_TRUE(c.Insert());
            }
            // The cursor is closed before its session leaves the database.
            c.Close();
            database.RemoveSession(first);
            // The second session is still there, so this refusal would hold for any database in
            // use; the one after the last session has left is the point of the test.
            EXPECT_FALSE(database.FreeIfUnused());
            database.RemoveSession(second);
            EXPECT_EQ(database.SessionCount(), 0);
            // The last session left: the database stays.
            EXPECT_FALSE(database.FreeIfUnused());
        }
        ASSERT_EQ(&BuiltIn(name), &database);
        EXPECT_TRUE(Listed(TKVXRuntime::Current(), &database));

        // A later session finds the table and its rows.
        TestSession later(name);
        database.AddSession(later);
        // The table was created as "kept", so table names are found without regard to case.
        TestCursor c(database, later, "KEPT");
        c.Open();
        EXPECT_EQ(c.Table().GetRecordCount(&c), 3);
        // The database outlives this test, so a table left here would still be there when the test
        // is repeated in the same process.
        c.Drop();
        database.RemoveSession(later);
        EXPECT_EQ(database.FindTableData("kept"), nullptr);
    }
}

TEST(BuiltInDatabases, HandOutObjectIdsOfTheirOwn) {
    TKVXDatabaseData& memory = BuiltIn("MEMORY");
    const int32_t a = memory.NextObjectId();
    const int32_t b = memory.NextObjectId();
    // Compared relative to each other, since earlier tests in the process may have used up ids
    // already.
    EXPECT_EQ(b, a + 1);
    TKVXDatabaseData& temp = BuiltIn("TEMP");
    const int32_t c = temp.NextObjectId();
    EXPECT_EQ(temp.NextObjectId(), c + 1);
}

TEST(BuiltInDatabases, EachRuntimeHasItsOwnAndFreesThem) {
    // Taken before the inner runtime exists; while that one lives, it is the current one.
    TKVXDatabaseData* outer = &BuiltIn("MEMORY");
    {
        TKVXRuntime inner;
        ASSERT_EQ(inner.BuiltInDatabases.Count(), 2);
        TKVXDatabaseData* own = FindBuiltInDatabaseData(inner, "MEMORY");
        ASSERT_NE(own, nullptr);
        EXPECT_NE(own, outer);
        {
            // The session and cursor end with this block, before Release frees the database they
            // point to.
            TestSession session("MEMORY");
            TKVXFieldDefs fields;
            AddField(fields, "N", kftInteger);
            TestCursor c(*own, session, "inner_table");
            c.Create(fields);
            c.ClearRecord();
            c.SetInt(0, 1);
            ASSERT_TRUE(c.Insert());
        }
        // Freed while their runtime is still current, tables and all.
        const int64_t before = inner.Memory().AllocatedBytes();
        // Shows that the table's memory is counted in this runtime, without which the 0 after the
        // release would prove nothing.
        EXPECT_GT(before, 0);
        inner.BuiltInDatabases.Release();
        EXPECT_EQ(inner.BuiltInDatabases.Count(), 0);
        EXPECT_EQ(FindBuiltInDatabaseData(inner, "MEMORY"), nullptr);
        EXPECT_EQ(FindBuiltInDatabaseData(inner, "TEMP"), nullptr);
        EXPECT_EQ(inner.Memory().AllocatedBytes(), 0);
    }
    // With the inner runtime gone the outer one is current again and its database untouched.
    EXPECT_EQ(&BuiltIn("MEMORY"), outer);
}

TEST(BuiltInDatabases, ARuntimeCanBeMadeWithout) {
    auto* factory = TKVXRuntime::BuiltInDatabasesFactory;
    // The factory is static and read when a runtime is made, so it must be cleared before bare is
    // constructed.
    TKVXRuntime::BuiltInDatabasesFactory = nullptr;
    {
        // The checks in this block are EXPECT and not ASSERT: a fatal one would return before the
        // factory is put back.
        TKVXRuntime bare;
        EXPECT_EQ(bare.BuiltInDatabases.Count(), 0);
        EXPECT_EQ(FindBuiltInDatabaseData(bare, "MEMORY"), nullptr);
    }
    // Without this, runtimes made later in the process would have no built-in databases.
    TKVXRuntime::BuiltInDatabasesFactory = factory;
}

} // namespace
