#pragma once
// Opening the cash drawer: the one byte the drawer's serial port takes, sent between opening and
// closing the port. The main window's drawer command and the point of sale both open the drawer
// through here, so the port choice and the byte are the same everywhere.
//
// The port follows the setting COM_PORT: "1" to "8" choose COM1 to COM8; any other text leaves
// the port on the COM port it already had. The port is never left open behind a failed send.
#include "platform/serial/SerialPort.h"

#include <QString>

// The byte that opens the drawer ("0").
inline constexpr char kDrawerKick = 0x30;

// Chooses the port's COM number from the setting's text (other texts leave it unchanged).
void SelectDrawerPort(serial::TSerialPort& port, const QString& comPort);

// Chooses the port, opens it, sends kDrawerKick and closes it. Raises serial::ESerialError when
// the port cannot be opened, written or closed.
void KickCashDrawer(serial::TSerialPort& port, const QString& comPort);
