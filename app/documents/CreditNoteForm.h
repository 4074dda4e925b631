#pragma once
// The credit-note screen Tcreditnote1: the general document screen's form over the credit note's
// logic, with the credit-line panel (tax-invoice lines to pick from, former value, quantity sold,
// credited quantity, price and discount) in place of the sale line panel, the credit lines'
// columns, and the five credit totals (former, correct, credited, VAT, net) under the lines.
#include "app/documents/Cmobile.h"
#include "app/documents/CreditNote.h"

#include <memory>

namespace fw {
class TDataSource;
}

class Tcreditnote1 : public Tmobile {
    Q_OBJECT
public:
    explicit Tcreditnote1(QWidget* parent = nullptr);
    ~Tcreditnote1() override;

    docs::TCreditNoteLogic& Credit() { return static_cast<docs::TCreditNoteLogic&>(Logic()); }

protected:
    void ShowState() override;
    void ShowLinePanel() override;

private:
    void BuildCreditPanel(QWidget* page);
    void BuildCreditTotals(QWidget* page);

    std::unique_ptr<fw::TDataSource> dataPart_;
    QWidget* creditPanel_ = nullptr;
    std::map<QString, ui::TEdit*> creditEdits_;
    std::map<QString, QLabel*> creditTotals_;
    ui::TDBGrid* invoiceLines_ = nullptr;
    ui::TButton* creditOk_ = nullptr;
};
