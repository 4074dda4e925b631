#pragma once
// The program-wide state that every window shares: where the data folder and its database file
// are, the connection settings each window copies into its own database component, the logged-in
// user, the print requests handed from screens to layouts, the document mode handed to the next
// document screen, the open flags of the single-instance screens and the cash drawer's settings.
//
// One object of it is made in main (and in each test) before any window; windows reach it through
// ProgramState(). Nothing of it is saved: every value starts empty, zero or false, and the drawer's
// settings are read once per run, at start-up.
#include <QString>

#include <array>
#include <cstdint>
#include <string>

class TKVXDatabase;

// The five document screens of which at most one instance is open at a time.
enum class TDocScreen { Tmobile, Tmobile_mix, Tcreditnote1, Tcreditnote2, Tpos_sql };
inline constexpr int kDocScreenCount = 5;

// The screen's class name (also the object name its window carries).
QString DocScreenClassName(TDocScreen screen);

class TProgramState {
public:
    // Becomes the current state for its life; the one made before it comes back afterwards.
    TProgramState();
    ~TProgramState();
    TProgramState(const TProgramState&) = delete;
    TProgramState& operator=(const TProgramState&) = delete;

    // The state in force; raises std::logic_error when none was made.
    static TProgramState& Current();
    static bool Exists();

    // ---- the data folder and the database ---------------------------------------------------
    QString AppPath;           // the data folder, ending with the folder separator
    QString DbFilePath;        // AppPath + "dat_quor40.kvx"
    int32_t DbMaxConnections = 0;
    bool DbMultiUser = false;

    // ---- the logged-in user -----------------------------------------------------------------
    QString StaffNo;
    QString StaffName;
    int UserLevel = 0;  // 1 to 5 after a login; 0 logged out (or the last login failed)

    // ---- requests handed to report windows and print layouts ----------------------------------
    QString ReportKind;  // "0" purchases, "1" sales
    QString PrintDocNo;
    int PrintDocMode = 0;
    int PrintCopyKind = 0;  // 0 document set without title, 1 the document's own title, 2 receipt
    double PrintCashReceived = 0;
    double PrintCashChange = 0;
    QString CreditPrintDocNo;
    int CreditPrintMode = 0;
    int CreditPrintCopyKind = 0;

    // ---- the document screens ---------------------------------------------------------------
    // The mode the next document screen copies at its first activation (0 to 9).
    int DocMode = 0;
    // Set by a single-instance screen at its first activation, cleared when it closes; the main
    // window only reads them.
    bool& DocScreenOpen(TDocScreen screen) { return docScreenOpen_[static_cast<size_t>(screen)]; }
    bool DocScreenOpen(TDocScreen screen) const { return docScreenOpen_[static_cast<size_t>(screen)]; }

    // ---- the cash drawer, as read at start-up ------------------------------------------------
    QString CashDrawerSwitch;  // "1": a drawer is connected
    QString DrawerComPort;     // "1" to "8"

    // Sets the data folder: AppPath and DbFilePath.
    void SetDataFolder(const QString& appPath);
    // What every window does with its own database component before it connects: disconnects
    // it when connected, then sets the file, the connection limit and the multi-user switch.
    void ApplyDatabaseSettings(TKVXDatabase& database) const;

private:
    std::array<bool, kDocScreenCount> docScreenOpen_{};
    TProgramState* previous_;
};

// Shorthand for TProgramState::Current().
TProgramState& ProgramState();

// The data folder's text as "app_path.txt" holds it, made usable as a folder: trailing blanks and
// line breaks dropped (an editor's final line break would otherwise end up in every path), "\"
// taken as the folder separator, and a separator added when the text does not end with one. An
// empty text stays empty.
QString DataFolderFromText(const QString& text);

// A database name for a window's own component that no other component of the default session
// has: `base` itself when free, else `base` with "_2", "_3" ... added. Windows made anew at each
// pick use it, so that two open at once never share (and close) each other's connection.
std::string WindowDatabaseName(const char* base);
