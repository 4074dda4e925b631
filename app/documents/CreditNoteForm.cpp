// The credit-note screen's form. See CreditNoteForm.h.
//
// The general form's sale line panel and totals panel stay built but hidden; the credit panel
// floats over the document page at the place the line panel takes, and the credit totals sit
// under the lines.
#include "app/documents/CreditNoteForm.h"

#include "app/printing/PrintDispatch.h"
#include "app/shell/myVar.h"
#include "platform/fw/DataSource.h"
#include "platform/os/FormatFloat.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/UiText.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Builds the credit panel and the totals bar in code and keeps them in step with the logic object
// that Credit() returns. Typed text goes from a box's OnChange into the logic's TCreditBoxes, and
// ShowLinePanel copies those boxes back into the widgets. The buttons and the invoice grid call
// logic methods and then move the focus, while ShowState writes the totals. The widgets are found
// by object name in creditEdits_ and creditTotals_, so both builders must have run before anything
// is looked up there.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }
QString Amount(double value) { return QString::fromStdString(os::FormatFloat("##,###,##0.00", value)); }

} // namespace

// The base receives a TCreditNoteLogic here, and that is what makes the static_cast in Credit()
// valid.
Tcreditnote1::Tcreditnote1(QWidget* parent)
    : Tmobile(std::make_unique<docs::TCreditNoteLogic>(), QStringLiteral("Tcreditnote1"), false,
              static_cast<int>(prn::TPrintScreen::CreditNote), parent),
      dataPart_(std::make_unique<fw::TDataSource>()) {
    // The source is bound to the logic's invoice query first; BuildCreditPanel later hands this
    // same source to its grid.
    dataPart_->SetDataSet(&Credit().InvoiceLines());
    // The sale panel and totals are not this screen's.
    panel8_->setObjectName(QStringLiteral("Panel8_sale"));
    // The totals bar built below has a label named Panel3, so this panel gets another name to keep
    // lookups by object name unambiguous.
    panel3_->setObjectName(QStringLiteral("Panel3_sale"));
    if (auto* totals = findChild<QWidget*>(QStringLiteral("Panel12"))) totals->hide();
    lines_->SetColumns({{"INV_REF", U("อ้างถึง"), 110},
                        {"PRO_NO", U("รหัสสินค้า"), 110},
                        {"PRO_NAME", U("ชื่อสินค้า"), 250},
                        {"PRO_SALE", U("ขายได้"), 70},
                        {"PRO_QTY", U("ลดหนี้"), 70},
                        {"UNIT_PRICE", U("ราคา/หน่วย"), 90},
                        {"DISCOUNT", U("ลด%"), 60},
                        {"PRICE", U("เป็นเงิน"), 110}});
    // The line buttons open the credit panel.
    auto button = [this](const char* name) { return findChild<ui::TButton*>(QString::fromLatin1(name)); };
    // The base form must already have created BitBtn1 to BitBtn3, because the lookup result is
    // used without a null test. When the logic refuses to open a line, the focus stays where it
    // is.
    button("BitBtn1")->OnClick = [this] {
        if (Credit().AddCreditLine()) creditEdits_.at(QStringLiteral("MaskEdit2"))->SetFocus();
    };
    // An edited line keeps its invoice reference, so entry starts at the former value and not at
    // the invoice number.
    button("BitBtn3")->OnClick = [this] {
        if (Credit().EditCreditLine()) creditEdits_.at(QStringLiteral("Edit5"))->SetFocus();
    };
    button("BitBtn2")->OnClick = [this] { Credit().DeleteLine(); };
    QWidget* page = pages_->FindPage(QStringLiteral("TabSheet1"));
    BuildCreditTotals(page);
    BuildCreditPanel(page);
}

Tcreditnote1::~Tcreditnote1() {
    // dataPart_ is a member and dies before the base class deletes the child widgets. Without this
    // detachment the grid would still point at a destroyed source during its own destruction.
    if (invoiceLines_) invoiceLines_->SetDataSource(nullptr);
}

void Tcreditnote1::BuildCreditTotals(QWidget* page) {
    auto* bar = new QFrame(page);
    bar->setObjectName(QStringLiteral("Panel12_credit"));
    bar->setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 2, 4, 2);
    // Each row holds the caption's object name, the value label's object name and the caption
    // text. The second name is also the key that ShowState uses.
    const char* const items[][3] = {{"Label_Edit1", "Edit1", "มูลค่าเดิม"},
                                    {"Label_Edit17", "Edit17", "มูลค่าที่ถูกต้อง"},
                                    {"Label_Edit16", "Edit16", "มูลค่าลดหนี้"},
                                    {"Label60", "Edit18", "ภาษี"},
                                    {"Label_Panel3", "Panel3", "รวมสุทธิ"}};
    for (const auto& item : items) {
        auto* caption = new QLabel(U(item[2]), bar);
        caption->setObjectName(QString::fromLatin1(item[0]));
        auto* value = new QLabel(bar);
        value->setObjectName(QString::fromLatin1(item[1]));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setFrameShape(QFrame::Panel);
        value->setFrameShadow(QFrame::Sunken);
        value->setMinimumWidth(110);
        row->addWidget(caption);
        row->addWidget(value);
        creditTotals_[value->objectName()] = value;
    }
    // font() gives a copy, so the changed font has to be set again. This must follow the loop,
    // which creates Panel3; a 9-point font becomes 11-point bold.
    QFont big = creditTotals_.at(QStringLiteral("Panel3"))->font();
    big.setBold(true);
    big.setPointSize(big.pointSize() + 2);
    creditTotals_.at(QStringLiteral("Panel3"))->setFont(big);
    // The page must have a QVBoxLayout, since the cast is unchecked. The bar is appended, which
    // places it below what the page already holds.
    static_cast<QVBoxLayout*>(page->layout())->addWidget(bar);
}

void Tcreditnote1::BuildCreditPanel(QWidget* page) {
    QGridLayout* grid = nullptr;
    QFrame* panel = FloatingPanel(page, grid);
    creditPanel_ = panel;
    // Boxes made here are later fetched with creditEdits_.at, which throws for an unknown name, so
    // a renamed box must be renamed in the field table, the Enter chain and ShowLinePanel too.
    auto edit = [this, panel, grid](const char* name, const char* caption, int row, int column, bool readOnly = false) {
        return PanelBox(panel, grid, creditEdits_, name, caption, row, column, readOnly);
    };
    edit("MaskEdit2", "เลขใบสำคัญ", 0, 0)->SetMaxLength(11);
    auto* find = new ui::TButton(U("ค้นหา"), panel);
    find->setObjectName(QStringLiteral("Button10"));
    grid->addWidget(find, 0, 2);
    auto* all = new ui::TButton(U("ดูทั้งหมด"), panel);
    all->setObjectName(QStringLiteral("Button11"));
    grid->addWidget(all, 0, 3);
    invoiceLines_ = new ui::TDBGrid(panel);
    invoiceLines_->setObjectName(QStringLiteral("DBGrid3"));
    invoiceLines_->SetDataSource(dataPart_.get());
    invoiceLines_->SetColumns({{"inv_no", U("อ้างถึงเลขใบสำคัญ"), 120},
                               {"pro_no", U("รหัสสินค้า"), 110},
                               {"pro_name", U("ชื่อสินค้า"), 200},
                               {"pro_qty", U("จำนวน"), 70}});
    invoiceLines_->SetReadOnly(true);
    invoiceLines_->setMinimumHeight(150);
    grid->addWidget(invoiceLines_, 1, 0, 1, 4);
    edit("MaskEdit1", "รหัสสินค้า ", 2, 0, true);
    edit("Edit5", "มูลค่าเดิม", 2, 2);
    edit("Edit8", "จำนวนที่ขายได้", 3, 0);
    edit("Edit15", "จำนวนลดหนี้", 3, 2);
    edit("Edit7", "หน่วยนับ", 4, 0, true);
    edit("Edit10", "ราคา/หน่วย", 4, 2);
    edit("Edit6", "ลด %", 5, 0);
    creditOk_ = new ui::TButton(U("ตกลง"), panel);
    creditOk_->setObjectName(QStringLiteral("Button2"));
    auto* cancel = new ui::TButton(U("ยกเลิก"), panel);
    cancel->setObjectName(QStringLiteral("Button1"));
    grid->addWidget(creditOk_, 6, 1);
    grid->addWidget(cancel, 6, 3);
    panel->setGeometry(181, 35, 620, 360);

    // This closure holds nothing but the form pointer, so the handlers below can keep copies of it
    // after this function has returned.
    auto box = [this](const char* n) { return creditEdits_.at(QString::fromLatin1(n)); };
    // Ties each box name to the TCreditBoxes member it edits, so that one loop wires them all. A
    // box left out here would show its value but lose what is typed.
    const std::pair<const char*, QString docs::TCreditBoxes::*> fields[] = {
        {"MaskEdit2", &docs::TCreditBoxes::InvoiceNo}, {"MaskEdit1", &docs::TCreditBoxes::Code},
        {"Edit5", &docs::TCreditBoxes::Former},        {"Edit8", &docs::TCreditBoxes::Sold},
        {"Edit15", &docs::TCreditBoxes::Credited},     {"Edit7", &docs::TCreditBoxes::Unit},
        {"Edit10", &docs::TCreditBoxes::Price},        {"Edit6", &docs::TCreditBoxes::Discount}};
    for (const auto& [name, member] : fields) {
        ui::TEdit* b = box(name);
        b->OnChange = [this, b, member] {
            // While the form itself is filling the boxes, showing_ keeps the change events from
            // writing back into the logic.
            if (!showing_) Credit().CreditBoxes().*member = b->Text();
        };
    }
    auto enterTo = [](ui::TEdit* from, std::function<void()> then) {
        from->OnKeyPress = [then = std::move(then)](QChar& key) {
            if (key != QChar(13)) return;
            // The key is passed by reference, so clearing it marks Enter as used up before the
            // focus moves.
            key = QChar(0);
            then();
        };
    };
    enterTo(box("MaskEdit2"), [find] { find->setFocus(); });
    // Enter runs from the former value through the sold quantity to the credited quantity and then
    // to the accept button. Price and discount are skipped, as they come from the picked invoice
    // line; from the price box Enter still leads through the discount.
    enterTo(box("Edit5"), [box] { box("Edit8")->SetFocus(); });
    enterTo(box("Edit8"), [box] { box("Edit15")->SetFocus(); });
    enterTo(box("Edit15"), [this] { creditOk_->setFocus(); });
    enterTo(box("Edit7"), [box] { box("Edit10")->SetFocus(); });
    enterTo(box("Edit10"), [box] { box("Edit6")->SetFocus(); });
    enterTo(box("Edit6"), [this] { creditOk_->setFocus(); });
    // False limits the list to the invoice typed in the box, while the other button passes true
    // for the whole series. The focus goes to the grid so that a line can be picked with Enter.
    find->OnClick = [this] {
        Credit().ListInvoiceLines(false);
        invoiceLines_->setFocus();
    };
    all->OnClick = [this] {
        Credit().ListInvoiceLines(true);
        invoiceLines_->setFocus();
    };
    invoiceLines_->OnCellClick = [this, box] {
        if (Credit().PickInvoiceLine()) box("Edit8")->SetFocus();
    };
    invoiceLines_->OnKeyPress = [this, box](QChar& key) {
        if (key == QChar(13) && Credit().PickInvoiceLine()) box("Edit8")->SetFocus();
    };
    creditOk_->setDefault(true);
    creditOk_->OnClick = [this] {
        Credit().AcceptCreditLine();
        lines_->setFocus();
    };
    cancel->OnClick = [this] {
        Credit().CancelCreditLine();
        lines_->setFocus();
    };
}

void Tcreditnote1::ShowLinePanel() {
    panel8_->setVisible(false);
    // The panel pointer is null until BuildCreditPanel has run, so an earlier refresh does no more
    // than hide the sale panel.
    if (!creditPanel_) return;
    const docs::TCreditNoteLogic& l = Credit();
    creditPanel_->setVisible(l.LinePanelVisible());
    if (!l.LinePanelVisible()) return;
    // The panel lies over the page's other widgets and has to be on top of them to be usable.
    creditPanel_->raise();
    const docs::TCreditBoxes& b = Credit().CreditBoxes();
    auto put = [this](const char* n, const QString& text) {
        ui::TEdit* e = creditEdits_.at(QString::fromLatin1(n));
        // Only differing text is written, because setting the same text again could disturb the
        // cursor in the box being typed in.
        if (e->Text() != text) e->SetText(text);
    };
    put("MaskEdit2", b.InvoiceNo);
    put("MaskEdit1", b.Code);
    put("Edit5", b.Former);
    put("Edit8", b.Sold);
    put("Edit15", b.Credited);
    put("Edit7", b.Unit);
    put("Edit10", b.Price);
    put("Edit6", b.Discount);
    invoiceLines_->SetReadOnly(true);
}

void Tcreditnote1::ShowState() {
    Tmobile::ShowState();
    // Before the labels exist, the at() calls below would throw; before activation there are no
    // figures to show.
    if (creditTotals_.empty() || !Logic().Activated()) return;
    const docs::TCreditTotals& t = Credit().Totals();
    // During header entry, or without a document, the labels are blanked so that figures of
    // another document are not taken for the current one.
    const bool shown = Logic().HasDocument() && Logic().HeaderState() == docs::THeaderState::Normal;
    auto set = [this, shown](const char* n, fw::Currency v) {
        creditTotals_.at(QString::fromLatin1(n))->setText(shown ? Amount(v.ToDouble()) : QString());
    };
    set("Edit1", t.Former);
    set("Edit17", t.Correct);
    set("Edit16", t.Credited);
    set("Edit18", t.Vat);
    set("Panel3", t.Net);
}
