// Copying the shop's tables to the server. See ServerCopy.h.
#include "app/server/ServerCopy.h"

#include "app/data/QuorSchema.h"
#include "app/server/MySqlClient.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/Fields.h"
#include "platform/report/FwDataSet.h"

namespace server {

namespace {

// The server's type of a column; empty for a column that is not copied (pictures).
std::string ServerType(const quordata::ColumnShape& c) {
    switch (c.Type) {
    case kftString:
    case kftChar:
        // A size of 0 or less still needs a valid length, so it becomes VARCHAR(1); a size of 30
        // gives VARCHAR(30).
        return "VARCHAR(" + std::to_string(c.Size > 0 ? c.Size : 1) + ")";
    case kftSmallInt:
    case kftShortInt:
    case kftInteger:
    case kftAutoInc:
    case kftAutoIncInteger:
    case kftAutoIncSmallInt:
        return "INT";
    case kftSingle:
    case kftFloat:
    case kftExtended:
    case kftCurrency:
        return "DOUBLE";
    default:
        // CopyTable takes the empty text as the sign to leave the column out.
        return {};
    }
}

// Table names on a MySQL server can be case-sensitive, depending on its platform, so one spelling
// is used throughout. Only A to Z change, whatever the locale.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The list `columns` drives the create statement, the insert statement and the reading of values,
// which keeps the three in the same order. Returns the number of rows copied.
int CopyTable(TKVXDatabase& database, TMySqlConnection& connection, const quordata::TableShape& shape) {
    const std::string table = Lower(shape.Name);
    std::vector<const quordata::ColumnShape*> columns;
    std::string create = "CREATE TABLE " + table + " (";
    for (const quordata::ColumnShape& c : shape.Columns) {
        const std::string type = ServerType(c);
        if (type.empty()) continue;
        create += std::string(columns.empty() ? "" : ", ") + c.Name + " " + type + " NULL";
        columns.push_back(&c);
    }
    for (const quordata::IndexShape& ix : shape.Indexes) {
        std::string keyColumns;
        for (const char* col : ix.Columns) keyColumns += std::string(keyColumns.empty() ? "" : ", ") + col;
        create += std::string(", ") + (ix.Primary ? "PRIMARY KEY" : std::string("KEY ") + ix.Name) + " (" + keyColumns + ")";
    }
    create += ") CHARACTER SET utf8mb4";
    // MySQL commits implicitly on DROP and CREATE, so both stand before the transaction. A
    // rollback later on leaves the new table empty and does not bring back its former rows.
    connection.Execute("DROP TABLE IF EXISTS " + table);
    connection.Execute(create);

    std::string insert = "INSERT INTO " + table + " (";
    std::string markers;
    for (const quordata::ColumnShape* c : columns) {
        insert += std::string(markers.empty() ? "" : ", ") + c->Name;
        // One marker per column: three columns give "?, ?, ?".
        markers += markers.empty() ? "?" : ", ?";
    }
    insert += ") VALUES (" + markers + ")";

    TKVXQuery source;
    source.SetDatabaseName(database.DatabaseName());
    source.SetReadOnly(true);
    source.SetSQLText(std::string("select * from ") + shape.Name);
    source.Open();
    int rows = 0;
    connection.Execute("START TRANSACTION");
    try {
        source.First();
        // Supplies one row per call and ends the run by returning false at the end of the source.
        rows = connection.RunEach(insert, [&](std::vector<report::FieldValue>& values) {
            if (source.Eof()) return false;
            // Fields are fetched by name, so columns left out of the copy do not shift the values.
            for (const quordata::ColumnShape* c : columns)
                values.push_back(report::FwDataSet::Value(*source.FieldByName(c->Name)));
            source.Next();
            return true;
        });
        connection.Execute("COMMIT");
    } catch (...) {
        // A failing rollback is swallowed so that the rethrow below passes on the error that
        // stopped the copy.
        try {
            if (connection.Connected()) connection.Execute("ROLLBACK");
        } catch (...) {
        }
        throw;
    }
    source.Close();
    return rows;
}

} // namespace

const std::vector<const char*>& CopiedTables() {
    static const std::vector<const char*> tables = {"product", "invoice", "invoice1", "order0", "order1"};
    return tables;
}

std::map<std::string, int> CopyShopTables(TKVXDatabase& database, TMySqlConnection& connection) {
    std::map<std::string, int> copied;
    // An exception ends the loop: tables copied before it stay committed, and those after it are
    // not touched.
    for (const char* name : CopiedTables()) copied[name] = CopyTable(database, connection, *quordata::FindTable(name));
    return copied;
}

} // namespace server
