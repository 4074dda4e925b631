// The database component: open with the password and repair steps, close, create, delete,
// transactions, table listing.
#include "engine/components/session/KVXDatabase.h"

#include "engine/components/errors/KVXEngineError.h"
#include "engine/components/local/KVXLocalSession.h"
#include "engine/components/session/KVXSession.h"
#include "engine/components/windows/KVXWindowServices.h"
#include "engine/sql/statements/KVXSQLProcessor.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/dbdata/KVXDiskEngineData.h"
#include "engine/storage/file/KVXDiskEngine.h"
#include "platform/fw/DB.h"
#include "platform/fw/SysUtils.h"
#include "platform/os/Format.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace {

constexpr const char* kRepairQuestion = "Database file was not correctly closed last time. Do you want to repair it?";
constexpr const char* kOldFormatNotice =
    "Database file you are opening is of old format. It will be converted to the current Kvexa Database format "
    "now. It is recommended to make a backup of the database before continuing.";
// RethrowNamingFile cuts a message at the last place this text stands, the leading blank included;
// a message worded otherwise is left whole.
constexpr const char* kNativeSuffix = " - Native error: ";

// Holds a session's lock for a scope.
class SessionLock {
public:
    // The unlock sits in the destructor so that an exception raised while the lock is held
    // releases it too. Only a reference is kept, so the session must outlive this object.
    explicit SessionLock(TKVXSession& session) : session_(session) { session_.LockSession(); }
    ~SessionLock() { session_.UnlockSession(); }
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;

private:
    TKVXSession& session_;
};

// An empty path counts as missing without asking the system. stat follows links, so a link whose
// target is gone is missing as well, while a folder passes as existing.
bool PathExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

} // namespace

// Returned by reference so that a program can put its own repair here, for all databases at once;
// while it is empty RepairDatabase uses RepairInPlace.
TKVXDatabase::TRepairer& TKVXDatabase::Repairer() {
    static TRepairer repairer;
    return repairer;
}

std::string& TKVXDatabase::SupportContact() {
    static std::string contact = "your system administrator";
    return contact;
}

// An owner that is a session becomes this database's session; another kind of owner, or none,
// leads to the default session. The registration made here is undone by the destructor or by
// MoveToSession.
TKVXDatabase::TKVXDatabase(fw::TComponent* owner)
    : fw::TComponent(owner), statementCache_(std::make_unique<TKVXStatementCache>()) {
    auto* session = dynamic_cast<TKVXSession*>(owner);
    if (!session) session = &KVXDefaultSession();
    session_ = session;
    session_->RegisterDatabase(this);
    sessionName_ = session_->SessionName();
}

// A destructor must not throw, so an error of Close is swallowed. If Close failed while closing a
// dataset, local_ is still set and DropLocalSession lets it go. The session is told last, because
// closing may still need it.
TKVXDatabase::~TKVXDatabase() {
    Destroying();
    try {
        Close();
    } catch (...) {
    }
    DropLocalSession();
    dataSets_.clear();
    if (session_) session_->UnregisterDatabase(this);
}

// ---- properties -----------------------------------------------------------------------------

bool TKVXDatabase::Connected() const { return local_ != nullptr; }

// While the component is being loaded its other properties may not be set yet, so the wish is only
// noted and Loaded acts on it.
void TKVXDatabase::SetConnected(bool value) {
    if (IsLoading()) {
        loadedConnected_ = value;
        return;
    }
    if (value == Connected()) return;
    if (value)
        Open();
    else
        Close();
}

// Two decimals and a trailing blank: a version of 4.9 would read "4.90 ".
std::string TKVXDatabase::CurrentVersion() const {
    return os::Format("%.2f", {TKVXMainHeader::kVersion}) + " ";
}

// A new file name closes the connection, where SetDatabaseName and SetSessionName raise instead.
// Giving the same name again leaves the connection open.
void TKVXDatabase::SetDatabaseFileName(const std::string& value) {
    if (IsLoading()) {
        databaseFileName_ = value;
        return;
    }
    if (value == databaseFileName_) return;
    SetConnected(false);
    databaseFileName_ = value;
}

void TKVXDatabase::SetDatabaseName(const std::string& value) {
    if (IsLoading()) {
        databaseName_ = value;
        return;
    }
    if (value == databaseName_) return;
    if (Connected()) fw::DatabaseError(kvxtext::DatabaseOpen, this);
    // A temporary component of the same name, made for a dataset that found none, gives way to
    // the real one when nobody uses it.
    if (session_ && !Temporary && !value.empty()) {
        // Counted downwards because the delete below unregisters the other database from this very
        // list, which would shift the entries an upward scan has still to visit.
        for (int32_t i = session_->DatabaseCount(); i-- > 0;) {
            TKVXDatabase* other = session_->Databases(i);
            if (other != this && other->Temporary && other->RefCount == 0 && fw::SameText(other->databaseName_, value))
                delete other;
        }
    }
    databaseName_ = value;
}

// Switching this off closes the connection at once when no dataset is attached; with datasets
// attached nothing is closed here.
void TKVXDatabase::SetKeepConnection(bool value) {
    if (value == keepConnection_) return;
    keepConnection_ = value;
    if (!value && dataSets_.empty() && !IsLoading()) Close();
}

void TKVXDatabase::SetSessionName(const std::string& value) {
    if (IsLoading()) {
        sessionName_ = value;
        return;
    }
    if (Connected()) fw::DatabaseError(kvxtext::DatabaseOpen, this);
    if (value == sessionName_) return;
    sessionName_ = value;
    if (!IsDestroying()) MoveToSession(KVXSessions().FindSessionRequired(value));
}

// Keeps session_ and the sessions' own registrations in step: the old session forgets this
// database before the new one learns of it. A null session is allowed and leaves it registered
// nowhere.
void TKVXDatabase::MoveToSession(TKVXSession* session) {
    if (session == session_) return;
    if (session_) session_->UnregisterDatabase(this);
    session_ = session;
    if (session_) session_->RegisterDatabase(this);
}

// A failing Close must not keep the database tied to a session that is going away, so the move
// happens regardless. When the default session itself goes there is nothing to move to, hence
// null.
void TKVXDatabase::SessionRemoved(bool defaultSessionGoes) {
    try {
        Close();
    } catch (...) {
    }
    sessionName_.clear();
    MoveToSession(defaultSessionGoes ? nullptr : KVXSessions().DefaultSession());
}

// The name decides, not the pointer: the session is looked up afresh, and the database moves if
// that name now stands for another session object.
void TKVXDatabase::CheckSession(bool activate) {
    TKVXSession* session = KVXSessions().FindSessionRequired(sessionName_);
    MoveToSession(session);
    if (activate) session->SetActive(true);
}

void TKVXDatabase::CheckDatabaseName() {
    if (databaseName_.empty() && !Temporary) fw::DatabaseError(kvxtext::DatabaseNameMissing, this);
}

// The flag is cleared before Open so that a failed open is not repeated by a later call. Open
// moves to the named session through CheckSession; the other branch has to do it itself.
void TKVXDatabase::Loaded() {
    fw::TComponent::Loaded();
    if (loadedConnected_) {
        loadedConnected_ = false;
        Open();
    } else {
        MoveToSession(KVXSessions().FindSessionRequired(sessionName_));
    }
}

// ---- open -----------------------------------------------------------------------------------

std::shared_ptr<TKVXLocalSession> TKVXDatabase::MakeLocalSession() const {
    // Only settings are copied here. The file is first touched when the caller connects or creates
    // with the result, so a retry after a changed Password must make a new object.
    auto local = std::make_shared<TKVXLocalSession>();
    local->DatabaseName = databaseName_;
    local->DatabaseFileName = databaseFileName_;
    local->Password = TKVXPassword(Password, CipherId);
    local->PageSize = PageSize;
    local->ExtentPages = ExtentPages;
    local->MaxConnections = MaxConnections;
    local->ReadOnly = readOnly_;
    local->Exclusive = Exclusive;
    local->MultiUser = MultiUser;
    return local;
}

// Unlike Close, this leaves the datasets alone and raises nothing, which suits the error paths of
// Open. local_ is emptied first, so the component already counts as closed during the disconnect.
void TKVXDatabase::DropLocalSession() noexcept {
    std::shared_ptr<TKVXLocalSession> local = std::move(local_);
    local_.reset();
    if (!local) return;
    TKVXParkedPlan::DropAll();
    // The connection leaves the file only with its last user.
    if (local.use_count() == 1) {
        try {
            local->SetConnected(false);
        } catch (...) {
        }
    }
}

// True means "try again with Password as it now stands", so a handler must set Password itself
// before it agrees. A handler that does nothing leaves false, and Open reports the error.
bool TKVXDatabase::AskPassword() {
    if (OnPassword) {
        bool doContinue = false;
        OnPassword(this, doContinue);
        return doContinue;
    }
    std::string typed;
    if (!KVXWindowServices().AskPassword(std::string(), typed)) return false;
    Password = typed;
    return true;
}

// The handler is asked even while noQuestions_ is set; that flag only holds back the window.
// Without an answer from a handler the repair is declined.
bool TKVXDatabase::AskRepair() {
    if (OnNeedRepair) {
        bool doRepair = false;
        OnNeedRepair(this, doRepair);
        return doRepair;
    }
    if (noQuestions_) return false;
    return KVXWindowServices().AskYesNo(kRepairQuestion);
}

bool TKVXDatabase::OldFormatNotice() {
    if (noQuestions_) return false;
    KVXWindowServices().ShowMessage(TKVXMessageKind::Information, kOldFormatNotice);
    return true;
}

// Connects, and when the file asks for repair may close it, repair it and connect again. CopyInto
// opens its source with SilentMode set, so that inner open returns early here and does not start a
// second repair.
void TKVXDatabase::ConnectWithRepair() {
    local_ = MakeLocalSession();
    sharedConnection_ = false;
    local_->SetConnected(true);
    if (!local_->NeedsRepair || SilentMode) return;
    bool oldFormat = false;
    if (TKVXDiskDatabaseData* disk = local_->DiskDatabase())
        oldFormat = disk->IsOpen() &&
                    !(disk->DiskPageManager()->MainHeader.Version >= TKVXMainHeader::kRepairBelowVersion);
    // An old format is announced and then converted, without a choice; a file not closed correctly
    // is repaired only on consent. Declining keeps the connection just made.
    const bool repair = oldFormat ? OldFormatNotice() : AskRepair();
    if (!repair) return;
    // The repair copies into a file made with this file's own cipher, geometry and connection
    // limit, not with whatever the component held before the open.
    TakeBackSettings();
    // RepairInPlace refuses a connected component, and CopyInto refuses a file this process still
    // has open, so the connection must go first.
    DropLocalSession();
    const bool savedNoQuestions = noQuestions_;
    noQuestions_ = true;
    try {
        std::string log;
        RepairDatabase(log);
        if (!log.empty()) KVXWindowServices().ShowMessage(TKVXMessageKind::Warning, log);
    } catch (...) {
        noQuestions_ = savedNoQuestions;
        // Whatever went wrong in the repair leaves under this one code, which RethrowNamingFile
        // recognises and passes on unchanged.
        RaiseKVX(kKVXErrConvertDatabase, "Cannot convert database to the new format. Please contact " +
                                             SupportContact() + " with this issue");
    }
    noQuestions_ = savedNoQuestions;
    // The file may have been replaced, so a new session object opens it. NeedsRepair is not looked
    // at again, which keeps this from looping.
    local_ = MakeLocalSession();
    local_->SetConnected(true);
}

// Call it only from inside a catch block: the bare throw needs a current exception, and without
// one the program ends. Exceptions of other classes pass through untouched.
void TKVXDatabase::RethrowNamingFile() {
    try {
        throw;
    } catch (const EKVXException& e) {
        // An engine error that does not say which file it is about gets the file's name in front.
        const std::string& message = e.Message();
        if (databaseFileName_.empty() || e.NativeError == kKVXErrConvertDatabase ||
            message.find(databaseFileName_) != std::string::npos)
            throw;
        std::string text = message;
        // For file a.kvx, "Bad page - Native error: 7" becomes "Database file 'a.kvx': Bad page";
        // the number still travels in NativeError.
        const size_t suffix = text.rfind(kNativeSuffix);
        if (suffix != std::string::npos) text.resize(suffix);
        throw EKVXException(e.NativeError, "Database file '" + databaseFileName_ + "': " + text);
    }
}

// Needs a local session. After it the component shows what the connection really uses, and a later
// repair copies with those values; of the password only the cipher is taken back.
void TKVXDatabase::TakeBackSettings() {
    readOnly_ = local_->ReadOnly;
    CipherId = local_->Password.CipherId;
    PageSize = local_->PageSize;
    ExtentPages = local_->ExtentPages;
    MaxConnections = local_->MaxConnections;
}

void TKVXDatabase::Open() {
    if (Connected()) return;
    CheckDatabaseName();
    CheckSession(true);
    // A shared connection is taken as it is: no file check, no repair and no settings taken back.
    // sharedConnection_ tells Close to let go of it without disconnecting.
    if (HandleShared) {
        if (std::shared_ptr<TKVXLocalSession> shared = session_->FindSharedConnection(databaseName_, this)) {
            local_ = std::move(shared);
            sharedConnection_ = true;
            return;
        }
    }
    // The built-in repair opens this same component again while this lock is held, so the
    // session's lock must admit the same thread twice.
    SessionLock lock(*session_);
    if (!Temporary && !PathExists(databaseFileName_))
        fw::DatabaseErrorFmt(kvxtext::DatabaseFileMissing, {databaseFileName_}, this);
    // Goes round again only after a wrong password and a new answer; success, a refusal or another
    // error ends it. The failed session is dropped before asking, so the component is closed while
    // the handler runs.
    for (;;) {
        try {
            ConnectWithRepair();
            break;
        } catch (const EKVXException& e) {
            DropLocalSession();
            if (e.NativeError == kKVXErrWrongPassword && AskPassword()) continue;
            RethrowNamingFile();
        } catch (...) {
            DropLocalSession();
            throw;
        }
    }
    TakeBackSettings();
}

// ---- close ----------------------------------------------------------------------------------

void TKVXDatabase::AttachDataSet(TKVXDatabaseClient* dataSet) {
    if (std::find(dataSets_.begin(), dataSets_.end(), dataSet) == dataSets_.end()) dataSets_.push_back(dataSet);
}

// Compares pointers without touching the object, and does nothing for a dataset that is not
// listed, so it may follow a close that already detached.
void TKVXDatabase::DetachDataSet(TKVXDatabaseClient* dataSet) {
    dataSets_.erase(std::remove(dataSets_.begin(), dataSets_.end(), dataSet), dataSets_.end());
}

void TKVXDatabase::CloseDataSets() {
    // Queries first: closing one may close others, so the scan starts again after each.
    for (;;) {
        auto query = std::find_if(dataSets_.begin(), dataSets_.end(), [](TKVXDatabaseClient* d) { return d->IsQuery(); });
        if (query == dataSets_.end()) break;
        TKVXDatabaseClient* client = *query;
        client->CloseAndUnprepare();
        DetachDataSet(client);  // a query that did not detach itself is not closed twice
    }
    // Taking the last one and detaching it here makes the list shorter at each round, even if the
    // client's close did not detach it.
    while (!dataSets_.empty()) {
        TKVXDatabaseClient* client = dataSets_.back();
        client->CloseDataSet();
        DetachDataSet(client);
    }
}

void TKVXDatabase::Close() {
    if (!local_) return;
    // An error from a dataset leaves before local_ is touched, so the database stays connected and
    // Close can be called again.
    CloseDataSets();
    // Plans parked by ended queries hold closed cursors and result tables of connections.
    TKVXParkedPlan::DropAll();
    if (sharedConnection_) {
        sharedConnection_ = false;
        local_.reset();
    } else {
        std::shared_ptr<TKVXLocalSession> local = std::move(local_);
        local_.reset();
        // Other holders, such as a database that took this connection as shared, keep it open. An
        // error here reaches the caller, but the component is closed by then.
        if (local.use_count() == 1) local->SetConnected(false);
    }
    RefCount = 0;
}

// ---- create and delete ----------------------------------------------------------------------

void TKVXDatabase::CreateDatabase() {
    CheckDatabaseName();
    CheckSession(true);
    if (Connected()) fw::DatabaseError(kvxtext::DatabaseOpen, this);
    SessionLock lock(*session_);
    // Held in a local variable, so the component is still closed afterwards; CopyInto therefore
    // calls Open after creating its destination.
    std::shared_ptr<TKVXLocalSession> local = MakeLocalSession();
    if (!local) fw::DatabaseError(kvxtext::CannotCreateDatabase, this);
    local->CreateDatabase();
}

void TKVXDatabase::DeleteDatabase() {
    CheckDatabaseName();
    CheckSession(true);
    if (Connected()) fw::DatabaseError(kvxtext::DatabaseOpen, this);
    std::remove(databaseFileName_.c_str());
}

// ---- tables ---------------------------------------------------------------------------------

void TKVXDatabase::GetTableNames(std::vector<std::string>& names) {
    const bool wasConnected = Connected();
    try {
        if (!wasConnected) Open();
        std::vector<std::string> found;
        local_->GetTableNames(found);
        // Assigned only once the whole list is read: on an error, which is swallowed, the caller's
        // names stay as they were. CopyInto asks the local session directly because it must see
        // that error.
        names = std::move(found);
    } catch (...) {
    }
    if (!wasConnected) {
        try {
            Close();
        } catch (...) {
        }
    }
}

// Opens a closed database and leaves it open, unlike GetTableNames, which restores the closed
// state.
bool TKVXDatabase::TableExists(const std::string& tableName) {
    if (!Connected()) Open();
    return local_->TableExists(tableName);
}

// ---- transactions ---------------------------------------------------------------------------

void TKVXDatabase::StartTransaction() {
    if (!Connected()) fw::DatabaseError(kvxtext::DatabaseClosed, this);
    // Transactions do not nest: a second start raises and leaves the running one as it is.
    if (local_->InTransaction) fw::DatabaseError(kvxtext::AlreadyInTransaction);
    local_->StartTransaction();
}

void TKVXDatabase::Commit(bool forceFlush) {
    if (!Connected()) fw::DatabaseError(kvxtext::DatabaseClosed, this);
    local_->Commit(forceFlush);
}

void TKVXDatabase::Rollback() {
    if (!Connected()) fw::DatabaseError(kvxtext::DatabaseClosed, this);
    local_->Rollback();
}

bool TKVXDatabase::InTransaction() const { return local_ && local_->InTransaction; }

// The checks for a name, a session and a closed component are made by RepairInPlace, so an
// installed repairer must make its own. From RepairInPlace, true with a log that is not empty
// means the file was replaced and the old one kept as a backup.
bool TKVXDatabase::RepairDatabase(std::string& log) {
    if (Repairer()) return Repairer()(*this, log);
    return RepairInPlace(log);
}
