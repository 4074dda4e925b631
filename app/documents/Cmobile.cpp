// The general document screen's form. See Cmobile.h.
//
// Layout: the toolbar panel across the top, below it the page control with its tabs hidden. The
// document page holds the header boxes and the business picture, the line grid with its three
// line buttons, and the totals panel; the find page holds the browse grid, the search choice,
// the search box and the way back. Controls carry their designer names.
#include "app/documents/Cmobile.h"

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

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The sixteen credit terms and the empty item.
const char* const kTerms[] = {"สด",   "3 ว.", "7 ว.", "15 ว.", "30 ว.", "45 ว.", "60 ว.", "90 ว.", "120 ว.",
                              "0 ด.", "1 ด.", "2 ด.", "3 ด.", "4 ด.", "5 ด.", "6 ด.", ""};

QString Amount(double value) { return QString::fromStdString(os::FormatFloat("##,###,##0.00", value)); }

} // namespace

QSize Tmobile::ClientSize() { return {1000, 680}; }

Tmobile::Tmobile(QWidget* parent) : ui::TForm(parent), logic_(std::make_unique<docs::TDocScreenLogic>()) {
    setObjectName(QStringLiteral("Tmobile"));
    BuildWindow();
    logic_->OnChanged = [this] { ShowState(); };
    OnFirstActivate = [this] { FirstActivate(); };
    CloseEvents.OnClose = [this](ui::TCloseAction&) { logic_->Close(); };
}

Tmobile::~Tmobile() {
    // The controls let go of the datasets before the logic frees them.
    logic_->OnChanged = nullptr;
    if (lines_) lines_->SetDataSource(nullptr);
    if (browse_) browse_->SetDataSource(nullptr);
    if (navigator_) navigator_->SetDataSource(nullptr);
}

void Tmobile::BuildWindow() {
    resize(ClientSize());
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(2, 2, 2, 2);
    root->setSpacing(2);

    // The toolbar panel.
    panel2_ = new QWidget(this);
    panel2_->setObjectName(QStringLiteral("Panel2"));
    auto* bar = new QHBoxLayout(panel2_);
    bar->setContentsMargins(2, 2, 2, 2);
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
    speed(TTool::New, "SpeedButton1", "เ&พิ่ม", {});
    speed(TTool::Edit, "SpeedButton4", "แ&ก้ไข", {});
    speed(TTool::Delete, "SpeedButton3", "ล&บ", {});
    navigator_ = new ui::TDBNavigator(panel2_);
    navigator_->setObjectName(QStringLiteral("DBNavigator1"));
    navigator_->SetVisibleButtons({ui::nbFirst, ui::nbPrior, ui::nbNext, ui::nbLast});
    navigator_->SetDataSource(&logic_->DataMaster());
    bar->addWidget(navigator_);
    tools_[TTool::Navigator] = navigator_;
    speed(TTool::Cancel, "SpeedButton6", "ไ&ม่บันทึก", {});
    speed(TTool::Save, "SpeedButton8", "บัน&ทึก", {});
    speed(TTool::Print9, "SpeedButton9", "", {});
    speed(TTool::Print10, "SpeedButton10", "", {});
    speed(TTool::Print7, "SpeedButton7", "", {});
    speed(TTool::Close, "SpeedButton2", "เ&ลิก", [this] { Close(); });
    shape2_ = new QFrame(panel2_);
    shape2_->setObjectName(QStringLiteral("Shape2"));
    shape2_->setFixedSize(18, 18);
    shape2_->setAutoFillBackground(true);
    bar->addWidget(shape2_);
    bar->addStretch(1);
    root->addWidget(panel2_);

    pages_ = new ui::TPageControl(this);
    pages_->setObjectName(QStringLiteral("PageControl1"));
    ui::TTabSheet* doc = pages_->AddPage(QStringLiteral("TabSheet1"), U("ใบสำคัญ"));
    pages_->AddPage(QStringLiteral("Inv_Seek"), U("ค้นหา"));
    pages_->AddPage(QStringLiteral("help_inv"), U("วิธีใช้"));
    pages_->AddPage(QStringLiteral("add_cust_mobile"), U("เพิ่มรายชื่อ"));
    pages_->SetTabsVisible(false);
    root->addWidget(pages_, 1);

    auto* docLayout = new QVBoxLayout(doc);
    docLayout->setContentsMargins(2, 2, 2, 2);
    docLayout->addWidget(BuildHeader(doc));

    // The lines and their buttons.
    lines_ = new ui::TDBGrid(doc);
    lines_->setObjectName(QStringLiteral("DBGrid2"));
    lines_->SetDataSource(&logic_->DataLines());
    lines_->SetColumns({{"PRO_NO", U("รหัสสินค้า"), 120},
                        {"PRO_NAME", U("รายการ"), 300},
                        {"PRO_QTY", U("จำนวน"), 80},
                        {"PRO_UNIT", U("หน่วย"), 70},
                        {"UNIT_PRICE", U("ราคา/หน่วย"), 100},
                        {"DISCOUNT", U("ส่วนลด %"), 70},
                        {"PRICE", U("จำนวนเงิน"), 110}});
    lines_->SetReadOnly(true);
    // Enter steps the selected column to the right, from the sixth back to the first; the
    // seventh keeps it.
    lines_->OnKeyPress = [this](QChar& key) {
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
    }
    tools_[TTool::LineButtons] = shape1_;
    shape1_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bottom->addWidget(shape1_, 0, Qt::AlignTop);
    bottom->addStretch(1);
    bottom->addWidget(BuildTotals(doc));
    docLayout->addLayout(bottom);

    // The line panel floats over the page while a line is entered.
    panel8_ = new QFrame(doc);
    panel8_->setObjectName(QStringLiteral("Panel8"));
    panel8_->setVisible(false);

    BuildFindPage();
}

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
        logic_->SetFindBy(static_cast<docs::TFindBy>(findBy_->ItemIndex()));
        search_->SetFocus();
    };
    row->addWidget(findBy_);
    search_ = new ui::TEdit(page);
    search_->setObjectName(QStringLiteral("Edit15"));
    search_->OnChange = [this] { logic_->SetSearchText(search_->Text()); };
    search_->OnKeyPress = [this](QChar& key) {
        if (key != QChar(13)) return;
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

void Tmobile::FirstActivate() {
    if (QMdiSubWindow* sub = SubWindow()) {
        sub->move(2, 1);
        sub->resize(sub->sizeHint().expandedTo(ClientSize()));
    }
    logic_->FirstActivate();
    setWindowTitle(logic_->Setup().Caption);
    SetTag(logic_->ScreenMode());
    // The picture is decoration: a missing one leaves the box empty and the screen works.
    LoadPicture();
    salesperson_->SetItems(logic_->SalesNames());
    if (!logic_->SalesNames().isEmpty()) salesperson_->SetItemIndex(0);
    ShowState();
    edits_.at(QStringLiteral("DBEdit2"))->SetFocus();
}

void Tmobile::LoadPicture() {
    const QString file = ProgramState().AppPath + QStringLiteral("business.jpg");
    QImage picture;
    if (QFile::exists(file) && picture.load(file))
        image1_->setPixmap(QPixmap::fromImage(picture).scaled(image1_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void Tmobile::ShowState() {
    const docs::TDocScreenLogic& l = *logic_;
    if (!l.Activated()) return;
    const docs::TModeSetup& s = l.Setup();
    setWindowTitle(s.Caption);
    labels_.at(QStringLiteral("Label17"))->setText(s.PartyCodeLabel);
    labels_.at(QStringLiteral("Label2"))->setText(s.PartyNameLabel);
    labels_.at(QStringLiteral("Label8"))->setText(s.RefLabel);
    labels_.at(QStringLiteral("Label6"))->setText(s.SalesLabel);
    static_cast<QAbstractButton*>(tools_.at(docs::TTool::Print9))->setText(s.Print9);
    static_cast<QAbstractButton*>(tools_.at(docs::TTool::Print10))->setText(s.Print10);
    static_cast<QAbstractButton*>(tools_.at(docs::TTool::Print7))->setText(s.Print7);
    for (const auto& [tool, widget] : tools_) {
        const docs::TToolState t = l.Tool(tool);
        widget->setVisible(t.Visible);
        widget->setEnabled(t.Enabled);
    }
    panel2_->setVisible(l.ToolbarPanelVisible());
    QPalette mark = shape2_->palette();
    mark.setColor(QPalette::Window, docs::HeaderStateColour(l.HeaderState()));
    shape2_->setPalette(mark);
    labels_.at(QStringLiteral("Label24"))->setVisible(s.BillDiscountVisible);
    edits_.at(QStringLiteral("DBEdit6"))->setVisible(s.BillDiscountVisible);
    for (const char* n : {"Label50", "Label19", "Label44"}) labels_.at(QString::fromLatin1(n))->setVisible(s.DiscountLineVisible);
    const bool vat = l.VatLineVisible();
    for (const char* n : {"Label60", "Label16", "Label62"}) labels_.at(QString::fromLatin1(n))->setVisible(vat);

    // The shown document.
    const docs::THeaderRow& h = l.Header();
    const docs::TPartyRecord& p = l.Party();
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
    edits_.at(QStringLiteral("DBEdit6"))->SetText(l.HeaderState() == docs::THeaderState::Normal
                                                      ? QString::fromStdString(fw::FloatToStr(h.DISCOUNT))
                                                      : QString::fromStdString(fw::FloatToStr(h.CUST_DISC)));
    term_->SetText(l.TermText());
    salesperson_->SetText(ui::ToQString(h.SALE_NAME));
    const bool shown = l.HasDocument();
    labels_.at(QStringLiteral("Label55"))->setText(shown ? Amount(h.TOTAL) : QString());
    labels_.at(QStringLiteral("Label19"))->setText(shown ? Amount(h.DISCOUNT) : QString());
    labels_.at(QStringLiteral("Label16"))->setText(shown ? Amount(h.TAX) : QString());
    panel3_->setText(shown ? Amount(h.SUM_TOTAL) : QString());

    // The find page.
    browse_->SetColumns({{"inv_no", U("เลขใบสำคัญ"), 130}, {"inv_date", U("วันที่"), 100}, {"cust_name", l.PartyColumnTitle(), 400}});
    if (search_->Text() != l.SearchText()) search_->SetText(l.SearchText());
    pages_->SetActivePage(pages_->FindPage(l.Page() == docs::TDocPage::Find ? QStringLiteral("Inv_Seek")
                                                                           : QStringLiteral("TabSheet1")));
}
