#pragma once
// The engine's dataset: the framework dataset over one engine cursor. It binds itself to a
// database component of its session while it needs one (usage flags), lets the cursor own the
// record buffers, turns record identifiers into bookmarks, carries field values between the
// cursor's record layout and the framework's field buffers, runs insert, edit, post, cancel and
// delete through the cursor (raising the cursor's result codes as EKVXEngineError), and hands
// filters, Locate and Lookup to the cursor, which evaluates them with the engine's expressions.
// It is the common base of the table and query components and is never used by itself.
//
// Record buffer: the cursor's layout (null bitmap, columns, at BookmarkOffset the 6-byte record
// id and one bookmark-flag byte) followed by the calculated-field area: each calculated or lookup
// field has one not-null byte and then its framework data at CalcOffset + the field's Offset.
//
// Invariants:
// - The database component is held exactly while a usage bit is set.
// - The cursor's CurrentRecord never points at a buffer that was freed: freeing a buffer the
//   cursor works on takes it from the cursor first.
// - A saved edit copy exists only between a successful Edit and the end of that edit.
// - What a close keeps for the next open (key buffers, the field definitions of a result of
//   the same definitions) is set up at that open exactly as it is made new (test switch
//   fw::TDataSet::FreshOpens: made new at every open); the key buffers at their first use in
//   that open, from what the open found (test switch KeyBuffersAtOpen: at the open itself).
#include "engine/components/dataset/KVXAdvDefs.h"
#include "engine/components/errors/KVXEngineError.h"
#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/storage/tables/KVXBaseCursor.h"
#include "platform/fw/BoundShapeCount.h"
#include "platform/fw/DataSet.h"
#include "platform/fw/MoveCount.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TKVXDataSet;
class TKVXLocalSession;

// Progress of a copy, import or restructure: the percentage reached; clearing doContinue stops.
using TKVXProgressEvent = std::function<void(fw::TObject* sender, int32_t percentDone, bool& doContinue)>;

// Usage bits of a dataset.
enum KVXUsageBit : int32_t {
    kubOpenCursor = 0,
    kubPreparedQuery = 1,
    kubExecutingQuery = 2,
    kubTableOperation = 3,
    kubFieldDefs = 4,
    kubIndexOperation = 5,
    kubProviderTransaction = 10,
};

// Native codes of the "Nil pointer occured" errors of the dataset layer (one per site).
constexpr int32_t kKVXNilCursorOpenBlob = 10500;
constexpr int32_t kKVXNilCursorIndex = 10501;
constexpr int32_t kKVXNilCursorTemporaryIndex = 10502;
constexpr int32_t kKVXNilCursorProjection = 10503;
constexpr int32_t kKVXNilCursorField = 10504;

// How the record copier runs (copy table, import, restructure, and the repair and compact copy).
struct TKVXCopyOptions {
    int32_t ProgressLow = 0;
    int32_t ProgressHigh = 0;
    TKVXProgressEvent OnProgress;
    // Destination fields found through the source's field ids (restructure), else by name.
    bool MatchByFieldId = false;
    // Record-level failures go to the log and the copy goes on (the answer becomes false).
    bool IgnoreErrors = false;
    // Drop the framework's 8-byte graphic header from BLOB values. Only for imports from a
    // dataset of another kind: copies between engine tables are byte-exact.
    bool StripGraphicHeader = false;
    // A text longer than its destination field holds fails the field instead of being cut
    // (a restructure that shortens a column must not lose what the rows hold).
    bool RefuseCutTexts = false;
};

// A provider's update of one record (the application has no provider; kept for completeness).
enum TKVXUpdateKind { ukModify, ukInsert, ukDelete };
enum TKVXUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
using TKVXUpdateRecordEvent = std::function<void(fw::TDataSet* dataSet, TKVXUpdateKind kind, TKVXUpdateAction& action)>;

class TKVXDataSet : public fw::TDataSet, public TKVXDatabaseClient {
public:
    explicit TKVXDataSet(fw::TComponent* owner = nullptr);
    ~TKVXDataSet() override;

    // ---- published properties ----------------------------------------------------------------
    std::string CurrentVersion() const { return "4.81 "; }
    const std::string& DatabaseName() const { return databaseName_; }
    void SetDatabaseName(const std::string& value);
    // Moves at every SetDatabaseName of any dataset, and at every change of the dataset a query
    // context serves (TKVXComponentQueryContext): a context's NamesDatabase answers the same
    // while it stays.
    static inline fw::TMoveCount DatabaseNameMoves;
    const std::string& SessionName() const { return sessionName_; }
    void SetSessionName(const std::string& value);
    bool InMemory() const { return inMemory_; }
    void SetInMemory(bool value);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value) { readOnly_ = value; }

    // ---- added virtual operations ------------------------------------------------------------
    virtual void CloseDataSet() override { Close(); }
    // Every override answers a change beside other bits as SetUsageBitBeside does (only the bit
    // changes) before anything else: the cursor's open and close change their bit there
    // themselves.
    virtual void SetUsageFlag(int32_t bit, bool on);
    // Makes the engine cursor; none in the base.
    virtual TKVXCursor* CreateCursor() { return nullptr; }
    virtual void DestroyCursor();
    virtual void AfterCursorOpen() {}

    bool IsQuery() const override { return false; }
    void CloseAndUnprepare() override { CloseDataSet(); }

    // ---- state for the components ------------------------------------------------------------
    TKVXCursor* Cursor() const { return cursor_; }
    TKVXDatabase* Database() const { return database_; }
    uint16_t UsageFlags() const { return usage_; }
    // Hands a cursor over that the dataset opens on and never frees (a query's result cursor).
    void SetHandedOverCursor(TKVXCursor* cursor) { handedOver_ = cursor; }
    // The definition lists below as callers may change them: handed out, they are no longer
    // taken for what the dataset made (see InternalInitFieldDefs).
    TKVXAdvFieldDefs& AdvFieldDefs() {
        if (defsStayPut_) SetKeptDefsAside();
        // The restructure copy may be this list as it stands: made before the caller changes it.
        if (restructureFrom_ != krsOwn) MakeRestructureCopy();
        defsHandedOut_ = true;
        DropFieldPlaces();
        return advFieldDefs_;
    }
    TKVXAdvIndexDefs& AdvIndexDefs() { return advIndexDefs_; }
    // The structure a restructure creates (callers edit these beforehand).
    TKVXAdvFieldDefs& RestructureAdvFieldDefs() {
        if (defsStayPut_) SetKeptDefsAside();
        if (restructureFrom_ != krsOwn) MakeRestructureCopy();
        restructureHandedOut_ = true;
        return restructureFieldDefs_;
    }
    TKVXAdvIndexDefs& RestructureAdvIndexDefs() { return restructureIndexDefs_; }
    fw::TIndexDefs& IndexDefs() { return indexDefs_; }
    TKVXFieldDefs& EngineFieldDefs() {
        if (defsStayPut_) SetKeptDefsAside();
        defsHandedOut_ = true;
        DropFieldPlaces();
        return *engineFieldDefs_;
    }
    TKVXIndexDefs& EngineIndexDefs() { return engineIndexDefs_; }
    TKVXConstraintDefs& EngineConstraintDefs() { return engineConstraintDefs_; }
    const std::vector<int32_t>& IndexFieldNumbers() const { return indexFields_; }
    int32_t IndexFieldCount() const { return static_cast<int32_t>(indexFields_.size()); }

    // ---- operations for the SQL engine -------------------------------------------------------
    void GetFieldValue(TKVXVariant& value, int32_t fieldNo, bool tableNumbering);
    void SetFieldValue(TKVXVariant& value, int32_t fieldNo, bool tableNumbering);
    void SetFilterExpression(TKVXBaseExpression* expression, TKVXAO* planOperator, TKVXCursor* otherCursor);
    void SetProjection(const TKVXStringList& fieldNames, const TKVXStringList& resultNames);
    void SwitchToIndex(const std::string& indexName);

    // ---- provider support --------------------------------------------------------------------
    TKVXUpdateRecordEvent OnUpdateRecord;
    bool PSIsSQLBased() const { return true; }
    bool PSIsSQLSupported() const { return true; }
    std::string PSGetQuoteChar() const { return "`"; }
    bool PSInTransaction() const;
    // Usage bit 10 while the provider's transaction runs on the attached database.
    void PSStartTransaction();
    void PSEndTransaction(bool commit);
    // OnUpdateRecord with the action preset to fail; whether the handler chose applied.
    bool PSUpdateRecord(TKVXUpdateKind kind);
    // Reopens an active dataset.
    virtual void PSReset();

    // ---- the record copier -------------------------------------------------------------------
    // Copies every record of source into destination (see TKVXCopyOptions); record-level
    // problems go to the log. False when a record or field could not be copied or the progress
    // event stopped the copy. The source returns to the record it stood on.
    static bool CopyRecords(fw::TDataSet& source, fw::TDataSet& destination, const TKVXCopyOptions& options,
                            bool& doContinue, std::string& log);

    // ---- framework overrides -----------------------------------------------------------------
    void SetActive(bool value) override;
    bool GetFieldData(fw::TField* field, void* buffer) override;
    void SetFieldData(fw::TField* field, const void* buffer) override;
    bool FieldDataInPlace(const fw::TField* field, const uint8_t*& data) override;
    using fw::TDataSet::GetFieldData;
    using fw::TDataSet::SetFieldData;
    std::unique_ptr<fw::TStream> CreateBlobStream(fw::TField* field, fw::TBlobStreamMode mode) override;
    bool GetCurrentRecord(fw::TRecordBuffer buffer) override;
    bool GetIsIndexField(fw::TField* field) override;
    bool BookmarkValid(const fw::TBookmark& bookmark) override;
    int CompareBookmarks(const fw::TBookmark& a, const fw::TBookmark& b) override;
    void SetRecNo(int64_t value) override;
    void SetFiltered(bool value) override;
    void SetFilterOptions(fw::TFilterOptions value) override;
    void SetFilterText(const std::string& value) override;
    void SetOnFilterRecord(fw::TFilterRecordEvent handler) override;

    // The BLOB of a field opened through the cursor for the dataset's BLOB stream `owner`, which
    // the cursor tells when it closes the BLOB on its own; nullptr when the cursor could not open
    // it. The record buffer it belongs to is given back.
    TKVXStream* OpenBlob(fw::TField* field, fw::TBlobStreamMode mode, uint8_t*& recordBuffer,
                         TKVXBlobEntryOwner* owner);
    void CloseBlobOf(fw::TField* field, uint8_t* recordBuffer);

    std::string ClassName() const override { return "TKVXDataSet"; }

    // Test switch: true works out where each field's value lies in the record at every in-place
    // read (the path before the places were noted once per open).
    static inline bool PlaceFieldsEveryRead = false;
    // Test switch: the places of in-place reads are never noted on the fields, so that every
    // read asks FieldDataInPlace (the path before fields held them).
    static inline bool FieldPlacesEachRead = false;
    // Test switch: an open that took back the fields as the last open bound them still checks
    // every field's noted place against places_ (the path before the take-back was trusted).
    static inline bool FieldPlacesWalked = false;
    // Test switch: every record read goes through the cursor's general GetRecord (the path
    // before a row of a result held in memory was read straight from where it is stored).
    static inline bool RowsThroughGetRecord = false;
    // Test switch: the restructure copy of the extended field definitions is made at every load
    // of the definitions (the path before it waited until somebody asked for it or the list it
    // copies was about to change).
    static inline bool RestructureCopiedAtLoad = false;
    // Test switch: the key buffers are set up at every open (the path before they waited for
    // their first use; only ranges use them, and a query never does).
    static inline bool KeyBuffersAtOpen = false;
    // Test switch: the engine and extended field definitions a dataset kept for its next open go
    // with it (the path before they were kept for the next dataset this thread opens on the same
    // generation of shown fields, which takes them as its own would have been made).
    static inline bool KeptDefsGoWithDataSet = false;

protected:
    // Framework protocol.
    fw::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(fw::TRecordBuffer& buffer) override;
    void AllocRecordBuffers(std::vector<fw::TRecordBuffer>& buffers, int count) override;
    void FreeRecordBuffers(std::vector<fw::TRecordBuffer>& buffers) override;
    void GetBookmarkData(fw::TRecordBuffer buffer, void* data) override;
    fw::TBookmarkFlag GetBookmarkFlag(fw::TRecordBuffer buffer) override;
    void SetBookmarkData(fw::TRecordBuffer buffer, const void* data) override;
    void SetBookmarkFlag(fw::TRecordBuffer buffer, fw::TBookmarkFlag flag) override;
    fw::TGetResult GetRecord(fw::TRecordBuffer buffer, fw::TGetMode mode, bool doCheck) override;
    int GetRecordSize() override;
    void InternalAddRecord(fw::TRecordBuffer buffer, bool append) override;
    void InternalClose() override;
    void InternalDelete() override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalGotoBookmark(const void* bookmark) override;
    void InternalInitFieldDefs() override;
    void InternalOpen() override;
    void InternalSetToRecord(fw::TRecordBuffer buffer) override;
    bool IsCursorOpen() const override { return cursor_ != nullptr; }
    void InternalInitRecord(fw::TRecordBuffer buffer) override;
    void InternalEdit() override;
    void InternalInsert() override;
    void InternalCancel() override;
    void InternalPost() override;
    void InternalRefresh() override;
    void ClearCalcFields(fw::TRecordBuffer buffer) override;
    void CloseBlob(fw::TField* field) override;
    // Wide text towards the record keeps Size - 1 characters and the terminating zero (an empty
    // text stores the zero alone); everything else is the framework's conversion.
    void DataConvert(fw::TField* field, const void* source, void* dest, bool toNative) override;
    bool FindRecord(bool restart, bool goForward) override;
    bool GetCanModify() override;
    int64_t GetRecordCount() override;
    int64_t GetRecNo() override;
    void InitRecord(fw::TRecordBuffer buffer) override;
    void OpenCursor(bool infoQuery) override;
    void CloseCursor() override;
    fw::TRecordBuffer GetKeyBuffer() override { return currentKey_; }
    bool LocateRecord(std::string_view keyFields, const fw::Variant& keyValues, fw::TLocateOptions options,
                      bool syncCursor) override;

    // Hands the spare record buffers over (all of `size` bytes), with the scratch buffer a close
    // kept where it is of their size, for another dataset over the same result (which takes them
    // with TakeSpareBuffers); nothing where they are of other sizes. Only while no cursor is open.
    void GiveSpareBuffers(std::vector<uint8_t*>& spares, uint8_t*& scratch, int32_t& size) noexcept;
    // Takes such buffers as its own where it holds none, as a close would have left them (the
    // scratch buffer still taken), leaving the arguments empty then.
    void TakeSpareBuffers(std::vector<uint8_t*>& spares, uint8_t*& scratch, int32_t size) noexcept;
    // SetUsageFlag's answer where other bits hold the database: only the bit changes (no
    // database is attached or let go of). True when it changed it; false where SetUsageFlag's
    // general steps must run.
    bool SetUsageBitBeside(int32_t bit, bool on) {
        const auto mask = static_cast<uint16_t>(1u << bit);
        if ((usage_ & ~mask) == 0 || fw::StandingShapeInSteps) return false;
        usage_ = on ? static_cast<uint16_t>(usage_ | mask) : static_cast<uint16_t>(usage_ & ~mask);
        return true;
    }
    // The index field numbers of the cursor's current index: "Cannot find index %s" (10325).
    void LoadIndexFieldInfo();
    // Gives the cursor the dataset's filter settings: the text (parsed by the cursor) when
    // filtered and not empty, else none, and the record callback when a handler is set.
    void ApplyFilter() { ApplyFilter(Filtered(), Filter(), FilterOptions()); }
    // The same for settings not yet stored: a text that does not parse raises and leaves the
    // cursor's filter as it was, so that the setter can refuse the value whole.
    void ApplyFilter(bool filtered, const std::string& text, fw::TFilterOptions options);
    // The six key buffers (1 range start, 2 range end, 3 and 4 the range in force, 5 saved key).
    // Handing one out (or making one current) counts as writing it: the next open sets them all
    // up again. They are set up when first handed out after an open, as that open would have
    // set them up (see SetUpKeyBuffers).
    uint8_t* KeyBuffer(int32_t n) {
        if (keysPending_) SetUpKeyBuffers();
        keysWritten_ = true;
        return keyBuffers_[static_cast<size_t>(n)];
    }
    void SetCurrentKeyBuffer(uint8_t* buffer) {
        keysWritten_ = true;
        currentKey_ = buffer;
    }
    int32_t CalcOffset() const { return calcOffset_; }
    // The scratch buffer as a use while open finds it (nullptr while closed).
    const uint8_t* ScratchRecord() { return cursor_ ? Scratch() : nullptr; }
    // Places the cursor on the record of a buffer (its record id).
    void CursorToBuffer(const uint8_t* buffer);
    void RequireCursor(int32_t nativeCode) const;

    TKVXCursor* cursor_ = nullptr;
    std::unique_ptr<TKVXCursor> ownCursor_;
    TKVXCursor* handedOver_ = nullptr;

private:
    // Applies (when `reapply`) and stores new filter settings, then goes to the first record
    // (when `scroll`); see the setters.
    void ChangeFilter(bool filtered, const std::string& text, fw::TFilterOptions options, bool reapply, bool scroll);
    void FreeEditCopy();
    void FreeKeyBuffers();
    // The scratch buffer for a use while open, zero-filled first where the open still owes it.
    uint8_t* Scratch() {
        if (scratchOwed_) {
            scratchOwed_ = false;
            std::memset(scratch_, 0, static_cast<size_t>(scratchOwedSize_));
        }
        return scratch_;
    }
    // Makes the restructure copy from the list restructureFrom_ names, which then names its own.
    void MakeRestructureCopy();
    // Puts the definitions of the open a close left standing aside as the kept ones (the lists
    // of the open empty), as that close keeping them would have put them.
    void SetKeptDefsAside();
    // Sets the key buffers up from what the last open noted (keysAtOpen_): made at its key size
    // (or left, when made at that size already) and, unless left as set up from the same inputs
    // with none handed out since, each filled as TKVXCursor::InitKeyBuffer fills one (null
    // bitmap all set, the rest zero).
    void SetUpKeyBuffers();
    bool FilterCallback(uint8_t* record);
    // The cursor's record callback that runs FilterCallback.
    TKVXFilterCallback FilterCallbackOf();
    // Record buffers (the ring's and the scratch one) come from and go to spares kept between
    // opens while the cursor's record buffer size stays the same; see spareBuffers_.
    uint8_t* TakeRecordBuffer();
    void GiveRecordBuffer(uint8_t*& buffer);
    void FreeSpareBuffers();
    // Forgets the noted places of in-place reads (see places_).
    void ForgetFieldPlaces() noexcept {
        // Places noted under the cursor's definition generations carry their own proof and stay
        // for the next open (see placesShownGeneration_).
        if (TKVXCursorFieldDefs::TrustGenerations && !PlaceFieldsEveryRead) return;
        places_.clear();
        placesCursor_ = nullptr;
        DropFieldPlaces();
    }
    // Whether the places noted on the fields may still stand as far as the cursor goes: the
    // noted places are trusted under the generations of its definitions, and those are the
    // generations they were worked out under (see FieldDataInPlace).
    bool FieldPlacesMayStand() const {
        return cursor_ && TKVXCursorFieldDefs::TrustGenerations && !PlaceFieldsEveryRead && !defsHandedOut_ &&
               placesShownGeneration_ != 0 && placesShownGeneration_ == cursor_->VisibleFieldDefs.Generation() &&
               placesTableGeneration_ == cursor_->FieldDefs.Generation();
    }
    // At an open: the places noted on the fields stay where every field noted is, as bound now,
    // still the field FieldDataInPlace finds at its place; else they all go. Fields taken back as
    // the last open bound them are the fields the places were noted on (or confirmed for) then,
    // each as it was, at the same place of places_, which nothing changed since without dropping
    // them. (Whether the cursor's definitions are still those the places were noted under, the
    // open's first record read asks, as every read does: see GetRecord.)
    void ConfirmFieldPlaces() {
        if (FieldPlacesStanding() && (FieldPlacesWalked || FieldPlacesEachRead || !OpenTookBackBoundFields()))
            WalkFieldPlaces();
    }
    // Each field's noted place checked against places_ (see ConfirmFieldPlaces).
    void WalkFieldPlaces();
    // Notes on the field the place FieldDataInPlace answers from places_[at] (under the
    // generations), where it lies in the record.
    void NoteFieldPlaceOf(const fw::TField* field, size_t at) {
        const TFieldPlace& place = places_[at];
        if (place.TableFieldNo >= 0 && place.Field == field && FieldPlacesMayStand() && !FieldPlacesEachRead)
            NoteFieldPlace(field, place.TableFieldNo, place.Offset);
    }

    // Where FieldDataInPlace found each field's value (by field number − 1): the field it was
    // asked for, the table field number of its null bit (−1: not readable in place) and the
    // value's offset in the record. They follow from the cursor's field definitions and shown
    // fields (the objects noted below and the cursor's projection count) and from the dataset's
    // engine definitions, so they are forgotten at every open, close and load of definitions,
    // and not used while the engine definitions are handed out.
    struct TFieldPlace {
        const fw::TField* Field = nullptr;
        int32_t TableFieldNo = -1;
        int32_t Offset = 0;
        // What the place was worked out from on the field's side: a field object of another open
        // may stand at the same address, and one kept may have been changed while closed.
        fw::TFieldType DataType = fw::ftUnknown;
        fw::TFieldKind Kind = fw::fkData;
        int32_t DataSize = 0;
    };
    std::vector<TFieldPlace> places_;
    const TKVXCursor* placesCursor_ = nullptr;
    const TKVXFieldDefs* placesTable_ = nullptr;
    const TKVXFieldDefs* placesVisible_ = nullptr;
    uint32_t placesProjections_ = 0;
    // With the cursor's definition generations trusted, the places stand under the generations
    // of its shown fields and field definitions they were worked out from (0: none noted), from
    // one open to the next.
    uint64_t placesShownGeneration_ = 0;
    uint64_t placesTableGeneration_ = 0;
    // The generation of the cursor's shown fields the engine definitions were last made from or
    // found the same as (0: none): while it stands, the kept engine definitions are the same.
    uint64_t keptShownGeneration_ = 0;

    std::string databaseName_;
    std::string sessionName_;
    bool inMemory_ = false;
    bool readOnly_ = false;
    uint16_t usage_ = 0;
    TKVXDatabase* database_ = nullptr;

    fw::TIndexDefs indexDefs_;
    // Both engine definition lists (this one and the kept one below) are empty lists a dataset that
    // went left this thread where there are any.
    std::unique_ptr<TKVXFieldDefs> engineFieldDefs_;
    TKVXIndexDefs engineIndexDefs_;
    TKVXConstraintDefs engineConstraintDefs_;
    TKVXAdvFieldDefs advFieldDefs_;
    TKVXAdvIndexDefs advIndexDefs_;
    TKVXAdvFieldDefs restructureFieldDefs_;
    TKVXAdvIndexDefs restructureIndexDefs_;
    // The engine and advanced field definitions of the last open, kept by its close for the next
    // open when that finds the same definitions: taken back with FieldDefs as they stand, instead
    // of made again (InternalInitFieldDefs). Kept only when made under FieldDefs().Update()
    // for a cursor without constraints and default values, and not handed out since; FieldDefs
    // must not have changed since they were made (keptStamp_).
    std::unique_ptr<TKVXFieldDefs> keptEngineFieldDefs_;
    TKVXAdvFieldDefs keptAdvFieldDefs_;
    uint64_t keptStamp_ = 0;
    bool keptDefs_ = false;
    // The close that kept them left them standing in the lists of the open: the next open of the
    // same definitions takes them back there, and whatever else looks at these lists first puts
    // them aside (SetKeptDefsAside).
    bool defsStayPut_ = false;
    bool defsKeepable_ = false;
    bool defsHandedOut_ = false;
    bool restructureHandedOut_ = false;
    // Where the restructure copy is: in its own list, or not made yet and equal to the extended
    // definitions as they stand (krsAdv), or to those a close kept for the next open (krsKept).
    // Every change of the list it equals makes it first (AdvFieldDefs, InternalClose,
    // InternalInitFieldDefs); a load of definitions makes it equal to the new ones.
    enum TRestructureFrom : uint8_t { krsOwn, krsAdv, krsKept };
    TRestructureFrom restructureFrom_ = krsOwn;

    // Allocated all six together at an open and kept while closed, for the next open with the
    // same key buffer size.
    std::array<uint8_t*, 6> keyBuffers_{};
    int32_t keyBufferSize_ = 0;
    // What the key buffers were last set up from (TKVXCursor::InitKeyBuffer's inputs: the key
    // buffer size, the number of fields for the null bitmap, the record data size). An open that
    // finds the same, with no key buffer handed out since, leaves them as they are.
    int32_t keysFieldCount_ = -1;
    int32_t keysDataSize_ = -1;
    bool keysWritten_ = true;
    // The cursor's key set-up as the last open found it (TKVXCursor::InitKeyBuffer's inputs and
    // the record data size), and whether the buffers still wait to be set up from it. An open
    // notes it; the first key buffer handed out afterwards (the cursor is the same then) sets
    // the buffers up from it, so that they hold what that open would have given them.
    // (FieldCount -1: the cursor had no field definitions.)
    struct TKeySetUp {
        int32_t Size = 0;
        int32_t FieldCount = -1;
        int32_t DataSize = 0;
        // The null bitmap's bytes (TKVXCursor::KeyNullBitmapSize).
        int32_t Bitmap = 0;
    };
    TKeySetUp keysAtOpen_;
    bool keysPending_ = false;
    uint8_t* currentKey_ = nullptr;
    std::vector<int32_t> indexFields_;
    int32_t indexFieldSizes_ = 0;
    uint8_t* editCopy_ = nullptr;
    uint8_t* scratch_ = nullptr;
    // The scratch buffer the last close kept, let go of by the cursor and its cached BLOB values
    // gone, is still owed the zero-fill of this open (of scratchOwedSize_ bytes, the record
    // buffer size of the open): given at its first use (Scratch). Only over a local cursor, whose
    // reads alone could reach it, so that a close finds nothing to let go of while it is owed.
    bool scratchOwed_ = false;
    int32_t scratchOwedSize_ = 0;
    // Record buffers given back by a close (or a smaller ring), of spareSize_ bytes, for the next
    // open of the same record buffer size: a reopen of a query of the same shape allocates none.
    // Kept only from a local cursor holding no BLOB stream (nothing else to let go of then
    // but the BLOB values cached for the buffer, which go when it is given back), and never
    // under fw::TDataSet::FreshOpens.
    std::vector<uint8_t*> spareBuffers_;
    int32_t spareSize_ = 0;
    // The buffers taken and not yet given back, all of takenSize_ bytes unless takenMixed_: a
    // buffer given back at the size it was taken at needs no look at its memory block.
    int32_t takenCount_ = 0;
    int32_t takenSize_ = 0;
    bool takenMixed_ = false;
    int32_t calcOffset_ = 0;
    bool refreshing_ = false;
    // The field definitions held no GUID definition when their change count was this.
    bool guidFree_ = false;
    uint64_t guidFreeChanges_ = 0;
};

// The dataset's BLOB stream: reads and writes one field's BLOB of the active record through the
// cursor; a writing stream stores the value into the record buffer when it goes.
//
// The stream may outlive its BLOB: Post and Cancel close the writing BLOBs, Close closes them all
// (and frees the fields), and the dataset may be destroyed first. The cursor then tells the
// stream, which lets go: it reads nothing, takes no bytes (WriteBuffer fails), and its
// destruction touches neither the dataset nor the field.
class TKVXBLOBStream : public fw::TStream, private TKVXBlobEntryOwner {
public:
    // A mode other than read on a read-only dataset: "Dataset is in read only mode" (10106).
    TKVXBLOBStream(fw::TField* field, fw::TBlobStreamMode mode, TKVXDataSet* dataSet);
    ~TKVXBLOBStream() override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, fw::TSeekOrigin origin) override;
    using fw::TStream::Seek;
    void SetSize(int64_t newSize) override;
    bool Opened() const { return inner_ != nullptr; }

private:
    void BlobEntryClosed() noexcept override { inner_ = nullptr; }

    TKVXStream* inner_ = nullptr; // the cursor's
    fw::TField* field_;
    TKVXDataSet* dataSet_;
    uint8_t* record_ = nullptr;
};
