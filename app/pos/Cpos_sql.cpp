// The point-of-sale screen's form. See Cpos_sql.h.
//
// Layout (client area 788 x 495, silver): the customer band with the total display at the top,
// the entry band under it, the page control with its tabs hidden in the middle, and the bottom
// band with the credit term, the due date, the VAT, the cash discount and the grand total.
#include "app/pos/Cpos_sql.h"

#include "platform/ui/Controls.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/UiText.h"

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMdiSubWindow>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

// The captions in this file are UTF-8 literals; going through here keeps the Thai text from being
// read in another encoding.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

const QColor kSilver(0xC0, 0xC0, 0xC0);

void Paint(QWidget* w, const QColor& colour) {
    // A child widget normally lets its parent's background show through, so the colour would not
    // be seen without this.
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
}

// Enter in a box runs `then` and is swallowed.
void OnEnter(ui::TEdit* box, std::function<void()> then) {
    // The handler in place now is kept and gets every key but Enter. A handler assigned to
    // OnKeyPress after this call would replace the wrapper and lose the Enter action, so call this
    // last.
    auto previous = box->OnKeyPress;
    box->OnKeyPress = [then = std::move(then), previous](QChar& key) {
        if (key == QChar(13)) {
            // The key is a reference: setting it to 0 is what swallows it. That is done before the
            // action runs, since the action may move the focus or change the page.
            key = QChar(0);
            then();
        } else if (previous) {
            previous(key);
        }
    };
}

// These names must match the pages added in BuildWindow, because ShowState finds the page by this
// text. The last return covers a value outside the enumeration.
const char* PageName(pos::TPosPage page) {
    switch (page) {
    case pos::TPosPage::Main: return "main";
    case pos::TPosPage::FindProduct: return "find_product";
    case pos::TPosPage::FindCust: return "find_cust";
    case pos::TPosPage::Print: return "print";
    case pos::TPosPage::Cash: return "cash";
    }
    return "main";
}

} // namespace

// The logic is made before the window is built, since the grids bind to its datasets. OnChanged is
// connected only after BuildWindow, because ShowState looks controls up by name and needs them all
// to be there.
Tpos_sql::Tpos_sql(QWidget* parent) : ui::TForm(parent), logic_(std::make_unique<pos::TPosLogic>()) {
    setObjectName(QStringLiteral("Tpos_sql"));
    SetBorderStyle(ui::TFormBorderStyle::bsSingle);
    SetBorderIcons({true, true, false});
    SetLeftTop(1, 1);
    BuildWindow();
    logic_->OnChanged = [this] { ShowState(); };
    OnFirstActivate = [this] { FirstActivate(); };
    OnActivate = [this] {
        // Until the logic has been activated once this does nothing, which leaves the first set-up
        // to FirstActivate.
        if (logic_->Activated()) logic_->Activate();
    };
    CloseEvents.OnClose = [this](ui::TCloseAction&) { logic_->Close(); };
}

Tpos_sql::~Tpos_sql() {
    // Members are destroyed before the base class deletes the child widgets, so the logic goes
    // while the controls still exist. Dropping the callback keeps a late change from running
    // ShowState on a form that is being taken down.
    logic_->OnChanged = nullptr;
    // The grids let go of the datasets before the logic frees them.
    for (auto& [name, grid] : grids_) grid->SetDataSource(nullptr);
}

// The four lookups match the exact object name and throw std::out_of_range for one that was not
// registered, so a mistyped name fails at once instead of giving a null pointer.
ui::TEdit* Tpos_sql::Edit(const char* name) const { return edits_.at(QString::fromLatin1(name)); }
QLabel* Tpos_sql::Label(const char* name) const { return labels_.at(QString::fromLatin1(name)); }
ui::TButton* Tpos_sql::Button(const char* name) const { return buttons_.at(QString::fromLatin1(name)); }
ui::TDBGrid* Tpos_sql::Grid(const char* name) const { return grids_.at(QString::fromLatin1(name)); }

// The parent widget owns the box; the map holds a plain pointer for lookup. Names must be unique
// among the boxes, since a repeated one would take over the earlier entry.
ui::TEdit* Tpos_sql::NewEdit(QWidget* parent, const char* name, int maxLength) {
    auto* e = new ui::TEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->SetMaxLength(maxLength);
    edits_[e->objectName()] = e;
    return e;
}

// Registered in the same way as the boxes, so ShowState can set the text and visibility by name.
QLabel* Tpos_sql::NewLabel(QWidget* parent, const char* name, const QString& caption) {
    auto* l = new QLabel(caption, parent);
    l->setObjectName(QString::fromLatin1(name));
    labels_[l->objectName()] = l;
    return l;
}

// The click action is stored as given. The callers' lambdas hold the form's this pointer, which is
// valid because the buttons are the form's descendants.
ui::TButton* Tpos_sql::NewButton(QWidget* parent, const char* name, const QString& caption,
                                 std::function<void()> click) {
    auto* b = new ui::TButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->OnClick = std::move(click);
    buttons_[b->objectName()] = b;
    return b;
}

// The order matters: the pages must be added before BuildPages fetches them by name, and WireKeys
// comes last because it looks up boxes and grids that the bands and pages register.
void Tpos_sql::BuildWindow() {
    setFixedSize(ClientSize());
    Paint(this, kSilver);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(2, 2, 2, 2);
    root->setSpacing(2);
    root->addWidget(BuildCustomerBand());
    root->addWidget(BuildEntryBand());
    pages_ = new ui::TPageControl(this);
    pages_->setObjectName(QStringLiteral("PageControl1"));
    // The same names are used in PageName and in the FindPage calls of BuildPages; change them
    // together.
    for (const char* name : {"main", "find_product", "find_cust", "print", "cash"})
        pages_->AddPage(QString::fromLatin1(name), QString::fromLatin1(name));
    // With the tabs hidden the user cannot switch pages directly. The page shown follows the
    // logic's Page(), applied in ShowState.
    pages_->SetTabsVisible(false);
    // The stretch gives spare height to the pages, while the bands above and below keep their
    // natural height.
    root->addWidget(pages_, 1);
    root->addWidget(BuildBottomBand());
    BuildPages();
    WireKeys();
}

QWidget* Tpos_sql::BuildCustomerBand() {
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel1"));
    panel->setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(4, 3, 4, 3);
    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(2);
    grid->addWidget(NewButton(panel, "Button4", U("รหัสลูกค้า"), [this] { logic_->OpenCustomerList(); }), 0, 0);
    ui::TEdit* code = NewEdit(panel, "Edit1", 5);
    // Room for 7 characters although 5 are accepted, so a full code does not touch the edge.
    code->setFixedWidth(ui::WidthForChars(code, 7));
    grid->addWidget(code, 0, 1, Qt::AlignLeft);
    grid->addWidget(NewButton(panel, "Button1", U("พิมพ์ใบสำคัญ"), [this] { logic_->OpenReprintPage(); }), 0, 2,
                    Qt::AlignRight);
    grid->addWidget(NewEdit(panel, "Edit2"), 1, 0, 1, 3);
    grid->addWidget(NewEdit(panel, "Edit3"), 2, 0, 1, 3);
    grid->addWidget(NewEdit(panel, "Edit8"), 3, 0, 1, 3);
    for (const char* n : {"Edit2", "Edit3", "Edit8"}) Edit(n)->SetReadOnly(true);
    // Column 2 takes the spare width, which keeps the code box next to its button. The three boxes
    // below span all three columns.
    grid->setColumnStretch(2, 1);
    // Stretch 3 here against 2 for the display panel: the two halves of the band share spare width
    // in the ratio 3:2.
    row->addLayout(grid, 3);

    // The total display.
    panel2_ = new QFrame(panel);
    panel2_->setObjectName(QStringLiteral("Panel2"));
    // panel2_ is reached through a more general pointer type, so the frame settings need the cast.
    // The member is kept because FirstActivate colours the panel once the mode is known.
    static_cast<QFrame*>(panel2_)->setFrameShape(QFrame::Panel);
    static_cast<QFrame*>(panel2_)->setFrameShadow(QFrame::Sunken);
    auto* display = new QVBoxLayout(panel2_);
    display->setContentsMargins(6, 2, 6, 2);
    QLabel* total = NewLabel(panel2_, "Label1", QStringLiteral("0.00"));
    QFont big = total->font();
    big.setPointSize(26);
    big.setBold(true);
    total->setFont(big);
    total->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    display->addWidget(total, 1);
    auto* under = new QHBoxLayout;
    QLabel* count = NewLabel(panel2_, "Label17", QStringLiteral("# 0"));
    QFont countFont = count->font();
    countFont.setBold(true);
    count->setFont(countFont);
    under->addWidget(count);
    under->addStretch(1);
    under->addWidget(NewLabel(panel2_, "Label18", {}));
    display->addLayout(under);
    row->addWidget(panel2_, 2);
    return panel;
}

QWidget* Tpos_sql::BuildEntryBand() {
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel4"));
    panel->setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(4, 3, 4, 3);
    row->setSpacing(4);
    row->addWidget(NewButton(panel, "Button8", U("รหัสสินค้า"), [this] { logic_->OpenProductList(); }));
    ui::TEdit* code = NewEdit(panel, "Edit4", 13);
    // One character wider than the 13 the box accepts.
    code->setFixedWidth(ui::WidthForChars(code, 14));
    row->addWidget(code);
    // This hint is shown or hidden by ShowState, as are the quantity and percent boxes with their
    // captions, so the band can look different from one step of the sale to the next.
    row->addWidget(NewLabel(panel, "Label25", pos::text::OperatorKeys()));
    row->addWidget(NewLabel(panel, "Label6", U("จำนวน")));
    ui::TEdit* qty = NewEdit(panel, "Edit5");
    qty->setFixedWidth(ui::WidthForChars(qty, 7));
    row->addWidget(qty);
    row->addWidget(NewLabel(panel, "Label40", U("ส่วนลด %")));
    ui::TEdit* percent = NewEdit(panel, "Edit7");
    percent->setFixedWidth(ui::WidthForChars(percent, 4));
    row->addWidget(percent);
    row->addWidget(NewLabel(panel, "Label12", U("พนักงาน")));
    ui::TEdit* staff = NewEdit(panel, "Edit9");
    staff->SetReadOnly(true);
    staff->setMinimumWidth(60);
    row->addWidget(staff, 1);
    row->addWidget(NewButton(panel, "Button10", U("จบการขาย"), [this] { logic_->EndOfSale(true); }));
    return panel;
}

QWidget* Tpos_sql::BuildBottomBand() {
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("Panel8"));
    panel->setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(4, 2, 4, 2);
    // Adds a caption and a sunken figure beside it, in that order. The first name is the
    // caption's, the third argument is the figure's: "Label8" is the fixed text and "Label14" the
    // value. Figures start empty and are filled by ShowState; the width is a minimum in pixels.
    auto pair = [this, panel, row](const char* name, const char* caption, const char* figure, int width) {
        row->addWidget(NewLabel(panel, name, U(caption)));
        QLabel* f = NewLabel(panel, figure, {});
        f->setMinimumWidth(width);
        f->setFrameShape(QFrame::Panel);
        f->setFrameShadow(QFrame::Sunken);
        row->addWidget(f);
    };
    pair("Label38", "เครดิต", "Label39", 50);
    pair("Label36", "วันครบชำระ", "Label37", 80);
    pair("Label8", "ภาษี", "Label14", 80);
    // This button and the amount in Label11 beside it appear and disappear together, both
    // following CashDiscountShown.
    row->addWidget(NewButton(panel, "Button7", U("ลดเงิน&สด"), [this] { logic_->OpenCashDiscount(); }));
    QLabel* discount = NewLabel(panel, "Label11", QStringLiteral("0.00"));
    discount->setMinimumWidth(70);
    discount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(discount);
    // Pushes the grand total to the right edge.
    row->addStretch(1);
    row->addWidget(NewLabel(panel, "Label16", U("รวมเงิน")));
    QLabel* total = NewLabel(panel, "Label15", QStringLiteral("0.00"));
    total->setMinimumWidth(110);
    total->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont bold = total->font();
    bold.setBold(true);
    total->setFont(bold);
    row->addWidget(total);
    return panel;
}

void Tpos_sql::BuildPages() {
    // main: the sale's lines, and the cash discount panel over them.
    {
        ui::TTabSheet* page = pages_->FindPage(QStringLiteral("main"));
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* lines = new ui::TDBGrid(page);
        lines->setObjectName(QStringLiteral("DBGrid1"));
        // The data source lives inside the logic and the grid only refers to it, which is why the
        // destructor unhooks the grids first. The same holds for the other three grids.
        lines->SetDataSource(&logic_->DataLines());
        // Each entry is the dataset's field name, the column title and the width. The field names
        // have to match the dataset, the titles are free text.
        lines->SetColumns({{"PRO_NO", U("รหัสสินค้า"), 110},
                           {"PRO_NAME", U("ชื่อสินค้า"), 250},
                           {"PRO_QTY", U("จำนวน"), 60},
                           {"PRO_UNIT", U("หน่วยเรียก"), 70},
                           {"UNIT_PRICE", U("ราคา"), 80},
                           {"DISCOUNT", U("ลด%"), 45},
                           {"PRICE", U("เป็นเงิน"), 100}});
        lines->SetReadOnly(true);
        grids_[lines->objectName()] = lines;
        layout->addWidget(lines);
        // This panel is deliberately left out of the layout so that it can float over the lines.
        // Its place is fixed in page coordinates: from x 420 to 720 and from y 150 to 194.
        auto* p6 = new QFrame(page);
        panel6_ = p6;
        p6->setObjectName(QStringLiteral("Panel6"));
        p6->setFrameShape(QFrame::Panel);
        p6->setFrameShadow(QFrame::Raised);
        Paint(p6, kSilver);
        auto* row = new QHBoxLayout(p6);
        row->addWidget(NewLabel(p6, "Label9", U("ลดเงินสด")));
        ui::TEdit* box = NewEdit(p6, "DBEdit1");
        ui::SetWidthForChars(box, 10);
        row->addWidget(box);
        row->addWidget(NewLabel(p6, "Label10", U("บาท")));
        p6->setGeometry(420, 150, 300, 44);
        // Hidden until the logic asks for it; ShowState then shows it and raises it above the
        // grid.
        p6->setVisible(false);
    }
    // find_product.
    {
        ui::TTabSheet* page = pages_->FindPage(QStringLiteral("find_product"));
        auto* layout = new QHBoxLayout(page);
        auto* left = new QVBoxLayout;
        radio_ = new ui::TRadioGroup(page);
        radio_->setObjectName(QStringLiteral("RadioGroup1"));
        radio_->setTitle(U("ค้นหาโดย"));
        radio_->SetItems({U("รหัสสินค้า"), U("ชื่อสินค้า")});
        radio_->SetColumns(2);
        // Index 0 searches by code and 1 by name. It is set before WireKeys attaches OnClick, so
        // the logic is not called while the window is being built, and the Label19 caption below
        // is written to agree with it.
        radio_->SetItemIndex(0);
        left->addWidget(radio_);
        auto* search = new QHBoxLayout;
        search->addWidget(NewLabel(page, "Label19", U("รหัสสินค้า ")));
        // The search box takes the width left beside its caption.
        search->addWidget(NewEdit(page, "MaskEdit1"), 1);
        left->addLayout(search);
        auto* products = new ui::TDBGrid(page);
        products->setObjectName(QStringLiteral("DBGrid5"));
        products->SetDataSource(&logic_->DataProducts());
        products->SetColumns({{"PRO_NO", U("รหัสสินค้า"), 130}, {"PRO_NAME", U("ชื่อสินค้า"), 300}});
        products->SetReadOnly(true);
        grids_[products->objectName()] = products;
        left->addWidget(products, 1);
        layout->addLayout(left, 3);
        auto* right = new QVBoxLayout;
        auto* image = NewLabel(page, "Image1", {});
        image->setFixedSize(160, 120);
        image->setFrameShape(QFrame::Box);
        right->addWidget(image);
        right->addWidget(NewButton(page, "Button5", U("กลับ"), [this] { logic_->TakeProduct(); }));
        right->addWidget(NewButton(page, "Button6", U("ยกเลิก"), [this] { logic_->CancelProductList(); }));
        right->addStretch(1);
        layout->addLayout(right, 1);
    }
    // find_cust.
    {
        ui::TTabSheet* page = pages_->FindPage(QStringLiteral("find_cust"));
        auto* layout = new QVBoxLayout(page);
        auto* customers = new ui::TDBGrid(page);
        customers->setObjectName(QStringLiteral("DBGrid3"));
        customers->SetDataSource(&logic_->DataCustomers());
        customers->SetColumns({{"CUST_NO", U("รหัส"), 80}, {"CUST_NAME", U("ชื่อลูกค้า"), 400}});
        customers->SetReadOnly(true);
        grids_[customers->objectName()] = customers;
        layout->addWidget(customers, 1);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(NewButton(page, "Button9", U("ปิด"), [this] { logic_->TakeListedCustomer(); }));
        layout->addLayout(row);
    }
    // print: the reprint page.
    {
        ui::TTabSheet* page = pages_->FindPage(QStringLiteral("print"));
        auto* layout = new QVBoxLayout(page);
        layout->addWidget(NewLabel(page, "Label2", U("ใบสำคัญที่พิมพ์ไม่สำเร็จ (ไฟดับ กระดาษติด เครื่องพิมพ์ขัดข้อง)")));
        layout->addWidget(NewLabel(page, "Label3", U("ค้นหาและพิมพ์ใหม่ได้ที่หน้านี้")));
        auto* documents = new ui::TDBGrid(page);
        documents->setObjectName(QStringLiteral("DBGrid2"));
        documents->SetDataSource(&logic_->DataDocuments());
        // The field names are in lower case here, unlike those of the other grids.
        documents->SetColumns({{"inv_no", U("เลขที่ใบสำคัญ"), 120},
                               {"inv_date", U("วันที่"), 90},
                               {"cust_name", U("ชื่อลูกค้า"), 300},
                               {"sum_total", U("จำนวนเงิน"), 110}});
        documents->SetReadOnly(true);
        documents->OnCellClick = [this] { logic_->ReprintGridClick(); };
        grids_[documents->objectName()] = documents;
        layout->addWidget(documents, 1);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(NewButton(page, "Button2", U("พิมพ์ ใบสำคัญนี้"), [this] { logic_->Reprint(); }));
        row->addWidget(NewButton(page, "Button3", U("ปิด หน้านี้"), [this] { logic_->CloseReprintPage(); }));
        layout->addLayout(row);
    }
    // cash.
    {
        ui::TTabSheet* page = pages_->FindPage(QStringLiteral("cash"));
        auto* grid = new QGridLayout(page);
        grid->setContentsMargins(40, 10, 40, 10);
        QLabel* shop = NewLabel(page, "Label31", {});
        QFont shopFont = shop->font();
        shopFont.setPointSize(16);
        shopFont.setBold(true);
        shop->setFont(shopFont);
        grid->addWidget(shop, 0, 0, 1, 3);
        // Copied from the shop label after that was made bold, so the figures and the cash box are
        // bold too, at 20 points instead of 16.
        QFont big = shop->font();
        big.setPointSize(20);
        // Makes one right-aligned amount field. It captures by reference, which is fine as it is
        // used only inside this block.
        auto figure = [&](const char* name) {
            QLabel* l = NewLabel(page, name, {});
            l->setFont(big);
            l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            l->setMinimumWidth(240);
            return l;
        };
        grid->addWidget(NewLabel(page, "Label29", U("รวมเงิน")), 1, 0);
        grid->addWidget(figure("Label30"), 1, 1);
        grid->addWidget(NewLabel(page, "Label32", U("รับเงิน")), 2, 0);
        ui::TEdit* cash = NewEdit(page, "Edit6");
        cash->setFont(big);
        cash->setAlignment(Qt::AlignRight);
        grid->addWidget(cash, 2, 1);
        grid->addWidget(NewLabel(page, "Label34", U("เงินทอน")), 3, 0);
        grid->addWidget(figure("Label33"), 3, 1);
        ui::TButton* thanks = NewButton(page, "BitBtn1", pos::text::ThankYou(), [this] { logic_->FinishSale(); });
        thanks->setMinimumHeight(44);
        grid->addWidget(thanks, 4, 0, 1, 2);
        grid->addWidget(NewButton(page, "Button11", U("<--- กลับ"), [this] { logic_->BackFromCash(); }), 4, 2);
        // The empty row 5 takes the spare height and keeps rows 0 to 4 together at the top.
        grid->setRowStretch(5, 1);
    }
}

void Tpos_sql::WireKeys() {
    // What is typed goes to the logic as it is typed.
    const std::pair<const char*, QString pos::TPosBoxes::*> boxes[] = {
        {"Edit1", &pos::TPosBoxes::Edit1}, {"Edit4", &pos::TPosBoxes::Edit4},     {"Edit5", &pos::TPosBoxes::Edit5},
        {"Edit7", &pos::TPosBoxes::Edit7}, {"Edit6", &pos::TPosBoxes::Edit6},     {"DBEdit1", &pos::TPosBoxes::DBEdit1},
        {"Edit9", &pos::TPosBoxes::Edit9}, {"MaskEdit1", &pos::TPosBoxes::MaskEdit1}};
    // The table pairs a box name with the member of TPosBoxes that mirrors it. A new box whose
    // typing the logic should see needs a row here and a matching put in ShowState.
    for (const auto& [name, member] : boxes) {
        ui::TEdit* b = Edit(name);
        b->OnChange = [this, b, member] {
            // ShowState writes to the boxes itself; without this test those writes would come back
            // as typing and could start a new search from inside the refresh.
            if (showing_) return;
            logic_->Boxes().*member = b->Text();
            // The text is stored before the search is told, so that SearchChanged finds the new
            // text in Boxes().
            if (b->objectName() == QLatin1String("MaskEdit1")) logic_->SearchChanged();
        };
    }
    // The customer box.
    ui::TEdit* customer = Edit("Edit1");
    // The free function OnEnter is about the Enter key, while the member OnEnter of a box, set a
    // few lines below, fires when the box gets the focus.
    OnEnter(customer, [this] { logic_->CustomerEnter(); });
    customer->OnKeyDown = [this](int& key, Qt::KeyboardModifiers modifiers) {
        // Setting the key to 0 takes Ctrl+C away from the box, so here it runs the logic's command
        // instead of copying text. Other modifiers held with Ctrl make no difference.
        if (key == Qt::Key_C && (modifiers & Qt::ControlModifier)) {
            key = 0;
            logic_->CustomerCtrlC();
        }
    };
    customer->OnEnter = [this] { logic_->CustomerBoxEntered(); };
    // The product box: Enter looks the code up; the operator keys act, then the box takes them.
    ui::TEdit* product = Edit("Edit4");
    // Set directly instead of through the Enter helper, because the other keys have an action here
    // as well. The return keeps the zeroed key from reaching OperatorKey.
    product->OnKeyPress = [this](QChar& key) {
        if (key == QChar(13)) {
            key = QChar(0);
            logic_->ProductEnter();
            return;
        }
        logic_->OperatorKey(key);
    };
    // The logic is told both when the box gains the focus and when it loses it.
    product->OnEnter = [this] { logic_->ProductBoxFocus(true); };
    product->OnExit = [this] { logic_->ProductBoxFocus(false); };
    OnEnter(Edit("Edit5"), [this] { logic_->QuantityEnter(); });
    OnEnter(Edit("Edit7"), [this] { logic_->PercentEnter(); });
    OnEnter(Edit("DBEdit1"), [this] { logic_->CashDiscountEnter(); });
    OnEnter(Edit("Edit6"), [this] { logic_->Payment(); });
    OnEnter(Edit("MaskEdit1"), [this] { logic_->SearchEnter(); });
    // The lines: Enter deletes the current line after "-"; any key goes back to the product box.
    ui::TDBGrid* lines = Grid("DBGrid1");
    lines->OnKeyDown = [this](int& key, Qt::KeyboardModifiers) {
        // Qt reports the main Enter key and the one on the numeric keypad as different keys; both
        // have to be tested.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            key = 0;
            logic_->LinesGridEnter();
        } else {
            logic_->LinesGridKey();
        }
    };
    ui::TDBGrid* customers = Grid("DBGrid3");
    // A click on a customer and Enter on the row do the same thing.
    customers->OnCellClick = [this] { logic_->CustomerGridDone(); };
    customers->OnKeyPress = [this](QChar& key) {
        if (key == QChar(13)) logic_->CustomerGridDone();
    };
    ui::TDBGrid* products = Grid("DBGrid5");
    // Unlike in the customer grid, a click and Enter lead to different methods of the logic, so
    // the two cannot be merged.
    products->OnCellClick = [this] { logic_->ProductGridClick(); };
    products->OnKeyPress = [this](QChar& key) {
        if (key == QChar(13)) logic_->ProductGridEnter();
    };
    // The caption in front of the search box follows the choice, so that it names what has to be
    // typed. The trailing blank is part of both texts.
    radio_->OnClick = [this] {
        logic_->SetSearchBy(radio_->ItemIndex());
        Label("Label19")->setText(radio_->ItemIndex() == 1 ? U("ชื่อสินค้า ") : U("รหัสสินค้า "));
    };
}

void Tpos_sql::FirstActivate() {
    // There is a subwindow only when the form sits in an MDI area; otherwise this step is skipped.
    if (QMdiSubWindow* sub = SubWindow()) sub->move(1, 1);
    // Must come before the lines that follow: the caption, the mode and with it the colour of the
    // display are read from the logic afterwards.
    logic_->FirstActivate();
    setWindowTitle(logic_->Caption());
    SetTag(logic_->Mode());
    // The total display: yellow for flat-rate sales, red for VAT sales.
    Paint(panel2_, logic_->Mode() == 1 ? QColor(Qt::yellow) : QColor(Qt::red));
    // The thank-you button's picture is decoration: a missing file leaves it plain.
    const QString picture = QDir::current().filePath(QStringLiteral("cashdrawer.bmp"));
    // The file is looked for in the current directory of the process, not beside the program. A
    // file that exists but cannot be read as a picture gives a null pixmap and is ignored as well.
    if (QFile::exists(picture)) {
        QPixmap pixmap(picture);
        if (!pixmap.isNull()) Button("BitBtn1")->setIcon(QIcon(pixmap));
    }
    // Shows the state once here whether or not the logic has reported a change on the way.
    ShowState();
}

// Copies the logic's whole state onto the controls: texts, then states, figures and page, and the
// focus last. The controls hold no state of their own beyond this, so a change made to one
// elsewhere lasts only until the next refresh.
void Tpos_sql::ShowState() {
    const pos::TPosLogic& l = *logic_;
    // Set before the first text is written and cleared after the page switch, so that the OnChange
    // handlers ignore what happens in between.
    showing_ = true;
    const pos::TPosBoxes& b = logic_->Boxes();
    auto put = [this](const char* name, const QString& text) {
        ui::TEdit* e = Edit(name);
        // Only a differing text is written. Setting a text moves the cursor to its end, which
        // would disturb someone typing in the middle of a box, as a refresh may follow a
        // keystroke.
        if (e->Text() != text) e->SetText(text);
    };
    put("Edit1", b.Edit1);
    put("Edit2", b.Edit2);
    put("Edit3", b.Edit3);
    put("Edit8", b.Edit8);
    put("Edit4", b.Edit4);
    put("Edit5", b.Edit5);
    put("Edit7", b.Edit7);
    put("Edit9", b.Edit9);
    put("Edit6", b.Edit6);
    put("DBEdit1", b.DBEdit1);
    put("MaskEdit1", b.MaskEdit1);
    const pos::TPosControls& c = l.Controls();
    Edit("Edit1")->setEnabled(c.Edit1Enabled);
    Edit("Edit1")->SetReadOnly(c.Edit1ReadOnly);
    for (const char* n : {"Edit2", "Edit3", "Edit8"}) Edit(n)->SetReadOnly(c.Edit1ReadOnly);
    Button("Button4")->setEnabled(c.Button4Enabled);
    Edit("Edit4")->setEnabled(c.Edit4Enabled);
    Button("Button8")->setEnabled(c.Button8Enabled);
    Button("Button10")->setEnabled(c.Button10Enabled);
    Button("Button1")->setEnabled(c.Button1Enabled);
    Button("BitBtn1")->setEnabled(c.BitBtn1Enabled);
    Edit("Edit9")->setEnabled(c.Edit9Enabled);
    Label("Label25")->setVisible(c.Label25Visible);
    Label("Label6")->setVisible(c.Label6Visible);
    Edit("Edit5")->setVisible(c.Edit5Visible);
    // One flag governs both the percent box and its caption.
    Edit("Edit7")->setVisible(c.PercentVisible);
    Label("Label40")->setVisible(c.PercentVisible);
    Label("Label12")->setVisible(c.Label12Visible);
    panel6_->setVisible(c.Panel6Visible);
    // The panel lies outside the layout and shares its area with the grid, so it has to be brought
    // to the front.
    if (c.Panel6Visible) panel6_->raise();
    Label("Label17")->setVisible(c.Label17Visible);
    Label("Label1")->setVisible(c.Label1Visible);
    Button("Button7")->setVisible(c.CashDiscountShown);
    Label("Label11")->setVisible(c.CashDiscountShown);
    const pos::TPosDisplay& d = l.Display();
    // The figures arrive as finished text; nothing is calculated or formatted here. A label
    // missing from this table keeps the text it was built with.
    const std::pair<const char*, QString> figures[] = {
        {"Label17", d.Label17}, {"Label18", d.Label18}, {"Label1", d.Label1},   {"Label14", d.Label14},
        {"Label11", d.Label11}, {"Label15", d.Label15}, {"Label30", d.Label30}, {"Label31", d.Label31},
        {"Label33", d.Label33}, {"Label37", d.Label37}, {"Label39", d.Label39}};
    for (const auto& [name, text] : figures) Label(name)->setText(text);
    pages_->SetActivePage(pages_->FindPage(QString::fromLatin1(PageName(l.Page()))));
    showing_ = false;
    // The focus comes last because a control that is disabled, hidden or on another page cannot
    // take it; by now the states and the page are those the logic asked for.
    ApplyFocus();
}

void Tpos_sql::ApplyFocus() {
    // The focus moves only for a new request. If the last one shown was 3 and the logic now
    // reports 4, the focus moves once; further refreshes at 4 return here, so they do not pull the
    // user out of the box he has gone to.
    if (focusShown_ == logic_->FocusRequests()) return;
    // Noted before the target is chosen, so a request that names no control or a disabled one
    // counts as served and is not tried again later.
    focusShown_ = logic_->FocusRequests();
    QWidget* target = nullptr;
    switch (logic_->Focus()) {
    case pos::TPosFocus::None: return;
    case pos::TPosFocus::Edit1: target = Edit("Edit1"); break;
    case pos::TPosFocus::Edit4: target = Edit("Edit4"); break;
    case pos::TPosFocus::Edit5: target = Edit("Edit5"); break;
    case pos::TPosFocus::Edit6: target = Edit("Edit6"); break;
    case pos::TPosFocus::Edit7: target = Edit("Edit7"); break;
    case pos::TPosFocus::Edit9: target = Edit("Edit9"); break;
    case pos::TPosFocus::DBEdit1: target = Edit("DBEdit1"); break;
    case pos::TPosFocus::MaskEdit1: target = Edit("MaskEdit1"); break;
    case pos::TPosFocus::DBGrid1: target = Grid("DBGrid1"); break;
    case pos::TPosFocus::DBGrid3: target = Grid("DBGrid3"); break;
    case pos::TPosFocus::Button5: target = Button("Button5"); break;
    case pos::TPosFocus::Button9: target = Button("Button9"); break;
    case pos::TPosFocus::BitBtn1: target = Button("BitBtn1"); break;
    }
    // Relies on ShowState having set the enabled states first.
    if (!target || !target->isEnabled()) return;
    // The target is held as a general widget, so the cast finds out whether it is a box with a
    // SetFocus of its own; grids and buttons use Qt's.
    if (auto* edit = qobject_cast<ui::TEdit*>(target))
        edit->SetFocus();
    else
        target->setFocus();
}
