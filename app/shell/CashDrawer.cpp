// Opening the cash drawer. See CashDrawer.h.
#include "app/shell/CashDrawer.h"

// Selects the port, opens it, sends one byte and closes it; after a failed send a closing error is
// swallowed, so the caller gets the error of the send.
void SelectDrawerPort(serial::TSerialPort& port, const QString& comPort) {
    if (comPort.size() == 1 && comPort[0] >= QLatin1Char('1') && comPort[0] <= QLatin1Char('8'))
        port.SetComPort(comPort[0].unicode() - '0');
}

void KickCashDrawer(serial::TSerialPort& port, const QString& comPort) {
    SelectDrawerPort(port, comPort);
    port.SetActive(true);
    try {
        port.SendChar(kDrawerKick);
    } catch (...) {
        try {
            port.SetActive(false);
        } catch (...) {
        }
        throw;
    }
    port.SetActive(false);
}
