#pragma once
// The purchase and sale history windows (Trep_history_pro, Trep_history_na): the report frame over
// THistoryLogic. Top: kind, scope and order choices, the key box with its search button, the
// range and the run, report and quit buttons; the lines in the grid; the sums bar. The pick list
// (a panel over the grid, hidden at start) finds a product or party by code or name.
#include "app/reports/ReportFrame.h"

#include <memory>

class QFrame;
class QGroupBox;
class QLabel;

namespace ui {
class TButton;
class TDateTimePicker;
class TEdit;
class TRadioGroup;
class TSpeedButton;
} // namespace ui

namespace reports {

// The logic lives in History.h, kept out of this header (moc reads it).
class THistoryLogic;
struct THistoryConfig;

class THistoryForm : public TReportFrame {
    Q_OBJECT
public:
    explicit THistoryForm(const THistoryConfig& config, QWidget* parent = nullptr);
    ~THistoryForm() override;

    THistoryLogic& Logic() { return *logic_; }
    ui::TRadioGroup* KindGroup() const { return kind_; }
    ui::TRadioGroup* ScopeGroup() const { return scope_; }
    ui::TRadioGroup* OrderGroup() const { return order_; }
    ui::TEdit* KeyBox() const { return edit1_; }
    ui::TEdit* PickBox() const { return edit2_; }
    ui::TDateTimePicker* FromPicker() const { return from_; }
    ui::TDateTimePicker* ToPicker() const { return to_; }
    QFrame* PickPanel() const { return pick_; }

private:
    void Sync();
    void TakeRange();
    void GridColumns();

    std::unique_ptr<THistoryLogic> logic_;
    bool syncing_ = false;
    int gridKind_ = -1;
    ui::TRadioGroup* kind_ = nullptr;
    ui::TRadioGroup* scope_ = nullptr;
    ui::TRadioGroup* order_ = nullptr;
    QGroupBox* search_ = nullptr;
    ui::TEdit* edit1_ = nullptr;
    ui::TButton* button2_ = nullptr;
    ui::TDateTimePicker* from_ = nullptr;
    ui::TDateTimePicker* to_ = nullptr;
    ui::TSpeedButton* run_ = nullptr;
    ui::TSpeedButton* report_ = nullptr;
    QFrame* pick_ = nullptr;
    ui::TDBGrid* pickGrid_ = nullptr;
    ui::TRadioGroup* pickBy_ = nullptr;
    ui::TEdit* edit2_ = nullptr;
    ui::TButton* back_ = nullptr;
    QLabel* qty_ = nullptr;
    QLabel* value_ = nullptr;
};

class Trep_history_pro : public THistoryForm {
    Q_OBJECT
public:
    explicit Trep_history_pro(QWidget* parent = nullptr);
};

class Trep_history_na : public THistoryForm {
    Q_OBJECT
public:
    explicit Trep_history_na(QWidget* parent = nullptr);
};

} // namespace reports
