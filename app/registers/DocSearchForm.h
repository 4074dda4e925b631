#pragma once
// The sold-document search windows: a thin Qt form over TDocSearchLogic. A top panel with the
// search choice, the label naming what to type, the search box (Enter searches) and "เลิก" (and, in
// TQuery_Cust2, "กรอง" and "ไม่กรอง"); the grid below; an empty bottom panel.
#include "app/registers/DocSearchLogic.h"
#include "platform/ui/Forms.h"

#include <memory>

class QLabel;

namespace ui {
class TButton;
class TDBGrid;
class TEdit;
class TRadioGroup;
} // namespace ui

namespace registers {

class TDocSearchForm : public ui::TForm {
    Q_OBJECT
public:
    explicit TDocSearchForm(const TDocSearchConfig& config, QWidget* parent = nullptr);
    ~TDocSearchForm() override;

    TDocSearchLogic& Logic() { return *logic_; }
    ui::TEdit* SearchBox() const { return edit1_; }
    ui::TDBGrid* Grid() const { return grid_; }
    ui::TRadioGroup* Choices() const { return radioGroup1_; }

private:
    void BuildWindow();
    void Sync();
    // The grid's columns for the list.
    void ListColumns();

    std::unique_ptr<TDocSearchLogic> logic_;
    bool syncing_ = false;
    bool gridFiltered_ = false;
    ui::TRadioGroup* radioGroup1_ = nullptr;
    QLabel* label1_ = nullptr;
    ui::TEdit* edit1_ = nullptr;
    ui::TDBGrid* grid_ = nullptr;
};

class TQuery_Cust : public TDocSearchForm {
    Q_OBJECT
public:
    explicit TQuery_Cust(QWidget* parent = nullptr) : TDocSearchForm(CustomerSearch(), parent) {}
};

class TQuery_Cust2 : public TDocSearchForm {
    Q_OBJECT
public:
    explicit TQuery_Cust2(QWidget* parent = nullptr) : TDocSearchForm(CustomerDetailSearch(), parent) {}
};

class TQuery_Product : public TDocSearchForm {
    Q_OBJECT
public:
    explicit TQuery_Product(QWidget* parent = nullptr) : TDocSearchForm(ProductSearch(), parent) {}
};

} // namespace registers
