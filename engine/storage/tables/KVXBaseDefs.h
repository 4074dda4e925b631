#pragma once
// A table's structure: its columns (TKVXFieldDefs of TKVXFieldDef), its indexes (TKVXIndexDefs
// of TKVXIndexDef with TKVXIndexColumn entries) and its constraints (TKVXConstraintDefs of NOT
// NULL, CHECK, UNIQUE and PRIMARY KEY definitions), with their copy and lookup operations and
// the byte form in which a table's metadata stream keeps them.
//
// Every number of the stream form is little-endian and every transfer is exact: a stream that
// ends early raises the stream error with the native code of the item being read, so a damaged
// or cut stream never reads past what it holds. Names that do not fit their length fields are
// refused before anything of their definition is written.
#include "engine/storage/values/KVXDataTypes.h"
#include "engine/storage/values/KVXVariant.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TKVXStream;

using TKVXStringList = std::vector<std::string>;

// Longest name a length byte can carry.
constexpr int32_t kKVXMaxNameLength = 255;
// Longest name the NOT NULL and CHECK forms can carry: their count byte holds length + 1.
constexpr int32_t kKVXMaxConstraintSlotNameLength = 254;
// The BLOB block size of a new column (that of compression level 0).
constexpr int32_t kKVXDefaultBlobBlockSize = 102400;

// ---------------------------------------------------------------------------------------------
// Definitions

class TKVXMetaObjectDef {
public:
    TKVXMetaObjectDef() = default;
    virtual ~TKVXMetaObjectDef() = default;
    TKVXMetaObjectDef(const TKVXMetaObjectDef&) = delete;
    TKVXMetaObjectDef& operator=(const TKVXMetaObjectDef&) = delete;

    std::string Name;
    // -1 for new fields, UNIQUE and PRIMARY KEY constraints; 0 for the others. The table data
    // hands out the real IDs when the table is created.
    int32_t ObjectId = -1;

    virtual std::string ClassName() const { return "TKVXMetaObjectDef"; }
    // Copies a definition of the same class (fw::EConvertError for another class).
    virtual void Assign(const TKVXMetaObjectDef& source);
    virtual void LoadFromStream(TKVXStream& stream);
    virtual void SaveToStream(TKVXStream& stream) const;

protected:
    void CheckSameClass(const TKVXMetaObjectDef& source) const;
};

class TKVXFieldDef : public TKVXMetaObjectDef {
public:
    TKVXFieldDef() = default;

    KVXBaseType BaseType = btNone;
    KVXFieldType FieldType = kftNone;
    // Characters of a string type, bytes of a bytes type; 0 for the fixed-size types.
    int32_t Size = 0;
    int32_t DiskDataSize = 0;
    int32_t MemDataSize = 0;
    int32_t DiskOffset = 0;
    int32_t MemOffset = 0;
    // In a cursor's visible fields: the position of the table field shown. Not copied, not stored.
    int32_t TableFieldNo = 0;
    TKVXVariant DefaultValue;
    uint8_t BlobCompressionAlgorithm = 0;
    uint8_t BlobCompressionMode = 0;
    int32_t BlobBlockSize = kKVXDefaultBlobBlockSize;
    // Autoincrement step (0 counts as 1), start, wrap target, upper limit (0: none) and wrapping.
    int64_t Increment = 1;
    int64_t InitialValue = 0;
    int64_t MinValue = 0;
    int64_t MaxValue = INT64_MAX;
    uint8_t Cycled = 0;

    std::string ClassName() const override { return "TKVXFieldDef"; }
    void Assign(const TKVXMetaObjectDef& source) override;
    void LoadFromStream(TKVXStream& stream) override;
    void SaveToStream(TKVXStream& stream) const override;

    // Stores the field type, its base type ("Unsupported data type '%s'", native 30007, for a
    // field type without one) and the size, then CalcDataSizes.
    void SetDataType(KVXFieldType fieldType, int32_t size);
    // Whether SetDataType takes this type and size without raising.
    static bool Definable(KVXFieldType fieldType, int32_t size);
    // MemDataSize from the type table; DiskDataSize 6 for the BLOB types (their reference).
    void CalcDataSizes();
};

class TKVXIndexColumn {
public:
    std::string FieldName;
    uint8_t Descending = 0;
    uint8_t CaseInsensitive = 0;
    // Bytes of the column's value that the key keeps.
    int32_t MaxIndexedSize = 20;
};

class TKVXIndexDef : public TKVXMetaObjectDef {
public:
    TKVXIndexDef() { ObjectId = 0; }

    uint8_t IndexKind = 0;
    uint8_t Unique = 0;
    uint8_t Primary = 0;
    // Root of the index's B-tree; -1 while there is none.
    int32_t RootPageNo = -1;
    // A temporary index of one session: never stored.
    uint8_t Temporary = 0;
    int32_t OwnerSessionId = -1;
    // Entry changes applied through the index (not stored).
    int32_t ChangeStamp = 0;

    std::string ClassName() const override { return "TKVXIndexDef"; }
    void Assign(const TKVXMetaObjectDef& source) override;
    void LoadFromStream(TKVXStream& stream) override;
    void SaveToStream(TKVXStream& stream) const override;

    int32_t ColumnCount() const { return static_cast<int32_t>(columns_.size()); }
    // In line (a look-up by a key asks a column's name at every statement); a position out of
    // range raises "List index out of bounds (n)".
    TKVXIndexColumn& Columns(int32_t n) {
        if (n < 0 || n >= ColumnCount()) RaiseColumnOutOfBounds(n);
        return columns_[static_cast<size_t>(n)];
    }
    const TKVXIndexColumn& Columns(int32_t n) const {
        if (n < 0 || n >= ColumnCount()) RaiseColumnOutOfBounds(n);
        return columns_[static_cast<size_t>(n)];
    }
    // Growing adds empty columns, shrinking drops them from the end.
    void SetColumnCount(int32_t n);
    // One column per name; "DESC" makes a column descending and "NO_CASE" case-insensitive.
    // Lists of different lengths raise "Error - different lists length. L1 = %d, L2 = %d"
    // (native 10278 directions, 10279 case options).
    void SetColumns(const TKVXStringList& names, const TKVXStringList& directions, const TKVXStringList& cases);

private:
    std::vector<TKVXIndexColumn> columns_;
    [[noreturn, gnu::cold, gnu::noinline]] static void RaiseColumnOutOfBounds(int32_t n);
};

// Constraint type codes. Others are not implemented.
using KVXConstraintType = uint8_t;
enum : KVXConstraintType {
    kctPrimaryKey = 0,
    kctUnique = 2,
    kctNotNull = 3,
    kctCheck = 4,
};

// One column of a UNIQUE or PRIMARY KEY constraint.
struct TKVXConstraintColumn {
    std::string FieldName;
    int32_t FieldId = 0;
};

class TKVXConstraintDef : public TKVXMetaObjectDef {
public:
    KVXConstraintType ConstraintType = 0;
    // Never filled by the system; stored empty and 0.
    std::string ReservedName;
    int32_t ReservedId = 0;
    // The table's name, filled when the table is created.
    std::string TableName;
    int32_t TableId = 0;
    // NOT NULL and CHECK: the constrained field; UNIQUE and PRIMARY KEY: the backing index.
    std::string TargetName;
    int32_t TargetId = 0;

    std::string ClassName() const override { return "TKVXConstraintDef"; }
    // Copies the name, ObjectId, type and the three name slots.
    void Assign(const TKVXMetaObjectDef& source) override;

protected:
    explicit TKVXConstraintDef(KVXConstraintType type) : ConstraintType(type) {}
};

class TKVXConstraintDefNotNull : public TKVXConstraintDef {
public:
    TKVXConstraintDefNotNull() : TKVXConstraintDef(kctNotNull) { ObjectId = 0; }
    std::string ClassName() const override { return "TKVXConstraintDefNotNull"; }
    void LoadFromStream(TKVXStream& stream) override;
    void SaveToStream(TKVXStream& stream) const override;

protected:
    explicit TKVXConstraintDefNotNull(KVXConstraintType type) : TKVXConstraintDef(type) { ObjectId = 0; }
};

class TKVXConstraintDefCheck : public TKVXConstraintDefNotNull {
public:
    TKVXConstraintDefCheck() : TKVXConstraintDefNotNull(kctCheck) {}
    // Inclusive bounds of the field; a null bound is no bound.
    TKVXVariant MinValue;
    TKVXVariant MaxValue;

    std::string ClassName() const override { return "TKVXConstraintDefCheck"; }
    void Assign(const TKVXMetaObjectDef& source) override;
    void LoadFromStream(TKVXStream& stream) override;
    void SaveToStream(TKVXStream& stream) const override;
};

class TKVXConstraintDefUnique : public TKVXConstraintDef {
public:
    TKVXConstraintDefUnique() : TKVXConstraintDef(kctUnique) {}
    std::vector<TKVXConstraintColumn> Columns;

    std::string ClassName() const override { return "TKVXConstraintDefUnique"; }
    void Assign(const TKVXMetaObjectDef& source) override;
    void LoadFromStream(TKVXStream& stream) override;
    void SaveToStream(TKVXStream& stream) const override;

protected:
    explicit TKVXConstraintDefUnique(KVXConstraintType type) : TKVXConstraintDef(type) {}
};

class TKVXConstraintDefPrimary : public TKVXConstraintDefUnique {
public:
    TKVXConstraintDefPrimary() : TKVXConstraintDefUnique(kctPrimaryKey) {}
    std::string ClassName() const override { return "TKVXConstraintDefPrimary"; }
};

// ---------------------------------------------------------------------------------------------
// Lists. Each owns its definitions. A position outside the list raises fw::EListError.

class TKVXMetaObjectDefs {
public:
    TKVXMetaObjectDefs() = default;
    virtual ~TKVXMetaObjectDefs() = default;
    TKVXMetaObjectDefs(const TKVXMetaObjectDefs&) = delete;
    TKVXMetaObjectDefs& operator=(const TKVXMetaObjectDefs&) = delete;

    // The count last read from a stream.
    int32_t LoadedCount = 0;

    virtual std::string ClassName() const { return "TKVXMetaObjectDefs"; }

    virtual int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    // Appends; returns the position.
    virtual int32_t Add(std::unique_ptr<TKVXMetaObjectDef> definition);
    // A new definition of the list's own class, appended. Lists without a class of their own
    // raise "The method '%s' not overrided in class '%s'" (native 30339).
    virtual TKVXMetaObjectDef* InternalAddCreated();
    // Clears the list and reads the count (native 10159); the subclasses read the definitions.
    virtual void LoadFromStream(TKVXStream& stream);
    // Writes the count (native 10158); the subclasses write the definitions.
    virtual void SaveToStream(TKVXStream& stream) const;
    // Copies the other list definition by definition; a name already copied raises "Duplicate
    // field name %s" (native 10424) after the earlier ones were copied.
    virtual void Assign(const TKVXMetaObjectDefs& other);
    virtual void Delete(int32_t position);
    virtual void Insert(int32_t position, std::unique_ptr<TKVXMetaObjectDef> definition);
    virtual void Move(int32_t from, int32_t to);
    virtual void Clear();

    // Inline: every field access of every record asks for its definition.
    TKVXMetaObjectDef* Items(int32_t position) const {
        if (position < 0 || position >= static_cast<int32_t>(items_.size())) CheckPosition(position);
        return items_[static_cast<size_t>(position)].get();
    }
    // Puts the definition in the place of the old one, which is freed.
    void SetItem(int32_t position, std::unique_ptr<TKVXMetaObjectDef> definition);
    // First definition whose name equals `name` without regard to letter case; -1 when none.
    int32_t IndexOf(std::string_view name) const;
    TKVXMetaObjectDef* FindByName(std::string_view name) const;
    int32_t IndexOfId(int32_t id) const;

protected:
    void CheckPosition(int32_t position) const;
    // A new definition of the list's own class; none in the base.
    virtual std::unique_ptr<TKVXMetaObjectDef> CreateItem() const { return nullptr; }
    // Reads the definitions after the count: each is created, read and then appended.
    void LoadItems(TKVXStream& stream);

    std::vector<std::unique_ptr<TKVXMetaObjectDef>> items_;
};

TKVXMetaObjectDef* MetaObjectDefsFindById(const TKVXMetaObjectDefs& list, int32_t id);

class TKVXFieldDefs : public TKVXMetaObjectDefs {
public:
    using TKVXMetaObjectDefs::Add;

    std::string ClassName() const override { return "TKVXFieldDefs"; }
    void LoadFromStream(TKVXStream& stream) override;
    void SaveToStream(TKVXStream& stream) const override;

    // A new, appended field definition.
    TKVXFieldDef* Add();
    TKVXFieldDef* Items(int32_t position) const {
        return static_cast<TKVXFieldDef*>(TKVXMetaObjectDefs::Items(position));
    }
    TKVXFieldDef* FindByName(std::string_view name) const;

    // Bytes of the null bitmap: ceil(count / 8).
    int32_t NullBitmapSize() const { return (Count() + 7) / 8; }
    // Both layouts start after the null bitmap and pack the fields in list order.
    void CalcOffsets();
    int32_t MemRecordSize() const;
    int32_t DiskRecordSize() const;

protected:
    std::unique_ptr<TKVXMetaObjectDef> CreateItem() const override { return std::make_unique<TKVXFieldDef>(); }
};

// Whether two lists hold the same definitions one by one in every part a copy (Assign) carries,
// and the table field shown (TableFieldNo), for lists without default values: a list with a
// default is never called the same, so that one copy can stand for another only where no value
// needs comparing.
bool KVXSameFieldDefinitions(const TKVXFieldDefs& a, const TKVXFieldDefs& b);

class TKVXIndexDefs : public TKVXMetaObjectDefs {
public:
    using TKVXMetaObjectDefs::Add;

    std::string ClassName() const override { return "TKVXIndexDefs"; }
    void LoadFromStream(TKVXStream& stream) override;
    // Writes only the indexes that are not temporary (count: native 10343).
    void SaveToStream(TKVXStream& stream) const override;

    TKVXIndexDef* Add();
    // Inline: every change of a record asks for each index's definition.
    TKVXIndexDef* Items(int32_t position) const {
        return static_cast<TKVXIndexDef*>(TKVXMetaObjectDefs::Items(position));
    }
    void SetItem(int32_t position, std::unique_ptr<TKVXIndexDef> definition);
    TKVXIndexDef* FindByName(std::string_view name) const;

    // The ObjectId of the first index whose leading columns serve the named fields in the given
    // directions ("ASC", "DESC", anything else: either) and case options ("CASE", "NO_CASE",
    // anything else: either), visiting the temporary indexes of `sessionId` only; -1 when none.
    // A missing list raises "Nil pointer occured" (10389 names, 10390 directions, 10391 cases),
    // lists of different lengths "Error - different lists length. L1 = %d, L2 = %d" (10276
    // directions, 10277 cases).
    int32_t FindIndexForColumns(const TKVXStringList* names, const TKVXStringList* directions,
                                const TKVXFieldDefs* fieldDefs, int32_t sessionId, const TKVXStringList* cases) const;

protected:
    std::unique_ptr<TKVXMetaObjectDef> CreateItem() const override { return std::make_unique<TKVXIndexDef>(); }
};

class TKVXConstraintDefs : public TKVXMetaObjectDefs {
public:
    using TKVXMetaObjectDefs::Add;

    std::string ClassName() const override { return "TKVXConstraintDefs"; }
    // Copies by constraint type, without the duplicate-name test; a type other than 0, 2, 3, 4
    // raises "Not implemented yet" (native 30035).
    void Assign(const TKVXMetaObjectDefs& other) override;
    // Each definition is preceded by its type byte (native 10220 when read); an unknown type
    // raises "Unknown Constraint Type: '%d'" (native 30316). A definition is appended before
    // it is read.
    void LoadFromStream(TKVXStream& stream) override;
    void SaveToStream(TKVXStream& stream) const override;

    TKVXConstraintDefNotNull* AddNotNull();
    TKVXConstraintDefCheck* AddCheck();
    TKVXConstraintDefUnique* AddUnique();
    TKVXConstraintDefPrimary* AddPrimary();
    TKVXConstraintDef* Items(int32_t position) const;
};
