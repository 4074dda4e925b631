#pragma once
// A BLOB value held as independently compressed blocks of a fixed plain size, each behind a
// 20-byte header, shown as an ordinary stream of plain bytes: random-access reads that
// decompress only the blocks they touch, writes that append at the end, extension with zero
// bytes and truncation. With algorithm NONE it passes straight to the underlying stream.
//
// Stored form, from the start offset of the underlying stream: header 0, compressed block 0,
// header 1, compressed block 1, ... Bytes after the last block are ignored.
#include "engine/storage/streams/KVXStreams.h"

#include <cstdint>
#include <vector>

// Header of one compressed block (20 bytes, little-endian).
struct KVXCompressedBlockHeader {
    static constexpr int32_t kSize = 20;

    int32_t CompressedSize = 0;  // @0: bytes of compressed data after the header
    int32_t PlainSize = 0;       // @4: bytes the block holds when decompressed
    uint32_t Crc32 = 0;          // @8: EngineCrc32 of the plain bytes, from 0
    int64_t Distance = 0;        // @12: from this header to the next: 20 + CompressedSize

    void Encode(uint8_t* out) const;
    static KVXCompressedBlockHeader Decode(const uint8_t* in);
};

// What opens a BLOB stream, and what the stream writes back (block count after every write
// and truncation, plain size after every write and size change).
struct KVXBlobStreamDescriptor {
    int32_t BlockSize = 0;    // B; 0 in a new compressed stream means the default of the level
    int64_t BlockCount = 0;
    int64_t PlainSize = 0;
    int64_t StartOffset = 0;  // where the stored form begins in the underlying stream
    uint8_t Algorithm = 0;    // KVXCompressionAlgorithm
    uint8_t Level = 0;        // 0 to 9
};

// The block headers of one value and where each starts in the underlying stream.
class TKVXCompressedStreamBlockHeadersArray {
public:
    void BlockHeadersAdd(const KVXCompressedBlockHeader& header, int64_t position);
    void BlockHeadersSetCount(int64_t n);

    int64_t Count() const { return count_; }
    int64_t Capacity() const { return capacity_; }
    KVXCompressedBlockHeader& Header(int64_t i) { return headers_[static_cast<size_t>(i)]; }
    const KVXCompressedBlockHeader& Header(int64_t i) const { return headers_[static_cast<size_t>(i)]; }
    int64_t Position(int64_t i) const { return positions_[static_cast<size_t>(i)]; }
    void SetPosition(int64_t i, int64_t position) { positions_[static_cast<size_t>(i)] = position; }

private:
    int64_t growStep_ = 10;
    int64_t shrinkStep_ = 10;
    int64_t largestStep_ = 10000;
    int64_t capacity_ = 0;
    std::vector<KVXCompressedBlockHeader> headers_;
    std::vector<int64_t> positions_;
    int64_t count_ = 0;
};

class TKVXCompressedBLOBStream : public TKVXStream {
public:
    // Positions the underlying stream (not owned) at the descriptor's start offset and starts
    // a new value or loads the block headers of an existing one. Damaged stored headers raise
    // EKVXException (10081-10083) before anything is allocated from them.
    TKVXCompressedBLOBStream(TKVXStream& underlying, bool isNew, const KVXBlobStreamDescriptor& descriptor);
    ~TKVXCompressedBLOBStream() override;

    // B for a new compressed value opened with block size 0.
    static int32_t DefaultBlockSize(uint8_t level);

    int64_t GetSize() override { return plainSize_; }
    // Above the plain size: appends zero bytes; below: truncates. The position ends at most at n.
    void SetSize(int64_t newSize) override;
    int32_t Read(void* buffer, int32_t count) override;
    // Appends only: a write at a position before the end writes nothing and returns 0; a write
    // past the end first fills the gap with zeros.
    int32_t Write(const void* buffer, int32_t count) override;
    // A target of 0 or below gives position 0; a target past the end is kept.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    // Stores the partly filled last block, if one waits in memory; the underlying stream then
    // holds the whole stored form. Raises as a write does.
    void Flush();
    // The three flush first.
    const KVXBlobStreamDescriptor& Descriptor() {
        Flush();
        return descriptor_;
    }
    int64_t UnderlyingSize() {
        Flush();
        return underlying_.GetSize();
    }
    uint8_t Algorithm() const { return algorithm_; }
    // With algorithm NONE, where the plain bytes begin in the underlying stream.
    int64_t BaseOffset() const { return baseOffset_; }
    const TKVXCompressedStreamBlockHeadersArray& BlockHeaders() {
        Flush();
        return headers_;
    }

    // Test switch: true decompresses every block into the block the stream keeps for reading and
    // copies from there, also a whole block read from its start (the path decompressing such a
    // block straight into the caller's buffer is compared with).
    static inline bool DecompressThroughKeptBlock = false;

private:
    void InitCompressed(bool isNew);
    // Block `index` decompressed and checked into `out` (room for its plain size), raising as
    // ReadBlock does.
    void ReadBlockInto(int64_t index, uint8_t* out);
    void LoadBlockHeaders();
    std::vector<uint8_t> ReadBlock(int64_t index);
    void CompressBlock(KVXCompressedBlockHeader& header, const uint8_t* data, int32_t n,
                       std::vector<uint8_t>& compressed);
    void WriteBlock(const uint8_t* data, int32_t n);
    void PrepareAppend();
    void ExtendToPosition();
    void Extend(int64_t newSize);
    void Truncate(int64_t newSize);
    void SetUnderlyingPosition(int64_t position, int32_t nativeCode);

    TKVXCompressedStreamBlockHeadersArray headers_;
    // The plain bytes of a partly filled last block: not stored yet when tailPending_ (its index
    // is then the header count, and it has no header yet); otherwise the bytes of the stored
    // block tailBlock_ (-1 when none is kept), so that the next append fills it up without
    // decompressing it.
    std::vector<uint8_t> tailPlain_;
    int64_t tailBlock_ = -1;
    bool tailPending_ = false;
    // The plain bytes of the block read last (readBlock_ its index, -1 when none), so that reads
    // in pieces smaller than a block decompress each block once; any write or truncation drops it.
    std::vector<uint8_t> readPlain_;
    int64_t readBlock_ = -1;
    int64_t plainSize_ = 0;
    int64_t baseOffset_ = 0;
    int64_t currentBlock_ = 0;
    int64_t position_ = 0;
    uint8_t level_ = 0;
    uint8_t algorithm_ = 0;
    TKVXStream& underlying_;
    KVXBlobStreamDescriptor descriptor_;
};
