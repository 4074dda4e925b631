#pragma once
// The database of a Quorvant data folder, in one place: every table the screens, the point of
// sale and the printed layouts read or write, with its columns (engine type and size), its
// indexes and its column defaults. The program never creates tables; tools/quor-mkdb builds a
// new file from this table of tables, and the tests check the application's SQL against it.
//
// Invariants:
// - Table and column names are unique within their scope without regard to ASCII letter case
//   (the engine folds identifiers that way); each table has exactly one primary index.
// - The column order of a table is its stored order (a "select *" reads the columns in it).
// - Text columns are code page 874 strings; their size counts characters (bytes).
// - Nothing here depends on Qt: the tool, the program and the tests share it.
#include "engine/storage/values/KVXDataTypes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TKVXTableAccessSession;

namespace quordata {

// The name of the database file inside a data folder.
inline constexpr const char* kDatabaseFileName = "dat_quor40.kvx";
// The file in the program's working folder that names the data folder.
inline constexpr const char* kAppPathFileName = "app_path.txt";
// The settings table (one row, keyed by OF_NO).
inline constexpr const char* kSettingsTable = "veltasys";

struct ColumnShape {
    const char* Name;
    KVXFieldType Type;
    // Characters of a text column; 0 for the other types.
    int32_t Size = 0;
    // A number that an insert which leaves the column out stores; HasDefault false: none.
    bool HasDefault = false;
    double Default = 0;
};

struct IndexShape {
    const char* Name;
    std::vector<const char*> Columns;
    bool Primary = false;
    bool Unique = false;
    // Text keys compared without regard to letter case.
    bool CaseInsensitive = false;
};

struct TableShape {
    const char* Name;
    std::vector<ColumnShape> Columns;
    std::vector<IndexShape> Indexes;

    // The column named so (ASCII case-insensitive), or null.
    const ColumnShape* FindColumn(std::string_view name) const;
};

// Every table, in creation order.
const std::vector<TableShape>& Schema();
// The table named so (ASCII case-insensitive), or null.
const TableShape* FindTable(std::string_view name);

// The size of a text column (its characters): what a box that edits it takes at most. 0 when the
// table or the column is unknown or the column is not text.
int32_t ColumnSize(std::string_view table, std::string_view column);

// Creates one table with its columns, defaults and indexes through the session's table API.
// Requires: the session is connected to a writable database that has no table of that name.
void CreateTable(TKVXTableAccessSession& session, const TableShape& table);
// Creates every table of Schema().
void CreateSchema(TKVXTableAccessSession& session);

} // namespace quordata
