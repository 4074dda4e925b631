#pragma once
// A table of rows by month for the statements that walk a table in storage order: ID (the
// primary key), MONTHNO (two digits or null), GRP (one of four), AMOUNT and a wide NOTE that sets
// how many records fill a page. Made as first made, or with NOTE first and MONTHNO last (the
// shape another process gives it when it drops and recreates the table).
#include "engine/sql/plan/KVXPlanTable.h"
#include "engine/storage/tables/KVXBaseSession.h"
#include "support/TableDefs.h"

#include <cstdint>
#include <functional>
#include <random>
#include <string>

namespace monthrows {

inline void MakeTable(TKVXPlanContext& context, const std::string& name, int32_t noteWidth, bool reordered) {
    auto cursor = context.NewCursor("db", name, false);
    TKVXFieldDefs fields;
    if (reordered) quortest::AddField(fields, "NOTE", kftString, noteWidth);
    quortest::AddField(fields, "ID", kftInteger);
    if (!reordered) quortest::AddField(fields, "MONTHNO", kftString, 2);
    quortest::AddField(fields, "GRP", kftString, 1);
    quortest::AddField(fields, "AMOUNT", kftFloat);
    if (!reordered) quortest::AddField(fields, "NOTE", kftString, noteWidth);
    if (reordered) quortest::AddField(fields, "MONTHNO", kftString, 2);
    TKVXIndexDefs indexes;
    TKVXIndexDef* key = indexes.Add();
    key->Name = "PK_" + name;
    key->SetColumns({"ID"}, {"ASC"}, {"CASE"});
    key->Unique = true;
    key->Primary = true;
    TKVXConstraintDefs constraints;
    cursor->CreateTable(&fields, &indexes, &constraints);
}

inline std::string Month(std::mt19937& random) {
    const uint32_t m = 1 + random() % 12;
    return m < 10 ? "0" + std::to_string(m) : std::to_string(m);
}

// Rows with IDs from `first` on, in one transaction of the session: the month null one time in
// `nullEvery`, the amount a whole number and `fraction`, the note `notePrefix` and the ID.
inline void AddRows(TKVXBaseSession& session, const std::function<void(const std::string&)>& run,
                    std::mt19937& random, const std::string& table, int32_t first, int32_t count, uint32_t nullEvery,
                    const std::string& fraction, const std::string& notePrefix) {
    session.StartTransaction();
    for (int32_t id = first; id < first + count; ++id) {
        const std::string month = random() % nullEvery == 0 ? "null" : "'" + Month(random) + "'";
        run("insert into " + table + " (ID, MONTHNO, GRP, AMOUNT, NOTE) values (" + std::to_string(id) + ", " +
            month + ", '" + std::to_string(random() % 4) + "', " + std::to_string(random() % 1000) + fraction + ", '" +
            notePrefix + std::to_string(id) + "')");
    }
    session.Commit(false);
}

} // namespace monthrows
