#pragma once
// The business-data window TRef_Office_Sql: the business's name, tax number, address and
// contacts in the settings row, shown read-only until "edit" and written back by one update
// keyed by the branch code the row had when the edit began. The logo picture "logo.bmp" of the
// data folder is shown beside them.
#include "engine/components/session/KVXDatabase.h"
#include "platform/ui/Forms.h"

#include <QString>

#include <map>
#include <string>

class QLabel;

namespace ui {
class TButton;
class TEdit;
} // namespace ui

namespace office_text {
QString NameMissing();  // saving without a business name
QString LogoHint();
} // namespace office_text

class TRef_Office_Sql : public ui::TForm {
    Q_OBJECT
public:
    explicit TRef_Office_Sql(QWidget* parent = nullptr);
    ~TRef_Office_Sql() override;

    void EditRow();
    void SaveRow();
    void CancelEdit();
    void RefreshRow();

    bool Editing() const { return editing_; }
    // Whether the logo was found and shown.
    bool LogoShown() const;

private:
    void BuildWindow();
    void FirstActivate();
    void FillBoxes();
    void SetButtons(bool editing);

    TKVXDatabase database_;
    std::map<std::string, QString> row_;
    QString oldKey_;
    bool editing_ = false;
    std::map<std::string, ui::TEdit*> boxes_;
    QLabel* logo_ = nullptr;
    ui::TButton* edit_ = nullptr;
    ui::TButton* refresh_ = nullptr;
    ui::TButton* cancel_ = nullptr;
    ui::TButton* save_ = nullptr;
    ui::TButton* close_ = nullptr;
};
