#pragma once
// The product types' register logic, without widgets: the list of table Type, the one name box,
// the mode ("normal", "add", "edit"), save, delete and the incremental search. Both datasets (the
// list and the statement query) answer refused row operations as every register does
// (RowErrors.h). The name reaches SQL as a parameter.
#include "platform/fw/DB.h"

#include <QString>

#include <memory>
#include <string>

class TKVXDatabase;
class TKVXQuery;

namespace type_text {
QString Empty();  // "ไม่มีข้อมูล ... "
} // namespace type_text

namespace products {

class TTypeRegister {
public:
    explicit TTypeRegister(TKVXDatabase& database);
    ~TTypeRegister();

    void Open();
    TKVXQuery& List() { return *list_; }
    TKVXQuery& Statement() { return *statement_; }
    const QString& Mode() const { return mode_; }
    bool Editing() const { return mode_ != QLatin1String("normal"); }

    // The entry box.
    QString Name;
    // The box that should take the focus after the last operation ("" none, "name", "save").
    std::string Focus;

    // The list moved or changed: the box shows the row's name while browsing.
    void ShowRow();
    void Add();
    void Edit();
    void Cancel();
    // True when a row was written.
    bool Save();
    void Delete();
    void Refresh();
    // Locates the first name that begins with the text (case-sensitively); false leaves the list.
    bool Search(const QString& text);

private:
    TKVXDatabase& database_;
    std::unique_ptr<TKVXQuery> list_;
    std::unique_ptr<TKVXQuery> statement_;
    QString mode_ = QStringLiteral("normal");
    int key_ = 0;
    fw::TBookmark bookmark_;
};

} // namespace products
