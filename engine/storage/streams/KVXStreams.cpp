/*
 * Implements byte streams over a memory block, over a file, and over a hybrid that starts in
 * memory and moves to a temporary file once it grows past a threshold. The base class builds size
 * queries and block-wise copying on the virtual Read, Write and Seek, so a copy works between
 * different kinds of stream. Each memory or file stream keeps its own position, which a refused
 * seek leaves unchanged and which may lie past the end. Transfers report trouble as a short count,
 * and the copy loops and the exact-transfer helpers turn that into an exception.
 */
#include "engine/storage/streams/KVXStreams.h"

#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXMemory.h"
#include "platform/os/File.h"
#include "platform/os/ProcessState.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The arguments go in the order of the text: position before the transfer, stream size, bytes
// asked for, bytes moved.
const char* const kReadMessage =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
const char* const kWriteMessage =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";

// The target of a seek, or -1 when the origin is unknown or the sum overflows.
int64_t SeekTarget(int64_t offset, TSeekOrigin origin, int64_t position, int64_t size) {
    int64_t base;
    switch (origin) {
    case soBeginning: base = 0; break;
    case soCurrent: base = position; break;
    case soEnd: base = size; break;
    default: return -1;
    }
    int64_t target;
    // A negative sum is returned as it stands: soEnd with offset -200 on 100 bytes gives -100.
    // Callers take any negative result as a refusal and keep their position.
    if (__builtin_add_overflow(base, offset, &target)) return -1;
    return target;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TKVXStream

TKVXStream::TKVXStream() = default;
TKVXStream::~TKVXStream() = default;

// Finds the size by seeking to the end and back, so it moves the position for a moment. A class
// that can tell its size directly overrides this.
int64_t TKVXStream::GetSize() {
    int64_t position = Seek(0, soCurrent);
    int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

int32_t TKVXStream::Seek32(int32_t offset, TSeekOrigin origin) {
    return static_cast<int32_t>(Seek(static_cast<int64_t>(offset), origin));
}

// Read, Write and Seek do not take this lock themselves. Threads that share a stream must hold it
// around the whole seek and transfer, because the position is shared state.
void TKVXStream::Lock() { lock_.lock(); }
void TKVXStream::Unlock() { lock_.unlock(); }

// The handler runs synchronously inside the copy loops, when both streams stand mid-copy, so it
// must not move their positions.
void TKVXStream::DoProgress(double percent) {
    if (OnProgress) OnProgress(*this, percent);
}

void TKVXStream::SaveToStream(TKVXStream& dest) {
    // With a block size of zero every round would move nothing and the loop below would never end.
    if (BlockSize <= 0) RaiseKVX(10418, "Stream block size = 0 is not allowed");
    int64_t ownPosition = Position();
    int64_t destPosition = dest.Position();
    // The whole stream is copied from its start wherever it stood, while the destination is
    // written from its current position on.
    SetPosition(0);
    DoProgress(0);
    KVXBlock buffer = MakeKVXBlock(BlockSize, false);
    int64_t size = GetSize();
    int64_t copied = 0;
    while (copied < size) {
        // The last block is cut to what remains: 10 bytes with a block size of 4 go as 4, 4 and 2,
        // reporting 40, 80 and 100 percent.
        int32_t n = static_cast<int32_t>(std::min<int64_t>(BlockSize, size - copied));
        int64_t before = Position();
        int32_t got = Read(buffer.get(), n);
        if (got != n) RaiseKVX(10146, kReadMessage, {before, GetSize(), n, got});
        before = dest.Position();
        int32_t put = dest.Write(buffer.get(), n);
        if (put != n) RaiseKVX(10147, kWriteMessage, {before, dest.GetSize(), n, put});
        copied += n;
        DoProgress(static_cast<double>(copied) / static_cast<double>(size) * 100.0);
    }
    buffer.reset();
    // Both positions are put back, so the destination stands at the start of the copied bytes, not
    // after them. This happens only on success; an exception leaves both where the copy stopped.
    SetPosition(ownPosition);
    dest.SetPosition(destPosition);
    // An empty stream never enters the loop, so this call is what reports its completion.
    DoProgress(100);
}

void TKVXStream::LoadFromStream(TKVXStream& source) { LoadFromStreamRange(source, source.GetSize(), 0); }

void TKVXStream::LoadFromStreamRange(TKVXStream& source, int64_t count, int64_t offset) {
    if (BlockSize <= 0) RaiseKVX(10419, "Stream block size = 0 is not allowed");
    int64_t sourcePosition = source.Position();
    int64_t ownPosition = Position();
    source.SetPosition(offset);
    // A range that does not start inside the source (a negative offset) is a short read.
    if (source.Position() != offset)
        RaiseKVX(10148, kReadMessage, {source.Position(), source.GetSize(), count, static_cast<int64_t>(0)});
    // The old content goes only after the offset check has passed. From here on, a failed read or
    // write leaves the stream holding just what was copied so far.
    SetSize(0);
    SetPosition(0);
    DoProgress(0);
    KVXBlock buffer = MakeKVXBlock(BlockSize, false);
    // A count of zero or less makes the range empty, and the stream ends up with no content. A
    // range that runs past the end of the source fails as a short read.
    int64_t end = count > 0 ? offset + count : offset;
    while (source.Position() < end) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(BlockSize, end - source.Position()));
        int64_t before = source.Position();
        int32_t got = source.Read(buffer.get(), n);
        if (got != n) RaiseKVX(10148, kReadMessage, {before, source.GetSize(), n, got});
        before = Position();
        int32_t put = Write(buffer.get(), n);
        if (put != n) RaiseKVX(10149, kWriteMessage, {before, GetSize(), n, put});
        int64_t sourceSize = source.GetSize();
        // Progress is measured against the whole source, not the range: loading bytes 100 to 150
        // of a 200-byte source reports 75 after its last block.
        if (sourceSize > 0)
            DoProgress(static_cast<double>(source.Position()) / static_cast<double>(sourceSize) * 100.0);
    }
    buffer.reset();
    source.SetPosition(sourcePosition);
    // The old position may now lie past the new end. The streams here accept that, and reads there
    // return 0.
    SetPosition(ownPosition);
    DoProgress(100);
}

// ---------------------------------------------------------------------------------------------
// TKVXMemoryStream

TKVXMemoryStream::TKVXMemoryStream(void* block) {
    if (block) {
        // The stream takes ownership of the block and asks the engine's memory manager for its
        // size. The block must therefore come from that manager, which also frees it in the
        // destructor.
        size_ = EngineMemoryManager().BlockSize(block);
        buffer_ = static_cast<uint8_t*>(block);
    }
}

TKVXMemoryStream::~TKVXMemoryStream() {
    if (buffer_) EngineMemoryManager().FreeNoThrow(buffer_);
}

void TKVXMemoryStream::SetSize(int64_t newSize) {
    if (newSize > std::numeric_limits<int32_t>::max())
        RaiseKVX(30015, "GetMem error: %s", {"Invalid block size"});
    if (newSize <= 0) {
        EngineMemoryManager().FreeAndNilMem(buffer_);
        size_ = 0;
    } else if (newSize != size_) {
        // Added bytes are zeroed: whatever the allocator left there must never reach a file.
        EngineMemoryManager().ReallocMem(buffer_, static_cast<int32_t>(newSize), true);
        size_ = static_cast<int32_t>(newSize);
    }
    // Shrinking pulls the position back to the new end; growing leaves it alone.
    if (position_ > size_) position_ = size_;
}

int32_t TKVXMemoryStream::Read(void* buffer, int32_t count) {
    // Seek can leave the position past the end, which reads as end of data and keeps the
    // subtraction below positive.
    if (count < 1 || position_ < 0 || position_ >= size_) return 0;
    int32_t n = static_cast<int32_t>(std::min<int64_t>(count, size_ - position_));
    std::memcpy(buffer, buffer_ + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int32_t TKVXMemoryStream::Write(const void* buffer, int32_t count) {
    if (count < 1 || position_ < 0) return 0;
    // An end past 64 bits is a size no block can have, like any end past 32 bits.
    int64_t end = 0;
    if (__builtin_add_overflow(position_, static_cast<int64_t>(count), &end))
        RaiseKVX(30015, "GetMem error: %s", {"Invalid block size"});
    if (end > size_) GrowForWrite(end);
    std::memcpy(buffer_ + position_, buffer, static_cast<size_t>(count));
    position_ = end;
    return count;
}

void TKVXMemoryStream::GrowForWrite(int64_t end) {
    if (end > std::numeric_limits<int32_t>::max()) RaiseKVX(30015, "GetMem error: %s", {"Invalid block size"});
    // The bytes from the position on are about to be written: zeroing them first would only
    // cost a pass over the whole write.
    EngineMemoryManager().ReallocMem(buffer_, static_cast<int32_t>(end), false);
    // Fills the gap left by a seek past the end. With size 10, position 15 and 5 bytes to write,
    // bytes 10 to 14 are zeroed here and Write fills 15 to 19. This needs the old size_, so it
    // must come before the update.
    if (position_ > size_) std::memset(buffer_ + size_, 0, static_cast<size_t>(position_ - size_));
    size_ = static_cast<int32_t>(end);
}

// Ownership of the block passes to the caller, and the stream is left empty but usable. The size
// is reset too, so a caller that needs it must ask first. The result is null when nothing was
// held.
uint8_t* TKVXMemoryStream::TakeMemory() noexcept {
    uint8_t* taken = buffer_;
    buffer_ = nullptr;
    size_ = 0;
    position_ = 0;
    return taken;
}

int64_t TKVXMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t target = SeekTarget(offset, origin, position_, size_);
    if (target >= 0) position_ = target;
    return position_;
}

// ---------------------------------------------------------------------------------------------
// TKVXFileStream

TKVXFileStream::TKVXFileStream(const std::string& fileName, bool temporary, uint16_t mode)
    : fileName_(fileName), mode_(mode), temporary_(temporary) {
    BlockSize = kDefaultBlockSize;
    if (mode == fmCreate) {
        // A temporary file is open to its owner only; for others the process umask narrows the
        // permissions.
        handle_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, temporary ? 0600 : 0666);
        if (handle_ < 0) RaiseKVX(10104, "Cannot create file. FileName = %s", {fileName});
        // A temporary file goes as soon as its handle closes, also when the process dies.
        if (temporary) ::unlink(fileName.c_str());
    } else {
        int flags = O_CLOEXEC;
        // Only the two low bits choose the access; other bits of the mode have no effect on how
        // the file is opened.
        switch (mode & 3) {
        case fmOpenWrite: flags |= O_WRONLY; break;
        case fmOpenReadWrite: flags |= O_RDWR; break;
        default: flags |= O_RDONLY; break;
        }
        handle_ = ::open(fileName.c_str(), flags);
        if (handle_ < 0)
            RaiseKVX(10105, "Cannot open file. FileName = %s, Mode = %d", {fileName, static_cast<int>(mode)});
    }
}

// The name is read from `file` before it is moved from, which relies on fileName_ being declared
// ahead of temp_, as members are initialised in declaration order.
TKVXFileStream::TKVXFileStream(os::TempFile file)
    : fileName_(file.Name()), mode_(fmCreate), temporary_(true), temp_(std::move(file)) {
    BlockSize = kDefaultBlockSize;
    // The descriptor is borrowed: temp_ still owns it and must be the one to close it.
    handle_ = temp_.Descriptor();
}

TKVXFileStream::~TKVXFileStream() {
    // When temp_ is open, handle_ is the same descriptor, so only one branch may close it. A
    // second close could hit a descriptor opened elsewhere in the meantime.
    if (temp_.IsOpen()) {
        temp_.Close();
    } else if (handle_ >= 0) {
        ::close(handle_);
    }
    handle_ = -1;
}

int64_t TKVXFileStream::GetSize() {
    struct stat st {};
    if (handle_ < 0 || fstat(handle_, &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

void TKVXFileStream::SetSize(int64_t newSize) {
    // A negative size is an error here, whereas the memory stream treats it as empty.
    if (newSize < 0) throw os::OsError("set end of file", fileName_, EINVAL);
    while (ftruncate(handle_, static_cast<off_t>(newSize)) != 0) {
        if (errno != EINTR) throw os::OsError("set end of file", fileName_, errno);
    }
    if (newSize < position_) position_ = newSize;
}

int32_t TKVXFileStream::Read(void* buffer, int32_t count) {
    if (count < 1 || handle_ < 0 || position_ < 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        // pread takes the offset explicitly, so position_ alone decides where the transfer happens
        // and the descriptor's own offset is not used. It may return less than asked, hence the
        // loop.
        ssize_t n = pread(handle_, out + done, static_cast<size_t>(count - done), static_cast<off_t>(position_ + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // An error ends the loop with the bytes read so far, so the caller sees a short count
            // rather than an exception.
            break;
        }
        if (n == 0) break;
        done += static_cast<int32_t>(n);
    }
    position_ += done;
    return done;
}

int32_t TKVXFileStream::Write(const void* buffer, int32_t count) {
    if (count < 1 || handle_ < 0 || position_ < 0) return 0;
    if (position_ > std::numeric_limits<int64_t>::max() - count) return 0; // no file ends past 64 bits
    const auto* in = static_cast<const uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        // Writing past the end extends the file, and the skipped range reads back as zeros,
        // matching the memory stream.
        ssize_t n = pwrite(handle_, in + done, static_cast<size_t>(count - done), static_cast<off_t>(position_ + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        done += static_cast<int32_t>(n);
    }
    position_ += done;
    return done;
}

int64_t TKVXFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    // The size matters only for soEnd, so other seeks are spared the system call.
    int64_t size = origin == soEnd ? GetSize() : 0;
    int64_t target = SeekTarget(offset, origin, position_, size);
    if (target >= 0) position_ = target;
    return position_;
}

// ---------------------------------------------------------------------------------------------
// TKVXTemporaryStream

TKVXTemporaryStream::TKVXTemporaryStream(bool keepInMemory)
    : memory_(std::make_unique<TKVXMemoryStream>()), keepInMemory_(keepInMemory) {
    BlockSize = kDefaultBlockSize;
}

TKVXTemporaryStream::~TKVXTemporaryStream() = default;

TKVXStream& TKVXTemporaryStream::Current() {
    // Exactly one of memory_ and file_ exists at a time, and inMemory_ tells which. The change
    // goes one way, from memory to file.
    if (inMemory_) return *memory_;
    return *file_;
}

int64_t TKVXTemporaryStream::GetSize() { return Current().GetSize(); }
void TKVXTemporaryStream::SetSize(int64_t newSize) { Current().SetSize(newSize); }
int32_t TKVXTemporaryStream::Read(void* buffer, int32_t count) { return Current().Read(buffer, count); }
int64_t TKVXTemporaryStream::Seek(int64_t offset, TSeekOrigin origin) { return Current().Seek(offset, origin); }

int32_t TKVXTemporaryStream::Write(const void* buffer, int32_t count) {
    // An end past 64 bits is refused as a size before anything moves to a file.
    if (count > 0 && Position() > std::numeric_limits<int64_t>::max() - count)
        RaiseKVX(30015, "GetMem error: %s", {"Invalid block size"});
    if (inMemory_ && !keepInMemory_ && count > 0) {
        // The content moves when the bytes held plus those written would pass the threshold,
        // and also when a write far past the end would make the buffer that large.
        int64_t size = memory_->GetSize();
        int64_t position = memory_->Position();
        // The first sum counts overwritten bytes too. If the threshold were 100, writing 20 bytes
        // at position 0 of 90 held bytes would move the content, although the size would stay 90.
        // The overflow check above keeps the second sum in range.
        if (size + count > kThreshold || position + count > kThreshold) MoveToFile();
    }
    return Current().Write(buffer, count);
}

void TKVXTemporaryStream::MoveToFile() {
    os::TempFile temp;
    try {
        temp = os::TempFile::Create("KVX");
    } catch (const os::OsError& e) {
        RaiseKVX(10104, "Cannot create file. FileName = %s", {e.Path()});
    }
    std::string name = temp.Name();
    auto file = std::make_unique<TKVXFileStream>(std::move(temp));
    // The members change only after the copy has succeeded, so an exception up to here leaves the
    // content in memory. Loading also puts memory_ back at its old position, which the next line
    // carries over to the file.
    file->LoadFromStream(*memory_);
    file->SetPosition(memory_->Position());
    fileName_ = name;
    file_ = std::move(file);
    memory_.reset();
    inMemory_ = false;
}

// ---------------------------------------------------------------------------------------------
// Exact transfers

void StreamReadExact(void* buffer, int32_t count, TKVXStream& stream, int32_t nativeCode) {
    int64_t before = stream.Position();
    // A count of zero succeeds without touching the stream, while a negative count fails because
    // nothing is moved.
    int32_t got = count > 0 ? stream.Read(buffer, count) : 0;
    if (got != count) RaiseKVX(nativeCode, kReadMessage, {before, stream.GetSize(), count, got});
}

void StreamWriteExact(const void* buffer, int32_t count, TKVXStream& stream, int32_t nativeCode) {
    int64_t before = stream.Position();
    int32_t put = count > 0 ? stream.Write(buffer, count) : 0;
    if (put != count) RaiseKVX(nativeCode, kWriteMessage, {before, stream.GetSize(), count, put});
}

void StreamSetPositionExact(TKVXStream& stream, int32_t nativeCode, int64_t position) {
    int64_t before = stream.Position();
    stream.SetPosition(position);
    // Seek refuses a negative target silently, so comparing the position afterwards is the only
    // way to notice.
    if (stream.Position() != position)
        RaiseKVX(nativeCode, "Cannot set stream position to %d. Position = %d, Size = %d",
                 {position, before, stream.GetSize()});
}

// The name is reserved by creating the file, which stays on disk, empty and closed. Removing it is
// up to the caller.
std::string TempFileName() {
    std::string dir = os::ProcessState::Current().TempDir();
    if (dir.empty()) dir = "/tmp";
    std::string path = dir;
    if (path.back() != '/') path += '/';
    path += "KVXXXXXXX";  // "KVX" and the six characters that mkostemp replaces
    // mkostemp rewrites the template in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw os::OsError("create temporary file", path, errno);
    ::close(fd);
    return std::string(name.data());
}
