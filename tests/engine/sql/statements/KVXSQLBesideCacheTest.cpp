// Walks through a table of more record pages than the page cache holds read the pages of their
// runs beside the cache, straight into the walk's kept copy, against reads of every such page
// through the cache (TKVXDiskRecordManager::WalkPagesThroughCache), and with each page read alone
// against pages read ahead of a walk in one call (TKVXDiskPageManager::ReadEachPageAlone), and
// with the read-ahead taking the table's next pages against the pages that follow in the file
// (TKVXDiskPageManager::ReadAheadInFileOrder), and with a read-ahead at every rise of the walk
// against none after read-aheads it never read from (TKVXDiskPageManager::ReadsAheadOnEveryRise),
// and with the page cache as before it remembered the pages it let go of
// (TKVXPageCache::ForgetsEvictedPages), and with every page copied out of read-aheads made in
// bytes the page manager shares against pages left in place in the walk's own read-ahead
// (TKVXDiskPageManager::CopiesPagesReadAhead).
// Filtered walks in key order both ways and in storage order, counts and sums, now and then with
// the session's own changes in a transaction, give the same rows in the same order, or the same
// error, every way. Between rounds another process changes, adds and removes rows, and drops and
// recreates the table with its columns in another order, or as it was (ID 5 stays, to show the
// order), or cuts it to its first rows (freeing the pages at the file's end) and grows it again.
// Joins look the wide table's rows up by key from a small table, in rising order and far apart.
// A second case walks an encrypted file; a third commits between walks whose pages were
// read ahead; a fourth walks a table with a compressed text column, whose values come from pages
// read through the cache between the reads of its record pages beside it, while another process
// changes, adds and removes rows and cuts the table and grows it back. Another joins two tables
// larger than the cache, whose walks read ahead side by side, against walks where only the walk
// that read ahead last is served (TKVXDiskPageManager::ServesLastWalkAheadOnly).
#include "engine/components/ComponentsTestSupport.h"
#include "engine/storage/disktable/KVXDiskEngineRecords.h"
#include "engine/storage/file/KVXDiskEngine.h"

#include "../SharedFileSqlTest.h"
#include "MonthRowsTable.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

// Two records of this table fill a page of 4 KiB: 1,300 of them take 650 pages, more than the
// 512 of the page cache.
constexpr int32_t kPad = 1900;
constexpr int32_t kRows = 1300;

void UseCacheForWalks(bool on) { TKVXDiskRecordManager::WalkPagesThroughCache = on; }
void ReadPagesAlone(bool on) { TKVXDiskPageManager::ReadEachPageAlone = on; }
void ReadAheadInFileOrder(bool on) { TKVXDiskPageManager::ReadAheadInFileOrder = on; }
void ReadAheadOnEveryRise(bool on) { TKVXDiskPageManager::ReadsAheadOnEveryRise = on; }
void ForgetEvictedPages(bool on) { TKVXPageCache::ForgetsEvictedPages = on; }
void CopyPagesReadAhead(bool on) { TKVXDiskPageManager::CopiesPagesReadAhead = on; }
void ServeLastWalkAheadOnly(bool on) { TKVXDiskPageManager::ServesLastWalkAheadOnly = on; }

// A small table naming rows of the wide one, far apart and rising with K: 150 rows, WID from 3
// up in steps of 7 (and one in ten of them in steps of 2).
void MakePicks(TKVXPlanContext& context, const std::function<void(const std::string&)>& run) {
    TKVXFieldDefs fields;
    quortest::AddField(fields, "K", kftInteger);
    quortest::AddField(fields, "WID", kftInteger);
    TKVXIndexDefs indexes;
    TKVXConstraintDefs constraints;
    context.NewCursor("db", "PICK", false)->CreateTable(&fields, &indexes, &constraints);
    for (int32_t k = 0, wid = 3; k < 150; ++k, wid += k % 10 == 0 ? 2 : 7)
        run("insert into PICK (K, WID) values (" + std::to_string(k) + ", " + std::to_string(wid) + ")");
}

std::string JoinStatement(std::mt19937& random) {
    const std::string from = std::to_string(random() % 100);
    switch (random() % 3) {
    case 0: return "select P.K, W.ID, W.AMOUNT, W.MONTHNO from PICK P, WIDE W where W.ID = P.WID and P.K >= " + from;
    case 1:
        return "select P.K, W.NOTE from PICK P left outer join WIDE W on P.WID = W.ID where P.K < " + from +
               " or W.GRP = '" + std::to_string(random() % 4) + "'";
    default: return "select count(*), sum(W.AMOUNT) from PICK P, WIDE W where W.ID = P.WID and W.MONTHNO <> '01'";
    }
}

void MakeWide(TKVXPlanContext& context, bool reordered) { monthrows::MakeTable(context, "WIDE", kPad, reordered); }

// Rows with IDs from `first` on, in one transaction of the session.
void AddRows(TKVXBaseSession& session, const std::function<void(const std::string&)>& run, std::mt19937& random,
             int32_t first, int32_t count) {
    monthrows::AddRows(session, run, random, "WIDE", first, count, 30, ".5", "pad");
}

using monthrows::Month;

std::string RandomStatement(std::mt19937& random) {
    const std::string month = "'" + Month(random) + "'";
    const std::string group = "'" + std::to_string(random() % 4) + "'";
    switch (random() % 6) {
    case 0: return "select ID, MONTHNO, AMOUNT from WIDE where MONTHNO = " + month + " order by ID";
    case 1:
        return "select ID, GRP from WIDE where (substring(MONTHNO from 1 for 1) = '0') and GRP = " + group +
               " order by ID desc";
    case 2: return "select count(*), sum(AMOUNT) from WIDE where GRP = " + group;
    case 3: return "select ID, NOTE from WIDE where MONTHNO = " + month + " and GRP = " + group + " order by ID";
    case 4: return "select MONTHNO, count(*) from WIDE group by MONTHNO";
    default: return "select * from WIDE where ID >= " + std::to_string(random() % kRows) + " and GRP <> " + group;
    }
}

// A table of documents DOCS: ID (the primary key), GRP (one of four), PAD (two records fill a page)
// and DOC, a text column stored compressed.
void MakeDocs(TKVXPlanContext& context) {
    TKVXFieldDefs fields;
    quortest::AddField(fields, "ID", kftInteger);
    quortest::AddField(fields, "GRP", kftString, 1);
    quortest::AddField(fields, "PAD", kftString, kPad);
    TKVXFieldDef* doc = quortest::AddField(fields, "DOC", kftMemo);
    doc->BlobCompressionAlgorithm = 1;
    doc->BlobCompressionMode = 5;
    TKVXIndexDefs indexes;
    TKVXIndexDef* key = indexes.Add();
    key->Name = "PK_DOCS";
    key->SetColumns({"ID"}, {"ASC"}, {"CASE"});
    key->Unique = true;
    key->Primary = true;
    TKVXConstraintDefs constraints;
    context.NewCursor("db", "DOCS", false)->CreateTable(&fields, &indexes, &constraints);
}

// Documents with IDs from `first` on, in one transaction of the session: a text of a few dozen
// to a few thousand characters, or null one time in twelve.
void AddDocs(TKVXBaseSession& session, const std::function<void(const std::string&)>& run, std::mt19937& random,
             int32_t first, int32_t count) {
    session.StartTransaction();
    for (int32_t id = first; id < first + count; ++id) {
        std::string doc = "null";
        if (random() % 12 != 0) {
            doc = "'";
            for (uint32_t n = 1 + random() % 200; n > 0; --n)
                doc += "line " + std::to_string(random() % 50) + " of " + std::to_string(id) + "; ";
            doc += "'";
        }
        run("insert into DOCS (ID, GRP, PAD, DOC) values (" + std::to_string(id) + ", '" +
            std::to_string(random() % 4) + "', 'pad" + std::to_string(id) + "', " + doc + ")");
    }
    session.Commit(false);
}

std::string DocsStatement(std::mt19937& random) {
    const std::string group = "'" + std::to_string(random() % 4) + "'";
    const std::string id = std::to_string(random() % kRows);
    switch (random() % 4) {
    case 0: return "select ID, DOC from DOCS where GRP = " + group + " order by ID";
    case 1: return "select ID, GRP, DOC from DOCS where ID >= " + id;
    case 2: return "select count(*), max(ID) from DOCS where GRP <> " + group;
    default: return "select ID, DOC from DOCS where ID < " + id + " and GRP <> " + group + " order by ID desc";
    }
}

// A file that only this process opens (encrypted with `password` unless it is empty), holding
// the wide table with rows drawn from `random`.
struct WideFileAlone {
    WideFileAlone(const std::string& file, const std::string& password, std::mt19937& random) {
        comptest::MakeDatabase(file, 10, password);
        temp.DatabaseName = "TEMP";
        temp.SetConnected(true);
        context.emplace(file, &temp, false, password);
        MakeWide(*context, false);
        AddRows(context->Local(), [&](const std::string& sql) { sqlfixture::RunOn(*context, sql); }, random, 0, kRows);
    }
    TKVXLocalSession temp;
    std::optional<sqlfixture::SecondConnection> context;
};

class BesideCacheTest : public sqlfixture::SharedFileSqlTest {
protected:
    BesideCacheTest() : SharedFileSqlTest("sqlbesidecache") {}
    ~BesideCacheTest() override {
        UseCacheForWalks(false);
        ReadPagesAlone(false);
        ReadAheadInFileOrder(false);
        ReadAheadOnEveryRise(false);
        ForgetEvictedPages(false);
        CopyPagesReadAhead(false);
        ServeLastWalkAheadOnly(false);
    }

    void Run(const std::string& sql) { RowsOrError(sql); }

    // A round of the other process: the table dropped and made again reordered (odd rounds) or
    // as first made (rounds 2, 6), or kept (4, 8) but cut to its first 300 rows and grown back;
    // rows changed, added and removed.
    void Change(uint32_t round) {
        std::mt19937 random(round * 11 + 3);
        auto run = [&](const std::string& sql) { Run(sql); };
        int32_t next = kRows + static_cast<int32_t>(round) * 100;
        if (round % 4 != 0) {
            NewCursor("db", "WIDE", false)->DeleteTable();
            MakeWide(*this, round % 2 == 1);
            AddRows(*shared_, run, random, 0, kRows);
        } else {
            Run("delete from WIDE where ID >= 300");
            AddRows(*shared_, run, random, 300, kRows - 300);
        }
        AddRows(*shared_, run, random, next, 40);
        Run("update WIDE set MONTHNO = '03', AMOUNT = AMOUNT + 1 where ID < " + std::to_string(random() % 600));
        Run("delete from WIDE where GRP = '" + std::to_string(round % 4) + "' and ID > " +
            std::to_string(100 + random() % (kRows - 100)));
        Run("update PICK set WID = WID + 1 where K < " + std::to_string(random() % 150));
    }

    // A round of the other process on the documents: texts changed, documents added and
    // removed; even rounds cut the table to its first 300 documents and grow it back.
    void ChangeDocs(uint32_t round) {
        std::mt19937 random(round * 17 + 1);
        auto run = [&](const std::string& sql) { Run(sql); };
        if (round % 2 == 0) {
            Run("delete from DOCS where ID >= 300");
            AddDocs(*shared_, run, random, 300, kRows - 300);
        }
        AddDocs(*shared_, run, random, kRows + static_cast<int32_t>(round) * 50, 30);
        const int32_t from = static_cast<int32_t>(random() % kRows);
        Run("update DOCS set DOC = 'changed " + std::to_string(round) + "' where ID between " + std::to_string(from) +
            " and " + std::to_string(from + 80));
        Run("delete from DOCS where GRP = '" + std::to_string(round % 4) + "' and ID > " +
            std::to_string(random() % kRows));
    }
};

TEST_F(BesideCacheTest, WalksReadingBesideTheCacheGiveTheRowsOfWalksThroughIt) {
    auto other = StartChangingProcess([&](uint32_t round) { Change(round); });
    ASSERT_TRUE(other->Started());
    Connect();
    MakeWide(*this, false);
    std::mt19937 random(2468);
    AddRows(*shared_, [&](const std::string& sql) { Run(sql); }, random, 0, kRows);
    MakePicks(*this, [&](const std::string& sql) { Run(sql); });
    const int64_t besideBefore = TKVXDiskPageManager::PagesReadBesideCache;
    const int64_t aheadBefore = TKVXDiskPageManager::PagesServedAhead;
    int64_t rowsSeen = 0;
    for (int32_t round = 1; round <= 8; ++round) {
        for (int32_t q = 0; q < 12; ++q) {
            // The session's own changes in a transaction: its walks see them.
            const bool inTransaction = q % 6 == 5;
            if (inTransaction) {
                shared_->StartTransaction();
                Run("update WIDE set MONTHNO = '07' where ID < " + std::to_string(random() % 300));
            }
            const std::string sql = q % 3 == 2 ? JoinStatement(random) : RandomStatement(random);
            UseCacheForWalks(false);
            const std::vector<Row> beside = RowsOrError(sql);
            ReadPagesAlone(true);
            const std::vector<Row> alone = RowsOrError(sql);
            ReadPagesAlone(false);
            ReadAheadInFileOrder(true);
            const std::vector<Row> fileOrder = RowsOrError(sql);
            ReadAheadInFileOrder(false);
            ReadAheadOnEveryRise(true);
            ForgetEvictedPages(true);
            const std::vector<Row> everyRise = RowsOrError(sql);
            ReadAheadOnEveryRise(false);
            ForgetEvictedPages(false);
            CopyPagesReadAhead(true);
            const std::vector<Row> copied = RowsOrError(sql);
            CopyPagesReadAhead(false);
            UseCacheForWalks(true);
            const std::vector<Row> through = RowsOrError(sql);
            UseCacheForWalks(false);
            if (inTransaction) shared_->Rollback();
            ASSERT_EQ(beside, through) << sql << " round " << round;
            ASSERT_EQ(alone, through) << sql << " round " << round;
            ASSERT_EQ(fileOrder, through) << sql << " round " << round;
            ASSERT_EQ(everyRise, through) << sql << " round " << round;
            ASSERT_EQ(copied, through) << sql << " round " << round;
            rowsSeen += static_cast<int64_t>(beside.size());
        }
        ASSERT_TRUE(other->NextRound());
        // The other process's remade table shows with its columns in its order.
        const std::vector<Row> first = RowsOrError("select * from WIDE where ID = 5");
        ASSERT_EQ(first.size(), 1u) << "round " << round;
        ASSERT_GE(first[0].size(), 2u);
        // Odd rounds remake it reordered, rounds 2 and 6 as first made, 4 and 8 keep it.
        const bool reordered = round % 2 == 1 || round % 4 == 0;
        EXPECT_EQ(first[0][0].rfind("pad5", 0) == 0, reordered) << "round " << round << ": " << first[0][0];
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 3000) << "the statements should give rows to compare";
    EXPECT_GT(TKVXDiskPageManager::PagesReadBesideCache - besideBefore, 1000) << "the walks should read beside the cache";
    EXPECT_GT(TKVXDiskPageManager::PagesServedAhead - aheadBefore, 1000) << "the walks should read pages ahead";
}

TEST_F(BesideCacheTest, AnEncryptedFileGivesTheSameRowsBesideTheCache) {
    // Statements on an encrypted file of this process alone: pages read beside the cache are
    // decrypted and checked as fetched ones are.
    std::mt19937 random(97);
    WideFileAlone alone(Path("secret.kvx"), "secret", random);
    sqlfixture::SecondConnection& context = *alone.context;
    const int64_t besideBefore = TKVXDiskPageManager::PagesReadBesideCache;
    for (int32_t q = 0; q < 12; ++q) {
        const std::string sql = RandomStatement(random);
        std::vector<Row> beside, through, eachAlone, copied;
        UseCacheForWalks(false);
        ASSERT_TRUE(sqlfixture::RunOn(context, sql, &beside)) << sql << ": " << beside[0][0];
        ReadPagesAlone(true);
        ASSERT_TRUE(sqlfixture::RunOn(context, sql, &eachAlone)) << sql;
        ReadPagesAlone(false);
        CopyPagesReadAhead(true);
        ASSERT_TRUE(sqlfixture::RunOn(context, sql, &copied)) << sql;
        CopyPagesReadAhead(false);
        UseCacheForWalks(true);
        ASSERT_TRUE(sqlfixture::RunOn(context, sql, &through)) << sql;
        UseCacheForWalks(false);
        ASSERT_EQ(beside, through) << sql;
        ASSERT_EQ(eachAlone, through) << sql;
        ASSERT_EQ(copied, through) << sql;
    }
    EXPECT_GT(TKVXDiskPageManager::PagesReadBesideCache - besideBefore, 500) << "the walks should read beside the cache";
}

// Pages read ahead stand for the file only in the view they were read in: a commit of this
// process between two walks ends it. A walk up the table through the cache leaves its first
// pages out of the cache, and a walk up beside it reads them ahead; every row is then changed
// and committed (which leaves the first pages out of the cache again) and the table is walked
// down beside the cache, reaching those pages last: the rows are the committed ones (with pages
// left in the walk's read-ahead, and at the middle step copied out of the shared one).
TEST_F(BesideCacheTest, PagesReadAheadAreNotServedAfterACommit) {
    std::mt19937 random(5);
    WideFileAlone alone(Path("alone.kvx"), "", random);
    sqlfixture::SecondConnection& context = *alone.context;
    const std::string up = "select ID, AMOUNT from WIDE where GRP <> 'x' order by ID";
    const std::string down = up + " desc";
    for (int32_t step = 0; step < 3; ++step) {
        std::vector<Row> rows, beside, through;
        UseCacheForWalks(true);
        ASSERT_TRUE(sqlfixture::RunOn(context, up, &rows));
        UseCacheForWalks(false);
        CopyPagesReadAhead(step == 1);
        const int64_t aheadBefore = TKVXDiskPageManager::PagesServedAhead;
        ASSERT_TRUE(sqlfixture::RunOn(context, up, &rows));
        ASSERT_GT(TKVXDiskPageManager::PagesServedAhead - aheadBefore, 50) << "the walk up should read ahead";
        ASSERT_TRUE(sqlfixture::RunOn(context, "update WIDE set AMOUNT = AMOUNT + " + std::to_string(step + 1)));
        ASSERT_TRUE(sqlfixture::RunOn(context, down, &beside));
        UseCacheForWalks(true);
        ASSERT_TRUE(sqlfixture::RunOn(context, down, &through));
        UseCacheForWalks(false);
        ASSERT_EQ(beside, through) << "step " << step;
    }
}

// Two tables larger than the cache joined row by row: the walk of one and the look-ups of the
// other rise through the file side by side, each reading ahead into its own bytes. The rows are
// those of walks through the cache, and those of walks where only the walk that read ahead last
// is served, also after a commit that changes rows of both tables; each walk's read-ahead kept
// spares the pages the other way reads again.
TEST_F(BesideCacheTest, TwoTablesJoinedSideBySideKeepTheirOwnReadAheads) {
    std::mt19937 random(31);
    WideFileAlone alone(Path("sides.kvx"), "", random);
    sqlfixture::SecondConnection& context = *alone.context;
    auto run = [&](const std::string& sql) { ASSERT_TRUE(sqlfixture::RunOn(context, sql)) << sql; };
    monthrows::MakeTable(context, "WIDE2", kPad, false);
    monthrows::AddRows(context.Local(), run, random, "WIDE2", 0, kRows, 30, ".25", "other");
    const std::vector<std::string> statements = {
        "select W.ID, W.AMOUNT, V.AMOUNT, V.MONTHNO from WIDE W, WIDE2 V where V.ID = W.ID and W.GRP <> 'x'",
        "select count(*), sum(V.AMOUNT) from WIDE W, WIDE2 V where V.ID = W.ID and W.MONTHNO <> V.MONTHNO",
    };
    int64_t ownAhead = 0, lastOnlyAhead = 0;
    size_t rowsSeen = 0;
    for (int32_t step = 0; step < 2; ++step) {
        for (const std::string& sql : statements) {
            std::vector<Row> beside, lastOnly, through;
            int64_t before = TKVXDiskPageManager::PagesReadAhead;
            ASSERT_TRUE(sqlfixture::RunOn(context, sql, &beside)) << sql;
            ownAhead += TKVXDiskPageManager::PagesReadAhead - before;
            ServeLastWalkAheadOnly(true);
            before = TKVXDiskPageManager::PagesReadAhead;
            ASSERT_TRUE(sqlfixture::RunOn(context, sql, &lastOnly)) << sql;
            lastOnlyAhead += TKVXDiskPageManager::PagesReadAhead - before;
            ServeLastWalkAheadOnly(false);
            UseCacheForWalks(true);
            ASSERT_TRUE(sqlfixture::RunOn(context, sql, &through)) << sql;
            UseCacheForWalks(false);
            ASSERT_EQ(beside, through) << sql << " step " << step;
            ASSERT_EQ(lastOnly, through) << sql << " step " << step;
            rowsSeen += beside.size();
        }
        // Rows of both tables change under a commit: no read-ahead made before is served after.
        run("update WIDE set AMOUNT = AMOUNT + 3 where ID < 1000");
        run("update WIDE2 set AMOUNT = AMOUNT + 5, MONTHNO = '02' where ID > 200");
    }
    EXPECT_GT(rowsSeen, static_cast<size_t>(2 * kRows)) << "the joins should give rows to compare";
    EXPECT_GT(ownAhead, 0) << "the walks should read ahead";
    EXPECT_GT(lastOnlyAhead, 2 * ownAhead) << "walks served one at a time read their pages again";
}

TEST_F(BesideCacheTest, ACompressedTextColumnGivesTheSameRowsBesideTheCache) {
    auto other = StartChangingProcess([&](uint32_t round) { ChangeDocs(round); });
    ASSERT_TRUE(other->Started());
    Connect();
    MakeDocs(*this);
    std::mt19937 random(8642);
    AddDocs(*shared_, [&](const std::string& sql) { Run(sql); }, random, 0, kRows);
    const int64_t aheadBefore = TKVXDiskPageManager::PagesServedAhead;
    int64_t rowsSeen = 0;
    for (int32_t round = 1; round <= 4; ++round) {
        for (int32_t q = 0; q < 8; ++q) {
            const std::string sql = DocsStatement(random);
            const std::vector<Row> beside = RowsOrError(sql);
            CopyPagesReadAhead(true);
            const std::vector<Row> copied = RowsOrError(sql);
            CopyPagesReadAhead(false);
            UseCacheForWalks(true);
            const std::vector<Row> through = RowsOrError(sql);
            UseCacheForWalks(false);
            ASSERT_EQ(beside, through) << sql << " round " << round;
            ASSERT_EQ(copied, through) << sql << " round " << round;
            rowsSeen += static_cast<int64_t>(beside.size());
        }
        ASSERT_TRUE(other->NextRound());
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 2000) << "the statements should give rows to compare";
    EXPECT_GT(TKVXDiskPageManager::PagesServedAhead - aheadBefore, 1000) << "the walks should read pages ahead";
}

} // namespace
