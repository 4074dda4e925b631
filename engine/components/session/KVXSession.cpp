// Sessions, the session list and the start and end of the components.
#include "engine/components/session/KVXSession.h"

#include "engine/components/errors/KVXEngineError.h"
#include "engine/components/local/KVXLocalSession.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/storage/base/KVXExcept.h"
#include "platform/fw/DB.h"
#include "platform/fw/SysUtils.h"

#include <algorithm>
#include <stdexcept>

// ---------------------------------------------------------------------------------------------
// Runtime

namespace {
// The runtime in force. Each new runtime saves the previous pointer and puts it back when it ends,
// so nested runtimes must end in the reverse order of their making.
TKVXComponentsRuntime* gCurrent = nullptr;
} // namespace

TKVXComponentsRuntime::TKVXComponentsRuntime() : previous_(gCurrent) {
    // Must come before the session is made: the session's constructor adds itself through
    // KVXSessions(), which raises std::logic_error while no runtime is current. The list has to
    // exist by then for the same reason.
    gCurrent = this;
    sessions_ = std::make_unique<TKVXSessionList>();
    // The first session added is the default one.
    auto* session = new TKVXSession(nullptr);
    session->SetSessionName("Default");
}

TKVXComponentsRuntime::~TKVXComponentsRuntime() {
    // The sessions go while the list is still reachable: they take themselves out of it.
    sessions_->Clear();
    sessions_.reset();
    // Put back last, because the session destructors above still reach the list through the
    // current runtime.
    gCurrent = previous_;
}

TKVXComponentsRuntime& TKVXComponentsRuntime::Current() {
    if (!gCurrent) throw std::logic_error("the database components were not started");
    return *gCurrent;
}

TKVXSessionList& KVXSessions() { return TKVXComponentsRuntime::Current().SessionList(); }
TKVXSession& KVXDefaultSession() { return TKVXComponentsRuntime::Current().DefaultSession(); }

// ---------------------------------------------------------------------------------------------
// Session list

TKVXSessionList::~TKVXSessionList() { Clear(); }

// Works from the back, so the default session, added first, goes last and can still take over the
// components of the others. Each pass shortens the list by one: a deleted session removes itself
// through Remove, an owned one is popped here.
void TKVXSessionList::Clear() {
    destroying_ = true;
    while (!sessions_.empty()) {
        TKVXSession* session = sessions_.back();
        if (session->Owner() == nullptr) {
            delete session;  // leaves the list as it goes
        } else {
            try {
                // A component that fails to close must not stop the loop, or the sessions before
                // this one would stay in the list.
                session->SetActive(false);
            } catch (...) {
            }
            sessions_.pop_back();
        }
    }
}

void TKVXSessionList::Add(TKVXSession* session) {
    std::lock_guard<std::recursive_mutex> guard(listLock_);
    // Tests for a missing default rather than an empty list, so once the default session is
    // removed the next one added takes its place.
    if (!default_) {
        default_ = session;
        session->MarkDefault();
    }
    sessions_.push_back(session);
}

void TKVXSessionList::Remove(TKVXSession* session) {
    std::lock_guard<std::recursive_mutex> guard(listLock_);
    sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
    if (default_ == session) default_ = nullptr;
}

TKVXSession* TKVXSessionList::FindSession(const std::string& name) {
    std::lock_guard<std::recursive_mutex> guard(listLock_);
    if (name.empty()) return default_;
    for (TKVXSession* session : sessions_)
        if (fw::SameText(session->SessionName(), name)) return session;
    return nullptr;
}

TKVXSession* TKVXSessionList::FindSessionRequired(const std::string& name) {
    TKVXSession* session = FindSession(name);
    if (!session) RaiseKVX(kKVXErrInvalidSessionName, "Invalid session name '%s'", {name});
    return session;
}

// Scans from zero, so released numbers are reused before the list grows: with 0, 1 and 2 taken and
// 1 released, the next call gives 1 and the one after it 3. The section is re-entrant, so
// MakeAutoName can call this while holding it.
int32_t TKVXSessionList::TakeAutoNameNumber() {
    std::lock_guard<std::recursive_mutex> guard(section_);
    for (size_t i = 0; i < autoNumbers_.size(); ++i) {
        if (!autoNumbers_[i]) {
            autoNumbers_[i] = true;
            return static_cast<int32_t>(i);
        }
    }
    autoNumbers_.push_back(true);
    return static_cast<int32_t>(autoNumbers_.size() - 1);
}

void TKVXSessionList::ReleaseAutoNameNumber(int32_t number) {
    std::lock_guard<std::recursive_mutex> guard(section_);
    // A session without a number passes -1, which is ignored. The slot is only marked free and the
    // vector keeps its size, so the other numbers stay valid.
    if (number >= 0 && static_cast<size_t>(number) < autoNumbers_.size()) autoNumbers_[static_cast<size_t>(number)] = false;
}

// ---------------------------------------------------------------------------------------------
// Session

namespace {

// The owner's other session that names itself, if any.
TKVXSession* AutoNamedSibling(const fw::TComponent* owner, const TKVXSession* except) {
    if (!owner) return nullptr;
    for (int i = 0; i < owner->ComponentCount(); ++i) {
        auto* other = dynamic_cast<TKVXSession*>(owner->Components(i));
        if (other && other != except && other->AutoSessionName()) return other;
    }
    return nullptr;
}

bool HasOtherSession(const fw::TComponent* owner, const TKVXSession* except) {
    if (!owner) return false;
    for (int i = 0; i < owner->ComponentCount(); ++i) {
        auto* other = dynamic_cast<TKVXSession*>(owner->Components(i));
        if (other && other != except) return true;
    }
    return false;
}

} // namespace

// The base class gets no owner, so that the check for a self-naming sibling runs before the
// owner's component list changes. If it raises, neither the owner nor the session list has seen
// this session.
TKVXSession::TKVXSession(fw::TComponent* owner) : fw::TComponent(nullptr) {
    if (TKVXSession* sibling = AutoNamedSibling(owner, nullptr))
        fw::DatabaseErrorFmt(kvxtext::AutoSessionNameAdd, {sibling->Name()});
    if (owner) owner->InsertComponent(this);
    KVXSessions().Add(this);
}

// The order matters: closing comes first, while the components are still registered, and leaving
// the list comes last. Errors from closing are swallowed because a destructor must not throw. The
// loop over the remaining components runs on a copy, since SessionRemoved moves them out of
// databases_.
TKVXSession::~TKVXSession() {
    Destroying();
    try {
        SetActive(false);
    } catch (...) {
    }
    if (autoNumber_ >= 0) KVXSessions().ReleaseAutoNameNumber(autoNumber_);
    // Components still registered are closed and go to the default session (none when this
    // is the default session, which goes last).
    for (TKVXDatabase* database : std::vector<TKVXDatabase*>(databases_)) database->SessionRemoved(default_);
    KVXSessions().Remove(this);
}

void TKVXSession::SetActive(bool value) {
    // While loading, the value is only remembered. Loaded applies it once the other properties are
    // in place.
    if (IsLoading()) {
        loadedActive_ = value;
        return;
    }
    if (value == active_) return;
    if (value)
        Activate();
    else
        Deactivate();
}

void TKVXSession::Activate() {
    std::lock_guard<std::recursive_mutex> guard(KVXSessions().SessionSection());
    // Runs before the name check, so a handler can still supply the session name; once the session
    // is active, SetSessionName refuses.
    if (OnStartup) OnStartup(this);
    if (sessionName_.empty()) fw::DatabaseError(kvxtext::SessionNameMissing, this);
    // Any other session brings the default one up first. The nested call enters the same section
    // again, which its re-entrant mutex allows, and it goes no deeper because the default session
    // skips this step.
    if (!default_) {
        TKVXSession* first = KVXSessions().DefaultSession();
        if (first && first != this) first->SetActive(true);
    }
    // Set last, so a failure in any step above leaves the session inactive.
    active_ = true;
}

void TKVXSession::Deactivate() {
    std::lock_guard<std::recursive_mutex> guard(KVXSessions().SessionSection());
    for (size_t i = databases_.size(); i-- > 0;) {
        // Closing or deleting one component may take others off the list, so the index is checked
        // again. With three components, if handling index 2 leaves only one, index 1 is skipped
        // and index 0 is still handled.
        if (i >= databases_.size()) continue;
        TKVXDatabase* database = databases_[i];
        if (database->Temporary)
            delete database;
        else
            database->Close();
    }
    // Reached only when every component closed; if one raises, the session stays active and can be
    // deactivated again.
    active_ = false;
}

void TKVXSession::SetSessionName(const std::string& name) {
    if (IsLoading()) {
        sessionName_ = name;
        return;
    }
    // A self-naming session refuses names from outside; naming_ lets MakeAutoName through.
    if (autoSessionName_ && !naming_) fw::DatabaseError(kvxtext::AutoSessionNameSet, this);
    if (active_) fw::DatabaseError(kvxtext::SessionActive, this);
    // An empty name must skip the lookup, because FindSession would answer with the default
    // session and report a false duplicate. Activate is where an empty name is refused.
    if (!name.empty()) {
        TKVXSession* other = KVXSessions().FindSession(name);
        if (other && other != this) fw::DatabaseErrorFmt(kvxtext::DuplicateSessionName, {name}, this);
    }
    sessionName_ = name;
}

void TKVXSession::SetAutoSessionName(bool value) {
    if (value == autoSessionName_) return;
    if (value) {
        if (active_) fw::DatabaseError(kvxtext::SessionActive, this);
        if (HasOtherSession(Owner(), this)) fw::DatabaseError(kvxtext::AutoSessionNameMany, this);
        autoSessionName_ = true;
        MakeAutoName();
    } else {
        // The number becomes free for another session, while the current session name stays until
        // it is set again.
        KVXSessions().ReleaseAutoNameNumber(autoNumber_);
        autoNumber_ = -1;
        autoSessionName_ = false;
    }
}

void TKVXSession::MakeAutoName() {
    std::lock_guard<std::recursive_mutex> guard(KVXSessions().SessionSection());
    // A number already held is kept, so renaming the component changes only the first part: number
    // 0 with the component name Main gives "Main_1", and after a rename to Other "Other_1".
    if (autoNumber_ < 0) autoNumber_ = KVXSessions().TakeAutoNameNumber();
    naming_ = true;
    try {
        SetSessionName(Name() + "_" + std::to_string(autoNumber_ + 1));
    } catch (...) {
        naming_ = false;
        throw;
    }
    naming_ = false;
    // The database components of the same owner follow the new name, so they keep resolving to
    // this session.
    if (const fw::TComponent* owner = Owner()) {
        for (int i = 0; i < owner->ComponentCount(); ++i) {
            auto* database = dynamic_cast<TKVXDatabase*>(owner->Components(i));
            if (database && !fw::SameText(database->SessionName(), sessionName_))
                database->SetSessionName(sessionName_);
        }
    }
}

void TKVXSession::SetName(const std::string& name) {
    fw::TComponent::SetName(name);
    // The automatic name is built from the component name, so it has to be made again.
    if (autoSessionName_) MakeAutoName();
}

void TKVXSession::Loaded() {
    fw::TComponent::Loaded();
    // Naming comes before activation: an active session refuses a new name, and activation refuses
    // an empty one.
    if (autoSessionName_) MakeAutoName();
    if (loadedActive_) SetActive(true);
}

void TKVXSession::LockSession() {
    auto& section = KVXSessions().SessionSection();
    // Only the outermost call enters the section; nested calls just raise the depth, so each
    // LockSession needs its own UnlockSession.
    if (lockDepth_ == 0) {
        section.lock();
        try {
            // If activation raises, the section is left again and the depth stays 0, so the caller
            // must not unlock after a failed lock.
            if (!active_) SetActive(true);
        } catch (...) {
            section.unlock();
            throw;
        }
    }
    ++lockDepth_;
}

void TKVXSession::UnlockSession() {
    if (lockDepth_ == 0) return;
    if (--lockDepth_ == 0) KVXSessions().SessionSection().unlock();
}

namespace {

bool NameMatches(const TKVXDatabase* database, const std::string& name) {
    // A component without a name is not a match even for an empty name, unless it is temporary.
    return (!database->DatabaseName().empty() || database->Temporary) && fw::SameText(database->DatabaseName(), name);
}

// Holds a session's lock for a scope.
class SessionLock {
public:
    // When LockSession raises, this object was never constructed, so its destructor does not run
    // and no unlock is missed or doubled.
    explicit SessionLock(TKVXSession& session) : session_(session) { session_.LockSession(); }
    ~SessionLock() { session_.UnlockSession(); }
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;

private:
    TKVXSession& session_;
};

} // namespace

TKVXDatabase* TKVXSession::FindDatabase(const std::string& name) const {
    for (TKVXDatabase* database : databases_)
        if (NameMatches(database, name)) return database;
    return nullptr;
}

TKVXDatabase* TKVXSession::FindDatabase(const std::string& name, const fw::TComponent* owner) const {
    if (owner) {
        for (TKVXDatabase* database : databases_)
            if (database->Owner() == owner && NameMatches(database, name)) return database;
    }
    // The owner has no component of that name, so the first match in registration order serves,
    // whichever window it belongs to.
    return FindDatabase(name);
}

std::shared_ptr<TKVXLocalSession> TKVXSession::FindSharedConnection(const std::string& name,
                                                                    const TKVXDatabase* except) const {
    for (TKVXDatabase* database : databases_) {
        // The caller passes itself as the exception so that it does not find its own connection.
        // The result is a counted reference, which keeps the connection alive even if the
        // component that lent it closes.
        if (database == except || !database->HandleShared || !database->Connected()) continue;
        if (fw::SameText(database->DatabaseName(), name)) return database->SharedLocalSession();
    }
    return nullptr;
}

TKVXDatabase* TKVXSession::OpenDatabase(const std::string& name, fw::TComponent* owner) {
    SessionLock lock(*this);
    TKVXDatabase* database = FindDatabase(name, owner);
    bool made = false;
    if (!database) {
        database = new TKVXDatabase(this);
        made = true;
        database->Temporary = true;
        database->SetDatabaseName(name);
        // Decides the fate of the temporary component on its last release: kept open for the next
        // dataset that asks for the name, or deleted by ReleaseDatabase.
        database->SetKeepConnection(KeepConnections);
        database->SilentMode = true;
    }
    try {
        database->Open();
    } catch (...) {
        // Only a component made in this call is deleted; one that was found belongs to someone
        // else and stays.
        if (made) delete database;
        throw;
    }
    // Counted only after a successful open, so a failed call needs no ReleaseDatabase and a
    // successful one needs exactly one.
    ++database->RefCount;
    return database;
}

void TKVXSession::ReleaseDatabase(TKVXDatabase* database) {
    if (!database) return;
    if (database->RefCount > 0) --database->RefCount;
    // The last user is gone and the connection is not to be kept: a permanent component is closed
    // but lives on, a temporary one is deleted. The IsDestroying test prevents a second delete
    // when the release comes from the component's own destruction.
    if (database->RefCount == 0 && !database->KeepConnection()) {
        if (!database->Temporary)
            database->Close();
        else if (!database->IsDestroying())
            delete database;
    }
}

void TKVXSession::RegisterDatabase(TKVXDatabase* database) {
    // Registering twice has no effect. New components go to the end, and the lookups by name
    // depend on that order.
    if (std::find(databases_.begin(), databases_.end(), database) == databases_.end()) databases_.push_back(database);
}

void TKVXSession::UnregisterDatabase(TKVXDatabase* database) {
    databases_.erase(std::remove(databases_.begin(), databases_.end(), database), databases_.end());
}
