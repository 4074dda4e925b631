// The memory page manager and its stream form.
#include "TempMemTestSupport.h"

#include <gtest/gtest.h>

using namespace tempmemtest;

namespace {

// Pages are made in session 0, so what a test does with them reaches the store through Commit(0).
// Each page taken here or from GetPage is given back with ReleasePage before that commit.
TKVXPage* NewPage(TKVXMemoryPageManager& pages) { return pages.NewPage(0, KVXPageType::TableIndex); }

std::vector<uint8_t> Bytes(TKVXMemoryStream& s) { return std::vector<uint8_t>(s.Memory(), s.Memory() + s.GetSize()); }

TEST(MemoryPages, FreedNumbersAreHandedOutAgain) {
    TKVXMemoryPageManager pages;
    std::vector<int32_t> numbers;
    for (int i = 0; i < 3; ++i) {
        TKVXPage* p = NewPage(pages);
        numbers.push_back(p->PageNo);
        EXPECT_FALSE(p->OwnsBuffer);
        pages.ReleasePage(p);
    }
    EXPECT_EQ(numbers, (std::vector<int32_t>{0, 1, 2}));
    pages.Commit(0);
    EXPECT_EQ(pages.PageCount(), 3);
    // Slots grow a whole step at a time, so three pages already leave kGrowthStep slots; PageCount
    // counts just the numbers in use.
    EXPECT_EQ(pages.PageSlots, TKVXMemoryPageManager::kGrowthStep);

    pages.MarkPageFreed(0, 1);
    pages.Commit(0);
    EXPECT_EQ(pages.PageCount(), 2);
    // A page built by hand, not taken from the manager, lets ReadPage and WritePage be called
    // directly with the freed number 1. Each refuses it with its own code.
    TKVXPage probe(&pages);
    probe.PageNo = 1;
    EXPECT_EQ(NativeErrorOf([&] { pages.ReadPage(&probe); }), 10392);
    EXPECT_EQ(NativeErrorOf([&] { pages.WritePage(&probe); }), 10393);
    probe.Buffer = nullptr;

    TKVXPage* again = NewPage(pages);
    // Numbers 0 and 2 are still in use, so the freed 1 comes back before 3 is started.
    EXPECT_EQ(again->PageNo, 1);
    pages.ReleasePage(again);
    pages.Commit(0);
}

TEST(MemoryPages, ChangesReachTheStoreAndSurviveTheCache) {
    TKVXMemoryPageManager pages;
    TKVXPage* p = NewPage(pages);
    const int32_t n = p->PageNo;
    // Fills the whole page, so that checking bytes 0 and 4095 after the commit shows both ends
    // were kept.
    std::memset(p->Data(), 0x5A, 4096);
    pages.ReleasePage(p);
    pages.Commit(0);
    TKVXPage* read = pages.GetPage(0, n, KVXPageType::Any);
    EXPECT_EQ(read->Data()[0], 0x5A);
    EXPECT_EQ(read->Data()[4095], 0x5A);
    pages.ReleasePage(read);
}

TEST(MemoryPages, AnEmptyStoreIsTwentyBytesAndAnEmptyBitArray) {
    TKVXMemoryPageManager pages;
    TKVXMemoryStream s;
    pages.SaveToStream(s);
    // 28 bytes in all: 20 of fields, then 8 for a bit array without bits. The page size stands at
    // offset 12, low byte first: 0x00, 0x10 is 4096.
    const std::vector<uint8_t> expected = {0, 0, 0, 0,  0,    0,    0, 0, 50, 0, 0, 0, 0x00, 0x10,
                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(s), expected);
}

// The store of sixty pages written and one freed, its buffers made a page at a time as numbers
// are handed out, or a growth step at a time (the old way).
void SaveSixtyPages(TKVXMemoryStream& s, bool zeroBuffersAhead) {
    // The switch is static and shared by every manager, so it is set before the first page is made
    // and put back to false before returning.
    TKVXMemoryPageManager::ZeroBuffersAhead = zeroBuffersAhead;
    TKVXMemoryPageManager pages;
    for (int i = 0; i < 60; ++i) {
        TKVXPage* p = NewPage(pages);
        // Page i holds the byte i + 1, so no written page looks like the zeros of a number never
        // handed out.
        std::memset(p->Data(), i + 1, 4096);
        pages.ReleasePage(p);
    }
    pages.Commit(0);
    pages.MarkPageFreed(0, 7);
    pages.Commit(0);
    pages.SaveToStream(s);
    TKVXMemoryPageManager::ZeroBuffersAhead = false;
    EXPECT_EQ(pages.PageSlots, 100);
}

TEST(MemoryPages, SixtyPagesSaveAndLoadIdentical) {
    TKVXMemoryStream s, old;
    SaveSixtyPages(s, false);
    SaveSixtyPages(old, true);
    // Numbers never handed out store zeros, as the old way's zeroed buffers did.
    EXPECT_EQ(Bytes(s), Bytes(old));
    // The bit array takes one bit a slot, rounded up to whole bytes: (100 + 7) / 8 = 13. All 100
    // slots store a page, also the freed one and the forty never used.
    EXPECT_EQ(s.GetSize(), TKVXMemoryPageManager::kStreamFieldsSize + 8 + (100 + 7) / 8 + 100 * 4096);

    TKVXMemoryPageManager loaded;
    s.SetPosition(0);
    loaded.LoadFromStream(s);
    EXPECT_EQ(loaded.PageSlots, 100);
    EXPECT_EQ(loaded.HighestPage, 59);
    // Sixty written less the freed page 7; HighestPage is also 59, but as the last number counted
    // from 0.
    EXPECT_EQ(loaded.PageCount(), 59);
    EXPECT_FALSE(loaded.PageAllocated(7));
    for (int i = 0; i < 60; ++i) {
        if (i == 7) continue;
        TKVXPage* p = loaded.GetPage(0, i, KVXPageType::Any);
        EXPECT_EQ(p->Data()[0], i + 1);
        EXPECT_EQ(p->Data()[4095], i + 1);
        loaded.ReleasePage(p);
    }
    TKVXMemoryStream again;
    loaded.SaveToStream(again);
    EXPECT_EQ(Bytes(again), Bytes(s));
}

TEST(MemoryPages, ADamagedStoreIsRefusedBeforeAnythingIsAllocated) {
    TKVXMemoryPageManager pages;
    TKVXPage* p = NewPage(pages);
    pages.ReleasePage(p);
    pages.Commit(0);
    TKVXMemoryStream s;
    pages.SaveToStream(s);
    std::vector<uint8_t> good = Bytes(s);

    struct Case {
        const char* Name;
        std::function<void(std::vector<uint8_t>&)> Damage;
        int32_t Code;
    };
    // Offset 0 holds the page slots and offset 12 the page size; the two cuts end the data within
    // the pages and within the fields.
    const Case cases[] = {
        {"page slots far beyond the data", [](std::vector<uint8_t>& b) { kvxle::PutI32(b.data(), 0x7FFFFFF0); }, 10374},
        {"negative page slots", [](std::vector<uint8_t>& b) { kvxle::PutI32(b.data(), -1); }, 10369},
        {"other page size", [](std::vector<uint8_t>& b) { kvxle::PutU16(b.data() + 12, 8192); }, 10372},
        {"pages cut off", [](std::vector<uint8_t>& b) { b.resize(b.size() - 4096); }, 10375},
        {"fields cut off", [](std::vector<uint8_t>& b) { b.resize(10); }, 10371},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Name);
        // Each case damages a fresh copy and loads into a new manager, so no damage carries over
        // to the next.
        std::vector<uint8_t> bad = good;
        k.Damage(bad);
        TKVXMemoryStream in;
        in.Write(bad.data(), static_cast<int32_t>(bad.size()));
        in.SetPosition(0);
        TKVXMemoryPageManager target;
        EXPECT_EQ(NativeErrorOf([&] { target.LoadFromStream(in); }), k.Code);
        EXPECT_EQ(target.PageCount(), 0);
    }
}

} // namespace
