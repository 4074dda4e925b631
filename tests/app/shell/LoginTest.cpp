// The login window on a fresh demonstration folder: the rights table applied item by item after a
// login at each level, failed logins, logout, and the administrator's upkeep of the users, with
// the stored rows read back on a second connection.
#include "ShellFixture.h"

#include "app/forms/MainMenu.h"
#include "app/shell/Rights.h"
#include "app/shell/cpasswd_full.h"

#include <QLabel>
#include <QTableWidget>

namespace {

using namespace shelltest;

struct Expect {
    const char* item;
    const char* levels;  // 1 2 3 4 5 0
};

// The rights written down once more, apart from the program's table.
const Expect kExpectedRights[] = {
    {"mmlogin", "111111"},   {"mmback", "111111"},       {"mmabout", "111111"},
    {"mminstock", "111100"}, {"mmoutstock", "111010"},   {"mmorder", "111100"},
    {"mmquotation", "111100"}, {"mmpbill", "111000"},    {"mmrbill", "111000"},
    {"mmcredit_note1", "111000"}, {"mmcredit_note2", "111000"}, {"mmcash", "111100"},
    {"mmdatatools", "111110"}, {"mmdatabase", "100000"}, {"mmfront", "100010"},
    {"mmref", "111000"},     {"mmreport", "110000"},     {"mmtools", "100000"},
    {"SpeedButton1", "111100"}, {"SpeedButton2", "111100"}, {"SpeedButton5", "111100"},
    {"SpeedButton6", "111100"}, {"SpeedButton8", "111100"}, {"SpeedButton9", "111100"},
    {"SpeedButton3", "111110"}, {"SpeedButton4", "111110"},
};

class Login : public ShellFixture {
protected:
    Tpasswd_full& Open() {
        if (!main) Start();
        Pick("mmlogin1");
        Tpasswd_full* w = Newest<Tpasswd_full>();
        if (!w) throw std::logic_error("no login window");
        return *w;
    }
    static ui::TEdit& Box(Tpasswd_full& w, const char* name) {
        return ui::Control<ui::TEdit>(&w, QString::fromLatin1(name));
    }
    static ui::TButton& Button(Tpasswd_full& w, const char* name) {
        return ui::Control<ui::TButton>(&w, QString::fromLatin1(name));
    }
    static QString Label(Tpasswd_full& w, const char* name) {
        return ui::Control<QLabel>(&w, QString::fromLatin1(name)).text();
    }
    void Type(Tpasswd_full& w, const QString& user, const QString& password) {
        Box(w, "Edit1").SetText(user);
        Box(w, "Edit2").SetText(password);
        Button(w, "Login").Click();
    }
    // Every item the rights table names, as the menu shows it, against the table's mark for the
    // level; an item the menu hides can never be chosen.
    void ExpectRights(int level) {
        const int column = (level >= 1 && level <= 5) ? level - 1 : 5;
        std::map<QString, bool> hidden;
        for (const auto& d : quorforms::MainMenuDefinition()) hidden[QString::fromLatin1(d.name)] = !d.visible;
        for (const Expect& e : kExpectedRights) {
                const QString item = QString::fromLatin1(e.item);
                SCOPED_TRACE(item.toStdString() + " at level " + std::to_string(level));
                const bool allowed = e.levels[column] == '1';
                if (item.startsWith(QStringLiteral("SpeedButton"))) {
                    // The toolbar panel itself stays disabled and hidden: the button's own switch.
                    EXPECT_EQ(!ui::Control<ui::TSpeedButton>(main.get(), item).testAttribute(Qt::WA_ForceDisabled),
                              allowed);
                } else {
                    QAction& a = ui::MenuItem(main.get(), item);
                    EXPECT_EQ(a.isEnabled(), allowed && !hidden[item]);
                    EXPECT_EQ(a.isVisible(), !hidden[item]);
                }
            }
    }
};

// The table as written down: one row per group, six marks per row.
TEST_F(Login, RightsTableAsData) {
    std::map<QString, QString> table;
    for (const auto& row : rights::MenuRights())
        for (const QString& item : row.items) table[item] = row.levels;
    EXPECT_EQ(table.size(), std::size(kExpectedRights));
    for (const Expect& e : kExpectedRights) EXPECT_EQ(table[QString::fromLatin1(e.item)], QString::fromLatin1(e.levels)) << e.item;
    for (int level = 0; level <= 5; ++level) EXPECT_EQ(rights::MaintainsUsers(level), level == 1);
}

// A login at each level sets the menu item by item; a failed login after it falls back to level 0
// and leaves the window open; only the administrator sees the user panel.
TEST_F(Login, EachLevelSetsTheMenuItemByItem) {
    Start();
    AddUser("boss", "b", 2, "00002", "หัวหน้า");
    AddUser("lead", "l", 3, "00002");
    AddUser("clerk", "c", 4, "00003");
    AddUser("till", "t", 5, "00003");
    const struct {
        const char* user;
        const char* password;
        int level;
    } logins[] = {{"admin", kAdminPassword, 1}, {"boss", "b", 2}, {"lead", "l", 3},
                  {"clerk", "c", 4},           {"till", "t", 5},  {"till", "T", 0}};
    Tpasswd_full& w = Open();
    for (const auto& l : logins) {
        SCOPED_TRACE(l.user);
        Type(w, U(l.user), U(l.password));
        EXPECT_EQ(state.UserLevel, l.level);
        ExpectRights(l.level);
        EXPECT_EQ(!ui::Control<QWidget>(&w, QStringLiteral("UserPanel")).isHidden(), l.level == 1);
    }
    // The failed login left the window open, without a message.
    EXPECT_EQ(Newest<Tpasswd_full>(), &w);
    EXPECT_TRUE(dialogs.Records().empty()) << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();
}

// The user name is found whole and in any case; the password must match exactly; a failure shows
// nothing. A success greets the user and names the staff.
TEST_F(Login, NameIgnoresCasePasswordIsExact) {
    Tpasswd_full& w = Open();
    EXPECT_FALSE(w.windowTitle().contains(QStringLiteral("admin"), Qt::CaseInsensitive));
    EXPECT_EQ(Box(w, "Edit2").echoMode(), QLineEdit::Password);

    const struct {
        const char* user;
        QString password;
    } failures[] = {{"ADMIN", QString::fromLatin1(kAdminPassword).toLower()},
                    {"admin", QString::fromLatin1(kAdminPassword) + QLatin1Char(' ')},
                    {"admi", QString::fromLatin1(kAdminPassword)},
                    {"nobody", QString::fromLatin1(kAdminPassword)},
                    {"", QString()}};
    for (const auto& f : failures) {
        SCOPED_TRACE(f.user);
        Type(w, U(f.user), f.password);
        EXPECT_EQ(state.UserLevel, 0);
        EXPECT_TRUE(Label(w, "Greeting").isEmpty());
    }
    EXPECT_TRUE(dialogs.Records().empty());

    Type(w, QStringLiteral("aDmIn"), QString::fromLatin1(kAdminPassword));
    EXPECT_EQ(state.UserLevel, 1);
    EXPECT_EQ(state.StaffNo, QStringLiteral("00001"));
    EXPECT_EQ(state.StaffName, U("ผู้ดูแลระบบ"));
    EXPECT_EQ(Label(w, "StaffLine"), U("00001 : ผู้ดูแลระบบ"));
    EXPECT_EQ(Label(w, "Greeting"), U("Hello ผู้ดูแลระบบ"));
    EXPECT_FALSE(Button(w, "GoToWork").isHidden());
    // The administrator's panel starts in its normal form.
    EXPECT_TRUE(Button(w, "Add").isEnabled());
    EXPECT_TRUE(Button(w, "Edit").isEnabled());
    EXPECT_FALSE(Button(w, "Save").isEnabled());
    EXPECT_FALSE(Button(w, "Cancel").isEnabled());
    // No password box ever shows what was typed or stored.
    for (const char* box : {"UserPassword", "UserPassword2"}) {
        EXPECT_EQ(Box(w, box).echoMode(), QLineEdit::Password);
        EXPECT_TRUE(Box(w, box).Text().isEmpty());
    }
    EXPECT_TRUE(dialogs.Records().empty());

    // "เข้าที่ทำงาน" clears the boxes and closes the window; the user stays logged in.
    Button(w, "GoToWork").Click();
    FreeClosed();
    EXPECT_EQ(Newest<Tpasswd_full>(), nullptr);
    EXPECT_EQ(state.UserLevel, 1);
    ExpectRights(1);
}

// A user without a staff row is told so and still logged in; a user without a name is greeted
// with "Hello " alone.
TEST_F(Login, StaffRowMissingOrNameEmpty) {
    Start();
    AddUser("ghost", "g", 3, "99999");
    AddUser("plain", "p", 4, "00002");
    Tpasswd_full& w = Open();
    Type(w, QStringLiteral("ghost"), QStringLiteral("g"));
    EXPECT_EQ(dialogs.Texts(), QStringList{passwd_text::NoStaff()});
    EXPECT_EQ(state.UserLevel, 3);
    ExpectRights(3);
    EXPECT_TRUE(Label(w, "StaffLine").isEmpty());

    Type(w, QStringLiteral("plain"), QStringLiteral("p"));
    EXPECT_EQ(Label(w, "Greeting"), QStringLiteral("Hello "));
    EXPECT_EQ(state.StaffNo, QStringLiteral("00002"));
}

// Logout gives the start-up menu back and closes the window; the last staff stays named.
TEST_F(Login, LogoutRestoresTheStartUpState) {
    Tpasswd_full& w = Open();
    Type(w, QStringLiteral("admin"), QString::fromLatin1(kAdminPassword));
    ASSERT_EQ(state.UserLevel, 1);
    Button(w, "Logout").Click();
    FreeClosed();
    EXPECT_EQ(Newest<Tpasswd_full>(), nullptr);
    EXPECT_EQ(state.UserLevel, 0);
    EXPECT_EQ(state.StaffNo, QStringLiteral("00001"));
    EXPECT_EQ(state.StaffName, U("ผู้ดูแลระบบ"));

    // The same as a fresh start.
    TProgramState other;
    TMAIN pristine(other);
    for (const auto& d : quorforms::MainMenuDefinition()) {
        const QString name = QString::fromLatin1(d.name);
        EXPECT_EQ(ui::MenuItem(main.get(), name).isEnabled(), ui::MenuItem(&pristine, name).isEnabled()) << d.name;
    }
    for (int i : {1, 2, 3, 4, 5, 6, 8, 9})
        EXPECT_TRUE(ui::Control<ui::TSpeedButton>(main.get(), QStringLiteral("SpeedButton%1").arg(i)).testAttribute(Qt::WA_ForceDisabled));
}

// User upkeep: the duplicate and mismatch refusals with their texts, a new user at level 5 with
// only the hash of the password stored, and an edit that keeps the password when the boxes are
// left empty.
TEST_F(Login, UserUpkeep) {
    Tpasswd_full& w = Open();
    Type(w, QStringLiteral("admin"), QString::fromLatin1(kAdminPassword));
    ASSERT_EQ(state.UserLevel, 1);
    dialogs.Clear();

    // Refused names: an existing one begins with it (same case) or equals it in another case.
    for (const char* name : {"ADM", "ADMIN", "admin", "Admin"}) {
        SCOPED_TRACE(name);
        Button(w, "Add").Click();
        Box(w, "UserName").SetText(QString::fromLatin1(name));
        Button(w, "Save").Click();
        EXPECT_EQ(dialogs.Texts(), QStringList{passwd_text::DuplicateUser()});
        EXPECT_EQ(w.Mode(), Tpasswd_full::TMode::Add);
        Button(w, "Cancel").Click();
        dialogs.Clear();
    }
    EXPECT_EQ(RowCount("market"), 1);

    // "Adm" does not begin "ADMIN" in the same case; mismatched passwords first.
    Button(w, "Add").Click();
    EXPECT_EQ(ui::Control<ui::TRadioGroup>(&w, QStringLiteral("Level")).ItemIndex(), 4);
    EXPECT_FALSE(Button(w, "Add").isEnabled());
    EXPECT_TRUE(Button(w, "Save").isEnabled());
    Box(w, "UserName").SetText(QStringLiteral("Adm"));
    Box(w, "UserPassword").SetText(QStringLiteral("pw 1"));
    Box(w, "UserPassword2").SetText(QStringLiteral("pw1"));
    Button(w, "Save").Click();
    EXPECT_EQ(dialogs.Texts(), QStringList{passwd_text::PasswordsDiffer()});
    EXPECT_EQ(w.Mode(), Tpasswd_full::TMode::Add);
    dialogs.Clear();
    Box(w, "UserPassword2").SetText(QStringLiteral("pw 1"));
    // The staff code through the search panel.
    Button(w, "Search").Click();
    EXPECT_TRUE(w.StaffSearchShown());
    EXPECT_FALSE(Button(w, "Save").isEnabled());
    // The staff list with its two columns; Enter in the search box finds by the chosen column,
    // and a search that finds nothing says so and leaves the list where it was.
    auto& grid = ui::Control<QTableWidget>(&w, QStringLiteral("StaffGrid"));
    EXPECT_EQ(grid.horizontalHeaderItem(0)->text(), U("รหัส"));
    EXPECT_EQ(grid.horizontalHeaderItem(1)->text(), U("ชื่อ"));
    ASSERT_EQ(grid.rowCount(), static_cast<int>(RowCount("sale")));
    EXPECT_EQ(grid.item(2, 1)->text(), U("สมหญิง รักงาน"));
    ui::Control<ui::TRadioGroup>(&w, QStringLiteral("SearchBy")).SetItemIndex(1);
    ui::TEdit& search = Box(w, "SearchBox");
    for (const char* text : {"ไม่มีชื่อนี้", "สมห"}) {
        search.SetText(U(text));
        QTest::keyClick(&search, Qt::Key_Return);
    }
    EXPECT_TRUE(w.NotFoundText().isEmpty());
    EXPECT_EQ(grid.currentRow(), 2);
    search.SetText(U("ไม่มีชื่อนี้"));
    QTest::keyClick(&search, Qt::Key_Return);
    EXPECT_EQ(w.NotFoundText(), passwd_text::StaffNotFound());
    EXPECT_EQ(grid.currentRow(), 2);
    EXPECT_TRUE(dialogs.Records().empty());
    Button(w, "CloseSearch").Click();
    EXPECT_TRUE(w.NotFoundText().isEmpty());
    EXPECT_FALSE(w.StaffSearchShown());
    EXPECT_EQ(Box(w, "StaffNo").Text(), QStringLiteral("00003"));
    EXPECT_EQ(Box(w, "StaffName").Text(), U("สมหญิง รักงาน"));
    Button(w, "Save").Click();
    EXPECT_TRUE(dialogs.Records().empty()) << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(w.Mode(), Tpasswd_full::TMode::Normal);

    auto stored = [this](const char* user) {
        auto t = CheckTable("market");
        EXPECT_TRUE(t->Locate("USRNAME", fw::Variant(user), 0)) << user;
        return std::make_tuple(t->FieldByName("PASSWD")->AsString(), t->FieldByName("AC1")->AsInteger(),
                               ui::ToQString(t->FieldByName("PER_NO")->AsString()));
    };
    auto [hash, level, staff] = stored("Adm");
    EXPECT_NE(hash.find("pw 1"), 0u);
    EXPECT_TRUE(quordata::VerifyPassword("pw 1", hash));
    EXPECT_FALSE(quordata::VerifyPassword("pw1", hash));
    EXPECT_EQ(level, 5);
    EXPECT_EQ(staff, QStringLiteral("00003"));

    // An edit with the boxes left empty keeps the password; the level is changed.
    ASSERT_TRUE(w.Users().Locate("USRNAME", fw::Variant("Adm"), 0));
    Button(w, "Edit").Click();
    EXPECT_TRUE(Box(w, "UserPassword").Text().isEmpty());
    ui::Control<ui::TRadioGroup>(&w, QStringLiteral("Level")).SetItemIndex(1);
    Button(w, "Save").Click();
    auto [hash2, level2, staff2] = stored("Adm");
    EXPECT_EQ(hash2, hash);
    EXPECT_EQ(level2, 2);

    // The new user logs in at its level.
    Type(w, QStringLiteral("adm"), QStringLiteral("pw 1"));
    EXPECT_EQ(state.UserLevel, 2);
    EXPECT_EQ(state.StaffNo, QStringLiteral("00003"));
}

} // namespace

namespace {

// As a cashier logs in without the mouse: name, Enter, password, Enter, Enter.
TEST_F(Login, EnterAlongTheChainLogsIn) {
    Start();
    main->resize(1000, 700);
    uitest::ShowActive(*main);
    Tpasswd_full& w = Open();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), &Box(w, "Edit1"));
    uitest::Type(QApplication::focusWidget(), QStringLiteral("admin"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    uitest::Type(QApplication::focusWidget(), QString::fromLatin1(kAdminPassword));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_EQ(QApplication::focusWidget(), &Button(w, "Login"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(state.UserLevel, 1);
    // The focus is on "เข้าที่ทำงาน": Enter again closes the window, logged in.
    ASSERT_EQ(QApplication::focusWidget(), &Button(w, "GoToWork"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    FreeClosed();
    EXPECT_EQ(Newest<Tpasswd_full>(), nullptr);
    EXPECT_EQ(state.UserLevel, 1);
}

// Rights hold after a logout and after the data tools: one login window at a time; a logout or
// a login at another level closes every window the new menu cannot open; the data tools leave
// the menu as the user's rights set it.
class Rights : public Login {
protected:
    // The class names of the open child windows, in creation order.
    QStringList OpenWindows() {
        FreeClosed();
        QStringList names;
        for (ui::TForm* f : main->Children()) names << f->objectName();
        return names;
    }
};

TEST_F(Rights, OneLoginWindowAtATime) {
    Tpasswd_full& w = Open();
    Type(w, QStringLiteral("admin"), QString::fromLatin1(kAdminPassword));
    ASSERT_EQ(state.UserLevel, 1);
    EXPECT_EQ(&Open(), &w) << "a second pick brings the open login window to the front";
    EXPECT_EQ(OpenWindows(), QStringList{QStringLiteral("Tpasswd_full")});
    EXPECT_EQ(main->ActiveChild(), &w);

    // Logged out: the window goes; the next one shows no user panel and adds nobody.
    Button(w, "Logout").Click();
    EXPECT_TRUE(OpenWindows().isEmpty());
    Tpasswd_full& again = Open();
    EXPECT_TRUE(ui::Control<QWidget>(&again, QStringLiteral("UserPanel")).isHidden());
    EXPECT_FALSE(Button(again, "Add").isVisibleTo(&again));
    EXPECT_EQ(RowCount("market"), 1);
}

TEST_F(Rights, LogoutClosesWhatTheLoggedOutMayNotOpen) {
    Tpasswd_full& w = Open();
    Type(w, QStringLiteral("admin"), QString::fromLatin1(kAdminPassword));
    for (const char* item : {"N46", "moffice", "mmdatabase", "mmdatatools", "OLVARENIX1"}) Pick(item);
    EXPECT_EQ(OpenWindows().size(), 6) << OpenWindows().join(QStringLiteral(", ")).toStdString();
    dialogs.Clear();
    Open();
    Button(w, "Logout").Click();
    // The data tools and the about box are open to everybody; the rest went, the login too.
    EXPECT_EQ(OpenWindows(), (QStringList{QStringLiteral("Tdata_tools"), QStringLiteral("AboutMe")}));
    for (const char* item : {"N46", "moffice", "mmdatabase"}) EXPECT_FALSE(ui::ItemReachable(main.get(), QString::fromLatin1(item))) << item;
    EXPECT_TRUE(dialogs.Records().empty()) << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();
}

TEST_F(Rights, ALoginAtAnotherLevelClosesWhatItMayNotOpen) {
    AddUser("clerk", "c", 4, "00003");
    Tpasswd_full& w = Open();
    Type(w, QStringLiteral("admin"), QString::fromLatin1(kAdminPassword));
    for (const char* item : {"N46", "moffice", "mmdatabase", "mmdatatools"}) Pick(item);
    Open();
    // Staff (level 4): no registers, settings or data folder; the data tools stay.
    Type(w, QStringLiteral("clerk"), QStringLiteral("c"));
    ASSERT_EQ(state.UserLevel, 4);
    EXPECT_EQ(OpenWindows(), (QStringList{QStringLiteral("Tpasswd_full"), QStringLiteral("Tdata_tools")}));
    // A failed login: level 0 opens nothing but the login window, which stays, without its
    // user panel.
    Type(w, QStringLiteral("clerk"), QStringLiteral("wrong"));
    ASSERT_EQ(state.UserLevel, 0);
    EXPECT_EQ(OpenWindows(), QStringList{QStringLiteral("Tpasswd_full")});
    EXPECT_TRUE(ui::Control<QWidget>(&w, QStringLiteral("UserPanel")).isHidden());
}

} // namespace
