// A sub-select inside an expression. The node keeps no parsed statement from the parse: it
// records where in the command's tokens the sub-select starts and parses it again whenever it
// has to run it or describe its result.
//
// Before the first use the node learns whether the sub-select reads the outer row (correlated):
// it plans the sub-select without an outer query, and a correlated one also with the outer
// operator. A sub-select whose references all resolve without the outer query runs once, and its
// result (a copy of its rows) serves every later use (IN answers are also kept by the last probe
// value); a correlated one runs again for every use, with its outer references reading the outer
// operator's current row, or, inside a table's filter, the record the table's cursor tests.
//
// Invariants:
// - The answers that do not depend on the outer query (correlated or not, the first column's
//   type and size) are worked out once per place in the command and kept with the lexer: a
//   sub-select nested n levels deep is planned for them once, not 2^n times.
// - The lexer's current command and token position are the same after every parse as before.
// - After a failed use no half-run statement is kept: the next use runs the sub-select again.
// - A cursor's current record is its own again after every run.
#include "engine/sql/statements/KVXSQLData.h"

#include "engine/sql/expr/KVXExpression.h"
#include "engine/storage/base/KVXExcept.h"

#include <atomic>

namespace {

std::atomic<int64_t> gRuns{0};
std::atomic<int64_t> gParses{0};
std::atomic<int64_t> gUses{0};

constexpr int32_t kErrFieldCount = 20246;
constexpr int32_t kErrOneRow = 20247;
constexpr int32_t kErrNoRow = 20249;

class TKVXExprNodeSubquery : public TKVXExprNodeSubqueryBase {
public:
    // Requires: the lexer stands on the sub-select's SELECT.
    TKVXExprNodeSubquery(TKVXLexer& lexer, TKVXQueryContext* query)
        : lexer_(lexer), query_(query), command_(lexer.CurrentCommand()), position_(lexer.LexerTokenIndex()) {
        // Parsed once to find where it ends (and to report its syntax errors now).
        auto statement = std::make_unique<TKVXSQLUnion>(lexer_, query_);
        statement->Parse();
    }

    ~TKVXExprNodeSubquery() override {
        plan_ = nullptr;
        statement_.reset();
    }

    const TKVXVariant& GetValue() override {
        Use([this](TKVXAO& plan, TKVXPlanTable& rows, int32_t column) {
            rows.First();
            if (rows.Eof()) {
                Value.SetNull();
                return;
            }
            TKVXVariant v;
            plan.AoReadValue(v, column, true);
            Value.Assign(v, true);
        });
        return Value;
    }

    bool SubqueryExists() override {
        bool found = false;
        Use([&](TKVXAO&, TKVXPlanTable& rows, int32_t) {
            rows.First();
            found = !rows.Eof();
        });
        return found;
    }

    bool SubqueryIn(const TKVXVariant& probe) override {
        if (!Correlated && statement_ && lastValid_ && probe.Compare(lastProbe_, false, false, false) == kcrEqual)
            return lastResult_;
        bool found = false;
        Use([&](TKVXAO& plan, TKVXPlanTable& rows, int32_t column) {
            TKVXVariant v;
            for (rows.First(); !rows.Eof() && !found; rows.Next()) {
                plan.AoReadValue(v, column, true);
                found = probe.Compare(v, false, false, false) == kcrEqual;
            }
        });
        if (!Correlated) {
            lastProbe_.Assign(probe, true);
            lastResult_ = found;
            lastValid_ = true;
        }
        return found;
    }

    bool SubqueryQuantified(const TKVXVariant& probe, KVXExprOperator op, uint8_t quantifier) override {
        const bool all = quantifier == 1;
        bool answer = all;
        Use([&](TKVXAO& plan, TKVXPlanTable& rows, int32_t column) {
            TKVXVariant v;
            for (rows.First(); !rows.Eof(); rows.Next()) {
                plan.AoReadValue(v, column, true);
                const bool holds = ExprComparisonHolds(op, probe.Compare(v, false, false, false));
                if (all && !holds) {
                    answer = false;
                    return;
                }
                if (!all && holds) {
                    answer = true;
                    return;
                }
            }
        });
        return answer;
    }

    void BindToOperators(TKVXAO* first, TKVXAO*, TKVXCursor*) override {
        outer_ = first;
        if (!analysed_) Analyse(first);
    }
    // In a table's filter the outer row is the record the cursor tests: the run reads it
    // through the cursor, with the tested record put in as the cursor's current record.
    void BindToCursor(TKVXCursor* cursor, TKVXAO*, TKVXCursor*) override {
        outerCursor_ = cursor;
        outerBuffer_ = cursor ? cursor->CurrentRecord : nullptr;
        if (!analysed_) Analyse(nullptr);
    }
    void SetRecordBuffer(uint8_t* buffer, bool) override { outerBuffer_ = buffer; }

    // The sub-select is planned with `first` as its outer query: true when every reference
    // resolves.
    bool CanEvaluateWith(TKVXAO* first, TKVXAO*, TKVXCursor*) override {
        if (!first) return false;
        return Analyse(first);
    }

    KVXFieldType GetDataType() override {
        const auto type = static_cast<KVXFieldType>(Described().FieldType);
        if (type == kftNone) RaiseKVX(30283, "Cannot determine expression type");
        return type;
    }
    int32_t GetDataSize() override { return Described().FieldSize; }

    bool Correlated = true;

private:
    // The sub-select parsed again at its place; the lexer's position is kept.
    std::unique_ptr<TKVXSQLUnion> Reparse() {
        const int32_t savedCommand = lexer_.CurrentCommand();
        const int32_t savedIndex = lexer_.LexerTokenIndex();
        lexer_.LexerSetCommand(command_);
        const int32_t ownIndex = lexer_.LexerTokenIndex();
        lexer_.LexerSetTokenIndex(position_);
        struct Restore {
            TKVXLexer& lexer;
            int32_t command, ownIndex, savedCommand, savedIndex;
            ~Restore() {
                lexer.LexerSetCommand(command);
                lexer.LexerSetTokenIndex(ownIndex);
                lexer.LexerSetCommand(savedCommand);
                lexer.LexerSetTokenIndex(savedIndex);
            }
        } restore{lexer_, command_, ownIndex, savedCommand, savedIndex};
        auto statement = std::make_unique<TKVXSQLUnion>(lexer_, query_);
        ++gParses;
        statement->Parse();
        return statement;
    }

    // Whether the sub-select reads no outer row: planned once without an outer query, and the
    // answer kept with the command's tokens. A sub-select nested in this one is asked the same
    // while this one is planned; keeping the answers makes each level planned once, not once
    // per question of the level around it.
    bool StandsAlone() {
        TKVXSubSelectFacts& facts = lexer_.SubSelectFacts(command_, position_);
        if (facts.StandsAlone < 0) {
            std::unique_ptr<TKVXSQLUnion> statement = Reparse();
            std::unique_ptr<TKVXAO> plan = statement->BuildPlan(query_, true, true, nullptr, nullptr);
            facts.StandsAlone = statement->AllConditionsApplied() ? 1 : 0;
        }
        return facts.StandsAlone == 1;
    }

    // Whether every reference resolves with `first` as the outer query; the sub-select is
    // correlated unless it resolves with no outer query at all. Planning it against `first`
    // also makes the outer columns it reads part of `first`'s result.
    bool Analyse(TKVXAO* first) {
        const bool alone = StandsAlone();
        bool applied = alone;
        if (!alone && first) {
            std::unique_ptr<TKVXSQLUnion> statement = Reparse();
            std::unique_ptr<TKVXAO> plan = statement->BuildPlan(query_, true, true, first, nullptr);
            applied = statement->AllConditionsApplied();
        }
        if (Correlated == alone) {
            // A result kept under the other answer is not valid under this one.
            statement_.reset();
            plan_ = nullptr;
            lastValid_ = false;
        }
        Correlated = !alone;
        analysed_ = true;
        return applied;
    }

    // Type and size of the sub-select's first column, from its plan without outer query (kept
    // with the command's tokens, as StandsAlone's answer is).
    const TKVXSubSelectFacts& Described() {
        TKVXSubSelectFacts& facts = lexer_.SubSelectFacts(command_, position_);
        if (facts.FieldType < 0) {
            std::unique_ptr<TKVXSQLUnion> statement = Reparse();
            std::unique_ptr<TKVXAO> plan = statement->BuildPlan(query_, true, true, nullptr, nullptr);
            const std::vector<int32_t> columns = plan->ResultColumns();
            facts.FieldSize = columns.empty() ? 0 : plan->AoColumnSize(columns.front());
            facts.FieldType = columns.empty() ? int32_t{kftNone} : int32_t{plan->AoColumnType(columns.front())};
        }
        return facts;
    }

    // Runs the sub-select (or takes the kept result of an uncorrelated one), checks its shape
    // and hands its plan, rows and first column to `use`.
    template <class F> void Use(F&& use) {
        // Requires: a cursor-bound node's buffer is the record the cursor tests.
        struct OuterRecord {
            TKVXCursor* cursor;
            uint8_t* saved;
            OuterRecord(TKVXCursor* c, uint8_t* record) : cursor(c), saved(c ? c->CurrentRecord : nullptr) {
                if (cursor && record) cursor->CurrentRecord = record;
            }
            ~OuterRecord() {
                if (cursor) cursor->CurrentRecord = saved;
            }
        } outerRecord(outerCursor_, outerBuffer_);
        ++gUses;
        try {
            if (Correlated || !statement_) {
                statement_.reset();
                plan_ = nullptr;
                std::unique_ptr<TKVXSQLUnion> statement = Reparse();
                bool readOnly = true;
                statement->OuterCursor = outerCursor_;
                ++gRuns;
                // A kept result is read again at every use: it is a copy of the rows, so that a
                // table's filter (and a sub-select inside it) is not tested again at each read.
                statement->Execute(query_, true, Correlated, readOnly, outer_, false);
                TKVXAO* plan = statement->Plan();
                const std::vector<int32_t> columns = plan->ResultColumns();
                if (SingleColumn && columns.size() != 1)
                    RaiseKVX(kErrFieldCount, "Subquery must have only one result field, but subquery's FieldCount=%d",
                             {static_cast<int32_t>(columns.size())});
                TKVXPlanTable& rows = *plan->ResultTable();
                if (SingleRow) {
                    rows.First();
                    if (rows.Eof()) RaiseKVX(kErrNoRow, std::string("Subquery must have one row, but it contains 0 rows"));
                    rows.Next();
                    if (!rows.Eof()) RaiseKVX(kErrOneRow, std::string("Subquery must have only one row"));
                }
                column_ = columns.empty() ? -1 : columns.front();
                plan_ = plan;
                statement_ = std::move(statement);
            }
            use(*plan_, *plan_->ResultTable(), column_);
        } catch (...) {
            statement_.reset();
            plan_ = nullptr;
            lastValid_ = false;
            throw;
        }
        if (Correlated) {
            statement_.reset();
            plan_ = nullptr;
        }
    }

    TKVXLexer& lexer_;
    TKVXQueryContext* query_;
    const int32_t command_;
    const int32_t position_;
    TKVXAO* outer_ = nullptr;
    TKVXCursor* outerCursor_ = nullptr;
    uint8_t* outerBuffer_ = nullptr;
    bool analysed_ = false;
    std::unique_ptr<TKVXSQLUnion> statement_;
    TKVXAO* plan_ = nullptr;
    int32_t column_ = -1;
    TKVXVariant lastProbe_;
    bool lastResult_ = false;
    bool lastValid_ = false;
};

} // namespace

TKVXExprNodePtr KVXNewSubqueryNode(TKVXLexer& lexer, TKVXQueryContext* query) {
    return std::make_unique<TKVXExprNodeSubquery>(lexer, query);
}

int64_t KVXSubqueryRuns() { return gRuns.load(); }
int64_t KVXSubqueryParses() { return gParses.load(); }
int64_t KVXSubqueryUses() { return gUses.load(); }
