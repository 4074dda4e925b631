#pragma once
// The framework's fields: one object per column (or calculated / lookup value) of a dataset,
// reading and writing the active record through the dataset's GetFieldData / SetFieldData.
//
// Record ("native") forms that a dataset stores and GetFieldData answers, by field type:
//   ftString, ftFixedChar, ftGuid  Size + 1 bytes: code page 874 text, zero-terminated
//   ftWideString                   (Size + 1) * 2 bytes: UTF-16 text, zero-terminated
//   ftSmallint int16, ftInteger int32, ftWord uint16, ftAutoInc int32, ftLargeint int64
//   ftBoolean                      int16 (0 false, -1 true)
//   ftFloat, ftCurrency, ftBCD     double (a currency field holds the amount itself)
//   ftDate                         int32 day number (date-time day + 693594)
//   ftTime                         int32 milliseconds of the day
//   ftDateTime                     double milliseconds since day 0 (day number * 86400000 + ms)
//   ftTimeStamp                    TSQLTimeStamp (16 bytes)
//   ftBytes                        Size bytes; ftVarBytes: uint16 length then Size bytes
//   BLOB types                     nothing in the field buffer: read through CreateBlobStream
// Fields whose own form differs ask for it with native = false and the dataset converts with
// DataConvert: date, time and date-time fields use a TDateTime (double), wide-string fields a
// std::u16string object, BCD fields a Currency.
#include "platform/fw/DB.h"
#include "platform/fw/DateTime.h"
#include "platform/fw/Variant.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fw {

class TField;
using TFieldNotifyEvent = std::function<void(TField* sender)>;
using TFieldGetTextEvent = std::function<void(TField* sender, std::string& text, bool displayText)>;
using TFieldSetTextEvent = std::function<void(TField* sender, const std::string& text)>;

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

class TField : public TComponent {
public:
    explicit TField(TComponent* owner = nullptr);
    ~TField() override;

    TDataSet* DataSet() const { return dataSet_; }
    // Adds the field to the dataset's fields (the dataset must be closed; the name must be free).
    void SetDataSet(TDataSet* dataSet);

    const std::string& FieldName() const { return fieldName_; }
    void SetFieldName(const std::string& name);
    const std::string& DisplayLabel() const { return displayLabel_; }
    void SetDisplayLabel(const std::string& label);
    // DisplayLabel, or FieldName when there is none.
    std::string DisplayName() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
    std::string FullName() const { return fieldName_; }

    TFieldKind FieldKind() const { return fieldKind_; }
    void SetFieldKind(TFieldKind kind);
    bool Calculated() const { return fieldKind_ == fkCalculated; }
    void SetCalculated(bool value) { SetFieldKind(value ? fkCalculated : fkData); }
    bool Lookup() const { return fieldKind_ == fkLookup; }
    void SetLookup(bool value) { SetFieldKind(value ? fkLookup : fkData); }

    TFieldType DataType() const { return dataType_; }
    // Position in the dataset's record (1-based); -1 for calculated and lookup fields, 0 unbound.
    int FieldNo() const { return fieldNo_; }
    // Offset of the field's slot in the calculated-field area, or the BLOB index.
    int Offset() const { return offset_; }
    int Index() const;
    void SetIndex(int index);
    int Size() const { return size_; }
    void SetSize(int size);
    virtual int DataSize() const { return 0; }
    virtual bool IsBlob() const { return false; }

    bool Required() const { return required_; }
    void SetRequired(bool value);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    bool Visible() const { return visible_; }
    void SetVisible(bool value);
    int DisplayWidth() const;
    void SetDisplayWidth(int value) { displayWidth_ = value; }
    TAlignment Alignment = taLeftJustify;
    std::string DefaultExpression;
    std::string Origin;
    std::string EditMask;
    std::string ConstraintErrorMessage;

    bool CanModify() const;
    bool IsIndexField() const;
    bool IsNull() const;

    // Lookup fields: the key fields of this dataset, the lookup dataset with its key and result
    // fields.
    TDataSet* LookupDataSet() const { return lookupDataSet_; }
    void SetLookupDataSet(TDataSet* dataSet);
    std::string KeyFields;
    std::string LookupKeyFields;
    std::string LookupResultField;
    bool LookupCache = false;

    // Values. Reading a null value gives "", 0, false; a field that cannot give a type raises
    // "Cannot access field '%s' as type %s".
    std::string AsString() const { return GetAsString(); }
    void SetAsString(const std::string& value) { SetAsStringImpl(value); }
    int32_t AsInteger() const { return GetAsInteger(); }
    void SetAsInteger(int32_t value) { SetAsIntegerImpl(value); }
    int64_t AsLargeInt() const { return GetAsLargeInt(); }
    void SetAsLargeInt(int64_t value) { SetAsLargeIntImpl(value); }
    double AsFloat() const { return GetAsFloat(); }
    void SetAsFloat(double value) { SetAsFloatImpl(value); }
    Currency AsCurrency() const { return GetAsCurrency(); }
    void SetAsCurrency(Currency value) { SetAsCurrencyImpl(value); }
    bool AsBoolean() const { return GetAsBoolean(); }
    void SetAsBoolean(bool value) { SetAsBooleanImpl(value); }
    TDateTime AsDateTime() const { return GetAsDateTime(); }
    void SetAsDateTime(TDateTime value) { SetAsDateTimeImpl(value); }
    TSQLTimeStamp AsSQLTimeStamp() const { return GetAsSQLTimeStamp(); }
    void SetAsSQLTimeStamp(const TSQLTimeStamp& value) { SetAsSQLTimeStampImpl(value); }
    std::u16string AsWideString() const { return GetAsWideString(); }
    void SetAsWideString(const std::u16string& value) { SetAsWideStringImpl(value); }
    // Null when the field is null.
    Variant AsVariant() const { return GetAsVariant(); }
    void SetAsVariant(const Variant& value);
    Variant Value() const { return GetAsVariant(); }
    void SetValue(const Variant& value) { SetAsVariant(value); }
    // Null and Empty clear the field.
    void AssignValue(const Variant& value);

    // Edit text (OnGetText with displayText false) and display text.
    std::string Text() const;
    void SetText(const std::string& text);
    std::string DisplayText() const;

    void Clear() { ClearImpl(); }
    void FocusControl();
    void Assign(const TPersistent* source) override;

    // Raw access through the dataset (see the record forms above).
    bool GetData(void* buffer, bool nativeFormat = true) const;
    void SetData(const void* buffer, bool nativeFormat = true);
    // Runs OnValidate with the new value readable through the field; called by datasets from
    // SetFieldData before they store a data field's value.
    void Validate(const void* buffer);
    // OnChange.
    void Change();
    // Binds or unbinds (lookup fields check their information and open their dataset).
    virtual void Bind(bool binding);
    // Fills a lookup field from its lookup dataset.
    void CalcLookupValue();

    TFieldNotifyEvent OnChange;
    TFieldNotifyEvent OnValidate;
    TFieldGetTextEvent OnGetText;
    TFieldSetTextEvent OnSetText;

    std::string ClassName() const override { return "TField"; }

    // Whether everything a caller can set on the field itself (label, width, alignment, formats,
    // ranges, texts, events, lookup settings, component name, tag, owned components, free
    // notifications) is as a new field of its class has it: a default field so kept may be
    // taken again by its dataset's next open instead of a new one (see TDataSet::CreateFields).
    // What a field definition sets (name, size, precision, required, read-only, kind, visible)
    // is set again when it is taken.
    virtual bool SettingsAsMade() const;

protected:
    friend class TDataSet;
    friend class TFields;
    friend class TFieldDef;

    // SettingsAsMade's part common to every field class (everything but the alignment).
    bool BaseSettingsAsMade() const;
    void SetDataType(TFieldType type) {
        NoteSettingWrite();
        dataType_ = type;
    }
    // Counts a change of what a field definition sets or a bind reads (name, kind, type, size,
    // required, read-only, visible) on the fields of the field's dataset (TFields::Changes).
    void NoteSettingWrite();
    [[noreturn]] void AccessError(const char* typeName) const;
    void CheckInactive() const;
    void Notification(TComponent* component, TOperation operation) override;
    // Keeps TComponent's plain-notification mark in step with madeAs_ and the lookup dataset.
    void UpdatePlainNotification();

    virtual std::string GetAsString() const;
    virtual void SetAsStringImpl(const std::string& value);
    virtual int32_t GetAsInteger() const;
    virtual void SetAsIntegerImpl(int32_t value);
    virtual int64_t GetAsLargeInt() const;
    virtual void SetAsLargeIntImpl(int64_t value);
    virtual double GetAsFloat() const;
    virtual void SetAsFloatImpl(double value);
    virtual Currency GetAsCurrency() const;
    virtual void SetAsCurrencyImpl(Currency value);
    virtual bool GetAsBoolean() const;
    virtual void SetAsBooleanImpl(bool value);
    virtual TDateTime GetAsDateTime() const;
    virtual void SetAsDateTimeImpl(TDateTime value);
    virtual TSQLTimeStamp GetAsSQLTimeStamp() const;
    virtual void SetAsSQLTimeStampImpl(const TSQLTimeStamp& value);
    virtual std::u16string GetAsWideString() const;
    virtual void SetAsWideStringImpl(const std::u16string& value);
    virtual Variant GetAsVariant() const;
    virtual void SetVarValue(const Variant& value);
    virtual void GetText(std::string& text, bool displayText) const;
    virtual void ClearImpl();
    virtual void CheckTypeSize(int size) const;

    // One value's record form as ReadNative reads it, DataSize bytes (at least one): where the
    // dataset keeps it, or a zeroed copy on the stack for the sizes most fields have, so that
    // reading a value allocates nothing.
    class NativeValue {
    public:
        // A zeroed copy of the size to read into.
        uint8_t* Reset(size_t size);
        // The bytes where the dataset keeps them.
        void Show(const uint8_t* data, size_t size) {
            shown_ = data;
            size_ = size;
        }
        const uint8_t* data() const {
            if (shown_ != nullptr) return shown_;
            return size_ <= sizeof small_ ? small_ : large_.data();
        }
        size_t size() const { return size_; }

    private:
        const uint8_t* shown_ = nullptr;
        size_t size_ = 0;
        uint8_t small_[256];
        std::vector<uint8_t> large_;
    };
    // Reads the record form into the buffer; false when null.
    bool ReadNative(NativeValue& buffer) const;
    // The value where the dataset keeps its record form (see Fields.cpp): true with `data` on it,
    // nil for a null value; false when it must be read through GetData.
    bool ValueInPlace(const uint8_t*& data) const;

    TDataSet* dataSet_ = nullptr;
    std::string fieldName_;
    std::string displayLabel_;
    TFieldKind fieldKind_ = fkData;
    TFieldType dataType_ = ftUnknown;
    int fieldNo_ = 0;
    int offset_ = 0;
    int size_ = 0;
    bool required_ = false;
    bool readOnly_ = false;
    bool visible_ = true;
    int displayWidth_ = 0;
    TDataSet* lookupDataSet_ = nullptr;
    // The type a field definition made the field for (ftUnknown: made otherwise).
    TFieldType madeAs_ = ftUnknown;
    // While OnValidate runs: the proposed value (record form) and whether one is set.
    const void* valueBuffer_ = nullptr;
    bool validating_ = false;
    // Where the dataset noted this field's value in its records (TDataSet::NoteFieldPlace): the
    // offset of the record form and the bit of the record's leading null bitmap (set: null),
    // standing while placeKey_ equals the dataset's key (0: none noted). A cache of the
    // dataset's, which notes it on a read of a const field.
    mutable uint64_t placeKey_ = 0;
    mutable int32_t placeOffset_ = 0;
    mutable int32_t placeNullBit_ = 0;
};

class TStringField : public TField {
public:
    bool SettingsAsMade() const override;
    explicit TStringField(TComponent* owner = nullptr);
    int DataSize() const override { return size_ + 1; }
    bool FixedChar = false;
    std::string ClassName() const override { return "TStringField"; }
    // Reads the text; false when null.
    bool GetValue(std::string& value) const;

protected:
    std::string GetAsString() const override;
    void SetAsStringImpl(const std::string& value) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerImpl(int32_t value) override;
    int64_t GetAsLargeInt() const override;
    void SetAsLargeIntImpl(int64_t value) override;
    double GetAsFloat() const override;
    void SetAsFloatImpl(double value) override;
    Currency GetAsCurrency() const override;
    void SetAsCurrencyImpl(Currency value) override;
    bool GetAsBoolean() const override;
    void SetAsBooleanImpl(bool value) override;
    TDateTime GetAsDateTime() const override;
    void SetAsDateTimeImpl(TDateTime value) override;
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    void CheckTypeSize(int size) const override;
};

// A fixed-length text column (trailing blanks dropped when read).
class TFixedCharField : public TStringField {
public:
    explicit TFixedCharField(TComponent* owner = nullptr) : TStringField(owner) {
        dataType_ = ftFixedChar;
        FixedChar = true;
    }
    std::string ClassName() const override { return "TStringField"; }
};

class TWideStringField : public TStringField {
public:
    explicit TWideStringField(TComponent* owner = nullptr);
    int DataSize() const override { return (size_ + 1) * 2; }
    std::string ClassName() const override { return "TWideStringField"; }

protected:
    std::string GetAsString() const override;
    void SetAsStringImpl(const std::string& value) override;
    std::u16string GetAsWideString() const override;
    void SetAsWideStringImpl(const std::u16string& value) override;
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
};

class TGuidField : public TStringField {
public:
    explicit TGuidField(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TGuidField"; }

protected:
    void CheckTypeSize(int size) const override;
};

class TNumericField : public TField {
public:
    bool SettingsAsMade() const override;
    explicit TNumericField(TComponent* owner = nullptr);
    std::string DisplayFormat;
    std::string EditFormat;
    std::string ClassName() const override { return "TNumericField"; }

protected:
    // DisplayFormat / EditFormat through FormatFloat, or the plain text.
    void FormatNumberText(std::string& text, bool displayText, double value, const std::string& plain) const;
};

class TIntegerField : public TNumericField {
public:
    bool SettingsAsMade() const override;
    explicit TIntegerField(TComponent* owner = nullptr);
    int DataSize() const override { return 4; }
    // 0 and 0 mean the type's own range.
    int32_t MinValue = 0;
    int32_t MaxValue = 0;
    std::string ClassName() const override { return "TIntegerField"; }
    bool GetValue(int64_t& value) const;

protected:
    TIntegerField(TComponent* owner, TFieldType type, int64_t minRange, int64_t maxRange);
    std::string GetAsString() const override;
    void SetAsStringImpl(const std::string& value) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerImpl(int32_t value) override;
    int64_t GetAsLargeInt() const override;
    void SetAsLargeIntImpl(int64_t value) override;
    double GetAsFloat() const override;
    void SetAsFloatImpl(double value) override;
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    void GetText(std::string& text, bool displayText) const override;
    void CheckRange(int64_t value) const;
    void StoreInteger(int64_t value);

    int64_t minRange_;
    int64_t maxRange_;
};

class TSmallintField : public TIntegerField {
public:
    explicit TSmallintField(TComponent* owner = nullptr);
    int DataSize() const override { return 2; }
    std::string ClassName() const override { return "TSmallintField"; }
};

class TWordField : public TIntegerField {
public:
    explicit TWordField(TComponent* owner = nullptr);
    int DataSize() const override { return 2; }
    std::string ClassName() const override { return "TWordField"; }
};

class TAutoIncField : public TIntegerField {
public:
    explicit TAutoIncField(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TAutoIncField"; }
};

class TLargeintField : public TNumericField {
public:
    explicit TLargeintField(TComponent* owner = nullptr);
    int DataSize() const override { return 8; }
    std::string ClassName() const override { return "TLargeintField"; }
    bool GetValue(int64_t& value) const;

protected:
    std::string GetAsString() const override;
    void SetAsStringImpl(const std::string& value) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerImpl(int32_t value) override;
    int64_t GetAsLargeInt() const override;
    void SetAsLargeIntImpl(int64_t value) override;
    double GetAsFloat() const override;
    void SetAsFloatImpl(double value) override;
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    void GetText(std::string& text, bool displayText) const override;
};

class TFloatField : public TNumericField {
public:
    bool SettingsAsMade() const override;
    explicit TFloatField(TComponent* owner = nullptr);
    int DataSize() const override { return 8; }
    bool Currency = false;
    int Precision = 15;
    // Both 0: no range check.
    double MinValue = 0;
    double MaxValue = 0;
    std::string ClassName() const override { return "TFloatField"; }
    bool GetValue(double& value) const;

protected:
    std::string GetAsString() const override;
    void SetAsStringImpl(const std::string& value) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerImpl(int32_t value) override;
    int64_t GetAsLargeInt() const override;
    void SetAsLargeIntImpl(int64_t value) override;
    double GetAsFloat() const override;
    void SetAsFloatImpl(double value) override;
    fw::Currency GetAsCurrency() const override;
    void SetAsCurrencyImpl(fw::Currency value) override;
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    void GetText(std::string& text, bool displayText) const override;
};

class TCurrencyField : public TFloatField {
public:
    explicit TCurrencyField(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TCurrencyField"; }
};

// Record form: double (the engine keeps BCD columns as FLOAT); own form: Currency.
class TBCDField : public TNumericField {
public:
    bool SettingsAsMade() const override;
    explicit TBCDField(TComponent* owner = nullptr);
    int DataSize() const override { return 8; }
    bool Currency = false;
    int Precision = 0;
    std::string ClassName() const override { return "TBCDField"; }
    bool GetValue(fw::Currency& value) const;

protected:
    std::string GetAsString() const override;
    void SetAsStringImpl(const std::string& value) override;
    int32_t GetAsInteger() const override;
    void SetAsIntegerImpl(int32_t value) override;
    int64_t GetAsLargeInt() const override;
    void SetAsLargeIntImpl(int64_t value) override;
    double GetAsFloat() const override;
    void SetAsFloatImpl(double value) override;
    fw::Currency GetAsCurrency() const override;
    void SetAsCurrencyImpl(fw::Currency value) override;
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    void GetText(std::string& text, bool displayText) const override;
    void CheckTypeSize(int size) const override;
};

class TBooleanField : public TField {
public:
    bool SettingsAsMade() const override;
    explicit TBooleanField(TComponent* owner = nullptr);
    int DataSize() const override { return 2; }
    // "TrueText;FalseText"; empty gives "True" and "False".
    const std::string& DisplayValues() const { return displayValues_; }
    void SetDisplayValues(const std::string& values);
    std::string ClassName() const override { return "TBooleanField"; }
    bool GetValue(bool& value) const;

protected:
    std::string GetAsString() const override;
    void SetAsStringImpl(const std::string& value) override;
    bool GetAsBoolean() const override;
    void SetAsBooleanImpl(bool value) override;
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    void GetText(std::string& text, bool displayText) const override;

private:
    std::string displayValues_;
    std::string textTrue_ = "True";
    std::string textFalse_ = "False";
};

class TDateTimeField : public TField {
public:
    bool SettingsAsMade() const override;
    explicit TDateTimeField(TComponent* owner = nullptr);
    int DataSize() const override { return 8; }
    std::string DisplayFormat;
    std::string ClassName() const override { return "TDateTimeField"; }
    bool GetValue(TDateTime& value) const;

protected:
    TDateTimeField(TComponent* owner, TFieldType type);
    std::string GetAsString() const override;
    void SetAsStringImpl(const std::string& value) override;
    double GetAsFloat() const override;
    void SetAsFloatImpl(double value) override;
    TDateTime GetAsDateTime() const override;
    void SetAsDateTimeImpl(TDateTime value) override;
    TSQLTimeStamp GetAsSQLTimeStamp() const override;
    void SetAsSQLTimeStampImpl(const TSQLTimeStamp& value) override;
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    void GetText(std::string& text, bool displayText) const override;
};

class TDateField : public TDateTimeField {
public:
    explicit TDateField(TComponent* owner = nullptr);
    int DataSize() const override { return 4; }
    std::string ClassName() const override { return "TDateField"; }
};

class TTimeField : public TDateTimeField {
public:
    explicit TTimeField(TComponent* owner = nullptr);
    int DataSize() const override { return 4; }
    std::string ClassName() const override { return "TTimeField"; }
};

class TSQLTimeStampField : public TField {
public:
    bool SettingsAsMade() const override;
    explicit TSQLTimeStampField(TComponent* owner = nullptr);
    int DataSize() const override { return static_cast<int>(sizeof(TSQLTimeStamp)); }
    std::string DisplayFormat;
    std::string ClassName() const override { return "TSQLTimeStampField"; }
    bool GetValue(TSQLTimeStamp& value) const;

protected:
    std::string GetAsString() const override;
    void SetAsStringImpl(const std::string& value) override;
    double GetAsFloat() const override;
    void SetAsFloatImpl(double value) override;
    TDateTime GetAsDateTime() const override;
    void SetAsDateTimeImpl(TDateTime value) override;
    TSQLTimeStamp GetAsSQLTimeStamp() const override;
    void SetAsSQLTimeStampImpl(const TSQLTimeStamp& value) override;
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    void GetText(std::string& text, bool displayText) const override;
};

// Fixed and variable byte strings; Value is a byte array.
class TBinaryField : public TField {
public:
    explicit TBinaryField(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TBinaryField"; }
    // The bytes; false when null.
    virtual bool GetBytes(std::string& bytes) const = 0;
    virtual void SetBytes(std::string_view bytes) = 0;

protected:
    std::string GetAsString() const override;
    void SetAsStringImpl(const std::string& value) override;
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    void GetText(std::string& text, bool displayText) const override;
    void CheckTypeSize(int size) const override;
};

class TBytesField : public TBinaryField {
public:
    explicit TBytesField(TComponent* owner = nullptr);
    int DataSize() const override { return size_; }
    bool GetBytes(std::string& bytes) const override;
    void SetBytes(std::string_view bytes) override;
    std::string ClassName() const override { return "TBytesField"; }
};

class TVarBytesField : public TBinaryField {
public:
    explicit TVarBytesField(TComponent* owner = nullptr);
    int DataSize() const override { return size_ + 2; }
    bool GetBytes(std::string& bytes) const override;
    void SetBytes(std::string_view bytes) override;
    std::string ClassName() const override { return "TVarBytesField"; }
};

// BLOB, memo and graphic fields: values go through the dataset's BLOB streams.
class TBlobField : public TField {
public:
    bool SettingsAsMade() const override;
    explicit TBlobField(TComponent* owner = nullptr);
    bool IsBlob() const override { return true; }
    int64_t BlobSize() const;
    bool Modified() const { return modified_; }
    void SetModified(bool value) { modified_ = value; }
    TFieldType BlobType() const { return dataType_; }
    void SetBlobType(TFieldType type) {
        NoteSettingWrite();
        dataType_ = type;
    }
    bool Transliterate = false;

    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;
    void Assign(const TPersistent* source) override;
    std::string ClassName() const override { return "TBlobField"; }

protected:
    TBlobField(TComponent* owner, TFieldType type);
    std::string GetAsString() const override;
    void SetAsStringImpl(const std::string& value) override;
    std::u16string GetAsWideString() const override;
    void SetAsWideStringImpl(const std::u16string& value) override;
    Variant GetAsVariant() const override;
    void SetVarValue(const Variant& value) override;
    void GetText(std::string& text, bool displayText) const override;
    void ClearImpl() override;
    void CheckTypeSize(int size) const override;
    // "(Blob)", "(Memo)", "(Graphic)".
    virtual std::string ClassDesc() const { return "Blob"; }

    bool modified_ = false;
};

class TMemoField : public TBlobField {
public:
    explicit TMemoField(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TMemoField"; }

protected:
    std::string ClassDesc() const override { return "Memo"; }
};

class TGraphicField : public TBlobField {
public:
    explicit TGraphicField(TComponent* owner = nullptr);
    std::string ClassName() const override { return "TGraphicField"; }

protected:
    std::string ClassDesc() const override { return "Graphic"; }
};

// The field class the framework makes for a field type (nullptr for types it has none for).
TField* CreateFieldOfType(TFieldType type, TComponent* owner);
// Whether the framework has a field class for the type.
bool HasFieldClass(TFieldType type);

// The fields of a dataset, in order.
class TFields {
public:
    explicit TFields(TDataSet* dataSet) : dataSet_(dataSet) {}
    int Count() const { return static_cast<int>(list_.size()); }
    TField* operator[](int index) const;
    TField* Fields(int index) const { return (*this)[index]; }
    TField* FindField(std::string_view name) const;
    // "Field '%s' not found" (with the dataset's name as prefix when it has one).
    TField* FieldByName(std::string_view name) const;
    TField* FieldByNumber(int fieldNo) const;
    int IndexOf(const TField* field) const;
    void Add(TField* field);
    void Remove(TField* field);
    // Frees every field.
    void Clear();
    // Raises for a name in the ";"-list that has no field.
    void CheckFieldNames(std::string_view names) const;
    TDataSet* DataSet() const { return dataSet_; }
    std::vector<TField*>::const_iterator begin() const { return list_.begin(); }
    std::vector<TField*>::const_iterator end() const { return list_.end(); }

    // Moves with every change of the list (fields joining, leaving, moving) and of what a bind
    // reads on its fields (see TField::NoteSettingWrite): equal counts mean the same fields, in the
    // same order, with the same settings a bind took.
    uint64_t Changes() const { return changes_; }

private:
    friend class TField;
    friend class TDataSet;
    void SetFieldIndex(TField* field, int index);
    TDataSet* dataSet_;
    std::vector<TField*> list_;
    uint64_t changes_ = 0;
};

} // namespace fw
