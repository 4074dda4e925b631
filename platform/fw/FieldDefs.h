#pragma once
// Field and index definitions of a dataset: what the dataset holds before field objects exist.
#include "platform/fw/DB.h"

#include <memory>
#include <string>
#include <vector>

namespace fw {

using TFieldAttributes = uint8_t;
constexpr TFieldAttributes faHiddenCol = 1;
constexpr TFieldAttributes faReadonly = 2;
constexpr TFieldAttributes faRequired = 4;
constexpr TFieldAttributes faLink = 8;
constexpr TFieldAttributes faUnNamed = 16;
constexpr TFieldAttributes faFixed = 32;

// Shared part of the two definition lists: the dataset, the "mirrors the data" flag, and the
// notification of changes made from outside (DefChanged), which internal refreshes skip.
class TDefCollection {
public:
    explicit TDefCollection(TDataSet* dataSet) : dataSet_(dataSet) {}
    virtual ~TDefCollection() = default;
    TDataSet* DataSet() const { return dataSet_; }
    bool Updated() const { return updated_; }
    void SetUpdated(bool value) { updated_ = value; }
    void BeginUpdate() { ++updateCount_; }
    void EndUpdate();
    bool InternalUpdating() const { return internalUpdateCount_ > 0; }
    // Counts every change of the list and of its definitions (also those that tell nobody), so
    // that whoever made the list can tell whether it still holds what they made.
    uint64_t ChangeCount() const { return changeCount_; }
    void CountChange() { ++changeCount_; }

protected:
    // Runs the dataset's refresh method once while not Updated.
    void UpdateDefs(const std::function<void()>& method);
    // UpdateDefs's two ends, for a refresh called directly: BeginInternalUpdate, the method, then
    // EndInternalUpdate(true), or EndInternalUpdate(false) when it threw.
    void BeginInternalUpdate() {
        ++internalUpdateCount_;
        ++updateCount_;
    }
    void EndInternalUpdate(bool done) {
        --updateCount_;
        --internalUpdateCount_;
        pendingChange_ = false;
        if (done) updated_ = true;
    }
    // Marks the list changed: not Updated, and DefChanged on the dataset unless refreshing.
    void Changed();

private:
    TDataSet* dataSet_;
    bool updated_ = false;
    int updateCount_ = 0;
    int internalUpdateCount_ = 0;
    bool pendingChange_ = false;
    uint64_t changeCount_ = 0;
};

class TFieldDefs;

class TFieldDef {
public:
    TFieldDef(TFieldDefs* owner, std::string name, TFieldType dataType, int size, bool required, int fieldNo);

    const std::string& Name() const { return name_; }
    void SetName(const std::string& name);
    TFieldType DataType() const { return dataType_; }
    void SetDataType(TFieldType type);
    int Size() const { return size_; }
    void SetSize(int size);
    int Precision() const { return precision_; }
    void SetPrecision(int precision);
    bool Required() const { return (attributes_ & faRequired) != 0; }
    void SetRequired(bool value);
    TFieldAttributes Attributes() const { return attributes_; }
    void SetAttributes(TFieldAttributes value);
    // The position in the record (1-based): the given number, else the index + 1.
    int FieldNo() const;
    // FieldNo of a definition known to stand at `index` of its definitions (no search for it).
    int FieldNoAt(int index) const { return fieldNo_ > 0 ? fieldNo_ : index + 1; }
    void SetFieldNo(int value);
    bool InternalCalcField() const { return internalCalcField_; }
    void SetInternalCalcField(bool value);
    int Index() const;
    TFieldDefs* Collection() const { return owner_; }

    // Makes the field object of this definition in the definitions' dataset; raises "Field '%s'
    // is of an unknown type" when the framework has no field class for the type.
    TField* CreateField(TComponent* owner);
    // Whether a default field this definition (or one like it) made, still with the settings it
    // was made with (TField::SettingsAsMade), can stand for the field CreateField would make now.
    // settingsChecked: a close found the field as made and no caller could reach it since, so
    // its settings are not looked at again.
    bool CanTakeBack(const TField* field, bool settingsChecked = false) const;
    // Gives a field CanTakeBack accepted what CreateField gives a new one, and adds it to the
    // definitions' dataset (unless joinDataSet is false: the caller adds it to the fields) after
    // it joined the dataset's components (unless joinOwner is false: the caller joins it there).
    // A field that cannot take the settings is destroyed.
    void TakeBack(TField* field, bool joinDataSet = true, bool joinOwner = true);
    void Assign(const TFieldDef& source);

private:
    void Changed();
    // The definition's settings on a field of its class, then the field into the dataset (when
    // joinDataSet).
    void ApplyTo(TField* field, bool joinDataSet = true);
    // Whether a field outside any dataset already has everything ApplyTo would set.
    bool Applied(const TField* field) const;
    // Whether the definition gives the field its size (texts, bytes, BCD and BLOBs).
    bool TakesSize(const TField* field) const;
    TFieldDefs* owner_;
    std::string name_;
    TFieldType dataType_;
    int size_;
    int precision_ = 0;
    TFieldAttributes attributes_ = 0;
    int fieldNo_;
    bool internalCalcField_ = false;
};

class TFieldDefs : public TDefCollection {
public:
    explicit TFieldDefs(TDataSet* dataSet) : TDefCollection(dataSet) {}
    int Count() const { return static_cast<int>(items_.size()); }
    // "List index out of bounds (%d)" outside 0..Count()-1.
    TFieldDef* Items(int index) const {
        if (index < 0 || index >= Count()) IndexError(index);
        return items_[static_cast<size_t>(index)].get();
    }
    TFieldDef* operator[](int index) const { return Items(index); }
    // "Field name missing" for an empty name; "Duplicate name '%s' in TFieldDefs" for a used one.
    TFieldDef* Add(const std::string& name, TFieldType dataType, int size = 0, bool required = false);
    TFieldDef* AddFieldDef();
    // Case-insensitive; -1 when absent.
    int IndexOf(std::string_view name) const;
    // "Field '%s' not found".
    TFieldDef* Find(std::string_view name) const;
    void Delete(int index);
    void Clear();
    // Asks the dataset for its definitions when not Updated.
    void Update();
    // Update for a dataset whose cursor is open, where every dataset's InitFieldDefs only runs
    // InternalInitFieldDefs: that, without the two calls that would find so.
    void UpdateOpen();
    void Assign(const TFieldDefs& source);
    bool HiddenFields = false;

private:
    friend class TFieldDef;
    // Update's steps, the dataset asked through InitFieldDefs or (`open`) InternalInitFieldDefs.
    void UpdateBy(bool open);
    [[noreturn]] static void IndexError(int index);
    std::vector<std::unique_ptr<TFieldDef>> items_;
    void NotifyChanged() { Changed(); }
};

using TIndexOptions = uint8_t;
constexpr TIndexOptions ixPrimary = 1;
constexpr TIndexOptions ixUnique = 2;
constexpr TIndexOptions ixDescending = 4;
constexpr TIndexOptions ixCaseInsensitive = 8;
constexpr TIndexOptions ixExpression = 16;
constexpr TIndexOptions ixNonMaintained = 32;

class TIndexDefs;

class TIndexDef {
public:
    TIndexDef(TIndexDefs* owner, std::string name, std::string fields, TIndexOptions options);

    const std::string& Name() const { return name_; }
    void SetName(const std::string& name);
    // ";"-separated field names (or the expression for an expression index).
    const std::string& Fields() const { return fields_; }
    void SetFields(const std::string& fields);
    const std::string& Expression() const { return fields_; }
    void SetExpression(const std::string& expression);
    const std::string& DescFields() const { return descFields_; }
    void SetDescFields(const std::string& fields);
    const std::string& CaseInsFields() const { return caseInsFields_; }
    void SetCaseInsFields(const std::string& fields);
    TIndexOptions Options() const { return options_; }
    void SetOptions(TIndexOptions options);
    std::string Source;
    int GroupingLevel = 0;
    int Index() const;

    void Assign(const TIndexDef& source);

private:
    void Changed();
    TIndexDefs* owner_;
    std::string name_;
    std::string fields_;
    std::string descFields_;
    std::string caseInsFields_;
    TIndexOptions options_;
};

class TIndexDefs : public TDefCollection {
public:
    explicit TIndexDefs(TDataSet* dataSet) : TDefCollection(dataSet) {}
    int Count() const { return static_cast<int>(items_.size()); }
    TIndexDef* Items(int index) const;
    TIndexDef* operator[](int index) const { return Items(index); }
    TIndexDef* Add(const std::string& name, const std::string& fields, TIndexOptions options);
    TIndexDef* AddIndexDef();
    int IndexOf(std::string_view name) const;
    // "Index '%s' not found".
    TIndexDef* Find(std::string_view name) const;
    // The index on exactly these fields, or else one whose fields begin with them; neither
    // descending nor expression; case-insensitive when asked. nullptr when none.
    TIndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive);
    // "No index for fields '%s'".
    TIndexDef* FindIndexForFields(std::string_view fields);
    void Delete(int index);
    void Clear();
    // Asks the dataset (UpdateIndexDefs) when not Updated.
    void Update();
    void Assign(const TIndexDefs& source);

private:
    friend class TIndexDef;
    std::vector<std::unique_ptr<TIndexDef>> items_;
    void NotifyChanged() { Changed(); }
};

} // namespace fw
