#pragma once
// Containers and routines the whole engine shares: a growable array of integers, a bit array
// that keeps its count of 1 bits and has a stream form, single bits of any byte buffer (the
// rule of every null bitmap), and names for temporary objects.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TKVXStream;

// A growable array of i32 whose growth step doubles up to a maximum. Callers read and write
// Items[0 .. Count() - 1] directly; Items holds Capacity() entries.
class TKVXIntegerArray {
public:
    // Most users pass (0, 10, 100); lists of the SQL engine (0, 1, 100) or (0, 1, n).
    TKVXIntegerArray(int32_t initialCount, int32_t initialStep, int32_t maxStep);

    // 0 releases everything. Growing doubles the step (up to the maximum) before using it;
    // shrinking keeps the capacity unless more than the shrink step would lie unused.
    void SetCount(int32_t n);
    void Append(int32_t value);
    // Removes one entry; a position outside 0 .. Count() - 1 is ignored.
    void Delete(int32_t position);
    bool Contains(int32_t value) const;

    int32_t Count() const { return count_; }
    int32_t Capacity() const { return capacity_; }
    int32_t GrowStep() const { return growStep_; }
    int32_t ShrinkStep() const { return shrinkStep_; }
    int32_t MaxStep() const { return maxStep_; }

    int32_t& operator[](int32_t i) { return Items[static_cast<size_t>(i)]; }
    int32_t operator[](int32_t i) const { return Items[static_cast<size_t>(i)]; }

    std::vector<int32_t> Items;

private:
    int32_t count_ = 0;
    int32_t growStep_;
    int32_t shrinkStep_;
    int32_t maxStep_;
    int32_t capacity_ = 0;
};

// A resizable array of bits in a buffer of the engine memory manager; bit i is bit (i mod 8)
// of byte (i div 8). SetBitCount() is kept current by every operation. Bits past BitCount() in
// the last byte are always 0, so growing never brings back stale 1 bits.
//
// Stream form (little-endian): i32 BitCount, i32 SetBitCount, then ceil(BitCount / 8) bytes
// when BitCount > 0.
class TKVXBitsArray {
public:
    TKVXBitsArray() = default;
    ~TKVXBitsArray();
    TKVXBitsArray(const TKVXBitsArray&) = delete;
    TKVXBitsArray& operator=(const TKVXBitsArray&) = delete;

    // Added bits are 0; a shrink recounts the 1 bits that remain. Returns n (0 for n below 0).
    int32_t BitsArraySetSize(int32_t n);
    // A position outside 0 .. BitCount() - 1 raises "Invalid bit no = %d, number of bits = %d"
    // (native 10394 for reading, 10395 for setting).
    bool BitsArrayGet(int32_t i) const;
    void BitsArraySet(int32_t i, bool value);
    // Counts the 1 bits afresh.
    int32_t BitsArrayCountSet() const;
    // Position of the 1 bit of rank n (0-based); n outside 0 .. SetBitCount() - 1 raises 10428.
    int32_t BitsArrayNthSetBit(int32_t n) const;
    // Rank among the 1 bits of position i (the 0-based rank when bit i is 1; for a 0 bit the
    // rank of the 1 bit before it); i outside 0 .. BitCount() - 1 raises 10429.
    int32_t BitsArraySetBitRank(int32_t i) const;
    void BitsArraySetAll();
    // First position whose bit equals `value`.
    bool BitsArrayFindValue(bool value, int32_t& position) const;
    // The next 1 bit forward or backward, from an end or from the position after (before)
    // `current`.
    bool BitsArraySeekSet(bool fromEnd, bool forward, int32_t& position, int32_t current) const;
    // Counts come from the stream and are checked against what it holds; the count of 1 bits is
    // taken from the bits themselves.
    void BitsArrayLoad(TKVXStream& stream);
    void BitsArraySave(TKVXStream& stream) const;

    int32_t BitCount() const { return bitCount_; }
    int32_t SetBitCount() const { return setBitCount_; }
    const uint8_t* Bits() const { return bits_; }

private:
    int32_t ByteCount() const { return static_cast<int32_t>((static_cast<int64_t>(bitCount_) + 7) / 8); }
    void ClearPastEnd();
    int32_t NextSet(int32_t from) const;
    int32_t PrevSet(int32_t from) const;

    uint8_t* bits_ = nullptr;
    int32_t bitCount_ = 0;
    int32_t setBitCount_ = 0;
};

// Bit (i mod 8) of byte (i div 8), lowest bit first.
inline bool BitTest(int32_t i, const void* buffer) {
    return (static_cast<const uint8_t*>(buffer)[i >> 3] >> (i & 7)) & 1;
}
inline void BitAssign(bool value, int32_t i, void* buffer) {
    uint8_t& byte = static_cast<uint8_t*>(buffer)[i >> 3];
    const uint8_t mask = static_cast<uint8_t>(1u << (i & 7));
    byte = value ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

// Null bit of field i in a record (lowest bit first).
// Inline: record decoding, result building and key building ask these for every field of every
// row (here, below the layers of tables and keys, so that both read them).
inline bool RecordFieldIsNull(const uint8_t* record, int32_t fieldNo) { return BitTest(fieldNo, record); }
inline void RecordSetFieldNull(uint8_t* record, int32_t fieldNo, bool isNull) { BitAssign(isNull, fieldNo, record); }

// The prefix followed by a number from 0 to 999,999 drawn from the process's random source.
std::string MakeRandomName(std::string_view prefix);
