// Look-ups by a text key whose index part is as long as the field (a text column of 20
// characters under the default part of 20 bytes), their descent reading the index pages in place,
// against the descent that fetches and holds each page as such keys were searched before
// (KVXLookUpPaths::PeeksOnlyUncutParts), through the processor on a shared file: point SELECTs
// by the key (values that fill the field, shorter ones, case variants under a case-blind index,
// absent ones), joins on it, look-ups by a text whose part is cut shorter than its field, and
// this session's own changes left open, then rolled back or committed, give the same rows or
// error both ways; between rounds another process adds, changes and removes rows (splitting and
// thinning the pages), and every third round drops the table and makes it again.
#include "KeyLookupOracleTest.h"
#include "engine/storage/file/KVXPage.h"
#include "engine/storage/index/KVXLookUpPaths.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace keylookups;

const char* const kTable = "PX";

// A code of up to 20 characters: many share a long leading part, some fill the field.
std::string CodeOf(uint32_t n) {
    std::string code = n % 3 == 0 ? "INV-2024-BRANCH-" : "c";
    code += std::to_string(n);
    if (n % 7 == 0) code.resize(20, 'x');
    if (code.size() > 20) code.resize(20);
    return code;
}

class PeekedTextLookupTest : public KeyLookupOracleTest {
protected:
    PeekedTextLookupTest() : KeyLookupOracleTest("sqlpeekedtextlookup", {kTable, 31, 7, 1}) {}
    ~PeekedTextLookupTest() override { KVXLookUpPaths::PeeksOnlyUncutParts = false; }

    void UseOldWay(bool old) override { KVXLookUpPaths::PeeksOnlyUncutParts = old; }

    void MakeTable() override {
        auto cursor = NewCursor("db", kTable, false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "CODE", kftString, 20);
        quortest::AddField(fields, "NAME", kftString, 40);
        quortest::AddField(fields, "V", kftInteger);
        TKVXIndexDefs indexes;
        TKVXIndexDef* key = indexes.Add();
        key->Name = "PK_PX";
        key->SetColumns({"ID"}, {"ASC"}, {"CASE"});
        key->Unique = true;
        key->Primary = true;
        TKVXIndexDef* code = indexes.Add();
        code->Name = "UX_PX_CODE";
        code->SetColumns({"CODE"}, {"ASC"}, {"NOCASE"});
        code->Unique = true;
        TKVXIndexDef* name = indexes.Add();
        name->Name = "IX_PX_NAME";
        name->SetColumns({"NAME"}, {"DESC"}, {"CASE"});
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    void Add(int64_t id, int32_t v) override {
        RowsOrError("insert into PX (ID, CODE, NAME, V) values (" + std::to_string(id) + ", '" + CodeOf(static_cast<uint32_t>(id)) +
                    "', 'name of the article number " + std::to_string(id % 500) + "', " + std::to_string(v) + ")");
    }

    // By the text key, the rows it touches read both ways.
    void OwnChange(std::mt19937& random, int32_t round, int32_t k) override {
        const uint32_t n = random() % 3000;
        switch (random() % 3) {
        case 0: RowsOrError("update PX set V = V + 100 where CODE = '" + CodeOf(n) + "'"); break;
        case 1: RowsOrError("delete from PX where CODE = '" + CodeOf(n) + "'"); break;
        default: Add(20000 + round * 100 + k, k); break;
        }
        BothWays("select ID, CODE, V from PX where CODE = '" + CodeOf(n) + "'", round);
        BothWays("select ID, V from PX where CODE = '" + CodeOf(static_cast<uint32_t>(20000 + round * 100 + k)) + "'",
                 round);
    }

    std::string RandomRead(std::mt19937& random) override {
        const uint32_t n = random() % 7000;
        std::string code = CodeOf(n);
        if (n % 5 == 0)
            for (char& ch : code) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        switch (random() % 6) {
        case 0:
        case 1: return "select ID, CODE, V from PX where CODE = '" + code + "'";
        case 2: return "select ID from PX where '" + code + "' = CODE";
        case 3:
            return "select A.ID, B.V from PX A inner join PX B on A.CODE = B.CODE where A.ID between " +
                   std::to_string(n) + " and " + std::to_string(n + 20);
        case 4: return "select count(*), max(ID) from PX where NAME = 'name of the article number " + std::to_string(n % 600) + "'";
        default: return "select ID, V from PX where CODE = '" + code + "zz'";
        }
    }
};

} // namespace

TEST_F(PeekedTextLookupTest, PeekedTextDescentsGiveTheRowsOfHeldOnes) {
    const int64_t peekedBefore = TKVXPageManager::PagesPeeked;
    int64_t rowsSeen = 0;
    ASSERT_NO_FATAL_FAILURE(PlayRounds(777, rowsSeen));
    EXPECT_GT(rowsSeen, 300) << "the statements should give rows to compare";
    EXPECT_GT(TKVXPageManager::PagesPeeked - peekedBefore, 1000) << "the text look-ups should read their index pages in place";
}
