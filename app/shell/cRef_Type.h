#pragma once
// The product types window TRef_Type: a thin form over TTypeRegister: the list, the name box,
// the toolbar and navigator following the mode, and the search panel that moves the list as the
// user types.
#include "app/shell/TypeRegister.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/DataSource.h"
#include "platform/ui/Forms.h"

#include <map>
#include <memory>
#include <string>

class QGroupBox;

namespace ui {
class TButton;
class TDBGrid;
class TDBNavigator;
class TEdit;
} // namespace ui

class TRef_Type : public ui::TForm {
    Q_OBJECT
public:
    explicit TRef_Type(QWidget* parent = nullptr);
    ~TRef_Type() override;

    products::TTypeRegister& Logic() { return *logic_; }
    ui::TEdit& NameBox() { return *name_; }
    ui::TEdit& SearchBox() { return *search_; }
    QGroupBox& SearchPanel() { return *panel_; }

    void AddClick();
    void EditClick();
    void DeleteClick();
    void RefreshClick();
    void CancelClick();
    void Button8Click();
    void SearchClick();

private:
    void BuildWindow();
    void FirstActivate();
    void SetState();

    TKVXDatabase database_;
    std::unique_ptr<products::TTypeRegister> logic_;
    fw::TDataSource source_;
    ui::TEdit* name_ = nullptr;
    ui::TEdit* search_ = nullptr;
    QGroupBox* panel_ = nullptr;
    ui::TDBNavigator* navigator_ = nullptr;
    std::map<std::string, QWidget*> tools_;
};
