#pragma once
// The cash drawer's serial port over termios: COM1 to COM8 on devices chosen at run time, the line
// settings of the drawer (9600 baud, 8 data bits, no parity, 1 stop bit, XON/XOFF), writes bounded
// by a time-out, and errors raised as ESerialError. No threads: a write waits for the device at
// most the write time-out.
#include "platform/fw/Exception.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace serial {

// A port that cannot be opened, set up, written or closed.
class ESerialError : public fw::Exception {
public:
    using fw::Exception::Exception;
};

constexpr int kFirstComPort = 1;
constexpr int kLastComPort = 8;

// The device of a COM port, chosen when the port opens, first found of:
//   1. the device set for the port by the program (SetDevicePath, LoadDevicePaths: a setting);
//   2. the environment variable QUORVANT_COMn (QUORVANT_COM3=/dev/ttyUSB0);
//   3. the serial device of the same number: COM1 is /dev/ttyS0 ... COM8 /dev/ttyS7.
// So a USB adapter (/dev/ttyUSB0, /dev/ttyACM0, a udev link) serves any COM port without code.
// Raises ESerialError for a port outside COM1-COM8.
std::string DevicePath(int comPort);
// Points a COM port at another device (a USB adapter's link, a test's pseudo-terminal); an empty
// path drops the choice.
void SetDevicePath(int comPort, std::string path);
// Back to the environment and the built-in table.
void ResetDevicePaths();
// Reads the port choices of a setting: lines or ";"-separated items "COMn=device" (blanks around
// either part ignored, "COM" in any case). Every item is checked before any is taken; a bad one
// raises ESerialError naming it.
void LoadDevicePaths(std::string_view setting);
// The environment variable that names COMn's device.
std::string DeviceVariable(int comPort);

enum class TParity { None, Odd, Even, Mark, Space };
enum class TStopBits { One, Two };

struct TLineSettings {
    int BaudRate = 9600;
    int DataBits = 8;  // 5 to 8
    TParity Parity = TParity::None;
    TStopBits StopBits = TStopBits::One;
    bool XonXoff = true;
    int WriteTimeoutMs = 100;
};

// One serial port. Open with the settings, write, close; the destructor closes quietly.
class TSerialPort {
public:
    TSerialPort() = default;
    virtual ~TSerialPort();
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;

    int ComPort() const { return comPort_; }
    // COM1-COM8; raises ESerialError otherwise. Takes effect at the next open.
    void SetComPort(int comPort);
    TLineSettings& Settings() { return settings_; }
    const TLineSettings& Settings() const { return settings_; }

    bool Active() const { return fd_ >= 0; }
    // Opens the port's device and sets the line; raises ESerialError on failure.
    virtual void Open();
    // Waits up to the write time-out for the output to leave, drops what is left, closes. Raises
    // ESerialError when the device refuses to close.
    virtual void Close();
    // Open() or Close().
    void SetActive(bool active);

    // Writes every byte, waiting at most the write time-out for the device to take them.
    virtual void Write(std::span<const uint8_t> bytes);
    // The component's send-one-character operation.
    void SendChar(char ch);

private:
    int comPort_ = 1;
    TLineSettings settings_;
    int fd_ = -1;
};

} // namespace serial
