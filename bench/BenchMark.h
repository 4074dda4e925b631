#pragma once
// Marks the end of a workload inside a benchmark's process, for the tools that count it:
// - under callgrind each workload's instructions go to a dump of their own (the dump's
//   "desc: Trigger" line names the workload);
// - under strace the mark shows as an access() of the workload's name, so the system calls
//   between two marks are the workload's (`strace -f -e trace=access,pread64,...`);
// - with KVX_BENCH_PEAKS set in the environment, the process's peak resident memory so far is
//   printed to standard error after the workload's name, with the resident memory now split
//   into anonymous pages (heap, buffers) and file pages (code, libraries), so the workload that
//   sets the peak, and what kind of memory it is, can be told.
// A mark costs one failed system call and nothing else.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

inline void NotePeak(const char* name) {
    if (!std::getenv("KVX_BENCH_PEAKS")) return;
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return;
    char line[256];
    long peak = 0, anon = 0, file = 0;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) peak = std::atol(line + 6);
        if (std::strncmp(line, "RssAnon:", 8) == 0) anon = std::atol(line + 8);
        if (std::strncmp(line, "RssFile:", 8) == 0) file = std::atol(line + 8);
    }
    std::fclose(status);
    std::fprintf(stderr, "peak after %s: %ld kB (now: anonymous %ld kB, file %ld kB)\n", name, peak, anon, file);
}

} // namespace bench

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define KVX_BENCH_MARK(name)           \
    do {                               \
        CALLGRIND_DUMP_STATS_AT(name); \
        (void)::access(name, F_OK);    \
        bench::NotePeak(name);         \
    } while (false)
#else
#define KVX_BENCH_MARK(name)        \
    do {                            \
        (void)::access(name, F_OK); \
        bench::NotePeak(name);      \
    } while (false)
#endif
