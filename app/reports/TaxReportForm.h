#pragma once
// The monthly tax report windows (TsTax, TbTax, TcnTax): the report frame over TTaxReportLogic.
// Top: the month label and box, "พ.ศ." and the year box, "ประมวลผล", "รายงาน" and "เลิก"; the
// month's documents in the grid; the totals bar under it.
#include "app/reports/ReportFrame.h"

#include <memory>

class QLabel;

namespace ui {
class TButton;
class TComboBox;
} // namespace ui

namespace reports {

// The logic lives in TaxReport.h, kept out of this header (moc reads it).
class TTaxReportLogic;
struct TTaxReportConfig;

class TTaxReportForm : public TReportFrame {
    Q_OBJECT
public:
    explicit TTaxReportForm(const TTaxReportConfig& config, QWidget* parent = nullptr);
    ~TTaxReportForm() override;

    TTaxReportLogic& Logic() { return *logic_; }
    ui::TComboBox* MonthBox() const { return month_; }
    ui::TComboBox* YearBox() const { return year_; }
    ui::TButton* ReportButton() const { return report_; }

private:
    void Sync();
    void BoxChanged();

    std::unique_ptr<TTaxReportLogic> logic_;
    ui::TComboBox* month_ = nullptr;
    ui::TComboBox* year_ = nullptr;
    ui::TButton* report_ = nullptr;
    QLabel* value_ = nullptr;
    QLabel* vat_ = nullptr;
    QLabel* grand_ = nullptr;
};

class TsTax : public TTaxReportForm {
    Q_OBJECT
public:
    explicit TsTax(QWidget* parent = nullptr);
};

class TbTax : public TTaxReportForm {
    Q_OBJECT
public:
    explicit TbTax(QWidget* parent = nullptr);
};

class TcnTax : public TTaxReportForm {
    Q_OBJECT
public:
    explicit TcnTax(QWidget* parent = nullptr);
};

} // namespace reports
