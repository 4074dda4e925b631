/*
 * Checks the engine's growable integer array, its bit array, the single-bit routines and the
 * random name maker. The array tests fix exact capacities, because growth and shrink steps change
 * as the array is used. The bit array tests compare rank, select and seek with hand-worked values
 * or with a plain vector of bools, and watch that the cached count of set bits stays equal to a
 * recount. The stream tests write known bytes and load them back, including damaged input that has
 * to be refused with a given native error.
 */
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/streams/KVXStreams.h"
#include "engine/storage/base/KVXTypes.h"
#include "platform/os/ProcessState.h"
#include "support/EngineErrors.h"

#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <set>
#include <vector>

namespace {

using quortest::NativeErrorOf;

// Copies the whole stream and leaves it at position 0, so a load that follows a call starts at the
// first byte.
std::vector<uint8_t> Raw(TKVXStream& s) {
    std::vector<uint8_t> v(static_cast<size_t>(s.GetSize()));
    s.SetPosition(0);
    if (!v.empty()) s.Read(v.data(), static_cast<int32_t>(v.size()));
    s.SetPosition(0);
    return v;
}

// ---------------------------------------------------------------------------------------------
// Integer array

TEST(TKVXIntegerArray, CapacityGrowsByADoublingStep) {
    TKVXIntegerArray a(0, 10, 100);
    std::vector<int32_t> capacities;
    for (int32_t i = 0; i < 400; ++i) {
        a.Append(i * 3);
        if (capacities.empty() || capacities.back() != a.Capacity()) capacities.push_back(a.Capacity());
    }
    // The step doubles before each growth and stops at the third argument: 10 becomes 20, 40, 80,
    // then 100. Capacities are therefore 0+20, 20+40, 60+80, 140+100, and 100 more each time after
    // that.
    EXPECT_EQ(capacities, (std::vector<int32_t>{20, 60, 140, 240, 340, 440}));
    EXPECT_EQ(a.Count(), 400);
    EXPECT_EQ(a[399], 399 * 3);
    EXPECT_TRUE(a.Contains(300));
    EXPECT_FALSE(a.Contains(301));

    TKVXIntegerArray b(0, 10, 100);
    for (int32_t i = 0; i < 25; ++i) b.Append(i);
    EXPECT_EQ(b.Capacity(), 60);
    // A count far above the capacity takes exactly that count.
    b.SetCount(1000);
    // One more step from 60 would give only 140, too little for 1000 entries, so the count itself
    // becomes the capacity. The entries gained this way read 0.
    EXPECT_EQ(b.Capacity(), 1000);
    EXPECT_EQ(b[999], 0);
    b.SetCount(0);
    EXPECT_EQ(b.Capacity(), 0);
    EXPECT_EQ(b.Count(), 0);
    EXPECT_TRUE(b.Items.empty());

    // Initial count and small steps as the SQL engine uses them.
    TKVXIntegerArray c(3, 1, 100);
    // An initial count is allocated exactly; the growth step plays no part until something is
    // added.
    EXPECT_EQ(c.Count(), 3);
    EXPECT_EQ(c.Capacity(), 3);
}

TEST(TKVXIntegerArray, ShrinkAndDelete) {
    TKVXIntegerArray a(0, 10, 100);
    for (int32_t i = 0; i < 60; ++i) a.Append(i);
    ASSERT_EQ(a.Capacity(), 60);
    // 60 - 55 = 5 spare: not more than the shrink step (10), the capacity stays.
    a.SetCount(55);
    EXPECT_EQ(a.Capacity(), 60);
    // 60 - 30 = 30 spare: cut to the count, and the shrink step doubles.
    a.SetCount(30);
    EXPECT_EQ(a.Capacity(), 30);
    EXPECT_EQ(a.ShrinkStep(), 20);
    EXPECT_EQ(a[29], 29);

    // Deleting the last entry only lowers the count.
    a.Delete(29);
    EXPECT_EQ(a.Count(), 29);
    EXPECT_EQ(a.Capacity(), 30);
    a.Delete(0);
    EXPECT_EQ(a.Count(), 28);
    // Deleting entry 0 moves the rest down by one, so the values 1 to 28 now stand at indexes 0 to
    // 27.
    EXPECT_EQ(a[0], 1);
    EXPECT_EQ(a[27], 28);
    // Indexes outside 0 to Count-1 are ignored without an error; 28 is just past the end here.
    a.Delete(-1);
    a.Delete(28);
    EXPECT_EQ(a.Count(), 28);
}

// ---------------------------------------------------------------------------------------------
// Bit array

TEST(TKVXBitsArray, GrowKeepsAndShrinkRecounts) {
    TKVXBitsArray bits;
    EXPECT_EQ(bits.BitsArraySetSize(5), 5);
    bits.BitsArraySet(0, true);
    bits.BitsArraySet(3, true);
    // Setting a bit that is already set must not raise the cached count a second time.
    bits.BitsArraySet(3, true);  // no change
    EXPECT_EQ(bits.SetBitCount(), 2);
    bits.BitsArraySetSize(20);
    for (int32_t i = 5; i < 20; ++i) EXPECT_FALSE(bits.BitsArrayGet(i)) << i;
    EXPECT_EQ(bits.SetBitCount(), 2);
    bits.BitsArraySet(12, true);
    bits.BitsArraySet(19, true);
    EXPECT_EQ(bits.SetBitCount(), 4);
    // Bits 12 and 19 fall away, so the cached count has to drop from 4 to 2 with them.
    bits.BitsArraySetSize(5);
    EXPECT_EQ(bits.SetBitCount(), 2);
    EXPECT_EQ(bits.BitsArrayCountSet(), 2);
    bits.BitsArraySetSize(0);
    // Size 0 gives up the buffer altogether, so Bits() returns null rather than an empty block.
    EXPECT_EQ(bits.Bits(), nullptr);
    EXPECT_EQ(bits.SetBitCount(), 0);
}

TEST(TKVXBitsArray, NoStaleBitsAfterShrinkThenGrow) {
    // The sizes mix whole bytes (64, 8) with partly used last bytes (20, 77, 5, 13). In the
    // latter, the leftover bits share a byte with bits that stay.
    for (int32_t from : {20, 64, 77}) {
        for (int32_t to : {1, 5, 8, 13}) {
            SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
            TKVXBitsArray bits;
            bits.BitsArraySetSize(from);
            bits.BitsArraySetAll();
            EXPECT_EQ(bits.SetBitCount(), from);
            bits.BitsArraySetSize(to);
            EXPECT_EQ(bits.SetBitCount(), to);
            bits.BitsArraySetSize(from);
            for (int32_t i = to; i < from; ++i) ASSERT_FALSE(bits.BitsArrayGet(i)) << i;
            EXPECT_EQ(bits.SetBitCount(), to);
            EXPECT_EQ(bits.BitsArrayCountSet(), to);
            int32_t p = -1;
            // Seeking back from the end must land on the last kept bit. A stale bit beyond it
            // would be found first, and would also raise the rank checked below.
            ASSERT_TRUE(bits.BitsArraySeekSet(true, false, p, 0));
            EXPECT_EQ(p, to - 1);
            EXPECT_EQ(bits.BitsArraySetBitRank(from - 1), to - 1);
        }
    }
}

TEST(TKVXBitsArray, GrowingABitAtATimeThenShrinkingKeepsOnlyTheBitsInside) {
    // A bitmap set record number after record number grows one bit at a time (its block ahead
    // of its size); a shrink and a regrowth within that block must read 0 past the shrink.
    TKVXBitsArray bits;
    std::vector<bool> model;
    for (int32_t i = 0; i < 3000; ++i) {
        bits.BitsArraySetSize(i + 1);
        model.push_back(i % 3 == 0 || i % 7 == 0);
        if (model.back()) bits.BitsArraySet(i, true);
    }
    // The model is carried from one size to the next, so bits lost in an earlier shrink must still
    // read 0 in later passes.
    for (int32_t to : {2999, 1500, 801, 64, 9}) {
        SCOPED_TRACE(to);
        bits.BitsArraySetSize(to);
        model.resize(static_cast<size_t>(to));
        bits.BitsArraySetSize(3000);
        model.resize(3000, false);
        int32_t ones = 0;
        for (int32_t i = 0; i < 3000; ++i) {
            ASSERT_EQ(bits.BitsArrayGet(i), model[static_cast<size_t>(i)]) << i;
            ones += model[static_cast<size_t>(i)] ? 1 : 0;
        }
        EXPECT_EQ(bits.SetBitCount(), ones);
        EXPECT_EQ(bits.BitsArrayCountSet(), ones);
    }
}

TEST(TKVXBitsArray, RankAndSelect) {
    TKVXBitsArray bits;
    bits.BitsArraySetSize(12);
    for (int32_t i : {1, 4, 9}) bits.BitsArraySet(i, true);
    EXPECT_EQ(bits.BitsArrayNthSetBit(0), 1);
    EXPECT_EQ(bits.BitsArrayNthSetBit(1), 4);
    EXPECT_EQ(bits.BitsArrayNthSetBit(2), 9);
    // Rank is the zero-based place of the last set bit at or before the position. With bits 1, 4
    // and 9 set, positions 4 and 5 both give 1, and position 0 gives -1 because no set bit has
    // been reached.
    EXPECT_EQ(bits.BitsArraySetBitRank(4), 1);
    EXPECT_EQ(bits.BitsArraySetBitRank(5), 1);
    EXPECT_EQ(bits.BitsArraySetBitRank(0), -1);
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { bits.BitsArrayNthSetBit(3); }, &message), 10428);
    // Here the number of bits is the count of set ones, 3, since the argument picks among those.
    // The rank error further down reports the full size, 12, since its argument is a position.
    EXPECT_EQ(message, "Invalid bit no = 3, number of bits = 3 - Native error: 10428");
    EXPECT_EQ(NativeErrorOf([&] { bits.BitsArrayNthSetBit(-1); }), 10428);
    EXPECT_EQ(NativeErrorOf([&] { bits.BitsArraySetBitRank(12); }, &message), 10429);
    EXPECT_EQ(message, "Invalid bit no = 12, number of bits = 12 - Native error: 10429");
    EXPECT_EQ(NativeErrorOf([&] { bits.BitsArrayGet(12); }), 10394);
    EXPECT_EQ(NativeErrorOf([&] { bits.BitsArrayGet(-1); }), 10394);
    EXPECT_EQ(NativeErrorOf([&] { bits.BitsArraySet(12, true); }), 10395);
    EXPECT_EQ(NativeErrorOf([&] { bits.BitsArraySet(-3, false); }), 10395);

    int32_t p = -1;
    // The first flag starts from an end of the array and ignores the given position; the second
    // chooses forward (true) or backward (false).
    EXPECT_TRUE(bits.BitsArraySeekSet(true, false, p, 0));
    EXPECT_EQ(p, 9);
    // Without the first flag the search excludes the given position: going back from 9 finds 4,
    // not 9 itself.
    EXPECT_TRUE(bits.BitsArraySeekSet(false, false, p, 9));
    EXPECT_EQ(p, 4);
    // Position 11 is the last one, so a forward search would begin at 12, outside the array, and
    // finds nothing.
    EXPECT_FALSE(bits.BitsArraySeekSet(false, true, p, 11));
    EXPECT_FALSE(bits.BitsArraySeekSet(false, false, p, 1));
    EXPECT_TRUE(bits.BitsArrayFindValue(false, p));
    EXPECT_EQ(p, 0);
    EXPECT_TRUE(bits.BitsArrayFindValue(true, p));
    EXPECT_EQ(p, 1);

    // Every bit set: the answers come without a scan.
    bits.BitsArraySetAll();
    EXPECT_EQ(bits.SetBitCount(), 12);
    EXPECT_EQ(bits.BitsArrayNthSetBit(7), 7);
    EXPECT_EQ(bits.BitsArraySetBitRank(11), 11);
    EXPECT_FALSE(bits.BitsArrayFindValue(false, p));
}

TEST(TKVXBitsArray, AgreesWithANaiveModel) {
    // The fixed seed makes each run use the same arrays, so a failure can be repeated. Sizes run
    // from 1 to 700 bits, with a chance of 1 to 40 percent for each bit to be set.
    std::mt19937 rng(42);
    for (int round = 0; round < 40; ++round) {
        int32_t n = 1 + static_cast<int32_t>(rng() % 700);
        int density = 1 + static_cast<int>(rng() % 40);
        TKVXBitsArray bits;
        bits.BitsArraySetSize(n);
        std::vector<bool> model(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i)
            if (static_cast<int>(rng() % 100) < density) {
                bits.BitsArraySet(i, true);
                model[static_cast<size_t>(i)] = true;
            }
        std::vector<int32_t> ones;
        for (int32_t i = 0; i < n; ++i)
            if (model[static_cast<size_t>(i)]) ones.push_back(i);
        ASSERT_EQ(bits.SetBitCount(), static_cast<int32_t>(ones.size()));
        ASSERT_EQ(bits.BitsArrayCountSet(), static_cast<int32_t>(ones.size()));
        for (size_t k = 0; k < ones.size(); ++k) ASSERT_EQ(bits.BitsArrayNthSetBit(static_cast<int32_t>(k)), ones[k]);
        // Starting at -1 makes the running value agree with the rank of positions before the first
        // set bit.
        int32_t rank = -1;
        for (int32_t i = 0; i < n; ++i) {
            if (model[static_cast<size_t>(i)]) ++rank;
            ASSERT_EQ(bits.BitsArraySetBitRank(i), rank) << i;
        }
        // The range goes one past both ends on purpose: from -1 a forward search begins at bit 0,
        // and from n a backward search begins at bit n-1.
        for (int32_t cur = -1; cur <= n; ++cur) {
            int32_t p = -7, expectNext = -1, expectPrev = -1;
            for (int32_t i = cur + 1; i < n; ++i)
                if (i >= 0 && model[static_cast<size_t>(i)]) {
                    expectNext = i;
                    break;
                }
            for (int32_t i = cur - 1; i >= 0; --i)
                if (i < n && model[static_cast<size_t>(i)]) {
                    expectPrev = i;
                    break;
                }
            // A forward search begins at cur+1, so cur = n-1 and cur = n must fail. The backward
            // case mirrors this for cur = 0 and cur = -1.
            bool startsInside = cur + 1 >= 0 && cur + 1 < n;
            ASSERT_EQ(bits.BitsArraySeekSet(false, true, p, cur), startsInside && expectNext >= 0) << cur;
            if (startsInside && expectNext >= 0) {
                ASSERT_EQ(p, expectNext);
            }
            bool prevInside = cur - 1 >= 0 && cur - 1 < n;
            ASSERT_EQ(bits.BitsArraySeekSet(false, false, p, cur), prevInside && expectPrev >= 0) << cur;
            if (prevInside && expectPrev >= 0) {
                ASSERT_EQ(p, expectPrev);
            }
        }
        int32_t p = -1;
        ASSERT_EQ(bits.BitsArrayFindValue(true, p), !ones.empty());
        if (!ones.empty()) {
            ASSERT_EQ(p, ones.front());
        }
    }
}

TEST(TKVXBitsArray, StreamForm) {
    TKVXMemoryStream s;
    {
        TKVXBitsArray empty;
        empty.BitsArraySave(s);
    }
    EXPECT_EQ(Raw(s), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0}));
    TKVXBitsArray loaded;
    // The 30 bits set up here must be replaced by the empty array, not kept or merged.
    loaded.BitsArraySetSize(30);
    loaded.BitsArrayLoad(s);
    EXPECT_EQ(loaded.BitCount(), 0);
    EXPECT_EQ(s.Position(), 8);

    TKVXMemoryStream t;
    TKVXBitsArray bits;
    bits.BitsArraySetSize(12);
    for (int32_t i : {1, 4, 9}) bits.BitsArraySet(i, true);
    bits.BitsArraySave(t);
    // The form is the bit count, the set count, both as four bytes with the lowest first, and then
    // the bits. Bits 1 and 4 make 0x02 + 0x10 = 0x12, and bit 9 is bit 1 of the second byte, 0x02.
    EXPECT_EQ(Raw(t), (std::vector<uint8_t>{12, 0, 0, 0, 3, 0, 0, 0, 0x12, 0x02}));
    TKVXBitsArray back;
    back.BitsArrayLoad(t);
    EXPECT_EQ(back.BitCount(), 12);
    EXPECT_EQ(back.SetBitCount(), 3);
    EXPECT_EQ(back.BitsArrayNthSetBit(2), 9);
}

TEST(TKVXBitsArray, LoadChecksWhatTheStreamHolds) {
    // Gives the native error raised by loading these bytes, or 0 when the load succeeds.
    auto load = [](std::vector<uint8_t> bytes, TKVXBitsArray& into) {
        TKVXMemoryStream s;
        s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        s.SetPosition(0);
        return NativeErrorOf([&] { into.BitsArrayLoad(s); });
    };
    TKVXBitsArray bits;
    auto& mm = EngineMemoryManager();
    int64_t before = mm.AllocatedBytes();
    EXPECT_EQ(load({1, 2}, bits), 10401);
    EXPECT_EQ(load({12, 0, 0, 0, 3, 0}, bits), 10426);
    EXPECT_EQ(load({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, bits), 10401);            // negative count
    EXPECT_EQ(load({12, 0, 0, 0, 13, 0, 0, 0, 0xFF, 0x0F}, bits), 10426);          // more set than bits
    EXPECT_EQ(load({0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 1, 2, 3}, bits), 10402);  // 256 MB promised, 3 there
    // Refused loads must leave no memory behind, above all the one whose header promises 256 MB.
    EXPECT_EQ(mm.AllocatedBytes(), before);
    // Bits past the count and a count that disagrees with the bits: the bits decide.
    EXPECT_EQ(load({12, 0, 0, 0, 1, 0, 0, 0, 0x03, 0xF0}, bits), 0);
    // 0x03 holds bits 0 and 1, so the count is 2 although the header says 1. 0xF0 covers bits 12
    // to 15, past the 12 declared, and these must read 0 once the array grows over them.
    EXPECT_EQ(bits.SetBitCount(), 2);
    bits.BitsArraySetSize(16);
    for (int32_t i = 12; i < 16; ++i) EXPECT_FALSE(bits.BitsArrayGet(i));
}

TEST(BitRoutines, TestAndAssignSingleBits) {
    uint8_t buffer[3] = {0, 0xFF, 0};
    // Bit n lives in byte n / 8 at bit n % 8, lowest first. Bit 17 is thus bit 1 of byte 2 (0x02),
    // and clearing bit 9 turns 0xFF into 0xFD.
    BitAssign(true, 0, buffer);
    BitAssign(true, 17, buffer);
    BitAssign(false, 9, buffer);
    EXPECT_EQ(buffer[0], 0x01);
    EXPECT_EQ(buffer[1], 0xFD);
    EXPECT_EQ(buffer[2], 0x02);
    EXPECT_TRUE(BitTest(0, buffer));
    EXPECT_FALSE(BitTest(9, buffer));
    EXPECT_TRUE(BitTest(8, buffer));
    EXPECT_TRUE(BitTest(17, buffer));
    EXPECT_FALSE(BitTest(16, buffer));
}

TEST(MakeRandomName, PrefixAndUpToSixDigits) {
    // A number is either a lone 0 or has no leading zero, so it is not padded to six digits.
    std::regex form("^Expr(0|[1-9][0-9]{0,5})$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string name = MakeRandomName("Expr");
        EXPECT_TRUE(std::regex_match(name, form)) << name;
        seen.insert(name);
    }
    // Random numbers may repeat, so a few duplicates among the 200 names are allowed.
    EXPECT_GT(seen.size(), 190u);
    os::ProcessState::Current().SeedRandom(1);
    std::string a = MakeRandomName("TEMPORARY_INDEX_");
    // The same seed must lead to the same name.
    os::ProcessState::Current().SeedRandom(1);
    EXPECT_EQ(MakeRandomName("TEMPORARY_INDEX_"), a);
    EXPECT_EQ(a.rfind("TEMPORARY_INDEX_", 0), 0u);
}

} // namespace
