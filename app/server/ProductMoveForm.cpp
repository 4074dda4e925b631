// The window of the report of products bought or sold on the server. See ProductMoveForm.h.
#include "app/server/ProductMoveForm.h"

#include "app/reports/LabelSheets.h"
#include "app/server/ServerSettings.h"
#include "app/shell/Rights.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DateTimePicker.h"
#include "platform/ui/EventGuard.h"
#include "platform/ui/Menus.h"

#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>

namespace server {

namespace {

// Puts TProductMoveLogic on screen: pickers, radio groups, buttons and grid clicks pass the user's
// choice to the logic, and Sync writes the logic's state back into the controls. The logic reports
// a change through OnChanged, which the constructor points at Sync, so a handler does not update
// the other controls itself. The radio handlers and Sync share syncing_, which keeps a selection
// made by Sync from counting as the user's. ApplyServerMenu stands apart: it decides from the
// user's level and the server setting whether the menu item N39 is offered.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

constexpr int kWidth = 900;
constexpr int kHeight = 600;
constexpr int kTopHeight = 150;
// Used for the grid's numeric columns and the totals alike, so both show the same number of
// decimals.
const QString kMoney = QStringLiteral("##,###,##0.00");

// A null gives an empty cell, which keeps it apart from a zero. Columns other than quantity and
// price show the row's text unchanged.
QString CellText(const report::FieldValue& v, int column) {
    if (v.IsNull()) return {};
    if (column == kColProQty || column == kColPrice) return report::FormatFloat(kMoney, v.AsNumber());
    return v.text;
}

} // namespace

// A null source is replaced by TServerMoveSource before the logic is built, so the logic does not
// receive a null one from here.
TrPro::TrPro(std::unique_ptr<IMoveSource> source, QWidget* parent)
    : ui::TForm(parent),
      logic_(std::make_unique<TProductMoveLogic>(source ? std::move(source) : std::make_unique<TServerMoveSource>())) {
    setObjectName(QStringLiteral("TrPro"));
    setWindowTitle(U("รายงานสินค้า"));
    setFixedSize(kWidth, kHeight);
    BuildWindow();
    // Comes after BuildWindow because Sync dereferences the controls, which are null until then.
    logic_->OnChanged = [this] { Sync(); };
    SetBorderStyle(ui::TFormBorderStyle::bsSingle);
    SetBorderIcons({true, true, false});
    SetLeftTop(20, 10);
    Sync();
}

TrPro::~TrPro() = default;

// The controls are children of the panel or of the window, so Qt deletes them; the member pointers
// own nothing.
void TrPro::BuildWindow() {
    auto* top = new QFrame(this);
    top->setObjectName(QStringLiteral("Panel1"));
    top->setFrameShape(QFrame::Panel);
    top->setGeometry(0, 0, kWidth, kTopHeight);

    picker1_ = new ui::TDateTimePicker(top);
    picker1_->setObjectName(QStringLiteral("Picker1"));
    picker1_->setGeometry(8, 10, 130, 26);
    picker2_ = new ui::TDateTimePicker(top);
    picker2_->setObjectName(QStringLiteral("Picker2"));
    picker2_->setGeometry(8, 42, 130, 26);
    picker1_->OnChange = [this] { logic_->SetBegin(picker1_->DateValue()); };
    picker2_->OnChange = [this] { logic_->SetEnd(picker2_->DateValue()); };
    // SetBegin comes first so that EndOfBeginMonth works from the date just picked.
    picker1_->OnCloseUp = [this] {
        logic_->SetBegin(picker1_->DateValue());
        logic_->EndOfBeginMonth();
    };
    // Copies the handler, so it must follow the assignment of OnCloseUp; placed earlier it would
    // copy an empty function.
    picker1_->OnDblClick = picker1_->OnCloseUp;

    group1_ = new ui::TRadioGroup(top);
    group1_->setObjectName(QStringLiteral("group1"));
    group1_->setTitle(U(" สินค้าที่.....ในช่วงเวลาที่กำหนด "));
    // The captions stand in the order of TMoveKind (0 bought, 1 sold), because the handler and
    // Sync cast between index and enum.
    group1_->SetItems({U("ซื้อ"), U("ขาย")});
    group1_->SetColumns(2);
    group1_->setGeometry(146, 4, 220, 52);
    group1_->OnClick = [this] {
        if (!syncing_) logic_->SetKind(static_cast<TMoveKind>(group1_->ItemIndex()));
    };
    radioGroup3_ = new ui::TRadioGroup(top);
    radioGroup3_->setObjectName(QStringLiteral("RadioGroup3"));
    radioGroup3_->setTitle(U(" เรียงลำดับโดย "));
    // Same rule as for the kind: the captions follow TMoveOrder, so index 1 must stay the order by
    // code.
    radioGroup3_->SetItems({U("วันที่"), U("รหัสสินค้า"), U("ชื่อสินค้า")});
    radioGroup3_->SetColumns(3);
    radioGroup3_->setGeometry(374, 4, 280, 52);
    radioGroup3_->OnClick = [this] {
        if (!syncing_) logic_->SetOrder(static_cast<TMoveOrder>(radioGroup3_->ItemIndex()));
    };
    radioGroup2_ = new ui::TRadioGroup(top);
    radioGroup2_->setObjectName(QStringLiteral("RadioGroup2"));
    radioGroup2_->setTitle(U(" กรองข้อมูล "));
    // Index 0 means filtering and 1 not filtering; Sync sets the group by the same numbers.
    radioGroup2_->SetItems({U("กรอง"), U("ไม่กรอง")});
    radioGroup2_->SetColumns(2);
    radioGroup2_->setGeometry(662, 4, 230, 52);
    radioGroup2_->OnClick = [this] {
        if (syncing_) return;
        if (radioGroup2_->ItemIndex() == 1)
            logic_->FilterOff();
        else
            logic_->FilterResume();
    };
    filterLabel_ = new QLabel(top);
    filterLabel_->setObjectName(QStringLiteral("Label1"));
    filterLabel_->setGeometry(146, 66, 100, 26);
    filterLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edit1_ = new ui::TEdit(top);
    edit1_->setObjectName(QStringLiteral("Edit1"));
    edit1_->SetReadOnly(true);
    edit1_->setGeometry(250, 66, 300, 26);

    int x = 8;
    // Lays the buttons out from left to right: x is captured by reference and grows by 106 a call,
    // giving 8, 114, 220, 326 and 432. The name given here is the one Button() searches for.
    auto button = [this, top, &x](const char* name, const char* caption, std::function<void()> click) {
        auto* b = new ui::TButton(U(caption), top);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(x, 108, 100, 30);
        x += 106;
        b->OnClick = std::move(click);
        return b;
    };
    button("Button1", "ประมวลผล", [this] { logic_->Run(); })->setDefault(true);
    button("Button2", " รายงาน 1", [this] { Preview(1); });
    button("Button3", "รายงาน 2", [this] { Preview(2); });
    button("Button4", "สรุป", [this] { Preview(3); });
    button("Button5", "เลิก", [this] { Close(); });

    const char* const captions[] = {"จำนวน / หน่วย :", "ภาษี :", "รวมเงิน"};
    for (int i = 0; i < 3; ++i) {
        auto* caption = new QLabel(U(captions[i]), top);
        caption->setObjectName(QStringLiteral("Caption%1").arg(i + 1));
        totals_[i] = new QLabel(top);
        totals_[i]->setObjectName(QStringLiteral("Total%1").arg(i + 1));
        totals_[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        totals_[i]->setFrameShape(QFrame::Panel);
        totals_[i]->setFrameShadow(QFrame::Sunken);
        // The three columns start at 560, 670 and 780. The last one ends at 886, inside the
        // window's 900, and the first lies right of the buttons, which end at 532.
        const int cx = 560 + i * 110;
        caption->setGeometry(cx, 98, 106, 20);
        totals_[i]->setGeometry(cx, 118, 106, 24);
    }

    grid_ = new QTableWidget(this);
    grid_->setObjectName(QStringLiteral("DBGrid1"));
    grid_->setGeometry(0, kTopHeight, kWidth, kHeight - kTopHeight);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSelectionBehavior(QAbstractItemView::SelectItems);
    grid_->setColumnCount(kMoveColumns);
    // Must follow setColumnCount, since Qt labels only the columns that exist.
    grid_->setHorizontalHeaderLabels(MoveTitles());
    // One width for each entry of TMoveColumn, in its order. They add up to 840, which leaves 60
    // for the row header and a scroll bar.
    const int widths[kMoveColumns] = {110, 90, 130, 300, 90, 120};
    for (int c = 0; c < kMoveColumns; ++c) grid_->setColumnWidth(c, widths[c]);
    grid_->verticalHeader()->setDefaultSectionSize(22);
    // The row clicked is an index into Shown(), because Sync fills the grid in that order. Qt does
    // not support exceptions leaving a slot, hence the guarded call.
    connect(grid_, &QTableWidget::cellClicked, this, [this](int row, int column) {
        ui::RunGuarded([this, row, column] { logic_->FilterOn(row, column); });
    });
}

// Gives null when no button has the name.
ui::TButton* TrPro::Button(const char* name) const {
    return findChild<ui::TButton*>(QString::fromLatin1(name));
}

// Requires n from 1 to 3; it is not checked.
QString TrPro::TotalText(int n) const { return totals_[n - 1]->text(); }
QString TrPro::FilterBoxText() const { return edit1_->Text(); }
QString TrPro::FilterCaptionText() const { return filterLabel_->text(); }

// Does nothing before the first run. Design 1 takes the first report and 3 the summary of the
// second; any other number gives the second in full.
void TrPro::Preview(int design) {
    if (!logic_->HasRun()) return;
    labels::PreviewAndFree(design == 1 ? logic_->MakeReport1() : logic_->MakeReport2(design == 3), this);
}

void TrPro::Sync() {
    // A change reported while the controls are being filled would enter here again; it is dropped,
    // as the outer call is already copying the state.
    if (syncing_) return;
    syncing_ = true;
    const TProductMoveLogic& l = *logic_;
    // Written only when the dates differ, so a picker that already shows the logic's date is left
    // alone.
    if (picker1_->DateValue() != l.Begin()) picker1_->SetDateValue(l.Begin());
    if (picker2_->DateValue() != l.End()) picker2_->SetDateValue(l.End());
    group1_->SetItemIndex(static_cast<int>(l.Kind()));
    radioGroup3_->SetItemIndex(static_cast<int>(l.Order()));
    radioGroup2_->SetItemIndex(l.Filtering() ? 0 : 1);
    edit1_->SetText(l.Filtering() ? l.FilterText() : QString());
    filterLabel_->setText(l.Filtering() ? l.FilterLabel() : QString());
    // Holds pointers into the logic's rows, so it must not be kept beyond this call.
    const auto shown = l.Shown();
    grid_->setRowCount(static_cast<int>(shown.size()));
    for (int r = 0; r < static_cast<int>(shown.size()); ++r)
        for (int c = 0; c < kMoveColumns; ++c) {
            auto* item = new QTableWidgetItem(CellText((*shown[static_cast<size_t>(r)])[static_cast<size_t>(c)], c));
            if (c == kColProQty || c == kColPrice) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // The table takes ownership and deletes the item it replaces, so filling again does
            // not leak.
            grid_->setItem(r, c, item);
        }
    const TMoveTotals& t = l.Totals();
    totals_[0]->setText(report::FormatFloat(kMoney, t.Qty.ToDouble()));
    totals_[1]->setText(report::FormatFloat(kMoney, t.Tax.ToDouble()));
    totals_[2]->setText(report::FormatFloat(kMoney, t.Value.ToDouble()));
    syncing_ = false;
}

void ApplyServerMenu(const QObject* mainWindow, std::optional<int> level) {
    bool mayReport = false;
    if (level)
        for (const ui::TLevelRight& row : rights::MenuRights())
            if (row.items.contains(QStringLiteral("mmreport"))) {
                // Levels 1 to 5 read entries 0 to 4, and any other number reads entry 5: level 3
                // reads entry 2, level 9 entry 5.
                const int column = (*level >= 1 && *level <= 5) ? *level - 1 : 5;
                // A row with too few entries grants nothing. If several rows name mmreport, the
                // last one decides.
                mayReport = row.levels.size() > column && row.levels[column] == QLatin1Char('1');
            }
    const bool on = mayReport && ServerConfigured();
    ui::SetItemVisible(mainWindow, QStringLiteral("N39"), on);
    ui::SetItemEnabled(mainWindow, QStringLiteral("N39"), on);
}

} // namespace server
