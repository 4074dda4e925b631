#pragma once
// The tables' locks files that one commit of a session opens, kept for the rest of that commit.
//
// A commit turns the session's change locks into post locks, writes, and gives the change and post
// locks back; a table that no open cursor lends its locks file to has its locks file opened for
// each of these steps (three reads of the file each time). From the change lock on, the session
// holds a byte of each such table until its locks go at the end of the commit, and while anyone
// holds a byte of a table, nobody can take its exclusive lock, which dropping the table needs: so
// its locks file stays where it was opened, and the one opened for the first step serves the
// others. What is kept goes with the scope, at the end of the commit.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class TKVXDatabaseTableLockManager;
class TKVXTableLocksFile;

class TKVXCommitLocksFiles {
public:
    // Opens the scope on this thread for the manager's commit; a scope already open on the thread
    // (another database's commit) is set aside until this one ends.
    explicit TKVXCommitLocksFiles(const TKVXDatabaseTableLockManager& manager);
    ~TKVXCommitLocksFiles();
    TKVXCommitLocksFiles(const TKVXCommitLocksFiles&) = delete;
    TKVXCommitLocksFiles& operator=(const TKVXCommitLocksFiles&) = delete;

    // The thread's scope for the manager, if one is open.
    static TKVXCommitLocksFiles* For(const TKVXDatabaseTableLockManager& manager);
    // The locks file kept for the table (by its first page), or none.
    TKVXTableLocksFile* Find(int32_t table) const;
    // Keeps a locks file opened in the scope for the rest of it.
    TKVXTableLocksFile& Keep(int32_t table, std::unique_ptr<TKVXTableLocksFile> file);

    // Test-only: true opens a table's locks file again at every step of a commit.
    static inline bool OpenAtEveryStep = false;

private:
    const TKVXDatabaseTableLockManager* manager_;
    TKVXCommitLocksFiles* outer_;
    std::vector<std::pair<int32_t, std::unique_ptr<TKVXTableLocksFile>>> files_;
};
