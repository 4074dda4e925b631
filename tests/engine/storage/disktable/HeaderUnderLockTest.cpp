// The table counters of a file shared between processes, which a walk keeps from step to step
// while the session holds the table's read lock: another process's inserts, updates and deletes
// are seen as soon as the lock is taken again after a gap, in index and in physical order, both
// ways; the other process is kept out while the lock is held; and the session's own changes, kept
// or rolled back, show in the steps after them. The whole run is made with the counters kept and
// with a read of them at every step (the earlier path); both must end with the same transcript,
// equal to the rows the processes' common model holds.
#include "DiskTableTestSupport.h"
#include "engine/storage/disktable/KVXDiskEngineRecords.h"
#include "engine/storage/disktable/KVXDiskEngineTable.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace disktabletest;

namespace {

using Model = std::map<std::string, double>;

constexpr int32_t kReady = 1;
constexpr int32_t kChange = 2;
constexpr int32_t kTry = 3;
constexpr int32_t kStop = 4;
constexpr int32_t kDone = 5;
constexpr int32_t kRefused = 6;
constexpr int32_t kWritten = 7;


// One round of the other process's changes, drawn from the seed and the model (the same in both
// processes): inserts, then updates and deletes of rows the model holds.
void ChangeRound(Model& model, uint32_t seed, TKVXTableAccessCursor* c) {
    std::mt19937 random(seed);
    const int32_t inserts = 1 + static_cast<int32_t>(random() % 25);
    const int32_t others = static_cast<int32_t>(random() % 15);
    for (int32_t k = 0; k < inserts + others; ++k) {
        const double price = static_cast<double>(random() % 40000) / 4;
        if (k < inserts || model.empty()) {
            const std::string name = "c" + std::to_string(seed) + "-" + std::to_string(k);
            model[name] = price;
            if (c) InsertNamed(*c, name, price);
            continue;
        }
        auto it = model.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(random() % model.size()));
        const std::string name = it->first;
        const bool remove = random() % 3 == 0;
        if (remove)
            model.erase(it);
        else
            it->second = price;
        if (!c) continue;
        TKVXVariant key;
        key.VariantFromString(name);
        if (!c->FindIndexKey({key})) throw std::runtime_error("row not found: " + name);
        if (remove) {
            c->Delete();
        } else {
            c->Edit();
            key.SetAsDouble(price);
            c->SetValue("PRICE", key);
            c->Post(false);
        }
    }
}

// Every row the cursor walks to, forward from the start or backward from the end, in its order.
std::vector<std::pair<std::string, double>> Walk(TKVXTableAccessCursor& c, bool forward) {
    std::vector<std::pair<std::string, double>> rows;
    if (forward) {
        c.First();
        while (c.Next()) rows.emplace_back(c.Value("NAME").GetAsString(), c.Value("PRICE").GetAsDouble());
    } else {
        c.Last();
        while (c.Prior()) rows.emplace_back(c.Value("NAME").GetAsString(), c.Value("PRICE").GetAsDouble());
    }
    return rows;
}

class HeaderUnderLockTest : public DiskTableTest {
protected:
    ~HeaderUnderLockTest() override {
        TKVXDiskTableData::KeepHeaderUnderLock = true;
        TKVXDiskRecordManager::ReadThroughKeptPageChecks = false;
        TKVXDiskTableData::AskReadLockEveryRead = false;
    }

    // The transcript of one run on a fresh file: every walk's rows, each checked against the model.
    std::vector<std::string> Run(const std::string& name, bool keep) {
        TKVXDiskTableData::KeepHeaderUnderLock = keep;
        const std::string path = Path(name);
        {
            TKVXTableAccessSession creator(path, true, 10);
            creator.CreateDatabase();
            creator.Connect();
            kvxdemo::MakeDemoTable(creator, "GOODS", {.WithBlob = false, .UniqueName = true});
        }
        std::vector<std::string> transcript;
        quortest::Pipe toChild, toParent;
        quortest::ForkedChild child([&]() -> int {
            toChild.CloseWrite();
            TKVXRuntime::Current().DatabaseDataList.Items.clear();
            TKVXTableAccessSession s(path, true);
            s.Connect();
            TKVXTableAccessCursor g(s, "GOODS");
            g.OpenTable();
            g.SetIndexName("IX_NAME");
            Model model;
            toParent.Send(kReady);
            for (uint32_t round = 1;; ++round) {
                int32_t step = 0;
                if (!toChild.Receive(step) || step == kStop) return 0;
                if (step == kChange) {
                    ChangeRound(model, round, &g);
                    toParent.Send(kDone);
                    continue;
                }
                // A refused lock gives up after a few quick tries.
                auto& runtime = TKVXRuntime::Current();
                const int32_t saved = runtime.TableLockMaxTries;
                runtime.TableLockMaxTries = 3;
                int32_t answer = kWritten;
                if (NativeErrorOf([&] { InsertNamed(g, "intruder", 1); }) == kKVXErrAccessTableLocked) {
                    answer = kRefused;
                    g.Cancel(true);
                }
                runtime.TableLockMaxTries = saved;
                --round;
                toParent.Send(answer);
            }
        });
        toParent.CloseWrite();
        if (toParent.Receive() != kReady) {
            ADD_FAILURE() << "the other process did not start";
            return transcript;
        }
        {
            TKVXTableAccessSession s(path, true);
            s.Connect();
            TKVXTableAccessCursor byName(s, "GOODS"), physical(s, "GOODS");
            byName.OpenTable();
            physical.OpenTable();
            byName.SetIndexName("IX_NAME");
            Model model;
            auto walks = [&](const std::string& when) {
                SCOPED_TRACE(when);
                for (TKVXTableAccessCursor* c : {&byName, &physical}) {
                    const auto forward = Walk(*c, true);
                    auto backward = Walk(*c, false);
                    std::reverse(backward.begin(), backward.end());
                    EXPECT_EQ(forward, backward) << "the walk back passes the rows of the walk forth";
                    const Model seen(forward.begin(), forward.end());
                    EXPECT_EQ(seen.size(), forward.size()) << "no row twice";
                    EXPECT_EQ(seen, model) << (c == &byName ? "in index order" : "in physical order");
                    std::string line = when + ":";
                    for (const auto& [n, p] : forward) line += " " + n + "=" + std::to_string(p);
                    transcript.push_back(line);
                }
                EXPECT_EQ(byName.GetRecordCount(), static_cast<int64_t>(model.size()));
            };
            for (uint32_t round = 1; round <= 6; ++round) {
                const std::string r = "round " + std::to_string(round);
                // The first window walks the empty table, the others what the other process left.
                EXPECT_TRUE(byName.LockTable(ktlRead, 5, 40));
                walks(r + " locked");
                toChild.Send(kTry);
                EXPECT_EQ(toParent.Receive(), kRefused) << "another process changed the table under the read lock";
                walks(r + " after the refused change");
                if (round % 2 == 0) {
                    // The session's own changes under its read lock: seen, then taken back.
                    s.StartTransaction();
                    InsertNamed(physical, "own" + std::to_string(round), round);
                    model["own" + std::to_string(round)] = round;
                    walks(r + " own insert");
                    s.Rollback();
                    model.erase("own" + std::to_string(round));
                    walks(r + " rolled back");
                } else if (round == 3) {
                    InsertNamed(physical, "kept3", 3);
                    model["kept3"] = 3;
                    walks(r + " own insert kept");
                    TKVXVariant key;
                    key.VariantFromString("kept3");
                    EXPECT_TRUE(byName.FindIndexKey({key}));
                    byName.Delete();
                    model.erase("kept3");
                    walks(r + " own delete");
                }
                byName.UnlockTable(ktlRead, true);
                // The gap: the other process commits its round.
                toChild.Send(kChange);
                EXPECT_EQ(toParent.Receive(), kDone);
                ChangeRound(model, round, nullptr);
            }
            EXPECT_TRUE(byName.LockTable(ktlRead, 5, 40));
            walks("last");
            byName.UnlockTable(ktlRead, true);
            EXPECT_EQ(Check(byName), std::vector<std::string>{});
        }
        toChild.Send(kStop);
        toChild.CloseWrite();
        EXPECT_EQ(child.Wait(), 0);
        return transcript;
    }
};

} // namespace

TEST_F(HeaderUnderLockTest, AnotherProcessesChangesShowOnceTheReadLockIsTakenAgain) {
    const std::vector<std::string> kept = Run("kept.kvx", true);
    const std::vector<std::string> former = Run("former.kvx", false);
    EXPECT_EQ(kept, former);
    EXPECT_GT(kept.size(), 40u);
    // Records read from a kept page copy through the general page checks, and the read lock
    // asked for at every read.
    TKVXDiskRecordManager::ReadThroughKeptPageChecks = true;
    TKVXDiskTableData::AskReadLockEveryRead = true;
    EXPECT_EQ(Run("general.kvx", true), kept);
}
