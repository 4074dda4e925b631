#pragma once
// Process-wide state of the platform layer: the random source, the byte-lock registry and the services that tests
// inject (sleeps, the temporary folder, available memory). Owned by the engine runtime, which
// is made explicitly in main and in every test fixture; nothing here runs in static initialisers.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>

namespace os {

class ByteLockRegistry;

class ProcessState {
public:
    ProcessState();
    ~ProcessState();
    ProcessState(const ProcessState&) = delete;
    ProcessState& operator=(const ProcessState&) = delete;

    // The current state; raises std::logic_error when no runtime was made.
    static ProcessState& Current();
    static bool Exists();

    // Uniform pseudo-random number in [0, bound); 0 when bound is 0. Seeded per process, so
    // that two processes never draw the same page stamps or lock back-offs.
    uint32_t Random(uint32_t bound);
    void SeedRandom(uint64_t seed);

    // Sleeps, through the injected sleeper when one is set (tests count instead of waiting).
    void Sleep(std::chrono::milliseconds duration);
    // Sleeps for spans below a millisecond as well (a fine poll); the injected sleeper gets the
    // span rounded up to whole milliseconds.
    void SleepFine(std::chrono::microseconds duration);
    std::function<void(std::chrono::milliseconds)> Sleeper;

    // $TMPDIR (default /tmp) unless a folder was injected.
    std::string TempDir() const;
    std::optional<std::string> TempDirOverride;

    // Available physical memory in bytes (MemAvailable), unless a figure was injected. The figure
    // is a budget hint read by every temporary table: it is read from the system at most once per
    // kAvailableMemoryRefresh and reused in between, so that short statements pay no file read.
    uint64_t AvailableMemory() const;
    static constexpr std::chrono::milliseconds kAvailableMemoryRefresh{250};
    std::optional<uint64_t> AvailableMemoryOverride;

    // The record of the byte-range locks that this process holds (see ByteLock.h). A state made
    // while another exists shares its registry: the locks are the process's, not the state's.
    ByteLockRegistry& ByteLocks() { return *byteLocks_; }
    std::shared_ptr<ByteLockRegistry> SharedByteLocks() { return byteLocks_; }

private:
    std::mutex randomLock_;
    std::mt19937_64 random_;
    ProcessState* previous_;
    std::shared_ptr<ByteLockRegistry> byteLocks_;
    // The last figure read from the system and when (steady clock ticks; 0: never read).
    mutable std::atomic<uint64_t> availableMemory_{0};
    mutable std::atomic<int64_t> availableMemoryRead_{0};
};

} // namespace os
