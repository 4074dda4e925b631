#pragma once
// The supplier bills window TR_Bill: a thin form over TSupplierBills. The due month, year and
// kind over the month's bill list (with each supplier's name); the documents of the bill under the
// list's cursor; the payment panel; and the bill list previewed with a snapshot of the list.
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/DataSource.h"
#include "platform/ui/Forms.h"

#include <memory>

class QLabel;

namespace ui {
class TComboBox;
class TDBGrid;
class TRadioGroup;
class TSpeedButton;
} // namespace ui

namespace billing {
class TSupplierBills;
class TPaymentPanel;
} // namespace billing

class TR_Bill : public ui::TForm {
    Q_OBJECT
public:
    explicit TR_Bill(QWidget* parent = nullptr);
    ~TR_Bill() override;

    billing::TSupplierBills& Logic() { return *logic_; }
    TKVXDatabase& Database() { return database_; }
    ui::TComboBox& MonthBox() { return *month_; }
    ui::TComboBox& YearBox() { return *year_; }
    ui::TRadioGroup& KindChoice() { return *kind_; }
    ui::TDBGrid& BillGrid() { return *bills_; }
    ui::TDBGrid& DocumentGrid() { return *documents_; }
    billing::TPaymentPanel& Payment() { return *payment_; }
    QLabel& ListTotalLabel() { return *listTotal_; }

    // "ประมวลผล" (byButton) or a click on a choice once a list has been processed.
    void LoadBills(bool byButton);
    void PrintList();

private:
    void BuildWindow();
    void SetCaption(const QString& tail = QString());

    TKVXDatabase database_;
    std::unique_ptr<billing::TSupplierBills> logic_;
    fw::TDataSource billSource_;
    fw::TDataSource documentSource_;
    ui::TComboBox* month_ = nullptr;
    ui::TComboBox* year_ = nullptr;
    ui::TRadioGroup* kind_ = nullptr;
    ui::TDBGrid* bills_ = nullptr;
    ui::TDBGrid* documents_ = nullptr;
    billing::TPaymentPanel* payment_ = nullptr;
    QLabel* listTotal_ = nullptr;
    ui::TSpeedButton* report_ = nullptr;
};
