/*
 * Turns the record form in which a dataset keeps a field's value into typed values and texts, and
 * stores assigned values back in that form. A read first tries ValueInPlace, which points straight
 * into the record, and otherwise goes through GetData, which asks the dataset for a copy; a null
 * value comes back as false. A write is converted by the field's class and ends in SetData, or for
 * BLOBs in a write stream of the dataset. TFields holds the fields of one dataset and sets each
 * field's dataSet_, so joining and leaving a dataset goes through it. Kind, size and lookup
 * dataset can change only while the dataset is closed. Changes to the list and to several settings
 * are counted, and SettingsAsMade tells whether a field still has its starting settings.
 */
#include "platform/fw/Fields.h"

#include "platform/fw/BoundShapeCount.h"
#include "platform/fw/DataSet.h"
#include "platform/fw/SysUtils.h"
#include "platform/os/Cp874.h"
#include "platform/os/Format.h"
#include "platform/os/FormatFloat.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace fw {

namespace {

// The length of a text's record form of `size` bytes: up to its terminating zero, and for
// fixed-width text without its trailing blanks (TrimRight's, control characters included).
[[gnu::always_inline]] inline size_t TextLength(const char* p, size_t size, bool fixedChar) {
    // strnlen stops at `size` when the text fills its whole room and has no terminating zero.
    size_t n = strnlen(p, size);
    // The cast to unsigned keeps bytes above 127, such as Thai letters, from comparing as negative
    // and being trimmed. "AB" and two blanks in 4 bytes give 4, then 2; a text of blanks only
    // gives 0.
    if (fixedChar)
        while (n > 0 && static_cast<unsigned char>(p[n - 1]) <= ' ') --n;
    return n;
}

} // namespace

// A data field's value where its dataset keeps the record form: true with `data` on it (null
// for a null value), false when it must be read through a copy. A report reads every field of
// every row, so the reads of the common types ask this first and decode the record form where
// it lies, without a buffer or a second dispatch on the way. Where the dataset noted the
// value's place on the field for the record layout in force (TDataSet::NoteFieldPlace), the
// value is found there without asking the dataset at all.
[[gnu::always_inline]] inline bool TField::ValueInPlace(const uint8_t*& data) const {
    // A false answer without a dataset sends the caller on to GetData, which raises the missing
    // dataset error. During validation the value lies in valueBuffer_, not in the record, so
    // reading in place would give the old one.
    TDataSet* const dataSet = dataSet_;
    if (dataSet == nullptr || validating_ || TDataSet::FieldReadsCopied) return false;
    // A placeKey_ of 0 means no place was noted. A key other than the dataset's present one
    // belongs to another record layout, where the noted offset and null bit could point into a
    // different field.
    if (placeKey_ != 0 && placeKey_ == dataSet->placesKey_ && !TDataSet::FieldPlacesAsked) {
        if (const TRecordBuffer record = dataSet->GetActiveRecordBuffer(); record != nullptr) {
            // Null flags are single bits and a set bit means null: bit 10 is bit 2 of byte 1 of
            // the record. The null test has to come first, since the pointer says nothing about
            // it.
            const uint32_t bit = placeNullBit_;
            data = ((record[bit >> 3] >> (bit & 7)) & 1) != 0 ? nullptr : record + placeOffset_;
            return true;
        }
    }
    // Reached when no place was noted for this layout or there is no active record; the dataset
    // then decides whether it can point at the value.
    return dataSet->FieldDataInPlace(this, data);
}

// ---------------------------------------------------------------------------------------------
// TField

TField::TField(TComponent* owner) : TComponent(owner) {}

TField::~TField() {
    // Leaves the dataset's list before the field is gone, so that the list keeps no pointer to it.
    // TFields::Clear sets dataSet_ to null before it deletes, and this step is then skipped.
    Destroying();
    if (dataSet_ != nullptr) dataSet_->Fields().Remove(this);
}

// Moves the field between datasets, both of which must be closed. All checks run before the first
// change, so a refused move leaves the field where it was. Remove and Add set dataSet_ itself.
void TField::SetDataSet(TDataSet* dataSet) {
    if (dataSet == dataSet_) return;
    if (dataSet_ != nullptr) dataSet_->CheckInactive();
    if (dataSet != nullptr) {
        dataSet->CheckInactive();
        // A field outside any dataset may go without a name, since SetFieldName does not check it
        // there; the name is demanded here, on joining.
        if (fieldName_.empty()) DatabaseError(msg::SFieldNameMissing, dataSet);
        if (dataSet->FindField(fieldName_) != nullptr)
            DatabaseErrorFmt(msg::SDuplicateFieldName, {fieldName_}, dataSet);
    }
    if (dataSet_ != nullptr) dataSet_->Fields().Remove(this);
    if (dataSet != nullptr) dataSet->Fields().Add(this);
}

void TField::SetFieldName(const std::string& name) {
    // A name that differs only in case skips the duplicate check, because FindField ignores case
    // and would find this very field.
    if (dataSet_ != nullptr && !SameText(name, fieldName_)) {
        if (name.empty()) DatabaseError(msg::SFieldNameMissing, dataSet_);
        if (dataSet_->FindField(name) != nullptr) DatabaseErrorFmt(msg::SDuplicateFieldName, {name}, dataSet_);
    }
    NoteSettingWrite();
    fieldName_ = name;
}

// Counts a write of a setting: in the field list's change count when the field is in a dataset,
// otherwise in one counter shared by all loose fields. Whoever keeps something worked out from the
// settings can compare counts to see whether it may be out of date. The relaxed add keeps the
// count exact but orders no other memory access.
void TField::NoteSettingWrite() {
    if (dataSet_ != nullptr) ++dataSet_->Fields().changes_;
    else BoundShapeLooseWrites.fetch_add(1, std::memory_order_relaxed);
}

// Counts the write even when the value stays the same, unlike SetReadOnly and SetVisible, which
// return early.
void TField::SetRequired(bool value) {
    NoteSettingWrite();
    required_ = value;
}

void TField::SetDisplayLabel(const std::string& label) {
    // A label equal to the field name is kept as no label, so the field still passes
    // BaseSettingsAsMade. The comparison is exact: for the field "Name" the label "NAME" is
    // stored.
    displayLabel_ = label == fieldName_ ? std::string() : label;
    if (dataSet_ != nullptr && dataSet_->Active()) dataSet_->DataEvent(deLayoutChange, 0);
}

void TField::SetFieldKind(TFieldKind kind) {
    // Setting the kind the field already has is accepted even while the dataset is open, because
    // this return comes before CheckInactive.
    if (kind == fieldKind_) return;
    CheckInactive();
    NoteSettingWrite();
    fieldKind_ = kind;
}

// Found by searching the list on each call, so a loop over fields is better driven by the list
// itself; -1 outside a dataset.
int TField::Index() const { return dataSet_ != nullptr ? dataSet_->Fields().IndexOf(this) : -1; }

// Ignored outside a dataset. An index out of range is moved to the nearest end by SetFieldIndex.
void TField::SetIndex(int index) {
    if (dataSet_ != nullptr) dataSet_->Fields().SetFieldIndex(this, index);
}

// The checks come first, so that a refused size leaves both size_ and the change count untouched.
void TField::SetSize(int size) {
    CheckInactive();
    CheckTypeSize(size);
    NoteSettingWrite();
    size_ = size;
}

// The rule for types without a size of their own: only 0 is accepted. Text, byte, BCD and BLOB
// fields bring their own rule.
void TField::CheckTypeSize(int size) const {
    if (size != 0) DatabaseError("Invalid field size");
}

void TField::SetReadOnly(bool value) {
    // The early return spares the change count and, on an open dataset, a layout event for
    // nothing.
    if (readOnly_ == value) return;
    NoteSettingWrite();
    readOnly_ = value;
    if (dataSet_ != nullptr && dataSet_->Active()) dataSet_->DataEvent(deLayoutChange, 0);
}

void TField::SetVisible(bool value) {
    if (visible_ == value) return;
    NoteSettingWrite();
    visible_ = value;
    if (dataSet_ != nullptr && dataSet_->Active()) dataSet_->DataEvent(deLayoutChange, 0);
}

// A width set by hand wins. Otherwise the type decides: a text field of size 30 gives 30, one of
// size 0 gives 10, a smallint 6 and a date 10.
int TField::DisplayWidth() const {
    if (displayWidth_ > 0) return displayWidth_;
    switch (dataType_) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid: return size_ > 0 ? size_ : 10;
    case ftSmallint:
    case ftWord: return 6;
    case ftBoolean: return 5;
    default: return 10;
    }
}

// Outside a dataset only the read-only flag counts. A field without a positive number has no place
// in the record and cannot be modified. While a search key is being entered the question is
// another one: index fields can be written then, whatever readOnly_ and the dataset's CanModify
// say.
bool TField::CanModify() const {
    if (dataSet_ == nullptr) return !readOnly_;
    if (fieldNo_ > 0) {
        if (dataSet_->State() != dsSetKey) return !readOnly_ && dataSet_->CanModify();
        return IsIndexField();
    }
    return false;
}

bool TField::IsIndexField() const { return dataSet_ != nullptr && dataSet_->GetIsIndexField(const_cast<TField*>(this)); }

bool TField::IsNull() const {
    // While OnValidate runs, the question is about the value about to be stored; a null buffer
    // stands for a null value.
    if (validating_) return valueBuffer_ == nullptr;
    // A modified BLOB is judged by its present size, so one that was emptied counts as null. An
    // unmodified one is asked through GetData with no buffer, which tests for null without
    // fetching the content.
    if (IsBlob()) {
        if (auto* blob = dynamic_cast<const TBlobField*>(this); blob != nullptr && blob->Modified())
            return blob->BlobSize() == 0;
        return !GetData(nullptr);
    }
    if (const uint8_t* data; ValueInPlace(data)) return data == nullptr;
    NativeValue scratch;
    // The dataset is given a real buffer of record size although only the null answer is used. The
    // lower bound of 1 also keeps a negative DataSize from turning into a huge unsigned size.
    return !GetData(scratch.Reset(static_cast<size_t>(std::max(DataSize(), 1))), true);
}

// Gives an own, zeroed buffer of `size` bytes and forgets a value shown from the record before.
// Small values use the room inside the object and larger ones the vector, so the usual numbers
// need no heap memory. The pointer holds until the next Reset or the end of the object.
uint8_t* TField::NativeValue::Reset(size_t size) {
    shown_ = nullptr;
    size_ = size;
    if (size > sizeof small_) {
        large_.assign(size, 0);
        return large_.data();
    }
    std::memset(small_, 0, size);
    return small_;
}

// Reads the record form into `buffer`, or returns false for a null value. When the value is shown
// in place, the buffer points into the record and must be used before that record moves or
// changes.
bool TField::ReadNative(NativeValue& buffer) const {
    const size_t size = static_cast<size_t>(std::max(DataSize(), 1));
    // Where the dataset keeps the record form itself the value is read there, without zeroing
    // and copying it twice on the way.
    if (const uint8_t* data; ValueInPlace(data)) {
        if (data == nullptr) return false;
        buffer.Show(data, size);
        return true;
    }
    return GetData(buffer.Reset(size), true);
}

void TField::SetLookupDataSet(TDataSet* dataSet) {
    if (dataSet == lookupDataSet_) return;
    CheckInactive();
    // The old link is undone while lookupDataSet_ still names it. The new one asks to be told when
    // that dataset is destroyed, which is what lets Notification clear the pointer.
    if (lookupDataSet_ != nullptr) RemoveFreeNotification(lookupDataSet_);
    lookupDataSet_ = dataSet;
    if (dataSet != nullptr) FreeNotification(dataSet);
    UpdatePlainNotification();
}

void TField::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    // Without this the field would keep pointing at a destroyed lookup dataset, and the next Bind
    // or CalcLookupValue would use it.
    if (operation == opRemove && component == lookupDataSet_) {
        lookupDataSet_ = nullptr;
        UpdatePlainNotification();
    }
}

// Works out a flag from lookupDataSet_ and madeAs_, so it has to run after a change of them; both
// places here that write lookupDataSet_ call it afterwards.
void TField::UpdatePlainNotification() {
    // A field of the class a definition makes (no override of Notification below this one)
    // without a lookup dataset: its Notification is TComponent's.
    SetPlainNotification(madeAs_ != ftUnknown && lookupDataSet_ == nullptr);
}

// Ends in an exception. The getters below rely on that: they have a result type but no return
// statement.
void TField::AccessError(const char* typeName) const {
    DatabaseErrorFmt(msg::SFieldAccessError, {DisplayName(), typeName});
}

void TField::CheckInactive() const {
    if (dataSet_ != nullptr) dataSet_->CheckInactive();
}

// The conversions a field class has when it defines none itself: each raises an access error
// naming the wanted type. Three pairs lean on another instead: large integers on integers,
// currency on floats and wide text on plain text. A class that defines only the basic ones gets
// these as well.
std::string TField::GetAsString() const { AccessError("String"); }
void TField::SetAsStringImpl(const std::string&) { AccessError("String"); }
int32_t TField::GetAsInteger() const { AccessError("Integer"); }
void TField::SetAsIntegerImpl(int32_t) { AccessError("Integer"); }
int64_t TField::GetAsLargeInt() const { return GetAsInteger(); }
void TField::SetAsLargeIntImpl(int64_t value) {
    // Checked before the cast, so that 3000000000 raises an error instead of being stored as a
    // negative number.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        DatabaseErrorFmt(msg::SFieldOutOfRange, {DisplayName()});
    SetAsIntegerImpl(static_cast<int32_t>(value));
}
double TField::GetAsFloat() const { AccessError("Float"); }
void TField::SetAsFloatImpl(double) { AccessError("Float"); }
Currency TField::GetAsCurrency() const { return Currency::FromDouble(GetAsFloat()); }
void TField::SetAsCurrencyImpl(Currency value) { SetAsFloatImpl(value.ToDouble()); }
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBooleanImpl(bool) { AccessError("Boolean"); }
TDateTime TField::GetAsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTimeImpl(TDateTime) { AccessError("DateTime"); }
TSQLTimeStamp TField::GetAsSQLTimeStamp() const { AccessError("SQLTimeStamp"); }
void TField::SetAsSQLTimeStampImpl(const TSQLTimeStamp&) { AccessError("SQLTimeStamp"); }
// Plain text is in code page 874, so wide text passes through that page in both directions.
// TWideStringField turns the direction round.
std::u16string TField::GetAsWideString() const { return os::Cp874ToUtf16(GetAsString()); }
void TField::SetAsWideStringImpl(const std::u16string& value) { SetAsStringImpl(os::Utf16ToCp874(value)); }
Variant TField::GetAsVariant() const { AccessError("Variant"); }
void TField::SetVarValue(const Variant&) { AccessError("Variant"); }
// The flag that tells display text from edit text makes no difference here; classes with formats
// have their own GetText.
void TField::GetText(std::string& text, bool) const { text = GetAsString(); }
// A null buffer is how SetData is told to store a null value.
void TField::ClearImpl() { SetData(nullptr); }

// Only Null clears the field here. An empty variant goes on to the class's SetVarValue, whereas
// AssignValue clears for both.
void TField::SetAsVariant(const Variant& value) {
    if (value.IsNull()) Clear();
    else SetVarValue(value);
}

void TField::AssignValue(const Variant& value) {
    if (value.IsNull() || value.IsEmpty()) Clear();
    else SetVarValue(value);
}

// The text for editing; DisplayText is the same with the flag true. A handler replaces GetText
// altogether, and as it starts with an empty text, one that sets nothing yields nothing.
std::string TField::Text() const {
    std::string text;
    if (OnGetText) OnGetText(const_cast<TField*>(this), text, false);
    else GetText(text, false);
    return text;
}

// With a handler set, the given text is not stored here; storing something is then up to the
// handler.
void TField::SetText(const std::string& text) {
    if (OnSetText) OnSetText(this, text);
    else SetAsString(text);
}

std::string TField::DisplayText() const {
    std::string text;
    if (OnGetText) OnGetText(const_cast<TField*>(this), text, true);
    else GetText(text, true);
    return text;
}

void TField::FocusControl() {
    if (dataSet_ != nullptr && dataSet_->Active()) {
        // The event carries the address of a local pointer, so receivers must use it before
        // DataEvent returns and may not keep it.
        TField* ref = this;
        dataSet_->DataEvent(deFocusControl, reinterpret_cast<intptr_t>(&ref));
    }
}

// No source clears the field, and another field hands over its value as a variant, so the two may
// differ in type as far as this class's conversion allows. Anything else is left to TComponent.
void TField::Assign(const TPersistent* source) {
    if (source == nullptr) {
        Clear();
        return;
    }
    if (auto* field = dynamic_cast<const TField*>(source)) {
        SetValue(field->Value());
        return;
    }
    TComponent::Assign(source);
}

// Fetches the value and returns false for null, in which case the buffer may be left as it was.
// With a null buffer it only tests for null. The native format is the record form of DataSize()
// bytes; the other one is the class's value type, such as TDateTime or Currency, and `buffer` must
// point at an object of that type.
bool TField::GetData(void* buffer, bool nativeFormat) const {
    if (dataSet_ == nullptr) DatabaseErrorFmt(msg::SDataSetMissing, {DisplayName()});
    // During validation the pending value answers for the stored one, converted the same way, so
    // that an OnValidate handler reads the new value through the usual getters.
    if (validating_) {
        if (valueBuffer_ == nullptr) return false;
        if (buffer != nullptr) {
            if (nativeFormat) std::memcpy(buffer, valueBuffer_, static_cast<size_t>(DataSize()));
            else dataSet_->DataConvert(const_cast<TField*>(this), valueBuffer_, buffer, false);
        }
        return true;
    }
    return dataSet_->GetFieldData(const_cast<TField*>(this), buffer, nativeFormat);
}

void TField::SetData(const void* buffer, bool nativeFormat) {
    if (dataSet_ == nullptr) DatabaseErrorFmt(msg::SDataSetMissing, {DisplayName()});
    dataSet_->SetFieldData(this, buffer, nativeFormat);
}

// Runs the OnValidate handler on a value that is not stored yet. `buffer` holds the record form,
// or is null for a null value, and has to stay valid during the call. A handler refuses the value
// by throwing.
void TField::Validate(const void* buffer) {
    if (!OnValidate) return;
    validating_ = true;
    valueBuffer_ = buffer;
    try {
        OnValidate(this);
    } catch (...) {
        // Reset before the exception goes on; otherwise later reads would still be answered from a
        // buffer that may be gone by then.
        validating_ = false;
        valueBuffer_ = nullptr;
        throw;
    }
    validating_ = false;
    valueBuffer_ = nullptr;
}

void TField::Change() {
    if (OnChange) OnChange(this);
}

// Has work to do only when a lookup field is bound. It needs the lookup dataset and all three
// field settings, and raises an error when one is missing, rather than later at the first row.
void TField::Bind(bool binding) {
    if (!binding || fieldKind_ != fkLookup) return;
    if (lookupDataSet_ == nullptr || LookupKeyFields.empty() || LookupResultField.empty() || KeyFields.empty())
        DatabaseErrorFmt(msg::SLookupInfoError, {DisplayName()});
    dataSet_->Fields().CheckFieldNames(KeyFields);
    // Opened before its names are checked, so that they are looked up among the fields it has when
    // open.
    lookupDataSet_->Open();
    lookupDataSet_->Fields().CheckFieldNames(LookupKeyFields);
    // Called only for the error it raises when the result field does not exist.
    lookupDataSet_->FieldByName(LookupResultField);
}

// Looks up this row's key values in the lookup dataset and stores the result. A null result clears
// the field through SetAsVariant. When the lookup dataset is closed, the field keeps the value it
// had.
void TField::CalcLookupValue() {
    if (lookupDataSet_ != nullptr && lookupDataSet_->Active() && dataSet_ != nullptr)
        SetAsVariant(lookupDataSet_->Lookup(LookupKeyFields, dataSet_->FieldValues(KeyFields), LookupResultField));
}

// ---------------------------------------------------------------------------------------------
// Strings

TStringField::TStringField(TComponent* owner) : TField(owner) {
    dataType_ = ftString;
    size_ = 20;
}

void TStringField::CheckTypeSize(int size) const {
    if (size < 0) DatabaseError("Invalid field size");
}

// Returns false for null and then leaves `value` untouched, so callers pass an empty string or
// look at the result. Both ways of reading end in the same `take`, so they trim alike.
bool TStringField::GetValue(std::string& value) const {
    const size_t size = static_cast<size_t>(std::max(DataSize(), 1));
    // Into the caller's string, whose room is reused when it has enough.
    const auto take = [&](const uint8_t* data) {
        const char* p = reinterpret_cast<const char*>(data);
        value.assign(p, TextLength(p, size, FixedChar));
    };
    if (const uint8_t* data; ValueInPlace(data)) {
        if (data == nullptr) return false;
        take(data);
        return true;
    }
    NativeValue buf;
    if (!GetData(buf.Reset(size), true)) return false;
    take(buf.data());
    return true;
}

std::string TStringField::GetAsString() const {
    // The string made at once from the value where it lies (empty for a null value).
    if (const uint8_t* data; ValueInPlace(data)) {
        if (data == nullptr) return std::string();
        const char* p = reinterpret_cast<const char*>(data);
        return std::string(p, TextLength(p, static_cast<size_t>(std::max(DataSize(), 1)), FixedChar));
    }
    std::string v;
    GetValue(v); // leaves v empty for a null value
    return v;
}

// Texts longer than the field are cut without an error: with size 5, "abcdefg" is stored as
// "abcde". The extra byte of the zeroed buffer ends the text even when it fills the whole size.
void TStringField::SetAsStringImpl(const std::string& value) {
    std::vector<uint8_t> buf(static_cast<size_t>(size_) + 1, 0);
    std::memcpy(buf.data(), value.data(), std::min(value.size(), static_cast<size_t>(size_)));
    SetData(buf.data());
}

// Number, date and currency access all go through the text, so a read works only when the text
// parses as that type. A null value arrives at the parser as an empty text.
int32_t TStringField::GetAsInteger() const { return StrToInt(GetAsString()); }
void TStringField::SetAsIntegerImpl(int32_t value) { SetAsStringImpl(IntToStr(value)); }
int64_t TStringField::GetAsLargeInt() const { return StrToInt64(GetAsString()); }
void TStringField::SetAsLargeIntImpl(int64_t value) { SetAsStringImpl(IntToStr(value)); }
double TStringField::GetAsFloat() const { return StrToFloat(GetAsString()); }
void TStringField::SetAsFloatImpl(double value) { SetAsStringImpl(FloatToStr(value)); }
Currency TStringField::GetAsCurrency() const { return StrToCurr(GetAsString()); }
void TStringField::SetAsCurrencyImpl(Currency value) { SetAsStringImpl(CurrToStr(value)); }

// Only the first letter counts: "Yes" and "true" are true, while "1", an empty text and null are
// false.
bool TStringField::GetAsBoolean() const {
    std::string s = GetAsString();
    return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}

void TStringField::SetAsBooleanImpl(bool value) { SetAsStringImpl(value ? "T" : "F"); }
TDateTime TStringField::GetAsDateTime() const { return StrToDateTime(GetAsString()); }
void TStringField::SetAsDateTimeImpl(TDateTime value) { SetAsStringImpl(DateTimeToStr(value)); }

// Uses GetValue rather than GetAsString, because only GetValue tells null from an empty text.
Variant TStringField::GetAsVariant() const {
    std::string v;
    if (!GetValue(v)) return Variant::Null();
    return Variant(std::move(v));
}

void TStringField::SetVarValue(const Variant& value) { SetAsStringImpl(value.AsString()); }

TWideStringField::TWideStringField(TComponent* owner) : TStringField(owner) { dataType_ = ftWideString; }

std::u16string TWideStringField::GetAsWideString() const {
    std::u16string w;
    // In this format the buffer is the std::u16string object itself, not its characters; raw
    // character room would be written as if it were a string object.
    return GetData(&w, false) ? w : std::u16string();
}

void TWideStringField::SetAsWideStringImpl(const std::u16string& value) {
    std::u16string w = value;
    SetData(&w, false);
}

// Here the wide text is the basic form and the plain text is derived from it, the reverse of
// TField. Both directions have to be defined in this class: with only one of them the two would
// call each other without end.
std::string TWideStringField::GetAsString() const { return os::Utf16ToCp874(GetAsWideString()); }
void TWideStringField::SetAsStringImpl(const std::string& value) { SetAsWideStringImpl(os::Cp874ToUtf16(value)); }

Variant TWideStringField::GetAsVariant() const {
    std::u16string w;
    if (!GetData(&w, false)) return Variant::Null();
    return Variant(std::move(w));
}

void TWideStringField::SetVarValue(const Variant& value) { SetAsWideStringImpl(value.AsOleStr()); }

TGuidField::TGuidField(TComponent* owner) : TStringField(owner) {
    dataType_ = ftGuid;
    size_ = 38;
}

// The size is fixed: the constructor sets 38 and no other value is accepted.
void TGuidField::CheckTypeSize(int size) const {
    if (size != 38) DatabaseError("Invalid field size");
}

// ---------------------------------------------------------------------------------------------
// Numbers

TNumericField::TNumericField(TComponent* owner) : TField(owner) { Alignment = taRightJustify; }

// Display text uses DisplayFormat. Edit text uses EditFormat, but falls back to DisplayFormat when
// that is empty, so one format can serve both. With no format the caller's `plain` text is taken
// as it is.
void TNumericField::FormatNumberText(std::string& text, bool displayText, double value, const std::string& plain) const {
    const std::string& fmt = (displayText || EditFormat.empty()) ? DisplayFormat : EditFormat;
    text = fmt.empty() ? plain : os::FormatFloat(fmt, value);
}

TIntegerField::TIntegerField(TComponent* owner)
    : TIntegerField(owner, ftInteger, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()) {}

TIntegerField::TIntegerField(TComponent* owner, TFieldType type, int64_t minRange, int64_t maxRange)
    : TNumericField(owner), minRange_(minRange), maxRange_(maxRange) {
    dataType_ = type;
}

namespace {
// An integer field's value from its record form of `size` bytes.
[[gnu::always_inline]] inline int64_t IntegerOf(const uint8_t* p, int size, TFieldType type) {
    // The same two bytes mean different numbers by type: FF FF is 65535 for ftWord and -1
    // otherwise. A size other than 2 is read as four bytes. The bytes are copied out because a
    // value in a record need not be aligned.
    if (size == 2) {
        if (type == ftWord) {
            uint16_t w;
            std::memcpy(&w, p, 2);
            return w;
        }
        int16_t s;
        std::memcpy(&s, p, 2);
        return s;
    }
    int32_t i;
    std::memcpy(&i, p, 4);
    return i;
}
} // namespace

// Returns false for null and leaves `value` unset, so callers must test the result before using
// it. The value in place and the copy are decoded by the same function.
bool TIntegerField::GetValue(int64_t& value) const {
    if (const uint8_t* data; ValueInPlace(data)) {
        if (data == nullptr) return false;
        value = IntegerOf(data, DataSize(), dataType_);
        return true;
    }
    const int size = DataSize();
    NativeValue buf;
    if (!GetData(buf.Reset(static_cast<size_t>(std::max(size, 1))), true)) return false;
    value = IntegerOf(buf.data(), size, dataType_);
    return true;
}

void TIntegerField::CheckRange(int64_t value) const {
    int64_t lo = minRange_, hi = maxRange_;
    // Both limits at 0 mean that none were set, and the type's range applies. As soon as one is
    // set, the pair replaces that range: with MinValue 0 and MaxValue 100, -1 and 101 are refused
    // while 0 and 100 pass.
    if (MinValue != 0 || MaxValue != 0) {
        lo = MinValue;
        hi = MaxValue;
    }
    if (value < lo || value > hi)
        DatabaseErrorFmt(msg::SFieldRangeError,
                         {static_cast<double>(value), DisplayName(), static_cast<double>(lo), static_cast<double>(hi)});
}

// Each setter of this class ends here or clears the field, so the range is checked in one place,
// and before the casts below narrow the value. The layout written is the one IntegerOf reads.
void TIntegerField::StoreInteger(int64_t value) {
    CheckRange(value);
    uint8_t buf[4] = {0, 0, 0, 0};
    if (DataSize() == 2) {
        if (dataType_ == ftWord) {
            auto w = static_cast<uint16_t>(value);
            std::memcpy(buf, &w, 2);
        } else {
            auto s = static_cast<int16_t>(value);
            std::memcpy(buf, &s, 2);
        }
    } else {
        auto i = static_cast<int32_t>(value);
        std::memcpy(buf, &i, 4);
    }
    SetData(buf);
}

std::string TIntegerField::GetAsString() const {
    int64_t v;
    return GetValue(v) ? IntToStr(v) : std::string();
}

void TIntegerField::SetAsStringImpl(const std::string& value) {
    // Empty text means null here, not zero.
    if (value.empty()) {
        Clear();
        return;
    }
    int64_t v;
    // Parsed with 64 bits, so that a number too large for the field gets as far as CheckRange:
    // "3000000000" raises the range error, and only text that is no number raises this one.
    if (!TryStrToInt64(value, v)) DatabaseErrorFmt(msg::SInvalidIntegerValue, {value, DisplayName()});
    StoreInteger(v);
}

int32_t TIntegerField::GetAsInteger() const {
    // GetValue's read in place without the call (most reads of a report).
    if (const uint8_t* data; ValueInPlace(data)) [[likely]]
        return data == nullptr ? 0 : static_cast<int32_t>(IntegerOf(data, DataSize(), dataType_));
    int64_t v;
    return GetValue(v) ? static_cast<int32_t>(v) : 0;
}

void TIntegerField::SetAsIntegerImpl(int32_t value) { StoreInteger(value); }

int64_t TIntegerField::GetAsLargeInt() const {
    int64_t v;
    return GetValue(v) ? v : 0;
}

void TIntegerField::SetAsLargeIntImpl(int64_t value) { StoreInteger(value); }

double TIntegerField::GetAsFloat() const {
    int64_t v;
    return GetValue(v) ? static_cast<double>(v) : 0.0;
}

void TIntegerField::SetAsFloatImpl(double value) {
    // Written as a negated test so that NaN, which fails every comparison, is refused too.
    // Converting such a value to int64 would be undefined, so it must be caught before the
    // rounding; the limits in the message are chosen as in CheckRange.
    if (!(value > -9.2e18 && value < 9.2e18)) {
        int64_t lo = (MinValue != 0 || MaxValue != 0) ? MinValue : minRange_;
        int64_t hi = (MinValue != 0 || MaxValue != 0) ? MaxValue : maxRange_;
        DatabaseErrorFmt(msg::SFieldRangeError,
                         {value, DisplayName(), static_cast<double>(lo), static_cast<double>(hi)});
    }
    StoreInteger(RoundHalfEvenToInt(value));
}

Variant TIntegerField::GetAsVariant() const {
    int64_t v;
    if (!GetValue(v)) return Variant::Null();
    // The cast loses nothing, since the record form has at most four bytes and a word fits as
    // well.
    return Variant::FromInteger(static_cast<int32_t>(v));
}

// Taken as 64 bits so that CheckRange sees the full number before it is narrowed.
void TIntegerField::SetVarValue(const Variant& value) { StoreInteger(value.AsInt64()); }

void TIntegerField::GetText(std::string& text, bool displayText) const {
    int64_t v;
    if (!GetValue(v)) {
        text.clear();
        return;
    }
    FormatNumberText(text, displayText, static_cast<double>(v), IntToStr(v));
}

TSmallintField::TSmallintField(TComponent* owner) : TIntegerField(owner, ftSmallint, -32768, 32767) {}
TWordField::TWordField(TComponent* owner) : TIntegerField(owner, ftWord, 0, 65535) {}
TAutoIncField::TAutoIncField(TComponent* owner)
    : TIntegerField(owner, ftAutoInc, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()) {}

TLargeintField::TLargeintField(TComponent* owner) : TNumericField(owner) { dataType_ = ftLargeint; }

// As in TIntegerField, but the record form is a plain 8-byte integer, so no size or sign has to be
// chosen.
bool TLargeintField::GetValue(int64_t& value) const {
    if (const uint8_t* data; ValueInPlace(data)) {
        if (data == nullptr) return false;
        std::memcpy(&value, data, 8);
        return true;
    }
    NativeValue buf;
    if (!GetData(buf.Reset(static_cast<size_t>(std::max(DataSize(), 1))), true)) return false;
    std::memcpy(&value, buf.data(), 8);
    return true;
}

std::string TLargeintField::GetAsString() const {
    int64_t v;
    return GetValue(v) ? IntToStr(v) : std::string();
}

void TLargeintField::SetAsStringImpl(const std::string& value) {
    if (value.empty()) {
        Clear();
        return;
    }
    int64_t v;
    if (!TryStrToInt64(value, v)) DatabaseErrorFmt(msg::SInvalidIntegerValue, {value, DisplayName()});
    SetAsLargeIntImpl(v);
}

int32_t TLargeintField::GetAsInteger() const { return static_cast<int32_t>(GetAsLargeInt()); }
void TLargeintField::SetAsIntegerImpl(int32_t value) { SetAsLargeIntImpl(value); }

int64_t TLargeintField::GetAsLargeInt() const {
    int64_t v;
    return GetValue(v) ? v : 0;
}

// The text, integer, float and variant setters all end here; SetData copies from the local
// parameter, whose address is valid for this call only.
void TLargeintField::SetAsLargeIntImpl(int64_t value) { SetData(&value); }

double TLargeintField::GetAsFloat() const { return static_cast<double>(GetAsLargeInt()); }
void TLargeintField::SetAsFloatImpl(double value) { SetAsLargeIntImpl(RoundHalfEvenToInt(value)); }

Variant TLargeintField::GetAsVariant() const {
    int64_t v;
    if (!GetValue(v)) return Variant::Null();
    return Variant::FromInt64(v);
}

void TLargeintField::SetVarValue(const Variant& value) { SetAsLargeIntImpl(value.AsInt64()); }

void TLargeintField::GetText(std::string& text, bool displayText) const {
    int64_t v;
    if (!GetValue(v)) {
        text.clear();
        return;
    }
    FormatNumberText(text, displayText, static_cast<double>(v), IntToStr(v));
}

TFloatField::TFloatField(TComponent* owner) : TNumericField(owner) { dataType_ = ftFloat; }

bool TFloatField::GetValue(double& value) const {
    if (const uint8_t* data; ValueInPlace(data)) {
        if (data == nullptr) return false;
        std::memcpy(&value, data, 8);
        return true;
    }
    NativeValue buf;
    if (!GetData(buf.Reset(static_cast<size_t>(std::max(DataSize(), 1))), true)) return false;
    std::memcpy(&value, buf.data(), 8);
    return true;
}

std::string TFloatField::GetAsString() const {
    double v;
    return GetValue(v) ? FloatToStr(v) : std::string();
}

// Empty text clears the field. Other text must parse as a number, and then passes the limits in
// SetAsFloatImpl like any other value.
void TFloatField::SetAsStringImpl(const std::string& value) {
    if (value.empty()) {
        Clear();
        return;
    }
    double v;
    if (!TryStrToFloat(value, v)) DatabaseErrorFmt(msg::SInvalidFloatValue, {value, DisplayName()});
    SetAsFloatImpl(v);
}

// Rounds first and checks the range afterwards, so 2147483647.6 becomes 2147483648 and raises the
// error. A null value gives 0.
int32_t TFloatField::GetAsInteger() const {
    int64_t v = GetAsLargeInt();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        DatabaseErrorFmt(msg::SFieldOutOfRange, {DisplayName()});
    return static_cast<int32_t>(v);
}

void TFloatField::SetAsIntegerImpl(int32_t value) { SetAsFloatImpl(value); }

int64_t TFloatField::GetAsLargeInt() const {
    double v;
    return GetValue(v) ? RoundHalfEvenToInt(v) : 0;
}

void TFloatField::SetAsLargeIntImpl(int64_t value) { SetAsFloatImpl(static_cast<double>(value)); }

double TFloatField::GetAsFloat() const {
    double v;
    return GetValue(v) ? v : 0.0;
}

void TFloatField::SetAsFloatImpl(double value) {
    // The limits are inclusive and apply when at least one of them is not 0. Integer, text,
    // currency and variant values come through here too, so they are held to the same limits.
    if ((MinValue != 0 || MaxValue != 0) && (value < MinValue || value > MaxValue))
        DatabaseErrorFmt(msg::SFieldRangeError, {value, DisplayName(), MinValue, MaxValue});
    SetData(&value);
}

// The type needs its namespace in this class because the member flag Currency hides the plain
// name.
fw::Currency TFloatField::GetAsCurrency() const {
    double v;
    return GetValue(v) ? fw::Currency::FromDouble(v) : fw::Currency();
}

void TFloatField::SetAsCurrencyImpl(fw::Currency value) { SetAsFloatImpl(value.ToDouble()); }

Variant TFloatField::GetAsVariant() const {
    double v;
    if (!GetValue(v)) return Variant::Null();
    return Variant(v);
}

void TFloatField::SetVarValue(const Variant& value) { SetAsFloatImpl(value.AsDouble()); }

void TFloatField::GetText(std::string& text, bool displayText) const {
    double v;
    if (!GetValue(v)) {
        text.clear();
        return;
    }
    // A format string wins over the Currency flag. FormatNumberText does not fit here, since the
    // text without a format depends on displayText: a currency value is shown as ffCurrency but
    // edited as ffFixed.
    const std::string& fmt = (displayText || EditFormat.empty()) ? DisplayFormat : EditFormat;
    if (!fmt.empty()) {
        text = os::FormatFloat(fmt, v);
    } else if (Currency) {
        text = FloatToStrF(v, displayText ? ffCurrency : ffFixed, Precision, FormatSettings().CurrencyDecimals);
    } else {
        text = FloatToStrF(v, ffGeneral, Precision, 0);
    }
}

// Differs from a float field only in its type and in the Currency flag, which changes the text and
// not the stored 8-byte number. TFloatField::SettingsAsMade expects the flag for exactly this
// type.
TCurrencyField::TCurrencyField(TComponent* owner) : TFloatField(owner) {
    dataType_ = ftCurrency;
    Currency = true;
}

TBCDField::TBCDField(TComponent* owner) : TNumericField(owner) {
    dataType_ = ftBCD;
    size_ = 4;
}

void TBCDField::CheckTypeSize(int size) const {
    if (size < 0 || size > 32) DatabaseError("Invalid field size");
}

// Asks for the converted format, so the dataset turns the record form into a Currency. That is why
// this class has no shortcut through ValueInPlace.
bool TBCDField::GetValue(fw::Currency& value) const { return GetData(&value, false); }

std::string TBCDField::GetAsString() const {
    fw::Currency c;
    return GetValue(c) ? CurrToStr(c) : std::string();
}

void TBCDField::SetAsStringImpl(const std::string& value) {
    if (value.empty()) {
        Clear();
        return;
    }
    fw::Currency c;
    if (!TryStrToCurr(value, c)) DatabaseErrorFmt(msg::SInvalidFloatValue, {value, DisplayName()});
    SetAsCurrencyImpl(c);
}

// Integer reads go through a Variant, so they convert just as a currency value in a Variant does.
int32_t TBCDField::GetAsInteger() const { return Variant(GetAsCurrency()).AsInteger(); }
void TBCDField::SetAsIntegerImpl(int32_t value) { SetAsCurrencyImpl(fw::Currency::FromInt(value)); }
int64_t TBCDField::GetAsLargeInt() const { return Variant(GetAsCurrency()).AsInt64(); }
void TBCDField::SetAsLargeIntImpl(int64_t value) { SetAsCurrencyImpl(fw::Currency::FromInt(value)); }
double TBCDField::GetAsFloat() const { return GetAsCurrency().ToDouble(); }
void TBCDField::SetAsFloatImpl(double value) { SetAsCurrencyImpl(fw::Currency::FromDouble(value)); }

fw::Currency TBCDField::GetAsCurrency() const {
    fw::Currency c;
    return GetValue(c) ? c : fw::Currency();
}

// All other setters that store a value end here; the false flag tells the dataset that the buffer
// is a Currency and not the record form.
void TBCDField::SetAsCurrencyImpl(fw::Currency value) { SetData(&value, false); }

Variant TBCDField::GetAsVariant() const {
    fw::Currency c;
    if (!GetValue(c)) return Variant::Null();
    return Variant(c);
}

void TBCDField::SetVarValue(const Variant& value) { SetAsCurrencyImpl(value.AsCurrency()); }

// Picks the format as TFloatField does, but without any format the text comes straight from the
// Currency value and not through a double.
void TBCDField::GetText(std::string& text, bool displayText) const {
    fw::Currency c;
    if (!GetValue(c)) {
        text.clear();
        return;
    }
    const std::string& fmt = (displayText || EditFormat.empty()) ? DisplayFormat : EditFormat;
    if (!fmt.empty()) text = os::FormatFloat(fmt, c.ToDouble());
    else if (Currency)
        text = FloatToStrF(c.ToDouble(), displayText ? ffCurrency : ffFixed, 18, FormatSettings().CurrencyDecimals);
    else text = CurrToStr(c);
}

// ---------------------------------------------------------------------------------------------
// Booleans

TBooleanField::TBooleanField(TComponent* owner) : TField(owner) { dataType_ = ftBoolean; }

void TBooleanField::SetDisplayValues(const std::string& values) {
    displayValues_ = values;
    if (values.empty()) {
        textTrue_ = "True";
        textFalse_ = "False";
    } else {
        // "Yes;No" splits at position 3 into "Yes" and "No". Without a semicolon the whole text
        // stands for true and false shows as an empty text, which SetAsStringImpl then accepts as
        // false.
        size_t p = values.find(';');
        textTrue_ = values.substr(0, p);
        textFalse_ = p == std::string::npos ? std::string() : values.substr(p + 1);
    }
    if (dataSet_ != nullptr && dataSet_->Active()) dataSet_->DataEvent(deLayoutChange, 0);
}

bool TBooleanField::GetValue(bool& value) const {
    int16_t v;
    if (const uint8_t* data; ValueInPlace(data)) {
        if (data == nullptr) return false;
        std::memcpy(&v, data, 2);
    } else {
        NativeValue buf;
        if (!GetData(buf.Reset(static_cast<size_t>(std::max(DataSize(), 1))), true)) return false;
        std::memcpy(&v, buf.data(), 2);
    }
    // Any value but 0 counts as true, not just the -1 that SetAsBooleanImpl writes.
    value = v != 0;
    return true;
}

std::string TBooleanField::GetAsString() const {
    bool v;
    if (!GetValue(v)) return std::string();
    return v ? textTrue_ : textFalse_;
}

void TBooleanField::SetAsStringImpl(const std::string& value) {
    // When one of the two display texts is empty, an empty input means that value. Only when both
    // have text does it mean null.
    if (value.empty()) {
        if (textFalse_.empty()) SetAsBooleanImpl(false);
        else if (textTrue_.empty()) SetAsBooleanImpl(true);
        else Clear();
        return;
    }
    size_t n = value.size();
    // A beginning of the display text is enough, in any case: with True and False, "f" is false
    // and "TR" is true, while "Truex" raises the error. False is tried first, so it wins when both
    // texts begin alike.
    if (SameText(value, std::string_view(textFalse_).substr(0, std::min(n, textFalse_.size()))) && n <= textFalse_.size())
        SetAsBooleanImpl(false);
    else if (SameText(value, std::string_view(textTrue_).substr(0, std::min(n, textTrue_.size()))) && n <= textTrue_.size())
        SetAsBooleanImpl(true);
    else DatabaseErrorFmt(msg::SInvalidBoolValue, {value, DisplayName()});
}

bool TBooleanField::GetAsBoolean() const {
    bool v;
    return GetValue(v) ? v : false;
}

void TBooleanField::SetAsBooleanImpl(bool value) {
    // True is stored as -1, which sets all 16 bits.
    int16_t v = value ? -1 : 0;
    SetData(&v);
}

Variant TBooleanField::GetAsVariant() const {
    bool v;
    if (!GetValue(v)) return Variant::Null();
    return Variant(v);
}

void TBooleanField::SetVarValue(const Variant& value) { SetAsBooleanImpl(value.AsBoolean()); }
void TBooleanField::GetText(std::string& text, bool) const { text = GetAsString(); }

// ---------------------------------------------------------------------------------------------
// Dates and times

TDateTimeField::TDateTimeField(TComponent* owner) : TDateTimeField(owner, ftDateTime) {}
// Dates, times and both together share this class; dataType_ decides how text is parsed and which
// default format is used.
TDateTimeField::TDateTimeField(TComponent* owner, TFieldType type) : TField(owner) { dataType_ = type; }
TDateField::TDateField(TComponent* owner) : TDateTimeField(owner, ftDate) {}
TTimeField::TTimeField(TComponent* owner) : TDateTimeField(owner, ftTime) {}

// The dataset converts the record form to a TDateTime, so the code here need not know how each of
// the three types is stored.
bool TDateTimeField::GetValue(TDateTime& value) const { return GetData(&value, false); }

std::string TDateTimeField::GetAsString() const {
    std::string text;
    GetText(text, false);
    return text;
}

void TDateTimeField::SetAsStringImpl(const std::string& value) {
    if (value.empty()) {
        Clear();
        return;
    }
    TDateTime v;
    // Text is parsed by the field's own type, so a time field takes a time alone and a date field
    // a date alone.
    switch (dataType_) {
    case ftDate: v = StrToDate(value); break;
    case ftTime: v = StrToTime(value); break;
    default: v = StrToDateTime(value); break;
    }
    SetAsDateTimeImpl(v);
}

double TDateTimeField::GetAsFloat() const { return GetAsDateTime(); }
void TDateTimeField::SetAsFloatImpl(double value) { SetAsDateTimeImpl(value); }

TDateTime TDateTimeField::GetAsDateTime() const {
    TDateTime v;
    // Null and a stored zero look alike here; IsNull or the variant tells them apart.
    return GetValue(v) ? v : 0.0;
}

void TDateTimeField::SetAsDateTimeImpl(TDateTime value) { SetData(&value, false); }

TSQLTimeStamp TDateTimeField::GetAsSQLTimeStamp() const {
    TDateTime v;
    return GetValue(v) ? DateTimeToSQLTimeStamp(v) : TSQLTimeStamp();
}

void TDateTimeField::SetAsSQLTimeStampImpl(const TSQLTimeStamp& value) {
    SetAsDateTimeImpl(SQLTimeStampToDateTime(value));
}

Variant TDateTimeField::GetAsVariant() const {
    TDateTime v;
    if (!GetValue(v)) return Variant::Null();
    return Variant::FromDate(v);
}

void TDateTimeField::SetVarValue(const Variant& value) { SetAsDateTimeImpl(value.AsDateTime()); }

void TDateTimeField::GetText(std::string& text, bool displayText) const {
    TDateTime v;
    if (!GetValue(v)) {
        text.clear();
        return;
    }
    std::string fmt;
    // DisplayFormat applies to display text only. GetAsString asks for edit text and so does not
    // depend on it; date and time fields then use the formats of FormatSettings.
    if (displayText && !DisplayFormat.empty()) fmt = DisplayFormat;
    else if (dataType_ == ftDate) fmt = FormatSettings().ShortDateFormat;
    else if (dataType_ == ftTime) fmt = FormatSettings().LongTimeFormat;
    text = FormatDateTime(fmt, v);
}

TSQLTimeStampField::TSQLTimeStampField(TComponent* owner) : TField(owner) { dataType_ = ftTimeStamp; }

// The record form of this type is the TSQLTimeStamp itself, so it is read and written in native
// format, unlike the TDateTime of the class above.
bool TSQLTimeStampField::GetValue(TSQLTimeStamp& value) const { return GetData(&value, true); }

std::string TSQLTimeStampField::GetAsString() const {
    std::string text;
    GetText(text, false);
    return text;
}

void TSQLTimeStampField::SetAsStringImpl(const std::string& value) {
    if (value.empty()) {
        Clear();
        return;
    }
    SetAsDateTimeImpl(StrToDateTime(value));
}

double TSQLTimeStampField::GetAsFloat() const { return GetAsDateTime(); }
void TSQLTimeStampField::SetAsFloatImpl(double value) { SetAsDateTimeImpl(value); }

TDateTime TSQLTimeStampField::GetAsDateTime() const {
    TSQLTimeStamp ts;
    return GetValue(ts) ? SQLTimeStampToDateTime(ts) : 0.0;
}

void TSQLTimeStampField::SetAsDateTimeImpl(TDateTime value) {
    TSQLTimeStamp ts = DateTimeToSQLTimeStamp(value);
    SetData(&ts, true);
}

TSQLTimeStamp TSQLTimeStampField::GetAsSQLTimeStamp() const {
    TSQLTimeStamp ts;
    return GetValue(ts) ? ts : TSQLTimeStamp();
}

void TSQLTimeStampField::SetAsSQLTimeStampImpl(const TSQLTimeStamp& value) {
    // The converted value is not used. The conversion only proves that the timestamp is a valid
    // date and time, so that reads which go through TDateTime can convert it later.
    TDateTime check;
    if (!TrySQLTimeStampToDateTime(value, check)) DatabaseErrorFmt(msg::SFieldValueError, {DisplayName()});
    SetData(&value, true);
}

Variant TSQLTimeStampField::GetAsVariant() const {
    TSQLTimeStamp ts;
    if (!GetValue(ts)) return Variant::Null();
    return Variant::FromDate(SQLTimeStampToDateTime(ts));
}

void TSQLTimeStampField::SetVarValue(const Variant& value) { SetAsDateTimeImpl(value.AsDateTime()); }

void TSQLTimeStampField::GetText(std::string& text, bool displayText) const {
    TSQLTimeStamp ts;
    if (!GetValue(ts)) {
        text.clear();
        return;
    }
    // DisplayFormat counts for display text only; otherwise the standard "c" format for date and
    // time is used.
    std::string fmt = (displayText && !DisplayFormat.empty()) ? DisplayFormat : std::string("c");
    text = FormatDateTime(fmt, SQLTimeStampToDateTime(ts));
}

// ---------------------------------------------------------------------------------------------
// Bytes

TBinaryField::TBinaryField(TComponent* owner) : TField(owner) { size_ = 16; }

void TBinaryField::CheckTypeSize(int size) const {
    if (size < 0) DatabaseError("Invalid field size");
}

// The raw bytes, zeros included, so the result must be used by its length and not as a C string.
std::string TBinaryField::GetAsString() const {
    std::string b;
    return GetBytes(b) ? b : std::string();
}

// An empty text stores an empty or zeroed value rather than null, unlike the number and date
// fields, which clear.
void TBinaryField::SetAsStringImpl(const std::string& value) { SetBytes(value); }

Variant TBinaryField::GetAsVariant() const {
    std::string b;
    if (!GetBytes(b)) return Variant::Null();
    return Variant::ByteArray(b);
}

void TBinaryField::SetVarValue(const Variant& value) { SetBytes(value.AsBytes()); }
void TBinaryField::GetText(std::string& text, bool) const { text = GetAsString(); }

TBytesField::TBytesField(TComponent* owner) : TBinaryField(owner) { dataType_ = ftBytes; }

bool TBytesField::GetBytes(std::string& bytes) const {
    NativeValue buf;
    if (!ReadNative(buf)) return false;
    // Gives the full size_ bytes, padding included: with size 4, a stored "ab" comes back followed
    // by two zero bytes.
    bytes.assign(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(size_));
    return true;
}

void TBytesField::SetBytes(std::string_view bytes) {
    // At least one byte, so that data() is a real pointer even for size 0; a null pointer would
    // make SetData store null. Longer input is cut to size_.
    std::vector<uint8_t> buf(static_cast<size_t>(std::max(size_, 1)), 0);
    std::memcpy(buf.data(), bytes.data(), std::min(bytes.size(), static_cast<size_t>(size_)));
    SetData(buf.data());
}

TVarBytesField::TVarBytesField(TComponent* owner) : TBinaryField(owner) { dataType_ = ftVarBytes; }

bool TVarBytesField::GetBytes(std::string& bytes) const {
    NativeValue buf;
    if (!ReadNative(buf)) return false;
    // The record form is a 2-byte length followed by the data. The length is held to size_, so
    // that a larger one in the record cannot lead the copy past the field's room.
    uint16_t len;
    std::memcpy(&len, buf.data(), 2);
    size_t n = std::min<size_t>(len, static_cast<size_t>(size_));
    bytes.assign(reinterpret_cast<const char*>(buf.data()) + 2, n);
    return true;
}

void TVarBytesField::SetBytes(std::string_view bytes) {
    // With size 5, seven bytes of input give a 7-byte buffer: the length 5 and the first five
    // bytes. Shorter input leaves zeros behind it, which reads skip thanks to the length.
    std::vector<uint8_t> buf(static_cast<size_t>(size_) + 2, 0);
    auto len = static_cast<uint16_t>(std::min(bytes.size(), static_cast<size_t>(size_)));
    std::memcpy(buf.data(), &len, 2);
    std::memcpy(buf.data() + 2, bytes.data(), len);
    SetData(buf.data());
}

// ---------------------------------------------------------------------------------------------
// BLOBs

TBlobField::TBlobField(TComponent* owner) : TBlobField(owner, ftBlob) {}
TBlobField::TBlobField(TComponent* owner, TFieldType type) : TField(owner) { dataType_ = type; }
TMemoField::TMemoField(TComponent* owner) : TBlobField(owner, ftMemo) { Transliterate = true; }
TGraphicField::TGraphicField(TComponent* owner) : TBlobField(owner, ftGraphic) {}

void TBlobField::CheckTypeSize(int size) const {
    if (size < 0) DatabaseError("Invalid field size");
}

// Opens a read stream on each call, so ask once and keep the answer. Without a dataset or a stream
// the size is 0.
int64_t TBlobField::BlobSize() const {
    if (dataSet_ == nullptr) return 0;
    auto s = dataSet_->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
    return s ? s->Size() : 0;
}

// Outside a dataset the content reads as empty, whereas writing there raises an error.
std::string TBlobField::GetAsString() const {
    if (dataSet_ == nullptr) return std::string();
    auto s = dataSet_->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
    if (!s) return std::string();
    // Reading must begin at the start, wherever the stream stood when it was handed out.
    s->SetPosition(0);
    return s->ReadAll();
}

void TBlobField::SetAsStringImpl(const std::string& value) {
    if (dataSet_ == nullptr) DatabaseErrorFmt(msg::SDataSetMissing, {DisplayName()});
    auto s = dataSet_->CreateBlobStream(this, bmWrite);
    if (s) s->WriteString(value);
}

std::u16string TBlobField::GetAsWideString() const { return os::Cp874ToUtf16(GetAsString()); }
void TBlobField::SetAsWideStringImpl(const std::u16string& value) { SetAsStringImpl(os::Utf16ToCp874(value)); }

Variant TBlobField::GetAsVariant() const {
    // Keeps null apart from an empty content, which GetAsString alone would not.
    if (IsNull()) return Variant::Null();
    return Variant(GetAsString());
}

void TBlobField::SetVarValue(const Variant& value) {
    // An array variant is taken as raw bytes and anything else as its text.
    SetAsStringImpl(value.IsArray() ? value.AsBytes() : value.AsString());
}

void TBlobField::GetText(std::string& text, bool) const {
    // A grid or label gets a description of the kind of BLOB, not its content. The case tells
    // whether there is a value: all capitals when the BLOB is not null.
    text = "(" + ClassDesc() + ")";
    if (!IsNull()) text = UpperCase(text);
}

void TBlobField::ClearImpl() {
    if (dataSet_ == nullptr) DatabaseErrorFmt(msg::SDataSetMissing, {DisplayName()});
    // Clears by opening a write stream and letting it go with nothing written to it; a null buffer
    // through SetData, as in TField, is not used for BLOBs.
    auto s = dataSet_->CreateBlobStream(this, bmWrite);
}

void TBlobField::LoadFromStream(TStream& stream) {
    if (dataSet_ == nullptr) DatabaseErrorFmt(msg::SDataSetMissing, {DisplayName()});
    auto s = dataSet_->CreateBlobStream(this, bmWrite);
    if (s) s->CopyFrom(stream, 0);
}

void TBlobField::SaveToStream(TStream& stream) const {
    if (dataSet_ == nullptr) return;
    auto s = dataSet_->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
    // An empty or null BLOB, like one without a dataset, writes nothing and leaves the target
    // stream as it was.
    if (s && s->Size() > 0) stream.CopyFrom(*s, 0);
}

void TBlobField::LoadFromFile(const std::string& fileName) {
    // Others may read the file during the load, but not write to it.
    TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(f);
}

void TBlobField::SaveToFile(const std::string& fileName) const {
    // The file is created before the BLOB is read, so an empty BLOB leaves an empty file.
    TFileStream f(fileName, fmCreate);
    SaveToStream(f);
}

void TBlobField::Assign(const TPersistent* source) {
    if (auto* blob = dynamic_cast<const TBlobField*>(source)) {
        // The content is gathered in memory before the write stream is opened, so that assigning a
        // field to itself does not read from a BLOB already being rewritten.
        TMemoryStream m;
        blob->SaveToStream(m);
        m.SetPosition(0);
        LoadFromStream(m);
        return;
    }
    // Also handles a null source, for which the cast above gives null: TField::Assign then clears
    // the field.
    TField::Assign(source);
}

// ---------------------------------------------------------------------------------------------

// Asked of every default field at every close, by each class's SettingsAsMade: in place there,
// so that a field's check is one call however deep its class.
[[gnu::always_inline]] inline bool TField::BaseSettingsAsMade() const {
    // Every setting at its starting value, which is nought for each: asked as one OR of them all
    // rather than one by one (each read is plain; none has an effect).
    const uint64_t texts = Name().size() | displayLabel_.size() | DefaultExpression.size() | Origin.size() |
                           EditMask.size() | ConstraintErrorMessage.size() | KeyFields.size() |
                           LookupKeyFields.size() | LookupResultField.size();
    // The csFreeNotification bit tells that another component asked to hear of this field's end,
    // so something still refers to it. Name, kind, size, required, read-only and visible are not
    // looked at here; their setters report to NoteSettingWrite instead.
    const uint64_t marks = static_cast<uint64_t>(Tag) | static_cast<uint64_t>(ComponentCount()) |
                           (ComponentState() & csFreeNotification) | static_cast<uint32_t>(displayWidth_) |
                           reinterpret_cast<uintptr_t>(lookupDataSet_);
    const bool flags = LookupCache | static_cast<bool>(OnChange) | static_cast<bool>(OnValidate) |
                       static_cast<bool>(OnGetText) | static_cast<bool>(OnSetText) | validating_;
    return (texts | marks) == 0 && !flags;
}

namespace {
// A numeric field's own part: right-aligned, no formats.
[[gnu::always_inline]] inline bool NumericPartAsMade(const TNumericField& f) {
    // Alignment is left out of BaseSettingsAsMade because it starts out right for numbers and left
    // for the other fields.
    return f.Alignment == taRightJustify && f.DisplayFormat.empty() && f.EditFormat.empty();
}
} // namespace

// True while the settings are those the field was made with. A class with further settings needs
// its own version that checks them as well, or a changed field would pass as new; a changed
// starting value must be changed here too.
bool TField::SettingsAsMade() const { return BaseSettingsAsMade() && Alignment == taLeftJustify; }

bool TStringField::SettingsAsMade() const {
    // FixedChar must agree with the type: set for ftFixedChar and clear for the other text types.
    return BaseSettingsAsMade() && Alignment == taLeftJustify && FixedChar == (dataType_ == ftFixedChar);
}

bool TNumericField::SettingsAsMade() const { return BaseSettingsAsMade() && NumericPartAsMade(*this); }

bool TIntegerField::SettingsAsMade() const {
    return BaseSettingsAsMade() && NumericPartAsMade(*this) && MinValue == 0 && MaxValue == 0;
}

bool TFloatField::SettingsAsMade() const {
    // These are the starting values of the class: precision 15, no limits, and the Currency flag
    // only where TCurrencyField sets it.
    return BaseSettingsAsMade() && NumericPartAsMade(*this) && Currency == (dataType_ == ftCurrency) &&
           Precision == 15 && MinValue == 0 && MaxValue == 0;
}

bool TBCDField::SettingsAsMade() const { return BaseSettingsAsMade() && NumericPartAsMade(*this) && !Currency; }

bool TBooleanField::SettingsAsMade() const {
    return BaseSettingsAsMade() && Alignment == taLeftJustify && displayValues_.empty();
}

bool TDateTimeField::SettingsAsMade() const {
    return BaseSettingsAsMade() && Alignment == taLeftJustify && DisplayFormat.empty();
}

bool TSQLTimeStampField::SettingsAsMade() const {
    return BaseSettingsAsMade() && Alignment == taLeftJustify && DisplayFormat.empty();
}

// Transliterate starts out true for memos alone, so the expected value depends on the class. A
// modified BLOB is not as made, whatever its settings.
bool TBlobField::SettingsAsMade() const {
    return BaseSettingsAsMade() && Alignment == taLeftJustify && !modified_ &&
           Transliterate == (dynamic_cast<const TMemoField*>(this) != nullptr);
}

// Makes a field of the class for `type`, not yet in any dataset, or returns nullptr when there is
// none. The types with a result must be the ones HasFieldClass accepts, so a new class has to be
// considered in both.
TField* CreateFieldOfType(TFieldType type, TComponent* owner) {
    switch (type) {
    case ftString: return new TStringField(owner);
    case ftFixedChar: return new TFixedCharField(owner);
    case ftWideString: return new TWideStringField(owner);
    case ftGuid: return new TGuidField(owner);
    case ftSmallint: return new TSmallintField(owner);
    case ftInteger: return new TIntegerField(owner);
    case ftWord: return new TWordField(owner);
    case ftAutoInc: return new TAutoIncField(owner);
    case ftLargeint: return new TLargeintField(owner);
    case ftFloat: return new TFloatField(owner);
    case ftCurrency: return new TCurrencyField(owner);
    case ftBCD: return new TBCDField(owner);
    case ftBoolean: return new TBooleanField(owner);
    case ftDate: return new TDateField(owner);
    case ftTime: return new TTimeField(owner);
    case ftDateTime: return new TDateTimeField(owner);
    case ftTimeStamp: return new TSQLTimeStampField(owner);
    case ftBytes: return new TBytesField(owner);
    case ftVarBytes: return new TVarBytesField(owner);
    case ftMemo:
    case ftOraClob: {
        auto* f = new TMemoField(owner);
        // Several types share the memo class and the BLOB class, and their constructors set only
        // ftMemo or ftBlob; the actual type has to be set afterwards.
        f->SetBlobType(type);
        return f;
    }
    case ftGraphic: return new TGraphicField(owner);
    case ftBlob:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob: {
        auto* f = new TBlobField(owner);
        f->SetBlobType(type);
        return f;
    }
    default: return nullptr;
    }
}

bool HasFieldClass(TFieldType type) {
    switch (type) {
    case ftUnknown:
    case ftCursor:
    case ftADT:
    case ftArray:
    case ftReference:
    case ftDataSet:
    case ftVariant:
    case ftInterface:
    case ftIDispatch:
    case ftFMTBcd: return false;
    // Every listed type not named above has a class in CreateFieldOfType. The bound refuses
    // numbers outside the enumeration, which can arise because types are exchanged as numbers.
    default: return static_cast<int>(type) < kFieldTypeCount;
    }
}

// ---------------------------------------------------------------------------------------------
// TFields

TField* TFields::operator[](int index) const {
    if (index < 0 || index >= Count()) throw EListError(os::Format(msg::SListIndexError, {index}));
    return list_[static_cast<size_t>(index)];
}

// Searches from the front, ignoring case, and returns nullptr when the name is absent. FieldByName
// is the same search with an error instead.
TField* TFields::FindField(std::string_view name) const {
    for (TField* f : list_)
        if (SameText(f->FieldName(), name)) return f;
    return nullptr;
}

TField* TFields::FieldByName(std::string_view name) const {
    TField* f = FindField(name);
    if (f == nullptr) DatabaseErrorFmt(msg::SFieldNotFound, {name}, dataSet_);
    return f;
}

TField* TFields::FieldByNumber(int fieldNo) const {
    for (TField* f : list_)
        if (f->FieldNo() == fieldNo) return f;
    return nullptr;
}

int TFields::IndexOf(const TField* field) const {
    auto it = std::find(list_.begin(), list_.end(), field);
    return it == list_.end() ? -1 : static_cast<int>(it - list_.begin());
}

// Does not check for a duplicate name; SetDataSet does that before it calls this. dataSet_ is set
// before the event, so that receivers find the field fully joined.
void TFields::Add(TField* field) {
    ++changes_;
    list_.push_back(field);
    field->dataSet_ = dataSet_;
    if (dataSet_ != nullptr && !dataSet_->IsDestroying()) dataSet_->DataEvent(deFieldListChange, 0);
}

// Takes the field out without destroying it, and does nothing when it is not in the list. A
// dataset being destroyed is sent no event.
void TFields::Remove(TField* field) {
    auto it = std::find(list_.begin(), list_.end(), field);
    if (it == list_.end()) return;
    ++changes_;
    list_.erase(it);
    field->dataSet_ = nullptr;
    if (dataSet_ != nullptr && !dataSet_->IsDestroying()) dataSet_->DataEvent(deFieldListChange, 0);
}

void TFields::Clear() {
    ++changes_;
    while (!list_.empty()) {
        TField* f = list_.back();
        list_.pop_back();
        // Cleared before the delete, so that the field's destructor does not call Remove and send
        // an event for each field. The single event after the loop tells of the empty list.
        f->dataSet_ = nullptr;
        delete f;
    }
    if (dataSet_ != nullptr && !dataSet_->IsDestroying()) dataSet_->DataEvent(deFieldListChange, 0);
}

void TFields::CheckFieldNames(std::string_view names) const {
    size_t pos = 0;
    while (pos < names.size()) {
        // ExtractFieldName moves `pos` past the name it returns, which is what ends the loop.
        std::string name = ExtractFieldName(names, pos);
        // Only the error for an unknown name matters here; empty names are passed over.
        if (!name.empty()) FieldByName(name);
    }
}

void TFields::SetFieldIndex(TField* field, int index) {
    int cur = IndexOf(field);
    if (cur < 0) return;
    if (index < 0) index = 0;
    if (index >= Count()) index = Count() - 1;
    if (index == cur) return;
    ++changes_;
    // The index is the field's final position, counted after it was taken out: in A B C D, moving
    // A to 2 leaves B C D and then gives B C A D.
    list_.erase(list_.begin() + cur);
    list_.insert(list_.begin() + index, field);
    if (dataSet_ != nullptr) dataSet_->DataEvent(deFieldListChange, 0);
}

} // namespace fw
