// INSERT, UPDATE and DELETE: each writes one table through a cursor the query's plan context
// opens. UPDATE and DELETE collect the ids of the rows their WHERE selects before changing any,
// so every selected row changes exactly once, whatever the change does to its place in the
// order being read. Outside a user transaction a statement that may change several rows holds
// the table's write lock (from before it chooses its rows) and defers its commit to its end: it
// changes all its rows or none, and a table another workstation holds fails it at the lock.
// Their expressions (WHERE, SET values, VALUES) may hold sub-selects; a correlated one reads the
// row the statement is choosing or changing through the target's cursor. An UPDATE or DELETE
// kept parsed between runs is never run itself: each run runs a copy (CopyParse), as the run
// binds the expressions to its target, but one copy may be lent to run after run: the start of
// each run reads the parameters again and checks that the trees are as they were lent.
#include "engine/sql/statements/KVXSQLData.h"
#include "engine/sql/statements/KVXDataChangeFilter.h"

#include "engine/sql/plan/KVXFieldValue.h"
#include "engine/storage/tables/KVXRangeWalkAsNew.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "engine/storage/tables/KVXBaseSession.h"
#include "engine/storage/tables/KVXCursorResult.h"
#include "platform/fw/SysUtils.h"

#include <cstring>
#include <typeinfo>

namespace {

constexpr uint8_t kWriteLock = 4;
constexpr KVXTokenKindSet kTableNameKinds =
    KVXKinds({tktString, tktQuotedString, tktBracketedString, tktReservedWord});
constexpr const char* kTableNameExpected = "Table name expected, but '%s' found at line %d, column %d";

[[noreturn]] void RaiseEnd(int32_t code, const TToken& token) {
    RaiseKVX(code, "Unexpected end of SQL command found at line %d, column %d", {token.Line, token.Column});
}

// The cursor reports a refused change through LastResult: a refused row is an error of the
// statement (which then rolls back what it deferred), raised as the table component raises it,
// with the table's own reason (a duplicate key, a value out of range, a locked record).
void CheckResult(TKVXCursor& cursor) { RaiseEngineError(cursor.LastResult, cursor.ResultMessage); }

// The search that put the cursor on its row chose an equality on every column of a unique index,
// over the cursor's filter alone: no other row passes that filter while the table is unchanged.
bool FoundByUniqueKey(const TKVXCursor& cursor) {
    const TKVXRangeWalk* walk = cursor.RangeWalk.get();
    return walk && walk->UniqueMatch && TKVXTableData::KeepUniqueMatches && walk->RecordId == cursor.CurrentRecordId &&
           walk->Filter == cursor.FilterExpression.get() && walk->SecondFilter == cursor.SecondFilterExpression &&
           walk->IndexId == cursor.IndexId && walk->DistinctFieldCount == 0 && cursor.DistinctFieldCount == 0 &&
           !cursor.FilterCallback && !cursor.CursorHasRangeSet();
}

// The tree runs a sub-select (which reads rows through cursors of its own).
bool RunsSubselect(const TKVXExprNode* node) {
    if (!node) return false;
    if (node->IsSubquery()) return true;
    for (const auto& child : node->Children)
        if (RunsSubselect(child.get())) return true;
    return false;
}

// The cursor without filters, as SetFilterExpression(nullptr, ...) leaves it, done in place: a
// cursor that holds none (a new one, or one the last run cleared) is only looked at.
inline void ClearFilters(TKVXCursor& cursor) noexcept {
    if (TKVXChangeFilter::ClearedThroughCursorCall) {
        cursor.SetFilterExpression(nullptr, nullptr, nullptr);
        return;
    }
    cursor.SecondFilterExpression = nullptr;
    cursor.FilterWalk = {};
    cursor.DropRangeWalk();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Shared

void TKVXSQLDataChange::ParseWhere() {
    if (Token.Kind == tktNone) return;
    if (!TokenIsKeyword(Token, kwWHERE))
        RaiseAtToken(kKVXErrSelectLeftover, "End of SQL command expected, but '%s' found at line %d, column %d", Token);
    ExpectNextToken(0, 0, "");
    where_ = std::make_unique<TKVXExpression>();
    KVXSetUpStatementExpression(*where_, Query);
    where_->ExpressionParse(nullptr, *Lexer);
    KVXRefuseAggregates(where_->Root.get(), "WHERE");
    if (ReadCurrentToken())
        RaiseAtToken(kKVXErrSelectLeftover, "End of SQL command expected, but '%s' found at line %d, column %d", Token);
}

bool TKVXSQLDataChange::CopyChangeParse(TKVXSQLDataChange& copy, TKVXQueryContext* query) const {
    if (ran_) return false;
    copy.Token = Token;
    copy.InMemory = InMemory;
    copy.TableName = TableName;
    copy.Alias = Alias;
    copy.DatabaseName = DatabaseName;
    return !where_ || (copy.where_ = KVXCloneStatementExpression(*where_, query)) != nullptr;
}

void TKVXSQLDataChange::Expressions(std::vector<TKVXExpression*>& found) {
    if (where_) found.push_back(where_.get());
}

void TKVXSQLUpdate::Expressions(std::vector<TKVXExpression*>& found) {
    TKVXSQLDataChange::Expressions(found);
    for (const auto& value : Values) found.push_back(value.get());
}

bool TKVXSQLDataChange::MakeLendable(const TKVXLexer& lexer, const TKVXSQLParams& params) {
    if (ran_) return false;
    auto lent = std::make_unique<LentTrees>();
    Expressions(lent->Expressions);
    lent->Roots.clear();
    for (TKVXExpression* expression : lent->Expressions) lent->Roots.push_back(expression->Root.get());
    if (!lent->Trees.Note(lent->Roots, where_ ? where_->Root.get() : nullptr, lexer, params.Count())) return false;
    lent->SetUpFor = Query;
    lent_ = std::move(lent);
    return true;
}

bool TKVXSQLDataChange::RenewForRun(const TKVXSQLParams& params, TKVXQueryContext* query) {
    if (!lent_) return false;
    LentTrees& lent = *lent_;
    // Every tree as it was lent, the WHERE's conditions back in the order the first run collected
    // them, and this run's parameter values.
    lent.Roots.clear();
    for (TKVXExpression* expression : lent.Expressions) lent.Roots.push_back(expression->Root.get());
    if (!lent.Trees.Renew(lent.Roots, where_ ? where_->Root.get() : nullptr, params)) return false;
    if (lent.SetUpFor != query) {
        lent.SetUpFor = nullptr;
        for (TKVXExpression* expression : lent.Expressions) KVXSetUpStatementExpression(*expression, query);
        lent.SetUpFor = query;
    }
    Query = query;
    RowsAffected = 0;
    firstRow_.clear();
    ran_ = false;
    return true;
}

std::unique_ptr<TKVXPlanTable> TKVXSQLDataChange::OpenTarget(TKVXQueryContext* query) {
    TKVXPlanContext* context = query ? query->PlanContext() : nullptr;
    if (!context) RaiseKVX(kKVXErrNoConnection, std::string("Cannot perform this operation on a closed database"));
    const auto targetDatabase = [this, query]() {
        return InMemory ? std::string("MEMORY") : DatabaseName.empty() ? query->DatabaseName() : DatabaseName;
    };
    // Named only for a new target: the kept one is compared with the names where they stand.
    const bool asBefore = TKVXSQLProcessor::RerunWorkAsBefore;
    std::string database;
    bool databaseNamed = false;
    if (asBefore || !keptTarget_) {
        database = targetDatabase();
        databaseNamed = true;
    }
    std::unique_ptr<TKVXPlanTable> table = std::move(keptTarget_);
    // What the last run's open proved of its definitions, should this run take that open up.
    const bool lastProven = targetProofTaken_ && targetProven_;
    targetKept_ = false;
    targetProofTaken_ = false;
    targetProven_ = false;
    bindingsReady_ = false;
    keepBindings_ = false;
    const bool keptOpen = keptTargetOpen_;
    keptTargetOpen_ = false;
    bool resumed = false;
    if (table) {
        // Made as NewCursor makes a cursor only by this query's context, for its own connection.
        table->CursorHome = context;
        const std::string& kept = table->DatabaseName();
        const bool sameDatabase = databaseNamed          ? kept == database
                                  : InMemory             ? kept == "MEMORY"
                                  : DatabaseName.empty() ? query->NamesDatabase(kept)
                                                         : kept == DatabaseName;
        // Left open by the last run: taken back while this query's connection still holds it
        // (else closed as the last run would have closed it, or to be freed).
        int32_t open = 0;
        if (keptOpen) {
            open = table->ResumeKeptOpen(query->Session());
            if (open == 1 && (OpenTargetEveryRun || table->InMemory() != InMemory || !sameDatabase)) {
                // Closed as the last run's end would have closed it.
                open = table->CloseToKeep() ? 0 : -1;
            }
        }
        if (open == 1) {
            resumed = true;
            ++KeptTargetOpens;
            ++OpenTargetsResumed;
            // Open since the last run proved its definitions, and kept open only while nothing
            // could change them (every structure change closes such a cursor first): the same
            // open proves the same.
            if (lastProven && !ProveResumedTargetAgain && !ReadyTargetEveryRun) {
                targetProofTaken_ = true;
                targetProven_ = true;
                ++ResumedProofsKept;
            }
        } else if (open < 0 || OpenTargetEveryRun || table->InMemory() != InMemory || !sameDatabase ||
                   !table->ReadyKept()) {
            table.reset();
        } else {
            ++KeptTargetOpens;
        }
    }
    targetKept_ = table != nullptr;
    if (!table) {
        if (!databaseNamed) database = targetDatabase();
        std::unique_ptr<TKVXCursor> cursor = context->NewCursor(database, TableName, InMemory);
        table = std::make_unique<TKVXPlanTable>(std::move(cursor), std::move(database), InMemory);
        table->CursorHome = context;
    }
    // A table taken up open is as Open(false) would leave it.
    if (!resumed) table->Open(false);
    // A number outside a column's range is refused, not stored cut to the column's width.
    table->CheckRanges = true;
    return table;
}

void TKVXSQLDataChange::KeepTarget(std::unique_ptr<TKVXPlanTable> target) noexcept {
    const bool again = runsDone_++ > 0;
    if (!target || !again || OpenTargetEveryRun) return;
    // Inside a transaction that holds the table's change lock, or on a file had by this process
    // alone, the target may stay open until the next run (see KVXOpenKeptCursors.h): only on the
    // query's own database, whose connection the next run checks.
    if (!CloseTargetAfterRun && !InMemory && (DatabaseName.empty() || target->DatabaseName() == DatabaseName) &&
        !target->InMemory() && target->KeepOpen()) {
        target->CursorHome = nullptr;
        keptTarget_ = std::move(target);
        keptTargetOpen_ = true;
        return;
    }
    if (!target->CloseToKeep()) return;
    // The context may be gone before the next run, which sets its own.
    target->CursorHome = nullptr;
    keptTarget_ = std::move(target);
}

int32_t TKVXSQLDataChange::FieldNumber(TKVXPlanTable& table, const std::string& name) {
    const int32_t n = table.Cursor().FieldDefs->IndexOf(name);
    if (n < 0) RaiseKVX(kKVXErrFieldNotFound, "Field '%s' not found", {name});
    return n;
}

bool TKVXSQLDataChange::TargetProven(const TKVXCursor& cursor) {
    if (!targetProofTaken_) {
        targetProofTaken_ = true;
        targetProven_ = KVXProveDefinitions && KVXProveDefinitions(cursor, targetProof_);
    }
    return targetProven_;
}

void TKVXSQLDataChange::KeepFieldNumbers(TKVXPlanTable& target, const TKVXStringList& columns,
                                         std::vector<int32_t>& fields, std::vector<std::string>& names) {
    const size_t width = columns.size();
    // Definitions proven the same as those the numbers were looked up in give the same numbers.
    const bool proven = !ReadyTargetEveryRun && TargetProven(target.Cursor());
    if (proven && fieldsProven_ && fieldsProof_ == targetProof_ && fields.size() == width && names.size() == width) {
        ++FieldNumbersKept;
        return;
    }
    fieldsProven_ = false;
    // A table's field names are unique (case-blind), so a kept number whose field still bears
    // the very name the look-up matched is the number the look-up by name gives; any other
    // table (altered, dropped and made again, another connection's) is looked up afresh, with
    // its errors.
    const TKVXFieldDefs& defs = *target.Cursor().FieldDefs;
    if (fields.size() == width && names.size() == width) {
        const size_t count = static_cast<size_t>(defs.Count());
        size_t i = 0;
        for (; i < width; ++i) {
            const size_t n = static_cast<size_t>(fields[i]);
            if (n >= count) break;
            if (defs.Items(static_cast<int32_t>(n))->Name != names[i]) break;
        }
        if (i == width) {
            fieldsProven_ = proven;
            fieldsProof_ = targetProof_;
            return;
        }
    }
    fields.clear();
    names.clear();
    // Columns are mostly named in the table's order: the field after the last one found is
    // tried first (names being unique, a match there is the look-up's answer).
    const int32_t count = defs.Count();
    int32_t next = 0;
    for (size_t i = 0; i < width; ++i) {
        int32_t n = next;
        const TKVXFieldDef* guess = n < count ? defs.Items(n) : nullptr;
        if (!guess || !fw::SameText(guess->Name, columns[i])) n = FieldNumber(target, columns[i]);
        fields.push_back(n);
        names.push_back(defs.Items(n)->Name);
        next = n + 1;
    }
    fieldsProven_ = proven;
    fieldsProof_ = targetProof_;
}

void TKVXSQLDataChange::ReadyBindings(TKVXCursor& cursor) {
    bindingsReady_ = true;
    // Bound to this very cursor at an earlier run, under definitions this open proves the same,
    // showing the same fields: every field of every tree would be found where it was.
    keepBindings_ = bindings_.Bound && targetKept_ && !ReadyTargetEveryRun && bindings_.Cursor == &cursor &&
                    bindings_.Record == cursor.CurrentRecord && bindings_.Projections == cursor.Projections &&
                    TargetProven(cursor) && bindings_.Proof == targetProof_;
    // Noted again once this run has bound them all.
    if (!keepBindings_) bindings_.Bound = false;
}

void TKVXSQLDataChange::BindToTarget(TKVXExpression& expression, TKVXCursor& cursor) {
    if (!bindingsReady_) ReadyBindings(cursor);
    if (!keepBindings_) {
        expression.BindCursor(&cursor, nullptr, nullptr);
        return;
    }
    // What a run may have moved (the record buffer its fields read, the values this run's
    // parameters gave its constants) is set as binding sets it.
    expression.SetRecordBuffer(cursor.CurrentRecord, false);
    if (expression.Root) expression.Root->PrepareAfterBind();
}

void TKVXSQLDataChange::NoteBindings(TKVXCursor& cursor) {
    if (keepBindings_ || !bindingsReady_ || ReadyTargetEveryRun || !TargetProven(cursor)) return;
    std::vector<TKVXExpression*> expressions;
    Expressions(expressions);
    for (TKVXExpression* expression : expressions)
        if (RunsSubselect(expression->Root.get())) return;
    bindings_.Proof = targetProof_;
    bindings_.Cursor = &cursor;
    bindings_.Record = cursor.CurrentRecord;
    bindings_.Projections = cursor.Projections;
    bindings_.Bound = true;
}

const std::vector<KVXRecordId>& TKVXSQLDataChange::CollectRows(TKVXPlanTable& table) {
    TKVXCursor& cursor = table.Cursor();
    // The WHERE goes to the cursor, which answers what it can from an index; the rows then come
    // in that index's order, and are only collected here, never changed while it is read.
    if (where_) {
        // As SetFilterExpression sets the cursor, the WHERE bound or kept bound.
        ClearFilters(cursor);
        BindToTarget(*where_, cursor);
        if (keepBindings_) ++WhereBindingsKept;
        cursor.Touch();
        cursor.SecondFilterExpression = where_.get();
    }
    NoteBindings(cursor);
    // Binding left the cursor without a range walk, as a newly opened cursor is: the one the last
    // run kept (made as new) takes its place, for the search to fill instead of making one.
    if (keptWalk_) {
        if (!cursor.RangeWalk && !ReadyTargetEveryRun) {
            cursor.Touch();
            cursor.RangeWalk = std::move(keptWalk_);
            ++RangeWalksKept;
        }
        keptWalk_.reset();
    }
    std::vector<KVXRecordId>& ids = collected_;
    ids.clear();
    firstRow_.clear();
    loneRowInBuffer_ = false;
    // Only the search below may mark its find as the lone match of a unique key.
    if (cursor.RangeWalk) cursor.RangeWalk->UniqueMatch = false;
    try {
        for (table.First(); !table.Eof(); table.Next()) {
            ids.push_back(table.RecordId());
            if (ids.size() != 1) continue;
            // The step after a row found by an equality on every column of a unique index finds
            // nothing (nothing changes the table in between): it is not taken, and the cursor
            // stays on the row, its bytes as read, which is all a copy of them would give back.
            const bool unique = FoundByUniqueKey(cursor);
            const bool readable = !ReadEveryRowAgain && cursor.CurrentRecord && cursor.RecordBufferSize > 0;
            if (unique && readable && !CopyLoneRowAsRead) {
                loneRowInBuffer_ = true;
                break;
            }
            if (readable) firstRow_.assign(cursor.CurrentRecord, cursor.CurrentRecord + cursor.RecordBufferSize);
            if (unique) break;
        }
    } catch (...) {
        ClearFilters(cursor);
        throw;
    }
    // The walk object the unbinding would free is kept, made as new, for the next run.
    std::shared_ptr<TKVXRangeWalk> walk;
    if (!ReadyTargetEveryRun && cursor.RangeWalk.use_count() == 1) walk = std::move(cursor.RangeWalk);
    ClearFilters(cursor);
    if (walk) {
        KVXMakeRangeWalkAsNew(*walk);
        keptWalk_ = std::move(walk);
    }
    return ids;
}

// Inline in the INSERT's and the UPDATE's runs, its callers.
[[gnu::always_inline]] inline void TKVXSQLDataChange::WriteValuesWhereTheyLie(
    TKVXPlanTable& target, const std::vector<const TKVXVariant*>& values, const std::vector<int32_t>& fields,
    std::vector<TKVXVariant>& slots) {
    TKVXCursor& cursor = target.Cursor();
    const TKVXFieldDefs* defs = cursor.FieldDefs.get();
    const int32_t defined = defs ? defs->Count() : 0;
    const size_t count = values.size();
    for (size_t i = 0; i < count; ++i) {
        const int32_t n = fields[i];
        const TKVXFieldDef* field = n >= 0 && n < defined ? defs->Items(n) : nullptr;
        if (field && KVXWriteValueAsItIs(cursor, *values[i], *field, n, target.CheckRanges)) continue;
        slots[i].Assign(*values[i], false);
        target.SetValue(slots[i], n);
    }
}

bool TKVXSQLDataChange::StandOnLoneRow(TKVXPlanTable& table, const std::vector<KVXRecordId>& ids) {
    TKVXCursor& cursor = table.Cursor();
    if (loneRowInBuffer_) {
        loneRowInBuffer_ = false;
        // Still where the search left it (the cursor on the record, its bytes as read); a cursor
        // found anywhere else has the row read again by its id.
        if (ReadEveryRowAgain || ids.size() != 1 || !cursor.CurrentRecord || table.Eof() ||
            !(cursor.CurrentRecordId == ids.front()) || cursor.Bof || cursor.Eof)
            return false;
        ++LoneRowsInBuffer;
        return true;
    }
    if (ReadEveryRowAgain || ids.size() != 1 || !cursor.CurrentRecord ||
        firstRow_.size() != static_cast<size_t>(cursor.RecordBufferSize))
        return false;
    // What reading it again by its id would leave: the cursor on the record, its bytes as read.
    std::memcpy(cursor.CurrentRecord, firstRow_.data(), firstRow_.size());
    cursor.CurrentRecordId = ids.front();
    cursor.Bof = false;
    cursor.Eof = false;
    return true;
}

template <class Change>
void TKVXSQLDataChange::WriteProtected(TKVXQueryContext* query, TKVXPlanTable& table, int32_t lockCode,
                                       Change&& change) {
    TKVXBaseSession* session = query->Session();
    if (session && session->InTransaction) {
        change();
        return;
    }
    TKVXCursor& cursor = table.Cursor();
    if (!cursor.LockTable(kWriteLock, LockTries, LockDelayBase)) RaiseKVX(lockCode, std::string("Table is locked"));
    try {
        cursor.BeginDeferredCommit();
        try {
            change();
        } catch (...) {
            cursor.RollbackDeferred();
            throw;
        }
        cursor.CommitDeferred();
    } catch (...) {
        cursor.UnlockTable(kWriteLock, true);
        throw;
    }
    cursor.UnlockTable(kWriteLock, true);
}

// ---------------------------------------------------------------------------------------------
// INSERT

void TKVXSQLInsert::Parse() {
    ReadCurrentToken();
    if (!NextToken()) RaiseEnd(kKVXErrInsertEnd, Token);
    if (!TokenIsKeyword(Token, kwINTO)) RaiseTokenExpected(kKVXErrInsertInto, "INTO", Token);
    ExpectNextToken(kTableNameKinds, kKVXErrInsertTableName, "Table name expected, but '%s' found at line %d, column %d");
    if (TokenIsKeyword(Token, kwMEMORY)) {
        InMemory = true;
        ExpectNextToken(kTableNameKinds, 30208, "Table name expected, but '%s' found at line %d, column %d");
    }
    CheckStoredName(Token, "Table");
    TableName = Token.Text;
    // A table name followed by nothing would insert a row of no values: refused as incomplete.
    if (!NextToken()) RaiseEnd(30209, Token);
    if (TokenIsKeyword(Token, kwPASSWORD)) {
        ExpectNextToken(KVXKinds({tktQuotedString}), 30210, "Password expected, but '%s' found at line %d, column %d");
        if (!NextToken()) RaiseEnd(30211, Token);
    }
    auto parseSelect = [this] {
        SubSelect = std::make_unique<TKVXSQLUnion>(*Lexer, Query);
        SubSelect->Parse();
        ReadCurrentToken();
    };
    if (Token.Kind == tktLeftParenthesis) {
        TToken peek;
        Lexer->LexerPeekToken(peek);
        if (TokenIsKeyword(peek, kwSELECT)) {
            const int32_t open = Lexer->LexerTokenIndex();
            NextToken();
            parseSelect();
            if (Token.Kind != tktRightParenthesis)
                RaiseKVX(kKVXErrSubSelectParen, "Missing symbol ')' at line %d, column %d", {Token.Line, Token.Column});
            NextToken();
            // "(SELECT ...) UNION (SELECT ...)": the parenthesised query was only the first
            // operand; the whole query expression is read again from its parenthesis.
            if (TokenIsKeyword(Token, kwUNION) || TokenIsKeyword(Token, kwEXCEPT) || TokenIsKeyword(Token, kwMINUS) ||
                TokenIsKeyword(Token, kwINTERSECT)) {
                Lexer->LexerSetTokenIndex(open);
                ReadCurrentToken();
                parseSelect();
            }
        } else {
            for (;;) {
                ExpectNextToken(kTableNameKinds, kKVXErrInsertColumnName, "Field name expected, but '%s' found at line %d, column %d");
                Columns.push_back(Token.Text);
                ExpectNextToken(0, 0, "");
                if (Token.Kind == tktRightParenthesis) break;
                if (Token.Kind != tktComma)
                    RaiseAtToken(kKVXErrInsertColumnSeparator, "')' or ',' symbol expected, but '%s' found at line %d, column %d", Token);
            }
            if (!NextToken()) RaiseEnd(30213, Token);
        }
    }
    if (!SubSelect) {
        if (TokenIsKeyword(Token, kwVALUES)) {
            ExpectNextToken(0, 0, "");
            if (Token.Kind != tktLeftParenthesis)
                RaiseAtToken(kKVXErrInsertValuesParen, "'(' symbol expected, but '%s' found at line %d, column %d", Token);
            for (;;) {
                if (!NextToken()) RaiseEnd(30203, Token);
                auto value = std::make_unique<TKVXExpression>();
                KVXSetUpStatementExpression(*value, Query);
                value->ExpressionParseAt(nullptr, *Lexer);
                if (!value->Root) RaiseAtToken(kKVXErrInsertValue, "Error parsing parameter '%s' at line %d, column %d", Token);
                KVXRefuseAggregates(value->Root.get(), "INSERT VALUES");
                Values.push_back(std::move(value));
                if (!ReadCurrentToken()) RaiseEnd(30203, Token);
                if (Token.Kind == tktRightParenthesis) break;
            }
            if (!Columns.empty() && Columns.size() != Values.size())
                RaiseKVX(kKVXErrValueCount,
                         "Number of field names doesn't equal to the number of field values: %d <> %d. Found at line %d, column %d",
                         {static_cast<int32_t>(Columns.size()), static_cast<int32_t>(Values.size()), Token.Line, Token.Column});
            NextToken();
        } else {
            // A parenthesised query is read by the query expression itself, so that
            // "(SELECT ...) UNION (SELECT ...)" is one source.
            if (Token.Kind == tktLeftParenthesis) {
                TToken peek;
                Lexer->LexerPeekToken(peek);
                if (!TokenIsKeyword(peek, kwSELECT)) {
                    ExpectNextToken(0, 0, "");
                    RaiseTokenExpected(kKVXErrInsertSource, "VALUES", Token);
                }
            } else if (!TokenIsKeyword(Token, kwSELECT)) {
                RaiseTokenExpected(kKVXErrInsertSource, "VALUES", Token);
            }
            parseSelect();
        }
    }
    if (Token.Kind != tktNone)
        RaiseAtToken(kKVXErrSelectLeftover, "End of SQL command expected, but '%s' found at line %d, column %d", Token);
}

void TKVXSQLInsert::Execute(TKVXQueryContext* query, bool openResult, bool, bool&, TKVXAO*, bool) {
    RowsAffected = 0;
    std::vector<std::vector<TKVXVariant>> rows;
    if (SubSelect) {
        bool readOnly = true;
        SubSelect->Execute(query, openResult, false, readOnly, nullptr, false);
        TKVXCursor* source = SubSelect->GetResultCursor();
        const int32_t count = source->VisibleFieldDefs ? source->VisibleFieldDefs->Count() : source->FieldDefs->Count();
        source->First();
        while (source->GetRecord(krmNext) == krrFound) {
            std::vector<TKVXVariant> row(static_cast<size_t>(count));
            // BLOB and memo values as their bytes: the target stores copies of its own.
            for (int32_t i = 0; i < count; ++i) KVXReadFieldValue(*source, row[static_cast<size_t>(i)], i, false);
            rows.push_back(std::move(row));
        }
    }
    std::unique_ptr<TKVXPlanTable> target = OpenTarget(query);
    // A VALUES list keeps its field numbers and value slots from run to run (see ResolveColumns);
    // a query's rows, or the test switch, have them built for this run alone.
    const bool kept = !SubSelect && !ResolveColumnsEveryRun;
    std::vector<int32_t> ownFields;
    std::vector<int32_t>& fields = kept ? fields_ : ownFields;
    const size_t width = SubSelect ? (rows.empty() ? 0 : rows[0].size()) : Values.size();
    if (kept) {
        ResolveColumns(*target);
    } else {
        for (size_t i = 0; i < width; ++i)
            fields.push_back(Columns.empty() ? static_cast<int32_t>(i) : FieldNumber(*target, Columns[i]));
    }
    if (!Columns.empty() && SubSelect && !rows.empty() && Columns.size() != width)
        RaiseKVX(kKVXErrValueCount, "Number of field names doesn't equal to the number of field values: %d <> %d. Found at line %d, column %d",
                 {static_cast<int32_t>(Columns.size()), static_cast<int32_t>(width), 1, 1});
    TKVXCursor& cursor = target->Cursor();
    auto insertRow = [&](auto&& writeValues) {
        // A new row starts from the columns' defaults, as a row appended through the table
        // component does; the values given then replace them.
        if (WriteRowsAsBefore) {
            target->BeginAppend();
            cursor.InitRecordBuffer(cursor.CurrentRecord, true);
        } else {
            target->BeginAppendWithDefaults();
        }
        try {
            writeValues();
            cursor.Post(true);
            CheckResult(cursor);
        } catch (...) {
            cursor.Cancel(true);
            throw;
        }
        ++RowsAffected;
    };
    auto writeEach = [&](std::vector<TKVXVariant>& values) {
        return [&] {
            for (size_t i = 0; i < values.size(); ++i) target->SetValue(values[i], fields[i]);
        };
    };
    if (kept && !WriteValuesThroughSlots) {
        // Every value is worked out before the row is begun; each is then written from where it
        // lies, or through its slot where the field converts it.
        const size_t count = Values.size();
        evaluated_.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const TKVXVariant* v = Values[i]->ExpressionEvaluate(true);
            if (!v) RaiseKVX(30359, std::string("Value is Null"));
            evaluated_[i] = v;
        }
        if (values_.size() != count) values_.resize(count);
        insertRow([&] { WriteValuesWhereTheyLie(*target, evaluated_, fields, values_); });
        KeepTarget(std::move(target));
        return;
    }
    if (!SubSelect) {
        std::vector<TKVXVariant> ownValues;
        if (!kept) ownValues.resize(Values.size());
        else if (values_.size() != Values.size()) values_.resize(Values.size());
        std::vector<TKVXVariant>& values = kept ? values_ : ownValues;
        for (size_t i = 0; i < Values.size(); ++i) {
            const TKVXVariant* v = Values[i]->ExpressionEvaluate(true);
            if (!v) RaiseKVX(30359, std::string("Value is Null"));
            // A kept slot refers to the expression's own value (alive and unchanged until the row
            // is written); a field's conversion gives the slot a value of its own, never changes
            // the one referred to.
            if (kept) values[i].Assign(*v, false);
            else values[i] = *v;
        }
        insertRow(writeEach(values));
        KeepTarget(std::move(target));
        return;
    }
    WriteProtected(query, *target, kKVXErrInsertTableLocked, [&] {
        for (auto& row : rows) insertRow(writeEach(row));
    });
    KeepTarget(std::move(target));
}

void TKVXSQLInsert::ResolveColumns(TKVXPlanTable& target) {
    const size_t width = Values.size();
    if (Columns.empty()) {
        if (fields_.size() != width) {
            fields_.resize(width);
            for (size_t i = 0; i < width; ++i) fields_[i] = static_cast<int32_t>(i);
        }
        return;
    }
    KeepFieldNumbers(target, Columns, fields_, fieldNames_);
}

// ---------------------------------------------------------------------------------------------
// UPDATE

void TKVXSQLUpdate::Parse() {
    ReadCurrentToken();
    ExpectNextToken(kTableNameKinds, kKVXErrUpdateTableName, "Table name expected, but '%s' found at line %d, column %d");
    if (TokenIsKeyword(Token, kwMEMORY)) {
        InMemory = true;
        ExpectNextToken(kTableNameKinds, 30218, "Table name expected, but '%s' found at line %d, column %d");
    }
    CheckStoredName(Token, "Table");
    TableName = Token.Text;
    ExpectNextToken(0, 0, "");
    ParseAlias(Alias);
    if (TokenIsKeyword(Token, kwPASSWORD)) {
        ExpectNextToken(KVXKinds({tktQuotedString}), 30219, "Password expected, but '%s' found at line %d, column %d");
        NextToken();
    }
    if (!TokenIsKeyword(Token, kwSET)) RaiseTokenExpected(kKVXErrUpdateSet, "SET", Token);
    for (;;) {
        ExpectNextToken(0, 0, "");
        std::string column = Token.Text;
        ExpectNextToken(0, 0, "");
        // A column may be qualified by the table's name (not by an alias).
        if (Token.Kind == tktDot && KVXSameName(column, TableName)) {
            ExpectNextToken(0, 0, "");
            column = Token.Text;
            ExpectNextToken(0, 0, "");
        }
        if (Token.Text != "=") RaiseTokenExpected(kKVXErrSetQualified, "=", Token);
        ExpectNextToken(0, 0, "");
        auto value = std::make_unique<TKVXExpression>();
        KVXSetUpStatementExpression(*value, Query);
        value->ExpressionParseAt(nullptr, *Lexer);
        if (!value->Root) RaiseAtToken(kKVXErrInsertValue, "Error parsing parameter '%s' at line %d, column %d", Token);
        KVXRefuseAggregates(value->Root.get(), "UPDATE SET");
        Columns.push_back(column);
        Values.push_back(std::move(value));
        if (!ReadCurrentToken() || TokenIsKeyword(Token, kwWHERE)) break;
        if (Token.Kind != tktComma) RaiseTokenExpected(kKVXErrUpdateComma, ",", Token);
    }
    ParseWhere();
}

std::unique_ptr<TKVXSQLCommand> TKVXSQLUpdate::CopyParse(TKVXLexer& lexer, TKVXQueryContext* query) const {
    auto copy = std::make_unique<TKVXSQLUpdate>(lexer, query);
    if (!CopyChangeParse(*copy, query)) return nullptr;
    copy->Columns = Columns;
    copy->Values.reserve(Values.size());
    for (const auto& value : Values) {
        std::unique_ptr<TKVXExpression> v = KVXCloneStatementExpression(*value, query);
        if (!v) return nullptr;
        copy->Values.push_back(std::move(v));
    }
    return copy;
}

void TKVXSQLUpdate::ChangeRow(TKVXPlanTable& target, std::vector<TKVXVariant>& values) {
    EditAndPost(target, [&] {
        for (size_t i = 0; i < values.size(); ++i) target.SetValue(values[i], fields_[i]);
    });
}

template <class Write>
void TKVXSQLUpdate::EditAndPost(TKVXPlanTable& target, Write&& write) {
    TKVXCursor& cursor = target.Cursor();
    // The row as read is what the edit started from.
    std::memcpy(cursor.OldRecord, cursor.CurrentRecord, static_cast<size_t>(cursor.RecordBufferSize));
    cursor.Edit();
    CheckResult(cursor);
    try {
        write();
        cursor.Post(false);
        CheckResult(cursor);
    } catch (...) {
        cursor.Cancel(false);
        throw;
    }
    ++RowsAffected;
}

void TKVXSQLUpdate::Execute(TKVXQueryContext* query, bool, bool, bool&, TKVXAO*, bool) {
    ran_ = true;
    RowsAffected = 0;
    std::unique_ptr<TKVXPlanTable> target = OpenTarget(query);
    TKVXCursor& cursor = target->Cursor();
    if (ResolveColumnsEveryRun) {
        fields_.clear();
        fieldNames_.clear();
    }
    KeepFieldNumbers(*target, Columns, fields_, fieldNames_);
    for (auto& v : Values) BindToTarget(*v, cursor);
    WriteProtected(query, *target, kKVXErrTableLocked, [&] {
        // Every row is chosen before any changes (and under the write lock, so no other
        // workstation changes them in between): a row the change moves ahead is not met again.
        const CollectedRowsRoom room{collected_};
        const std::vector<KVXRecordId>& ids = CollectRows(*target);
        // A lone row whose new values run no sub-select is changed as its choice read it: only
        // the values are worked out in between, which move no cursor and change no table.
        bool asRead = ids.size() == 1;
        for (size_t i = 0; i < Values.size() && asRead; ++i) asRead = !RunsSubselect(Values[i]->Root.get());
        asRead = asRead && StandOnLoneRow(*target, ids);
        std::vector<std::vector<TKVXVariant>>& newValues = newValues_;
        // The row in the buffer as its choice read it: its values are worked out from it, then
        // written, in slots kept from run to run (assigned over, not made and emptied again).
        if (asRead && !LoneRowSlotsEveryRun) {
            if (newValues.empty()) newValues.resize(1);
            std::vector<TKVXVariant>& values = newValues.front();
            const size_t count = Values.size();
            if (values.size() != count) values.resize(count);
            // Values that read nothing of the row (no field of it, no sub-select) stay as their
            // expressions left them while the row is edited and written: none is changed by the
            // writing of another into the row. They are written from there, as an INSERT's are.
            bool inPlace = !CopyLoneRowValues;
            for (size_t i = 0; i < count && inPlace; ++i)
                inPlace = Values[i]->Root && !Values[i]->Root->ReadsRecordBuffer;
            if (inPlace) {
                evaluated_.resize(count);
                for (size_t i = 0; i < count; ++i) {
                    const TKVXVariant* v = Values[i]->ExpressionEvaluate(true);
                    if (!v) RaiseKVX(30359, std::string("Value is Null"));
                    evaluated_[i] = v;
                }
                ++LoneRowValuesInPlace;
                EditAndPost(*target, [&] { WriteValuesWhereTheyLie(*target, evaluated_, fields_, values); });
            } else {
                for (size_t i = 0; i < count; ++i) {
                    Values[i]->SetRecordBuffer(cursor.CurrentRecord, false);
                    const TKVXVariant* v = Values[i]->ExpressionEvaluate(true);
                    if (!v) RaiseKVX(30359, std::string("Value is Null"));
                    values[i] = *v;
                }
                ChangeRow(*target, values);
            }
            // A value holding a block of its own (a long text, a BLOB) is not kept until the next
            // run; a slot's inline bytes cost nothing to keep.
            for (TKVXVariant& value : values)
                if (value.OwnsBlock()) value = TKVXVariant();
            return;
        }
        // Every row's new values are worked out before the first row changes: a value read from
        // the row itself, or from the table by a sub-select, reads the table as the statement
        // found it, whichever rows were changed before.
        // (A row gone before its values are worked out keeps no values.)
        if (newValues.size() < ids.size()) newValues.resize(ids.size());
        for (size_t row = 0; row < ids.size(); ++row) {
            std::vector<TKVXVariant>& values = newValues[row];
            values.clear();
            if (!asRead) {
                target->GotoRecord(ids[row]);
                if (target->Eof()) continue;
            }
            values.resize(Values.size());
            for (size_t i = 0; i < Values.size(); ++i) {
                Values[i]->SetRecordBuffer(cursor.CurrentRecord, false);
                const TKVXVariant* v = Values[i]->ExpressionEvaluate(true);
                if (!v) RaiseKVX(30359, std::string("Value is Null"));
                values[i] = *v;
            }
        }
        for (size_t row = 0; row < ids.size(); ++row) {
            std::vector<TKVXVariant>& values = newValues[row];
            if (values.size() != Values.size()) continue;
            if (!asRead) {
                target->GotoRecord(ids[row]);
                if (target->Eof()) continue;
            }
            ChangeRow(*target, values);
        }
        // The next run keeps a lone row's slots only, never the values themselves.
        if (newValues.size() > 1) std::vector<std::vector<TKVXVariant>>().swap(newValues);
        else if (!newValues.empty()) newValues.front().clear();
    });
    KeepTarget(std::move(target));
}

// ---------------------------------------------------------------------------------------------
// DELETE

void TKVXSQLDelete::Parse() {
    ReadCurrentToken();
    const TToken deleteToken = Token;
    if (!NextToken()) RaiseTokenExpected(kKVXErrSelectFromExpected, "FROM", deleteToken);
    if (!TokenIsKeyword(Token, kwFROM)) RaiseTokenExpected(kKVXErrSelectFromExpected, "FROM", Token);
    // The FROM item of a SELECT of one table: [MEMORY] [database .] table [alias] [PASSWORD 'password'].
    ExpectNextToken(kTableNameKinds, kKVXErrNameListFirst, kTableNameExpected);
    if (TokenIsKeyword(Token, kwMEMORY)) {
        InMemory = true;
        ExpectNextToken(kTableNameKinds, kKVXErrNameListFirst, kTableNameExpected);
    }
    TableName = Token.Text;
    TToken nameToken = Token;
    NextToken();
    if (Token.Kind == tktDot) {
        DatabaseName = TableName;
        ExpectNextToken(kTableNameKinds, kKVXErrNameListFirst, kTableNameExpected);
        TableName = Token.Text;
        nameToken = Token;
        NextToken();
    }
    CheckStoredName(nameToken, "Table");
    ParseAlias(Alias);
    if (TokenIsKeyword(Token, kwPASSWORD)) {
        // Kept for the grammar's sake: the table is opened as the query's other tables are.
        ExpectNextToken(KVXKinds({tktQuotedString}), 30178,
                        "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
        NextToken();
    }
    ParseWhere();
}

std::unique_ptr<TKVXSQLCommand> TKVXSQLDelete::CopyParse(TKVXLexer& lexer, TKVXQueryContext* query) const {
    auto copy = std::make_unique<TKVXSQLDelete>(lexer, query);
    if (!CopyChangeParse(*copy, query)) return nullptr;
    return copy;
}

void TKVXSQLDelete::Execute(TKVXQueryContext* query, bool, bool, bool&, TKVXAO*, bool) {
    ran_ = true;
    RowsAffected = 0;
    std::unique_ptr<TKVXPlanTable> target = OpenTarget(query);
    WriteProtected(query, *target, kKVXErrTableLocked, [&] {
        const CollectedRowsRoom room{collected_};
        const std::vector<KVXRecordId>& ids = CollectRows(*target);
        // A lone row is deleted as its choice read it (nothing ran since).
        const bool asRead = StandOnLoneRow(*target, ids);
        // Each row is gone to by its ID: where a delete leaves the cursor does not matter.
        struct Placing {
            TKVXCursor& cursor;
            ~Placing() { cursor.PlaceAfterDelete = true; }
        } const placing{target->Cursor()};
        placing.cursor.PlaceAfterDelete = false;
        for (const KVXRecordId& id : ids) {
            if (!asRead) {
                target->GotoRecord(id);
                if (target->Eof()) continue;
            }
            target->Cursor().Delete();
            CheckResult(target->Cursor());
            ++RowsAffected;
        }
    });
    KeepTarget(std::move(target));
}
