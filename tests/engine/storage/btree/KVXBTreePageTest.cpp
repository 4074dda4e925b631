// Node pages: the stored bytes, where pages split, the key-length limit, and trees whose pages
// were damaged on disk.
#include "BTreeTestSupport.h"

#include <algorithm>

using namespace btreetest;

namespace {

constexpr int32_t kSession = 0;

// A record index over one text column; its stored key is one byte longer than the column.
class TextTree {
public:
    TextTree(uint16_t pageSize, int32_t columnBytes, int32_t maxIndexed = 10000)
        : pm(pageSize, 40), table({{"K", btString, columnBytes}}) {
        keyRef.Init({KVXKeyColumnDef{"K", false, false, maxIndexed}}, &table);
        keyRef.LeafValueSize = 6;
    }

    // Separate from the constructor, so key sizes can be checked before any page exists. It does
    // not call CheckFitsPage; a key that is too long is refused by the page calls themselves.
    void Create() {
        TKVXBTreePagePtr root = TKVXBTreePage::Create(&pm, &keyRef, kSession);
        rootNo = root->PageNo();
        root->InitRootLeaf();
    }
    TKVXBTreePagePtr Root() { return TKVXBTreePage::Load(&pm, &keyRef, kSession, rootNo); }
    TKVXBTreePagePtr Load(int32_t pageNo) { return TKVXBTreePage::Load(&pm, &keyRef, kSession, pageNo); }

    void Insert(int i) {
        auto record = table.NewRecord();
        // Five digits with leading zeros keep text order equal to number order from 0 to 99999.
        // The number is also the page of the record ID, so it names one entry.
        table.SetText(record, 0, os::Format("%.5d", {i}));
        auto rid = Rid(i, 0);
        table.Put(rid.data(), record);
        std::vector<uint8_t> key(static_cast<size_t>(keyRef.KeySize));
        keyRef.BuildKey(record.data(), key.data());
        TKVXKeyPath path;
        Root()->InsertEntry(kSession, key.data(), path, rid.data());
    }
    bool Delete(int i) {
        auto record = table.NewRecord();
        table.SetText(record, 0, os::Format("%.5d", {i}));
        auto rid = Rid(i, 0);
        std::vector<uint8_t> key(static_cast<size_t>(keyRef.KeySize));
        keyRef.BuildKey(record.data(), key.data());
        TKVXKeyPath path;
        return Root()->DeleteEntry(kSession, key.data(), path, rid.data());
    }
    int64_t CountByWalk() {
        TKVXKeyPath path;
        int64_t n = 0;
        for (bool ok = Root()->First(kSession, path); ok; ok = BTreeNext(&pm, &keyRef, kSession, path, 20069, 20070))
            ++n;
        return n;
    }
    void Check() {
        TKVXKeyPath path;
        Root()->CheckIntegrity(kSession, path);
    }

    MemoryPageManager pm;
    RecordTable table;
    TKVXRecordKeyRef keyRef;
    int32_t rootNo = -1;
};

TEST(BTreePage, NewRootLeafGoldenBytes) {
    TextTree t(4096, 22); // key of 23 bytes
    t.Create();
    t.pm.Commit(kSession);
    const uint8_t want[18] = {0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF, 0x01, 0x00, 0x17, 0x00, 0x00, 0x00, 0x00, 0x00};
    // Compared in the store after a commit, not in the cached page, so the test fixes the form on
    // disk. StoredData starts at the page's data, while the type checked next is read from the
    // page header in front of it.
    EXPECT_TRUE(std::equal(want, want + 18, t.pm.StoredData(t.rootNo)));
    EXPECT_EQ(kvxle::GetI16(t.pm.Store[static_cast<size_t>(t.rootNo)].data() + KVXPageHeader::TypeOffset), 12);
}

TEST(BTreePage, LeafOf4056BytesSplitsAtEntry140IntoTwoHalves) {
    TextTree t(4096, 22); // 29-byte leaf entries, 27-byte node entries
    t.Create();
    // After the 18-byte node header 4038 bytes are left, room for 139 entries of 29 bytes; the
    // insert after this loop is the one that splits.
    for (int i = 0; i < 139; ++i) t.Insert(i);
    {
        TKVXBTreePagePtr root = t.Root();
        EXPECT_EQ(root->IsLeaf(), 1);
        EXPECT_EQ(root->EntryCount(), 139);
    }
    t.Insert(139);
    TKVXBTreePagePtr root = t.Root();
    // The root keeps its page number: both halves go to other pages and the root becomes their
    // parent, so rootNo stays valid.
    ASSERT_EQ(root->PageNo(), t.rootNo);
    ASSERT_EQ(root->IsLeaf(), 0);
    ASSERT_EQ(root->EntryCount(), 2);
    EXPECT_EQ(std::count(root->EntryKey(0), root->EntryKey(0) + 23, 0), 23) << "entry 0 of a new root has a zero key";
    TKVXBTreePagePtr left = t.Load(root->NodeController.ChildAt(0));
    TKVXBTreePagePtr right = t.Load(root->NodeController.ChildAt(1));
    EXPECT_EQ(left->EntryCount(), 70);
    EXPECT_EQ(right->EntryCount(), 70);
    EXPECT_EQ(left->IsRoot() + right->IsRoot(), 0);
    EXPECT_EQ(left->PrevPageNo(), -1);
    EXPECT_EQ(left->NextPageNo(), right->PageNo());
    EXPECT_EQ(right->PrevPageNo(), left->PageNo());
    EXPECT_EQ(right->NextPageNo(), -1);
    EXPECT_TRUE(std::equal(right->EntryKey(0), right->EntryKey(0) + 23, root->EntryKey(1)));

    // A node of the same key holds 149 entries of 27 bytes.
    TKVXBTreePagePtr node = TKVXBTreePage::Create(&t.pm, &t.keyRef, kSession);
    // Only the header is filled in, which is enough for the size checks. 18 + 149 x 27 = 4041
    // leaves 15 bytes, too few for another entry but still within the page.
    node->SetKeySize(23);
    node->SetEntryCount(149);
    EXPECT_EQ(node->EntrySize(), 27);
    EXPECT_FALSE(node->NodeController.IsOverfull());
    EXPECT_FALSE(node->NodeController.HasRoomForEntry());
}

TEST(BTreePage, FiveEntriesSplitTwoAndThree) {
    TextTree t(40 + 18 + 4 * 29, 22); // four leaf entries fit, the fifth splits
    t.Create();
    for (int i = 0; i < 5; ++i) t.Insert(i);
    TKVXBTreePagePtr root = t.Root();
    ASSERT_EQ(root->EntryCount(), 2);
    EXPECT_EQ(t.Load(root->NodeController.ChildAt(0))->EntryCount(), 2);
    EXPECT_EQ(t.Load(root->NodeController.ChildAt(1))->EntryCount(), 3);
}

TEST(BTreePage, KeysTooLongForTwoEntriesPerPageAreRefused) {
    // On 4056 data bytes: 18 + 2 x (2013 + 6) = 4056 is the longest key that still splits.
    TextTree longest(4096, 2012);
    EXPECT_EQ(longest.keyRef.KeySize, 2013);
    EXPECT_EQ(longest.keyRef.MaxKeySizeFor(4056), 2013);
    longest.Create();
    // 17 and 40 share no factor, so this visits 0 to 39 once each in a scattered order. With two
    // entries to a leaf at most, they need at least 20 leaves.
    for (int i = 0; i < 40; ++i) longest.Insert((i * 17) % 40);
    EXPECT_NO_THROW(longest.Check());
    EXPECT_EQ(longest.CountByWalk(), 40);
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(longest.Delete(i));
    longest.pm.Commit(kSession);
    EXPECT_EQ(longest.pm.PagesInUse(), 1);

    // One byte more: 18 + 2 x (2014 + 6) = 4058 exceeds the 4056 data bytes. Create refuses the
    // key as well, without CheckFitsPage being called first.
    TextTree tooLong(4096, 2013);
    ExpectNative(kKVXErrIndexKeyTooLong, [&] { tooLong.keyRef.CheckFitsPage(tooLong.pm.PageDataSize); });
    ExpectNative(kKVXErrIndexKeyTooLong, [&] { tooLong.Create(); });

    // The same column indexed by a leading part is fine.
    TextTree truncated(4096, 2013, 20);
    EXPECT_EQ(truncated.keyRef.KeySize, 23);
    EXPECT_NO_THROW(truncated.Create());
}

TEST(BTreePage, DamagedNodeHeadersRaiseEngineErrors) {
    TextTree t(4096, 22);
    t.Create();
    for (int i = 0; i < 140; ++i) t.Insert(i);
    t.pm.Commit(kSession);
    // 140 entries make two leaves, and this is the left one, with numbers 0 to 69.
    const int32_t leaf = t.Root()->NodeController.ChildAt(0);
    struct Damage {
        const char* Name;
        int32_t Offset;
        std::vector<uint8_t> Bytes;
    };
    const Damage damages[] = {
        {"entry count beyond the page", KVXBTreeNodeHeader::EntryCountOffset, {0xFF, 0xFF}},
        {"key size of another tree", KVXBTreeNodeHeader::KeySizeOffset, {24, 0}},
        {"leaf flag neither 0 nor 1", KVXBTreeNodeHeader::IsLeafOffset, {7}},
        {"entries offset beyond the page", KVXBTreeNodeHeader::EntriesOffsetOffset, {0xA0, 0x0F}},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.Name);
        // The cached page goes first, so that the next load reads the damaged bytes from the
        // store.
        t.pm.DropCache();
        uint8_t* stored = t.pm.StoredData(leaf) + d.Offset;
        std::vector<uint8_t> saved(stored, stored + d.Bytes.size());
        std::copy(d.Bytes.begin(), d.Bytes.end(), stored);
        ExpectNative(kKVXErrIndexPageDamaged, [&] {
            TKVXKeyPath path;
            t.Root()->First(kSession, path);
        });
        ExpectNative(kKVXErrIndexPageDamaged, [&] { t.Check(); });
        ExpectNative(kKVXErrIndexPageDamaged, [&] { t.Insert(5); }); // a key of the damaged leaf
        // The failed insert is rolled back and the cache emptied before the good bytes return;
        // otherwise the walk below might meet the damaged copy. The count of 140 then shows that
        // the failed insert added nothing.
        t.pm.PageManagerRollback(kSession);
        t.pm.DropCache();
        std::copy(saved.begin(), saved.end(), stored);
        EXPECT_EQ(t.CountByWalk(), 140);
    }
}

class LinkDamage : public testing::Test {
protected:
    LinkDamage() : pm_(256, 40), table_({{"K", btInteger, 4}}) {
        keyRef_.Init({KVXKeyColumnDef{"K", false, false, 20}}, &table_);
        keyRef_.LeafValueSize = 6;
        TKVXBTreePagePtr root = TKVXBTreePage::Create(&pm_, &keyRef_, kSession);
        root->InitRootLeaf();
        root_ = root->PageNo();
        root.reset();
        // At most 18 entries of 11 bytes fit a 256-byte page, so 400 of them give at least 23
        // leaves. The records are not put into table_: integer keys are stored whole and are
        // compared without them.
        for (int i = 0; i < 400; ++i) {
            auto record = table_.NewRecord();
            table_.SetInt(record, 0, i);
            uint8_t key[5];
            keyRef_.BuildKey(record.data(), key);
            TKVXKeyPath path;
            Root()->InsertEntry(kSession, key, path, Rid(i, 0).data());
        }
        pm_.Commit(kSession);
        // The leaves in key order.
        TKVXKeyPath path;
        for (bool ok = Root()->First(kSession, path); ok; ok = BTreeNext(&pm_, &keyRef_, kSession, path, 1, 2)) {
            const int32_t page = path.Levels[path.Count - 1].PageNo;
            if (leaves_.empty() || leaves_.back() != page) leaves_.push_back(page);
        }
        pm_.DropCache();
    }
    TKVXBTreePagePtr Root() { return TKVXBTreePage::Load(&pm_, &keyRef_, kSession, root_); }
    // Writes into the stored page and empties the cache, so the damage is seen at the next load.
    // The offset counts from the page's data.
    void Store(int32_t page, int32_t offset, int32_t value) {
        kvxle::PutI32(pm_.StoredData(page) + offset, value);
        pm_.DropCache();
    }

    MemoryPageManager pm_;
    RecordTable table_;
    TKVXRecordKeyRef keyRef_;
    int32_t root_ = -1;
    std::vector<int32_t> leaves_;
};

TEST_F(LinkDamage, LeafLinkCyclesEndWalksWithAnError) {
    ASSERT_GT(leaves_.size(), 6u);
    uint8_t value[6];
    // Ranks count from 1: rank 400 holds record 399, and in the sound tree rank 401 is refused at
    // the end of the chain.
    BTreeValueAtRank(&pm_, &keyRef_, kSession, root_, 400, value);
    EXPECT_EQ(kvxle::GetI32(value), 399);
    ExpectNative(20075, [&] { BTreeValueAtRank(&pm_, &keyRef_, kSession, root_, 401, value); });

    // The last leaf leads back to the first: a walk to the right would never end.
    Store(leaves_.back(), KVXBTreeNodeHeader::NextPageNoOffset, leaves_.front());
    // The same call now meets no end of the chain, so the walk itself must notice that it is going
    // round; the different error number tells the two cases apart.
    ExpectNative(kKVXErrIndexChainDamaged, [&] { BTreeValueAtRank(&pm_, &keyRef_, kSession, root_, 401, value); });

    // The second leaf names itself as its left neighbour.
    Store(leaves_[1], KVXBTreeNodeHeader::PrevPageNoOffset, leaves_[1]);
    TKVXKeyPath path;
    // Last goes down from the root and needs no link to the left, so it still succeeds.
    // BTreeLeafRank then goes left from there and can get no further than the second leaf.
    ASSERT_TRUE(Root()->Last(kSession, path));
    ExpectNative(kKVXErrIndexChainDamaged, [&] { BTreeLeafRank(&pm_, &keyRef_, kSession, path); });
    ExpectNative(20033, [&] {
        TKVXKeyPath p;
        Root()->CheckIntegrity(kSession, p);
    });
}

TEST_F(LinkDamage, ChildPointingBackToTheRootEndsDescents) {
    TKVXBTreePagePtr root = Root();
    ASSERT_EQ(root->IsLeaf(), 0);
    const int32_t n = root->EntryCount();
    uint8_t self[4];
    kvxle::PutI32(self, root_);
    // The last child becomes the root itself, in the loaded page only and without a commit. Last
    // follows that child back to the root again and again until the path takes no more levels.
    root->SetEntryValue(n - 1, self);
    TKVXKeyPath path;
    ExpectNative(kKVXErrKeyPathTooDeep, [&] { root->Last(kSession, path); });
    ExpectNative(20032, [&] { root->FreeTree(kSession, true); });
    // Two error numbers are accepted here, so the check is written out instead of using
    // ExpectNative, which is given one.
    try {
        TKVXKeyPath p;
        root->CheckIntegrity(kSession, p);
        ADD_FAILURE() << "a cycle passed the consistency check";
    } catch (const EKVXException& e) {
        EXPECT_TRUE(e.NativeError == 20032 || e.NativeError == 20034) << e.what();
    }
    root.reset();
    pm_.PageManagerRollback(kSession);
}

// A page-index tree (6-byte leaf entries, 673 to a full 4056-byte leaf) with an exactly full
// leaf on each side of a leaf holding one entry.
TEST(BTreePage, EmptiedLeafBetweenFullNeighboursIsMerged) {
    MemoryPageManager pm(4096, 40);
    TKVXPageKeyRef keyRef;
    auto key = [](int32_t v) {
        std::vector<uint8_t> k(4);
        kvxle::PutI32(k.data(), v);
        return k;
    };
    const uint8_t one[2] = {1, 0};
    auto makeLeaf = [&](int32_t first, int32_t count) {
        TKVXBTreePagePtr leaf = TKVXBTreePage::Create(&pm, &keyRef, kSession);
        leaf->InitRootLeaf();
        leaf->SetIsRoot(0);
        // Inserting by position in ascending order builds a sorted leaf directly, without a
        // descent from a root.
        for (int32_t i = 0; i < count; ++i) leaf->LeafController.InsertEntryAt(key(first + i).data(), one, i);
        return leaf;
    };
    TKVXBTreePagePtr root = TKVXBTreePage::Create(&pm, &keyRef, kSession);
    root->InitRootLeaf();
    TKVXBTreePagePtr a = makeLeaf(0, 673), x = makeLeaf(1000, 1), b = makeLeaf(2000, 673);
    // 673 x 6 is exactly the 4038 bytes after the node header, so the leaf cannot take one more
    // entry, yet it is not overfull.
    ASSERT_FALSE(a->LeafController.HasRoomForEntry());
    ASSERT_FALSE(a->LeafController.IsOverfull());
    a->SetNextPageNo(x->PageNo());
    x->SetPrevPageNo(a->PageNo());
    x->SetNextPageNo(b->PageNo());
    b->SetPrevPageNo(x->PageNo());
    // The root was set up as an empty leaf and must become an inner node before it gets children.
    root->SetIsLeaf(0);
    uint8_t child[4];
    const TKVXBTreePage* children[] = {a.get(), x.get(), b.get()};
    const int32_t separators[] = {0, 1000, 2000};
    for (int i = 0; i < 3; ++i) {
        kvxle::PutI32(child, children[i]->PageNo());
        root->NodeController.InsertEntryAt(i == 0 ? nullptr : key(separators[i]).data(), child, i);
    }
    // Kept because the handles are released before the deletion, which is to free this page.
    const int32_t xNo = x->PageNo();
    a.reset();
    x.reset();
    b.reset();
    TKVXKeyPath path;
    ASSERT_NO_THROW(root->CheckIntegrity(kSession, path));

    path.Clear();
    // Leaf x becomes empty here. It has nothing left to move into its full neighbours, so it can
    // merge although they have no room: the root keeps two children and 2 x 673 = 1346 entries
    // remain.
    ASSERT_TRUE(root->DeleteEntry(kSession, key(1000).data(), path, one));
    ASSERT_EQ(root->EntryCount(), 2);
    EXPECT_NE(root->NodeController.ChildAt(0), xNo);
    EXPECT_NE(root->NodeController.ChildAt(1), xNo);
    path.Clear();
    EXPECT_NO_THROW(root->CheckIntegrity(kSession, path));
    int count = 0;
    path.Clear();
    for (bool ok = root->First(kSession, path); ok; ok = BTreeNext(&pm, &keyRef, kSession, path, 1, 2)) ++count;
    EXPECT_EQ(count, 1346);
    root.reset();
    pm.Commit(kSession);
    EXPECT_EQ(pm.PagesInUse(), 3);
}

TEST(BTreePage, InnerNodeOperationsOnALeafAreInternalErrors) {
    MemoryPageManager pm(4096, 40);
    TKVXPageKeyRef keyRef;
    TKVXBTreePagePtr leaf = TKVXBTreePage::Create(&pm, &keyRef, kSession);
    leaf->InitRootLeaf();
    TKVXKeyPath path;
    ExpectNative(20020, [&] { leaf->InsertChildEntry(kSession, nullptr, path, 5); });
    ExpectNative(20024, [&] { leaf->RemoveChildEntry(kSession, path, true); });
    ExpectNative(20025, [&] { leaf->LeafController.RemoveEntryAt(0); });
    // An empty leaf is no error for a search: both calls return false and leave the path without
    // levels.
    EXPECT_FALSE(leaf->FindKey(kSession, true, path, ksoNone, nullptr));
    EXPECT_FALSE(leaf->First(kSession, path));
    EXPECT_EQ(path.Count, 0);
}

} // namespace
