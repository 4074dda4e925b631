#pragma once
// The database component: the way a window reaches one database file. It holds one engine
// connection (a local session) while connected, is registered with a named session, and is
// found by the datasets of that session through its DatabaseName. It opens, closes, creates and
// deletes the file, runs the connection's transactions, lists the tables, asks for the password
// of an encrypted file, and offers to repair a file that was not closed correctly.
//
// Invariants:
// - Connected exactly while it holds a local session.
// - A failed open leaves the component disconnected, with no session of its own left registered
//   with the file.
// - The engine connection is reference-counted: a component that shares another's connection
//   (HandleShared) keeps it alive, and the connection leaves the file only with its last user.
// - Questions and notices reach the desktop only through the window services, and never in
//   silent mode.
#include "platform/fw/Classes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TKVXLocalSession;
class TKVXSession;
class TKVXStatementCache;

constexpr int32_t kKVXErrWrongPassword = 30445;
constexpr int32_t kKVXErrConvertDatabase = 20238;
// Repair and compact refused because another connection of this program (another window's
// database component) has the file open. Another process that has it open refuses them with
// kKVXErrFileInUse (20294) of the disk engine; both are EKVXException, and the file is unchanged.
constexpr int32_t kKVXErrFileInUseHere = 20295;

// A dataset attached to a database component, as the component sees it.
class TKVXDatabaseClient {
public:
    virtual ~TKVXDatabaseClient() = default;
    // A query closes and unprepares itself first when the component closes its datasets.
    virtual bool IsQuery() const = 0;
    virtual void CloseAndUnprepare() = 0;
    // Closes the dataset; closing detaches it from the component.
    virtual void CloseDataSet() = 0;
};

class TKVXDatabase : public fw::TComponent {
public:
    using TNotifyEvent = std::function<void(fw::TObject* sender)>;
    using TPasswordEvent = std::function<void(fw::TObject* sender, bool& doContinue)>;
    using TProgressEvent = std::function<void(fw::TObject* sender, int32_t percentDone, bool& doContinue)>;
    using TNeedRepairEvent = std::function<void(fw::TObject* sender, bool& doRepair)>;
    // A repair put in place of the built-in one (Open's repair step and RepairDatabase use it
    // when set); false and a log of what went wrong when it could not.
    using TRepairer = std::function<bool(TKVXDatabase& database, std::string& log)>;

    // Registers with the owner when it is a session, else with the default session.
    explicit TKVXDatabase(fw::TComponent* owner = nullptr);
    ~TKVXDatabase() override;

    // ---- published properties ----------------------------------------------------------------
    bool Connected() const;
    void SetConnected(bool value);
    // "4.81 " (the engine version with two decimals, then one blank).
    std::string CurrentVersion() const;
    const std::string& DatabaseFileName() const { return databaseFileName_; }
    void SetDatabaseFileName(const std::string& value);
    const std::string& DatabaseName() const { return databaseName_; }
    void SetDatabaseName(const std::string& value);
    bool Exclusive = false;
    std::string Password;
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value) { readOnly_ = value; }
    bool HandleShared = false;
    bool KeepConnection() const { return keepConnection_; }
    void SetKeepConnection(bool value);
    int32_t MaxConnections = 500;
    bool MultiUser = false;
    const std::string& SessionName() const { return sessionName_; }
    void SetSessionName(const std::string& value);
    bool SilentMode = false;
    bool DisableTempFiles = false;

    TPasswordEvent OnPassword;
    TNotifyEvent BeforeRepair, AfterRepair, BeforeCompact, AfterCompact;
    TProgressEvent OnRepairProgress, OnCompactProgress;
    TNotifyEvent BeforeChangePassword, AfterChangePassword;
    TProgressEvent OnChangePasswordProgress;
    TNeedRepairEvent OnNeedRepair;
    TNotifyEvent BeforeChangeDatabaseSettings, AfterChangeDatabaseSettings;
    TProgressEvent OnChangeDatabaseSettingsProgress;

    // Storage settings of a file this component creates; after an open, the file's.
    int32_t PageSize = 4096;
    int32_t ExtentPages = 8;
    uint8_t CipherId = 0;

    // ---- operations --------------------------------------------------------------------------
    void Open();
    void Close();
    void CreateDatabase();
    void DeleteDatabase();
    // Connects for the call when disconnected; any failure leaves the list as it was.
    void GetTableNames(std::vector<std::string>& names);
    // Connects when disconnected (and stays connected).
    bool TableExists(const std::string& tableName);
    void StartTransaction();
    void Commit(bool forceFlush);
    void Rollback();
    bool InTransaction() const;
    void CloseDataSets();
    // ---- repair and compact: copy the file table by table into "<file>.tmp", which then
    // takes the old file's name atomically. The component must be disconnected ("Cannot perform
    // this operation on an open database"); the source is held open exclusively until the swap,
    // and the copy takes the source's own stored cipher, password, page size, extent and
    // connection limit.
    //
    // Repairs the file in place (through the installed repairer when one is set); the log gets
    // every problem met. True when the repaired file replaced the old one; while the log holds
    // problems the old file stays beside it as a backup (LastBackupFile). False (with a log, at
    // least "Unknown error") leaves the file as it was. Failures outside the table loop raise.
    bool RepairDatabase(std::string& log);
    // Compacts the file in place; any failure raises (30449, 20199, 30456 "Operation
    // CompactDatabase failed: ...", or the underlying error) and leaves the file as it was.
    bool CompactDatabase();
    // The copy routine both share: every table of this file into a new file made with the given
    // settings. With repair, tables that fail are logged and skipped; without, they raise. True
    // with repair when the loop completed; otherwise only when the log stayed empty.
    bool CopyDatabaseFile(const std::string& destinationFile, std::string& log, const TNotifyEvent& before,
                          const TProgressEvent& progress, const TNotifyEvent& after, int32_t maxConnections,
                          int32_t extentPages, int32_t pageSize, uint8_t cipherId, const std::string& password,
                          bool repair);
    // Opens the file, cuts the unused pages off its end and closes it (disk files only).
    void TrimDatabaseFile();
    // Where the last repair that replaced the file with problems kept the old one; empty otherwise.
    const std::string& LastBackupFile() const { return lastBackupFile_; }

    // ---- state for the sessions and datasets -------------------------------------------------
    TKVXLocalSession* LocalSession() const { return local_.get(); }
    std::shared_ptr<TKVXLocalSession> SharedLocalSession() const { return local_; }
    TKVXSession* Session() const { return session_; }
    bool Temporary = false;
    int32_t RefCount = 0;
    bool SharedConnection() const { return sharedConnection_; }
    void AttachDataSet(TKVXDatabaseClient* dataSet);
    void DetachDataSet(TKVXDatabaseClient* dataSet);
    int32_t DataSetCount() const { return static_cast<int32_t>(dataSets_.size()); }

    // Finds the session named SessionName (20002 when none), moves to it when it differs and,
    // when asked, activates it.
    void CheckSession(bool activate);
    // Moves the registration to another session (no activation).
    void MoveToSession(TKVXSession* session);
    // Its session is going: closes, forgets the session's name and registers with the default
    // session (with none when the default session itself goes).
    void SessionRemoved(bool defaultSessionGoes);

    // The repair used instead of the built-in one when set (empty by default).
    static TRepairer& Repairer();
    // Who to contact when a conversion fails (a setting of the installation).
    static std::string& SupportContact();

    std::string ClassName() const override { return "TKVXDatabase"; }

    // The tokens and parsed statements of the SQL texts its queries ran lately: a new query over
    // a text run before (the program's way: a query object per call) is not scanned, and where
    // the statement allows it not parsed, again.
    TKVXStatementCache& StatementCache() { return *statementCache_; }

protected:
    void Loaded() override;

private:
    void CheckDatabaseName();
    std::shared_ptr<TKVXLocalSession> MakeLocalSession() const;
    void ConnectWithRepair();
    bool AskPassword();
    bool AskRepair();
    bool OldFormatNotice();
    void DropLocalSession() noexcept;
    void TakeBackSettings();
    [[noreturn]] void RethrowNamingFile();

    struct TCopyRequest;
    bool CopyInto(const TCopyRequest& request, std::string& log);
    bool RepairInPlace(std::string& log);
    void ReplaceWithCopy(const std::string& copyFile, bool keepBackup, const char* operation);

    std::shared_ptr<TKVXLocalSession> local_;
    TKVXSession* session_ = nullptr;
    std::vector<TKVXDatabaseClient*> dataSets_;
    std::string databaseFileName_;
    std::string databaseName_;
    std::string sessionName_;
    bool readOnly_ = false;
    bool keepConnection_ = true;
    bool sharedConnection_ = false;
    bool noQuestions_ = false;
    bool loadedConnected_ = false;
    std::string lastBackupFile_;
    std::unique_ptr<TKVXStatementCache> statementCache_;
};
