#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXMemory.h"
#include "support/EngineErrors.h"

#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using quortest::NativeErrorOf;

TEST(KVXMemory, BlockLayoutAndRunningTotal) {
    auto& m = EngineMemoryManager();
    int64_t before = m.AllocatedBytes();
    void* p = m.GetMem(100);
    EXPECT_EQ(m.AllocatedBytes(), before + 100);
    EXPECT_EQ(m.BlockSize(p), 100);
    const uint8_t* block = static_cast<uint8_t*>(p) - 9;
    const uint8_t head[] = {100, 0, 0, 0};
    EXPECT_EQ(std::memcmp(block, head, 4), 0);
    const uint8_t headSig[] = {0xAC, 0xCC, 0xCA, 0xAC};
    const uint8_t tailSig[] = {0xCE, 0xAC, 0xCE, 0xAC};
    EXPECT_EQ(std::memcmp(block + 5, headSig, 4), 0);
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(p) + 100, tailSig, 4), 0);
    m.FreeAndNilMem(p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(m.AllocatedBytes(), before);
    EXPECT_EQ(m.BlockSize(nullptr), 0);
}

TEST(KVXMemory, Failures) {
    auto& m = EngineMemoryManager();
    try {
        m.GetMem(0);
        FAIL();
    } catch (const EKVXException& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot allocate 0 bytes - Native error: 30286");
    }

    // One byte past the end: the block is released all the same and the total restored.
    int64_t before = m.AllocatedBytes();
    auto* p = static_cast<uint8_t*>(m.GetMem(16));
    p[16] = 0;
    EXPECT_EQ(NativeErrorOf([&] { m.FreeAndNilMem(p); }), 30137);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(m.AllocatedBytes(), before);

    // A pointer the manager never handed out (inside memory of our own, so reading its
    // would-be header is safe).
    std::vector<uint8_t> foreign(64, 0x55);
    void* f = foreign.data() + 32;
    EXPECT_EQ(NativeErrorOf([&] { m.FreeAndNilMem(f); }), 30001);
    EXPECT_EQ(f, foreign.data() + 32);
    EXPECT_EQ(NativeErrorOf([&] { m.BlockSize(f); }), 30005);
    EXPECT_EQ(NativeErrorOf([&] { m.ReallocMem(f, 10, false); }), 30014);

    m.Limit = before + 1000;
    EXPECT_EQ(NativeErrorOf([&] { m.GetMem(2000); }), 30004);
    m.Limit = 0;
}

TEST(KVXMemory, ReallocKeepsAndZeroes) {
    auto& m = EngineMemoryManager();
    void* p = m.GetMem(10);
    std::memset(p, 0x7F, 10);
    EngineMemReallocZeroed(p, 20);
    auto* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(b[i], 0x7F);
    for (int i = 10; i < 20; ++i) EXPECT_EQ(b[i], 0);
    m.ReallocMem(p, 10, false);
    EXPECT_EQ(m.BlockSize(p), 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(static_cast<uint8_t*>(p)[i], 0x7F);
    m.FreeAndNilMem(p);
}

TEST(KVXMemory, SafeFromManyThreads) {
    auto& m = EngineMemoryManager();
    int64_t before = m.AllocatedBytes();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&m] {
            for (int i = 1; i <= 2000; ++i) {
                void* p = m.AllocZeroed(i % 97 + 1);
                m.FreeAndNilMem(p);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(m.AllocatedBytes(), before);
}

// Page-size blocks come from an arena of their own: the same layout and checks as any other
// block (as those of the sizes near them that the heap serves; a second free of an arena block
// refused), freed blocks serve later requests of their size, zeroed when asked, and blocks held
// at once never overlap (also when threads take and give them back together, mixed with heap
// blocks).
TEST(KVXMemory, PageSizeBlocks) {
    auto& m = EngineMemoryManager();
    const int64_t before = m.AllocatedBytes();
    for (int32_t size : {4096, 4160, 5120, 8192, 16384, 32768, 65536, 81920}) {
        SCOPED_TRACE(size);
        auto* p = static_cast<uint8_t*>(m.GetMem(size));
        EXPECT_EQ(m.BlockSize(p), size);
        EXPECT_EQ(m.AllocatedBytes(), before + size);
        std::memset(p, 0xA5, static_cast<size_t>(size));
        // How the block was obtained (byte 4 of its header): the page sizes come from the arena.
        const bool fromArena =
            p[4 - static_cast<int>(TKVXMemoryManager::kHeaderSize)] == TKVXMemoryManager::PageArena;
        if (size == 4096 || size == 65536) {
            EXPECT_TRUE(fromArena);
        }
        if (size == 4160 || size == 81920) {
            EXPECT_FALSE(fromArena);
        }
        void* v = p;
        m.FreeAndNilMem(v);
        // A second free is refused only where it is defined: an arena block stays mapped, while
        // a heap block is gone and must not be read again.
        if (fromArena) {
            EXPECT_EQ(NativeErrorOf([&] { m.FreeAndNilMem(p); }), 30001);
        }
        auto* q = static_cast<uint8_t*>(m.AllocZeroed(size));
        for (int32_t i = 0; i < size; ++i)
            if (q[i] != 0) FAIL() << "byte " << i << " not zeroed";
        q[size] = 0; // one byte past the end
        EXPECT_EQ(NativeErrorOf([&] { m.FreeAndNilMem(q); }), 30137);
        EXPECT_EQ(m.AllocatedBytes(), before);
    }

    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&m, &failures, t] {
            std::vector<uint8_t*> held;
            for (int round = 0; round < 50; ++round) {
                for (int i = 0; i < 20; ++i) {
                    auto* p = static_cast<uint8_t*>(m.GetMem(i % 2 ? 4096 : 4150));
                    std::memset(p, t + 1, 4096);
                    held.push_back(p);
                }
                for (uint8_t* p : held)
                    for (int i = 0; i < 4096; i += 512) failures[static_cast<size_t>(t)] += p[i] != t + 1;
                for (uint8_t*& p : held) m.FreeAndNilMem(p);
                held.clear();
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
    EXPECT_EQ(m.AllocatedBytes(), before);
}

TEST(KVXMemory, MoveBytesOverlapSafe) {
    uint8_t buf[12];
    for (int i = 0; i < 12; ++i) buf[i] = static_cast<uint8_t>(i);
    MoveBytesOverlapSafe(buf, buf + 1, 10);
    const uint8_t expected[] = {0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11};
    EXPECT_EQ(std::memcmp(buf, expected, 12), 0);
}

} // namespace
