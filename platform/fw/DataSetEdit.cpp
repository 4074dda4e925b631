// Editing, filters and searches of TDataSet.
#include "platform/fw/Collate.h"
#include "platform/fw/DataSet.h"
#include "platform/fw/DataSource.h"
#include "platform/fw/SysUtils.h"

namespace fw {

// ---------------------------------------------------------------------------------------------
// Editing

void TDataSet::CheckCanModify() {
    if (!CanModify()) DatabaseError(msg::SDataSetReadOnly, this);
}

// Repeats the operation until it succeeds or the handler gives up. The action starts as daFail, so
// with no handler the error is rethrown at once; daAbort ends in Abort, and any other value goes
// round again. Only EDatabaseError is offered to the handler; other exceptions pass straight
// through.
void TDataSet::CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& errorEvent) {
    for (;;) {
        try {
            // Sits inside the try and the loop, so the cursor is placed again for each attempt and
            // a failure to place it also reaches the handler.
            UpdateCursorPos();
            operation();
            return;
        } catch (EDatabaseError& e) {
            TDataAction action = daFail;
            if (errorEvent) errorEvent(this, e, action);
            if (action == daFail) throw;
            if (action == daAbort) Abort();
        }
    }
}

// Stops at the first required field that is null, moving the focus there before the error is
// raised. Read-only fields and fields of a kind other than fkData are skipped, so a null there
// does not block a post.
void TDataSet::CheckRequiredFields() {
    for (TField* f : fields_) {
        if (f->Required() && !f->ReadOnly() && f->FieldKind() == fkData && f->IsNull()) {
            f->FocusControl();
            DatabaseErrorFmt(msg::SFieldRequired, {f->DisplayName()});
        }
    }
}

// The read-only test applies only in dsEdit and dsInsert. In the other states that IsWriteMode
// accepts, a read-only field can still be assigned.
void TDataSet::CheckFieldWrite(TField* field) {
    if (!IsWriteMode(state_)) DatabaseError(msg::SNotEditing, this);
    if (field->ReadOnly() && field->FieldKind() == fkData && (state_ == dsEdit || state_ == dsInsert))
        DatabaseErrorFmt(msg::SFieldReadOnly, {field->DisplayName()});
}

void TDataSet::InternalPost() { CheckRequiredFields(); }

// Leaves the flag at bfInserted; callers overwrite it afterwards with bfBOF for an insert into an
// empty dataset or bfEOF for an append, so their flag call must come second.
void TDataSet::InitRecord(TRecordBuffer buffer) {
    InternalInitRecord(buffer);
    ClearCalcFields(buffer);
    SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::DoOnNewRecord() { Fire(OnNewRecord); }

// Does nothing, and fires no events, if an edit or insert is already under way. With no record to
// edit it becomes an insert. The state changes only after InternalEdit succeeds, so a refused edit
// stays in browse mode.
void TDataSet::Edit() {
    if (state_ == dsEdit || state_ == dsInsert) return;
    if (recordCount_ == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    CheckCanModify();
    DoBeforeEdit();
    CheckOperation([this] { InternalEdit(); }, OnEditError);
    GetCalcFields(ActiveBuffer());
    SetState(dsEdit);
    DataEvent(deRecordChange, 0);
    DoAfterEdit();
}

void TDataSet::BeginInsertAppend() {
    CheckBrowseMode();
    CheckCanModify();
    DoBeforeInsert();
    DoBeforeScroll();
}

// The state must be dsInsert before OnNewRecord fires, so that the handler can assign default
// values. If the handler throws, the dataset returns to browse mode and is resynchronised before
// the error goes on.
void TDataSet::EndInsertAppend() {
    SetState(dsInsert);
    try {
        DoOnNewRecord();
    } catch (...) {
        UpdateCursorPos();
        SetState(dsBrowse);
        Resync(0);
        throw;
    }
    // Cleared after OnNewRecord, so defaults set there do not count as user changes:
    // CheckBrowseMode then cancels an untouched new record instead of posting it.
    modified_ = false;
    DataEvent(deDataSetChange, 0);
    DoAfterInsert();
    DoAfterScroll();
}

void TDataSet::Insert() {
    BeginInsertAppend();
    // Must be read before MoveBuffer puts another buffer in the active slot. The new record
    // carries this bookmark to mark where it was inserted.
    TBookmark current = GetBookmark();
    // Brings the buffer just past the last record into the active slot: with recordCount_ 3 and
    // activeRecord_ 1, the buffer at index 3 moves to index 1.
    MoveBuffer(recordCount_, activeRecord_);
    TRecordBuffer buffer = ActiveBuffer();
    InitRecord(buffer);
    if (recordCount_ == 0) SetBookmarkFlag(buffer, bfBOF);
    else SetBookmarkData(buffer, current.empty() ? nullptr : current.data());
    // When the window is already full the count stays at bufferCount_.
    if (recordCount_ < bufferCount_) ++recordCount_;
    InternalInsert();
    EndInsertAppend();
}

// Unlike Insert, this throws away the buffered rows and starts with the new record alone in slot
// 0, then lets GetPriorRecords fill in the rows that come before it.
void TDataSet::Append() {
    BeginInsertAppend();
    ClearBuffers();
    TRecordBuffer buffer = buffers_[0];
    InitRecord(buffer);
    SetBookmarkFlag(buffer, bfEOF);
    recordCount_ = 1;
    bof_ = false;
    GetPriorRecords();
    InternalInsert();
    EndInsertAppend();
}

// UpdateRecord comes first so that linked controls store their pending values; it throws outside
// the write states. Write states other than dsEdit and dsInsert get that update and nothing more.
// If InternalPost fails for good, SetState is not reached and the record remains in edit or insert
// mode.
void TDataSet::Post() {
    UpdateRecord();
    if (state_ != dsEdit && state_ != dsInsert) return;
    DataEvent(deCheckBrowseMode, 0);
    DoBeforePost();
    CheckOperation([this] { InternalPost(); }, OnPostError);
    SetState(dsBrowse);
    Resync(0);
    DoAfterPost();
}

void TDataSet::Cancel() {
    if (state_ != dsEdit && state_ != dsInsert) return;
    DataEvent(deCheckBrowseMode, 0);
    DoBeforeCancel();
    // Remembered now because SetState below loses it. Dropping an inserted record moves to another
    // one, so the scroll events fire for it; cancelling an edit stays on the same record.
    bool doScroll = state_ == dsInsert;
    if (doScroll) DoBeforeScroll();
    UpdateCursorPos();
    InternalCancel();
    SetState(dsBrowse);
    Resync(0);
    DoAfterCancel();
    if (doScroll) DoAfterScroll();
}

// A record still being inserted is dropped through Cancel, so the cancel events fire instead of
// the delete events and InternalDelete is not called.
void TDataSet::Delete() {
    CheckActive();
    if (state_ == dsInsert || state_ == dsSetKey) {
        Cancel();
        return;
    }
    if (recordCount_ == 0) DatabaseError(msg::SDataSetEmpty, this);
    DataEvent(deCheckBrowseMode, 0);
    DoBeforeDelete();
    DoBeforeScroll();
    CheckOperation([this] { InternalDelete(); }, OnDeleteError);
    SetState(dsBrowse);
    Resync(0);
    DoAfterDelete();
    DoAfterScroll();
}

// Values go to the fields by position. An empty variant leaves its field alone, while a Null is
// assigned: a list of empty and 5 skips field 0 and sets field 1 to 5.
void TDataSet::SetFields(std::initializer_list<Variant> values) {
    int k = 0;
    for (const Variant& v : values) {
        TField* f = fields_[k++];
        if (v.IsEmpty()) continue;
        f->AssignValue(v);
    }
}

// Prepares the buffers as Insert and Append do, then stores the record with a single
// InternalAddRecord instead of Post. CheckOperation is not involved, so an error there goes to the
// caller without OnPostError being asked.
void TDataSet::DoInsertAppendRecord(std::initializer_list<Variant> values, bool append) {
    BeginInsertAppend();
    if (append) {
        ClearBuffers();
        TRecordBuffer buffer = buffers_[0];
        InitRecord(buffer);
        SetBookmarkFlag(buffer, bfEOF);
        recordCount_ = 1;
        bof_ = false;
        GetPriorRecords();
    } else {
        TBookmark current = GetBookmark();
        MoveBuffer(recordCount_, activeRecord_);
        TRecordBuffer buffer = ActiveBuffer();
        InitRecord(buffer);
        if (recordCount_ == 0) SetBookmarkFlag(buffer, bfBOF);
        else SetBookmarkData(buffer, current.empty() ? nullptr : current.data());
        if (recordCount_ < bufferCount_) ++recordCount_;
    }
    InternalInsert();
    SetState(dsInsert);
    try {
        DoOnNewRecord();
        SetFields(values);
        DoBeforePost();
        InternalAddRecord(ActiveBuffer(), append);
    } catch (...) {
        // A second failure during the clean-up is swallowed so that the rethrow below reports the
        // original error.
        try {
            InternalCancel();
            SetState(dsBrowse);
            Resync(0);
        } catch (...) {
        }
        throw;
    }
    SetState(dsBrowse);
    Resync(0);
    DoAfterPost();
    DoAfterScroll();
}

void TDataSet::InsertRecord(std::initializer_list<Variant> values) { DoInsertAppendRecord(values, false); }
void TDataSet::AppendRecord(std::initializer_list<Variant> values) { DoInsertAppendRecord(values, true); }

void TDataSet::UpdateRecord() {
    if (!IsWriteMode(state_)) DatabaseError(msg::SNotEditing, this);
    DataEvent(deUpdateRecord, 0);
}

// Ends whatever edit is pending before the dataset moves or changes. UpdateRecord must precede the
// test of modified_, because values still held by controls may only then reach the record. A
// changed record is posted, an unchanged one cancelled; a failing post throws, which stops the
// caller.
void TDataSet::CheckBrowseMode() {
    CheckActive();
    DataEvent(deCheckBrowseMode, 0);
    switch (state_) {
    case dsEdit:
    case dsInsert:
        UpdateRecord();
        if (modified_) Post();
        else Cancel();
        break;
    case dsSetKey:
        Post();
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Filters

void TDataSet::SetFiltered(bool value) {
    if (!Active()) {
        filtered_ = value;
        return;
    }
    CheckBrowseMode();
    filtered_ = value;
    First();
}

void TDataSet::SetFilterOptions(TFilterOptions value) {
    if (Active()) CheckBrowseMode();
    filterOptions_ = value;
    if (Active() && filtered_) First();
}

void TDataSet::SetFilterText(const std::string& value) {
    // Done before the assignment, so if the pending record cannot be posted the old filter text
    // stays in force.
    if (Active()) CheckBrowseMode();
    filterText_ = value;
    if (Active() && filtered_) First();
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
    if (!Active()) {
        onFilterRecord_ = std::move(handler);
        return;
    }
    CheckBrowseMode();
    onFilterRecord_ = std::move(handler);
    if (filtered_) First();
}

// Points filterBuffer_ at the candidate record and enters dsFilter so that the handler reads its
// fields. The previous buffer and state are put back, which lets this run inside another search
// such as LocateRecord. If the handler throws, the error goes to InternalHandleException and
// accept keeps its last value, true unless the handler had changed it.
bool TDataSet::RecordFilterAccepts(TRecordBuffer buffer) {
    if (!onFilterRecord_) return true;
    TDataSetState save = SetTempState(dsFilter);
    TRecordBuffer saveBuffer = filterBuffer_;
    filterBuffer_ = buffer;
    bool accept = true;
    try {
        onFilterRecord_(this, accept);
    } catch (...) {
        InternalHandleException();
    }
    filterBuffer_ = saveBuffer;
    RestoreState(save);
    return accept;
}

// Applies the filter for this one search even when filtered_ is off, by raising findFiltering_ and
// restoring it on both exits. Without a match there is no Resync and no after-scroll event, and
// found_ stays false.
bool TDataSet::FindRecord(bool restart, bool goForward) {
    CheckBrowseMode();
    DoBeforeScroll();
    found_ = false;
    UpdateCursorPos();
    CursorPosChanged();
    bool saveFind = findFiltering_;
    if (!filtered_) findFiltering_ = true;
    bool found = false;
    try {
        // InternalFirst leaves the cursor ahead of the first record, so the gmNext read returns
        // that record itself; InternalLast with gmPrior mirrors this. Without restart the search
        // goes on from the active record.
        if (restart) {
            if (goForward) InternalFirst();
            else InternalLast();
        }
        found = GetRecord(TempBuffer(), goForward ? gmNext : gmPrior, true) == grOK;
    } catch (...) {
        findFiltering_ = saveFind;
        throw;
    }
    findFiltering_ = saveFind;
    if (found) {
        Resync(rmExact | rmCenter);
        found_ = true;
        DoAfterScroll();
    }
    return found_;
}

// ---------------------------------------------------------------------------------------------
// Locate and Lookup

namespace {
bool IsTextField(TField* f) {
    switch (f->DataType()) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftMemo:
    case ftFmtMemo: return true;
    default: return false;
    }
}
} // namespace

// Every field must match its key. One field may take a plain value; otherwise keys are taken by
// position from the array's low bound, so with a low bound of 1, field 0 uses element 1. A null or
// empty key matches only a null field.
bool TDataSet::RecordMatchesKeys(const std::vector<TField*>& fields, const Variant& keyValues, TLocateOptions options) {
    bool single = fields.size() == 1 && !keyValues.IsArray();
    for (size_t k = 0; k < fields.size(); ++k) {
        const Variant& key = single ? keyValues : keyValues[keyValues.ArrayLowBound() + static_cast<int>(k)];
        TField* f = fields[k];
        if (key.IsNull() || key.IsEmpty()) {
            if (!f->IsNull()) return false;
            continue;
        }
        if (f->IsNull()) return false;
        try {
            if (IsTextField(f)) {
                std::string value = f->AsString();
                std::string text = key.AsString();
                bool ci = (options & loCaseInsensitive) != 0;
                // Compares only as much of the value as the key is long: key "Smi" matches
                // "Smith", while key "Smith" cannot match the shorter "Smi".
                if (options & loPartialKey) {
                    if (value.size() < text.size()) return false;
                    if (CollateCompare(std::string_view(value).substr(0, text.size()), text, ci) != 0) return false;
                } else if (CollateCompare(value, text, ci) != 0) {
                    return false;
                }
            } else {
                Variant value = f->Value();
                if (value.IsArray()) {
                    if (value.AsBytes() != key.AsBytes()) return false;
                } else if (!(value == key.AsType(value.VarType()))) {
                    return false;
                }
            }
        } catch (const EVariantError&) {
            return false;
        } catch (const EConvertError&) {
            return false;
        }
    }
    return true;
}

// Reads from the first record onwards into the temporary buffer, with dsFilter and filterBuffer_
// making the fields read from it, so the displayed rows stay untouched. The matching record is
// left in that buffer, which Lookup relies on.
bool TDataSet::LocateRecord(std::string_view keyFields, const Variant& keyValues, TLocateOptions options,
                            bool syncCursor) {
    CheckBrowseMode();
    CursorPosChanged();
    std::vector<TField*> fields;
    GetFieldList(fields, keyFields);
    TRecordBuffer buffer = TempBuffer();
    TDataSetState save = SetTempState(dsFilter);
    TRecordBuffer saveBuffer = filterBuffer_;
    filterBuffer_ = buffer;
    bool found = false;
    try {
        InternalFirst();
        while (GetRecord(buffer, gmNext, true) == grOK) {
            if (RecordMatchesKeys(fields, keyValues, options)) {
                found = true;
                break;
            }
        }
    } catch (...) {
        filterBuffer_ = saveBuffer;
        RestoreState(save);
        throw;
    }
    filterBuffer_ = saveBuffer;
    RestoreState(save);
    if (found && syncCursor) InternalSetToRecord(buffer);
    return found;
}

// The before-scroll event fires even if nothing is found; the after-scroll event follows only a
// match.
bool TDataSet::Locate(std::string_view keyFields, const Variant& keyValues, TLocateOptions options) {
    DoBeforeScroll();
    bool found = LocateRecord(keyFields, keyValues, options, true);
    if (found) {
        Resync(rmExact | rmCenter);
        DoAfterScroll();
    }
    return found;
}

Variant TDataSet::Lookup(std::string_view keyFields, const Variant& keyValues, std::string_view resultFields) {
    Variant result = Variant::Null();
    if (!LocateRecord(keyFields, keyValues, 0, false)) return result;
    // The record's calculated fields were computed as it was read into the temporary buffer.
    TDataSetState save = SetTempState(dsCalcFields);
    TRecordBuffer saveCalc = calcBuffer_;
    // The match is still in the temporary buffer after LocateRecord, so the result fields are read
    // from there without moving the active record.
    calcBuffer_ = TempBuffer();
    try {
        result = FieldValues(resultFields);
    } catch (...) {
        calcBuffer_ = saveCalc;
        RestoreState(save);
        throw;
    }
    calcBuffer_ = saveCalc;
    RestoreState(save);
    return result;
}

} // namespace fw
