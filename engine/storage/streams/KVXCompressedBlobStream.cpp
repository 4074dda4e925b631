/*
 * Presents a value stored as separately compressed blocks as one seekable stream of plain bytes.
 * Opening an existing value walks its block headers into an in-memory array; reads divide the
 * plain position by the block size to find the entry and decompress that block. Writes append:
 * whole blocks are compressed and stored at once, while a remainder waits in memory until it fills
 * up or is flushed. Reading and writing blocks both move the underlying stream's position, so each
 * block access sets it anew. With caNone, plain positions map to the underlying stream plus a base
 * offset.
 */
#include "engine/storage/streams/KVXCompressedBlobStream.h"

#include "engine/storage/streams/KVXCompression.h"
#include "engine/storage/base/KVXEndian.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXMemory.h"

#include <algorithm>
#include <cstring>

namespace {

const char* const kSetPositionMessage = "Cannot set stream position to %d. Position = %d, Size = %d";
const char* const kTooSmallMessage = "Stream size = %d too small. Should be at least = %d";
const char* const kInvalidSizeMessage = "Invalid stream size = %d. Should be = %d";
const char* const kInvalidHeaderMessage =
    "Invalid block header. Block = %d, BlockSize = %d, CompSize = %d, UncompSize = %d, Distance = %d";


} // namespace

// Fields are written one by one at fixed offsets, 4 + 4 + 4 + 8 = 20 bytes. Copying the struct
// would not give this form, since common 64-bit platforms pad it to 24 bytes to align Distance.
void KVXCompressedBlockHeader::Encode(uint8_t* out) const {
    kvxle::PutI32(out + 0, CompressedSize);
    kvxle::PutI32(out + 4, PlainSize);
    kvxle::PutU32(out + 8, Crc32);
    kvxle::PutU64(out + 12, static_cast<uint64_t>(Distance));
}

// Checks nothing itself. LoadBlockHeaders tests the sizes and the distance before a header joins
// the array, and the checksum can be tested only once the block has been decompressed.
KVXCompressedBlockHeader KVXCompressedBlockHeader::Decode(const uint8_t* in) {
    KVXCompressedBlockHeader h;
    h.CompressedSize = kvxle::GetI32(in + 0);
    h.PlainSize = kvxle::GetI32(in + 4);
    h.Crc32 = kvxle::GetU32(in + 8);
    h.Distance = static_cast<int64_t>(kvxle::GetU64(in + 12));
    return h;
}

// ---------------------------------------------------------------------------------------------
// Header array

void TKVXCompressedStreamBlockHeadersArray::BlockHeadersAdd(const KVXCompressedBlockHeader& header,
                                                            int64_t position) {
    // The header argument must not refer to an element of this array, because the call below may
    // reallocate the vector before the argument is copied.
    int64_t i = count_;
    BlockHeadersSetCount(count_ + 1);
    headers_[static_cast<size_t>(i)] = header;
    positions_[static_cast<size_t>(i)] = position;
}

// Both vectors are always resized together and capacity_ is their length, so entries from count_
// up to capacity_ are spare and may hold old headers. A reference obtained from Header() does not
// survive a call that resizes.
void TKVXCompressedStreamBlockHeadersArray::BlockHeadersSetCount(int64_t n) {
    if (n <= 0) {
        headers_.clear();
        positions_.clear();
        headers_.shrink_to_fit();
        positions_.shrink_to_fit();
        capacity_ = 0;
        count_ = 0;
        return;
    }
    // The step doubles before it is used, up to largestStep_. Adding one at a time, the 1st header
    // gives step 20 and capacity 20, the 21st step 40 and capacity 60, the 61st step 80 and
    // capacity 140. A count beyond capacity plus step becomes the capacity itself.
    if (n > capacity_) {
        growStep_ = std::min(growStep_ * 2, largestStep_);
        capacity_ = n >= capacity_ + growStep_ ? n : capacity_ + growStep_;
        headers_.resize(static_cast<size_t>(capacity_));
        positions_.resize(static_cast<size_t>(capacity_));
    } else if (n < count_ && capacity_ - n > shrinkStep_) {
        // Small drops keep the memory. With capacity 60 and shrinkStep_ 10, going from 55 to 50
        // entries only lowers the count, while going to 49 cuts both vectors to 49 and raises the
        // step to 20.
        shrinkStep_ = std::min(shrinkStep_ * 2, largestStep_);
        headers_.resize(static_cast<size_t>(n));
        positions_.resize(static_cast<size_t>(n));
        capacity_ = n;
    }
    count_ = n;
}

// ---------------------------------------------------------------------------------------------
// Stream

TKVXCompressedBLOBStream::TKVXCompressedBLOBStream(TKVXStream& underlying, bool isNew,
                                                   const KVXBlobStreamDescriptor& descriptor)
    : underlying_(underlying), descriptor_(descriptor) {
    int64_t start = descriptor.StartOffset;
    // The underlying stream has to stand at the start offset when the constructor goes on, because
    // LoadBlockHeaders reads the first header from the current position without seeking.
    underlying_.SetPosition(start);
    if (start < 0 || underlying_.Position() != start)
        RaiseKVX(10103, kSetPositionMessage, {start, underlying_.Position(), underlying_.GetSize()});
    BlockSize = descriptor_.BlockSize;
    baseOffset_ = start;
    level_ = descriptor_.Level;
    algorithm_ = descriptor_.Algorithm;
    if (algorithm_ == caNone) {
        if (isNew) {
            plainSize_ = 0;
            descriptor_.PlainSize = 0;
            descriptor_.BlockCount = 0;
        } else {
            // The plain size of an existing uncompressed value comes from the descriptor, and the
            // underlying stream must hold at least that much. With start 20, plain size 100 and a
            // stream of 110 bytes, 90 < 100 raises, reporting 110 and the needed 120.
            plainSize_ = descriptor_.PlainSize;
            int64_t size = underlying_.GetSize();
            if (plainSize_ < 0 || size - start < plainSize_)
                RaiseKVX(10081, kTooSmallMessage, {size, start + plainSize_});
        }
        position_ = 0;
        return;
    }
    InitCompressed(isNew);
}

TKVXCompressedBLOBStream::~TKVXCompressedBLOBStream() = default;

// The size chosen here ends up in the descriptor and has to be kept with the value: opening stored
// blocks with block size 0 raises instead of falling back to this default.
int32_t TKVXCompressedBLOBStream::DefaultBlockSize(uint8_t level) {
    if (level == 0) return 102400;
    if (level <= 3) return 524288;
    if (level <= 6) return 1048576;
    return 1572864;
}

void TKVXCompressedBLOBStream::InitCompressed(bool isNew) {
    if (isNew) {
        if (descriptor_.BlockSize <= 0) descriptor_.BlockSize = DefaultBlockSize(level_);
        descriptor_.BlockCount = 0;
        descriptor_.PlainSize = 0;
    } else if (descriptor_.BlockSize <= 0) {
        // Stored blocks can only be read with the block size they were written with.
        if (descriptor_.BlockCount != 0)
            RaiseKVX(10082, kInvalidHeaderMessage,
                     {static_cast<int64_t>(0), descriptor_.BlockSize, 0, 0, static_cast<int64_t>(0)});
        // With no stored blocks there is nothing the size must match, so an empty value may take
        // the default.
        descriptor_.BlockSize = DefaultBlockSize(level_);
    }
    BlockSize = descriptor_.BlockSize;
    // Starts at 0 because LoadBlockHeaders adds up the plain sizes of the blocks and compares the
    // sum with the descriptor.
    plainSize_ = 0;
    LoadBlockHeaders();
    currentBlock_ = 0;
    position_ = 0;
}

// Hops from header to header by Distance without decompressing anything. Entries are added one at
// a time after their checks, so an overstated block count runs into the end of the stream and
// raises rather than sizing an allocation. For B = 100 and a plain size of 250, the blocks must
// hold 100, 100 and 50 bytes.
void TKVXCompressedBLOBStream::LoadBlockHeaders() {
    const int32_t b = descriptor_.BlockSize;
    int64_t count = descriptor_.BlockCount;
    int64_t size = underlying_.GetSize();
    if (count < 0)
        RaiseKVX(10082, kInvalidHeaderMessage, {count, b, 0, 0, static_cast<int64_t>(0)});
    for (int64_t i = 0; i < count; ++i) {
        int64_t pos = underlying_.Position();
        if (size - pos < KVXCompressedBlockHeader::kSize)
            RaiseKVX(10082, kTooSmallMessage, {size, pos + KVXCompressedBlockHeader::kSize});
        uint8_t raw[KVXCompressedBlockHeader::kSize];
        StreamReadExact(raw, KVXCompressedBlockHeader::kSize, underlying_, 10082);
        KVXCompressedBlockHeader h = KVXCompressedBlockHeader::Decode(raw);
        // Every block but the last holds exactly B plain bytes, the last 1 to B; the distance is
        // the header and the compressed bytes, which must lie inside the stream.
        bool last = i == count - 1;
        bool plainOk = last ? (h.PlainSize >= 1 && h.PlainSize <= b) : h.PlainSize == b;
        if (h.CompressedSize < 1 || !plainOk || h.Distance != KVXCompressedBlockHeader::kSize + int64_t{h.CompressedSize})
            RaiseKVX(10082, kInvalidHeaderMessage, {i, b, h.CompressedSize, h.PlainSize, h.Distance});
        int64_t next = pos + h.Distance;
        if (next > size) RaiseKVX(10083, kSetPositionMessage, {next, pos, size});
        plainSize_ += h.PlainSize;
        headers_.BlockHeadersAdd(h, pos);
        underlying_.SetPosition(next);
        if (underlying_.Position() != next) RaiseKVX(10083, kSetPositionMessage, {next, underlying_.Position(), size});
    }
    if (plainSize_ != descriptor_.PlainSize) RaiseKVX(10082, kInvalidSizeMessage, {plainSize_, descriptor_.PlainSize});
}

// The position is read back because a stream may end up somewhere other than asked. The caller's
// code tells which step failed.
void TKVXCompressedBLOBStream::SetUnderlyingPosition(int64_t position, int32_t nativeCode) {
    underlying_.SetPosition(position);
    if (underlying_.Position() != position)
        RaiseKVX(nativeCode, kSetPositionMessage, {position, underlying_.Position(), underlying_.GetSize()});
}

// Index must be below headers_.Count(), as the array does not check it; a tail still waiting in
// memory has no entry and cannot be read here. The call leaves the underlying stream behind the
// block's compressed bytes, so later writers must set the position themselves.
std::vector<uint8_t> TKVXCompressedBLOBStream::ReadBlock(int64_t index) {
    const KVXCompressedBlockHeader h = headers_.Header(index);
    KVXBlock compressed = MakeKVXBlock(h.CompressedSize, false);
    underlying_.SetPosition(headers_.Position(index) + KVXCompressedBlockHeader::kSize);
    StreamReadExact(compressed.get(), h.CompressedSize, underlying_, 10086);
    std::vector<uint8_t> plain;
    int32_t size = h.PlainSize;
    if (!DecompressBuffer(algorithm_, compressed.get(), h.CompressedSize, size, plain))
        RaiseKVX(10087, "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d",
                 {static_cast<int>(algorithm_), h.CompressedSize, size});
    if (size != h.PlainSize)
        RaiseKVX(10088, "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d", {size, h.PlainSize});
    // The checksum covers the plain bytes, so it also catches data that decompresses to the right
    // length but with different content.
    uint32_t crc = EngineCrc32(0, plain.data(), size);
    if (crc != h.Crc32)
        RaiseKVX(10089, "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d",
                 {static_cast<int32_t>(crc), static_cast<int32_t>(h.Crc32)});
    return plain;
}

// Makes the same checks as ReadBlock but saves a copy by decompressing into the caller's memory.
// As the checks come after decompression, the buffer may already have been changed when this
// raises.
void TKVXCompressedBLOBStream::ReadBlockInto(int64_t index, uint8_t* out) {
    const KVXCompressedBlockHeader h = headers_.Header(index);
    KVXBlock compressed = MakeKVXBlock(h.CompressedSize, false);
    underlying_.SetPosition(headers_.Position(index) + KVXCompressedBlockHeader::kSize);
    StreamReadExact(compressed.get(), h.CompressedSize, underlying_, 10086);
    int32_t size = h.PlainSize;
    if (!DecompressBufferInto(algorithm_, compressed.get(), h.CompressedSize, out, size))
        RaiseKVX(10087, "Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d",
                 {static_cast<int>(algorithm_), h.CompressedSize, size});
    if (size != h.PlainSize)
        RaiseKVX(10088, "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d", {size, h.PlainSize});
    uint32_t crc = EngineCrc32(0, out, size);
    if (crc != h.Crc32)
        RaiseKVX(10089, "Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d",
                 {static_cast<int32_t>(crc), static_cast<int32_t>(h.Crc32)});
}

// Fills in the sizes and the checksum but leaves Distance alone; WriteBlock and Truncate set it
// from CompressedSize before encoding the header.
void TKVXCompressedBLOBStream::CompressBlock(KVXCompressedBlockHeader& header, const uint8_t* data, int32_t n,
                                             std::vector<uint8_t>& compressed) {
    header.PlainSize = n;
    header.Crc32 = EngineCrc32(0, data, n);
    int32_t compressedSize = 0;
    if (!CompressBuffer(algorithm_, level_, data, n, compressed, compressedSize))
        RaiseKVX(10085, "Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d",
                 {static_cast<int>(algorithm_), static_cast<int>(level_), n, compressedSize});
    header.CompressedSize = compressedSize;
}

// Needs an entry at currentBlock_ that already has its position. Callers therefore run
// PrepareAppend, which sets currentBlock_ to the old count, and then add an empty header, which
// lands at that index and is filled in here.
void TKVXCompressedBLOBStream::WriteBlock(const uint8_t* data, int32_t n) {
    readBlock_ = -1;
    KVXCompressedBlockHeader& h = headers_.Header(currentBlock_);
    std::vector<uint8_t> compressed;
    CompressBlock(h, data, n, compressed);
    h.Distance = KVXCompressedBlockHeader::kSize + int64_t{h.CompressedSize};
    SetUnderlyingPosition(headers_.Position(currentBlock_), 10099);
    uint8_t raw[KVXCompressedBlockHeader::kSize];
    h.Encode(raw);
    StreamWriteExact(raw, KVXCompressedBlockHeader::kSize, underlying_, 10100);
    StreamWriteExact(compressed.data(), h.CompressedSize, underlying_, 10101);
}

// The next block goes right behind the last listed one, whatever bytes are there now. With a last
// header at 500 and 280 compressed bytes, Distance is 300 and the next header starts at 800.
// Dropping an entry from the array thus makes its place the next one to be written.
void TKVXCompressedBLOBStream::PrepareAppend() {
    int64_t count = headers_.Count();
    int64_t next = count > 0 ? headers_.Position(count - 1) + headers_.Header(count - 1).Distance : baseOffset_;
    currentBlock_ = count;
    SetUnderlyingPosition(next, 10102);
}

int32_t TKVXCompressedBLOBStream::Read(void* buffer, int32_t count) {
    if (algorithm_ == caNone) {
        if (count < 1 || position_ < 0 || position_ >= plainSize_) return 0;
        int32_t n = static_cast<int32_t>(std::min<int64_t>(count, plainSize_ - position_));
        underlying_.SetPosition(position_ + baseOffset_);
        int32_t got = underlying_.Read(buffer, n);
        position_ = underlying_.Position() - baseOffset_;
        return got;
    }
    if (count < 1 || position_ < 0 || position_ >= plainSize_) return 0;
    const int32_t b = descriptor_.BlockSize;
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    int64_t index = position_ / b;
    // With B = 100 and a plain size of 250, reading 200 bytes from position 50 copies 50 bytes out
    // of block 0, then takes block 1 and the 50-byte block 2 whole. position_ moves after each
    // block, so if a block raises, it stands at the first byte not delivered.
    while (position_ < plainSize_ && done < count) {
        const bool pending = tailPending_ && index == headers_.Count();
        // A whole stored block wanted from its start goes straight into the caller's buffer.
        if (!pending && readBlock_ != index && position_ % b == 0 && !DecompressThroughKeptBlock) {
            // The stored plain size is compared rather than B, so a shorter last block can take
            // the direct path too.
            const int32_t whole = headers_.Header(index).PlainSize;
            if (count - done >= whole && plainSize_ - position_ >= whole) {
                ReadBlockInto(index, out + done);
                done += whole;
                position_ += whole;
                ++index;
                continue;
            }
        }
        if (!pending && readBlock_ != index) {
            readBlock_ = -1;
            readPlain_ = ReadBlock(index);
            // Set only after ReadBlock has returned, so bytes that failed its checks never count
            // as the kept block.
            readBlock_ = index;
        }
        const std::vector<uint8_t>& plain = pending ? tailPlain_ : readPlain_;
        int64_t offset = position_ % b;
        int64_t n = std::min<int64_t>({b - offset, count - done, plainSize_ - position_,
                                       static_cast<int64_t>(plain.size()) - offset});
        // Leaves the loop when the block has no bytes at this offset; a negative n would otherwise
        // turn into a huge memcpy length.
        if (n <= 0) break;
        std::memcpy(out + done, plain.data() + offset, static_cast<size_t>(n));
        done += static_cast<int32_t>(n);
        position_ += n;
        ++index;
    }
    return done;
}

// With B = 100 and 250 plain bytes, writing 80 at the end takes the 50 bytes of block 2 back into
// memory, fills them up with 50 new ones and stores the block, then keeps 30 bytes as a new tail.
// The plain size becomes 330 and the block count 4, three stored and one waiting.
int32_t TKVXCompressedBLOBStream::Write(const void* buffer, int32_t count) {
    if (algorithm_ == caNone) {
        if (count < 1) {
            descriptor_.PlainSize = plainSize_;
            return 0;
        }
        underlying_.SetPosition(position_ + baseOffset_);
        int32_t put = underlying_.Write(buffer, count);
        // Without compression the plain size is derived from the underlying stream's size, so the
        // value is taken to run to that stream's end.
        plainSize_ = underlying_.GetSize() - baseOffset_;
        position_ = underlying_.Position() - baseOffset_;
        descriptor_.PlainSize = plainSize_;
        return put;
    }
    if (count < 1 || position_ < plainSize_) {
        descriptor_.PlainSize = plainSize_;
        return 0;
    }
    if (position_ > plainSize_) ExtendToPosition();

    const int32_t b = descriptor_.BlockSize;
    const auto* in = static_cast<const uint8_t*>(buffer);
    readBlock_ = -1;
    // Position and plain size are equal by now, so l is the number of bytes in the partly filled
    // last block, or 0 when the value ends on a block boundary.
    const int32_t l = static_cast<int32_t>(position_ % b);
    if (l > 0 && !tailPending_) {
        // A stored, partly filled last block: its plain bytes wait in memory again, and the block
        // is stored anew (in its own place) once it is full or flushed.
        const int64_t last = headers_.Count() - 1;
        std::vector<uint8_t> plain;
        if (tailBlock_ == last && static_cast<int64_t>(tailPlain_.size()) == l)
            plain.swap(tailPlain_);
        else
            plain = ReadBlock(last);
        tailBlock_ = -1;
        if (static_cast<int64_t>(plain.size()) != l)
            RaiseKVX(10088, "Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d",
                     {static_cast<int64_t>(plain.size()), l});
        // Dropping the entry is what makes the next flush overwrite the old block: PrepareAppend
        // then computes the place behind the block before it.
        headers_.BlockHeadersSetCount(last);
        tailPlain_.swap(plain);
        tailPending_ = true;
    }
    int32_t written = 0;
    if (tailPending_) {
        const int32_t n = std::min(b - l, count);
        tailPlain_.insert(tailPlain_.end(), in, in + n);
        written += n;
        if (static_cast<int32_t>(tailPlain_.size()) == b) Flush();
    }
    // Whole blocks go straight from the caller's bytes; the rest waits in memory.
    if (written < count) {
        tailBlock_ = -1;
        // The value ends on a block boundary here, either because l was 0 or because the tail has
        // just been filled and stored, so each round appends a full block.
        while (count - written >= b) {
            PrepareAppend();
            headers_.BlockHeadersAdd(KVXCompressedBlockHeader{}, underlying_.Position());
            WriteBlock(in + written, b);
            written += b;
        }
        if (written < count) {
            tailPlain_.assign(in + written, in + count);
            tailPending_ = true;
            written = count;
        }
    }
    plainSize_ += written;
    position_ += written;
    // The waiting tail has no header yet but counts as a block, so the descriptor agrees with what
    // the next flush will store.
    descriptor_.BlockCount = headers_.Count() + (tailPending_ ? 1 : 0);
    descriptor_.PlainSize = plainSize_;
    return written;
}

// Gives the waiting tail an entry, stores it and only then clears tailPending_. Its plain bytes
// stay in tailPlain_ afterwards, which lets the next append reopen the block without decompressing
// it.
void TKVXCompressedBLOBStream::Flush() {
    if (!tailPending_) return;
    PrepareAppend();
    headers_.BlockHeadersAdd(KVXCompressedBlockHeader{}, underlying_.Position());
    try {
        WriteBlock(tailPlain_.data(), static_cast<int32_t>(tailPlain_.size()));
    } catch (...) {
        // The block still waits in memory; a later flush tries again.
        headers_.BlockHeadersSetCount(headers_.Count() - 1);
        throw;
    }
    tailPending_ = false;
    // A block that is not full stays known, for the next append.
    if (static_cast<int32_t>(tailPlain_.size()) < descriptor_.BlockSize)
        tailBlock_ = headers_.Count() - 1;
    else
        tailBlock_ = -1;
    descriptor_.BlockCount = headers_.Count();
}

// Called from Write and leads back into Write through SetSize and Extend. That does not recurse
// further, because Extend first moves position_ to the plain size, so the inner writes are plain
// appends.
void TKVXCompressedBLOBStream::ExtendToPosition() {
    int64_t p = position_;
    Seek(0, soBeginning);
    SetSize(p);
    Seek(p, soBeginning);
    if (position_ != p) RaiseKVX(10091, kSetPositionMessage, {p, position_, plainSize_});
    if (plainSize_ != p) RaiseKVX(10092, kInvalidSizeMessage, {plainSize_, p});
}

// Zeros go through this stream's own writing, so they fill a partial tail first and are compressed
// like other data. Growing from 250 to 500 with B = 100 writes 100, 100 and 50 bytes. The position
// is left at the new end.
void TKVXCompressedBLOBStream::Extend(int64_t newSize) {
    position_ = plainSize_;
    int64_t extension = newSize - plainSize_;
    if (extension <= 0)
        RaiseKVX(10098, "Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d",
                 {newSize, plainSize_, extension});
    const int32_t b = descriptor_.BlockSize;
    KVXBlock zeros = MakeKVXBlock(b, true);
    while (extension > 0) {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(b, extension));
        StreamWriteExact(zeros.get(), n, *this, 10097);
        extension -= n;
    }
}

// Expects a size below the current one. Flushing first gives every block a header, so block k can
// be read back. With B = 100, cutting to 230 gives k = 2 and r = 30: block 2 is recompressed from
// its first 30 bytes and three blocks remain. Cutting to 200 gives r = 0 and only drops entries;
// the underlying stream keeps its length.
void TKVXCompressedBLOBStream::Truncate(int64_t newSize) {
    Flush();
    tailBlock_ = -1;
    readBlock_ = -1;
    const int32_t b = descriptor_.BlockSize;
    int64_t k = newSize / b;
    int32_t r = static_cast<int32_t>(newSize % b);
    int64_t newCount = k + (r > 0 ? 1 : 0);
    std::vector<uint8_t> compressed;
    if (r > 0) {
        std::vector<uint8_t> plain = ReadBlock(k);
        // Done before the underlying stream is cut, because the cut at this block's position
        // removes the bytes it is made from.
        CompressBlock(headers_.Header(k), plain.data(), r, compressed);
    }
    headers_.BlockHeadersSetCount(newCount);
    descriptor_.BlockCount = newCount;
    if (r > 0) {
        int64_t pos = headers_.Position(k);
        underlying_.SetSize(pos);
        if (underlying_.GetSize() != pos) RaiseKVX(10093, kInvalidSizeMessage, {underlying_.GetSize(), pos});
        underlying_.Seek(0, soEnd);
        if (underlying_.Position() != pos)
            RaiseKVX(10094, kSetPositionMessage, {pos, underlying_.Position(), underlying_.GetSize()});
        // Fetched again after BlockHeadersSetCount, which may have reallocated the array.
        KVXCompressedBlockHeader& h = headers_.Header(k);
        h.Distance = KVXCompressedBlockHeader::kSize + int64_t{h.CompressedSize};
        uint8_t raw[KVXCompressedBlockHeader::kSize];
        h.Encode(raw);
        if (underlying_.Write(raw, KVXCompressedBlockHeader::kSize) != KVXCompressedBlockHeader::kSize)
            RaiseKVX(10095, "Error writing to stream");
        if (underlying_.Write(compressed.data(), h.CompressedSize) != h.CompressedSize)
            RaiseKVX(10096, "Error writing to stream");
    }
}

void TKVXCompressedBLOBStream::SetSize(int64_t newSize) {
    if (newSize < 0) newSize = 0;
    if (algorithm_ == caNone) {
        underlying_.SetSize(newSize + baseOffset_);
    } else if (newSize > plainSize_) {
        Extend(newSize);
    } else if (newSize < plainSize_) {
        Truncate(newSize);
    }
    // Set for all cases, since Truncate leaves the plain size to its caller.
    plainSize_ = newSize;
    descriptor_.PlainSize = newSize;
    if (position_ > newSize) position_ = newSize;
}

int64_t TKVXCompressedBLOBStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t target;
    switch (origin) {
    case soBeginning: target = offset; break;
    case soCurrent: target = position_ + offset; break;
    // The offset is added, so a negative one counts back from the end: -50 in a value of 250 bytes
    // gives 200.
    case soEnd: target = plainSize_ + offset; break;
    default: return position_;
    }
    if (target < 0) target = 0;
    if (algorithm_ == caNone) {
        underlying_.SetPosition(target + baseOffset_);
        position_ = underlying_.Position() - baseOffset_;
        if (position_ < 0) position_ = 0;
        return position_;
    }
    // A position past the end is not an error: Read returns 0 there, and a Write of at least one
    // byte fills the gap through ExtendToPosition.
    position_ = target;
    return position_;
}
