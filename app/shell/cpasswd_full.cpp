// The login window: login, logout, the rights of the user's level, and the administrator's
// upkeep of the users. See cpasswd_full.h.
#include "app/shell/cpasswd_full.h"

#include "app/data/PasswordHash.h"
#include "app/shell/Rights.h"
#include "app/shell/cMAIN.h"
#include "app/shell/myVar.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/table/KVXTable.h"
#include "platform/fw/Fields.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/EventGuard.h"
#include "platform/ui/UiText.h"

#include <QColor>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>

namespace {

// Logs a user in against the users table, passes the resulting level to the main window and lets
// administrators maintain the users. Login places table1_ on the user's row, and that same cursor
// then serves browsing, adding and editing, with the table's own insert and edit states holding a
// change until it is posted or cancelled. ProgramState carries the level and staff member to the
// rest of the program. The staff search works on staff_, a copy of the staff list, and staffIndex_
// marks the person that is taken over when the search closes. Opening the table at first
// activation must come before a login.
QString Utf8(const char* text) { return QString::fromUtf8(text); }

const char* const kDatabaseName = "d_pass";
const char* const kUsersTable = "market";

// The window's heights: the login and user panels, and with the staff search below them.
const int kLoginHeight = 337;
// The window grows by 513 - 337 = 176 to make room for the search panel, and shrinks back when it
// closes.
const int kSearchHeight = 513;

// The widths of the columns the boxes show.
const int kUserNameSize = 16;
// Limits what is typed. The stored value is a hash and does not pass through these boxes.
const int kPasswordSize = 16;
const int kFullNameSize = 40;
const int kStaffNoSize = 5;
const int kStaffNameSize = 80;

// A read-only query of `sql` on `database`, not yet open.
std::unique_ptr<TKVXQuery> Reader(TKVXDatabase& database, const char* sql) {
    // The caller owns the query and opens it, after setting parameters if the statement has them.
    // The query goes away with the caller's pointer, so results have to be copied out first.
    auto q = std::make_unique<TKVXQuery>();
    q->SetDatabaseName(database.DatabaseName());
    q->SetReadOnly(true);
    q->SetSQLText(sql);
    return q;
}

QString Text(const fw::TDataSet& d, const char* field) { return ui::ToQString(d.FieldByName(field)->AsString()); }

} // namespace

namespace passwd_sql {

// Looks up one staff member by number. No match gives an empty optional, which callers must test;
// if there were several rows, the first would be used.
std::optional<TStaff> StaffByNo(TKVXDatabase& database, const QString& saleNo) {
    auto q = Reader(database, kStaffByNo);
    // The statement is prepared before its parameter is looked up by name.
    q->Prepare();
    // The number is converted to code page 874, the form in which text is handed to the database
    // here.
    q->ParamByName("q_sale_no")->SetAsString(ui::ToCp874(saleNo));
    q->Open();
    if (q->IsEmpty()) return std::nullopt;
    return TStaff{Text(*q, "SALE_NO"), Text(*q, "SALE_NAME")};
}

// Copies the whole list into memory, in the order the statement delivers, so it stays usable after
// the query has gone.
std::vector<TStaff> StaffList(TKVXDatabase& database) {
    auto q = Reader(database, kStaffList);
    q->Open();
    std::vector<TStaff> list;
    for (q->First(); !q->Eof(); q->Next()) list.push_back({Text(*q, "SALE_NO"), Text(*q, "SALE_NAME")});
    return list;
}

QStringList UserNames(TKVXDatabase& database) {
    auto q = Reader(database, kUserNames);
    q->Open();
    QStringList names;
    for (q->First(); !q->Eof(); q->Next()) names << Text(*q, "USRNAME");
    return names;
}

} // namespace passwd_sql

namespace passwd_text {
QString NoStaff() { return Utf8("ยังไม่ได้กำหนดพนักงาน..."); }
QString DuplicateUser() { return Utf8("มี Username นี้อยู่แล้ว กรุณาเปลี่ยนใหม่..."); }
QString PasswordsDiffer() { return Utf8("รหัสไม่เหมือนกัน ลองอีกครั้ง"); }
QString StaffNotFound() { return Utf8("ไม่พบพนักงานที่ค้นหา"); }
} // namespace passwd_text

Tpasswd_full::Tpasswd_full(TMAIN& main, QWidget* parent) : ui::TForm(parent), main_(main) {
    setObjectName(QStringLiteral("Tpasswd_full"));
    database_.SetName("Database1");
    database_.SetDatabaseName(WindowDatabaseName(kDatabaseName));
    ProgramState().ApplyDatabaseSettings(database_);
    table1_ = std::make_unique<TKVXTable>();
    table1_->SetName("Table1");
    // The table finds its connection through the database name, so database_ must have received
    // its name before this.
    table1_->SetDatabaseName(database_.DatabaseName());
    table1_->SetTableName(kUsersTable);
    BuildWindow();
    OnFirstActivate = [this] { FirstActivate(); };
    CloseEvents.OnClose = [this](ui::TCloseAction&) {
        // The table is closed before the database it reads from.
        table1_->Close();
        database_.Close();
    };
}

Tpasswd_full::~Tpasswd_full() {
    // Closing may throw, and an exception leaving a destructor would end the program.
    try {
        table1_->Close();
        database_.Close();
    } catch (...) {
    }
}

// Creates the three panels at once; the other methods just show, hide, enable or fill them. The Qt
// parents own the widgets, so the members are plain pointers.
void Tpasswd_full::BuildWindow() {
    // No login is shown in the caption: a delivered database's administrator is set up with it.
    setWindowTitle(Utf8(" รหัสผ่าน"));
    SetBorderStyle(ui::TFormBorderStyle::bsSingle);
    SetPosition(ui::TPosition::poOwnerFormCenter);
    SetWindowHeight(kLoginHeight);
    setAutoFillBackground(true);
    QPalette silver = palette();
    silver.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
    setPalette(silver);

    auto button = [this](const char* name, const char* caption, QWidget* parent, QGridLayout* grid, int row,
                         int col, void (Tpasswd_full::*command)()) {
        auto* b = new ui::TButton(Utf8(caption), parent);
        b->setObjectName(QString::fromLatin1(name));
        b->OnClick = [this, command] { (this->*command)(); };
        grid->addWidget(b, row, col);
        return b;
    };
    // The value of chars sets both the longest text accepted and the width of the box. With masked
    // set, the typed characters are not shown.
    auto edit = [](const char* name, QWidget* parent, QGridLayout* grid, int row, int col, bool masked, int chars,
                   int span = 1) {
        auto* e = new ui::TEdit(parent);
        e->setObjectName(QString::fromLatin1(name));
        if (masked) e->setEchoMode(QLineEdit::Password);
        e->SetMaxLength(chars);
        ui::SetWidthForChars(e, chars);
        grid->addWidget(e, row, col, 1, span);
        return e;
    };
    auto label = [](const char* caption, QWidget* parent, QGridLayout* grid, int row, int col, int span = 1) {
        auto* l = new QLabel(Utf8(caption), parent);
        grid->addWidget(l, row, col, 1, span);
        return l;
    };
    auto tight = [](QGridLayout* grid) {
        grid->setContentsMargins(6, 4, 6, 4);
        grid->setVerticalSpacing(4);
    };

    // The login panel (left) beside the user panel (right); the staff search below them, shown
    // by making the window taller.
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    auto* loginPanel = new QGroupBox(this);
    auto* g = new QGridLayout(loginPanel);
    tight(g);
    label("Login Name", loginPanel, g, 0, 0);
    edit1_ = edit("Edit1", loginPanel, g, 0, 1, false, kUserNameSize, 2);
    label("Password", loginPanel, g, 1, 0);
    edit2_ = edit("Edit2", loginPanel, g, 1, 1, true, kPasswordSize, 2);
    greeting_ = label("", loginPanel, g, 2, 0, 3);
    greeting_->setObjectName(QStringLiteral("Greeting"));
    staffLine_ = label("", loginPanel, g, 3, 0, 3);
    staffLine_->setObjectName(QStringLiteral("StaffLine"));
    login_ = button("Login", "Login", loginPanel, g, 4, 0, &Tpasswd_full::Login);
    work_ = button("GoToWork", "เข้าที่ทำงาน", loginPanel, g, 4, 1, &Tpasswd_full::GoToWork);
    logout_ = button("Logout", "Logout", loginPanel, g, 4, 2, &Tpasswd_full::Logout);
    g->setRowStretch(5, 1);
    layout->addWidget(loginPanel, 0, 0);

    // The user panel (administrators).
    userPanel_ = new QGroupBox(this);
    userPanel_->setObjectName(QStringLiteral("UserPanel"));
    auto* u = new QGridLayout(userPanel_);
    tight(u);
    level_ = new ui::TRadioGroup(userPanel_);
    level_->setObjectName(QStringLiteral("Level"));
    level_->SetColumns(5);
    // Item index and level differ by one: index 0 is level 1 and index 4 is level 5. ShowUserRow
    // subtracts one and SaveUser adds it.
    level_->SetItems({"1", "2", "3", "4", "5"});
    u->addWidget(level_, 0, 0, 1, 4);
    label("1. Admin     2 ผู้จัดการ    3.หัวหน้างาน ", userPanel_, u, 1, 0, 2);
    label("4.พนักงาน   5 พนักงานหน้า Counter ", userPanel_, u, 1, 2, 2);
    label("รหัสพนักงาน", userPanel_, u, 2, 0);
    staffNo_ = edit("StaffNo", userPanel_, u, 2, 1, false, kStaffNoSize);
    // The number cannot be typed. It comes from the user's row or from the person chosen in the
    // staff search.
    staffNo_->SetReadOnly(true);
    label("ชื่อพนักงาน", userPanel_, u, 3, 0);
    staffName_ = edit("StaffName", userPanel_, u, 3, 1, false, kStaffNameSize, 3);
    staffName_->SetReadOnly(true);
    label("User Name", userPanel_, u, 4, 0);
    userName_ = edit("UserName", userPanel_, u, 4, 1, false, kUserNameSize);
    label("Password", userPanel_, u, 5, 0);
    password_ = edit("UserPassword", userPanel_, u, 5, 1, true, kPasswordSize);
    label("Password (อีกครั้ง)", userPanel_, u, 5, 2);
    repeat_ = edit("UserPassword2", userPanel_, u, 5, 3, true, kPasswordSize);
    name_ = edit("UserFullName", userPanel_, u, 4, 3, false, kFullNameSize);
    // The full name is kept out of sight but still loaded and saved: EditUser fills this box and
    // SaveUser writes it back to NAME, so an edit preserves the stored name.
    name_->setEnabled(false);
    name_->setVisible(false);
    auto* buttons = new QWidget(userPanel_);
    auto* b = new QGridLayout(buttons);
    b->setContentsMargins(0, 0, 0, 0);
    add_ = button("Add", "เพิ่ม", buttons, b, 0, 0, &Tpasswd_full::AddUser);
    edit_ = button("Edit", "แก้ไข", buttons, b, 0, 1, &Tpasswd_full::EditUser);
    save_ = button("Save", "บันทึก", buttons, b, 0, 2, &Tpasswd_full::SaveUser);
    cancel_ = button("Cancel", "ยกเลิก", buttons, b, 0, 3, &Tpasswd_full::CancelUser);
    search_ = button("Search", "ค้น", buttons, b, 0, 4, &Tpasswd_full::SearchStaff);
    prior_ = button("Prior", "<", buttons, b, 0, 5, &Tpasswd_full::PriorUser);
    next_ = button("Next", ">", buttons, b, 0, 6, &Tpasswd_full::NextUser);
    u->addWidget(buttons, 6, 0, 1, 4);
    layout->addWidget(userPanel_, 0, 1);

    // The staff search panel.
    searchPanel_ = new QGroupBox(this);
    searchPanel_->setObjectName(QStringLiteral("SearchPanel"));
    auto* s = new QGridLayout(searchPanel_);
    tight(s);
    searchBy_ = new ui::TRadioGroup(searchPanel_);
    searchBy_->setObjectName(QStringLiteral("SearchBy"));
    searchBy_->setTitle(Utf8(" ค้นหาโดย "));
    searchBy_->SetColumns(2);
    searchBy_->SetItems({Utf8("รหัส"), Utf8("ชื่อ")});
    // Text typed for a number is of no use for a name, so changing the criterion empties the box
    // and returns the focus to it.
    searchBy_->OnClick = [this] {
        searchBox_->SetText(QString());
        searchBox_->SetFocus();
    };
    s->addWidget(searchBy_, 0, 0);
    searchBox_ = edit("SearchBox", searchPanel_, s, 0, 1, false, kStaffNameSize);
    searchBox_->OnKeyPress = [this](QChar& key) {
        if (key == QChar('\r')) {
            key = QChar(0);
            // Index 1 searches by name and index 0 by number.
            const bool found = FindStaff(searchBy_->ItemIndex() == 1, searchBox_->Text());
            if (found) {
                // A hit does not close the search. It puts the focus on the close button, so the
                // user can still pick another row first.
                closeSearch_->setFocus();
            } else {
                // Nothing begins with the text: said beside the box, which keeps the focus so
                // that the text can be mended.
                searchBox_->selectAll();
            }
        }
    };
    closeSearch_ = button("CloseSearch", "ปิด", searchPanel_, s, 0, 2, &Tpasswd_full::CloseStaffSearch);
    notFound_ = new QLabel(searchPanel_);
    notFound_->setObjectName(QStringLiteral("NotFound"));
    QPalette red = notFound_->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    notFound_->setPalette(red);
    s->addWidget(notFound_, 1, 0, 1, 3);
    staffGrid_ = new QTableWidget(0, 2, searchPanel_);
    staffGrid_->setObjectName(QStringLiteral("StaffGrid"));
    staffGrid_->setHorizontalHeaderLabels({Utf8("รหัส"), Utf8("ชื่อ")});
    staffGrid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    staffGrid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    staffGrid_->setSelectionMode(QAbstractItemView::SingleSelection);
    staffGrid_->verticalHeader()->setVisible(false);
    staffGrid_->horizontalHeader()->setStretchLastSection(true);
    staffGrid_->setColumnWidth(0, ui::WidthForChars(staffGrid_, kStaffNoSize + 2));
    ui::Connect(staffGrid_, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
        // Follows the row the user selects in the grid. The test matters because the grid reports
        // row -1 when it loses its current cell, as when its rows are removed.
        if (row >= 0 && row < static_cast<int>(staff_.size())) staffIndex_ = row;
    });
    s->addWidget(staffGrid_, 2, 0, 1, 3);
    layout->addWidget(searchPanel_, 1, 0, 1, 2);
    layout->setRowStretch(0, 0);
    // The added height goes to the search panel, while the upper panels keep theirs.
    layout->setRowStretch(1, 1);
    searchPanel_->setVisible(false);

    // Enter moves the focus along the boxes.
    auto enterTo = [](ui::TEdit* from, QWidget* to) {
        // The target is captured by value, so the handler remains valid after this method has
        // returned.
        from->OnKeyPress = [to](QChar& key) {
            if (key == QChar('\r')) {
                key = QChar(0);
                to->setFocus();
            }
        };
    };
    enterTo(edit1_, edit2_);
    enterTo(edit2_, login_);
    enterTo(userName_, password_);
    enterTo(password_, repeat_);
    // The chain ends at the level choice, not at the save button.
    enterTo(repeat_, level_);
}

// Brings the window to its starting state: low height, no user panel, no greeting, and the button
// for going to work hidden until a login succeeds.
void Tpasswd_full::FirstActivate() {
    SetWindowHeight(kLoginHeight);
    mode_ = TMode::Normal;
    searchBy_->SetItemIndex(0);
    search_->setEnabled(false);
    searchBox_->SetText(QString());
    searchPanel_->setVisible(false);
    // Opened here and kept open until the window closes, because Login searches in it and the user
    // panel browses it.
    table1_->Open();
    login_->setEnabled(true);
    userPanel_->setVisible(false);
    greeting_->clear();
    staffLine_->clear();
    work_->setVisible(false);
    edit1_->SetFocus();
}

// Reads from the current row of table1_, so the table must be open and standing on the wanted row.
QString Tpasswd_full::Field(const char* name) const { return Text(*table1_, name); }

// Asks isHidden because isVisible would also be false when the panel is switched on but the window
// itself is not on screen.
bool Tpasswd_full::StaffSearchShown() const { return !searchPanel_->isHidden(); }

// Checks the name and password, takes over the level, then looks up the staff member. Each failed
// step returns early, and the local object apply brings the menu and the user panel in line with
// the level reached.
void Tpasswd_full::Login() {
    TProgramState& state = ProgramState();
    // Cleared first, so a login that fails at the name or the password leaves no level from the
    // user before.
    state.UserLevel = 0;
    struct ApplyAtEnd {
        Tpasswd_full& w;
        // Runs on each way out of Login, the early returns and exceptions included, so the steps
        // below need not repeat this work. It reads the level at that moment, not the one at its
        // declaration.
        ~ApplyAtEnd() {
            // The destructor may run while another exception is under way, and a second one
            // escaping would end the program. The user panel is still updated after a failure
            // here.
            try {
                w.main_.ApplyUserRights(ProgramState().UserLevel);
            } catch (...) {
            }
            const bool admin = rights::MaintainsUsers(ProgramState().UserLevel);
            w.userPanel_->setVisible(admin);
            if (admin) w.SetButtons(0);
        }
    } apply{*this};

    // A user being added or edited is given up: a login never posts a half-made row.
    if (table1_->State() != fw::dsBrowse) {
        // Cancelling also returns the table to browsing, without which ShowUserRow below would do
        // nothing.
        table1_->Cancel();
        mode_ = TMode::Normal;
    }
    // Finds the name regardless of case and makes its row the current one, from which the
    // password, level and staff number are then read. An unknown name returns with the level still
    // 0.
    if (!table1_->Locate("USRNAME", fw::Variant(ui::ToCp874(edit1_->Text())), fw::loCaseInsensitive)) return;
    // The password is compared with its stored hash; a value stored in any other form never
    // matches.
    if (!quordata::VerifyPassword(edit2_->TextCp874(), table1_->FieldByName("PASSWD")->AsString())) {
        greeting_->clear();
        edit1_->SetFocus();
        return;
    }
    // A null is read as 0, the same value that stands for nobody logged in.
    const int level = table1_->FieldByName("AC1")->IsNull() ? 0 : table1_->FieldByName("AC1")->AsInteger();
    // Accepts 1 to 5 and turns other values into 0: a stored 3 stays 3, a stored 7 becomes 0.
    state.UserLevel = (level >= 1 && level <= 5) ? level : 0;
    // Fills the user panel with the row just found, before apply decides whether the panel is
    // shown.
    ShowUserRow();
    const auto staff = passwd_sql::StaffByNo(database_, Field("PER_NO"));
    if (!staff) {
        staffLine_->clear();
        greeting_->clear();
        ui::Dialogs().ShowMessage(passwd_text::NoStaff());
        return;
    }
    // Copied into the program state, so browsing to another user's row later does not change who
    // is logged in.
    state.StaffNo = staff->No;
    state.StaffName = staff->Name;
    staffLine_->setText(state.StaffNo + QStringLiteral(" : ") + state.StaffName);
    staff_ = passwd_sql::StaffList(database_);
    logout_->setEnabled(true);
    work_->setVisible(true);
    greeting_->setText(QStringLiteral("Hello ") + Field("NAME"));
    work_->setFocus();
}

void Tpasswd_full::GoToWork() {
    // Empties the login boxes before closing, so that neither the name nor the password stays in
    // them.
    edit1_->SetText(QString());
    edit2_->SetText(QString());
    Close();
}

void Tpasswd_full::Logout() {
    // The level is cleared before the main window is told to show its logged-out menu.
    ProgramState().UserLevel = 0;
    main_.SetLoggedOutMenu();
    Close();
}

// Form 0 is browsing and form 1 is an open add or edit. Another value, such as the 2 passed by
// SearchStaff, is neither and so disables all seven buttons.
void Tpasswd_full::SetButtons(int form) {
    const bool normal = form == 0;
    const bool editing = form == 1;
    add_->setEnabled(normal);
    edit_->setEnabled(normal);
    prior_->setEnabled(normal);
    next_->setEnabled(normal);
    save_->setEnabled(editing);
    cancel_->setEnabled(editing);
    search_->setEnabled(editing);
}

// Shows a staff number with the matching name. The number stays visible even when nobody has it;
// the name box is then empty.
void Tpasswd_full::ShowStaffOfCode(const QString& code) {
    staffNo_->SetText(code);
    const auto staff = passwd_sql::StaffByNo(database_, code);
    staffName_->SetText(staff ? staff->Name : QString());
}

void Tpasswd_full::ShowUserRow() {
    // During an add or edit the boxes hold unsaved input, which must not be replaced by the row's
    // values.
    if (table1_->State() != fw::dsBrowse) return;
    ShowStaffOfCode(Field("PER_NO"));
    name_->SetText(Field("NAME"));
    userName_->SetText(Field("USRNAME"));
    // The stored value is a hash: the password boxes stay empty.
    password_->SetText(QString());
    repeat_->SetText(QString());
    const int level = table1_->FieldByName("AC1")->IsNull() ? 0 : table1_->FieldByName("AC1")->AsInteger();
    // Level 3 selects index 2; a null or out-of-range level selects nothing.
    level_->SetItemIndex(level >= 1 && level <= 5 ? level - 1 : -1);
}

void Tpasswd_full::NextUser() {
    // Moves the cursor that Login placed. The program state holds its own copies, so this does not
    // affect the logged-in user.
    table1_->Next();
    ShowUserRow();
}

void Tpasswd_full::PriorUser() {
    table1_->Prior();
    ShowUserRow();
}

void Tpasswd_full::AddUser() {
    SetButtons(1);
    table1_->Insert();
    mode_ = TMode::Add;
    // A new user starts with index 4, which is level 5.
    level_->SetItemIndex(4);
    name_->SetText(QString());
    userName_->SetText(QString());
    password_->SetText(QString());
    repeat_->SetText(QString());
    staffNo_->SetFocus();
}

// The staff boxes and the level are left as ShowUserRow filled them; the row is now open for
// changes until SaveUser or CancelUser.
void Tpasswd_full::EditUser() {
    SetButtons(1);
    table1_->Edit();
    mode_ = TMode::Edit;
    name_->SetText(Field("NAME"));
    userName_->SetText(Field("USRNAME"));
    // Left empty on purpose, since SaveUser takes an empty password in an edit to mean that the
    // stored one stays.
    password_->SetText(QString());
    repeat_->SetText(QString());
}

// Checks the input first, then fills the fields and posts the row. A refused input returns with
// the add or edit still open and the fields untouched.
void Tpasswd_full::SaveUser() {
    const QStringList names = passwd_sql::UserNames(database_);
    const QString typed = userName_->Text();
    if (typed.isEmpty()) return;
    // With an existing user anna, the names ann and ANNA are refused, while Ann and annab are
    // accepted, because the comparison of beginnings respects case. An edit skips this test, as
    // the user's own name is in the list.
    if (mode_ == TMode::Add) {
        // A name that an existing one begins with (same case), or the same name in any case.
        for (const QString& n : names)
            if (n.startsWith(typed) || n.compare(typed, Qt::CaseInsensitive) == 0) {
                ui::Dialogs().ShowMessage(passwd_text::DuplicateUser());
                return;
            }
    }
    // The boxes are compared before a field is set, so a mismatch leaves the row as it was.
    if (password_->Text() != repeat_->Text()) {
        ui::Dialogs().ShowMessage(passwd_text::PasswordsDiffer());
        password_->SetFocus();
        return;
    }
    table1_->FieldByName("PER_NO")->SetAsString(staffNo_->TextCp874());
    table1_->FieldByName("NAME")->SetAsString(name_->TextCp874());
    table1_->FieldByName("USRNAME")->SetAsString(userName_->TextCp874());
    // Index 4 is stored as 5. No selection is -1 and is stored as 0, which Login reads as no
    // level.
    table1_->FieldByName("AC1")->SetAsInteger(level_->ItemIndex() + 1);
    // In edit, two empty boxes keep the stored password; otherwise its new hash is stored.
    if (mode_ == TMode::Add || !password_->Text().isEmpty())
        table1_->FieldByName("PASSWD")->SetAsString(quordata::HashPassword(password_->TextCp874()));
    // The buttons and the mode change after the post, so a post that throws leaves the window in
    // its editing state.
    table1_->Post();
    SetButtons(0);
    mode_ = TMode::Normal;
}

// The table is cancelled first because ShowUserRow refills the boxes just when the table is
// browsing again.
void Tpasswd_full::CancelUser() {
    table1_->Cancel();
    SetButtons(0);
    mode_ = TMode::Normal;
    ShowUserRow();
}

void Tpasswd_full::SearchStaff() {
    SetWindowHeight(kSearchHeight);
    searchPanel_->setVisible(true);
    // Locks the user buttons while the search is open; CloseStaffSearch enables save, cancel and
    // search again, since the add or edit is still under way.
    SetButtons(2);
    search_->setEnabled(false);
    notFound_->clear();
    // Read afresh for each search, and the grid rows are made from it in the same order, so a grid
    // row number is also an index into staff_.
    staff_ = passwd_sql::StaffList(database_);
    staffGrid_->setRowCount(static_cast<int>(staff_.size()));
    for (size_t i = 0; i < staff_.size(); ++i) {
        const int row = static_cast<int>(i);
        // The grid takes ownership of the items and deletes them when its rows are removed.
        staffGrid_->setItem(row, 0, new QTableWidgetItem(staff_[i].No));
        staffGrid_->setItem(row, 1, new QTableWidgetItem(staff_[i].Name));
    }
    // Starts on the first row, or on none if the list is empty, and then prefers the person whose
    // number is already in the staff box.
    int index = staff_.empty() ? -1 : 0;
    for (size_t i = 0; i < staff_.size(); ++i)
        if (staff_[i].No.compare(staffNo_->Text(), Qt::CaseInsensitive) == 0) {
            index = static_cast<int>(i);
            break;
        }
    SetStaffIndex(index);
}

void Tpasswd_full::SetStaffIndex(int index) {
    // Set directly as well, because the grid reports just changes: selecting the cell that is
    // already current would give no signal.
    staffIndex_ = index;
    if (index >= 0) staffGrid_->setCurrentCell(index, 0);
}

// Takes the first entry whose number or name begins with the text, respecting case. A miss shows
// the message and leaves the current selection unchanged.
bool Tpasswd_full::FindStaff(bool byName, const QString& text) {
    for (size_t i = 0; i < staff_.size(); ++i)
        if ((byName ? staff_[i].Name : staff_[i].No).startsWith(text)) {
            SetStaffIndex(static_cast<int>(i));
            notFound_->clear();
            return true;
        }
    notFound_->setText(passwd_text::StaffNotFound());
    return false;
}

QString Tpasswd_full::NotFoundText() const { return notFound_->text(); }

// Ends the search and takes over the selected person, whether found by text or picked in the grid.
// The boxes are filled before the list is cleared, because staffIndex_ has a meaning just while
// staff_ is loaded.
void Tpasswd_full::CloseStaffSearch() {
    SetWindowHeight(kLoginHeight);
    searchPanel_->setVisible(false);
    notFound_->clear();
    search_->setEnabled(true);
    save_->setEnabled(true);
    cancel_->setEnabled(true);
    // Without a selection, for example with an empty staff list, the staff boxes keep what they
    // had.
    if (staffIndex_ >= 0 && staffIndex_ < static_cast<int>(staff_.size())) {
        staffNo_->SetText(staff_[staffIndex_].No);
        staffName_->SetText(staff_[staffIndex_].Name);
    }
    // Reset together with the list, so no index remains that points into an emptied staff_.
    staffIndex_ = -1;
    staffGrid_->setRowCount(0);
    staff_.clear();
}
