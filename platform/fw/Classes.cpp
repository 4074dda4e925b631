/*
 * Implements the owner tree of components, byte streams over memory and files, and string lists
 * with change events. An owner lists its components and deletes them at its own destruction; joins
 * and leaves pass through Notification, which a TComponentBatch on the same thread can cut short
 * once the owner's components are found to have nothing to hear. Streams build on Read, Write and
 * Seek, and the base helpers turn short transfers into exceptions. TStrings does the text,
 * delimiter and name=value work on top of virtual primitives that TStringList backs with a vector.
 * BeginUpdate must be paired with EndUpdate, or the list's events stay silent. Lists load and save
 * themselves through the streams.
 */
#include "platform/fw/Classes.h"

#include "platform/fw/ComponentBatch.h"
#include "platform/fw/Exception.h"
#include "platform/fw/SysUtils.h"
#include "platform/os/Format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace fw {

// ---------------------------------------------------------------------------------------------
// TPersistent

void TPersistent::Assign(const TPersistent* source) {
    // The copy is offered to both sides: a class that doesn't know the source's type falls back to
    // here, and the source then gets its chance in AssignTo. A null source has no such side, so it
    // raises at once.
    if (source != nullptr) {
        source->AssignTo(this);
        return;
    }
    throw EConvertError(os::Format("Cannot assign a %s to a %s", {"nil", ClassName()}));
}

// The end of the chain: a class that overrides neither Assign nor AssignTo for the pair ends up
// here, so an unsupported copy raises instead of doing nothing.
void TPersistent::AssignTo(TPersistent* dest) const {
    throw EConvertError(os::Format("Cannot assign a %s to a %s", {ClassName(), dest->ClassName()}));
}

// ---------------------------------------------------------------------------------------------
// TComponent

namespace {
// ASCII letters, digits and underscore, not starting with a digit, whatever the locale: "Edit1"
// passes, "1Edit" and "" fail.
bool IsValidIdent(const std::string& s) {
    if (s.empty()) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!alpha(s[0])) return false;
    for (char c : s)
        if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}
} // namespace

// The join happens while the object is still only a TComponent: virtual calls on it reach
// TComponent's versions, and plainNotification_ is still false, so a join from here makes a batch
// of the owner count as not quiet.
TComponent::TComponent(TComponent* owner) {
    if (owner != nullptr) owner->InsertComponent(this);
}

// The order matters: the tree is marked as destroying first, then the free-notification partners
// are told, then the owned components go, and only then does the owner hear of the removal. When
// the owner itself is deleting this component, DestroyComponents has already cleared owner_ and
// the last step is skipped.
TComponent::~TComponent() {
    Destroying();
    // Tell everybody who asked; each forgets us.
    while (!freeNotifies_.empty()) {
        // The link is cut on both sides before the call, so neither can reach the other through it
        // again. The list's end is read afresh on each pass, because a handler may change the
        // list.
        TComponent* other = freeNotifies_.back();
        freeNotifies_.pop_back();
        auto& theirs = other->freeNotifies_;
        theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
        other->Notification(this, opRemove);
    }
    DestroyComponents();
    if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::SetName(const std::string& name) {
    if (name_ == name) return;
    // An empty name is allowed and leaves the component unnamed. All checks come before the
    // assignment, so a refused name leaves the old one in place.
    if (!name.empty() && !IsValidIdent(name))
        throw EComponentError(os::Format("'%s' is not a valid component name", {name}));
    // The owner checks for clashes among its components. Without an owner there is nothing to
    // clash with, but the virtual call is still made so that an override sees the rename.
    if (owner_ != nullptr) owner_->ValidateRename(this, name_, name);
    else ValidateRename(nullptr, name_, name);
    name_ = name;
}

void TComponent::ValidateRename(TComponent* component, const std::string& currentName,
                                const std::string& newName) {
    // Names are compared without regard to case, so changing "Edit1" to "EDIT1" is no new name and
    // skips the search. A join passes an empty current name, so any named newcomer is checked.
    if (component != nullptr && !newName.empty() && !SameText(currentName, newName)) {
        TComponent* other = FindComponent(newName);
        if (other != nullptr && other != component)
            throw EComponentError(os::Format("A component named %s already exists", {newName}));
    }
}

TComponent* TComponent::Components(int index) const {
    if (index < 0 || index >= ComponentCount())
        throw EListError(os::Format("List index out of bounds (%d)", {index}));
    return components_[static_cast<size_t>(index)];
}

// Gives -1 without an owner, and also for a component that still names its owner but was taken out
// of the list by DropLastComponents.
int TComponent::ComponentIndex() const {
    if (owner_ == nullptr) return -1;
    auto& list = owner_->components_;
    auto it = std::find(list.begin(), list.end(), this);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

// Looks at directly owned components, not at what those own in turn. The empty name is refused
// first, since it would otherwise match the first unnamed component.
TComponent* TComponent::FindComponent(std::string_view name) const {
    if (name.empty()) return nullptr;
    for (TComponent* c : components_)
        if (SameText(c->name_, name)) return c;
    return nullptr;
}

namespace {
// The name a component joining its owner had before: none (ready before any component is made).
constinit const std::string noName;
} // namespace

// The name is checked before anything changes, so a clash raises with the component still outside.
// The broadcast comes after the insertion, so the newcomer is in the list that Notification walks.
void TComponent::InsertComponent(TComponent* component) {
    ValidateRename(component, noName, component->name_);
    Insert(component);
    Notification(component, opInsert);
}

// The reverse order of InsertComponent: handlers run while the component is still listed and still
// has its owner, so it is itself among those told of its removal.
void TComponent::RemoveComponent(TComponent* component) {
    Notification(component, opRemove);
    Remove(component);
}

namespace {
// The innermost batch running on this thread.
thread_local TComponentBatch* activeBatch = nullptr;

// Whether a component has nothing to hear of what comes and goes in its owner's tree: its
// Notification is TComponent's (plain), it owns nothing and lists no free notifications.
bool HearsNothing(bool plain, bool ownsNothing, bool listsNone) { return plain && ownsNothing && listsNone; }
} // namespace

// Cheap refusals come first, then the newcomers, then the owner's present components. That last
// scan costs time in proportion to the list, so a batch of this owner stores its answer and later
// calls reuse it. Only the innermost batch is looked at.
bool TComponent::ComponentsHearNothing(TComponent* const* joining, size_t count, bool ownerNotificationIsBase) const {
    if (!ownerNotificationIsBase || TComponentBatch::JoinOneByOne || TComponentBatch::WalkEachTime || !freeNotifies_.empty())
        return false;
    for (size_t k = 0; k < count; ++k) {
        const TComponent* c = joining[k];
        if (!HearsNothing(c->plainNotification_, c->components_.empty(), c->freeNotifies_.empty())) return false;
    }
    // A batch of this owner that looked its components over keeps the answer in step with every
    // join and leave since (see Notification, and the joins and leaves below, which keep it).
    TComponentBatch* const batch = activeBatch;
    if (batch != nullptr && batch->owner_ == this && batch->checked_) return batch->quiet_;
    bool quiet = true;
    for (const TComponent* c : components_) {
        if (!HearsNothing(c->plainNotification_, c->components_.empty(), c->freeNotifies_.empty())) {
            quiet = false;
            break;
        }
    }
    // Only the present components go into the stored answer. Newcomers were tested above, and if
    // one of them had something to hear the function has already returned without touching the
    // batch.
    if (batch != nullptr && batch->owner_ == this) {
        batch->checked_ = true;
        batch->quiet_ = quiet;
    }
    return quiet;
}

// When somebody may be listening, this is a plain loop over InsertComponent. Otherwise the
// components join silently, which leaves a batch's quiet answer true, since each newcomer was
// found to have nothing to hear.
void TComponent::InsertComponents(TComponent* const* components, size_t count, bool ownerNotificationIsBase) {
    if (!ComponentsHearNothing(components, count, ownerNotificationIsBase)) {
        for (size_t k = 0; k < count; ++k) InsertComponent(components[k]);
        return;
    }
    // Each join as InsertComponent has it, but for the Notification that would reach nobody.
    components_.reserve(components_.size() + count);
    for (size_t k = 0; k < count; ++k) {
        TComponent* c = components[k];
        // Checked one at a time between the joins, so two newcomers with the same name clash with
        // each other too. If one raises, those before it have already joined.
        ValidateRename(c, noName, c->name_);
        // Insert, in place.
        components_.push_back(c);
        c->owner_ = this;
    }
}

// The tail must match exactly before anything is touched. With a list of a, b, c and the
// components b, c, first is 1 and positions 1 and 2 are compared; passing c, b gives false.
bool TComponent::RemoveLastComponents(TComponent* const* components, size_t count, bool ownerNotificationIsBase) {
    if (count > components_.size()) return false;
    const size_t first = components_.size() - count;
    for (size_t k = 0; k < count; ++k)
        if (components_[first + k] != components[k]) return false;
    // No one is joining, so the null array is never read: the count of 0 keeps the loop over it
    // from running.
    if (!ComponentsHearNothing(nullptr, 0, ownerNotificationIsBase)) {
        for (size_t k = count; k-- > 0;) RemoveComponent(components[k]);
        return true;
    }
    // Each leave as RemoveComponent has it, but for the Notification that would reach nobody.
    for (size_t k = first; k < components_.size(); ++k) components_[k]->owner_ = nullptr;
    components_.resize(first);
    return true;
}

void TComponent::Insert(TComponent* component) {
    components_.push_back(component);
    component->owner_ = this;
}

void TComponent::Remove(TComponent* component) {
    // Mostly the last one leaves (fields from the last at a close, components at destruction),
    // which appears nowhere else in the list: a component joins its owner once.
    if (!components_.empty() && components_.back() == component) components_.pop_back();
    else components_.erase(std::remove(components_.begin(), components_.end(), component), components_.end());
    component->owner_ = nullptr;
}

void TComponent::DestroyComponents() {
    // The newest component goes first. It is detached before the delete so that its destructor
    // finds no owner and doesn't call back into RemoveComponent. Reading the end afresh on each
    // pass allows for a destructor that removes siblings.
    while (!components_.empty()) {
        TComponent* c = components_.back();
        RemoveComponent(c);
        delete c;
    }
}

// Batches form a stack per thread: each remembers the one that was active and takes its place.
TComponentBatch::TComponentBatch(TComponent* owner) noexcept : owner_(owner), outer_(activeBatch) {
    activeBatch = this;
}

// Puts the enclosing batch back, so batches must end in the reverse order of their start and on
// the thread that started them.
TComponentBatch::~TComponentBatch() { activeBatch = outer_; }

// Drops the free-notification link to a leaving component, then passes the event to each owned
// component that may care. An override should call this version, or the owned components hear
// nothing and the link stays.
void TComponent::Notification(TComponent* component, TOperation operation) {
    // A component that lists nobody is listed by nobody (see RemoveFreeNotification).
    if (operation == opRemove && component != nullptr && !freeNotifies_.empty()) RemoveFreeNotification(component);
    // The walk below calls nobody while every component has nothing to hear: as a batch goes, a
    // leave leaves the others as they were and a join adds one to look at.
    auto quiet = [](const TComponent* c) {
        return c->plainNotification_ && c->components_.empty() && c->freeNotifies_.empty();
    };
    // Mostly the batch of this owner is the only one and already found quiet: a leave and a join
    // of a component with nothing to hear are told to nobody.
    TComponentBatch* const inner = activeBatch;
    // A join passes here only if the newcomer itself has nothing to hear; otherwise the loop below
    // has to clear the batch's quiet answer.
    if (inner != nullptr && inner->owner_ == this && inner->quiet_ && !TComponentBatch::WalkEachTime &&
        (operation != opInsert || component == nullptr || quiet(component)))
        return;
    for (TComponentBatch* batch = inner; batch != nullptr; batch = batch->outer_) {
        // Batches of other owners say nothing about this list and are passed over; the search
        // stops at the innermost one that belongs to this owner.
        if (batch->owner_ != this || TComponentBatch::WalkEachTime) continue;
        if (!batch->checked_) {
            batch->checked_ = true;
            // The first look covers the component in question as well, since InsertComponent has
            // already added it and RemoveComponent hasn't yet taken it out.
            batch->quiet_ = std::all_of(components_.begin(), components_.end(), quiet);
        } else if (batch->quiet_ && operation == opInsert && component != nullptr) {
            // A later join can only turn quiet into not quiet, so testing the newcomer is enough.
            // Once false, the answer stays false and the walk below runs for each event.
            batch->quiet_ = quiet(component);
        }
        if (batch->quiet_) return;
        break;
    }
    for (size_t k = components_.size(); k-- > 0;) {
        // A handler may remove components during the walk. If the list shrinks from 5 to 2 while k
        // is 4, positions 3 and 2 are skipped and the walk goes on at 1.
        if (k >= components_.size()) continue;
        TComponent* c = components_[k];
        if (c->plainNotification_ && c->components_.empty() && c->freeNotifies_.empty()) continue;
        c->Notification(component, operation);
    }
}

// The link is stored on both sides, so whichever of the two is destroyed first tells the other and
// removes itself from its list. Asking twice adds nothing.
void TComponent::FreeNotification(TComponent* component) {
    if (component == nullptr || component == this) return;
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), component) == freeNotifies_.end())
        freeNotifies_.push_back(component);
    auto& theirs = component->freeNotifies_;
    if (std::find(theirs.begin(), theirs.end(), this) == theirs.end()) theirs.push_back(this);
    state_ |= csFreeNotification;
}

void TComponent::RemoveFreeNotification(TComponent* component) {
    // Asking is mutual (each side lists the other), so a component that lists nobody is listed
    // by nobody: every removal in an owner's tree reaches each of its components here.
    if (freeNotifies_.empty()) return;
    freeNotifies_.erase(std::remove(freeNotifies_.begin(), freeNotifies_.end(), component), freeNotifies_.end());
    auto& theirs = component->freeNotifies_;
    theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
}

void TComponent::BeginLoading() {
    state_ |= csLoading | csReading;
    for (TComponent* c : components_) c->BeginLoading();
}

void TComponent::EndLoading() {
    // Owned components finish first, so a Loaded handler can rely on them. The size is read on
    // each pass because a handler may add components, which would invalidate an iterator.
    for (size_t k = 0; k < components_.size(); ++k) components_[k]->EndLoading();
    if (state_ & csLoading) {
        // An override of Loaded runs with csReading already cleared but csLoading still set. It
        // must call the base version, which is what clears csLoading.
        state_ &= ~static_cast<TComponentState>(csReading);
        Loaded();
    }
}

void TComponent::Loaded() { state_ &= ~static_cast<TComponentState>(csLoading | csReading); }

void TComponent::Destroying() {
    // Ends the recursion early: each owned component's destructor calls this again, and without
    // the test would walk its whole subtree a second time.
    if (state_ & csDestroying) return;
    state_ |= csDestroying;
    for (TComponent* c : components_) c->Destroying();
}

// ---------------------------------------------------------------------------------------------
// TStream

int32_t TStream::Seek(int32_t offset, uint16_t origin) {
    // The casts select the 64-bit overload; without them the call would resolve to this same
    // function and never end. The result is narrowed to 32 bits.
    return static_cast<int32_t>(Seek(static_cast<int64_t>(offset), static_cast<TSeekOrigin>(origin)));
}

// The typed zero is needed: a plain 0 with a TSeekOrigin would fit both Seek overloads equally
// well and not compile.
int64_t TStream::Position() { return Seek(int64_t{0}, soCurrent); }

// Found by moving to the end and back, so the stream must be seekable, and its position is the
// same afterwards.
int64_t TStream::Size() {
    int64_t pos = Seek(int64_t{0}, soCurrent);
    int64_t size = Seek(int64_t{0}, soEnd);
    Seek(pos, soBeginning);
    return size;
}

void TStream::SetSize(int64_t) {}

void TStream::ReadBuffer(void* buffer, int32_t count) {
    // A zero count succeeds without calling Read. On a short read the exception comes after the
    // buffer has been partly filled and the position has moved.
    if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    // Zero means the whole source, which is rewound first; any other count starts at the source's
    // current position. An empty source leaves the count at 0 and nothing is copied.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    int64_t result = count;
    // The buffer is capped at 0xF000 + 1 = 61441 bytes: a count of 100000 is copied as 61441 and
    // then 38559 bytes.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 0xF000)) + 1);
    while (count > 0) {
        auto n = static_cast<int32_t>(std::min<int64_t>(count, static_cast<int64_t>(buf.size())));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        count -= n;
    }
    return result;
}

// Reads from the current position, not from the start, until Read returns nothing. A read error
// ends the loop just as the end of the data does.
std::string TStream::ReadAll() {
    std::string out;
    char buf[8192];
    for (;;) {
        int32_t n = Read(buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

void TStream::WriteString(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // WriteBuffer takes a 32-bit count, so longer strings go out in pieces of at most
        // 0x40000000 bytes.
        auto n = static_cast<int32_t>(std::min<size_t>(bytes.size() - done, 0x40000000));
        WriteBuffer(bytes.data() + done, n);
        done += static_cast<size_t>(n);
    }
}

int32_t TCustomMemoryStream::Read(void* buffer, int32_t count) {
    // Seek doesn't clamp, so the position may lie before the start or past the end; both read as
    // no data instead of touching memory outside the vector.
    if (count <= 0 || position_ < 0) return 0;
    int64_t avail = static_cast<int64_t>(data_.size()) - position_;
    if (avail <= 0) return 0;
    auto n = static_cast<int32_t>(std::min<int64_t>(avail, count));
    std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    switch (origin) {
    case soBeginning: position_ = offset; break;
    case soCurrent: position_ += offset; break;
    case soEnd: position_ = static_cast<int64_t>(data_.size()) + offset; break;
    }
    return position_;
}

// Writes the whole contents whatever the current position, and doesn't move it.
void TCustomMemoryStream::SaveToStream(TStream& stream) {
    if (!data_.empty()) stream.WriteString(std::string_view(reinterpret_cast<const char*>(data_.data()), data_.size()));
}

void TCustomMemoryStream::SaveToFile(const std::string& fileName) {
    TFileStream f(fileName, fmCreate);
    SaveToStream(f);
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
    if (count <= 0 || position_ < 0) return 0;
    // Writing past the end grows the data and fills the gap with zeros: with 4 bytes held and the
    // position at 10, writing 2 bytes gives a size of 12 with bytes 4 to 9 zero.
    size_t end = static_cast<size_t>(position_) + static_cast<size_t>(count);
    if (end > data_.size()) data_.resize(end);
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
    position_ += count;
    return count;
}

void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) newSize = 0;
    data_.resize(static_cast<size_t>(newSize));
    // A position beyond the new end is pulled back to it, so shrinking doesn't leave a gap for the
    // next write to fill.
    if (position_ > newSize) position_ = newSize;
}

void TMemoryStream::Clear() {
    data_.clear();
    position_ = 0;
}

// Replaces the contents with the whole source, rewinding it first, and leaves this stream at its
// start. The source ends up at its end.
void TMemoryStream::LoadFromStream(TStream& stream) {
    stream.SetPosition(0);
    int64_t size = stream.Size();
    SetSize(size);
    if (size > 0) stream.ReadBuffer(data_.data(), static_cast<int32_t>(size));
    position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(f);
}

// The position stays at 0, so reading starts with the given text and writing overwrites it from
// the front instead of appending.
TStringStream::TStringStream(std::string_view data) {
    data_.assign(data.begin(), data.end());
}

std::string TStringStream::DataString() const { return std::string(data_.begin(), data_.end()); }

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : fileName_(fileName) {
    // Must be tested before the mask below: fmCreate has all bits set, so 0xFFFF & 3 is 3, which
    // would fall to the default and open the file read-only.
    if (mode == fmCreate) {
        fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ < 0)
            throw EFCreateError(os::Format("Cannot create file \"%s\". %s", {fileName, std::strerror(errno)}));
        return;
    }
    int flags = O_CLOEXEC;
    // The two low bits hold the access mode and the share flags lie above them: fmOpenRead |
    // fmShareDenyWrite is 0x20, which masks to 0 and opens read-only. A missing file isn't created
    // on this path.
    switch (mode & 3) {
    case fmOpenWrite: flags |= O_WRONLY; break;
    case fmOpenReadWrite: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
    }
    fd_ = ::open(fileName.c_str(), flags);
    if (fd_ < 0) throw EFOpenError(os::Format("Cannot open file \"%s\". %s", {fileName, std::strerror(errno)}));
}

TFileStream::~TFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

// Repeats until the count is met, because one system call may return less, and retries when a
// signal interrupts it. End of file and an error both show up as a short count, which ReadBuffer
// turns into an exception.
int32_t TFileStream::Read(void* buffer, int32_t count) {
    if (count <= 0) return 0;
    int32_t done = 0;
    while (done < count) {
        ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    int32_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

void TFileStream::SetSize(int64_t newSize) {
    if (::ftruncate(fd_, static_cast<off_t>(newSize)) != 0) throw EStreamError("Stream write error");
    // Truncating doesn't move the file offset, so it is brought back to the new end when it lies
    // beyond it.
    if (Position() > newSize) Seek(newSize, soBeginning);
}

// ---------------------------------------------------------------------------------------------
// TStrings

int TStrings::Add(const std::string& s) {
    int index = Count();
    Insert(index, s);
    return index;
}

// The object goes to the index that Add returns. In a sorted list with dupIgnore that may be an
// existing line, whose object is then replaced.
int TStrings::AddObject(const std::string& s, void* object) {
    int index = Add(s);
    PutObject(index, object);
    return index;
}

void TStrings::AddStrings(const TStrings& strings) {
    BeginUpdate();
    try {
        for (int k = 0; k < strings.Count(); ++k) AddObject(strings.Get(k), strings.GetObject(k));
    } catch (...) {
        // The bracket must be closed on failure too, or the update count would stay raised and the
        // list would send no more events.
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TStrings::Move(int curIndex, int newIndex) {
    if (curIndex == newIndex) return;
    BeginUpdate();
    std::string s = Get(curIndex);
    void* o = GetObject(curIndex);
    // The new index counts positions after the removal: moving 0 to 2 in a, b, c first leaves b, c
    // and then gives b, c, a. The text is copied beforehand because the reference from Get dies
    // with the line.
    Delete(curIndex);
    Insert(newIndex, s);
    PutObject(newIndex, o);
    EndUpdate();
}

void TStrings::Exchange(int index1, int index2) {
    BeginUpdate();
    // A copy, not a reference: the Put on the first line overwrites the text that Get refers to.
    std::string s1 = Get(index1);
    void* o1 = GetObject(index1);
    Put(index1, Get(index2));
    PutObject(index1, GetObject(index2));
    Put(index2, s1);
    PutObject(index2, o1);
    EndUpdate();
}

int TStrings::CompareStrings(std::string_view a, std::string_view b) const {
    return CaseSensitive ? CompareStr(a, b) : CompareText(a, b);
}

int TStrings::IndexOf(std::string_view s) const {
    for (int k = 0; k < Count(); ++k)
        if (CompareStrings(Get(k), s) == 0) return k;
    return -1;
}

// The name is all that stands before the first '=', with no blanks trimmed. Lines without '=' have
// no name and never match, even when the whole line equals the name.
int TStrings::IndexOfName(std::string_view name) const {
    for (int k = 0; k < Count(); ++k) {
        const std::string& s = Get(k);
        size_t p = s.find('=');
        if (p != std::string::npos && CompareStrings(std::string_view(s).substr(0, p), name) == 0) return k;
    }
    return -1;
}

int TStrings::IndexOfObject(const void* object) const {
    for (int k = 0; k < Count(); ++k)
        if (GetObject(k) == object) return k;
    return -1;
}

// The last line gets its line end too, so a and b give "a\r\nb\r\n". SetText reads this back as
// two lines, since a final line end starts no further one.
std::string TStrings::Text() const {
    std::string out;
    for (int k = 0; k < Count(); ++k) {
        out += Get(k);
        out += "\r\n";
    }
    return out;
}

void TStrings::SetText(std::string_view text) {
    BeginUpdate();
    try {
        Clear();
        size_t i = 0;
        while (i < text.size()) {
            const size_t start = i;
            // A line ends at its first carriage return or line feed; each is looked for with
            // memchr, the return only before the feed.
            const char* from = text.data() + start;
            const size_t rest = text.size() - start;
            const auto* feed = static_cast<const char*>(std::memchr(from, '\n', rest));
            size_t length = feed != nullptr ? static_cast<size_t>(feed - from) : rest;
            if (const auto* ret = static_cast<const char*>(std::memchr(from, '\r', length)))
                length = static_cast<size_t>(ret - from);
            i = start + length;
            Add(std::string(text.substr(start, length)));
            // A return followed by a feed counts as one line end, so "a\r\nb" gives two lines,
            // while "a\n\nb" gives a, an empty line and b.
            if (i < text.size() && text[i] == '\r') ++i;
            if (i < text.size() && text[i] == '\n') ++i;
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

std::string TStrings::DelimitedText() const {
    std::string out;
    for (int k = 0; k < Count(); ++k) {
        const std::string& s = Get(k);
        // Among several lines an empty one is written as a quoted pair, such as a,"",b. A single
        // empty line is left bare and gives the same empty string as an empty list.
        bool quote = s.empty() && Count() > 1;
        for (char c : s)
            if (static_cast<unsigned char>(c) <= ' ' || c == QuoteChar || c == Delimiter) quote = true;
        if (k > 0) out += Delimiter;
        if (quote) {
            out += QuoteChar;
            for (char c : s) {
                if (c == QuoteChar) out += QuoteChar;
                out += c;
            }
            out += QuoteChar;
        } else {
            out += s;
        }
    }
    return out;
}

void TStrings::SetDelimitedText(std::string_view text) {
    BeginUpdate();
    try {
        Clear();
        size_t i = 0;
        // Blanks are all characters up to the space, control characters included, unless one of
        // them is the delimiter, as a tab may be.
        auto skipBlanks = [&] {
            while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ' && text[i] != Delimiter) ++i;
        };
        skipBlanks();
        while (i < text.size()) {
            std::string item;
            if (text[i] == QuoteChar) {
                ++i;
                while (i < text.size()) {
                    if (text[i] == QuoteChar) {
                        // Inside quotes a doubled quote stands for one quote character and a
                        // single one ends the item, so "a""b" in quotes gives a"b. A missing
                        // closing quote takes the rest of the text.
                        if (i + 1 < text.size() && text[i + 1] == QuoteChar) {
                            item += QuoteChar;
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    item += text[i++];
                }
            } else {
                // A blank ends an unquoted item just as the delimiter does, so "a b" gives two
                // items. When the delimiter comes at once, as between the commas of "a,,b", the
                // item is empty.
                while (i < text.size() && static_cast<unsigned char>(text[i]) > ' ' && text[i] != Delimiter)
                    item += text[i++];
            }
            Add(item);
            skipBlanks();
            if (i < text.size() && text[i] == Delimiter) {
                ++i;
                skipBlanks();
                // A delimiter at the very end stands for one more, empty item that the loop
                // wouldn't reach: "a," gives a and an empty line.
                if (i == text.size()) Add("");
            }
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// Follows the same quoting rules as DelimitedText, but leaves the list's Delimiter and QuoteChar
// out of it, so SetCommaText can read the result whatever those are set to.
std::string TStrings::CommaText() const {
    // CommaText always uses the comma and the double quote.
    std::string out;
    for (int k = 0; k < Count(); ++k) {
        const std::string& s = Get(k);
        bool quote = s.empty() && Count() > 1;
        for (char c : s)
            if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ',') quote = true;
        if (k > 0) out += ',';
        if (quote) {
            out += '"';
            for (char c : s) {
                if (c == '"') out += '"';
                out += c;
            }
            out += '"';
        } else {
            out += s;
        }
    }
    return out;
}

void TStrings::SetCommaText(std::string_view text) {
    // SetDelimitedText reads the delimiters from the fields, so they are swapped for the call and
    // put back on both the normal and the failing path.
    char d = Delimiter, q = QuoteChar;
    Delimiter = ',';
    QuoteChar = '"';
    try {
        SetDelimitedText(text);
    } catch (...) {
        Delimiter = d;
        QuoteChar = q;
        throw;
    }
    Delimiter = d;
    QuoteChar = q;
}

std::string TStrings::Names(int index) const {
    const std::string& s = Get(index);
    size_t p = s.find('=');
    return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStrings::Values(std::string_view name) const {
    int k = IndexOfName(name);
    if (k < 0) return "";
    const std::string& s = Get(k);
    // IndexOfName only returns lines with an '=', so the search can't fail here. The value runs
    // from the first one on: "a=b=c" gives "b=c".
    return s.substr(s.find('=') + 1);
}

std::string TStrings::ValueFromIndex(int index) const {
    const std::string& s = Get(index);
    size_t p = s.find('=');
    return p == std::string::npos ? std::string() : s.substr(p + 1);
}

void TStrings::SetValue(std::string_view name, const std::string& value) {
    int k = IndexOfName(name);
    // An empty value deletes the line, and does nothing if there is none, so a name with an empty
    // value can't be stored this way.
    if (value.empty()) {
        if (k >= 0) Delete(k);
        return;
    }
    std::string line = std::string(name) + "=" + value;
    if (k < 0) Add(line);
    else Put(k, line);
}

void TStrings::BeginUpdate() {
    // The state changes while the count is still 0, since Changing stays silent at any other
    // count. Nested brackets only move the count.
    if (updateCount_ == 0) SetUpdateState(true);
    ++updateCount_;
}

void TStrings::EndUpdate() {
    if (updateCount_ == 0) return;
    --updateCount_;
    // The count is lowered first for the same reason: Changed must see 0 to send the one event for
    // the whole bracket.
    if (updateCount_ == 0) SetUpdateState(false);
}

// Copies lines and objects but not settings such as Delimiter or CaseSensitive. The nested
// brackets of AddStrings fall inside this one, so listeners get one event before and one after.
void TStrings::Assign(const TPersistent* source) {
    if (auto* src = dynamic_cast<const TStrings*>(source)) {
        // Without this test, Clear would empty the source before it was copied.
        if (src == this) return;
        BeginUpdate();
        try {
            Clear();
            AddStrings(*src);
        } catch (...) {
            EndUpdate();
            throw;
        }
        EndUpdate();
        return;
    }
    TPersistent::Assign(source);
}

// Compares the texts exactly, whatever CaseSensitive says, and leaves the objects out.
bool TStrings::Equals(const TStrings& other) const {
    if (Count() != other.Count()) return false;
    for (int k = 0; k < Count(); ++k)
        if (Get(k) != other.Get(k)) return false;
    return true;
}

void TStrings::LoadFromStream(TStream& stream) {
    SetText(stream.ReadAll());
}

void TStrings::SaveToStream(TStream& stream) const { stream.WriteString(Text()); }

void TStrings::LoadFromFile(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(f);
}

void TStrings::SaveToFile(const std::string& fileName) const {
    TFileStream f(fileName, fmCreate);
    SaveToStream(f);
}

// ---------------------------------------------------------------------------------------------
// TStringList

TStringList::TStringList(std::initializer_list<std::string> lines) {
    // Lines are stored in the order given, without events; the list starts unsorted.
    for (const auto& s : lines) items_.push_back({s, nullptr});
}

// The sorted flag is copied together with items that are already in order, so no sort is needed.
// Event handlers are not taken over.
TStringList::TStringList(const TStringList& other)
    : TStrings(), Duplicates(other.Duplicates), items_(other.items_), sorted_(other.sorted_) {
    CaseSensitive = other.CaseSensitive;
}

TStringList& TStringList::operator=(const TStringList& other) {
    // Unlike the copy constructor, this keeps the target's own settings: in a sorted target the
    // lines are placed by its order and its Duplicates rule, and its events fire.
    if (this != &other) Assign(&other);
    return *this;
}

void TStringList::CheckIndex(int index) const {
    if (index < 0 || index >= Count()) throw EListError(os::Format("List index out of bounds (%d)", {index}));
}

// The reference points into the vector, so it ends with the next insertion, deletion or sort.
const std::string& TStringList::Get(int index) const {
    CheckIndex(index);
    return items_[static_cast<size_t>(index)].text;
}

void TStringList::Put(int index, const std::string& s) {
    // A text set at a fixed place could break the order that Find's binary search relies on.
    // PutObject has no such limit, because objects play no part in the order.
    if (sorted_) throw EListError("Operation not allowed on sorted list");
    CheckIndex(index);
    Changing();
    items_[static_cast<size_t>(index)].text = s;
    Changed();
}

void* TStringList::GetObject(int index) const {
    CheckIndex(index);
    return items_[static_cast<size_t>(index)].object;
}

void TStringList::PutObject(int index, void* object) {
    CheckIndex(index);
    Changing();
    items_[static_cast<size_t>(index)].object = object;
    Changed();
}

// Duplicates counts only in a sorted list; an unsorted one appends without looking. With dupIgnore
// the existing line's index comes back and no event fires.
int TStringList::Add(const std::string& s) {
    int index;
    if (!sorted_) {
        index = Count();
    } else if (Find(s, index)) {
        switch (Duplicates) {
        case dupIgnore: return index;
        case dupError: throw EListError("String list does not allow duplicates");
        case dupAccept: break;
        }
    }
    InsertItem(index, s, nullptr);
    return index;
}

void TStringList::Insert(int index, const std::string& s) {
    if (sorted_) throw EListError("Operation not allowed on sorted list");
    // Unlike CheckIndex, this accepts the index equal to Count(), which appends.
    if (index < 0 || index > Count()) throw EListError(os::Format("List index out of bounds (%d)", {index}));
    InsertItem(index, s, nullptr);
}

// Checks neither the index nor the order; Add and Insert have settled both before calling.
void TStringList::InsertItem(int index, const std::string& s, void* object) {
    Changing();
    items_.insert(items_.begin() + index, Item{s, object});
    Changed();
}

void TStringList::Delete(int index) {
    CheckIndex(index);
    Changing();
    items_.erase(items_.begin() + index);
    Changed();
}

void TStringList::Clear() {
    // Clearing an empty list changes nothing, so it sends no events.
    if (items_.empty()) return;
    Changing();
    items_.clear();
    Changed();
}

int TStringList::IndexOf(std::string_view s) const {
    if (!sorted_) return TStrings::IndexOf(s);
    int index;
    return Find(s, index) ? index : -1;
}

// The items must be in CompareStrings order. Without a match, index is where the text belongs,
// from 0 up to Count().
bool TStringList::Find(std::string_view s, int& index) const {
    int lo = 0, hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = CompareStrings(items_[static_cast<size_t>(mid)].text, s);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                // Without duplicates the first match is final: lo = mid passes hi and ends the
                // loop. With dupAccept the search goes on to the left for the first equal line:
                // for b in a, b, b, c it hits 1, then tries 0, and ends with index 1.
                if (Duplicates != dupAccept) lo = mid;
            }
        }
    }
    index = lo;
    return found;
}

void TStringList::Sort() {
    CustomSort([](const TStringList& list, int a, int b) {
        return list.CompareStrings(list.items_[static_cast<size_t>(a)].text, list.items_[static_cast<size_t>(b)].text);
    });
}

void TStringList::CustomSort(const std::function<int(const TStringList&, int, int)>& compare) {
    if (items_.size() < 2) return;
    Changing();
    // Sort a permutation so that the comparison sees the list as it stands.
    std::vector<int> order(items_.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int>(k);
    // The stable sort keeps lines that compare equal in their former order, and the comparison
    // gets indexes into the list as it was before the sort.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(*this, a, b) < 0; });
    std::vector<Item> sorted;
    sorted.reserve(items_.size());
    for (int k : order) sorted.push_back(items_[static_cast<size_t>(k)]);
    items_ = std::move(sorted);
    Changed();
}

void TStringList::SetSorted(bool value) {
    if (sorted_ == value) return;
    // Sorted before the flag is set, so the flag never stands for an unsorted list if the
    // comparison or a handler raises. Turning it off leaves the lines where they are.
    if (value) Sort();
    sorted_ = value;
}

// Called by BeginUpdate and EndUpdate at a count of 0, so the calls below do reach the handlers.
void TStringList::SetUpdateState(bool updating) {
    updating_ = updating;
    if (updating) Changing();
    else Changed();
}

void TStringList::Changed() {
    // Inside a bracket the count is above 0 and single edits stay silent; EndUpdate sends the one
    // event for them all.
    if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::Changing() {
    if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

} // namespace fw
