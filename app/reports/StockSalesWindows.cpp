// The report windows of stock, sales and commission. See StockSalesWindows.h.
#include "app/reports/StockSalesWindows.h"

#include "app/shell/ListWindow.h"
#include "platform/ui/AppShell.h"
#include "platform/ui/Dialogs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace reports {

namespace {

// The text form of a picker's date, in which the report classes take their range bounds.
QString DateText(const ui::TDateTimePicker* p) { return ui::TDateTimePicker::DateText(p->DateValue()); }
// Uses the length of the month itself, so leap years come out right: 10/02/2024 gives 29/02/2024
// and 10/02/2023 gives 28/02/2023.
QDate MonthEnd(const QDate& d) { return QDate(d.year(), d.month(), d.daysInMonth()); }
QDate MonthStart(const QDate& d) { return QDate(d.year(), d.month(), 1); }

// The parent owns the picker. The date is set before the caller attaches any handler, so the
// starting value cannot set off a recalculation.
ui::TDateTimePicker* Picker(QWidget* parent, const char* name, const QDate& date) {
    auto* p = new ui::TDateTimePicker(parent);
    p->setObjectName(QString::fromLatin1(name));
    p->SetDateValue(date);
    return p;
}

// Leaves the group without a choice made here; a window that needs a default sets the item index
// itself.
ui::TRadioGroup* Radio(QWidget* parent, const char* name, const QString& caption, const QStringList& items,
                       int columns = 1) {
    auto* g = new ui::TRadioGroup(parent);
    g->setObjectName(QString::fromLatin1(name));
    g->setTitle(caption);
    g->SetItems(items);
    g->SetColumns(columns);
    return g;
}

// Shows 0.00 until the window writes a result, right-aligned so that figures line up.
QLabel* Figure(QWidget* parent, const char* name) {
    auto* l = new QLabel(QStringLiteral("0.00"), parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->setMinimumWidth(110);
    return l;
}

// An empty value becomes an empty cell, so a movement that counts neither as in nor as out is not
// shown as a zero quantity.
QString Opt(const std::optional<double>& v) { return v ? GridMoney(*v) : QString(); }

} // namespace

// ---- income and expense -------------------------------------------------------------------------

TRep_profit::TRep_profit()
    : TReportGridWindow(QStringLiteral("TRep_profit"), "d_profit", QStringLiteral(" รายรับ - รายจ่าย")) {
    // This window shows three figures and a pie and has no rows, so the grid that comes with the
    // base window is hidden.
    Grid()->hide();
    Picker1 = Picker(this, "Picker1", QDate::currentDate());
    Picker2 = Picker(this, "Picker2", QDate::currentDate());
    auto* form = new QGridLayout;
    form->addWidget(new QLabel(QStringLiteral("ตั้งแต่วันที่"), this), 0, 0);
    form->addWidget(Picker1, 0, 1);
    form->addWidget(new QLabel(QStringLiteral("ถึงวันที่"), this), 1, 0);
    form->addWidget(Picker2, 1, 1);
    Label7 = Figure(this, "Label7");
    Label6 = Figure(this, "Label6");
    Label8 = Figure(this, "Label8");
    form->addWidget(new QLabel(QStringLiteral("รายการซื้อ"), this), 2, 0);
    form->addWidget(Label7, 2, 1);
    form->addWidget(new QLabel(QStringLiteral("รายการขาย"), this), 3, 0);
    form->addWidget(Label6, 3, 1);
    form->addWidget(new QLabel(QStringLiteral("กำไร - ขาดทุน"), this), 4, 0);
    form->addWidget(Label8, 4, 1);
    auto* row = new QHBoxLayout;
    row->addLayout(form);
    Chart1 = new report::PieChartWidget(this);
    Chart1->setObjectName(QStringLiteral("Chart1"));
    Chart1->setMinimumSize(360, 280);
    row->addWidget(Chart1, 1);
    Body()->addLayout(row, 1);
    AddButton("SpeedButton3", QStringLiteral("&ประมวลผล"), [this] { Compute(); });
    AddButton("SpeedButton1", QStringLiteral("เ&ลิก"), [this] { Close(); });
    Bar()->addStretch(1);
    // The two events treat the end date differently: from 10/03/2024 a click sets it to
    // 31/03/2024, while closing the calendar sets it to 10/03/2024 itself, a range of one day.
    Picker1->OnClick = [this] { Picker2->SetDateValue(MonthEnd(Picker1->DateValue())); };
    Picker1->OnCloseUp = [this] { Picker2->SetDateValue(Picker1->DateValue()); };
    // Empties the pie when the window first comes up, so no slices show before the first Compute.
    OnFirstActivate = [this] { Chart1->Chart().Clear(); };
    SetLeftTop(10, 10);
    SetWindowWidth(760);
    SetWindowHeight(420);
}

// One call yields all three sums, and the labels and the pie are filled from that same result, so
// they cannot show different ranges. Nothing is recalculated when a date changes; the figures
// stand until the button is pressed again.
void TRep_profit::Compute() {
    ui::THourGlass wait;
    const TIncomeExpense sums = IncomeExpenseCompute(Database(), DateText(Picker1), DateText(Picker2));
    Label7->setText(Money(sums.Purchases));
    Label6->setText(Money(sums.Sales));
    Label8->setText(Money(sums.Profit));
    FillIncomePie(Chart1->Chart(), sums);
    // The slices were changed directly in the chart data, so the widget has to be asked to
    // repaint.
    Chart1->update();
}

// ---- salesperson results ------------------------------------------------------------------------

TfSaleR::TfSaleR() : TReportGridWindow(QStringLiteral("TfSaleR"), "d_com", QStringLiteral(" ผลงานพนักงานขาย")) {
    // Must exist before the widgets below, since the date caption is taken from it and Show reads
    // its whole state.
    logic_ = std::make_unique<TSalespersonResults>(Database());
    const QDate today = QDate::currentDate();
    Picker1 = Picker(this, "Picker1", MonthStart(today));
    Picker2 = Picker(this, "Picker2", MonthEnd(today));
    DateLabel = new QLabel(logic_->DateLabel(), this);
    RadioGroup2 = Radio(this, "RadioGroup2", QStringLiteral(" เลือกตาม"),
                        {QStringLiteral("ว.ด.ป.ที่ส่งของ"), QStringLiteral("ว.ด.ป.ที่ครบชำระ")});
    RadioGroup1 = Radio(this, "RadioGroup1", QStringLiteral(" แสดง "),
                        {QStringLiteral("0. ทั้งหมด"), QStringLiteral("1. เฉพาะราย")});
    ComboBox1 = new ui::TComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    // The name can only be picked from the list, not typed, so what reaches ChooseName is an entry
    // that Show put there.
    ComboBox1->SetDropDownList(true);
    ComboBox1->setMinimumWidth(200);
    // Adding the combo to this box's layout makes the box its parent; Show relies on that when it
    // hides or shows the box through parentWidget().
    auto* names = new QGroupBox(QStringLiteral(" ชื่อพนักงานต้องการให้แสดง "), this);
    (new QVBoxLayout(names))->addWidget(ComboBox1);
    auto* top = new QHBoxLayout;
    auto* dates = new QGridLayout;
    dates->addWidget(DateLabel, 0, 0);
    dates->addWidget(Picker1, 0, 1);
    dates->addWidget(new QLabel(QStringLiteral("ถึงวันที่"), this), 1, 0);
    dates->addWidget(Picker2, 1, 1);
    top->addLayout(dates);
    top->addWidget(RadioGroup2);
    top->addWidget(RadioGroup1);
    top->addWidget(names, 1);
    Body()->insertLayout(1, top);
    Label3 = Figure(this, "Label3");
    Label4 = Figure(this, "Label4");
    auto* totals = new QHBoxLayout;
    totals->addStretch(1);
    totals->addWidget(new QLabel(QStringLiteral("รวมเงินที่ขายสินค้า"), this));
    totals->addWidget(Label3);
    totals->addWidget(new QLabel(QStringLiteral("รวมเงินค่าคอมมิสชั่น"), this));
    totals->addWidget(Label4);
    Body()->addLayout(totals);
    SetColumns({{QStringLiteral("เลขใบสำคัญ"), 100}, {QStringLiteral("วันที่ส่งของ"), 80}, {QStringLiteral("วันครบชำระ"), 80},
                {QStringLiteral(" ชื่อพนักงานขาย"), 130}, {QStringLiteral("จำนวนเงิน"), 90, true},
                {QStringLiteral("อัตราคอมฯ"), 70, true}, {QStringLiteral("เงินค่าคอมฯ"), 90, true},
                {QStringLiteral("ชื่อลูกค้า"), 160}, {QStringLiteral("รหัสพนักงานขาย"), 90}});
    // Each action follows the same three steps: hand over the dates, let the logic load, then
    // redraw from the logic. Without TakeDates first, the load would use the range of the previous
    // action.
    AddButton("SpeedButton3", QStringLiteral("&ประมวลผล"), [this] {
        TakeDates();
        logic_->Run();
        Show();
    });
    // Takes no dates: the report covers the rows as last loaded, even if the pickers have been
    // moved since.
    AddButton("SpeedButton2", QStringLiteral("&รายงาน"), [this] { ShowPreview(logic_->ResultsReport()); });
    AddButton("SpeedButton1", QStringLiteral("เ&ลิก"), [this] { Close(); });
    Bar()->addStretch(1);
    // Returns at once while Show is setting the controls; otherwise a click raised by that would
    // start another load from inside the redraw.
    RadioGroup1->OnClick = [this] {
        if (syncing_) return;
        TakeDates();
        // Only index 1 means one salesperson; any other index, including no choice, falls back to
        // all.
        const bool ok = logic_->ChooseScope(RadioGroup1->ItemIndex() == 1 ? TSalespersonResults::OneSalesperson
                                                                           : TSalespersonResults::AllSalespeople);
        // On a refusal the logic has already gone back to all salespeople, and the Show that
        // follows moves the radio button back to match.
        if (!ok) ui::Dialogs().ShowMessage(ScopeFirstText());
        Show();
    };
    // Changing the basis also resets the scope to all in the logic, so Show may hide the name box
    // after this click.
    RadioGroup2->OnClick = [this] {
        if (syncing_) return;
        TakeDates();
        logic_->ChooseBasis(RadioGroup2->ItemIndex() == 1 ? TSalespersonResults::DueDate
                                                          : TSalespersonResults::DocumentDate);
        Show();
    };
    ComboBox1->OnClick = [this] {
        if (syncing_) return;
        TakeDates();
        logic_->ChooseName(ComboBox1->Text());
        Show();
    };
    // Either event on the first picker moves the end date to the last day of its month, but loads
    // nothing; the next action picks up the new range.
    auto showDay = [this] { Picker2->SetDateValue(MonthEnd(Picker1->DateValue())); };
    Picker1->OnClick = showDay;
    Picker1->OnCloseUp = showDay;
    // The rows are fetched at the time of the click, because each load replaces them.
    Grid()->connect(Grid(), &QTableWidget::cellClicked, this, [this](int row, int) {
        const auto& rows = logic_->Rows();
        // The grid's row number is used as an index into the loaded rows, so it is checked against
        // both ends first, and a row without a document number gives no message.
        if (row >= 0 && row < static_cast<int>(rows.size()) && !rows[row].InvNo.isEmpty())
            ui::Dialogs().ShowMessage(QStringLiteral("หมายเลขใบส่งของ = ") + rows[row].InvNo);
    });
    // Brings the controls in line with the logic's starting state, which hides the name box. It
    // has to come after the labels, the combo and the columns, all of which it touches.
    Show();
    SetLeftTop(5, 5);
    SetWindowWidth(1000);
    SetWindowHeight(560);
}

// Only hands the texts over. Rows already loaded stay as they are until the logic loads again.
void TfSaleR::TakeDates() {
    logic_->BeginText = DateText(Picker1);
    logic_->EndText = DateText(Picker2);
}

// Redraws the whole window from the logic and never the other way round, so a choice the logic
// refused or reset is corrected on screen. Every handler that changes the logic ends here.
void TfSaleR::Show() {
    // Covers the control changes below, whose handlers test this flag. It must be cleared again
    // before returning, or the window would stop reacting to clicks.
    syncing_ = true;
    RadioGroup1->SetItemIndex(logic_->Scope());
    RadioGroup2->SetItemIndex(logic_->Basis());
    DateLabel->setText(logic_->DateLabel());
    const bool one = logic_->Scope() == TSalespersonResults::OneSalesperson;
    // The list is refilled only while all salespeople are shown. Refilling it for one salesperson
    // would throw the user's pick back to the first name.
    if (!one) {
        ComboBox1->SetItems(logic_->Names());
        // An empty list has no entry 0 to select.
        if (!logic_->Names().isEmpty()) ComboBox1->SetItemIndex(0);
    }
    // Hides the whole group box with its caption, not just the combo inside it.
    ComboBox1->parentWidget()->setVisible(one);
    syncing_ = false;
    std::vector<QStringList> rows;
    // Without a staff row the rate cell is left empty, which tells it apart from a salesperson
    // whose rate is really 0; the commission is written in both cases. The order of the cells must
    // follow SetColumns in the constructor.
    for (const TCommissionRow& r : logic_->Rows())
        rows.push_back({r.InvNo, r.InvDate, r.DueDate, r.SaleName, GridMoney(r.Total),
                        r.HasRate ? GridMoney(r.SaleCom) : QString(), Money(r.ValueCom), r.CustName, r.SaleNo});
    FillGrid(rows);
    Label3->setText(Money(logic_->SalesTotal(), kMoneyMaskShort));
    Label4->setText(Money(logic_->CommissionTotal(), kMoneyMaskShort));
}

// Opens the staff register without a window of its own. The returned pointer is borrowed: the
// layout frees itself when the preview is over, so a caller must neither delete it nor use it
// after that. Null means that no preview was opened.
report::Report* OpenStaffList(QWidget* parent) {
    TKVXDatabase database;
    SetUpWindowDatabase(database, "d_repsale");
    std::unique_ptr<TListReport> layout = StaffListReport(database);
    // The connection is closed before the preview starts, so the layout must already hold all its
    // rows at this point.
    database.Close();
    // The layout has to outlive this function, so ownership passes from the smart pointer to the
    // afterPreview callback.
    TListReport* owned = layout.release();
    owned->report.afterPreview = [owned](report::Report&) { delete owned; };
    // If the preview does not open, the layout is freed here instead. This relies on afterPreview
    // not having run when Preview returns false; the two paths must never both delete.
    if (!owned->report.Preview(parent)) {
        delete owned;
        return nullptr;
    }
    return &owned->report;
}

// ---- stock card ---------------------------------------------------------------------------------

TrStock_Card::TrStock_Card()
    : TReportGridWindow(QStringLiteral("TrStock_Card"), "dp_p", QStringLiteral("รายงานสินค้าและวัตถุดิบ ")) {
    // Reads the PACK setting as it is made, so this window keeps that setting until it is closed.
    logic_ = std::make_unique<TStockCard>(Database());
    const QDate today = QDate::currentDate();
    Picker1 = Picker(this, "Picker1", MonthStart(today));
    Picker2 = Picker(this, "Picker2", MonthEnd(today));
    ComboBox1 = new ui::TComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    // A code may be typed as well as picked; surrounding spaces do no harm, since the card trims
    // the code.
    ComboBox1->setEditable(true);
    ComboBox1->setMinimumWidth(180);
    ComboBox1->SetItems(logic_->ProductCodes());
    // Index 0 is the empty entry that ProductCodes puts first, so the selection is valid even
    // without any products, and no product is chosen at the start.
    ComboBox1->SetItemIndex(0);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("เริ่มต้น"), this));
    top->addWidget(Picker1);
    top->addWidget(new QLabel(QStringLiteral("สิ้นสุด"), this));
    top->addWidget(Picker2);
    top->addWidget(new QLabel(QStringLiteral("เลือกรหัสสินค้าที่ต้องการ"), this));
    top->addWidget(ComboBox1, 1);
    Body()->insertLayout(1, top);
    Label7 = Figure(this, "Label7");
    Label4 = Figure(this, "Label4");
    auto* totals = new QHBoxLayout;
    totals->addWidget(new QLabel(QStringLiteral("ยอดยกมา"), this));
    totals->addWidget(Label7);
    totals->addStretch(1);
    totals->addWidget(new QLabel(QStringLiteral("ยอดคงเหลือ"), this));
    totals->addWidget(Label4);
    Body()->addLayout(totals);
    SetColumns({{QStringLiteral("เลขใบสำคัญ"), 100}, {QStringLiteral("วันที่"), 80}, {QStringLiteral("ชื่อ"), 170},
                {QStringLiteral("รหัสสินค้า"), 110}, {QStringLiteral("ชื่อสินค้า"), 150}, {QStringLiteral("เข้า"), 80, true},
                {QStringLiteral("ออก"), 80, true}, {QStringLiteral("เป็นเงิน"), 90, true}});
    // From the first press on, picking another code reprocesses by itself; before it, choosing a
    // product only fills the box.
    AddButton("SpeedButton1", QStringLiteral("ประมวลผล"), [this] {
        processed_ = true;
        Process();
    });
    AddButton("SpeedButton3", QStringLiteral("พิมพ์"), [this] { Print(); });
    AddButton("SpeedButton2", QStringLiteral("เลิก"), [this] { Close(); });
    Bar()->addStretch(1);
    // Both events only move the end date to the end of the month: 10/03/2024 gives 31/03/2024. The
    // card on screen stays until it is processed again.
    auto monthEnd = [this] { Picker2->SetDateValue(MonthEnd(Picker1->DateValue())); };
    Picker1->OnCloseUp = monthEnd;
    Picker1->OnDblClick = monthEnd;
    ComboBox1->OnCloseUp = [this] {
        if (processed_) Process();
    };
    // Copies the row's product code into the box without processing, so the rows shown remain
    // valid.
    Grid()->connect(Grid(), &QTableWidget::cellClicked, this, [this](int row, int) {
        const auto& rows = logic_->Rows();
        if (row >= 0 && row < static_cast<int>(rows.size())) ComboBox1->SetText(rows[row].ProNo);
    });
    SetLeftTop(2, 2);
    SetWindowWidth(1000);
    SetWindowHeight(560);
}

// The logic works out the card once, and the grid and both figures are read from it. The running
// balance has no grid column; it appears only on the printed card.
void TrStock_Card::Process() {
    ui::THourGlass wait;
    logic_->Process(ComboBox1->Text(), DateText(Picker1), DateText(Picker2));
    std::vector<QStringList> rows;
    for (const TStockRow& r : logic_->Rows())
        rows.push_back({r.InvNo, r.InvDate, r.CustName, r.ProNo, r.ProName, Opt(r.In), Opt(r.Out), GridMoney(r.Price)});
    FillGrid(rows);
    // Opening and closing come from the sums and not from the first and last rows, so they are
    // right even when the range has no movement: both then show the balance brought forward.
    Label7->setText(Money(logic_->OpeningBalance(), kMoneyMaskShort));
    Label4->setText(Money(logic_->ClosingBalance(), kMoneyMaskShort));
}

// Prints the card as last processed, whatever the pickers and the box say now. Without rows
// CardReport gives null and nothing is sent; otherwise ownership of the layout moves on to
// PrintDirect.
void TrStock_Card::Print() {
    if (auto layout = logic_->CardReport()) PrintDirect(std::move(layout));
}

// ---- product register ---------------------------------------------------------------------------

Tfind_product_code::Tfind_product_code()
    : TReportGridWindow(QStringLiteral("Tfind_product_code"), "d_find", QStringLiteral(" ทะเบียนสินค้า")) {
    logic_ = std::make_unique<TProductRegisterReport>(Database());
    RadioGroup1 = Radio(this, "RadioGroup1", QStringLiteral(" ค้นหาโดย "), SearchModeItems(), 7);
    RadioGroup2 = Radio(this, "RadioGroup2", QStringLiteral(" จัด เรียงโดย  "), {QStringLiteral("ชื่อ"), QStringLiteral("รหัส")}, 2);
    // Set before the handler is attached further down, so this default cannot start a search while
    // the window is still being built.
    RadioGroup2->SetItemIndex(0);
    // The value -1 stands for no search mode chosen yet; from the first Show on the prompt follows
    // the logic's mode.
    Label1 = new QLabel(SearchPrompt(-1), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Edit1 = new ui::TEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    auto* top = new QGridLayout;
    top->addWidget(RadioGroup1, 0, 0, 1, 3);
    top->addWidget(Label1, 1, 0);
    top->addWidget(Edit1, 1, 1);
    top->addWidget(RadioGroup2, 1, 2);
    Body()->insertLayout(1, top);
    SetColumns({{QStringLiteral("รหัสสินค้า"), 110}, {QStringLiteral("ชื่อสินค้า"), 170}, {QStringLiteral("จำนวนคงเหลือ"), 90, true},
                {QStringLiteral("หน่วยนับ"), 60}, {QStringLiteral("กลุ่ม"), 50}, {QStringLiteral("กลุ่มขายคละ"), 70},
                {QStringLiteral("ราคาซื้อ"), 80, true}, {QStringLiteral("จำนวนขาย(A)"), 80, true},
                {QStringLiteral("ราคาสินค้า(A)"), 80, true}, {QStringLiteral("จำนวนขาย(B)"), 80, true},
                {QStringLiteral("ราคาสินค้า(B)"), 80, true}, {QStringLiteral("จำนวนขาย(C)"), 80, true},
                {QStringLiteral("ราคาสินค้า(C)"), 80, true}, {QStringLiteral("จำนวนขาย(D)"), 80, true},
                {QStringLiteral("ราคาสินค้า(D)"), 80, true}, {QStringLiteral("จำนวนขาย(E)"), 80, true},
                {QStringLiteral("ราคาสินค้า(E)"), 80, true}});
    AddButton("SpeedButton8", QStringLiteral("รายงานทะเบียน - คงเหลือ"), [this] { ShowPreview(logic_->RegisterReport()); });
    AddButton("SpeedButton1", QStringLiteral("รายงานราคาซื้อ - ขาย"), [this] { ShowPreview(logic_->PriceReport()); });
    AddButton("SpeedButton2", QStringLiteral("เลิก"), [this] { Close(); });
    Bar()->addStretch(1);
    // Both reports stay locked until a search has run and Show asks the logic which of them is
    // allowed. Button looks them up by the names given to AddButton, so the buttons have to be
    // added first.
    Button("SpeedButton8")->setEnabled(false);
    Button("SpeedButton1")->setEnabled(false);
    // The mode must be stored before searching, because Search passes on only the text and the
    // sort order. The focus then returns to the text box, ready for typing.
    RadioGroup1->OnClick = [this] {
        logic_->ChooseMode(RadioGroup1->ItemIndex());
        Search();
        Edit1->SetFocus();
    };
    RadioGroup2->OnClick = [this] { Search(); };
    // Enter starts the search and is replaced by a zero character so that the edit does not handle
    // it as input; other keys pass through unchanged.
    Edit1->OnKeyPress = [this](QChar& key) {
        if (key != QChar('\r')) return;
        key = QChar(0);
        Search();
    };
    Grid()->connect(Grid(), &QTableWidget::cellClicked, this, [this](int row, int column) {
        const auto& rows = logic_->Rows();
        if (row < 0 || row >= static_cast<int>(rows.size())) return;
        const TProductRow& p = rows[row];
        // The quantity and unit columns stand for the product itself and give its code, just as
        // the code column does. Columns from 6 on, the prices and scales, leave the text alone and
        // only move the focus.
        if (column == 0 || column == 2 || column == 3) Edit1->SetText(p.ProNo);
        if (column == 1) Edit1->SetText(p.ProName);
        if (column == 4) Edit1->SetText(p.ProGroup);
        if (column == 5) Edit1->SetText(p.ProMix);
        Edit1->SetFocus();
    });
    // Takes the product name from any column and searches at once, whereas a single click only
    // fills the text box. The search still runs in the mode chosen at the time.
    Grid()->connect(Grid(), &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        const auto& rows = logic_->Rows();
        if (row < 0 || row >= static_cast<int>(rows.size())) return;
        Edit1->SetText(rows[row].ProName);
        Search();
    });
    // The text box is hidden while the sums are opened, so nothing can be typed until they are
    // ready. It must be visible again before it can take the focus.
    OnFirstActivate = [this] {
        Edit1->hide();
        logic_->OpenSums();
        Edit1->show();
        Edit1->SetFocus();
    };
    SetLeftTop(15, 5);
    SetWindowWidth(990);
    SetWindowHeight(560);
}

// The one way to a new result for Enter, a double click and both radio groups. The second argument
// is the sort order: 0 by name, 1 by code.
void Tfind_product_code::Search() {
    ui::THourGlass wait;
    logic_->Search(Edit1->Text(), RadioGroup2->ItemIndex());
    Show();
}

// Prompt, report buttons and grid all follow the logic's state after a search.
void Tfind_product_code::Show() {
    Label1->setText(SearchPrompt(logic_->Mode()));
    Button("SpeedButton8")->setEnabled(logic_->RegisterReportEnabled());
    Button("SpeedButton1")->setEnabled(logic_->PriceReportEnabled());
    setWindowTitle(QStringLiteral(" ทะเบียนสินค้า่ "));
    std::vector<QStringList> rows;
    for (const TProductRow& p : logic_->Rows()) {
        QStringList r{p.ProNo, p.ProName, GridMoney(p.OnHand), p.ProUnit, p.ProGroup, p.ProMix, GridMoney(p.BPrice)};
        // Adds scale and price in turn for the five levels, which gives 10 cells after the first 7
        // and so matches the 17 columns set in the constructor. Adding all scales first would put
        // the figures under the wrong heads.
        for (int i = 0; i < 5; ++i) r << GridMoney(p.Scales[i]) << GridMoney(p.Prices[i]);
        rows.push_back(r);
    }
    FillGrid(rows);
}

// ---- reorder report -----------------------------------------------------------------------------

TPoint::TPoint()
    : TReportGridWindow(QStringLiteral("TPoint"), "d_point", QStringLiteral(" รายงานสินค้าถึงจุดสั่งซื้อ")) {
    RadioGroup1 = Radio(this, "RadioGroup1", QStringLiteral("  จัดเรียงลำดับโดย  "),
                        {QStringLiteral("รหัสสินค้า / อะไหล่"), QStringLiteral("ชื่อสินค้า / อะไหล่")});
    RadioGroup1->SetItemIndex(0);
    Body()->insertWidget(1, RadioGroup1);
    SetColumns({{QStringLiteral("รหัสสินค้า"), 120}, {QStringLiteral("ชื่อสินค้า"), 200},
                {QStringLiteral("จำนวนต่ำสุด"), 90, true}, {QStringLiteral("จำนวนที่มี"), 90, true}});
    AddButton("SpeedButton1", QStringLiteral("&รายงาน"), [this] { Report(); });
    AddButton("SpeedButton2", QStringLiteral("เ&ลิก"), [this] { Close(); });
    Bar()->addStretch(1);
    // Opened once here and used by every later Report, so it has to be done before the button can
    // be pressed.
    sums_.Open(Database());
    SetLeftTop(5, 5);
    SetWindowWidth(560);
    SetWindowHeight(460);
}

// Makes the list, fills the grid and opens the preview in one go. Grid and preview are given the
// same rows_, so they show the same products.
void TPoint::Report() {
    {
        ui::THourGlass wait;
        // The sort choice is passed as its index, 0 for code and 1 for name. The surrounding block
        // ends the wait cursor here, before the preview opens.
        rows_ = ReorderList(Database(), sums_, RadioGroup1->ItemIndex());
    }
    std::vector<QStringList> rows;
    for (const TProductRow& p : rows_) rows.push_back({p.ProNo, p.ProName, GridMoney(p.Rorder), GridMoney(p.OnHand)});
    FillGrid(rows);
    ShowPreview(ReorderReport(rows_));
}

// ---- best sellers, most bought ------------------------------------------------------------------

TBestProductsWindow::TBestProductsWindow(TBestProducts::TSide side)
    : TReportGridWindow(side == TBestProducts::Sales ? QStringLiteral("TBest_Sale") : QStringLiteral("TBest_Buy"),
                        side == TBestProducts::Sales ? "d_bs" : "d_bb",
                        side == TBestProducts::Sales ? QStringLiteral(" สินค้าขายมาก") : QStringLiteral(" สินค้าที่ซื้อมาก")) {
    // One class serves both windows: the side picks the window name, title and quantity heading
    // and is passed on to the logic, so the code below needs no further distinction.
    logic_ = std::make_unique<TBestProducts>(Database(), side);
    RadioGroup1 = Radio(this, "RadioGroup1", QStringLiteral("  จัดเรียงลำดับโดย  "),
                        {QStringLiteral("จำนวนสินค้า"), QStringLiteral("มูลค่าสินค้า")}, 2);
    Body()->insertWidget(1, RadioGroup1);
    SetColumns({{QStringLiteral("รหัสสินค้า"), 120}, {QStringLiteral("ชื่อสินค้า"), 220},
                {side == TBestProducts::Sales ? QStringLiteral("จำนวนที่ขาย") : QStringLiteral("จำนวนที่ซื้อ"), 100, true},
                {QStringLiteral("เป็นเงิน"), 110, true}});
    TotalLabel = Figure(this, "TotalLabel");
    auto* totals = new QHBoxLayout;
    totals->addStretch(1);
    totals->addWidget(new QLabel(QStringLiteral("รวม"), this));
    totals->addWidget(TotalLabel);
    Body()->addLayout(totals);
    AddButton("SpeedButton3", QStringLiteral("ประมวลผล"), [this] { Run(); });
    AddButton("SpeedButton2", QStringLiteral("รายงาน"), [this] { ShowPreview(logic_->RankReport()); });
    AddButton("SpeedButton1", QStringLiteral("เลิก"), [this] { Close(); });
    Bar()->addStretch(1);
    // Attached before the first choice is set, the reverse of the register window: if setting the
    // index raises a click, the ranking runs at once. Everything Run uses, the total label
    // included, has therefore been built above.
    RadioGroup1->OnClick = [this] { Run(); };
    RadioGroup1->SetItemIndex(0);
    SetLeftTop(2, 15);
    SetWindowWidth(640);
    SetWindowHeight(540);
}

// Ranks again from the logic on each press and each change of the sort choice, then refills the
// grid and the total.
void TBestProductsWindow::Run() {
    ui::THourGlass wait;
    // Only index 1 ranks by value; any other index, including no choice, ranks by quantity.
    logic_->Run(RadioGroup1->ItemIndex() == 1 ? TBestProducts::ByValue : TBestProducts::ByQuantity);
    std::vector<QStringList> rows;
    for (const TRankRow& r : logic_->Rows()) rows.push_back({r.ProNo, r.ProName, GridMoney(r.Quantity), GridMoney(r.Value)});
    FillGrid(rows);
    // The total is the sum of money in both rankings, also when the rows are ordered by quantity.
    TotalLabel->setText(GridMoney(logic_->TotalValue()));
}

// ---- cost and sales per product -----------------------------------------------------------------

TRproduct_Budget::TRproduct_Budget()
    : TReportGridWindow(QStringLiteral("TRproduct_Budget"), "d_proc", QStringLiteral("ราคาเฉลี่ยซื้อ - ขาย")) {
    logic_ = std::make_unique<TCostSales>(Database());
    RadioGroup2 = Radio(this, "RadioGroup2", QStringLiteral("  เรียงลำดับโดย  "), {QStringLiteral("ชื่อ"), QStringLiteral("รหัส")}, 2);
    // The order has no click handler in this window, so a change takes effect only when the
    // process button is pressed again.
    RadioGroup2->SetItemIndex(0);
    Body()->insertWidget(1, RadioGroup2);
    SetColumns({{QStringLiteral("รหัส"), 110}, {QStringLiteral("ชื่อสินค้า"), 170}, {QStringLiteral("นำเข้า"), 80, true},
                {QStringLiteral("จำหน่าย"), 80, true}, {QStringLiteral("ลดหนี้"), 80, true}, {QStringLiteral("คงเหลือ"), 80, true},
                {QStringLiteral("ทุนรวม"), 90, true}, {QStringLiteral("จำหน่ายรวม"), 90, true},
                {QStringLiteral("ส่วนต่าง"), 90, true}});
    AddButton("SpeedButton3", QStringLiteral("&ประมวลผล"), [this] { Process(); });
    AddButton("SpeedButton2", QStringLiteral("&รายงาน"), [this] { ShowPreview(logic_->AnalysisReport()); });
    AddButton("SpeedButton1", QStringLiteral("เ&ลิก"), [this] { Close(); });
    Bar()->addStretch(1);
    SetLeftTop(1, 1);
    SetWindowWidth(1000);
    SetWindowHeight(560);
}

// Works out the rows in the logic in the chosen order, 0 by name and 1 by code, and copies them to
// the grid in the column order of the constructor.
void TRproduct_Budget::Process() {
    ui::THourGlass wait;
    logic_->Process(RadioGroup2->ItemIndex());
    std::vector<QStringList> rows;
    // Lodn is written with up to 15 significant digits and without padding, so 3 shows as "3" and
    // 2.5 as "2.5", while the other figures go through GridMoney.
    for (const TCostRow& c : logic_->Rows())
        rows.push_back({c.ProNo, c.ProName, GridMoney(c.In), GridMoney(c.Out), QString::number(c.Lodn, 'g', 15),
                        GridMoney(c.Balance), GridMoney(c.AverIn), GridMoney(c.AverOut), GridMoney(c.Average)});
    FillGrid(rows);
}

} // namespace reports
