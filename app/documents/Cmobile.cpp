// The general document screen's form. See Cmobile.h.
//
// Layout: the toolbar panel across the top, below it the page control with its tabs hidden. The
// document page holds the header boxes and the business picture, the line grid with its three
// line buttons, and the totals panel; the find page holds the browse grid, the search choice,
// the search box and the way back. Controls carry their designer names.
#include "app/documents/Cmobile.h"

#include "app/printing/PrintDispatch.h"
#include "app/documents/DocTexts.h"
#include "app/shell/myVar.h"
#include "platform/fw/SysUtils.h"
#include "platform/os/FormatFloat.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/UiText.h"

#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMdiSubWindow>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

// Captions are Thai UTF-8 literals, so they pass through here; object names are plain ASCII and
// are converted with fromLatin1 or QStringLiteral instead.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The sixteen credit terms and the empty item.
const char* const kTerms[] = {"สด",   "3 ว.", "7 ว.", "15 ว.", "30 ว.", "45 ว.", "60 ว.", "90 ว.", "120 ว.",
                              "0 ด.", "1 ด.", "2 ด.", "3 ด.", "4 ด.", "5 ด.", "6 ด.", ""};

// Formats a figure for the totals panel with thousands separators and two decimals: 1234.5 gives
// "1,234.50" and 0 gives "0.00". Because zero still prints, ShowState passes an empty string
// instead when no document is shown.
QString Amount(double value) { return QString::fromStdString(os::FormatFloat("##,###,##0.00", value)); }

} // namespace

// Serves both as the starting size in BuildWindow and as the lower bound for the MDI child in
// FirstActivate.
QSize Tmobile::ClientSize() { return {1000, 680}; }

// The plain variant: it delegates with a fresh logic object, no mix group column and the General
// print screen. Other variants go through the constructor below with their own logic.
Tmobile::Tmobile(QWidget* parent)
    : Tmobile(std::make_unique<docs::TDocScreenLogic>(), QStringLiteral("Tmobile"), false,
              static_cast<int>(prn::TPrintScreen::General), parent) {}

// Takes ownership of the logic, which must exist before BuildWindow runs because the grids and the
// navigator are bound to its data sources there. Nothing is loaded yet; the data part waits for
// the first activation.
Tmobile::Tmobile(std::unique_ptr<docs::TDocScreenLogic> logic, const QString& className, bool mixColumn,
                 int printScreen, QWidget* parent)
    : ui::TForm(parent), logic_(std::move(logic)), printScreen_(printScreen), mixColumn_(mixColumn) {
    setObjectName(className);
    BuildWindow(mixColumn);
    // Hooked up only after BuildWindow, because ShowState looks up labels, boxes and tools that
    // must all exist by then.
    logic_->OnChanged = [this] { ShowState(); };
    OnFirstActivate = [this] { FirstActivate(); };
    CloseEvents.OnClose = [this](ui::TCloseAction&) { logic_->Close(); };
}

Tmobile::~Tmobile() {
    // The controls let go of the datasets before the logic frees them.
    logic_->OnChanged = nullptr;
    // The child widgets are deleted by the base class destructor, which runs after the member
    // logic_ is gone. A grid or navigator still bound at that point would reach into freed data
    // sources, so a new data-bound control needs its own line here.
    if (lines_) lines_->SetDataSource(nullptr);
    if (browse_) browse_->SetDataSource(nullptr);
    if (parties_) parties_->SetDataSource(nullptr);
    if (products_) products_->SetDataSource(nullptr);
    if (navigator_) navigator_->SetDataSource(nullptr);
}

// Builds the whole form once, and the order matters. The pages are added before BuildFindPage and
// BuildPartyFindPage look them up by name, and BuildHeader fills edits_ before WireHeaderEntry
// reads it. Handlers may refer to controls that are created later, since they run only on user
// events.
void Tmobile::BuildWindow(bool mixColumn) {
    resize(ClientSize());
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(2, 2, 2, 2);
    root->setSpacing(2);

    // The toolbar panel.
    panel2_ = new QWidget(this);
    panel2_->setObjectName(QStringLiteral("Panel2"));
    auto* bar = new QHBoxLayout(panel2_);
    bar->setContentsMargins(2, 2, 2, 2);
    // Makes one text button and files it in tools_ under its tool key. That entry is what lets
    // ShowState show, hide and enable the button from the logic's answer, so a button added
    // without it would ignore the screen's state.
    auto speed = [this, bar](docs::TTool tool, const char* name, const char* caption, std::function<void()> click) {
        auto* b = new ui::TSpeedButton(panel2_);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(U(caption));
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setMinimumHeight(30);
        b->OnClick = std::move(click);
        bar->addWidget(b);
        tools_[tool] = b;
    };
    using docs::TTool;
    speed(TTool::Find, "SpeedButton5", "ค้น&หา", [this] { logic_->OpenFind(); });
    speed(TTool::New, "SpeedButton1", "เ&พิ่ม", [this] {
        logic_->NewHeader();
        Box("Edit2")->SetFocus();
    });
    speed(TTool::Edit, "SpeedButton4", "แ&ก้ไข", [this] {
        logic_->EditHeader();
        salesperson_->setFocus();
    });
    speed(TTool::Delete, "SpeedButton3", "ล&บ", [this] { logic_->DeleteDocument(); });
    navigator_ = new ui::TDBNavigator(panel2_);
    navigator_->setObjectName(QStringLiteral("DBNavigator1"));
    navigator_->SetVisibleButtons({ui::nbFirst, ui::nbPrior, ui::nbNext, ui::nbLast});
    navigator_->SetDataSource(&logic_->DataMaster());
    bar->addWidget(navigator_);
    // Filed with the buttons, so the same loop in ShowState controls the navigator too.
    tools_[TTool::Navigator] = navigator_;
    speed(TTool::Cancel, "SpeedButton6", "ไ&ม่บันทึก", [this] {
        logic_->CancelHeader();
        Box("Edit2")->SetFocus();
    });
    // The focus moves to the document number only when SaveHeader returns true; after a refusal
    // this handler leaves it alone, so the user can correct the entry.
    speed(TTool::Save, "SpeedButton8", "บัน&ทึก", [this] {
        if (logic_->SaveHeader()) Box("DBEdit2")->SetFocus();
    });
    // The three print buttons start without captions; ShowState fills them from the mode's setup.
    // The argument is the number that Print turns into a print button: 1 and 2 for this button and
    // the next, 0 for the third.
    speed(TTool::Print9, "SpeedButton9", "", [this] { Print(1); });
    speed(TTool::Print10, "SpeedButton10", "", [this] { Print(2); });
    speed(TTool::Print7, "SpeedButton7", "", [this] { Print(0); });
    speed(TTool::Close, "SpeedButton2", "เ&ลิก", [this] { Close(); });
    shape2_ = new QFrame(panel2_);
    shape2_->setObjectName(QStringLiteral("Shape2"));
    shape2_->setFixedSize(18, 18);
    // ShowState shows the header state by changing the palette's Window colour, and that colour is
    // painted only with the background fill on.
    shape2_->setAutoFillBackground(true);
    bar->addWidget(shape2_);
    bar->addStretch(1);
    root->addWidget(panel2_);

    pages_ = new ui::TPageControl(this);
    pages_->setObjectName(QStringLiteral("PageControl1"));
    // The page names are keys: the two find page builders and ShowState pass the same strings to
    // FindPage, so a rename has to be made in each place.
    ui::TTabSheet* doc = pages_->AddPage(QStringLiteral("TabSheet1"), U("ใบสำคัญ"));
    pages_->AddPage(QStringLiteral("Inv_Seek"), U("ค้นหา"));
    pages_->AddPage(QStringLiteral("help_inv"), U("วิธีใช้"));
    pages_->AddPage(QStringLiteral("add_cust_mobile"), U("เพิ่มรายชื่อ"));
    pages_->AddPage(QStringLiteral("fine_cust_mobile"), U("ค้นหารายชื่อ"));
    // With the tabs hidden the user cannot switch pages directly; ShowState picks the page from
    // the logic's Page().
    pages_->SetTabsVisible(false);
    root->addWidget(pages_, 1);

    auto* docLayout = new QVBoxLayout(doc);
    docLayout->setContentsMargins(2, 2, 2, 2);
    docLayout->addWidget(BuildHeader(doc));

    // The lines and their buttons.
    lines_ = new ui::TDBGrid(doc);
    lines_->setObjectName(QStringLiteral("DBGrid2"));
    lines_->SetDataSource(&logic_->DataLines());
    // The mix variant has eight columns and the plain one seven, with PRO_MIX put in at index 2.
    // Every column from the quantity on therefore sits one place further right, which changes
    // where the Enter handler below wraps.
    if (mixColumn)
        lines_->SetColumns({{"PRO_NO", U("รหัสสินค้า"), 120},
                            {"PRO_NAME", U("ชื่อสินค้า"), 260},
                            {"PRO_MIX", U("กลุ่มคละ"), 60},
                            {"PRO_QTY", U("จำนวน"), 80},
                            {"PRO_UNIT", U("หน่วยนับ"), 70},
                            {"UNIT_PRICE", U("ราคา/หน่วย"), 100},
                            {"DISCOUNT", U("ลด%"), 60},
                            {"PRICE", U("เป็นเงิน"), 110}});
    else
        lines_->SetColumns({{"PRO_NO", U("รหัสสินค้า"), 120},
                            {"PRO_NAME", U("รายการ"), 300},
                            {"PRO_QTY", U("จำนวน"), 80},
                            {"PRO_UNIT", U("หน่วย"), 70},
                            {"UNIT_PRICE", U("ราคา/หน่วย"), 100},
                            {"DISCOUNT", U("ส่วนลด %"), 70},
                            {"PRICE", U("จำนวนเงิน"), 110}});
    // Lines are not edited in the cells; adding and changing them goes through the floating line
    // panel.
    lines_->SetReadOnly(true);
    // Enter steps the selected column to the right, from the sixth back to the first; the
    // seventh keeps it.
    lines_->OnKeyPress = [this](QChar& key) {
        // Indexes count from 0: 4 goes to 5, 5 goes back to 0, and 6 or more stays. Index 5 is
        // DISCOUNT in the plain layout but UNIT_PRICE in the mix layout, so the wrap comes at a
        // different field in each.
        if (key != QChar(13)) return;
        const int column = lines_->SelectedIndex();
        if (column < 5)
            lines_->SetSelectedIndex(column + 1);
        else if (column == 5)
            lines_->SetSelectedIndex(0);
    };
    docLayout->addWidget(lines_, 1);

    auto* bottom = new QHBoxLayout;
    shape1_ = new QFrame(doc);
    shape1_->setObjectName(QStringLiteral("Shape1"));
    shape1_->setFrameShape(QFrame::Box);
    auto* lineButtons = new QHBoxLayout(shape1_);
    for (auto [name, caption] : {std::pair{"BitBtn1", "เพิ่ม"}, {"BitBtn2", "ลบ"}, {"BitBtn3", "แก้ไข"}}) {
        auto* b = new ui::TButton(U(caption), shape1_);
        b->setObjectName(QString::fromLatin1(name));
        lineButtons->addWidget(b);
        // The handler outlives the loop, so it keeps its own copy of the name. As a std::string,
        // the comparisons below test the text and not the pointer.
        const std::string n = name;
        b->OnClick = [this, n] {
            // Add and edit move the focus to the code box only when the logic returns true. A
            // refused add or edit also reaches the else branch, but the name test there lets only
            // BitBtn2 delete a line.
            if (n == "BitBtn1" ? logic_->AddLine() : n == "BitBtn3" ? logic_->EditLine() : false)
                lineEdits_.at(QStringLiteral("MaskEdit1"))->SetFocus();
            else if (n == "BitBtn2")
                logic_->DeleteLine();
        };
    }
    // The frame stands for all three line buttons: hiding or disabling it does the same to its
    // children, so they have one tool state between them.
    tools_[TTool::LineButtons] = shape1_;
    shape1_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bottom->addWidget(shape1_, 0, Qt::AlignTop);
    bottom->addStretch(1);
    bottom->addWidget(BuildTotals(doc));
    docLayout->addLayout(bottom);

    BuildLinePanel(doc);
    BuildFindPage();
    BuildPartyFindPage();
    WireHeaderEntry();
}

// Builds the header and fills labels_ and edits_, keyed by object name; the rest of the form finds
// these controls through those maps. Labels made here without a caption (Label17, Label2, Label6
// and Label8) get their text from the mode's setup in ShowState.
QWidget* Tmobile::BuildHeader(QWidget* page) {
    auto* panel = new QFrame(page);
    panel->setObjectName(QStringLiteral("Panel6"));
    panel->setFrameShape(QFrame::StyledPanel);
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(3);
    auto label = [this, panel](const char* name, const QString& caption) {
        auto* l = new QLabel(caption, panel);
        l->setObjectName(QString::fromLatin1(name));
        labels_[l->objectName()] = l;
        return l;
    };
    auto edit = [this, panel](const char* name, int maxLength = 0) {
        auto* e = new ui::TEdit(panel);
        e->setObjectName(QString::fromLatin1(name));
        e->SetMaxLength(maxLength);
        // Header boxes start read-only. ShowEntry opens five of them while a header is being
        // entered; the others, such as the party's name and address, stay display only.
        e->SetReadOnly(true);
        edits_[e->objectName()] = e;
        return e;
    };
    // Left: the party.
    grid->addWidget(label("Label17", {}), 0, 0);
    grid->addWidget(edit("Edit2", 13), 0, 1);
    grid->addWidget(label("Label2", {}), 1, 0);
    grid->addWidget(edit("Edit3"), 1, 1, 1, 3);
    grid->addWidget(label("Label3", U("ที่อยู่")), 2, 0);
    grid->addWidget(edit("Edit4"), 2, 1, 1, 3);
    grid->addWidget(edit("Edit9"), 3, 1, 1, 3);
    grid->addWidget(label("Label4", U("จังหวัด")), 4, 0);
    grid->addWidget(edit("Edit11"), 4, 1);
    grid->addWidget(label("Label5", U("รหัสไปรษณีย์")), 4, 2);
    grid->addWidget(edit("Edit12"), 4, 3);
    grid->addWidget(label("Label9", U("โทรศัพท์")), 5, 0);
    grid->addWidget(edit("Edit13"), 5, 1);
    grid->addWidget(label("Label10", U("โทรสาร")), 5, 2);
    grid->addWidget(edit("Edit14"), 5, 3);
    // Right: the document.
    grid->addWidget(label("Label1", U("ใบสำคัญเลขที่")), 0, 4);
    grid->addWidget(edit("DBEdit2"), 0, 5);
    grid->addWidget(label("Label7", U("วันที่")), 1, 4);
    grid->addWidget(edit("DBEdit1"), 1, 5);
    grid->addWidget(label("Label12", U("การชำระเงิน")), 2, 4);
    term_ = new ui::TComboBox(panel);
    term_->setObjectName(QStringLiteral("ComboBox1"));
    QStringList terms;
    for (const char* t : kTerms) terms << U(t);
    term_->SetItems(terms);
    grid->addWidget(term_, 2, 5);
    grid->addWidget(label("Label13", U("วันครบชำระ")), 3, 4);
    grid->addWidget(edit("DBEdit4"), 3, 5);
    grid->addWidget(label("Label6", {}), 4, 4);
    salesperson_ = new ui::TComboBox(panel);
    salesperson_->setObjectName(QStringLiteral("ComboBox3"));
    grid->addWidget(salesperson_, 4, 5);
    grid->addWidget(label("Label8", {}), 5, 4);
    grid->addWidget(edit("DBEdit3", 20), 5, 5);
    grid->addWidget(label("Label24", U("ส่วนลดรวม (บาท)")), 6, 4);
    grid->addWidget(edit("DBEdit6"), 6, 5);
    // The business picture.
    image1_ = new QLabel(panel);
    image1_->setObjectName(QStringLiteral("Image1"));
    image1_->setFixedSize(150, 110);
    image1_->setAlignment(Qt::AlignCenter);
    grid->addWidget(image1_, 0, 6, 6, 1);
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(3, 1);
    grid->setColumnStretch(5, 1);
    return panel;
}

// Lays out the totals as rows of caption, figure and unit. All three labels of a row go into
// labels_, because ShowState hides the discount and tax rows by naming each label.
QWidget* Tmobile::BuildTotals(QWidget* page) {
    auto* panel = new QFrame(page);
    panel->setObjectName(QStringLiteral("Panel12"));
    panel->setFrameShape(QFrame::StyledPanel);
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setVerticalSpacing(1);
    auto label = [this, panel](const char* name, const QString& caption, Qt::Alignment align = Qt::AlignLeft) {
        auto* l = new QLabel(caption, panel);
        l->setObjectName(QString::fromLatin1(name));
        l->setAlignment(align | Qt::AlignVCenter);
        labels_[l->objectName()] = l;
        return l;
    };
    const char* const rows[][3] = {{"Label53", "Label55", "Label43"}, {"Label50", "Label19", "Label44"},
                                   {"Label60", "Label16", "Label62"}};
    const char* const captions[] = {"รวม", "ส่วนลดรวม", "ภาษี"};
    // Row r takes its names from rows[r] and its caption from captions[r], so the two arrays must
    // stay in step. For r = 1, Label50 is the caption, Label19 the right-aligned figure and
    // Label44 the unit.
    for (int r = 0; r < 3; ++r) {
        grid->addWidget(label(rows[r][0], U(captions[r])), r, 0);
        QLabel* figure = label(rows[r][1], {}, Qt::AlignRight);
        figure->setMinimumWidth(120);
        grid->addWidget(figure, r, 1);
        grid->addWidget(label(rows[r][2], U("บาท")), r, 2);
    }
    grid->addWidget(label("Label11", U("รวมสุทธิ")), 3, 0);
    panel3_ = label("Panel3", {}, Qt::AlignRight);
    panel3_->setFrameShape(QFrame::Panel);
    panel3_->setFrameShadow(QFrame::Sunken);
    QFont big = panel3_->font();
    big.setPointSize(big.pointSize() + 4);
    big.setBold(true);
    panel3_->setFont(big);
    grid->addWidget(panel3_, 3, 1, 1, 2);
    return panel;
}

// Finds a header box by its object name. at() throws std::out_of_range for an unknown name, so a
// typing error shows up at once. The boxes of the line panel are kept apart in lineEdits_ and are
// not found here.
ui::TEdit* Tmobile::Box(const char* name) const { return edits_.at(QString::fromLatin1(name)); }

// Makes a hidden panel that is not added to the page's layout, so it can lie over the other
// controls; the caller has to set its geometry. The layout is handed back through grid. The filled
// background keeps the page underneath from showing through.
QFrame* Tmobile::FloatingPanel(QWidget* page, QGridLayout*& grid) {
    auto* panel = new QFrame(page);
    panel->setObjectName(QStringLiteral("Panel8"));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    panel->setAutoFillBackground(true);
    panel->setVisible(false);
    grid = new QGridLayout(panel);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setVerticalSpacing(4);
    return panel;
}

// Puts a caption at the given column and its box one column to the right: for row 5, column 2, the
// box lands in column 3. The caption is named "Label_" plus the box's name, which is how
// ShowLinePanel finds it to change its text. The box is entered in the map the caller passes.
ui::TEdit* Tmobile::PanelBox(QFrame* panel, QGridLayout* grid, std::map<QString, ui::TEdit*>& boxes, const char* name,
                             const char* caption, int row, int column, bool readOnly) {
    auto* l = new QLabel(QString::fromUtf8(caption), panel);
    l->setObjectName(QStringLiteral("Label_") + QString::fromLatin1(name));
    grid->addWidget(l, row, column);
    auto* e = new ui::TEdit(panel);
    e->setObjectName(QString::fromLatin1(name));
    e->SetReadOnly(readOnly);
    grid->addWidget(e, row, column + 1);
    boxes[e->objectName()] = e;
    return e;
}

void Tmobile::BuildLinePanel(QWidget* page) {
    // The line panel floats over the page while a line is entered.
    QGridLayout* grid = nullptr;
    QFrame* panel = FloatingPanel(page, grid);
    panel8_ = panel;
    auto edit = [this, panel, grid](const char* name, const char* caption, int row, int column, bool readOnly = false) {
        return PanelBox(panel, grid, lineEdits_, name, caption, row, column, readOnly);
    };
    edit("MaskEdit1", "รหัสสินค้า ", 0, 0)->setToolTip(U("( กด Enter  'ว่าง' ใส่สินค้าที่ไม่ต้องการตัด Stock )"));
    edit("Edit16", "ชื่อสินค้า/บริการ", 1, 0);
    // PanelBox placed the box in a single cell; adding it again moves it to a span over columns 1
    // to 3, giving the product name the full width.
    grid->addWidget(lineEdits_.at(QStringLiteral("Edit16")), 1, 1, 1, 3);
    // The stock and warranty boxes are read-only: they show what the logic holds and take no
    // typing.
    edit("Edit17", "คงเหลือ", 2, 0, true);
    edit("Edit23", "การรับประกัน", 2, 2, true);
    edit("Edit21", "หมายเลข / SN : ", 3, 0);
    edit("Edit22", "รายละเอียด 2", 3, 2);
    edit("Edit5", "จำนวน", 4, 0);
    edit("Edit18", "หน่วยนับ", 4, 2);
    edit("Edit19", "ราคา", 5, 0);
    edit("Edit20", "ลด %", 5, 2);
    lineOk_ = new ui::TButton(U("ตกลง"), panel);
    lineOk_->setObjectName(QStringLiteral("Button2"));
    lineEnd_ = new ui::TButton(U("จบ/ยกเลิก"), panel);
    lineEnd_->setObjectName(QStringLiteral("Button1"));
    grid->addWidget(lineOk_, 7, 1);
    grid->addWidget(lineEnd_, 7, 3);
    // The product's mix group (assorted sale only).
    auto* mixCaption = new QLabel(U("กลุ่มสินค้า"), panel);
    mixCaption->setObjectName(QStringLiteral("Label49"));
    mixGroup_ = new QLabel(panel);
    mixGroup_->setObjectName(QStringLiteral("Label20"));
    grid->addWidget(mixCaption, 6, 0);
    grid->addWidget(mixGroup_, 6, 1);
    // Both labels are created in every variant and merely hidden without the mix column, so
    // ShowLinePanel can set the group text without testing for a null pointer.
    mixCaption->setVisible(mixColumn_);
    mixGroup_->setVisible(mixColumn_);
    // Right: the search choice, the product list and the product's picture.
    productFindBy_ = new ui::TRadioGroup(panel);
    productFindBy_->setObjectName(QStringLiteral("RadioGroup1"));
    productFindBy_->setTitle(U("ค้นหาโดย"));
    productFindBy_->SetItems({U("รหัสสินค้า"), U("ชื่อสินค้า")});
    productFindBy_->SetColumns(2);
    productFindBy_->SetItemIndex(0);
    grid->addWidget(productFindBy_, 0, 4, 1, 2);
    products_ = new ui::TDBGrid(panel);
    products_->setObjectName(QStringLiteral("DBGrid3"));
    products_->SetDataSource(&logic_->DataProducts());
    products_->SetColumns({{"pro_no", U("รหัสสินค้า"), 95}, {"pro_name", U("ชื่อสินค้า"), 150}});
    products_->SetReadOnly(true);
    products_->setMinimumHeight(150);
    grid->addWidget(products_, 1, 4, 5, 2);
    image2_ = new QLabel(panel);
    image2_->setObjectName(QStringLiteral("Image2"));
    image2_->setFixedSize(120, 90);
    image2_->setAlignment(Qt::AlignCenter);
    image2_->setFrameShape(QFrame::Box);
    grid->addWidget(image2_, 6, 4, 2, 1);
    pictureNote_ = new QLabel(panel);
    // A header label has the same object name. This one is reached through pictureNote_ and is not
    // entered in labels_, so a lookup there still gives the header's label; searching the whole
    // form by name would be ambiguous.
    pictureNote_->setObjectName(QStringLiteral("Label13"));
    grid->addWidget(pictureNote_, 6, 5);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    grid->setColumnMinimumWidth(5, 100);
    // The panel is in no layout, so its place is fixed in page coordinates. Its right edge, 221 +
    // 770 = 991, stays within the 1000 of ClientSize; a wider panel would need a new left edge.
    panel->setGeometry(221, 28, 770, 360);

    // The handlers below keep copies of box and run long after this method has returned, so e must
    // refer to the member map and not to a local one.
    auto& e = lineEdits_;
    auto box = [&e](const char* n) { return e.at(QString::fromLatin1(n)); };
    // What is typed goes to the logic as it is typed.
    const std::pair<const char*, QString docs::TLineBoxes::*> fields[] = {
        {"MaskEdit1", &docs::TLineBoxes::Code}, {"Edit16", &docs::TLineBoxes::Name},
        {"Edit17", &docs::TLineBoxes::Stock},   {"Edit5", &docs::TLineBoxes::Qty},
        {"Edit18", &docs::TLineBoxes::Unit},    {"Edit19", &docs::TLineBoxes::Price},
        {"Edit20", &docs::TLineBoxes::Discount}, {"Edit21", &docs::TLineBoxes::Serial},
        {"Edit22", &docs::TLineBoxes::Detail2}, {"Edit23", &docs::TLineBoxes::Warranty}};
    for (const auto& [name, member] : fields) {
        ui::TEdit* b = box(name);
        b->OnChange = [this, b, member] {
            // While ShowState fills the boxes showing_ is true, and the change events it causes
            // must not be written back as if the user had typed.
            if (!showing_) logic_->LineBoxes().*member = b->Text();
        };
    }
    // Gives a box its Enter step. The key is set to 0 before the step runs, so the Enter counts as
    // used and is not handled again; other keys pass through unchanged.
    auto enterTo = [](ui::TEdit* from, std::function<void()> then) {
        from->OnKeyPress = [then = std::move(then)](QChar& key) {
            if (key != QChar(13)) return;
            key = QChar(0);
            then();
        };
    };
    enterTo(box("MaskEdit1"), [this, box] {
        // A failed lookup leaves the focus in the code box for another try. For a product the name
        // box is skipped and entry goes on at the serial number; for any other kind of line the
        // name is entered by hand first.
        if (!logic_->LookupProduct()) return;
        if (logic_->LineKind() == docs::TLineKind::Product)
            box("Edit21")->SetFocus();
        else
            box("Edit16")->SetFocus();
    });
    productFindBy_->OnClick = [this, box] {
        // ShowLinePanel sets this choice from the logic. Without the test, such a refresh could
        // send the choice back and pull the focus into the code box.
        if (showing_) return;
        logic_->SetProductFindBy(productFindBy_->ItemIndex() == 1 ? docs::TSearchBy::Name : docs::TSearchBy::Code);
        box("MaskEdit1")->SetFocus();
    };
    // Shared by a click and by Enter in the product list; the flag tells the logic which of the
    // two it was. When the pick is refused the focus stays in the list.
    auto picked = [this, box](bool enter) {
        if (!logic_->PickListedProduct(enter)) return;
        box("Edit21")->SetFocus();
    };
    products_->OnCellClick = [picked] { picked(false); };
    products_->OnKeyPress = [picked](QChar& key) {
        if (key != QChar(13)) return;
        key = QChar(0);
        picked(true);
    };
    enterTo(box("Edit16"), [box] { box("Edit5")->SetFocus(); });
    enterTo(box("Edit21"), [box] { box("Edit22")->SetFocus(); });
    enterTo(box("Edit22"), [box] { box("Edit5")->SetFocus(); });
    // From the quantity a product line goes straight to the price, while other lines stop at the
    // unit first, since it has to be typed for them.
    enterTo(box("Edit5"), [this, box] {
        logic_->QtyPriceLevel();
        box(logic_->LineKind() == docs::TLineKind::Product ? "Edit19" : "Edit18")->SetFocus();
    });
    // Covers leaving the quantity by Tab or mouse. With Enter the call runs in the key step and
    // again as the focus moves on, so QtyPriceLevel has to bear being repeated.
    box("Edit5")->OnExit = [this] { logic_->QtyPriceLevel(); };
    enterTo(box("Edit18"), [box] { box("Edit19")->SetFocus(); });
    enterTo(box("Edit19"), [box] { box("Edit20")->SetFocus(); });
    enterTo(box("Edit20"), [this] { lineOk_->setFocus(); });
    lineOk_->setDefault(true);
    lineOk_->OnClick = [this, box] {
        logic_->AcceptLine();
        // Whether the panel is still open after AcceptLine decides the next step: if it is, entry
        // goes on at the code box, and if the logic has closed it, the focus returns to the line
        // grid.
        if (logic_->LinePanelVisible()) box("MaskEdit1")->SetFocus();
        else lines_->setFocus();
    };
    lineEnd_->OnClick = [this] {
        logic_->EndLines();
        lines_->setFocus();
    };
}

// Connects the header boxes to the logic and sets the Enter path: party code, salesperson, terms,
// date, reference, then the bill discount where it is visible, and saving. The due date can be
// typed while a header is being entered, but Enter passes it by.
void Tmobile::WireHeaderEntry() {
    const std::pair<const char*, QString docs::THeaderBoxes::*> fields[] = {
        {"Edit2", &docs::THeaderBoxes::PartyCode}, {"DBEdit1", &docs::THeaderBoxes::Date},
        {"DBEdit4", &docs::THeaderBoxes::DueDate}, {"DBEdit3", &docs::THeaderBoxes::Ref},
        {"DBEdit6", &docs::THeaderBoxes::Discount}};
    for (const auto& [name, member] : fields) {
        ui::TEdit* b = Box(name);
        b->OnChange = [this, b, member] {
            if (!showing_) logic_->HeaderBoxes().*member = b->Text();
        };
    }
    term_->OnChange = [this] {
        if (!showing_) logic_->HeaderBoxes().Term = term_->Text();
    };
    salesperson_->OnChange = [this] {
        if (!showing_) logic_->HeaderBoxes().Salesperson = salesperson_->Text();
    };
    // A template lambda, because the path runs through both edit boxes and combo boxes, which are
    // different types with the same OnKeyPress.
    auto enter = [](auto* from, std::function<void()> then) {
        from->OnKeyPress = [then = std::move(then)](QChar& key) {
            if (key != QChar(13)) return;
            key = QChar(0);
            then();
        };
    };
    enter(Box("Edit2"), [this] {
        // Three outcomes: a party that is found moves on to the salesperson, a request for the
        // find page puts the focus in its search box, and anything else leaves the user in the
        // code box.
        const docs::TPartyLookup result = logic_->PartyByCode();
        if (result == docs::TPartyLookup::Found)
            salesperson_->setFocus();
        else if (result == docs::TPartyLookup::OpenFindPage)
            partySearch_->SetFocus();
    });
    enter(salesperson_, [this] {
        logic_->PickSalesperson();
        term_->setFocus();
    });
    enter(term_, [this] {
        // Repeated here so that a salesperson chosen and then left by Tab or mouse, without Enter,
        // is picked up as well.
        logic_->PickSalesperson();
        Box("DBEdit1")->SetFocus();
    });
    enter(Box("DBEdit1"), [this] {
        logic_->UpdateDueDate();
        Box("DBEdit3")->SetFocus();
    });
    Box("DBEdit1")->OnExit = [this] {
        // In the Normal state the box only displays a stored document, so letting the focus pass
        // through it must not recalculate that document's due date.
        if (logic_->HeaderState() != docs::THeaderState::Normal) logic_->UpdateDueDate();
    };
    enter(Box("DBEdit3"), [this] {
        // The discount box is hidden in modes without a bill discount, so there the reference is
        // the last stop and Enter saves. If the save fails, the focus stays here.
        if (logic_->Setup().BillDiscountVisible)
            Box("DBEdit6")->SetFocus();
        else if (logic_->SaveHeader())
            Box("DBEdit2")->SetFocus();
    });
    enter(Box("DBEdit6"), [this] {
        if (logic_->SaveHeader()) Box("DBEdit2")->SetFocus();
    });
}

// Starts a print job for this screen. The document number comes from ProgramState().PrintDocNo and
// not from the form, so it must already name the wanted document when a button is pressed. Any
// button number other than 1 or 2 means the document set.
void Tmobile::Print(int button) {
    // 1 the document, 2 the receipt, 0 the document set.
    const prn::TPrintButton which = button == 1   ? prn::TPrintButton::Document
                                    : button == 2 ? prn::TPrintButton::Receipt
                                                  : prn::TPrintButton::DocumentSet;
    const docs::TDocSettings& settings = logic_->Settings();
    prn::StartPrint(static_cast<prn::TPrintScreen>(printScreen_), which, logic_->ScreenMode(), ProgramState().PrintDocNo,
                    ui::ToQString(settings.Line5), ui::ToQString(settings.View1), this);
}

// Opens or locks the header boxes and, during entry, puts the typed values over the stored ones.
// ShowState therefore calls it after it has written the record's fields; the other way round, the
// stored values would wipe out what the user typed.
void Tmobile::ShowEntry() {
    const docs::TDocScreenLogic& l = *logic_;
    const bool entry = l.HeaderState() != docs::THeaderState::Normal;
    for (const char* n : {"Edit2", "DBEdit1", "DBEdit3", "DBEdit4", "DBEdit6"}) Box(n)->SetReadOnly(!entry);
    auto& ml = *logic_;
    const docs::THeaderBoxes& h = ml.HeaderBoxes();
    auto put = [](ui::TEdit* e, const QString& text) {
        if (e->Text() != text) e->SetText(text);
    };
    if (entry) {
        put(Box("Edit2"), h.PartyCode);
        put(Box("DBEdit1"), h.Date);
        put(Box("DBEdit4"), h.DueDate);
        put(Box("DBEdit3"), h.Ref);
        put(Box("DBEdit6"), h.Discount);
        if (term_->Text() != h.Term) term_->SetText(h.Term);
        if (salesperson_->Text() != h.Salesperson) salesperson_->SetText(h.Salesperson);
    }
    ShowLinePanel();
}

// Brings the line panel in step with the logic. While the panel is hidden its boxes are left as
// they were, and they are refilled at the next refresh that shows it.
void Tmobile::ShowLinePanel() {
    const docs::TDocScreenLogic& l = *logic_;
    auto& ml = *logic_;
    // Equal text is skipped, so a refresh caused by typing leaves the box being typed in
    // undisturbed.
    auto put = [](ui::TEdit* e, const QString& text) {
        if (e->Text() != text) e->SetText(text);
    };
    panel8_->setVisible(l.LinePanelVisible());
    if (l.LinePanelVisible()) {
        panel8_->raise();
        const docs::TLineBoxes& b = ml.LineBoxes();
        auto box = [this](const char* n) { return lineEdits_.at(QString::fromLatin1(n)); };
        put(box("MaskEdit1"), b.Code);
        put(box("Edit16"), b.Name);
        put(box("Edit17"), b.Stock);
        put(box("Edit5"), b.Qty);
        put(box("Edit18"), b.Unit);
        put(box("Edit19"), b.Price);
        put(box("Edit20"), b.Discount);
        put(box("Edit21"), b.Serial);
        put(box("Edit22"), b.Detail2);
        put(box("Edit23"), b.Warranty);
        // When an existing line is being changed its code is fixed in this box; the other entry
        // boxes stay open.
        box("MaskEdit1")->SetReadOnly(l.LineState() == docs::THeaderState::Edit);
        productFindBy_->SetItemIndex(l.ProductFindBy() == docs::TSearchBy::Name ? 1 : 0);
        panel8_->findChild<QLabel*>(QStringLiteral("Label_MaskEdit1"))
            ->setText(l.ProductFindBy() == docs::TSearchBy::Name ? U("ชื่อสินค้า ") : U("รหัสสินค้า "));
        const QImage& picture = l.LinePicture();
        // The box must be cleared when there is no picture, or the previous product's picture
        // would stay beside the new one.
        if (picture.isNull())
            image2_->clear();
        else
            image2_->setPixmap(QPixmap::fromImage(picture).scaled(image2_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        pictureNote_->setText(l.LinePictureNote());
        mixGroup_->setText(l.LineKind() == docs::TLineKind::Product ? l.LineMixGroup() : QString());
        // Sales and quotations sell, purchases and orders buy.
        const bool selling = l.ScreenMode() <= 2 || l.ScreenMode() >= 7;
        panel8_->findChild<QLabel*>(QStringLiteral("Label_Edit5"))->setText(selling ? U("จำนวนขาย") : U("จำนวนซื้อ"));
        panel8_->findChild<QLabel*>(QStringLiteral("Label_Edit19"))->setText(selling ? U("ราคาขาย") : U("ราคาซื้อ"));
    }
}

// Builds the document search page. Its grid shares the master data source with the navigator. The
// columns are set in ShowState and not here, because the title of the name column depends on the
// mode.
void Tmobile::BuildFindPage() {
    ui::TTabSheet* page = pages_->FindPage(QStringLiteral("Inv_Seek"));
    auto* layout = new QVBoxLayout(page);
    browse_ = new ui::TDBGrid(page);
    browse_->setObjectName(QStringLiteral("DBGrid4"));
    browse_->SetDataSource(&logic_->DataMaster());
    browse_->SetReadOnly(true);
    browse_->OnCellClick = [this] { logic_->TakeGridValue(); };
    browse_->OnKeyPress = [this](QChar& key) {
        if (key == QChar(13)) {
            logic_->TakeGridValue();
            back_->setFocus();
        }
    };
    layout->addWidget(browse_, 1);
    auto* row = new QHBoxLayout;
    findBy_ = new ui::TRadioGroup(page);
    findBy_->setObjectName(QStringLiteral("RadioGroup3"));
    findBy_->setTitle(U("  ค้นหาโดย  "));
    findBy_->SetItems({U("เลขใบสำคัญ"), U("วันที่"), U("ชื่อ")});
    findBy_->SetColumns(3);
    findBy_->SetItemIndex(0);
    findBy_->OnClick = [this] {
        // The item index is cast straight to TFindBy, so the order of the items above must match
        // the order of the enumerators.
        logic_->SetFindBy(static_cast<docs::TFindBy>(findBy_->ItemIndex()));
        search_->SetFocus();
    };
    row->addWidget(findBy_);
    search_ = new ui::TEdit(page);
    search_->setObjectName(QStringLiteral("Edit15"));
    search_->OnChange = [this] { logic_->SetSearchText(search_->Text()); };
    search_->OnKeyPress = [this](QChar& key) {
        if (key != QChar(13)) return;
        // The text is handed over once more before searching, so that FindDocument works with
        // exactly what is in the box.
        logic_->SetSearchText(search_->Text());
        logic_->FindDocument();
        back_->setFocus();
    };
    row->addWidget(search_, 1);
    back_ = new ui::TButton(U("กลับรายการหลัก"), page);
    back_->setObjectName(QStringLiteral("Button6"));
    back_->OnClick = [this] { logic_->ReturnFromFind(); };
    row->addWidget(back_);
    layout->addLayout(row);
}

// Builds the page for finding a party, which opens when the code entered in the header calls for
// it. Clicking a row takes it, while Enter in the grid only moves to the button that confirms the
// choice.
void Tmobile::BuildPartyFindPage() {
    ui::TTabSheet* page = pages_->FindPage(QStringLiteral("fine_cust_mobile"));
    auto* layout = new QVBoxLayout(page);
    parties_ = new ui::TDBGrid(page);
    parties_->setObjectName(QStringLiteral("DBGrid1"));
    parties_->SetDataSource(&logic_->DataParties());
    parties_->SetColumns({{"cust_no", U("รหัส"), 120}, {"cust_name", U("ชื่อ"), 500}});
    parties_->SetReadOnly(true);
    parties_->OnCellClick = [this] { logic_->TakePartyGridValue(); };
    parties_->OnKeyPress = [this](QChar& key) {
        if (key != QChar(13)) return;
        key = QChar(0);
        partyUse_->setFocus();
    };
    layout->addWidget(parties_, 1);
    auto* row = new QHBoxLayout;
    partyFindBy_ = new ui::TRadioGroup(page);
    partyFindBy_->setObjectName(QStringLiteral("RadioGroup2"));
    partyFindBy_->setTitle(U("ค้นหาโดย"));
    partyFindBy_->SetItems({U("รหัส"), U("ชื่อ")});
    partyFindBy_->SetColumns(2);
    partyFindBy_->SetItemIndex(1);
    // Item 0 is the code and everything else the name; ShowState uses the same mapping in the
    // other direction, so the two have to change together.
    partyFindBy_->OnClick = [this] {
        if (showing_) return;
        logic_->SetPartyFindBy(partyFindBy_->ItemIndex() == 0 ? docs::TSearchBy::Code : docs::TSearchBy::Name);
        partySearch_->SetFocus();
    };
    row->addWidget(partyFindBy_);
    partySearch_ = new ui::TEdit(page);
    partySearch_->setObjectName(QStringLiteral("Edit26"));
    partySearch_->OnChange = [this] {
        if (!showing_) logic_->SetPartySearchText(partySearch_->Text());
    };
    partySearch_->OnKeyPress = [this](QChar& key) {
        if (key != QChar(13)) return;
        key = QChar(0);
        logic_->SetPartySearchText(partySearch_->Text());
        logic_->FindPartyInList();
        partyUse_->setFocus();
    };
    row->addWidget(partySearch_, 1);
    auto* cancel = new ui::TButton(U("ยกเลิก"), page);
    cancel->setObjectName(QStringLiteral("Button3"));
    cancel->OnClick = [this] {
        logic_->CancelPartyFind();
        Box("Edit2")->SetFocus();
    };
    row->addWidget(cancel);
    partyUse_ = new ui::TButton(U("ใช้ข้อมูลนี้"), page);
    partyUse_->setObjectName(QStringLiteral("Button7"));
    partyUse_->OnClick = [this] {
        // A party that is found continues the header path at the salesperson, just as Enter on a
        // known code does; otherwise the user starts again at the code.
        if (logic_->UsePartyFound() == docs::TPartyLookup::Found)
            salesperson_->setFocus();
        else
            Box("Edit2")->SetFocus();
    };
    row->addWidget(partyUse_);
    layout->addLayout(row);
}

// Does the work that has to wait until the window is shown. The logic's own FirstActivate comes
// first, because the setup, the mode and the sales names are read after it, and ShowState does
// nothing until the logic reports itself activated.
void Tmobile::FirstActivate() {
    // SubWindow() may be null, when the form is not inside an MDI area; then its position and size
    // are left alone.
    if (QMdiSubWindow* sub = SubWindow()) {
        sub->move(2, 1);
        // The larger value is taken in each direction: a hint of 900 by 700 gives 1000 by 700.
        sub->resize(sub->sizeHint().expandedTo(ClientSize()));
    }
    logic_->FirstActivate();
    setWindowTitle(logic_->Setup().Caption);
    SetTag(logic_->ScreenMode());
    // The picture is decoration: a missing one leaves the box empty and the screen works.
    LoadPicture();
    // The list is filled before ShowState, which then replaces the preselected first name with the
    // one stored in the shown document.
    salesperson_->SetItems(logic_->SalesNames());
    if (!logic_->SalesNames().isEmpty()) salesperson_->SetItemIndex(0);
    ShowState();
    edits_.at(QStringLiteral("DBEdit2"))->SetFocus();
}

void Tmobile::LoadPicture() {
    // No separator is added, so AppPath has to end with one.
    const QString file = ProgramState().AppPath + QStringLiteral("business.jpg");
    QImage picture;
    if (QFile::exists(file) && picture.load(file))
        image1_->setPixmap(QPixmap::fromImage(picture).scaled(image1_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// Redraws the whole form from the logic, at the first activation and on each OnChanged. It sets
// the captions and tools for the mode, then the stored document, the page, and last the values
// being entered. The form keeps no document state of its own, so a change belongs in the logic and
// is then shown here.
void Tmobile::ShowState() {
    const docs::TDocScreenLogic& l = *logic_;
    // This return comes before showing_ is set. Any return added further down would have to reset
    // the flag, or the boxes would stop passing typed text to the logic.
    if (!l.Activated()) return;
    // Boxes set from the logic do not write back into it.
    showing_ = true;
    const docs::TModeSetup& s = l.Setup();
    setWindowTitle(s.Caption);
    labels_.at(QStringLiteral("Label17"))->setText(s.PartyCodeLabel);
    labels_.at(QStringLiteral("Label2"))->setText(s.PartyNameLabel);
    labels_.at(QStringLiteral("Label8"))->setText(s.RefLabel);
    labels_.at(QStringLiteral("Label6"))->setText(s.SalesLabel);
    // The cast is unchecked and holds because these three entries were made by speed() in
    // BuildWindow. tools_ also contains the navigator and the line button frame, which are not
    // buttons.
    static_cast<QAbstractButton*>(tools_.at(docs::TTool::Print9))->setText(s.Print9);
    static_cast<QAbstractButton*>(tools_.at(docs::TTool::Print10))->setText(s.Print10);
    static_cast<QAbstractButton*>(tools_.at(docs::TTool::Print7))->setText(s.Print7);
    for (const auto& [tool, widget] : tools_) {
        const docs::TToolState t = l.Tool(tool);
        widget->setVisible(t.Visible);
        widget->setEnabled(t.Enabled);
    }
    panel2_->setVisible(l.ToolbarPanelVisible());
    panel2_->setEnabled(l.ToolbarPanelEnabled());
    QPalette mark = shape2_->palette();
    mark.setColor(QPalette::Window, docs::HeaderStateColour(l.HeaderState()));
    shape2_->setPalette(mark);
    labels_.at(QStringLiteral("Label24"))->setVisible(s.BillDiscountVisible);
    edits_.at(QStringLiteral("DBEdit6"))->setVisible(s.BillDiscountVisible);
    for (const char* n : {"Label50", "Label19", "Label44"}) labels_.at(QString::fromLatin1(n))->setVisible(s.DiscountLineVisible);
    // Unlike the discount row, which follows the mode's setup, the tax row asks the logic each
    // time.
    const bool vat = l.VatLineVisible();
    for (const char* n : {"Label60", "Label16", "Label62"}) labels_.at(QString::fromLatin1(n))->setVisible(vat);

    // The shown document.
    const docs::THeaderRow& h = l.Header();
    const docs::TPartyRecord& p = l.Party();
    // The record fields are code page 874 strings, so they need this setter; treating them as
    // UTF-8 would garble the Thai text.
    auto set = [this](const char* name, const std::string& cp874) { edits_.at(QString::fromLatin1(name))->SetTextCp874(cp874); };
    set("Edit2", p.CUST_NO);
    set("Edit3", p.CUST_NAME);
    set("Edit4", p.CUST_ADD1);
    set("Edit9", p.CUST_ADD2);
    set("Edit11", p.CUST_ADD4);
    set("Edit12", p.CUST_ZIP);
    set("Edit13", p.CUST_TEL);
    set("Edit14", p.CUST_FAX);
    set("DBEdit2", h.INV_NO);
    set("DBEdit1", h.INV_DATE);
    set("DBEdit4", h.DUE_DATE);
    set("DBEdit3", h.REF_ORDER);
    // A document at rest shows its stored DISCOUNT, while a header in entry starts from CUST_DISC.
    // In entry ShowEntry then puts the typed discount on top, so that value is the one left in the
    // box.
    edits_.at(QStringLiteral("DBEdit6"))->SetText(l.HeaderState() == docs::THeaderState::Normal
                                                      ? QString::fromStdString(fw::FloatToStr(h.DISCOUNT))
                                                      : QString::fromStdString(fw::FloatToStr(h.CUST_DISC)));
    term_->SetText(l.TermText());
    salesperson_->SetText(ui::ToQString(h.SALE_NAME));
    // Without a document the figures are blank, so an empty screen cannot be mistaken for a
    // document that totals 0.00.
    const bool shown = l.HasDocument();
    labels_.at(QStringLiteral("Label55"))->setText(shown ? Amount(h.TOTAL) : QString());
    labels_.at(QStringLiteral("Label19"))->setText(shown ? Amount(h.DISCOUNT) : QString());
    labels_.at(QStringLiteral("Label16"))->setText(shown ? Amount(h.TAX) : QString());
    panel3_->setText(shown ? Amount(h.SUM_TOTAL) : QString());

    // The find page.
    browse_->SetColumns({{"inv_no", U("เลขใบสำคัญ"), 130}, {"inv_date", U("วันที่"), 100}, {"cust_name", l.PartyColumnTitle(), 400}});
    if (search_->Text() != l.SearchText()) search_->SetText(l.SearchText());
    // Any page other than the two find pages falls back to the document page, so a new page in the
    // logic needs its own case here.
    const QString page = l.Page() == docs::TDocPage::Find        ? QStringLiteral("Inv_Seek")
                         : l.Page() == docs::TDocPage::PartyFind ? QStringLiteral("fine_cust_mobile")
                                                                 : QStringLiteral("TabSheet1");
    pages_->SetActivePage(pages_->FindPage(page));
    partyFindBy_->SetItemIndex(l.PartyFindBy() == docs::TSearchBy::Code ? 0 : 1);
    if (partySearch_->Text() != l.PartySearchText()) partySearch_->SetText(l.PartySearchText());
    // Has to come last among the updates, because it overwrites the stored values set above, and
    // still under showing_, so that its own changes are not written back.
    ShowEntry();
    showing_ = false;
}
