// The settings row's reading and its two updates, each through a query of its statement's text.
#include "app/shell/SettingsRow.h"

#include "engine/components/query/KVXQuery.h"
#include "platform/fw/Fields.h"
#include "platform/ui/UiText.h"

#include <memory>

namespace settings_sql {

namespace {

std::unique_ptr<TKVXQuery> QueryOf(TKVXDatabase& database, const char* sql) {
    auto q = std::make_unique<TKVXQuery>();
    q->SetDatabaseName(database.DatabaseName());
    q->SetSQLText(sql);
    return q;
}

// Runs an update prepared, each column's value in the parameter "p" + the column's name and the
// row's key in `keyParam`; the rows it changed.
int Update(TKVXDatabase& database, const char* sql, const char* keyParam, const QString& key,
           const TAssignments& values) {
    auto q = QueryOf(database, sql);
    q->Prepare();
    for (const auto& [column, value] : values) q->ParamByName("p" + column)->SetValue(value);
    q->ParamByName(keyParam)->SetAsString(ui::ToCp874(key));
    q->ExecSQL();
    return q->RowsAffected();
}

} // namespace

std::map<std::string, QString> ReadRow(TKVXDatabase& database) {
    auto q = QueryOf(database, kSelectRow);
    q->SetReadOnly(true);
    q->Open();
    std::map<std::string, QString> row;
    if (q->IsEmpty()) return row;
    for (int i = 0; i < q->FieldCount(); ++i) {
        fw::TField* f = q->Fields()[i];
        if (f->IsBlob()) continue;  // the pictures are not part of any window here
        row[f->FieldName()] = ui::ToQString(f->AsString());
    }
    return row;
}

int UpdateSystem(TKVXDatabase& database, const QString& key, const TAssignments& values) {
    return Update(database, kUpdateSystem, "pof_no", key, values);
}

int UpdateOffice(TKVXDatabase& database, const QString& key, const TAssignments& values) {
    return Update(database, kUpdateOffice, "pmOld_Of_No", key, values);
}

} // namespace settings_sql
