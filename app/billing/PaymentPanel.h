#pragma once
// The form parts the two billing windows share: the payment panel, their grids and total lines,
// and what closing a window lets go.
//
// The payment panel: the money-status choice, the boxes of cash,
// cheque amount, bank, branch, cheque number and cheque date (which no column backs), and the
// edit, save and cancel buttons. It drives a TStatusEdit; the window says what happens around a
// save (reloading what it shows). Enter moves through the boxes in that order, and from the
// cheque date to the box the window names.
#include "platform/ui/DBGrid.h"

#include <QGroupBox>

#include <functional>
#include <memory>
#include <vector>

class QBoxLayout;
class QLabel;
class TKVXDatabase;

namespace fw {
class TDataSource;
}

namespace ui {
class TButton;
class TEdit;
class TRadioGroup;
} // namespace ui

namespace billing {

class TBillLists;
class TStatusEdit;

// Makes the grid wide enough for its columns and a scroll bar.
void FitColumns(ui::TDBGrid* grid);
// A read-only grid of the columns over the source, wide enough for them.
ui::TDBGrid* MakeListGrid(QWidget* parent, const char* name, std::vector<ui::TColumn> columns, fw::TDataSource& source);
// A line "caption  amount" added to the layout; the amount's label (right-aligned).
QLabel* AddTotalLine(QWidget* parent, QBoxLayout* layout, const QString& caption, const char* name);
// Lets go of the lists and the window's connection: the sources unlinked, the lists closed, the
// database closed.
void CloseBillWindow(fw::TDataSource& bills, fw::TDataSource& documents, TBillLists& lists, TKVXDatabase& database);

// What a bill window's destructor does: the grids let go of the lists, the logic goes, and the
// window's connection closes. Nothing of it may throw out of a destructor.
template <class Logic, class Database>
void ReleaseBillWindow(fw::TDataSource& bills, fw::TDataSource& documents, std::unique_ptr<Logic>& logic,
                       Database& database) noexcept {
    try {
        bills.SetDataSet(nullptr);
        documents.SetDataSet(nullptr);
        logic.reset();
        database.Close();
    } catch (...) {
    }
}

class TPaymentPanel : public QGroupBox {
    Q_OBJECT
public:
    TPaymentPanel(const QString& title, TStatusEdit& edit, QWidget* parent = nullptr);

    ui::TRadioGroup& StatusChoice() { return *status_; }
    ui::TEdit& Box(int index) { return *boxes_[index]; }  // 0 cash ... 5 cheque date
    ui::TButton& EditButton() { return *edit_; }
    ui::TButton& SaveButton() { return *save_; }
    ui::TButton& CancelButton() { return *cancel_; }

    // Enter in the cheque date box: moves the focus where the window wants it.
    std::function<void()> AfterChequeDate;
    // The window's part of each button: starting the edit (from the current document), saving
    // (true when saved), cancelling.
    std::function<void()> OnEdit;
    std::function<bool()> OnSave;
    std::function<void()> OnCancel;

    // The buttons and the choice by the state: no document, documents listed, editing.
    void SetState(bool hasDocuments);

private:
    TStatusEdit& statusEdit_;
    ui::TRadioGroup* status_ = nullptr;
    ui::TEdit* boxes_[6] = {};
    ui::TButton* edit_ = nullptr;
    ui::TButton* save_ = nullptr;
    ui::TButton* cancel_ = nullptr;
};

} // namespace billing
