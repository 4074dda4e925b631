// Record pages and the disk record manager over a real database file: the slot count, insert,
// update, delete, navigation, 1-based record numbers, page checks and the stored counts.
#include "TablesTestSupport.h"

#include "engine/storage/tables/KVXBaseEngineFields.h"
#include "engine/storage/file/KVXDiskEngine.h"
#include "engine/storage/disktable/KVXDiskEngineRecords.h"
#include "engine/storage/file/KVXPage.h"
#include "support/TestFolders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

using namespace tablestest;

namespace {

TEST(RecordSlots, SlotsPerPageFollowTheFormula) {
    struct Case {
        int32_t pageSize, recordSize, slots, bitmap;
    };
    // Each row keeps slots * recordSize plus one bitmap bit per slot inside pageSize - 40. For
    // 4096 and 100, 40 slots take 4000 + 5 = 4005 of 4056 bytes, while 41 would take 4106. The
    // expected counts stay one byte short of an exact fit: a 4055-byte record with its bitmap byte
    // would fill all 4056 bytes, yet the answer is 0 slots.
    const std::vector<Case> cases = {
        {4096, 100, 40, 5}, {4096, 1000, 4, 1}, {4096, 4000, 1, 1}, {4096, 4054, 1, 1}, {4096, 4055, 0, 0},
        {4096, 1, 3604, 451}, {512, 100, 4, 1},  {8192, 100, 81, 11}, {32768, 3, 10472, 1309},
    };
    for (const auto& c : cases) {
        const int32_t slots = RecordSlotsPerPage(c.pageSize - 40, c.recordSize);
        EXPECT_EQ(slots, c.slots) << c.pageSize << " / " << c.recordSize;
        EXPECT_EQ(RecordPageBitmapSize(slots), c.bitmap) << c.pageSize << " / " << c.recordSize;
    }
    // Bitmap and slots always fit the data area.
    for (int32_t pageSize : {512, 1024, 4096, 16384, 65535}) {
        const int32_t data = pageSize - 40;
        // The sweep runs up to a record as large as the whole data area, where no slot is left and
        // the sum is 0, so the bound has to hold there too.
        for (int32_t r = 1; r <= data; ++r) {
            const int32_t s = RecordSlotsPerPage(data, r);
            ASSERT_LE(RecordPageBitmapSize(s) + static_cast<int64_t>(s) * r, data) << pageSize << " / " << r;
        }
    }
}

// Fails page allocation on demand.
class FailingPageManager : public TKVXDiskPageManager {
public:
    bool failAllocation = false;
    void AllocatePageNo(TKVXPage* page) override {
        // Raised before the base call, so the page gets no number from a failed allocation.
        if (failAllocation) RaiseKVX(10469, "injected allocation failure");
        TKVXDiskPageManager::AllocatePageNo(page);
    }
};

// A table of records "ID INTEGER, PAD BYTES(n)" in a new database file of 4096-byte pages.
class RecordManagerTest : public ::testing::Test {
protected:
    // Being static constants, these can be used inside the capture-less lambdas of the damage
    // cases below.
    static constexpr int32_t kTableId = 77;
    static constexpr int32_t kSession = 0;

    void SetUp() override { pm.CreateDatabaseFile(folder_.File("t.kvx"), TKVXPassword(), 8, 4096); }
    // The record manager holds a pointer to pm, so it goes before the file is closed under it.
    void TearDown() override {
        rm.reset();
        pm.CloseDatabaseFile();
    }
    // Stored records of `recordSize` bytes (1 bitmap byte, 4 ID bytes, the rest padding).
    void MakeTable(int32_t recordSize) {
        AddField(fm.FieldDefs, "ID", kftInteger);
        // The 5 bytes taken off are the bitmap byte and the ID, so a 100-byte record has 95 bytes
        // of PAD.
        AddField(fm.FieldDefs, "PAD", kftBytes, recordSize - 5);
        fm.FieldManagerCalcLayout();
        fm.FieldManagerResetAutoinc();
        // Must follow the layout calculation, since NewManager hands the computed record sizes to
        // the manager.
        NewManager();
        rm->CreateStorage();
        pm.Commit(SystemSession);
    }
    // Replaces the manager with one that has the table id and layout but no stored root or counts.
    // The reopening test uses it to show that those come back from the saved parts.
    void NewManager() {
        rm = std::make_unique<TKVXDiskRecordManager>(&pm, nullptr, nullptr, &fm);
        rm->TableId = kTableId;
        rm->SetRecordLayout(fm.MemRecordSize(), fm.DiskRecordSize(), fm.FieldDefs.Count());
    }
    // Byte 0 stays 0 and the ID follows from byte 1, lowest byte first; the last byte repeats the
    // ID's low byte so that the end of the record differs too. ID 333 (0x14D) gives 4D 01 00 00
    // and a final 4D.
    Bytes Record(int32_t id) const {
        Bytes r(static_cast<size_t>(fm.MemRecordSize()), 0);
        for (size_t i = 0; i < 4; ++i) r.at(1 + i) = static_cast<uint8_t>(static_cast<uint32_t>(id) >> (8 * i));
        r.back() = static_cast<uint8_t>(id);
        return r;
    }
    KVXRecordId Insert(int32_t id) {
        Bytes r = Record(id);
        KVXRecordId rid;
        // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function
        // that returns a value. After a failure the caller goes on with whatever rid holds.
        EXPECT_TRUE(rm->InsertRecord(kSession, r.data(), rid)) << rm->LastInsertError;
        return rid;
    }
    // Reads with the given request; returns the record's ID field (or -1 without a record).
    int32_t Read(KVXRecordRequest& request) {
        // The 0xEE filling keeps a buffer that was not written from looking like a record: its ID
        // would read as a large negative number, not as 0.
        Bytes buffer(static_cast<size_t>(fm.MemRecordSize()), 0xEE);
        request.RecordBuffer = buffer.data();
        rm->GetRecord(kSession, request);
        // The buffer dies with this call while the request lives on in the caller, so the pointer
        // must not stay in it.
        request.RecordBuffer = nullptr;
        return request.Result == krrFound ? kvxle::GetI32(&buffer[1]) : -1;
    }
    // The ID fields met walking the table from one end to the other.
    std::vector<int32_t> Walk(bool forward) {
        std::vector<int32_t> ids;
        KVXRecordRequest request;
        request.Mode = forward ? krmNext : krmPrior;
        request.BeforeFirst = forward;
        request.AfterLast = !forward;
        // One request serves the whole walk: the first read starts at the edge flag, and each
        // later one moves on from the RecordId the previous read left.
        for (int32_t id = Read(request); request.Result == krrFound; id = Read(request)) {
            ids.push_back(id);
            request.Mode = forward ? krmNext : krmPrior;
        }
        // The walk must end at the proper edge. A stop for another reason, such as krrNoCurrent
        // from a page that is refused, fails here instead of passing as a shorter table.
        EXPECT_EQ(request.Result, forward ? krrNoNext : krrNoPrior);
        return ids;
    }
    KVXRecordResult ReadCurrent(const KVXRecordId& id) {
        // No mode or edge flag is set: a default request reads the record at RecordId itself.
        KVXRecordRequest request;
        request.RecordId = id;
        Read(request);
        return request.Result;
    }
    // Changes a header field of a page in the cache, as another table or a freed page would
    // have it.
    // Changes the page as the engine changes pages: marked as changed, so that nothing taken
    // as unchanged since the last commit is used for it.
    void Poke(int32_t pageNo, const std::function<void(TKVXPage*)>& change) {
        // Any page type is accepted, since the type may be the very field that was spoiled and is
        // now being put back.
        TKVXPage* page = pm.GetPage(kSession, pageNo, KVXPageType::Any);
        change(page);
        page->Dirty = true;
        pm.ReleasePage(page);
    }

    // Members are destroyed in reverse order, so the manager goes first and the folder last, after
    // the page manager that has a file in it.
    quortest::TempFolder folder_{"kvxtables"};
    FailingPageManager pm;
    TKVXBaseFieldManager fm{nullptr};
    std::unique_ptr<TKVXDiskRecordManager> rm;
};

TEST_F(RecordManagerTest, RecordsTooLargeForAPageAreRefused) {
    // With its bitmap byte this record takes 4055 bytes, the smallest size that gets no slot on a
    // 4096-byte page.
    AddField(fm.FieldDefs, "PAD", kftBytes, 4054);
    fm.FieldManagerCalcLayout();
    std::string message;
    rm = std::make_unique<TKVXDiskRecordManager>(&pm, nullptr, nullptr, &fm);
    EXPECT_EQ(NativeErrorOf([&] { rm->SetRecordLayout(fm.MemRecordSize(), fm.DiskRecordSize(), 1); }, &message), 20174);
    // rfind from position 0 compares the beginning only, so text after this sentence does not
    // matter.
    EXPECT_EQ(message.rfind("Cannot create table. Record is too large to fit in current database page.", 0), 0u);
    // One byte less fits once: 4054 + 1 bitmap byte in 4056. The manager that refused the first
    // layout still takes this one.
    rm->SetRecordLayout(4054, 4054, 1);
    EXPECT_EQ(rm->SlotsPerPage, 1);
}

TEST_F(RecordManagerTest, TenThousandRecordsFillTwoHundredFiftyPages) {
    MakeTable(100);
    EXPECT_EQ(rm->SlotsPerPage, 40);
    std::set<int32_t> pages;
    // The set keeps each page number once, so its size is the number of pages used: 10000 records
    // / 40 slots = 250.
    for (int32_t i = 0; i < 10000; ++i) pages.insert(Insert(i).PageNo);
    EXPECT_EQ(pages.size(), 250u);
    EXPECT_EQ(rm->RecordCount, 10000);
    EXPECT_EQ(rm->ChangeCounter, 10000);
    pm.Commit(kSession);

    // Every record once, in storage order, both ways.
    std::vector<int32_t> forward = Walk(true);
    ASSERT_EQ(forward.size(), 10000u);
    // IDs were inserted in rising order into an empty table, so storage order and ID order are the
    // same here.
    for (int32_t i = 0; i < 10000; ++i) ASSERT_EQ(forward[static_cast<size_t>(i)], i);
    std::vector<int32_t> backward = Walk(false);
    ASSERT_EQ(backward.size(), 10000u);
    EXPECT_EQ(backward.front(), 9999);
    EXPECT_EQ(backward.back(), 0);
}

TEST_F(RecordManagerTest, EmptyTableAnswersNoNextForEveryMode) {
    MakeTable(100);
    // With no page at all even krmPrior answers krrNoNext, not krrNoPrior. Walk(false) expects
    // krrNoPrior at its end and so cannot be used on an empty table.
    for (KVXRecordMode mode : {krmCurrent, krmNext, krmPrior}) {
        KVXRecordRequest request;
        request.Mode = mode;
        request.BeforeFirst = mode == krmNext;
        Read(request);
        EXPECT_EQ(request.Result, krrNoNext);
    }
}

TEST_F(RecordManagerTest, EdgesAndCurrentReads) {
    MakeTable(100);
    KVXRecordId first = Insert(1);
    Insert(2);
    struct Case {
        KVXRecordMode mode;
        bool bof, eof;
        KVXRecordResult want;
        int32_t id;
    };
    // At an edge there is no current record, and a step outward finds nothing; a step inward finds
    // the first record (1) or the last (2).
    const std::vector<Case> cases = {
        {krmCurrent, true, false, krrNoCurrent, -1}, {krmPrior, true, false, krrNoPrior, -1},
        {krmNext, true, false, krrFound, 1},         {krmCurrent, false, true, krrNoCurrent, -1},
        {krmNext, false, true, krrNoNext, -1},       {krmPrior, false, true, krrFound, 2},
    };
    for (const auto& c : cases) {
        KVXRecordRequest request;
        request.Mode = c.mode;
        request.BeforeFirst = c.bof;
        request.AfterLast = c.eof;
        EXPECT_EQ(Read(request), c.id);
        EXPECT_EQ(request.Result, c.want);
        if (c.want == krrFound) {
            // A hit must clear both edge flags, or the next request made with the same object
            // would start from the edge again.
            EXPECT_FALSE(request.BeforeFirst);
            EXPECT_FALSE(request.AfterLast);
        }
    }
    // A position that only moves: no buffer.
    KVXRecordRequest request;
    request.Mode = krmNext;
    request.RecordId = first;
    // The position moves from slot 0 to slot 1 although there is nowhere to put the record.
    rm->GetRecord(kSession, request);
    EXPECT_EQ(request.Result, krrFound);
    EXPECT_EQ(request.RecordId.Slot, 1);
    // A deleted record is no current record.
    ASSERT_TRUE(rm->DeleteRecord(kSession, first));
    EXPECT_EQ(ReadCurrent(first), krrNoCurrent);
}

TEST_F(RecordManagerTest, UpdateDeleteAndSlotReuse) {
    MakeTable(100);
    std::vector<KVXRecordId> ids;
    for (int32_t i = 0; i < 10; ++i) ids.push_back(Insert(i));
    EXPECT_EQ(ids[3].Slot, 3);

    Bytes changed = Record(333);
    ASSERT_TRUE(rm->UpdateRecord(kSession, changed.data(), ids[3]));
    KVXRecordRequest request;
    request.RecordId = ids[3];
    EXPECT_EQ(Read(request), 333);
    EXPECT_EQ(rm->RecordCount, 10);
    // Ten inserts and one update make 11: an update counts as a change but leaves RecordCount
    // alone.
    EXPECT_EQ(rm->ChangeCounter, 11);

    ASSERT_TRUE(rm->DeleteRecord(kSession, ids[3]));
    // A free slot is refused with false rather than an exception, for a delete as for an update.
    EXPECT_FALSE(rm->DeleteRecord(kSession, ids[3]));
    EXPECT_FALSE(rm->UpdateRecord(kSession, changed.data(), ids[3]));
    // Slot 60000 lies far past the page's 40 slots and must be refused before any bitmap bit or
    // record byte is reached through it.
    KVXRecordId outside{ids[0].PageNo, 60000};
    EXPECT_FALSE(rm->UpdateRecord(kSession, changed.data(), outside));
    EXPECT_EQ(rm->RecordCount, 9);
    // 10 inserts + 1 update + 1 delete. The three refused calls added nothing.
    EXPECT_EQ(rm->ChangeCounter, 12);

    // The lowest free slot is taken again.
    KVXRecordId again = Insert(99);
    EXPECT_EQ(again.PageNo, ids[3].PageNo);
    EXPECT_EQ(again.Slot, 3);
    // The walk follows slots, not the time of insertion, so 99 appears where 3 was.
    EXPECT_EQ(Walk(true), (std::vector<int32_t>{0, 1, 2, 99, 4, 5, 6, 7, 8, 9}));
}

TEST_F(RecordManagerTest, RecordNumbersAreOneBasedInStorageOrder) {
    MakeTable(100);
    std::vector<KVXRecordId> ids;
    // 52 records put 40 on the first page and 12 on the second, so the numbers have to carry on
    // across a page boundary.
    for (int32_t i = 0; i < 52; ++i) ids.push_back(Insert(i));
    ASSERT_NE(ids[39].PageNo, ids[40].PageNo);
    for (size_t i = 0; i < ids.size(); ++i) {
        const auto n = static_cast<int64_t>(i + 1);
        EXPECT_EQ(rm->GetRecordNo(kSession, ids[i]), n);
        KVXRecordId at;
        rm->GotoRecordNo(kSession, n, at);
        EXPECT_EQ(at, ids[i]) << n;
    }
    KVXRecordId at;
    // One past the last record is an error, not a stop at the last one.
    EXPECT_EQ(NativeErrorOf([&] { rm->GotoRecordNo(kSession, 53, at); }), 20113);

    // Numbers count used slots only.
    ASSERT_TRUE(rm->DeleteRecord(kSession, ids[0]));
    ASSERT_TRUE(rm->DeleteRecord(kSession, ids[5]));
    EXPECT_EQ(rm->GetRecordNo(kSession, ids[1]), 1);
    // Record 41 before the two deletes, which both lie ahead of it on the first page, hence 39.
    EXPECT_EQ(rm->GetRecordNo(kSession, ids[40]), 39);
    rm->GotoRecordNo(kSession, 39, at);
    EXPECT_EQ(at, ids[40]);
    // The approximate number may be far from the exact one: this record is number 1 of 50 and gets
    // 25.
    EXPECT_EQ(rm->ApproximateRecordNo(kSession, ids[1]), 25);
}

TEST_F(RecordManagerTest, EmptiedPagesGoBackToTheFreeSpaceMap) {
    MakeTable(100);
    std::vector<KVXRecordId> ids;
    // 40 records fill the first page and the other 5 go to a second, which the deletes below empty
    // completely.
    for (int32_t i = 0; i < 45; ++i) ids.push_back(Insert(i));
    pm.Commit(kSession);
    const int32_t second = ids[40].PageNo;
    ASSERT_TRUE(pm.FreeSpaceManager->IsPageUsed(second));
    for (int32_t i = 40; i < 45; ++i) ASSERT_TRUE(rm->DeleteRecord(kSession, ids[static_cast<size_t>(i)]));
    pm.Commit(kSession);
    // Looked at after the commit that follows the deletes. The page must also be out of the page
    // index, or a backward walk would start on a page that is free.
    EXPECT_FALSE(pm.FreeSpaceManager->IsPageUsed(second));
    int32_t last = -1;
    ASSERT_TRUE(rm->PageIndex.LastPage(kSession, last));
    EXPECT_EQ(last, ids[0].PageNo);
    EXPECT_EQ(Walk(false).size(), 40u);

    // Emptying the table frees every page and starts the counts again.
    const int32_t first = ids[0].PageNo;
    rm->EmptyTable(kSession);
    pm.Commit(kSession);
    EXPECT_FALSE(pm.FreeSpaceManager->IsPageUsed(first));
    EXPECT_EQ(rm->RecordCount, 0);
    EXPECT_EQ(rm->ChangeCounter, 0);
    // An empty index answers false; last serves only as the output argument.
    EXPECT_FALSE(rm->PageIndex.FirstPage(kSession, last));
    // The emptied table takes records again, beginning with slot 0 of a newly allocated page.
    EXPECT_EQ(Insert(7).Slot, 0);
}

TEST_F(RecordManagerTest, PagesOfOtherKindsOrTablesAreNoRecordPages) {
    MakeTable(100);
    KVXRecordId id = Insert(5);
    pm.Commit(kSession);
    struct Case {
        const char* what;
        std::function<void(TKVXPage*)> damage;
        std::function<void(TKVXPage*)> repair;
    };
    // Each case spoils one header field that marks a page as a record page of this table, and its
    // repair makes the page acceptable again. The stamp is not put back to its earlier value; 5 is
    // enough to be accepted.
    const std::vector<Case> cases = {
        {"foreign owner", [](TKVXPage* p) { p->SetTableId(kTableId + 1); }, [](TKVXPage* p) { p->SetTableId(kTableId); }},
        {"wrong type", [](TKVXPage* p) { p->SetPageType(KVXPageType::TableBlob); },
         [](TKVXPage* p) { p->SetPageType(KVXPageType::TableRecord); }},
        {"freed stamp", [](TKVXPage* p) { p->SetPageStamp(0x7FFFFFFE); }, [](TKVXPage* p) { p->SetPageStamp(5); }},
    };
    Bytes record = Record(6);
    for (const auto& c : cases) {
        Poke(id.PageNo, c.damage);
        EXPECT_EQ(ReadCurrent(id), krrNoCurrent) << c.what;
        KVXRecordRequest request;
        request.Mode = krmNext;
        request.BeforeFirst = true;
        EXPECT_EQ(Read(request), -1) << c.what;
        // The page index still leads to this page, so the answer is krrNoCurrent and not
        // krrNoNext: the table is not taken for an empty one.
        EXPECT_EQ(request.Result, krrNoCurrent) << c.what;
        EXPECT_FALSE(rm->UpdateRecord(kSession, record.data(), id)) << c.what;
        EXPECT_FALSE(rm->DeleteRecord(kSession, id)) << c.what;

        // A copy of the database reads whatever it finds; so does a file of an old version.
        pm.FreeSpaceManager->CopyMode = true;
        EXPECT_EQ(ReadCurrent(id), krrFound) << c.what;
        // Switched back at once, so that the version check below shows its own effect and not that
        // of CopyMode.
        pm.FreeSpaceManager->CopyMode = false;
        pm.MainHeader.Version = 2.5;
        EXPECT_EQ(ReadCurrent(id), krrFound) << c.what;
        pm.MainHeader.Version = TKVXMainHeader::kVersion;
        // Repaired with the normal version back in place, so that the next case meets one damage
        // alone and the final read passes under the full checks.
        Poke(id.PageNo, c.repair);
        EXPECT_EQ(ReadCurrent(id), krrFound) << c.what;
    }
}

TEST_F(RecordManagerTest, FailedInsertLeavesNothingBehind) {
    MakeTable(100);
    // Set after MakeTable, whose storage could otherwise fail to be created. The table has no
    // record page yet, so the first insert has to allocate one.
    pm.failAllocation = true;
    Bytes r = Record(1);
    // A recognisable position: a failed insert must not overwrite the caller's id.
    KVXRecordId id{123, 4};
    EXPECT_FALSE(rm->InsertRecord(kSession, r.data(), id));
    // The exception does not leave InsertRecord; the call returns false and keeps the text in
    // LastInsertError.
    EXPECT_NE(rm->LastInsertError.find("injected allocation failure"), std::string::npos);
    EXPECT_EQ(rm->RecordCount, 0);
    EXPECT_EQ(rm->ChangeCounter, 0);
    EXPECT_EQ(id, (KVXRecordId{123, 4}));
    pm.failAllocation = false;
    EXPECT_EQ(Insert(1).Slot, 0);
    EXPECT_EQ(rm->RecordCount, 1);
}

TEST_F(RecordManagerTest, CountsAndRootSurviveReopening) {
    MakeTable(100);
    for (int32_t i = 0; i < 100; ++i) Insert(i);
    // Set apart from the record count of 100, so that the two values cannot be swapped unnoticed
    // in the header bytes or after loading.
    rm->ChangeCounter = 0x12345;
    TKVXMemoryStream metadata;
    rm->SaveMetadataPart(metadata);
    Bytes header(12, 0);
    // The part is written at the given position, which moves on by its 8 bytes: the change counter
    // at 4..7, the record count at 8..11.
    int32_t position = 4;
    rm->SaveHeaderPart(header.data(), 12, position);
    EXPECT_EQ(position, 12);
    EXPECT_EQ(Bytes(header.begin() + 4, header.end()), ByteWriter().I32(0x12345).I32(100).out);
    pm.Commit(kSession);
    const int32_t root = rm->PageIndex.RootPageNo;
    // The manager goes before the file is closed, and the new one starts without the old one's
    // state, so the values below can come only from what was saved.
    rm.reset();
    pm.CloseDatabaseFile();

    bool multiUser = false, needsRepair = false, readOnly = false;
    pm.OpenDatabaseFile(folder_.File("t.kvx"), TKVXPassword(), multiUser, false, needsRepair, readOnly);
    NewManager();
    // Writing left the stream at its end; without the rewind there would be nothing to read.
    metadata.SetPosition(0);
    rm->LoadMetadataPart(metadata);
    EXPECT_EQ(rm->PageIndex.RootPageNo, root);
    position = 4;
    rm->LoadHeaderPart(header.data(), 12, position);
    EXPECT_EQ(rm->RecordCount, 100);
    EXPECT_EQ(rm->ChangeCounter, 0x12345);
    std::vector<int32_t> ids = Walk(true);
    ASSERT_EQ(ids.size(), 100u);
    EXPECT_EQ(ids[99], 99);

    // Only the low 32 bits of the count are kept, read back with their sign.
    rm->RecordCount = 0x100000005LL;
    position = 0;
    rm->SaveHeaderPart(header.data(), 12, position);
    // From position 0 the counter fills bytes 0..3 and the count bytes 4..7. Of 0x100000005 the
    // low 32 bits are 5.
    EXPECT_EQ(kvxle::GetI32(&header[4]), 5);
    // Four FF bytes must load as -1, not as 4294967295.
    kvxle::PutI32(&header[4], -1);
    position = 0;
    rm->LoadHeaderPart(header.data(), 12, position);
    EXPECT_EQ(rm->RecordCount, -1);
    // 5 + 8 = 13 runs past the 12-byte header, so both loading and saving must refuse.
    position = 5;
    EXPECT_EQ(NativeErrorOf([&] { rm->LoadHeaderPart(header.data(), 12, position); }), 20164);
    EXPECT_EQ(NativeErrorOf([&] { rm->SaveHeaderPart(header.data(), 12, position); }), 20164);
    TKVXMemoryStream cut;
    // Two bytes are too few for the root page number.
    cut.Write("\1\2", 2);
    cut.SetPosition(0);
    EXPECT_EQ(NativeErrorOf([&] { rm->LoadMetadataPart(cut); }), kKVXErrRecordPageIndexRootRead);
}

TEST_F(RecordManagerTest, SmallRecordPageOperations) {
    MakeTable(1000);
    ASSERT_EQ(rm->SlotsPerPage, 4);
    TKVXPage* page = pm.NewPage(kSession, KVXPageType::TableRecord);
    // Clears the bitmap along with the slots, so the page starts with no record.
    std::memset(page->Data(), 0, static_cast<size_t>(page->DataSize()));
    {
        // Five slots would need 5 * 1000 + 1 = 5001 bytes, more than the 4056 there are.
        EXPECT_EQ(NativeErrorOf([&] { TKVXSmallRecordPage(page, 5, 1000); }), 20140);
        TKVXSmallRecordPage view(page, 4, 1000);
        KVXRecordId id;
        EXPECT_EQ(NativeErrorOf([&] { view.FirstRecord(id); }), 20143);
        EXPECT_EQ(NativeErrorOf([&] { view.LastRecord(id); }), 20144);
        Bytes stored(1000, 0x5A);
        for (int i = 0; i < 4; ++i) view.AddRecord(stored.data(), id);
        EXPECT_EQ(id.Slot, 3);
        EXPECT_EQ(id.PageNo, page->PageNo);
        EXPECT_EQ(NativeErrorOf([&] { view.AddRecord(stored.data(), id); }), 20141);
        // Slots 0 to 3 are the four lowest bits of the first bitmap byte. The records start right
        // behind that byte, so slot 3 begins at 1 + 3 * 1000 = 3001.
        EXPECT_EQ(page->Data()[0], 0x0F);
        EXPECT_EQ(page->Data()[1 + 3 * 1000], 0x5A);
        EXPECT_TRUE(view.RemoveRecord(KVXRecordId{page->PageNo, 1}));
        EXPECT_EQ(view.UsedSlotCount(), 3);
        // With slot 1 gone, 0, 2 and 3 are used, and two of them lie before slot 3.
        EXPECT_EQ(view.CountRecordsBefore(KVXRecordId{page->PageNo, 3}), 2);
        // The index counts used slots from 0: index 0 is slot 0, index 1 is slot 2, index 2 is
        // slot 3. Index 3 is therefore out of range although the page has four slots.
        view.RecordAtIndex(1, id);
        EXPECT_EQ(id.Slot, 2);
        EXPECT_EQ(NativeErrorOf([&] { view.RecordAtIndex(3, id); }), 20146);
        EXPECT_EQ(NativeErrorOf([&] { view.RecordAtIndex(-1, id); }), 20146);
        id.Slot = 0;
        EXPECT_TRUE(view.NextRecord(id));
        EXPECT_EQ(id.Slot, 2);
        EXPECT_TRUE(view.PriorRecord(id));
        EXPECT_EQ(id.Slot, 0);
        EXPECT_FALSE(view.PriorRecord(id));
        Bytes out(1000);
        EXPECT_FALSE(view.ReadRecord(KVXRecordId{page->PageNo, 1}, out.data()));
        EXPECT_FALSE(view.WriteRecord(out.data(), KVXRecordId{page->PageNo, 1}));
        int32_t free = -1;
        EXPECT_TRUE(view.FindFreeSlot(free));
        EXPECT_EQ(free, 1);
    }
    pm.ReleasePage(page);
}

// The bitmap's counts and its first free slot agree with slot-by-slot answers, also with stray
// bits set past the last slot of the last bitmap byte.
TEST_F(RecordManagerTest, RecordPageBitmapCountsMatchSlotBySlot) {
    MakeTable(1000);
    TKVXPage* page = pm.NewPage(kSession, KVXPageType::TableRecord);
    std::memset(page->Data(), 0, static_cast<size_t>(page->DataSize()));
    constexpr int32_t kSlots = 61; // a bitmap of 8 bytes whose last byte has 3 bits past the slots
    // The view is made once while the bitmap bytes change beneath it, so its answers must be taken
    // from the page at each call.
    TKVXSmallRecordPage view(page, kSlots, 16);
    uint32_t seed = 7;
    for (int round = 0; round < 40; ++round) {
        for (int32_t b = 0; b < 8; ++b) {
            // A fixed seed and unsigned arithmetic, which wraps by definition, give the same
            // bitmaps in every run.
            seed = seed * 1103515245u + 12345u;
            uint8_t byte = static_cast<uint8_t>(seed >> 16);
            if (round % 4 == 1) byte = 0xFF; // full pages, with or without stray bits
            if (round % 8 == 2) byte = 0;
            page->Data()[b] = byte;
        }
        // Sets bits 5 to 7 of the last byte, the places of slots 61 to 63, which do not exist on
        // this page.
        if (round % 4 == 3) page->Data()[7] |= 0xE0;
        int64_t used = 0;
        int32_t firstFree = -1;
        for (int32_t i = 0; i < kSlots; ++i) {
            // Checked before slot i itself is added, since the count leaves out the record asked
            // about.
            EXPECT_EQ(view.CountRecordsBefore(KVXRecordId{page->PageNo, static_cast<uint16_t>(i)}), used)
                << "round " << round << " slot " << i;
            if (view.SlotUsed(i))
                ++used;
            else if (firstFree < 0)
                firstFree = i;
        }
        // A slot past the end counts all used slots of the page, but none of the stray bits
        // between.
        EXPECT_EQ(view.CountRecordsBefore(KVXRecordId{page->PageNo, kSlots + 5}), used);
        EXPECT_EQ(view.UsedSlotCount(), used) << "round " << round;
        EXPECT_EQ(view.AnySlotUsed(), used > 0) << "round " << round;
        int32_t free = -1;
        EXPECT_EQ(view.FindFreeSlot(free), firstFree >= 0) << "round " << round;
        if (firstFree >= 0) {
            EXPECT_EQ(free, firstFree) << "round " << round;
        }
    }
    pm.ReleasePage(page);
}

// A page holds a record when any one slot is used, wherever in the bitmap it lies; bits past the
// last slot count for nothing.
TEST_F(RecordManagerTest, AnySlotUsedSeesEverySlotAndNoStrayBit) {
    MakeTable(1000);
    TKVXPage* page = pm.NewPage(kSession, KVXPageType::TableRecord);
    // 5 and 61 slots leave three stray bits in the last byte; 64 and 200 end exactly on a byte.
    for (const int32_t slots : {5, 61, 64, 200}) {
        TKVXSmallRecordPage view(page, slots, 16);
        const int32_t bitmapBits = (slots + 7) / 8 * 8;
        // Bit -1 stands for the empty page. Bit 61 sets 0x20 in byte 7: a stray bit for 61 slots,
        // a record for 64.
        for (int32_t bit = -1; bit < bitmapBits; ++bit) {
            std::memset(page->Data(), 0, static_cast<size_t>(page->DataSize()));
            if (bit >= 0) page->Data()[bit / 8] = static_cast<uint8_t>(1u << (bit % 8));
            EXPECT_EQ(view.AnySlotUsed(), bit >= 0 && bit < slots) << slots << " slots, bit " << bit;
            EXPECT_EQ(view.AnySlotUsed(), view.UsedSlotCount() > 0) << slots << " slots, bit " << bit;
        }
    }
    pm.ReleasePage(page);
}

} // namespace
