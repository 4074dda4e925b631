// The customer billing and collection window. See cP_Bill.h.
#include "app/billing/cP_Bill.h"

#include "app/billing/PaymentPanel.h"
#include "app/billing/CustomerBilling.h"
#include "app/printing/PrnBill.h"
#include "app/shell/ListWindow.h"
#include "app/shell/tolvifunc.h"
#include "engine/components/query/KVXQuery.h"
#include "platform/report/Report.h"
#include "platform/ui/AppShell.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/DateTimePicker.h"
#include "platform/ui/UiText.h"

#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {
// Captions and titles are UTF-8 literals, so each goes through this helper; only the ASCII object
// names are built in other ways.
QString U(const char* text) { return QString::fromUtf8(text); }
QString Money(fw::Currency c) { return report::FormatFloat(QStringLiteral("###,###,##0.00"), c.ToDouble()); }
} // namespace

// The order matters: database_ is set up before the logic is built on it, and logic_ must exist
// before BuildWindow, which dereferences it for the payment panel, the handlers and the two data
// sets.
TP_Bill2::TP_Bill2(QWidget* parent) : ui::TForm(parent) {
    setObjectName(QStringLiteral("TP_Bill2"));
    SetUpWindowDatabase(database_, "d_pbill");
    logic_ = std::make_unique<billing::TCustomerBilling>(database_);
    SetBorderStyle(ui::TFormBorderStyle::bsSingle);
    SetPosition(ui::TPosition::poScreenCenter);
    BuildWindow();
    // The range: this month, first day to last.
    const std::string today = DateToThaiText(fw::Date());
    // The Thai text is dd/mm/yyyy, so "05/01/2569" gives month 1 from position 3 and year 2569
    // from position 6.
    const int month = std::stoi(today.substr(3, 2)), year = std::stoi(today.substr(6, 4));
    picker1_->SetDate(ThaiTextToDate(MonthStartText(month, year)));
    picker2_->SetDate(ThaiTextToDate(MonthEndText(month, year)));
    // The click handlers are already connected here. While rerun_ is false they only redo the
    // caption, so setting the first kind cannot start a load.
    kind_->SetItemIndex(0);
    SetCaption();
    listTotal_->setText(QStringLiteral("0.00"));
    SetButtons();
    // From the first activation on, a click on a kind or filter reloads the list, even if
    // "ประมวลผล" was never pressed. TR_Bill waits for a processed list instead.
    OnFirstActivate = [this] {
        payment_->StatusChoice().setEnabled(false);
        rerun_ = true;
    };
    CloseEvents.OnClose = [this](ui::TCloseAction&) {
        billing::CloseBillWindow(billSource_, documentSource_, *logic_, database_);
    };
}

// This runs while every member is still alive. The child widgets go later, in the base class
// destructor, when the data sources and logic_ no longer exist. The unique_ptr itself is passed
// here, where the close handler passes only the object.
TP_Bill2::~TP_Bill2() { billing::ReleaseBillWindow(billSource_, documentSource_, logic_, database_); }

// Widgets come first, then the handlers, then the data sets. Every widget gets this window as its
// parent, which deletes it, so the raw pointers kept in the members own nothing.
void TP_Bill2::BuildWindow() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 4);
    root->setSpacing(3);

    auto* top = new QGridLayout;
    top->addWidget(new QLabel(U("ครบชำระวันที่"), this), 0, 0);
    picker1_ = new ui::TDateTimePicker(this);
    picker1_->setObjectName(QStringLiteral("Picker1"));
    top->addWidget(picker1_, 0, 1);
    top->addWidget(new QLabel(U("ถึงวันที่"), this), 1, 0);
    picker2_ = new ui::TDateTimePicker(this);
    picker2_->setObjectName(QStringLiteral("Picker2"));
    top->addWidget(picker2_, 1, 1);
    kind_ = new ui::TRadioGroup(this);
    kind_->setObjectName(QStringLiteral("RadioGroup1"));
    kind_->setTitle(U(" ประเภท"));
    kind_->SetItems(billing::text::KindItems());
    top->addWidget(kind_, 0, 2, 2, 1);
    filter_ = new ui::TRadioGroup(this);
    filter_->setObjectName(QStringLiteral("RadioGroup2"));
    filter_->setTitle(U(" กรองข้อมูลเฉพาะที่ "));
    filter_->SetItems(billing::text::StatusFilterItems());
    top->addWidget(filter_, 0, 3, 2, 1);
    auto* buttons = new QGridLayout;
    auto button = [this, buttons](const char* name, const char* caption, int row, int column) {
        auto* b = new ui::TSpeedButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(U(caption));
        buttons->addWidget(b, row, column);
        return b;
    };
    ui::TSpeedButton* process = button("SpeedButton2", "ประมวลผล", 0, 0);
    note_ = button("SpeedButton6", "ใบวางบิล", 0, 1);
    receipt_ = button("SpeedButton5", "ใบเสร็จ", 0, 2);
    report_ = button("BitBtn4", "รายงาน", 1, 0);
    ui::TSpeedButton* quit = button("SpeedButton1", "เลิก", 1, 2);
    top->addLayout(buttons, 0, 4, 2, 1);
    root->addLayout(top);

    auto* lists = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    // The first text of each column is the field name looked up in the bill list, so it must
    // change together with the logic's statement.
    bills_ = billing::MakeListGrid(this, "DBGrid1",
                                   {{"P_BILL", U("เลขใบวางบิล"), 105}, {"CUST_NAME", U("ชื่อลูกค้า"), 130}, {"SUM_TOTAL", U("เป็นเงิน"), 85}},
                                   billSource_);
    left->addWidget(bills_, 1);
    listTotal_ = billing::AddTotalLine(this, left, U("ยอดรวมทั้งหมด"), "Label5");
    lists->addLayout(left, 1);
    auto* right = new QVBoxLayout;
    documents_ = billing::MakeListGrid(this, "DBGrid2",
                                       {{"INV_NO", U("เลขที่ใบสำคัญ"), 105},
                                        {"INV_DATE", U("วันที่"), 85},
                                        {"DUE_DATE", U("วันครบชำระ"), 85},
                                        {"SUM_TOTAL", U("รวมเงิน"), 85},
                                        {"FG_OK", U("สถานะ"), 45}},
                                       documentSource_);
    right->addWidget(documents_, 1);
    billTotal_ = billing::AddTotalLine(this, right, U("รวมเงิน"), "Label6");
    lists->addLayout(right, 1);
    root->addLayout(lists, 1);

    payment_ = new billing::TPaymentPanel(U("บันทึกการรับเงิน"), logic_->Money, this);
    payment_->AfterChequeDate = [this] {
        // With no kind chosen the index is below zero and the first button is taken instead; a
        // null button leaves the focus where it is.
        if (QWidget* b = kind_->Button(std::max(0, kind_->ItemIndex()))) b->setFocus();
    };
    root->addWidget(payment_);

    // Events.
    process->OnClick = [this] { LoadBills(true); };
    note_->OnClick = [this] { PrintNote(); };
    receipt_->OnClick = [this] { PrintReceipt(); };
    report_->OnClick = [this] { PrintList(); };
    quit->OnClick = [this] { Close(); };
    // Closing the calendar or double-clicking the start date overwrites the end date. The end
    // picker can still be changed alone afterwards.
    picker1_->OnCloseUp = [this] { SetRangeEnd(); };
    picker1_->OnDblClick = [this] { SetRangeEnd(); };
    auto choice = [this] {
        if (rerun_)
            LoadBills(false);
        else
            SetCaption();
    };
    kind_->OnClick = choice;
    filter_->OnClick = choice;
    // BillTotal belongs to the bill under the cursor, so the logic has to follow the new row
    // before the totals are shown. Without bills there is no row to follow, and the handler leaves
    // before the wait cursor appears.
    billSource_.OnDataChange = [this](fw::TDataSource*, fw::TField*) {
        if (!logic_->HasBills()) return;
        ui::THourGlass wait;
        logic_->CurrentRowChanged();
        ShowTotals();
        SetButtons();
    };
    documentSource_.OnDataChange = [this](fw::TDataSource*, fw::TField*) { payment_->SetState(logic_->HasDocuments()); };
    payment_->OnEdit = [this] { logic_->EditStatus(); };
    // The result goes back to the panel. On false the totals and buttons stay as they were.
    payment_->OnSave = [this] {
        if (!logic_->SaveStatus()) return false;
        ShowTotals();
        SetButtons();
        return true;
    };
    // Bound last, because a data change raised from here on runs the handlers above, and those use
    // the labels, print buttons and payment panel.
    billSource_.SetDataSet(&logic_->BillList());
    documentSource_.SetDataSet(&logic_->Documents());
}

// Without a tail the title falls back to the window name and kind, which is how LoadBills removes
// its processing text.
void TP_Bill2::SetCaption(const QString& tail) {
    setWindowTitle(U("การวางบิล / เก็บเงิน  ") + billing::text::KindCaption(kind_->ItemIndex()) + tail);
}

void TP_Bill2::SetRangeEnd() {
    picker2_->SetDate(ThaiTextToDate(billing::TCustomerBilling::MonthEndOf(DateToThaiText(picker1_->Date()))));
}

// byButton changes only the processing text; the choices are read and the list is loaded the same
// way in both cases.
void TP_Bill2::LoadBills(bool byButton) {
    ui::THourGlass wait;
    SetCaption(billing::text::Processing(byButton));
    // The logic works from these copies, so they must be filled before its LoadBills. A later
    // change of a picker has no effect on the list until the next load.
    logic_->RangeStart = DateToThaiText(picker1_->Date());
    logic_->RangeEnd = DateToThaiText(picker2_->Date());
    logic_->Kind = std::max(0, kind_->ItemIndex());
    // Unlike the kind, the filter is not raised to 0, so "nothing chosen" reaches the logic as a
    // value of its own.
    logic_->StatusFilter = filter_->ItemIndex();
    logic_->LoadBills();
    SetCaption();
    ShowTotals();
    SetButtons();
}

void TP_Bill2::ShowTotals() {
    listTotal_->setText(Money(logic_->BillListTotal));
    billTotal_->setText(Money(logic_->BillTotal));
}

// The prints depend on the bill list and the payment panel on the documents, so the two are tested
// separately.
void TP_Bill2::SetButtons() {
    const bool bills = logic_->HasBills();
    note_->setEnabled(bills);
    receipt_->setEnabled(bills);
    report_->setEnabled(bills);
    payment_->SetState(logic_->HasDocuments());
}

void TP_Bill2::PrintNote() {
    prn::TBillLayout::Start(std::make_unique<prn::TBillLayout>(prn::TBillLayoutId::PrnBill1, logic_->BillSnapshot()), this);
}

void TP_Bill2::PrintReceipt() {
    // This must come before BillSnapshot, since the snapshot is taken once and handed to the
    // layout. The billing note needs no such step.
    logic_->PrepareReceiptAddress();
    prn::TBillLayout::Start(std::make_unique<prn::TBillLayout>(prn::TBillLayoutId::Receipt, logic_->BillSnapshot()), this);
}

// Prints the whole list, where the note and receipt print the snapshot of one bill.
void TP_Bill2::PrintList() {
    prn::TBillLayout::Start(std::make_unique<prn::TBillLayout>(prn::TBillLayoutId::BillRE, logic_->ListSnapshot()), this);
}
