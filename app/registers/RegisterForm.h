#pragma once
// The register window: a thin Qt form over TRegisterLogic, built from the register's table of
// boxes. The toolbar, the record view, the navigator and the search panel show the logic's state
// after every command; typing goes into the logic's boxes, Enter moves along the register's focus
// chain, leaving the code box runs the duplicate check. The envelope previews from here.
//
// The three registers are this one window with their own configuration; their classes only name
// it (a menu creates them by class name, and tests find them by class).
#include "app/registers/RegisterLogic.h"
#include "platform/ui/Forms.h"

#include <map>
#include <memory>
#include <string>

class QFrame;
class QLabel;
class QWidget;

namespace ui {
class TButton;
class TComboBox;
class TDBGrid;
class TDBNavigator;
class TEdit;
class TRadioGroup;
class TSpeedButton;
} // namespace ui

namespace registers {

class TRegisterForm : public ui::TForm {
    Q_OBJECT
public:
    explicit TRegisterForm(const TRegisterConfig& config, QWidget* parent = nullptr);
    ~TRegisterForm() override;

    TRegisterLogic& Logic() { return *logic_; }
    // The widget of a box, the toolbar's button, the search panel's parts (tests look at them).
    QWidget* BoxWidget(const std::string& name) const;
    ui::TSpeedButton* Button(TRegButton button) const;
    QFrame* SearchPanel() const { return panel3_; }
    ui::TEdit* SearchBox() const { return edit101_; }
    ui::TDBGrid* Grid() const { return grid_; }
    // Previews the envelope of the current row (the envelope button).
    void PreviewEnvelope();

    // The client area the window has.
    static constexpr int kClientWidth = 586;
    static constexpr int kClientHeight = 364;

private:
    void BuildWindow();
    void BuildToolbar();
    void BuildRecordView();
    void BuildSearchPanel();
    // Shows the logic's state in the widgets.
    void Sync();
    void FocusBox(const std::string& name);

    std::unique_ptr<TRegisterLogic> logic_;
    bool syncing_ = false;
    std::map<std::string, ui::TEdit*> edits_;
    ui::TComboBox* credit_ = nullptr;
    std::map<TRegButton, ui::TSpeedButton*> buttons_;
    ui::TDBNavigator* navigator_ = nullptr;
    ui::TButton* bitBtn1_ = nullptr;
    QFrame* panel3_ = nullptr;
    ui::TRadioGroup* radioGroup1_ = nullptr;
    QLabel* label45_ = nullptr;
    ui::TEdit* edit101_ = nullptr;
    ui::TButton* bitBtn4_ = nullptr;
    ui::TDBGrid* grid_ = nullptr;
};

// The customer register.
class TRef_Cust_Sql : public TRegisterForm {
    Q_OBJECT
public:
    explicit TRef_Cust_Sql(QWidget* parent = nullptr) : TRegisterForm(CustomerRegister(), parent) {}
};

// The supplier register.
class TRef_Supply_Sql : public TRegisterForm {
    Q_OBJECT
public:
    explicit TRef_Supply_Sql(QWidget* parent = nullptr) : TRegisterForm(SupplierRegister(), parent) {}
};

// The staff register.
class TRef_Sale_Sql : public TRegisterForm {
    Q_OBJECT
public:
    explicit TRef_Sale_Sql(QWidget* parent = nullptr) : TRegisterForm(StaffRegister(), parent) {}
};

} // namespace registers
