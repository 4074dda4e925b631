#pragma once
// Fixtures for engine tests on real files: short lock waits, and a test with a private folder.
#include "engine/storage/base/KVXRuntime.h"
#include "support/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace quortest {

// Cuts the engine's lock waits short while it lives: a refused lock gives up after a few quick
// tries.
class ShortLockWaits {
public:
    ShortLockWaits() {
        auto& runtime = TKVXRuntime::Current();
        savedTries_ = runtime.LockRetryTries;
        savedSleep_ = runtime.LockRetrySleepMs;
        runtime.LockRetryTries = 3;
        runtime.LockRetrySleepMs = 1;
    }
    ~ShortLockWaits() {
        auto& runtime = TKVXRuntime::Current();
        runtime.LockRetryTries = savedTries_;
        runtime.LockRetrySleepMs = savedSleep_;
    }
    ShortLockWaits(const ShortLockWaits&) = delete;
    ShortLockWaits& operator=(const ShortLockWaits&) = delete;

private:
    int32_t savedTries_ = 0;
    int32_t savedSleep_ = 0;
};

// A test with a private folder (named after `prefix`) that goes with its files at the end, and
// short lock waits.
class EngineFolderTest : public ::testing::Test {
protected:
    explicit EngineFolderTest(const std::string& prefix) : folder_(prefix) {}

    std::string Path(const std::string& name) const { return folder_.File(name); }

    TempFolder folder_;
    ShortLockWaits lockWaits_;
};

} // namespace quortest
