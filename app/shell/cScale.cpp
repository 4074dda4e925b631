// The mix groups window. See cScale.h.
#include "app/shell/cScale.h"

#include "app/shell/ListWindow.h"
#include "app/shell/myVar.h"
#include "engine/components/query/KVXQuery.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/EventGuard.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Edits mix groups, each with a code, a name and three quantity levels, while a TScaleRegister
// holds the values and decides what is valid. Typing goes from a box to the register through
// SetBox, and Fill then copies the register's values back into the boxes. Leaving the code or a
// quantity box runs a check in the register, and ReturnFocus moves the focus to the box the
// register names. The flags filling_ and returning_ keep these two paths from setting themselves
// off again. The grid follows the list outside an edit and is disabled during one.
QString U(const char* text) { return QString::fromUtf8(text); }
const char* const kDatabaseName = "d_scale";
// Enter's order while adding or editing.
const char* const kChain[] = {"PRO_MIX", "PRO_QTY1", "PRO_QTY2", "PRO_QTY3", "ATTRIB"};
} // namespace

Tfscale::Tfscale(QWidget* parent) : ui::TForm(parent) {
    setObjectName(QStringLiteral("Tfscale"));
    SetUpWindowDatabase(database_, kDatabaseName);
    // Built on database_, which therefore has to be set up first.
    logic_ = std::make_unique<products::TScaleRegister>(database_);
    SetBorderStyle(ui::TFormBorderStyle::bsSingle);
    SetBorderIcons({true, false, false});
    SetPosition(ui::TPosition::poMainFormCenter);
    BuildWindow();
    OnFirstActivate = [this] { FirstActivate(); };
    CloseEvents.OnClose = [this](ui::TCloseAction&) { CloseListWindow(source_, *logic_, database_); };
}

Tfscale::~Tfscale() { FreeListWindow(source_, logic_, database_); }

void Tfscale::BuildWindow() {
    setWindowTitle(scale_text::Caption());
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 4);
    auto* bar = new QHBoxLayout;
    auto button = [this, bar](const char* name, const char* caption, void (Tfscale::*command)()) {
        auto* b = AddToolButton(this, bar, tools_, name, caption, [this, command] { (this->*command)(); });
        return b;
    };
    button("SpeedButton1", "เ&พิ่ม", &Tfscale::AddClick);
    button("SpeedButton3", "แ&ก้ไข ", &Tfscale::EditClick);
    button("SpeedButton4", "ล&บ", &Tfscale::DeleteClick);
    button("SpeedButton11", "Refresh", &Tfscale::RefreshClick);
    button("SpeedButton6", "&ยกเลิก", &Tfscale::CancelClick);
    save_ = new ui::TButton(U("บัน&ทึก"), this);
    save_->setObjectName(QStringLiteral("Button8"));
    save_->OnClick = [this] { Button8Click(); };
    bar->addWidget(save_);
    // The command argument is there for the helper; the assignment to OnClick makes this button
    // close the window.
    button("SpeedButton2", "เลิก", &Tfscale::CancelClick)->OnClick = [this] { Close(); };
    bar->addStretch(1);
    root->addLayout(bar);

    // Creates a box and enters it in boxes_ under its column name. The loops in Fill, SetState and
    // the wiring of OnChange reach it through that entry.
    auto box = [this](const char* column, QWidget* parent, int chars) {
        auto* b = new ui::TEdit(parent);
        b->setObjectName(QString::fromLatin1(column));
        if (std::string(column) == "ATTRIB") b->SetMaxLength(40);
        ui::SetWidthForChars(b, chars);
        boxes_[column] = b;
        return b;
    };
    auto* form = new QGridLayout;
    form->addWidget(new QLabel(U("รหัสกลุ่ม"), this), 0, 0);
    form->addWidget(box("PRO_MIX", this, 5), 0, 1, Qt::AlignLeft);
    form->addWidget(new QLabel(U("ชื่อกลุ่มสินค้า"), this), 0, 2);
    form->addWidget(box("ATTRIB", this, 40), 0, 3, 1, 3);
    const char* colours[] = {"yellow", "lime", "olive"};
    // Index 0 to 2 yields the columns PRO_QTY1 to PRO_QTY3 and PRO_PRICE1 to PRO_PRICE3. The
    // groups start at grid columns 0, 2 and 4 and are two columns wide.
    for (int i = 0; i < 3; ++i) {
        auto* level = new QGroupBox(U("ระดับที่ %1").arg(i + 1), this);
        auto* lg = new QGridLayout(level);
        lg->addWidget(new QLabel(U("จำนวน >= "), level), 0, 0);
        ui::TEdit* qty = box(("PRO_QTY" + std::to_string(i + 1)).c_str(), level, 8);
        qty->setStyleSheet(QStringLiteral("background-color: %1;").arg(QLatin1String(colours[i])));
        lg->addWidget(qty, 0, 1);
        auto* priceCaption = new QLabel(U("ราคา"), level);
        ui::TEdit* price = box(("PRO_PRICE" + std::to_string(i + 1)).c_str(), level, 8);
        // The group's own prices are kept, never shown.
        priceCaption->setVisible(false);
        price->setVisible(false);
        // The hidden price boxes stay in boxes_, so Fill still writes the register's values into
        // them.
        price->setEnabled(false);
        lg->addWidget(priceCaption, 1, 0);
        lg->addWidget(price, 1, 1);
        form->addWidget(level, 1, i * 2, 1, 2);
    }
    root->addLayout(form);
    grid_ = new ui::TDBGrid(this);
    grid_->setObjectName(QStringLiteral("DBGrid1"));
    grid_->SetDataSource(&source_);
    grid_->SetReadOnly(true);
    grid_->SetColumns({{"PRO_MIX", U("รหัสกลุ่ม"), 80},
                       {"PRO_QTY1", U("จำนวน >= "), 90},
                       {"PRO_QTY2", U("จำนวน >="), 90},
                       {"PRO_QTY3", U("จำนวน >="), 90},
                       {"ATTRIB", U("ชื่อกลุ่มสินค้า"), 260}});
    grid_->setMinimumHeight(200);
    root->addWidget(grid_, 1);

    for (auto& [column, b] : boxes_) {
        const std::string c = column;
        b->OnChange = [this, c, b] {
            // Text set by Fill is not user input. Without this test it would go back to the
            // register and call Fill again from within Fill.
            if (filling_) return;
            logic_->SetBox(c, b->Text());
            // Refills the whole form, so a value the register has changed in response to the input
            // becomes visible at once.
            Fill();
        };
    }
    const int chain = static_cast<int>(sizeof(kChain) / sizeof(kChain[0]));
    for (int i = 0; i < chain; ++i) {
        const std::string c = kChain[i];
        // An empty name marks the end of the chain: after ATTRIB, Enter goes to the save button.
        const std::string next = i + 1 < chain ? kChain[i + 1] : "";
        boxes_.at(c)->OnKeyPress = [this, next](QChar& key) {
            if (key != QChar('\r')) return;
            // Enter is consumed before the mode is tested, so it does nothing in a box while the
            // window is just showing rows.
            key = QChar(0);
            if (!logic_->Editing()) return;
            if (next.empty())
                save_->setFocus();
            else
                boxes_.at(next)->SetFocus();
        };
    }
    boxes_.at("PRO_MIX")->OnExit = [this] {
        // Skips the check when the exit was caused by ReturnFocus itself, and outside an edit.
        if (returning_ || !logic_->Editing()) return;
        logic_->CodeExit();
        // CodeExit can change whether saving is allowed, so the button is updated before deciding
        // whether the user must go back.
        save_->setEnabled(logic_->SaveEnabled());
        if (!logic_->SaveEnabled()) ReturnFocus();
    };
    for (int n = 1; n <= 3; ++n) {
        boxes_.at("PRO_QTY" + std::to_string(n))->OnExit = [this, n] {
            if (returning_ || !logic_->Editing()) return;
            // LevelExit stands first, so it runs for the three levels alike. Levels 2 and 3 move
            // the focus just when it returns false; level 1 goes on to the box named by the
            // register in either case.
            if (!logic_->LevelExit(n) || n == 1) ReturnFocus();
        };
    }
    source_.OnDataChange = [this](fw::TDataSource*, fw::TField*) {
        // During an edit the register holds typed values, which showing the current row would
        // replace.
        if (logic_->Editing()) return;
        logic_->ShowRow();
        Fill();
    };
    // Needs the buttons, boxes and grid created above.
    SetState();
}

void Tfscale::FirstActivate() {
    logic_->Open();
    source_.SetDataSet(&logic_->List());
    Fill();
    SetState();
}

// Copies the register's values into the boxes, with filling_ set so that their OnChange handlers
// ignore it.
void Tfscale::Fill() {
    filling_ = true;
    for (auto& [column, b] : boxes_) b->SetText(logic_->Box(column));
    filling_ = false;
}

void Tfscale::SetState() {
    const bool editing = logic_->Editing();
    for (const char* name : {"SpeedButton1", "SpeedButton3", "SpeedButton4", "SpeedButton11", "SpeedButton2"})
        tools_.at(name)->setEnabled(!editing);
    tools_.at("SpeedButton6")->setEnabled(editing);
    // Saving needs both an edit and the register's consent, so a refused code keeps the button
    // disabled.
    save_->setEnabled(editing && logic_->SaveEnabled());
    // Keeps the user from moving to another row in the middle of an edit.
    grid_->setEnabled(!editing);
    for (auto& [column, b] : boxes_) b->SetReadOnly(!editing);
}

// Schedules the move instead of making it. The timer is bound to this window, so Qt drops the call
// if the window is destroyed first.
void Tfscale::ReturnFocus() {
    // Moving the focus from inside a box's exit would fight the move under way: it is done once
    // that move is over, and the box passed through on the way runs no exit check.
    QTimer::singleShot(0, this, [this] {
        ui::RunGuarded([&] {
            returning_ = true;
            ApplyFocus();
            returning_ = false;
        });
        // Clears the flag also when the guarded block ended before its own reset; left set, it
        // would switch off the exit checks.
        returning_ = false;
    });
}

void Tfscale::ApplyFocus() {
    const std::string f = logic_->Focus();
    // A name that matches no box, such as an empty one, leaves the focus where it is.
    if (auto it = boxes_.find(f); it != boxes_.end()) it->second->SetFocus();
}

void Tfscale::AddClick() {
    logic_->Add();
    // The new values are shown first, then the boxes are unlocked, and last the focus goes to the
    // box the register names.
    Fill();
    SetState();
    ApplyFocus();
}

// No Fill is needed, because the boxes already show the current row.
void Tfscale::EditClick() {
    logic_->Edit();
    SetState();
    ApplyFocus();
}

void Tfscale::DeleteClick() {
    logic_->Delete();
    Fill();
}

void Tfscale::RefreshClick() {
    logic_->Refresh();
    Fill();
}

void Tfscale::CancelClick() {
    logic_->Cancel();
    Fill();
    SetState();
}

void Tfscale::Button8Click() {
    // When the register refuses the save, the boxes and buttons are left as they are and the edit
    // continues with the typed values.
    if (logic_->Save()) {
        Fill();
        SetState();
    }
}
