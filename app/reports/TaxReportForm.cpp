// The monthly tax report windows. See TaxReportForm.h.
#include "app/reports/TaxReportForm.h"

#include "app/reports/TaxReport.h"

#include "platform/ui/ComboBox.h"
#include "platform/ui/Controls.h"

#include <QFrame>
#include <QLabel>

namespace reports {

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

TFrameSize Size() {
    TFrameSize s;
    s.Width = 760;
    s.Height = 500;
    s.TopHeight = 56;
    s.BottomHeight = 44;
    return s;
}

} // namespace

// The logic is created before the body runs, because the button handlers and the grid binding
// below use it. It holds the configuration by reference, so the object passed in must outlive the
// form.
TTaxReportForm::TTaxReportForm(const TTaxReportConfig& config, QWidget* parent)
    : TReportFrame(config.ClassName, config.Caption, Size(), parent),
      logic_(std::make_unique<TTaxReportLogic>(config)) {
    QFrame* top = TopPanel();
    AddLabel(top, "Label2", config.MonthCaption, QRect(10, 14, 90, 26));
    month_ = new ui::TComboBox(top);
    month_->setObjectName(QStringLiteral("ComboBox1"));
    month_->SetItems(MonthItems());
    month_->setGeometry(102, 14, 64, 26);
    AddLabel(top, "Label3", U("พ.ศ."), QRect(176, 14, 30, 26));
    year_ = new ui::TComboBox(top);
    year_->setObjectName(QStringLiteral("ComboBox2"));
    year_->SetItems(YearItems(CurrentYear() + 1));
    year_->setGeometry(208, 14, 80, 26);
    // Both boxes share one handler for click and exit, so merely leaving a box runs the query
    // again once the report has been processed.
    for (ui::TComboBox* box : {month_, year_}) {
        box->OnClick = [this] { BoxChanged(); };
        box->OnExit = [this] { BoxChanged(); };
    }
    // The texts are copied first because Process loads at once with the month and year the logic
    // holds.
    AddSpeedButton(top, "SpeedButton2", U("ประมวลผล"), QRect(310, 10, 100, 34), [this] {
        logic_->SetMonth(month_->Text());
        logic_->SetYear(year_->Text());
        logic_->Process();
    });
    report_ = AddButton(top, "BitBtn4", U("รายงาน"), QRect(416, 10, 100, 34), [this] { logic_->ShowReport(this); });
    AddSpeedButton(top, "SpeedButton1", U("เลิก"), QRect(522, 10, 90, 34), [this] {
        logic_->Data().Query().Close();
        Close();
    });

    QFrame* bar = BottomPanel();
    AddLabel(bar, "Label5", U("รวม"), QRect(300, 8, 40, 26));
    value_ = AddLabel(bar, "Label4", {}, QRect(340, 8, 130, 26), Qt::AlignRight | Qt::AlignVCenter);
    vat_ = AddLabel(bar, "Label1", {}, QRect(480, 8, 120, 26), Qt::AlignRight | Qt::AlignVCenter);
    AddLabel(bar, "Label7", U("ยอดรวมทั้งหมด"), QRect(10, 8, 110, 26));
    grand_ = AddLabel(bar, "Label6", {}, QRect(120, 8, 140, 26), Qt::AlignRight | Qt::AlignVCenter);

    // The columns are the same for all three reports; only the date title comes from the
    // configuration.
    BindGrid(logic_->Data().Source(), {{"INV_DATE", config.DateTitle, 90},
                                      {"INV_NO", U("เลขที่"), 110},
                                      {"CUST_NAME", U("รายการ"), 250},
                                      {"TOTAL", U("มูลค่าสินค้า/บริการ"), 130},
                                      {"TAX", U("ภาษีมูลค่าเพิ่ม"), 120}});
    // Set after the widgets exist, since Sync uses the boxes, the report button and the total
    // labels without null checks.
    logic_->OnChanged = [this] { Sync(); };
    OnActivate = [this] { logic_->Activate(); };
    CloseEvents.OnClose = [this](ui::TCloseAction&) {
        // The grid lets go of the data source before the logic closes the query behind it.
        ReleaseGrid();
        logic_->Close();
    };
    // First fill: shows today's month and year and leaves the report button disabled, as nothing
    // has been processed yet.
    Sync();
}

// Covers destruction without a close. The body runs before the members are destroyed, so the grid
// is released while the logic and its data source still exist. After a normal close this is a
// second call.
TTaxReportForm::~TTaxReportForm() { ReleaseGrid(); }

// Before the first process this only stores the choice, because the load behind it returns early.
void TTaxReportForm::BoxChanged() {
    logic_->SetMonth(month_->Text());
    logic_->SetYear(year_->Text());
    logic_->MonthOrYearChanged();
}

void TTaxReportForm::Sync() {
    const TTaxReportLogic& l = *logic_;
    // Text is written only when it differs. After BoxChanged both sides are equal, so what the
    // user typed is left untouched.
    if (month_->Text() != l.Month()) month_->SetText(l.Month());
    if (year_->Text() != l.Year()) year_->SetText(l.Year());
    report_->setEnabled(l.ReportEnabled());
    value_->setText(l.ValueText());
    vat_->setText(l.VatText());
    grand_->setText(l.GrandText());
}

// The three windows differ only in the configuration they pass, whose static lifetime meets the
// logic's need for a lasting reference.
TsTax::TsTax(QWidget* parent) : TTaxReportForm(TaxReportConfig(TTaxKind::Sales), parent) {}
TbTax::TbTax(QWidget* parent) : TTaxReportForm(TaxReportConfig(TTaxKind::Purchases), parent) {}
TcnTax::TcnTax(QWidget* parent) : TTaxReportForm(TaxReportConfig(TTaxKind::CreditNotes), parent) {}

} // namespace reports
