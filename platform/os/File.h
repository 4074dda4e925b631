#pragma once
// A file with 64-bit positions, share modes and byte-range locks: what the engine's database
// file stands on.
//
// Share modes. Windows refuses an open whose access another open does not share, or that does
// not share the access of another open. Here every open marks what it does and what it refuses
// with shared OFD locks on bytes of a reserved range far beyond any data (kShareLockBase), and
// then looks for an opposite mark held by another open (F_OFD_GETLK). Of two conflicting opens
// racing each other at least one sees the other, so two never both succeed. Marks belong to
// the open file description and end with it, like every other lock here. On a file system that
// has no byte-range locks the open goes on without the marks (SharingEnforced() is false).
#include "platform/os/ByteLock.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/uio.h>

namespace os {

// The system's text for an errno value, in English whatever the locale says.
std::string ErrorText(int error);

// A failed file operation: which operation, on which file, and the errno with its text.
class OsError : public std::runtime_error {
public:
    OsError(std::string operation, std::string path, int error);
    // A share-mode refusal: another open of the file does not admit this one.
    static OsError SharingViolation(std::string operation, std::string path);

    const std::string& Operation() const { return operation_; }
    const std::string& Path() const { return path_; }
    // The errno (EBUSY for a sharing violation).
    int Error() const { return error_; }
    // The errno's text, or the sharing violation's.
    const std::string& ErrorMessage() const { return text_; }
    bool IsSharingViolation() const { return sharing_; }

private:
    OsError(std::string operation, std::string path, int error, std::string text, bool sharing);
    std::string operation_;
    std::string path_;
    int error_;
    std::string text_;
    bool sharing_;
};

enum class Access : uint8_t {
    Read = 0,
    ReadWrite = 1,
};

// What an open admits of other opens of the same file, as long as it stays open.
enum class Share : uint8_t {
    None = 0,       // no other open at all
    ReadWrite = 1,  // others may read and write
    Read = 2,       // others may read, not write
};

// Calls this process has made through File, counted for benchmarks and diagnostics (reads and
// writes of any length, lock and unlock calls whatever their outcome). Never reset by File.
struct FileCallCounts {
    int64_t Reads = 0;
    int64_t Writes = 0;
    int64_t Locks = 0;
    int64_t Unlocks = 0;
};
FileCallCounts& FileCalls();

class File {
public:
    File();
    ~File();  // closes, never throws
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;

    // Creates the file, or empties an existing one, for reading and writing with no sharing.
    // An existing file that another open holds is left as it is and the call fails.
    void Create(const std::string& path);
    // Opens an existing file. A share-mode conflict raises OsError with IsSharingViolation().
    void Open(const std::string& path, Access access, Share share);
    // Closes the file; its byte locks and share marks end. Raises when the system reports an
    // error, but the file counts as closed all the same (Linux frees the descriptor anyway).
    void Close();

    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    Access GetAccess() const { return access_; }
    Share GetShare() const { return share_; }
    // False when the file system refused the share-mode marks (the open went on without them).
    bool SharingEnforced() const { return sharingEnforced_; }
    // Device and inode of the open file.
    const FileKey& Key() const { return key_; }
    int Descriptor() const { return fd_; }

    int64_t Size() const;
    // Lengthens (with zeros, sparse where the system can) or shortens the file.
    void SetSize(int64_t size);

    // The current position, used by Read and Write; Seek returns the new position. A seek past
    // the end is allowed, as on every system: a write there lengthens the file.
    int64_t Seek(int64_t position);
    int64_t Position() const;

    // Reads up to `count` bytes at the current position and advances it; returns the bytes
    // read, fewer only at the end of the file. The rest of the buffer is left as it was.
    size_t Read(void* buffer, size_t count);
    // Writes all `count` bytes at the current position and advances it, or raises.
    void Write(const void* buffer, size_t count);

    // The same at a given position, leaving the current position alone.
    size_t ReadAt(int64_t position, void* buffer, size_t count) const;
    void WriteAt(int64_t position, const void* buffer, size_t count);
    // Writes the pieces one after the other from the position, as one write of their bytes
    // laid end to end (one system call for most counts), or raises. A failure may leave any
    // prefix of the bytes written.
    void WriteAtV(int64_t position, const iovec* pieces, size_t count);

    // Makes the data and size durable (fsync).
    void Flush();

    // Byte-range locks (see ByteLock.h): never wait; refused when any other handle or this
    // one holds a byte of the range; an unlock must name exactly a range this handle locked.
    LockResult Lock(int64_t position, int64_t length = 1);
    LockResult Unlock(int64_t position, int64_t length = 1);

private:
    void OpenDescriptor(const std::string& operation, const std::string& path, int flags, Access access,
                        Share share);
    void TakeShareMarks(const std::string& operation);
    void Reset() noexcept;
    [[noreturn]] void Raise(const std::string& operation, int error) const;

    int fd_ = -1;
    std::string path_;
    Access access_ = Access::ReadWrite;
    Share share_ = Share::None;
    bool sharingEnforced_ = false;
    FileKey key_{};
    uint64_t owner_ = 0;
    std::shared_ptr<ByteLockRegistry> registry_;
};

// Writes the pieces one after the other from the position of an open descriptor, as one write
// of their bytes laid end to end (one system call for most counts; EINTR and short writes are
// carried on). Returns 0, or the error number of the failing write (ENOSPC when the system
// wrote nothing); a failure may leave any prefix of the bytes written.
int WriteAllAt(int fd, const iovec* pieces, size_t count, int64_t position);

} // namespace os
