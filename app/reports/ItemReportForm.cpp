// The purchase and sale item report window. See ItemReportForm.h.
#include "app/reports/ItemReportForm.h"

#include "app/reports/ItemReport.h"

#include "app/shell/myVar.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DateTimePicker.h"

#include <QFrame>
#include <QLabel>

namespace reports {

namespace {

// Builds the item report window and connects it to a TItemReportLogic. The process button copies
// the tax kind and dates into the logic and runs it; the logic then calls OnChanged, and Sync
// refreshes the totals and the buttons. The report kind isn't known during construction, so the
// title and grid columns wait for FirstActivate. The grid is released before the logic's data is
// closed or destroyed.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

TFrameSize Size() {
    TFrameSize s;
    s.Width = 1000;
    s.Height = 600;
    s.TopHeight = 96;
    s.BottomHeight = 44;
    s.Left = 1;
    s.Top = 1;
    return s;
}

} // namespace

Trbuy_sale::Trbuy_sale(QWidget* parent)
    : TReportFrame(QStringLiteral("Trbuy_sale"), U("รายการซื้อ-นำเข้า"), Size(), parent),
      logic_(std::make_unique<TItemReportLogic>()) {
    QFrame* top = TopPanel();
    taxKind_ = new ui::TRadioGroup(top);
    taxKind_->setObjectName(QStringLiteral("RadioGroup1"));
    taxKind_->SetItems({U("ภาษีเหมาจ่าย"), U("ภาษีมูลค่าเพิ่ม")});
    taxKind_->SetColumns(2);
    taxKind_->SetItemIndex(0);
    taxKind_->setGeometry(8, 4, 250, 48);
    // Only stores the choice. The rows and totals on screen stay as they are until the process
    // button is pressed.
    taxKind_->OnClick = [this] { logic_->SetTaxKind(taxKind_->ItemIndex()); };
    AddLabel(top, "Label1", U("ตั้งแต่วันที่"), QRect(270, 8, 70, 24));
    from_ = new ui::TDateTimePicker(top);
    from_->setObjectName(QStringLiteral("Picker1"));
    from_->setGeometry(340, 8, 120, 26);
    AddLabel(top, "Label2", U("ถึงวันที่"), QRect(470, 8, 50, 24));
    to_ = new ui::TDateTimePicker(top);
    to_->setObjectName(QStringLiteral("Picker2"));
    to_->setGeometry(520, 8, 120, 26);
    // Both dates start at today, like the range in a new logic object.
    from_->SetDate(fw::Date());
    to_->SetDate(fw::Date());
    AddSpeedButton(top, "SpeedButton3", U("&ประมวลผล"), QRect(660, 6, 100, 30), [this] { Process(); });
    export_ = AddSpeedButton(top, "SpeedButton8", QStringLiteral("Export"), QRect(770, 6, 90, 30), [this] {
        logic_->Export();
    });
    AddSpeedButton(top, "SpeedButton1", U("เ&ลิก"), QRect(870, 6, 90, 30), [this] { Close(); });
    struct PrintButton {
        const char* name;
        const char* caption;
        int layout, variant;
    };
    // Pairs each button with a layout (1 portrait, 2 landscape) and a variant (1 detailed, 2
    // summary), the two numbers Print expects.
    const PrintButton prints[] = {{"SpeedButton4", "รายงาน 1", 1, 1},
                                  {"SpeedButton5", "รายงานสรุป 1", 1, 2},
                                  {"SpeedButton6", "รายงาน 2", 2, 1},
                                  {"SpeedButton7", "รายงานสรุป 2", 2, 2}};
    int x = 270;
    for (const PrintButton& p : prints) {
        // Copied into locals so that the handler captures plain values; the table is gone once the
        // constructor returns, while the button lives on.
        const int layout = p.layout, variant = p.variant;
        printButtons_.push_back(AddSpeedButton(top, p.name, U(p.caption), QRect(x, 56, 110, 30),
                                               [this, layout, variant] { logic_->Print(layout, variant, this); }));
        // A 110-pixel button plus a gap of 6, which puts the four at 270, 386, 502 and 618.
        x += 116;
    }

    QFrame* bar = BottomPanel();
    AddLabel(bar, "Label11", U("รวม"), QRect(10, 8, 40, 26));
    net_ = AddLabel(bar, "Label12", {}, QRect(50, 8, 150, 26), Qt::AlignRight | Qt::AlignVCenter);
    AddLabel(bar, "Label5", U("ภาษี"), QRect(330, 8, 40, 26));
    vat_ = AddLabel(bar, "Label6", {}, QRect(370, 8, 150, 26), Qt::AlignRight | Qt::AlignVCenter);
    AddLabel(bar, "Label7", U("รวมสุทธิ"), QRect(650, 8, 60, 26));
    net2_ = AddLabel(bar, "Label8", {}, QRect(710, 8, 150, 26), Qt::AlignRight | Qt::AlignVCenter);
    AddSpeedButton(bar, "SpeedButton2", U("เ&ลิก"), QRect(900, 6, 90, 30), [this] { Close(); });

    logic_->OnChanged = [this] { Sync(); };
    // No Sync runs in the constructor, so the print buttons and totals get their first state on
    // activation.
    OnFirstActivate = [this] { FirstActivate(); };
    CloseEvents.OnClose = [this](ui::TCloseAction&) {
        ReleaseGrid();
        logic_->Close();
    };
}

// Needed even after a normal close, since the form may be destroyed without one. The logic_ member
// is destroyed before the base class and its widgets, so a grid still bound would point at a
// source that is gone.
Trbuy_sale::~Trbuy_sale() { ReleaseGrid(); }

// Takes the report kind from the program state and passes it to the logic first, because both the
// window title and the party column's heading depend on it. The kind stays fixed from here on, so
// the columns are bound just once.
void Trbuy_sale::FirstActivate() {
    logic_->FirstActivate(ProgramState().ReportKind);
    setWindowTitle(logic_->Title());
    BindGrid(logic_->Data().Source(), {{"INV_NO", U("เลขใบสำคัญ"), 100},
                                       {"INV_DATE", U("วันที่"), 85},
                                       {"CUST_NO", logic_->PartyTitle(), 60},
                                       {"PRO_NAME", U("รายการสินค้า"), 220},
                                       {"PRO_QTY", U("จำนวน"), 70},
                                       {"TT_PRICE", U("เป็นเงิน"), 95},
                                       {"DISCOUNT_1", U("ลด%"), 50},
                                       {"PRICE", U("รวม"), 95},
                                       {"TAX_1", U("มูลค่าภาษี"), 85},
                                       {"TOTAL_1", U("รวมสุทธิ"), 100}});
    Sync();
}

// Reads the widgets again just before running, so the query uses exactly what the window shows.
// The refresh comes through OnChanged, not from here.
void Trbuy_sale::Process() {
    logic_->SetTaxKind(taxKind_->ItemIndex());
    logic_->SetRange({DateText(from_->Date()), DateText(to_->Date())});
    logic_->Run();
}

// Without rows the print buttons disappear, while the export button stays visible but disabled.
// The first and last totals both show the net sum, with the tax between them.
void Trbuy_sale::Sync() {
    const bool rows = logic_->HasRows();
    for (ui::TSpeedButton* b : printButtons_) b->setVisible(rows);
    export_->setEnabled(rows);
    net_->setText(Money(logic_->NetSum()));
    vat_->setText(Money(logic_->VatSum()));
    net2_->setText(Money(logic_->NetSum()));
}

} // namespace reports
