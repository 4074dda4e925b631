#pragma once
// The purchase and sale item report window (Trbuy_sale): the report frame over TItemReportLogic.
// Top: the tax kind, the two date pickers, "ประมวลผล", the four print buttons (shown once rows
// exist), "Export" and "เลิก"; the lines in the grid; the totals bar under it.
#include "app/reports/ReportFrame.h"

#include <memory>

class QLabel;

namespace ui {
class TDateTimePicker;
class TRadioGroup;
class TSpeedButton;
} // namespace ui

namespace reports {

// The logic lives in ItemReport.h, kept out of this header (moc reads it).
class TItemReportLogic;

class Trbuy_sale : public TReportFrame {
    Q_OBJECT
public:
    explicit Trbuy_sale(QWidget* parent = nullptr);
    ~Trbuy_sale() override;

    TItemReportLogic& Logic() { return *logic_; }
    ui::TDateTimePicker* FromPicker() const { return from_; }
    ui::TDateTimePicker* ToPicker() const { return to_; }
    ui::TRadioGroup* TaxKind() const { return taxKind_; }

private:
    void FirstActivate();
    void Sync();
    void Process();

    std::unique_ptr<TItemReportLogic> logic_;
    ui::TRadioGroup* taxKind_ = nullptr;
    ui::TDateTimePicker* from_ = nullptr;
    ui::TDateTimePicker* to_ = nullptr;
    std::vector<ui::TSpeedButton*> printButtons_;
    ui::TSpeedButton* export_ = nullptr;
    QLabel* net_ = nullptr;
    QLabel* vat_ = nullptr;
    QLabel* net2_ = nullptr;
};

} // namespace reports
