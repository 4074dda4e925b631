/*
 * Holds named, typed SQL parameters, finds them by name and rewrites ":name" markers in a text to
 * "?". A list keeps an ordered vector of pointers, while the parameters themselves live in blocks
 * the list allocates or in objects handed to it. Look-ups compare a small key before the text and,
 * in a list known to hold distinct names, resume after the last hit. Code that adds or renames a
 * parameter therefore has to keep the key, the distinct-names flag and the shared move count in
 * step. A block let go of may be kept per thread, so that a following list with the same room can
 * reuse it.
 */
#include "platform/fw/Params.h"

#include "platform/fw/Fields.h"
#include "platform/fw/ParamBlocks.h"
#include "platform/fw/ParamValueRemake.h"
#include "platform/fw/SameBytes.h"
#include "platform/fw/SysUtils.h"
#include "platform/os/Cp874.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace fw {

// ---------------------------------------------------------------------------------------------
// TParam

namespace {

// A parameter's value made anew where it stands: the old value goes and the new one is made in
// its place, rather than made aside and moved over it member by member (the moved-from one then
// freed). The arguments must make a value without raising.
template <class... Args> void RemakeValue(Variant& value, Args&&... args) noexcept {
    // Between these two calls no live object stands in `value`. A raise there would leave its
    // owner to destroy it a second time, hence noexcept, which ends the program instead. The
    // arguments must not refer into the old value, which is gone by the time they are read.
    std::destroy_at(&value);
    std::construct_at(&value, std::forward<Args>(args)...);
}

// SameText, answered without folding a letter when the bytes are the same.
bool SameName(std::string_view a, std::string_view b) {
    // The lengths are compared first because both helpers expect texts of equal length.
    return a.size() == b.size() && (SameBytesOfEqualLength(a, b) || SameTextOfEqualLength(a, b));
}

} // namespace

// The collection is a plain back pointer and is not owned; giving it here does not list the
// parameter there.
TParam::TParam(TParams* collection, TParamType paramType) : ParamType(paramType), collection_(collection) {}

// The key of a name: its length and three of its bytes with letters folded, the last, the middle
// and the second (names of one text often share their first letters).
uint32_t TParam::NameKey(std::string_view name) {
    // For "Id" the length is 2 and the last, middle and second bytes are all 'd', folded to 0x44,
    // so the key is 0x44444402; "ID" gives the same. Different names may share a key, so a match
    // of keys must still be confirmed by comparing the texts.
    const size_t n = name.size();
    if (n == 0) return 0;
    auto fold = [](char c) -> uint32_t {
        const auto b = static_cast<uint8_t>(c);
        return b >= 'a' && b <= 'z' ? b - 32u : b;
    };
    // A name of one letter has no second byte, so its first is used instead. The shift binds
    // tighter than the xor, so each byte lands in its own eight bits; a length above 255 merely
    // mixes into the higher ones.
    return static_cast<uint32_t>(n) ^ fold(name[n - 1]) << 8 ^ fold(name[n / 2]) << 16 ^ fold(name[n > 1 ? 1 : 0]) << 24;
}

// The new name may equal another one in the list, so the list stops counting as distinct and its
// searches go back to starting at the first parameter. The key has to be renewed with the name, or
// look-ups would pass this parameter by.
void TParam::SetName(const std::string& name) {
    TParams::MoveNames();
    if (collection_) collection_->namesDistinct_ = false;
    name_ = name;
    nameKey_ = NameKey(name_);
}

// With a null value just the type is recorded. Types without a case below, such as ftBlob, leave
// the value in the form it has.
void TParam::SetDataType(TFieldType type) {
    if (type == dataType_) return;
    dataType_ = type;
    if (IsNull()) return;
    // Keep the value in the new type where it converts; otherwise it is dropped.
    try {
        switch (type) {
        case ftString:
        case ftFixedChar:
        case ftMemo:
        case ftFmtMemo: value_ = Variant(value_.AsString()); break;
        case ftWideString: value_ = Variant(value_.AsOleStr()); break;
        case ftSmallint:
        case ftWord:
        case ftInteger:
        case ftAutoInc: value_ = Variant::FromInteger(value_.AsInteger()); break;
        case ftLargeint: value_ = Variant::FromInt64(value_.AsInt64()); break;
        case ftFloat: value_ = Variant(value_.AsDouble()); break;
        case ftCurrency:
        case ftBCD: value_ = Variant(value_.AsCurrency()); break;
        case ftBoolean: value_ = Variant(value_.AsBoolean()); break;
        case ftDate:
        case ftTime:
        case ftDateTime: value_ = Variant::FromDate(value_.AsDateTime()); break;
        default: break;
        }
    } catch (const Exception&) {
        // A failed conversion is not passed on to the caller: the parameter keeps the new type and
        // reads as null, and its bound flag is left as it was.
        value_ = Variant::Null();
    }
}

// An Empty value unbinds the parameter and is stored as Null, so setting a value through here does
// not leave Empty in the parameter.
void TParam::SetValue(const Variant& value) {
    bound_ = !value.IsEmpty();
    TakeTypeOf(value);
    if (value.IsEmpty()) value_ = Variant::Null();
    else value_ = value;
}

void TParam::SetValue(Variant&& value) {
    bound_ = !value.IsEmpty();
    // The type and the bound flag are read from the value before the move below, since afterwards
    // its content can no longer be relied on.
    TakeTypeOf(value);
    if (value.IsEmpty()) value_ = Variant::Null();
    else value_ = std::move(value);
}

void TParam::TakeTypeOf(const Variant& value) {
    // A type already set wins over the value's own. The typed setters rely on this: they set the
    // type first and then call SetValue, which leaves it alone.
    if (dataType_ == ftUnknown) {
        switch (value.VarType()) {
        case varSmallint:
        case varShortInt:
        case varByte: dataType_ = ftSmallint; break;
        case varWord: dataType_ = ftWord; break;
        case varInteger: dataType_ = ftInteger; break;
        case varLongWord:
        case varInt64: dataType_ = ftLargeint; break;
        // A currency value gives ftBCD here; ftCurrency comes from SetAsCurrency or from an
        // explicit choice of type.
        case varCurrency: dataType_ = ftBCD; break;
        case varSingle:
        case varDouble: dataType_ = ftFloat; break;
        case varDate: dataType_ = ftDateTime; break;
        case varBoolean: dataType_ = ftBoolean; break;
        case varString:
        case varOleStr: dataType_ = ftString; break;
        default:
            // An array is taken for a blob. Anything else not listed, Null included, leaves the
            // type unknown, so a later value can still decide it.
            if (value.IsArray()) dataType_ = ftBlob;
            break;
        }
    }
}

// The bound flag stays as it is, so a bound parameter that is cleared stands for a bound null.
void TParam::Clear() { value_ = Variant::Null(); }

// An array value is read out as its raw bytes, which is what lets AsBlob be the same call.
std::string TParam::AsString() const { return IsNull() ? std::string() : value_.IsArray() ? value_.AsBytes() : value_.AsString(); }
int32_t TParam::AsInteger() const { return IsNull() ? 0 : value_.AsInteger(); }
int64_t TParam::AsLargeInt() const { return IsNull() ? 0 : value_.AsInt64(); }
double TParam::AsFloat() const { return IsNull() ? 0.0 : value_.AsDouble(); }
Currency TParam::AsCurrency() const { return IsNull() ? Currency() : value_.AsCurrency(); }
bool TParam::AsBoolean() const { return IsNull() ? false : value_.AsBoolean(); }
TDateTime TParam::AsDateTime() const { return IsNull() ? 0.0 : value_.AsDateTime(); }
TSQLTimeStamp TParam::AsSQLTimeStamp() const {
    return IsNull() ? TSQLTimeStamp() : DateTimeToSQLTimeStamp(value_.AsDateTime());
}
std::string TParam::AsBlob() const { return AsString(); }
std::u16string TParam::AsWideString() const { return IsNull() ? std::u16string() : value_.AsOleStr(); }

void TParam::SetAsString(const std::string& value) {
    // A fixed-char parameter keeps its type, so one set up from a fixed-char field can take new
    // texts without becoming ftString.
    if (dataType_ != ftFixedChar) dataType_ = ftString;
    bound_ = true;
    if (ParamValuesMovedOver) {
        value_ = Variant(value);
        return;
    }
    if (ParamTextRemade) {
        // The copy, which may raise, is made while the old value still stands.
        std::string text(value);
        RemakeValue(value_, std::move(text));
        return;
    }
    // Over a text of the run before the new one is written where it stands (no new allocation
    // where it has room); the old value stands if this raises.
    value_.SetString(value);
}

// The typed setters below give a value that is never Empty: bound, of the type just set.
void TParam::SetAsInteger(int32_t value) {
    dataType_ = ftInteger;
    bound_ = true;
    if (ParamValuesMovedOver) value_ = Variant(static_cast<int>(value));
    else if (ParamNumbersRemade) RemakeValue(value_, static_cast<int>(value));
    else value_.SetInteger(value);
}

void TParam::SetAsSmallInt(int16_t value) {
    dataType_ = ftSmallint;
    // The value is made by the general integer constructor, so the small type is held in
    // dataType_, which SetValue does not change once it is known.
    SetValue(Variant::FromInteger(value));
}

void TParam::SetAsWord(uint16_t value) {
    dataType_ = ftWord;
    SetValue(Variant::FromInteger(value));
}

void TParam::SetAsLargeInt(int64_t value) {
    dataType_ = ftLargeint;
    SetValue(Variant::FromInt64(value));
}

void TParam::SetAsFloat(double value) {
    dataType_ = ftFloat;
    bound_ = true;
    if (ParamValuesMovedOver) value_ = Variant(value);
    else if (ParamNumbersRemade) RemakeValue(value_, value);
    else value_.SetDouble(value);
}

void TParam::SetAsCurrency(Currency value) {
    dataType_ = ftCurrency;
    SetValue(Variant(value));
}

void TParam::SetAsBCD(Currency value) {
    dataType_ = ftBCD;
    SetValue(Variant(value));
}

void TParam::SetAsBoolean(bool value) {
    dataType_ = ftBoolean;
    SetValue(Variant(value));
}

void TParam::SetAsDateTime(TDateTime value) {
    dataType_ = ftDateTime;
    SetValue(Variant::FromDate(value));
}

void TParam::SetAsDate(TDateTime value) {
    dataType_ = ftDate;
    SetValue(Variant::FromDate(value));
}

void TParam::SetAsTime(TDateTime value) {
    dataType_ = ftTime;
    SetValue(Variant::FromDate(value));
}

void TParam::SetAsSQLTimeStamp(const TSQLTimeStamp& value) {
    dataType_ = ftTimeStamp;
    // Stored as a date value, not as a time stamp; AsSQLTimeStamp converts it back when it is
    // read.
    SetValue(Variant::FromDate(SQLTimeStampToDateTime(value)));
}

void TParam::SetAsMemo(const std::string& value) {
    dataType_ = ftMemo;
    SetValue(Variant(value));
}

void TParam::SetAsBlob(const std::string& bytes) {
    dataType_ = ftBlob;
    // The bytes are stored as a string value rather than an array. AsString reads both forms, so
    // AsBlob returns either.
    SetValue(Variant(bytes));
}

void TParam::SetAsWideString(const std::u16string& value) {
    dataType_ = ftWideString;
    SetValue(Variant(value));
}

void TParam::AssignFieldValue(TField* field, const Variant& value) {
    if (field == nullptr) return;
    auto* sf = dynamic_cast<TStringField*>(field);
    // Fixed-char is a flag of the string field, not a data type of its own, so it has to be asked
    // of the field's class. A memo field whose size is above 255 becomes ftString; one of 255 or
    // less stays ftMemo.
    if (field->DataType() == ftString && sf != nullptr && sf->FixedChar) dataType_ = ftFixedChar;
    else if (field->DataType() == ftMemo && field->Size() > 255) dataType_ = ftString;
    else dataType_ = field->DataType();
    if (value.IsNull() || value.IsEmpty()) Clear();
    else value_ = value;
    // Set after Clear or the assignment, neither of which touches it: a null taken from a field
    // counts as bound.
    bound_ = true;
    Size = field->DataSize();
}

void TParam::AssignField(TField* field) {
    if (field == nullptr) return;
    // The value is taken first and the name last; SetName then drops the list's distinct flag and
    // moves the count.
    AssignFieldValue(field, field->Value());
    SetName(field->FieldName());
}

void TParam::Assign(const TPersistent* source) {
    if (auto* p = dynamic_cast<const TParam*>(source)) {
        // Compared before the name is overwritten. Taking over the same name, as AssignValues
        // does, cannot create a duplicate, so the list keeps its quick search.
        if (collection_ && !SameText(name_, p->name_)) collection_->namesDistinct_ = false;
        TParams::MoveNames();
        dataType_ = p->dataType_;
        value_ = p->value_;
        bound_ = p->bound_;
        name_ = p->name_;
        nameKey_ = p->nameKey_;
        // A direction already chosen here outlasts the assignment; the source's fills in just an
        // unknown one.
        if (ParamType == ptUnknown) ParamType = p->ParamType;
        Size = p->Size;
        Precision = p->Precision;
        NumericScale = p->NumericScale;
        return;
    }
    if (auto* f = dynamic_cast<const TField*>(source)) {
        AssignField(const_cast<TField*>(f));
        return;
    }
    TPersistent::Assign(source);
}

bool TParam::IsEqual(const TParam& other) const {
    // Names are compared with their letter case here, unlike in look-ups, so "id" and "ID" are
    // unequal. Size, Precision and NumericScale take no part.
    return name_ == other.name_ && dataType_ == other.dataType_ && ParamType == other.ParamType &&
           bound_ == other.bound_ && value_ == other.value_;
}

// ---------------------------------------------------------------------------------------------
// TParams

class TParams::TParamBlock {
public:
    // Allocates raw room: the slots' empty constructor makes no parameter. The first used_ slots
    // hold live ones, and those are what the destructor and Empty destroy.
    explicit TParamBlock(size_t capacity) : slots_(std::make_unique<Slot[]>(capacity)), capacity_(capacity) {}
    ~TParamBlock() {
        for (size_t k = used_; k > 0; --k) std::destroy_at(&slots_[k - 1].Param);
    }
    TParamBlock(const TParamBlock&) = delete;
    TParamBlock& operator=(const TParamBlock&) = delete;

    // Its parameters go; the room stays for new ones.
    void Empty() noexcept {
        for (; used_ > 0; --used_) std::destroy_at(&slots_[used_ - 1].Param);
    }
    bool Full() const { return used_ == capacity_; }
    size_t Capacity() const { return capacity_; }
    // The caller must have checked Full first, as the slot index is not checked here. used_ grows
    // after the construction, so a parameter whose making raised is not destroyed later.
    TParam* Make(TParams* collection) {
        TParam* p = std::construct_at(&slots_[used_].Param, collection);
        ++used_;
        return p;
    }

private:
    // Room for one parameter, made only when it is taken.
    union Slot {
        // A union does not construct or destroy its member by itself, so these empty bodies leave
        // the parameter's lifetime to Make, Empty and the block's destructor.
        Slot() {}
        ~Slot() {}
        TParam Param;
    };
    std::unique_ptr<Slot[]> slots_;
    size_t capacity_;
    size_t used_ = 0;
};

TParams::TParams(TComponent* owner) : owner_(owner) {}

// The list's pointers are not followed again after this; parameters handed in are freed with their
// vector.
TParams::~TParams() { ReleaseBlocks(); }

namespace {
// The most parameters the spare block may have room for.
constexpr size_t kMostSpareRoom = 16;
} // namespace

std::unique_ptr<TParams::TParamBlock>& TParams::SpareBlock() {
    // One per thread, so taking and leaving the spare block needs no lock.
    thread_local std::unique_ptr<TParamBlock> spare;
    return spare;
}

std::unique_ptr<TParams::TParamBlock> TParams::NewBlock(size_t capacity) {
    std::unique_ptr<TParamBlock>& spare = SpareBlock();
    // The room must match exactly: a spare block for 8 is not used for a list of 3, and stays for
    // a later one. The move leaves the spare place null, ready for the next block let go of.
    if (spare && spare->Capacity() == capacity) return std::move(spare);
    return std::make_unique<TParamBlock>(capacity);
}

void TParams::ReleaseBlocks() noexcept {
    // Just the first block is considered, and one with room for more than 16 is freed, so a long
    // list does not leave its memory behind with the thread.
    if (!blocks_.empty() && blocks_.front()->Capacity() <= kMostSpareRoom) {
        std::unique_ptr<TParamBlock>& spare = SpareBlock();
        if (!spare) {
            // The parameters are destroyed before the block is set aside, so the spare holds no
            // names or values and NewBlock hands it out with used_ at 0.
            blocks_.front()->Empty();
            spare = std::move(blocks_.front());
        }
    }
    // Frees what remains; where the first block became the spare one, its entry here is already
    // null.
    blocks_.clear();
}

void TParams::ItemsIndexError(int index) { throw EListError(os::Format(msg::SListIndexError, {index})); }

TParam* TParams::MakeParam() {
    if (blocks_.empty() || blocks_.back()->Full()) {
        // Each block as large as all before it together: a few allocations for a long list.
        size_t made = 0;
        // Starting from nothing the blocks have room for 8, 8, 16 and 32, which doubles the total
        // each time. After a parsed block of 3 the next has 8 and the one after it 11.
        for (const auto& block : blocks_) made += block->Capacity();
        const size_t capacity = std::max<size_t>(8, made);
        // The list's room grows with the blocks, so that listing a parameter made never fails.
        items_.reserve(std::max(items_.capacity(), items_.size() + capacity));
        blocks_.push_back(NewBlock(capacity));
    }
    return blocks_.back()->Make(this);
}

TParam* TParams::Add() {
    MoveNames();
    // The new parameter has no name yet and may be given one already in the list.
    namesDistinct_ = false;
    TParam* p = MakeParam();
    items_.push_back(p);
    return p;
}

TParam* TParams::CreateParam(TFieldType dataType, const std::string& name, TParamType paramType) {
    // Add lists the parameter before it is named. Its value is still null when the type is set, so
    // nothing is converted.
    TParam* p = Add();
    p->SetName(name);
    p->SetDataType(dataType);
    p->ParamType = paramType;
    return p;
}

void TParams::AddParam(std::unique_ptr<TParam> param) {
    MoveNames();
    namesDistinct_ = false;
    // Room is made first, so that the last push_back cannot raise once the parameter is owned;
    // otherwise it could be owned without being listed.
    items_.reserve(items_.size() + 1);
    handedIn_.push_back(std::move(param));
    items_.push_back(handedIn_.back().get());
}

void TParams::RemoveParam(TParam* param) {
    // A pointer that is not listed is ignored without moving the count. The distinct flag may
    // stay, since taking one out cannot make two names alike, and FindParam copes with a nextFind_
    // now past the end.
    const auto it = std::find(items_.begin(), items_.end(), param);
    if (it == items_.end()) return;
    MoveNames();
    items_.erase(it);
    // One handed in goes now; one made here stays unlisted in its block until the list is
    // cleared (its value let go of now).
    const auto own = std::find_if(handedIn_.begin(), handedIn_.end(), [param](const auto& p) { return p.get() == param; });
    // This frees the parameter, so the caller's pointer is dead afterwards.
    if (own != handedIn_.end()) handedIn_.erase(own);
    else param->value_ = Variant::Null();
}

void TParams::Clear() {
    MoveNames();
    nextFind_ = 0;
    // The pointers go before the objects they point to. The distinct flag can be left, because an
    // empty list has no duplicates and Add drops it.
    items_.clear();
    handedIn_.clear();
    ReleaseBlocks();
}

TParam* TParams::FindParam(std::string_view name, uint32_t key) const {
    if (namesDistinct_ && !FindFromFirst) {
        // With no two alike, the one found from anywhere is the first one.
        const size_t n = items_.size();
        size_t at = nextFind_;
        // Goes round the list once from nextFind_. With a, b, c, finding a leaves 1, so b is the
        // first one looked at; after c it is 3, which wraps to 0. Being mutable, nextFind_ is
        // written even by this const look-up.
        for (size_t k = 0; k < n; ++k, ++at) {
            if (at >= n) at = 0;
            TParam* p = items_[at];
            if (p->nameKey_ == key && SameName(p->Name(), name)) {
                nextFind_ = at + 1;
                return p;
            }
        }
        return nullptr;
    }
    // Two names may be alike here, so the search runs from the front and the earliest one in the
    // list wins.
    for (TParam* p : items_)
        if (p->nameKey_ == key && SameName(p->Name(), name)) return p;
    return nullptr;
}

TParam* TParams::FindParam(std::string_view name) const { return FindParam(name, TParam::NameKey(name)); }

TParam* TParams::ParamByName(std::string_view name) const {
    TParam* p = FindParam(name);
    // Raises for an unknown name, so callers use the result without testing it.
    if (p == nullptr) DatabaseErrorFmt(msg::SParameterNotFound, {name}, owner_);
    return p;
}

void TParams::GetParamList(std::vector<TParam*>& list, std::string_view names) const {
    size_t pos = 0;
    while (pos < names.size()) {
        // ExtractFieldName moves pos past the name it returns, which is what ends the loop. Empty
        // names are skipped and take no place in the list.
        std::string name = ExtractFieldName(names, pos);
        if (!name.empty()) list.push_back(ParamByName(name));
    }
}

Variant TParams::ParamValues(std::string_view names) const {
    // One name gives the plain value; with a semicolon, as in "A;B", the result is an array with
    // the values in the order of the names.
    if (names.find(';') == std::string_view::npos) return ParamByName(Trim(names))->Value();
    std::vector<TParam*> list;
    GetParamList(list, names);
    std::vector<Variant> values;
    for (TParam* p : list) values.push_back(p->Value());
    return Variant::ArrayOf(std::move(values));
}

void TParams::SetParamValues(std::string_view names, const Variant& value) {
    if (names.find(';') == std::string_view::npos) {
        ParamByName(Trim(names))->SetValue(value);
        return;
    }
    std::vector<TParam*> list;
    // All names are looked up before the first value is set, so an unknown one raises while every
    // parameter still has its old value.
    GetParamList(list, names);
    // Counted from the array's own lower bound: with a bound of 1, the first name takes value[1].
    for (size_t k = 0; k < list.size(); ++k) list[k]->SetValue(value[value.ArrayLowBound() + static_cast<int>(k)]);
}

void TParams::AssignValues(const TParams& source) {
    for (const TParam* src : source.items_) {
        // The source's stored key is reused rather than worked out again. Parameters without a
        // counterpart here are passed over, and none are added.
        TParam* p = FindParam(src->Name(), src->nameKey_);
        if (p != nullptr) p->Assign(src);
    }
}

void TParams::Assign(const TPersistent* source) {
    if (auto* other = dynamic_cast<const TParams*>(source)) {
        // Without this, Clear would empty the very list that is to be copied.
        if (other == this) return;
        Clear();
        for (const TParam* src : other->items_) {
            // Each copy is made in this list's own blocks, also where the source's was handed in.
            // Add drops the distinct flag, so the copy is searched from the front even if the
            // source was not.
            TParam* p = Add();
            p->Assign(src);
        }
        return;
    }
    TPersistent::Assign(source);
}

void TParams::TakeParams(TParams& source) {
    if (&source == this) return;
    MoveNames();
    // The objects stay at their addresses and just their ownership changes hands, so the pointers
    // in items_ remain good. The vectors moved from are cleared explicitly, to leave the source
    // empty for certain.
    items_ = std::move(source.items_);
    source.items_.clear();
    blocks_ = std::move(source.blocks_);
    source.blocks_.clear();
    handedIn_ = std::move(source.handedIn_);
    source.handedIn_.clear();
    namesDistinct_ = source.namesDistinct_;
    source.namesDistinct_ = false;
    nextFind_ = 0;
    // Later renames must drop this list's distinct flag, not the source's.
    for (TParam* p : items_) p->collection_ = this;
}

bool TParams::IsEqual(const TParams& other) const {
    if (Count() != other.Count()) return false;
    // Compared by position: the same parameters in another order are unequal.
    for (int k = 0; k < Count(); ++k)
        if (!items_[static_cast<size_t>(k)]->IsEqual(*other.items_[static_cast<size_t>(k)])) return false;
    return true;
}

std::string TParams::ParseSQL(const std::string& sql, bool doCreate) {
    if (doCreate) Clear();
    std::string out;
    out.reserve(sql.size());
    auto isLiteral = [](char c) { return c == '\'' || c == '"' || c == '`'; };
    auto isDelimiter = [](char c) {
        return c == ' ' || c == ',' || c == ';' || c == ')' || c == '\r' || c == '\n';
    };
    char quote = 0; // the quote that opened the literal we are in
    size_t i = 0;
    const size_t n = sql.size();
    while (i < n) {
        if (quote != 0) {
            // The literal as it stands, up to and with its closing quote.
            const size_t close = sql.find(quote, i);
            // An unclosed literal runs to the end of the text. A doubled quote needs no case of
            // its own: in 'it''s' the first literal closes, the next quote opens another, and the
            // text comes out unchanged.
            const size_t end = close == std::string::npos ? n : close + 1;
            out.append(sql, i, end - i);
            if (close != std::string::npos) quote = 0;
            i = end;
            continue;
        }
        // Text up to the next colon or quote is copied as it stands. The library's span search
        // takes many bytes a step; it stops at a NUL too, and one inside the text is stepped over.
        size_t special = i;
        for (;;) {
            // The terminating NUL of c_str() stops the search at n at the latest, so it does not
            // run past the text.
            special += std::strcspn(sql.c_str() + special, ":'\"`");
            if (special >= n || sql[special] != '\0') break;
            ++special;
        }
        if (special == n) {
            out.append(sql, i, n - i);
            break;
        }
        out.append(sql, i, special - i);
        i = special;
        const char c = sql[i];
        // Tested before the marker, so "a::b" becomes "a:b" and makes no parameter.
        if (c == ':' && i + 1 < n && sql[i + 1] == ':') {
            // "::" stands for one colon.
            out += ':';
            i += 2;
            continue;
        }
        if (c == ':') {
            size_t start = i + 1;
            size_t j = start;
            char nameQuote = 0;
            bool embedded = false;
            // Inside quotes a delimiter belongs to the name: :"a b" is one marker, while :a b ends
            // at the blank.
            while (j < n && (nameQuote != 0 || !isDelimiter(sql[j]))) {
                char d = sql[j];
                if (nameQuote != 0) {
                    if (d == nameQuote) nameQuote = 0;
                } else if (isLiteral(d)) {
                    nameQuote = d;
                    // Quotes are taken off just where the name begins with one; a quote further in
                    // stays part of the name.
                    if (j == start) embedded = true;
                }
                ++j;
            }
            std::string_view name(sql.data() + start, j - start);
            if (embedded && !name.empty()) {
                // A quoted name loses its quotes.
                name.remove_prefix(1);
                // The second test for empty matters when the text ends right after the opening
                // quote: nothing is left then, and back() needs at least one character.
                if (!name.empty() && isLiteral(name.back())) name.remove_suffix(1);
            }
            if (doCreate) {
                const uint32_t key = TParam::NameKey(name);
                // A repeated name makes no second parameter: ":id, :ID" gives two "?" but one
                // parameter, spelled "id" as it first appeared. The output can thus have more
                // markers than the list has parameters.
                if (FindParam(name, key) == nullptr) {
                    TParam* p = Add();
                    MoveNames();
                    p->name_.assign(name);
                    p->nameKey_ = key;
                }
            }
            out += '?';
            i = j;
            continue;
        }
        // A quote opens a literal.
        quote = c;
        out += c;
        ++i;
    }
    // The list was made here, one parameter per name.
    if (doCreate) namesDistinct_ = true;
    return out;
}

void TParams::MakeParsedParams(const std::vector<std::string>& names) {
    // May hand the old first block to the thread's spare place, from where NewBlock below can take
    // it straight back if the number of names is the same.
    Clear();
    if (!names.empty()) {
        // One block for them all.
        items_.reserve(names.size());
        // Three names get room for exactly three, so MakeParam finds space for each one and makes
        // no further block.
        blocks_.push_back(NewBlock(TParamBlocks::ParsedRoomForEight ? std::max<size_t>(8, names.size()) : names.size()));
    }
    MoveNames();
    for (const std::string& name : names) {
        TParam* p = MakeParam();
        p->name_ = name;
        p->nameKey_ = TParam::NameKey(name);
        items_.push_back(p);
    }
    // Holds because the caller passes distinct names. With two alike, FindParam could return
    // either, depending on where its last search ended.
    namesDistinct_ = true;
}

} // namespace fw
