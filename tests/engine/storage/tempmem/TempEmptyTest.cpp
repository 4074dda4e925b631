// Emptying a "TEMP" table leaves the page manager's commit out when the system session has
// nothing to commit, and the general setting back of counters and indexes where the table has
// neither, against doing both at every emptying (CommitEveryEmpty): tables with and without an
// index or an autoincrement field, emptied through their cursor and with none (whose index pages
// are then freed in the system session and must be committed). Both ways leave the same pages
// in use, no change of the system session waiting, and a table that fills (its counter starting
// again) and reads again the same.
#include "TempMemTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace tempmemtest;

namespace {

void Fields(TKVXFieldDefs& fields, bool autoinc) {
    AddField(fields, "N", autoinc ? kftAutoInc : kftInteger);
    AddField(fields, "Label", kftString, 40);
}

std::string LabelOf(int32_t i) { return "label " + std::to_string((i * 7919) % 1000); }

class TempEmptyTest : public ::testing::Test {
protected:
    void SetUp() override { BuiltIn("TEMP").AddSession(session_); }
    void TearDown() override {
        TKVXTemporaryTableData::CommitEveryEmpty = false;
        BuiltIn("TEMP").RemoveSession(session_);
    }

    struct Outcome {
        int32_t PagesAfterEmpty = 0;
        bool SystemChangesLeft = true;
        int64_t LeftOut = 0;
        std::vector<std::string> Walk;
        bool operator==(const Outcome&) const = default;
    };

    Outcome RunOnce(const std::string& name, bool indexed, bool autoinc, bool throughCursor, bool commitEvery) {
        TKVXTemporaryTableData::CommitEveryEmpty = commitEvery;
        Outcome out;
        TKVXIndexDefs indexes;
        if (indexed) {
            TKVXIndexDef* byLabel = indexes.Add();
            byLabel->Name = "ByLabel";
            byLabel->SetColumns({"Label"}, {""}, {""});
        }
        TKVXFieldDefs fields;
        Fields(fields, autoinc);
        TestCursor c(BuiltIn("TEMP"), session_, name);
        c.Create(fields, &indexes);
        auto fill = [&c, autoinc](int32_t from, int32_t count) {
            for (int32_t i = from; i < from + count; ++i) {
                c.ClearRecord();
                if (!autoinc) c.SetInt(0, i);
                c.SetText(1, LabelOf(i));
                if (!c.Insert()) return false;
            }
            return true;
        };
        EXPECT_TRUE(fill(0, 600));
        auto& data = static_cast<TKVXTemporaryTableData&>(c.Table());
        const int64_t leftOutBefore = TKVXTemporaryTableData::EmptiedWithoutCommit;
        if (throughCursor)
            c.EmptyTable();
        else
            data.EmptyTable(nullptr);
        out.LeftOut = TKVXTemporaryTableData::EmptiedWithoutCommit - leftOutBefore;
        out.PagesAfterEmpty = data.PageManager->PageCount();
        out.SystemChangesLeft = data.PageManager->SessionHasChanges(SystemSession);
        EXPECT_EQ(data.GetRecordCount(&c), 0);
        EXPECT_TRUE(fill(1000, 300));
        if (indexed) {
            c.IndexDefs->Assign(data.IndexManager->IndexDefs);
            c.SetIndexName("ByLabel");
        }
        c.First();
        while (c.GetRecord(krmNext) == krrFound) out.Walk.push_back(c.Text(1) + "#" + std::to_string(c.Int(0)));
        c.Drop();
        return out;
    }

    TestSession session_{"TEMP"};
    PrivateTempDir tmp_;
};

TEST_F(TempEmptyTest, ALeftOutCommitLeavesWhatCommittingLeaves) {
    struct Case {
        bool Indexed;
        bool Autoinc;
        bool ThroughCursor;
        // Whether the system session has changes to commit after the emptying's own work.
        bool SystemHasChanges;
    };
    const std::vector<Case> cases = {
        {false, false, true, false},
        {false, false, false, false},
        {false, true, true, false},
        {true, false, true, false},
        {true, true, false, true},
        {true, false, false, true},
    };
    int n = 0;
    for (const Case& k : cases) {
        const std::string what = std::string(k.Indexed ? "indexed" : "plain") + (k.Autoinc ? ", autoinc" : "") +
                                 (k.ThroughCursor ? ", cursor" : ", none");
        const Outcome before =
            RunOnce("TEMPORARY_EMPTY_" + std::to_string(n++), k.Indexed, k.Autoinc, k.ThroughCursor, true);
        const Outcome now =
            RunOnce("TEMPORARY_EMPTY_" + std::to_string(n++), k.Indexed, k.Autoinc, k.ThroughCursor, false);
        EXPECT_EQ(before.LeftOut, 0) << what;
        EXPECT_EQ(now.LeftOut, k.SystemHasChanges ? 0 : 1) << what;
        EXPECT_FALSE(now.SystemChangesLeft) << what;
        EXPECT_EQ(now.PagesAfterEmpty, before.PagesAfterEmpty) << what;
        EXPECT_EQ(now.Walk, before.Walk) << what;
        ASSERT_EQ(now.Walk.size(), 300u) << what;
        if (k.Indexed) {
            EXPECT_TRUE(std::is_sorted(now.Walk.begin(), now.Walk.end())) << what;
        }
        if (k.Autoinc && !k.Indexed) {
            // The counter starts again: the refilled rows count from the first value.
            EXPECT_EQ(now.Walk.front(), LabelOf(1000) + "#1") << what;
        }
    }
}

} // namespace
