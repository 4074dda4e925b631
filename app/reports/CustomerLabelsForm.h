#pragma once
// The customer list and address-label window: a thin Qt form over TCustLblLogic. The key choice,
// the start and end boxes with their buttons, the select, show and print buttons, and the grid
// that shows the pick list or the selection.
#include "app/reports/CustomerLabels.h"
#include "platform/ui/Forms.h"

#include <memory>

namespace ui {
class TButton;
class TDBGrid;
class TEdit;
class TRadioGroup;
} // namespace ui

namespace custlbl {

class TCustLBL : public ui::TForm {
    Q_OBJECT
public:
    explicit TCustLBL(QWidget* parent = nullptr);
    ~TCustLBL() override;

    TCustLblLogic& Logic() { return *logic_; }
    ui::TEdit* StartBox() const { return edit1_; }
    ui::TEdit* EndBox() const { return edit2_; }
    ui::TDBGrid* Grid() const { return grid_; }
    ui::TRadioGroup* Keys() const { return radioGroup1_; }
    ui::TButton* Button(int n) const { return buttons_[n - 1]; }

    // The two print buttons' previews (nothing before the first selection).
    void PreviewLabels();
    void PreviewList();

private:
    void BuildWindow();
    void Sync();

    std::unique_ptr<TCustLblLogic> logic_;
    bool syncing_ = false;
    ui::TRadioGroup* radioGroup1_ = nullptr;
    ui::TEdit* edit1_ = nullptr;
    ui::TEdit* edit2_ = nullptr;
    ui::TButton* buttons_[8] = {};
    ui::TDBGrid* grid_ = nullptr;
};

} // namespace custlbl
