// The settings row's reading and updates through table components.
#include "app/shell/SettingsRow.h"

#include "engine/components/table/KVXTable.h"
#include "platform/fw/Fields.h"
#include "platform/ui/UiText.h"

#include <memory>

namespace settings_sql {

namespace {

const char* const kTable = "veltasys";

std::unique_ptr<TKVXTable> OpenRow(TKVXDatabase& database, bool readOnly) {
    auto t = std::make_unique<TKVXTable>();
    t->SetDatabaseName(database.DatabaseName());
    t->SetTableName(kTable);
    t->SetReadOnly(readOnly);
    t->Open();
    return t;
}

int Update(TKVXDatabase& database, const QString& key, const TAssignments& values) {
    auto t = OpenRow(database, false);
    const std::string k = ui::ToCp874(key);
    int changed = 0;
    // Keys are compared as stored: the update's WHERE is an equality on OF_NO.
    for (t->First(); !t->Eof(); t->Next()) {
        if (t->FieldByName("OF_NO")->AsString() != k) continue;
        t->Edit();
        try {
            for (const auto& [column, value] : values) t->FieldByName(column)->SetValue(value);
            t->Post();
        } catch (...) {
            t->Cancel();
            throw;
        }
        ++changed;
    }
    return changed;
}

} // namespace

std::map<std::string, QString> ReadRow(TKVXDatabase& database) {
    auto t = OpenRow(database, true);
    std::map<std::string, QString> row;
    t->First();
    if (t->Eof()) return row;
    for (int i = 0; i < t->FieldCount(); ++i) {
        fw::TField* f = t->Fields()[i];
        if (f->IsBlob()) continue;  // the pictures are not part of any window here
        row[f->FieldName()] = ui::ToQString(f->AsString());
    }
    return row;
}

int UpdateSystem(TKVXDatabase& database, const QString& key, const TAssignments& values) {
    return Update(database, key, values);
}

int UpdateOffice(TKVXDatabase& database, const QString& key, const TAssignments& values) {
    return Update(database, key, values);
}

} // namespace settings_sql
