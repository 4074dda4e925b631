#pragma once
// The framework's parameters of an SQL text: named values with a field type, found by name,
// parsed from ":name" markers.
#include "platform/fw/DB.h"
#include "platform/fw/MoveCount.h"
#include "platform/fw/Variant.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

enum TParamType { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParams;

class TParam : public TPersistent {
public:
    explicit TParam(TParams* collection = nullptr, TParamType paramType = ptUnknown);

    const std::string& Name() const { return name_; }
    void SetName(const std::string& name);
    TFieldType DataType() const { return dataType_; }
    // Converts a value it holds to the new type where it can.
    void SetDataType(TFieldType type);
    TParamType ParamType = ptUnknown;
    int Size = 0;
    int Precision = 0;
    int NumericScale = 0;
    bool Bound() const { return bound_; }
    void SetBound(bool value) { bound_ = value; }
    bool IsNull() const { return value_.IsNull() || value_.IsEmpty(); }
    TParams* Collection() const { return collection_; }

    // Setting a value binds the parameter; an unknown data type is taken from the value.
    Variant Value() const { return value_; }
    // The value itself, for a reader that needs no copy (valid until the parameter changes).
    const Variant& ValueRef() const { return value_; }
    void SetValue(const Variant& value);
    void SetValue(Variant&& value);
    // Null, keeping the data type.
    void Clear();

    // Null reads as "", 0, false.
    std::string AsString() const;
    void SetAsString(const std::string& value);       // ftString
    int32_t AsInteger() const;
    void SetAsInteger(int32_t value);                 // ftInteger
    int16_t AsSmallInt() const { return static_cast<int16_t>(AsInteger()); }
    void SetAsSmallInt(int16_t value);                // ftSmallint
    uint16_t AsWord() const { return static_cast<uint16_t>(AsInteger()); }
    void SetAsWord(uint16_t value);                   // ftWord
    int64_t AsLargeInt() const;
    void SetAsLargeInt(int64_t value);                // ftLargeint
    double AsFloat() const;
    void SetAsFloat(double value);                    // ftFloat
    Currency AsCurrency() const;
    void SetAsCurrency(Currency value);               // ftCurrency
    Currency AsBCD() const { return AsCurrency(); }
    void SetAsBCD(Currency value);                    // ftBCD
    bool AsBoolean() const;
    void SetAsBoolean(bool value);                    // ftBoolean
    TDateTime AsDateTime() const;
    void SetAsDateTime(TDateTime value);              // ftDateTime
    TDateTime AsDate() const { return AsDateTime(); }
    void SetAsDate(TDateTime value);                  // ftDate
    TDateTime AsTime() const { return AsDateTime(); }
    void SetAsTime(TDateTime value);                  // ftTime
    TSQLTimeStamp AsSQLTimeStamp() const;
    void SetAsSQLTimeStamp(const TSQLTimeStamp& value); // ftTimeStamp
    std::string AsMemo() const { return AsString(); }
    void SetAsMemo(const std::string& value);         // ftMemo
    std::string AsBlob() const;
    void SetAsBlob(const std::string& bytes);         // ftBlob
    std::u16string AsWideString() const;
    void SetAsWideString(const std::u16string& value); // ftWideString
    std::string Text() const { return AsString(); }
    void SetText(const std::string& value) { SetAsString(value); }

    // Name, type and value of the field.
    void AssignField(TField* field);
    // The field's type (fixed-char strings as ftFixedChar) with the given value.
    void AssignFieldValue(TField* field, const Variant& value);
    void Assign(const TPersistent* source) override;
    bool IsEqual(const TParam& other) const;

    std::string ClassName() const override { return "TParam"; }

private:
    friend class TParams;

    TParams* collection_;
    std::string name_;
    // Names that are the same text without regard to (ASCII) letter case have the same key: a
    // look-up by name compares the texts of only those parameters whose key is the sought one's.
    uint32_t nameKey_ = 0;
    TFieldType dataType_ = ftUnknown;
    Variant value_ = Variant::Null();
    bool bound_ = false;

    // The data type a value gives a parameter that has none yet.
    void TakeTypeOf(const Variant& value);
    // The key of a name (0 for the empty one); see nameKey_.
    static uint32_t NameKey(std::string_view name);
};

class TParams : public TPersistent {
public:
    // The owner names the dataset in "Parameter '%s' not found".
    explicit TParams(TComponent* owner = nullptr);
    ~TParams() override;
    TParams(const TParams&) = delete;
    TParams& operator=(const TParams&) = delete;

    int Count() const { return static_cast<int>(items_.size()); }
    TParam* Items(int index) const {
        if (static_cast<size_t>(index) >= items_.size()) ItemsIndexError(index);
        return items_[static_cast<size_t>(index)];
    }
    TParam* operator[](int index) const { return Items(index); }
    TParam* Add();
    TParam* CreateParam(TFieldType dataType, const std::string& name, TParamType paramType);
    void AddParam(std::unique_ptr<TParam> param);
    void RemoveParam(TParam* param);
    void Clear();
    // Case-insensitive (ASCII); nullptr when absent. In a list whose names are known to be
    // distinct (as the parser makes them) the search starts after the parameter found last, so
    // that parameters asked for in their order are each found at the first look.
    TParam* FindParam(std::string_view name) const;
    // Test switch: every search starts at the first parameter.
    static inline bool FindFromFirst = false;
    // "Parameter '%s' not found".
    TParam* ParamByName(std::string_view name) const;
    void GetParamList(std::vector<TParam*>& list, std::string_view names) const;
    Variant ParamValues(std::string_view names) const;
    void SetParamValues(std::string_view names, const Variant& value);
    // Gives each parameter here the value of the same-named parameter of the source.
    void AssignValues(const TParams& source);
    void Assign(const TPersistent* source) override;
    // Clear and Assign from `source` without copying: its parameters themselves come over (the
    // same names, types, values and settings) and the source is left empty.
    void TakeParams(TParams& source);
    bool IsEqual(const TParams& other) const;

    // Replaces each ":name" outside quotes by "?" and, with doCreate, makes one parameter per
    // distinct name in order of appearance (clearing the list first). "::" stands for one colon.
    // A name ends at a blank, ",", ";", ")" or a line break; a quoted name (":"a b"") loses its
    // quotes. Quotes are ', " and `; a quote opened by one of them is closed only by the same.
    std::string ParseSQL(const std::string& sql, bool doCreate);
    // Clears the list and makes the parameters ParseSQL made of a text, given by their names in
    // order (distinct without regard to letter case, as the parser leaves them).
    void MakeParsedParams(const std::vector<std::string>& names);

    TComponent* Owner() const { return owner_; }
    std::string ClassName() const override { return "TParams"; }

    // Moves at every change of any list's parameters or of any parameter's name (added, taken
    // out, cleared, taken over, named): a reader that matched a list's names by position holds
    // the match while it stays.
    static inline TMoveCount NameMoves;
    static void MoveNames() noexcept { NameMoves.Move(); }

private:
    friend class TParam;

    // Room for parameters made here, many to one allocation (a query makes its list anew for
    // every text it is given). A parameter stays where it was made until the block goes.
    class TParamBlock;

    // "List index out of bounds (%d)".
    [[noreturn]] static void ItemsIndexError(int index);
    // A parameter made in a block (which is made when the last one is full).
    TParam* MakeParam();
    // The block this thread's last list let go of, kept empty for the next list that makes a block
    // of its room (a program making a new query per statement makes the same few parameters
    // again and again); null when there is none.
    static std::unique_ptr<TParamBlock>& SpareBlock();
    // A block with room for `capacity` parameters: the spare one where it has that room.
    static std::unique_ptr<TParamBlock> NewBlock(size_t capacity);
    // Lets go of the blocks (no parameter of theirs is listed any longer); the first may become
    // the spare one.
    void ReleaseBlocks() noexcept;
    // The first parameter whose name is `name` (whose key is `key`).
    TParam* FindParam(std::string_view name, uint32_t key) const;

    TComponent* owner_;
    // The listed parameters in order; each lives in one of the blocks or is one handed in.
    std::vector<TParam*> items_;
    std::vector<std::unique_ptr<TParamBlock>> blocks_;
    std::vector<std::unique_ptr<TParam>> handedIn_;
    // No two listed parameters have the same name (without regard to letter case): set where the
    // parser made the list, dropped by anything else that adds or names a parameter.
    bool namesDistinct_ = false;
    // Where the next search of a list of distinct names starts.
    mutable size_t nextFind_ = 0;
};

} // namespace fw
