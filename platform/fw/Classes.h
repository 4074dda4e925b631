#pragma once
// The framework's base classes: components with an owner tree, string lists with change
// events, and streams with 64-bit positions.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// Root of the framework's classes.
class TObject {
public:
    virtual ~TObject() = default;
    virtual std::string ClassName() const { return "TObject"; }
};

class TComponent;
using TNotifyEvent = std::function<void(TObject* sender)>;

// Root of the classes that take part in Assign.
class TPersistent : public TObject {
public:
    // Copies the source's properties; raises EConvertError "Cannot assign a %s to a %s" when the
    // classes do not fit.
    virtual void Assign(const TPersistent* source);

protected:
    virtual void AssignTo(TPersistent* dest) const;

public:
    std::string ClassName() const override { return "TPersistent"; }
};

enum TOperation { opInsert, opRemove };

// Component state flags.
enum TComponentStateFlag : uint32_t {
    csLoading = 1u << 0,
    csReading = 1u << 1,
    csWriting = 1u << 2,
    csDestroying = 1u << 3,
    csDesigning = 1u << 4,
    csAncestor = 1u << 5,
    csUpdating = 1u << 6,
    csFixups = 1u << 7,
    csFreeNotification = 1u << 8,
    csInline = 1u << 9,
    csDesignInstance = 1u << 10,
};
using TComponentState = uint32_t;

// A component: owns the components created with it as owner and destroys them with itself;
// tells its owner's tree about insertions and removals (Notification); may be loaded, with
// property side effects deferred until Loaded.
class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* owner = nullptr);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    // Raises EComponentError for an invalid identifier or a name already used in the owner.
    virtual void SetName(const std::string& name);
    int64_t Tag = 0;

    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const;
    int ComponentIndex() const;
    TComponent* FindComponent(std::string_view name) const;
    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);
    void DestroyComponents();

    TComponentState ComponentState() const { return state_; }
    bool IsLoading() const { return (state_ & csLoading) != 0; }
    bool IsDestroying() const { return (state_ & csDestroying) != 0; }
    bool IsDesigning() const { return false; }
    // Marks this component (and the components it owns) as loading; EndLoading clears the mark
    // and calls Loaded on each, owned components first.
    void BeginLoading();
    void EndLoading();
    // Sets csDestroying on this component and the components it owns.
    void Destroying();

    // Asks to be told (Notification with opRemove) when the component is destroyed.
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

    std::string ClassName() const override { return "TComponent"; }

protected:
    // Called for every insertion and removal in the owner tree and for free notifications.
    virtual void Notification(TComponent* component, TOperation operation);
    virtual void Loaded();
    virtual void ValidateRename(TComponent* component, const std::string& currentName,
                                const std::string& newName);
    // Set by a class while its Notification adds nothing to TComponent's: an owner's broadcast
    // then passes such a component by while it owns nothing and lists no free notifications, as
    // TComponent's Notification would do nothing for it (an owner with many fields would
    // otherwise tell each one of every field that comes and goes).
    void SetPlainNotification(bool value) { plainNotification_ = value; }
    // Whether the joins of `count` components (and leaves of any) would be told to nobody now:
    // this owner's class tells its Notification nothing beyond TComponent's
    // (ownerNotificationIsBase), the owner lists no free notifications, and every component
    // (those here and those that would join) has nothing to hear (see SetPlainNotification).
    bool ComponentsHearNothing(TComponent* const* joining, size_t count, bool ownerNotificationIsBase) const;
    // InsertComponent for each of `count` components in order; where ComponentsHearNothing,
    // they join without being told, their names checked (ValidateRename) as ever.
    void InsertComponents(TComponent* const* components, size_t count, bool ownerNotificationIsBase);
    // RemoveComponent for each of the last `count` components, from the last, when the list ends
    // with `components` in this order (false, and nothing done, when it does not); where
    // ComponentsHearNothing, they leave without being told.
    bool RemoveLastComponents(TComponent* const* components, size_t count, bool ownerNotificationIsBase);
    // For components an owner parks out of its list while nobody can reach them, and takes back
    // as they were: the last `count` components in order (nullptr when there are fewer); the
    // list without them, each still naming this owner; and such a component back at the end.
    // Requires for the last two: nobody would hear the leave or the join (ComponentsHearNothing),
    // and a component appended names this owner and has no name.
    TComponent* const* LastComponents(size_t count) const {
        return count <= components_.size() ? components_.data() + (components_.size() - count) : nullptr;
    }
    void DropLastComponents(size_t count) { components_.resize(components_.size() - count); }
    void ReserveComponents(size_t more) { components_.reserve(components_.size() + more); }
    void AppendOwnComponent(TComponent* component) { components_.push_back(component); }
    // Several such components at once, in their order.
    template <class T>
    void AppendOwnComponents(T* const* components, size_t count) {
        components_.insert(components_.end(), components, components + count);
    }
    // A parked component leaves its owner for good, as RemoveComponent would have left it.
    static void ForgetOwner(TComponent* component) { component->owner_ = nullptr; }

private:
    void Insert(TComponent* component);
    void Remove(TComponent* component);

    TComponent* owner_ = nullptr;
    std::string name_;
    std::vector<TComponent*> components_;
    std::vector<TComponent*> freeNotifies_;
    TComponentState state_ = 0;
    bool plainNotification_ = false;
};

// ---------------------------------------------------------------------------------------------
// Streams

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// Stream base: reads, writes and seeks with 64-bit positions; Size found by seeking.
class TStream : public TObject {
public:
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    // The framework's 32-bit form (origin 0, 1, 2). Descendants that override the 64-bit Seek
    // bring this one back with "using TStream::Seek;".
    int32_t Seek(int32_t offset, uint16_t origin);

    int64_t Position();
    void SetPosition(int64_t position) { Seek(position, soBeginning); }
    virtual int64_t Size();
    // Default does nothing, as the framework's.
    virtual void SetSize(int64_t newSize);

    // Exactly count bytes or EReadError "Stream read error" / EWriteError "Stream write error".
    void ReadBuffer(void* buffer, int32_t count);
    void WriteBuffer(const void* buffer, int32_t count);
    // Copies count bytes from source (0: the whole source from its start); answers the count.
    int64_t CopyFrom(TStream& source, int64_t count);

    // Convenience for byte strings.
    std::string ReadAll();
    void WriteString(std::string_view bytes);
};

class TCustomMemoryStream : public TStream {
public:
    int32_t Read(void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    using TStream::Seek;
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }
    const uint8_t* Memory() const { return data_.data(); }
    uint8_t* Memory() { return data_.data(); }
    void SaveToStream(TStream& stream);
    void SaveToFile(const std::string& fileName);

protected:
    std::vector<uint8_t> data_;
    int64_t position_ = 0;
};

class TMemoryStream : public TCustomMemoryStream {
public:
    int32_t Write(const void* buffer, int32_t count) override;
    void SetSize(int64_t newSize) override;
    void Clear();
    void LoadFromStream(TStream& stream);
    void LoadFromFile(const std::string& fileName);
};

// Text held as a stream.
class TStringStream : public TMemoryStream {
public:
    explicit TStringStream(std::string_view data = {});
    std::string DataString() const;
};

// File modes of the framework (share modes are accepted and not enforced here).
constexpr uint16_t fmCreate = 0xFFFF;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyNone = 0x0040;

// EFCreateError "Cannot create file "%s". %s" / EFOpenError "Cannot open file "%s". %s".
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, uint16_t mode);
    ~TFileStream() override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    using TStream::Seek;
    void SetSize(int64_t newSize) override;
    const std::string& FileName() const { return fileName_; }

private:
    std::string fileName_;
    int fd_ = -1;
};

// ---------------------------------------------------------------------------------------------
// String lists

enum TDuplicates { dupIgnore, dupAccept, dupError };

// The framework's string list: lines with optional objects, Text joined by CR LF, Name=Value
// pairs, optional sorting, and OnChanging/OnChange around every change (once per
// BeginUpdate/EndUpdate bracket). Case-insensitive lookups fold ASCII only.
class TStrings : public TPersistent {
public:
    virtual int Count() const = 0;
    virtual const std::string& Get(int index) const = 0;
    virtual void Put(int index, const std::string& s) = 0;
    virtual void* GetObject(int index) const = 0;
    virtual void PutObject(int index, void* object) = 0;
    virtual void Insert(int index, const std::string& s) = 0;
    virtual void Delete(int index) = 0;
    virtual void Clear() = 0;
    virtual int Add(const std::string& s);
    int AddObject(const std::string& s, void* object);
    void Append(const std::string& s) { Add(s); }
    void AddStrings(const TStrings& strings);
    void Move(int curIndex, int newIndex);
    void Exchange(int index1, int index2);
    virtual int IndexOf(std::string_view s) const;
    int IndexOfName(std::string_view name) const;
    int IndexOfObject(const void* object) const;

    const std::string& operator[](int index) const { return Get(index); }
    const std::string& Strings(int index) const { return Get(index); }

    virtual std::string Text() const;
    // Splits at CR LF, LF or CR.
    virtual void SetText(std::string_view text);
    std::string CommaText() const;
    void SetCommaText(std::string_view text);
    char Delimiter = ',';
    char QuoteChar = '"';
    std::string DelimitedText() const;
    void SetDelimitedText(std::string_view text);

    std::string Names(int index) const;
    std::string Values(std::string_view name) const;
    void SetValue(std::string_view name, const std::string& value);
    std::string ValueFromIndex(int index) const;

    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return updateCount_; }

    void Assign(const TPersistent* source) override;
    bool Equals(const TStrings& other) const;

    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;

    bool CaseSensitive = false;

protected:
    virtual void SetUpdateState(bool updating) {}
    virtual int CompareStrings(std::string_view a, std::string_view b) const;

public:
    std::string ClassName() const override { return "TStrings"; }

protected:

private:
    int updateCount_ = 0;
};

class TStringList : public TStrings {
public:
    TStringList() = default;
    TStringList(std::initializer_list<std::string> lines);
    TStringList(const TStringList& other);
    TStringList& operator=(const TStringList& other);

    int Count() const override { return static_cast<int>(items_.size()); }
    const std::string& Get(int index) const override;
    void Put(int index, const std::string& s) override;
    void* GetObject(int index) const override;
    void PutObject(int index, void* object) override;
    int Add(const std::string& s) override;
    void Insert(int index, const std::string& s) override;
    void Delete(int index) override;
    void Clear() override;
    int IndexOf(std::string_view s) const override;

    // Binary search in a sorted list: true and the index when found, else the insert position.
    bool Find(std::string_view s, int& index) const;
    void Sort();
    void CustomSort(const std::function<int(const TStringList&, int, int)>& compare);
    bool Sorted() const { return sorted_; }
    void SetSorted(bool value);
    TDuplicates Duplicates = dupIgnore;

    TNotifyEvent OnChange;
    TNotifyEvent OnChanging;

protected:
    void SetUpdateState(bool updating) override;
    virtual void Changed();
    virtual void Changing();

public:
    std::string ClassName() const override { return "TStringList"; }

private:
    struct Item {
        std::string text;
        void* object = nullptr;
    };
    void CheckIndex(int index) const;
    void InsertItem(int index, const std::string& s, void* object);

    std::vector<Item> items_;
    bool sorted_ = false;
    bool updating_ = false;
};

} // namespace fw
