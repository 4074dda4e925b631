// The customer list and address-label window. See CustomerLabelsForm.h.
#include "app/reports/CustomerLabelsForm.h"

#include "app/reports/LabelSheets.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DBGrid.h"

#include <QFrame>

namespace custlbl {

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

constexpr int kWidth = 760;
constexpr int kHeight = 560;
// The top panel takes the first 132 pixels and the grid the rest of the height, 560 - 132 = 428.
constexpr int kTopHeight = 132;

} // namespace

// The controls are built before OnChanged is set, because Sync dereferences them, and the callback
// is in place before Open, so the state Open sets up can reach the window.
TCustLBL::TCustLBL(QWidget* parent) : ui::TForm(parent), logic_(std::make_unique<TCustLblLogic>()) {
    setObjectName(QStringLiteral("TCustLBL"));
    setFixedSize(kWidth, kHeight);
    BuildWindow();
    logic_->OnChanged = [this] { Sync(); };
    SetBorderStyle(ui::TFormBorderStyle::bsSingle);
    SetBorderIcons({true, true, false});
    SetLeftTop(40, 20);
    logic_->Open();
    // The grid lets go of the logic's data source before the logic closes, so it is no longer
    // attached while the data shuts down.
    CloseEvents.OnClose = [this](ui::TCloseAction&) {
        grid_->SetDataSource(nullptr);
        logic_->Close();
    };
}

// logic_ is destroyed before the QWidget base deletes its child widgets, so without this the grid
// would outlive the data source it points to.
TCustLBL::~TCustLBL() { grid_->SetDataSource(nullptr); }

void TCustLBL::BuildWindow() {
    setWindowTitle(U(" ทะเบียนลูกค้า"));
    auto* top = new QFrame(this);
    top->setObjectName(QStringLiteral("Panel1"));
    top->setFrameShape(QFrame::Panel);
    top->setGeometry(0, 0, kWidth, kTopHeight);

    radioGroup1_ = new ui::TRadioGroup(top);
    radioGroup1_->setObjectName(QStringLiteral("RadioGroup1"));
    radioGroup1_->setTitle(U("เรียงลำดับโดย"));
    radioGroup1_->SetItems(KeyTexts());
    radioGroup1_->SetColumns(3);
    radioGroup1_->setGeometry(8, 6, 360, 64);
    // The item index is cast straight to TKey, so KeyTexts must keep the enum's order: index 2 is
    // Province. The guard keeps an index written by Sync from choosing the key again.
    radioGroup1_->OnClick = [this] {
        if (syncing_) return;
        logic_->ChooseKey(static_cast<TKey>(radioGroup1_->ItemIndex()));
        if (logic_->FocusEnd()) edit2_->SetFocus();
    };
    radioGroup1_->OnEnter = [this] { logic_->ShowPickList(); };

    // Numbers are one-based and slots zero-based: button 8 goes to buttons_[7]. Sync and Button(n)
    // rely on the same mapping.
    auto button = [this, top](int n, const char* caption, int x, int y, int w, std::function<void()> click) {
        auto* b = new ui::TButton(U(caption), top);
        b->setObjectName(QStringLiteral("Button%1").arg(n));
        b->setGeometry(x, y, w, 28);
        b->OnClick = std::move(click);
        buttons_[n - 1] = b;
        return b;
    };
    edit1_ = new ui::TEdit(top);
    edit1_->setObjectName(QStringLiteral("Edit1"));
    edit1_->SetMaxLength(100);
    edit1_->setGeometry(8, 78, 240, 26);
    edit1_->OnChange = [this] {
        if (!syncing_) logic_->SetEdit1(edit1_->Text());
    };
    button(1, "เริ่มต้น", 252, 77, 80, [this] { logic_->TakeStart(); });
    edit2_ = new ui::TEdit(top);
    edit2_->setObjectName(QStringLiteral("Edit2"));
    edit2_->SetMaxLength(100);
    edit2_->setGeometry(340, 78, 240, 26);
    edit2_->OnChange = [this] {
        if (!syncing_) logic_->SetEdit2(edit2_->Text());
    };
    // Enter in the end box hands the text over once more before selecting, so Select works on
    // exactly what the box shows. The key is replaced by a null character, so Enter itself goes no
    // further.
    edit2_->OnKeyPress = [this](QChar& key) {
        if (key != QChar('\r')) return;
        key = QChar(0);
        logic_->SetEdit2(edit2_->Text());
        logic_->Select();
    };
    button(2, "สิ้นสุด", 584, 77, 80, [this] { logic_->TakeEnd(); });
    button(3, "สร้างรายงาน", 380, 10, 120, [this] { logic_->Select(); });
    button(4, "แสดงข้อมูลทั้งหมด", 504, 10, 144, [this] { logic_->ShowPickList(); });
    button(5, "แสดงเฉพาะข้อมูลที่เลือก", 504, 42, 144, [this] { logic_->ShowSelection(); });
    button(6, "พิมพ์ป้ายชื่อลูกค้า", 652, 10, 102, [this] { PreviewLabels(); });
    button(8, "รายงาน", 652, 42, 102, [this] { PreviewList(); });
    button(7, "เ&ลิก", 380, 42, 120, [this] { Close(); });

    grid_ = new ui::TDBGrid(this);
    grid_->setObjectName(QStringLiteral("DBGrid1"));
    grid_->setGeometry(0, kTopHeight, kWidth, kHeight - kTopHeight);
    grid_->SetReadOnly(true);
    grid_->SetDataSource(&logic_->GridSource());
    grid_->OnCellClick = [this] { logic_->GridClick(); };
}

// Ownership of the report moves to the preview; a null result opens nothing.
void TCustLBL::PreviewLabels() {
    if (auto r = logic_->MakeLabels()) labels::PreviewAndFree(std::move(r), this);
}

void TCustLBL::PreviewList() {
    if (auto r = logic_->MakeList()) labels::PreviewAndFree(std::move(r), this);
}

// Copies the logic's state into the controls, never the other way. While syncing_ is set, the
// change handlers ignore these writes and a nested call returns at once. Index and texts are
// written only when they differ, which leaves a box already showing the right text untouched.
void TCustLBL::Sync() {
    if (syncing_) return;
    syncing_ = true;
    const TCustLblLogic& l = *logic_;
    setWindowTitle(l.Caption());
    const int key = static_cast<int>(l.Key());
    if (radioGroup1_->ItemIndex() != key) radioGroup1_->SetItemIndex(key);
    if (edit1_->Text() != l.Edit1()) edit1_->SetText(l.Edit1());
    if (edit2_->Text() != l.Edit2()) edit2_->SetText(l.Edit2());
    edit1_->setEnabled(l.StartEnabled());
    buttons_[0]->setEnabled(l.StartEnabled());
    buttons_[1]->setText(l.Button2Caption());
    syncing_ = false;
}

} // namespace custlbl
