// The search for the first entry equal to a text key whose index part is as long as the field
// (the stored part holds every value whole, though without room for its terminator): reading
// clean cached pages in place (TKVXPageManager::PeekPage) against the search that fetches and
// holds each page, as such keys were searched before (KVXLookUpPaths::PeeksOnlyUncutParts). Two
// indexes built alike, one searched each way with the same keys: every search must give the
// same entries, path and kept value and leave the page cache in the same state, with values that
// fill the whole part, values sharing long leading parts, a descending key, runs of equal values,
// changes of the session not yet committed and a cache smaller than the tree; a part cut shorter
// than the field is still searched holding its pages.
#include "PeekedSearchSupport.h"
#include "engine/storage/index/KVXLookUpPaths.h"

#include <random>
#include <set>
#include <tuple>

using namespace indextest;
using namespace peekedsearch;

namespace {

// A name of 1 to 40 characters (the field's whole room): most share a long leading part, some
// fill the room, a few differ in case only.
std::string NameOf(uint32_t n, uint32_t distinct) {
    const uint32_t k = n % distinct;
    std::string name = k % 3 == 0 ? "product of the northern warehouse no " : "p";
    name += std::to_string(k * 7919 % 100003);
    if (k % 11 == 0) name.resize(40, 'z');
    if (k % 13 == 0) name[0] = 'P';
    if (name.size() > 40) name.resize(40);
    return name;
}

class PeekedTextSearchTest : public ::testing::Test {
protected:
    ~PeekedTextSearchTest() override { KVXLookUpPaths::PeeksOnlyUncutParts = false; }
};

TEST_F(PeekedTextSearchTest, WholeTextPartsPeekedGiveTheEntriesAndTheCacheOfHeldOnes) {
    struct Case {
        const char* what;
        const char* column;
        int32_t rows;
        uint32_t distinct; // names are drawn from this many
        bool unique;
        int32_t cache;
        bool uncommitted;
        bool peeks; // whether most searches read in place
    };
    const Case cases[] = {
        {"unique names over two levels", "NAME:40", 600, 100000, true, 1000, false, true},
        {"unique names over three levels", "NAME:40", 6000, 100000, true, 1000, false, true},
        {"a cache smaller than the tree", "NAME:40", 6000, 100000, true, 24, false, true},
        {"a descending key", "-NAME:40", 3000, 100000, true, 1000, false, true},
        {"changes not yet committed", "NAME:40", 3000, 100000, true, 1000, true, true},
        {"runs of equal names across pages", "NAME:40", 3000, 30, false, 1000, false, false},
        {"a part cut shorter than the field", "NAME:12", 2000, 100000, true, 1000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Side held, peeked;
        for (Side* side : {&held, &peeked}) {
            std::mt19937 random(static_cast<uint32_t>(c.rows * 17 + c.distinct));
            side->Ready(c.cache, c.column, c.unique);
            std::set<std::string> used;
            for (int32_t n = 0; n < c.rows; ++n) {
                const std::string name = NameOf(random(), c.distinct);
                if (c.unique && !used.insert(name).second) continue;
                Record r = TestTable::NewRecord(n, n, name);
                side->Add(r, n);
            }
            side->Table.Counted.Commit(kSession);
            if (c.uncommitted) {
                // Every fourth row out in this session only: some leaves are its own changed
                // copies, the others clean.
                for (size_t n = 0; n < side->Rows.size(); n += 4) side->Drop(side->Rows[n]);
            }
        }
        ASSERT_TRUE(StateOf(held.Table.Counted) == StateOf(peeked.Table.Counted));
        std::mt19937 random(5);
        std::vector<std::string> probes = {"", "a", "zzzz", std::string(40, 'z'), "product of the northern warehouse no"};
        for (int32_t k = 0; k < 300; ++k) probes.push_back(NameOf(random(), c.distinct));
        for (size_t n = 0; n < held.Rows.size() && n < 600; n += 3)
            probes.push_back(reinterpret_cast<const char*>(held.Rows[n].first.data() + 9));
        int64_t entries = 0;
        for (const std::string& name : probes) {
            auto condition = KeyCondition(2, ksoEqual, TestTable::NewRecord(0, 0, name));
            KVXLookUpPaths::PeeksOnlyUncutParts = true;
            const Found a = Scan(held.Index, *condition);
            KVXLookUpPaths::PeeksOnlyUncutParts = false;
            const Found b = Scan(peeked.Index, *condition);
            ASSERT_TRUE(a == b) << "'" << name << "': " << a.Ids.size() << " and " << b.Ids.size() << " entries";
            ASSERT_TRUE(StateOf(held.Table.Counted) == StateOf(peeked.Table.Counted)) << "'" << name << "': the caches differ";
            ASSERT_EQ(StateOf(peeked.Table.Counted).Held, 0);
            entries += static_cast<int64_t>(b.Ids.size());
        }
        EXPECT_GT(entries, 50) << "the probes should find entries";
        EXPECT_EQ(held.Table.Counted.Peeked, 0);
        if (c.peeks) {
            EXPECT_GE(peeked.Table.Counted.Peeked, static_cast<int64_t>(probes.size()))
                << "most searches should read their pages in place";
        } else if (std::string(c.column) == "NAME:12") {
            EXPECT_EQ(peeked.Table.Counted.Peeked, 0) << "a cut part's comparisons may read records";
        }
    }
}

} // namespace
