#pragma once
// Support for the database-file tests: a private temporary folder, raw file access, forked
// processes, and a map checker that reads the free-space maps straight from the file bytes.
#include "engine/storage/file/KVXDiskEngine.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXRuntime.h"
#include "support/ChildProcess.h"
#include "support/EngineErrors.h"
#include "support/EngineFolderTest.h"
#include "support/TestFolders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace filetest {

using quortest::ForkedChild;
using quortest::Pipe;
using quortest::ReadAll;

inline void WriteAt(const std::string& path, int64_t position, const void* data, size_t count) {
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, data, count, position), static_cast<ssize_t>(count));
    ::close(fd);
}

inline void PutI32At(const std::string& path, int64_t position, int32_t value) {
    uint8_t raw[4];
    kvxle::PutI32(raw, value);
    WriteAt(path, position, raw, 4);
}

inline int64_t FileSize(const std::string& path) { return static_cast<int64_t>(std::filesystem::file_size(path)); }

// Opens an existing file; multi-user unless told otherwise.
inline void OpenDb(TKVXDiskPageManager& pm, const std::string& path, bool multiUser = true, bool* needsRepair = nullptr,
                   const TKVXPassword& password = TKVXPassword()) {
    bool mu = multiUser;
    bool repair = false;
    bool readOnly = false;
    pm.OpenDatabaseFile(path, password, mu, false, repair, readOnly);
    if (needsRepair) *needsRepair = repair;
}

// A private folder under the runtime's temporary folder, removed with its files at the end.
// Lock waits are cut short: a refused lock gives up after a few quick tries.
class FileTest : public quortest::EngineFolderTest {
protected:
    FileTest() : EngineFolderTest("kvxfile") {}
    void TearDown() override { os::ProcessState::Current().ByteLocks().InjectLockError = nullptr; }

    // A new file with `pages` committed pages of type TableRecord, page i's first data byte
    // holding i + 1; returns their numbers.
    std::vector<int32_t> MakeDb(const std::string& name, int32_t pages, int32_t pageSize = 512,
                                const TKVXPassword& password = TKVXPassword()) {
        TKVXDiskPageManager pm;
        pm.CreateDatabaseFile(Path(name), password, 8, pageSize);
        std::vector<int32_t> numbers;
        for (int32_t i = 0; i < pages; ++i) {
            TKVXPage* p = pm.NewPage(0, KVXPageType::TableRecord);
            p->Data()[0] = static_cast<uint8_t>(i + 1);
            numbers.push_back(p->PageNo);
            pm.ReleasePage(p);
        }
        pm.Commit(0);
        return numbers;
    }
    // The first data byte of the page as the session reads it.
    static uint8_t Read(TKVXDiskPageManager& pm, int32_t session, int32_t pageNo) {
        TKVXPage* p = pm.GetPage(session, pageNo, KVXPageType::TableRecord);
        const uint8_t v = p->Data()[0];
        pm.ReleasePage(p);
        return v;
    }
    // Writes the mark over the page's first data byte and a byte further in (so that the page's
    // bytes differ wherever a stale copy would be written).
    static void Change(TKVXDiskPageManager& pm, int32_t session, int32_t pageNo, uint8_t mark) {
        TKVXPage* p = pm.GetPage(session, pageNo, KVXPageType::TableRecord);
        p->Data()[0] = mark;
        p->Data()[100 + mark % 50] ^= mark;
        p->Dirty = true;
        pm.ReleasePage(p);
    }
    // The body of another process that opens the file and, at each round the parent sends,
    // changes `count` pages (the one at pick(round, k) among `pages`) to mark + round, commits and
    // answers with the round.
    std::function<int()> CommittingRounds(Pipe& toChild, Pipe& toParent, const std::string& name,
                                          const std::vector<int32_t>& pages, int32_t count,
                                          std::function<size_t(int32_t, int32_t)> pick, int32_t mark) {
        return [&toChild, &toParent, path = Path(name), &pages, count, pick, mark] {
            toChild.CloseWrite();
            TKVXDiskPageManager other;
            OpenDb(other, path, true);
            for (int32_t round = toChild.Receive(); round != Pipe::kEnd; round = toChild.Receive()) {
                for (int32_t k = 0; k < count; ++k)
                    Change(other, 1, pages[pick(round, k)], static_cast<uint8_t>(mark + round));
                other.Commit(1);
                toParent.Send(round);
            }
            return 0;
        };
    }
};

// Reads the maps of a closed database file from its bytes and checks them against each other,
// against the header and against the pages the caller knows to be in use.
struct MapCheck {
    int32_t pageSize = 0;
    int32_t extentPages = 0;
    int32_t totalPages = 0;
    int32_t lastUsedPage = -1;
    int64_t P = 0, X = 0, Q = 0;
    std::vector<uint8_t> bytes;
    std::vector<std::string> problems;

    explicit MapCheck(const std::string& path) {
        bytes = ReadAll(path);
        if (bytes.size() < 380) {
            problems.push_back("file shorter than its headers");
            return;
        }
        pageSize = kvxle::GetU16(&bytes[26]);
        extentPages = kvxle::GetU16(&bytes[28]);
        totalPages = kvxle::GetI32(&bytes[30]);
        lastUsedPage = kvxle::GetI32(&bytes[34]);
        int64_t d = pageSize - 40;
        P = d * 8;
        X = d * 4;
        Q = X * extentPages;
        if (static_cast<int64_t>(bytes.size()) < 380 + static_cast<int64_t>(totalPages) * pageSize)
            problems.push_back("file shorter than TotalPages");
    }
    const uint8_t* Page(int64_t n) const { return &bytes[static_cast<size_t>(380 + n * pageSize)]; }
    int64_t EamPage(int64_t g) const { return g * Q % P == 0 ? g * Q + 1 : g * Q; }
    bool IsMap(int64_t n) const { return n % P == 0 || n % Q == 0 || ((n - 1) % P == 0 && (n - 1) % Q == 0); }
    bool Bit(int64_t n) const {
        const uint8_t* pfs = Page(n / P * P) + 40;
        int64_t b = n % P;
        return (pfs[b / 8] >> (b % 8)) & 1;
    }

    // `used`: every page outside the maps that is in use. After a crash (`afterCrash`) two
    // harmless traces of an allocation or freeing cut short are accepted: pages marked in use
    // that nobody knows of (they come back through repair), and an extent state older than its
    // pages' bits (the PFS page was written, its EAM page not yet). A page in use that the maps
    // call free is never accepted.
    void Check(const std::set<int32_t>& used, bool afterCrash = false) {
        const bool leaksAllowed = afterCrash;
        if (!problems.empty()) return;
        int32_t highest = used.empty() ? -1 : *used.rbegin();
        if (!leaksAllowed && lastUsedPage != highest)
            problems.push_back("LastUsedPage " + std::to_string(lastUsedPage) + " but highest used page " +
                               std::to_string(highest));
        if (lastUsedPage < highest) problems.push_back("LastUsedPage below a used page");
        if (lastUsedPage >= totalPages) problems.push_back("LastUsedPage beyond the file");
        if (lastUsedPage < 0) return;
        int64_t lastPfs = lastUsedPage / P;
        int64_t lastEam = lastUsedPage / Q;
        for (int64_t i = 0; i <= lastPfs; ++i)
            if (kvxle::GetI16(Page(i * P) + 8) != 3) problems.push_back("PFS page " + std::to_string(i * P) + " type");
        for (int64_t g = 0; g <= lastEam; ++g)
            if (kvxle::GetI16(Page(EamPage(g)) + 8) != 2)
                problems.push_back("EAM page " + std::to_string(EamPage(g)) + " type");
        if (!problems.empty()) return;
        int64_t covered = std::min<int64_t>((lastPfs + 1) * P, totalPages);
        for (int64_t n = 0; n < covered; ++n) {
            bool bit = Bit(n);
            bool isMap = IsMap(n);
            bool created = isMap && (n % P == 0 ? n / P <= lastPfs : n / Q <= lastEam);
            bool expected = isMap ? created : used.count(static_cast<int32_t>(n)) > 0;
            if (bit == expected) continue;
            if (bit && !isMap && leaksAllowed) continue;
            if (bit && isMap && !created) continue; // a map page that once existed further on
            problems.push_back("page " + std::to_string(n) + (bit ? " marked used" : " marked free"));
            if (problems.size() > 20) return;
        }
        if (!afterCrash)
            for (int64_t n = lastUsedPage + 1; n < covered; ++n)
                if (Bit(n) && !IsMap(n)) problems.push_back("page past LastUsedPage marked used");
        if (afterCrash) return;
        // Extent states of every extent of the live groups whose PFS page exists.
        for (int64_t g = 0; g <= lastEam; ++g) {
            const uint8_t* eam = Page(EamPage(g)) + 40;
            for (int64_t k = 0; k < X; ++k) {
                int64_t e = g * X + k;
                int64_t first = e * extentPages;
                if (first >= covered) break;
                int used1 = 0, free1 = 0;
                for (int64_t n = first; n < first + extentPages; ++n) {
                    if (n < covered && Bit(n))
                        ++used1;
                    else
                        ++free1;
                }
                int want = free1 == 0 ? 3 : used1 == 0 ? 0 : 1;
                int have = (eam[k / 4] >> (2 * (k % 4))) & 3;
                if (want != have) {
                    problems.push_back("extent " + std::to_string(e) + " state " + std::to_string(have) +
                                       " but pages say " + std::to_string(want));
                    if (problems.size() > 20) return;
                }
            }
        }
    }
    std::string Report() const {
        std::string s;
        for (const auto& p : problems) s += p + "\n";
        return s;
    }
};

inline TKVXPassword NoPassword() { return TKVXPassword(); }

using quortest::NativeErrorOf;

} // namespace filetest
