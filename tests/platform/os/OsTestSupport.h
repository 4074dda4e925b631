#pragma once
// Support for the file and lock tests: a temporary folder, and child processes made by fork
// that run a piece of code on real files and report one result byte.
#include "platform/os/ProcessState.h"
#include "support/ChildProcess.h"
#include "support/TestFolders.h"

#include <csignal>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostest {

using quortest::TempFolder;

// A forked process that runs `body`, reports its result (0-255) and then stays alive, holding
// whatever it holds, until the parent kills it or lets it go. The child never returns into the
// test framework; it dies with its parent.
class ChildProcess {
public:
    static constexpr int kCrashed = -1;
    static constexpr uint8_t kThrew = 250;

    explicit ChildProcess(std::function<uint8_t()> body) {
        int report[2];
        int release[2];
        if (pipe(report) != 0 || pipe(release) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(report[0]);
            close(release[1]);
            uint8_t result;
            try {
                result = body();
            } catch (...) {
                result = kThrew;
            }
            (void)!write(report[1], &result, 1);
            char c;
            (void)!read(release[0], &c, 1);  // until the parent lets go or kills
            _exit(0);
        }
        close(report[1]);
        close(release[0]);
        reportFd_ = report[0];
        releaseFd_ = release[1];
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    ~ChildProcess() {
        Kill();
        if (reportFd_ >= 0) close(reportFd_);
    }

    // The body's result, waiting for it; kCrashed when the child died first.
    int Result() {
        if (result_ == kNotRead) {
            uint8_t byte;
            ssize_t n;
            do {
                n = read(reportFd_, &byte, 1);
            } while (n < 0 && errno == EINTR);
            result_ = n == 1 ? byte : kCrashed;
        }
        return result_;
    }

    // Ends the child at once (SIGKILL) and reaps it: its descriptors and locks are gone.
    void Kill() {
        if (pid_ <= 0) return;
        if (releaseFd_ >= 0) close(releaseFd_);
        releaseFd_ = -1;
        kill(pid_, SIGKILL);
        quortest::WaitForExit(pid_);
        pid_ = -1;
    }

private:
    static constexpr int kNotRead = -2;
    pid_t pid_ = -1;
    int reportFd_ = -1;
    int releaseFd_ = -1;
    int result_ = kNotRead;
};

// Runs `body` in a child process and returns its result (the child is gone afterwards).
inline int InChild(std::function<uint8_t()> body) {
    ChildProcess child(std::move(body));
    int result = child.Result();
    child.Kill();
    return result;
}

} // namespace ostest
