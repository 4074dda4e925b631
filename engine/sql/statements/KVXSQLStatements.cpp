// The engine's statement table: the class that runs each statement kind. A kind whose maker is
// null is refused when a command of that kind is parsed; a statement class joins the engine by
// putting KVXNewStatement<TheClass> in its kind's place here.
#include "engine/sql/statements/KVXSQLData.h"
#include "engine/sql/statements/KVXSQLDefinition.h"

namespace {

// Maps each statement kind to the function that makes its statement object, and separately to its
// SQL name for text. The table is filled by a lambda run during compilation, so it is ready before
// any run-time initialiser could ask for it, and an index outside Makers would stop the build. The
// table and the name switch are independent: a new kind needs an entry in both.
constexpr TKVXStatementTable kEngineStatements = [] {
    TKVXStatementTable t;
    // A plain SELECT also goes through the union class: it parses to a single leaf node holding
    // the select, so ORDER BY and set operators are handled in one place.
    t.Makers[static_cast<size_t>(KVXStatementKind::Select)] = &KVXNewStatement<TKVXSQLUnion>;
    t.Makers[static_cast<size_t>(KVXStatementKind::Insert)] = &KVXNewStatement<TKVXSQLInsert>;
    t.Makers[static_cast<size_t>(KVXStatementKind::Update)] = &KVXNewStatement<TKVXSQLUpdate>;
    t.Makers[static_cast<size_t>(KVXStatementKind::Delete)] = &KVXNewStatement<TKVXSQLDelete>;
    t.Makers[static_cast<size_t>(KVXStatementKind::CreateTable)] = &KVXNewStatement<TKVXDDLCreateTable>;
    t.Makers[static_cast<size_t>(KVXStatementKind::CreateIndex)] = &KVXNewStatement<TKVXDDLCreateIndex>;
    t.Makers[static_cast<size_t>(KVXStatementKind::DropTable)] = &KVXNewStatement<TKVXDDLDropTable>;
    t.Makers[static_cast<size_t>(KVXStatementKind::DropIndex)] = &KVXNewStatement<TKVXDDLDropIndex>;
    t.Makers[static_cast<size_t>(KVXStatementKind::AlterTable)] = &KVXNewStatement<TKVXDDLAlterTable>;
    t.Makers[static_cast<size_t>(KVXStatementKind::RenameTable)] = &KVXNewStatement<TKVXDDLRenameTable>;
    t.Makers[static_cast<size_t>(KVXStatementKind::TruncateTable)] = &KVXNewStatement<TKVXDDLTruncateTable>;
    t.Makers[static_cast<size_t>(KVXStatementKind::StartTransaction)] = &KVXNewStatement<TKVXSQLStartTransaction>;
    t.Makers[static_cast<size_t>(KVXStatementKind::Commit)] = &KVXNewStatement<TKVXSQLCommit>;
    t.Makers[static_cast<size_t>(KVXStatementKind::Rollback)] = &KVXNewStatement<TKVXSQLRollback>;
    return t;
}();

} // namespace

// The reference is to a constant with static storage, so callers may keep it for the life of the
// program.
const TKVXStatementTable& KVXEngineStatements() { return kEngineStatements; }

// The views point at string literals and never dangle.
std::string_view KVXStatementKindName(KVXStatementKind kind) {
    switch (kind) {
    case KVXStatementKind::Select: return "SELECT";
    case KVXStatementKind::Insert: return "INSERT";
    case KVXStatementKind::Update: return "UPDATE";
    case KVXStatementKind::Delete: return "DELETE";
    case KVXStatementKind::CreateTable: return "CREATE TABLE";
    case KVXStatementKind::CreateIndex: return "CREATE INDEX";
    case KVXStatementKind::DropTable: return "DROP TABLE";
    case KVXStatementKind::DropIndex: return "DROP INDEX";
    case KVXStatementKind::AlterTable: return "ALTER TABLE";
    case KVXStatementKind::RenameTable: return "RENAME TABLE";
    case KVXStatementKind::TruncateTable: return "TRUNCATE TABLE";
    case KVXStatementKind::StartTransaction: return "START TRANSACTION";
    case KVXStatementKind::Commit: return "COMMIT";
    case KVXStatementKind::Rollback: return "ROLLBACK";
    }
    // Reached only by a value with no case above, which yields an empty name rather than an error.
    return "";
}
