// The register window. See RegisterForm.h.
#include "app/registers/RegisterForm.h"

#include "platform/report/Report.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrid.h"

#include <QFrame>
#include <QLabel>

#include <algorithm>

namespace registers {

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

struct ToolDef {
    TRegButton Id;
    const char* Name;
    const char* Caption;
    const char* Hint;  // null: the caption without "&"
};

// Left to right; the navigator stands after Refresh.
const ToolDef kTools[] = {
    {TRegButton::Add, "SpeedButton1", "เ&พิ่ม", "เพิ่มข้อมูล"},
    {TRegButton::Edit, "SpeedButton3", "แ&ก้ไข", nullptr},
    {TRegButton::Delete, "SpeedButton4", "ล&บ", nullptr},
    {TRegButton::Refresh, "SpeedButton11", "Refresh", nullptr},
    {TRegButton::Cancel, "SpeedButton6", "&ยกเลิก", nullptr},
    {TRegButton::Save, "SpeedButton8", "บัน&ทึก", nullptr},
    {TRegButton::Envelope, "SpeedButton9", "ซอง จม.", "พิมพ์ซอง"},
    {TRegButton::Close, "SpeedButton2", "เ&ลิก", "เลิกการทำงาน"},
};

constexpr int kToolTop = 4;
constexpr int kToolMinWidth = 48;
constexpr int kToolHeight = 30;
constexpr int kNavigatorWidth = 96;
constexpr int kLabelLeft = 10;
constexpr int kBoxHeight = 22;

} // namespace

// BuildWindow runs before OnChanged and OnFocus are attached, so the logic cannot call into
// widgets that do not exist yet. BuildWindow itself needs logic_, which the initialiser list has
// already made: the boxes, captions and search columns come from its Config().
TRegisterForm::TRegisterForm(const TRegisterConfig& config, QWidget* parent)
    : ui::TForm(parent), logic_(std::make_unique<TRegisterLogic>(config)) {
    setObjectName(config.ClassName);
    setWindowTitle(config.Caption);
    setFixedSize(kClientWidth, kClientHeight);
    BuildWindow();
    logic_->OnChanged = [this] { Sync(); };
    logic_->OnFocus = [this](const std::string& box) { FocusBox(box); };
    // A fixed frame with the window menu and minimise, centred in the frame's area.
    SetBorderStyle(ui::TFormBorderStyle::bsSingle);
    SetBorderIcons({true, true, false});
    SetPosition(ui::TPosition::poScreenCenter);
    // The navigator gets its data source only once FirstActivate has opened the table. The closing
    // Sync sets the navigator's enabled state from the logic again after it has been attached.
    OnFirstActivate = [this] {
        logic_->FirstActivate();
        navigator_->SetDataSource(&logic_->DataSource1());
        Sync();
    };
    CloseEvents.OnClose = [this](ui::TCloseAction&) { logic_->Close(); };
}

// logic_ is a member and is destroyed right after this body, while the widgets are Qt children
// that the base class deletes later. Without the detaching, the navigator and the grid would for a
// while point to a data source that is gone.
TRegisterForm::~TRegisterForm() {
    // The widgets that watch the logic's data source go first.
    navigator_->SetDataSource(nullptr);
    grid_->SetDataSource(nullptr);
}

// Sync must come last: it uses the navigator, the "?" button and the search panel's widgets
// without null checks, and each of the three builders makes some of them.
void TRegisterForm::BuildWindow() {
    BuildToolbar();
    BuildRecordView();
    BuildSearchPanel();
    Sync();
}

void TRegisterForm::BuildToolbar() {
    // Each button as wide as its caption needs (at least kToolMinWidth), left to right.
    int left = 2;
    // `left` carries the running position. With every button at the minimum width of 48 they start
    // at 2, 51, 100 and 149, the navigator at 198 and Cancel at 198 + 96 + 2 = 296. The navigator
    // is not in kTools; it is put in just before Cancel, so moving Cancel in the table moves the
    // navigator too.
    for (const ToolDef& t : kTools) {
        if (t.Id == TRegButton::Cancel) {
            navigator_ = new ui::TDBNavigator(this);
            navigator_->setObjectName(QStringLiteral("DBNavigator1"));
            navigator_->SetVisibleButtons({ui::nbFirst, ui::nbPrior, ui::nbNext, ui::nbLast});
            navigator_->setGeometry(left, kToolTop, kNavigatorWidth, kToolHeight);
            left += kNavigatorWidth + 2;
        }
        auto* b = new ui::TSpeedButton(this);
        b->setObjectName(QString::fromLatin1(t.Name));
        const QString caption = U(t.Caption);
        b->setText(caption);
        b->setToolTip(t.Hint ? U(t.Hint) : QString(caption).remove(QLatin1Char('&')));
        const int width = std::max(kToolMinWidth, b->minimumSizeHint().width());
        b->setGeometry(left, kToolTop, width, kToolHeight);
        left += width + 1;
        buttons_[t.Id] = b;
    }
    // Capturing `l` by reference binds to the logic object and not to this local name, so the
    // handlers stay valid after the method returns, for as long as logic_ lives. They need no Sync
    // of their own, since the commands report back through OnChanged.
    TRegisterLogic& l = *logic_;
    buttons_[TRegButton::Add]->OnClick = [&l] { l.Add(); };
    buttons_[TRegButton::Edit]->OnClick = [&l] { l.Edit(); };
    buttons_[TRegButton::Delete]->OnClick = [&l] { l.Delete(); };
    buttons_[TRegButton::Refresh]->OnClick = [&l] { l.Refresh(); };
    buttons_[TRegButton::Cancel]->OnClick = [&l] { l.Cancel(); };
    buttons_[TRegButton::Save]->OnClick = [&l] { l.Save(); };
    buttons_[TRegButton::Envelope]->OnClick = [this] { PreviewEnvelope(); };
    buttons_[TRegButton::Close]->OnClick = [this] { Close(); };
}

// Makes one widget per box definition. Edits go into edits_ under the box name; the credit list is
// kept apart in credit_, a single pointer, so a register can have one Credit box at most. Sync and
// FocusBox treat the two kinds separately for that reason.
void TRegisterForm::BuildRecordView() {
    const TRegisterConfig& c = logic_->Config();
    for (const TBoxDef& d : c.Boxes) {
        QWidget* box = nullptr;
        if (d.Kind == TBoxKind::Credit) {
            credit_ = new ui::TComboBox(this);
            credit_->SetItems(CreditTerms());
            credit_->SetMaxLength(d.MaxLength);
            // Text set by Sync comes from the logic, so syncing_ keeps it from being written back.
            // The handlers copy the name and the Next target instead of holding on to the loop's
            // `d`.
            credit_->OnChange = [this, name = d.Name] {
                if (!syncing_) logic_->SetBox(name, credit_->Text());
            };
            credit_->OnKeyPress = [this, next = d.Next](QChar& key) {
                // Enter is replaced by a null character before the focus moves, so no carriage
                // return is handed back to the control.
                if (key == QChar('\r')) {
                    key = QChar(0);
                    FocusBox(next);
                }
            };
            // Closing the list moves on to the next box just as Enter does.
            credit_->OnCloseUp = [this, next = d.Next] { FocusBox(next); };
            box = credit_;
        } else {
            auto* e = new ui::TEdit(this);
            e->SetMaxLength(d.MaxLength);
            e->OnChange = [this, e, name = d.Name] {
                if (!syncing_) logic_->SetBox(name, e->Text());
            };
            e->OnKeyPress = [this, next = d.Next](QChar& key) {
                if (key == QChar('\r')) {
                    key = QChar(0);
                    FocusBox(next);
                }
            };
            // Attached in every mode; LeaveCodeBox itself returns at once unless a record is being
            // added.
            if (d.Name == c.CodeBox) e->OnExit = [this] { logic_->LeaveCodeBox(); };
            edits_[d.Name] = e;
            box = e;
        }
        box->setObjectName(QString::fromStdString(d.Name));
        box->setGeometry(d.Left, d.Top, d.Width, kBoxHeight);
        // A hidden box is still created and entered in edits_, so it keeps following the logic's
        // text like the others; it only cannot be seen or focused.
        box->setVisible(d.Visible);
        box->setEnabled(d.Visible);
        if (!d.Label.isEmpty()) {
            auto* label = new QLabel(d.Label, this);
            // A visible label fills the room from x = 10 to 4 pixels before its box: for a box at
            // 110 it is 110 - 10 - 4 = 96 wide.
            label->setGeometry(d.Visible ? kLabelLeft : d.Left - 90, d.Top, d.Visible ? d.Left - kLabelLeft - 4 : 86,
                               kBoxHeight);
            label->setVisible(d.Visible);
        }
        if (!d.Note.isEmpty()) {
            auto* note = new QLabel(d.Note, this);
            note->setGeometry(d.Left + d.Width + 8, d.Top, 160, kBoxHeight);
        }
        // The search button is made only when the loop meets the name box. Sync uses bitBtn1_
        // unchecked, so NameBox must name one of the register's Boxes.
        if (d.Name == c.NameBox) {
            bitBtn1_ = new ui::TButton(QStringLiteral("?"), this);
            bitBtn1_->setObjectName(QStringLiteral("BitBtn1"));
            bitBtn1_->setGeometry(d.Left + d.Width + 6, d.Top, bitBtn1_->minimumSizeHint().width(), kBoxHeight + 2);
            bitBtn1_->OnClick = [this] { logic_->OpenSearch(); };
        }
    }
}

void TRegisterForm::BuildSearchPanel() {
    const TRegisterConfig& c = logic_->Config();
    panel3_ = new QFrame(this);
    panel3_->setObjectName(QStringLiteral("Panel3"));
    panel3_->setFrameShape(QFrame::Panel);
    panel3_->setFrameShadow(QFrame::Raised);
    panel3_->setAutoFillBackground(true);
    // With the default column widths this is 105 + 252 + 60 = 417.
    const int width = c.CodeWidth + c.NameWidth + 60;
    panel3_->setGeometry(c.SearchLeft, c.SearchTop, width, 300);
    radioGroup1_ = new ui::TRadioGroup(panel3_);
    radioGroup1_->setObjectName(QStringLiteral("RadioGroup1"));
    radioGroup1_->setTitle(U("  ค้นหาโดย  "));
    radioGroup1_->SetItems({U("รหัส"), U("ชื่อ")});
    radioGroup1_->SetColumns(2);
    radioGroup1_->setGeometry(8, 4, 180, 60);
    // ChooseSearch also moves the focus to the search box, so the guard keeps Sync's SetItemIndex
    // from causing that.
    radioGroup1_->OnClick = [this] {
        if (!syncing_) logic_->ChooseSearch(radioGroup1_->ItemIndex());
    };
    label45_ = new QLabel(panel3_);
    label45_->setObjectName(QStringLiteral("Label45"));
    label45_->setGeometry(196, 10, width - 204, 20);
    edit101_ = new ui::TEdit(panel3_);
    edit101_->setObjectName(QStringLiteral("Edit101"));
    edit101_->SetMaxLength(80);
    edit101_->setGeometry(196, 34, width - 260, kBoxHeight);
    edit101_->OnChange = [this] {
        if (!syncing_) logic_->SetSearchText(edit101_->Text());
    };
    edit101_->OnKeyPress = [this](QChar& key) {
        if (key == QChar('\r')) {
            key = QChar(0);
            // The text is handed over once more before searching, so SearchOk works with what the
            // box shows now.
            logic_->SetSearchText(edit101_->Text());
            logic_->SearchOk();
        }
    };
    bitBtn4_ = new ui::TButton(QStringLiteral("OK"), panel3_);
    bitBtn4_->setObjectName(QStringLiteral("BitBtn4"));
    const int okWidth = bitBtn4_->minimumSizeHint().width();
    bitBtn4_->setGeometry(width - okWidth - 8, 33, okWidth, kBoxHeight + 2);
    // Replaces the provisional width once the OK button has been measured. With a panel of 417 and
    // a button of 75 the box is 130 wide and ends at 326; the button starts at 334, leaving a gap
    // of 8.
    edit101_->resize(width - 196 - okWidth - 16, kBoxHeight);
    bitBtn4_->OnClick = [this] {
        logic_->SetSearchText(edit101_->Text());
        logic_->SearchOk();
    };
    grid_ = new ui::TDBGrid(panel3_);
    grid_->setObjectName(QStringLiteral("DBGrid1"));
    grid_->setGeometry(8, 70, width - 16, 222);
    grid_->SetReadOnly(true);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The grid uses the same data source as the navigator, so choosing a row here moves the
    // register's current record, and the boxes behind the panel follow.
    grid_->SetDataSource(&logic_->DataSource1());
    grid_->SetColumns({{c.KeyColumn, c.CodeTitle, c.CodeWidth}, {c.NameColumn, c.NameTitle, c.NameWidth}});
    grid_->OnCellClick = [this] { logic_->GridClick(); };
    // From here on only Sync shows or hides the panel, following SearchShown().
    panel3_->setVisible(false);
}

// Searches all child widgets by object name and gives null when there is none. Box names must
// therefore differ from the fixed names used in this window, such as "Edit101" or "Panel3".
QWidget* TRegisterForm::BoxWidget(const std::string& name) const {
    return findChild<QWidget*>(QString::fromStdString(name));
}

// Null for Navigator and Search, which are TRegButton values without an entry in buttons_.
ui::TSpeedButton* TRegisterForm::Button(TRegButton button) const {
    auto it = buttons_.find(button);
    return it == buttons_.end() ? nullptr : it->second;
}

// Serves both the Enter chain and the logic's OnFocus. "Edit101" is tested first because the
// search box is not in edits_; an unknown or empty name leaves the focus where it is.
void TRegisterForm::FocusBox(const std::string& name) {
    if (name == "Edit101") {
        edit101_->SetFocus();
        return;
    }
    if (credit_ && credit_->objectName().toStdString() == name) {
        credit_->SetFocus();
        return;
    }
    auto it = edits_.find(name);
    if (it != edits_.end()) it->second->SetFocus();
}

// Copies state one way, from logic to widgets. While syncing_ is set the change handlers write
// nothing back and a nested call returns at once. Texts and the radio index are set only when they
// differ, so the box being typed in is not rewritten on every update.
void TRegisterForm::Sync() {
    if (syncing_) return;
    syncing_ = true;
    const TRegisterLogic& l = *logic_;
    for (auto& [name, edit] : edits_) {
        if (edit->Text() != l.Box(name)) edit->SetText(l.Box(name));
        edit->SetReadOnly(l.BoxReadOnly(name));
    }
    if (credit_) {
        const std::string name = credit_->objectName().toStdString();
        if (credit_->Text() != l.Box(name)) credit_->SetText(l.Box(name));
    }
    for (auto& [id, button] : buttons_) button->setEnabled(l.Enabled(id));
    navigator_->setEnabled(l.Enabled(TRegButton::Navigator));
    bitBtn1_->setEnabled(l.Enabled(TRegButton::Search));
    panel3_->setVisible(l.SearchShown());
    // The panel shares its parent with the record boxes and lies over them, so it has to be
    // brought to the front.
    if (l.SearchShown()) panel3_->raise();
    if (radioGroup1_->ItemIndex() != l.SearchIndex()) radioGroup1_->SetItemIndex(l.SearchIndex());
    label45_->setText(l.SearchLabel());
    if (edit101_->Text() != l.SearchText()) edit101_->SetText(l.SearchText());
    syncing_ = false;
}

// Envelope() runs the address query for the current row on each call, so the preview never shows
// the row of an earlier one.
void TRegisterForm::PreviewEnvelope() { logic_->Envelope().Preview(this); }

} // namespace registers
