#pragma once
// The settings window TRef_Sys_Sql: the number prefixes, print switches, margins, cash-drawer
// port and point-of-sale switches of the settings row. The row is shown read-only until "edit";
// a save checks the four document prefixes (exactly four characters each) and writes every
// switch of the window in one update keyed by the branch code. The point-of-sale switches the
// window keeps hidden are written back as they were read.
#include "engine/components/session/KVXDatabase.h"
#include "platform/ui/Forms.h"

#include <QString>

#include <map>
#include <string>

namespace ui {
class TButton;
class TEdit;
class TRadioGroup;
} // namespace ui

namespace sys_text {
QString PrefixLength();  // a document prefix that is not four characters
}

class TRef_Sys_Sql : public ui::TForm {
    Q_OBJECT
public:
    explicit TRef_Sys_Sql(QWidget* parent = nullptr);
    ~TRef_Sys_Sql() override;

    void EditRow();
    void SaveRow();
    void CancelEdit();
    void RefreshRow();

    bool Editing() const { return editing_; }
    const QString& Key() const { return key_; }
    TKVXDatabase& Database() { return database_; }

private:
    void BuildWindow();
    void FirstActivate();
    void LoadControls();
    void SetButtons(bool editing);

    TKVXDatabase database_;
    std::map<std::string, QString> row_;
    QString key_;
    bool editing_ = false;
    std::map<std::string, ui::TEdit*> boxes_;        // PREFIX1..4, 9, 0, PRN_TOP, PRN_LEFT
    std::map<std::string, ui::TRadioGroup*> choices_;  // by column
    ui::TButton* edit_ = nullptr;
    ui::TButton* refresh_ = nullptr;
    ui::TButton* cancel_ = nullptr;
    ui::TButton* save_ = nullptr;
    ui::TButton* close_ = nullptr;
};
