// Steps in a non-unique index from a record the cursor came to by another index, so that its
// entry among many equal keys must be found: the page search straight to the (key, record ID)
// pair against the walk over the run of equal keys, on a single-user file and on a shared file
// whose rows another process changes between rounds. Both ways must step to the record that a
// fresh walk of the index puts beside it.
#include "DiskTableTestSupport.h"
#include "engine/storage/btree/KVXBTree.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace disktabletest;

namespace {

constexpr int32_t kReady = 1;
constexpr int32_t kChange = 2;
constexpr int32_t kStop = 3;
constexpr int32_t kDone = 4;
constexpr int32_t kRounds = 5;

// One round of changes drawn from the seed: rows inserted under a few names, then names changed
// and rows deleted among the rows the cursor finds by walking the primary index.
void ChangeRound(TKVXTableAccessCursor& c, uint32_t seed) {
    static const char* const names[] = {"mango", "MANGO", "papaya", "durian"};
    std::mt19937 random(seed);
    for (int32_t k = 0; k < 120; ++k) InsertNamed(c, names[random() % 4], k);
    std::vector<int64_t> ids;
    c.SetIndexName("PK_ID");
    c.First();
    while (c.Next()) ids.push_back(c.Value("ID").VariantAsInt64());
    for (int32_t k = 0; k < 40 && !ids.empty(); ++k) {
        TKVXVariant key;
        key.SetAsInt64(ids[random() % ids.size()]);
        if (!c.FindIndexKey({key})) continue;
        if (random() % 4 == 0) {
            c.Delete();
        } else {
            c.Edit();
            TKVXVariant name;
            name.VariantFromString(names[random() % 4]);
            c.SetValue("NAME", name);
            c.Post(false);
        }
    }
}

class EqualKeyStepTest : public DiskTableTest, public ::testing::WithParamInterface<bool> {
protected:
    ~EqualKeyStepTest() override { TKVXBTreePageController::LocateByEqualKeyWalk = false; }

    // Every record's neighbours in IX_NAME order, stepped to from the record found by its ID.
    void CheckSteps(TKVXTableAccessCursor& c, const std::string& when) {
        SCOPED_TRACE(when);
        std::vector<int64_t> order;
        c.SetIndexName("IX_NAME");
        c.First();
        while (c.Next()) order.push_back(c.Value("ID").VariantAsInt64());
        ASSERT_GT(order.size(), 100u);
        for (size_t i = 0; i < order.size(); ++i) {
            for (bool forward : {true, false}) {
                int64_t stepped[2] = {0, 0};
                for (bool walk : {false, true}) {
                    c.SetIndexName("PK_ID");
                    TKVXVariant key;
                    key.SetAsInt64(order[i]);
                    ASSERT_TRUE(c.FindIndexKey({key}));
                    c.SetIndexName("IX_NAME");
                    TKVXBTreePageController::LocateByEqualKeyWalk = walk;
                    const bool moved = forward ? c.Next() : c.Prior();
                    TKVXBTreePageController::LocateByEqualKeyWalk = false;
                    stepped[walk] = moved ? c.Value("ID").VariantAsInt64() : -1;
                }
                const int64_t expected =
                    forward ? (i + 1 < order.size() ? order[i + 1] : -1) : (i > 0 ? order[i - 1] : -1);
                ASSERT_EQ(stepped[0], expected) << "record " << order[i] << (forward ? " next" : " prior");
                ASSERT_EQ(stepped[1], expected) << "record " << order[i] << (forward ? " next" : " prior");
            }
        }
    }
};

TEST_P(EqualKeyStepTest, StepsFromARecordAmongEqualKeysMatchAFreshWalk) {
    const bool shared = GetParam();
    const std::string path = Path("equal.kvx");
    {
        TKVXTableAccessSession creator(path, shared, 10);
        creator.CreateDatabase();
        creator.Connect();
        kvxdemo::MakeDemoTable(creator, "GOODS", {.WithBlob = false});
    }
    if (!shared) {
        TKVXTableAccessSession s(path, false);
        s.Connect();
        TKVXTableAccessCursor writer(s, "GOODS"), reader(s, "GOODS");
        writer.OpenTable();
        reader.OpenTable();
        for (uint32_t round = 1; round <= kRounds; ++round) {
            ChangeRound(writer, round);
            CheckSteps(reader, "round " + std::to_string(round));
            if (HasFatalFailure()) return;
        }
        return;
    }
    quortest::Pipe toChild, toParent;
    quortest::ForkedChild child([&]() -> int {
        toChild.CloseWrite();
        TKVXRuntime::Current().DatabaseDataList.Items.clear();
        TKVXTableAccessSession s(path, true);
        s.Connect();
        TKVXTableAccessCursor writer(s, "GOODS");
        writer.OpenTable();
        toParent.Send(kReady);
        for (uint32_t round = 1;; ++round) {
            int32_t step = 0;
            if (!toChild.Receive(step) || step == kStop) return 0;
            ChangeRound(writer, round);
            toParent.Send(kDone);
        }
    });
    toParent.CloseWrite();
    ASSERT_EQ(toParent.Receive(), kReady) << "the other process did not start";
    {
        TKVXTableAccessSession s(path, true);
        s.Connect();
        TKVXTableAccessCursor reader(s, "GOODS");
        reader.OpenTable();
        for (uint32_t round = 1; round <= kRounds && !HasFatalFailure(); ++round) {
            toChild.Send(kChange);
            ASSERT_EQ(toParent.Receive(), kDone);
            CheckSteps(reader, "round " + std::to_string(round));
        }
    }
    toChild.Send(kStop);
    EXPECT_EQ(child.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, EqualKeyStepTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Shared" : "SingleUser");
                         });

} // namespace
