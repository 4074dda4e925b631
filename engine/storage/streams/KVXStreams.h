#pragma once
// The engine's streams: BLOB values, temporary tables, in-memory page stores and serialised
// definitions all move through them. TKVXStream is the abstract base (size, set-size, read,
// write, seek, plus a block size, a progress handler, a modified flag and two block copies);
// the memory, file and temporary streams stand on it, and so does the compressed BLOB stream.
//
// Positions are 64-bit and never negative: a seek whose target lies below 0 is refused (the
// position stays where it was and is returned), so that no later read or write can land before
// the start of a buffer. A position past the end is allowed; a read there returns 0 and a write
// there first fills the gap with zero bytes.
#include "engine/storage/base/KVXEndian.h"
#include "platform/os/TempFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

enum TSeekOrigin : uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TKVXStream {
public:
    static constexpr int32_t kDefaultBlockSize = 102400;

    TKVXStream();
    virtual ~TKVXStream();
    TKVXStream(const TKVXStream&) = delete;
    TKVXStream& operator=(const TKVXStream&) = delete;

    // The operations every stream provides, in their traditional order. The 32-bit forms of
    // set-size and seek are conveniences over the 64-bit ones.
    virtual int64_t GetSize();  // default: seek to the end and back
    void SetSize32(int32_t newSize) { SetSize(static_cast<int64_t>(newSize)); }
    virtual void SetSize(int64_t newSize) = 0;
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    int32_t Seek32(int32_t offset, TSeekOrigin origin);
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    // For callers that share a stream between threads; the engine itself never does.
    virtual void Lock();
    virtual void Unlock();

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t position) { Seek(position, soBeginning); }
    int64_t Size() { return GetSize(); }

    // Bytes each step of a block copy moves.
    int32_t BlockSize = kDefaultBlockSize;
    // Called with the stream and a percentage (0 to 100) during block copies.
    std::function<void(TKVXStream& sender, double percent)> OnProgress;
    // Set by the user of the stream when its content was changed.
    bool Modified = false;

    void DoProgress(double percent);
    // Copies this whole stream to `dest` at dest's position; both positions are kept.
    void SaveToStream(TKVXStream& dest);
    // Replaces this stream's content with the whole of `source`.
    void LoadFromStream(TKVXStream& source);
    // Replaces this stream's content with `count` bytes of `source` from `offset`.
    void LoadFromStreamRange(TKVXStream& source, int64_t count, int64_t offset);

private:
    std::recursive_mutex lock_;
};

// A stream over one block of the engine memory manager, always exactly as long as the content.
class TKVXMemoryStream : public TKVXStream {
public:
    // Empty, or over `block` (a block of the engine memory manager, which the stream then owns)
    // with the block's usable size as its size.
    explicit TKVXMemoryStream(void* block = nullptr);
    ~TKVXMemoryStream() override;

    int64_t GetSize() override { return size_; }
    // 0 or below frees the buffer. Bytes added read as zeros. Above 2,147,483,647 raises.
    void SetSize(int64_t newSize) override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    // The buffer (nil when empty); valid until the next size change.
    uint8_t* Memory() const { return buffer_; }
    // Hands the buffer (an engine block exactly as long as the content, nil when empty) to the
    // caller and leaves the stream empty at position 0.
    uint8_t* TakeMemory() noexcept;

private:
    // The size grows to `end` for a write that fills everything from the position on: only a
    // gap between the old end and the position is zero-filled.
    void GrowForWrite(int64_t end);

    uint8_t* buffer_ = nullptr;
    int32_t size_ = 0;
    int64_t position_ = 0;
};

// A stream over an operating-system file, or over one of the engine's self-deleting
// temporary files.
class TKVXFileStream : public TKVXStream {
public:
    // Creates (or empties) the file for reading and writing.
    static constexpr uint16_t fmCreate = 0xFFFF;
    // Access part of the other open modes.
    static constexpr uint16_t fmOpenRead = 0x0000;
    static constexpr uint16_t fmOpenWrite = 0x0001;
    static constexpr uint16_t fmOpenReadWrite = 0x0002;

    // With fmCreate: creates the file ("Cannot create file. FileName = %s", native 10104); a
    // temporary file loses its name at once and goes when the stream closes. Otherwise opens
    // the existing file with the access bits of `mode` (sharing bits mean nothing here):
    // "Cannot open file. FileName = %s, Mode = %d" (native 10105).
    TKVXFileStream(const std::string& fileName, bool temporary, uint16_t mode);
    // Takes over a temporary file already made.
    explicit TKVXFileStream(os::TempFile file);
    ~TKVXFileStream() override;

    int64_t GetSize() override;
    // Failure raises os::OsError.
    void SetSize(int64_t newSize) override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    int Handle() const { return handle_; }
    const std::string& FileName() const { return fileName_; }
    uint16_t Mode() const { return mode_; }
    bool Temporary() const { return temporary_; }

private:
    int handle_ = -1;
    std::string fileName_;
    uint16_t mode_ = fmCreate;
    bool temporary_ = false;
    os::TempFile temp_;
    int64_t position_ = 0;
};

// Memory while small; moves its content, once, into a self-deleting temporary file (prefix
// "KVX" in the temporary folder) when a write would take it past 1 MiB, unless told to keep
// everything in memory.
class TKVXTemporaryStream : public TKVXStream {
public:
    static constexpr int32_t kThreshold = 1048576;

    explicit TKVXTemporaryStream(bool keepInMemory = false);
    ~TKVXTemporaryStream() override;

    int64_t GetSize() override;
    void SetSize(int64_t newSize) override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    bool InMemory() const { return inMemory_; }
    // The content's buffer while it is in memory (see TKVXMemoryStream::TakeMemory), which leaves
    // the stream empty; nil, with the stream unchanged, once the content is in a file.
    uint8_t* TakeMemory() noexcept { return inMemory_ ? memory_->TakeMemory() : nullptr; }
    bool KeepInMemory() const { return keepInMemory_; }
    // The temporary file's name (already removed from its folder); empty while in memory.
    const std::string& FileName() const { return fileName_; }

private:
    TKVXStream& Current();
    void MoveToFile();

    std::unique_ptr<TKVXMemoryStream> memory_;
    std::unique_ptr<TKVXFileStream> file_;
    std::string fileName_;
    bool inMemory_ = true;
    bool keepInMemory_ = false;
};

// Exact transfers: a short transfer raises EKVXException with the caller's native code and
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
// or "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
// (the position before the transfer, the size after it, the count asked, the count moved).
void StreamReadExact(void* buffer, int32_t count, TKVXStream& stream, int32_t nativeCode);
void StreamWriteExact(const void* buffer, int32_t count, TKVXStream& stream, int32_t nativeCode);

// Exact little-endian transfers of single numbers; a short transfer raises the caller's code.
inline void StreamWriteU8(TKVXStream& s, uint8_t v, int32_t code) { StreamWriteExact(&v, 1, s, code); }
inline void StreamWriteU16(TKVXStream& s, uint16_t v, int32_t code) {
    uint8_t b[2];
    kvxle::PutU16(b, v);
    StreamWriteExact(b, 2, s, code);
}
inline void StreamWriteI32(TKVXStream& s, int32_t v, int32_t code) {
    uint8_t b[4];
    kvxle::PutI32(b, v);
    StreamWriteExact(b, 4, s, code);
}
inline void StreamWriteI64(TKVXStream& s, int64_t v, int32_t code) {
    uint8_t b[8];
    kvxle::PutU64(b, static_cast<uint64_t>(v));
    StreamWriteExact(b, 8, s, code);
}
inline uint8_t StreamReadU8(TKVXStream& s, int32_t code) {
    uint8_t v = 0;
    StreamReadExact(&v, 1, s, code);
    return v;
}
inline uint16_t StreamReadU16(TKVXStream& s, int32_t code) {
    uint8_t b[2];
    StreamReadExact(b, 2, s, code);
    return kvxle::GetU16(b);
}
inline int32_t StreamReadI32(TKVXStream& s, int32_t code) {
    uint8_t b[4];
    StreamReadExact(b, 4, s, code);
    return kvxle::GetI32(b);
}
inline int64_t StreamReadI64(TKVXStream& s, int32_t code) {
    uint8_t b[8];
    StreamReadExact(b, 8, s, code);
    return static_cast<int64_t>(kvxle::GetU64(b));
}
// Sets the position and reads it back; a different position raises with the caller's code and
// "Cannot set stream position to %d. Position = %d, Size = %d".
void StreamSetPositionExact(TKVXStream& stream, int32_t nativeCode, int64_t position);

// A new, empty file in the temporary folder whose name begins with "KVX"; the caller owns it
// and removes it. Raises os::OsError when the folder refuses.
std::string TempFileName();
