// Transactions on a file shared between processes, whose pages a process trusts after one stamp
// check while its transaction holds a table's change lock: another process cannot change the
// table before the transaction ends, whatever it does to other tables meanwhile, and whatever it
// changed before the transaction began is what the transaction reads and writes over. Both
// processes keep a model of the tables from the same random sequence; every run is made twice,
// with the change lock's stamp window and with a window per change (the earlier path), and must
// end with the same rows.
#include "DiskTableTestSupport.h"
#include "engine/storage/dbdata/KVXDiskEngineData.h"
#include "engine/storage/file/KVXCommitWrites.h"
#include "platform/os/File.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>

using namespace disktabletest;

namespace {

using Model = std::map<std::string, double>;

constexpr int32_t kReady = 1;
constexpr int32_t kTryGoods = 2;
constexpr int32_t kChangeOther = 3;
constexpr int32_t kChangeGoods = 4;
constexpr int32_t kStop = 5;
constexpr int32_t kDone = 6;
constexpr int32_t kRefused = 7;
constexpr int32_t kWritten = 8;

// Inserts, updates and deletes of one round, drawn from the seed and the model (the same in
// every process that keeps the same model).
void ChangeModel(Model& model, const std::string& tag, uint32_t seed, int32_t inserts, int32_t others,
                 const std::function<void(char, const std::string&, double)>& apply) {
    std::mt19937 random(seed);
    for (int32_t k = 0; k < inserts + others; ++k) {
        const double price = static_cast<double>(random() % 100000) / 4;
        if (k < inserts || model.empty()) {
            const std::string name = tag + "-" + std::to_string(seed) + "-" + std::to_string(k);
            model[name] = price;
            apply('i', name, price);
            continue;
        }
        auto it = model.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(random() % model.size()));
        const std::string name = it->first;
        if (random() % 4 == 0) {
            model.erase(it);
            apply('d', name, 0);
        } else {
            it->second = price;
            apply('u', name, price);
        }
    }
}

void Apply(TKVXTableAccessCursor& c, char what, const std::string& name, double price) {
    TKVXVariant value;
    if (what == 'i') {
        InsertNamed(c, name, price);
        return;
    }
    value.VariantFromString(name);
    if (!c.FindIndexKey({value})) throw std::runtime_error("row not found: " + name);
    if (what == 'd') {
        c.Delete();
        return;
    }
    c.Edit();
    value.SetAsDouble(price);
    c.SetValue("PRICE", value);
    c.Post(false);
}

Model Rows(TKVXTableAccessCursor& c) {
    Model rows;
    c.First();
    while (c.Next()) rows[c.Value("NAME").GetAsString()] = c.Value("PRICE").GetAsDouble();
    return rows;
}

struct RunResult {
    Model Goods, Other;
    // File reads of the parent while its transactions changed GOODS.
    int64_t ChangeReads = 0;
};

class ChangeTrustTest : public DiskTableTest {
protected:
    ~ChangeTrustTest() override {
        TKVXDatabaseTableLockManager::StampWindowPerChange = false;
        TKVXCommitWrites::NoCopyForChangeAtLimit = false;
    }

    // Two tables of a multi-user file, their first rows in the models.
    std::string MakeFile(const std::string& name) {
        goods_.clear();
        other_.clear();
        const std::string path = Path(name);
        {
            TKVXTableAccessSession creator(path, true, 10);
            creator.CreateDatabase();
        }
        TKVXTableAccessSession s(path, true);
        s.Connect();
        for (const char* table : {"GOODS", "OTHER"}) {
            kvxdemo::MakeDemoTable(s, table, {.WithBlob = false, .UniqueName = true});
            TKVXTableAccessCursor c(s, table);
            c.OpenTable();
            c.SetIndexName("IX_NAME");
            Model& model = std::string(table) == "GOODS" ? goods_ : other_;
            // Enough rows for several record and index pages.
            ChangeModel(model, table, 1, 300, 0, [&](char what, const std::string& n, double p) { Apply(c, what, n, p); });
        }
        return path;
    }

    RunResult Run(const std::string& path) {
        Model goods = goods_, other = other_;
        quortest::Pipe toChild, toParent;
        quortest::ForkedChild child([&]() -> int {
            toChild.CloseWrite();
            TKVXRuntime::Current().DatabaseDataList.Items.clear();
            TKVXTableAccessSession s(path, true);
            s.Connect();
            TKVXTableAccessCursor g(s, "GOODS"), o(s, "OTHER");
            g.OpenTable();
            o.OpenTable();
            g.SetIndexName("IX_NAME");
            o.SetIndexName("IX_NAME");
            toParent.Send(kReady);
            // Rounds of each kind of change, counted as the parent counts them.
            uint32_t otherRound = 0, goodsRound = 0;
            for (;;) {
                int32_t step = 0;
                if (!toChild.Receive(step) || step == kStop) return 0;
                if (step == kTryGoods) {
                    // A refused lock gives up after a few quick tries.
                    auto& runtime = TKVXRuntime::Current();
                    const int32_t saved = runtime.TableLockMaxTries;
                    runtime.TableLockMaxTries = 3;
                    int32_t answer = kWritten;
                    if (NativeErrorOf([&] { Apply(g, 'i', "intruder", 1); }) == kKVXErrAccessTableLocked) {
                        answer = kRefused;
                        g.Cancel(true);
                    }
                    runtime.TableLockMaxTries = saved;
                    toParent.Send(answer);
                } else if (step == kChangeOther) {
                    ChangeModel(other, "c", 1000 + ++otherRound, 5, 15,
                                [&](char what, const std::string& n, double p) { Apply(o, what, n, p); });
                    toParent.Send(kDone);
                } else if (step == kChangeGoods) {
                    // GOODS as the other process's commits left it.
                    goods = Rows(g);
                    ChangeModel(goods, "c", 2000 + ++goodsRound, 5, 15,
                                [&](char what, const std::string& n, double p) { Apply(g, what, n, p); });
                    toParent.Send(kDone);
                }
            }
        });
        toParent.CloseWrite();
        RunResult result;
        if (toParent.Receive() != kReady) {
            ADD_FAILURE() << "the other process did not start";
            return result;
        }
        {
            TKVXTableAccessSession s(path, true);
            s.Connect();
            if (cacheCapacity_ > 0) s.Db->DiskPageManager()->CacheCapacity = cacheCapacity_;
            TKVXTableAccessCursor g(s, "GOODS"), o(s, "OTHER");
            g.OpenTable();
            o.OpenTable();
            g.SetIndexName("IX_NAME");
            auto change = [&](uint32_t seed, int32_t inserts, int32_t others) {
                const int64_t before = os::FileCalls().Reads;
                ChangeModel(goods, "p", seed, inserts, others,
                            [&](char what, const std::string& n, double p) { Apply(g, what, n, p); });
                result.ChangeReads += os::FileCalls().Reads - before;
            };
            for (uint32_t round = 1; round <= 5; ++round) {
                SCOPED_TRACE("round " + std::to_string(round));
                // The other process changed GOODS since the last transaction: read and written
                // over as the file holds it.
                toChild.Send(kChangeGoods);
                EXPECT_EQ(toParent.Receive(), kDone);
                ChangeModel(goods_, "c", 2000 + round, 5, 15, [](char, const std::string&, double) {});
                goods = goods_;
                s.StartTransaction();
                change(round * 10, 40, 30);
                // The change lock keeps the other process out of GOODS...
                toChild.Send(kTryGoods);
                EXPECT_EQ(toParent.Receive(), kRefused) << "another process changed GOODS inside the transaction";
                // ...but not out of OTHER, whose pages this process read before.
                EXPECT_EQ(Rows(o), other);
                toChild.Send(kChangeOther);
                EXPECT_EQ(toParent.Receive(), kDone);
                ChangeModel(other, "c", 1000 + round, 5, 15, [](char, const std::string&, double) {});
                // Read under the transaction: every change of the other process to OTHER.
                EXPECT_EQ(Rows(o), other);
                change(round * 10 + 1, 40, 30);
                EXPECT_EQ(Rows(g), goods);
                if (round == 3) {
                    // A transaction rolled back: the trusted pages still hold the committed rows.
                    s.Rollback();
                    goods = goods_;
                } else if (round == cutRound_) {
                    // A commit cut short after two of its pages were written: its journal puts
                    // back what the file held, the other process's last changes to GOODS too.
                    // (The last round's: see the note at the test.)
                    CutCommit(s, g, 4);
                    EXPECT_FALSE(s.Db->DiskPageManager()->SessionHasChanges(s.SessionId))
                        << "the commit was not undone";
                    goods = goods_;
                } else {
                    s.Commit(false);
                    goods_ = goods;
                }
                EXPECT_EQ(Rows(g), goods);
                EXPECT_EQ(Check(g), std::vector<std::string>{});
            }
            result.Goods = Rows(g);
            result.Other = Rows(o);
        }
        toChild.Send(kStop);
        toChild.CloseWrite();
        EXPECT_EQ(child.Wait(), 0);
        return result;
    }

    // Commits the session's transaction, refusing the write that is the `refusedWrite`th once the
    // header says the file is being written (the header itself counting as the first): the commit
    // fails and its journal puts back what the file held. The cursor's edit is given up.
    static void CutCommit(TKVXTableAccessSession& s, TKVXTableAccessCursor& g, int32_t refusedWrite) {
        TKVXDiskPageManager& pm = *s.Db->DiskPageManager();
        int32_t writes = 0;
        pm.BeforeWrite = [&] {
            if (pm.MainHeader.HeaderState == TKVXMainHeader::StateWriting && ++writes == refusedWrite)
                RaiseKVX(10469, "refused");
        };
        EXPECT_EQ(NativeErrorOf([&] { s.Commit(false); }), 10469);
        pm.BeforeWrite = nullptr;
        g.Cancel(false);
        EXPECT_FALSE(s.InTransaction);
    }

    Model goods_, other_;
    // The parent's page cache (0: as opened), and the round whose commit is cut short (0: none).
    int32_t cacheCapacity_ = 0;
    uint32_t cutRound_ = 0;
};

TEST_F(ChangeTrustTest, AChangeLockKeepsOtherProcessesFromTheTrustedPages) {
    TKVXDatabaseTableLockManager::StampWindowPerChange = true;
    const RunResult perChange = Run(MakeFile("per-change.kvx"));
    TKVXDatabaseTableLockManager::StampWindowPerChange = false;
    const RunResult trusted = Run(MakeFile("trusted.kvx"));

    EXPECT_EQ(trusted.Goods, perChange.Goods);
    EXPECT_EQ(trusted.Other, perChange.Other);
    EXPECT_EQ(trusted.Goods, goods_);
    // The transaction's later changes read no stamp of a page that an earlier one checked.
    EXPECT_LT(trusted.ChangeReads, perChange.ChangeReads);
    RecordProperty("reads_trusted", static_cast<int>(trusted.ChangeReads));
    RecordProperty("reads_per_change", static_cast<int>(perChange.ChangeReads));
}

// The same runs with a page cache small enough for the copies of stored bytes to be at their
// limit, so that the pages a transaction reads after its first change keep copies taken from
// other pages (or, the former way, none), and with a commit cut short part-way: the journal
// saves those pages from the copies, and must save what the file holds, the other process's
// changes included. Both ways end with the model's rows, the same refusals and whole indexes.
// Cut in the last round, the rows and indexes are checked right after the undone commit; cut in
// an earlier one, both processes go on changing GOODS over the pages the journal put back.
TEST_F(ChangeTrustTest, CopiesOfPagesReadForAChangeJournalWhatTheFileHolds) {
    cacheCapacity_ = 48;
    for (const uint32_t cut : {2u, 4u, 5u}) {
        SCOPED_TRACE("commit cut short in round " + std::to_string(cut));
        cutRound_ = cut;
        TKVXCommitWrites::NoCopyForChangeAtLimit = true;
        const RunResult former = Run(MakeFile("former-copies.kvx"));
        const Model formerModel = goods_;
        TKVXCommitWrites::NoCopyForChangeAtLimit = false;
        const RunResult copies = Run(MakeFile("copies.kvx"));

        EXPECT_EQ(former.Goods, formerModel);
        EXPECT_EQ(copies.Goods, goods_);
        EXPECT_EQ(copies.Goods, former.Goods);
        EXPECT_EQ(copies.Other, former.Other);
    }
}

// A commit cut short before it wrote a page: the journal puts its pages back under new stamps.
// Another process had read those pages under the change lock of its own last change; its next
// change writes some of them over (the table's counters among them), and this process, which
// read them back after the undone commit, must read that change, not keep its copies of the
// pages as put back: the rows, the counters, and the next record's ID that its own insert takes.
TEST_F(ChangeTrustTest, AChangeOverPagesPutBackByAnUndoneCommitIsRead) {
    const std::string path = MakeFile("undone.kvx");
    const std::string name = goods_.begin()->first;
    quortest::Pipe toChild, toParent;
    quortest::ForkedChild child([&]() -> int {
        toChild.CloseWrite();
        TKVXRuntime::Current().DatabaseDataList.Items.clear();
        TKVXTableAccessSession s(path, true);
        s.Connect();
        TKVXTableAccessCursor g(s, "GOODS");
        g.OpenTable();
        g.SetIndexName("IX_NAME");
        // Opened before the parent opens: two opens at once may find the other's lock.
        toParent.Send(kReady);
        // The first step changes the row's price, the next ones add a row each.
        for (int32_t step = 0; toChild.Receive(step) && step != kStop;) {
            if (step == kChangeGoods)
                Apply(g, 'u', name, step);
            else
                Apply(g, 'i', "child-" + std::to_string(step), step);
            toParent.Send(kDone);
        }
        return 0;
    });
    toParent.CloseWrite();
    ASSERT_EQ(toParent.Receive(), kReady);
    {
        TKVXTableAccessSession s(path, true);
        s.Connect();
        TKVXTableAccessCursor g(s, "GOODS");
        g.OpenTable();
        g.SetIndexName("IX_NAME");
        Model goods = goods_;
        toChild.Send(kChangeGoods);
        ASSERT_EQ(toParent.Receive(), kDone);
        goods[name] = kChangeGoods;
        EXPECT_EQ(Rows(g), goods);

        s.StartTransaction();
        Apply(g, 'u', name, 1);
        Apply(g, 'i', "undone", 1);
        // The header that says the file is being written goes out, then the first page is refused.
        CutCommit(s, g, 2);
        // Read back as the journal put it.
        EXPECT_EQ(Rows(g), goods);
        EXPECT_EQ(Check(g), std::vector<std::string>{});

        for (int32_t step : {100, 101}) {
            SCOPED_TRACE("the other process added row " + std::to_string(step));
            toChild.Send(step);
            ASSERT_EQ(toParent.Receive(), kDone);
            goods["child-" + std::to_string(step)] = step;
            EXPECT_EQ(Rows(g), goods);
            EXPECT_EQ(Check(g), std::vector<std::string>{});
            const std::string own = "own-" + std::to_string(step);
            Apply(g, 'i', own, step);
            goods[own] = step;
            EXPECT_EQ(Rows(g), goods);
            EXPECT_EQ(Check(g), std::vector<std::string>{});
        }
    }
    toChild.Send(kStop);
    toChild.CloseWrite();
    EXPECT_EQ(child.Wait(), 0);
}

} // namespace
