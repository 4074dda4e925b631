// The leaf search of a look-up by a key of one whole integer column that first guesses the key's
// place from the values at the leaf's ends, against the same search bisecting the whole leaf
// (KVXLookUpPaths::BisectWithoutGuesses). Two indexes built alike, one searched each way with the
// same keys: every search must give the same entries, path and kept value and leave the page
// cache in the same state, over keys spread evenly, thinned every other one up to a point (the
// key always at the change of spread, where guesses miss), spread by squares, in two far clusters,
// at the extremes of the type, in runs of equal keys, with null keys among them, under a
// descending key and with changes of the session not yet committed.
#include "PeekedSearchSupport.h"
#include "engine/storage/index/KVXLookUpPaths.h"

#include <functional>
#include <limits>
#include <random>
#include <set>

using namespace indextest;
using namespace peekedsearch;

namespace {

class GuessedLeafSearchTest : public ::testing::Test {
protected:
    ~GuessedLeafSearchTest() override {
        KVXLookUpPaths::BisectWithoutGuesses = false;
        KVXLookUpPaths::CountGuesses = false;
    }
};

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

TEST_F(GuessedLeafSearchTest, GuessesFindTheEntriesAndLeaveTheCacheOfTheHalving) {
    struct Case {
        const char* what;
        int32_t rows;
        std::function<int32_t(int32_t n, std::mt19937& random)> key; // the n-th row's key
        bool unique;
        const char* column;
        int32_t nullEvery; // every n-th row has a null key (0: none)
        bool uncommitted;
        int32_t cache;
    };
    const Case cases[] = {
        {"keys handed out in turn", 3000, [](int32_t n, std::mt19937&) { return n + 1; }, true, "K", 0, false, 1000},
        {"every other key gone below the middle", 3000,
         [](int32_t n, std::mt19937&) { return n < 1500 ? 2 * n : 1500 + n; }, true, "K", 0, false, 1000},
        {"keys spread by squares", 2000, [](int32_t n, std::mt19937&) { return n * n - 1000000; }, true, "K", 0, false,
         1000},
        {"two far clusters and the extremes", 2000,
         [](int32_t n, std::mt19937&) {
             if (n == 0) return kMin;
             if (n == 1) return kMax;
             return n % 2 == 0 ? kMin / 2 + n : kMax / 2 + n;
         },
         true, "K", 0, false, 1000},
        {"random keys over the whole range", 3000,
         [](int32_t, std::mt19937& random) { return static_cast<int32_t>(random()); }, true, "K", 0, false, 1000},
        {"runs of equal keys", 3000, [](int32_t n, std::mt19937&) { return n / 37; }, false, "K", 0, false, 1000},
        {"null keys among the entries", 3000, [](int32_t n, std::mt19937&) { return n * 3; }, false, "K", 4, false,
         1000},
        {"a descending key", 3000, [](int32_t n, std::mt19937&) { return n * 5 - 7000; }, true, "-K", 0, false, 1000},
        {"null keys under a descending key", 3000, [](int32_t n, std::mt19937&) { return n * 2; }, false, "-K", 9,
         false, 1000},
        {"changes not yet committed and a small cache", 3000, [](int32_t n, std::mt19937&) { return 10 * n; }, true,
         "K", 0, true, 24},
    };
    int64_t placed = 0;
    int64_t missed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Side halved, guessed;
        std::vector<int32_t> keys;
        for (Side* side : {&halved, &guessed}) {
            std::mt19937 random(static_cast<uint32_t>(c.rows * 17 + c.nullEvery));
            side->Ready(c.cache, c.column, c.unique);
            std::set<int32_t> used;
            keys.clear();
            // Rows come in a shuffled order, so that the leaves split as they fill at random.
            std::vector<int32_t> order(static_cast<size_t>(c.rows));
            for (int32_t n = 0; n < c.rows; ++n) order[static_cast<size_t>(n)] = n;
            std::shuffle(order.begin(), order.end(), random);
            for (int32_t n : order) {
                const int32_t key = c.key(n, random);
                if (c.unique && !used.insert(key).second) continue;
                Record r = TestTable::NewRecord(key, n, "n" + std::to_string(key));
                if (c.nullEvery > 0 && n % c.nullEvery == 0) TestTable::SetNull(r, TestTable::kKey);
                side->Add(r, n);
                keys.push_back(key);
            }
            side->Table.Counted.Commit(kSession);
            if (c.uncommitted)
                for (size_t n = 0; n < side->Rows.size(); n += 4) side->Drop(side->Rows[n]);
        }
        ASSERT_TRUE(StateOf(halved.Table.Counted) == StateOf(guessed.Table.Counted));
        // Every key there and its neighbours on both sides, the extremes, and keys at random.
        std::vector<int32_t> probes = {kMin, kMin + 1, kMax, kMax - 1, 0, -1, 1};
        for (int32_t key : keys) {
            probes.push_back(key);
            if (key != kMax) probes.push_back(key + 1);
            if (key != kMin) probes.push_back(key - 1);
        }
        std::mt19937 random(5);
        for (int32_t k = 0; k < 300; ++k) probes.push_back(static_cast<int32_t>(random()));
        std::shuffle(probes.begin(), probes.end(), random);
        KVXLookUpPaths::CountGuesses = true;
        int64_t entries = 0;
        for (int32_t key : probes) {
            auto condition = KeyCondition(2, ksoEqual, TestTable::NewRecord(key));
            KVXLookUpPaths::BisectWithoutGuesses = true;
            const int64_t guessesBefore = KVXLookUpPaths::GuessesPlaced + KVXLookUpPaths::GuessesMissed;
            const Found a = Scan(halved.Index, *condition);
            ASSERT_EQ(KVXLookUpPaths::GuessesPlaced + KVXLookUpPaths::GuessesMissed, guessesBefore)
                << "the switch should keep every search to the halving";
            KVXLookUpPaths::BisectWithoutGuesses = false;
            const Found b = Scan(guessed.Index, *condition);
            ASSERT_TRUE(a == b) << "key " << key << ": " << a.Ids.size() << " and " << b.Ids.size() << " entries";
            ASSERT_TRUE(StateOf(halved.Table.Counted) == StateOf(guessed.Table.Counted)) << "key " << key;
            entries += static_cast<int64_t>(b.Ids.size());
        }
        KVXLookUpPaths::CountGuesses = false;
        EXPECT_GT(entries, 100) << "the probes should find entries";
        EXPECT_EQ(halved.Table.Counted.Peeked, guessed.Table.Counted.Peeked);
    }
    placed = KVXLookUpPaths::GuessesPlaced;
    missed = KVXLookUpPaths::GuessesMissed;
    // Both ways of a guess's ending are taken: placing the key, and leaving a range to the halving.
    EXPECT_GT(placed, 1000) << "the guesses should place keys";
    EXPECT_GT(missed, 50) << "some guesses should miss";
}

// Where guesses keep missing, the tree's hint has most searches go without one; where they hit
// again, guessing comes back.
TEST_F(GuessedLeafSearchTest, MissesMakeTheSearchesSitOutGuesses) {
    Side side;
    side.Ready(1000, "K", true);
    // Keys thinned every other one below 3000 and dense above: a look-up of the key at the change
    // of spread misses its guess.
    int32_t n = 0;
    for (int32_t key = 0; key < 6000; key += key < 3000 ? 2 : 1) side.Add(TestTable::NewRecord(key, n, "x"), n), ++n;
    side.Table.Counted.Commit(kSession);
    KVXLookUpPaths::CountGuesses = true;
    auto tried = [] { return KVXLookUpPaths::GuessesPlaced + KVXLookUpPaths::GuessesMissed; };
    const int64_t missedBefore = KVXLookUpPaths::GuessesMissed;
    const int64_t triedBefore = tried();
    // The leaf that holds 3000 also holds thinned keys below it and dense ones above.
    for (int32_t k = 0; k < 200; ++k) {
        const Found f = Scan(side.Index, *KeyCondition(2, ksoEqual, TestTable::NewRecord(2990 + (k % 2) * 12)));
        ASSERT_EQ(f.Ids.size(), 1u);
    }
    const int64_t triedThere = tried() - triedBefore;
    EXPECT_GT(KVXLookUpPaths::GuessesMissed, missedBefore) << "look-ups at the change of spread should miss";
    EXPECT_LT(triedThere, 60) << "after misses most searches should sit out the guess";
    // Keys spread evenly: guesses place them and come back to every search.
    const int64_t placedBefore = KVXLookUpPaths::GuessesPlaced;
    for (int32_t k = 0; k < 400; ++k) {
        const Found f = Scan(side.Index, *KeyCondition(2, ksoEqual, TestTable::NewRecord(3100 + (k * 7) % 2800)));
        ASSERT_EQ(f.Ids.size(), 1u);
    }
    EXPECT_GT(KVXLookUpPaths::GuessesPlaced - placedBefore, 250) << "guesses should come back where they hit";
    KVXLookUpPaths::CountGuesses = false;
}

} // namespace
