// The cash drawer's serial port, against a pseudo-terminal standing in for the device.
#include "platform/serial/SerialPort.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A pseudo-terminal pair: the port opens the slave by its path, the test reads the master.
class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        const char* name = ptsname(master_);
        if (name) slave_ = name;
    }
    ~PseudoTerminal() {
        if (master_ >= 0) close(master_);
    }
    bool Ready() const { return master_ >= 0 && !slave_.empty(); }
    int Master() const { return master_; }
    const std::string& SlavePath() const { return slave_; }

    // What arrived at the master within a short while.
    std::string Read() {
        std::string got;
        pollfd p{master_, POLLIN, 0};
        while (poll(&p, 1, got.empty() ? 2000 : 50) > 0) {
            char buf[64];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

private:
    int master_ = -1;
    std::string slave_;
};

class SerialPort : public ::testing::Test {
protected:
    void TearDown() override { serial::ResetDevicePaths(); }
};

TEST_F(SerialPort, DrawerKickArrivesWithTheDrawerLineSettings) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Ready());
    serial::SetDevicePath(3, pty.SlavePath());

    serial::TSerialPort port;
    port.SetComPort(3);
    port.SetActive(true);
    ASSERT_TRUE(port.Active());

    // The pty master reports the slave's line.
    termios tio{};
    ASSERT_EQ(tcgetattr(pty.Master(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), B9600);
    EXPECT_EQ(cfgetispeed(&tio), B9600);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & PARENB, 0u);
    EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);  // bytes go out as they are
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);

    port.SendChar('0');
    EXPECT_EQ(pty.Read(), std::string(1, '\x30'));

    port.SetActive(false);
    EXPECT_FALSE(port.Active());
}

TEST_F(SerialPort, PortsMapToTheSerialDevices) {
    EXPECT_EQ(serial::DevicePath(1), "/dev/ttyS0");
    EXPECT_EQ(serial::DevicePath(8), "/dev/ttyS7");
    serial::SetDevicePath(2, "/dev/serial/by-id/drawer");
    EXPECT_EQ(serial::DevicePath(2), "/dev/serial/by-id/drawer");
    serial::ResetDevicePaths();
    EXPECT_EQ(serial::DevicePath(2), "/dev/ttyS1");
    EXPECT_THROW(serial::DevicePath(0), serial::ESerialError);
    EXPECT_THROW(serial::DevicePath(9), serial::ESerialError);
    serial::TSerialPort port;
    EXPECT_THROW(port.SetComPort(9), serial::ESerialError);
    EXPECT_EQ(port.ComPort(), 1);
}

// The device is chosen when the port opens: the program's setting first, then the environment,
// then the serial device of the same number.
TEST_F(SerialPort, DeviceIsChosenAtRunTimeFromASettingOrTheEnvironment) {
    struct EnvScope {
        ~EnvScope() {
            unsetenv("QUORVANT_COM3");
            unsetenv("QUORVANT_COM5");
        }
    } env;
    EXPECT_EQ(serial::DeviceVariable(3), "QUORVANT_COM3");
    setenv("QUORVANT_COM3", "/dev/ttyUSB0", 1);
    EXPECT_EQ(serial::DevicePath(3), "/dev/ttyUSB0");
    EXPECT_EQ(serial::DevicePath(4), "/dev/ttyS3");
    setenv("QUORVANT_COM5", "", 1);  // empty: not a choice
    EXPECT_EQ(serial::DevicePath(5), "/dev/ttyS4");

    serial::LoadDevicePaths(" com3 = /dev/ttyACM0 ;\nCOM8=/dev/serial/by-id/usb-drawer\r\n");
    EXPECT_EQ(serial::DevicePath(3), "/dev/ttyACM0");  // the setting wins over the environment
    EXPECT_EQ(serial::DevicePath(8), "/dev/serial/by-id/usb-drawer");
    serial::ResetDevicePaths();
    EXPECT_EQ(serial::DevicePath(3), "/dev/ttyUSB0");
    EXPECT_EQ(serial::DevicePath(8), "/dev/ttyS7");

    // A bad item refuses the whole setting: nothing of it is taken.
    for (const char* bad : {"COM1=/dev/a;COM9=/dev/b", "COM2", "LPT1=/dev/lp0", "COM1=", "COM10=/dev/x"}) {
        EXPECT_THROW(serial::LoadDevicePaths(bad), serial::ESerialError) << bad;
        EXPECT_EQ(serial::DevicePath(1), "/dev/ttyS0") << bad;
    }

    // A USB adapter named by the environment only (here a pseudo-terminal) gets the drawer's byte.
    PseudoTerminal pty;
    ASSERT_TRUE(pty.Ready());
    setenv("QUORVANT_COM5", pty.SlavePath().c_str(), 1);
    serial::TSerialPort port;
    port.SetComPort(5);
    port.Open();
    port.SendChar('0');
    EXPECT_EQ(pty.Read(), std::string(1, '\x30'));
    port.Close();
}

TEST_F(SerialPort, FailuresAreReported) {
    serial::TSerialPort port;
    port.SetComPort(2);
    serial::SetDevicePath(2, "/nonexistent/ttyS9");
    EXPECT_THROW(port.Open(), serial::ESerialError);
    EXPECT_FALSE(port.Active());

    serial::SetDevicePath(2, "/dev/null");  // a device, but no serial line
    EXPECT_THROW(port.Open(), serial::ESerialError);
    EXPECT_FALSE(port.Active());

    EXPECT_THROW(port.SendChar('0'), serial::ESerialError);  // not open

    PseudoTerminal pty;
    ASSERT_TRUE(pty.Ready());
    serial::SetDevicePath(2, pty.SlavePath());
    port.Settings().BaudRate = 12345;
    EXPECT_THROW(port.Open(), serial::ESerialError);
    EXPECT_FALSE(port.Active());
    try {
        port.Open();
    } catch (const fw::Exception& e) {
        EXPECT_NE(std::string(e.what()).find("baud"), std::string::npos);
    }
}

} // namespace
