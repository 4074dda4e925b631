#pragma once
// The main window TMAIN: the maximised frame of the whole program. Its creation runs the
// start-up (the data folder from "app_path.txt", the cash drawer's settings from the settings
// row, the menu in its logged-out state); its menu opens every feature as a child window; it
// keeps the single-instance rules of the document screens, opens the help pages and the about
// box, opens the cash drawer and reminds of the back-up when it closes.
//
// Windows are made by factories registered under their class names ("TRef_Cust_Sql", "Tmobile"
// ...); a menu item whose window has no factory yet says so, in Thai, and does nothing else.
// Every menu command runs through the event guard: an error shows the default error report and
// the program goes on.
#include "engine/components/session/KVXDatabase.h"
#include "platform/serial/SerialPort.h"
#include "platform/ui/Forms.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QWidget;
class TProgramState;
enum class TDocScreen;

namespace ui {
class TMemo;
class TSpeedButton;
} // namespace ui

// The two columns of the settings row that the main window reads at start-up.
struct TStartupSettings {
    QString CashDrawerSwitch;  // APP_PATH: "1" when a cash drawer is connected
    QString DrawerComPort;     // COM_PORT: "1" to "8"
};

// The start-up's query of the settings row.
inline constexpr const char* kStartupSettingsSql = "select app_path , com_port from veltasys";

// Runs kStartupSettingsSql as a read-only query on the database component (connecting it when
// it is not) and takes its first row (both texts empty when the table has no row).
TStartupSettings ReadStartupSettings(TKVXDatabase& database);

// The texts the main window shows.
namespace mainwin {
// The back-up reminder shown when the main window closes (one line feed, blanks kept).
QString ShutdownText();
// A document command while the general document screen is open (purchase orders, quotations).
QString DocScreenBusyText();
// The cash-drawer command without a connected drawer.
QString DrawerNotAllowedText();
// A menu item whose window is not part of the program yet.
QString NotAvailableText();
} // namespace mainwin

class TMAIN : public ui::TMainFrame {
    Q_OBJECT
public:
    // Makes the window and runs the start-up against the state's data folder ("app_path.txt"
    // in the working folder). A failing start-up step is reported and skips the rest of the
    // reading; the window still opens, logged out.
    explicit TMAIN(TProgramState& state, QWidget* parent = nullptr);
    ~TMAIN() override;

    // Makes a window of the class, or opens what the class stands for (a report preview), and
    // gives the form to show, or nullptr when nothing is to be shown as a child.
    using TWindowFactory = std::function<ui::TForm*()>;
    // Registers the class's factory (replacing one registered before).
    void RegisterWindow(const QString& className, TWindowFactory factory);
    bool HasWindow(const QString& className) const;

    // The cash drawer's port (the program's serial port unless a test put another one in).
    serial::TSerialPort& DrawerPort() { return *nrComm1_; }
    void SetDrawerPort(std::unique_ptr<serial::TSerialPort> port);

    // ---- rights -----------------------------------------------------------------------------
    // Each state below also closes every child window that the menu, as it now stands, can no
    // longer open (a window remembers the menu item that opened it): what a user may not open,
    // he may not keep open either once he has logged out or another user has logged in.
    //
    // Puts the menu and the toolbar in their logged-out state (start-up and logout).
    void SetLoggedOutMenu();
    // Sets the menu and the toolbar from the rights of the level that a login gave (0: the
    // login failed).
    void ApplyUserRights(int level);
    // Sets the menu again as the last login or logout left it (after the data tools, whose
    // engine windows switch other windows off and on while they work).
    void ReapplyMenuState();
    // The menu item that opened a child window (empty when none did).
    static QString OpeningItem(const ui::TForm* form);

    // ---- commands behind the menu ------------------------------------------------------------
    // A new instance of the class at every call, shown as a child window.
    void OpenNewWindow(const QString& className);
    // Rule A: an open screen is only restored; else DocMode is set and the screen made.
    void OpenDocScreen(TDocScreen screen, int mode);
    // Rule B: refused with a message while the general document screen is open; else rule A.
    void OpenDocScreenAlone(TDocScreen screen, int mode);
    void OpenHelp(const QString& page);
    void OpenCashDrawer();
    void OpenAbout();

    TKVXDatabase& Database1() { return database1_; }
    ui::TMemo& Memo1() { return *memo1_; }
    QWidget& Panel1() { return *panel1_; }

private:
    void BuildWindow();
    void BindCommands();
    void StartUp();
    // The open child window of a class, if any.
    ui::TForm* FindOpenWindow(const QString& className) const;
    void ShowDocScreen(TDocScreen screen, int mode);
    void ToolbarDocScreen(int mode);
    // Takes a new child window, noting the menu item whose command made it.
    void Adopt(ui::TForm* form);
    void CloseWindowsNotAllowed();

    TProgramState& state_;
    TKVXDatabase database1_;
    std::unique_ptr<serial::TSerialPort> nrComm1_;
    std::map<QString, TWindowFactory> factories_;
    ui::TMemo* memo1_ = nullptr;
    QWidget* panel1_ = nullptr;
    // The menu item whose command runs now.
    QString commandItem_;
    // The level whose rights the menu shows; none while logged out (start-up, logout).
    std::optional<int> rightsLevel_;
};
