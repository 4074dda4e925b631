// The product types window. See cRef_Type.h.
#include "app/shell/cRef_Type.h"

#include "app/shell/ListWindow.h"
#include "app/shell/myVar.h"
#include "engine/components/query/KVXQuery.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/UiText.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
// Lets the user browse, search and maintain a list of names, leaving the data work to a
// TTypeRegister. A button handler calls the register, copies its Name back into the box where
// needed and calls SetState when the mode may have changed. Both grids and the navigator share
// source_, so they stand on the same row, and a move in one of them reaches the name box through
// OnDataChange. The list must be opened before source_ is given its dataset, which happens at the
// first activation.
QString U(const char* text) { return QString::fromUtf8(text); }
const char* const kDatabaseName = "d_ref_tank";
} // namespace

TRef_Type::TRef_Type(QWidget* parent) : ui::TForm(parent) {
    setObjectName(QStringLiteral("TRef_Type"));
    // The database is set up before the register is created, since the register is built on it.
    SetUpWindowDatabase(database_, kDatabaseName);
    logic_ = std::make_unique<products::TTypeRegister>(database_);
    SetBorderStyle(ui::TFormBorderStyle::bsSingle);
    SetLeftTop(45, 25);
    BuildWindow();
    OnFirstActivate = [this] { FirstActivate(); };
    // The three are handed over together because they depend on each other: source_ shows the list
    // of the register, and the register works on database_.
    CloseEvents.OnClose = [this](ui::TCloseAction&) { CloseListWindow(source_, *logic_, database_); };
}

TRef_Type::~TRef_Type() { FreeListWindow(source_, logic_, database_); }

void TRef_Type::BuildWindow() {
    setWindowTitle(U(" ประเภทสินค้า"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 4);
    auto* bar = new QHBoxLayout;
    // The names given here are the keys SetState uses with tools_.at(), which throws for a name
    // that was not registered.
    auto button = [this, bar](const char* name, const char* caption, void (TRef_Type::*command)()) {
        auto* b = AddToolButton(this, bar, tools_, name, caption, [this, command] { (this->*command)(); });
        return b;
    };
    button("SpeedButton1", "เ&พิ่ม", &TRef_Type::AddClick);
    button("SpeedButton3", "แ&ก้ไข", &TRef_Type::EditClick);
    button("SpeedButton4", "&ลบ", &TRef_Type::DeleteClick);
    button("SpeedButton11", "Refresh", &TRef_Type::RefreshClick);
    navigator_ = new ui::TDBNavigator(this);
    navigator_->setObjectName(QStringLiteral("DBNavigator1"));
    navigator_->SetVisibleButtons({ui::nbFirst, ui::nbPrior, ui::nbNext, ui::nbLast});
    // source_ has no dataset yet at this point; FirstActivate supplies it, and the controls
    // attached here then follow it.
    navigator_->SetDataSource(&source_);
    bar->addWidget(navigator_);
    button("SpeedButton6", "&ยกเลิก", &TRef_Type::CancelClick);
    auto* save = new ui::TButton(U("&บันทึก"), this);
    save->setObjectName(QStringLiteral("Button8"));
    save->OnClick = [this] { Button8Click(); };
    bar->addWidget(save);
    tools_["Button8"] = save;
    // The helper needs a command argument, but the assignment to OnClick is what gives this button
    // its action, closing the window.
    button("SpeedButton2", "เลิก", &TRef_Type::CancelClick)->OnClick = [this] { Close(); };
    bar->addStretch(1);
    root->addLayout(bar);

    auto* page = new QGridLayout;
    page->addWidget(new QLabel(U("ประเภทสินค้า"), this), 0, 0);
    name_ = new ui::TEdit(this);
    name_->setObjectName(QStringLiteral("Edit1"));
    name_->SetMaxLength(50);
    ui::SetWidthForChars(name_, 50);
    page->addWidget(name_, 0, 1);
    auto* find = new ui::TButton(U("? ค้นหา "), this);
    find->setObjectName(QStringLiteral("Button1"));
    find->OnClick = [this] { SearchClick(); };
    tools_["Button1"] = find;
    page->addWidget(find, 0, 2);
    root->addLayout(page);
    auto* list = new ui::TDBGrid(this);
    list->setObjectName(QStringLiteral("DBGrid1"));
    list->SetDataSource(&source_);
    list->SetReadOnly(true);
    list->SetColumns({{"TYPE_NAME", U("ชื่อ"), 380}});
    root->addWidget(list, 1);
    // Keeps the register's Name in step with the box while the user types.
    name_->OnChange = [this] { logic_->Name = name_->Text(); };
    name_->OnKeyPress = [save](QChar& key) {
        if (key != QChar('\r')) return;
        // Clearing the key consumes Enter, so the box does not handle it further after the focus
        // has moved to the save button.
        key = QChar(0);
        save->setFocus();
    };

    // The search panel, over the list until "กลับ".
    panel_ = new QGroupBox(this);
    panel_->setObjectName(QStringLiteral("Panel1"));
    auto* pg = new QGridLayout(panel_);
    pg->addWidget(new QLabel(U("ชื่อที่ต้องการค้นหา"), panel_), 0, 0);
    search_ = new ui::TEdit(panel_);
    search_->setObjectName(QStringLiteral("Edit2"));
    ui::SetWidthForChars(search_, 30);
    pg->addWidget(search_, 0, 1);
    auto* found = new ui::TDBGrid(panel_);
    found->setObjectName(QStringLiteral("DBGrid2"));
    // Uses the same source as the main list, so the row found by a search is still the current one
    // when the panel is hidden.
    found->SetDataSource(&source_);
    found->SetReadOnly(true);
    found->SetColumns({{"TYPE_NAME", U("ชื่อ"), 300}});
    pg->addWidget(found, 1, 0, 1, 2);
    auto* back = new ui::TButton(U("กลับ"), panel_);
    back->setObjectName(QStringLiteral("Button2"));
    back->OnClick = [this] {
        // An empty list has no row to read a name from; the name box then keeps its text and the
        // panel just closes.
        if (!logic_->List().IsEmpty())
            name_->SetText(ui::ToQString(logic_->List().FieldByName("TYPE_NAME")->AsString()));
        panel_->setVisible(false);
    };
    pg->addWidget(back, 2, 1, Qt::AlignRight);
    // Searches again after each change of the text, so the list moves without a separate search
    // button.
    search_->OnChange = [this] { logic_->Search(search_->Text()); };
    search_->OnKeyPress = [back](QChar& key) {
        if (key != QChar('\r')) return;
        key = QChar(0);
        back->setFocus();
    };
    panel_->setVisible(false);
    root->addWidget(panel_);

    source_.OnDataChange = [this](fw::TDataSource*, fw::TField*) {
        logic_->ShowRow();
        // While adding or editing, a row change must not overwrite the name being typed.
        if (!logic_->Editing()) name_->SetText(logic_->Name);
    };
    // Comes last because SetState needs the registered tools, the navigator and the name box.
    SetState();
}

void TRef_Type::FirstActivate() {
    logic_->Open();
    // Attached after Open, so the grids and the navigator meet a list that is already open.
    source_.SetDataSet(&logic_->List());
    name_->SetText(logic_->Name);
    SetState();
}

// Derives the enabled state from the register's mode, so it has to be called after a command that
// can change that mode. Save and cancel are enabled during an edit, the other buttons and the
// navigator outside it.
void TRef_Type::SetState() {
    const bool editing = logic_->Editing();
    for (const char* name : {"SpeedButton1", "SpeedButton3", "SpeedButton4", "SpeedButton11", "SpeedButton2", "Button1"})
        tools_.at(name)->setEnabled(!editing);
    tools_.at("SpeedButton6")->setEnabled(editing);
    tools_.at("Button8")->setEnabled(editing);
    navigator_->setEnabled(!editing);
    name_->SetReadOnly(!editing);
}

void TRef_Type::AddClick() {
    logic_->Add();
    name_->SetText(logic_->Name);
    SetState();
    // The focus is set after SetState, when the box has become writable.
    name_->SetFocus();
}

// The box is not refilled, because OnDataChange has already shown the current row in it.
void TRef_Type::EditClick() {
    logic_->Edit();
    SetState();
    name_->SetFocus();
}

void TRef_Type::DeleteClick() {
    logic_->Delete();
    name_->SetText(logic_->Name);
}

void TRef_Type::RefreshClick() {
    logic_->Refresh();
    name_->SetText(logic_->Name);
}

// Takes the name from the register after its Cancel, which replaces the abandoned text in the box.
void TRef_Type::CancelClick() {
    logic_->Cancel();
    name_->SetText(logic_->Name);
    SetState();
}

void TRef_Type::Button8Click() {
    logic_->Name = name_->Text();
    logic_->Save();
    // The result of the save is read from Focus: "name" sends the user back to the name box, with
    // the typed text kept and the buttons left in their editing state.
    if (logic_->Focus == "name") {
        name_->SetFocus();
        return;
    }
    name_->SetText(logic_->Name);
    SetState();
}

void TRef_Type::SearchClick() {
    // The panel is shown first, since a hidden box cannot take the keyboard focus.
    panel_->setVisible(true);
    search_->SetText(QString());
    search_->SetFocus();
}
