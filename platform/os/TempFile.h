#pragma once
// A temporary file that never outlives its process: made with mkostemp in the process's
// temporary folder and unlinked at once, so the system reclaims it when the descriptor closes,
// whether the process ends normally, throws or is killed. Only the descriptor is used after
// creation; the name is kept for messages.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace os {

class TempFile {
public:
    TempFile() = default;
    ~TempFile();  // closes, never throws
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;

    // Creates an empty file named `prefix` and six random characters in
    // ProcessState::Current().TempDir(), opened for reading and writing with close-on-exec, and
    // removes its name. Raises OsError (File.h) when the folder refuses.
    static TempFile Create(const std::string& prefix = "KVX");

    bool IsOpen() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    // The name the file had before it was unlinked.
    const std::string& Name() const { return name_; }

    // Reads up to `count` bytes at `position`; fewer only at the end of the file. Returns the
    // bytes read, or -1 with errno set.
    int64_t ReadAt(int64_t position, void* buffer, size_t count) const;
    // Writes all `count` bytes at `position` (a gap before it reads as zeros). Returns the bytes
    // written, fewer only when the system refused the rest (errno set), or -1.
    int64_t WriteAt(int64_t position, const void* buffer, size_t count);
    // Lengthens with zeros or shortens; false with errno set when refused.
    bool Truncate(int64_t size);
    // The size in bytes, or -1 with errno set.
    int64_t Size() const;

    // Closes the descriptor (the file goes with it); raises nothing.
    void Close() noexcept;

private:
    TempFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    int fd_ = -1;
    std::string name_;
};

} // namespace os
