// The purchase and sale history windows. See HistoryForm.h.
#include "app/reports/HistoryForm.h"

#include "app/reports/History.h"

#include "app/shell/tolvifunc.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DateTimePicker.h"
#include "platform/ui/UiText.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>

namespace reports {

namespace {

// Builds the history window in code and ties its widgets to a THistoryLogic, which holds the
// state. Handlers set in the constructor pass the user's choices to the logic, and the logic
// answers through OnChanged, which runs Sync to copy its state back into the widgets. The syncing_
// flag marks that copy, so a radio group moved by Sync isn't taken for a user's choice. Picker
// dates reach the logic through TakeRange, which must come before any action that uses the range.
// Both grids read data sources owned by the logic, so they are detached before it closes or is
// destroyed.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The frame's size in pixels. The panel heights kTop and kBottom also place the pick list, so a
// change here moves that too.
constexpr int kWidth = 900;
constexpr int kHeight = 600;
constexpr int kTop = 150;
constexpr int kBottom = 44;

// A free function because its result goes to the base class constructor, before any member of the
// form exists. Only the window position comes from the configuration.
TFrameSize Size(const THistoryConfig& c) {
    TFrameSize s;
    s.Width = kWidth;
    s.Height = kHeight;
    s.TopHeight = kTop;
    s.BottomHeight = kBottom;
    s.Left = c.Left;
    s.Top = c.Top;
    return s;
}

} // namespace

THistoryForm::THistoryForm(const THistoryConfig& config, QWidget* parent)
    : TReportFrame(config.ClassName, config.DesignCaption, Size(config), parent),
      logic_(std::make_unique<THistoryLogic>(config)) {
    QFrame* top = TopPanel();
    kind_ = new ui::TRadioGroup(top);
    kind_->setObjectName(QStringLiteral("group1"));
    kind_->setTitle(U("  สินค้าที่..... "));
    kind_->SetItems({U("ซื้อ"), U("ขาย")});
    kind_->SetItemIndex(0);
    kind_->setGeometry(8, 4, 120, 80);
    // Assigned after the initial SetItemIndex, so the starting selection can't reach the logic.
    // The same order holds for the scope and order groups.
    kind_->OnClick = [this] {
        if (!syncing_) logic_->SetKind(kind_->ItemIndex());
    };
    scope_ = new ui::TRadioGroup(top);
    scope_->setObjectName(QStringLiteral("RadioGroup2"));
    scope_->SetItems({U("ทั้งหมด"), U("เฉพาะราย")});
    scope_->SetItemIndex(0);
    scope_->setGeometry(136, 4, 130, 80);
    scope_->OnClick = [this] {
        if (!syncing_) logic_->SetScope(scope_->ItemIndex());
    };
    order_ = new ui::TRadioGroup(top);
    order_->setObjectName(QStringLiteral("RadioGroup3"));
    order_->setTitle(U(" เรียงลำดับโดย "));
    // SetOrder receives the bare index (0 date, 1 voucher number, 2 quantity, 3 price), so the
    // items can't be rearranged without changing the logic too.
    order_->SetItems({U("วันที่"), U("เลขใบสำคัญ"), U("จำนวน"), U("ราคา")});
    order_->SetColumns(2);
    order_->SetItemIndex(0);
    order_->setGeometry(274, 4, 220, 80);
    order_->OnClick = [this] {
        if (!syncing_) logic_->SetOrder(order_->ItemIndex());
    };
    search_ = new QGroupBox(top);
    search_->setObjectName(QStringLiteral("GroupBox1"));
    search_->setGeometry(502, 4, 390, 80);
    edit1_ = new ui::TEdit(search_);
    edit1_->setObjectName(QStringLiteral("Edit1"));
    edit1_->SetMaxLength(100);
    edit1_->setGeometry(10, 34, 280, 28);
    // Enter searches for the typed key. The range is taken first so that KeyEnter works with the
    // dates now shown, the key is cleared so the box doesn't handle it as well, and focus returns
    // for the next entry. Other keys pass through.
    edit1_->OnKeyPress = [this](QChar& key) {
        if (key != QChar('\r')) return;
        key = QChar(0);
        TakeRange();
        logic_->KeyEnter(edit1_->Text());
        edit1_->SetFocus();
    };
    button2_ = AddButton(search_, "Button2", U("ค้นหา"), QRect(298, 32, 80, 32), [this] {
        logic_->OpenPick();
        edit2_->SetText(QString());
        edit2_->SetFocus();
    });

    AddLabel(top, "Label1", U("ช่วงเวลาเริ่มต้น"), QRect(8, 100, 100, 28));
    from_ = new ui::TDateTimePicker(top);
    from_->setObjectName(QStringLiteral("Picker1"));
    from_->setGeometry(110, 100, 120, 28);
    AddLabel(top, "Label2", U("สิ้นสุด"), QRect(240, 100, 50, 28));
    to_ = new ui::TDateTimePicker(top);
    to_->setObjectName(QStringLiteral("Picker2"));
    to_->setGeometry(290, 100, 120, 28);
    // The pickers start from the logic's own range, so window and logic agree before the first
    // TakeRange.
    const TDateRange range = logic_->Range();
    from_->SetDate(ThaiTextToDate(range.From));
    to_->SetDate(ThaiTextToDate(range.To));
    // Moves the end date to the end of the start date's month: a start of 10/04/2567 gives month 4
    // and year 2567, hence 30/04/2567. Only the picker changes; the logic learns of it at the next
    // TakeRange.
    auto monthEnd = [this] {
        const std::string from = DateText(from_->Date());
        to_->SetDate(ThaiTextToDate(MonthEndText(MonthOf(from).toInt(), YearOf(from).toInt())));
    };
    from_->OnCloseUp = monthEnd;
    from_->OnDblClick = monthEnd;
    run_ = AddSpeedButton(top, "SpeedButton1", U("ประมวลผล"), QRect(430, 96, 110, 36), [this] {
        TakeRange();
        logic_->Run();
    });
    report_ = AddSpeedButton(top, "SpeedButton4", U("รายงาน"), QRect(548, 96, 110, 36), [this] {
        TakeRange();
        logic_->ShowReport(this);
    });
    AddSpeedButton(top, "SpeedButton2", U("เลิก"), QRect(666, 96, 100, 36), [this] { Close(); });

    QFrame* bar = BottomPanel();
    AddLabel(bar, "Label12", U("จำนวน / หน่วย :"), QRect(300, 8, 110, 26));
    qty_ = AddLabel(bar, "Label13", {}, QRect(410, 8, 120, 26), Qt::AlignRight | Qt::AlignVCenter);
    AddLabel(bar, "Label14", U("รวมเงิน"), QRect(560, 8, 60, 26));
    value_ = AddLabel(bar, "Label15", {}, QRect(620, 8, 150, 26), Qt::AlignRight | Qt::AlignVCenter);

    // The pick list, over the grid.
    pick_ = new QFrame(this);
    pick_->setObjectName(QStringLiteral("PickPanel"));
    pick_->setFrameShape(QFrame::Panel);
    pick_->setAutoFillBackground(true);
    // Leaves 10 pixels to the panels above and below: y is 160 and the height 600 - 150 - 44 - 20
    // = 386, so it ends at 546 while the bottom panel begins at 556.
    pick_->setGeometry(120, kTop + 10, 560, kHeight - kTop - kBottom - 20);
    AddLabel(pick_, "Label3", U("ค้นหาข้อมูลโดยรหัส"), QRect(10, 6, 200, 24));
    pickGrid_ = new ui::TDBGrid(pick_);
    pickGrid_->setObjectName(QStringLiteral("DBGrid1"));
    pickGrid_->setGeometry(10, 34, 540, pick_->height() - 110);
    pickGrid_->SetReadOnly(true);
    pickGrid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The click handler keeps a copy of this flag, so it doesn't need the config reference once
    // construction is over.
    const bool product = config.Key == THistoryKey::Product;
    pickGrid_->SetColumns({{product ? "PRO_NO" : "CUST_NO", U("รหัส"), 130}, {product ? "PRO_NAME" : "CUST_NAME", U("ชื่อ"), 370}});
    pickGrid_->SetDataSource(&logic_->ListSource());
    // Copies the clicked row's code or name, whichever pickBy_ selects, into the pick box. The
    // list may be closed or empty, in which case there is no row to read and the text stays. Focus
    // then moves to the back button, ready to confirm.
    pickGrid_->OnCellClick = [this, product] {
        const bool byCode = pickBy_->ItemIndex() == 0;
        const char* field = byCode ? (product ? "PRO_NO" : "CUST_NO") : (product ? "PRO_NAME" : "CUST_NAME");
        if (logic_->List().Active() && !logic_->List().IsEmpty())
            edit2_->SetText(ui::ToQString(logic_->List().FieldByName(field)->AsString()));
        back_->setFocus();
    };
    // With a panel height of 386 the grid spans 34 to 310 and this row starts at 316, leaving 10
    // pixels under the 60-pixel group.
    const int y = pick_->height() - 70;
    pickBy_ = new ui::TRadioGroup(pick_);
    pickBy_->setObjectName(QStringLiteral("RadioGroup1"));
    pickBy_->setTitle(U("  โดย    "));
    pickBy_->SetItems({U("รหัส"), U("ชื่อ")});
    pickBy_->SetColumns(2);
    pickBy_->SetItemIndex(1);
    pickBy_->setGeometry(10, y, 150, 60);
    // Must stay after the initial selection: the handler uses edit2_, which is created only on the
    // next line.
    pickBy_->OnClick = [this] { edit2_->SetFocus(); };
    edit2_ = new ui::TEdit(pick_);
    edit2_->setObjectName(QStringLiteral("Edit2"));
    edit2_->SetMaxLength(100);
    edit2_->setGeometry(170, y + 20, 260, 28);
    // Enter moves the list to the typed text; the second argument is true for a search by code and
    // false for one by name.
    edit2_->OnKeyPress = [this](QChar& key) {
        if (key != QChar('\r')) return;
        key = QChar(0);
        logic_->PickLocate(edit2_->Text(), pickBy_->ItemIndex() == 0);
        back_->setFocus();
    };
    back_ = AddButton(pick_, "Button1", U("กลับ"), QRect(440, y + 18, 100, 32), [this] {
        logic_->PickBack(edit2_->Text());
        edit1_->SetFocus();
    });
    pick_->hide();

    // Recorded before the columns are built, so that the first Sync finds the kind unchanged and
    // doesn't build them again.
    gridKind_ = logic_->Kind();
    GridColumns();
    // Hooked up only now because Sync touches nearly every widget created above.
    logic_->OnChanged = [this] { Sync(); };
    OnFirstActivate = [this] { logic_->FirstActivate(); };
    CloseEvents.OnClose = [this](ui::TCloseAction&) {
        ReleaseGrid();
        pickGrid_->SetDataSource(nullptr);
        logic_->Close();
    };
    Sync();
}

// Repeats the detaching done on close, since a form can be destroyed without being closed. The
// logic_ member goes first and the child widgets only later, in the QWidget destructor, so a grid
// still bound would outlive its source. The destructor is defined here because unique_ptr needs
// the complete THistoryLogic type.
THistoryForm::~THistoryForm() {
    ReleaseGrid();
    pickGrid_->SetDataSource(nullptr);
}

// The product history leads with the product and adds its code at the end; the party history leads
// with the party and has no code column.
void THistoryForm::GridColumns() {
    const QString name = logic_->NameTitle();
    if (logic_->Config().Key == THistoryKey::Product)
        BindGrid(logic_->Data().Source(), {{"PRO_NAME", U("ชื่อสินค้า"), 200},
                                           {"CUST_NAME", name, 190},
                                           {"INV_NO_1", U("เลขที่ใบสำคัญ"), 100},
                                           {"INV_DATE", U("วันที่"), 85},
                                           {"PRO_QTY", U("จำนวน"), 70},
                                           {"TOTAL", U("ราคา"), 100},
                                           {"PRO_NO", U("รหัสสินค้า"), 110}});
    else
        BindGrid(logic_->Data().Source(), {{"CUST_NAME", name, 200},
                                           {"PRO_NAME", U("ชื่อสินค้า"), 200},
                                           {"INV_NO_1", U("เลขที่ใบสำคัญ"), 100},
                                           {"INV_DATE", U("วันที่"), 85},
                                           {"PRO_QTY", U("จำนวน"), 70},
                                           {"TOTAL", U("ราคา"), 100}});
}

void THistoryForm::TakeRange() { logic_->SetRange({DateText(from_->Date()), DateText(to_->Date())}); }

void THistoryForm::Sync() {
    // Setting a widget below may lead back here through the logic; the nested call returns at once
    // and the outer one finishes.
    if (syncing_) return;
    syncing_ = true;
    const THistoryLogic& l = *logic_;
    setWindowTitle(l.Caption());
    if (kind_->ItemIndex() != l.Kind()) kind_->SetItemIndex(l.Kind());
    if (scope_->ItemIndex() != l.Scope()) scope_->SetItemIndex(l.Scope());
    if (order_->ItemIndex() != l.Order()) order_->SetItemIndex(l.Order());
    scope_->setTitle(l.ScopeCaption());
    search_->setTitle(l.SearchCaption());
    edit1_->SetReadOnly(!l.KeyEditable());
    button2_->setEnabled(l.SearchEnabled());
    // An empty key text in the logic leaves the box alone, so what the user is typing isn't wiped
    // by an unrelated change.
    if (edit1_->Text() != l.KeyText() && !l.KeyText().isEmpty()) edit1_->SetText(l.KeyText());
    run_->setVisible(!l.Running());
    report_->setEnabled(l.ReportEnabled());
    pick_->setVisible(l.PickShown());
    if (l.PickShown()) pick_->raise();
    qty_->setText(l.QtyText());
    value_->setText(l.ValueText());
    // The party column's heading comes from NameTitle(), so the columns are rebuilt when the kind
    // changes, and only then.
    if (gridKind_ != l.Kind()) {
        gridKind_ = l.Kind();
        GridColumns();
    }
    syncing_ = false;
}

Trep_history_pro::Trep_history_pro(QWidget* parent) : THistoryForm(HistoryConfig(THistoryKey::Product), parent) {}
Trep_history_na::Trep_history_na(QWidget* parent) : THistoryForm(HistoryConfig(THistoryKey::Party), parent) {}

} // namespace reports
