#pragma once
// Marks the end of a workload inside a benchmark's process, for the tools that count it:
// - under callgrind each workload's instructions go to a dump of their own (the dump's
//   "desc: Trigger" line names the workload);
// - under strace the mark shows as an access() of the workload's name, so the system calls
//   between two marks are the workload's (`strace -f -e trace=access,pread64,...`).
// A mark costs one failed system call and nothing else.
#include <unistd.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define KVX_BENCH_MARK(name)          \
    do {                              \
        CALLGRIND_DUMP_STATS_AT(name); \
        (void)::access(name, F_OK);    \
    } while (false)
#else
#define KVX_BENCH_MARK(name) ((void)::access(name, F_OK))
#endif
