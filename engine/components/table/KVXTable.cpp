// The table component: opening by name, index choice, ranges, master-detail and the table
// operations. Copy, import and restructure are in KVXTableCopy.cpp. See KVXTable.h.
#include "engine/components/table/KVXTable.h"

#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/local/KVXLocalSession.h"
#include "engine/components/session/KVXSession.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/btree/KVXBTree.h"
#include "engine/storage/file/KVXPage.h"
#include "platform/fw/Fields.h"
#include "platform/fw/SysUtils.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kInTransaction = "Cannot perform '%s' operation on a database in transaction";

// Reads the key-field count stored behind a key buffer's record data. The tail is one byte for
// "this key was set", one byte for "exclusive", then a four-byte count. With RecordDataSize 40 the
// flags sit at 40 and 41 and the count at 42 to 45. That offset need not be aligned for an
// int32_t, so the bytes are copied out instead of read through a cast pointer.
int32_t KeyCountOf(const uint8_t* key, int32_t dataSize) {
    int32_t count;
    std::memcpy(&count, key + dataSize + 2, 4);
    return count;
}

} // namespace

// The link's two events drive the master-detail range: a change of the master row rebuilds it, a
// disabled master cancels it. The lambdas capture this, so they must not outlive the table; the
// table owns the link through masterLink_.
TKVXTable::TKVXTable(fw::TComponent* owner)
    : TKVXDataSet(owner),
      masterLink_(std::make_unique<fw::TMasterDataLink>(this)),
      exportOptions_(std::make_unique<TKVXExportToSqlOptions>()) {
    masterLink_->OnMasterChange = [this](fw::TObject*) { MasterChanged(); };
    masterLink_->OnMasterDisable = [this](fw::TObject*) { MasterDisabled(); };
}

TKVXTable::~TKVXTable() {
    // Closing happens here and not in the base destructor because, once this body has ended,
    // virtual calls no longer reach the overrides of TKVXTable and its members are gone.
    CloseOnDestroy();
    masterLink_->SetDataSource(nullptr);
}

// ---- properties -----------------------------------------------------------------------------

void TKVXTable::SetTableName(const std::string& value) {
    // During loading the name is stored as it comes, with no inactive check and no event.
    // Afterwards a change needs a closed table, while assigning the same name is accepted even
    // when it is open.
    if (IsLoading()) {
        tableName_ = value;
        return;
    }
    if (value == tableName_) return;
    CheckInactive();
    tableName_ = value;
    // Reaches DataEvent below, which marks the index definitions stale, since they described the
    // table of the previous name.
    DataEvent(fw::dePropertyChange, 0);
}

// Switching to temporary also moves the component to the "TEMP" database. Switching back leaves
// the database name as it is, so the caller has to set another one.
void TKVXTable::SetTemporary(bool value) {
    CheckInactive();
    temporary_ = value;
    if (value) SetDatabaseName("TEMP");
}

void TKVXTable::SetMasterSource(fw::TDataSource* source) {
    // A source that already depends on this table would make each one drive the other's range, so
    // the circle is refused before the link changes.
    if (source && IsLinkedTo(source)) fw::DatabaseError(fw::msg::SCircularDataLink, this);
    masterLink_->SetDataSource(source);
}

// Answers false for every exception on the way, so a false result can also mean that the database
// could not be reached. If no database is attached, the usage flag is raised to get one and
// dropped again on both paths; a database that was already attached is left alone.
bool TKVXTable::Exists() {
    if (DatabaseName().empty()) return false;
    try {
        const bool attach = Database() == nullptr;
        if (attach) SetUsageFlag(kubTableOperation, true);
        bool answer = false;
        try {
            answer = Database()->TableExists(tableName_);
        } catch (...) {
            if (attach) SetUsageFlag(kubTableOperation, false);
            throw;
        }
        if (attach) SetUsageFlag(kubTableOperation, false);
        return answer;
    } catch (...) {
        return false;
    }
}

void TKVXTable::DataEvent(fw::TDataEvent event, intptr_t info) {
    if (event == fw::dePropertyChange) IndexDefs().SetUpdated(false);
    TKVXDataSet::DataEvent(event, info);
}

void TKVXTable::DefChanged(fw::TDefCollection*) { StoreDefs = true; }

void TKVXTable::CheckTableName() {
    if (fw::Trim(tableName_).empty()) fw::DatabaseError("Missing TableName property", this);
}

// With no attached database this passes silently. The operations below therefore call it after
// their usage flag is up or the table is open, when Database() can answer.
void TKVXTable::CheckTransaction(const char* operation, int32_t code) {
    if (Database() && Database()->InTransaction()) RaiseKVX(code, kInTransaction, {std::string(operation)});
}

// ---- cursors --------------------------------------------------------------------------------

std::unique_ptr<TKVXLocalCursor> TKVXTable::NewTableCursor(bool exclusive, bool readOnly) {
    TKVXDatabase* database = Database();
    if (!database || !database->LocalSession()) RaiseKVX(20001, "Error creating table handle");
    auto cursor = std::make_unique<TKVXLocalCursor>();
    cursor->Session = database->LocalSession();
    cursor->TableName = fw::Trim(tableName_);
    cursor->Touch();
    cursor->Exclusive = exclusive;
    cursor->ReadOnly = readOnly;
    cursor->InMemory = InMemory();
    cursor->Temporary = temporary_;
    // Three cases in order: an in-memory table turns temporary files off, a temporary database
    // component defers to this table's NoTemporaryFiles, and otherwise the database's own setting
    // applies.
    cursor->DisableTempFiles = InMemory() ? true : (database->Temporary ? NoTemporaryFiles : database->DisableTempFiles);
    return cursor;
}

// Completes FieldDefs from the persistent field objects. Definitions that already exist under the
// same name win, and fields of another kind than fkData are skipped because they have no stored
// column.
void TKVXTable::AddPersistentFieldDefs() {
    for (int i = 0; i < FieldCount(); ++i) {
        fw::TField* field = Fields()[i];
        if (field->FieldKind() != fw::fkData) continue;
        if (FieldDefs().IndexOf(field->FieldName()) >= 0) continue;
        FieldDefs().Add(field->FieldName(), field->DataType(), field->Size(), field->Required());
    }
}

// Turns the chosen index text into an index name. An index name is returned unchecked, so
// CreateCursor looks it up itself; a field list is matched against the cursor's own index
// definitions, converted into a local list so that the component's IndexDefs stay untouched. An
// empty result means no index was chosen.
std::string TKVXTable::ResolveIndexName(TKVXCursor& cursor) {
    if (indexText_.empty()) return {};
    if (!fieldsIndex_) return indexText_;
    TKVXAdvIndexDefs adv;
    EngineIndexDefsToAdv(*cursor.GetIndexDefs(), adv);
    fw::TIndexDefs defs(nullptr);
    AdvIndexDefsToIndexDefs(adv, defs);
    return defs.FindIndexForFields(indexText_)->Name();
}

TKVXCursor* TKVXTable::CreateCursor() {
    CheckTableName();
    IndexDefs().SetUpdated(false);
    // A cursor handed over from elsewhere is used as it is: it is not opened, given an index or
    // stored in ownCursor_ here.
    if (handedOver_) return handedOver_;
    std::unique_ptr<TKVXLocalCursor> cursor =
        NewTableCursor(Exclusive, ReadOnly() || (Database() && Database()->ReadOnly()));
    AddPersistentFieldDefs();
    cursor->OpenTable();
    // Takes the mode back from the opened cursor, so the component reports what the cursor really
    // has, including read-only inherited from the database.
    SetReadOnly(cursor->ReadOnly);
    const std::string index = ResolveIndexName(*cursor);
    if (!index.empty()) {
        if (!cursor->GetIndexDefs()->FindByName(index)) RaiseKVX(10325, "Cannot find index %s", {index});
        cursor->SetIndexName(index);
    }
    // Ownership moves to the table last. If opening or the index choice throws, the local pointer
    // frees the cursor and ownCursor_ keeps its former value.
    ownCursor_ = std::move(cursor);
    return ownCursor_.get();
}

// Field definitions can be read from a closed table. A shared, read-only cursor is opened for the
// purpose and lent to cursor_ while InternalInitFieldDefs runs.
void TKVXTable::InitFieldDefs() {
    if (IsCursorOpen()) {
        InternalInitFieldDefs();
        return;
    }
    SetUsageFlag(kubFieldDefs, true);
    try {
        CheckTableName();
        std::unique_ptr<TKVXLocalCursor> cursor = NewTableCursor(false, true);
        cursor->OpenTable();
        TKVXCursor* saved = cursor_;
        cursor_ = cursor.get();
        try {
            InternalInitFieldDefs();
        } catch (...) {
            cursor_ = saved;
            throw;
        }
        // cursor_ must be put back, here and in the handler above, before the local cursor is
        // destroyed at the end of the block; otherwise it would point at a freed object.
        cursor_ = saved;
    } catch (...) {
        SetUsageFlag(kubFieldDefs, false);
        throw;
    }
    SetUsageFlag(kubFieldDefs, false);
}

// Refills the advanced, framework and restructure index lists from the engine's definitions. It
// does nothing while the list is marked updated, so code that changes indexes or the table must
// clear that mark. An open cursor is reused; a closed table gets a temporary shared one.
void TKVXTable::UpdateIndexDefs() {
    if (IndexDefs().Updated()) return;
    SetUsageFlag(kubIndexOperation, true);
    try {
        std::unique_ptr<TKVXLocalCursor> temporary;
        TKVXCursor* cursor = cursor_;
        if (!cursor) {
            CheckTableName();
            temporary = NewTableCursor(false, true);
            temporary->OpenTable();
            cursor = temporary.get();
        }
        EngineIndexDefsToAdv(*cursor->GetIndexDefs(), AdvIndexDefs());
        // Filling IndexDefs can reach DefChanged, which sets StoreDefs as if the user had edited
        // the definitions. The saved value is put back so that a mere refresh does not change it.
        const bool store = StoreDefs;
        AdvIndexDefsToIndexDefs(AdvIndexDefs(), IndexDefs());
        StoreDefs = store;
        RestructureAdvIndexDefs().Assign(AdvIndexDefs(), true);
        IndexDefs().SetUpdated(true);
    } catch (...) {
        SetUsageFlag(kubIndexOperation, false);
        throw;
    }
    SetUsageFlag(kubIndexOperation, false);
}

// ---- index choice ---------------------------------------------------------------------------

void TKVXTable::SetIndex(const std::string& text, bool fieldList) {
    if (Active()) CheckBrowseMode();
    if (text == indexText_ && fieldList == fieldsIndex_) return;
    if (Active()) {
        const std::string savedText = indexText_;
        const bool savedFlag = fieldsIndex_;
        indexText_ = text;
        fieldsIndex_ = fieldList;
        try {
            SwitchToIndex(ResolveIndexName(*cursor_));
            // A master range holds values for the fields of the previous index, so it is rebuilt
            // for the new one. The cursor is not sent to the first row; the Resync below refreshes
            // the rows around the current position.
            ApplyMasterRange(false);
        } catch (...) {
            indexText_ = savedText;
            fieldsIndex_ = savedFlag;
            throw;
        }
        Resync(0);
        return;
    }
    indexText_ = text;
    fieldsIndex_ = fieldList;
}

// ---- ranges ---------------------------------------------------------------------------------

void TKVXTable::SetKeyBuffer(int32_t n) {
    CheckBrowseMode();
    uint8_t* key = KeyBuffer(n);
    std::memcpy(KeyBuffer(5), key, static_cast<size_t>(cursor_->KeyBufferSize));
    cursor_->InitKeyBuffer(key);
    SetCurrentKeyBuffer(key);
    SetState(fw::dsSetKey);
    SetModified(key[cursor_->RecordDataSize] != 0);
    DataEvent(fw::deDataSetChange, 0);
}

void TKVXTable::SetRangeStart() { SetKeyBuffer(1); }
void TKVXTable::SetRangeEnd() { SetKeyBuffer(2); }

// Has an effect only between SetRangeStart or SetRangeEnd and the following Post or Cancel; in
// other states the call is ignored without an error. SetKeyFieldCount follows the same rule.
void TKVXTable::SetKeyExclusive(bool value) {
    if (State() != fw::dsSetKey || !GetKeyBuffer()) return;
    GetKeyBuffer()[cursor_->RecordDataSize + 1] = value ? 1 : 0;
}

void TKVXTable::SetKeyFieldCount(int32_t value) {
    if (State() != fw::dsSetKey || !GetKeyBuffer()) return;
    std::memcpy(GetKeyBuffer() + cursor_->RecordDataSize + 2, &value, 4);
}

// In dsSetKey this ends the key edit and writes nothing to the table. The modified state becomes
// the buffer's "set" byte, which later decides whether that end limits the range. The new range is
// not in force until ApplyRange.
void TKVXTable::Post() {
    if (State() == fw::dsSetKey) {
        // Sent before Modified() is read, so a value that a listener still delivers in response
        // counts towards the flag.
        DataEvent(fw::deCheckBrowseMode, 0);
        GetKeyBuffer()[cursor_->RecordDataSize] = Modified() ? 1 : 0;
        SetState(fw::dsBrowse);
        DataEvent(fw::deDataSetChange, 0);
        return;
    }
    TKVXDataSet::Post();
}

void TKVXTable::Cancel() {
    if (State() == fw::dsSetKey) {
        std::memcpy(GetKeyBuffer(), KeyBuffer(5), static_cast<size_t>(cursor_->KeyBufferSize));
        SetState(fw::dsBrowse);
        DataEvent(fw::deDataSetChange, 0);
        return;
    }
    TKVXDataSet::Cancel();
}

// Gives buffers 1 and 2 to the cursor and remembers them in 3 and 4. Returns false when both match
// the pair in force, byte for byte, so that callers can skip moving to the first row. Flags and
// counts lie inside the compared bytes, so a change of the exclusive mark alone is enough to apply
// the range anew.
bool TKVXTable::SetCursorRange() {
    const auto size = static_cast<size_t>(cursor_->KeyBufferSize);
    const int32_t data = cursor_->RecordDataSize;
    uint8_t* start = KeyBuffer(1);
    uint8_t* end = KeyBuffer(2);
    uint8_t* inForceStart = KeyBuffer(3);
    uint8_t* inForceEnd = KeyBuffer(4);
    if (std::memcmp(start, inForceStart, size) == 0 && std::memcmp(end, inForceEnd, size) == 0) return false;
    std::memcpy(inForceStart, start, size);
    std::memcpy(inForceEnd, end, size);
    auto countOf = [&](const uint8_t* key) {
        const int32_t n = KeyCountOf(key, data);
        // A stored count of 0 stands for the whole index: on an index of three fields 0 gives 3,
        // while 2 stays 2 and compares just the first two.
        return n == 0 ? IndexFieldCount() : n;
    };
    // An end that was never set is open.
    const bool hasStart = inForceStart[data] != 0;
    const bool hasEnd = inForceEnd[data] != 0;
    // With neither end set there is nothing to limit, so a range still on the cursor is removed.
    // This counts as a change and returns true.
    if (!hasStart && !hasEnd) {
        cursor_->CancelRange();
        return true;
    }
    // Mind the argument order: the start key comes before the end key, but the exclusive flags and
    // the field counts are passed end first.
    cursor_->SetRange(hasStart ? inForceStart : nullptr, hasEnd ? inForceEnd : nullptr, inForceEnd[data + 1] != 0,
                      inForceStart[data + 1] != 0, countOf(inForceEnd), countOf(inForceStart));
    return true;
}

void TKVXTable::ApplyRange() {
    CheckBrowseMode();
    if (SetCursorRange()) First();
}

// Looks at the pair in force, not at the pair being edited: without a range in force, values
// posted to buffers 1 and 2 but not yet applied survive. Otherwise all four buffers are reset
// together, so that a later ApplyRange does not bring the former limits back. UpdateCursorPos and
// Resync keep the view near the current row.
void TKVXTable::CancelRange() {
    CheckBrowseMode();
    UpdateCursorPos();
    const int32_t data = cursor_->RecordDataSize;
    if (KeyBuffer(3)[data] != 0 || KeyBuffer(4)[data] != 0) {
        for (int32_t n = 1; n <= 4; ++n) cursor_->InitKeyBuffer(KeyBuffer(n));
        cursor_->CancelRange();
        Resync(0);
    }
}

// Sets both ends and applies them in one call. Values go to the index fields by position. Start
// {10} and end {20} on an index over two fields store a count of 1 in each key, so just the first
// field is compared and both bounds are included.
void TKVXTable::SetRange(const std::vector<fw::Variant>& startValues, const std::vector<fw::Variant>& endValues) {
    auto fill = [&](const std::vector<fw::Variant>& values) {
        for (size_t i = 0; i < values.size() && i < IndexFieldNumbers().size(); ++i)
            FieldByNumber(IndexFieldNumbers()[i])->SetValue(values[i]);
        SetKeyFieldCount(static_cast<int32_t>(values.size()));
        Post();
    };
    SetRangeStart();
    fill(startValues);
    SetRangeEnd();
    fill(endValues);
    ApplyRange();
}

// ---- master-detail --------------------------------------------------------------------------

void TKVXTable::ApplyMasterRange(bool moveFirst) {
    if (!cursor_ || !masterLink_->Active() || masterLink_->Fields().empty()) return;
    const std::vector<fw::TField*>& masters = masterLink_->Fields();
    uint8_t* start = KeyBuffer(1);
    cursor_->InitKeyBuffer(start);
    // The key is filled under a temporary state and never goes through Post, so the "set" byte has
    // to be written by hand. Without it SetCursorRange would treat the end as open.
    start[cursor_->RecordDataSize] = 1;
    const fw::TDataSetState save = SetTempState(fw::dsSetKey);
    SetCurrentKeyBuffer(start);
    try {
        for (size_t i = 0; i < masters.size(); ++i) {
            // The link may not name more fields than the current index has, since the values are
            // matched to the index fields by position.
            if (i >= IndexFieldNumbers().size()) fw::DatabaseError(fw::msg::SFieldIndexError, this);
            fw::TField* field = FieldByNumber(IndexFieldNumbers()[i]);
            if (!field) fw::DatabaseErrorFmt("Cannot access index field '%s'", {std::string()}, this);
            field->SetValue(masters[i]->Value());
        }
    } catch (...) {
        RestoreState(save);
        throw;
    }
    // The state is restored on success and on failure alike; left in dsSetKey, the dataset would
    // go on sending field values to the key buffer.
    RestoreState(save);
    const auto count = static_cast<int32_t>(masters.size());
    std::memcpy(start + cursor_->RecordDataSize + 2, &count, 4);
    std::memcpy(KeyBuffer(2), start, static_cast<size_t>(cursor_->KeyBufferSize));
    if (moveFirst) {
        if (SetCursorRange()) First();
    } else {
        SetCursorRange();
    }
}

void TKVXTable::MasterChanged() {
    CheckBrowseMode();
    ApplyMasterRange(true);
}

// Without a master the detail shows its rows unrestricted again.
void TKVXTable::MasterDisabled() { CancelRange(); }

// Applies the master's current row as soon as the cursor is open. No move to the first row is
// asked for here.
void TKVXTable::AfterCursorOpen() { ApplyMasterRange(false); }

// Gives a new detail row the master's link values, so that it falls inside the current range. This
// runs before the inherited step, which can therefore still see or replace them. Unlike
// ApplyMasterRange, link fields beyond the index and fields that are not found are skipped without
// an error.
void TKVXTable::DoOnNewRecord() {
    if (masterLink_->Active() && !masterLink_->Fields().empty()) {
        const std::vector<fw::TField*>& masters = masterLink_->Fields();
        for (size_t i = 0; i < masters.size() && i < IndexFieldNumbers().size(); ++i)
            if (fw::TField* field = FieldByNumber(IndexFieldNumbers()[i])) field->SetValue(masters[i]->Value());
    }
    TKVXDataSet::DoOnNewRecord();
}

// ---- other cursor operations ----------------------------------------------------------------

int64_t TKVXTable::LastAutoincValue(const std::string& fieldName) {
    RequireCursor(kKVXNilCursorField);
    return cursor_->LastAutoincValue(FieldByName(fieldName)->Index());
}

// Builds parallel lists with one direction and one case entry per indexed field. Fields A and B
// with B in descFields give ASC, DESC. Names are compared without regard to case, and a name in
// descFields or caseInsFields that is not indexed has no effect. The name of the index is handed
// back through name; indexText_ is not changed.
void TKVXTable::CreateTemporaryIndex(const std::string& fieldNames, const std::string& descFields,
                                     const std::string& caseInsFields, std::string& name) {
    RequireCursor(kKVXNilCursorTemporaryIndex);
    const auto fields = SplitFieldNames(fieldNames);
    const auto desc = SplitFieldNames(descFields);
    const auto caseIns = SplitFieldNames(caseInsFields);
    TKVXStringList directions, cases;
    for (const auto& f : fields) {
        directions.push_back(std::find_if(desc.begin(), desc.end(), [&](auto& d) { return fw::SameText(d, f); }) != desc.end() ? "DESC" : "ASC");
        cases.push_back(std::find_if(caseIns.begin(), caseIns.end(), [&](auto& d) { return fw::SameText(d, f); }) != caseIns.end() ? "NO_CASE" : "CASE");
    }
    name = cursor_->CreateTemporaryIndex(fields, directions, cases);
}

void TKVXTable::UseTemporaryIndex(const std::string& fieldNames, const std::string& descFields,
                                  const std::string& caseInsFields) {
    RequireCursor(kKVXNilCursorTemporaryIndex);
    const auto fields = SplitFieldNames(fieldNames);
    const auto desc = SplitFieldNames(descFields);
    const auto caseIns = SplitFieldNames(caseInsFields);
    TKVXStringList directions, cases;
    for (const auto& f : fields) {
        directions.push_back(std::find_if(desc.begin(), desc.end(), [&](auto& d) { return fw::SameText(d, f); }) != desc.end() ? "DESC" : "ASC");
        cases.push_back(std::find_if(caseIns.begin(), caseIns.end(), [&](auto& d) { return fw::SameText(d, f); }) != caseIns.end() ? "NO_CASE" : "CASE");
    }
    cursor_->UseTemporaryIndex(fields, directions, cases);
    // The cursor's index is taken over as if chosen by name. The index field list must then be
    // reloaded, because ranges and the master link address fields through it.
    indexText_ = cursor_->IndexName;
    fieldsIndex_ = false;
    LoadIndexFieldInfo();
}

// ---- table operations -----------------------------------------------------------------------

void TKVXTable::RunTableOperation(const std::function<void(TKVXLocalCursor&)>& body, int32_t bit) {
    SetUsageFlag(bit, true);
    try {
        std::unique_ptr<TKVXLocalCursor> cursor = NewTableCursor(true, false);
        body(*cursor);
    } catch (...) {
        SetUsageFlag(bit, false);
        throw;
    }
    SetUsageFlag(bit, false);
}

// Brings default, minimum and maximum values to the field's base type before the checks. An empty
// string counts as no value and becomes a typed null instead of being converted.
void TKVXTable::NormaliseAdvFieldDefs() {
    TKVXAdvFieldDefs& defs = AdvFieldDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
        TKVXAdvFieldDef* d = defs.Items(i);
        const KVXBaseType base = FieldTypeToBaseType(d->FieldType);
        for (TKVXVariant* v : {&d->DefaultValue, &d->MinValue, &d->MaxValue}) {
            const bool emptyText = v->IsString() && !v->IsNull() && v->StringLength() == 0;
            if (!v->IsNull() && !emptyText) v->SetDataType(base);
            else v->SetNull(base);
        }
        if (!IsStringBaseType(base) && base != btBytes && base != btVarBytes) d->Size = 0;
        // Comes after the reset above, so a GUID field ends with size 38 whatever its base type
        // is.
        if (d->FieldType == kftGuid) d->Size = 38;
    }
}

void TKVXTable::CheckAdvFieldDefs() {
    const TKVXAdvFieldDefs& defs = AdvFieldDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
        const TKVXAdvFieldDef* d = defs.Items(i);
        if (d->Name.empty()) fw::DatabaseError(fw::msg::SFieldNameMissing, this);
        const KVXBaseType base = FieldTypeToBaseType(d->FieldType);
        if (base == btNone) RaiseKVX(30007, "Unsupported data type '%s'", {std::to_string(d->FieldType)});
        // Each field is compared with those before it, without regard to case: "Id" followed by
        // "ID" is a duplicate.
        for (int32_t j = 0; j < i; ++j)
            if (fw::SameText(defs.Items(j)->Name, d->Name)) RaiseKVX(10424, "Duplicate field name %s", {d->Name});
        if ((IsStringFieldType(d->FieldType) || IsBytesFieldType(d->FieldType)) && d->Size <= 0)
            RaiseKVX(30453, "Cannot create table '%s' with field: %s %s(%d)",
                     {tableName_, d->Name, std::string(FieldTypeName(d->FieldType)), d->Size});
        // The mode is checked just for blobs that name a compression algorithm; with algorithm 0
        // it is not looked at.
        if (IsBlobFieldType(d->FieldType) && d->BlobCompressionAlgorithm != 0 &&
            (d->BlobCompressionMode == 0 || d->BlobCompressionMode > 9))
            RaiseKVX(20257,
                     "Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. Cannot create table '%s'",
                     {d->Name, tableName_});
    }
}

void TKVXTable::CheckIndexKeySizes(const TKVXFieldDefs& fields, const TKVXIndexDefs& indexes) {
    // Offsets and sizes are computed on a copy, so the caller's definitions are not altered by the
    // check.
    TKVXFieldDefs laid;
    laid.Assign(fields);
    laid.CalcOffsets();
    const int32_t pageSize = Database() && Database()->LocalSession() ? Database()->LocalSession()->PageSize : 4096;
    const int32_t pageData = pageSize - KVXPageHeader::Size;
    // The limit is half of a node's free space less the larger of the two references a key can be
    // stored with, so that at least two entries fit into one node.
    const int32_t maxKey =
        (pageData - KVXBTreeNodeHeader::Size) / 2 - std::max<int32_t>(KVXRecordId::Size, kKVXBTreeChildSize);
    for (int32_t i = 0; i < indexes.Count(); ++i) {
        const TKVXIndexDef* index = indexes.Items(i);
        int32_t keySize = 0;
        for (int32_t c = 0; c < index->ColumnCount(); ++c) {
            const TKVXIndexColumn& column = index->Columns(c);
            const TKVXFieldDef* field = laid.FindByName(column.FieldName);
            if (!field) RaiseKVX(20050, "Cannot find index field '%s'", {column.FieldName});
            if (column.MaxIndexedSize <= 0)
                RaiseKVX(kKVXErrIndexKeyTooLong, "Index key is too long. KeySize = %d, MaxKeySize = %d",
                         {column.MaxIndexedSize, maxKey});
            // A column limited below the field's size counts its limit plus 3, otherwise the full
            // size plus 1. For a field of 51 bytes, a limit of 20 counts 23 and a limit of 60
            // counts 52; an index with both columns would need 75.
            keySize += column.MaxIndexedSize < field->MemDataSize ? column.MaxIndexedSize + 3 : field->MemDataSize + 1;
        }
        if (keySize > maxKey)
            RaiseKVX(kKVXErrIndexKeyTooLong, "Index key is too long. KeySize = %d, MaxKeySize = %d", {keySize, maxKey});
    }
}

// Builds the engine's definitions in steps, each using the result of the one before. Advanced
// definitions take precedence: if there are any, FieldDefs and IndexDefs are derived from them,
// otherwise the other way round. The checks precede the engine call, so a bad structure is
// rejected before anything is written.
void TKVXTable::CreateTable() {
    CheckInactive();
    CheckTableName();
    RunTableOperation([&](TKVXLocalCursor& cursor) {
        AddPersistentFieldDefs();
        if (AdvFieldDefs().Count() == 0) {
            for (int i = 0; i < FieldDefs().Count(); ++i)
                if (FieldDefs()[i]->DataType() == fw::ftGuid) FieldDefs()[i]->SetSize(38);
            FieldDefsToAdv(FieldDefs(), AdvFieldDefs());
        } else {
            NormaliseAdvFieldDefs();
            // Checked before the conversion into FieldDefs, and again below, where the check also
            // covers definitions that were derived from FieldDefs.
            CheckAdvFieldDefs();
            AdvToFieldDefs(AdvFieldDefs(), FieldDefs());
        }
        CheckAdvFieldDefs();
        if (AdvIndexDefs().Count() == 0) IndexDefsToAdv(IndexDefs(), AdvIndexDefs());
        else AdvIndexDefsToIndexDefs(AdvIndexDefs(), IndexDefs());
        TKVXIndexDefs indexes;
        // Needs FieldDefs in their final form, so it has to follow the field conversion above.
        AdvIndexDefsToEngine(AdvIndexDefs(), FieldDefs(), indexes);
        TKVXFieldDefs fields;
        TKVXConstraintDefs constraints;
        AdvToEngine(AdvFieldDefs(), indexes, temporary_, fields, constraints);
        if (temporary_) {
            // A temporary table keeps no constraints, not even those of its indexes.
            constraints.Clear();
        }
        CheckIndexKeySizes(fields, indexes);
        CheckTransaction("CreateTable", 20182);
        cursor.CreateTable(&fields, &indexes, &constraints);
        // The component's engine definitions are replaced after the engine has succeeded; a failed
        // creation leaves them as they were.
        EngineFieldDefs().Assign(fields);
        EngineIndexDefs().Assign(indexes);
        EngineConstraintDefs().Assign(constraints);
    });
}

// Closes an open table itself, where CreateTable, EmptyTable and RenameTable raise an error
// instead. The deletion uses a separate exclusive cursor, so the component's own has to be gone
// first.
void TKVXTable::DeleteTable() {
    if (Active()) Close();
    CheckTableName();
    RunTableOperation([&](TKVXLocalCursor& cursor) {
        CheckTransaction("DeleteTable", 20183);
        cursor.DeleteTable();
    });
}

void TKVXTable::EmptyTable() {
    CheckInactive();
    RunTableOperation([&](TKVXLocalCursor& cursor) { cursor.EmptyTable(); });
}

void TKVXTable::RenameTable(const std::string& newName) {
    CheckInactive();
    CheckTableName();
    RunTableOperation([&](TKVXLocalCursor& cursor) {
        CheckTransaction("RenameTable", 20181);
        cursor.RenameTable(newName);
    });
    // Assigned directly once the engine has renamed the table, so a failure keeps the old name and
    // no property-change event is sent.
    tableName_ = newName;
}

// Works through the component's own cursor, opened exclusively for the occasion. Whatever happens,
// the table is closed again and Exclusive gets its former value back. The first exception is kept
// and rethrown at the end, so a failing Close does not hide the error that came before it.
void TKVXTable::RenameField(const std::string& oldName, const std::string& newName) {
    CheckInactive();
    const bool savedExclusive = Exclusive;
    Exclusive = true;
    std::exception_ptr failure;
    try {
        Open();
        CheckTransaction("RenameField", 20179);
        cursor_->RenameField(oldName, newName);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        Close();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    Exclusive = savedExclusive;
    FieldDefs().SetUpdated(false);
    if (failure) std::rethrow_exception(failure);
}

// Works on an open table through its own cursor or on a closed one through a temporary shared
// cursor. Exclusive access is taken as a table lock just around the creation, after the arguments,
// the transaction state and the key size have been checked.
void TKVXTable::AddIndex(const std::string& name, const std::string& fields, fw::TIndexOptions options,
                         const std::string& descFields, const std::string& caseInsFields) {
    FieldDefs().Update();
    SetUsageFlag(kubIndexOperation, true);
    try {
        std::unique_ptr<TKVXLocalCursor> temporary;
        TKVXCursor* cursor = cursor_;
        if (cursor) {
            CheckBrowseMode();
            CursorPosChanged();
        } else {
            CheckTableName();
            temporary = NewTableCursor(false, false);
            temporary->OpenTable();
            cursor = temporary.get();
        }
        if (name.empty()) RaiseKVX(20046, "Invalid index name '%s'", {name});
        if (fields.empty()) RaiseKVX(20047, "Cannot find index field '%s'", {fields});
        CheckTransaction("AddIndex", 20175);
        TKVXIndexDef index;
        BuildIndexDef(index, name, fields, FieldDefs(), "", caseInsFields, descFields, false, options);
        cursor->LoadFieldDefs();
        // CheckIndexKeySizes expects a list, so a copy of the new definition is wrapped in one;
        // index itself remains for CreateIndex.
        TKVXIndexDefs one;
        auto copy = std::make_unique<TKVXIndexDef>();
        copy->Assign(index);
        one.Add(std::move(copy));
        CheckIndexKeySizes(*cursor->FieldDefs, one);
        if (!cursor->LockTable(6, 50, 100))
            RaiseKVX(20228, "Cannot access table '%s' in exclusive mode. Probably the table is open by another user",
                     {tableName_});
        try {
            cursor->CreateIndex(index);
        } catch (...) {
            // The lock must be released on this path too: an open table keeps its cursor, and the
            // lock would otherwise outlast the failed call.
            cursor->UnlockTable(6, true);
            throw;
        }
        cursor->UnlockTable(6, true);
        IndexDefs().SetUpdated(false);
    } catch (...) {
        SetUsageFlag(kubIndexOperation, false);
        throw;
    }
    SetUsageFlag(kubIndexOperation, false);
}

void TKVXTable::DeleteIndex(const std::string& name) {
    SetUsageFlag(kubIndexOperation, true);
    try {
        std::unique_ptr<TKVXLocalCursor> temporary;
        TKVXCursor* cursor = cursor_;
        if (cursor) {
            CheckBrowseMode();
        } else {
            CheckTableName();
            temporary = NewTableCursor(false, false);
            temporary->OpenTable();
            cursor = temporary.get();
        }
        CheckTransaction("DeleteIndex", 20177);
        cursor->LoadFieldDefs();
        cursor->DropIndex(name);
        // Makes the next UpdateIndexDefs read the list from the engine again, without the dropped
        // index.
        IndexDefs().SetUpdated(false);
    } catch (...) {
        SetUsageFlag(kubIndexOperation, false);
        throw;
    }
    SetUsageFlag(kubIndexOperation, false);
}

// ---- provider support -----------------------------------------------------------------------

TKVXAdvIndexDef TKVXTable::PSGetDefaultOrder() {
    IndexDefs().Update();
    auto copyOf = [](const fw::TIndexDef* d) {
        TKVXAdvIndexDef out;
        out.Name = d->Name();
        out.Fields = d->Fields();
        out.DescFields = d->DescFields();
        out.CaseInsFields = d->CaseInsFields();
        out.Options = d->Options();
        return out;
    };
    if (!indexText_.empty()) {
        for (int i = 0; i < IndexDefs().Count(); ++i) {
            const fw::TIndexDef* d = IndexDefs()[i];
            // A field list must match as a whole, apart from case: "A;B" does not find an index on
            // "B;A". If the current index is not found, the search goes on with the primary index.
            if (fieldsIndex_ ? fw::SameText(d->Fields(), indexText_) : fw::SameText(d->Name(), indexText_))
                return copyOf(d);
        }
    }
    for (int i = 0; i < IndexDefs().Count(); ++i)
        if (IndexDefs()[i]->Options() & fw::ixPrimary) return copyOf(IndexDefs()[i]);
    FieldDefs().Update();
    for (int i = 0; i < IndexDefs().Count(); ++i) {
        const fw::TIndexDef* d = IndexDefs()[i];
        if (!(d->Options() & fw::ixUnique)) continue;
        bool all = true;
        for (const auto& name : SplitFieldNames(d->Fields())) all = all && FieldDefExists(FieldDefs(), name);
        if (all) return copyOf(d);
    }
    return {};
}

// Takes the first index in list order that is unique or primary, without preferring the primary
// one. When the table does not exist or no index qualifies, the names of all fields are joined, as
// in "Id;Name", so that a row is identified by its whole content.
std::string TKVXTable::PSGetKeyFields() {
    FieldDefs().Update();
    if (Exists()) {
        IndexDefs().Update();
        for (int i = 0; i < IndexDefs().Count(); ++i) {
            const fw::TIndexDef* d = IndexDefs()[i];
            if (!(d->Options() & (fw::ixUnique | fw::ixPrimary))) continue;
            bool all = true;
            for (const auto& name : SplitFieldNames(d->Fields())) all = all && FieldDefExists(FieldDefs(), name);
            if (all) return d->Fields();
        }
    }
    std::string names;
    for (int i = 0; i < FieldDefs().Count(); ++i) {
        if (i) names += ';';
        names += FieldDefs()[i]->Name();
    }
    return names;
}

void TKVXTable::PSSetParams(const fw::TParams& params) {
    if (params.Count() > 0) {
        Open();
        // Runs once for each end of the range, so both keys hold the same values and the range
        // selects rows equal to the parameters.
        auto fill = [&] {
            for (int i = 0; i < params.Count(); ++i) {
                const fw::TParam* p = params[i];
                fw::TField* field = p->Name().empty() ? nullptr : FindField(p->Name());
                // A parameter without a matching field name falls back to the index field at its
                // own position; beyond the index fields it is ignored.
                if (!field && i < IndexFieldCount()) field = FieldByNumber(IndexFieldNumbers()[static_cast<size_t>(i)]);
                if (field) field->SetValue(p->Value());
            }
            // The count is capped at the index width: three parameters on an index of two fields
            // give 2.
            SetKeyFieldCount(std::min(params.Count(), IndexFieldCount()));
            Post();
        };
        SetRangeStart();
        fill();
        SetRangeEnd();
        fill();
        ApplyRange();
    } else if (Active()) {
        CancelRange();
    }
    // No reopen afterwards: reopening resets the cursor's range, which would undo the one just
    // applied.
}
