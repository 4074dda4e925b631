// The main window on a fresh demonstration data folder: start-up and the logged-out menu, the
// single-instance rules of the document screens, new windows, the cash drawer through a port
// that records what it was asked, help pages, the about box, the shutdown reminder, a start-up
// without its path file, and a picture of the window.
#include "app/data/DataFolder.h"
#include "app/data/FolderFiles.h"
#include "app/data/PasswordHash.h"
#include "app/data/QuorSchema.h"
#include "app/forms/MainMenu.h"
#include "app/shell/cAboutMe.h"
#include "app/shell/cMAIN.h"
#include "app/shell/myVar.h"
#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/local/KVXLocalSession.h"
#include "engine/components/session/KVXSession.h"
#include "engine/storage/values/KVXVariant.h"
#include "platform/os/Cp874.h"
#include "platform/ui/AppShell.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Memo.h"
#include "platform/ui/Menus.h"
#include "platform/ui/QtTestApp.h"
#include "support/TestFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QMdiSubWindow>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// A serial port that records instead of opening a device.
struct PortLog {
    // After one pick, opens == 1 with closes == 1 shows that a port was opened and shut again: a
    // close of a port that is not open is not counted.
    int opens = 0;
    int closes = 0;
    std::vector<int> openedPorts;
    std::vector<serial::TLineSettings> openedSettings;
    std::vector<uint8_t> bytes;
    // Write throws before it records anything, so bytes stays empty while this is set.
    bool failWrite = false;
};

// It keeps a reference to the log, not a copy. A test can therefore assign a fresh PortLog between
// two picks and the same port goes on recording into it. The log has to outlive the port, which
// the window owns.
class FakePort : public serial::TSerialPort {
public:
    explicit FakePort(PortLog& log) : log_(log) {}
    void Open() override {
        ++log_.opens;
        // Port number and line settings are copied at the moment of opening, so a test sees what
        // had been set by then. A setting made after Open would not appear in the log.
        log_.openedPorts.push_back(ComPort());
        log_.openedSettings.push_back(Settings());
        open_ = true;
    }
    void Close() override {
        if (!open_) return;
        ++log_.closes;
        open_ = false;
    }
    void Write(std::span<const uint8_t> bytes) override {
        // The throw leaves open_ as it was. If IsOpen() is false after a refused write, the caller
        // must have closed the port itself.
        if (log_.failWrite) throw serial::ESerialError("write refused");
        log_.bytes.insert(log_.bytes.end(), bytes.begin(), bytes.end());
    }
    bool IsOpen() const { return open_; }

private:
    PortLog& log_;
    bool open_ = false;
};

// What a stub screen saw: its class and the document mode at its first activation.
struct Created {
    QString cls;
    int mode;
};

class MainWindow : public ::testing::Test {
protected:
    MainWindow() {
        uitest::App();
        // This must come before WritePathFile, which writes app_path.txt into the current
        // directory.
        QDir::setCurrent(QString::fromStdString(work.Path()));
        quordata::NewDatabase request;
        request.FileName = data.File(quordata::kDatabaseFileName);
        request.AdminPasswordHash = quordata::HashPassword("secret", 1000);
        request.Demo = true;
        quordata::CreateDatabase(request);
        // The trailing slash makes the text equal to the AppPath expected after start-up; file
        // names are appended to that path without a separator.
        WritePathFile(QString::fromStdString(data.Path()) + QStringLiteral("/"));
        quordata::WriteMissingFiles(data.Path(), quordata::DataFolderFiles());
        quordata::WriteMissingFiles(work.Path(), quordata::HelpFiles());
    }
    ~MainWindow() override {
        // The window goes first, while state, portLog and dialogs are still alive, since members
        // are destroyed only after this body. Closed forms waiting for deletion follow, because
        // their handlers capture the fixture. The old directory is restored last, before the work
        // folder object is destroyed.
        main.reset();
        FreeClosed();
        QDir::setCurrent(savedDir);
    }

    // Qt runs deleteLater() from an event loop, and these tests run none of their own. Sending the
    // DeferredDelete events by hand deletes closed windows now; the null receiver means the events
    // of all objects.
    static void FreeClosed() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    void WritePathFile(const QString& text) {
        QFile f(QDir::current().filePath(QStringLiteral("app_path.txt")));
        // ASSERT leaves only this helper, not the test that called it. Truncate lets a test
        // replace the text the constructor wrote.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }

    // Sets the settings row's drawer switch and port in the file.
    void SetDrawerSettings(const char* sw, const char* port) {
        // Writes through a connection of its own, so it can be called before Start() as well as
        // while the window exists. File, sharing mode and connection limit are the same as those
        // the program holds in its state after start-up.
        TKVXDatabase db;
        db.SetDatabaseName("settings_test");
        db.SetDatabaseFileName(data.File(quordata::kDatabaseFileName));
        db.MultiUser = true;
        db.MaxConnections = 10;
        db.Open();
        TKVXLocalCursor c;
        c.Session = db.LocalSession();
        c.TableName = "veltasys";
        c.OpenTable();
        // Both buffers are allocated by the cursor and have to be given back to it, which happens
        // below before the table is closed.
        c.CurrentRecord = c.NewRecordBuffer();
        c.OldRecord = c.NewRecordBuffer();
        c.First();
        // The first row of the table is taken as the settings row. With no row to read, the helper
        // stops here and changes nothing.
        ASSERT_EQ(c.GetRecord(krmNext), krrFound);
        // OldRecord receives the row as it was read, before any field is set, so from here on only
        // CurrentRecord carries the new values.
        std::memcpy(c.OldRecord, c.CurrentRecord, static_cast<size_t>(c.RecordBufferSize));
        c.Edit();
        ASSERT_EQ(c.LastResult, 0);
        TKVXVariant v;
        v.VariantFromString(sw);
        // In spite of its name, the column APP_PATH holds the drawer switch: a "1" written here
        // comes back as state.CashDrawerSwitch after start-up. COM_PORT comes back as
        // state.DrawerComPort.
        c.SetFieldValue(v, c.FieldDefs->IndexOf("APP_PATH"), nullptr, true);
        v.VariantFromString(port);
        c.SetFieldValue(v, c.FieldDefs->IndexOf("COM_PORT"), nullptr, true);
        c.Post(false);
        ASSERT_EQ(c.LastResult, 0);
        c.FreeRecordBuffer(c.CurrentRecord);
        c.FreeRecordBuffer(c.OldRecord);
        c.CloseTable();
        db.Close();
    }

    // May be called again in one test. The new window is then built before the assignment destroys
    // the old one, and both use the same state. Window registrations and enabled groups belong to
    // the old window and have to be repeated.
    TMAIN& Start() {
        main = std::make_unique<TMAIN>(state);
        auto port = std::make_unique<FakePort>(portLog);
        // A plain pointer for looking at the port, taken before ownership moves to the window. It
        // is valid only until main is reset or replaced.
        fakePort = port.get();
        main->SetDrawerPort(std::move(port));
        return *main;
    }

    // Enables every group, as a login of the highest level would.
    void EnableAllGroups() {
        // mmfront and mmtools are not in this list and stay off, as start-up leaves them. mmlogin,
        // mmback, mmdatatools and mmabout are on from the start.
        for (const char* name : {"mminstock", "mmoutstock", "mmorder", "mmquotation", "mmpbill", "mmrbill",
                                 "mmcredit_note1", "mmcredit_note2", "mmcash", "mmdatabase", "mmref", "mmreport"})
            ui::SetItemEnabled(main.get(), QString::fromLatin1(name), true);
    }

    // Registers stub screens for the five document screens and a few register and report
    // windows: each records its creation and the document mode it saw at its first activation,
    // and the single-instance ones keep their open flag as the real screens do.
    void RegisterStubs() {
        for (TDocScreen s : {TDocScreen::Tmobile, TDocScreen::Tmobile_mix, TDocScreen::Tcreditnote1,
                             TDocScreen::Tcreditnote2, TDocScreen::Tpos_sql}) {
            const QString cls = DocScreenClassName(s);
            // s and cls are captured by value because the factory runs long after this loop has
            // ended. The forms also capture the fixture, so they must be gone before it is.
            main->RegisterWindow(cls, [this, s, cls] {
                auto* form = new ui::TForm;
                form->OnFirstActivate = [this, s, cls] {
                    // The flag is what a later pick goes by. Without it a second pick would make a
                    // second screen instead of restoring the first.
                    state.DocScreenOpen(s) = true;
                    created.push_back({cls, state.DocMode});
                };
                // Without this reset the flag would outlive the form, and the next case in a table
                // would find a screen marked open that no longer exists.
                form->CloseEvents.OnClose = [this, s](ui::TCloseAction&) { state.DocScreenOpen(s) = false; };
                return form;
            });
        }
        for (const char* name : {"TRef_Cust_Sql", "Trbuy_sale", "Tpasswd_full"}) {
            const QString cls = QString::fromLatin1(name);
            // These forms leave the DocScreenOpen flags alone, so nothing holds back a second
            // window of the same class.
            main->RegisterWindow(cls, [this, cls] {
                auto* form = new ui::TForm;
                form->OnFirstActivate = [this, cls] { created.push_back({cls, state.DocMode}); };
                return form;
            });
        }
    }

    // Runs the item's command directly, without opening a menu. Groups that start-up switches off
    // have to be enabled first, with EnableAllGroups or SetItemEnabled.
    void Pick(const char* item) { ui::MenuItem(main.get(), QString::fromLatin1(item)).trigger(); }

    void CloseChildren() {
        for (ui::TForm* f : main->Children()) f->Close();
        // Close() leaves the deletion pending. Without this call the closed forms could still be
        // counted as children in the next check.
        FreeClosed();
    }

    int ChildrenOf(const QString& cls) const {
        int n = 0;
        for (ui::TForm* f : main->Children())
            if (f->objectName() == cls) ++n;
        return n;
    }

    // Initialised before the constructor body changes the directory, so it holds the one to go
    // back to.
    QString savedDir = QDir::currentPath();
    // The order of these members matters, as they are destroyed in reverse: the application comes
    // before anything that needs Qt, dialogs before the scope that refers to it, and state before
    // the window that uses it.
    uitest::AppFirst app;
    TKVXComponentsRuntime components;
    quortest::TempFolder work{"main-window"};
    quortest::TempFolder data{"main-window-data"};
    ui::TScriptedDialogs dialogs;
    ui::TDialogsScope scope{dialogs};
    TProgramState state;
    std::unique_ptr<TMAIN> main;
    PortLog portLog;
    FakePort* fakePort = nullptr;
    std::vector<Created> created;
};

// The groups start-up switches, and every other item in its defined state.
TEST_F(MainWindow, StartUpReadsTheSettingsOnceAndLeavesTheMenuLoggedOut) {
    // Must come before Start(), because the settings row is read while the window is built.
    SetDrawerSettings("1", "3");
    TMAIN& w = Start();
    EXPECT_TRUE(dialogs.Records().empty()) << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();

    const QString folder = QString::fromStdString(data.Path()) + QStringLiteral("/");
    EXPECT_EQ(state.AppPath, folder);
    EXPECT_EQ(state.DbFilePath, folder + QStringLiteral("dat_quor40.kvx"));
    EXPECT_EQ(state.DbMaxConnections, 10);
    EXPECT_TRUE(state.DbMultiUser);
    EXPECT_EQ(state.CashDrawerSwitch, QStringLiteral("1"));
    EXPECT_EQ(state.DrawerComPort, QStringLiteral("3"));
    EXPECT_EQ(state.UserLevel, 0);
    // The window's own component is set up for later use and closed again.
    EXPECT_FALSE(w.Database1().Connected());
    EXPECT_EQ(w.Database1().DatabaseFileName(), state.DbFilePath.toStdString());
    EXPECT_EQ(w.Database1().MaxConnections, 10);
    EXPECT_TRUE(w.Database1().MultiUser);
    EXPECT_EQ(w.windowTitle(), U(" DK Quorvant 4.0  โปรแกรมบริหารค้าปลีก - ค้าส่ง - ฝากขาย"));
    EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);

    const QSet<QString> on = {"mmlogin", "mmback", "mmdatatools", "mmabout"};
    const QSet<QString> off = {"mminstock", "mmoutstock", "mmorder", "mmquotation", "mmpbill", "mmrbill",
                               "mmcredit_note1", "mmcredit_note2", "mmcash", "mmdatabase", "mmfront", "mmref",
                               "mmreport", "mmtools"};
    for (const auto& d : quorforms::MainMenuDefinition()) {
        const QString name = QString::fromLatin1(d.name);
        SCOPED_TRACE(name.toStdString());
        QAction& item = ui::MenuItem(&w, name);
        // The two sets override the definition, and an item in neither keeps its defined state.
        // For example, mmreport is expected off whatever its definition says.
        const bool enabled = on.contains(name) ? true : off.contains(name) ? false : d.enabled;
        // A hidden item can never be chosen, so it also reads as disabled.
        EXPECT_EQ(item.isEnabled(), enabled && d.visible);
        EXPECT_EQ(item.isVisible(), d.visible);
        EXPECT_EQ(item.text(), U(d.caption));
    }
    EXPECT_FALSE(w.Panel1().isVisible());
    for (int i : {1, 2, 3, 4, 5, 6, 8, 9})
        EXPECT_FALSE(ui::Control<ui::TSpeedButton>(&w, QStringLiteral("SpeedButton%1").arg(i)).isEnabled()) << i;

    // Read once: a change of the row after start-up does not reach the drawer.
    SetDrawerSettings("0", "5");
    ui::SetItemEnabled(&w, QStringLiteral("mmcash"), true);
    Pick("mmcash");
    EXPECT_TRUE(dialogs.Records().empty());
    ASSERT_EQ(portLog.openedPorts.size(), 1u);
    EXPECT_EQ(portLog.openedPorts[0], 3);
}

TEST_F(MainWindow, AStartWithoutItsDataFolderReportsOnceAndOpensLoggedOut) {
    struct Case {
        const char* what;
        bool pathFile;
        const char* folder;  // relative to the work folder
        const char* reported;
    };
    // In the second case the path file is good and names a folder that exists but is empty, so the
    // report must name the database and not the path file.
    const Case cases[] = {
        {"no path file", false, "", "app_path.txt"},
        {"a folder without the database", true, "empty", "dat_quor40.kvx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs.Clear();
        // Removes the file the fixture wrote, or the one left by the previous case.
        QFile::remove(QStringLiteral("app_path.txt"));
        if (c.pathFile) {
            QDir().mkpath(QString::fromLatin1(c.folder));
            WritePathFile(QDir::current().filePath(QString::fromLatin1(c.folder)) + QStringLiteral("\n"));
        }
        TMAIN& w = Start();
        ASSERT_EQ(dialogs.Records().size(), 1u) << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(dialogs.Records()[0].kind, ui::TDlgKind::Error);
        EXPECT_TRUE(dialogs.Records()[0].text.contains(QString::fromLatin1(c.reported)))
            << dialogs.Records()[0].text.toStdString();
        EXPECT_TRUE(state.CashDrawerSwitch.isEmpty());
        EXPECT_FALSE(w.Database1().Connected());
        // Logged out all the same, and working: the login item answers.
        EXPECT_TRUE(ui::MenuItem(&w, QStringLiteral("mmlogin")).isEnabled());
        EXPECT_FALSE(ui::MenuItem(&w, QStringLiteral("mmreport")).isEnabled());
        EXPECT_FALSE(ui::MenuItem(&w, QStringLiteral("mminstock")).isEnabled());
        dialogs.Clear();
        // No window class is registered here, so the expected answer is the "not available"
        // message. It shows that the menu commands are connected even after a failed start.
        Pick("mmlogin1");
        ASSERT_EQ(dialogs.Records().size(), 1u);
        EXPECT_TRUE(dialogs.Records()[0].text.startsWith(mainwin::NotAvailableText()));
        // The next case then starts with no earlier window alive.
        main.reset();
    }
}

TEST_F(MainWindow, DocumentScreensOpenOnceEachRestoringTheOpenOne) {
    Start();
    RegisterStubs();
    EnableAllGroups();
    struct Case {
        const char* what;
        std::vector<const char*> before;  // picked first (their screens stay open)
        const char* pick;
        std::optional<Created> made;      // the screen the pick made, if any
        bool busyMessage;
    };
    // Purchases, sales, orders and quotations share the class Tmobile and differ only in DocMode.
    // A purchase or sale pick restores an open Tmobile in its old mode. An order or quotation pick
    // is refused with the busy text, even when the open one is an order itself. Tmobile_mix has
    // its own flag, so N43 followed by N42 still makes a Tmobile in mode 6.
    const Case cases[] = {
        {"purchase flat tax", {}, "N38", Created{"Tmobile", 3}, false},
        {"purchase VAT", {}, "N40", Created{"Tmobile", 4}, false},
        {"VAT while mode 3 is open: restored, stays 3", {"N38"}, "N40", std::nullopt, false},
        {"old sale while open", {"N38"}, "N18", std::nullopt, false},
        {"assorted sale beside the document screen", {"N38"}, "N43", Created{"Tmobile_mix", 1}, false},
        {"assorted sale twice", {"N49"}, "N43", std::nullopt, false},
        {"credit note", {}, "mmcredit_note1", Created{"Tcreditnote1", 0}, false},
        {"credit note twice", {"mmcredit_note1"}, "mmcredit_note1", std::nullopt, false},
        {"consignment", {"mmcredit_note1"}, "mmcredit_note2", Created{"Tcreditnote2", 9}, false},
        {"point of sale", {}, "N31", Created{"Tpos_sql", 2}, false},
        {"order with nothing open", {}, "N35", Created{"Tmobile", 5}, false},
        {"quotation VAT with nothing open", {}, "N57", Created{"Tmobile", 8}, false},
        {"order while mode 3 is open", {"N38"}, "N42", std::nullopt, true},
        {"quotation while an order is open", {"N53"}, "N53", std::nullopt, true},
        {"order while only the assorted sale is open", {"N43"}, "N42", Created{"Tmobile", 6}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Closing runs the stubs' OnClose, which clears the open flags, so no case depends on the
        // one before it.
        CloseChildren();
        ASSERT_TRUE(main->Children().empty());
        for (const char* item : c.before) Pick(item);
        // The open screens minimised: a restoring pick brings them back to normal.
        for (ui::TForm* f : main->Children()) f->SubWindow()->showMinimized();
        // Counts and mode are taken after the preparing picks, so the differences below come from
        // the tested pick alone. With N38 open and N40 picked, both counts stay put and DocMode
        // must still be 3, not 4.
        const auto before = created.size();
        const auto children = main->Children().size();
        const int modeBefore = state.DocMode;
        dialogs.Clear();
        Pick(c.pick);
        if (c.made) {
            ASSERT_EQ(created.size(), before + 1);
            EXPECT_EQ(created.back().cls, c.made->cls);
            EXPECT_EQ(created.back().mode, c.made->mode);
            EXPECT_EQ(main->Children().size(), children + 1);
        } else {
            EXPECT_EQ(created.size(), before);
            EXPECT_EQ(main->Children().size(), children);
            EXPECT_EQ(state.DocMode, modeBefore) << "the open screen keeps its mode";
            // When the pick is refused with the busy text, whether the open screen stays minimised
            // is left unchecked.
            if (!c.busyMessage) {
                for (ui::TForm* f : main->Children()) EXPECT_FALSE(f->SubWindow()->isMinimized());
            }
        }
        if (c.busyMessage) {
            EXPECT_EQ(dialogs.Texts(), QStringList{mainwin::DocScreenBusyText()});
        } else {
            EXPECT_TRUE(dialogs.Records().empty()) << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();
        }
    }
    // Closing a screen clears its flag: it can be made again.
    CloseChildren();
    EXPECT_FALSE(state.DocScreenOpen(TDocScreen::Tmobile));
    Pick("N14");
    EXPECT_EQ(created.back().cls, QStringLiteral("Tmobile"));
    EXPECT_EQ(created.back().mode, 1);
}

TEST_F(MainWindow, OtherWindowsOpenAnewAtEveryPickOrSayTheyAreNotThereYet) {
    Start();
    RegisterStubs();
    EnableAllGroups();
    Pick("N44");
    Pick("N44");
    EXPECT_EQ(ChildrenOf(QStringLiteral("TRef_Cust_Sql")), 2);
    Pick("N29");
    // N29 and N33 open the same window class. ReportKind is what tells the two reports apart.
    EXPECT_EQ(state.ReportKind, QStringLiteral("0"));
    Pick("N33");
    EXPECT_EQ(state.ReportKind, QStringLiteral("1"));
    EXPECT_EQ(ChildrenOf(QStringLiteral("Trbuy_sale")), 2);
    EXPECT_TRUE(dialogs.Records().empty());

    // Windows that are not part of the program yet: one message each, nothing made.
    CloseChildren();
    for (const char* item : {"N32", "N46", "mmdatatools", "N7", "mmpbill"}) {
        SCOPED_TRACE(item);
        dialogs.Clear();
        Pick(item);
        // mmdatatools and mmpbill are groups, yet they answer a pick with a command of their own
        // just as the single items do.
        ASSERT_EQ(dialogs.Records().size(), 1u);
        EXPECT_TRUE(dialogs.Records()[0].text.startsWith(mainwin::NotAvailableText()));
        EXPECT_TRUE(main->Children().empty());
    }
    // A document screen that is not there yet: the message, and the mode is not handed on.
    Start();
    EnableAllGroups();
    dialogs.Clear();
    // A known value to compare with: on success N40 would leave 4 here, so a 0 afterwards shows
    // that the mode was not touched.
    state.DocMode = 0;
    Pick("N40");
    EXPECT_EQ(dialogs.Records().size(), 1u);
    EXPECT_EQ(state.DocMode, 0);
}

TEST_F(MainWindow, CashDrawerOpensTheChosenPortAndSendsOneByte) {
    Start();
    struct Case {
        const char* sw;
        const char* port;
        std::optional<int> opened;  // nullopt: refused with the message
    };
    // In order: each case starts where the one before left the port.
    const Case cases[] = {
        {"0", "3", std::nullopt}, {"", "3", std::nullopt},  {"1 ", "3", std::nullopt},
        {"1", "9", 1},            {"1", "1", 1},             {"1", "2", 2},
        {"1", "3", 3},            {"1", "4", 4},             {"1", "5", 5},
        {"1", "6", 6},            {"1", "7", 7},             {"1", "8", 8},
        {"1", "9", 8},            {"1", "", 8},              {"1", "03", 8},
        {"1", "0", 8},            {"1", "3", 3},             {"1", "x", 3},
    };
    ui::SetItemEnabled(main.get(), QStringLiteral("mmcash"), true);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sw) + "/" + c.port);
        state.CashDrawerSwitch = QString::fromLatin1(c.sw);
        state.DrawerComPort = QString::fromLatin1(c.port);
        // Clears the log in place. The port object stays the same, so the port number carries over
        // from case to case, which the table relies on.
        portLog = PortLog{};
        dialogs.Clear();
        Pick(++n % 2 ? "mmcash" : "N21");  // both items run the same command
        if (!c.opened) {
            EXPECT_EQ(dialogs.Texts(), QStringList{mainwin::DrawerNotAllowedText()});
            EXPECT_EQ(portLog.opens, 0);
            continue;
        }
        EXPECT_TRUE(dialogs.Records().empty());
        // ASSERT and not EXPECT, because the first entries of openedPorts and openedSettings are
        // read below.
        ASSERT_EQ(portLog.opens, 1);
        EXPECT_EQ(portLog.closes, 1);
        EXPECT_FALSE(fakePort->IsOpen());
        EXPECT_EQ(portLog.openedPorts[0], *c.opened);
        EXPECT_EQ(portLog.bytes, std::vector<uint8_t>{0x30});
        const serial::TLineSettings& s = portLog.openedSettings[0];
        EXPECT_EQ(s.BaudRate, 9600);
        EXPECT_EQ(s.DataBits, 8);
        EXPECT_EQ(s.Parity, serial::TParity::None);
        EXPECT_EQ(s.StopBits, serial::TStopBits::One);
        EXPECT_TRUE(s.XonXoff);
        EXPECT_EQ(s.WriteTimeoutMs, 100);
    }
    // A port that refuses the byte: one error box through the guard, and the port is closed.
    portLog = PortLog{};
    // Set after the log is replaced, since a fresh PortLog has it false. State still holds the
    // last case, "1" and "x", so the switch lets the command through to the write.
    portLog.failWrite = true;
    dialogs.Clear();
    Pick("mmcash");
    ASSERT_EQ(dialogs.Records().size(), 1u);
    EXPECT_EQ(dialogs.Records()[0].kind, ui::TDlgKind::Error);
    EXPECT_TRUE(dialogs.Records()[0].text.contains(QStringLiteral("write refused")));
    EXPECT_FALSE(fakePort->IsOpen());
}

TEST_F(MainWindow, HelpPagesAndTheAboutBox) {
    Start();
    std::vector<QUrl> opened;
    // Catches the address instead of starting a browser. The lambda refers to the local vector
    // opened, so it has to be taken out again before the test ends.
    ui::SetUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    struct Case {
        const char* item;
        const char* page;
    };
    const Case cases[] = {
        {"Serv", "Product/product.html"},       {"N19", "HB_Quorvant40.html"},
        {"LAN1", "FAQ_Quorvant40.html"},        {"CannotReadTHAI1", "Thai_Dudezur/index.html"},
        {"N881161", "paper/paper_long_6.html"}, {"N881131", "paper/paper_long_3.html"},
        {"N88553A41", "paper/paper_short_3.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        opened.clear();
        Pick(c.item);
        ASSERT_EQ(opened.size(), 1u);
        // The pages lie in the current directory, where the fixture's constructor wrote them, and
        // not in the data folder.
        EXPECT_EQ(opened[0].toLocalFile(), QDir::current().filePath(QString::fromLatin1(c.page)));
        // The page is there, in Thai, with its charset named.
        QFile page(opened[0].toLocalFile());
        ASSERT_TRUE(page.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(page.readAll());
        EXPECT_TRUE(html.contains(QStringLiteral("charset=\"utf-8\"")));
        // U+0E00 to U+0E7F is the Thai block of Unicode. One character from it is enough.
        EXPECT_TRUE(html.contains(QRegularExpression(QStringLiteral("[\\x{0E00}-\\x{0E7F}]"))));
    }
    EXPECT_TRUE(dialogs.Records().empty());

    // The about box: without its text file it reports once and opens all the same.
    ASSERT_TRUE(QFile::remove(state.AppPath + QStringLiteral("Quorvant40LC.txt")));
    Pick("OLVARENIX1");
    ASSERT_EQ(dialogs.Records().size(), 1u);
    EXPECT_EQ(dialogs.Records()[0].kind, ui::TDlgKind::Error);
    ASSERT_EQ(main->Children().size(), 1u);
    auto* box = qobject_cast<TAboutMe*>(main->Children()[0]);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->SubWindow()->windowFlags() & Qt::WindowMinMaxButtonsHint);
    EXPECT_FALSE(box->SubWindow()->windowFlags() & Qt::WindowSystemMenuHint);
    // With the file, its text shows; the picture closes the box.
    {
        // The enclosing block closes the file, and so flushes it, before the next box reads it.
        QFile f(state.AppPath + QStringLiteral("Quorvant40LC.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Licensed to the demonstration shop");
    }
    dialogs.Clear();
    Pick("OLVARENIX1");
    EXPECT_TRUE(dialogs.Records().empty());
    // The first box is still open, so there are two children now and the newest is the last.
    auto* second = qobject_cast<TAboutMe*>(main->Children().back());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Memo1->Text(), QStringLiteral("Licensed to the demonstration shop"));
    // The link lights up under the mouse, goes white again over the rest of the box, and opens
    // the maker's page when clicked.
    auto linkColour = [&] { return second->Label1->palette().color(QPalette::WindowText); };
    EXPECT_EQ(linkColour(), QColor(Qt::white));
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(second->Label1, &enter);
    EXPECT_EQ(linkColour(), QColor(Qt::yellow));
    QTest::mouseMove(second, QPoint(5, 5));
    // Sent straight to the box as well: Qt delivers moves without a pressed button only to widgets
    // with mouse tracking, and this way the check does not depend on that or on the real pointer.
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(second, &move);
    EXPECT_EQ(linkColour(), QColor(Qt::white));
    opened.clear();
    QTest::mouseClick(second->Label1, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(MakerWebPage()));
    second->Image1->Click();
    FreeClosed();
    // The one left is the first box, which stays open to the end. That is why the counts below go
    // from 2 back to 1 and not to 0.
    EXPECT_EQ(main->Children().size(), 1u);
    // Esc closes it too, wherever the focus is inside it; another key does not.
    Pick("OLVARENIX1");
    auto* third = qobject_cast<TAboutMe*>(main->Children().back());
    ASSERT_NE(third, nullptr);
    // Keys go to the memo, the child that would have the focus, to show that Esc reaches the box
    // from there.
    QTest::keyClick(third->Memo1, Qt::Key_A);
    FreeClosed();
    EXPECT_EQ(main->Children().size(), 2u);
    QTest::keyClick(third->Memo1, Qt::Key_Escape);
    FreeClosed();
    EXPECT_EQ(main->Children().size(), 1u);
    ui::SetUrlOpener(nullptr);
}

TEST(DataFolderText, PathFileTextBecomesAFolder) {
    struct Case {
        const char* text;
        const char* folder;
    };
    // Line ends and trailing blanks are cut, backslashes become slashes, and a missing final slash
    // is added: "/srv/shop\r\n" gives "/srv/shop/". A blank inside the path stays. Empty text
    // stays empty and does not become "/", which would name the root folder.
    const Case cases[] = {
        {"/srv/shop/", "/srv/shop/"},          {"/srv/shop", "/srv/shop/"},
        {"/srv/shop/\n", "/srv/shop/"},        {"/srv/shop\r\n", "/srv/shop/"},
        {"/srv/shop/  \r\n\r\n", "/srv/shop/"}, {"C:\\Quorvant40\\", "C:/Quorvant40/"},
        {"", ""},                              {"\r\n", ""},
        {"/srv/my shop", "/srv/my shop/"},
    };
    for (const Case& c : cases) EXPECT_EQ(DataFolderFromText(QString::fromUtf8(c.text)), QString::fromUtf8(c.folder)) << c.text;
    TProgramState state;
    state.SetDataFolder(DataFolderFromText(QStringLiteral("/srv/shop")));
    EXPECT_EQ(state.DbFilePath, QStringLiteral("/srv/shop/dat_quor40.kvx"));
    // Creating a TProgramState is enough for ProgramState() to return it; no window is needed.
    EXPECT_EQ(&ProgramState(), &state);
}

TEST_F(MainWindow, ClosingRemindsOfTheBackUpAndClosesTheChildren) {
    Start();
    RegisterStubs();
    EnableAllGroups();
    Pick("N38");
    ASSERT_TRUE(state.DocScreenOpen(TDocScreen::Tmobile));
    dialogs.Clear();
    // A window that is not shown reads as not visible, so the check after EXIT1 would prove
    // nothing without this.
    main->show();
    Pick("EXIT1");
    ASSERT_EQ(dialogs.Records().size(), 1u);
    EXPECT_EQ(dialogs.Records()[0].text,
              U("       หลังจากปิดโปรแกรมนี้แล้ว  ควรสำรองข้อมูล ด้วย...   \n"
                "                  อ่านวิธีสำรองข้อมูลได้ที่ HELP"));
    EXPECT_FALSE(main->isVisible());
    // In the stubs only OnClose clears this flag, so false means that the child's own close ran
    // and it was not merely hidden with the frame.
    EXPECT_FALSE(state.DocScreenOpen(TDocScreen::Tmobile)) << "the document screen was closed with the frame";
}

TEST_F(MainWindow, ScreenshotOfTheMainWindow) {
    TMAIN& w = Start();
    // Start-up leaves the window maximised, and a maximised window would not keep the size set
    // below.
    w.showNormal();
    // Within the offscreen screen (800 x 800), so that the window keeps the size asked for.
    const QSize size(780, 560);
    w.resize(size);
    uitest::ShowActive(w);
    const QImage image = w.grab().toImage();
    const QString file = QStringLiteral(QUOR_SCREENSHOT_DIR "/main-window.png");
    ASSERT_TRUE(image.save(file)) << file.toStdString();
    EXPECT_EQ(image.size(), w.size() * w.devicePixelRatio());
    // Together with the check above this also requires a device pixel ratio of 1; at 2 the image
    // would be 1560 x 1120.
    EXPECT_EQ(image.size(), size);
    // Not blank: the menu bar's text and the frame's colour both show.
    QSet<QRgb> colours;
    // Every third pixel in both directions is enough: 260 columns by 187 rows for this size.
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 8);
    // With no child window open, the centre at (390, 280) shows the bare background of the frame.
    // The same point serves below to show that the about box covers it.
    EXPECT_EQ(QColor(image.pixel(image.width() / 2, image.height() / 2)), QColor(0x00, 0x40, 0x40));

    // The about box, centred in the frame, kept beside it.
    Pick("OLVARENIX1");
    // Lets the box be laid out and painted before the picture is taken.
    QApplication::processEvents();
    const QImage about = w.grab().toImage();
    ASSERT_TRUE(about.save(QStringLiteral(QUOR_SCREENSHOT_DIR "/main-window-about.png")));
    EXPECT_NE(QColor(about.pixel(about.width() / 2, about.height() / 2)), QColor(0x00, 0x40, 0x40));
}

} // namespace
