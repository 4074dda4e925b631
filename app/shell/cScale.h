#pragma once
// The mix groups window Tfscale: a thin form over TScaleRegister: the list in a grid (the way to
// move in it), the code, the three levels and the name, the toolbar following the mode.
#include "app/shell/ScaleRegister.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/DataSource.h"
#include "platform/ui/Forms.h"

#include <map>
#include <memory>
#include <string>

namespace ui {
class TButton;
class TDBGrid;
class TEdit;
} // namespace ui

class Tfscale : public ui::TForm {
    Q_OBJECT
public:
    explicit Tfscale(QWidget* parent = nullptr);
    ~Tfscale() override;

    products::TScaleRegister& Logic() { return *logic_; }
    ui::TEdit& BoxOf(const std::string& column) { return *boxes_.at(column); }

    void AddClick();
    void EditClick();
    void DeleteClick();
    void RefreshClick();
    void CancelClick();
    void Button8Click();

private:
    void BuildWindow();
    void FirstActivate();
    void Fill();
    void SetState();
    void ApplyFocus();
    void ReturnFocus();

    TKVXDatabase database_;
    std::unique_ptr<products::TScaleRegister> logic_;
    fw::TDataSource source_;
    bool filling_ = false;
    bool returning_ = false;
    std::map<std::string, ui::TEdit*> boxes_;
    ui::TDBGrid* grid_ = nullptr;
    ui::TButton* save_ = nullptr;
    std::map<std::string, QWidget*> tools_;
};
