#pragma once
// The window of the report of products bought or sold on the shop's server (TrPro, "รายงานสินค้า"):
// a thin Qt form over TProductMoveLogic, and the rule of its menu item.
//
// The menu item "***สินค้าที่มีการซื้อ / ขาย" (N39) is hidden and disabled while no server is set;
// once one is, it is shown and enabled for the users whose level may open reports.
#include "app/server/ProductMove.h"
#include "platform/ui/Forms.h"

#include <memory>
#include <optional>

class QLabel;
class QTableWidget;

namespace ui {
class TButton;
class TDateTimePicker;
class TEdit;
class TRadioGroup;
} // namespace ui

namespace server {

class TrPro : public ui::TForm {
    Q_OBJECT
public:
    // Without a source: the shop's server.
    explicit TrPro(std::unique_ptr<IMoveSource> source = nullptr, QWidget* parent = nullptr);
    ~TrPro() override;

    TProductMoveLogic& Logic() { return *logic_; }
    QTableWidget* Grid() const { return grid_; }
    ui::TButton* Button(const char* name) const;
    ui::TRadioGroup* KindGroup() const { return group1_; }
    ui::TRadioGroup* OrderGroup() const { return radioGroup3_; }
    ui::TRadioGroup* FilterGroup() const { return radioGroup2_; }
    ui::TDateTimePicker* Picker(int n) const { return n == 1 ? picker1_ : picker2_; }
    QString TotalText(int n) const;  // 1 quantity, 2 tax, 3 value
    QString FilterBoxText() const;
    QString FilterCaptionText() const;

    void Preview(int design);  // 1, 2 or 3 (summary)

private:
    void BuildWindow();
    void Sync();

    std::unique_ptr<TProductMoveLogic> logic_;
    bool syncing_ = false;
    ui::TDateTimePicker* picker1_ = nullptr;
    ui::TDateTimePicker* picker2_ = nullptr;
    ui::TRadioGroup* group1_ = nullptr;
    ui::TRadioGroup* radioGroup3_ = nullptr;
    ui::TRadioGroup* radioGroup2_ = nullptr;
    ui::TEdit* edit1_ = nullptr;
    QLabel* filterLabel_ = nullptr;
    QLabel* totals_[3] = {};
    QTableWidget* grid_ = nullptr;
};

// Shows and enables the menu item for `level` when a server is set and the level may open
// reports; hides and disables it otherwise (also with no one logged in: no level).
void ApplyServerMenu(const QObject* mainWindow, std::optional<int> level);

} // namespace server
