// The product register window. See cRef_Part_Pict.h.
#include "app/shell/cRef_Part_Pict.h"

#include "app/data/QuorSchema.h"
#include "app/reports/LabelSheets.h"
#include "app/shell/ListWindow.h"
#include "app/shell/myVar.h"
#include "engine/components/query/KVXQuery.h"
#include "platform/report/BarcodeWidget.h"
#include "platform/report/Picture.h"
#include "platform/ui/UiText.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/EventGuard.h"
#include "platform/ui/PageControl.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

const char* const kDatabaseName = "d_partpict";
// Runs parallel to kPrices: the quantity in SCALE2 belongs to the price in PRO_SP2. The logic
// numbers these levels from 1, so level n is index n - 1 here.
const char* const kThresholds[] = {"SCALE1", "SCALE2", "SCALE3", "SCALE4", "SCALE5"};
const char* const kPrices[] = {"PRO_SPRICE", "PRO_SP2", "PRO_SP3", "PRO_SP4", "PRO_SP5"};
// Entry i shares its line on the form with groupLabels_[i], whose text is the logic's GroupLabel(i
// + 1).
const char* const kMixPrices[] = {"PRICE1_MIX", "PRICE2_MIX", "PRICE3_MIX"};

// The order Enter walks while adding or editing; the group list sits between price 5 and mix
// price 1.
const char* const kEnterChain[] = {"PRO_NO",     "PRO_NAME",   "PRO_UNIT",   "PRO_GROUP",  "ATTRIB",
                                   "PRO_BPRICE", "SCALE1",     "PRO_SPRICE", "SCALE2",     "PRO_SP2",
                                   "SCALE3",     "PRO_SP3",    "SCALE4",     "PRO_SP4",    "SCALE5",
                                   "PRO_SP5",    "PRO_MIX",    "PRICE1_MIX", "PRICE2_MIX", "PRICE3_MIX",
                                   "TAX_RATE",   "CUT_STOCK",  "PRO_RORDER"};

const QSize kPictureSize(180, 135);

} // namespace

TRef_Part_Pict::TRef_Part_Pict(QWidget* parent) : ui::TForm(parent) {
    setObjectName(QStringLiteral("TRef_Part_Pict"));
    SetUpWindowDatabase(database_, kDatabaseName);
    // Must exist before BuildWindow, which ends with SetState and so already asks the logic for
    // its mode.
    logic_ = std::make_unique<products::TProductRegister>(database_, ProgramState().AppPath);
    // The way back from the logic to the form: it reports a change, and Fill copies its values
    // into the boxes. Fill does not switch the toolbar; the handlers call SetState for that.
    logic_->OnChanged = [this] { Fill(); };
    // The label sheets read the boxes as they stand when the button is pressed.
    auto sheet = [this](labels::TSheetKind kind) {
        labels::PreviewAndFree(labels::MakeBarcodeSheet(kind, {logic_->Box("PRO_NO"), logic_->Box("PRO_NAME"),
                                                               logic_->Box("PRO_SPRICE")}),
                               this);
    };
    logic_->OnPrintEan13 = [sheet] { sheet(labels::TSheetKind::Ean13); };
    logic_->OnPrintCode39 = [sheet] { sheet(labels::TSheetKind::Code39); };
    SetBorderStyle(ui::TFormBorderStyle::bsSingle);
    SetBorderIcons({true, true, false});
    SetLeftTop(2, 2);
    BuildWindow();
    // The product list is opened on first activation, so constructing the window only builds its
    // controls.
    OnFirstActivate = [this] { FirstActivate(); };
    CloseEvents.OnClose = [this](ui::TCloseAction&) { CloseListWindow(source_, *logic_, database_); };
}

TRef_Part_Pict::~TRef_Part_Pict() { FreeListWindow(source_, logic_, database_); }

void TRef_Part_Pict::BuildWindow() {
    setWindowTitle(product_text::Caption());
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 4);
    root->setSpacing(4);

    // The toolbar.
    auto* bar = new QHBoxLayout;
    // Each button is filed in tools_ under its name, and SetState fetches it there with at(),
    // which throws for a name that was never added.
    auto speed = [this, bar](const char* name, const char* caption, void (TRef_Part_Pict::*command)()) {
        auto* b = AddToolButton(this, bar, tools_, name, caption, [this, command] { (this->*command)(); });
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        return b;
    };
    speed("SpeedButton1", "เ&พิ่ม", &TRef_Part_Pict::SpeedButton1Click);
    speed("SpeedButton9", "เพิ่ม COPY", &TRef_Part_Pict::SpeedButton9Click);
    speed("SpeedButton3", "แ&ก้ไข", &TRef_Part_Pict::SpeedButton3Click);
    speed("SpeedButton4", "&ลบ", &TRef_Part_Pict::SpeedButton4Click);
    speed("SpeedButton7", "รูป", &TRef_Part_Pict::SpeedButton7Click);
    speed("SpeedButton11", "Refresh", &TRef_Part_Pict::SpeedButton11Click);
    navigator_ = new ui::TDBNavigator(this);
    navigator_->setObjectName(QStringLiteral("DBNavigator1"));
    navigator_->SetVisibleButtons({ui::nbFirst, ui::nbPrior, ui::nbNext, ui::nbLast});
    navigator_->SetDataSource(&source_);
    bar->addWidget(navigator_);
    tools_["DBNavigator1"] = navigator_;
    speed("SpeedButton6", "&ยกเลิก", &TRef_Part_Pict::SpeedButton6Click);
    save_ = new ui::TButton(U("บัน&ทึก"), this);
    save_->setObjectName(QStringLiteral("Button8"));
    save_->OnClick = [this] { Button8Click(); };
    bar->addWidget(save_);
    // The cancel command only satisfies the helper's signature. OnClick is replaced at once, so
    // this button closes the window and cancels nothing.
    speed("SpeedButton2", "เลิก", &TRef_Part_Pict::SpeedButton6Click)->OnClick = [this] { Close(); };
    bar->addStretch(1);
    root->addLayout(bar);

    pages_ = new ui::TPageControl(this);
    pages_->setObjectName(QStringLiteral("PageControl1"));
    ui::TTabSheet* entry = pages_->AddPage(QStringLiteral("TabSheet1"), U("สินค้า"));
    ui::TTabSheet* search = pages_->AddPage(QStringLiteral("TabSheet2"), U("ค้นหา"));
    ui::TTabSheet* pictures = pages_->AddPage(QStringLiteral("TabSheet3"), U("รูป"));
    // With the tabs hidden, pages change only through SetActivePageIndex: 0 is the entry page, 1
    // the search page, 2 the picture page.
    pages_->SetTabsVisible(false);
    root->addWidget(pages_, 1);

    // The entry page.
    auto* grid = new QGridLayout(entry);
    grid->setVerticalSpacing(2);
    // Every box made here lands in boxes_, and that alone connects it to Fill, to SetState and to
    // the typing handler set further down.
    auto box = [this](const char* column, QWidget* parent) {
        auto* b = new ui::TEdit(parent);
        b->setObjectName(QString::fromLatin1(column));
        const int size = quordata::ColumnSize("product", column);
        // The product code is held to 13 characters whatever the column allows; the other boxes
        // take the column's size as their limit.
        b->SetMaxLength(std::string(column) == "PRO_NO" ? 13 : size);
        // The width follows the column size up to 40 characters: a size of 25 gives 25 and a size
        // of 80 gives 40. A size of 0 or less gives 10.
        ui::SetWidthForChars(b, size > 0 ? std::min(size, 40) : 10);
        boxes_[column] = b;
        return b;
    };
    int row = 0;
    // Captures row by reference and advances it once, after both the label and the box have been
    // placed on the same grid row.
    auto line = [&](const char* caption, const char* column) {
        grid->addWidget(new QLabel(U(caption), entry), row, 0);
        grid->addWidget(box(column, entry), row++, 1, Qt::AlignLeft);
    };
    {
        grid->addWidget(new QLabel(U("รหัส"), entry), row, 0);
        auto* code = new QHBoxLayout;
        code->addWidget(box("PRO_NO", entry));
        auto* find = new ui::TSpeedButton(entry);
        find->setObjectName(QStringLiteral("SpeedButton5"));
        find->setText(QStringLiteral("?"));
        find->OnClick = [this] { SpeedButton5Click(); };
        // Filed with the toolbar buttons so that SetState switches the search off during an edit.
        tools_["SpeedButton5"] = find;
        code->addWidget(find);
        code->addWidget(new QLabel(U("( ไม่เกิน 13 หลัก )"), entry));
        code->addStretch(1);
        grid->addLayout(code, row++, 1);
    }
    line("ชื่อ", "PRO_NAME");
    line("หน่วยนับ", "PRO_UNIT");
    line("กลุ่มสินค้า", "PRO_GROUP");
    line("SN:", "ATTRIB");
    line("ราคาซื้อ", "PRO_BPRICE");

    auto* levels = new QGroupBox(U("การขายแบบมีจำนวน"), entry);
    auto* lg = new QGridLayout(levels);
    lg->setVerticalSpacing(2);
    for (int i = 0; i < 5; ++i) {
        lg->addWidget(new QLabel(U("จำนวน >="), levels), i, 0);
        lg->addWidget(box(kThresholds[i], levels), i, 1);
        lg->addWidget(new QLabel(U("ราคาขาย"), levels), i, 2);
        lg->addWidget(box(kPrices[i], levels), i, 3);
    }
    grid->addWidget(levels, row++, 0, 1, 2);

    auto* mix = new QGroupBox(U("การขายแบบคละชิ้น"), entry);
    auto* mg = new QGridLayout(mix);
    mg->setVerticalSpacing(2);
    mg->addWidget(new QLabel(U("รหัสกลุ่มสินค้าแบบคละชิ้น"), mix), 0, 0, 1, 2);
    group_ = new ui::TComboBox(mix);
    group_->setObjectName(QStringLiteral("PRO_MIX"));
    group_->SetMaxLength(3);
    mg->addWidget(group_, 0, 2);
    for (int i = 0; i < 3; ++i) {
        // The zero is a first text only; Fill replaces it with the label for the product's group.
        groupLabels_[i] = new QLabel(U("จำนวน >= 0"), mix);
        groupLabels_[i]->setObjectName(QStringLiteral("GroupLevel%1").arg(i + 1));
        mg->addWidget(groupLabels_[i], i + 1, 0);
        mg->addWidget(new QLabel(U("ราคา"), mix), i + 1, 1);
        mg->addWidget(box(kMixPrices[i], mix), i + 1, 2);
    }
    grid->addWidget(mix, row++, 0, 1, 2);
    line("อัตราภาษี %", "TAX_RATE");
    line("ตัด Stock 0=ไม่ 1= ตัด", "CUT_STOCK");
    line("จำนวนต่ำสุดที่ต้องสั่งซื้อ", "PRO_RORDER");

    // The right column: picture, stock, barcode, labels.
    auto* side = new QVBoxLayout;
    picture_ = new QLabel(entry);
    picture_->setObjectName(QStringLiteral("Image1"));
    picture_->setFixedSize(kPictureSize);
    picture_->setFrameShape(QFrame::Box);
    // Stretches the picture to the whole fixed label, so a picture of other proportions than 180 x
    // 135 looks distorted.
    picture_->setScaledContents(true);
    side->addWidget(picture_);
    auto* pictRow = new QHBoxLayout;
    pictRow->setSpacing(8);
    pictRow->addWidget(new QLabel(U("รหัสรูป"), entry));
    pictureName_ = new QLabel(entry);
    pictureName_->setObjectName(QStringLiteral("PictureName"));
    pictRow->addWidget(pictureName_, 1);
    side->addLayout(pictRow);
    auto* stockRow = new QHBoxLayout;
    stockRow->setSpacing(8);
    stockRow->addWidget(new QLabel(U("จำนวนที่มี"), entry));
    stock_ = new QLabel(entry);
    stock_->setObjectName(QStringLiteral("StockOnHand"));
    stockRow->addWidget(stock_, 1);
    side->addLayout(stockRow);
    barcode_ = new report::BarcodeWidget(entry);
    barcode_->setObjectName(QStringLiteral("Ean1"));
    barcode_->SetSymbology(report::Symbology::Ean13);
    barcode_->setFixedSize(180, 80);
    side->addWidget(barcode_);
    autoDigit_ = new ui::TRadioGroup(entry);
    autoDigit_->setObjectName(QStringLiteral("RadioGroup1"));
    autoDigit_->setTitle(U(" กำหนดรหัสหลักที่ 13 อัตโนมัติ"));
    autoDigit_->SetItems({U("ไม่กำหนด"), U("กำหนดอัตโนมัติ")});
    // Set before OnClick is assigned, so choosing the initial item cannot reach the handler. Index
    // 0 leaves the automatic digit off, index 1 turns it on.
    autoDigit_->SetItemIndex(0);
    autoDigit_->OnClick = [this] { logic_->AutoCheckDigit = autoDigit_->ItemIndex() == 1; };
    side->addWidget(autoDigit_);
    auto* ean = new ui::TButton(U("พิมพ์บาร์โค๊ด รหัส EAN 13"), entry);
    ean->setObjectName(QStringLiteral("Button1"));
    ean->OnClick = [this] { Button1Click(); };
    tools_["Button1"] = ean;
    side->addWidget(ean);
    auto* other = new ui::TButton(U("พิมพ์บาร์โค๊ด อื่น ๆ"), entry);
    other->setObjectName(QStringLiteral("Button3"));
    other->OnClick = [this] { Button3Click(); };
    tools_["Button3"] = other;
    side->addWidget(other);
    side->addStretch(1);
    // By now row counts the grid rows used on the left, 11 of them, so the side column runs along
    // the full height of the entry fields.
    grid->addLayout(side, 0, 2, row, 1);
    grid->setColumnStretch(1, 1);

    // Typing, Enter and leaving the boxes.
    for (auto& [column, b] : boxes_) {
        // The handler outlives this loop and needs its own copy of the name; a structured binding
        // cannot portably be captured directly.
        const std::string c = column;
        b->OnChange = [this, c, b] {
            // Passes on only what the user types. Without the filling_ test, every SetText in Fill
            // would be sent back to the logic as if it were input.
            if (!filling_) logic_->SetBox(c, b->Text());
        };
    }
    const int chain = static_cast<int>(sizeof(kEnterChain) / sizeof(kEnterChain[0]));
    for (int i = 0; i < chain; ++i) {
        const std::string c = kEnterChain[i];
        // The group list is a combo box and not in boxes_, so at() would throw for it. It stays in
        // the chain as the target of Enter in PRO_SP5.
        if (c == "PRO_MIX") continue;
        // The last box, PRO_RORDER, has no successor and gets the name "save", which FocusBox
        // takes as the save button.
        const std::string next = i + 1 < chain ? kEnterChain[i + 1] : "save";
        boxes_.at(c)->OnKeyPress = [this, c, next](QChar& key) {
            if (key != QChar('\r')) return;
            key = QChar(0);
            // Handled before the mode test, so Enter on the code reaches the logic while viewing
            // too. The barcode is then drawn from the logic's code, not from the text of the box.
            if (c == "PRO_NO") {
                logic_->CodeEnter();
                barcode_->SetCode(logic_->Box("PRO_NO"));
            }
            // Outside an edit Enter does not walk the chain. Only PRO_RORDER, the one box still
            // open for typing then, sends the focus on, to PRO_NAME.
            if (!logic_->Editing()) {
                if (c == "PRO_RORDER") FocusBox("PRO_NAME");
                return;
            }
            FocusBox(next);
        };
    }
    boxes_.at("PRO_NO")->OnExit = [this] {
        // The returning_ test keeps a focus move made by ReturnFocus from starting another check
        // and another move.
        if (returning_ || !logic_->Editing()) return;
        logic_->CodeExit();
        // The check of the code can change whether saving is allowed, so the button is set again
        // here without waiting for a Fill.
        save_->setEnabled(logic_->SaveEnabled());
        // An empty wish from the logic is harmless: FocusBox finds no box of that name and leaves
        // the focus alone.
        ReturnFocus(logic_->Focus());
    };
    for (int n = 1; n <= 5; ++n) {
        // n is captured by value, so each handler keeps its own level; SCALE1 reports level 1 and
        // SCALE5 level 5.
        boxes_.at(kThresholds[n - 1])->OnExit = [this, n] {
            if (returning_ || !logic_->Editing()) return;
            // The check stands left of the || so that it runs for every level. Levels 2 to 5 move
            // the focus only when it fails, level 1 whatever it returns.
            if (!logic_->ThresholdExit(n) || n == 1) ReturnFocus(logic_->Focus());
        };
    }
    group_->OnChange = [this] {
        // Ignores the text that Fill puts into the list, as well as changes outside an edit.
        if (filling_ || !logic_->Editing()) return;
        logic_->GroupChosen(group_->Text());
        ApplyFocus();
    };

    // The search page.
    auto* sg = new QGridLayout(search);
    searchBy_ = new ui::TRadioGroup(search);
    searchBy_->setObjectName(QStringLiteral("RadioGroup2"));
    searchBy_->setTitle(U("  ค้นหาโดย  "));
    searchBy_->SetItems({U("รหัส"), U("ชื่อ")});
    searchBy_->SetColumns(2);
    searchBy_->OnClick = [this] { searchText_->SetFocus(); };
    sg->addWidget(searchBy_, 0, 0);
    sg->addWidget(new QLabel(U("พิมพ์รายการที่ค้นหา"), search), 1, 0);
    searchText_ = new ui::TEdit(search);
    searchText_->setObjectName(QStringLiteral("Edit1"));
    ui::SetWidthForChars(searchText_, 30);
    sg->addWidget(searchText_, 2, 0);
    auto* ok = new ui::TButton(U("ตกลง"), search);
    ok->setObjectName(QStringLiteral("Button2"));
    // Returns to the entry page and has the logic show the row on which the search left the list.
    ok->OnClick = [this] {
        pages_->SetActivePageIndex(0);
        logic_->ShowRow();
    };
    searchText_->OnKeyPress = [this, ok](QChar& key) {
        if (key != QChar('\r')) return;
        key = QChar(0);
        // Index 1 searches by name; any other index searches by code.
        logic_->Search(searchBy_->ItemIndex() != 1, searchText_->Text());
        ok->setFocus();
    };
    sg->addWidget(ok, 2, 1);
    searchGrid_ = new ui::TDBGrid(search);
    searchGrid_->setObjectName(QStringLiteral("DBGrid1"));
    searchGrid_->SetDataSource(&source_);
    searchGrid_->SetReadOnly(true);
    searchGrid_->SetColumns({{"PRO_NO", U("รหัส"), 130}, {"PRO_NAME", U("ชื่อ"), 360}});
    searchGrid_->OnCellClick = [this] {
        // Uses the column that is being searched, whichever cell was clicked, so that the copied
        // text fits the next search.
        const char* column = searchBy_->ItemIndex() == 1 ? "PRO_NAME" : "PRO_NO";
        // Only fills in the search text; the search itself waits for Enter in that box.
        searchText_->SetText(ui::ToQString(logic_->List().FieldByName(column)->AsString()));
    };
    sg->addWidget(searchGrid_, 3, 0, 1, 2);

    // The picture page.
    auto* pg = new QGridLayout(pictures);
    files_ = new QListWidget(pictures);
    files_->setObjectName(QStringLiteral("FileListBox1"));
    pg->addWidget(files_, 0, 0, 1, 2);
    preview_ = new QLabel(pictures);
    preview_->setObjectName(QStringLiteral("Image2"));
    preview_->setFixedSize(kPictureSize);
    preview_->setScaledContents(true);
    pg->addWidget(preview_, 0, 2);
    ui::Connect(files_, &QListWidget::currentTextChanged, this, [this](const QString& name) {
        // Only remembers the name. The product gets the picture when Button4 hands this name to
        // the logic.
        clicked_ = name;
        // The listing holds the folder's own files: their names are plain.
        if (products::IsPlainPictureName(name))
            preview_->setPixmap(
                QPixmap::fromImage(report::LoadPicture(ProgramState().AppPath + QStringLiteral("picture/") + name)));
    });
    auto* use = new ui::TButton(U("กลับ/ใช้รูปนี้"), pictures);
    use->setObjectName(QStringLiteral("Button4"));
    use->OnClick = [this] {
        pages_->SetActivePageIndex(0);
        // With no file chosen the button only goes back, and the product keeps the picture it had.
        if (!clicked_.isEmpty()) logic_->UsePicture(clicked_);
    };
    pg->addWidget(use, 1, 0);
    auto* back = new ui::TButton(U("กลับ/ยกเลิก"), pictures);
    back->setObjectName(QStringLiteral("Button5"));
    back->OnClick = [this] {
        pages_->SetActivePageIndex(0);
        logic_->CancelPicturePage();
    };
    pg->addWidget(back, 1, 1);

    // Moving through the list shows each row as it becomes current. During an edit this must not
    // happen, or the stored row would replace what was typed.
    source_.OnDataChange = [this](fw::TDataSource*, fw::TField*) {
        if (!logic_->Editing()) logic_->ShowRow();
    };
    // Comes last because it touches the toolbar, the navigator, the boxes and the group list, all
    // of which must exist by now.
    SetState();
}

void TRef_Part_Pict::FirstActivate() {
    // Opening comes first; the groups and the list used in the next lines are taken from the
    // opened logic.
    logic_->Open();
    group_->SetItems(logic_->Groups());
    source_.SetDataSet(&logic_->List());
    pages_->SetActivePageIndex(0);
    Fill();
    SetState();
}

// Copies in one direction, from the logic to the controls. filling_ covers just the boxes and the
// group list, the controls whose OnChange would otherwise write back.
void TRef_Part_Pict::Fill() {
    filling_ = true;
    for (auto& [column, b] : boxes_) b->SetText(logic_->Box(column));
    group_->SetText(logic_->Box("PRO_MIX"));
    filling_ = false;
    for (int i = 0; i < 3; ++i) groupLabels_[i]->setText(logic_->GroupLabel(i + 1));
    stock_->setText(logic_->StockLabel());
    pictureName_->setText(logic_->PictureLabel());
    if (!logic_->Picture().isNull()) picture_->setPixmap(QPixmap::fromImage(logic_->Picture()));
    else picture_->clear();
    barcode_->SetCode(logic_->Box("PRO_NO"));
    // Needs both conditions: SaveEnabled alone would light the button while a product is only
    // being viewed.
    save_->setEnabled(logic_->Editing() && logic_->SaveEnabled());
}

// Derives all enabled and read-only states from Editing() and keeps no mode of its own. It has to
// be called after each step that may begin or end an edit, or the controls show the old mode.
void TRef_Part_Pict::SetState() {
    const bool editing = logic_->Editing();
    for (const char* name : {"SpeedButton1", "SpeedButton9", "SpeedButton3", "SpeedButton4", "SpeedButton11",
                             "SpeedButton2", "SpeedButton5", "Button1", "Button3"})
        tools_.at(name)->setEnabled(!editing);
    tools_.at("SpeedButton6")->setEnabled(editing);
    tools_.at("SpeedButton7")->setEnabled(editing);
    save_->setEnabled(editing && logic_->SaveEnabled());
    navigator_->setEnabled(!editing);
    // While viewing, PRO_NAME gives true and is locked, but PRO_RORDER gives false and stays open
    // for typing. During an edit every box is open.
    for (auto& [column, b] : boxes_) b->SetReadOnly(column != "PRO_RORDER" && !editing);
    group_->setEnabled(editing);
}

// Takes a column name or one of two special targets: "save" for the button and PRO_MIX for the
// group list, neither of which is in boxes_. An unknown or empty name does nothing.
void TRef_Part_Pict::FocusBox(const std::string& column) {
    if (column == "save")
        save_->setFocus();
    else if (column == "PRO_MIX")
        group_->SetFocus();
    else if (auto it = boxes_.find(column); it != boxes_.end())
        it->second->SetFocus();
}

void TRef_Part_Pict::ReturnFocus(const std::string& column) {
    // Moving the focus from inside a box's exit would fight the move under way: it is done once
    // that move is over, and the box passed through on the way runs no exit check.
    QTimer::singleShot(0, this, [this, column] {
        // Runs from the event loop after ReturnFocus has returned, which is why the column is
        // captured as a copy. The timer is bound to this window, so nothing runs once the window
        // is destroyed.
        ui::RunGuarded([&] {
            returning_ = true;
            FocusBox(column);
            returning_ = false;
        });
        // Repeats the reset outside the guarded part: a throw in FocusBox skips the one inside,
        // and a flag left set would silence the exit checks of the code and threshold boxes.
        returning_ = false;
    });
}

// Moves the focus at once, unlike ReturnFocus, and so belongs in button and list handlers, not in
// the exit of a box.
void TRef_Part_Pict::ApplyFocus() {
    if (!logic_->Focus().empty()) FocusBox(logic_->Focus());
}

void TRef_Part_Pict::SpeedButton1Click() {
    logic_->Add();
    // The boxes are unlocked before the focus goes to the one the logic names. AddCopy and Edit
    // follow the same order.
    SetState();
    ApplyFocus();
}

void TRef_Part_Pict::SpeedButton9Click() {
    logic_->AddCopy();
    SetState();
    ApplyFocus();
}

void TRef_Part_Pict::SpeedButton3Click() {
    logic_->Edit();
    SetState();
    ApplyFocus();
}

// SetState keeps this button off during an edit, and the handler does not switch the toolbar
// afterwards.
void TRef_Part_Pict::SpeedButton4Click() { logic_->Delete(); }

void TRef_Part_Pict::SpeedButton7Click() {
    // The button is off outside an edit, but this method is public and can be called without it.
    if (!logic_->Editing()) return;
    files_->clear();
    files_->addItems(logic_->PictureFiles());
    // Cleared after the list is refilled, so a name left from an earlier visit or set during the
    // filling cannot be used without a new choice.
    clicked_.clear();
    logic_->OpenPicturePage();
    pages_->SetActivePageIndex(2);
}

void TRef_Part_Pict::SpeedButton11Click() { logic_->Refresh(); }

void TRef_Part_Pict::SpeedButton6Click() {
    logic_->Cancel();
    // Needed after Cancel to lock the boxes and give back the list, add and close buttons.
    SetState();
}

void TRef_Part_Pict::Button8Click() {
    const bool wasEditing = logic_->Editing();
    const bool saved = logic_->Save();
    // Covers a save that fails and still ends the edit. When it fails and the edit goes on, the
    // toolbar stays as it is and only the focus moves, to the box the logic names.
    if (saved || (wasEditing && !logic_->Editing())) SetState();
    ApplyFocus();
}

void TRef_Part_Pict::SpeedButton5Click() {
    // Each visit to the search page starts with the search by code, whatever was chosen last time.
    searchBy_->SetItemIndex(0);
    pages_->SetActivePageIndex(1);
}

// The form's own share in printing is the OnPrintEan13 callback from the constructor, which builds
// the sheet from the logic's current code, name and first price.
void TRef_Part_Pict::Button1Click() { logic_->PrintEan13Labels(); }
void TRef_Part_Pict::Button3Click() { logic_->PrintOtherLabels(); }
