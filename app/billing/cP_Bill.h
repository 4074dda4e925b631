#pragma once
// The customer billing and collection window TP_Bill2: a thin form over TCustomerBilling. The
// due-date range, the kind and the status filter over the bill list; the documents of the bill
// under the list's cursor with the bill's total; the payment panel; and the billing note, receipt
// and bill list, each previewed with a snapshot of what the window shows.
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/DataSource.h"
#include "platform/ui/Forms.h"

#include <memory>

class QLabel;

namespace ui {
class TDateTimePicker;
class TDBGrid;
class TRadioGroup;
class TSpeedButton;
} // namespace ui

namespace billing {
class TCustomerBilling;
class TPaymentPanel;
} // namespace billing

class TP_Bill2 : public ui::TForm {
    Q_OBJECT
public:
    explicit TP_Bill2(QWidget* parent = nullptr);
    ~TP_Bill2() override;

    billing::TCustomerBilling& Logic() { return *logic_; }
    TKVXDatabase& Database() { return database_; }
    ui::TDateTimePicker& Picker1() { return *picker1_; }
    ui::TDateTimePicker& Picker2() { return *picker2_; }
    ui::TRadioGroup& KindChoice() { return *kind_; }
    ui::TRadioGroup& StatusFilter() { return *filter_; }
    ui::TDBGrid& BillGrid() { return *bills_; }
    ui::TDBGrid& DocumentGrid() { return *documents_; }
    billing::TPaymentPanel& Payment() { return *payment_; }
    QLabel& ListTotalLabel() { return *listTotal_; }
    QLabel& BillTotalLabel() { return *billTotal_; }

    // "ประมวลผล" (byButton) or a click on a choice once the window has been activated.
    void LoadBills(bool byButton);
    // The three prints.
    void PrintNote();
    void PrintReceipt();
    void PrintList();

private:
    void BuildWindow();
    void SetCaption(const QString& tail = QString());
    void SetRangeEnd();
    void ShowTotals();
    void SetButtons();

    TKVXDatabase database_;
    std::unique_ptr<billing::TCustomerBilling> logic_;
    fw::TDataSource billSource_;
    fw::TDataSource documentSource_;
    bool rerun_ = false;
    ui::TDateTimePicker* picker1_ = nullptr;
    ui::TDateTimePicker* picker2_ = nullptr;
    ui::TRadioGroup* kind_ = nullptr;
    ui::TRadioGroup* filter_ = nullptr;
    ui::TDBGrid* bills_ = nullptr;
    ui::TDBGrid* documents_ = nullptr;
    billing::TPaymentPanel* payment_ = nullptr;
    QLabel* listTotal_ = nullptr;
    QLabel* billTotal_ = nullptr;
    ui::TSpeedButton* note_ = nullptr;
    ui::TSpeedButton* receipt_ = nullptr;
    ui::TSpeedButton* report_ = nullptr;
};
