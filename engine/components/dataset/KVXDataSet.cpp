// The engine dataset: usage flags, record buffers and bookmarks, field data, editing through the
// cursor, filters, Locate and Lookup. See KVXDataSet.h.
#include "engine/components/dataset/KVXDataSet.h"

#include "engine/components/dataset/KVXKeptShape.h"
#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/session/KVXSession.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "engine/storage/tables/KVXBaseEngineFields.h"
#include "engine/storage/tables/KVXBaseEngineRecords.h"
#include "engine/storage/tables/KVXBaseSession.h"
#include "platform/fw/DateTime.h"
#include "platform/fw/Fields.h"
#include "platform/fw/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>
#include <vector>

namespace {

constexpr const char* kNilPointer = "Nil pointer occured";
constexpr int32_t kIdSize = KVXRecordId::Size;

// A saved cursor position given back at the end of a scope, with the buffer the cursor was
// working on.
class SavedPosition {
public:
    explicit SavedPosition(TKVXCursor& cursor)
        : cursor_(cursor), saved_(cursor.SavePosition()), record_(cursor.CurrentRecord) {}
    ~SavedPosition() {
        cursor_.RestorePosition(saved_);
        cursor_.FreePosition(saved_);
        cursor_.CurrentRecord = record_;
    }
    SavedPosition(const SavedPosition&) = delete;
    SavedPosition& operator=(const SavedPosition&) = delete;

private:
    TKVXCursor& cursor_;
    uint8_t* saved_;
    uint8_t* record_;
};

// Framework date-time (milliseconds since day 0) to the engine's date and time pair and back.
KVXTimeStamp MSecsToPair(double msecs) {
    const fw::TTimeStamp ts = fw::MSecsToTimeStamp(msecs);
    return KVXTimeStamp{ts.Date, ts.Time};
}

double PairToMSecs(const KVXTimeStamp& pair) {
    fw::TTimeStamp ts;
    ts.Date = pair.Date;
    ts.Time = pair.Time;
    return fw::TimeStampToMSecs(ts);
}

std::string ResultMessageOf(const TKVXCursor& cursor) {
    const auto* local = dynamic_cast<const TKVXLocalCursor*>(&cursor);
    return local ? local->ResultMessage : std::string();
}

} // namespace

namespace {

// The engine and extended field definitions the last dataset this thread let go of had kept for
// its next open, with the generation of shown fields they were made from (or found the same as):
// a generation never changes, so they are what the next dataset opened on it would make.
class TThreadSpareDefs {
public:
    // Whether they were made from `generation`.
    bool Fits(uint64_t generation) const noexcept { return generation_ != 0 && generation_ == generation; }
    // Trades them for the lists given (which must be empty).
    void GiveInto(std::unique_ptr<TKVXFieldDefs>& engine, TKVXAdvFieldDefs& adv) noexcept {
        std::swap(engine, engine_);
        adv.Swap(adv_);
        generation_ = 0;
    }
    // Takes the lists given (made from `generation`) in trade for those it held, which are cleared.
    void Keep(std::unique_ptr<TKVXFieldDefs>& engine, TKVXAdvFieldDefs& adv, uint64_t generation) {
        generation_ = 0;
        if (engine_) engine_->Clear();
        adv_.Clear();
        std::swap(engine, engine_);
        adv.Swap(adv_);
        generation_ = engine_ ? generation : 0;
    }

private:
    std::unique_ptr<TKVXFieldDefs> engine_;
    TKVXAdvFieldDefs adv_;
    uint64_t generation_ = 0;
};

TThreadSpareDefs& ThreadSpareDefs() {
    thread_local TThreadSpareDefs defs;
    return defs;
}

// Empty engine definition lists of datasets that went, for the next datasets this thread makes
// (a few at most): a program making a new query per statement makes two such lists every time.
class TThreadEmptyDefs {
public:
    std::unique_ptr<TKVXFieldDefs> Take() {
        if (lists_.empty()) return std::make_unique<TKVXFieldDefs>();
        std::unique_ptr<TKVXFieldDefs> list = std::move(lists_.back());
        lists_.pop_back();
        return list;
    }
    // Takes `list` where it is as a new one is (empty, never loaded) and there is room for it.
    void Keep(std::unique_ptr<TKVXFieldDefs>& list) noexcept {
        if (!list || list->Count() != 0 || list->LoadedCount != 0 || lists_.size() >= kMostLists) return;
        try {
            if (lists_.capacity() < kMostLists) lists_.reserve(kMostLists);
        } catch (...) {
            return;
        }
        lists_.push_back(std::move(list));
    }

private:
    static constexpr size_t kMostLists = 4;
    std::vector<std::unique_ptr<TKVXFieldDefs>> lists_;
};

TThreadEmptyDefs& ThreadEmptyDefs() {
    thread_local TThreadEmptyDefs lists;
    return lists;
}

} // namespace

TKVXDataSet::TKVXDataSet(fw::TComponent* owner)
    : fw::TDataSet(owner), indexDefs_(this), engineFieldDefs_(ThreadEmptyDefs().Take()),
      keptEngineFieldDefs_(ThreadEmptyDefs().Take()) {}

TKVXDataSet::~TKVXDataSet() {
    CloseOnDestroy();
    FreeEditCopy();
    FreeKeyBuffers();
    // The definitions kept for the next open (nobody was handed them since they were made) go to
    // the next dataset this thread opens on their generation of shown fields: those the close
    // left standing from where they stand (putting them aside first would only trade the lists'
    // places).
    if (keptDefs_ && keptShownGeneration_ != 0 && !KeptDefsGoWithDataSet && !fw::TDataSet::FreshOpens &&
        TKVXCursorFieldDefs::TrustGenerations) {
        try {
            if (defsStayPut_) ThreadSpareDefs().Keep(engineFieldDefs_, advFieldDefs_, keptShownGeneration_);
            else ThreadSpareDefs().Keep(keptEngineFieldDefs_, keptAdvFieldDefs_, keptShownGeneration_);
        } catch (...) {
        }
    }
    FreeSpareBuffers();
    // The scratch buffer a close kept for the next open.
    if (scratch_) EngineMemoryManager().FreeAndNilMem(scratch_);
    try {
        while (usage_ != 0) {
            for (int32_t bit = 0; bit < 16; ++bit)
                if (usage_ & (1u << bit)) SetUsageFlag(bit, false);
        }
    } catch (...) {
    }
    if (database_) database_->DetachDataSet(this);
    // The engine definition lists, emptied, serve the next datasets made. (The kept one may have
    // gone to the thread's spares above in trade for none.)
    try {
        if (engineFieldDefs_) engineFieldDefs_->Clear();
        if (keptEngineFieldDefs_) keptEngineFieldDefs_->Clear();
    } catch (...) {
        return;
    }
    ThreadEmptyDefs().Keep(engineFieldDefs_);
    ThreadEmptyDefs().Keep(keptEngineFieldDefs_);
}

// ---- properties -----------------------------------------------------------------------------

void TKVXDataSet::SetDatabaseName(const std::string& value) {
    DatabaseNameMoves.Move();
    if (IsLoading()) {
        databaseName_ = value;
        return;
    }
    if (value == databaseName_) return;
    CheckInactive();
    if (database_) fw::DatabaseError(kvxtext::DatabaseOpen, this);
    databaseName_ = value;
    inMemory_ = fw::SameText(value, "MEMORY");
    DataEvent(fw::dePropertyChange, 0);
}

void TKVXDataSet::SetSessionName(const std::string& value) {
    CheckInactive();
    sessionName_ = value;
    DataEvent(fw::dePropertyChange, 0);
}

void TKVXDataSet::SetInMemory(bool value) {
    CheckInactive();
    inMemory_ = value;
    if (value) SetDatabaseName("MEMORY");
}

// ---- usage flags ----------------------------------------------------------------------------

void TKVXDataSet::SetUsageFlag(int32_t bit, bool on) {
    const auto mask = static_cast<uint16_t>(1u << bit);
    if (on) {
        if (usage_ & mask) return;
        if (usage_ == 0) {
            TKVXSession* session = KVXSessions().FindSessionRequired(sessionName_);
            TKVXSession& defaultSession = KVXDefaultSession();
            // Only another session than the default one looks further: its own list is searched
            // only then.
            if (session != &defaultSession && !session->FindDatabase(databaseName_)) {
                if (TKVXDatabase* elsewhere = defaultSession.FindDatabase(databaseName_)) elsewhere->CheckSession(false);
            }
            TKVXDatabase* database = session->OpenDatabase(databaseName_, Owner());
            database->AttachDataSet(this);
            database_ = database;
        }
        usage_ |= mask;
        return;
    }
    if (!(usage_ & mask)) return;
    usage_ &= static_cast<uint16_t>(~mask);
    if (usage_ == 0 && database_) {
        TKVXDatabase* database = database_;
        database_ = nullptr;
        database->DetachDataSet(this);
        if (TKVXSession* session = database->Session()) session->ReleaseDatabase(database);
    }
}

void TKVXDataSet::DestroyCursor() {
    if (cursor_ && cursor_ != handedOver_) ownCursor_.reset();
    cursor_ = nullptr;
    handedOver_ = nullptr;
}

void TKVXDataSet::RequireCursor(int32_t nativeCode) const {
    if (!cursor_) RaiseKVX(nativeCode, kNilPointer);
}

// ---- open and close -------------------------------------------------------------------------

void TKVXDataSet::SetActive(bool value) {
    if (!value && Active() && (State() == fw::dsEdit || State() == fw::dsInsert)) [[unlikely]] {
        // Out of the way of the open and close that find nothing to cancel, which then pass
        // straight on.
        [this]() __attribute__((noinline)) {
            try {
                InternalCancel();
            } catch (...) {
                // Closing goes on: the cursor gives its locks back when it closes.
            }
            fw::TDataSet::SetActive(false);
        }();
        return;
    }
    fw::TDataSet::SetActive(value);
}

void TKVXDataSet::OpenCursor(bool infoQuery) {
    if (databaseName_.empty()) fw::DatabaseError("DatabaseName property is blank", this);
    if (!SetUsageBitBeside(kubOpenCursor, true)) SetUsageFlag(kubOpenCursor, true);
    if (!cursor_) {
        cursor_ = handedOver_ ? handedOver_ : CreateCursor();
    }
    if (!cursor_) RaiseKVX(20001, "Error creating table handle");
    fw::TDataSet::OpenCursor(infoQuery);
}

void TKVXDataSet::CloseCursor() {
    // The cursor goes and the usage bit is given back also where the close failed, which is the
    // failure reported (unless these fail as well).
    const auto release = [this]() {
        if (cursor_) DestroyCursor();
        if (!SetUsageBitBeside(kubOpenCursor, false)) SetUsageFlag(kubOpenCursor, false);
    };
    try {
        fw::TDataSet::CloseCursor();
    } catch (...) {
        release();
        throw;
    }
    release();
}

namespace {

bool WithoutDefaults(const TKVXFieldDefs& defs) {
    for (int32_t i = 0; i < defs.Count(); ++i)
        if (!defs.Items(i)->DefaultValue.IsNull()) return false;
    return true;
}

} // namespace

void TKVXDataSet::InternalInitFieldDefs() {
    ForgetFieldPlaces();
    // Definitions made under FieldDefs().Update() (an open) may be kept for the next open.
    const bool mayKeep = FieldDefs().InternalUpdating() && !fw::TDataSet::FreshOpens;
    const bool hadKept = keptDefs_ && mayKeep && FieldDefs().ChangeCount() == keptStamp_;
    keptDefs_ = false;
    defsKeepable_ = false;
    const uint64_t keptGeneration = keptShownGeneration_;
    keptShownGeneration_ = 0;
    // Definitions the last close left standing go aside as kept ones where they may not be
    // taken back as they stand.
    if (defsStayPut_ && (!hadKept || !cursor_)) [[unlikely]]
        SetKeptDefsAside();
    // Made now where the list it equals may not stay as it is.
    if (restructureFrom_ == krsKept && !hadKept) MakeRestructureCopy();
    if (!cursor_) {
        FieldDefs().Clear();
        return;
    }
    try {
        cursor_->LoadFieldDefs();
    } catch (...) {
        if (defsStayPut_) SetKeptDefsAside();
        FieldDefs().Clear();
        if (restructureFrom_ != krsOwn) MakeRestructureCopy();
        throw;
    }
    const TKVXCursorFieldDefs& shown = cursor_->VisibleFieldDefs ? cursor_->VisibleFieldDefs : cursor_->FieldDefs;
    const bool unconstrained = !cursor_->ConstraintDefs || cursor_->ConstraintDefs->Count() == 0;
    // The kept lists of the same generation of shown fields, where the places noted under it
    // still stand: what the steps below do then, without asking again what they found.
    if (hadKept && unconstrained && keptGeneration == shown.Generation() && !TKVXKeptShape::OpenInSteps &&
        !TKVXKeptShape::Rechecked && !RestructureCopiedAtLoad && !PlaceFieldsEveryRead &&
        TKVXCursorFieldDefs::TrustGenerations && cursor_->VisibleFieldDefs &&
        placesShownGeneration_ == cursor_->VisibleFieldDefs.Generation() &&
        placesTableGeneration_ == cursor_->FieldDefs.Generation() &&
        places_.size() == static_cast<size_t>(cursor_->VisibleFieldDefs->Count())) [[likely]] {
        if (defsStayPut_) [[likely]] {
            // Where the last close left them: what taking them back from the kept lists makes
            // (those lists as empty as that leaves them: nothing filled them since the last load).
            defsStayPut_ = false;
        } else {
            std::swap(engineFieldDefs_, keptEngineFieldDefs_);
            advFieldDefs_.Swap(keptAdvFieldDefs_);
            keptAdvFieldDefs_.Clear();
            keptEngineFieldDefs_->Clear();
        }
        restructureFrom_ = krsAdv;
        defsHandedOut_ = false;
        restructureHandedOut_ = false;
        defsKeepable_ = true;
        keptStamp_ = FieldDefs().ChangeCount();
        keptShownGeneration_ = keptGeneration;
        // Standing places stand under the same generations (FieldPlacesMayStand), the
        // definitions now being the dataset's own again.
        return;
    }
    // The steps out of the way of the reopen above, which most opens of a program take (given
    // what they use by value, so that the way to the reopen above sets nothing up for them).
    [this, &shown, mayKeep, hadKept, unconstrained, keptGeneration]() __attribute__((noinline)) {
        if (defsStayPut_) SetKeptDefsAside();
        const TKVXFieldDefs& visible = *shown;
        // The kept engine definitions were made from (or found the same as) the shown fields of the
        // generation noted then: while it stands, nobody changed them and the comparison would agree.
        const bool sameGeneration = TKVXCursorFieldDefs::TrustGenerations && keptGeneration == shown.Generation();
        // Whether the kept lists below are taken back as the same generation of shown fields made
        // them: what was worked out from those fields then (whether any has a default value) holds
        // for them as they stand.
        bool takenAsGeneration = false;
        if (hadKept && unconstrained && (sameGeneration || KVXSameFieldDefinitions(visible, *keptEngineFieldDefs_))) {
            takenAsGeneration = sameGeneration && !TKVXKeptShape::Rechecked;
            // The lists below already hold what they would be made to hold: FieldDefs as made last
            // time and untouched since, the others from the same definitions without constraints.
            if (RestructureCopiedAtLoad && restructureFrom_ != krsOwn) MakeRestructureCopy();
            std::swap(engineFieldDefs_, keptEngineFieldDefs_);
            advFieldDefs_.Swap(keptAdvFieldDefs_);
            // The restructure copy equals them: made from them at the load they were kept from and
            // unchanged since unless handed out, when it is made from them again.
            if (RestructureCopiedAtLoad) {
                if (restructureHandedOut_) restructureFieldDefs_.Assign(advFieldDefs_);
            } else {
                restructureFrom_ = krsAdv;
            }
        } else {
            // The list is made again below: a copy still owed of it as it stands is made first.
            if (restructureFrom_ == krsAdv) MakeRestructureCopy();
            FieldDefs().Clear();
            engineFieldDefs_->Clear();
            // The lists a dataset that went kept for the same generation of shown fields are what the
            // steps below would make of them (a load that kept them found no default values).
            const bool spare = mayKeep && unconstrained && !KeptDefsGoWithDataSet && !TKVXKeptShape::Rechecked &&
                               TKVXCursorFieldDefs::TrustGenerations && ThreadSpareDefs().Fits(shown.Generation());
            if (spare) {
                advFieldDefs_.Clear();
                ThreadSpareDefs().GiveInto(engineFieldDefs_, advFieldDefs_);
                takenAsGeneration = true;
            } else {
                for (int32_t i = 0; i < visible.Count(); ++i) {
                    auto copy = std::make_unique<TKVXFieldDef>();
                    copy->Assign(*visible.Items(i));
                    copy->TableFieldNo = visible.Items(i)->TableFieldNo;
                    engineFieldDefs_->Add(std::move(copy));
                }
            }
            EngineToFieldDefs(visible, cursor_->ConstraintDefs.get(), FieldDefs());
            if (!spare) EngineToAdv(visible, *cursor_->FieldDefs, cursor_->ConstraintDefs.get(), advFieldDefs_);
            // The restructure copy is made when somebody asks for it or these are about to change.
            restructureFrom_ = krsAdv;
            if (RestructureCopiedAtLoad) MakeRestructureCopy();
        }
        keptAdvFieldDefs_.Clear();
        keptEngineFieldDefs_->Clear();
        defsHandedOut_ = false;
        restructureHandedOut_ = false;
        // Lists are kept only from a load that found no default values, and a generation of shown
        // fields never changes: the same generation has none either.
        defsKeepable_ = mayKeep && unconstrained && (takenAsGeneration || WithoutDefaults(visible));
        keptStamp_ = FieldDefs().ChangeCount();
        keptShownGeneration_ = shown.Generation();
        // An open again after one that kept its definitions: the places of in-place reads are worth
        // noting from the first record on (a first open notes them from its second record, see
        // FieldDataInPlace); those still noted under the same generations stay.
        if (hadKept && TKVXCursorFieldDefs::TrustGenerations && !PlaceFieldsEveryRead && cursor_->VisibleFieldDefs &&
            (placesShownGeneration_ != cursor_->VisibleFieldDefs.Generation() ||
             placesTableGeneration_ != cursor_->FieldDefs.Generation() ||
             places_.size() != static_cast<size_t>(cursor_->VisibleFieldDefs->Count()))) {
            DropFieldPlaces();
            places_.assign(static_cast<size_t>(cursor_->VisibleFieldDefs->Count()), TFieldPlace{});
            placesShownGeneration_ = cursor_->VisibleFieldDefs.Generation();
            placesTableGeneration_ = cursor_->FieldDefs.Generation();
            placesCursor_ = nullptr;
        }
        if (FieldPlacesStanding() && !FieldPlacesMayStand()) DropFieldPlaces();
    }();
}

void TKVXDataSet::LoadIndexFieldInfo() {
    indexFields_.clear();
    indexFieldSizes_ = 0;
    if (!cursor_ || cursor_->IndexName.empty() || !cursor_->IndexDefs) return;
    const TKVXIndexDef* index = cursor_->IndexDefs->FindByName(cursor_->IndexName);
    if (!index) RaiseKVX(10325, "Cannot find index %s", {cursor_->IndexName});
    const TKVXFieldDefs& visible = cursor_->VisibleFieldDefs ? *cursor_->VisibleFieldDefs : *cursor_->FieldDefs;
    for (int32_t c = 0; c < index->ColumnCount(); ++c) {
        const int32_t at = visible.IndexOf(index->Columns(c).FieldName);
        indexFields_.push_back(at + 1);
        if (at >= 0) indexFieldSizes_ += visible.Items(at)->Size;
    }
}

void TKVXDataSet::InternalOpen() {
    // The branch weights here, in InternalClose and in the ring's calls keep the steps of a reopen
    // of the same shape (most opens of a program) together in the code, the others apart: a run
    // then passes through fewer lines of code.
    ForgetFieldPlaces();
    if (!cursor_) return;
    SetBookmarkSize(kIdSize + 1);
    FieldDefs().SetUpdated(false);
    // With the cursor open, every dataset's InitFieldDefs runs InternalInitFieldDefs alone.
    if (fw::TDataSet::ReopenAsksEachStep) [[unlikely]]
        FieldDefs().Update();
    else
        FieldDefs().UpdateOpen();
    // A cursor without a current index has no index fields (see LoadIndexFieldInfo).
    if (!TKVXKeptShape::Rechecked && cursor_->IndexName.empty()) [[likely]] {
        indexFields_.clear();
        indexFieldSizes_ = 0;
    } else {
        LoadIndexFieldInfo();
    }
    if (editCopy_) [[unlikely]]
        FreeEditCopy();
    // GUID definitions take their text size. Definitions unchanged since a walk found none have
    // none still (every change of the list counts).
    if (!guidFree_ || FieldDefs().ChangeCount() != guidFreeChanges_ || fw::StandingShapeInSteps) [[unlikely]] {
        // Out of the way of the opens that skip it.
        [this]() __attribute__((noinline)) {
            guidFree_ = false;
            bool guids = false;
            for (int i = 0; i < FieldDefs().Count(); ++i)
                if (FieldDefs()[i]->DataType() == fw::ftGuid) {
                    FieldDefs()[i]->SetSize(38);
                    guids = true;
                }
            guidFree_ = !guids;
            guidFreeChanges_ = FieldDefs().ChangeCount();
        }();
    }
    if (!ReopenParkedFields()) [[unlikely]] {
        if (DefaultFields()) CreateFields();
        BindFields(true);
    }
    calcOffset_ = cursor_->BookmarkOffset + TKVXCursor::kRecordTrailerSize;
    cursor_->RecordBufferSize = calcOffset_ + std::max(0, CalcFieldsSize());
    // A local cursor without a filter expression would only reset its record bitmap on
    // clearing its filter, and CancelRange below resets it.
    const bool nothingToClear = !fw::TDataSet::FreshOpens && !(Filtered() && !Filter().empty()) &&
                                &typeid(*cursor_) == &typeid(TKVXLocalCursor) && !cursor_->FilterExpression;
    // The record callback is set once where nothing between reads it.
    if (nothingToClear) [[likely]] {
        // Mostly there is no handler, and the callback is still empty from the close.
        if (OnFilterRecord()) {
            cursor_->Touch();
            cursor_->FilterCallback = FilterCallbackOf();
        } else if (cursor_->FilterCallback) {
            cursor_->FilterCallback = nullptr;
        }
    } else {
        cursor_->FilterCallback = nullptr;
        ApplyFilter();
    }
    // The key buffers as this cursor sets them up, noted for their first use (only ranges use
    // them: most opens never do).
    currentKey_ = nullptr;
    keysAtOpen_.Size = cursor_->KeyBufferSize;
    const int32_t keyFieldCount = cursor_->FieldDefs ? cursor_->FieldDefs->Count() : -1;
    keysAtOpen_.FieldCount = keyFieldCount;
    keysAtOpen_.DataSize = cursor_->RecordDataSize;
    // TKVXCursor::KeyNullBitmapSize from the count just read: a bit per field, at most the data.
    keysAtOpen_.Bitmap = TKVXKeptShape::OpenInSteps ? cursor_->KeyNullBitmapSize()
                         : keyFieldCount < 0       ? 0
                                                   : std::min((keyFieldCount + 7) / 8, cursor_->RecordDataSize);
    keysPending_ = true;
    if (KeyBuffersAtOpen || fw::TDataSet::FreshOpens) [[unlikely]]
        SetUpKeyBuffers();
    // The scratch buffer the last close kept serves again at the same size, zero-filled as a new
    // one (over a local cursor at its first use, which most opens never come to); at another
    // size it goes (its cached BLOB values went at the close) for a new one.
    scratchOwed_ = false;
    if (scratch_ && (takenMixed_ || takenSize_ != cursor_->RecordBufferSize)) [[unlikely]] {
        if (takenCount_ > 0) --takenCount_;
        EngineMemoryManager().FreeAndNilMem(scratch_);
    }
    if (!scratch_) {
        scratch_ = TakeRecordBuffer();
    } else if (nothingToClear && !TKVXKeptShape::ScratchAtOpen) [[likely]] {
        // (nothingToClear asks, besides, for a local cursor exactly and no fresh opens.)
        scratchOwed_ = true;
        scratchOwedSize_ = cursor_->RecordBufferSize;
    } else {
        std::memset(scratch_, 0, static_cast<size_t>(cursor_->RecordBufferSize));
    }
    cursor_->CancelRange();
    AfterCursorOpen();
    ConfirmFieldPlaces();
}

void TKVXDataSet::WalkFieldPlaces() {
    if (!FieldPlacesMayStand() || FieldPlacesEachRead) {
        DropFieldPlaces();
        return;
    }
    for (const fw::TField* field : Fields()) {
        if (!FieldPlaceNoted(field)) continue;
        const auto at = static_cast<size_t>(static_cast<int64_t>(field->FieldNo()) - 1);
        const TFieldPlace* place = at < places_.size() ? &places_[at] : nullptr;
        // What FieldDataInPlace's noted place asks of the field, and the place the field holds.
        if (!place || place->Field != field || place->TableFieldNo < 0 || place->DataType != field->DataType() ||
            place->Kind != field->FieldKind() || place->DataSize != field->DataSize() ||
            !FieldPlaceIs(field, place->TableFieldNo, place->Offset)) {
            DropFieldPlaces();
            return;
        }
    }
}

void TKVXDataSet::InternalClose() {
    ForgetFieldPlaces();
    if (editCopy_) [[unlikely]]
        FreeEditCopy();
    if (cursor_) [[likely]] {
        // Key buffers stay for the next open of the same size (freed with the dataset).
        if (fw::TDataSet::FreshOpens) [[unlikely]]
            FreeKeyBuffers();
        currentKey_ = nullptr;
        if (scratchOwed_) [[likely]] {
            // Not used since the open (which took it as the last close left it, let go of by a
            // local cursor): nothing reached it to let go of. It stays, still taken and owed its
            // zero-fill, for the next open, also where the steps below would give it back: a
            // buffer nobody reached holds nothing else, and the next open (at another size) or
            // the dataset's end frees it.
        } else if (scratch_) {
            // The scratch buffer stays, still taken, for the next open where it could go to the
            // spares (taken at the size in force, from a local cursor holding no BLOB stream);
            // what giving it back does besides keeping it is done now: the cursor lets go of it
            // and the BLOB values cached for it go.
            TKVXCursor* const cursor = cursor_;
            auto* local = &typeid(*cursor) == &typeid(TKVXLocalCursor) ? static_cast<TKVXLocalCursor*>(cursor) : nullptr;
            const int32_t size = cursor->RecordBufferSize;
            if (local && !fw::TDataSet::FreshOpens && !IsDestroying() && size > 0 && takenCount_ > 0 && !takenMixed_ &&
                takenSize_ == size && local->BlobStreams.empty()) [[likely]] {
                if (local->CurrentRecord == scratch_) local->CurrentRecord = nullptr;
                if (local->TableData) local->TableData->FreeRecordBlobs(scratch_);
            } else {
                GiveRecordBuffer(scratch_);
            }
        }
        cursor_->FilterCallback = nullptr;
        cursor_->CurrentRecord = nullptr;
        // BLOB streams still held let go of their BLOBs now: the fields they name go next, and a
        // handed-over cursor outlives the dataset's open. Nothing is stored without a record.
        try {
            cursor_->FreeBlobStreams(false);
        } catch (...) {
        }
    }
    // Definitions the last close left standing (no open came between) go aside first, as that
    // close would have put them.
    if (defsStayPut_) [[unlikely]]
        SetKeptDefsAside();
    // The definitions of this open go aside for the next open of the same definitions while
    // nobody else may have changed them.
    keptDefs_ = defsKeepable_ && !defsHandedOut_ && !fw::TDataSet::FreshOpens && FieldDefs().ChangeCount() == keptStamp_;
    defsKeepable_ = false;
    if (restructureFrom_ == krsKept) [[unlikely]]
        MakeRestructureCopy();
    if (keptDefs_) [[likely]] {
        // They stay where they stand for the reopen that takes them back as they are; whatever
        // else comes first puts them aside as kept ones (SetKeptDefsAside).
        if (TKVXKeptShape::KeptDefsPutAside) [[unlikely]]
            SetKeptDefsAside();
        else
            defsStayPut_ = true;
    } else {
        if (restructureFrom_ == krsAdv) {
            // They are cleared next: the copy takes them as they stand.
            restructureFieldDefs_.Swap(advFieldDefs_);
            restructureFrom_ = krsOwn;
        }
        advFieldDefs_.Clear();
        engineFieldDefs_->Clear();
    }
    advIndexDefs_.Clear();
    engineIndexDefs_.Clear();
    indexFields_.clear();
    indexFieldSizes_ = 0;
}

void TKVXDataSet::SetKeptDefsAside() {
    defsStayPut_ = false;
    std::swap(engineFieldDefs_, keptEngineFieldDefs_);
    advFieldDefs_.Swap(keptAdvFieldDefs_);
    // A restructure copy not made yet equals them where they are kept.
    if (restructureFrom_ == krsAdv) restructureFrom_ = krsKept;
    advFieldDefs_.Clear();
    engineFieldDefs_->Clear();
}

void TKVXDataSet::MakeRestructureCopy() {
    if (restructureFrom_ == krsAdv) restructureFieldDefs_.Assign(advFieldDefs_);
    else if (restructureFrom_ == krsKept) restructureFieldDefs_.Assign(keptAdvFieldDefs_);
    restructureFrom_ = krsOwn;
}

void TKVXDataSet::FreeEditCopy() {
    if (!editCopy_) return;
    if (cursor_ && cursor_->OldRecord == editCopy_) cursor_->OldRecord = nullptr;
    EngineMemoryManager().FreeAndNilMem(editCopy_);
}

void TKVXDataSet::SetUpKeyBuffers() {
    keysPending_ = false;
    const TKeySetUp& in = keysAtOpen_;
    // Key buffers of the last set-up's size are set up again as new ones are.
    if (!keyBuffers_[0] || keyBufferSize_ != in.Size) {
        FreeKeyBuffers();
        for (auto& key : keyBuffers_) key = static_cast<uint8_t*>(EngineMemoryManager().GetMem(in.Size));
        keyBufferSize_ = in.Size;
    }
    // Every key buffer starts as the first one is set up.
    if (keysWritten_ || fw::TDataSet::FreshOpens || in.FieldCount != keysFieldCount_ || in.DataSize != keysDataSize_) {
        uint8_t* const first = keyBuffers_[0];
        TKVXCursor::FillNewKeyBuffer(first, in.Size, in.Bitmap);
        first[in.DataSize] = 0;
        for (size_t k = 1; k < keyBuffers_.size(); ++k)
            std::memcpy(keyBuffers_[k], first, static_cast<size_t>(keyBufferSize_));
        keysFieldCount_ = in.FieldCount;
        keysDataSize_ = in.DataSize;
        keysWritten_ = false;
    }
}

void TKVXDataSet::FreeKeyBuffers() {
    currentKey_ = nullptr;
    keyBufferSize_ = 0;
    keysWritten_ = true;
    if (!keyBuffers_[0]) return;
    for (auto& key : keyBuffers_) {
        EngineMemoryManager().FreeAndNilMem(key);
    }
}

// ---- record buffers and bookmarks -----------------------------------------------------------

namespace {
// Spare record buffers kept at most between opens.
constexpr size_t kMaxSpareBuffers = 16;
} // namespace

fw::TRecordBuffer TKVXDataSet::AllocRecordBuffer() {
    RequireCursor(kKVXNilCursorField);
    return TakeRecordBuffer();
}

void TKVXDataSet::FreeRecordBuffer(fw::TRecordBuffer& buffer) {
    if (!buffer) return;
    if (cursor_) {
        GiveRecordBuffer(buffer);
    } else {
        if (takenCount_ > 0) --takenCount_;
        EngineMemoryManager().FreeAndNilMem(buffer);
    }
    buffer = nullptr;
}

void TKVXDataSet::AllocRecordBuffers(std::vector<fw::TRecordBuffer>& buffers, int count) {
    if (!cursor_) RequireCursor(kKVXNilCursorField);
    const int32_t size = cursor_->RecordBufferSize;
    const size_t wanted = static_cast<size_t>(std::max(count, 0));
    // Spares enough for the whole ring: taken as TakeRecordBuffer takes each, in the same order;
    // otherwise each is taken on its own.
    if (wanted == 0 || spareSize_ != size || spareBuffers_.size() < wanted) [[unlikely]] {
        fw::TDataSet::AllocRecordBuffers(buffers, count);
        return;
    }
    for (size_t k = 0; k < wanted; ++k) {
        uint8_t* const buffer = spareBuffers_.back();
        spareBuffers_.pop_back();
        std::memset(buffer, 0, static_cast<size_t>(size));
        buffers.push_back(buffer);
    }
    if (takenCount_ == 0) {
        takenSize_ = size;
        takenMixed_ = false;
    } else if (takenSize_ != size) {
        takenMixed_ = true;
    }
    takenCount_ += static_cast<int32_t>(wanted);
}

void TKVXDataSet::FreeRecordBuffers(std::vector<fw::TRecordBuffer>& buffers) {
    TKVXCursor* const cursor = cursor_;
    const size_t count = buffers.size();
    // The exact type, as GiveRecordBuffer asks.
    auto* local = cursor && &typeid(*cursor) == &typeid(TKVXLocalCursor) ? static_cast<TKVXLocalCursor*>(cursor) : nullptr;
    const int32_t size = local ? local->RecordBufferSize : 0;
    // What GiveRecordBuffer would find for every one of them, asked once: all taken at the size
    // in force, all fitting among the spares; otherwise each is given back on its own.
    const bool keepAll = local && !fw::TDataSet::FreshOpens && size > 0 && count > 0 &&
                         static_cast<size_t>(takenCount_) >= count && !takenMixed_ && takenSize_ == size &&
                         spareBuffers_.size() + count <= kMaxSpareBuffers &&
                         (spareBuffers_.empty() || spareSize_ == size) && local->BlobStreams.empty();
    if (!keepAll) [[unlikely]] {
        fw::TDataSet::FreeRecordBuffers(buffers);
        return;
    }
    TKVXTableData* const table = local->TableData;
    if (spareBuffers_.empty() && !TKVXKeptShape::Rechecked) [[likely]] {
        // The whole ring becomes the spares as it stands: the lists trade places (in ring order,
        // where one by one would leave them reversed; which buffer the next open takes first
        // makes no difference), and the list of spares needs no room of its own.
        for (size_t k = count; k-- > 0;) {
            uint8_t* const buffer = buffers[k];
            if (local->CurrentRecord == buffer) local->CurrentRecord = nullptr;
            // What the cursor's own release does besides freeing: the BLOB values cached for it go.
            if (table) table->FreeRecordBlobs(buffer);
        }
        spareBuffers_.swap(buffers);
        takenCount_ -= static_cast<int32_t>(count);
        spareSize_ = size;
        return;
    }
    // Into the spares from the last, as one by one.
    spareBuffers_.reserve(spareBuffers_.size() + count);
    while (!buffers.empty()) {
        uint8_t* const buffer = buffers.back();
        if (local->CurrentRecord == buffer) local->CurrentRecord = nullptr;
        // What the cursor's own release does besides freeing: the BLOB values cached for it go.
        if (table) table->FreeRecordBlobs(buffer);
        spareBuffers_.push_back(buffer);
        buffers.pop_back();
    }
    takenCount_ -= static_cast<int32_t>(count);
    spareSize_ = size;
}

uint8_t* TKVXDataSet::TakeRecordBuffer() {
    // The cursor is read once: nothing below can change its buffer size.
    const int32_t size = cursor_->RecordBufferSize;
    uint8_t* buffer = nullptr;
    if (!spareBuffers_.empty() && spareSize_ == size) {
        // As the cursor makes a new one: zero-filled.
        buffer = spareBuffers_.back();
        spareBuffers_.pop_back();
        std::memset(buffer, 0, static_cast<size_t>(size));
    } else {
        FreeSpareBuffers();
        buffer = cursor_->NewRecordBuffer();
    }
    if (takenCount_ == 0) {
        takenSize_ = size;
        takenMixed_ = false;
    } else if (takenSize_ != size) {
        takenMixed_ = true;
    }
    ++takenCount_;
    return buffer;
}

void TKVXDataSet::GiveRecordBuffer(uint8_t*& buffer) {
    TKVXCursor* const cursor = cursor_;
    const int32_t size = cursor->RecordBufferSize;
    if (cursor->CurrentRecord == buffer) cursor->CurrentRecord = nullptr;
    // Every buffer given back was taken (TakeRecordBuffer) at the size noted then.
    const bool takenAtThisSize = takenCount_ > 0 && !takenMixed_ && takenSize_ == size;
    if (takenCount_ > 0) --takenCount_;
    // The exact type: a cursor of another kind may hold more for a buffer than a local one.
    auto* local = &typeid(*cursor) == &typeid(TKVXLocalCursor) ? static_cast<TKVXLocalCursor*>(cursor) : nullptr;
    const bool keep = local && !fw::TDataSet::FreshOpens && size > 0 && spareBuffers_.size() < kMaxSpareBuffers &&
                      (spareBuffers_.empty() || spareSize_ == size) && local->BlobStreams.empty() &&
                      (takenAtThisSize || EngineMemoryManager().BlockSize(buffer) == size);
    if (!keep) {
        cursor->FreeRecordBuffer(buffer);
        buffer = nullptr;
        return;
    }
    // What the cursor's own release does besides freeing: the BLOB values cached for it go.
    if (local->TableData) local->TableData->FreeRecordBlobs(buffer);
    spareSize_ = size;
    spareBuffers_.push_back(buffer);
    buffer = nullptr;
}

void TKVXDataSet::GiveSpareBuffers(std::vector<uint8_t*>& spares, uint8_t*& scratch, int32_t& size) noexcept {
    if (cursor_ || fw::TDataSet::FreshOpens || !spares.empty() || scratch) return;
    // The scratch buffer a close kept is the one buffer still taken (its cached BLOB values went
    // at the close).
    const bool withScratch = scratch_ && takenCount_ == 1 && !takenMixed_ && takenSize_ > 0;
    if (scratch_ && !withScratch) return;
    if (withScratch && !spareBuffers_.empty() && spareSize_ != takenSize_) return;
    if (!withScratch && spareBuffers_.empty()) return;
    size = withScratch ? takenSize_ : spareSize_;
    spares.swap(spareBuffers_);
    spareSize_ = 0;
    if (withScratch) {
        scratch = scratch_;
        scratch_ = nullptr;
        scratchOwed_ = false;
        takenCount_ = 0;
    }
}

void TKVXDataSet::TakeSpareBuffers(std::vector<uint8_t*>& spares, uint8_t*& scratch, int32_t size) noexcept {
    if (cursor_ || fw::TDataSet::FreshOpens || !spareBuffers_.empty() || scratch_ || takenCount_ != 0 || size <= 0)
        return;
    spareBuffers_.swap(spares);
    spareSize_ = size;
    if (scratch) {
        // Still taken, as a close leaves it for the next open.
        scratch_ = scratch;
        scratch = nullptr;
        takenCount_ = 1;
        takenSize_ = size;
        takenMixed_ = false;
    }
}

void TKVXDataSet::FreeSpareBuffers() {
    for (uint8_t*& buffer : spareBuffers_) EngineMemoryManager().FreeAndNilMem(buffer);
    spareBuffers_.clear();
    spareSize_ = 0;
}

void TKVXDataSet::GetBookmarkData(fw::TRecordBuffer buffer, void* data) {
    std::memcpy(data, buffer + cursor_->BookmarkOffset, kIdSize);
}

fw::TBookmarkFlag TKVXDataSet::GetBookmarkFlag(fw::TRecordBuffer buffer) {
    return static_cast<fw::TBookmarkFlag>(buffer[cursor_->BookmarkOffset + kIdSize]);
}

void TKVXDataSet::SetBookmarkData(fw::TRecordBuffer buffer, const void* data) {
    if (data) std::memcpy(buffer + cursor_->BookmarkOffset, data, kIdSize);
}

void TKVXDataSet::SetBookmarkFlag(fw::TRecordBuffer buffer, fw::TBookmarkFlag flag) {
    buffer[cursor_->BookmarkOffset + kIdSize] = flag;
}

int TKVXDataSet::GetRecordSize() { return cursor_ ? cursor_->BookmarkOffset + kIdSize + 1 : 0; }

void TKVXDataSet::CursorToBuffer(const uint8_t* buffer) {
    cursor_->CurrentRecordId = KVXRecordId::Decode(buffer + cursor_->BookmarkOffset);
    cursor_->Bof = false;
    cursor_->Eof = false;
}

void TKVXDataSet::InternalGotoBookmark(const void* bookmark) {
    cursor_->CurrentRecordId = KVXRecordId::Decode(static_cast<const uint8_t*>(bookmark));
    cursor_->Bof = false;
    cursor_->Eof = false;
}

void TKVXDataSet::InternalSetToRecord(fw::TRecordBuffer buffer) {
    InternalGotoBookmark(buffer + cursor_->BookmarkOffset);
}

fw::TGetResult TKVXDataSet::GetRecord(fw::TRecordBuffer buffer, fw::TGetMode mode, bool doCheck) {
    cursor_->CurrentRecord = buffer;
    const KVXRecordMode engineMode = mode == fw::gmCurrent ? krmCurrent : (mode == fw::gmNext ? krmNext : krmPrior);
    // A local cursor (exactly: no class derives from it; its type's description compared by
    // address) reads a result's rows where they are stored. The places noted on the fields stand
    // only under the definitions they were noted under.
    if (FieldPlacesStanding() && !FieldPlacesMayStand()) DropFieldPlaces();
    const bool local = !RowsThroughGetRecord && &typeid(*cursor_) == &typeid(TKVXLocalCursor);
    const KVXRecordResult result = local ? static_cast<TKVXLocalCursor*>(cursor_)->ReadRecordForDataSet(engineMode)
                                         : cursor_->GetRecord(engineMode);
    switch (result) {
    case krrFound:
        ClearCalcFields(buffer);
        // GetCalcFields has nothing to do for a dataset without calculated fields: not called.
        // The local cursor's read leaves the record's ID in the buffer already, where nothing
        // calculated since could have moved the cursor.
        if (CalcFieldsSize() > 0 || InternalCalcFields()) {
            GetCalcFields(buffer);
            cursor_->CurrentRecordId.Encode(buffer + cursor_->BookmarkOffset);
        } else if (!local || cursor_->CurrentRecord != buffer) {
            cursor_->CurrentRecordId.Encode(buffer + cursor_->BookmarkOffset);
        }
        buffer[cursor_->BookmarkOffset + kIdSize] = fw::bfCurrent;
        return fw::grOK;
    case krrNoPrior: return fw::grBOF;
    case krrNoNext: return fw::grEOF;
    default:
        if (doCheck) RaiseKVX(10026, "Cannot retreive record");
        return fw::grError;
    }
}

bool TKVXDataSet::GetCurrentRecord(fw::TRecordBuffer buffer) {
    if (IsEmpty() || !ActiveBuffer() || GetBookmarkFlag(ActiveBuffer()) != fw::bfCurrent) return false;
    UpdateCursorPos();
    uint8_t* saved = cursor_->CurrentRecord;
    cursor_->CurrentRecord = buffer;
    const bool ok = cursor_->GetRecord(krmCurrent) == krrFound;
    cursor_->CurrentRecord = saved;
    return ok;
}

int64_t TKVXDataSet::GetRecordCount() {
    if (!Active() || !cursor_) return 0;
    return cursor_->GetRecordCount();
}

int64_t TKVXDataSet::GetRecNo() {
    if (State() == fw::dsInsert || !cursor_) return -1;
    fw::TRecordBuffer buffer = GetActiveRecordBuffer();
    if (!buffer || GetBookmarkFlag(buffer) != fw::bfCurrent) return -1;
    SavedPosition keep(*cursor_);
    CursorToBuffer(buffer);
    return cursor_->GetRecordNo();
}

void TKVXDataSet::SetRecNo(int64_t value) {
    CheckBrowseMode();
    DoBeforeScroll();
    cursor_->GotoRecordNo(value);
    Resync(fw::rmCenter);
    DoAfterScroll();
}

void TKVXDataSet::InternalFirst() { cursor_->First(); }
void TKVXDataSet::InternalLast() { cursor_->Last(); }

int TKVXDataSet::CompareBookmarks(const fw::TBookmark& a, const fw::TBookmark& b) {
    if (a.empty() && b.empty()) return 0;
    if (b.empty()) return -1;
    if (a.empty()) return 1;
    SavedPosition keep(*cursor_);
    cursor_->CurrentRecord = Scratch();
    auto numberOf = [&](const fw::TBookmark& bookmark) -> int64_t {
        InternalGotoBookmark(bookmark.data());
        if (cursor_->GetRecord(krmCurrent) != krrFound) return -1;
        return cursor_->GetRecordNo();
    };
    const int64_t na = numberOf(a);
    const int64_t nb = numberOf(b);
    if (na == nb) return 0;
    return na > nb ? 1 : -1;
}

bool TKVXDataSet::BookmarkValid(const fw::TBookmark& bookmark) {
    if (bookmark.empty() || !cursor_) return false;
    SavedPosition keep(*cursor_);
    cursor_->CurrentRecord = Scratch();
    InternalGotoBookmark(bookmark.data());
    return cursor_->GetRecord(krmCurrent) == krrFound;
}

// ---- field data -----------------------------------------------------------------------------

void TKVXDataSet::ClearCalcFields(fw::TRecordBuffer buffer) {
    const int size = CalcFieldsSize();
    if (size > 0) std::memset(buffer + calcOffset_, 0, static_cast<size_t>(size));
}

bool TKVXDataSet::GetFieldData(fw::TField* field, void* buffer) {
    if (!cursor_) return false;
    const fw::TRecordBuffer record = GetActiveRecordBuffer();
    if (!record) return false;
    if (field->FieldKind() == fw::fkCalculated || field->FieldKind() == fw::fkLookup) {
        const uint8_t* slot = record + calcOffset_ + field->Offset();
        if (slot[0] == 0 || !buffer) return slot[0] != 0 && buffer != nullptr;
        std::memcpy(buffer, slot + 1, static_cast<size_t>(field->DataSize()));
        return true;
    }
    const int32_t fieldNo = field->FieldNo() - 1;
    if (!buffer || field->IsBlob()) return cursor_->GetFieldData(fieldNo, nullptr, record);
    const TKVXFieldDef* def = engineFieldDefs_->Items(fieldNo);
    const size_t size = static_cast<size_t>(std::max(def->MemDataSize, field->DataSize()) + 16);
    // A grid reads every field of every row: most fit a buffer on the stack.
    uint8_t small[256];
    std::vector<uint8_t> large;
    uint8_t* temp = small;
    if (size > sizeof small) {
        large.resize(size);
        temp = large.data();
    }
    std::memset(temp, 0, size);
    if (!cursor_->GetFieldData(fieldNo, temp, record)) return false;
    if (def->BaseType == btDateTime) {
        KVXTimeStamp pair;
        std::memcpy(&pair.Date, temp, 4);
        std::memcpy(&pair.Time, temp + 4, 4);
        if (field->DataType() == fw::ftTimeStamp) {
            const fw::TSQLTimeStamp stamp =
                fw::DateTimeToSQLTimeStamp(fw::TimeStampToDateTime(fw::MSecsToTimeStamp(PairToMSecs(pair))));
            std::memcpy(buffer, &stamp, sizeof stamp);
        } else {
            const double msecs = PairToMSecs(pair);
            std::memcpy(buffer, &msecs, 8);
        }
        return true;
    }
    std::memcpy(buffer, temp, static_cast<size_t>(field->DataSize()));
    return true;
}

namespace {

// Whether a record keeps values of the type in the form GetFieldData answers (a plain copy of
// the stored bytes); the others are widened or converted on the way out.
bool StoredAsRead(KVXFieldType type) {
    switch (type) {
    case kftShortInt:
    case kftCardinal:
    case kftSingle:
    case kftExtended: return false;
    default: return !IsBlobFieldType(type);
    }
}

} // namespace

bool TKVXDataSet::FieldDataInPlace(const fw::TField* field, const uint8_t*& data) {
    // A place noted for this very field under the definitions it was found from: with the
    // generations trusted, in this open or an earlier one for a field of the same type, kind and
    // size under the same generations (such a place holds whatever the switches say; one turned
    // off clears it at the next open or close); else in this open under the same definition objects.
    // Every field of every row read comes here: the test is kept to plain loads and compares
    // (the field number's bounds cover a calculated field's -1 and an unbound 0).
    if (const auto at = static_cast<size_t>(static_cast<int64_t>(field->FieldNo()) - 1);
        at < places_.size() && cursor_ && !defsHandedOut_) {
        const TFieldPlace& place = places_[at];
        const bool noted =
            place.Field == field &&
            (placesShownGeneration_ != 0
                 ? placesShownGeneration_ == cursor_->VisibleFieldDefs.Generation() &&
                       placesTableGeneration_ == cursor_->FieldDefs.Generation() && place.DataType == field->DataType() &&
                       place.Kind == field->FieldKind() && place.DataSize == field->DataSize()
                 : placesCursor_ == cursor_ && !TKVXCursorFieldDefs::TrustGenerations &&
                       placesTable_ == cursor_->FieldDefs.get() && placesVisible_ == cursor_->VisibleFieldDefs.get() &&
                       placesProjections_ == cursor_->Projections);
        if (noted) {
            data = nullptr;
            if (place.TableFieldNo < 0) return false;
            // The next read of the field finds the place on the field itself.
            if (placesShownGeneration_ != 0) NoteFieldPlaceOf(field, at);
            const fw::TRecordBuffer record = GetActiveRecordBuffer();
            if (!record) return false;
            if (!RecordFieldIsNull(record, place.TableFieldNo)) data = record + place.Offset;
            return true;
        }
    }
    data = nullptr;
    if (!cursor_) return false;
    const int32_t fieldNo = field->FieldNo() - 1;
    // Worked out (and noted) apart, so that the path above stays small.
    const auto workOut = [this, field, fieldNo, &data]() __attribute__((noinline)) -> bool {
        const bool byGeneration = TKVXCursorFieldDefs::TrustGenerations && !PlaceFieldsEveryRead;
        // Whatever is not a plain stored value of a data field, or reads an unexpected definition,
        // takes GetFieldData's path with its own answers and errors.
        if (field->FieldKind() != fw::fkData || field->IsBlob()) return false;
        const fw::TRecordBuffer record = GetActiveRecordBuffer();
        if (!record) return false;
        if (fieldNo < 0 || fieldNo >= engineFieldDefs_->Count()) return false;
        const TKVXFieldDefs* visible = cursor_->VisibleFieldDefs.get();
        const TKVXFieldDefs* table = cursor_->FieldDefs.get();
        if (!visible || !table || fieldNo >= visible->Count()) return false;
        // In place at tableFieldNo's null bit and `offset`, or not in place (-1).
        int32_t tableFieldNo = -1;
        int32_t offset = 0;
        if (engineFieldDefs_->Items(fieldNo)->BaseType != btDateTime) {
            const int32_t shownAt = visible->Items(fieldNo)->TableFieldNo;
            if (shownAt < 0 || shownAt >= table->Count()) return false;
            const TKVXFieldDef* def = table->Items(shownAt);
            if (StoredAsRead(def->FieldType) && def->MemDataSize >= field->DataSize()) {
                tableFieldNo = shownAt;
                offset = def->MemOffset;
            }
        }
        // Noted under the generations, for this open and the next ones: from the second record of
        // an open on, or from the first where an open again made room for them (InternalInitFieldDefs;
        // a single open of one record reads each field once and need not note).
        if (byGeneration && !defsHandedOut_) {
            const uint64_t shownGeneration = cursor_->VisibleFieldDefs.Generation();
            const uint64_t tableGeneration = cursor_->FieldDefs.Generation();
            const bool ready = placesShownGeneration_ == shownGeneration && placesTableGeneration_ == tableGeneration &&
                               places_.size() == static_cast<size_t>(visible->Count());
            const bool note = ready || !Bof();
            if (!ready && note) {
                DropFieldPlaces();
                places_.assign(static_cast<size_t>(visible->Count()), TFieldPlace{});
                placesShownGeneration_ = shownGeneration;
                placesTableGeneration_ = tableGeneration;
                placesCursor_ = nullptr;
            }
            if (note) {
                TFieldPlace& place = places_[static_cast<size_t>(fieldNo)];
                // Another field noted at this place may hold it on itself.
                if (place.Field != nullptr && place.Field != field) DropFieldPlaces();
                place = TFieldPlace{field, tableFieldNo, offset, field->DataType(), field->FieldKind(), field->DataSize()};
                NoteFieldPlaceOf(field, static_cast<size_t>(fieldNo));
            }
        }
        // Else noted from the second record of an open on (a result of one record reads each field
        // once), and not under the test switch.
        else if (__builtin_expect(!Bof(), 0) && !PlaceFieldsEveryRead && !defsHandedOut_) {
            if (placesCursor_ != cursor_ || placesTable_ != table || placesVisible_ != visible ||
                placesProjections_ != cursor_->Projections || placesShownGeneration_ != 0) {
                DropFieldPlaces();
                places_.assign(static_cast<size_t>(visible->Count()), TFieldPlace{});
                placesCursor_ = cursor_;
                placesTable_ = table;
                placesVisible_ = visible;
                placesProjections_ = cursor_->Projections;
                placesShownGeneration_ = 0;
            }
            places_[static_cast<size_t>(fieldNo)] = TFieldPlace{field, tableFieldNo, offset, {}, {}, 0};
        }
        if (tableFieldNo < 0) return false;
        if (!RecordFieldIsNull(record, tableFieldNo)) data = record + offset;
        return true;
    };
    return workOut();
}

void TKVXDataSet::SetFieldData(fw::TField* field, const void* buffer) {
    RequireCursor(kKVXNilCursorField);
    const fw::TDataSetState state = State();
    if (!fw::IsWriteMode(state) || state == fw::dsOldValue || state == fw::dsCurValue)
        RaiseKVX(10007, "Dataset not in edit or insert mode");
    if (state == fw::dsSetKey) {
        const bool indexed = std::find(indexFields_.begin(), indexFields_.end(), field->FieldNo()) != indexFields_.end();
        if (field->FieldNo() < 0 || (!indexFields_.empty() && !indexed))
            RaiseKVX(20019, "Field %s is not in the current index", {field->DisplayName()});
    }
    const fw::TRecordBuffer record = GetActiveRecordBuffer();
    if (!record) RaiseKVX(10007, "Dataset not in edit or insert mode");
    if (field->FieldKind() == fw::fkCalculated || field->FieldKind() == fw::fkLookup) {
        uint8_t* slot = record + calcOffset_ + field->Offset();
        slot[0] = buffer ? 1 : 0;
        if (buffer) std::memcpy(slot + 1, buffer, static_cast<size_t>(field->DataSize()));
        else std::memset(slot + 1, 0, static_cast<size_t>(field->DataSize()));
    } else {
        if (state != fw::dsSetKey && state != fw::dsFilter) field->Validate(buffer);
        const int32_t fieldNo = field->FieldNo() - 1;
        const TKVXFieldDef* def = engineFieldDefs_->Items(fieldNo);
        if (!buffer) {
            cursor_->SetFieldData(fieldNo, nullptr, record);
        } else {
            const size_t size = static_cast<size_t>(std::max(def->MemDataSize, field->DataSize()) + 16);
            std::vector<uint8_t> temp(size, 0);
            if (def->BaseType == btDateTime) {
                double msecs = 0;
                if (field->DataType() == fw::ftTimeStamp) {
                    fw::TSQLTimeStamp stamp;
                    std::memcpy(&stamp, buffer, sizeof stamp);
                    msecs = fw::TimeStampToMSecs(fw::DateTimeToTimeStamp(fw::SQLTimeStampToDateTime(stamp)));
                } else {
                    std::memcpy(&msecs, buffer, 8);
                }
                const KVXTimeStamp pair = MSecsToPair(msecs);
                std::memcpy(temp.data(), &pair.Date, 4);
                std::memcpy(temp.data() + 4, &pair.Time, 4);
            } else {
                std::memcpy(temp.data(), buffer, static_cast<size_t>(field->DataSize()));
            }
            cursor_->SetFieldData(fieldNo, temp.data(), record);
        }
    }
    if (state != fw::dsCalcFields && state != fw::dsFilter && state != fw::dsNewValue)
        DataEvent(fw::deFieldChange, reinterpret_cast<intptr_t>(field));
}

void TKVXDataSet::DataConvert(fw::TField* field, const void* source, void* dest, bool toNative) {
    if (field->DataType() == fw::ftWideString && toNative) {
        const auto& text = *static_cast<const std::u16string*>(source);
        const size_t room = static_cast<size_t>(std::max(0, field->Size() - 1));
        const size_t n = std::min(text.size(), room);
        auto* out = static_cast<char16_t*>(dest);
        std::memcpy(out, text.data(), n * 2);
        out[n] = 0;
        return;
    }
    fw::TDataSet::DataConvert(field, source, dest, toNative);
}

bool TKVXDataSet::GetIsIndexField(fw::TField* field) {
    return field->FieldNo() > 0 && std::find(indexFields_.begin(), indexFields_.end(), field->FieldNo()) != indexFields_.end();
}

// ---- editing --------------------------------------------------------------------------------

bool TKVXDataSet::GetCanModify() { return fw::TDataSet::GetCanModify() && !readOnly_; }

void TKVXDataSet::InternalInsert() {
    if (!readOnly_) cursor_->BeginInsert();
}

void TKVXDataSet::InitRecord(fw::TRecordBuffer buffer) {
    fw::TDataSet::InitRecord(buffer);
    buffer[cursor_->BookmarkOffset + kIdSize] = fw::bfInserted;
    std::memset(buffer + cursor_->BookmarkOffset, 0xFF, kIdSize);
}

void TKVXDataSet::InternalInitRecord(fw::TRecordBuffer buffer) { cursor_->InitRecordBuffer(buffer, true); }

void TKVXDataSet::InternalEdit() {
    if (readOnly_) return;
    FreeEditCopy();
    const fw::TRecordBuffer active = ActiveBuffer();
    editCopy_ = cursor_->NewRecordBuffer();
    std::memcpy(editCopy_, active, static_cast<size_t>(cursor_->RecordBufferSize));
    cursor_->CurrentRecord = active;
    CursorToBuffer(active);
    cursor_->OldRecord = editCopy_;
    cursor_->Edit();
    const int32_t result = cursor_->LastResult;
    if (result != kcrOk) {
        FreeEditCopy();
        RaiseEngineError(result, ResultMessageOf(*cursor_));
    }
}

void TKVXDataSet::InternalPost() {
    if (!Active()) RaiseKVX(10029, "Dataset is not opened");
    if (State() != fw::dsEdit && State() != fw::dsInsert) RaiseKVX(10030, "Dataset is not in insert or edit mode");
    if (readOnly_) RaiseKVX(10032, "Dataset is in read only mode");
    const bool inserting = State() == fw::dsInsert;
    const fw::TRecordBuffer active = ActiveBuffer();
    cursor_->CurrentRecord = active;
    if (!inserting) {
        CursorToBuffer(active);
        cursor_->OldRecord = editCopy_;
    }
    cursor_->Post(inserting);
    cursor_->OldRecord = nullptr;
    const int32_t result = cursor_->LastResult;
    if (result == kcrOk && !inserting) FreeEditCopy();
    RaiseEngineError(result, ResultMessageOf(*cursor_));
}

void TKVXDataSet::InternalAddRecord(fw::TRecordBuffer buffer, bool /*append*/) {
    if (!Active()) RaiseKVX(10075, "Dataset is not opened");
    if (State() != fw::dsInsert) RaiseKVX(10076, "Dataset is not in insert or edit mode");
    if (readOnly_) RaiseKVX(10077, "Dataset is in read only mode");
    cursor_->CurrentRecord = buffer;
    cursor_->Post(true);
    const int32_t result = cursor_->LastResult;
    if (result == kcrInsertFailed) fw::DatabaseError("Error adding record");
    // Every other failing code is raised too: a refused insert is never reported as done.
    RaiseEngineError(result, ResultMessageOf(*cursor_));
}

void TKVXDataSet::InternalCancel() {
    FreeEditCopy();
    if (!cursor_) return;
    const fw::TRecordBuffer active = ActiveBuffer();
    if (active) cursor_->CurrentRecord = active;
    cursor_->Cancel(State() == fw::dsInsert);
    RaiseEngineError(cursor_->LastResult, ResultMessageOf(*cursor_));
}

void TKVXDataSet::InternalDelete() {
    if (!Active()) RaiseKVX(10068, "Dataset is not opened");
    if (readOnly_) RaiseKVX(10069, "Dataset is in read only mode");
    const fw::TRecordBuffer active = ActiveBuffer();
    cursor_->CurrentRecord = active;
    CursorToBuffer(active);
    cursor_->Delete();
    RaiseEngineError(cursor_->LastResult, ResultMessageOf(*cursor_));
}

void TKVXDataSet::InternalRefresh() {
    if (Active()) DataEvent(fw::deDataSetChange, 0);
}

// ---- filters --------------------------------------------------------------------------------

bool TKVXDataSet::FilterCallback(uint8_t* record) {
    if (!FilterActive() || !OnFilterRecord()) return true;
    return RecordFilterAccepts(record);
}

void TKVXDataSet::ApplyFilter(bool filtered, const std::string& text, fw::TFilterOptions options) {
    if (!cursor_) return;
    if (filtered && !text.empty())
        cursor_->SetFilter(text, (options & fw::foCaseInsensitive) != 0, (options & fw::foNoPartialCompare) == 0);
    else
        cursor_->ClearFilter();
    cursor_->Touch();
    cursor_->FilterCallback = OnFilterRecord() ? FilterCallbackOf() : nullptr;
}

TKVXFilterCallback TKVXDataSet::FilterCallbackOf() {
    return [this](uint8_t* record) { return FilterCallback(record); };
}

// The filter setters of an open dataset apply the new settings first: a text that does not
// parse is refused before anything changed (the properties, the filter in force, the current
// record). Then the settings are stored and the dataset goes to its first record, once; when
// reading under the new filter fails, the old settings come back and the dataset returns to the
// record it stood on.
void TKVXDataSet::ChangeFilter(bool filtered, const std::string& text, fw::TFilterOptions options, bool reapply,
                               bool scroll) {
    const bool oldFiltered = Filtered();
    const std::string oldText = Filter();
    const fw::TFilterOptions oldOptions = FilterOptions();
    if (reapply) ApplyFilter(filtered, text, options);
    StoreFiltered(filtered);
    StoreFilterText(text);
    StoreFilterOptions(options);
    if (!scroll) return;
    const fw::TBookmark where = GetBookmark();
    try {
        First();
    } catch (...) {
        if (reapply) {
            StoreFiltered(oldFiltered);
            StoreFilterText(oldText);
            StoreFilterOptions(oldOptions);
            try {
                ApplyFilter();
                if (!where.empty() && BookmarkValid(where)) GotoBookmark(where);
                else First();
            } catch (...) {
                // The first failure is the one to report.
            }
        }
        throw;
    }
}

void TKVXDataSet::SetFiltered(bool value) {
    if (!Active()) {
        StoreFiltered(value);
        return;
    }
    CheckBrowseMode();
    ChangeFilter(value, Filter(), FilterOptions(), value != Filtered(), true);
}

void TKVXDataSet::SetFilterOptions(fw::TFilterOptions value) {
    if (!Active()) {
        StoreFilterOptions(value);
        return;
    }
    CheckBrowseMode();
    ChangeFilter(Filtered(), Filter(), value, Filtered(), Filtered());
}

void TKVXDataSet::SetFilterText(const std::string& value) {
    if (!Active()) {
        StoreFilterText(value);
        return;
    }
    CheckBrowseMode();
    ChangeFilter(Filtered(), value, FilterOptions(), Filtered(), Filtered());
}

void TKVXDataSet::SetOnFilterRecord(fw::TFilterRecordEvent handler) {
    if (!Active()) {
        StoreOnFilterRecord(std::move(handler));
        return;
    }
    CheckBrowseMode();
    const bool had = static_cast<bool>(OnFilterRecord());
    StoreOnFilterRecord(std::move(handler));
    if (had != static_cast<bool>(OnFilterRecord())) ApplyFilter();
    if (Filtered()) First();
}

bool TKVXDataSet::FindRecord(bool restart, bool goForward) {
    // An unfiltered dataset searches with its filter applied for the duration of the search.
    const bool applyForSearch = !Filtered() && cursor_ && !Filter().empty();
    if (applyForSearch)
        cursor_->SetFilter(Filter(), (FilterOptions() & fw::foCaseInsensitive) != 0,
                           (FilterOptions() & fw::foNoPartialCompare) == 0);
    if (cursor_ && OnFilterRecord()) {
        cursor_->Touch();
        cursor_->FilterCallback = [this](uint8_t* record) { return FilterCallback(record); };
    }
    bool found = false;
    try {
        found = fw::TDataSet::FindRecord(restart, goForward);
    } catch (...) {
        if (applyForSearch) cursor_->ClearFilter();
        throw;
    }
    if (applyForSearch) cursor_->ClearFilter();
    return found;
}

bool TKVXDataSet::LocateRecord(std::string_view keyFields, const fw::Variant& keyValues, fw::TLocateOptions options,
                               bool syncCursor) {
    CheckBrowseMode();
    CursorPosChanged();
    const fw::TRecordBuffer buffer = TempBuffer();
    const fw::TDataSetState save = SetTempState(fw::dsFilter);
    const fw::TRecordBuffer saveFilter = FilterBuffer();
    SetFilterBuffer(buffer);
    bool found = false;
    try {
        cursor_->CurrentRecord = buffer;
        found = cursor_->FindByExpression(std::string(keyFields), keyValues, (options & fw::loCaseInsensitive) != 0,
                                          (options & fw::loPartialKey) != 0);
        if (found) {
            cursor_->CurrentRecordId.Encode(buffer + cursor_->BookmarkOffset);
            buffer[cursor_->BookmarkOffset + kIdSize] = fw::bfCurrent;
            ClearCalcFields(buffer);
            RestoreState(save);
            GetCalcFields(buffer);
            SetTempState(fw::dsFilter);
        }
    } catch (...) {
        SetFilterBuffer(saveFilter);
        RestoreState(save);
        throw;
    }
    SetFilterBuffer(saveFilter);
    RestoreState(save);
    if (found && syncCursor) InternalSetToRecord(buffer);
    return found;
}

// ---- BLOBs ----------------------------------------------------------------------------------

std::unique_ptr<fw::TStream> TKVXDataSet::CreateBlobStream(fw::TField* field, fw::TBlobStreamMode mode) {
    if (mode != fw::bmRead && readOnly_) RaiseKVX(10107, "Dataset is in read only mode");
    auto stream = std::make_unique<TKVXBLOBStream>(field, mode, this);
    if (!stream->Opened() && !refreshing_) {
        refreshing_ = true;
        try {
            Refresh();
        } catch (...) {
            refreshing_ = false;
            throw;
        }
        refreshing_ = false;
    }
    return stream;
}

TKVXStream* TKVXDataSet::OpenBlob(fw::TField* field, fw::TBlobStreamMode mode, uint8_t*& recordBuffer,
                                  TKVXBlobEntryOwner* owner) {
    RequireCursor(kKVXNilCursorOpenBlob);
    if (mode != fw::bmRead && State() != fw::dsEdit && State() != fw::dsInsert)
        RaiseKVX(10111, "Dataset not in edit or insert mode");
    const uint8_t engineMode = mode == fw::bmRead ? 1 : (mode == fw::bmWrite ? 0 : 2);
    const int32_t fieldNo = field->FieldNo() - 1;
    recordBuffer = GetActiveRecordBuffer();
    TKVXStream* entry = nullptr;
    if (!recordBuffer) {
        recordBuffer = cursor_->CurrentRecord;
        entry = cursor_->OpenBlob(true, false, engineMode, fieldNo);
    } else {
        SavedPosition keep(*cursor_);
        cursor_->CurrentRecord = recordBuffer;
        CursorToBuffer(recordBuffer);
        entry = cursor_->OpenBlob(State() == fw::dsInsert, State() == fw::dsEdit, engineMode, fieldNo);
    }
    if (entry) {
        // Every cursor a dataset works on is a local one.
        if (auto* local = dynamic_cast<TKVXLocalCursor*>(cursor_)) local->SetBlobEntryOwner(entry, owner, recordBuffer);
    }
    return entry;
}

void TKVXDataSet::CloseBlobOf(fw::TField* field, uint8_t* recordBuffer) {
    if (!cursor_) return;
    uint8_t* saved = cursor_->CurrentRecord;
    cursor_->CurrentRecord = recordBuffer;
    try {
        cursor_->CloseBlob(field->FieldNo() - 1);
    } catch (...) {
        cursor_->CurrentRecord = saved;
        throw;
    }
    cursor_->CurrentRecord = saved;
}

void TKVXDataSet::CloseBlob(fw::TField* field) {
    if (cursor_) cursor_->CloseBlob(field->FieldNo() - 1);
}

TKVXBLOBStream::TKVXBLOBStream(fw::TField* field, fw::TBlobStreamMode mode, TKVXDataSet* dataSet)
    : field_(field), dataSet_(dataSet) {
    if (mode != fw::bmRead && dataSet->ReadOnly()) RaiseKVX(10106, "Dataset is in read only mode");
    inner_ = dataSet->OpenBlob(field, mode, record_, this);
    if (inner_ && mode == fw::bmWrite) {
        inner_->Seek(0, ::soBeginning);
        inner_->SetSize(0);
    }
}

TKVXBLOBStream::~TKVXBLOBStream() {
    if (!inner_) return;
    const bool modified = inner_->Modified;
    inner_ = nullptr;
    try {
        dataSet_->CloseBlobOf(field_, record_);
        if (modified) dataSet_->DataEvent(fw::deFieldChange, reinterpret_cast<intptr_t>(field_));
    } catch (...) {
        fw::ApplicationHandleException(std::current_exception());
    }
}

int32_t TKVXBLOBStream::Read(void* buffer, int32_t count) { return inner_ ? inner_->Read(buffer, count) : 0; }

int32_t TKVXBLOBStream::Write(const void* buffer, int32_t count) {
    if (!inner_) return 0;
    const int32_t written = inner_->Write(buffer, count);
    if (count > 0) inner_->Modified = true;
    return written;
}

int64_t TKVXBLOBStream::Seek(int64_t offset, fw::TSeekOrigin origin) {
    return inner_ ? inner_->Seek(offset, static_cast<::TSeekOrigin>(origin)) : 0;
}

void TKVXBLOBStream::SetSize(int64_t newSize) {
    if (!inner_) return;
    inner_->SetSize(newSize);
    if (inner_->GetSize() == newSize) inner_->Modified = true;
}

// ---- provider support -----------------------------------------------------------------------

bool TKVXDataSet::PSInTransaction() const {
    return cursor_ && cursor_->Session ? cursor_->Session->InTransaction : false;
}

void TKVXDataSet::PSStartTransaction() {
    SetUsageFlag(kubProviderTransaction, true);
    try {
        database_->StartTransaction();
    } catch (...) {
        SetUsageFlag(kubProviderTransaction, false);
        throw;
    }
}

void TKVXDataSet::PSEndTransaction(bool commit) {
    std::exception_ptr failure;
    try {
        if (database_) {
            if (commit) database_->Commit(true);
            else database_->Rollback();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    SetUsageFlag(kubProviderTransaction, false);
    if (failure) std::rethrow_exception(failure);
}

bool TKVXDataSet::PSUpdateRecord(TKVXUpdateKind kind) {
    TKVXUpdateAction action = uaFail;
    if (OnUpdateRecord) OnUpdateRecord(this, kind, action);
    return action == uaApplied;
}

void TKVXDataSet::PSReset() {
    if (!Active()) return;
    Close();
    Open();
}

// ---- operations for the SQL engine ----------------------------------------------------------

void TKVXDataSet::GetFieldValue(TKVXVariant& value, int32_t fieldNo, bool tableNumbering) {
    RequireCursor(kKVXNilCursorField);
    const TKVXFieldDefs& list = tableNumbering ? *cursor_->FieldDefs
                                               : (cursor_->VisibleFieldDefs ? *cursor_->VisibleFieldDefs : *cursor_->FieldDefs);
    if (fieldNo < 0 || fieldNo >= list.Count()) {
        cursor_->GetFieldValue(value, fieldNo, tableNumbering); // raises the cursor's range error
        return;
    }
    const TKVXFieldDef* def = list.Items(fieldNo);
    if (!IsBlobFieldType(def->FieldType)) {
        cursor_->GetFieldValue(value, fieldNo, tableNumbering);
        return;
    }
    fw::TField* field = nullptr;
    if (tableNumbering) {
        const TKVXFieldDefs* visible = cursor_->VisibleFieldDefs.get();
        for (int32_t i = 0; visible && i < visible->Count(); ++i)
            if (visible->Items(i)->TableFieldNo == fieldNo) field = FieldByNumber(i + 1);
    } else {
        field = FieldByNumber(fieldNo + 1);
    }
    value.SetNull(def->BaseType);
    if (!field) return;
    TKVXBLOBStream stream(field, fw::bmRead, this);
    const int64_t size = stream.Size();
    if (size <= 0) return;
    KVXBlock block = MakeKVXBlock(static_cast<int32_t>(size), false);
    stream.SetPosition(0);
    stream.ReadBuffer(block.get(), static_cast<int32_t>(size));
    value.SetBuffer(block.get(), static_cast<int32_t>(size), def->BaseType, true);
}

void TKVXDataSet::SetFieldValue(TKVXVariant& value, int32_t fieldNo, bool tableNumbering) {
    RequireCursor(kKVXNilCursorField);
    const TKVXFieldDefs& list = tableNumbering ? *cursor_->FieldDefs
                                               : (cursor_->VisibleFieldDefs ? *cursor_->VisibleFieldDefs : *cursor_->FieldDefs);
    const bool blob = fieldNo >= 0 && fieldNo < list.Count() && IsBlobFieldType(list.Items(fieldNo)->FieldType);
    if (!blob || value.IsNull()) {
        cursor_->SetFieldValue(value, fieldNo, GetActiveRecordBuffer(), tableNumbering);
        return;
    }
    fw::TField* field = tableNumbering ? nullptr : FieldByNumber(fieldNo + 1);
    if (tableNumbering) {
        const TKVXFieldDefs* visible = cursor_->VisibleFieldDefs.get();
        for (int32_t i = 0; visible && i < visible->Count(); ++i)
            if (visible->Items(i)->TableFieldNo == fieldNo) field = FieldByNumber(i + 1);
    }
    if (!field) RaiseKVX(kKVXNilCursorField, kNilPointer);
    // A text value goes in without its terminator.
    int32_t size = value.Size;
    if (value.IsString()) size -= value.IsWideString() ? 2 : 1;
    TKVXBLOBStream stream(field, fw::bmWrite, this);
    if (size > 0) stream.WriteBuffer(value.Buffer, size);
}

void TKVXDataSet::SetFilterExpression(TKVXBaseExpression* expression, TKVXAO* planOperator, TKVXCursor* otherCursor) {
    RequireCursor(kKVXNilCursorField);
    cursor_->SetFilterExpression(expression, planOperator, otherCursor);
}

void TKVXDataSet::SetProjection(const TKVXStringList& fieldNames, const TKVXStringList& resultNames) {
    RequireCursor(kKVXNilCursorProjection);
    TKVXCursor* cursor = cursor_;
    cursor->SetProjection(fieldNames, resultNames);
    cursor->KeepVisibleFields = true;
    cursor->First();
    // Reopen on the same cursor: it is handed over for the reopen, so closing keeps it.
    if (cursor == ownCursor_.get()) ownCursor_.release();
    handedOver_ = cursor;
    Close();
    try {
        handedOver_ = cursor;
        ownCursor_.reset(cursor);
        Open();
        handedOver_ = nullptr;
    } catch (...) {
        try {
            Close();
        } catch (...) {
        }
        cursor->KeepVisibleFields = false;
        throw;
    }
    cursor->KeepVisibleFields = false;
}

void TKVXDataSet::SwitchToIndex(const std::string& indexName) {
    RequireCursor(kKVXNilCursorIndex);
    cursor_->CancelRange();
    UpdateCursorPos();
    cursor_->SetIndexName(indexName);
    cursor_->IndexName = indexName;
    LoadIndexFieldInfo();
}
