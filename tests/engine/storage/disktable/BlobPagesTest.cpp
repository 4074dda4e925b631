// BLOB pages and the disk BLOB manager over a real database file: small values sharing pages,
// large values on pages of their own with their page list, the cache of unsaved values, and
// damaged pages, which must give engine errors and never read outside a page.
#include "DiskTableTestSupport.h"

#include "engine/storage/tables/KVXBaseEngineFields.h"
#include "engine/storage/disktable/KVXDiskEngineBlobs.h"
#include "engine/storage/streams/KVXStreams.h"
#include "engine/storage/streams/KVXCompressedBlobStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

using namespace disktabletest;

namespace {

class BlobPagesTest : public DiskTableTest {
public:
    void Open(int32_t pageSize) {
        pm_ = std::make_unique<TKVXDiskPageManager>();
        pm_->CreateDatabaseFile(Path("blobs.kvx"), TKVXPassword(), 8, pageSize);
        TKVXFieldDefs defs;
        AddField(defs, "ID", kftInteger);
        AddField(defs, "PIC", kftBlob);
        fields_ = std::make_unique<TKVXBaseFieldManager>(nullptr);
        fields_->FieldManagerCreate(defs);
        blobs_ = std::make_unique<TKVXDiskBlobManager>(pm_.get(), nullptr, fields_.get());
        blobs_->CreateStorage();
        pm_->Commit(SystemSession);
        record_.assign(static_cast<size_t>(fields_->MemRecordSize()), 0);
        D = pm_->PageDataSize;
    }
    // Closes the file and opens it again with a new page manager, which reads the maps from
    // the file alone; returns whether the open found the file needing repair.
    bool Reopen() {
        const int32_t root = blobs_->PageIndex.RootPageNo;
        blobs_->Close();
        blobs_.reset();
        pm_.reset();
        pm_ = std::make_unique<TKVXDiskPageManager>();
        bool multi = false, repair = false, ro = false;
        pm_->OpenDatabaseFile(Path("blobs.kvx"), TKVXPassword(), multi, false, repair, ro);
        blobs_ = std::make_unique<TKVXDiskBlobManager>(pm_.get(), nullptr, fields_.get());
        blobs_->PageIndex.SetRootPageNo(root);
        return repair;
    }
    void TearDown() override {
        if (blobs_) blobs_->Close();
        blobs_.reset();
        pm_.reset();
        DiskTableTest::TearDown();
    }

    static KVXBlobCacheEntry Entry(int32_t length, uint8_t seed) {
        KVXBlobCacheEntry e;
        e.StoredLength = length;
        e.PlainSize = length;
        e.BlockCount = length > 0 ? 1 : 0;
        if (length > 0) {
            e.StoredBytes = MakeKVXBlock(length, false);
            for (int32_t i = 0; i < length; ++i) e.StoredBytes.get()[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
        }
        return e;
    }
    static bool SameBytes(const KVXBlobCacheEntry& a, const KVXBlobCacheEntry& b) {
        return a.StoredLength == b.StoredLength && a.PlainSize == b.PlainSize && a.BlockCount == b.BlockCount &&
               (a.StoredLength == 0 ||
                std::memcmp(a.StoredBytes.get(), b.StoredBytes.get(), static_cast<size_t>(a.StoredLength)) == 0);
    }
    std::vector<int32_t> Freed() const {
        auto* s = pm_->FindSession(0);
        return s ? std::vector<int32_t>(s->FreedPages.Items.begin(), s->FreedPages.Items.begin() + s->FreedPages.Count())
                 : std::vector<int32_t>();
    }
    int32_t NewCount() const {
        auto* s = pm_->FindSession(0);
        return s ? s->NewPages.Count() : 0;
    }
    // Writes `value` into the BLOB field the way a cursor's written stream comes back.
    void WriteField(const std::vector<uint8_t>& value) {
        TKVXMemoryStream stream;
        if (!value.empty()) stream.Write(value.data(), static_cast<int32_t>(value.size()));
        KVXBlobStreamDescriptor d;
        d.PlainSize = static_cast<int64_t>(value.size());
        d.BlockCount = value.empty() ? 0 : 1;
        blobs_->CacheBlobStream(record_.data(), 1, true, d, stream);
    }
    std::vector<uint8_t> ReadField() {
        TKVXMemoryStream stream;
        KVXBlobStreamDescriptor d;
        blobs_->ReadBlobIntoStream(0, record_.data(), stream, d, 1);
        std::vector<uint8_t> out(static_cast<size_t>(stream.GetSize()));
        stream.SetPosition(0);
        if (!out.empty()) stream.Read(out.data(), static_cast<int32_t>(out.size()));
        EXPECT_EQ(d.PlainSize, static_cast<int64_t>(out.size()));
        return out;
    }
    // The stored value's page bytes: page data area of page p.
    void PokeData(int32_t pageNo, int32_t offset, const void* bytes, size_t n) {
        TKVXPage* p = pm_->GetPage(0, pageNo, KVXPageType::Any);
        std::memcpy(p->Data() + offset, bytes, n);
        p->Dirty = true;
        pm_->ReleasePage(p);
    }

    std::unique_ptr<TKVXDiskPageManager> pm_;
    std::unique_ptr<TKVXBaseFieldManager> fields_;
    std::unique_ptr<TKVXDiskBlobManager> blobs_;
    std::vector<uint8_t> record_;
    int32_t D = 0;
};

TEST_F(BlobPagesTest, ReferenceAndHeaderCodecsHaveTheirByteLayout) {
    KVXBlobRef r;
    r.PageNo = 0x01020304;
    r.EntryId = -1;
    r.CacheLink = 0xA1B2C3D4;
    uint8_t raw[10];
    r.Encode(raw);
    const uint8_t want[10] = {4, 3, 2, 1, 0xFF, 0xFF, 0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_EQ(0, std::memcmp(raw, want, 10));
    KVXBlobEntryHeader h;
    h.EntryId = 3;
    h.BlockCount = 2;
    h.StoredLength = 0x10;
    h.PlainSize = 0x0100000000LL;
    uint8_t hb[22];
    h.Encode(hb);
    const uint8_t hwant[22] = {3, 0, 2, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(hb, hwant, 22));
    KVXBlobPageListLocator l;
    l.PageNo = 7;
    l.Offset = 0x1234;
    l.EntryCount = 5;
    uint8_t lb[10];
    l.Encode(lb);
    const uint8_t lwant[10] = {7, 0, 0, 0, 0x34, 0x12, 5, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(lb, lwant, 10));
}

TEST_F(BlobPagesTest, SmallAndLargeMeetAtDataSizeMinus24AndBothRoundTrip) {
    Open(4096);
    ASSERT_EQ(D, 4056);
    for (int32_t length : {1, 100, D - 25, D - 24, D - 32, 2 * D, 3 * D + 17}) {
        SCOPED_TRACE(length);
        KVXBlobCacheEntry e = Entry(length, static_cast<uint8_t>(length));
        KVXBlobRef ref = blobs_->StoreValue(0, e);
        EXPECT_EQ(ref.EntryId == -1, length >= D - 24);
        auto back = blobs_->LoadStored(0, ref);
        EXPECT_TRUE(SameBytes(e, *back));
    }
    // And after the pages reach the file and are read again.
    KVXBlobCacheEntry big = Entry(5 * D, 9);
    KVXBlobRef ref = blobs_->StoreValue(0, big);
    pm_->Commit(0);
    Reopen();
    EXPECT_TRUE(SameBytes(big, *blobs_->LoadStored(0, ref)));
}

TEST_F(BlobPagesTest, EntryIdsAreUniqueAndTheEmptiedPageIsFreed) {
    Open(4096);
    KVXBlobCacheEntry e = Entry(50, 1);
    KVXBlobRef a = blobs_->StoreSmall(0, e);
    KVXBlobRef b = blobs_->StoreSmall(0, e);
    KVXBlobRef c = blobs_->StoreSmall(0, e);
    EXPECT_EQ(a.EntryId, 0) << "a new page's first entry";
    EXPECT_EQ(b.PageNo, a.PageNo);
    EXPECT_EQ(c.EntryId, 2);
    blobs_->DeleteStored(0, b);
    EXPECT_EQ(b.PageNo, -1);
    KVXBlobRef d = blobs_->StoreSmall(0, e);
    EXPECT_EQ(d.PageNo, a.PageNo);
    EXPECT_EQ(d.EntryId, 3) << "ids 0 and 2 on the page, count 2: the next is 3";
    // The survivors still read their own bytes after the removal moved them.
    EXPECT_TRUE(SameBytes(e, *blobs_->LoadStored(0, c)));
    const int32_t pageNo = a.PageNo;
    for (KVXBlobRef* r : {&a, &c}) blobs_->DeleteStored(0, *r);
    EXPECT_TRUE(Freed().empty());
    blobs_->DeleteStored(0, d);
    EXPECT_EQ(Freed(), std::vector<int32_t>{pageNo});
    TKVXKeyPath path;
    EXPECT_FALSE(blobs_->PageIndex.FindPage(0, pageNo, path)) << "the index forgets the freed page";
}

TEST_F(BlobPagesTest, APageOfManyEntriesKeepsTheirIdsDistinctThroughRemovals) {
    // Values of 2 bytes: more than a hundred entries share one page, and after removals the
    // next ids must step over the ids still taken.
    Open(4096);
    std::vector<std::pair<KVXBlobRef, uint8_t>> stored;
    uint8_t seed = 0;
    const auto store = [&] {
        KVXBlobRef r = blobs_->StoreSmall(0, Entry(2, seed));
        stored.emplace_back(r, seed++);
    };
    for (int i = 0; i < 150; ++i) store();
    const int32_t pageNo = stored.front().first.PageNo;
    for (const auto& [r, s] : stored) ASSERT_EQ(r.PageNo, pageNo);
    for (size_t i = 0; i < stored.size(); i += 3) blobs_->DeleteStored(0, stored[i].first);
    std::erase_if(stored, [](const auto& e) { return e.first.PageNo == -1; });
    for (int i = 0; i < 40; ++i) store();
    std::set<std::pair<int32_t, int16_t>> ids;
    for (const auto& [r, s] : stored) {
        EXPECT_TRUE(ids.insert({r.PageNo, r.EntryId}).second) << "id " << r.EntryId << " given twice";
        EXPECT_TRUE(SameBytes(Entry(2, s), *blobs_->LoadStored(0, r))) << "entry " << r.EntryId;
    }
}

// Several entries removed in one pass leave the page byte for byte as removing them one after
// the other does (survivors moved down, the freed tail zero); an id that is not there, or one
// given twice, leaves the page untouched.
TEST_F(BlobPagesTest, EntriesRemovedTogetherLeaveThePageAsSingleRemovalsDo) {
    Open(1024);
    // Values of different lengths, so that a wrong move shows; ids 0..7 on one page.
    std::vector<KVXBlobRef> refs;
    for (int32_t i = 0; i < 8; ++i) refs.push_back(blobs_->StoreSmall(0, Entry(10 + 13 * i, static_cast<uint8_t>(i))));
    const int32_t pageNo = refs[0].PageNo;
    for (const KVXBlobRef& r : refs) ASSERT_EQ(r.PageNo, pageNo);
    TKVXPage* page = pm_->GetPage(0, pageNo, KVXPageType::TableBlob);
    const std::vector<uint8_t> original(page->Data(), page->Data() + page->DataSize());
    const auto restore = [&] { std::memcpy(page->Data(), original.data(), original.size()); };
    const auto bytes = [&] { return std::vector<uint8_t>(page->Data(), page->Data() + page->DataSize()); };
    const std::vector<std::vector<int16_t>> removals = {{0, 1}, {3, 7}, {1, 4, 6}, {0, 2, 3, 5, 7}, {0, 1, 2, 3, 4, 5, 6, 7}};
    for (const std::vector<int16_t>& ids : removals) {
        SCOPED_TRACE(::testing::PrintToString(ids));
        restore();
        int32_t freedOneByOne = 0;
        for (int16_t id : ids) freedOneByOne += TKVXSmallBlobPage(page).RemoveEntry(id);
        const std::vector<uint8_t> oneByOne = bytes();
        restore();
        EXPECT_EQ(TKVXSmallBlobPage(page).RemoveEntries(ids.data(), static_cast<int32_t>(ids.size())), freedOneByOne);
        EXPECT_EQ(bytes(), oneByOne);
    }
    for (const std::vector<int16_t>& ids : std::vector<std::vector<int16_t>>{{2, 9}, {4, 4}}) {
        SCOPED_TRACE(::testing::PrintToString(ids));
        restore();
        EXPECT_EQ(NativeErrorOf([&] { TKVXSmallBlobPage(page).RemoveEntries(ids.data(), 2); }), 20171);
        EXPECT_EQ(bytes(), original);
    }
    restore();
    pm_->ReleasePage(page);
}

// A delete in a transaction puts the removal of a small value off until the commit: a rollback
// keeps every value; the commit removes them, with the page index counting what is left; a
// reference to an entry that is not there fails the commit, and the rollback after it leaves
// the other values whole; the last values of a page free it.
TEST_F(BlobPagesTest, RemovalsPutOffUntilTheCommitGoThenOrNotAtAll) {
    Open(1024);
    std::vector<KVXBlobRef> refs;
    for (int32_t i = 0; i < 5; ++i) refs.push_back(blobs_->StoreSmall(0, Entry(100, static_cast<uint8_t>(i))));
    const int32_t pageNo = refs[0].PageNo;
    for (const KVXBlobRef& r : refs) ASSERT_EQ(r.PageNo, pageNo);
    pm_->Commit(0);
    const auto usage = [&] {
        TKVXKeyPath path;
        return blobs_->PageIndex.FindPage(0, pageNo, path) ? int32_t{blobs_->PageIndex.UsageAt(0, path)} : -1;
    };
    const int32_t full = usage();
    const auto deleteLater = [&](KVXBlobRef ref) {
        blobs_->SetFieldRef(record_.data(), 1, ref);
        RecordSetFieldNull(record_.data(), 1, false);
        blobs_->DeleteRecordBlobs(0, record_.data(), true);
        EXPECT_FALSE(blobs_->FieldRef(record_.data(), 1).HasStoredValue());
    };
    const auto readable = [&](size_t i) {
        return NativeErrorOf([&] { EXPECT_TRUE(SameBytes(Entry(100, static_cast<uint8_t>(i)), *blobs_->LoadStored(0, refs[i]))); }) == 0;
    };

    deleteLater(refs[0]);
    deleteLater(refs[1]);
    pm_->PageManagerRollback(0);
    EXPECT_FALSE(blobs_->HasDeferredChanges());
    EXPECT_FALSE(pm_->SessionHasChanges(0));
    pm_->Commit(0);
    for (size_t i = 0; i < refs.size(); ++i) EXPECT_TRUE(readable(i)) << "after the rollback: " << i;

    deleteLater(refs[0]);
    deleteLater(refs[1]);
    pm_->Commit(0);
    EXPECT_FALSE(readable(0));
    EXPECT_FALSE(readable(1));
    for (size_t i = 2; i < refs.size(); ++i) EXPECT_TRUE(readable(i)) << "after the commit: " << i;
    EXPECT_EQ(usage(), full - 2 * (KVXBlobEntryHeader::Size + 100));

    KVXBlobRef missing = refs[2];
    missing.EntryId = 77;
    deleteLater(refs[3]);
    deleteLater(missing);
    EXPECT_EQ(NativeErrorOf([&] { pm_->Commit(0); }), 20171);
    EXPECT_TRUE(pm_->SessionHasChanges(0));
    pm_->PageManagerRollback(0);
    EXPECT_FALSE(pm_->SessionHasChanges(0));
    for (size_t i = 2; i < refs.size(); ++i) EXPECT_TRUE(readable(i)) << "after the failed commit: " << i;

    for (size_t i = 2; i < refs.size(); ++i) deleteLater(refs[i]);
    pm_->Commit(0);
    EXPECT_EQ(usage(), -1) << "the emptied page left the index";
    EXPECT_FALSE(pm_->FreeSpaceManager->IsPageUsed(pageNo));
}

TEST_F(BlobPagesTest, LargeValuePageListsAreFreedOnceEach) {
    Open(512);
    // (stored length, whether the list starts on a page of its own)
    struct Case {
        int64_t length;
        bool listOnNewPage;
    };
    const int32_t first = D - kKVXLargeBlobDataOffset;
    for (Case c : {Case{first + D, true}, Case{first + D - 3, false}, Case{first + D - 1, false},
                   Case{first + 300 * int64_t{D}, true}, Case{first + 300 * int64_t{D} + 5, false}}) {
        SCOPED_TRACE(c.length);
        KVXBlobCacheEntry e = Entry(static_cast<int32_t>(c.length), 3);
        const int32_t newBefore = NewCount();
        const size_t freedBefore = Freed().size();
        KVXBlobRef ref = blobs_->StoreLarge(0, e);
        std::vector<int32_t> pages;
        blobs_->StoredPages(0, ref, pages);
        std::set<int32_t> unique(pages.begin(), pages.end());
        EXPECT_EQ(unique.size(), pages.size());
        // The store takes exactly the pages the value occupies: none left over to give back.
        EXPECT_EQ(NewCount() - newBefore, static_cast<int32_t>(pages.size()));
        EXPECT_EQ(Freed().size(), freedBefore);
        const int64_t dataPages = 1 + (c.length - first + D - 1) / D;
        const int64_t listPages = static_cast<int64_t>(pages.size()) - dataPages;
        if (c.listOnNewPage) {
            EXPECT_GE(listPages, 1);
        }
        if (dataPages * 4 > D) {
            EXPECT_GE(listPages, 2) << "a long list continues over linked pages";
        }
        EXPECT_TRUE(SameBytes(e, *blobs_->LoadStored(0, ref)));
        const size_t before = Freed().size();
        blobs_->DeleteStored(0, ref);
        std::vector<int32_t> freed = Freed();
        std::vector<int32_t> now(freed.begin() + static_cast<long>(before), freed.end());
        std::sort(now.begin(), now.end());
        std::sort(pages.begin(), pages.end());
        EXPECT_EQ(now, pages);
        pm_->Commit(0);
    }
}

TEST_F(BlobPagesTest, AFailedCommitThatFreesALargeValueGivesItsPagesBack) {
    // The value's pages keep no copy of their stored bytes: the journal of the commit that frees
    // them reads what the file holds. Once that commit is undone, the value is whole and its
    // pages are in use again, on the file's maps too: another value gets pages of its own.
    Open(512);
    const KVXBlobCacheEntry e = Entry(20 * D, 4);
    const KVXBlobRef ref = blobs_->StoreValue(0, e);
    pm_->Commit(0);
    std::vector<int32_t> pages;
    blobs_->StoredPages(0, ref, pages);
    std::vector<uint8_t> copy(pm_->PageSize);
    for (int32_t p : pages) EXPECT_FALSE(pm_->CopyStoredBytes(p, copy.data())) << "page " << p;
    KVXBlobRef gone = ref;
    blobs_->DeleteStored(0, gone);
    // The writes of the commit: the journal, the header, then the freed pages' stamps.
    int writes = 0;
    pm_->BeforeWrite = [&] {
        if (++writes == 8) RaiseKVX(10469, "refused");
    };
    EXPECT_EQ(NativeErrorOf([&] { pm_->Commit(0); }), 10469);
    pm_->BeforeWrite = nullptr;
    EXPECT_TRUE(SameBytes(e, *blobs_->LoadStored(0, ref)));

    // From the file alone: a new page manager reads the maps from it.
    EXPECT_FALSE(Reopen());
    const KVXBlobCacheEntry other = Entry(20 * D, 9);
    const KVXBlobRef otherRef = blobs_->StoreValue(0, other);
    pm_->Commit(0);
    std::vector<int32_t> otherPages;
    blobs_->StoredPages(0, otherRef, otherPages);
    for (int32_t p : otherPages)
        EXPECT_EQ(std::find(pages.begin(), pages.end(), p), pages.end()) << "page " << p << " given twice";
    EXPECT_TRUE(SameBytes(e, *blobs_->LoadStored(0, ref)));
    EXPECT_TRUE(SameBytes(other, *blobs_->LoadStored(0, otherRef)));
}

TEST_F(BlobPagesTest, EntryId255ReadsEitherKind) {
    Open(512);
    KVXBlobCacheEntry big = Entry(3 * D, 5);
    KVXBlobRef large = blobs_->StoreLarge(0, big);
    large.EntryId = KVXBlobRef::AmbiguousEntryId;
    EXPECT_TRUE(blobs_->LooksLarge(0, large));
    EXPECT_TRUE(SameBytes(big, *blobs_->LoadStored(0, large)));

    KVXBlobCacheEntry small = Entry(40, 6);
    KVXBlobRef s = blobs_->StoreSmall(0, small);
    const uint8_t id255[2] = {255, 0};
    PokeData(s.PageNo, 2, id255, 2);
    s.EntryId = KVXBlobRef::AmbiguousEntryId;
    EXPECT_TRUE(SameBytes(small, *blobs_->LoadStored(0, s)));
    blobs_->DeleteStored(0, s);
    blobs_->DeleteStored(0, large);
    EXPECT_EQ(Freed().size(), 1u + 3u + 1u);
}

TEST_F(BlobPagesTest, CachedValuesRoundTripAndAnEmptyWriteDeletesTheStoredValue) {
    Open(512);
    RecordSetFieldNull(record_.data(), 1, true);
    std::vector<uint8_t> value(3000);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 13);
    WriteField(value);
    EXPECT_FALSE(RecordFieldIsNull(record_.data(), 1));
    EXPECT_EQ(ReadField(), value) << "a value written but not yet stored reads back";
    blobs_->SaveRecordBlobs(0, record_.data());
    KVXBlobRef ref = blobs_->FieldRef(record_.data(), 1);
    EXPECT_EQ(ref.EntryId, -1);
    EXPECT_EQ(ref.CacheLink, 0u);
    EXPECT_EQ(blobs_->CacheEntryCount(), 0);
    EXPECT_EQ(ReadField(), value) << "and from its pages";
    blobs_->FreeFieldCache(record_.data(), 1, false);

    WriteField({});
    EXPECT_TRUE(RecordFieldIsNull(record_.data(), 1));
    blobs_->SaveRecordBlobs(0, record_.data());
    ref = blobs_->FieldRef(record_.data(), 1);
    EXPECT_EQ(ref.PageNo, -1);
    EXPECT_EQ(ref.EntryId, -1);
    EXPECT_EQ(Freed().size(), 7u) << "7 data pages; the list shares the last";
}

TEST_F(BlobPagesTest, AClosingStreamHandsItsBytesToTheCacheAndAnOpenOneKeepsThem) {
    Open(512);
    std::vector<uint8_t> value(5000);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 7 + 1);
    KVXBlobStreamDescriptor d;
    d.PlainSize = static_cast<int64_t>(value.size());
    d.BlockCount = 1;
    for (const bool take : {false, true}) {
        SCOPED_TRACE(take ? "taken" : "copied");
        TKVXTemporaryStream stream;
        stream.Write(value.data(), static_cast<int32_t>(value.size()));
        blobs_->CacheBlobStream(record_.data(), 1, true, d, stream, take);
        EXPECT_EQ(stream.GetSize(), take ? 0 : static_cast<int64_t>(value.size()));
        // The stream's bytes may go: the cached value is its own.
        stream.SetSize(0);
        EXPECT_EQ(ReadField(), value);
        blobs_->SaveRecordBlobs(0, record_.data());
        blobs_->FreeFieldCache(record_.data(), 1, true);
        EXPECT_EQ(ReadField(), value) << "and from its pages";
        blobs_->FreeFieldCache(record_.data(), 1, true);
    }
}

// A whole value cached without a stream is the entry an uncompressed stream of the same bytes
// leaves: block count, plain size, stored bytes and the field's null bit, replacing the field's
// earlier entry; and it is stored as that one is.
TEST_F(BlobPagesTest, AWholeValueCachesAsAnUncompressedStreamOfItDoes) {
    Open(512);
    for (const size_t size : {size_t{0}, size_t{1}, size_t{300}, size_t{5000}}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> value(size);
        for (size_t i = 0; i < size; ++i) value[i] = static_cast<uint8_t>(i * 13 + size);
        // Something cached before, which either write replaces.
        WriteField({1, 2, 3});
        {
            TKVXTemporaryStream working(true);
            KVXBlobStreamDescriptor d;
            TKVXCompressedBLOBStream compressed(working, true, d);
            if (size > 0) StreamWriteExact(value.data(), static_cast<int32_t>(size), compressed, 20163);
            blobs_->CacheBlobStream(record_.data(), 1, true, compressed.Descriptor(), working, true);
        }
        const bool streamedNull = RecordFieldIsNull(record_.data(), 1);
        KVXBlobCacheEntry streamed;
        const KVXBlobCacheEntry* s = blobs_->FieldCache(record_.data(), 1);
        ASSERT_NE(s, nullptr);
        streamed.BlockCount = s->BlockCount;
        streamed.PlainSize = s->PlainSize;
        streamed.StoredLength = s->StoredLength;
        if (s->StoredLength > 0) {
            streamed.StoredBytes = MakeKVXBlock(s->StoredLength, false);
            std::memcpy(streamed.StoredBytes.get(), s->StoredBytes.get(), static_cast<size_t>(s->StoredLength));
        }
        const bool streamedModified = s->Modified;

        WriteField({1, 2, 3});
        RecordSetFieldNull(record_.data(), 1, !streamedNull);
        blobs_->CachePlainValue(record_.data(), 1, value.data(), static_cast<int32_t>(size));
        EXPECT_EQ(blobs_->CacheEntryCount(), 1) << "the earlier entry went";
        EXPECT_EQ(RecordFieldIsNull(record_.data(), 1), streamedNull);
        EXPECT_EQ(RecordFieldIsNull(record_.data(), 1), size == 0);
        const KVXBlobCacheEntry* plain = blobs_->FieldCache(record_.data(), 1);
        ASSERT_NE(plain, nullptr);
        EXPECT_TRUE(SameBytes(*plain, streamed));
        EXPECT_EQ(plain->Modified, streamedModified);
        blobs_->SaveRecordBlobs(0, record_.data());
        blobs_->FreeFieldCache(record_.data(), 1, true);
        EXPECT_EQ(ReadField(), value) << "from its pages";
        blobs_->FreeFieldCache(record_.data(), 1, true);
    }
}

// Whole values saved one after another, of the same length and of others (small and large),
// each keep their own bytes: in the cache before the save and on their pages after it.
TEST_F(BlobPagesTest, WholeValuesSavedInTurnKeepTheirOwnBytes) {
    Open(512);
    std::vector<KVXBlobRef> refs;
    std::vector<std::vector<uint8_t>> values;
    const size_t sizes[] = {300, 300, 300, 5000, 5000, 300, 0, 300};
    for (size_t k = 0; k < std::size(sizes); ++k) {
        SCOPED_TRACE(k);
        std::vector<uint8_t> value(sizes[k]);
        for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 31 + k * 7 + 1);
        std::fill(record_.begin(), record_.end(), 0);
        blobs_->CachePlainValue(record_.data(), 1, value.data(), static_cast<int32_t>(value.size()));
        EXPECT_EQ(ReadField(), value) << "cached";
        std::vector<KVXBlobSavedField> undo;
        blobs_->SaveRecordBlobs(0, record_.data(), &undo);
        blobs_->FinishSave(record_.data(), undo, true);
        refs.push_back(blobs_->FieldRef(record_.data(), 1));
        values.push_back(value);
    }
    EXPECT_EQ(blobs_->CacheEntryCount(), 0);
    for (size_t k = 0; k < refs.size(); ++k) {
        SCOPED_TRACE(k);
        if (values[k].empty()) {
            EXPECT_FALSE(refs[k].HasStoredValue());
            continue;
        }
        std::unique_ptr<KVXBlobCacheEntry> stored = blobs_->LoadStored(0, refs[k]);
        ASSERT_EQ(stored->StoredLength, static_cast<int32_t>(values[k].size()));
        EXPECT_EQ(0, std::memcmp(stored->StoredBytes.get(), values[k].data(), values[k].size()));
    }
}

TEST_F(BlobPagesTest, AFailedSaveGivesTheBufferItsValueBack) {
    Open(512);
    WriteField(std::vector<uint8_t>(100, 7));
    const KVXBlobRef before = blobs_->FieldRef(record_.data(), 1);
    std::vector<KVXBlobSavedField> undo;
    blobs_->SaveRecordBlobs(0, record_.data(), &undo);
    EXPECT_EQ(blobs_->CacheEntryCount(), 0);
    blobs_->FinishSave(record_.data(), undo, false);
    KVXBlobRef after = blobs_->FieldRef(record_.data(), 1);
    EXPECT_EQ(after.PageNo, before.PageNo);
    ASSERT_NE(blobs_->FieldCache(record_.data(), 1), nullptr);
    EXPECT_TRUE(blobs_->FieldCache(record_.data(), 1)->Modified) << "still to be stored";
    EXPECT_EQ(ReadField(), std::vector<uint8_t>(100, 7));
    // A stale copy of the buffer names an entry that is gone: it is ignored.
    std::vector<uint8_t> copy = record_;
    blobs_->FreeFieldCache(record_.data(), 1, true);
    blobs_->FreeFieldCache(copy.data(), 1, true);
    EXPECT_EQ(blobs_->CacheEntryCount(), 0);
}

TEST_F(BlobPagesTest, ClosingWithUnreleasedValuesIsReported) {
    Open(512);
    WriteField({1, 2, 3});
    EXPECT_EQ(NativeErrorOf([&] { blobs_->Close(); }), 20150);
    EXPECT_EQ(blobs_->CacheEntryCount(), 0);
}

// Each case damages a stored value; reading and deleting it must raise an engine error.
TEST_F(BlobPagesTest, DamagedPagesGiveEngineErrors) {
    Open(512);
    struct Damage {
        const char* name;
        bool large;
        std::function<void(BlobPagesTest&, KVXBlobRef&, const std::vector<int32_t>&)> apply;
    };
    auto putI32 = [](BlobPagesTest& t, int32_t page, int32_t offset, int32_t v) {
        uint8_t raw[4];
        kvxle::PutI32(raw, v);
        t.PokeData(page, offset, raw, 4);
    };
    auto putI64 = [](BlobPagesTest& t, int32_t page, int32_t offset, int64_t v) {
        uint8_t raw[8];
        kvxle::PutU64(raw, static_cast<uint64_t>(v));
        t.PokeData(page, offset, raw, 8);
    };
    const std::vector<Damage> cases = {
        {"count beyond the entries", false,
         [](BlobPagesTest& t, KVXBlobRef& r, auto&) { const uint8_t c[2] = {0xFF, 0x7F}; t.PokeData(r.PageNo, 0, c, 2); }},
        {"negative stored length", false, [&](BlobPagesTest& t, KVXBlobRef& r, auto&) { putI64(t, r.PageNo, 2 + 6, -5); }},
        {"stored length past the page", false,
         [&](BlobPagesTest& t, KVXBlobRef& r, auto&) { putI64(t, r.PageNo, 2 + 6, 1LL << 40); }},
        {"unknown entry id", false, [](BlobPagesTest&, KVXBlobRef& r, auto&) { r.EntryId = 77; }},
        {"reference beyond the file", false, [](BlobPagesTest&, KVXBlobRef& r, auto&) { r.PageNo = 1 << 28; }},
        {"reference to a page of another type", false, [](BlobPagesTest&, KVXBlobRef& r, auto&) { r.PageNo = 2; }},
        {"large: stored length too big for its list", true,
         [&](BlobPagesTest& t, KVXBlobRef& r, auto&) { putI64(t, r.PageNo, 6, 1LL << 31); }},
        {"large: locator count", true, [&](BlobPagesTest& t, KVXBlobRef& r, auto&) { putI32(t, r.PageNo, 22 + 6, 1000000); }},
        {"large: locator offset", true,
         [&](BlobPagesTest& t, KVXBlobRef& r, auto&) { const uint8_t o[2] = {3, 0}; t.PokeData(r.PageNo, 22 + 4, o, 2); }},
        {"large: listed page beyond the file", true,
         [&](BlobPagesTest& t, KVXBlobRef&, const std::vector<int32_t>& pages) {
             // The list's second entry, in the list's first page.
             putI32(t, pages.back(), 4, 1 << 28);
         }},
        {"large: a page listed twice", true,
         [&](BlobPagesTest& t, KVXBlobRef& r, const std::vector<int32_t>& pages) { putI32(t, pages.back(), 4, r.PageNo); }},
        {"large: list chain loops", true,
         [&](BlobPagesTest& t, KVXBlobRef&, const std::vector<int32_t>& pages) {
             TKVXPage* p = t.pm_->GetPage(0, pages.back(), KVXPageType::Any);
             p->SetNextPage(pages.back());
             p->Dirty = true;
             t.pm_->ReleasePage(p);
         }},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        // Large: 200 data pages, whose list (800 bytes) starts on a page of its own and goes on
        // over a second page.
        KVXBlobCacheEntry e = Entry(c.large ? D - kKVXLargeBlobDataOffset + 199 * D : 30, 4);
        KVXBlobRef ref = blobs_->StoreValue(0, e);
        std::vector<int32_t> pages;
        blobs_->StoredPages(0, ref, pages);
        if (c.large) {
            ASSERT_EQ(pages.size(), 202u);
            pages.pop_back(); // the list's first page is the one before last
        }
        pm_->Commit(0);
        c.apply(*this, ref, pages);
        EXPECT_NE(NativeErrorOf([&] { blobs_->LoadStored(0, ref); }), 0);
        KVXBlobRef copy = ref;
        EXPECT_NE(NativeErrorOf([&] { blobs_->DeleteStored(0, copy); }), 0);
        pm_->PageManagerRollback(0);
    }
}

} // namespace
