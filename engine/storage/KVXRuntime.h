#pragma once
// The engine's process-wide state, made explicitly (in main and in every test fixture) before
// anything uses the engine, and destroyed last. Later layers add what they keep per process
// (the open-database list with "MEMORY" and "TEMP", the sessions, the lock registry).
#include "engine/storage/KVXMemory.h"
#include "platform/os/ProcessState.h"

#include <mutex>
#include <vector>

class TKVXDatabaseData;

// The process-wide list of database data: every database the process has open ("MEMORY",
// "TEMP" and each database file), where connecting sessions find them. It does not own its
// items; a database data takes itself out when it is destroyed. Locked for every change and
// lookup.
struct TKVXDatabaseDataList {
    std::recursive_mutex Lock;
    std::vector<TKVXDatabaseData*> Items;
};

class TKVXRuntime {
public:
    TKVXRuntime();
    ~TKVXRuntime();
    TKVXRuntime(const TKVXRuntime&) = delete;
    TKVXRuntime& operator=(const TKVXRuntime&) = delete;

    // The runtime in force; raises std::logic_error when none was made.
    static TKVXRuntime& Current();
    static bool Exists();

    TKVXMemoryManager& Memory() { return memory_; }
    os::ProcessState& Process() { return process_; }

    // Every byte lock of the engine is tried this many times, with this sleep (milliseconds,
    // through Process().Sleep) after each refusal, unless a caller has its own numbers. Tests
    // lower them so that a refused lock gives up at once instead of after 90 seconds.
    int32_t LockRetryTries = 4500;
    int32_t LockRetrySleepMs = 20;
    // When above 0, every wait for a table lock or a record lock gives up after at most this
    // many tries, whatever its caller asked for (tests: a refused lock fails at once).
    int32_t TableLockMaxTries = 0;

    TKVXDatabaseDataList DatabaseDataList;

private:
    os::ProcessState process_;
    TKVXMemoryManager memory_;
    TKVXRuntime* previous_;
};
