// The statement processor: a run scans the text, makes and parses a statement for every command
// (the first failure stops the run before anything executes), then executes them in order,
// freeing each but the last as soon as it has run.
#include "engine/sql/statements/KVXSQLProcessor.h"
#include "engine/sql/plan/KVXPendingFill.h"

#include "engine/sql/expr/KVXExpression.h"
#include "engine/sql/statements/KVXKeptPlanTokens.h"
#include "engine/sql/statements/KVXKeptRerun.h"
#include "engine/sql/statements/KVXSQLCursorCommand.h"
#include "engine/sql/statements/KVXSQLData.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/tables/KVXBaseCursor.h"

#include <array>
#include <cstring>
#include <stdexcept>

// ---------------------------------------------------------------------------------------------
// Statements kept between runs

namespace {

// The most rows a plan's result may hold to be parked.
constexpr int64_t kMostParkedRows = 64;

// The plans this thread parked, in the order parked: a fixed table with nothing to destroy, so
// that a database component that goes after the thread's own objects at the program's end still
// finds it. A plan is not parked when it is full.
constexpr size_t kMostParkedPlans = 256;
struct TParkedPlans {
    std::array<TKVXParkedPlan*, kMostParkedPlans> Plans;
    size_t Count;
};
thread_local TParkedPlans threadParked{};

} // namespace

TKVXParkedPlan::TKVXParkedPlan(TKVXPreparedStatement& home) : home_(home) {
    TParkedPlans& parked = threadParked;
    if (parked.Count == kMostParkedPlans) throw std::length_error("parked plans");
    parked.Plans[parked.Count++] = this;
}

TKVXParkedPlan::~TKVXParkedPlan() {
    TParkedPlans& parked = threadParked;
    for (size_t i = parked.Count; i-- > 0;)
        if (parked.Plans[i] == this) {
            for (size_t j = i + 1; j < parked.Count; ++j) parked.Plans[j - 1] = parked.Plans[j];
            --parked.Count;
            break;
        }
}

void TKVXParkedPlan::DropAll() noexcept {
    TParkedPlans& parked = threadParked;
    while (parked.Count > 0) {
        TKVXParkedPlan* plan = parked.Plans[parked.Count - 1];
        if (plan->home_.Parked.get() != plan) {
            // (Not held where it was parked: whoever holds it lets it go.)
            --parked.Count;
            continue;
        }
        // Its destructor takes it out of the table.
        plan->home_.Parked.reset();
    }
}

size_t TKVXParkedPlan::Count() noexcept { return threadParked.Count; }

TKVXStatementCache::TKVXStatementCache() = default;
TKVXStatementCache::~TKVXStatementCache() = default;

std::shared_ptr<TKVXPreparedStatement> TKVXStatementCache::TakeEntry(Map::iterator found) {
    return MarkTaken(found) ? found->second.Statement : nullptr;
}

std::shared_ptr<TKVXPreparedStatement> TKVXStatementCache::Take(const std::string& key, Handle* handle) {
    const auto found = statements_.find(key);
    if (found == statements_.end()) {
        if (handle) *handle = Handle{};
        return nullptr;
    }
    if (handle) {
        handle->cache_ = this;
        handle->generation_ = generation_;
        handle->entry_ = found;
    }
    return TakeEntry(found);
}

std::shared_ptr<TKVXPreparedStatement> TKVXStatementCache::TakeAt(const std::string& key, Handle& handle) {
    // Entries are only ever erased, never moved: while nothing was erased since the handle was
    // set, its entry is the one of its key.
    if (handle.cache_ != this || handle.generation_ != generation_) return Take(key, &handle);
    return TakeEntry(handle.entry_);
}

std::shared_ptr<TKVXPreparedStatement> TKVXStatementCache::Find(const std::string& key, Handle& handle) {
    if (handle.cache_ == this && handle.generation_ == generation_) return handle.entry_->second.Statement;
    const auto found = statements_.find(key);
    if (found == statements_.end()) {
        handle = Handle{};
        return nullptr;
    }
    handle.cache_ = this;
    handle.generation_ = generation_;
    handle.entry_ = found;
    return found->second.Statement;
}

void TKVXStatementCache::Give(const std::string& key, std::shared_ptr<TKVXPreparedStatement> statement) {
    if (GiveBackLastTaken(statement.get())) return;
    if (const auto found = statements_.find(key); found != statements_.end()) {
        // Back from its run; a statement of another run of the same text is not kept beside it.
        if (found->second.Statement == statement) found->second.Busy = false;
        return;
    }
    // Past the bound the kept statements go all at once: the program's statements are far fewer.
    if (statements_.size() >= kStatements) {
        statements_.clear();
        lastTaken_ = statements_.end();
        generation_ = NextGeneration();
    }
    statements_.emplace(key, Kept{std::move(statement), false});
}

void TKVXStatementCache::Drop(const std::string& key, const TKVXPreparedStatement* statement) {
    const auto found = statements_.find(key);
    if (found != statements_.end() && found->second.Statement.get() == statement) {
        if (found == lastTaken_) lastTaken_ = statements_.end();
        statements_.erase(found);
        generation_ = NextGeneration();
    }
}

void TKVXStatementCache::Clear() {
    statements_.clear();
    lastTaken_ = statements_.end();
    generation_ = NextGeneration();
    Scans.Clear();
}

#include <typeinfo>

namespace {

// The last run's copy of a kept statement and what it came from, let go as a run that does not
// keep them in place lets them go first (no copy is lent out while one is kept in place).
[[gnu::noinline]] void LetLastRunGo(std::shared_ptr<TKVXPreparedStatement>& copiedFrom,
                                    std::vector<std::unique_ptr<TKVXSQLCommand>>& commands,
                                    std::shared_ptr<TKVXLexer>& lexer,
                                    std::shared_ptr<TKVXPreparedStatement>& previousFrom,
                                    std::unique_ptr<TKVXSQLCommand>& previous) {
    previousFrom = std::move(copiedFrom);
    if (previousFrom && commands.size() == 1 && !TKVXSQLProcessor::CopyEveryRun) previous = std::move(commands.back());
    commands.clear();
    lexer.reset();
}

// The parameter nodes of a tree.
void CollectParameters(TKVXExprNode* node, std::vector<TKVXExprNodeParam*>& found) {
    if (auto* parameter = dynamic_cast<TKVXExprNodeParam*>(node)) found.push_back(parameter);
    for (const auto& child : node->Children) CollectParameters(child.get(), found);
}

// An INSERT ... VALUES whose values are literals, NULL or parameters: its run reads the values
// and changes nothing of its parse.
bool CanRunAgain(TKVXSQLCommand& statement) {
    // An exact type test: INSERT has no kinds of its own, and a failed cross cast over the
    // statement classes costs more than the rest of this check. Type names that differ in their
    // first two bytes (a SELECT's from an INSERT's) are told apart here; the library's comparison,
    // a call, is asked only where those agree (UPDATE's and DELETE's among them).
    const char* const name = typeid(statement).name();
    const char* const insertName = typeid(TKVXSQLInsert).name();
    if (name != insertName) {
        if (name[0] != '*' && (name[0] != insertName[0] || name[1] != insertName[1])) return false;
        if (typeid(statement) != typeid(TKVXSQLInsert)) return false;
    }
    auto* insert = static_cast<TKVXSQLInsert*>(&statement);
    if (insert->SubSelect) return false;
    for (const auto& value : insert->Values)
        if (!value->Root || !value->Root->IsConstant() || value->Root->ChildCount() != 0) return false;
    return true;
}

} // namespace

bool TKVXSQLProcessor::ParkPlans = true;

TKVXSQLProcessor::TKVXSQLProcessor(TKVXQueryContext* query, const TKVXStatementTable& statements)
    : Query(query), statements_(statements) {}

TKVXSQLProcessor::~TKVXSQLProcessor() {
    commands_.clear();
    ForgetLent();
    lexer_.reset();
}

void TKVXSQLProcessor::ForgetLent() {
    if (!lentFrom_) return;
    for (auto& command : commands_) command.reset();
    commands_.clear();
    lentFrom_->Lent = false;
    lentFrom_.reset();
}

bool TKVXSQLProcessor::GiveRunShape(TKVXRunShape& shape) {
    if (!keyOfText_ || params_.Count() == 0) return false;
    // The buffer of the shape's last text is written over (a program hands the same few texts
    // over again and again).
    shape.Text.assign(sql_);
    shape.Params.Swap(params_);
    shape.Key.swap(key_);
    shape.Handle = handle_;
    shape.Filled = true;
    keyOfText_ = false;
    shapeKept_ = false;
    handle_ = {};
    // A value in a block of the engine's memory (a long text, a BLOB) is let go of: the shape
    // may outlive the engine's memory manager (it is kept per thread) and holds no large value
    // meanwhile. The key then no longer tells these parameters (a fill that leaves the value
    // null would keep its nullness), so it is not handed over: the next processor builds its
    // own. Values held in the value itself stay.
    bool letGo = false;
    for (int32_t i = 0; i < shape.Params.Count(); ++i) {
        TKVXSQLParam& p = shape.Params.At(i);
        if (p.OwnsBlock()) {
            p.Clear(p.BaseType);
            letGo = true;
        }
    }
    if (letGo) {
        shape.Key.clear();
        shape.Handle = {};
    }
    return true;
}

bool TKVXSQLProcessor::TakeRunShape(TKVXRunShape& shape) {
    if (!StartFromRunShape || !shape.Filled || keyOfText_ || params_.Count() != 0 || shape.Text != sql_) return false;
    params_.Swap(shape.Params);
    key_.swap(shape.Key);
    handle_ = shape.Handle;
    // An empty key is none (a key starts with the text, which is never empty).
    keyOfText_ = !key_.empty();
    shapeKept_ = false;
    shape.Filled = false;
    ++RunShapesTaken;
    return true;
}

std::unique_ptr<TKVXSQLCommand> TKVXSQLProcessor::GiveKeptPlan(std::shared_ptr<TKVXPreparedStatement>& from) {
    // Only a copy of a kept statement, run as the processor's last and kept with its plan: the
    // next processor's run of the same key takes it as a processor's next run takes its last.
    if (!ParkPlans || CopyEveryRun || RequestLive || !copiedFrom_ || copiedFrom_->Parked || lentFrom_ ||
        commands_.size() != 1 || !commands_.back() || typeid(*commands_.back()) != typeid(TKVXSQLUnion) ||
        !static_cast<const TKVXSQLUnion&>(*commands_.back()).HoldsKeptPlan())
        return nullptr;
    // A parked plan keeps its last rows until its next run: only a few (the program's look-ups).
    TKVXAO* plan = static_cast<TKVXSQLUnion&>(*commands_.back()).Plan();
    TKVXPlanTable* result = plan ? plan->ResultTable() : nullptr;
    if (!result || result->RecordCount() > kMostParkedRows) return nullptr;
    std::unique_ptr<TKVXSQLCommand> statement = std::move(commands_.back());
    commands_.clear();
    lexer_.reset();
    from = std::move(copiedFrom_);
    return statement;
}

std::shared_ptr<TKVXPreparedStatement> TKVXSQLProcessor::ParkedPlanOfRun() {
    if (!ParkPlans || CopyEveryRun || RequestLive || copiedFrom_ || !commands_.empty() || !Query ||
        TKVXStatementCache::Bypass)
        return nullptr;
    TKVXStatementCache* cache = Query->StatementCache();
    if (!cache) return nullptr;
    // The key the run will take (the run finds it standing when it reads it back).
    if (!shapeKept_ || !keyOfText_ || BuildKeyEveryRun || !TakeByHandle) PreparedKey();
    std::shared_ptr<TKVXPreparedStatement> prepared = cache->Find(key_, handle_);
    if (!prepared || !prepared->Parked || !prepared->Parked->Statement || !prepared->CopyEachRun) return nullptr;
    return prepared;
}

void TKVXSQLProcessor::TakeParkedPlan(std::shared_ptr<TKVXPreparedStatement> from,
                                      std::unique_ptr<TKVXSQLCommand> statement) {
    // As the processor's last run left it: the run copied from `from`, whose lexer it borrows.
    commands_.clear();
    lexer_ = from->Lexer;
    commands_.push_back(std::move(statement));
    copiedFrom_ = std::move(from);
    ++ParkedPlansTaken;
}

bool TKVXSQLProcessor::ReadyToLend(TKVXPreparedStatement& prepared) {
    if (CopyInsteadOfLending || prepared.Lent || prepared.LendRefused) return false;
    if (!prepared.Lendable && !prepared.Statement->CanBeLent()) {
        prepared.LendRefused = true;
        return false;
    }
    if (prepared.Lendable) {
        if (prepared.Lendable->RenewForRun(params_, Query)) return true;
        // The last run left what the next one cannot undo: a new copy is lent instead.
        prepared.Lendable.reset();
    }
    prepared.Lexer->Rebind(&params_);
    std::unique_ptr<TKVXSQLCommand> copy = prepared.Statement->CopyParse(*prepared.Lexer, Query);
    if (!copy || !copy->MakeLendable(*prepared.Lexer, params_)) {
        prepared.LendRefused = true;
        return false;
    }
    if (!copy->RenewForRun(params_, Query)) return false;
    prepared.Lendable = std::move(copy);
    return true;
}

TKVXCursor* TKVXSQLProcessor::Execute() {
    // Results of the process written in part are written whole first: this run's changes and
    // locks never meet them (KVXPendingFill.h).
    KVXPendingFills::CompleteAll();
    RowsAffected = 0;
    // The last run's copy of a kept statement, renewed in place when this run copies the same
    // one. Declared after what it was copied from, whose lexer it borrows, so it goes first.
    std::shared_ptr<TKVXPreparedStatement> previousFrom;
    std::unique_ptr<TKVXSQLCommand> previous;
    // The last run's copy, its source and lexer stay put until the cache is found to hand back
    // that source again (nothing looked at on the way there is theirs); else they go as below.
    bool keptInPlace = copiedFrom_ && !TKVXKeptRerun::ThroughGeneralPath && commands_.size() == 1 && commands_.back() &&
                       !CopyEveryRun && !lentFrom_;
    if (!keptInPlace) {
        previousFrom = std::move(copiedFrom_);
        if (previousFrom && commands_.size() == 1 && !CopyEveryRun) previous = std::move(commands_.back());
        commands_.clear();
        ForgetLent();
        lexer_.reset();
    }

    TKVXStatementCache* cache = nullptr;
    const std::string& key = key_;
    try {
        cache = Query && !TKVXStatementCache::Bypass ? Query->StatementCache() : nullptr;
        const bool shapeKept = shapeKept_;
        shapeKept_ = false;
        if (!cache) {
            keyOfText_ = false; // the parameters may change shape without a key being built
            if (keptInPlace) {
                keptInPlace = false;
                LetLastRunGo(copiedFrom_, commands_, lexer_, previousFrom, previous);
            }
        }
        if (cache) {
            // The filler saw every parameter keep its name and kind: the key of the last run stands,
            // and so does the place its statement was taken from while the cache erased nothing.
            if (!shapeKept || !keyOfText_ || BuildKeyEveryRun || !TakeByHandle) PreparedKey();
            else ++KeysTakenAsTheyStood;
            // The statement the copy left in place was made from, idle where the handle stands:
            // taken there and given back there, as TakeAt and Give take and give it.
            if (keptInPlace && TakeByHandle && !TKVXKeptRerun::TakeStatementOutOfCache && copiedFrom_->CopyEachRun &&
                copiedFrom_->LendRefused && cache->TakeInPlace(handle_, copiedFrom_.get())) {
                ++TKVXKeptRerun::StatementsTakenInPlace;
                ++TKVXKeptRerun::CopiesKeptInPlace;
                // The copy is renewed where it stands (gone where no copy was made).
                const bool copied = CopyOf(*cache, key, *copiedFrom_, commands_.back());
                cache->GiveInPlace(key, copiedFrom_);
                if (!copied) {
                    keptInPlace = false;
                    LetLastRunGo(copiedFrom_, commands_, lexer_, previousFrom, previous);
                }
            } else {
                std::shared_ptr<TKVXPreparedStatement> prepared =
                    TakeByHandle ? cache->TakeAt(key, handle_) : cache->Take(key);
                if (keptInPlace) {
                    if (prepared && prepared == copiedFrom_ && prepared->CopyEachRun && prepared->LendRefused) {
                        // As the general path below goes with it, the copy left in its place: not lent (refused
                        // once, never asked again), renewed or made anew from its source. (A failure lets the
                        // copy go below.)
                        ++TKVXKeptRerun::CopiesKeptInPlace;
                        if (std::unique_ptr<TKVXSQLCommand> copy =
                                CopyPrepared(*cache, key, std::move(prepared), std::move(commands_.back())))
                            commands_.back() = std::move(copy);
                        else
                            keptInPlace = false;
                    } else {
                        keptInPlace = false;
                    }
                    if (!keptInPlace) LetLastRunGo(copiedFrom_, commands_, lexer_, previousFrom, previous);
                }
                if (keptInPlace) {
                    // Run in place.
                } else if (prepared) {
                    if (prepared != previousFrom || !prepared->CopyEachRun) previous.reset();
                    if (!prepared->CopyEachRun) {
                        RunPrepared(*cache, key, std::move(prepared));
                        return nullptr;
                    }
                    bool lend = false;
                    try {
                        // (A statement found once not to be lent is not asked again.)
                        lend = !prepared->LendRefused && ReadyToLend(*prepared);
                    } catch (...) {
                        cache->Drop(key, prepared.get());
                        throw;
                    }
                    if (lend) {
                        // The kept parse itself runs (its statement has no result to hold on to); a
                        // run of the same text meanwhile (a trigger's, another query's) runs a copy.
                        previous.reset();
                        commands_.push_back(std::move(prepared->Lendable));
                        prepared->Lent = true;
                        lentFrom_ = prepared;
                        lexer_ = prepared->Lexer;
                        cache->Give(key, std::move(prepared));
                        TKVXSQLCommand& statement = *commands_.back();
                        statement.Execute(Query, true, RequestLive, ReadOnlyResult, nullptr, false);
                        RowsAffected += statement.RowsAffected;
                        // Taken back after a run that succeeded; one that failed is dropped (ForgetLent).
                        lentFrom_->Lendable = std::move(commands_.back());
                        commands_.clear();
                        lentFrom_->Lent = false;
                        lentFrom_.reset();
                        ++LentRuns;
                        return nullptr;
                    }
                    std::shared_ptr<TKVXPreparedStatement> from = prepared;
                    if (std::unique_ptr<TKVXSQLCommand> copy =
                            CopyPrepared(*cache, key, std::move(prepared), std::move(previous))) {
                        commands_.push_back(std::move(copy));
                        copiedFrom_ = std::move(from);
                    }
                }
            }
        }
    } catch (...) {
        // Gone as a run that does not keep them in place lets them go before anything here.
        if (keptInPlace) LetLastRunGo(copiedFrom_, commands_, lexer_, previousFrom, previous);
        throw;
    }
    previous.reset();
    // The last run's copy, made this run's where it stood: it runs alone, as the loop below runs
    // a text's one statement. Its source is kept to be copied at every run, which no statement
    // that can run again as it stands is (CanRunAgain), and the source is the parse copy kept.
    if (keptInPlace && !TKVXKeptRerun::CopyThroughGeneralLoop) {
        ++TKVXKeptRerun::CopiesRunAlone;
        RunStatement(*commands_.back(), KVXPendingFills::ResultReadByCursor());
        return ResultOfLast();
    }

    // A SELECT, UPDATE or DELETE is copied before its run consumes its parse; the copy is kept
    // once the run succeeds.
    std::unique_ptr<TKVXSQLCommand> parseCopy;
    if (commands_.empty()) {
        lexer_ = std::make_shared<TKVXLexer>(sql_, &params_, cache ? &cache->Scans : nullptr);
        if (lexer_->CommandCount() == 0) RaiseKVX(kKVXErrBlankSQL, std::string("Blank SQL command"));
        while (lexer_->LexerNextCommand()) commands_.push_back(MakeStatement());
        if (cache && commands_.size() == 1) parseCopy = commands_.back()->CopyParse(*lexer_, Query);
    }

    const size_t count = commands_.size();
    // The last statement's result is the reader's where a query opens on it (KVXPendingFill.h):
    // marked just before it runs, and unmarked after, whatever it is.
    const bool readerResult = KVXPendingFills::ResultReadByCursor();
    for (size_t i = 0; i < count; ++i) {
        RunStatement(*commands_[i], readerResult && i + 1 == count);
        if (i + 1 < count) commands_[i].reset();
    }
    if (cache && count == 1 && CanRunAgain(*commands_.back())) {
        KeepPrepared(*cache, key);
        return nullptr;
    }
    if (parseCopy) {
        auto prepared = std::make_shared<TKVXPreparedStatement>();
        prepared->Lexer = lexer_;
        prepared->Statement = std::move(parseCopy);
        prepared->CopyEachRun = true;
        cache->Give(key, std::move(prepared));
    }
    return ResultOfLast();
}

[[gnu::always_inline]] inline void TKVXSQLProcessor::RunStatement(TKVXSQLCommand& statement, bool readerResult) {
    const KVXPendingFills::TReaderStatementMark mark(readerResult ? &statement : nullptr);
    statement.Execute(Query, true, RequestLive, ReadOnlyResult, nullptr, false);
    RowsAffected += statement.RowsAffected;
}

[[gnu::always_inline]] inline TKVXCursor* TKVXSQLProcessor::ResultOfLast() {
    TKVXCursor* cursor = commands_.back()->GetResultCursor();
    if (cursor) cursor->First();
    return cursor;
}

std::unique_ptr<TKVXSQLCommand> TKVXSQLProcessor::MakeStatement() {
    TToken first;
    if (!lexer_->LexerCurrentToken(first)) RaiseKVX(kKVXErrBlankCommand, std::string("Blank SQL command"));

    auto raiseAt = [](int32_t code, const char* format, const TToken& token) {
        RaiseKVX(code, format, {token.Text, token.Line, token.Column});
    };
    auto raiseEnd = [&first](int32_t code) {
        RaiseKVX(code, "Unexpected end of SQL command found at line %d, column %d", {first.Line, first.Column});
    };
    const char* const kObjectType = "Object type keyword expected, but '%s' found at line %d, column %d";

    KVXStatementKind kind = KVXStatementKind::Select; // every other way out below raises
    TToken second;
    if (first.Kind == tktLeftParenthesis || TokenIsKeyword(first, kwSELECT)) {
        kind = KVXStatementKind::Select;
    } else if (first.Kind != tktReservedWord) {
        raiseAt(kKVXErrNotAKeyword, "SQL token expected, but '%s' found at line %d, column %d", first);
    } else {
        switch (first.Code) {
        case kwINSERT: kind = KVXStatementKind::Insert; break;
        case kwUPDATE: kind = KVXStatementKind::Update; break;
        case kwDELETE: kind = KVXStatementKind::Delete; break;
        case kwTRUNCATE: kind = KVXStatementKind::TruncateTable; break;
        case kwSTART: kind = KVXStatementKind::StartTransaction; break;
        case kwCOMMIT: kind = KVXStatementKind::Commit; break;
        case kwROLLBACK: kind = KVXStatementKind::Rollback; break;
        case kwCREATE:
            if (!lexer_->LexerNextToken(second)) raiseEnd(kKVXErrCreateEnd);
            if (TokenIsKeyword(second, kwTABLE)) kind = KVXStatementKind::CreateTable;
            else if (TokenIsKeyword(second, kwUNIQUE) || TokenIsKeyword(second, kwINDEX)) kind = KVXStatementKind::CreateIndex;
            else raiseAt(kKVXErrCreateObjectType, kObjectType, second);
            break;
        case kwDROP:
            if (!lexer_->LexerNextToken(second)) raiseEnd(kKVXErrDropEnd);
            if (TokenIsKeyword(second, kwTABLE)) kind = KVXStatementKind::DropTable;
            else if (TokenIsKeyword(second, kwINDEX)) kind = KVXStatementKind::DropIndex;
            else raiseAt(kKVXErrDropObjectType, kObjectType, second);
            break;
        case kwALTER:
            if (!lexer_->LexerNextToken(second)) raiseEnd(kKVXErrAlterEnd);
            if (TokenIsKeyword(second, kwTABLE)) kind = KVXStatementKind::AlterTable;
            else raiseAt(kKVXErrAlterObjectType, kObjectType, second);
            break;
        case kwRENAME:
            // RENAME TABLE t TO u and RENAME t TO u are the same statement.
            if (!lexer_->LexerNextToken(second)) raiseEnd(kKVXErrRenameEnd);
            if (TokenIsKeyword(second, kwTABLE)) lexer_->LexerNextToken(second);
            kind = KVXStatementKind::RenameTable;
            break;
        default:
            raiseAt(kKVXErrUnknownKeyword, "SQL token expected, but '%s' found at line %d, column %d", first);
        }
    }

    const KVXStatementMaker maker = statements_.Maker(kind);
    if (!maker)
        RaiseKVX(kKVXErrStatementNotSupported, "Statement %s is not supported at line %d, column %d",
                 {KVXStatementKindName(kind), first.Line, first.Column});
    std::unique_ptr<TKVXSQLCommand> statement = maker(*lexer_, Query);

    // A SELECT ends where its grammar ends: anything after it is an error of the command.
    TToken rest;
    if (kind == KVXStatementKind::Select && lexer_->LexerCurrentToken(rest))
        raiseAt(kKVXErrSelectLeftover, "End of SQL command expected, but '%s' found at line %d, column %d", rest);
    return statement;
}

bool TKVXSQLProcessor::KeyStillHolds() const {
    // The key is the text, then for every parameter '\0', its name, '\1', its base type and
    // 'n' or 'v': read back against the present parameters (the text is the one it was built
    // from while no new text was set).
    if (!keyOfText_) return false;
    size_t at = sql_.size();
    for (int32_t i = 0; i < params_.Count(); ++i) {
        const TKVXSQLParam& p = params_.At(i);
        const size_t nameSize = p.Name.size();
        if (key_.size() - at < nameSize + 4 || key_[at] != '\0' ||
            std::memcmp(key_.data() + at + 1, p.Name.data(), nameSize) != 0)
            return false;
        at += 1 + nameSize;
        if (key_[at] != '\1' || key_[at + 1] != static_cast<char>(p.BaseType) ||
            key_[at + 2] != (p.IsNull() ? 'n' : 'v'))
            return false;
        at += 3;
    }
    return at == key_.size();
}

const std::string& TKVXSQLProcessor::PreparedKey() {
    // Most runs bind parameters of the names and kinds of the run before: the key stands.
    if (BuildKeyEveryRun) {
        handle_ = {};
        // Piece by piece, as it was first built.
        key_.assign(sql_);
        for (int32_t i = 0; i < params_.Count(); ++i) {
            const TKVXSQLParam& p = params_.Items(i);
            key_ += '\0';
            key_ += p.Name;
            key_ += '\1';
            key_ += static_cast<char>(p.BaseType);
            key_ += p.IsNull() ? 'n' : 'v';
        }
        keyOfText_ = true;
        return key_;
    }
    if (KeyStillHolds()) return key_;
    handle_ = {};
    // Sized once and written in place (the buffer of the last run is mostly long enough).
    const int32_t count = params_.Count();
    size_t size = sql_.size();
    for (int32_t i = 0; i < count; ++i) size += params_.At(i).Name.size() + 4;
    key_.resize(size);
    char* out = key_.data();
    std::memcpy(out, sql_.data(), sql_.size());
    out += sql_.size();
    for (int32_t i = 0; i < count; ++i) {
        const TKVXSQLParam& p = params_.At(i);
        *out++ = '\0';
        std::memcpy(out, p.Name.data(), p.Name.size());
        out += p.Name.size();
        *out++ = '\1';
        *out++ = static_cast<char>(p.BaseType);
        *out++ = p.IsNull() ? 'n' : 'v';
    }
    keyOfText_ = true;
    return key_;
}

void TKVXSQLProcessor::KeepPrepared(TKVXStatementCache& cache, const std::string& key) {
    auto prepared = std::make_shared<TKVXPreparedStatement>();
    prepared->Statement = std::move(commands_.back());
    commands_.clear();
    prepared->Lexer = std::move(lexer_);
    prepared->SetUpFor = Query;
    for (const auto& value : static_cast<TKVXSQLInsert&>(*prepared->Statement).Values)
        CollectParameters(value->Root.get(), prepared->Parameters);
    // The same key means the same parameter names in the same order, so each node takes its
    // value from the same position at every run.
    for (TKVXExprNodeParam* parameter : prepared->Parameters) {
        const int32_t index = prepared->Lexer->BoundParameterIndex(parameter->Source.get());
        if (index < 0 || index >= params_.Count()) {
            prepared->ParameterIndexes.clear();
            break;
        }
        prepared->ParameterIndexes.push_back(index);
    }
    cache.Give(key, std::move(prepared));
}

std::unique_ptr<TKVXSQLCommand> TKVXSQLProcessor::CopyPrepared(TKVXStatementCache& cache, const std::string& key,
                                                               std::shared_ptr<TKVXPreparedStatement> prepared,
                                                               std::unique_ptr<TKVXSQLCommand> previous) {
    CopyOf(cache, key, *prepared, previous);
    cache.Give(key, std::move(prepared));
    return previous;
}

[[gnu::always_inline]] inline bool TKVXSQLProcessor::CopyOf(TKVXStatementCache& cache, const std::string& key,
                                                            TKVXPreparedStatement& prepared,
                                                            std::unique_ptr<TKVXSQLCommand>& slot) {
    // The same key means the same parameter names and kinds: the copy is the parse a fresh run
    // would make, its parameters taking the values bound now.
    try {
        // The tokens take this run's values before anything is parsed or copied from them. A
        // kept plan run again reads its values from the parameters and no token, so the tokens
        // may keep older values then: every use of the kept statement binds them again first.
        if (TKVXKeptPlanTokens::RebindEveryRun) prepared.Lexer->Rebind(&params_);
        // The last run's copy of the same statement is made that copy again where it can be
        // (a SELECT of plain tables); otherwise it goes and a new copy is made.
        const TKVXSQLCommand& statement = *prepared.Statement;
        TKVXSQLCommand* const last = slot.get();
        // (A plan is kept only for a result that is a copy of the rows, not a live one.)
        if (last && !RequestLive && typeid(*last) == typeid(TKVXSQLUnion) && typeid(statement) == typeid(TKVXSQLUnion) &&
            static_cast<TKVXSQLUnion&>(*last).ReuseKeptPlan(params_, Query)) {
            // The last run's copy runs again where it stands, its plan too, with this run's values.
            ++RenewedCopies;
        } else {
            std::unique_ptr<TKVXSQLCommand> previous = std::move(slot);
            if (!TKVXKeptPlanTokens::RebindEveryRun) prepared.Lexer->Rebind(&params_);
            if (previous && typeid(*previous) == typeid(TKVXSQLUnion) && typeid(statement) == typeid(TKVXSQLUnion) &&
                static_cast<TKVXSQLUnion&>(*previous).RenewParse(static_cast<const TKVXSQLUnion&>(statement),
                                                                 *prepared.Lexer, Query)) {
                slot = std::move(previous);
                ++RenewedCopies;
            } else {
                previous.reset();
                slot = statement.CopyParse(*prepared.Lexer, Query);
            }
        }
    } catch (...) {
        cache.Drop(key, &prepared);
        throw;
    }
    if (!slot) return false;
    if (lexer_ != prepared.Lexer) lexer_ = prepared.Lexer;
    return true;
}

void TKVXSQLProcessor::RunPrepared(TKVXStatementCache& cache, const std::string& key,
                                   std::shared_ptr<TKVXPreparedStatement> prepared) {
    // The same key means the same parameter names and kinds: the parse is the one a fresh run
    // would make, with the values read again.
    // A run that fails drops the statement: it may have stopped half way through its work.
    try {
        if (!prepared->Parameters.empty() && prepared->ParameterIndexes.size() == prepared->Parameters.size()) {
            // Straight from the parameters to the nodes: the run reads no token, so the tokens
            // keep the values of the run that made the statement.
            // The key holds every parameter of the run that kept the statement, so each index is
            // one of this run's parameters (checked all the same).
            const int32_t count = params_.Count();
            for (size_t i = 0; i < prepared->Parameters.size(); ++i) {
                const int32_t index = prepared->ParameterIndexes[i];
                prepared->Parameters[i]->Reread(index < count ? params_.At(index) : params_.Items(index));
            }
        } else {
            prepared->Lexer->Rebind(&params_);
            for (TKVXExprNodeParam* parameter : prepared->Parameters) parameter->Reread();
        }
        TKVXSQLCommand& statement = *prepared->Statement;
        statement.Query = Query;
        if (prepared->SetUpFor != Query) {
            prepared->SetUpFor = nullptr;
            for (const auto& value : static_cast<TKVXSQLInsert&>(statement).Values) KVXSetUpStatementExpression(*value, Query);
            prepared->SetUpFor = Query;
        }
        statement.Execute(Query, true, RequestLive, ReadOnlyResult, nullptr, false);
        RowsAffected += statement.RowsAffected;
    } catch (...) {
        cache.Drop(key, prepared.get());
        throw;
    }
    cache.Give(key, std::move(prepared));
}
