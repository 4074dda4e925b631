// The report of products bought or sold, run on a MariaDB server of the test binary's own that
// holds a demonstration folder's documents (copied by the program's copy), against the same
// statement on the embedded engine; the server settings and their messages; the menu item; the
// window when the server goes away between two runs. Pictures of the window and of the three
// layouts are kept under build/png/reports.
#include "PrivateMariaDb.h"

#include "app/documents/DocFixture.h"
#include "app/server/MySqlClient.h"
#include "app/server/ProductMove.h"
#include "app/server/ProductMoveForm.h"
#include "app/server/ServerCopy.h"
#include "app/server/ServerSettings.h"
#include "platform/report/Preview.h"
#include "platform/ui/DateTimePicker.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QTableWidget>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

using doctest::U;
using namespace server;

const QString kPng = QStringLiteral(QUOR_PNG_DIR "/");

void SetEnv(const char* name, const QString& value) { qputenv(name, value.toUtf8()); }

class ServerReport : public doctest::DocFixture {
protected:
    // A server that cannot be made fails every test of the suite: thrown out of the suite's
    // set-up, the runner would report the tests as skipped and the run would look green.
    static void SetUpTestSuite() {
        try {
            db = std::make_unique<servertest::PrivateMariaDb>();
        } catch (const std::exception& e) {
            noServer = e.what();
        }
    }
    static void TearDownTestSuite() {
        db.reset();
        noServer.clear();
    }

    void SetUp() override {
        ASSERT_TRUE(db) << "the test's MariaDB server could not be started: " << noServer;
        PointAtServer();
    }
    void TearDown() override {
        for (const char* v : {kHostVar, kPortVar, kUserVar, kPasswordVar, kDatabaseVar}) qunsetenv(v);
    }

    static void PointAtServer() {
        SetEnv(kHostVar, QStringLiteral("127.0.0.1"));
        SetEnv(kPortVar, QString::number(db->Port()));
        SetEnv(kUserVar, QString::fromLatin1(servertest::PrivateMariaDb::kUser));
        SetEnv(kPasswordVar, QString::fromLatin1(servertest::PrivateMariaDb::kPassword));
        SetEnv(kDatabaseVar, QString::fromLatin1(servertest::PrivateMariaDb::kDatabase));
    }

    // Documents beside the demonstration's: sales and purchases of both tax kinds in January and
    // February 2569, a line whose product is not registered, a credit-note-like mode that the
    // report leaves out.
    void AddDocuments() {
        AddHeader(1, "IV011000002", "20/01/2569");
        AddLine(1, "IV011000002", "P0006", 3, 1);
        AddLine(1, "IV011000002", "8850001000019", 1.5, 1);
        AddLine(1, "IV011000002", "NOSUCH", 9, 1);
        AddHeader(2, "IV012000003", "31/01/2569");
        AddLine(2, "IV012000003", "8850001000026", 7, 1);
        AddLine(2, "IV012000003", "P0006", 2, 1);
        AddHeader(2, "IV012000004", "01/02/2569");  // outside January
        AddLine(2, "IV012000004", "P0006", 100, 1);
        AddHeader(3, "PO013000001", "01/01/2569");
        AddLine(3, "PO013000001", "8850001000057", 12, 2);
        AddHeader(4, "PO014000002", "31/01/2569");
        AddLine(4, "PO014000002", "8850001000040", 5, 2);
        AddLine(4, "PO014000002", "8850001000040", 5, 2);
    }

    // The folder's tables to the server, by the copy function or by the tool quor-to-mariadb.
    void CopyToServer(bool byTool) {
        if (!byTool) {
            TMySqlConnection c;
            c.Connect(ReadServerSettings());
            const auto copied = CopyShopTables(Checker(), c);
            EXPECT_EQ(copied.at("invoice"), int(RowCount("invoice")));
            EXPECT_EQ(copied.at("order1"), int(RowCount("order1")));
            return;
        }
        QProcess tool;
        tool.start(QStringLiteral(QUOR_TO_MARIADB), {DataFolder()});
        ASSERT_TRUE(tool.waitForFinished(60000));
        const QString out = QString::fromUtf8(tool.readAllStandardOutput());
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("invoice1: %1 rows").arg(RowCount("invoice1")))) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("order0: %1 rows").arg(RowCount("order0")))) << out.toStdString();
    }

    static void January(TProductMoveLogic& l) {
        l.SetBegin(QDate(2026, 1, 1));
        l.SetEnd(QDate(2026, 1, 31));
    }

    static std::unique_ptr<servertest::PrivateMariaDb> db;
    static std::string noServer;
};

std::unique_ptr<servertest::PrivateMariaDb> ServerReport::db;
std::string ServerReport::noServer;

void ExpectSameRows(const std::vector<const std::vector<report::FieldValue>*>& server,
                    const std::vector<const std::vector<report::FieldValue>*>& engine) {
    ASSERT_EQ(server.size(), engine.size());
    for (size_t r = 0; r < server.size(); ++r)
        for (int c = 0; c < kMoveColumns; ++c) {
            SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(c));
            const report::FieldValue& a = (*server[r])[c];
            const report::FieldValue& b = (*engine[r])[c];
            if (c == kColProQty || c == kColPrice)
                EXPECT_DOUBLE_EQ(a.AsNumber(), b.AsNumber());
            else
                EXPECT_EQ(a.text, b.text);
        }
}

// A row as text, to compare orders that the two engines' collations may break differently.
QString RowText(const std::vector<report::FieldValue>& row) {
    QStringList cells;
    for (int c = 0; c < kMoveColumns; ++c) cells << (c >= kColProQty ? QString::number(row[c].AsNumber()) : row[c].text);
    return cells.join(QLatin1Char('|'));
}

TEST_F(ServerReport, ServerAndEmbeddedEngineGiveTheSameRowsAndTotals) {
    AddDocuments();
    CopyToServer(true);
    TProductMoveLogic onServer(std::make_unique<TServerMoveSource>());
    TProductMoveLogic onEngine(std::make_unique<TEngineMoveSource>(Checker()));
    January(onServer);
    January(onEngine);
    for (TMoveKind kind : {TMoveKind::Bought, TMoveKind::Sold})
        for (TMoveOrder order : {TMoveOrder::Date, TMoveOrder::Code, TMoveOrder::Name}) {
            SCOPED_TRACE(std::to_string(int(kind)) + "/" + std::to_string(int(order)));
            onServer.SetKind(kind);
            onServer.SetOrder(order);
            onServer.Run();
            onEngine.SetKind(kind);
            onEngine.SetOrder(order);
            onEngine.Run();
            EXPECT_FALSE(onEngine.Shown().empty());
            if (order == TMoveOrder::Name) {
                // Thai names: each engine orders by its own collation; the rows are the same.
                QStringList a, b;
                for (const auto* r : onServer.Shown()) a << RowText(*r);
                for (const auto* r : onEngine.Shown()) b << RowText(*r);
                a.sort();
                b.sort();
                EXPECT_EQ(a, b);
            } else {
                ExpectSameRows(onServer.Shown(), onEngine.Shown());
            }
            EXPECT_EQ(onServer.Totals().Qty, onEngine.Totals().Qty);
            EXPECT_EQ(onServer.Totals().Tax, onEngine.Totals().Tax);
            EXPECT_EQ(onServer.Totals().Value, onEngine.Totals().Value);
        }

    // The sales of January by date, newest first, checked by hand: the demonstration's three
    // sales and the two added ones; the unregistered product and February are left out.
    onServer.SetKind(TMoveKind::Sold);
    onServer.SetOrder(TMoveOrder::Date);
    const auto rows = onServer.Shown();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ((*rows.front())[kColInvDate].text, QStringLiteral("31/01/2569"));
    double qty = 0;
    fw::Currency value, tax;
    for (const auto* r : rows) {
        EXPECT_NE((*r)[kColProNo].text, QStringLiteral("NOSUCH"));
        EXPECT_NE((*r)[kColInvNo].text, QStringLiteral("IV012000004"));
        qty += (*r)[kColProQty].AsNumber();
        const double price = (*r)[kColPrice].AsNumber();
        const bool vat = (*r)[kColInvNo].text[4] == QLatin1Char('2');
        value = value + fw::Currency::FromDouble(vat ? price * 1.07 : price);
        if (vat) tax = tax + fw::Currency::FromDouble(price * 0.07);
    }
    EXPECT_EQ(onServer.Totals().Qty, fw::Currency::FromDouble(qty));
    EXPECT_EQ(onServer.Totals().Value, value);
    EXPECT_EQ(onServer.Totals().Tax, tax);

    // The filter on a clicked product: only its rows, and the totals follow.
    const int row = int(std::find_if(rows.begin(), rows.end(), [](const auto* r) {
                            return (*r)[kColProNo].text == QStringLiteral("P0006");
                        }) - rows.begin());
    onServer.FilterOn(row, kColProNo);
    EXPECT_EQ(onServer.FilterLabel(), U("รหัสสินค้า ="));
    EXPECT_EQ(onServer.FilterText(), QStringLiteral("P0006"));
    for (const auto* r : onServer.Shown()) EXPECT_EQ((*r)[kColProNo].text, QStringLiteral("P0006"));
    EXPECT_LT(onServer.Shown().size(), rows.size());
    EXPECT_LT(onServer.Totals().Qty, fw::Currency::FromDouble(qty));
    onServer.FilterOff();
    EXPECT_EQ(onServer.Totals().Qty, fw::Currency::FromDouble(qty));
}

TEST_F(ServerReport, SettingsUnassignedOrWrongGiveClearMessagesWithoutThePassword) {
    struct Case {
        const char* var;
        const char* value;  // null: unset
        const char* expected;
    } cases[] = {
        {kHostVar, nullptr, kHostVar},
        {kPortVar, nullptr, kPortVar},
        {kPortVar, "33o6", "\"33o6\" is not a port number"},
        {kPortVar, "70000", "\"70000\" is not a port number"},
        {kUserVar, nullptr, kUserVar},
        {kDatabaseVar, nullptr, kDatabaseVar},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.var) + "=" + (c.value ? c.value : "(unset)"));
        PointAtServer();
        if (c.value)
            SetEnv(c.var, QString::fromLatin1(c.value));
        else
            qunsetenv(c.var);
        try {
            ReadServerSettings();
            ADD_FAILURE() << "no error";
        } catch (const EServerError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
    }
    // A wrong password: the server refuses, the message names the server and never a password.
    PointAtServer();
    SetEnv(kPasswordVar, QStringLiteral("wrong-Secret-42"));
    TMySqlConnection c;
    try {
        c.Connect(ReadServerSettings());
        ADD_FAILURE() << "connected with a wrong password";
    } catch (const EServerError& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find("Cannot connect to the server quor_report@127.0.0.1:"), std::string::npos) << m;
        EXPECT_NE(m.find("Access denied"), std::string::npos) << m;
        EXPECT_EQ(m.find("wrong-Secret-42"), std::string::npos) << m;
        EXPECT_EQ(m.find(servertest::PrivateMariaDb::kPassword), std::string::npos) << m;
    }
    EXPECT_FALSE(c.Connected());
    // The right one connects; values reach the server only as parameters.
    PointAtServer();
    c.Connect(ReadServerSettings());
    const TRowTable t = c.Run("SELECT ? AS a, ? + 1 AS b", {report::FieldValue::Text(U("x' OR '1'='1 ไทย")),
                                                          report::FieldValue::Number(41)});
    ASSERT_EQ(t.Rows.size(), 1u);
    EXPECT_EQ(t.Rows[0][0].text, U("x' OR '1'='1 ไทย"));
    EXPECT_DOUBLE_EQ(t.Rows[0][1].AsNumber(), 42);
    std::vector<std::string> names;
    EXPECT_EQ(PositionalSql("a = :mBegin and b = ':x' and c <= :mEnd", &names), "a = ? and b = ':x' and c <= ?");
    EXPECT_EQ(names, (std::vector<std::string>{"mBegin", "mEnd"}));
}

TEST_F(ServerReport, MenuItemHiddenUntilAServerIsSetThenForReportLevels) {
    Start();
    auto item = [this] { return &ui::MenuItem(main.get(), QStringLiteral("N39")); };
    TearDown();  // no server
    main->ApplyUserRights(1);
    EXPECT_FALSE(item()->isVisible());
    EXPECT_FALSE(item()->isEnabled());
    PointAtServer();
    for (int level : {1, 2, 3, 5}) {
        SCOPED_TRACE(level);
        main->ApplyUserRights(level);
        const bool reports = level <= 2;
        EXPECT_EQ(item()->isVisible(), reports);
        EXPECT_EQ(item()->isEnabled(), reports);
        EXPECT_EQ(ui::ItemReachable(main.get(), QStringLiteral("N39")), reports);
    }
    main->SetLoggedOutMenu();
    EXPECT_FALSE(item()->isVisible());
}

TEST_F(ServerReport, ServerStoppedBetweenRunsGivesAMessageAndTheWindowGoesOn) {
    AddDocuments();
    CopyToServer(false);
    Start();
    main->showNormal();
    main->setGeometry(QRect(0, 0, 1024, 768));
    uitest::ShowActive(*main);
    main->ApplyUserRights(1);
    Pick("N39");
    TrPro* w = Newest<TrPro>();
    ASSERT_NE(w, nullptr);
    // Inside the 1024 x 768 screen, every button whole.
    QApplication::processEvents();
    QWidget* viewport = main->MdiArea()->viewport();
    const QRect area(viewport->mapTo(main.get(), QPoint(0, 0)), viewport->size());
    EXPECT_TRUE(area.contains(QRect(w->SubWindow()->mapTo(main.get(), QPoint(0, 0)), w->SubWindow()->size())));
    for (const char* b : {"Button1", "Button2", "Button3", "Button4", "Button5"})
        EXPECT_GE(w->Button(b)->width(), w->Button(b)->minimumSizeHint().width()) << b;
    // The first picker closed on a day: the second goes to the end of that month.
    w->Picker(1)->SetDateValue(QDate(2028, 2, 10));
    w->Picker(1)->OnCloseUp();
    EXPECT_EQ(w->Picker(2)->DateValue(), QDate(2028, 2, 29));
    January(w->Logic());
    w->KindGroup()->SetItemIndex(1);
    w->Button("Button1")->Click();
    ASSERT_TRUE(dialogs.Texts().isEmpty()) << dialogs.Texts().join(QLatin1Char('\n')).toStdString();
    const int rows = w->Grid()->rowCount();
    ASSERT_GT(rows, 0);
    const QString total = w->TotalText(3);
    // A click on a date filters on it; "ไม่กรอง" and "กรอง" switch the filter off and on.
    emit w->Grid()->cellClicked(0, kColInvDate);
    EXPECT_EQ(w->FilterCaptionText(), U("วันที่ขาย ="));
    EXPECT_EQ(w->FilterBoxText(), w->Grid()->item(0, kColInvDate)->text());
    const int filtered = w->Grid()->rowCount();
    EXPECT_LT(filtered, rows);
    EXPECT_NE(w->TotalText(3), total);
    w->FilterGroup()->SetItemIndex(1);
    EXPECT_EQ(w->Grid()->rowCount(), rows);
    EXPECT_EQ(w->TotalText(3), total);
    w->FilterGroup()->SetItemIndex(0);
    EXPECT_EQ(w->Grid()->rowCount(), filtered);
    w->FilterGroup()->SetItemIndex(1);
    QApplication::processEvents();
    ASSERT_TRUE(main->grab().toImage().save(kPng + QStringLiteral("server-report-window.png")));
    const struct {
        int design;
        const char* file;
    } layouts[] = {{1, "server-report-1.png"}, {2, "server-report-2.png"}, {3, "server-report-summary.png"}};
    for (const auto& l : layouts) {
        auto r = l.design == 1 ? w->Logic().MakeReport1() : w->Logic().MakeReport2(l.design == 3);
        const report::PageModel& m = r->Prepare();
        ASSERT_GE(m.PageCount(), 1);
        EXPECT_EQ(m.pages.back().Find(QStringLiteral("SumValue"))->text, total);
        EXPECT_EQ(m.pages[0].Find(QStringLiteral("Legend"))->text,
                  U("สถานะ  0:ยังไม่ดำเนินการ  1:รับเงินแล้ว  2:รอเรียกเก็บ"));
        EXPECT_EQ(m.pages[0].FindAll(QStringLiteral("PRO_NO")).size(), l.design == 3 ? 0u : size_t(rows));
        r->ExportPng(kPng + QString::fromLatin1(l.file), 100);
    }

    db->Stop();
    w->OrderGroup()->SetItemIndex(1);  // a change of order runs again: the server is gone
    ASSERT_EQ(dialogs.Texts().size(), 1);
    EXPECT_TRUE(dialogs.Texts()[0].contains(QStringLiteral("the connection to the server was lost")))
        << dialogs.Texts()[0].toStdString();
    EXPECT_FALSE(dialogs.Texts()[0].contains(QString::fromLatin1(servertest::PrivateMariaDb::kPassword)));
    EXPECT_EQ(w->Grid()->rowCount(), rows);  // the last good run stays shown
    EXPECT_EQ(w->TotalText(3), total);
    w->Button("Button1")->Click();  // while it is down: cannot connect
    ASSERT_EQ(dialogs.Texts().size(), 2);
    EXPECT_TRUE(dialogs.Texts()[1].startsWith(QStringLiteral("Cannot connect to the server"))) << dialogs.Texts()[1].toStdString();

    db->Start();
    w->Button("Button1")->Click();
    EXPECT_EQ(dialogs.Texts().size(), 2);
    EXPECT_EQ(w->Grid()->rowCount(), rows);
    EXPECT_EQ(w->TotalText(3), total);
    EXPECT_EQ(w->Logic().Order(), TMoveOrder::Code);
}

} // namespace
