/*
 * Provides scratch storage through a descriptor whose name has left the folder before the caller
 * receives it, so the system frees the space once the descriptor is closed. Create works in the
 * temporary folder of the current ProcessState, which must exist by then. A TempFile owns its
 * descriptor, moves hand it over, and an fd_ of -1 marks an object without a file. Creation fails
 * by throwing OsError, while reads, writes and size calls report failure through their result and
 * errno.
 */
#include "platform/os/TempFile.h"

#include "platform/os/File.h"
#include "platform/os/ProcessState.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace os {

TempFile::~TempFile() { Close(); }

// The source is left with -1, so its destructor closes nothing and the descriptor has one owner.
TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        // Releases the file held so far, which would otherwise leak. The self test above keeps a
        // self-move from closing its own file.
        Close();
        fd_ = std::exchange(other.fd_, -1);
        name_ = std::move(other.name_);
    }
    return *this;
}

TempFile TempFile::Create(const std::string& prefix) {
    std::string dir = ProcessState::Current().TempDir();
    if (dir.empty()) dir = "/tmp";
    std::string path = dir;
    if (path.back() != '/') path += '/';
    path += prefix;
    path += "XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    // mkostemp writes the chosen letters over the six X's in place, so it needs a writable,
    // terminated buffer.
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw OsError("create temporary file", path, errno);
    std::string made(name.data());
    // Remove the name at once: from here on nothing but the descriptor keeps the file alive.
    if (unlink(made.c_str()) != 0) {
        // Saved first because close and the second unlink may overwrite errno.
        int error = errno;
        ::close(fd);
        unlink(made.c_str());
        throw OsError("unlink temporary file", made, error);
    }
    return TempFile(fd, std::move(made));
}

int64_t TempFile::ReadAt(int64_t position, void* buffer, size_t count) const {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    if (position < 0) {
        errno = EINVAL;
        return -1;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        // pread takes an explicit position and leaves the descriptor's own offset alone, so calls
        // don't depend on an earlier seek.
        ssize_t n = pread(fd_, out + done, count - done, static_cast<off_t>(position + static_cast<int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes already read outrank the error: if 4096 of 8192 arrive before a failure, the
            // result is 4096. Callers must compare the result with count.
            return done ? static_cast<int64_t>(done) : -1;
        }
        // End of file gives a short count, or 0 when position is at or past the end.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

int64_t TempFile::WriteAt(int64_t position, const void* buffer, size_t count) {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    if (position < 0) {
        errno = EINVAL;
        return -1;
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n = pwrite(fd_, in + done, count - done, static_cast<off_t>(position + static_cast<int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR) continue;
            // As in ReadAt, a partial write returns its byte count, so a result below count means
            // the data isn't all stored.
            return done ? static_cast<int64_t>(done) : -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

bool TempFile::Truncate(int64_t size) {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    if (size < 0) {
        errno = EINVAL;
        return false;
    }
    // Retries when a signal interrupts the call. A larger size extends the file with zero bytes.
    while (ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

int64_t TempFile::Size() const {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    struct stat st {};
    if (fstat(fd_, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

void TempFile::Close() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        // Makes a second Close harmless; without it the number could by then belong to another
        // open file.
        fd_ = -1;
    }
}

} // namespace os
