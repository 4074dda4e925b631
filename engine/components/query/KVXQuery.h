#pragma once
// The query component: the dataset that runs SQL text. It keeps the text and its named
// parameters (":name" markers, found by the framework's parameter parser whenever the text
// changes), hands both to a statement processor, and either opens on the result cursor of the
// text's last statement or runs the text without a result (ExecSQL). Nearly all database access
// of the program is such a query.
//
// States: unprepared and closed → Prepare (usage bit 1, a processor holding the text) →
// prepared → Open (runs the statements; prepares first when needed) → open → Close → prepared
// and closed. CloseDataSet, a change of the text and destruction close and unprepare. ExecSQL
// leaves the query as it found it.
//
// Invariants:
// - A processor exists exactly while the query is prepared; the result cursor the dataset reads
//   belongs to the processor's last statement, so the processor outlives every use of it.
// - Parameter values reach the processor afresh before every run, so a reopen runs with the
//   current values.
// - The result cursor's own record buffers are given back to it when the dataset lets go of it:
//   the statement that owns the cursor frees them, never the dataset.
// - The dataset's fields are the result cursor's visible fields (the statement's projection:
//   select-list order and names), never the whole result table's.
// - While an open runs its statements the attached database is silent (no questions, no wait
//   windows); its previous setting comes back also on failure.
#include "engine/components/dataset/KVXDataSet.h"
#include "engine/components/query/KVXQueryContext.h"
#include "platform/fw/DataSource.h"
#include "platform/fw/Params.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TKVXLocalSQLProcessor;
class TKVXSQLParam;
class TKVXQuery;

// Native codes of the query component.
constexpr int32_t kKVXErrPrepareOpenDataSet = 30141;
constexpr int32_t kKVXErrShortSQL = 30142;
constexpr int32_t kKVXErrNoSQLLines = 20034;

// The link to the master data source whose current record fills unbound parameters.
class TKVXQueryDataLink : public fw::TDetailDataLink {
public:
    explicit TKVXQueryDataLink(TKVXQuery& query) : query_(query) {}
    fw::TDataSet* GetDetailDataSet() override;
    std::string ClassName() const override { return "TKVXQueryDataLink"; }

protected:
    void ActiveChanged() override;
    void CheckBrowseMode() override;
    void RecordChanged(fw::TField* field) override;

private:
    TKVXQuery& query_;
};

class TKVXQuery : public TKVXDataSet {
public:
    explicit TKVXQuery(fw::TComponent* owner = nullptr);
    ~TKVXQuery() override;

    // The program makes a new query object for a call and lets it go after it: the block of a
    // query that went is kept (a few to a thread) for the next query made, instead of going back
    // to the heap only to be asked for again. A block of another size (a derived class) comes
    // from the heap and goes back to it.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size) noexcept;
    // Test switch: every query object is a block of its own from the heap and goes back to it.
    static inline bool BlockFromHeapEachTime = false;

    // ---- published properties ----------------------------------------------------------------
    fw::TDataSource* DataSource() const { return masterLink_.DataSource(); }
    // A source that leads back to this query: "Circular datalinks are not allowed".
    void SetDataSource(fw::TDataSource* source);
    bool ParamCheck = true;
    bool RequestLive = false;
    // Test switch: a run fills the processor's parameters through copies of the values (an
    // empty value moved in, each value copied out of its parameter), as it first did.
    static inline bool FillParamsThroughCopies = false;
    // Test switch: every value is cleared before its new value is written, also where the
    // processor's value already has the parameter's type (and is written over in place now).
    static inline bool FillParamsByClearing = false;
    // Test switch: false compares every parameter's name with the processor's at every run, as
    // before a run whose lists kept the names of the last fill took them as they stand.
    static inline bool KeepsFilledNames = true;
    // Test switch: every text is given to the parameter parser, also one whose parameters this
    // thread's queries were parsed for before (taken from then now).
    static inline bool ParseEveryText = false;
    // Test switch: a text given makes its parameters in a list of their own, which then takes
    // over the values of the parameters the query had (none, for a query given its first text)
    // and becomes the query's; and the processor joins the lines of the text again rather than
    // taking the text the text's change joined.
    static inline bool TextThroughSecondList = false;
    // The statement text; every change runs the text-change handler (see SetSQL for a whole
    // new text in one step).
    fw::TStringList& SQL() { return sql_; }
    const fw::TStringList& SQL() const { return sql_; }
    // Takes the lines of `lines` when they differ from the current text (compared exactly):
    // the query is closed and unprepared and the handler runs once.
    void SetSQL(const fw::TStrings& lines);
    // The same with the text split into lines.
    void SetSQLText(std::string_view text);
    fw::TParams& Params() { return params_; }
    // Takes over the values of the parameters of the same names.
    void SetParams(const fw::TParams& params) { params_.AssignValues(params); }

    // ---- operations --------------------------------------------------------------------------
    // The framework's lookup ("Parameter '%s' not found").
    fw::TParam* ParamByName(std::string_view name) const { return params_.ParamByName(name); }
    int32_t ParamCount() const { return params_.Count(); }
    // Usage bit 1 and the prepared state: a processor with the whole text.
    void Prepare();
    void UnPrepare();
    bool Prepared() const { return prepared_; }
    void SetPrepared(bool value);
    // Runs the text without a result.
    void ExecSQL();
    // While prepared, the processor's count of the last run; otherwise the count stored when the
    // query was last unprepared after a run without a result cursor; -1 when there is none.
    int32_t RowsAffected() const;
    // The text as the parameter parser returned it (markers replaced; not used for running).
    const std::string& Text() const { return text_ ? *text_ : NoText(); }
    // Whether the last run handed no cursor back.
    bool NoResult() const { return noResult_; }

    // ---- added and framework overrides -------------------------------------------------------
    void CloseDataSet() override;
    void SetUsageFlag(int32_t bit, bool on) override;
    TKVXCursor* CreateCursor() override;
    void DestroyCursor() override;
    bool IsQuery() const override { return true; }
    fw::TDataSource* GetDataSource() override { return DataSource(); }
    void GetDetailLinkFields(std::vector<fw::TField*>& masterFields, std::vector<fw::TField*>& detailFields) override;

    // ---- provider support --------------------------------------------------------------------
    void PSExecute() { ExecSQL(); }
    fw::TParams& PSGetParams() { return params_; }
    void PSSetParams(const fw::TParams& params);
    void PSSetCommandText(const std::string& text) {
        if (!text.empty()) SetSQLText(text);
    }

    std::string ClassName() const override { return "TKVXQuery"; }

protected:
    void InternalRefresh() override;

private:
    friend class TKVXQueryDataLink;

    // The SQL list's change notification.
    void QueryChanged();
    // Makes the processor with the text (step 3 of preparing).
    void MakeProcessor();
    // Runs the statements; with a result, the last statement's cursor (possibly null).
    TKVXCursor* Execute(bool withResult);
    // The processor's parameters take the values of the query's own.
    void FillProcessorParams();
    // One of them from the query's parameter.
    static void FillProcessorParam(TKVXSQLParam& value, const fw::TParam& param);
    // Closes and reopens the query for new master values.
    void RefreshParams();
    // On the processor's end: parks the plan its last run kept (see TKVXParkedPlan). Never raises.
    void ParkKeptPlan() noexcept;
    // Before the processor's first run: takes over the plan the last query of the text parked.
    void TakeParkedPlan();
    // Gives the result cursor its own buffers back.
    void ReturnResultBuffers();

    // Made with the query and kept in place: a query made for one statement allocates none of them.
    fw::TStringList sql_;
    fw::TParams params_;
    TKVXQueryDataLink masterLink_;
    // Its own, or one taken over with a plan that outlived its query (see TKVXParkedPlan); a
    // plan parked on query's end takes the query's with it and the query gets a new one.
    std::unique_ptr<TKVXComponentQueryContext> context_;
    // The query's own context while one taken over with a plan stands in for it (it never ran a
    // statement and holds no database): the one a plan parked next leaves the query with.
    std::unique_ptr<TKVXComponentQueryContext> spareContext_;
    std::unique_ptr<TKVXLocalSQLProcessor> processor_;
    // The processor's list the last fill left with the names of the query's own in their order,
    // and both counts of moves then (fw::TParams::NameMoves, TKVXSQLParams::ListMoves): while
    // they stay, neither list has changed its parameters or their names since.
    struct TFilledNames {
        const TKVXSQLParams* Target = nullptr;
        uint64_t NameMoves = 0;
        uint64_t ListMoves = 0;
    };
    TFilledNames filledNames_;
    bool prepared_ = false;
    bool noResult_ = true;
    // A run happened since the processor was made.
    bool ran_ = false;
    int32_t rowsAffected_ = -1;
    // Shared with the thread's memo of parsed texts where the text was parsed before (every new
    // query of a text given again holds the same one); null before any text.
    std::shared_ptr<const std::string> text_;
    static const std::string& NoText();
    // The lines of SQL joined when they last changed; it stands while joinedKept_ is set and the
    // list is not between BeginUpdate and EndUpdate (every change of the list outside an update
    // runs QueryChanged, which joins them again).
    std::string joined_;
    bool joinedKept_ = false;
    // The one line SetSQLText gives a list with no lines, while the list tells its change (empty
    // otherwise): the handler takes the text from it rather than joining the list.
    std::string_view givenLine_;
    // The result cursor's own record buffers while the dataset reads it.
    TKVXCursor* resultCursor_ = nullptr;
    uint8_t* resultCurrent_ = nullptr;
    uint8_t* resultOld_ = nullptr;
    bool resultKeptVisible_ = false;
};
