// The billing windows' payment panel. See PaymentPanel.h.
#include "app/billing/PaymentPanel.h"

#include "app/billing/BillShared.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/DataSource.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DBGrid.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>

namespace billing {

// Builds the form parts of the bill windows: list grids, total lines, the closing steps and the
// payment panel. The panel owns no bill data; it copies its controls into a shared TStatusEdit and
// leaves loading and saving to the window's callbacks. Each button first runs its callback or
// updates the edit, and then SetState sets the controls from TStatusEdit::Editing(). The window
// must therefore begin the edit in OnEdit and save it in OnSave for the panel to follow.
void FitColumns(ui::TDBGrid* grid) {
    int width = 0;
    for (const ui::TColumn& c : grid->Model()->Columns()) width += c.Width;
    grid->setMinimumWidth(width + 36);
}

// The grid belongs to its parent, but the source is only linked by address and must stay alive
// while the grid uses it.
ui::TDBGrid* MakeListGrid(QWidget* parent, const char* name, std::vector<ui::TColumn> columns, fw::TDataSource& source) {
    auto* grid = new ui::TDBGrid(parent);
    grid->setObjectName(QString::fromLatin1(name));
    grid->SetReadOnly(true);
    grid->SetColumns(std::move(columns));
    grid->SetDataSource(&source);
    // Comes after SetColumns because the width is added up from the columns in the grid's model.
    FitColumns(grid);
    return grid;
}

QLabel* AddTotalLine(QWidget* parent, QBoxLayout* layout, const QString& caption, const char* name) {
    auto* line = new QHBoxLayout;
    line->addWidget(new QLabel(caption, parent));
    auto* amount = new QLabel(parent);
    amount->setObjectName(QString::fromLatin1(name));
    amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The stretch of 1 gives the amount label the spare width, so its right-aligned text sits at
    // the far edge of the line whatever the caption's length.
    line->addWidget(amount, 1);
    layout->addLayout(line);
    return amount;
}

// The order matters: the sources are unlinked first so the grids don't react to the lists closing,
// and the connection goes last because both queries run on it.
void CloseBillWindow(fw::TDataSource& bills, fw::TDataSource& documents, TBillLists& lists, TKVXDatabase& database) {
    bills.SetDataSet(nullptr);
    documents.SetDataSet(nullptr);
    lists.Documents().Close();
    lists.BillList().Close();
    database.Close();
}

// Keeps a reference to the edit, which must outlive the panel. Nothing here sets which buttons are
// enabled, so the window calls SetState once it knows whether documents are listed.
TPaymentPanel::TPaymentPanel(const QString& title, TStatusEdit& edit, QWidget* parent)
    : QGroupBox(title, parent), statusEdit_(edit) {
    setObjectName(QStringLiteral("Panel3"));
    auto* g = new QGridLayout(this);
    g->setContentsMargins(4, 4, 4, 4);
    g->setVerticalSpacing(2);
    status_ = new ui::TRadioGroup(this);
    status_->setObjectName(QStringLiteral("RadioGroup3"));
    status_->setTitle(QStringLiteral(" สถานะเงิน "));
    status_->SetItems(text::StatusItems());
    status_->SetColumns(3);
    g->addWidget(status_, 0, 0, 1, 6);
    // This order fixes the box indexes: the save handler, Box() and the Enter key all rely on 0
    // being cash and 5 the cheque date.
    static const char* const captions[] = {"เงินสด", "เช็ค ", "ธนาคาร", "สาขา", "เลขที่เช็ค", "สั่งจ่ายวันที่"};
    for (int i = 0; i < 6; ++i) {
        boxes_[i] = new ui::TEdit(this);
        boxes_[i]->setObjectName(QStringLiteral("Edit%1").arg(i + 1));
        // The cheque date is limited to ten characters, the length of dd/mm/yyyy.
        boxes_[i]->SetMaxLength(i == 5 ? 10 : 30);
        ui::SetWidthForChars(boxes_[i], i == 5 ? 10 : 12);
        // Three label and box pairs to a row, below the status choice. Box 4 lands in row 2, with
        // its label in column 2 and the edit in column 3.
        g->addWidget(new QLabel(QString::fromUtf8(captions[i]), this), 1 + i / 3, (i % 3) * 2);
        g->addWidget(boxes_[i], 1 + i / 3, (i % 3) * 2 + 1);
    }
    for (int i = 0; i < 6; ++i)
        boxes_[i]->OnKeyPress = [this, i](QChar& key) {
            if (key != QChar('\r')) return;
            // The key is passed by reference, so clearing it keeps the Enter from being handled
            // further by the box.
            key = QChar(0);
            if (i < 5)
                boxes_[i + 1]->SetFocus();
            else if (AfterChequeDate)
                AfterChequeDate();
        };
    edit_ = new ui::TButton(QStringLiteral("แก้ไข"), this);
    edit_->setObjectName(QStringLiteral("BitBtn1"));
    save_ = new ui::TButton(QStringLiteral("บันทึก"), this);
    save_->setObjectName(QStringLiteral("BitBtn2"));
    cancel_ = new ui::TButton(QStringLiteral("ยกเลิก"), this);
    cancel_->setObjectName(QStringLiteral("BitBtn3"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (ui::TButton* b : {edit_, save_, cancel_}) buttons->addWidget(b);
    g->addLayout(buttons, 3, 0, 1, 6);

    edit_->OnClick = [this] {
        if (OnEdit) OnEdit();
        // OnEdit may find no document to edit, in which case the edit never began and the panel
        // stays as it was.
        if (!statusEdit_.Editing()) return;
        status_->SetItemIndex(statusEdit_.Status);
        SetState(true);
        boxes_[0]->SetFocus();
    };
    save_->OnClick = [this] {
        // The controls are copied before OnSave runs, because the save checks and writes what the
        // edit object holds, not what is on screen.
        statusEdit_.Status = status_->ItemIndex();
        TPaymentBoxes& p = statusEdit_.Payment;
        p.Cash = boxes_[0]->Text();
        p.Cheque = boxes_[1]->Text();
        p.Bank = boxes_[2]->Text();
        p.Branch = boxes_[3]->Text();
        p.ChequeNo = boxes_[4]->Text();
        p.ChequeDate = boxes_[5]->Text();
        // When the save fails nothing is touched: editing goes on with the user's entries still in
        // the boxes, ready to be corrected.
        if (OnSave && OnSave()) SetState(true);
    };
    cancel_->OnClick = [this] {
        // Ended before SetState, which reads Editing() and would otherwise leave the save and
        // cancel buttons enabled. The typed text stays in the boxes.
        statusEdit_.End();
        if (OnCancel) OnCancel();
        SetState(true);
    };
}

// While editing, the choice, save and cancel are enabled and hasDocuments has no effect. Otherwise
// only the edit button can be, and only with documents listed. The six boxes are not changed here.
void TPaymentPanel::SetState(bool hasDocuments) {
    const bool editing = statusEdit_.Editing();
    status_->setEnabled(editing);
    edit_->setEnabled(!editing && hasDocuments);
    save_->setEnabled(editing);
    cancel_->setEnabled(editing);
}

} // namespace billing
