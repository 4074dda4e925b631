/*
 * Maps COM numbers to device paths and drives one line through termios on a non-blocking
 * descriptor. Opening looks up the path, sets the line, and keeps the descriptor only once every
 * step has succeeded. Writing and closing then run against a deadline taken from the write
 * time-out. The path table is shared by the whole process, and an open port keeps its descriptor,
 * so a changed path or line setting counts from the next open.
 */
#include "platform/serial/SerialPort.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace serial {

namespace {

// Slot comPort - 1 holds the port's device, so COM3 is slot 2; an empty string means no choice was
// made.
std::array<std::string, kLastComPort>& DeviceTable() {
    static std::array<std::string, kLastComPort> table;
    return table;
}

// Guards the table index: callers run this before they subtract 1 from the port number.
void CheckComPort(int comPort) {
    if (comPort < kFirstComPort || comPort > kLastComPort)
        throw ESerialError("COM" + std::to_string(comPort) + " is not a serial port of this program (COM1-COM8)");
}

std::string SystemError(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// termios takes B constants, not plain numbers, so a rate outside this list cannot be passed
// through and raises instead.
speed_t SpeedConstant(int baud) {
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: throw ESerialError("Unsupported baud rate " + std::to_string(baud));
    }
}

tcflag_t SizeFlag(int dataBits) {
    switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    case 8: return CS8;
    default: throw ESerialError("Unsupported data bits " + std::to_string(dataBits));
    }
}

// The line as the settings ask: raw bytes, the given framing, software flow control.
void ApplySettings(termios& tio, const TLineSettings& s) {
    cfmakeraw(&tio);
    // The termios starts from what the device had before, so framing and flow bits are cleared
    // first; otherwise a leftover CSTOPB or PARENB would survive.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // CLOCAL ignores the modem control lines, so a cable without carrier detect still works.
    tio.c_cflag |= CLOCAL | CREAD | SizeFlag(s.DataBits);
    switch (s.Parity) {
    case TParity::None: break;
    case TParity::Odd: tio.c_cflag |= PARENB | PARODD; break;
    case TParity::Even: tio.c_cflag |= PARENB; break;
    // CMSPAR fixes the parity bit: with PARODD it is always 1 (mark), without it always 0 (space).
    case TParity::Mark: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case TParity::Space: tio.c_cflag |= PARENB | CMSPAR; break;
    }
    if (s.StopBits == TStopBits::Two) tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    if (s.Parity != TParity::None) tio.c_iflag |= INPCK;
    // IXON lets the other end pause our output; a pause longer than the write time-out can make
    // Write raise.
    if (s.XonXoff) tio.c_iflag |= IXON | IXOFF;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = SpeedConstant(s.BaudRate);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
}

// Rounds down to whole milliseconds and never goes negative, since poll takes a negative time-out
// as endless. With 0.9 ms left it gives 0, which callers treat as expired.
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

std::string DeviceVariable(int comPort) { return "QUORVANT_COM" + std::to_string(comPort); }

std::string DevicePath(int comPort) {
    CheckComPort(comPort);
    const std::string& set = DeviceTable()[static_cast<size_t>(comPort - 1)];
    if (!set.empty()) return set;
    // A variable that is set but empty counts as unset, and COM3 falls through to /dev/ttyS2.
    if (const char* env = std::getenv(DeviceVariable(comPort).c_str()); env && *env) return env;
    return "/dev/ttyS" + std::to_string(comPort - 1);
}

void LoadDevicePaths(std::string_view setting) {
    auto trim = [](std::string_view t) {
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\r')) t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
        return t;
    };
    // Choices are collected here and stored after the loop, so a bad item raises with the table
    // unchanged. When a port is named twice, the later item wins.
    std::vector<std::pair<int, std::string>> choices;
    size_t pos = 0;
    // The end position is still a valid start: "COM1=/dev/a;" has size 12, so the pass at 12 finds
    // an empty item, skips it and sets pos to 13, which ends the loop.
    while (pos <= setting.size()) {
        size_t end = setting.find_first_of(";\n", pos);
        if (end == std::string_view::npos) end = setting.size();
        const std::string_view item = trim(setting.substr(pos, end - pos));
        pos = end + 1;
        if (item.empty()) continue;
        const size_t eq = item.find('=');
        const std::string_view name = eq == std::string_view::npos ? item : trim(item.substr(0, eq));
        // Only the first '=' splits, so a device path may contain more of them. An item without
        // '=' gets an empty device and is refused below.
        const std::string_view device = eq == std::string_view::npos ? std::string_view() : trim(item.substr(eq + 1));
        int port = 0;
        const bool isCom = name.size() == 4 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
                           (name[2] == 'M' || name[2] == 'm') && name[3] >= '1' && name[3] <= '8';
        if (isCom) port = name[3] - '0';
        if (!isCom || device.empty())
            throw ESerialError("Bad serial port setting \"" + std::string(item) + "\" (expected COM1-COM8=device)");
        choices.emplace_back(port, std::string(device));
    }
    for (auto& [port, device] : choices) DeviceTable()[static_cast<size_t>(port - 1)] = std::move(device);
}

void SetDevicePath(int comPort, std::string path) {
    CheckComPort(comPort);
    DeviceTable()[static_cast<size_t>(comPort - 1)] = std::move(path);
}

void ResetDevicePaths() {
    for (auto& path : DeviceTable()) path.clear();
}

// Unlike Close, this does not wait for pending output: it is discarded first so that closing has
// nothing to drain, and errors are ignored because a destructor must not throw.
TSerialPort::~TSerialPort() {
    if (fd_ >= 0) {
        tcflush(fd_, TCOFLUSH);
        ::close(fd_);
    }
}

void TSerialPort::SetComPort(int comPort) {
    CheckComPort(comPort);
    comPort_ = comPort;
}

void TSerialPort::Open() {
    if (fd_ >= 0) return;
    const std::string port = "COM" + std::to_string(comPort_);
    const std::string path = DevicePath(comPort_);
    // O_NONBLOCK keeps the open from waiting for a carrier and makes a full output queue return
    // EAGAIN, on which the time-out in Write depends. O_NOCTTY keeps the device from becoming the
    // controlling terminal, and O_CLOEXEC keeps it from programs started later.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw ESerialError(SystemError("Cannot open " + port + " (" + path + ")", errno));
    try {
        if (!isatty(fd)) throw ESerialError("Cannot open " + port + " (" + path + "): not a serial device");
        termios tio{};
        if (tcgetattr(fd, &tio) != 0) throw ESerialError(SystemError("Cannot read the line of " + port, errno));
        // Unsupported settings raise here, before tcsetattr, so the line is left as it was.
        ApplySettings(tio, settings_);
        if (tcsetattr(fd, TCSANOW, &tio) != 0) throw ESerialError(SystemError("Cannot set the line of " + port, errno));
        tcflush(fd, TCIOFLUSH);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // Set last, so a failed open leaves the port inactive and Open can be tried again.
    fd_ = fd;
}

void TSerialPort::Close() {
    if (fd_ < 0) return;
    const int fd = fd_;
    // Cleared before anything can raise, so the port counts as closed even if the close below
    // fails.
    fd_ = -1;
    // Give the output its time to leave (the other end may hold it with XOFF), then drop the rest
    // so that closing never waits for the driver's own, much longer, drain.
    // Output that has left is never flushed: a pseudo-terminal (a test's device, a network serial
    // bridge) would lose bytes it has taken but not yet handed on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.WriteTimeoutMs);
    bool drop = true;
    for (;;) {
        int pending = 0;
        // If the driver cannot tell its queue length, waiting is pointless; drop stays true and
        // the output is flushed.
        if (ioctl(fd, TIOCOUTQ, &pending) != 0) break;
        if (pending <= 0) {
            drop = false;
            break;
        }
        const int left = RemainingMs(deadline);
        if (left == 0) break;
        // With no descriptors poll is just a sleep, of at most 5 ms, so the queue is checked again
        // soon and the deadline is kept.
        poll(nullptr, 0, left < 5 ? left : 5);
    }
    if (drop) tcflush(fd, TCOFLUSH);
    // Linux releases the descriptor even when close is interrupted, so EINTR is neither an error
    // nor a reason to retry.
    if (::close(fd) != 0 && errno != EINTR)
        throw ESerialError(SystemError("Cannot close COM" + std::to_string(comPort_), errno));
}

void TSerialPort::SetActive(bool active) {
    if (active)
        Open();
    else
        Close();
}

void TSerialPort::Write(std::span<const uint8_t> bytes) {
    if (fd_ < 0) throw ESerialError("COM" + std::to_string(comPort_) + " is not open");
    // One deadline covers the whole call, not each chunk. After a time-out, part of the bytes may
    // already have gone out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.WriteTimeoutMs);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            throw ESerialError(SystemError("Cannot write to COM" + std::to_string(comPort_), errno));
        const int left = RemainingMs(deadline);
        pollfd p{fd_, POLLOUT, 0};
        // A poll that is interrupted returns -1 and goes round again with the time that remains;
        // only 0 means time ran out.
        if (left == 0 || poll(&p, 1, left) == 0)
            throw ESerialError("Write time-out on COM" + std::to_string(comPort_));
    }
}

// Goes through the virtual Write, so a derived port that overrides Write gets single characters
// too.
void TSerialPort::SendChar(char ch) {
    const uint8_t byte = static_cast<uint8_t>(ch);
    Write(std::span<const uint8_t>(&byte, 1));
}

} // namespace serial
