#pragma once
// The engine's process-wide state, made explicitly (in main and in every test fixture) before
// anything uses the engine, and destroyed last. Later layers add what they keep per process
// (the open-database list with "MEMORY" and "TEMP", the sessions, the lock registry).
#include "engine/storage/base/KVXMemory.h"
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

class TKVXRuntime;

// The database data that live as long as their runtime ("MEMORY" and "TEMP"): made when the
// runtime is made, by the factory that the unit implementing them installs (so that this header
// needs none of their classes), and freed, the last made first, before the runtime goes.
class TKVXBuiltInDatabases {
public:
    // Frees one database data made by the factory (noexcept).
    using Deleter = void (*)(TKVXRuntime& runtime, TKVXDatabaseData* data);

    explicit TKVXBuiltInDatabases(TKVXRuntime& runtime);
    ~TKVXBuiltInDatabases() { Release(); }
    TKVXBuiltInDatabases(const TKVXBuiltInDatabases&) = delete;
    TKVXBuiltInDatabases& operator=(const TKVXBuiltInDatabases&) = delete;

    // Keeps a database data that the factory made and put into the runtime's list.
    void Add(TKVXDatabaseData* data, Deleter deleter) { items_.push_back({data, deleter}); }
    // Frees them all; meant to run while their runtime is still the current one.
    void Release() noexcept {
        while (!items_.empty()) {
            Item item = items_.back();
            items_.pop_back();
            item.Free(runtime_, item.Data);
        }
    }
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }

private:
    struct Item {
        TKVXDatabaseData* Data;
        Deleter Free;
    };
    TKVXRuntime& runtime_;
    std::vector<Item> items_;
};

// Makes "MEMORY" and "TEMP" for a new runtime and registers them in its list (KVXTempEngine.cpp).
void KVXMakeBuiltInDatabases(TKVXRuntime& runtime);

class TKVXRuntime {
public:
    TKVXRuntime();
    ~TKVXRuntime();
    TKVXRuntime(const TKVXRuntime&) = delete;
    TKVXRuntime& operator=(const TKVXRuntime&) = delete;

    // The runtime in force; raises std::logic_error when none was made.
    static TKVXRuntime& Current();
    static bool Exists();
    // The runtime in force; nil when none was made (read at every statement: inline).
    static TKVXRuntime* InForce() noexcept { return inForce_; }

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
    // When set, the temporary tables, page stores and BLOB streams of "TEMP" keep everything in
    // memory and never make a temporary file (as a cursor's DisableTempFiles does for its table).
    bool DisableTempFiles = false;

    TKVXDatabaseDataList DatabaseDataList;

private:
    static inline TKVXRuntime* inForce_ = nullptr;
    os::ProcessState process_;
    TKVXMemoryManager memory_;
    TKVXRuntime* previous_;

public:
    // Makes the built-in databases of each new runtime. A constant (nothing runs before main);
    // a test may set it to nil to make a runtime without them.
    static inline void (*BuiltInDatabasesFactory)(TKVXRuntime& runtime) = &KVXMakeBuiltInDatabases;
    // Declared last, so that the built-in databases go before the memory manager. They are made
    // in the constructor's body, once this runtime is the current one (their constructors take
    // memory from it).
    TKVXBuiltInDatabases BuiltInDatabases{*this};
};

inline TKVXBuiltInDatabases::TKVXBuiltInDatabases(TKVXRuntime& runtime) : runtime_(runtime) {}
