/*
 * Implements a growable list of 32-bit integers, a bitmap that caches how many of its bits are
 * set, and a maker of names with a random number. The list keeps its count apart from its
 * capacity, and growth goes through SetCount. The bitmap holds bit i in byte i / 8, lowest bit
 * first, in one engine block, and its counts and searches take eight bytes at a time where they
 * can. They rely on two rules that every change must keep: bits past the end are 0, and
 * setBitCount_ agrees with the bits.
 */
#include "engine/storage/base/KVXTypes.h"

#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/streams/KVXStreams.h"
#include "platform/os/ProcessState.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

const char* const kInvalidBit = "Invalid bit no = %d, number of bits = %d";

// Copies rather than casts, because p may be unaligned: engine memory starts 9 bytes into its
// block. The machine's byte order does not matter, as callers only count the bits or compare with
// 0.
uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

int PopCount(uint8_t b) { return std::popcount(static_cast<unsigned>(b)); }


} // namespace

// ---------------------------------------------------------------------------------------------
// TKVXIntegerArray

TKVXIntegerArray::TKVXIntegerArray(int32_t initialCount, int32_t initialStep, int32_t maxStep)
    : growStep_(initialStep), shrinkStep_(initialStep), maxStep_(maxStep) {
    SetCount(initialCount);
}

// Items is sized to the capacity, not to the count, so its size says nothing about how many values
// are in use. Raising the count within the capacity does not clear the slots it uncovers; they
// keep whatever was last stored there.
void TKVXIntegerArray::SetCount(int32_t n) {
    if (n <= 0) {
        Items.clear();
        Items.shrink_to_fit();
        capacity_ = 0;
        count_ = 0;
        return;
    }
    if (n > capacity_) {
        // The step doubles before it is used: with a step of 10 and a maximum of at least 20, the
        // first SetCount(1) makes room for 20. A request beyond the grown size gets exactly n.
        growStep_ = std::min(growStep_ * 2, maxStep_);
        int64_t grown = static_cast<int64_t>(capacity_) + growStep_;
        capacity_ = n < grown ? static_cast<int32_t>(grown) : n;
        Items.resize(static_cast<size_t>(capacity_), 0);
    } else if (n < count_) {
        // Memory is given back only when the slack exceeds the step. With capacity 100 and step
        // 10, a count of 95 keeps the room, while 80 cuts it to 80 and doubles the step, so that
        // later cuts come less often.
        if (shrinkStep_ < capacity_ - n) {
            shrinkStep_ = std::min(shrinkStep_ * 2, maxStep_);
            Items.resize(static_cast<size_t>(n));
            Items.shrink_to_fit();
            capacity_ = n;
        }
    }
    count_ = n;
}

void TKVXIntegerArray::Append(int32_t value) {
    SetCount(count_ + 1);
    Items[static_cast<size_t>(count_ - 1)] = value;
}

void TKVXIntegerArray::Delete(int32_t position) {
    // A position outside the list is ignored; otherwise the later values move down by one and keep
    // their order.
    if (position < 0 || position >= count_) return;
    std::copy(Items.begin() + position + 1, Items.begin() + count_, Items.begin() + position);
    --count_;
    // The count is already lowered, so this never shrinks the capacity.
    SetCount(count_);
}

bool TKVXIntegerArray::Contains(int32_t value) const {
    // The search stops at count_, since slots beyond it may still hold deleted values.
    return std::find(Items.begin(), Items.begin() + count_, value) != Items.begin() + count_;
}

// ---------------------------------------------------------------------------------------------
// TKVXBitsArray

TKVXBitsArray::~TKVXBitsArray() {
    // The manager comes from the current runtime, so a bitmap that holds a block must be destroyed
    // while a runtime is in force.
    if (bits_) EngineMemoryManager().FreeNoThrow(bits_);
}

void TKVXBitsArray::ClearPastEnd() {
    // With 13 bits the mask is 0x1F and keeps the low 5 bits of byte 1. A multiple of 8 has no
    // partial byte, and the index would then lie past the bytes in use.
    if (bitCount_ & 7) bits_[bitCount_ >> 3] &= static_cast<uint8_t>((1u << (bitCount_ & 7)) - 1);
}

int32_t TKVXBitsArray::BitsArraySetSize(int32_t n) {
    if (n <= 0) {
        // An empty array (every reset of a bitmap that holds nothing) has no block to give back.
        if (bits_) EngineMemoryManager().FreeAndNilMem(bits_);
        bitCount_ = 0;
        setBitCount_ = 0;
        return n < 0 ? 0 : n;
    }
    // Widened to 64 bits because n + 7 would overflow for an n close to INT32_MAX.
    int32_t bytes = static_cast<int32_t>((static_cast<int64_t>(n) + 7) / 8);
    // The block may be larger than the bytes in use; every bit past the end is 0, so growing
    // within it adds 0 bits without touching memory. A block that must grow grows by half again
    // at least: a bitmap set one record number after another then costs amortised constant time,
    // not a reallocation per byte.
    const int32_t capacity = bits_ ? EngineMemoryManager().BlockSize(bits_) : 0;
    if (bytes > capacity) {
        const int64_t grown = static_cast<int64_t>(capacity) + capacity / 2;
        // A 100-byte block asked for 101 bytes becomes 150. The cap, 268435456 bytes, is just what
        // INT32_MAX bits need.
        const int32_t want =
            static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(bytes, grown), INT32_MAX / 8 + 1));
        // The reallocation zeroes the bytes past the old block.
        EngineMemoryManager().ReallocMem(bits_, want, true);
    }
    bool shrink = n < bitCount_;
    const int32_t oldBytes = ByteCount();
    bitCount_ = n;
    if (shrink) {
        // Bits that fell off the end are cleared, so a later growth reads them as 0.
        if (oldBytes > bytes) std::memset(bits_ + bytes, 0, static_cast<size_t>(oldBytes - bytes));
        ClearPastEnd();
        // Growth adds only 0 bits and leaves the count right, but a cut may drop set bits, so they
        // are counted again.
        setBitCount_ = BitsArrayCountSet();
    }
    return n;
}

bool TKVXBitsArray::BitsArrayGet(int32_t i) const {
    if (i < 0 || i >= bitCount_) RaiseKVX(10394, kInvalidBit, {i, bitCount_});
    return BitTest(i, bits_);
}

void TKVXBitsArray::BitsArraySet(int32_t i, bool value) {
    if (i < 0 || i >= bitCount_) RaiseKVX(10395, kInvalidBit, {i, bitCount_});
    // Leaving early on an unchanged bit keeps the cached count right: it moves only when a bit
    // really flips.
    if (BitTest(i, bits_) == value) return;
    setBitCount_ += value ? 1 : -1;
    BitAssign(value, i, bits_);
}

int32_t TKVXBitsArray::BitsArrayCountSet() const {
    if (bitCount_ < 1) return 0;
    int32_t bytes = ByteCount();
    int32_t full = bitCount_ >> 3;
    int32_t count = 0;
    int32_t i = 0;
    for (; i + 8 <= full; i += 8) count += std::popcount(Load64(bits_ + i));
    for (; i < full; ++i) count += PopCount(bits_[i]);
    // The last partial byte is masked, so the result does not depend on the bits past the end. For
    // 77 bits, eight bytes are counted as one word, byte 8 alone, and then the low 5 bits of byte
    // 9.
    if (full < bytes) count += PopCount(static_cast<uint8_t>(bits_[full] & ((1u << (bitCount_ & 7)) - 1)));
    return count;
}

// Finds the position of the set bit with the zero-based number n. If only bits 1 and 4 are set, n
// = 1 gives 4.
int32_t TKVXBitsArray::BitsArrayNthSetBit(int32_t n) const {
    if (n < 0 || n >= setBitCount_) RaiseKVX(10428, kInvalidBit, {n, setBitCount_});
    if (bitCount_ == setBitCount_) return n;
    int32_t bytes = ByteCount();
    int32_t left = n;
    int32_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        int c = std::popcount(Load64(bits_ + i));
        // The wanted bit lies within these eight bytes; left stays as it is and the byte loop
        // below narrows it down.
        if (c > left) break;
        left -= c;
    }
    for (; i < bytes; ++i) {
        int c = PopCount(bits_[i]);
        if (c > left) {
            for (int bit = 0; bit < 8; ++bit) {
                if ((bits_[i] >> bit) & 1) {
                    if (left == 0) {
                        int32_t position = i * 8 + bit;
                        if (position < bitCount_) return position;
                        break;
                    }
                    --left;
                }
            }
            break;
        }
        left -= c;
    }
    // Only a count that disagrees with the bits gets here.
    RaiseKVX(10428, kInvalidBit, {n, setBitCount_});
}

// The inverse of BitsArrayNthSetBit for a set bit. With bits 1 and 4 set, position 4 gives 1; a
// clear bit gets the rank of the nearest set bit below it, so 2 gives 0 and 0 gives -1.
int32_t TKVXBitsArray::BitsArraySetBitRank(int32_t i) const {
    if (i < 0 || i >= bitCount_) RaiseKVX(10429, kInvalidBit, {i, bitCount_});
    if (bitCount_ == setBitCount_) return i;
    int32_t byte = i >> 3;
    int32_t rank = -1;
    int32_t j = 0;
    for (; j + 8 <= byte; j += 8) rank += std::popcount(Load64(bits_ + j));
    for (; j < byte; ++j) rank += PopCount(bits_[j]);
    // Shifting 2 instead of 1 keeps bit i itself in the mask; for the top bit of a byte it gives
    // 0xFF.
    rank += PopCount(static_cast<uint8_t>(bits_[byte] & ((2u << (i & 7)) - 1)));
    return rank;
}

void TKVXBitsArray::BitsArraySetAll() {
    if (bitCount_ < 1) return;
    std::memset(bits_, 0xFF, static_cast<size_t>(ByteCount()));
    ClearPastEnd();
    setBitCount_ = bitCount_;
}

int32_t TKVXBitsArray::NextSet(int32_t from) const {
    if (from < 0) from = 0;
    if (from >= bitCount_) return -1;
    int32_t bytes = ByteCount();
    int32_t byte = from >> 3;
    // Drops the bits before the start: from = 10 looks at byte 1 with mask 0xFC.
    unsigned b = bits_[byte] & (0xFFu << (from & 7)) & 0xFFu;
    for (;;) {
        if (b) {
            int32_t p = byte * 8 + std::countr_zero(b);
            return p < bitCount_ ? p : -1;
        }
        ++byte;
        while (byte + 8 <= bytes && Load64(bits_ + byte) == 0) byte += 8;
        if (byte >= bytes) return -1;
        b = bits_[byte];
    }
}

int32_t TKVXBitsArray::PrevSet(int32_t from) const {
    if (from >= bitCount_) from = bitCount_ - 1;
    if (from < 0) return -1;
    int32_t byte = from >> 3;
    // The mirror of NextSet's mask, keeping the start and the bits below it: from = 10 gives 0x07
    // on byte 1.
    unsigned b = bits_[byte] & (0xFFu >> (7 - (from & 7)));
    for (;;) {
        if (b) return byte * 8 + static_cast<int32_t>(std::bit_width(b)) - 1;
        --byte;
        while (byte >= 7 && Load64(bits_ + byte - 7) == 0) byte -= 8;
        if (byte < 0) return -1;
        b = bits_[byte];
    }
}

// Leaves position untouched when it returns false.
bool TKVXBitsArray::BitsArrayFindValue(bool value, int32_t& position) const {
    if (bitCount_ <= 0) return false;
    if (value) {
        int32_t p = NextSet(0);
        if (p < 0) return false;
        position = p;
        return true;
    }
    int32_t bytes = ByteCount();
    for (int32_t i = 0; i < bytes; ++i) {
        if (bits_[i] == 0xFF) continue;
        int32_t p = i * 8 + std::countr_one(static_cast<unsigned>(bits_[i]));
        // The first 0 bit may be one past the end: five bits, all set, are stored as 0x1F, which
        // gives p = 5 and so no match.
        if (p >= bitCount_) return false;
        position = p;
        return true;
    }
    return false;
}

// Without fromEnd the search starts beside current and never returns it, so feeding position back
// in as current walks the set bits one by one.
bool TKVXBitsArray::BitsArraySeekSet(bool fromEnd, bool forward, int32_t& position, int32_t current) const {
    int32_t start;
    if (fromEnd)
        start = forward ? 0 : bitCount_ - 1;
    else
        start = forward ? current + 1 : current - 1;
    if (start < 0 || start >= bitCount_) return false;
    int32_t p = forward ? NextSet(start) : PrevSet(start);
    if (p < 0) return false;
    position = p;
    return true;
}

void TKVXBitsArray::BitsArrayLoad(TKVXStream& stream) {
    int32_t bitCount = StreamReadI32(stream, 10401);
    if (bitCount < 0) RaiseKVX(10401, kInvalidBit, {bitCount, bitCount});
    int32_t setBitCount = StreamReadI32(stream, 10426);
    if (setBitCount < 0 || setBitCount > bitCount) RaiseKVX(10426, kInvalidBit, {setBitCount, bitCount});
    int32_t bytes = static_cast<int32_t>((static_cast<int64_t>(bitCount) + 7) / 8);
    // The bytes must be there before anything is allocated for them.
    int64_t available = stream.GetSize() - stream.Position();
    if (available < bytes)
        RaiseKVX(10402, "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                 {stream.Position(), stream.GetSize(), bytes, static_cast<int64_t>(0)});
    // A header refused above leaves the old contents alone; from here on they are gone, even if
    // the read fails.
    BitsArraySetSize(0);
    BitsArraySetSize(bitCount);
    setBitCount_ = setBitCount;
    if (bitCount > 0) {
        StreamReadExact(bits_, bytes, stream, 10402);
        ClearPastEnd();
        // The stored count was only checked for its range. The lookups trust setBitCount_, so it
        // is taken from the bits actually read.
        setBitCount_ = BitsArrayCountSet();
    }
}

// Writes the fields in the order BitsArrayLoad reads them; an empty array is just its two counts.
void TKVXBitsArray::BitsArraySave(TKVXStream& stream) const {
    StreamWriteI32(stream, bitCount_, 10398);
    StreamWriteI32(stream, setBitCount_, 10427);
    if (bitCount_ >= 1) {
        if (!bits_) RaiseKVX(10399, "Nil pointer occured");
        StreamWriteExact(bits_, ByteCount(), stream, 10400);
    }
}

// ---------------------------------------------------------------------------------------------

std::string MakeRandomName(std::string_view prefix) {
    // The number runs from 0 to 999999 without leading zeros, so names can repeat and a caller
    // needing a unique one must check.
    uint32_t n = os::ProcessState::Current().Random(2147483647u) % 1000000u;
    std::string name(prefix);
    name += std::to_string(n);
    return name;
}
