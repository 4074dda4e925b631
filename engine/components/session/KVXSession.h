#pragma once
// Sessions: a session groups the database components that datasets find by name and serialises
// opening them. TKVXSessionList is the process-wide list of sessions; TKVXComponentsRuntime (the
// start and end of the components) makes it with the default session "Default", in which every
// component of the program lives.
//
// Invariants:
// - The session lock is one process-wide re-entrant section shared by every session, with a
//   depth per session: the first LockSession of a session enters it (activating the session),
//   the last UnlockSession leaves it.
// - A database component is registered with exactly one session, from its construction until it
//   is destroyed or moves.
// - A dataset resolves its database name among the components of its own owner (its window)
//   first, then in registration order, so that the statements of each window run on that
//   window's own component and its transactions cover them.
#include "platform/fw/Classes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TKVXDatabase;
class TKVXLocalSession;
class TKVXSession;

constexpr int32_t kKVXErrInvalidSessionName = 20002;

class TKVXSessionList {
public:
    TKVXSessionList() = default;
    // Frees the sessions it made (no owner), last first; sessions owned by a component are
    // deactivated and left to their owner.
    ~TKVXSessionList();
    // The same, while the list stays usable for the sessions that leave it.
    void Clear();
    TKVXSessionList(const TKVXSessionList&) = delete;
    TKVXSessionList& operator=(const TKVXSessionList&) = delete;

    // The first session ever added is the default session.
    void Add(TKVXSession* session);
    void Remove(TKVXSession* session);
    // An empty name gives the default session; else the first session whose name equals the
    // name without regard to letter case; nil when none.
    TKVXSession* FindSession(const std::string& name);
    // As FindSession; none: "Invalid session name '%s'" (engine error 20002).
    TKVXSession* FindSessionRequired(const std::string& name);
    TKVXSession* DefaultSession() const { return default_; }
    int32_t Count() const { return static_cast<int32_t>(sessions_.size()); }
    TKVXSession* Sessions(int32_t index) const { return sessions_.at(static_cast<size_t>(index)); }

    // The session lock's critical section.
    std::recursive_mutex& SessionSection() { return section_; }
    // The lowest free auto-name number, marked used; Release gives it back.
    int32_t TakeAutoNameNumber();
    void ReleaseAutoNameNumber(int32_t number);

private:
    std::recursive_mutex listLock_;
    std::recursive_mutex section_;
    std::vector<TKVXSession*> sessions_;
    std::vector<bool> autoNumbers_;
    TKVXSession* default_ = nullptr;
    bool destroying_ = false;
};

class TKVXSession : public fw::TComponent {
public:
    // "Cannot add a session to the form or data-module while session '%s' has AutoSessionName
    // enabled" when the owner holds a session that names itself.
    explicit TKVXSession(fw::TComponent* owner = nullptr);
    ~TKVXSession() override;

    std::function<void(TKVXSession*)> OnStartup;

    bool Active() const { return active_; }
    void SetActive(bool value);
    bool AutoSessionName() const { return autoSessionName_; }
    void SetAutoSessionName(bool value);
    bool KeepConnections = true;
    const std::string& SessionName() const { return sessionName_; }
    void SetSessionName(const std::string& name);
    bool IsDefault() const { return default_; }

    // The session lock (see the invariants).
    void LockSession();
    void UnlockSession();

    // The first registered component with that database name (ignoring case), or a temporary
    // one made under it; nil when none.
    TKVXDatabase* FindDatabase(const std::string& name) const;
    // With an owner: the owner's own component of that name first.
    TKVXDatabase* FindDatabase(const std::string& name, const fw::TComponent* owner) const;
    // The shared engine connection of a connected component of that name that shares it.
    std::shared_ptr<TKVXLocalSession> FindSharedConnection(const std::string& name,
                                                           const TKVXDatabase* except = nullptr) const;
    // For a dataset: finds (or makes a temporary) component, opens it and counts the use.
    TKVXDatabase* OpenDatabase(const std::string& name, fw::TComponent* owner);
    // A dataset lets go of its component.
    void ReleaseDatabase(TKVXDatabase* database);

    void RegisterDatabase(TKVXDatabase* database);
    void UnregisterDatabase(TKVXDatabase* database);
    int32_t DatabaseCount() const { return static_cast<int32_t>(databases_.size()); }
    TKVXDatabase* Databases(int32_t index) const { return databases_.at(static_cast<size_t>(index)); }

    std::string ClassName() const override { return "TKVXSession"; }
    void SetName(const std::string& name) override;

    // Set by the session list for its first session.
    void MarkDefault() { default_ = true; }

protected:
    void Loaded() override;

private:
    void Activate();
    void Deactivate();
    void MakeAutoName();

    bool active_ = false;
    bool loadedActive_ = false;
    bool autoSessionName_ = false;
    bool default_ = false;
    bool naming_ = false;
    int32_t autoNumber_ = -1;
    int32_t lockDepth_ = 0;
    std::string sessionName_;
    std::vector<TKVXDatabase*> databases_;
};

// The start and end of the database access components in a process: made after the engine
// runtime (in main and in each test that uses components), before any window; it makes the
// session list and the default session "Default", and its end destroys every session it made
// (closing their database components).
class TKVXComponentsRuntime {
public:
    TKVXComponentsRuntime();
    ~TKVXComponentsRuntime();
    TKVXComponentsRuntime(const TKVXComponentsRuntime&) = delete;
    TKVXComponentsRuntime& operator=(const TKVXComponentsRuntime&) = delete;

    // The runtime in force; raises std::logic_error when none was made.
    static TKVXComponentsRuntime& Current();

    TKVXSessionList& SessionList() { return *sessions_; }
    TKVXSession& DefaultSession() { return *sessions_->DefaultSession(); }

private:
    std::unique_ptr<TKVXSessionList> sessions_;
    TKVXComponentsRuntime* previous_;
};

// Shorthands for the current runtime.
TKVXSessionList& KVXSessions();
TKVXSession& KVXDefaultSession();
