// The supplier bills window. See cR_Bill.h.
#include "app/billing/cR_Bill.h"

#include "app/billing/PaymentPanel.h"
#include "app/billing/SupplierBills.h"
#include "app/printing/PrnBill.h"
#include "app/shell/ListWindow.h"
#include "app/shell/tolvifunc.h"
#include "engine/components/query/KVXQuery.h"
#include "platform/report/Report.h"
#include "platform/ui/AppShell.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/UiText.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {
QString U(const char* text) { return QString::fromUtf8(text); }
} // namespace

// The logic requires a database that is already set up, and BuildWindow dereferences logic_, so
// these three steps cannot change places.
TR_Bill::TR_Bill(QWidget* parent) : ui::TForm(parent) {
    setObjectName(QStringLiteral("TR_Bill"));
    SetUpWindowDatabase(database_, "d_rbill");
    logic_ = std::make_unique<billing::TSupplierBills>(database_);
    SetBorderStyle(ui::TFormBorderStyle::bsSingle);
    SetPosition(ui::TPosition::poScreenCenter);
    BuildWindow();
    // This month and Buddhist-era year, also when the year is not among the items.
    const QString today = ui::ToQString(DateToThaiText(fw::Date()));
    // From "05/01/2569" this takes "01" and "2569". The month stays text with its leading zero,
    // the form the logic accepts.
    month_->SetText(today.mid(3, 2));
    year_->SetText(today.mid(6, 4));
    kind_->SetItemIndex(0);
    SetCaption();
    // There is nothing to print yet; LoadBills enables the report when it is run by the button.
    report_->setEnabled(false);
    payment_->SetState(false);
    listTotal_->setText(QStringLiteral("0.00"));
    CloseEvents.OnClose = [this](ui::TCloseAction&) {
        billing::CloseBillWindow(billSource_, documentSource_, *logic_, database_);
    };
}

// Done here while the logic, sources and database still exist, because the child grids are deleted
// only afterwards by the base class destructor.
TR_Bill::~TR_Bill() { billing::ReleaseBillWindow(billSource_, documentSource_, logic_, database_); }

void TR_Bill::BuildWindow() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 4);
    root->setSpacing(3);

    auto* top = new QGridLayout;
    top->addWidget(new QLabel(U("ครบชำระเดือน"), this), 0, 0);
    month_ = new ui::TComboBox(this);
    month_->setObjectName(QStringLiteral("ComboBox1"));
    QStringList months;
    // Pads to two digits, so 4 becomes "04". A bare "4" would not be a valid month for the logic.
    for (int m = 1; m <= 12; ++m) months << QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0'));
    month_->SetItems(months);
    month_->SetMaxLength(2);
    top->addWidget(month_, 0, 1);
    top->addWidget(new QLabel(U("พ.ศ."), this), 1, 0);
    year_ = new ui::TComboBox(this);
    year_->setObjectName(QStringLiteral("ComboBox2"));
    QStringList years;
    // These years are only the ones offered. The box can hold another text, and the logic takes
    // any four digits.
    for (int y = 2539; y <= 2555; ++y) years << QString::number(y);
    year_->SetItems(years);
    year_->SetMaxLength(4);
    top->addWidget(year_, 1, 1);
    kind_ = new ui::TRadioGroup(this);
    kind_->setObjectName(QStringLiteral("RadioGroup1"));
    kind_->SetItems(billing::text::KindItems());
    top->addWidget(kind_, 0, 2, 2, 1);
    auto* process = new ui::TSpeedButton(this);
    process->setObjectName(QStringLiteral("SpeedButton2"));
    process->setText(U("ประมวลผล"));
    top->addWidget(process, 0, 3);
    report_ = new ui::TSpeedButton(this);
    report_->setObjectName(QStringLiteral("BitBtn4"));
    report_->setText(U("รายงานรับวางบิล / จ่ายเงิน"));
    top->addWidget(report_, 1, 3);
    auto* quit = new ui::TSpeedButton(this);
    quit->setObjectName(QStringLiteral("SpeedButton1"));
    quit->setText(U("เลิก"));
    top->addWidget(quit, 0, 4);
    top->setColumnStretch(5, 1);
    root->addLayout(top);

    auto* lists = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    // s_total is the alias of the sum in kSupplierBillList. mcustname is not in that statement: it
    // is the supplier name computed per row, so these names and the logic must change together.
    bills_ = billing::MakeListGrid(this, "DBGrid1",
                                   {{"p_bill", U("เลขที่บิล"), 105}, {"mcustname", U("ชื่อผู้ขาย"), 150}, {"s_total", U("รวมเงิน"), 85}},
                                   billSource_);
    left->addWidget(bills_, 1);
    listTotal_ = billing::AddTotalLine(this, left, U("ยอดรวมทั้งหมด"), "Label5");
    lists->addLayout(left, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel(U("รายละเอียดใบส่งของ"), this));
    documents_ = billing::MakeListGrid(this, "DBGrid2",
                                       {{"INV_NO", U("เลขที่บิล"), 105},
                                        {"INV_DATE", U("วันที่บิล"), 85},
                                        {"DUE_DATE", U("วันครบชำระ"), 85},
                                        {"SUM_TOTAL", U("รวม"), 85},
                                        {"FG_OK", U("สถานะ"), 45}},
                                       documentSource_);
    right->addWidget(documents_, 1);
    lists->addLayout(right, 1);
    root->addLayout(lists, 1);

    payment_ = new billing::TPaymentPanel(U("รายละเอียดการรับวางบิล"), logic_->Money, this);
    payment_->AfterChequeDate = [this] {
        // An index below zero, meaning no choice, falls back to the first kind's button.
        if (QWidget* b = kind_->Button(std::max(0, kind_->ItemIndex()))) b->setFocus();
    };
    root->addWidget(payment_);

    process->OnClick = [this] { LoadBills(true); };
    report_->OnClick = [this] { PrintList(); };
    quit->OnClick = [this] { Close(); };
    // A choice reloads only once "ประมวลผล" has run in this window.
    auto choice = [this] {
        if (logic_->Processed())
            LoadBills(false);
        else
            SetCaption();
    };
    kind_->OnClick = choice;
    month_->OnClick = choice;
    year_->OnClick = choice;
    // Only the documents follow the cursor. The one total in this window covers the whole list, so
    // no label is refreshed, unlike in TP_Bill2.
    billSource_.OnDataChange = [this](fw::TDataSource*, fw::TField*) {
        if (logic_->HasBills()) logic_->CurrentRowChanged();
    };
    documentSource_.OnDataChange = [this](fw::TDataSource*, fw::TField*) { payment_->SetState(logic_->HasDocuments()); };
    payment_->OnEdit = [this] { logic_->EditStatus(); };
    // Saving writes only fg_ok, which neither the list statement nor its sum uses, so the list and
    // its total stay valid without a reload.
    payment_->OnSave = [this] { return logic_->SaveStatus(); };
    // Bound after the handlers and widgets exist, as a data change may reach them from this point
    // on.
    billSource_.SetDataSet(&logic_->BillList());
    documentSource_.SetDataSet(&logic_->Documents());
}

void TR_Bill::SetCaption(const QString& tail) {
    setWindowTitle(U("การรับวางบิล / จ่ายเงิน  ") + billing::text::KindCaption(kind_->ItemIndex()) + tail);
}

// The process button and, once a list has been processed, the three choices all come through here.
// The inputs are copied into the logic first because its LoadBills takes no arguments.
void TR_Bill::LoadBills(bool byButton) {
    ui::THourGlass wait;
    SetCaption(billing::text::Processing(byButton));
    // The texts go over as they stand, and the logic judges them: "04" with "2569" selects key
    // "6904", while "13" runs no statement and ends in the "no bills" message.
    logic_->Month = month_->Text();
    logic_->Year = year_->Text();
    logic_->Kind = std::max(0, kind_->ItemIndex());
    // The result is not needed: the total and the payment panel are refreshed from the logic
    // whether or not bills were found.
    logic_->LoadBills();
    SetCaption();
    listTotal_->setText(report::FormatFloat(QStringLiteral("###,###,##0.00"), logic_->SupplierBillListTotal.ToDouble()));
    // The first run by the button switches the report on, and no later load switches it off.
    if (byButton) report_->setEnabled(true);
    payment_->SetState(logic_->HasDocuments());
}

// The snapshot is taken at this moment and the layout is moved into Start, so the window keeps no
// pointer to the print.
void TR_Bill::PrintList() {
    prn::TBillLayout::Start(std::make_unique<prn::TBillLayout>(prn::TBillLayoutId::Pbill1, logic_->ListSnapshot()), this);
}
