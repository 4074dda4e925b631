#pragma once
// The report windows of stock, sales and commission, each a thin form over its logic:
// TRep_profit (income and expense with its pie), TfSaleR (salesperson results), TrStock_Card
// (stock card), Tfind_product_code (product register with stock on hand), TPoint (reorder
// report), TBest_Sale / TBest_Buy (best sellers, most bought) and TRproduct_Budget (cost and
// sales per product); and the staff register's preview (OpenStaffList).
// The logic headers carry C++20 library headers the meta-object compiler cannot parse.
#ifndef Q_MOC_RUN
#include "app/reports/BestSellers.h"
#include "app/reports/CostSales.h"
#include "app/reports/IncomeExpense.h"
#include "app/reports/ProductStock.h"
#include "app/reports/ReportGridWindow.h"
#include "app/reports/SalespersonResults.h"
#include "app/reports/StockCard.h"
#endif
#include "platform/report/PieChart.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/DateTimePicker.h"

#include <QLabel>

#include <memory>

namespace reports {

class TRep_profit : public TReportGridWindow {
    Q_OBJECT
public:
    TRep_profit();
    void Compute();
    ui::TDateTimePicker* Picker1;
    ui::TDateTimePicker* Picker2;
    QLabel* Label6;  // sales
    QLabel* Label7;  // purchases
    QLabel* Label8;  // profit or loss
    report::PieChartWidget* Chart1;
};

class TfSaleR : public TReportGridWindow {
    Q_OBJECT
public:
    TfSaleR();
    TSalespersonResults& Logic() { return *logic_; }
    void Show();  // the rows, names, totals and controls as the logic holds them
    ui::TDateTimePicker* Picker1;
    ui::TDateTimePicker* Picker2;
    ui::TRadioGroup* RadioGroup1;  // scope
    ui::TRadioGroup* RadioGroup2;  // basis
    ui::TComboBox* ComboBox1;
    QLabel* DateLabel;
    QLabel* Label3;
    QLabel* Label4;

private:
    void TakeDates();
    std::unique_ptr<TSalespersonResults> logic_;
    bool syncing_ = false;
};

class TrStock_Card : public TReportGridWindow {
    Q_OBJECT
public:
    TrStock_Card();
    TStockCard& Logic() { return *logic_; }
    void Process();
    void Print();
    ui::TDateTimePicker* Picker1;
    ui::TDateTimePicker* Picker2;
    ui::TComboBox* ComboBox1;
    QLabel* Label7;  // brought forward
    QLabel* Label4;  // closing balance

private:
    std::unique_ptr<TStockCard> logic_;
    bool processed_ = false;
};

class Tfind_product_code : public TReportGridWindow {
    Q_OBJECT
public:
    Tfind_product_code();
    TProductRegisterReport& Logic() { return *logic_; }
    void Search();
    ui::TRadioGroup* RadioGroup1;  // search mode
    ui::TRadioGroup* RadioGroup2;  // order
    QLabel* Label1;
    ui::TEdit* Edit1;

private:
    void Show();
    std::unique_ptr<TProductRegisterReport> logic_;
};

class TPoint : public TReportGridWindow {
    Q_OBJECT
public:
    TPoint();
    void Report();
    const std::vector<TProductRow>& Rows() const { return rows_; }
    ui::TRadioGroup* RadioGroup1;

private:
    TStockSums sums_;
    std::vector<TProductRow> rows_;
};

class TBestProductsWindow : public TReportGridWindow {
    Q_OBJECT
public:
    explicit TBestProductsWindow(TBestProducts::TSide side);
    TBestProducts& Logic() { return *logic_; }
    void Run();
    ui::TRadioGroup* RadioGroup1;
    QLabel* TotalLabel;

private:
    std::unique_ptr<TBestProducts> logic_;
};

class TRproduct_Budget : public TReportGridWindow {
    Q_OBJECT
public:
    TRproduct_Budget();
    TCostSales& Logic() { return *logic_; }
    void Process();
    ui::TRadioGroup* RadioGroup2;

private:
    std::unique_ptr<TCostSales> logic_;
};

// The staff register: read on a connection of its own and previewed; the layout frees itself
// when its preview closes. Returns the layout (tests), owned by its preview.
report::Report* OpenStaffList(QWidget* parent);

} // namespace reports
