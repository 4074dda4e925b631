// The rollback journal: a process stopped before any one of a commit's writes leaves a file
// that opens without repair and holds the whole commit or none of it; a damaged journal is never
// applied; a file flagged for repair stays flagged through later commits; a header found behind
// other bytes is locked and unlocked at the same byte.
#include "FileTestSupport.h"

#include <algorithm>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>

using namespace filetest;

namespace {

constexpr int32_t kPage = 512;
constexpr int32_t kSession = 1;
constexpr int32_t kPages = 40;

struct Layout {
    std::vector<int32_t> pages; // the pages in use, each carrying the commit number in every word
    int32_t hole = -1;          // a page freed in the middle of the file
};

class JournalTest : public FileTest {
protected:
    // A file of kPages pages carrying commit number 1, and a free page among them.
    Layout MakeDb(const std::string& path, const TKVXPassword& password) {
        TKVXDiskPageManager pm;
        pm.CreateDatabaseFile(path, password, 8, kPage);
        Layout layout;
        for (int32_t i = 0; i <= kPages; ++i) {
            TKVXPage* p = pm.NewPage(kSession, KVXPageType::TableRecord);
            Fill(p, 1);
            layout.pages.push_back(p->PageNo);
            pm.ReleasePage(p);
        }
        pm.Commit(kSession);
        layout.hole = layout.pages[5];
        layout.pages.erase(layout.pages.begin() + 5);
        pm.MarkPageFreed(kSession, layout.hole);
        pm.Commit(kSession);
        return layout;
    }
    // In a forked writer: ends the process at the commit's first page write, once the header
    // says the file is being written.
    static void ExitAtFirstPageWrite(TKVXDiskPageManager& pm) {
        pm.BeforeWrite = [&pm, writes = 0]() mutable {
            if (pm.MainHeader.HeaderState == TKVXMainHeader::StateWriting && ++writes == 2) ::_exit(0);
        };
    }
    // Opens the file as the next user does after a writer died: the journal alone must undo the
    // cut commit, without asking for repair.
    void OpenRecovered(TKVXDiskPageManager& pm, const std::string& path) {
        bool repair = true;
        OpenDb(pm, path, true, &repair);
        EXPECT_FALSE(repair);
    }
    static void Fill(TKVXPage* p, int32_t commit) {
        for (int32_t i = 0; i < p->DataSize(); i += 4) kvxle::PutI32(p->Data() + i, commit);
        p->Dirty = true;
    }
    // The changes of commit 2: takes the free page, rewrites the lower half of the pages and
    // frees the top ten, which makes the file shorter.
    static void ChangesOfCommitTwo(TKVXDiskPageManager& pm, const Layout& layout) {
        TKVXPage* fresh = pm.NewPage(kSession, KVXPageType::TableRecord);
        if (fresh->PageNo != layout.hole) ::_exit(7);
        Fill(fresh, 2);
        pm.ReleasePage(fresh);
        for (int32_t i = 0; i < kPages / 2; ++i) {
            TKVXPage* p = pm.GetPage(kSession, layout.pages[static_cast<size_t>(i)], KVXPageType::TableRecord);
            Fill(p, 2);
            pm.ReleasePage(p);
        }
        for (int32_t i = kPages - 10; i < kPages; ++i) pm.MarkPageFreed(kSession, layout.pages[static_cast<size_t>(i)]);
    }
    static void CommitTwo(TKVXDiskPageManager& pm, const Layout& layout,
                          const std::function<void()>& beforeCommit = {}) {
        ChangesOfCommitTwo(pm, layout);
        if (beforeCommit) beforeCommit();
        pm.Commit(kSession);
    }
    // The pages in use after commit 1 or 2.
    static std::set<int32_t> Used(const Layout& layout, int32_t commit) {
        std::set<int32_t> used;
        for (int32_t i = 0; i < kPages; ++i)
            if (commit == 1 || i < kPages - 10) used.insert(layout.pages[static_cast<size_t>(i)]);
        if (commit == 2) used.insert(layout.hole);
        return used;
    }
    // Which commit the pages hold, in `commit`; an explanation when they hold neither whole.
    static std::string State(TKVXDiskPageManager& pm, const Layout& layout, int32_t& commit) {
        auto carries = [&](int32_t n, int32_t& value) -> std::string {
            TKVXPage* p = pm.GetPage(kSession, n, KVXPageType::TableRecord);
            value = kvxle::GetI32(p->Data());
            for (int32_t k = 0; k < p->DataSize(); k += 4)
                if (kvxle::GetI32(p->Data() + k) != value) {
                    pm.ReleasePage(p);
                    return "page " + std::to_string(n) + " is torn";
                }
            pm.ReleasePage(p);
            return {};
        };
        std::set<int32_t> lower;
        for (int32_t i = 0; i < kPages / 2; ++i) {
            int32_t value = 0;
            std::string torn = carries(layout.pages[static_cast<size_t>(i)], value);
            if (!torn.empty()) return torn;
            lower.insert(value);
        }
        if (lower.size() != 1) return "pages of both commits";
        commit = *lower.begin();
        if (commit != 1 && commit != 2) return "an unknown commit";
        // The header's last used page lies on the pages commit 1 left and below them once commit
        // 2 freed the top ten. A writer of a shared file may also have ended holding a reserve
        // of free pages, marked in use and named by nothing (repair gives them back), above
        // them, or while it gave the reserve back at its close (the maps freed, the header not
        // yet lowered): after commit 2 the last used page is then such a page, and the freed
        // pages read free on the maps.
        const bool shorter = pm.MainHeader.LastUsedPage < layout.pages.back();
        const auto reserveLeftAbove = [&] {
            const int32_t last = pm.MainHeader.LastUsedPage;
            if (last == layout.hole || std::find(layout.pages.begin(), layout.pages.end(), last) != layout.pages.end())
                return false;
            for (int32_t i = kPages - 10; i < kPages; ++i)
                if (pm.FreeSpaceManager->IsPageUsed(layout.pages[static_cast<size_t>(i)])) return false;
            return true;
        };
        if (commit == 1 ? shorter : !(shorter || reserveLeftAbove()))
            return "the free-space header does not belong to the pages";
        for (int32_t i = kPages / 2; i < kPages; ++i) {
            const int32_t n = layout.pages[static_cast<size_t>(i)];
            if (commit == 2 && i >= kPages - 10) continue; // freed
            int32_t value = 0;
            std::string torn = carries(n, value);
            if (!torn.empty()) return torn;
            if (value != 1) return "page " + std::to_string(n) + " changed";
        }
        if (commit == 2) {
            int32_t value = 0;
            std::string torn = carries(layout.hole, value);
            if (!torn.empty()) return torn;
            if (value != 2) return "the new page is missing";
        }
        return {};
    }
};

// The bytes of a file, none when there is no such file; and the file made to hold them again.
std::optional<std::vector<uint8_t>> Snapshot(const std::string& path) {
    if (!std::filesystem::exists(path)) return std::nullopt;
    return ReadAll(path);
}
void Restore(const std::string& path, const std::optional<std::vector<uint8_t>>& bytes) {
    std::filesystem::remove(path);
    if (!bytes) return;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes->data(), bytes->size()), static_cast<ssize_t>(bytes->size()));
    ::close(fd);
}

// A test switch set for a scope (off again at its end).
template <bool& Switch>
struct SwitchedFor {
    explicit SwitchedFor(bool on) { Switch = on; }
    ~SwitchedFor() { Switch = false; }
};
// The former protocol.
using WritingHeaderSynced = SwitchedFor<TKVXDiskPageManager::SyncWritingHeader>;

// The switches of a commit's writes as they were, set for a scope: the header that says the file
// is being written goes first in a file a process has alone, and map pages are saved in the
// journal when first written.
struct CommitWritesAsBefore {
    CommitWritesAsBefore(bool headerFirst, bool mapsLate) {
        TKVXDiskPageManager::WritingHeaderAlways = headerFirst;
        TKVXDiskPageManager::MapPagesSavedLate = mapsLate;
    }
    ~CommitWritesAsBefore() {
        TKVXDiskPageManager::WritingHeaderAlways = false;
        TKVXDiskPageManager::MapPagesSavedLate = false;
    }
};

// Stops a committing process before each of its writes in turn, the journal's own included:
// in a shared file, in an encrypted one (each after a first, longer commit whose journal file
// stays and is written over), and in a file the process has alone after a first commit (whose
// journal it keeps open and writes over); and with a dirty-page budget so small that most of
// the commit's pages wait in the spill file (encrypted there) when the commit starts. A process
// alone on its file journals the bytes its page objects kept from reading and writing the pages,
// and writes the header once, at the end of the commit; the header written first as before, and
// map pages saved only when first written (the header of state 1 then goes out before the first
// of them), are stopped at each write too.
TEST_F(JournalTest, ProcessStoppedBeforeAnyWriteLeavesTheWholeCommitOrNone) {
    TKVXPassword secret;
    secret.PasswordText = "journal";
    secret.CipherId = 1;
    struct Case {
        const char* name;
        TKVXPassword password;
        bool multiUser;
        int32_t budget = 0;
        bool headerFirst = false;
        bool mapsLate = false;
    };
    for (const Case& c : {Case{"shared", NoPassword(), true}, Case{"encrypted", secret, true},
                          Case{"alone, journal kept", NoPassword(), false}, Case{"alone, encrypted", secret, false},
                          Case{"spilled, encrypted", secret, true, 4}, Case{"alone, spilled", secret, false, 4},
                          Case{"alone, header first", NoPassword(), false, 0, true},
                          Case{"alone, maps saved late", NoPassword(), false, 0, false, true},
                          Case{"shared, maps saved late", NoPassword(), true, 0, false, true}}) {
        SCOPED_TRACE(c.name);
        const CommitWritesAsBefore asBefore(c.headerFirst, c.mapsLate);
        const TKVXPassword& password = c.password;
        int afterCommit = 0;
        bool completed = false;
        for (int32_t stopAt = 1; !completed && stopAt < 200; ++stopAt) {
            SCOPED_TRACE("stopped before write " + std::to_string(stopAt));
            const std::string path = Path(std::string("stop") + (c.multiUser ? "m" : "s") + std::to_string(stopAt) + ".kvx");
            const Layout layout = MakeDb(path, password);
            ForkedChild writer([&] {
                TKVXDiskPageManager pm;
                OpenDb(pm, path, c.multiUser, nullptr, password);
                if (c.multiUser) {
                    // A first commit of every page, which changes nothing the checks look at: its
                    // journal stays for the next commit and is longer than the next one's, whose
                    // records then lie over its first ones (with another salt).
                    for (int32_t n : layout.pages) {
                        TKVXPage* p = pm.GetPage(kSession, n, KVXPageType::TableRecord);
                        Fill(p, 1);
                        pm.ReleasePage(p);
                    }
                    pm.Commit(kSession);
                    if (!std::filesystem::exists(TKVXRollbackJournal::PathFor(path))) ::_exit(8);
                } else {
                    // A first commit that changes nothing the checks look at.
                    TKVXPage* p = pm.GetPage(kSession, layout.pages.back(), KVXPageType::TableRecord);
                    Fill(p, 1);
                    pm.ReleasePage(p);
                    pm.Commit(kSession);
                }
                if (c.budget > 0) pm.DirtyPageBudget = c.budget;
                int32_t writes = 0;
                pm.BeforeWrite = [&] {
                    if (++writes == stopAt) ::_exit(0);
                };
                CommitTwo(pm, layout, [&] {
                    // The case is about spilled pages: the commit must have some.
                    if (c.budget > 0 && pm.SpilledPageCount(kSession) < 10) ::_exit(9);
                });
                // The stops are the commit's writes: those of the close (a reserve of pages
                // given back to the maps) come after it.
                pm.BeforeWrite = nullptr;
                return 1;
            });
            const int status = writer.Wait();
            ASSERT_TRUE(status == 0 || status == 1) << "writer ended with " << status;
            completed = status == 1;

            TKVXDiskPageManager pm;
            bool repair = true;
            OpenDb(pm, path, true, &repair, password);
            ASSERT_FALSE(repair);
            EXPECT_FALSE(std::filesystem::exists(TKVXRollbackJournal::PathFor(path)));
            int32_t commit = 0;
            ASSERT_EQ(State(pm, layout, commit), "");
            if (commit == 2) ++afterCommit;
            if (completed) {
                EXPECT_EQ(commit, 2);
            }
            // The file goes on: one more commit over whatever it holds.
            TKVXPage* p = pm.GetPage(kSession, layout.pages[0], KVXPageType::TableRecord);
            Fill(p, commit);
            pm.ReleasePage(p);
            pm.Commit(kSession);
            pm.CloseDatabaseFile();
            MapCheck check(path);
            check.Check(Used(layout, commit), true);
            EXPECT_EQ(check.Report(), "");
        }
        EXPECT_TRUE(completed) << "the commit never ran to its end";
        // Only the stop before the journal goes can keep the commit; earlier ones undo it.
        EXPECT_LE(afterCommit, 2);
    }
}

// A transaction far beyond the dirty-page budget keeps no bytes of most of its pages: the journal
// reads them again from the file, neighbours together. A process stopped at the commit's first
// page write leaves a journal that gives every page back its own bytes.
TEST_F(JournalTest, PagesReadAgainForTheJournalComeBackEachWithItsOwnBytes) {
    const std::string path = Path("reread.kvx");
    const auto fill = [](TKVXPage* p, int32_t commit) {
        for (int32_t i = 0; i < p->DataSize(); i += 4) kvxle::PutI32(p->Data() + i, p->PageNo * 100 + commit);
        p->Dirty = true;
    };
    std::vector<int32_t> pages;
    {
        TKVXDiskPageManager pm;
        pm.CreateDatabaseFile(path, NoPassword(), 8, kPage);
        for (int32_t i = 0; i < 60; ++i) {
            TKVXPage* p = pm.NewPage(kSession, KVXPageType::TableRecord);
            pages.push_back(p->PageNo);
            fill(p, 1);
            pm.ReleasePage(p);
        }
        pm.Commit(kSession);
    }
    ForkedChild writer([&] {
        TKVXDiskPageManager pm;
        OpenDb(pm, path, false);
        pm.DirtyPageBudget = 8;
        // Every other page, then the rest: runs of neighbours and single pages both.
        for (int32_t pass = 0; pass < 2; ++pass)
            for (size_t i = static_cast<size_t>(pass); i < pages.size(); i += 2) {
                TKVXPage* p = pm.GetPage(kSession, pages[i], KVXPageType::TableRecord);
                fill(p, 2);
                pm.ReleasePage(p);
            }
        ExitAtFirstPageWrite(pm);
        pm.Commit(kSession);
        return 1;
    });
    ASSERT_EQ(writer.Wait(), 0) << "the writer was to stop inside its commit";
    TKVXDiskPageManager pm;
    OpenRecovered(pm, path);
    for (int32_t n : pages) {
        TKVXPage* p = pm.GetPage(kSession, n, KVXPageType::TableRecord);
        EXPECT_EQ(kvxle::GetI32(p->Data()), n * 100 + 1) << "page " << n;
        EXPECT_EQ(kvxle::GetI32(p->Data() + p->DataSize() - 4), n * 100 + 1) << "page " << n;
        pm.ReleasePage(p);
    }
}

// A commit of pages that are all new saves no page, yet a process stopped inside it leaves a
// file that opens without repair, keeps every page it had and marks the new ones at most as
// taken.
TEST_F(JournalTest, CommitOfNewPagesOnlyStoppedPartWayLeavesNoRepair) {
    bool completed = false;
    for (int32_t stopAt = 1; !completed && stopAt < 100; ++stopAt) {
        SCOPED_TRACE("stopped before write " + std::to_string(stopAt));
        const std::string path = Path("new" + std::to_string(stopAt) + ".kvx");
        const Layout layout = MakeDb(path, NoPassword());
        ForkedChild writer([&] {
            TKVXDiskPageManager pm;
            OpenDb(pm, path);
            std::vector<TKVXPage*> fresh;
            for (int i = 0; i < 3; ++i) fresh.push_back(pm.NewPage(kSession, KVXPageType::TableRecord));
            for (TKVXPage* p : fresh) {
                Fill(p, 3);
                pm.ReleasePage(p);
            }
            int32_t writes = 0;
            pm.BeforeWrite = [&] {
                if (++writes == stopAt) ::_exit(0);
            };
            pm.Commit(kSession);
            return 1;
        });
        completed = writer.Wait() == 1;
        TKVXDiskPageManager pm;
        bool repair = true;
        OpenDb(pm, path, true, &repair);
        EXPECT_FALSE(repair);
        int32_t commit = 0;
        EXPECT_EQ(State(pm, layout, commit), "");
        EXPECT_EQ(commit, 1);
        pm.CloseDatabaseFile();
        MapCheck check(path);
        check.Check(Used(layout, 1), true);
        EXPECT_EQ(check.Report(), "");
    }
    EXPECT_TRUE(completed);
}

// A commit cut short between its first and last page write, then its journal spoilt in each way
// a disk or a copy can spoil it: the journal is never applied, the file asks for repair and its
// bytes stay as the dead process left them.
TEST_F(JournalTest, DamagedOrTruncatedJournalIsNeverApplied) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> spoil;
    };
    const int64_t record = 4 + kPage + 4;
    const std::vector<Case> cases = {
        {"cut inside a record", [&](const std::string& j) { std::filesystem::resize_file(j, 128 + record + 7); }},
        {"cut to its header", [&](const std::string& j) { std::filesystem::resize_file(j, 128); }},
        {"cut inside its header", [&](const std::string& j) { std::filesystem::resize_file(j, 60); }},
        {"a flipped byte in a saved page",
         [&](const std::string& j) {
             uint8_t b = 0;
             int fd = ::open(j.c_str(), O_RDWR);
             ASSERT_EQ(::pread(fd, &b, 1, 128 + record + 100), 1);
             b ^= 0x40;
             ASSERT_EQ(::pwrite(fd, &b, 1, 128 + record + 100), 1);
             ::close(fd);
         }},
        {"a flipped byte in its header",
         [&](const std::string& j) {
             uint8_t b = 0;
             int fd = ::open(j.c_str(), O_RDWR);
             ASSERT_EQ(::pread(fd, &b, 1, 30), 1);
             b ^= 0x01;
             ASSERT_EQ(::pwrite(fd, &b, 1, 30), 1);
             ::close(fd);
         }},
        {"gone", [&](const std::string& j) { std::filesystem::remove(j); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(std::string("damaged-") + std::to_string(&c - &cases[0]) + ".kvx");
        const Layout layout = MakeDb(path, NoPassword());
        // Stopped once five pages of the commit are written: well inside it.
        ForkedChild writer([&] {
            TKVXDiskPageManager pm;
            OpenDb(pm, path);
            int32_t pagesWritten = 0;
            pm.BeforeWrite = [&] {
                uint8_t state = 0;
                pm.DatabaseFile.ReadBuffer(&state, 1, 42, 1);
                if (state == TKVXMainHeader::StateWriting && ++pagesWritten == 6) ::_exit(0);
            };
            CommitTwo(pm, layout);
            return 1;
        });
        ASSERT_EQ(writer.Wait(), 0);
        const std::string journal = TKVXRollbackJournal::PathFor(path);
        ASSERT_TRUE(std::filesystem::exists(journal));
        c.spoil(journal);
        const std::vector<uint8_t> left = ReadAll(path);
        for (int open = 0; open < 2; ++open) {
            TKVXDiskPageManager pm;
            bool repair = false;
            OpenDb(pm, path, true, &repair);
            EXPECT_TRUE(repair);
        }
        EXPECT_EQ(ReadAll(path), left) << "the journal was applied";
    }
}

// A file that a process left in the writing state with no journal to undo it is damaged: a
// commit on it keeps it flagged for repair, whether the committing process shares the file or
// has it alone.
TEST_F(JournalTest, FileFlaggedForRepairStaysFlaggedThroughCommits) {
    for (bool multiUser : {true, false}) {
        SCOPED_TRACE(multiUser ? "multi-user" : "single-user");
        const std::string path = Path(multiUser ? "flag-mu.kvx" : "flag-su.kvx");
        const Layout layout = MakeDb(path, NoPassword());
        uint8_t writing = TKVXMainHeader::StateWriting;
        WriteAt(path, 42, &writing, 1);
        for (int round = 0; round < 2; ++round) {
            TKVXDiskPageManager pm;
            bool repair = false;
            OpenDb(pm, path, multiUser, &repair);
            EXPECT_TRUE(repair);
            for (int commit = 0; commit < 2; ++commit) {
                TKVXPage* p = pm.GetPage(kSession, layout.pages[static_cast<size_t>(commit)], KVXPageType::TableRecord);
                Fill(p, 5 + round);
                pm.ReleasePage(p);
                pm.Commit(kSession);
                EXPECT_EQ(ReadAll(path)[42], TKVXMainHeader::StateWriting);
            }
            pm.CloseDatabaseFile();
            EXPECT_EQ(ReadAll(path)[42], TKVXMainHeader::StateWriting);
        }
    }
}

// A durable commit puts its writes on the disk in order: the journal before any page, every page
// (and the maps) before the header that ends the commit, and that header before the commit
// returns; the header that says the file is being written goes out before the first page, and is
// flushed alone beside other writers and in the former protocol. Each write is shown with the header state the commit
// had reached ('w' being written, 'c' consistent), each flush of the journal as 'J', of the
// database file as 'F'.
TEST_F(JournalTest, DurableCommitFlushesBetweenItsHeaderAndPageWrites) {
    for (const auto& [multiUser, former] : {std::pair{true, false}, std::pair{false, false}, std::pair{true, true},
                                            std::pair{false, true}}) {
        const WritingHeaderSynced protocol(former);
        SCOPED_TRACE(std::string(multiUser ? "multi-user" : "single-user") + (former ? ", former protocol" : ""));
        const std::string path = Path(std::string(multiUser ? "durable-mu" : "durable-su") + (former ? "-f" : "") + ".kvx");
        const Layout layout = MakeDb(path, NoPassword());
        {
            TKVXDiskPageManager pm;
            OpenDb(pm, path, multiUser);
            std::string trace;
            pm.BeforeWrite = [&] { trace += pm.MainHeader.HeaderState == TKVXMainHeader::StateWriting ? 'w' : 'c'; };
            pm.BeforeFlush = [&] { trace += 'F'; };
            pm.BeforeJournalSync = [&] { trace += 'J'; };
            ChangesOfCommitTwo(pm, layout);
            trace.clear();
            pm.CommitSession(kSession, true);
            pm.BeforeWrite = nullptr;
            pm.BeforeFlush = nullptr;
            pm.BeforeJournalSync = nullptr;
            // The journal's writes and its flush come before the first header write; a page the
            // commit's list did not foresee (a map page) is saved, and flushed, before its write,
            // and the first such save waits for a flush of the file (which the former protocol
            // made at once, as a commit beside other writers always does).
            const bool headerFlushedAlone = former || multiUser;
            EXPECT_TRUE(std::regex_match(trace, std::regex(headerFlushedAlone ? "c+JwF[wJ]+FcFc*" : "c+Jw+(F[wJ]+)?FcFc*")))
                << trace;
            pm.CloseDatabaseFile();
        }
        TKVXDiskPageManager pm;
        OpenRecovered(pm, path);
        int32_t commit = 0;
        EXPECT_EQ(State(pm, layout, commit), "");
        EXPECT_EQ(commit, 2);
    }
}

// A durable commit stopped at each of its writes and flushes in turn, then what a power cut may
// leave of it: each file as its last flush left it, plus any part of the writes made since (none,
// all, the header alone, the pages alone, a few parts drawn at random), the journal with or
// without its writes since its flush, or torn between the two. Every such file opens without
// repair (a torn journal may leave it asking for one: it is never applied) and holds the whole
// commit or none of it, the whole commit once the commit returned, and its maps check clean:
// in a shared file (the header of state 1 flushed alone before the pages) and in one a process
// has alone (whose journal file stays from a first commit), with the header of state 1 flushed
// together with the pages, and there too with it flushed alone before them (the former protocol,
// whose journals the same recovery reads).
TEST_F(JournalTest, DurableCommitCutByAPowerLossAnywhereLeavesTheWholeCommitOrNone) {
    for (bool former : {false, true}) {
        const WritingHeaderSynced protocol(former);
        for (bool multiUser : {true, false}) {
            // The former protocol once, in a file had alone (a shared file's commits follow it
            // in any case).
            if (former && multiUser) continue;
            SCOPED_TRACE(std::string(former ? "former protocol, " : "") + (multiUser ? "shared" : "alone"));
            const std::string path = Path("power.kvx");
            const std::string journal = TKVXRollbackJournal::PathFor(path);
            std::filesystem::remove(path);
            const Layout layout = MakeDb(path, NoPassword());
            const std::vector<uint8_t> made = ReadAll(path);
            int64_t firstPagePos = 0;
            {
                TKVXDiskPageManager pm;
                OpenDb(pm, path);
                firstPagePos = pm.FirstPagePos;
            }
            bool completed = false;
            int32_t afterCommit = 0;
            for (int32_t stopAt = 1; !completed && stopAt < 200; ++stopAt) {
                SCOPED_TRACE("stopped at event " + std::to_string(stopAt));
                Restore(path, made);
                std::filesystem::remove(journal);
                ForkedChild writer([&] {
                    TKVXDiskPageManager pm;
                    OpenDb(pm, path, multiUser);
                    // A first durable commit that changes nothing the checks look at: its
                    // journal file stays for the next.
                    TKVXPage* p = pm.GetPage(kSession, layout.pages.back(), KVXPageType::TableRecord);
                    Fill(p, 1);
                    pm.ReleasePage(p);
                    pm.CommitSession(kSession, true);
                    // What the disk holds for certain: the files as their last flush left them.
                    std::vector<uint8_t> db = ReadAll(path);
                    std::optional<std::vector<uint8_t>> saved = Snapshot(journal);
                    const auto leave = [&](int code) {
                        Restore(path + ".flushed", db);
                        Restore(journal + ".flushed", saved);
                        ::_exit(code);
                    };
                    int32_t events = 0;
                    const auto event = [&] {
                        if (++events == stopAt) leave(0);
                    };
                    pm.BeforeWrite = event;
                    pm.BeforeFlush = [&] {
                        event();
                        db = ReadAll(path);
                    };
                    pm.BeforeJournalSync = [&] {
                        event();
                        saved = Snapshot(journal);
                    };
                    ChangesOfCommitTwo(pm, layout);
                    pm.CommitSession(kSession, true);
                    leave(1);
                    return 2;
                });
                const int status = writer.Wait();
                ASSERT_TRUE(status == 0 || status == 1) << "writer ended with " << status;
                completed = status == 1;

                const std::vector<uint8_t> flushed = ReadAll(path + ".flushed");
                const std::vector<uint8_t> written = ReadAll(path);
                // The journal as flushed, as written, and torn between the two: its header of one
                // over the records of the other.
                std::vector<std::optional<std::vector<uint8_t>>> journals = {Snapshot(journal + ".flushed"),
                                                                             Snapshot(journal)};
                if (journals[0] && journals[1] && *journals[0] != *journals[1]) {
                    const auto torn = [](const std::vector<uint8_t>& head, std::vector<uint8_t> rest) {
                        const size_t size = std::min<size_t>(TKVXRollbackJournal::HeaderSize, head.size());
                        if (rest.size() < size) rest.resize(size, 0);
                        std::copy(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(size), rest.begin());
                        return rest;
                    };
                    journals.push_back(torn(*journals[1], *journals[0]));
                    journals.push_back(torn(*journals[0], *journals[1]));
                }
                // The parts written since the last flush: the headers, each page, the length.
                struct Part {
                    int64_t from, to; // bytes; the length when from == -1
                };
                std::vector<Part> parts;
                const auto differs = [&](int64_t from, int64_t to) {
                    for (int64_t i = from; i < to; ++i) {
                        const int a = i < static_cast<int64_t>(flushed.size()) ? flushed[static_cast<size_t>(i)] : -1;
                        const int b = i < static_cast<int64_t>(written.size()) ? written[static_cast<size_t>(i)] : -1;
                        if (a != b) return true;
                    }
                    return false;
                };
                if (differs(0, firstPagePos)) parts.push_back({0, firstPagePos});
                const int64_t longest = static_cast<int64_t>(std::max(flushed.size(), written.size()));
                for (int64_t at = firstPagePos; at < longest; at += kPage)
                    if (differs(at, at + kPage)) parts.push_back({at, at + kPage});
                if (flushed.size() != written.size()) parts.push_back({-1, -1});
                // Which parts reached the disk: none, all, the headers alone, all but the headers,
                // and random choices.
                std::vector<std::vector<bool>> choices = {std::vector<bool>(parts.size(), false),
                                                          std::vector<bool>(parts.size(), true)};
                std::vector<bool> headerOnly(parts.size(), false), rest(parts.size(), true);
                for (size_t k = 0; k < parts.size(); ++k)
                    if (parts[k].from == 0) {
                        headerOnly[k] = true;
                        rest[k] = false;
                    }
                choices.push_back(headerOnly);
                choices.push_back(rest);
                std::mt19937 random(static_cast<uint32_t>(stopAt));
                for (int r = 0; r < 2; ++r) {
                    std::vector<bool> pick(parts.size());
                    for (size_t k = 0; k < parts.size(); ++k) pick[k] = random() % 2 == 0;
                    choices.push_back(pick);
                }
                int32_t image = 0;
                std::set<std::string> seenImages;
                for (const std::vector<bool>& pick : choices)
                    for (size_t j = 0; j < journals.size(); ++j) {
                        const auto& journalBytes = journals[j];
                        // A journal torn while a record was appended may leave the file asking
                        // for repair (it is never applied then), but never a file taken for whole
                        // that is not.
                        const bool torn = j >= 2;
                        SCOPED_TRACE("image " + std::to_string(image++) + (torn ? ", journal torn" : ""));
                        std::vector<uint8_t> bytes = flushed;
                        bool withLength = false;
                        for (size_t k = 0; k < parts.size(); ++k) {
                            if (!pick[k]) continue;
                            if (parts[k].from < 0) {
                                withLength = true;
                                continue;
                            }
                            const auto to = static_cast<size_t>(parts[k].to);
                            if (bytes.size() < to) bytes.resize(to, 0);
                            for (size_t i = static_cast<size_t>(parts[k].from); i < to; ++i)
                                bytes[i] = i < written.size() ? written[i] : 0;
                        }
                        if (withLength) bytes.resize(written.size(), 0);
                        // Each distinct image once.
                        std::string key(bytes.begin(), bytes.end());
                        key += journalBytes ? std::string(journalBytes->begin(), journalBytes->end()) : "none";
                        if (!seenImages.insert(std::move(key)).second) continue;
                        const std::string copy = Path("image.kvx");
                        Restore(copy, bytes);
                        Restore(TKVXRollbackJournal::PathFor(copy), journalBytes);
                        {
                            // A handle that may not write the journal back takes the file for
                            // whole only when it is.
                            TKVXDiskPageManager reader;
                            bool mu = true, repair = false, readOnly = true;
                            reader.OpenDatabaseFile(copy, NoPassword(), mu, false, repair, readOnly);
                            int32_t seen = 0;
                            if (!repair) {
                                EXPECT_EQ(State(reader, layout, seen), "") << "read-only";
                            }
                        }
                        int32_t commit = 0;
                        {
                            TKVXDiskPageManager pm;
                            bool repair = true;
                            OpenDb(pm, copy, true, &repair);
                            if (torn && repair) continue;
                            ASSERT_FALSE(repair);
                            ASSERT_EQ(State(pm, layout, commit), "");
                            if (completed) {
                                EXPECT_EQ(commit, 2) << "the commit had returned";
                            }
                            if (commit == 2) ++afterCommit;
                        }
                        MapCheck check(copy);
                        check.Check(Used(layout, commit), true);
                        EXPECT_EQ(check.Report(), "");
                    }
            }
            EXPECT_TRUE(completed) << "the commit never ran to its end";
            EXPECT_GT(afterCommit, 0);
        }
    }
}

// A durable commit of a shared file stopped once its journal is whole, before the file says it
// is being written, wrote no page: its journal must not count. Meanwhile another process takes
// new pages (the file grows under it, without a commit) and writes them; a third opens the file
// before that one commits. The pages stay in the file and in its header, hold what was written
// there, and the maps call them used.
TEST_F(JournalTest, SharedDurableCommitStoppedBeforeTheFileSaysItIsWrittenLeavesOthersPages) {
    const std::string path = Path("grown.kvx");
    const Layout layout = MakeDb(path, NoPassword());
    TKVXDiskPageManager live;
    OpenDb(live, path, true);
    ForkedChild stopped([&] {
        TKVXDiskPageManager pm;
        OpenDb(pm, path, true);
        ChangesOfCommitTwo(pm, layout);
        pm.BeforeWrite = [&pm] {
            if (pm.MainHeader.HeaderState == TKVXMainHeader::StateWriting) ::_exit(0);
        };
        pm.CommitSession(kSession, true);
        return 1;
    });
    ASSERT_EQ(stopped.Wait(), 0);
    ASSERT_TRUE(std::filesystem::exists(TKVXRollbackJournal::PathFor(path)));

    const int32_t pagesBefore = live.PageCount();
    std::vector<int32_t> fresh;
    for (int32_t i = 0; i < kPages; ++i) {
        TKVXPage* p = live.NewPage(kSession, KVXPageType::TableRecord);
        Fill(p, 3);
        fresh.push_back(p->PageNo);
        live.ReleasePage(p);
    }
    ASSERT_GE(*std::max_element(fresh.begin(), fresh.end()), pagesBefore) << "the file did not grow";
    ForkedChild opener([&] {
        TKVXDiskPageManager pm;
        bool repair = true;
        OpenDb(pm, path, true, &repair);
        return repair ? 2 : 0;
    });
    ASSERT_EQ(opener.Wait(), 0);
    live.Commit(kSession);
    live.CloseDatabaseFile();

    TKVXDiskPageManager pm;
    OpenRecovered(pm, path);
    int32_t commit = 0;
    ASSERT_EQ(State(pm, layout, commit), "");
    EXPECT_EQ(commit, 1);
    for (int32_t n : fresh) {
        ASSERT_LT(n, pm.PageCount()) << "page " << n << " lies past the file's end";
        TKVXPage* p = pm.GetPage(kSession, n, KVXPageType::TableRecord);
        EXPECT_EQ(kvxle::GetI32(p->Data()), 3) << "page " << n;
        pm.ReleasePage(p);
    }
    pm.CloseDatabaseFile();
    std::set<int32_t> used = Used(layout, 1);
    used.insert(fresh.begin(), fresh.end());
    MapCheck check(path);
    check.Check(used, true);
    EXPECT_EQ(check.Report(), "");
}

// A shared file's journal stays between commits and goes when the file is closed.
TEST_F(JournalTest, SharedJournalStaysBetweenCommitsAndGoesAtClose) {
    const std::string path = Path("kept.kvx");
    const Layout layout = MakeDb(path, NoPassword());
    const std::string journal = TKVXRollbackJournal::PathFor(path);
    TKVXDiskPageManager pm;
    OpenDb(pm, path, true);
    for (int32_t commit = 0; commit < 2; ++commit) {
        TKVXPage* p = pm.GetPage(kSession, layout.pages[static_cast<size_t>(commit)], KVXPageType::TableRecord);
        Fill(p, 1);
        pm.ReleasePage(p);
        pm.Commit(kSession);
        EXPECT_TRUE(std::filesystem::exists(journal)) << "after commit " << commit;
    }
    pm.CloseDatabaseFile();
    EXPECT_FALSE(std::filesystem::exists(journal));
}

// A shared file's journal stays open between commits; when another handle deletes it in between
// (here at its close), the next commit writes a new one under the name, where a recovery finds
// it: stopped once the file says it is being written, the commit is undone.
TEST_F(JournalTest, SharedJournalDeletedBetweenCommitsIsMadeAgain) {
    const std::string path = Path("remade.kvx");
    const Layout layout = MakeDb(path, NoPassword());
    ForkedChild writer([&] {
        TKVXDiskPageManager pm;
        OpenDb(pm, path, true);
        TKVXPage* p = pm.GetPage(kSession, layout.pages.back(), KVXPageType::TableRecord);
        Fill(p, 1);
        pm.ReleasePage(p);
        pm.Commit(kSession);
        {
            TKVXDiskPageManager other;
            OpenDb(other, path, true);
            other.CloseDatabaseFile();
        }
        if (std::filesystem::exists(TKVXRollbackJournal::PathFor(path))) ::_exit(8);
        ExitAtFirstPageWrite(pm);
        CommitTwo(pm, layout);
        return 1;
    });
    ASSERT_EQ(writer.Wait(), 0);
    TKVXDiskPageManager pm;
    OpenRecovered(pm, path);
    int32_t commit = 0;
    ASSERT_EQ(State(pm, layout, commit), "");
    EXPECT_EQ(commit, 1);
}

// Kept journals without their lock.
using KeptJournalsUnmarked = SwitchedFor<TKVXRollbackJournal::UnmarkedKeptJournals>;

// A file had alone keeps its journal file open from one commit to the next. A handle that opens
// the file in between to write it (so it looks for a journal to roll back, and finds this one
// stale) and closes it again leaves the journal where it is: a commit stopped at any of its
// writes afterwards is undone by it. Without the journal's lock the handle deletes it, and the
// next commit makes it again under its name.
TEST_F(JournalTest, JournalKeptByAProcessAloneOutlivesAnotherHandlesOpenAndClose) {
    for (const bool unmarked : {false, true}) {
        SCOPED_TRACE(unmarked ? "without the lock" : "locked");
        const KeptJournalsUnmarked way(unmarked);
        bool completed = false;
        for (int32_t stopAt = 1; !completed && stopAt < 100; ++stopAt) {
            SCOPED_TRACE("stopped before write " + std::to_string(stopAt));
            const std::string path = Path("outlives" + std::to_string(unmarked) + "-" + std::to_string(stopAt) + ".kvx");
            const Layout layout = MakeDb(path, NoPassword());
            ForkedChild writer([&] {
                TKVXDiskPageManager pm;
                OpenDb(pm, path, false);
                TKVXPage* p = pm.GetPage(kSession, layout.pages.back(), KVXPageType::TableRecord);
                Fill(p, 1);
                pm.ReleasePage(p);
                pm.Commit(kSession);
                {
                    TKVXDiskPageManager other;
                    OpenDb(other, path, true);
                    other.CloseDatabaseFile();
                }
                if (std::filesystem::exists(TKVXRollbackJournal::PathFor(path)) == unmarked) ::_exit(8);
                int32_t writes = 0;
                pm.BeforeWrite = [&] {
                    if (++writes == stopAt) ::_exit(0);
                };
                CommitTwo(pm, layout);
                pm.BeforeWrite = nullptr;
                return 1;
            });
            const int status = writer.Wait();
            ASSERT_TRUE(status == 0 || status == 1) << "writer ended with " << status;
            completed = status == 1;
            TKVXDiskPageManager pm;
            OpenRecovered(pm, path);
            int32_t commit = 0;
            ASSERT_EQ(State(pm, layout, commit), "");
            if (completed) {
                EXPECT_EQ(commit, 2);
            }
            pm.CloseDatabaseFile();
            MapCheck check(path);
            check.Check(Used(layout, commit), true);
            EXPECT_EQ(check.Report(), "");
        }
        EXPECT_TRUE(completed) << "the commit never ran to its end";
    }
}

// A shared file's page objects keep the bytes they read for the journal of a later commit. A page
// another process commits in between gets a new stamp, so the next fetch reads it again: the
// journal then saves the other process's version, and a commit stopped once the file says it is
// being written is undone to it (not to the bytes read first).
TEST_F(JournalTest, JournalSavesWhatAnotherProcessCommittedSinceThePageWasRead) {
    const std::string path = Path("other.kvx");
    const Layout layout = MakeDb(path, NoPassword());
    const int32_t target = layout.pages[3];
    ForkedChild writer([&] {
        TKVXDiskPageManager pm;
        OpenDb(pm, path, true);
        // Read and kept in the cache with the bytes of commit 1.
        pm.ReleasePage(pm.GetPage(kSession, target, KVXPageType::TableRecord));
        {
            TKVXDiskPageManager other;
            OpenDb(other, path, true);
            TKVXPage* p = other.GetPage(kSession, target, KVXPageType::TableRecord);
            Fill(p, 5);
            other.ReleasePage(p);
            other.Commit(kSession);
            other.CloseDatabaseFile();
        }
        TKVXPage* p = pm.GetPage(kSession, target, KVXPageType::TableRecord);
        if (kvxle::GetI32(p->Data()) != 5) ::_exit(8);
        Fill(p, 6);
        pm.ReleasePage(p);
        ExitAtFirstPageWrite(pm);
        pm.Commit(kSession);
        return 1;
    });
    ASSERT_EQ(writer.Wait(), 0);
    TKVXDiskPageManager pm;
    OpenRecovered(pm, path);
    TKVXPage* p = pm.GetPage(kSession, target, KVXPageType::TableRecord);
    for (int32_t i = 0; i < p->DataSize(); i += 4) ASSERT_EQ(kvxle::GetI32(p->Data() + i), 5) << "at " << i;
    pm.ReleasePage(p);
}

// A file whose header sits behind other bytes: the header lock taken while opening is given back
// at the same byte, so that a second handle opens, commits and reads.
TEST_F(JournalTest, HeaderBehindOtherBytesLeavesNoLockAfterOpen) {
    const std::string plain = Path("plain.kvx");
    const Layout layout = MakeDb(plain, NoPassword());
    const std::string path = Path("offset.kvx");
    {
        std::vector<uint8_t> bytes(1000, 0x5A);
        std::vector<uint8_t> rest = ReadAll(plain);
        bytes.insert(bytes.end(), rest.begin(), rest.end());
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    TKVXDiskPageManager first;
    OpenDb(first, path);
    ASSERT_EQ(first.MainHeaderPos, 1000);
    EXPECT_FALSE(first.DatabaseFile.IsByteLocked(kKVXHeaderLockOffset));
    EXPECT_FALSE(first.DatabaseFile.IsByteLocked(1000 + kKVXHeaderLockOffset));

    TKVXDiskPageManager second;
    EXPECT_EQ(NativeErrorOf([&] { OpenDb(second, path); }), 0);
    ASSERT_TRUE(second.IsOpen());
    TKVXPage* p = first.GetPage(kSession, layout.pages[3], KVXPageType::TableRecord);
    Fill(p, 9);
    first.ReleasePage(p);
    first.Commit(kSession);
    TKVXPage* q = second.GetPage(2, layout.pages[3], KVXPageType::TableRecord);
    EXPECT_EQ(kvxle::GetI32(q->Data()), 9);
    second.ReleasePage(q);
}

// Journal records assembled and written one at a time.
using RecordsOneByOne = SwitchedFor<TKVXRollbackJournal::PlainRecords>;
// Checksums kept off the carry-less fold.
using NoFold = SwitchedFor<TKVXRollbackJournal::WithoutFold>;

// The journal's checksum is CRC-32C whichever way it is computed, in one piece or continued.
TEST_F(JournalTest, ChecksumIsCrc32cOnEveryPath) {
    for (const bool noFold : {false, true}) {
        SCOPED_TRACE(noFold ? "without the fold" : "with the fold where the processor has it");
        NoFold fold(noFold);
        const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
        EXPECT_EQ(KVXCrc32c(0, digits, 9), 0xE3069283u);
        EXPECT_EQ(KVXCrc32cPortable(0, digits, 9), 0xE3069283u);
        // Long buffers go in blocks of three lanes joined together (768 bytes each), or folded 64
        // and 256 bytes at a time where the processor can: lengths around those blocks, a page, a
        // journal record and odd lengths past them, from starts on no particular boundary.
        for (size_t length : {size_t(255), size_t(256), size_t(257), size_t(319), size_t(320), size_t(511), size_t(512),
                              size_t(767), size_t(768), size_t(769), size_t(1543), size_t(4096), size_t(4104), size_t(4111)}) {
            SCOPED_TRACE(length);
            std::vector<uint8_t> storage(length + 3);
            uint32_t x = 12345;
            for (uint8_t& b : storage) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
            for (size_t start : {size_t(0), size_t(3)}) {
                const uint8_t* bytes = storage.data() + start;
                const uint32_t whole = KVXCrc32cPortable(0, bytes, length);
                for (size_t split : {size_t(0), size_t(1), size_t(7), size_t(300), size_t(700), length}) {
                    if (split > length) continue;
                    EXPECT_EQ(KVXCrc32c(KVXCrc32c(0, bytes, split), bytes + split, length - split), whole);
                }
                // A state carried in from earlier bytes enters the fold as it does the instruction.
                EXPECT_EQ(KVXCrc32c(0xDEADBEEFu, bytes, length), KVXCrc32cPortable(0xDEADBEEFu, bytes, length));
            }
        }
    }
}

} // namespace

// The batched journal (checksums three records at a time or folded, page bytes written from
// where the page objects keep them, records and header in one gathered write) leaves the same
// bytes as records assembled and checksummed a byte at a time and written one by one: after
// every one of a run of random commits, in a file shared or had alone, encrypted or not, with
// pages of several sizes, with commits beyond one block of records, and with pages whose kept
// bytes were dropped (read again from the file).
TEST_F(JournalTest, BatchedRecordsAreTheBytesOfRecordsWrittenOneByOne) {
    TKVXPassword secret;
    secret.PasswordText = "journal";
    secret.CipherId = 1;
    struct Case {
        const char* name;
        int32_t pageSize;
        bool multiUser;
        TKVXPassword password;
        int32_t budget = 0;
    };
    const Case cases[] = {{"alone, 512", 512, false, NoPassword()},
                          {"shared, 512", 512, true, NoPassword()},
                          {"alone, 4096", 4096, false, NoPassword()},
                          {"alone, encrypted, 1024", 1024, false, secret},
                          {"shared, encrypted, 4096", 4096, true, secret},
                          {"alone, small budget, 512", 512, false, NoPassword(), 8}};
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The journal after each commit and the database at the end.
        const auto commits = [&](bool plain, bool noFold) {
            RecordsOneByOne mode(plain);
            NoFold fold(noFold);
            os::ProcessState::Current().SeedRandom(4242);
            std::mt19937 random(77);
            const std::string path =
                Path("same" + std::to_string(run) + (plain ? "p" : "b") + (noFold ? "n" : "f") + ".kvx");
            std::vector<std::vector<uint8_t>> out;
            {
                TKVXDiskPageManager pm;
                pm.CreateDatabaseFile(path, c.password, 8, c.pageSize);
                pm.CloseDatabaseFile();
            }
            TKVXDiskPageManager pm;
            OpenDb(pm, path, c.multiUser, nullptr, c.password);
            if (c.budget > 0) pm.DirtyPageBudget = c.budget;
            std::vector<int32_t> used;
            const auto fill = [&](TKVXPage* p) {
                for (int32_t i = 0; i < p->DataSize(); ++i) p->Data()[i] = static_cast<uint8_t>(random());
                p->Dirty = true;
            };
            for (int32_t commit = 0; commit < 14; ++commit) {
                // The first commit makes the pages; one in the middle rewrites more of them than one
                // block of records holds.
                const int32_t made = commit == 0 ? 620 : static_cast<int32_t>(random() % 4);
                for (int32_t i = 0; i < made; ++i) {
                    TKVXPage* p = pm.NewPage(kSession, KVXPageType::TableRecord);
                    fill(p);
                    used.push_back(p->PageNo);
                    pm.ReleasePage(p);
                }
                const size_t changed = commit == 7 ? used.size() - 10 : random() % 12;
                std::vector<int32_t> order = used;
                std::shuffle(order.begin(), order.end(), random);
                for (size_t i = 0; i < changed && i < order.size(); ++i) {
                    TKVXPage* p = pm.GetPage(kSession, order[i], KVXPageType::TableRecord);
                    fill(p);
                    pm.ReleasePage(p);
                }
                if (commit > 0 && random() % 3 == 0) {
                    const size_t at = random() % used.size();
                    pm.MarkPageFreed(kSession, used[at]);
                    used.erase(used.begin() + static_cast<std::ptrdiff_t>(at));
                }
                pm.Commit(kSession);
                out.push_back(ReadAll(TKVXRollbackJournal::PathFor(path)));
            }
            pm.CloseDatabaseFile();
            out.push_back(ReadAll(path));
            return out;
        };
        const auto plain = commits(true, false);
        const auto batched = commits(false, true);
        const auto folded = commits(false, false);
        ++run;
        ASSERT_EQ(batched.size(), plain.size());
        ASSERT_EQ(folded.size(), plain.size());
        for (size_t i = 0; i < batched.size(); ++i) {
            SCOPED_TRACE(i + 1 == batched.size() ? std::string("the database") : "commit " + std::to_string(i));
            EXPECT_TRUE(batched[i] == plain[i]) << batched[i].size() << " bytes against " << plain[i].size();
            EXPECT_TRUE(folded[i] == plain[i]) << "folded: " << folded[i].size() << " bytes against " << plain[i].size();
        }
        // Commits that saved pages (a journal beyond 1 MiB is emptied at the end of its commit).
        int32_t saved = 0;
        for (size_t i = 0; i + 1 < batched.size(); ++i)
            if (batched[i].size() >= 36) saved += kvxle::GetI32(batched[i].data() + 32);
        EXPECT_GT(saved, 20);
    }
}

// Random transactions, some rolled back, with salts counted from one commit to the next and with
// a random salt at every commit: the database files are the same bytes after every transaction
// and after a commit stopped before its journal is written or after it, and recovered; the
// journals differ in their salts and the checksums over them alone, every record they count is
// valid under its journal's salt, and no commit takes the salt of the one before it.
TEST_F(JournalTest, CountedSaltsLeaveTheFilesRandomSaltsLeave) {
    TKVXPassword secret;
    secret.PasswordText = "journal";
    secret.CipherId = 1;
    struct Case {
        const char* name;
        int32_t pageSize;
        bool multiUser;
        TKVXPassword password;
    };
    const Case cases[] = {{"alone, 512", 512, false, NoPassword()},
                          {"shared, 1024", 1024, true, NoPassword()},
                          {"alone, encrypted, 4096", 4096, false, secret}};
    struct SaltsCounted {
        explicit SaltsCounted(bool on) { TKVXRollbackJournal::CountedSalts = on; }
        ~SaltsCounted() { TKVXRollbackJournal::CountedSalts = true; }
    };
    // What the files held at each step: the database, and the journal (empty when none).
    struct Step {
        std::vector<uint8_t> database, journal;
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t recordSize = 8 + c.pageSize;
        const auto play = [&](bool counted) {
            const SaltsCounted saltsCounted(counted);
            const std::string path = Path("salts" + std::to_string(run) + (counted ? "c" : "r") + ".kvx");
            const std::string journal = TKVXRollbackJournal::PathFor(path);
            std::vector<Step> steps;
            const auto note = [&] {
                steps.push_back({ReadAll(path), std::filesystem::exists(journal) ? ReadAll(journal) : std::vector<uint8_t>()});
            };
            {
                // The file's encryption header draws numbers too.
                os::ProcessState::Current().SeedRandom(999);
                TKVXDiskPageManager pm;
                pm.CreateDatabaseFile(path, c.password, 8, c.pageSize);
                pm.CloseDatabaseFile();
            }
            // One transaction of the script: `t` chooses its changes; committed or rolled back.
            std::vector<int32_t> used;
            const auto transaction = [&](TKVXDiskPageManager& pm, uint32_t t, bool commit) {
                // Each transaction draws the same numbers in both plays (new pages' stamps, free
                // pages), whatever the commits before it drew for their salts.
                os::ProcessState::Current().SeedRandom(1000 + t);
                std::mt19937 random(t);
                const auto fill = [&](TKVXPage* p) {
                    for (int32_t i = 0; i < p->DataSize(); ++i) p->Data()[i] = static_cast<uint8_t>(random());
                    p->Dirty = true;
                };
                const int32_t made = t == 0 ? 30 : static_cast<int32_t>(random() % 3);
                std::vector<int32_t> madeNow;
                for (int32_t i = 0; i < made; ++i) {
                    TKVXPage* p = pm.NewPage(kSession, KVXPageType::TableRecord);
                    fill(p);
                    madeNow.push_back(p->PageNo);
                    pm.ReleasePage(p);
                }
                std::vector<int32_t> order = used;
                std::shuffle(order.begin(), order.end(), random);
                const size_t changed = std::min<size_t>(order.size(), 1 + random() % 8);
                for (size_t i = 0; i < changed; ++i) {
                    TKVXPage* p = pm.GetPage(kSession, order[i], KVXPageType::TableRecord);
                    fill(p);
                    pm.ReleasePage(p);
                }
                int32_t freed = -1;
                if (used.size() > 10 && random() % 3 == 0) {
                    freed = used[random() % used.size()];
                    pm.MarkPageFreed(kSession, freed);
                }
                if (!commit) {
                    pm.PageManagerRollback(kSession);
                    return;
                }
                pm.Commit(kSession);
                used.insert(used.end(), madeNow.begin(), madeNow.end());
                if (freed >= 0) used.erase(std::find(used.begin(), used.end(), freed));
            };
            uint32_t t = 0;
            {
                TKVXDiskPageManager pm;
                OpenDb(pm, path, c.multiUser, nullptr, c.password);
                for (; t < 16; ++t) {
                    transaction(pm, t, t == 0 || t % 5 != 3);
                    note();
                }
                pm.CloseDatabaseFile();
            }
            // A process stopped at the first write of its third commit (the journal's) and at the
            // one after it (the first page's, the journal whole); then the file opened again.
            for (const int32_t stopAt : {1, 2}) {
                ForkedChild writer([&] {
                    TKVXDiskPageManager pm;
                    OpenDb(pm, path, c.multiUser, nullptr, c.password);
                    transaction(pm, t, true);
                    transaction(pm, t + 1, true);
                    int32_t writes = 0;
                    pm.BeforeWrite = [&] {
                        if (++writes == stopAt) ::_exit(0);
                    };
                    transaction(pm, t + 2, true);
                    return 1;
                });
                EXPECT_EQ(writer.Wait(), 0);
                note();
                TKVXDiskPageManager pm;
                bool repair = true;
                OpenDb(pm, path, c.multiUser, &repair, c.password);
                EXPECT_FALSE(repair);
                pm.CloseDatabaseFile();
                note();
            }
            return steps;
        };
        const std::vector<Step> random = play(false);
        const std::vector<Step> counted = play(true);
        ++run;
        ASSERT_EQ(counted.size(), random.size());
        uint32_t lastSalt = 0;
        int32_t records = 0;
        for (size_t i = 0; i < counted.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            EXPECT_TRUE(counted[i].database == random[i].database);
            const std::vector<uint8_t>& a = counted[i].journal;
            const std::vector<uint8_t>& b = random[i].journal;
            ASSERT_EQ(a.size(), b.size());
            if (a.size() < static_cast<size_t>(TKVXRollbackJournal::HeaderSize)) continue;
            // The bytes apart from the salt, the header's checksum and the records' checksums.
            std::vector<uint8_t> maskedA = a, maskedB = b;
            const auto mask = [](std::vector<uint8_t>& bytes, size_t at) {
                if (at + 4 <= bytes.size()) std::memset(bytes.data() + at, 0, 4);
            };
            for (auto* bytes : {&maskedA, &maskedB}) {
                mask(*bytes, 36);
                mask(*bytes, 124);
                for (size_t at = TKVXRollbackJournal::HeaderSize + 4 + c.pageSize; at < bytes->size(); at += recordSize)
                    mask(*bytes, at);
            }
            EXPECT_TRUE(maskedA == maskedB);
            // Every record the counted journal counts holds under its salt, the header too.
            EXPECT_EQ(kvxle::GetU32(a.data() + 124), KVXCrc32cPortable(0, a.data(), 124));
            const uint32_t salt = kvxle::GetU32(a.data() + 36);
            uint8_t rawSalt[4];
            kvxle::PutU32(rawSalt, salt);
            const int32_t count = kvxle::GetI32(a.data() + 32);
            for (int32_t r = 0; r < count; ++r) {
                const uint8_t* record = a.data() + TKVXRollbackJournal::HeaderSize + static_cast<size_t>(r) * recordSize;
                EXPECT_EQ(kvxle::GetU32(record + 4 + c.pageSize),
                          KVXCrc32cPortable(KVXCrc32cPortable(0, rawSalt, 4), record, 4 + static_cast<size_t>(c.pageSize)))
                    << "record " << r;
            }
            records += count;
            // A commit after the first never takes the salt of the journal before it.
            if (i > 0 && i < 16 && !counted[i - 1].journal.empty() && a != counted[i - 1].journal) {
                EXPECT_NE(salt, lastSalt);
            }
            lastSalt = salt;
        }
        EXPECT_GT(records, 20);
    }
}
