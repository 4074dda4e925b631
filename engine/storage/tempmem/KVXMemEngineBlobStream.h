#pragma once
// The stream a table data hands out for one BLOB field of a cursor's record: a plain stream
// whose reads, writes, seeks and size changes go straight to the value's compressed BLOB stream.
// It owns that compressed stream and the working stream beneath it (which holds the compressed
// data), and it knows the field and the mode it was opened with, so that the table data can
// store the value back when the cursor closes the BLOB.
//
// Open modes: 0 write (the value starts empty), 1 read-only, 2 read and write.
#include "engine/storage/streams/KVXCompressedBlobStream.h"
#include "engine/storage/streams/KVXStreams.h"

#include <cstdint>
#include <memory>

class TKVXCursor;

class TKVXLocalBLOBStream : public TKVXStream {
public:
    static constexpr uint8_t kOpenWrite = 0;
    static constexpr uint8_t kOpenRead = 1;
    static constexpr uint8_t kOpenReadWrite = 2;

    // Takes over both streams; `compressed` works on `working`.
    TKVXLocalBLOBStream(std::unique_ptr<TKVXStream> working, std::unique_ptr<TKVXCompressedBLOBStream> compressed,
                        int32_t fieldNo, uint8_t openMode, TKVXCursor* cursor);
    ~TKVXLocalBLOBStream() override;

    int64_t GetSize() override;
    // Read-only: "Cannot write to read only stream" (native 10116).
    void SetSize(int64_t newSize) override;
    int32_t Read(void* buffer, int32_t count) override;
    // Read-only: "Cannot write to read only stream" (native 10115).
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    int32_t FieldNo() const { return fieldNo_; }
    uint8_t OpenMode() const { return openMode_; }
    TKVXCursor* Cursor() const { return cursor_; }
    TKVXCompressedBLOBStream& Compressed() { return *compressed_; }
    // The whole value's plain bytes (GetSize() of them) where they lie in memory as they are
    // (stored without compression in a memory stream), so that a reader of the whole value
    // can take them without a read through the stream; nil otherwise. Valid until the next
    // write, size change or close.
    const uint8_t* PlainBytes();
    // The compressed data of the value, from position 0 to its end (a block the compressed
    // stream still keeps in memory is stored first).
    TKVXStream& Working() {
        compressed_->Flush();
        return *working_;
    }

private:
    std::unique_ptr<TKVXStream> working_;
    std::unique_ptr<TKVXCompressedBLOBStream> compressed_;
    int32_t fieldNo_;
    uint8_t openMode_;
    TKVXCursor* cursor_;
};
