#pragma once
// A small client of a MySQL-compatible server over Debian's MariaDB client library: one
// connection, statements run as prepared statements with their values bound as parameters, and
// results read whole into rows of report field values.
//
// Invariants:
// - No value is ever spliced into a statement's text: every value is a bound parameter.
// - The session speaks utf8mb4 and takes "||" as text concatenation, so that a statement written
//   for the embedded engine runs unchanged.
// - A failure throws EServerError naming the server (user, host, port, database, never the
//   password) and what failed; a lost connection leaves the object disconnected, ready to
//   connect again.
#include "app/server/ServerSettings.h"
#include "platform/report/DataSet.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct st_mysql;

namespace server {

// Rows of a result, each cell a field value (null, text or number).
struct TRowTable {
    QStringList Columns;
    std::vector<std::vector<report::FieldValue>> Rows;

    int ColumnIndex(const QString& name) const;  // -1 when absent (ASCII case folded)
};

// A statement's text with `:name` parameters turned into `?` markers (outside quotes), and the
// names in the order the markers stand.
std::string PositionalSql(const std::string& sql, std::vector<std::string>* names);

class TMySqlConnection {
public:
    TMySqlConnection();
    ~TMySqlConnection();
    TMySqlConnection(const TMySqlConnection&) = delete;
    TMySqlConnection& operator=(const TMySqlConnection&) = delete;

    void Connect(const TServerSettings& settings);
    void Close() noexcept;
    bool Connected() const { return mysql_ != nullptr; }
    const TServerSettings& Settings() const { return settings_; }

    // Runs a statement with `?` markers and one value per marker; a result (if any) is returned.
    TRowTable Run(const std::string& sql, const std::vector<report::FieldValue>& values);
    // Runs one statement with `?` markers, prepared once, for each row of values that `next`
    // fills (false: no more rows); returns the rows run.
    int RunEach(const std::string& sql, const std::function<bool(std::vector<report::FieldValue>&)>& next);
    // A statement without parameters (DDL, session settings).
    void Execute(const std::string& sql);

private:
    [[noreturn]] void Fail(const QString& what, const QString& detail, unsigned code);

    st_mysql* mysql_ = nullptr;
    TServerSettings settings_;
};

} // namespace server
