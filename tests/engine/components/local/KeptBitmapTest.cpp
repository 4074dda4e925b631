// A kept cursor's filter bitmap comes back at its next open as a new cursor's is: empty,
// incomplete and of its table, whether its last open left it holding the bits of a filtered walk
// or none at all (a point look-up's). After every open the kept cursor's walks under a new filter
// must find what a cursor opened afresh finds, with the bitmap left in place as with one made
// anew at every open; rows are added and deleted by another cursor between the opens.
#include "../ComponentsTestSupport.h"

#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "support/SplitMix.h"

#include <string>

using namespace comptest;

namespace {

// The IDs a walk under the filter finds, in order, after the record count the filter gives. The
// filter stays set (a close drops it with the bits it took).
std::string Walk(TKVXLocalCursor& c, const std::string& filter) {
    c.SetFilter(filter, false, false);
    std::string out = "count " + std::to_string(c.GetRecordCount()) + ":";
    const int32_t id = c.FieldDefs->IndexOf("ID");
    c.First();
    while (c.GetRecord(krmNext) == krrFound) {
        TKVXVariant v;
        c.GetFieldValue(v, id, true);
        out += " " + std::to_string(v.VariantAsInteger());
    }
    return out;
}

class KeptBitmapTest : public ComponentsTest {
protected:
    KeptBitmapTest() : ComponentsTest("kept-bitmap") {}
    ~KeptBitmapTest() override { TKVXLocalCursor::CheapReopen = true; }
};

TEST_F(KeptBitmapTest, ReopenedBitmapIsEmptyAndWalksAsAFreshCursor) {
    std::vector<std::string> transcripts[2];
    for (const bool inPlace : {true, false}) {
        SCOPED_TRACE(inPlace ? "bitmap left in place" : "bitmap made anew");
        TKVXLocalCursor::CheapReopen = inPlace;
        const std::string file = Path(inPlace ? "in-place.kvx" : "anew.kvx");
        MakeDatabase(file);
        auto session = Connect(file);
        {
            Cursor setup(*session, "T");
            setup.Create();
            setup.Open();
            for (int32_t i = 0; i < 200; ++i) ASSERT_EQ(setup.Insert(i, i * 7 % 31), 0);
            setup.c.CloseTable();
        }
        TKVXLocalCursor kept;
        auto open = [&] {
            kept.ReadyForReuse();
            kept.Session = session.get();
            kept.TableName = "T";
            kept.OpenTable(nullptr, nullptr, nullptr);
            if (!kept.CurrentRecord) kept.CurrentRecord = kept.NewRecordBuffer();
            if (!kept.OldRecord) kept.OldRecord = kept.NewRecordBuffer();
        };
        quortest::SplitMix rng(91);
        int32_t nextId = 200, bitsLeft = 0, noneLeft = 0;
        open();
        for (int step = 0; step < 80; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const auto action = static_cast<int32_t>(rng.Next() % 4);
            const std::string filter = "N > " + std::to_string(rng.Next() % 31);
            if (action <= 1) {
                // A filtered walk: the bitmap takes its bits.
                const std::string mine = Walk(kept, filter);
                transcripts[inPlace ? 0 : 1].push_back(mine);
                Cursor fresh(*session, "T");
                fresh.Open();
                EXPECT_EQ(mine, Walk(fresh.c, filter));
                fresh.c.CloseTable();
                ASSERT_NE(kept.FilterBitmap, nullptr);
                EXPECT_NE(kept.FilterBitmap->Bits.Bits(), nullptr);
            }
            if (action == 2) {
                // Rows come and go through another cursor while the kept one is closed.
                Cursor other(*session, "T");
                other.Open();
                ASSERT_EQ(other.Insert(nextId++, static_cast<int32_t>(rng.Next() % 31)), 0);
                if (other.Find(static_cast<int32_t>(rng.Next() % nextId))) {
                    ASSERT_EQ(other.Delete(), 0);
                }
                other.c.CloseTable();
            }
            const bool hadBits = kept.FilterBitmap && kept.FilterBitmap->Bits.Bits() != nullptr;
            ++(hadBits ? bitsLeft : noneLeft);
            ASSERT_TRUE(kept.CloseToKeep());
            open();
            // As a new cursor's bitmap: no bits, no block, incomplete, of this table.
            ASSERT_NE(kept.FilterBitmap, nullptr);
            const TKVXRecordBitmap& bitmap = *kept.FilterBitmap;
            EXPECT_EQ(bitmap.Bits.Bits(), nullptr);
            EXPECT_EQ(bitmap.Bits.BitCount(), 0);
            EXPECT_EQ(bitmap.Bits.SetBitCount(), 0);
            EXPECT_FALSE(bitmap.Complete);
            EXPECT_FALSE(bitmap.IndexPositionMode);
            EXPECT_EQ(bitmap.Stamp, -1);
            EXPECT_EQ(bitmap.TableData, static_cast<TKVXRecordNumbering*>(kept.TableData));
        }
        kept.CloseTable();
        if (kept.CurrentRecord) kept.FreeRecordBuffer(kept.CurrentRecord);
        if (kept.OldRecord) kept.FreeRecordBuffer(kept.OldRecord);
        EXPECT_GT(bitsLeft, 15);
        EXPECT_GT(noneLeft, 15);
    }
    EXPECT_EQ(transcripts[0], transcripts[1]);
}

} // namespace
