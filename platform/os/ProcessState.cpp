/*
 * Keeps a chain of runtime states behind one process-wide pointer: constructing a state makes it
 * current, and destroying it brings back the one before. Current() throws until a state exists, so
 * one must be made before code that relies on it, such as TempFile::Create. Random numbers come
 * from one generator under a mutex, while sleeps, the temporary folder and the memory figure first
 * look for an injected replacement. The memory figure is read from /proc/meminfo, with sysconf as
 * fallback, and kept in two atomics for reuse.
 */
#include "platform/os/ProcessState.h"

#include "platform/os/ByteLock.h"
#include "platform/os/MemInfo.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace os {

namespace {
ProcessState* g_current = nullptr;
}

// byteLocks_ is built from previous_, so previous_ must stay declared before it in the class:
// members are initialised in declaration order.
ProcessState::ProcessState()
    : previous_(g_current),
      byteLocks_(previous_ ? previous_->byteLocks_ : std::make_shared<ByteLockRegistry>()) {
    std::random_device device;
    uint64_t seed = (static_cast<uint64_t>(device()) << 32) ^ device();
    // Mixing in the process id and the clock keeps seeds apart even where random_device yields the
    // same sequence in two processes.
    seed ^= static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull;
    seed ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    random_.seed(seed);
    g_current = this;
}

ProcessState::~ProcessState() {
    // Nested states must go in reverse order of creation, since a newer one still points here
    // through previous_.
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
    // The distribution includes both ends: bound 6 gives 0 to 5. A bound of 0 would wrap to the
    // full 32-bit range, hence the early return.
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
        // Rounding up keeps a short wait from reaching the sleeper as zero: 200 µs becomes 1 ms,
        // 1500 µs becomes 2 ms.
        Sleeper(std::chrono::ceil<std::chrono::milliseconds>(duration));
        return;
    }
    std::this_thread::sleep_for(duration);
}

std::string ProcessState::TempDir() const {
    if (TempDirOverride) return *TempDirOverride;
    const char* dir = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as unset.
    if (dir && *dir) return dir;
    return "/tmp";
}

namespace {

// The summary is read with plain system calls into a buffer on the stack: a file stream would
// bring the stream and locale code of the C++ library into every process that opens a table.
uint64_t ReadAvailableMemory() {
    // The figure is on the summary's third line; the whole summary is under 2 KiB.
    char text[4096];
    size_t got = 0;
    const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // One read may return less than the whole summary, so reading goes on until end of file,
        // an error or a full buffer. If the open failed, got stays 0 and the empty text leads to
        // the sysconf figure.
        while (got < sizeof text) {
            const ssize_t n = ::read(fd, text + got, sizeof text - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ::close(fd);
    }
    if (const std::optional<uint64_t> available = MemAvailableOf(std::string_view(text, got))) return *available;
    long pages = sysconf(_SC_AVPHYS_PAGES);
    long size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

} // namespace

std::optional<uint64_t> MemAvailableOf(std::string_view meminfo) {
    constexpr std::string_view kKey = "MemAvailable:";
    for (size_t line = 0; line < meminfo.size();) {
        // A last line without a newline ends at the text's end; line then passes the size and the
        // loop stops.
        const size_t end = std::min(meminfo.find('\n', line), meminfo.size());
        const std::string_view text = meminfo.substr(line, end - line);
        line = end + 1;
        if (text.substr(0, kKey.size()) != kKey) continue;
        size_t at = kKey.size();
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
        uint64_t kib = 0;
        // from_chars needs no terminator and stops at the blank before the unit: "MemAvailable:
        // 2048 kB" gives 2048, returned as 2097152 bytes.
        const auto [next, error] = std::from_chars(text.data() + at, text.data() + text.size(), kib);
        if (error != std::errc() || next == text.data() + at) return std::nullopt;
        return kib * 1024;
    }
    return std::nullopt;
}

uint64_t ProcessState::AvailableMemory() const {
    if (AvailableMemoryOverride) return *AvailableMemoryOverride;
    const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    const int64_t read = availableMemoryRead_.load(std::memory_order_acquire);
    const int64_t refresh = std::chrono::duration_cast<std::chrono::steady_clock::duration>(kAvailableMemoryRefresh).count();
    // The acquire load pairs with the release store below: whoever sees a new time also sees a
    // figure at least that recent.
    if (read != 0 && now - read < refresh) return availableMemory_.load(std::memory_order_relaxed);
    const uint64_t available = ReadAvailableMemory();
    availableMemory_.store(available, std::memory_order_relaxed);
    // The time is stored after the figure, and a clock reading of 0 becomes 1 because 0 means
    // never read.
    availableMemoryRead_.store(now == 0 ? 1 : now, std::memory_order_release);
    return available;
}

} // namespace os
