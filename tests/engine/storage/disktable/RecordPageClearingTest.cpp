// A record page taken for an insert is not cleared again: the page manager hands it out with
// every byte after its header zero. The same changes are made to two copies of one file, once
// with new record pages cleared again (the earlier path) and once without, and after every
// commit or rollback the two files must be byte for byte the same and hold the rows of the
// model: pages taken at the file's end, pages freed by deletes and taken again (whose place in
// the file still holds the old records), and pages taken by a transaction that is rolled back.
#include "DiskTableTestSupport.h"
#include "engine/storage/disktable/KVXRecordPageClearing.h"
#include "platform/os/ProcessState.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace disktabletest;

namespace {

using Model = std::map<int64_t, double>;

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pages of the file that hold records (their type) and are not free (their stamp).
std::set<int32_t> RecordPages(const std::vector<uint8_t>& file) {
    const int32_t pageSize = TKVXMainHeader::Decode(file.data()).PageSize;
    constexpr size_t kFirstPage = 380;
    std::set<int32_t> pages;
    for (size_t at = kFirstPage; at + static_cast<size_t>(pageSize) <= file.size(); at += static_cast<size_t>(pageSize))
        if (kvxle::GetI16(file.data() + at + KVXPageHeader::TypeOffset) == static_cast<int16_t>(KVXPageType::TableRecord) &&
            kvxle::GetI32(file.data() + at + KVXPageHeader::StampOffset) != kKVXDeadPageStamp)
            pages.insert(static_cast<int32_t>((at - kFirstPage) / static_cast<size_t>(pageSize)));
    return pages;
}

// The rows the table holds, by key.
Model Rows(TKVXTableAccessCursor& cursor) {
    Model rows;
    cursor.First();
    while (cursor.Next()) rows[cursor.Value("ID").VariantAsInt64()] = cursor.Value("PRICE").GetAsDouble();
    return rows;
}

class RecordPageClearingTest : public DiskTableTest {
protected:
    ~RecordPageClearingTest() override { TKVXRecordPageClearing::ClearNewPagesAgain = false; }

    // The whole run on one file, the switch set as given: the file's bytes after each step.
    std::vector<std::vector<uint8_t>> Run(const std::string& path, bool clearAgain) {
        TKVXRecordPageClearing::ClearNewPagesAgain = clearAgain;
        // New pages take a stamp drawn at random: the same draws for both files.
        os::ProcessState::Current().SeedRandom(20261215);
        std::vector<std::vector<uint8_t>> steps;
        Model model;
        TKVXTableAccessSession session(path, false);
        session.Connect();
        TKVXTableAccessCursor cursor(session, "GOODS");
        cursor.OpenTable();
        cursor.SetIndexName("PK_ID");
        auto insert = [&](int32_t n, double base) {
            for (int32_t i = 0; i < n; ++i) {
                const double price = base + i * 0.5;
                InsertNamed(cursor, "row " + std::to_string(base + i), price);
                model[cursor.Value("ID").VariantAsInt64()] = price;
            }
        };
        auto remove = [&](int64_t from, int64_t to) {
            for (int64_t key = from; key <= to; ++key) {
                TKVXVariant id;
                id.SetAsInt64(key);
                if (!cursor.FindIndexKey({id})) continue;
                cursor.Delete();
                model.erase(key);
            }
        };
        auto step = [&](const char* what) {
            EXPECT_EQ(Rows(cursor), model) << what;
            EXPECT_EQ(cursor.GetRecordCount(), static_cast<int64_t>(model.size())) << what;
            EXPECT_EQ(Check(cursor), std::vector<std::string>{}) << what;
            steps.push_back(FileBytes(path));
        };
        // Pages taken at the file's end, in one transaction and one at a time.
        session.StartTransaction();
        insert(400, 1);
        session.Commit(false);
        step("first rows");
        insert(60, 1000);
        step("rows committed one by one");
        // Pages emptied by deletes go back to the file's free pages at the commit...
        session.StartTransaction();
        remove(1, 460);
        session.Commit(false);
        step("rows deleted");
        // ... and are taken again, their place in the file still holding the old records.
        session.StartTransaction();
        insert(250, 2000);
        session.Commit(false);
        step("freed pages taken again");
        // Pages taken by a transaction that is rolled back, then taken again.
        const Model before = model;
        session.StartTransaction();
        insert(200, 3000);
        session.Rollback();
        model = before;
        step("rolled back");
        session.StartTransaction();
        insert(120, 4000);
        session.Commit(false);
        step("taken after the rollback");
        return steps;
    }
};

TEST_F(RecordPageClearingTest, NewRecordPagesLeaveTheFileAsClearingThemAgainDid) {
    const std::string base = Path("base.kvx");
    {
        TKVXTableAccessSession creator(base, false);
        creator.CreateDatabase();
        creator.Connect();
        kvxdemo::MakeDemoTable(creator, "GOODS", {.WithBlob = false});
    }
    std::filesystem::copy_file(base, Path("again.kvx"));
    std::filesystem::copy_file(base, Path("once.kvx"));
    const auto again = Run(Path("again.kvx"), true);
    const auto once = Run(Path("once.kvx"), false);
    ASSERT_EQ(again.size(), once.size());
    ASSERT_EQ(once.size(), 6u);
    for (size_t i = 0; i < again.size(); ++i) {
        ASSERT_EQ(again[i].size(), once[i].size()) << "step " << i;
        EXPECT_TRUE(again[i] == once[i]) << "step " << i;
    }
    // The run took pages at the file's end, and took again pages that held records before the
    // deletes.
    EXPECT_GT(once.front().size(), FileBytes(base).size());
    const std::set<int32_t> before = RecordPages(once[1]), emptied = RecordPages(once[2]);
    EXPECT_TRUE(emptied.empty());
    const std::set<int32_t> after = RecordPages(once[3]);
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [&](int32_t p) { return before.count(p) != 0; }));
}

} // namespace
