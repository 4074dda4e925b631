// Crash safety: a process that commits without pause is killed at a random moment; the file it
// leaves must open without repair, hold every change it committed and be consistent.
#include "FileTestSupport.h"

#include <random>

using namespace filetest;

namespace {

constexpr int32_t kPage = 512;

// Page 2 is the root: its data holds the commit number and the list of the pages in use; each
// listed page carries the commit number that last wrote it. A commit changes every listed page,
// hands out a new page and frees an old one once the list is long enough.
struct Root {
    int32_t commit = 0;
    std::vector<int32_t> pages;

    void Store(uint8_t* data) const {
        kvxle::PutI32(data, commit);
        kvxle::PutI32(data + 4, static_cast<int32_t>(pages.size()));
        for (size_t i = 0; i < pages.size(); ++i) kvxle::PutI32(data + 8 + 4 * i, pages[i]);
    }
    static Root Load(const uint8_t* data) {
        Root r;
        r.commit = kvxle::GetI32(data);
        int32_t n = kvxle::GetI32(data + 4);
        for (int32_t i = 0; i < n && i < 100; ++i) r.pages.push_back(kvxle::GetI32(data + 8 + 4 * i));
        return r;
    }
};

constexpr int32_t kSession = 3;
constexpr size_t kMaxListed = 20;

void CommitOnce(TKVXDiskPageManager& pm, std::mt19937& random) {
    TKVXPage* rootPage = pm.GetPage(kSession, 2, KVXPageType::TableList);
    Root root = Root::Load(rootPage->Data());
    root.commit++;
    TKVXPage* fresh = pm.NewPage(kSession, KVXPageType::TableRecord);
    root.pages.push_back(fresh->PageNo);
    pm.ReleasePage(fresh);
    if (root.pages.size() > kMaxListed) {
        size_t victim = random() % root.pages.size();
        pm.MarkPageFreed(kSession, root.pages[victim]);
        root.pages.erase(root.pages.begin() + static_cast<std::ptrdiff_t>(victim));
    }
    for (int32_t n : root.pages) {
        TKVXPage* p = pm.GetPage(kSession, n, KVXPageType::TableRecord);
        for (int32_t i = 0; i < p->DataSize(); i += 4) kvxle::PutI32(p->Data() + i, root.commit);
        p->Dirty = true;
        pm.ReleasePage(p);
    }
    root.Store(rootPage->Data());
    rootPage->Dirty = true;
    pm.ReleasePage(rootPage);
    pm.Commit(kSession);
}

// What the file says, checked: empty text when it holds exactly one commit's state.
std::string Verify(const std::string& path, int32_t& commit, bool& needsRepair) {
    TKVXDiskPageManager pm;
    OpenDb(pm, path, true, &needsRepair);
    if (needsRepair) return {};
    TKVXPage* rootPage = pm.GetPage(1, 2, KVXPageType::TableList);
    Root root = Root::Load(rootPage->Data());
    pm.ReleasePage(rootPage);
    commit = root.commit;
    std::set<int32_t> used = {2};
    for (int32_t n : root.pages) {
        used.insert(n);
        TKVXPage* p = pm.GetPage(1, n, KVXPageType::TableRecord);
        for (int32_t i = 0; i < p->DataSize(); i += 4)
            if (kvxle::GetI32(p->Data() + i) != root.commit) {
                pm.ReleasePage(p);
                return "page " + std::to_string(n) + " does not carry commit " + std::to_string(root.commit);
            }
        pm.ReleasePage(p);
    }
    pm.CloseDatabaseFile();
    // Pages that the killed process had taken but not yet committed may stay marked in use.
    MapCheck check(path);
    check.Check(used, true);
    return check.Report();
}

class CrashTest : public FileTest {};

TEST_F(CrashTest, KilledWriterLeavesEveryCommitWhole) {
    std::mt19937 random(2024);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string path = Path("crash" + std::to_string(round) + ".kvx");
        {
            TKVXDiskPageManager pm;
            pm.CreateDatabaseFile(path, NoPassword(), 8, kPage);
            TKVXPage* root = pm.NewPage(kSession, KVXPageType::TableList);
            ASSERT_EQ(root->PageNo, 2);
            Root().Store(root->Data());
            pm.ReleasePage(root);
            pm.Commit(kSession);
        }
        Pipe acks;
        ForkedChild writer([&] {
            TKVXDiskPageManager pm;
            OpenDb(pm, path, true);
            std::mt19937 own(static_cast<uint32_t>(::getpid()));
            for (int32_t n = 1;; ++n) {
                CommitOnce(pm, own);
                acks.Send(n);
            }
            return 0;
        });
        // Let it commit for a while, then kill it wherever it is.
        int32_t acked = 0;
        int32_t target = 1 + static_cast<int32_t>(random() % 60);
        int32_t v = 0;
        while (acked < target && acks.Receive(v)) acked = v;
        ::usleep(static_cast<useconds_t>(random() % 3000));
        writer.Kill();
        writer.Wait();
        acks.CloseWrite();
        while (acks.Receive(v)) acked = v;

        int32_t commit = -1;
        bool needsRepair = false;
        std::string problems = Verify(path, commit, needsRepair);
        ASSERT_FALSE(needsRepair) << "the interrupted commit is rolled back when the file is opened";
        EXPECT_EQ(problems, "");
        // Every acknowledged commit is there; at most the one in flight went further.
        EXPECT_GE(commit, acked);
        EXPECT_LE(commit, acked + 1);

        // The file goes on working: more commits, then the same checks.
        {
            TKVXDiskPageManager pm;
            OpenDb(pm, path, true);
            for (int i = 0; i < 5; ++i) CommitOnce(pm, random);
        }
        int32_t after = -1;
        EXPECT_EQ(Verify(path, after, needsRepair), "");
        EXPECT_FALSE(needsRepair);
        EXPECT_EQ(after, commit + 5);
    }
}

} // namespace
