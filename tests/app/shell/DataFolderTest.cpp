// The data-folder window, the data tools and the deletion tool on fresh demonstration folders,
// with the stored rows counted on a second connection.
#include "ShellFixture.h"

#include "app/main/KVXQtWindows.h"
#include "app/shell/cData_Grenlow_Tools.h"
#include "app/shell/cRef_Office_Sql.h"
#include "app/shell/cDelete.h"
#include "app/shell/cRef_Database.h"
#include "platform/fw/Exception.h"
#include "platform/ui/Memo.h"

#include <QLabel>

#include <filesystem>

namespace {

using namespace shelltest;

class DataFolderWindows : public ShellFixture {
protected:
    template <class T>
    T& Open(const char* item) {
        if (!main) Start();
        // Opened as its menu item opens it (the item itself follows the user's rights).
        main->OpenNewWindow(QString::fromLatin1(item));
        T* w = Newest<T>();
        if (!w) throw std::logic_error(std::string("no window for ") + item);
        return *w;
    }
    static void Click(QWidget& w, const char* b) { ui::Control<ui::TButton>(&w, QString::fromLatin1(b)).Click(); }
    QByteArray PathFile() {
        QFile f(QDir::current().filePath(QStringLiteral("app_path.txt")));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    // Rows of every table a data tool may touch.
    std::map<std::string, int64_t> Counts() {
        std::map<std::string, int64_t> counts;
        for (const char* t : {"invoice", "invoice1", "order0", "order1", "quotation", "quotation1", "tmpord",
                              "tmpord1", "customer", "supply", "sale", "product", "market", "veltasys"})
            counts[t] = RowCount(t);
        return counts;
    }
};

// Opening the window points the program's file at the folder shown; the test tells a folder
// with the settings row from one without; a save writes the box's text exactly and the next
// start reads it back.
TEST_F(DataFolderWindows, TestAndSaveTheFolder) {
    TRef_Database& w = Open<TRef_Database>("TRef_Database");
    EXPECT_EQ(w.FolderBox().Text(), DataFolder());
    EXPECT_EQ(state.DbFilePath, DataFolder() + QStringLiteral("dat_quor40.kvx"));
    EXPECT_TRUE(w.Result().isEmpty());

    Click(w, "TestButton");
    EXPECT_EQ(w.Result(), database_text::Connected());

    // A second folder whose settings table is empty.
    quortest::TempFolder empty{"shell-empty"};
    {
        quordata::NewDatabase request;
        request.FileName = empty.File(quordata::kDatabaseFileName);
        request.AdminPasswordHash = quordata::HashPassword("x", 1000);
        quordata::CreateDatabase(request);
        TKVXDatabase db;
        db.SetDatabaseName("emptying");
        db.SetDatabaseFileName(request.FileName);
        db.MultiUser = true;
        db.MaxConnections = 10;
        TKVXTable t;
        t.SetDatabaseName("emptying");
        t.SetTableName("veltasys");
        t.EmptyTable();
        db.Close();
    }
    const QString emptyFolder = QString::fromStdString(empty.Path()) + QStringLiteral("/");
    w.FolderBox().SetText(emptyFolder);
    Click(w, "TestButton");
    EXPECT_EQ(w.Result(), database_text::NotConnected());
    EXPECT_EQ(state.DbFilePath, emptyFolder + QStringLiteral("dat_quor40.kvx"));
    EXPECT_EQ(state.AppPath, DataFolder());  // only a save changes the data folder

    // A folder without a database file: the error is reported, the result line stays.
    dialogs.Clear();
    w.FolderBox().SetText(emptyFolder + QStringLiteral("missing/"));
    Click(w, "TestButton");
    EXPECT_EQ(dialogs.OfKind(ui::TDlgKind::Error).size(), 1u) << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(w.Result(), database_text::NotConnected());
    EXPECT_TRUE(dialogs.OfKind(ui::TDlgKind::Error)[0].text.size() > 0);

    // Saved exactly as typed; the next start reads it back.
    w.FolderBox().SetText(emptyFolder);
    Click(w, "SaveButton");
    FreeClosed();
    EXPECT_EQ(Newest<TRef_Database>(), nullptr);
    EXPECT_EQ(PathFile(), emptyFolder.toUtf8());
    EXPECT_EQ(state.AppPath, emptyFolder);
    main.reset();
    TProgramState next;
    TMAIN restarted(next);
    EXPECT_EQ(next.AppPath, emptyFolder);
    EXPECT_EQ(next.DbFilePath, emptyFolder + QStringLiteral("dat_quor40.kvx"));
}

// The default button shows the default folder and points the file at it; closing without a save
// keeps the path file as it was.
TEST_F(DataFolderWindows, DefaultAndCloseWithoutSaving) {
    const QByteArray before = (Start(), PathFile());
    TRef_Database& w = Open<TRef_Database>("TRef_Database");
    Click(w, "DefaultButton");
    EXPECT_EQ(w.FolderBox().Text(), database_text::DefaultFolder());
    EXPECT_EQ(state.DbFilePath, database_text::DefaultFolder() + QStringLiteral("dat_quor40.kvx"));
    w.Close();
    FreeClosed();
    EXPECT_EQ(PathFile(), before);
    EXPECT_EQ(state.AppPath, DataFolder());
    EXPECT_EQ(state.DbFilePath, database_text::DefaultFolder() + QStringLiteral("dat_quor40.kvx"));
}

// Repair and compact through the database component: the file from the path file, every row
// count kept, the business name shown again, both buttons enabled. A missing path file is
// reported and nothing runs.
TEST_F(DataFolderWindows, DataToolsKeepEveryRow) {
    // Rows deleted before the tools run.
    {
        auto t = CheckTable("invoice1");
        t->First();
        t->Delete();
    }
    const auto before = Counts();
    Tdata_tools& w = Open<Tdata_tools>("Tdata_tools");
    for (const char* button : {"RepairButton", "CompactButton"}) {
        SCOPED_TRACE(button);
        dialogs.Clear();
        checker.reset();  // repair and compact need the file to themselves
        Click(w, button);
        EXPECT_EQ(dialogs.Texts(), QStringList{tools_text::Done()});
        EXPECT_TRUE(w.ButtonsEnabled());
        EXPECT_FALSE(w.BusinessName().isEmpty());
        EXPECT_EQ(Counts(), before);
    }

    dialogs.Clear();
    QFile::remove(QDir::current().filePath(QStringLiteral("app_path.txt")));
    Click(w, "RepairButton");
    EXPECT_EQ(dialogs.OfKind(ui::TDlgKind::Error).size(), 1u) << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(w.ButtonsEnabled());
}

// The deletion tool asks first; a Yes empties the eight document tables and nothing else, twice;
// a table held by another connection leaves all eight as they were.
TEST_F(DataFolderWindows, DeletionToolEmptiesTheDocumentTablesOnly) {
    const auto before = Counts();
    int64_t documents = 0;
    for (const char* t : kDocumentTables) documents += before.at(t);
    ASSERT_GT(documents, 0);
    Start();
    main->OpenNewWindow(QStringLiteral("TDelete"));  // its menu item is hidden
    TDelete& w = *Newest<TDelete>();
    EXPECT_FALSE(w.DoneShown());

    dialogs.Answer(ui::TDlgAnswer::No);
    Click(w, "OkButton");
    EXPECT_FALSE(w.DoneShown());
    EXPECT_EQ(Counts(), before);

    // Held elsewhere: refused, and the tables emptied before it come back.
    {
        auto held = CheckTable("quotation");
        held->First();
        held->Edit();
        dialogs.Clear();
        dialogs.Answer(ui::TDlgAnswer::Yes);
        Click(w, "OkButton");
        EXPECT_EQ(dialogs.OfKind(ui::TDlgKind::Error).size(), 1u)
            << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();
        EXPECT_FALSE(w.DoneShown());
        held->Cancel();
    }
    EXPECT_EQ(Counts(), before);

    for (int run = 0; run < 2; ++run) {
        dialogs.Clear();
        dialogs.Answer(ui::TDlgAnswer::Yes);
        Click(w, "OkButton");
        EXPECT_TRUE(dialogs.OfKind(ui::TDlgKind::Error).empty()) << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(w.DoneShown());
        auto expected = before;
        for (const char* t : kDocumentTables) expected[t] = 0;
        EXPECT_EQ(Counts(), expected);
    }
}

} // namespace

namespace {

using namespace shelltest;

// With a repair unit installed: an empty log says it is done; a log is shown as an error and
// again as a message; a failed repair says in Thai what to close, gives the engine's text once,
// opens the file again and leaves the window usable.
TEST_F(DataFolderWindows, RepairThroughTheComponent) {
    struct Restore {
        TKVXDatabase::TRepairer saved = TKVXDatabase::Repairer();
        ~Restore() { TKVXDatabase::Repairer() = saved; }
    } restore;
    std::string nextLog;
    bool fail = false;
    int runs = 0;
    bool connectedDuringRepair = true;
    TKVXDatabase::Repairer() = [&](TKVXDatabase& db, std::string& log) {
        ++runs;
        connectedDuringRepair = db.Connected();
        if (fail) throw fw::Exception("repair failed");
        log = nextLog;
        return true;
    };
    const auto before = Counts();
    Start();
    main->OpenNewWindow(QStringLiteral("Tdata_tools"));
    Tdata_tools& w = *Newest<Tdata_tools>();

    Click(w, "RepairButton");
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(connectedDuringRepair);
    EXPECT_EQ(dialogs.Texts(), QStringList{tools_text::Done()});
    EXPECT_TRUE(w.ButtonsEnabled());
    EXPECT_TRUE(w.Database().Connected());

    dialogs.Clear();
    nextLog = "index rebuilt";
    Click(w, "RepairButton");
    ASSERT_EQ(dialogs.Records().size(), 2u);
    EXPECT_EQ(dialogs.Records()[0].kind, ui::TDlgKind::Error);
    EXPECT_EQ(dialogs.Texts(), (QStringList{QStringLiteral("index rebuilt"), QStringLiteral("index rebuilt")}));
    EXPECT_TRUE(w.ButtonsEnabled());

    dialogs.Clear();
    fail = true;
    Click(w, "RepairButton");
    ASSERT_EQ(dialogs.Records().size(), 1u);
    EXPECT_EQ(dialogs.Records()[0].kind, ui::TDlgKind::Error);
    EXPECT_TRUE(dialogs.Texts()[0].startsWith(tools_text::Failed(QStringLiteral("Repair"))));
    EXPECT_EQ(dialogs.Texts()[0].count(QStringLiteral("repair failed")), 1);
    EXPECT_TRUE(w.ButtonsEnabled());
    EXPECT_TRUE(w.Database().Connected());
    EXPECT_FALSE(w.BusinessName().isEmpty());
    EXPECT_EQ(Counts(), before);
}

} // namespace

namespace {

using namespace shelltest;

// The tools with the program's own engine windows, which switch the other windows off and on
// while they work: afterwards the menu is as the user's rights set it, logged out or logged in.
TEST_F(DataFolderWindows, DataToolsLeaveTheMenuAsTheRightsSetIt) {
    TKVXQtWindowServices windows;
    TKVXWindowServicesScope windowsScope(windows);
    Start();
    main->resize(1000, 700);
    uitest::ShowActive(*main);
    Pick("mmdatatools");
    Tdata_tools& w = *Newest<Tdata_tools>();
    const char* const neverLoggedOut[] = {"mminstock", "mmref", "mmreport", "moffice", "N46", "mmdatabase", "N44"};
    for (const char* button : {"RepairButton", "CompactButton"}) {
        SCOPED_TRACE(button);
        dialogs.Clear();
        Click(w, button);
        ASSERT_EQ(dialogs.Texts(), QStringList{tools_text::Done()});
        for (const char* item : neverLoggedOut)
            EXPECT_FALSE(ui::ItemReachable(main.get(), QString::fromLatin1(item))) << item;
        EXPECT_TRUE(ui::ItemReachable(main.get(), QStringLiteral("mmdatatools")));
        EXPECT_TRUE(ui::ItemReachable(main.get(), QStringLiteral("mmlogin1")));
        EXPECT_TRUE(main->isEnabled());
    }
    // Logged in as staff (level 4): purchases yes, registers and reports no.
    AddUser("clerk", "c", 4, "00003");
    checker.reset();
    main->ApplyUserRights(4);
    Click(w, "CompactButton");
    EXPECT_TRUE(ui::ItemReachable(main.get(), QStringLiteral("N38")));
    EXPECT_FALSE(ui::ItemReachable(main.get(), QStringLiteral("moffice")));
    EXPECT_FALSE(ui::ItemReachable(main.get(), QStringLiteral("N29")));
}

// A compact or repair while another window of the program holds the file: the user is told in
// Thai what to close, sees the engine's text once, and can try again at once; after closing the
// other window the same button works.
TEST_F(DataFolderWindows, ToolsRefusedWhileAnotherWindowHoldsTheFile) {
    Start();
    main->ApplyUserRights(1);
    Pick("moffice");
    ASSERT_NE(Newest<TRef_Office_Sql>(), nullptr);
    Pick("mmdatatools");
    Tdata_tools& w = *Newest<Tdata_tools>();
    const auto before = Counts();
    checker.reset();
    for (const char* tool : {"Compact", "Repair"}) {
        SCOPED_TRACE(tool);
        dialogs.Clear();
        Click(w, (std::string(tool) + "Button").c_str());
        ASSERT_EQ(dialogs.Records().size(), 1u) << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(dialogs.Records()[0].kind, ui::TDlgKind::Error);
        const QString text = dialogs.Texts()[0];
        EXPECT_TRUE(text.startsWith(tools_text::Failed(QString::fromLatin1(tool)))) << text.toStdString();
        EXPECT_TRUE(text.contains(U("ปิดหน้าต่างอื่นของโปรแกรมนี้")));
        EXPECT_TRUE(text.contains(U("เครื่องอื่น")));
        // The engine's own text, once, after the Thai.
        const QString engine = text.mid(tools_text::Failed(QString::fromLatin1(tool)).size()).trimmed();
        EXPECT_FALSE(engine.isEmpty());
        EXPECT_EQ(text.count(engine), 1);
        EXPECT_TRUE(w.ButtonsEnabled());
        EXPECT_FALSE(w.BusinessName().isEmpty());
    }
    Newest<TRef_Office_Sql>()->Close();
    FreeClosed();
    dialogs.Clear();
    Click(w, "CompactButton");
    EXPECT_EQ(dialogs.Texts(), QStringList{tools_text::Done()});
    EXPECT_EQ(Counts(), before);
}

} // namespace
