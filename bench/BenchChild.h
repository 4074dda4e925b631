#pragma once
// Runs one side of a benchmark in a child process, so that each side's peak resident memory is
// its own: the child inherits everything made before the fork (the runtime among it), runs the
// body and hands a plain-bytes result back through a pipe.
#include "bench/BenchMark.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>

namespace bench {

// Runs `body` in a child process that writes `bytes` bytes at `result` to the parent; returns the
// child's peak resident memory in KiB. A child that fails makes `program` end with a message.
inline long RunInChild(const char* program, void* result, size_t bytes, const std::function<void()>& body) {
    auto fail = [program](const char* what) {
        std::fprintf(stderr, "%s: %s\n", program, what);
        std::_Exit(1);
    };
    int fds[2];
    if (::pipe(fds) != 0) fail("pipe");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        ::close(fds[0]);
        // What the child starts with (the parent's pages it shares), beside its workloads' peaks.
        bench::NotePeak("the child's start");
        try {
            body();
        } catch (const std::exception& e) {
            fail(e.what());
        }
        std::fflush(nullptr);
        const auto* p = static_cast<const char*>(result);
        for (size_t done = 0; done < bytes;) {
            const ssize_t n = ::write(fds[1], p + done, bytes - done);
            if (n <= 0) std::_Exit(1);
            done += static_cast<size_t>(n);
        }
        std::_Exit(0);
    }
    ::close(fds[1]);
    auto* p = static_cast<char*>(result);
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::read(fds[0], p + done, bytes - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || done != bytes) fail("a benchmark process failed");
    return usage.ru_maxrss;
}

} // namespace bench
