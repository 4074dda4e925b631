#pragma once
// The point-of-sale screen Tpos_sql: a thin Qt form over pos::TPosLogic. It builds the four bands
// and the five pages (tabs hidden) under their designer names, forwards every key and click to
// the logic, copies what is typed into the logic's boxes, and shows the logic's state (page,
// boxes, enabled and shown controls, totals, focus) whenever it changes.
//
// Keys: Enter runs each box's action; in the product box the operator keys "*", "/", "-", "+" act
// first and are then typed into the box as any character is; Ctrl+C in the customer box goes to
// the staff box instead of copying.
#include "app/pos/PosLogic.h"
#include "platform/ui/Forms.h"

#include <QSize>

#include <map>
#include <memory>

class QLabel;
class QWidget;

namespace ui {
class TButton;
class TDBGrid;
class TEdit;
class TPageControl;
class TRadioGroup;
} // namespace ui

class Tpos_sql : public ui::TForm {
    Q_OBJECT
public:
    explicit Tpos_sql(QWidget* parent = nullptr);
    ~Tpos_sql() override;

    pos::TPosLogic& Logic() { return *logic_; }

    // The client area the window is laid out for.
    static QSize ClientSize() { return {788, 495}; }

    // The controls by designer name (tests and the key wiring).
    ui::TEdit* Edit(const char* name) const;
    QLabel* Label(const char* name) const;
    ui::TButton* Button(const char* name) const;
    ui::TDBGrid* Grid(const char* name) const;
    ui::TPageControl* Pages() const { return pages_; }

private:
    void BuildWindow();
    QWidget* BuildCustomerBand();
    QWidget* BuildEntryBand();
    QWidget* BuildBottomBand();
    void BuildPages();
    void WireKeys();
    void FirstActivate();
    void ShowState();
    void ApplyFocus();
    ui::TEdit* NewEdit(QWidget* parent, const char* name, int maxLength = 0);
    QLabel* NewLabel(QWidget* parent, const char* name, const QString& caption);
    ui::TButton* NewButton(QWidget* parent, const char* name, const QString& caption, std::function<void()> click);

    std::unique_ptr<pos::TPosLogic> logic_;
    std::map<QString, ui::TEdit*> edits_;
    std::map<QString, QLabel*> labels_;
    std::map<QString, ui::TButton*> buttons_;
    std::map<QString, ui::TDBGrid*> grids_;
    ui::TPageControl* pages_ = nullptr;
    ui::TRadioGroup* radio_ = nullptr;
    QWidget* panel2_ = nullptr;
    QWidget* panel6_ = nullptr;
    bool showing_ = false;
    int focusShown_ = 0;
};
