#pragma once
// The framework's dataset: states, a ring of record buffers kept in step with a cursor that a
// descendant implements (AllocRecordBuffer, GetRecord, InternalFirst ...), navigation,
// bookmarks, editing with events and error retries, filters, searches, calculated and lookup
// fields, and the data sources that watch it.
//
// What a descendant owes the protocol:
// - InternalOpen makes its cursor first (IsCursorOpen true), then FieldDefs.Update(), then
//   CreateFields() when DefaultFields(), then BindFields(true); record buffers it allocates
//   afterwards hold the record, the bookmark and flag, and CalcFieldsSize() bytes of
//   calculated fields (one not-null byte then DataSize bytes per calculated field, at its Offset).
// - GetRecord reads into the given buffer, calls ClearCalcFields and GetCalcFields on success,
//   and skips records that RecordFilterAccepts refuses while FilterActive().
// - GetFieldData / SetFieldData work on GetActiveRecordBuffer(); SetFieldData checks the state
//   (CheckFieldWrite), calls TField::Validate for data fields and sends deFieldChange outside
//   the calculated-field, filter and new-value states.
// - The destructor calls CloseOnDestroy() first.
// Default fields that still have the settings they were made with are kept by a close, out of
// the fields list and of the components, and taken back by the next open whose definitions
// they fit one for one (CreateFields); callers see what new fields would show.
#include "platform/fw/DB.h"
#include "platform/fw/FieldDefs.h"
#include "platform/fw/Fields.h"
#include "platform/fw/Variant.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace fw {

using TDataSetNotifyEvent = std::function<void(TDataSet* dataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet* dataSet, EDatabaseError& error, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet* dataSet, bool& accept)>;

class TDataSet : public TComponent {
public:
    explicit TDataSet(TComponent* owner = nullptr);
    ~TDataSet() override;

    // --- Open and close ------------------------------------------------------------------
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool Active() const { return state_ != dsInactive && state_ != dsOpening; }
    // While loading only remembered until Loaded.
    virtual void SetActive(bool value);
    TDataSetState State() const { return state_; }
    bool DefaultFields() const { return defaultFields_; }

    // --- Navigation -----------------------------------------------------------------------
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    int MoveBy(int distance);
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool IsEmpty() const { return bof_ && eof_; }
    int64_t RecNo() { return GetRecNo(); }
    virtual void SetRecNo(int64_t value);
    int64_t RecordCount() { return GetRecordCount(); }
    void Refresh();
    // Reads the buffers again around the cursor's record (rmExact: it must exist: "Record not
    // found"; rmCenter: the record in the middle of the window).
    virtual void Resync(TResyncMode mode);
    virtual bool IsSequenced() { return true; }

    // --- Bookmarks -------------------------------------------------------------------------
    int BookmarkSize() const { return bookmarkSize_; }
    // Empty when the active record has none (empty dataset, inserted record).
    TBookmark GetBookmark();
    void GotoBookmark(const TBookmark& bookmark);
    void FreeBookmark(TBookmark& bookmark) { bookmark.clear(); }
    TBookmark Bookmark() { return GetBookmark(); }
    void SetBookmark(const TBookmark& bookmark) { GotoBookmark(bookmark); }
    // False in the base; descendants check the record.
    virtual bool BookmarkValid(const TBookmark& bookmark);
    // Both empty: 0; only b empty: -1; only a empty: 1; otherwise the descendant's order (the
    // base answers 0).
    virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);

    // --- Editing ---------------------------------------------------------------------------
    void Edit();
    void Insert();
    void Append();
    virtual void Post();
    virtual void Cancel();
    void Delete();
    void InsertRecord(std::initializer_list<Variant> values);
    void AppendRecord(std::initializer_list<Variant> values);
    // Values for the fields in order; Empty leaves a field as it is, Null clears it.
    void SetFields(std::initializer_list<Variant> values);
    bool Modified() const { return modified_; }
    void UpdateRecord();
    // Posts a modified record (cancels an unmodified one) and posts a set-key state.
    void CheckBrowseMode();
    bool CanModify() { return GetCanModify(); }
    virtual TUpdateStatus UpdateStatus() { return usUnmodified; }

    // --- Fields ----------------------------------------------------------------------------
    TFields& Fields() { return fields_; }
    const TFields& Fields() const { return fields_; }
    int FieldCount() const { return fields_.Count(); }
    TFieldDefs& FieldDefs() { return fieldDefs_; }
    TField* FindField(std::string_view name) const { return fields_.FindField(name); }
    // "Field '%s' not found".
    TField* FieldByName(std::string_view name) const { return fields_.FieldByName(name); }
    TField* FieldByNumber(int fieldNo) const { return fields_.FieldByNumber(fieldNo); }
    // The fields of a ";"-separated list, in its order.
    void GetFieldList(std::vector<TField*>& list, std::string_view fieldNames) const;
    void GetFieldNames(TStrings& list);
    // One field: its value; several: an array of their values.
    Variant FieldValues(std::string_view fieldNames) const;
    void SetFieldValues(std::string_view fieldNames, const Variant& value);
    bool AutoCalcFields = true;
    int CalcFieldsSize() const { return calcFieldsSize_; }
    // Makes the field objects from FieldDefs (default fields). The default fields the last close
    // kept are taken again instead when they fit the definitions one for one (see
    // TFieldDef::CanTakeBack), so that re-opening a result of the same shape makes no fields.
    void CreateFields();
    void DestroyFields();
    // FieldDefs from the dataset, opening the cursor for information when closed.
    virtual void InitFieldDefs();
    virtual void UpdateIndexDefs() {}

    // Field data (see Fields.h for the record forms). GetFieldData(field, nullptr) answers
    // whether the value is not null.
    virtual bool GetFieldData(TField* field, void* buffer) = 0;
    virtual bool GetFieldData(TField* field, void* buffer, bool nativeFormat);
    virtual void SetFieldData(TField* field, const void* buffer) = 0;
    virtual void SetFieldData(TField* field, const void* buffer, bool nativeFormat);
    // A read of a data field's record form without a copy: true when the dataset keeps the
    // field's value in the active record exactly as GetFieldData would answer it, with `data` on
    // its DataSize bytes there (nullptr for a null value); false when the caller must read
    // through GetFieldData. The bytes stay valid until the record buffer changes.
    virtual bool FieldDataInPlace(const TField* field, const uint8_t*& data) {
        (void)field;
        data = nullptr;
        return false;
    }
    virtual std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
    virtual bool GetCurrentRecord(TRecordBuffer buffer) { return false; }
    virtual bool GetIsIndexField(TField* field) { return false; }

    // --- Filters and searches --------------------------------------------------------------
    const std::string& Filter() const { return filterText_; }
    void SetFilter(const std::string& text) { SetFilterText(text); }
    bool Filtered() const { return filtered_; }
    virtual void SetFiltered(bool value);
    TFilterOptions FilterOptions() const { return filterOptions_; }
    virtual void SetFilterOptions(TFilterOptions value);
    virtual void SetFilterText(const std::string& value);
    const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
    virtual void SetOnFilterRecord(TFilterRecordEvent handler);
    bool FindFirst() { return FindRecord(true, true); }
    bool FindLast() { return FindRecord(true, false); }
    bool FindNext() { return FindRecord(false, true); }
    bool FindPrior() { return FindRecord(false, false); }
    bool Found() const { return found_; }
    // Key fields ";"-separated; one value or an array of values. Text compares with the engine's
    // collation; loCaseInsensitive ignores case, loPartialKey matches a leading part.
    virtual bool Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options);
    // The result fields' value(s) of the first record that matches; Null when none. The current
    // record does not move.
    virtual Variant Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields);

    // --- Data sources and controls ---------------------------------------------------------
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ != 0; }
    // The master data source of a detail dataset.
    virtual TDataSource* GetDataSource() { return nullptr; }
    // Whether the data source leads back to this dataset through masters.
    bool IsLinkedTo(TDataSource* dataSource);
    virtual void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields);
    int DataSourceCount() const { return static_cast<int>(dataSources_.size()); }

    // --- Record buffers (for descendants and data links) -----------------------------------
    TRecordBuffer ActiveBuffer() const {
        if (buffers_.empty() || activeRecord_ >= static_cast<int>(buffers_.size())) return nullptr;
        return buffers_[static_cast<size_t>(activeRecord_)];
    }
    TRecordBuffer TempBuffer() const;
    TRecordBuffer CalcBuffer() const { return calcBuffer_; }
    void CursorPosChanged() { currentRecord_ = -1; }
    void UpdateCursorPos();

    // Sends the event to the data sources (not while controls are disabled) and handles the
    // dataset's own part (modified flag, calculated fields, field OnChange).
    virtual void DataEvent(TDataEvent event, intptr_t info);

    // Events.
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
    TDataSetNotifyEvent OnCalcFields, OnNewRecord;
    TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

    std::string ClassName() const override { return "TDataSet"; }

    // Test switch: default fields are destroyed at every close and made new at every open (the
    // path before they were kept for the next open).
    static inline bool FreshOpens = false;
    // Test switch: default fields taken back join the fields one by one through the general
    // steps (a duplicate-name check and a list-change event each), and BindFields finds each
    // field's definition by a search of the names (the path before either was cut).
    static inline bool ReopenStepByStep = false;
    // Test switch: fields read every value through GetFieldData into a copy (the path before
    // FieldDataInPlace).
    static inline bool FieldReadsCopied = false;
    // Test switch: every field read asks the descendant where its value lies (FieldDataInPlace),
    // also where the field holds the place the dataset noted on it (the path before fields kept
    // their place).
    static inline bool FieldPlacesAsked = false;
    // Test switch: the ring's record buffers are made and given back one by one at an open and a
    // close (the path before the descendant took and gave them all in one call).
    static inline bool RingBuffersOneByOne = false;
    // Test switch: an open that takes back the default fields of the last close checks and binds
    // each one through the general steps even when nothing they depend on changed since they were
    // last bound (the path before a reopen of the same shape restored the bind it noted).
    static inline bool ReopenShapeChecked = false;
    // Test switch: default fields kept by a close leave the fields and the components one by one,
    // each unbound from the dataset and its owner, and an open takes them back through the
    // components' joins (the path before a close parked them as they stood).
    static inline bool FieldsKeptUnparked = false;
    // Test switch: the default fields a dataset parked go with it (the path before they were kept
    // for the next dataset this thread makes fields for, which takes them back where they fit its
    // definitions as kept fields are taken back).
    static inline bool ParkedFieldsGoWithDataSet = false;
    // Test switch: a close that parks the default fields of the bind its open noted asks each
    // field again what that bind and the components already proved (that the dataset owns it and
    // a definition made it), besides its settings; and an engine dataset's open asks for its
    // definitions through InitFieldDefs, which finds the cursor open (the path before only the
    // settings were asked, and the open went to InternalInitFieldDefs straight).
    static inline bool ReopenAsksEachStep = false;

protected:
    friend class TField;
    friend class TFields;
    friend class TDataSource;
    friend class TDataLink;
    friend class TFieldDefs;
    friend class TIndexDefs;
    friend class TDefCollection;

    // --- The cursor protocol descendants implement ------------------------------------------
    virtual TRecordBuffer AllocRecordBuffer() = 0;
    virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
    // The ring's buffers at an open (count appended to `buffers`) and at a close (all of them;
    // `buffers` is empty after), for descendants that can do either cheaper in one go. The base
    // calls AllocRecordBuffer / FreeRecordBuffer for each; a buffer made before a failure stays
    // in `buffers`, one given back leaves it.
    virtual void AllocRecordBuffers(std::vector<TRecordBuffer>& buffers, int count);
    virtual void FreeRecordBuffers(std::vector<TRecordBuffer>& buffers);
    virtual void GetBookmarkData(TRecordBuffer buffer, void* data) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
    virtual void SetBookmarkData(TRecordBuffer buffer, const void* data) = 0;
    virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
    // Reads the current, next or prior record into the buffer (calculating its calculated
    // fields through GetCalcFields); grError with doCheck set raises.
    virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
    virtual int GetRecordSize() { return 0; }
    virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
    virtual void InternalClose() = 0;
    virtual void InternalDelete() = 0;
    virtual void InternalFirst() = 0;
    virtual void InternalLast() = 0;
    virtual void InternalGotoBookmark(const void* bookmark) = 0;
    virtual void InternalInitFieldDefs() = 0;
    virtual void InternalOpen() = 0;
    virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
    virtual bool IsCursorOpen() const = 0;
    virtual void InternalInitRecord(TRecordBuffer buffer) {}
    virtual void InternalEdit() {}
    virtual void InternalInsert() {}
    virtual void InternalCancel() {}
    // The framework's: checks the required fields.
    virtual void InternalPost();
    virtual void InternalRefresh() {}
    // Hands the exception being handled to the application's default handler.
    virtual void InternalHandleException();
    virtual void ClearCalcFields(TRecordBuffer buffer) {}
    virtual void CloseBlob(TField* field) {}
    virtual void DataConvert(TField* field, const void* source, void* dest, bool toNative);
    virtual bool FindRecord(bool restart, bool goForward);
    virtual bool GetCanModify() { return true; }
    virtual int64_t GetRecordCount() { return -1; }
    virtual int64_t GetRecNo() { return -1; }
    virtual void InitRecord(TRecordBuffer buffer);
    virtual void OpenCursor(bool infoQuery);
    virtual void CloseCursor();
    virtual void DoOnNewRecord();
    virtual void DefChanged(TDefCollection* sender) {}
    // The key buffer of a set-key state (descendants with ranges).
    virtual TRecordBuffer GetKeyBuffer() { return nullptr; }
    virtual void RefreshInternalCalcFields(TRecordBuffer buffer) {}

    // --- Helpers for descendants -----------------------------------------------------------
    // Descendants call this first in their destructor: the base destructor can no longer reach
    // the cursor protocol. Never throws.
    void CloseOnDestroy() noexcept;
    void SetBookmarkSize(int size) { bookmarkSize_ = size; }
    void BindFields(bool binding);
    // An open's CreateFields (when DefaultFields()) and BindFields(true) together: where the last
    // close parked the default fields of the bind its open noted and nothing they depend on
    // changed since, they join the fields again with that bind restored in one step, as the two
    // calls would leave them. False, with nothing done, where the two calls must run.
    bool ReopenParkedFields();
    void GetCalcFields(TRecordBuffer buffer);
    virtual void CalculateFields(TRecordBuffer buffer);
    void SetState(TDataSetState value);
    TDataSetState SetTempState(TDataSetState value);
    void RestoreState(TDataSetState value);
    void SetModified(bool value) { modified_ = value; }
    void CheckActive() const;
    void CheckInactive() const;
    void CheckCanModify();
    // Runs an internal operation; an EDatabaseError goes to the error event, whose action
    // re-raises (fail), aborts silently (abort) or runs the operation again (retry).
    void CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent);
    void CheckRequiredFields();
    // State and read-only checks of a field write (dataset not in a write state: "Dataset not in
    // edit or insert mode"; read-only field: "Field '%s' cannot be modified").
    void CheckFieldWrite(TField* field);
    bool BookmarkAvailable();
    // The record buffer that field access reads in the current state (null when none).
    TRecordBuffer GetActiveRecordBuffer() {
        // Browsing, the state every value read of a report is in, answered here.
        if (state_ == dsBrowse) return IsEmpty() ? nullptr : ActiveBuffer();
        return StateRecordBuffer();
    }
    TRecordBuffer FilterBuffer() const { return filterBuffer_; }
    // Places of field values noted on the fields, for reads that need no call: a data field
    // whose value lies, in every record buffer of this dataset, `offset` bytes in, and is null
    // where bit `nullBit` of the record's leading null bitmap is set, may be read there by the
    // field itself until the descendant drops the places. A descendant notes only what its own
    // FieldDataInPlace would answer for the field, and drops them all (DropFieldPlaces) whenever
    // that might change: the record layout, the field's binding, what it keeps of either.
    void NoteFieldPlace(const TField* field, int32_t nullBit, int32_t offset);
    void DropFieldPlaces() { placesKey_ = 0; }
    bool FieldPlacesStanding() const { return placesKey_ != 0; }
    // Whether this open took back the default fields of the last close as that open had bound
    // them: the same objects, with the same settings, at the same field numbers.
    bool OpenTookBackBoundFields() const { return shape_.restored; }
    // Whether `field` holds a place noted under the places now standing.
    bool FieldPlaceNoted(const TField* field) const { return placesKey_ != 0 && field->placeKey_ == placesKey_; }
    bool FieldPlaceIs(const TField* field, int32_t nullBit, int32_t offset) const {
        return FieldPlaceNoted(field) && field->placeNullBit_ == nullBit && field->placeOffset_ == offset;
    }
    void SetFilterBuffer(TRecordBuffer buffer) { filterBuffer_ = buffer; }
    // OnFilterRecord for a candidate record, in the filter state; an exception of the handler
    // goes to InternalHandleException and the record is accepted as the handler left it.
    bool RecordFilterAccepts(TRecordBuffer buffer);
    // Whether records must pass the filter now: Filtered, or a FindFirst/Next running.
    bool FilterActive() const { return filtered_ || findFiltering_; }
    // The filter properties stored without anything else (no browse-mode check, no scroll), for
    // descendants whose setters first apply a new value and scroll once it took.
    void StoreFiltered(bool value) { filtered_ = value; }
    void StoreFilterText(const std::string& value) { filterText_ = value; }
    void StoreFilterOptions(TFilterOptions value) { filterOptions_ = value; }
    void StoreOnFilterRecord(TFilterRecordEvent handler) { onFilterRecord_ = std::move(handler); }
    // A search over the records for Locate and Lookup: true with the matching record in
    // TempBuffer and the cursor on it. Descendants with their own search override it.
    virtual bool LocateRecord(std::string_view keyFields, const Variant& keyValues, TLocateOptions options,
                              bool syncCursor);
    // Whether the record in the filter state's buffer matches the key values.
    bool RecordMatchesKeys(const std::vector<TField*>& fields, const Variant& keyValues, TLocateOptions options);

    int BufferCount() const { return bufferCount_; }
    int BufferRecordCount() const { return recordCount_; }
    int ActiveRecord() const { return activeRecord_; }
    int CurrentRecord() const { return currentRecord_; }
    TRecordBuffer Buffers(int index) const { return buffers_[static_cast<size_t>(index)]; }
    bool InternalCalcFields() const { return internalCalcFields_; }
    int BlobFieldCount() const { return blobFieldCount_; }

    // Events with their framework order.
    virtual void DoBeforeOpen() { Fire(BeforeOpen); }
    virtual void DoAfterOpen() { Fire(AfterOpen); }
    virtual void DoBeforeClose() { Fire(BeforeClose); }
    virtual void DoAfterClose() { Fire(AfterClose); }
    virtual void DoBeforeInsert() { Fire(BeforeInsert); }
    virtual void DoAfterInsert() { Fire(AfterInsert); }
    virtual void DoBeforeEdit() { Fire(BeforeEdit); }
    virtual void DoAfterEdit() { Fire(AfterEdit); }
    virtual void DoBeforePost() { Fire(BeforePost); }
    virtual void DoAfterPost() { Fire(AfterPost); }
    virtual void DoBeforeCancel() { Fire(BeforeCancel); }
    virtual void DoAfterCancel() { Fire(AfterCancel); }
    virtual void DoBeforeDelete() { Fire(BeforeDelete); }
    virtual void DoAfterDelete() { Fire(AfterDelete); }
    virtual void DoBeforeScroll() { Fire(BeforeScroll); }
    virtual void DoAfterScroll() { Fire(AfterScroll); }
    virtual void DoBeforeRefresh() { Fire(BeforeRefresh); }
    virtual void DoAfterRefresh() { Fire(AfterRefresh); }
    virtual void DoOnCalcFields() { Fire(OnCalcFields); }

    void Loaded() override;
    // TComponent's, and final: the default fields join and leave the dataset's components
    // without a call each where nobody would hear (TComponent::InsertComponents).
    void Notification(TComponent* component, TOperation operation) final;
    // TComponent's, and final: a field without a name joins the dataset with nothing to check.
    void ValidateRename(TComponent* component, const std::string& currentName, const std::string& newName) final {
        TComponent::ValidateRename(component, currentName, newName);
    }

    // --- Buffer ring -------------------------------------------------------------------------
    void SetBufListSize(int value);
    void SetBufferCount(int value);
    void UpdateBufferCount();
    bool GetNextRecord();
    bool GetPriorRecord();
    int GetNextRecords();
    int GetPriorRecords();
    void ActivateBuffers();
    void ClearBuffers();
    void MoveBuffer(int curIndex, int newIndex);
    void SetCurrentRecord(int index);

private:
    void Fire(const TDataSetNotifyEvent& event) {
        if (event) event(this);
    }
    void DoInternalOpen();
    void OpenCursorComplete();
    void BeginInsertAppend();
    void EndInsertAppend();
    void DoInsertAppendRecord(std::initializer_list<Variant> values, bool append);
    void AddDataSource(TDataSource* dataSource);
    void RemoveDataSource(TDataSource* dataSource);
    void AdjustLinksFirstRecord(int delta);
    void ShiftLinksAfterShrink(int delta);
    // Close's end of default fields: kept for the next open when every one still has the
    // settings it was made with, else destroyed. Either way the fields list is empty after it.
    void ReleaseDefaultFields();
    // GetActiveRecordBuffer's answer for every state.
    TRecordBuffer StateRecordBuffer();
    // BindFields(true)'s end: notes the bind of default fields a CreateFields of this open made
    // or took back, when a reopen of the same definitions may restore it (see BoundShape).
    void NoteBoundShape();
    // CreateFields's general steps: the kept fields taken back after checks, or new ones made.
    void CreateFieldsOfDefinitions();
    // CreateFields's take-back where the kept fields are the ones a noted bind found and the
    // definitions did not change since: true when it took them back.
    bool TakeBackBoundShape();
    // Sets on the fields and the dataset what the noted bind set (their count checked).
    void RestoreNotedBind();
    // Close's fast end of ReleaseDefaultFields: the fields, the last components in field order
    // where nobody would hear them leave, go to parked_ as they stand: true when they went.
    bool ParkFields();
    // The parked fields become kept ones (keptFields_), unbound from the dataset and its owner,
    // as a close that did not park them would have left them.
    void UnparkFields();
    // TakeBackBoundShape's take-back of the parked fields where nothing reached them since the
    // close: true when they are back in the fields and the components.
    bool TakeBackParked();

    // A bind of default fields noted for the next open, valid while the definitions keep their
    // change count (and HiddenFields) and the fields keep theirs (TFields::Changes): the general
    // take-back and bind would then find every field as it is and set what is noted here.
    struct BoundShape {
        // CreateFields of this open made or took back the fields under these counts.
        bool created = false;
        // A bind of exactly those fields is noted (from BindFields until the close).
        bool noted = false;
        // The close kept the noted fields, unchanged, for the next open.
        bool kept = false;
        // This open took them back without the checks: BindFields restores the noted bind.
        bool takenBack = false;
        // The last BindFields(true) restored the noted bind of the open before.
        bool restored = false;
        uint64_t defsChanges = 0;
        uint64_t fieldsChanges = 0;
        // Writes on fields outside any dataset (BoundShapeLooseWrites) when the close kept them.
        int64_t looseWrites = 0;
        bool hiddenFields = false;
        int calcFieldsSize = 0;
        int blobFieldCount = 0;
        bool internalCalcFields = false;
        std::vector<int> fieldNos;
    };

    TDataSetState state_ = dsInactive;
    // The key of the field places standing now (0: none); a new key for each set of places, from
    // one count for the whole process, so that no field holds the key of another set.
    uint64_t placesKey_ = 0;
    // Made with the dataset and kept in place (a program makes many short-lived datasets).
    TFields fields_;
    TFieldDefs fieldDefs_;
    // Default fields of the last close, in field order: out of the fields list and of the
    // dataset's components, unbound, reachable by no caller.
    std::vector<std::unique_ptr<TField>> keptFields_;
    // Or parked there by the last close (never both): out of the fields list and of the
    // components, unreachable by any caller, but each still naming the dataset and its owner, so
    // that the next open of the same shape takes them back without a step per field.
    // parkedChanges_: the fields list's change count when they were parked.
    std::vector<TField*> parked_;
    uint64_t parkedChanges_ = 0;
    // The default fields joining or leaving the components together (reused from open to open).
    std::vector<TComponent*> joining_;
    BoundShape shape_;
    std::vector<TDataSource*> dataSources_;
    std::vector<TRecordBuffer> buffers_;
    int bufferCount_ = 0;
    int recordCount_ = 0;
    int activeRecord_ = 0;
    int currentRecord_ = -1;
    bool bof_ = true;
    bool eof_ = true;
    bool modified_ = false;
    bool found_ = false;
    bool defaultFields_ = false;
    bool internalOpenComplete_ = false;
    bool streamedActive_ = false;
    int bookmarkSize_ = 0;
    int calcFieldsSize_ = 0;
    int blobFieldCount_ = 0;
    bool internalCalcFields_ = false;
    TRecordBuffer calcBuffer_ = nullptr;
    TRecordBuffer filterBuffer_ = nullptr;
    int disableCount_ = 0;
    TDataSetState disableState_ = dsInactive;
    TDataEvent enableEvent_ = deDataSetChange;
    std::string filterText_;
    bool filtered_ = false;
    TFilterOptions filterOptions_ = 0;
    TFilterRecordEvent onFilterRecord_;
    bool findFiltering_ = false;
};

} // namespace fw
