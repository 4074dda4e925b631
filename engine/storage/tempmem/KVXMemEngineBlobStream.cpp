/*
 * Gives table code a plain stream over one BLOB value: each stream call passes to the compressed
 * stream, which works on the working stream beneath it. A read-only opening refuses Write and
 * SetSize before anything is passed on. PlainBytes is a shortcut around that path for a value held
 * uncompressed in memory.
 */
#include "engine/storage/tempmem/KVXMemEngineBlobStream.h"

#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/streams/KVXCompression.h"

TKVXLocalBLOBStream::TKVXLocalBLOBStream(std::unique_ptr<TKVXStream> working,
                                         std::unique_ptr<TKVXCompressedBLOBStream> compressed, int32_t fieldNo,
                                         uint8_t openMode, TKVXCursor* cursor)
    : working_(std::move(working)), compressed_(std::move(compressed)), fieldNo_(fieldNo), openMode_(openMode),
      cursor_(cursor) {
    // SaveBlobStream in the temporary table data stores nothing while this is false.
    Modified = false;
}

// The compressed stream refers to the working stream: it must go first.
TKVXLocalBLOBStream::~TKVXLocalBLOBStream() {
    compressed_.reset();
    working_.reset();
}

int64_t TKVXLocalBLOBStream::GetSize() { return compressed_->GetSize(); }

void TKVXLocalBLOBStream::SetSize(int64_t newSize) {
    if (openMode_ == kOpenRead) RaiseKVX(10116, "Cannot write to read only stream");
    compressed_->SetSize(newSize);
}

int32_t TKVXLocalBLOBStream::Read(void* buffer, int32_t count) { return compressed_->Read(buffer, count); }

int32_t TKVXLocalBLOBStream::Write(const void* buffer, int32_t count) {
    if (openMode_ == kOpenRead) RaiseKVX(10115, "Cannot write to read only stream");
    return compressed_->Write(buffer, count);
}

int64_t TKVXLocalBLOBStream::Seek(int64_t offset, TSeekOrigin origin) { return compressed_->Seek(offset, origin); }

const uint8_t* TKVXLocalBLOBStream::PlainBytes() {
    if (compressed_->Algorithm() != caNone) return nullptr;
    auto* memory = dynamic_cast<TKVXMemoryStream*>(working_.get());
    if (!memory || !memory->Memory()) return nullptr;
    const int64_t start = compressed_->BaseOffset();
    // With 1000 bytes in memory and a start of 20, a value of 990 does not fit in the 980 left and
    // gives nil.
    if (start < 0 || memory->GetSize() - start < compressed_->GetSize()) return nullptr;
    return memory->Memory() + start;
}
