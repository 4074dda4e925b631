#pragma once
// The mix groups' register logic, without widgets: the list of table scale, the eight boxes
// (code, three quantity levels with their hidden group prices, name) as texts keyed by column,
// the mode ("normal", "add", "edit"), the add defaults, the copy of level 1 into 2 and of 2 into 3
// while adding, the ordering checks of the levels, the duplicate code, save and delete. Typed
// values reach SQL only as parameters; a value that is no number, out of range or longer than its
// column stops the save before anything is written.
#include "platform/fw/DB.h"

#include <QString>

#include <map>
#include <memory>
#include <string>

class TKVXDatabase;
class TKVXQuery;

namespace scale_text {
QString Incomplete();  // "ข้อมูลไม่ครบ ไม่สามารถบันทึกได้"
QString CannotSave();  // "ขณะนี้ ไม่สามารถบันทึกข้อมูลได้ "
QString Caption();
} // namespace scale_text

namespace products {

extern const char* const kScaleBoxes[8];

class TScaleRegister {
public:
    explicit TScaleRegister(TKVXDatabase& database);
    ~TScaleRegister();

    void Open();
    TKVXQuery& List() { return *list_; }
    const QString& Mode() const { return mode_; }
    bool Editing() const { return mode_ != QLatin1String("normal"); }

    QString Box(const std::string& column) const;
    // A box's text changed: in add mode level 1 copies into level 2, and level 2 into level 3.
    void SetBox(const std::string& column, const QString& text);
    bool SaveEnabled() const { return saveEnabled_; }
    std::string Focus() const { return focus_; }

    void ShowRow();
    void Add();
    void Edit();
    void Cancel();
    // Leaving the code box: in add mode the duplicate check.
    void CodeExit();
    // Leaving level n (1 to 3); false when the focus goes back to it.
    bool LevelExit(int n);
    bool Save();
    void Delete();
    void Refresh();

private:
    TKVXDatabase& database_;
    std::unique_ptr<TKVXQuery> list_;
    std::map<std::string, QString> boxes_;
    QString mode_ = QStringLiteral("normal");
    bool saveEnabled_ = true;
    std::string focus_;
    fw::TBookmark bookmark_;
};

} // namespace products
