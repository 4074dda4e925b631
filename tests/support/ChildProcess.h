#pragma once
// Child processes made by fork for tests on real files: a child that runs a function and exits
// with its result, the wait for a child's end, and a pipe for small numbers between the two.
#include "platform/os/ProcessState.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace quortest {

// Waits for the child to end: its exit status, 128 + the signal that ended it, or -1 when it
// cannot be waited for.
inline int WaitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Runs `body` in a forked process with a random source of its own; the body's return value is
// the exit status (98 when it throws, 97 for a throw of no std::exception). The child leaves with
// _exit, so nothing of the parent's test state is torn down twice. A child still running when
// the object goes is killed.
class ForkedChild {
public:
    explicit ForkedChild(const std::function<int()>& body) {
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            int code = 99;
            try {
                os::ProcessState::Current().SeedRandom(static_cast<uint64_t>(::getpid()) * 7919u);
                code = body();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "child failed: %s\n", e.what());
                code = 98;
            } catch (...) {
                code = 97;
            }
            ::_exit(code);
        }
    }
    ~ForkedChild() {
        if (!waited_) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    pid_t Pid() const { return pid_; }
    // Exit status, or 128 + signal.
    int Wait() {
        waited_ = true;
        return WaitForExit(pid_);
    }
    void Kill() { ::kill(pid_, SIGKILL); }

private:
    pid_t pid_ = -1;
    bool waited_ = false;
};

// A one-way channel of small numbers between two processes.
class Pipe {
public:
    // What Receive() gives at the end of the channel.
    static constexpr int32_t kEnd = -1000;

    Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
    ~Pipe() {
        if (fds_[0] >= 0) ::close(fds_[0]);
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    void Send(int32_t value) {
        ssize_t n = ::write(fds_[1], &value, sizeof value);
        (void)n;
    }
    // Blocks for one value; false at the end of the channel.
    bool Receive(int32_t& value) {
        size_t got = 0;
        auto* p = reinterpret_cast<uint8_t*>(&value);
        while (got < sizeof value) {
            ssize_t n = ::read(fds_[0], p + got, sizeof value - got);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }
    // Blocks for one value; kEnd at the end of the channel.
    int32_t Receive() {
        int32_t value = 0;
        return Receive(value) ? value : kEnd;
    }
    // Closes this process's writing end, so that the reader sees the end once the other
    // writers are gone.
    void CloseWrite() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
};

} // namespace quortest
