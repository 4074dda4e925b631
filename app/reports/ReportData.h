#pragma once
// A report window's data: its own database component (named after the window's alias, with the
// program's file, connection limit and multi-user switch), its read-only list query `Query1`
// and the data source a grid shows it through.
//
// A run builds the statement from the window's fixed pieces and binds every value the user chose
// (dates, month, year, codes, names) as a text parameter: no typed text is ever pasted into SQL.
//
// Invariants:
// - Closing lets the grid go first, then the query, then the connection; the destructor does
//   the same and never throws.
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/DataSource.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace reports {

// A text parameter of a run: name and code page 874 value.
struct TSqlParam {
    std::string Name;
    std::string Value;
};

class TReportData {
public:
    // `alias` names the window's database component (a free name is made from it).
    explicit TReportData(const char* alias);
    ~TReportData();
    TReportData(const TReportData&) = delete;
    TReportData& operator=(const TReportData&) = delete;

    TKVXDatabase& Database() { return database_; }
    TKVXQuery& Query() { return *query_; }
    fw::TDataSource& Source() { return source_; }

    // Closes the query, gives it the statement (the pieces joined as they stand), prepares it,
    // binds the parameters as text and opens it at its first row.
    void Run(const std::vector<std::string>& pieces, const std::vector<TSqlParam>& params);
    // Display masks the grid shows numeric fields with, applied at every run (a field the
    // statement does not deliver is skipped).
    void SetDisplayFormats(std::vector<std::pair<std::string, std::string>> masks) { masks_ = std::move(masks); }
    // The statement of the last run.
    const std::string& Sql() const { return sql_; }

    bool Active() const { return query_->Active(); }
    bool Empty() const { return !query_->Active() || query_->IsEmpty(); }
    // Every row from the first, with the grid held still; the query is left at its first row.
    void ForEachRow(const std::function<void(fw::TDataSet&)>& row);
    int RowCount();

    // A field of the current row (names without regard to ASCII case).
    double Float(const char* field) const;
    std::string Text(const char* field) const;

    void Close();

private:
    TKVXDatabase database_;
    std::unique_ptr<TKVXQuery> query_;
    fw::TDataSource source_;
    std::string sql_;
    std::vector<std::pair<std::string, std::string>> masks_;
};

} // namespace reports
