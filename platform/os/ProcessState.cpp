#include "platform/os/ProcessState.h"

#include "platform/os/ByteLock.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace os {

namespace {
ProcessState* g_current = nullptr;
}

ProcessState::ProcessState()
    : previous_(g_current),
      byteLocks_(previous_ ? previous_->byteLocks_ : std::make_shared<ByteLockRegistry>()) {
    std::random_device device;
    uint64_t seed = (static_cast<uint64_t>(device()) << 32) ^ device();
    seed ^= static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull;
    seed ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    random_.seed(seed);
    g_current = this;
}

ProcessState::~ProcessState() {
    if (g_current == this) g_current = previous_;
}

ProcessState& ProcessState::Current() {
    if (!g_current) throw std::logic_error("The engine runtime has not been made");
    return *g_current;
}

bool ProcessState::Exists() { return g_current != nullptr; }

uint32_t ProcessState::Random(uint32_t bound) {
    if (bound == 0) return 0;
    std::lock_guard<std::mutex> guard(randomLock_);
    return std::uniform_int_distribution<uint32_t>(0, bound - 1)(random_);
}

void ProcessState::SeedRandom(uint64_t seed) {
    std::lock_guard<std::mutex> guard(randomLock_);
    random_.seed(seed);
}

void ProcessState::Sleep(std::chrono::milliseconds duration) {
    if (Sleeper) {
        Sleeper(duration);
        return;
    }
    std::this_thread::sleep_for(duration);
}

void ProcessState::SleepFine(std::chrono::microseconds duration) {
    if (Sleeper) {
        Sleeper(std::chrono::ceil<std::chrono::milliseconds>(duration));
        return;
    }
    std::this_thread::sleep_for(duration);
}

std::string ProcessState::TempDir() const {
    if (TempDirOverride) return *TempDirOverride;
    const char* dir = std::getenv("TMPDIR");
    if (dir && *dir) return dir;
    return "/tmp";
}

namespace {

uint64_t ReadAvailableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    uint64_t value = 0;
    std::string unit;
    while (meminfo >> key >> value >> unit) {
        if (key == "MemAvailable:") return value * 1024;
    }
    long pages = sysconf(_SC_AVPHYS_PAGES);
    long size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

} // namespace

uint64_t ProcessState::AvailableMemory() const {
    if (AvailableMemoryOverride) return *AvailableMemoryOverride;
    const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    const int64_t read = availableMemoryRead_.load(std::memory_order_acquire);
    const int64_t refresh = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kAvailableMemoryRefresh).count();
    if (read != 0 && now - read < refresh) return availableMemory_.load(std::memory_order_relaxed);
    const uint64_t available = ReadAvailableMemory();
    availableMemory_.store(available, std::memory_order_relaxed);
    availableMemoryRead_.store(now == 0 ? 1 : now, std::memory_order_release);
    return available;
}

} // namespace os
