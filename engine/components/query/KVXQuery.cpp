// The query component: text and parameters, preparing, running with and without a result, the
// master link. See KVXQuery.h.
#include "engine/components/query/KVXQuery.h"
#include "engine/sql/plan/KVXPendingFill.h"

#include "engine/components/local/KVXLocalSession.h"
#include "engine/components/query/KVXParsedTextMemo.h"
#include "engine/components/query/KVXQueryTextJoin.h"
#include "engine/components/query/KVXQueryParamFill.h"
#include "engine/components/query/KVXSpareBlocks.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/values/KVXDataTypes.h"
#include "platform/fw/Fields.h"
#include "platform/fw/SameBytes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace {

// A colon written between two double quotes must not start a parameter: it is hidden from the
// parameter parser under this stand-in and given back afterwards.
constexpr std::string_view kQuotedColon = "\":\"";
constexpr std::string_view kCutColon = "\"<cut colon>\"";

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The text as written: the list's line break after the last line is not part of it.
size_t WrittenLength(const std::string& text) {
    size_t n = text.size();
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
    return n;
}

// The length of the list's text (every line with its line break) without joining it.
size_t TextLength(const fw::TStrings& lines) {
    size_t length = 0;
    for (int k = 0; k < lines.Count(); ++k) length += lines.Get(k).size() + 2;
    return length;
}

// The list's text as TStrings::Text gives it (every line with "\r\n"), made in one allocation of
// the size TextLength works out instead of growing line by line.
std::string JoinedText(const fw::TStrings& lines) {
    if (TKVXQueryTextJoin::ThroughList) return lines.Text();
    std::string text;
    text.reserve(TextLength(lines));
    for (int k = 0; k < lines.Count(); ++k) {
        text += lines.Get(k);
        text += "\r\n";
    }
    return text;
}

// The list's text as JoinedText gives it: for `given`, the one line SetSQLText gave the list just
// now (empty otherwise), made from that line and its line break.
std::string JoinedOrGiven(const fw::TStrings& lines, std::string_view given) {
    if (given.empty() || TKVXQueryTextJoin::ThroughList || lines.Count() != 1) return JoinedText(lines);
    std::string text;
    text.reserve(given.size() + 2);
    text.append(given);
    text.append("\r\n");
    return text;
}

// The base type of every field type that has one (-1: none). Made apart from its one use, so
// that the look-up itself stays a few instructions.
[[gnu::noinline]] std::array<int16_t, fw::kFieldTypeCount> MakeParamBaseTypes() {
    std::array<int16_t, fw::kFieldTypeCount> t{};
    for (int i = 0; i < fw::kFieldTypeCount; ++i) {
        try {
            t[static_cast<size_t>(i)] = FieldTypeToBaseType(FieldTypeFromVcl(static_cast<fw::TFieldType>(i)));
        } catch (...) {
            t[static_cast<size_t>(i)] = -1;
        }
    }
    return t;
}

// The engine's base type of a framework parameter type, worked out once per type (a type the
// engine has none for is asked every time, so that it raises where it did).
[[gnu::always_inline]] inline KVXBaseType ParamBaseType(fw::TFieldType type) {
    static const std::array<int16_t, fw::kFieldTypeCount> table = MakeParamBaseTypes();
    if (type < fw::kFieldTypeCount && table[type] >= 0) return static_cast<KVXBaseType>(table[type]);
    return FieldTypeToBaseType(FieldTypeFromVcl(type));
}

// The processor's value of a parameter that keeps its kind (see KVXQueryParamFill.h) given the
// parameter's new value where it stands: the value the general fill gives it, without the
// general fill's steps. False, with the value untouched, for any other parameter (a null before
// or after, an empty text, another type, a time or a BLOB, a value of a kind not written here).
bool RefillInPlace(TKVXSQLParam& value, const fw::TParam& param) {
    if (value.IsNull() || value.IsReference != 0) return false;
    const fw::TFieldType dataType = param.DataType();
    if (dataType == fw::ftUnknown || dataType == fw::ftTime || dataType == fw::ftBlob) return false;
    const fw::Variant& v = param.ValueRef();
    // The value is read where it stands (the readers' own answer for its type), or through the
    // general readers under the test switch.
    const bool copies = TKVXQueryParamFill::ReadThroughCopies;
    switch (v.VarType()) {
    case fw::varInteger: {
        if (value.BaseType != btInteger || value.Size != 4 || ParamBaseType(dataType) != btInteger) return false;
        const int64_t held = v.OrdinalValue();
        // An integer out of its type's range is left to the reader, which raises as before.
        const int32_t i = !copies && held >= INT32_MIN && held <= INT32_MAX ? static_cast<int32_t>(held) : v.AsInteger();
        std::memcpy(value.Buffer, &i, sizeof i);
        break;
    }
    case fw::varInt64: {
        if (value.BaseType != btLargeInt || value.Size != 8 || ParamBaseType(dataType) != btLargeInt) return false;
        const int64_t i = copies ? v.AsInt64() : v.OrdinalValue();
        std::memcpy(value.Buffer, &i, sizeof i);
        break;
    }
    case fw::varDouble: {
        if (value.BaseType != btFloat || value.Size != 8 || ParamBaseType(dataType) != btFloat) return false;
        const double d = copies ? v.AsDouble() : v.DoubleValue();
        std::memcpy(value.Buffer, &d, sizeof d);
        break;
    }
    case fw::varString: {
        if (value.BaseType != btString || ParamBaseType(dataType) != btString) return false;
        // An empty text is stored as null: the nullness changes, which the general fill notes.
        if (copies) {
            const std::string text = v.AsString();
            if (text.empty()) return false;
            value.VariantFromString(text);
            return true;
        }
        const std::string& text = *v.StringRef();
        if (text.empty()) return false;
        value.VariantFromString(text);
        return true;
    }
    default: return false;
    }
    value.NullFlag = 0;
    return true;
}

// Whether TKVXVariant::AssignVariant reads a value of this type without raising before its
// setter runs (an unsupported type raises first: the value must be cleared before that).
bool SetWithoutRaising(fw::TVarType type) {
    switch (type) {
    case fw::varSmallint:
    case fw::varInteger:
    case fw::varSingle:
    case fw::varDouble:
    case fw::varCurrency:
    case fw::varDate:
    case fw::varOleStr:
    case fw::varBoolean:
    case fw::varShortInt:
    case fw::varByte:
    case fw::varWord:
    case fw::varLongWord:
    case fw::varInt64: return true;
    default: return type >= 256 && type <= 287;
    }
}

// What the parameter parser makes of a text: the text it returns (the query's Text) and the
// names of the parameters it makes, in order. The parser's work depends on the text alone, so a
// text given to a query again (screens give their queries the same few texts again and again,
// most often to a new query each time) takes the names from here instead of being parsed anew.
struct TParsedText {
    std::shared_ptr<const std::string> Text;
    std::vector<std::string> Names;
    // What the last processor of the text left for the next one (made at the first hand-over).
    std::unique_ptr<TKVXRunShape> Shape;
};

// A key of a text read in a few places: its length and up to 32 evenly spread 8-byte words
// (texts of the same length and words still differ in the table's compare of the whole text).
struct TTextSampleHash {
    size_t operator()(std::string_view text) const noexcept {
        const size_t n = text.size();
        uint64_t h = n * 0x9E3779B97F4A7C15ull;
        if (n < 8) {
            for (const char c : text) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
            return static_cast<size_t>(h ^ (h >> 29));
        }
        const size_t steps = std::min<size_t>(32, n / 8);
        const size_t stride = (n - 8) / steps;
        for (size_t k = 0; k <= steps; ++k) {
            uint64_t w;
            std::memcpy(&w, text.data() + std::min(k * stride, n - 8), 8);
            h = (h ^ w) * 0x100000001B3ull;
            h ^= h >> 31;
        }
        return static_cast<size_t>(h);
    }
};

// The texts this thread's queries were parsed for last; emptied when it grows past its bound, so
// that a program running ever new texts keeps only a few.
class TParsedTexts {
public:
    TParsedText* Find(const std::string& sql) {
        // The texts met last are compared whole first: a text is mostly asked for again and
        // again, and comparing it costs less than hashing it and then comparing it.
        if (!TKVXParsedTextMemo::SearchEveryTime)
            for (const Met& met : met_)
                if (met.Entry && met.Text->size() == sql.size() &&
                    std::memcmp(met.Text->data(), sql.data(), sql.size()) == 0) {
                    ++TKVXParsedTextMemo::Hits;
                    return met.Entry;
                }
        const auto it = texts_.find(sql);
        if (it == texts_.end()) return nullptr;
        NoteMet(it->first, it->second);
        return &it->second;
    }
    void Keep(const std::string& sql, TParsedText parsed) {
        if (sql.size() > kLongestText) return;
        if (texts_.size() >= kTexts) {
            // The texts met go with the table: nothing points into it any longer.
            met_ = {};
            texts_.clear();
        }
        texts_.emplace(sql, std::move(parsed));
    }

private:
    static constexpr size_t kTexts = 64;
    static constexpr size_t kLongestText = 16384;
    std::unordered_map<std::string, TParsedText, TTextSampleHash, std::equal_to<>> texts_;
    // A text met in the table, by its key and entry there (which stay where they are until the
    // table is emptied: entries are never erased one by one).
    struct Met {
        const std::string* Text = nullptr;
        TParsedText* Entry = nullptr;
    };
    std::array<Met, 2> met_{};
    size_t nextMet_ = 0;

    void NoteMet(const std::string& text, TParsedText& entry) {
        for (const Met& met : met_)
            if (met.Entry == &entry) return;
        met_[nextMet_] = Met{&text, &entry};
        nextMet_ = (nextMet_ + 1) % met_.size();
    }
};

TParsedTexts& ThreadParsedTexts() {
    thread_local TParsedTexts texts;
    return texts;
}

// A processor about to go hands its parameters and key over to the next processor of its text
// (a text this thread's queries were parsed for). Never raises: a shape not handed over only
// leaves the next processor to start empty.
void HandOverRunShape(TKVXSQLProcessor& processor) noexcept {
    if (!TKVXSQLProcessor::StartFromRunShape) return;
    try {
        TParsedText* known = ThreadParsedTexts().Find(processor.SQL());
        if (!known) return;
        if (!known->Shape) known->Shape = std::make_unique<TKVXRunShape>();
        processor.GiveRunShape(*known->Shape);
    } catch (...) {
    }
}

// The block of the last parked plan's holder that went, kept for the next holder this thread
// makes: a program making a new query per statement parks a plan and takes one over at every
// call.
thread_local TKVXSpareBlocks<1> spareHolderBlock;

// A plan parked by a query that ended (see TKVXParkedPlan), with the query's context it is bound
// to, and what a query must share with the one that parked it to take it over.
class TParkedQueryPlan final : public TKVXParkedPlan {
public:
    static void* operator new(size_t size) {
        if (kKVXKeepSpareBlocks && size == sizeof(TParkedQueryPlan))
            if (void* block = spareHolderBlock.Take()) return block;
        return ::operator new(size);
    }
    static void operator delete(void* block, size_t size) noexcept {
        if (kKVXKeepSpareBlocks && size == sizeof(TParkedQueryPlan) && spareHolderBlock.Keep(block)) return;
        ::operator delete(block);
    }
    TParkedQueryPlan(TKVXPreparedStatement& home, TKVXQuery& query, TKVXDatabase& database)
        : TKVXParkedPlan(home), Database(&database), Owner(query.Owner()), SessionName(query.SessionName()),
          DatabaseName(query.DatabaseName()), InMemory(query.InMemory()) {}
    ~TParkedQueryPlan() override {
        // The plan first: its cursors and result table go back through the context.
        Statement.reset();
        Context.reset();
        for (uint8_t* buffer : Buffers) EngineMemoryManager().FreeNoThrow(buffer);
        if (Scratch) EngineMemoryManager().FreeNoThrow(Scratch);
    }

    // Whether `query` (its text's processor made, nothing run) may take the plan over: the same
    // database component, owner, session and database name, so that every name the plan
    // resolved resolves alike.
    bool Fits(TKVXQuery& query) const {
        return Context && Statement && query.Database() == Database && query.Owner() == Owner &&
               query.InMemory() == InMemory && query.DatabaseName() == DatabaseName &&
               query.SessionName() == SessionName;
    }

    std::unique_ptr<TKVXComponentQueryContext> Context;
    // The record buffers the query's dataset kept for its next open (of BufferSize bytes), for the
    // dataset of the query that takes the plan over: a new query per statement then allocates none.
    std::vector<uint8_t*> Buffers;
    uint8_t* Scratch = nullptr;
    int32_t BufferSize = 0;
    TKVXDatabase* const Database;
    fw::TComponent* const Owner;
    const std::string SessionName;
    const std::string DatabaseName;
    const bool InMemory;
};

} // namespace

// ---- master link ----------------------------------------------------------------------------

fw::TDataSet* TKVXQueryDataLink::GetDetailDataSet() { return &query_; }

void TKVXQueryDataLink::ActiveChanged() {
    if (Active() && query_.Active()) query_.RefreshParams();
}

void TKVXQueryDataLink::RecordChanged(fw::TField* field) {
    if (field == nullptr && query_.Active()) query_.RefreshParams();
}

void TKVXQueryDataLink::CheckBrowseMode() {
    if (query_.Active()) query_.CheckBrowseMode();
}

// ---- construction ---------------------------------------------------------------------------

namespace {

// The blocks of query objects that went, kept for the next ones this thread makes.
thread_local TKVXSpareBlocks<4> spareQueryBlocks;

} // namespace

void* TKVXQuery::operator new(size_t size) {
    if (kKVXKeepSpareBlocks && size == sizeof(TKVXQuery) && !BlockFromHeapEachTime)
        if (void* block = spareQueryBlocks.Take()) return block;
    return ::operator new(size);
}

void TKVXQuery::operator delete(void* block, size_t size) noexcept {
    if (kKVXKeepSpareBlocks && size == sizeof(TKVXQuery) && !BlockFromHeapEachTime && spareQueryBlocks.Keep(block))
        return;
    ::operator delete(block);
}

TKVXQuery::TKVXQuery(fw::TComponent* owner)
    : TKVXDataSet(owner), params_(this), masterLink_(*this),
      context_(std::make_unique<TKVXComponentQueryContext>(*this)) {
    sql_.OnChange = [this](fw::TObject*) { QueryChanged(); };
}

TKVXQuery::~TKVXQuery() {
    try {
        CloseDataSet();
    } catch (...) {
        // Destruction goes on; the processor and the cursors go with the members.
    }
    sql_.OnChange = nullptr;
    processor_.reset();
    context_->ReleaseDatabases();
    masterLink_.SetDataSource(nullptr);
}

// ---- properties -----------------------------------------------------------------------------

void TKVXQuery::SetDataSource(fw::TDataSource* source) {
    if (source && IsLinkedTo(source)) fw::DatabaseError(fw::msg::SCircularDataLink, this);
    masterLink_.SetDataSource(source);
}

void TKVXQuery::SetSQL(const fw::TStrings& lines) {
    // Texts of other lengths differ without being joined.
    if (TextLength(sql_) == TextLength(lines) && JoinedText(sql_) == JoinedText(lines)) return;
    CloseDataSet();
    sql_.BeginUpdate();
    try {
        sql_.Assign(&lines);
    } catch (...) {
        sql_.EndUpdate();
        throw;
    }
    sql_.EndUpdate();
}

void TKVXQuery::SetSQLText(std::string_view text) {
    if (sql_.Count() == 0 && !text.empty()) {
        // A first text: it makes at least one line, so it differs from the empty one, and the
        // list takes its lines directly, as SetSQL would take them from a list of them.
        CloseDataSet();
        sql_.BeginUpdate();
        try {
            sql_.SetText(text);
        } catch (...) {
            sql_.EndUpdate();
            throw;
        }
        // A text of one line is the list's one line: the change handler joins it without asking
        // the list (see givenLine_).
        const bool oneLine = std::memchr(text.data(), '\n', text.size()) == nullptr &&
                             std::memchr(text.data(), '\r', text.size()) == nullptr;
        if (oneLine) givenLine_ = text;
        try {
            sql_.EndUpdate();
        } catch (...) {
            givenLine_ = {};
            throw;
        }
        givenLine_ = {};
        return;
    }
    fw::TStringList lines;
    lines.SetText(text);
    SetSQL(lines);
}

const std::string& TKVXQuery::NoText() {
    static const std::string none;
    return none;
}

void TKVXQuery::QueryChanged() {
    joinedKept_ = false;
    if (IsLoading()) {
        fw::TParams scratch;
        text_ = std::make_shared<const std::string>(scratch.ParseSQL(JoinedText(sql_), false));
        return;
    }
    CloseDataSet();
    if (ParamCheck || IsDesigning()) {
        std::string sql = JoinedOrGiven(sql_, std::exchange(givenLine_, std::string_view()));
        const TParsedText* known = ParseEveryText ? nullptr : ThreadParsedTexts().Find(sql);
        if (known && !TextThroughSecondList && params_.Count() == 0) {
            // No values to take over: the parameters are made in the query's own list, as the
            // list of their own would have become it.
            text_ = known->Text;
            params_.MakeParsedParams(known->Names);
            joined_ = std::move(sql);
            joinedKept_ = true;
            DataEvent(fw::dePropertyChange, 0);
            return;
        }
        fw::TParams fresh(this);
        if (known) {
            text_ = known->Text;
            fresh.MakeParsedParams(known->Names);
        } else {
            std::string parsed = fresh.ParseSQL(ReplaceAll(sql, kQuotedColon, kCutColon), true);
            text_ = std::make_shared<const std::string>(ReplaceAll(std::move(parsed), kCutColon, kQuotedColon));
            if (!ParseEveryText) {
                TParsedText kept{text_, {}, nullptr};
                kept.Names.reserve(static_cast<size_t>(fresh.Count()));
                for (int i = 0; i < fresh.Count(); ++i) kept.Names.push_back(fresh.Items(i)->Name());
                ThreadParsedTexts().Keep(sql, std::move(kept));
            }
        }
        fresh.AssignValues(params_);
        // The parsed parameters, with the values kept, become the query's own.
        params_.TakeParams(fresh);
        joined_ = std::move(sql);
    } else {
        joined_ = JoinedText(sql_);
        text_ = std::make_shared<const std::string>(joined_);
    }
    joinedKept_ = !TextThroughSecondList;
    DataEvent(fw::dePropertyChange, 0);
}

// ---- preparing ------------------------------------------------------------------------------

void TKVXQuery::Prepare() {
    const bool wasSet = (UsageFlags() & (1u << kubPreparedQuery)) != 0;
    SetUsageFlag(kubPreparedQuery, true);
    try {
        SetPrepared(true);
    } catch (...) {
        // A text that cannot be prepared leaves the database as unattached as it found it.
        if (!wasSet) SetUsageFlag(kubPreparedQuery, false);
        throw;
    }
}

void TKVXQuery::UnPrepare() {
    SetPrepared(false);
    SetUsageFlag(kubPreparedQuery, false);
}

void TKVXQuery::SetPrepared(bool value) {
    if (cursor_) {
        if (value) RaiseKVX(kKVXErrPrepareOpenDataSet, std::string("Cannot perform this operation on an open dataset"));
        // The result cursor goes with the processor: the dataset lets go of it first, so that it
        // never reads a cursor that was freed under it.
        Close();
    }
    if (prepared_ == value) return;
    if (value) {
        MakeProcessor();
    } else {
        if (noResult_ && processor_ && ran_) rowsAffected_ = static_cast<int32_t>(processor_->RowsAffected);
        if (processor_) {
            ParkKeptPlan();
            HandOverRunShape(*processor_);
        }
        processor_.reset();
        context_->ReleaseDatabases();
    }
    prepared_ = value;
}

void TKVXQuery::MakeProcessor() {
    rowsAffected_ = -1;
    noResult_ = true;
    ran_ = false;
    std::string text = joinedKept_ && sql_.UpdateCount() == 0 ? joined_ : JoinedText(sql_);
    if (WrittenLength(text) < 2) RaiseKVX(kKVXErrShortSQL, std::string("No SQL statement available"));
    processor_ = std::make_unique<TKVXLocalSQLProcessor>(context_.get(), RequestLive, InMemory(), std::move(text));
    // A text run before in this thread: the new processor starts from what the last one of the
    // text left (its parameters of the same names, filled afresh before every run). A query
    // without parameters fills none, so it takes none.
    if (TKVXSQLProcessor::StartFromRunShape && params_.Count() > 0) {
        if (TParsedText* known = ThreadParsedTexts().Find(processor_->SQL()); known && known->Shape)
            processor_->TakeRunShape(*known->Shape);
    }
}

void TKVXQuery::ParkKeptPlan() noexcept {
    if (!TKVXSQLProcessor::ParkPlans || !ran_ || RequestLive) return;
    TKVXDatabase* database = Database();
    if (!database || !database->Connected() || database->IsDestroying()) return;
    try {
        std::shared_ptr<TKVXPreparedStatement> from;
        std::unique_ptr<TKVXSQLCommand> statement = processor_->GiveKeptPlan(from);
        if (!statement) return;
        // (Should this fail, the plan goes here, bound to the query's context as before.) The
        // query's own context, set aside while the plan's stood in for it, is as new.
        std::unique_ptr<TKVXComponentQueryContext> fresh =
            spareContext_ ? std::move(spareContext_) : std::make_unique<TKVXComponentQueryContext>(*this);
        // The other databases opened for the plan (its result table's) are let go of as when the
        // query unprepares; one that would close then takes the plan with it, as before: the
        // plan goes first.
        if (!context_->ReleaseClosesNothing()) {
            spareContext_ = std::move(fresh);
            return;
        }
        context_->ReleaseDatabases();
        auto holder = std::make_unique<TParkedQueryPlan>(*from, *this, *database);
        holder->Statement = std::move(statement);
        holder->Context = std::move(context_);
        context_ = std::move(fresh);
        holder->Context->Park();
        GiveSpareBuffers(holder->Buffers, holder->Scratch, holder->BufferSize);
        from->Parked = std::move(holder);
    } catch (...) {
        // The plan goes with the processor, as it did before plans were parked.
    }
}

void TKVXQuery::TakeParkedPlan() {
    // (Most texts run by a new query are no SELECT whose plan was parked: no key is looked up
    // while this thread holds none.)
    if (!TKVXSQLProcessor::ParkPlans || TKVXParkedPlan::Count() == 0 || RequestLive || context_->HoldsDatabases())
        return;
    std::shared_ptr<TKVXPreparedStatement> from = processor_->ParkedPlanOfRun();
    if (!from || typeid(*from->Parked) != typeid(TParkedQueryPlan)) return;
    auto& parked = static_cast<TParkedQueryPlan&>(*from->Parked);
    if (!parked.Fits(*this)) return;
    // The plan's context becomes this query's; the processor runs against it.
    std::unique_ptr<TKVXParkedPlan> taken = std::move(from->Parked);
    std::unique_ptr<TKVXComponentQueryContext> context = std::move(parked.Context);
    std::unique_ptr<TKVXSQLCommand> statement = std::move(parked.Statement);
    TakeSpareBuffers(parked.Buffers, parked.Scratch, parked.BufferSize);
    taken.reset();
    context->Adopt(*this);
    // The query's own context (checked above to hold no database) waits for the next plan parked.
    if (!spareContext_) spareContext_ = std::move(context_);
    context_ = std::move(context);
    processor_->Query = context_.get();
    processor_->TakeParkedPlan(std::move(from), std::move(statement));
}

int32_t TKVXQuery::RowsAffected() const {
    if (prepared_ && processor_) return ran_ ? static_cast<int32_t>(processor_->RowsAffected) : -1;
    return rowsAffected_;
}

// ---- running --------------------------------------------------------------------------------

void TKVXQuery::FillProcessorParams() {
    if (params_.Count() == 0) return;
    TKVXSQLParams& target = processor_->Params();
    // Whether every parameter keeps the name, base type and nullness of the run before: the
    // processor's cache key then stands as it is.
    bool shapeKept = target.Count() == params_.Count();
    // The processor's parameters of the last run are filled again in place: same names, new values.
    if (target.Count() != params_.Count()) target.Resize(params_.Count());
    const bool inPlace = !FillParamsThroughCopies && !FillParamsByClearing && !TKVXQueryParamFill::EveryParamInFull;
    // The names the last fill wrote stand where no list changed since.
    const bool namesStand = KeepsFilledNames && filledNames_.Target == &target &&
                            filledNames_.NameMoves == fw::TParams::NameMoves.Now() &&
                            filledNames_.ListMoves == TKVXSQLParams::ListMoves.Now();
    if (!namesStand) filledNames_.Target = nullptr;
    try {
        for (int i = 0; i < params_.Count(); ++i) {
            const fw::TParam* p = params_.Items(i);
            TKVXSQLParam& value = target.At(i);
            if (!namesStand && !fw::SameBytes(value.Name, p->Name())) {
                value.Name = p->Name();
                shapeKept = false;
            }
            // Its type and nullness are kept: the shape stands as far as this parameter goes.
            if (inPlace && RefillInPlace(value, *p)) {
                ++TKVXQueryParamFill::WrittenInPlace;
                continue;
            }
            const KVXBaseType typeBefore = value.BaseType;
            const bool nullBefore = value.IsNull();
            FillProcessorParam(value, *p);
            if (value.BaseType != typeBefore || value.IsNull() != nullBefore) shapeKept = false;
        }
    } catch (...) {
        // Left half filled: what the last run's key was built from is gone.
        processor_->ForgetKey();
        throw;
    }
    // (Filling values moves no name: a note that stood stands.)
    if (!namesStand)
        filledNames_ = {&target, fw::TParams::NameMoves.Now(), TKVXSQLParams::ListMoves.Now()};
    if (shapeKept) processor_->NoteParamsShapeKept();
}

void TKVXQuery::FillProcessorParam(TKVXSQLParam& value, const fw::TParam& param) {
    const fw::TParam* p = &param;
    if (FillParamsThroughCopies) {
        static_cast<TKVXVariant&>(value) = TKVXVariant();
        if (p->DataType() == fw::ftUnknown) return;
        value.SetNull(ParamBaseType(p->DataType()));
    } else if (FillParamsByClearing) {
        // The state an empty value made null of the parameter's type has, without making
        // and moving an empty value first.
        value.Clear(btNone);
        if (p->DataType() == fw::ftUnknown) return;
        value.Clear(ParamBaseType(p->DataType()));
    } else if (p->DataType() == fw::ftUnknown) {
        value.Clear(btNone);
        return;
    } else {
        const KVXBaseType type = ParamBaseType(p->DataType());
        // A value of the last run of the same type is written over as it stands: the typed
        // setters give a cleared value and a value of its own type the same contents (a
        // fixed-size value in place; texts and conversions clear first themselves). A null,
        // a BLOB or a time is set up from a cleared value as before.
        const fw::TFieldType dataType = p->DataType();
        if (value.BaseType != type || p->IsNull() || dataType == fw::ftBlob || dataType == fw::ftTime ||
            !SetWithoutRaising(p->ValueRef().VarType()))
            value.Clear(type);
    }
    if (p->IsNull()) return;
    switch (p->DataType()) {
    case fw::ftTime: value.SetTimeFromDateTime(p->AsDateTime()); break;
    case fw::ftBlob: {
        // An empty BLOB is stored as no value at all: it stays the null set above.
        const std::string bytes = p->AsBlob();
        if (!bytes.empty()) value.SetBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), btBlob, true);
        break;
    }
    default:
        if (FillParamsThroughCopies) value.AssignVariant(p->Value());
        else value.AssignVariant(p->ValueRef());
        break;
    }
}

TKVXCursor* TKVXQuery::Execute(bool withResult) {
    if (sql_.Count() == 0) RaiseKVX(kKVXErrNoSQLLines, std::string("No SQL statement available"));
    if (!prepared_) {
        MakeProcessor();
        prepared_ = true;
    }
    if (fw::TDataSource* source = DataSource()) {
        if (fw::TDataSet* master = source->DataSet()) {
            for (int i = 0; i < params_.Count(); ++i) {
                fw::TParam* p = params_.Items(i);
                if (p->Bound()) continue;
                fw::TField* field = master->FieldByName(p->Name());
                p->AssignFieldValue(field, field->Value());
                p->SetBound(false);
            }
        }
    }
    FillProcessorParams();
    if (!ran_) TakeParkedPlan();
    ran_ = true;
    TKVXCursor* cursor = nullptr;
    if (withResult) {
        // The last run's rows not yet written go with it; this run's result is read through the
        // cursor handed over, so it may come with its first rows only (KVXPendingFill.h).
        if (resultCursor_) KVXPendingFills::DropFor(resultCursor_);
        const KVXPendingFills::TCursorReadScope readByCursor;
        cursor = processor_->Execute();
        if (cursor) {
            SetHandedOverCursor(cursor);
            SetReadOnly(processor_->ReadOnlyResult || (Database() && Database()->ReadOnly()));
        }
    } else {
        processor_->Open();
    }
    noResult_ = cursor == nullptr;
    return cursor;
}

TKVXCursor* TKVXQuery::CreateCursor() {
    TKVXDatabase* database = Database();
    if (!database) RaiseKVX(20001, "Error creating table handle");
    const bool silent = database->SilentMode;
    database->SilentMode = true;
    TKVXCursor* cursor = nullptr;
    try {
        cursor = handedOver_ ? handedOver_ : Execute(true);
    } catch (...) {
        database->SilentMode = silent;
        throw;
    }
    database->SilentMode = silent;
    if (cursor && cursor != resultCursor_) {
        if (resultCursor_) ReturnResultBuffers();
        resultCursor_ = cursor;
        resultCurrent_ = cursor->CurrentRecord;
        resultOld_ = cursor->OldRecord;
        resultKeptVisible_ = cursor->KeepVisibleFields;
        // The result's columns are the statement's projection of its table (select-list order,
        // aliases): the dataset's field definitions must come from it, not from the table.
        cursor->KeepVisibleFields = true;
    }
    return cursor;
}

void TKVXQuery::ReturnResultBuffers() {
    if (!resultCursor_) return;
    resultCursor_->CurrentRecord = resultCurrent_;
    resultCursor_->OldRecord = resultOld_;
    resultCursor_->KeepVisibleFields = resultKeptVisible_;
    resultCursor_ = nullptr;
    resultCurrent_ = nullptr;
    resultOld_ = nullptr;
}

void TKVXQuery::DestroyCursor() {
    // Closing gives up the result's rows not yet written, and the read locks held for them.
    if (resultCursor_) KVXPendingFills::DropFor(resultCursor_);
    ReturnResultBuffers();
    TKVXDataSet::DestroyCursor();
}

void TKVXQuery::ExecSQL() {
    CheckInactive();
    SetUsageFlag(kubExecutingQuery, true);
    try {
        Execute(false);
    } catch (...) {
        SetUsageFlag(kubExecutingQuery, false);
        throw;
    }
    SetUsageFlag(kubExecutingQuery, false);
}

void TKVXQuery::SetUsageFlag(int32_t bit, bool on) {
    // Beside other bits (a prepared query's open and close): the query stays prepared. Answered
    // before the general steps set up their frame.
    if (SetUsageBitBeside(bit, on)) return;
    [this, bit, on]() __attribute__((noinline)) {
        const auto mask = static_cast<uint16_t>(1u << bit);
        if (!on && (UsageFlags() & mask) != 0 && (UsageFlags() & ~mask) == 0) SetPrepared(false);
        TKVXDataSet::SetUsageFlag(bit, on);
    }();
}

void TKVXQuery::CloseDataSet() {
    // Neither open nor prepared nor marked prepared (a query just made, or one given its text
    // again): the close and the unprepare would find nothing to do.
    if (!IsLoading() && !Active() && !prepared_ && (UsageFlags() & (1u << kubPreparedQuery)) == 0) return;
    Close();
    UnPrepare();
}

void TKVXQuery::InternalRefresh() {
    if (!Active()) return;
    if (ReadOnly()) {
        Close();
        Open();
        // The reopen read ahead as far as the linked controls show rows, leaving the cursor on
        // the last row read; the refresh goes on from the row the dataset shows as current,
        // which is the first.
        UpdateCursorPos();
    } else {
        TKVXDataSet::InternalRefresh();
    }
}

void TKVXQuery::RefreshParams() {
    DisableControls();
    try {
        fw::TDataSource* source = DataSource();
        fw::TDataSet* master = source ? source->DataSet() : nullptr;
        if (master && master->Active() && master->State() != fw::dsSetKey) {
            Close();
            Open();
        }
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
}

void TKVXQuery::GetDetailLinkFields(std::vector<fw::TField*>& masterFields, std::vector<fw::TField*>& detailFields) {
    masterFields.clear();
    detailFields.clear();
    fw::TDataSource* source = DataSource();
    fw::TDataSet* master = source ? source->DataSet() : nullptr;
    if (!master) return;
    for (int i = 0; i < params_.Count(); ++i) {
        const std::string& name = params_.Items(i)->Name();
        fw::TField* field = master->FindField(name);
        if (!field) continue;
        masterFields.push_back(field);
        if (fw::TField* own = FindField(name)) detailFields.push_back(own);
    }
}

void TKVXQuery::PSSetParams(const fw::TParams& params) {
    if (params.Count() != 0) params_.Assign(&params);
    Close();
}
