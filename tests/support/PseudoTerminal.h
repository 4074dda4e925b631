#pragma once
// A pseudo-terminal pair standing in for a serial device: a port opens the slave by its path, the
// test reads what arrived at the master. The test keeps a slave of its own open, so that bytes a
// port wrote before it closed are still there to read.
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace quortest {

class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        if (const char* name = ptsname(master_)) slave_ = name;
        if (!slave_.empty()) keep_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY);
    }
    ~PseudoTerminal() {
        if (keep_ >= 0) ::close(keep_);
        if (master_ >= 0) ::close(master_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool Ready() const { return master_ >= 0 && !slave_.empty() && keep_ >= 0; }
    int Master() const { return master_; }
    const std::string& SlavePath() const { return slave_; }

    // What arrived at the master: waits up to `firstMs` for the first byte, then takes what follows
    // at once.
    std::string Read(int firstMs = 2000) {
        std::string got;
        pollfd p{master_, POLLIN, 0};
        while (::poll(&p, 1, got.empty() ? firstMs : 50) > 0) {
            char buf[64];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

private:
    int master_ = -1;
    int keep_ = -1;
    std::string slave_;
};

} // namespace quortest
