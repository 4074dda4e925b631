/*
 * Encodes and decodes bytes with an adaptive context model (PPM) that drives a range coder.
 * PpmEncode and PpmDecode handle a four-byte header, build a PpmModel, call Restart, and then code
 * one symbol at a time. A symbol is coded in the current context or, after an escape, in a shorter
 * one, and the model then learns from it. Encoder and decoder run the same update and allocation
 * code in the same order; a change to its arithmetic, list order or point of running out of memory
 * makes stored data unreadable. When memory runs out, both restart the model at the same symbol.
 */
#include "engine/storage/streams/KVXPpm.h"

#include "engine/storage/base/KVXEndian.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// The model lives in one block of memory addressed by 32-bit offsets ("references"), so that
// nothing in it depends on the width of a pointer. Offset 0 is the null reference; the block
// starts with 1 to 4 spare bytes so that no real object sits there.
//
// Layout of the objects inside the block (native byte order; the block is never stored):
//   context (one 12-byte unit): NumStats u16 @0, SummFreq u16 @2, Stats ref u32 @4,
//                               Suffix ref u32 @8; a context with one symbol keeps that
//                               symbol's state inline at @2 (over SummFreq and Stats)
//   state (6 bytes):            Symbol u8 @0, Freq u8 @1, Successor ref u32 @2
//   free block (in the free lists): next free block u32 @0
//   free block (while gluing):  Stamp u16 @0 (0 = free), units u16 @2
// The first eighth of the block holds the text (the symbols seen, which raw successors point
// into); the rest holds units, taken from the bottom (LoUnit, upwards) for symbol lists and
// from the top (HiUnit, downwards) for contexts.

namespace {

// One unit holds one context or two 6-byte states, so a list of n symbols takes (n + 1) / 2 units.
constexpr uint32_t kUnitSize = 12;
constexpr unsigned kNumIndexes = 38;
// Bounds the list of states that CreateSuccessors collects on its way down the suffixes; the order
// itself is at most 16.
constexpr unsigned kMaxO = 64;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kTotBits = 14;
constexpr uint32_t kInterval = 1u << 7;
constexpr uint32_t kBinScale = 1u << kTotBits;
// Frequencies are stored in one byte. An update adds 4 and Rescale another 4 before it halves, so
// 124 can reach 132 and still fits.
constexpr unsigned kMaxFreq = 124;
constexpr uint32_t kTop = 1u << 24;
// Normalize leaves a range of at least this much, 2^15, so dividing it by a total of up to 2^15
// gives at least 1.
constexpr uint32_t kBot = 1u << 15;
constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

struct Tables {
    uint8_t Indx2Units[kNumIndexes];  // units of each size class: 1-4, 6-12 by 2, 15-24 by 3, 28-128 by 4
    uint8_t Units2Indx[128];          // smallest class holding n + 1 units
    uint8_t NS2Indx[256];             // SEE row of a count of candidate symbols
    uint8_t NS2BSIndx[256];           // binary-context column part of the suffix's symbol count
    uint8_t HB2Flag[256];             // 8 for symbols 0x40 and up
};

constexpr Tables MakeTables() {
    Tables t{};
    unsigned k = 0;
    for (unsigned i = 0; i < kNumIndexes; ++i) {
        // Classes 0 to 3 grow by 1 unit, 4 to 7 by 2, 8 to 11 by 3 and the rest by 4. For i = 4, k
        // goes from 4 to 6, so requests for 5 and 6 units both map to class 4, which holds 6.
        unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
        do {
            t.Units2Indx[k++] = static_cast<uint8_t>(i);
        } while (--step);
        t.Indx2Units[i] = static_cast<uint8_t>(k);
    }
    // The values 0, 2, 4 and 6 occupy bits 1 and 2 of BinProb's column; bit 0 is left for
    // prevSuccess_.
    t.NS2BSIndx[0] = 0;
    t.NS2BSIndx[1] = 2;
    for (unsigned i = 2; i < 11; ++i) t.NS2BSIndx[i] = 4;
    for (unsigned i = 11; i < 256; ++i) t.NS2BSIndx[i] = 6;
    for (unsigned i = 0; i < 3; ++i) t.NS2Indx[i] = static_cast<uint8_t>(i);
    // Each row covers one count more than the row before: 3 maps to row 3, 4 and 5 to row 4, 6 to
    // 8 to row 5, and so on up to row 24.
    unsigned m = 3, left = 1;
    for (unsigned i = 3; i < 256; ++i) {
        t.NS2Indx[i] = static_cast<uint8_t>(m);
        if (--left == 0) left = ++m - 2;
    }
    for (unsigned i = 0; i < 256; ++i) t.HB2Flag[i] = i < 0x40 ? 0 : 8;
    return t;
}

constexpr Tables kT = MakeTables();
static_assert(kT.Indx2Units[kNumIndexes - 1] == 128);
static_assert(kT.NS2Indx[255] == 24);

inline unsigned I2U(unsigned indx) { return kT.Indx2Units[indx]; }
// `nu` must be 1 to 128; 0 would index before the table.
inline unsigned U2I(unsigned nu) { return kT.Units2Indx[nu - 1]; }
inline uint32_t U2B(unsigned nu) { return nu * kUnitSize; }

// Secondary escape estimation: an adaptive escape frequency for masked contexts.
struct See {
    uint16_t Summ = 0;
    uint8_t Shift = 0;
    uint8_t Count = 0;

    // Takes the estimate out of Summ, which holds it scaled by 2^Shift: with Summ 80 and Shift 3
    // it returns 10 and leaves 70. If the symbol is escaped again, the coder adds the total back,
    // which raises the estimate. The result is at least 1, so an escape can be coded.
    uint32_t Mean() {
        uint32_t r = static_cast<uint32_t>(Summ >> Shift);
        Summ = static_cast<uint16_t>(Summ - r);
        return r + (r == 0);
    }
    void Update() {
        if (Shift < kPeriodBits && --Count == 0) {
            // Doubling Summ while Shift grows by one keeps the estimate but makes it react more
            // slowly. From Shift 3 the next count is 3 << 3 = 24, then 48, until Shift reaches 7
            // and stays there.
            Summ = static_cast<uint16_t>(Summ * 2);
            Count = static_cast<uint8_t>(3 << Shift++);
        }
    }
};

// Carry-less range coder: the output is bounded by the room given; past it the coder only
// notes the overflow.
class RangeEncoder {
public:
    RangeEncoder(uint8_t* out, int32_t room) : out_(out), room_(room) {}

    // Narrows the range to the part [start, start + size) of `total`. `size` must be above 0: a
    // range of 0 would never leave the loop in Normalize.
    bool Encode(uint32_t start, uint32_t size, uint32_t total) {
        range_ /= total;
        if (range_ == 0) return false;
        low_ += start * range_;
        range_ *= size;
        Normalize();
        return true;
    }
    void EncodeShift(uint32_t start, uint32_t size) {
        // The total is fixed at 2^14 here, so a shift replaces the division. The range is at least
        // 2^15 beforehand, so no test for 0 is needed.
        range_ >>= kTotBits;
        low_ += start * range_;
        range_ *= size;
        Normalize();
    }
    void Flush() {
        for (int i = 0; i < 4; ++i) {
            // Writes all four bytes of the final low; EndsCleanly in the decoder compares against
            // exactly these.
            Put(static_cast<uint8_t>(low_ >> 24));
            low_ <<= 8;
        }
    }
    bool Overflow() const { return overflow_; }
    int32_t Length() const { return pos_; }

private:
    void Normalize() {
        for (;;) {
            // When low and low + range share their top byte, that byte is settled and can be
            // written.
            if ((low_ ^ (low_ + range_)) >= kTop) {
                if (range_ >= kBot) break;
                // The range is small but straddles a top-byte boundary, so it is cut back to end
                // on a multiple of 2^15 and no carry can reach bytes already written. With low
                // 0x12FFFFF0 and range 0x100, the range becomes 0x10 and 0x12 is written.
                range_ = (0u - low_) & (kBot - 1);
            }
            Put(static_cast<uint8_t>(low_ >> 24));
            low_ <<= 8;
            range_ <<= 8;
        }
    }
    void Put(uint8_t b) {
        if (pos_ < room_)
            out_[pos_++] = b;
        else
            overflow_ = true;
    }

    uint32_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint8_t* out_;
    int32_t room_;
    int32_t pos_ = 0;
    bool overflow_ = false;
};

class RangeDecoder {
public:
    RangeDecoder(const uint8_t* in, int32_t size) : in_(in), size_(size) {
        // Preloads the four bytes that `code_` compares with `low_`; short input is filled with
        // 0xFF and noted as an overrun.
        for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | Next();
    }

    // The count of the next symbol among `total`; false when the data cannot be valid.
    bool Threshold(uint32_t total, uint32_t& count) {
        // The range stays divided after this call, because Decode multiplies start and size by
        // that quotient. Each Threshold or ShiftThreshold that is acted on must therefore be
        // followed by exactly one Decode.
        range_ /= total;
        if (range_ == 0) return false;
        count = (code_ - low_) / range_;
        return count < total;
    }
    uint32_t ShiftThreshold() {
        range_ >>= kTotBits;
        // No check of the upper bound is made: a value not below the symbol's probability is taken
        // as an escape.
        return (code_ - low_) / range_;
    }
    void Decode(uint32_t start, uint32_t size) {
        low_ += start * range_;
        range_ *= size;
        Normalize();
    }
    // After the end mark: the encoder's last four bytes are its final low, which the decoder
    // tracks, so they are the four bytes just read - all of them present in the input. Damage
    // there changes no symbol and is found only here.
    bool EndsCleanly() const { return !overrun_ && code_ == low_; }

private:
    // Past the end of the input the byte read is 0xFF (and the input is cut short).
    uint32_t Next() {
        if (pos_ < size_) return in_[pos_++];
        overrun_ = true;
        return 0xFFu;
    }
    void Normalize() {
        for (;;) {
            // Has to follow the encoder's Normalize step for step, since both must shift at the
            // same moments to keep low and range equal.
            if ((low_ ^ (low_ + range_)) >= kTop) {
                if (range_ >= kBot) break;
                range_ = (0u - low_) & (kBot - 1);
            }
            code_ = (code_ << 8) | Next();
            low_ <<= 8;
            range_ <<= 8;
        }
    }

    const uint8_t* in_;
    int32_t size_;
    int32_t pos_ = 0;
    uint32_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint32_t code_ = 0;
    bool overrun_ = false;
};

// Escaped means that no context down to order 0 holds the symbol, which happens for the end mark;
// Failed means that the frequencies could not be coded.
enum class Coded { Symbol, Escaped, Failed };

class PpmModel {
public:
    PpmModel(int maxOrder, uint32_t memoryBytes) : maxOrder_(maxOrder), size_(memoryBytes) {
        alignOffset_ = 4 - (size_ & 3);
        // calloc: the block reads as zeros, and pages the model never reaches cost nothing.
        heap_ = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(alignOffset_) + size_ + kUnitSize, 1));
        // The allocation has one unit beyond this offset, where GlueFreeBlocks writes its stop
        // stamp.
        heapEnd_ = alignOffset_ + size_;
    }
    ~PpmModel() { std::free(heap_); }
    PpmModel(const PpmModel&) = delete;
    PpmModel& operator=(const PpmModel&) = delete;

    // The constructor does not report a failed allocation, so this must be checked before Restart
    // writes to the block.
    bool Valid() const { return heap_ != nullptr; }

    void Restart();
    Coded EncodeSymbol(RangeEncoder& rc, int symbol);
    // A byte, -1 for the end mark, -2 for damaged data.
    int DecodeSymbol(RangeDecoder& rc);

private:
    // --- raw access
    uint16_t U16(uint32_t r) const {
        uint16_t v;
        // Copied bytewise because the 32-bit successor inside a 6-byte state is not aligned to
        // four bytes.
        std::memcpy(&v, heap_ + r, 2);
        return v;
    }
    uint32_t U32(uint32_t r) const {
        uint32_t v;
        std::memcpy(&v, heap_ + r, 4);
        return v;
    }
    void SetU16(uint32_t r, uint32_t v) {
        uint16_t x = static_cast<uint16_t>(v);
        std::memcpy(heap_ + r, &x, 2);
    }
    void SetU32(uint32_t r, uint32_t v) { std::memcpy(heap_ + r, &v, 4); }

    // --- contexts
    unsigned NumStats(uint32_t c) const { return U16(c); }
    void SetNumStats(uint32_t c, unsigned n) { SetU16(c, n); }
    unsigned SummFreq(uint32_t c) const { return U16(c + 2); }
    void SetSummFreq(uint32_t c, unsigned n) { SetU16(c + 2, n); }
    uint32_t Stats(uint32_t c) const { return U32(c + 4); }
    void SetStats(uint32_t c, uint32_t s) { SetU32(c + 4, s); }
    uint32_t Suffix(uint32_t c) const { return U32(c + 8); }
    void SetSuffix(uint32_t c, uint32_t s) { SetU32(c + 8, s); }
    static uint32_t OneState(uint32_t c) { return c + 2; }

    // --- states
    unsigned Sym(uint32_t s) const { return heap_[s]; }
    unsigned Freq(uint32_t s) const { return heap_[s + 1]; }
    void SetFreq(uint32_t s, unsigned f) { heap_[s + 1] = static_cast<uint8_t>(f); }
    uint32_t Succ(uint32_t s) const { return U32(s + 2); }
    void SetSucc(uint32_t s, uint32_t r) { SetU32(s + 2, r); }
    void SetState(uint32_t s, unsigned sym, unsigned freq, uint32_t succ) {
        heap_[s] = static_cast<uint8_t>(sym);
        heap_[s + 1] = static_cast<uint8_t>(freq);
        SetSucc(s, succ);
    }
    void CopyState(uint32_t to, uint32_t from) { std::memmove(heap_ + to, heap_ + from, 6); }
    void SwapStates(uint32_t a, uint32_t b) {
        uint8_t t[6];
        std::memcpy(t, heap_ + a, 6);
        std::memcpy(heap_ + a, heap_ + b, 6);
        std::memcpy(heap_ + b, t, 6);
    }
    // The state of `sym` in a multi-symbol context, or 0.
    uint32_t FindState(uint32_t c, unsigned sym) const {
        uint32_t s = Stats(c);
        for (unsigned i = NumStats(c); i > 0; --i, s += 6)
            if (Sym(s) == sym) return s;
        return 0;
    }

    // --- sub-allocator
    void InsertNode(uint32_t node, unsigned indx) {
        SetU32(node, freeList_[indx]);
        freeList_[indx] = node;
    }
    uint32_t RemoveNode(unsigned indx) {
        // The list must not be empty: the callers test it first, as a reference of 0 would be
        // followed like a real block.
        uint32_t node = freeList_[indx];
        freeList_[indx] = U32(node);
        return node;
    }
    void SplitBlock(uint32_t ptr, unsigned oldIndx, unsigned newIndx);
    void GlueFreeBlocks();
    uint32_t AllocUnitsRare(unsigned indx);
    uint32_t AllocUnits(unsigned indx);
    uint32_t AllocContext();
    uint32_t ShrinkUnits(uint32_t oldPtr, unsigned oldNU, unsigned newNU);

    // --- model
    uint16_t& BinProb();
    See* MakeEscFreq(unsigned numMasked, uint32_t& escFreq);
    void NewMask() {
        // A new stamp voids all the marks at once without clearing the table. When the counter
        // wraps to 0, old marks could match again, so the table is cleared and counting resumes at
        // 1.
        if (++maskStamp_ == 0) {
            std::memset(charMask_, 0, sizeof(charMask_));
            maskStamp_ = 1;
        }
    }
    bool Masked(unsigned sym) const { return charMask_[sym] == maskStamp_; }
    void Mask(unsigned sym) { charMask_[sym] = maskStamp_; }
    void MaskAll(uint32_t c) {
        uint32_t s = Stats(c);
        for (unsigned i = NumStats(c); i > 0; --i, s += 6) Mask(Sym(s));
    }
    // Moves to the next context with symbols not yet excluded; false past the order-0 context.
    bool EscapeToSuffix(unsigned& numMasked);
    // The candidates of a masked context in list order, at most NumStats - numMasked of them.
    unsigned Candidates(unsigned numMasked, uint32_t* ps, uint32_t& total) const;

    void Update1();
    void Update1_0();
    void Update2();
    void UpdateBin();
    void NextContext();
    void Rescale();
    uint32_t CreateSuccessors(bool skip);
    void UpdateModel();

    uint8_t* heap_ = nullptr;
    int maxOrder_;
    uint32_t size_;
    uint32_t alignOffset_ = 0;
    uint32_t heapEnd_ = 0;
    uint32_t text_ = 0, unitsStart_ = 0, loUnit_ = 0, hiUnit_ = 0;
    uint32_t freeList_[kNumIndexes] = {};
    unsigned glueCount_ = 0;
    std::vector<uint32_t> glue_;

    // minContext_ is where coding of the next symbol starts; during a symbol it moves down the
    // suffixes while maxContext_ stays, so UpdateModel can walk from one to the other.
    uint32_t minContext_ = 0, maxContext_ = 0, foundState_ = 0;
    // Counts how far the current context is below full order: an escape step adds 1, and
    // UpdateModel takes 1 off when the found symbol had a successor.
    int orderFall_ = 0;
    unsigned initEsc_ = 0;
    unsigned prevSuccess_ = 0;
    unsigned hiBitsFlag_ = 0;
    int32_t runLength_ = 0, initRL_ = 0;
    uint16_t binSumm_[128][64] = {};
    See see_[25][16];
    See dummySee_;
    uint32_t charMask_[256] = {};
    uint32_t maskStamp_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Sub-allocator

void PpmModel::SplitBlock(uint32_t ptr, unsigned oldIndx, unsigned newIndx) {
    // Frees the tail of a block cut down to a smaller class. Splitting 128 units for a request of
    // 1 leaves 127, which is no class size: 124 units go to their own class and the last 3 to
    // index 127 - 124 - 1 = 2. That index works because classes 0 to 3 hold one unit more than
    // their number.
    unsigned nu = I2U(oldIndx) - I2U(newIndx);
    ptr += U2B(I2U(newIndx));
    unsigned i = U2I(nu);
    if (I2U(i) != nu) {
        unsigned k = I2U(--i);
        InsertNode(ptr + U2B(k), nu - k - 1);
    }
    InsertNode(ptr, i);
}

// Merges neighbouring free blocks and sorts the results back into the free lists.
void PpmModel::GlueFreeBlocks() {
    // Gluing is costly, so AllocUnitsRare does not repeat it until 255 further searches have found
    // no larger free block.
    glueCount_ = 255;
    glue_.clear();
    for (unsigned i = 0; i < kNumIndexes; ++i) {
        unsigned nu = I2U(i);
        uint32_t next = freeList_[i];
        freeList_[i] = 0;
        while (next) {
            uint32_t node = next;
            // The link has to be read before the stamp and size overwrite it.
            next = U32(node);
            SetU16(node, 0);
            SetU16(node + 2, nu);
            glue_.push_back(node);
        }
    }
    // Stops for the merge walk: the unit past the end of the block and the unused gap.
    SetU16(heapEnd_, 1);
    // The gap between the lower and the upper units can hold zeros, which would look like a free
    // block. When the gap is closed, this offset belongs to a context in use and must not be
    // touched.
    if (loUnit_ != hiUnit_) SetU16(loUnit_, 1);

    // Every used block starts with a non-zero u16 (a symbol count, or a state with a non-zero
    // frequency), so a zero stamp marks a free block. A block swallowed by its lower
    // neighbour gets stamp 2.
    for (uint32_t node : glue_) {
        if (U16(node) != 0) continue;
        uint32_t nu = U16(node + 2);
        for (;;) {
            uint32_t next = node + nu * kUnitSize;
            if (U16(next) != 0) break;
            uint32_t sum = nu + U16(next + 2);
            // The unit count is stored in 16 bits, so a merge that would exceed it is left out.
            if (sum >= 0x10000) break;
            SetU16(next, 2);
            nu = sum;
        }
        SetU16(node + 2, nu);
    }
    size_t kept = 0;
    for (uint32_t node : glue_)
        if (U16(node) == 0) glue_[kept++] = node;
    glue_.resize(kept);
    std::vector<uint32_t> units;
    units.reserve(kept);
    // The sizes are copied out because InsertNode puts the list link over the stamp and size of a
    // block.
    for (uint32_t node : glue_) units.push_back(U16(node + 2));

    for (size_t j = 0; j < glue_.size(); ++j) {
        uint32_t node = glue_[j];
        unsigned nu = units[j];
        // Runs above the largest class are cut up: 300 units become two blocks of 128 and one of
        // 44.
        for (; nu > 128; nu -= 128, node += U2B(128)) InsertNode(node, kNumIndexes - 1);
        unsigned i = U2I(nu);
        if (I2U(i) != nu) {
            unsigned k = I2U(--i);
            InsertNode(node + U2B(k), nu - k - 1);
        }
        InsertNode(node, i);
    }
}

uint32_t PpmModel::AllocUnitsRare(unsigned indx) {
    if (glueCount_ == 0) {
        GlueFreeBlocks();
        if (freeList_[indx]) return RemoveNode(indx);
    }
    // Looks for the next larger class with a free block. If there is none, the units come from the
    // space between the text and the lowest unit.
    unsigned i = indx;
    do {
        if (++i == kNumIndexes) {
            uint32_t numBytes = U2B(I2U(indx));
            --glueCount_;
            // Strictly greater, so the growing text and the units below unitsStart_ never meet. A
            // result of 0 makes the model restart.
            if (unitsStart_ - text_ > numBytes) {
                unitsStart_ -= numBytes;
                return unitsStart_;
            }
            return 0;
        }
    } while (freeList_[i] == 0);
    uint32_t r = RemoveNode(i);
    SplitBlock(r, i, indx);
    return r;
}

uint32_t PpmModel::AllocUnits(unsigned indx) {
    // The order of the sources (free list, gap, rare path) decides when memory runs out, and so
    // when the model restarts.
    if (freeList_[indx]) return RemoveNode(indx);
    uint32_t numBytes = U2B(I2U(indx));
    if (numBytes <= hiUnit_ - loUnit_) {
        uint32_t r = loUnit_;
        loUnit_ += numBytes;
        return r;
    }
    return AllocUnitsRare(indx);
}

uint32_t PpmModel::AllocContext() {
    if (hiUnit_ != loUnit_) return hiUnit_ -= kUnitSize;
    if (freeList_[0]) return RemoveNode(0);
    return AllocUnitsRare(0);
}

uint32_t PpmModel::ShrinkUnits(uint32_t oldPtr, unsigned oldNU, unsigned newNU) {
    unsigned i0 = U2I(oldNU);
    unsigned i1 = U2I(newNU);
    if (i0 == i1) return oldPtr;
    // A free block of the smaller class is preferred, as the larger block then goes back whole;
    // otherwise the tail is split off in place.
    if (freeList_[i1]) {
        uint32_t ptr = RemoveNode(i1);
        std::memcpy(heap_ + ptr, heap_ + oldPtr, U2B(newNU));
        InsertNode(oldPtr, i0);
        return ptr;
    }
    SplitBlock(oldPtr, i0, i1);
    return oldPtr;
}

// ---------------------------------------------------------------------------------------------
// Model

void PpmModel::Restart() {
    std::memset(freeList_, 0, sizeof(freeList_));
    text_ = alignOffset_;
    hiUnit_ = text_ + size_;
    // Seven eighths go to the units, with the division first so that the area is a whole number of
    // 12-byte units. For 1 MB that is 10922 * 7 * 12 = 917448 bytes.
    loUnit_ = unitsStart_ = hiUnit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
    glueCount_ = 0;

    orderFall_ = maxOrder_;
    // Order 7 starts the run length at -8, and orders from 12 up start it at -13. BinProb uses
    // only its sign.
    runLength_ = initRL_ = -(maxOrder_ < 12 ? maxOrder_ : 12) - 1;
    prevSuccess_ = 0;

    hiUnit_ -= kUnitSize;
    minContext_ = maxContext_ = hiUnit_;
    SetSuffix(minContext_, 0);
    SetNumStats(minContext_, 256);
    // Every byte value starts with frequency 1, and the extra 1 is the share of the escape, which
    // lets the end mark be coded even before the first byte.
    SetSummFreq(minContext_, 256 + 1);
    // Points at a real state from the start, because the first escape reads the symbol of
    // foundState_ before one has been found.
    foundState_ = loUnit_;
    SetStats(minContext_, loUnit_);
    loUnit_ += U2B(256 / 2);
    for (unsigned i = 0; i < 256; ++i) SetState(foundState_ + 6 * i, i, 1, 0);

    for (unsigned i = 0; i < 128; ++i)
        for (unsigned k = 0; k < 8; ++k) {
            uint16_t val = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
            for (unsigned m = 0; m < 64; m += 8) binSumm_[i][k + m] = val;
        }
    for (unsigned i = 0; i < 25; ++i)
        for (unsigned k = 0; k < 16; ++k) {
            See& s = see_[i][k];
            s.Shift = kPeriodBits - 4;
            // Starts each row at an estimate of 5 * i + 10, scaled by the shift of 3: 10 for row 0
            // and 130 for row 24.
            s.Summ = static_cast<uint16_t>((5 * i + 10) << s.Shift);
            s.Count = 4;
        }
    dummySee_.Summ = 0;
    // With Shift already at kPeriodBits, Update leaves this entry alone, so it can stand in where
    // no estimate is learnt.
    dummySee_.Shift = kPeriodBits;
    dummySee_.Count = 64;
}

uint16_t& PpmModel::BinProb() {
    uint32_t s = OneState(minContext_);
    // Also kept for MakeEscFreq, which uses it if this symbol ends in an escape.
    hiBitsFlag_ = kT.HB2Flag[Sym(foundState_)];
    unsigned freq = Freq(s);
    if (freq < 1) freq = 1;
    if (freq > 128) freq = 128;
    uint32_t suffix = Suffix(minContext_);
    unsigned suffixStats = suffix ? NumStats(suffix) : 1;
    if (suffixStats < 1 || suffixStats > 256) suffixStats = 1;
    // The parts fill separate bits: prevSuccess_ bit 0, the suffix count bits 1 and 2, the last
    // symbol bit 3, this context's symbol bit 4, and a negative run length bit 5. The column thus
    // stays within 0 to 63.
    unsigned column = prevSuccess_ + kT.NS2BSIndx[suffixStats - 1] + hiBitsFlag_ +
                      2 * kT.HB2Flag[Sym(s)] + static_cast<unsigned>((runLength_ >> 26) & 0x20);
    return binSumm_[freq - 1][column];
}

See* PpmModel::MakeEscFreq(unsigned numMasked, uint32_t& escFreq) {
    uint32_t mc = minContext_;
    unsigned ns = NumStats(mc);
    // A context with all 256 symbols is left only by the end mark, so its escape keeps the fixed
    // frequency 1.
    if (ns == 256) {
        escFreq = 1;
        return &dummySee_;
    }
    // At least 1, because EscapeToSuffix stops only at a context with more symbols than are
    // masked. With 10 symbols and 4 masked, 6 remain and the row is NS2Indx[5] = 4.
    unsigned nonMasked = ns - numMasked;
    uint32_t suffix = Suffix(mc);
    int suffixMore = suffix ? static_cast<int>(NumStats(suffix)) - static_cast<int>(ns) : 0;
    See* see = &see_[kT.NS2Indx[nonMasked - 1]][(static_cast<int>(nonMasked) < suffixMore) +
                                                 2 * (SummFreq(mc) < 11 * ns) + 4 * (numMasked > nonMasked) +
                                                 hiBitsFlag_];
    escFreq = see->Mean();
    return see;
}

bool PpmModel::EscapeToSuffix(unsigned& numMasked) {
    numMasked = NumStats(minContext_);
    // A context that holds no more symbols than the one just left offers no new candidate, so it
    // is passed over without coding anything. Each step still counts in orderFall_.
    do {
        ++orderFall_;
        uint32_t suffix = Suffix(minContext_);
        if (!suffix) return false;
        minContext_ = suffix;
    } while (NumStats(minContext_) <= numMasked);
    return true;
}

unsigned PpmModel::Candidates(unsigned numMasked, uint32_t* ps, uint32_t& total) const {
    unsigned want = NumStats(minContext_) - numMasked;
    unsigned n = 0;
    total = 0;
    uint32_t s = Stats(minContext_);
    // Stops once the expected number of unmasked symbols is found, which also keeps `ps` within
    // its 256 entries.
    for (unsigned i = NumStats(minContext_); i > 0 && n < want; --i, s += 6) {
        if (Masked(Sym(s))) continue;
        ps[n++] = s;
        total += Freq(s);
    }
    return n;
}

void PpmModel::Update1_0() {
    uint32_t fs = foundState_;
    // Compared before the frequencies are raised: success means that the symbol held more than
    // half of the total.
    prevSuccess_ = 2 * Freq(fs) > SummFreq(minContext_);
    runLength_ += static_cast<int32_t>(prevSuccess_);
    SetSummFreq(minContext_, SummFreq(minContext_) + 4);
    SetFreq(fs, Freq(fs) + 4);
    if (Freq(fs) > kMaxFreq) Rescale();
    NextContext();
}

void PpmModel::Update1() {
    uint32_t s = foundState_;
    SetFreq(s, Freq(s) + 4);
    SetSummFreq(minContext_, SummFreq(minContext_) + 4);
    // This path is taken only for symbols after the first, so a predecessor exists. Moving a
    // symbol up by one place keeps frequent symbols near the front, where the search begins.
    if (Freq(s) > Freq(s - 6)) {
        SwapStates(s, s - 6);
        foundState_ = s -= 6;
        if (Freq(s) > kMaxFreq) Rescale();
    }
    NextContext();
}

void PpmModel::Update2() {
    uint32_t fs = foundState_;
    SetFreq(fs, Freq(fs) + 4);
    SetSummFreq(minContext_, SummFreq(minContext_) + 4);
    if (Freq(fs) > kMaxFreq) Rescale();
    runLength_ = initRL_;
    // After an escape orderFall_ is above 0, so the short cut of NextContext cannot apply and the
    // model is updated directly.
    UpdateModel();
}

void PpmModel::UpdateBin() {
    uint32_t fs = foundState_;
    // The cap of 128 matches the 128 rows of binSumm_.
    SetFreq(fs, Freq(fs) + (Freq(fs) < 128 ? 1 : 0));
    prevSuccess_ = 1;
    ++runLength_;
    NextContext();
}

void PpmModel::NextContext() {
    uint32_t c = Succ(foundState_);
    // At full order, a successor above text_ is a finished context, so the model can step to it
    // without adding anything. A lower value is a position in the text and needs UpdateModel.
    if (orderFall_ == 0 && c > text_)
        minContext_ = maxContext_ = c;
    else
        UpdateModel();
}

void PpmModel::Rescale() {
    uint32_t mc = minContext_;
    uint32_t stats = Stats(mc);
    uint32_t s = foundState_;
    // The found symbol moves to the front.
    if (s != stats) {
        uint8_t tmp[6];
        std::memcpy(tmp, heap_ + s, 6);
        do {
            CopyState(s, s - 6);
            s -= 6;
        } while (s != stats);
        std::memcpy(heap_ + s, tmp, 6);
    }
    // Starts as the total less the found symbol; the loop subtracts the other symbols, which
    // leaves the escape's share.
    uint32_t escFreq = SummFreq(mc) - Freq(s);
    SetFreq(s, Freq(s) + 4);
    // Below full order the halving rounds up, so a frequency of 1 survives. At full order 1
    // becomes 0 and the symbol is dropped further down.
    unsigned adder = orderFall_ != 0 ? 1 : 0;
    SetFreq(s, (Freq(s) + adder) >> 1);
    uint32_t sumFreq = Freq(s);

    unsigned i = NumStats(mc) - 1;
    do {
        s += 6;
        escFreq -= Freq(s);
        SetFreq(s, (Freq(s) + adder) >> 1);
        sumFreq += Freq(s);
        // Restores descending order by insertion, which puts the symbols with frequency 0 at the
        // end of the list.
        if (Freq(s) > Freq(s - 6)) {
            uint32_t s1 = s;
            uint8_t tmp[6];
            std::memcpy(tmp, heap_ + s1, 6);
            do {
                CopyState(s1, s1 - 6);
                s1 -= 6;
            } while (s1 != stats && tmp[1] > Freq(s1 - 6));
            std::memcpy(heap_ + s1, tmp, 6);
        }
    } while (--i);

    if (Freq(s) == 0) {
        unsigned numStats = NumStats(mc);
        i = 0;
        do {
            ++i;
            s -= 6;
        } while (Freq(s) == 0);
        // Each dropped symbol adds 1 to the escape's share.
        escFreq += i;
        SetNumStats(mc, numStats - i);
        if (NumStats(mc) == 1) {
            uint8_t tmp[6];
            std::memcpy(tmp, heap_ + stats, 6);
            do {
                // One symbol remains, so its frequency is halved, rounding up, as often as it
                // takes to bring the escape share to 1: 66 with a share of 5 goes to 33 and then
                // 17.
                tmp[1] = static_cast<uint8_t>(tmp[1] - (tmp[1] >> 1));
                escFreq >>= 1;
            } while (escFreq > 1);
            // The state was saved in `tmp` first, because freeing the list writes a link over it
            // and the inline state in turn replaces the Stats reference.
            InsertNode(stats, U2I((numStats + 1) >> 1));
            foundState_ = OneState(mc);
            std::memcpy(heap_ + foundState_, tmp, 6);
            return;
        }
        unsigned n0 = (numStats + 1) >> 1;
        unsigned n1 = (NumStats(mc) + 1) >> 1;
        if (n0 != n1) SetStats(mc, ShrinkUnits(stats, n0, n1));
    }
    // Half of the escape share is kept, rounded up: 5 becomes 3.
    SetSummFreq(mc, sumFreq + escFreq - (escFreq >> 1));
    // Read again from the context, since ShrinkUnits may have moved the list.
    foundState_ = Stats(mc);
}

uint32_t PpmModel::CreateSuccessors(bool skip) {
    uint32_t c = minContext_;
    uint32_t upBranch = Succ(foundState_);
    unsigned fsym = Sym(foundState_);
    uint32_t ps[kMaxO];
    unsigned numPs = 0;
    // With `skip`, the found state is left out and the caller sets its successor itself.
    if (!skip) ps[numPs++] = foundState_;
    while (Suffix(c)) {
        c = Suffix(c);
        uint32_t s = NumStats(c) != 1 ? FindState(c, fsym) : OneState(c);
        if (!s) return 0;
        uint32_t successor = Succ(s);
        // States that still hold the same text position need a context of their own and are
        // collected. The first one with a different successor already has its context, which
        // becomes the suffix of the new ones.
        if (successor != upBranch) {
            c = successor;
            break;
        }
        if (numPs >= kMaxO) return 0;
        ps[numPs++] = s;
    }
    if (numPs == 0) return c;
    // The branch points into the text: the symbol that followed there starts the new contexts.
    if (upBranch == 0 || upBranch >= unitsStart_) return 0;
    unsigned upSym = heap_[upBranch];
    uint32_t upSucc = upBranch + 1;
    unsigned upFreq;
    if (NumStats(c) == 1) {
        upFreq = Freq(OneState(c));
    } else {
        uint32_t s = FindState(c, upSym);
        if (!s) return 0;
        uint32_t cf = Freq(s) - 1;
        // Estimates the new symbol's frequency from its share in context c. With frequency 4,
        // total 20 and 5 symbols, cf is 3 and s0 is 20 - 5 - 3 = 12; since 6 <= 12 and 15 > 12,
        // upFreq is 2. With cf 9 and s0 4 it is 1 + 29 / 8 = 4.
        uint32_t s0 = SummFreq(c) - NumStats(c) - cf;
        if (s0 == 0) s0 = 1;
        upFreq = 1 + ((2 * cf <= s0) ? (5 * cf > s0 ? 1u : 0u) : ((2 * cf + 3 * s0 - 1) / (2 * s0)));
    }
    // Builds from the shortest context to the longest, as each one needs its predecessor as
    // suffix. The last one made is returned; a failed allocation gives 0 and the caller restarts
    // the model.
    do {
        uint32_t c1 = AllocContext();
        if (!c1) return 0;
        SetNumStats(c1, 1);
        SetState(OneState(c1), upSym, upFreq, upSucc);
        SetSuffix(c1, c);
        SetSucc(ps[--numPs], c1);
        c = c1;
    } while (numPs != 0);
    return c;
}

void PpmModel::UpdateModel() {
    uint32_t fs = foundState_;
    unsigned fsSym = Sym(fs);
    unsigned fsFreq = Freq(fs);
    uint32_t fSuccessor = Succ(fs);

    // A symbol that is still rare is also strengthened in the next shorter context, so that
    // context learns although it was not used for coding.
    if (fsFreq < kMaxFreq / 4 && Suffix(minContext_)) {
        uint32_t c = Suffix(minContext_);
        if (NumStats(c) == 1) {
            uint32_t s = OneState(c);
            if (Freq(s) < 32) SetFreq(s, Freq(s) + 1);
        } else {
            uint32_t s = Stats(c);
            if (Sym(s) != fsSym) {
                s = FindState(c, fsSym);
                if (!s) {
                    Restart();
                    return;
                }
                // The symbol is not the first one here, so s - 6 is a valid state.
                if (Freq(s) >= Freq(s - 6)) {
                    SwapStates(s, s - 6);
                    s -= 6;
                }
            }
            if (Freq(s) < kMaxFreq - 9) {
                SetFreq(s, Freq(s) + 2);
                SetSummFreq(c, SummFreq(c) + 2);
            }
        }
    }

    // At full order no longer contexts are extended: the text position is turned into contexts and
    // the model moves there.
    if (orderFall_ == 0) {
        minContext_ = maxContext_ = CreateSuccessors(true);
        if (!minContext_) {
            Restart();
            return;
        }
        SetSucc(foundState_, minContext_);
        return;
    }

    heap_[text_++] = static_cast<uint8_t>(fsSym);
    // The position after the symbol just appended serves as a provisional successor: the byte that
    // arrives there next will start the real context.
    uint32_t successor = text_;
    if (text_ >= unitsStart_) {
        Restart();
        return;
    }

    if (fSuccessor) {
        if (fSuccessor <= successor) {
            // Still a position in the text: make the contexts it stands for.
            uint32_t cs = CreateSuccessors(false);
            if (!cs) {
                Restart();
                return;
            }
            fSuccessor = cs;
        }
        if (--orderFall_ == 0) {
            // Full order is reached, so the new states point straight at the finished context, and
            // the text byte is taken back if there are contexts to extend.
            successor = fSuccessor;
            text_ -= (maxContext_ != minContext_) ? 1 : 0;
        }
    } else {
        SetSucc(foundState_, successor);
        // The symbol had no successor yet, so coding goes on from the context in which it was
        // found.
        fSuccessor = minContext_;
    }

    unsigned ns = NumStats(minContext_);
    uint32_t s0 = SummFreq(minContext_) - ns - (fsFreq - 1);

    // Adds the symbol to each context that was escaped from, from the longest down to the one that
    // held it.
    for (uint32_t c = maxContext_; c != minContext_; c = Suffix(c)) {
        unsigned ns1 = NumStats(c);
        if (ns1 != 1) {
            if ((ns1 & 1) == 0) {
                // The list is full: it needs one unit more.
                unsigned oldNU = ns1 >> 1;
                // Moves the list only when the class changes. With 8 symbols, 4 units become 5 and
                // the class goes from 3 to 4; with 10 symbols, 5 and 6 units share class 4 and the
                // list stays.
                unsigned i = U2I(oldNU);
                if (i != U2I(oldNU + 1)) {
                    uint32_t ptr = AllocUnits(i + 1);
                    if (!ptr) {
                        Restart();
                        return;
                    }
                    uint32_t oldPtr = Stats(c);
                    // Copied before the old block is freed, since InsertNode overwrites its first
                    // four bytes.
                    std::memcpy(heap_ + ptr, heap_ + oldPtr, U2B(oldNU));
                    InsertNode(oldPtr, i);
                    SetStats(c, ptr);
                }
            }
            unsigned sf = SummFreq(c);
            SetSummFreq(c, sf + (2 * ns1 < ns ? 1 : 0) + 2 * ((4 * ns1 <= ns ? 1 : 0) & (sf <= 8 * ns1 ? 1 : 0)));
        } else {
            uint32_t s = AllocUnits(0);
            if (!s) {
                Restart();
                return;
            }
            // The inline state overlaps the Stats field, so it must be copied out before SetStats.
            CopyState(s, OneState(c));
            SetStats(c, s);
            if (Freq(s) < kMaxFreq / 4 - 1)
                SetFreq(s, Freq(s) * 2);
            else
                SetFreq(s, kMaxFreq - 4);
            // initEsc_ comes from the last escape out of a one-symbol context and gives the new
            // list its escape share.
            SetSummFreq(c, Freq(s) + initEsc_ + (ns > 3 ? 1 : 0));
        }
        uint32_t cf = 2 * fsFreq * (SummFreq(c) + 6);
        uint32_t sf = s0 + SummFreq(c);
        if (cf < 6 * sf) {
            // Gives the symbol a starting frequency of 1 to 3 from its share where it was found.
            // With fsFreq 2, SummFreq 10 and s0 20, cf is 4 * 16 = 64 and sf is 30, so the result
            // is 2 and SummFreq becomes 13.
            cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
            SetSummFreq(c, SummFreq(c) + 3);
        } else {
            cf = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
            SetSummFreq(c, SummFreq(c) + cf);
        }
        // Written into the slot past the last state, for which room was made above; only then does
        // the count include it.
        SetState(Stats(c) + ns1 * 6, fsSym, cf, successor);
        SetNumStats(c, ns1 + 1);
    }
    maxContext_ = minContext_ = fSuccessor;
}

// ---------------------------------------------------------------------------------------------
// Coding one symbol

Coded PpmModel::EncodeSymbol(RangeEncoder& rc, int symbol) {
    NewMask();
    uint32_t mc = minContext_;
    if (NumStats(mc) != 1) {
        uint32_t s = Stats(mc);
        unsigned summ = SummFreq(mc);
        // The end mark is -1 and equals no byte value, so it takes the escape path in each context
        // down to order 0.
        if (static_cast<int>(Sym(s)) == symbol) {
            if (!rc.Encode(0, Freq(s), summ)) return Coded::Failed;
            foundState_ = s;
            Update1_0();
            return Coded::Symbol;
        }
        prevSuccess_ = 0;
        uint32_t sum = Freq(s);
        for (unsigned i = NumStats(mc) - 1; i > 0; --i) {
            s += 6;
            if (static_cast<int>(Sym(s)) == symbol) {
                if (!rc.Encode(sum, Freq(s), summ)) return Coded::Failed;
                foundState_ = s;
                Update1();
                return Coded::Symbol;
            }
            sum += Freq(s);
        }
        // The escape must have a share above 0, or the coder's range would collapse.
        if (sum >= summ) return Coded::Failed;
        // foundState_ still belongs to the previous symbol here, and MakeEscFreq needs that
        // symbol's flag.
        hiBitsFlag_ = kT.HB2Flag[Sym(foundState_)];
        MaskAll(mc);
        if (!rc.Encode(sum, summ - sum, summ)) return Coded::Failed;
    } else {
        uint16_t& prob = BinProb();
        uint32_t s = OneState(mc);
        if (static_cast<int>(Sym(s)) == symbol) {
            rc.EncodeShift(0, prob);
            // Moves the probability towards certainty: 8594 becomes 8594 + 128 - 67 = 8655. It
            // settles at 16352 at most, below 2^14, so the escape keeps a share. It is stored
            // before UpdateBin, which may restart the model and refill the table.
            prob = static_cast<uint16_t>(prob + kInterval - ((prob + 32) >> kPeriodBits));
            foundState_ = s;
            UpdateBin();
            return Coded::Symbol;
        }
        rc.EncodeShift(prob, kBinScale - prob);
        // The opposite step, 8594 to 8527. It stops at 95, so the symbol never loses its share.
        prob = static_cast<uint16_t>(prob - ((prob + 32) >> kPeriodBits));
        initEsc_ = kExpEscape[prob >> 10];
        Mask(Sym(s));
        prevSuccess_ = 0;
    }
    uint32_t ps[256];
    for (;;) {
        unsigned numMasked;
        if (!EscapeToSuffix(numMasked)) return Coded::Escaped;
        uint32_t escFreq;
        See* see = MakeEscFreq(numMasked, escFreq);
        uint32_t total;
        unsigned n = Candidates(numMasked, ps, total);
        uint32_t low = 0;
        for (unsigned j = 0; j < n; ++j) {
            if (static_cast<int>(Sym(ps[j])) == symbol) {
                if (!rc.Encode(low, Freq(ps[j]), total + escFreq)) return Coded::Failed;
                // Comes before Update2, because a restart there resets the see_ table.
                see->Update();
                foundState_ = ps[j];
                Update2();
                return Coded::Symbol;
            }
            low += Freq(ps[j]);
        }
        if (!rc.Encode(total, escFreq, total + escFreq)) return Coded::Failed;
        // Puts back more than Mean took out, so repeated escapes raise the estimate for this kind
        // of context.
        see->Summ = static_cast<uint16_t>(see->Summ + total + escFreq);
        for (unsigned j = 0; j < n; ++j) Mask(Sym(ps[j]));
    }
}

int PpmModel::DecodeSymbol(RangeDecoder& rc) {
    NewMask();
    uint32_t mc = minContext_;
    if (NumStats(mc) != 1) {
        uint32_t s = Stats(mc);
        unsigned summ = SummFreq(mc);
        uint32_t count;
        if (!rc.Threshold(summ, count)) return -2;
        uint32_t hiCnt = Freq(s);
        if (count < hiCnt) {
            rc.Decode(0, Freq(s));
            foundState_ = s;
            // Read before the update, which may move the state or restart the model.
            int symbol = static_cast<int>(Sym(s));
            Update1_0();
            return symbol;
        }
        prevSuccess_ = 0;
        for (unsigned i = NumStats(mc) - 1; i > 0; --i) {
            s += 6;
            hiCnt += Freq(s);
            if (hiCnt > count) {
                rc.Decode(hiCnt - Freq(s), Freq(s));
                foundState_ = s;
                int symbol = static_cast<int>(Sym(s));
                Update1();
                return symbol;
            }
        }
        // No share is left for an escape, which the encoder would have refused too.
        if (hiCnt >= summ) return -2;
        hiBitsFlag_ = kT.HB2Flag[Sym(foundState_)];
        rc.Decode(hiCnt, summ - hiCnt);
        MaskAll(mc);
    } else {
        uint16_t& prob = BinProb();
        uint32_t s = OneState(mc);
        if (rc.ShiftThreshold() < prob) {
            rc.Decode(0, prob);
            prob = static_cast<uint16_t>(prob + kInterval - ((prob + 32) >> kPeriodBits));
            foundState_ = s;
            int symbol = static_cast<int>(Sym(s));
            UpdateBin();
            return symbol;
        }
        rc.Decode(prob, kBinScale - prob);
        prob = static_cast<uint16_t>(prob - ((prob + 32) >> kPeriodBits));
        initEsc_ = kExpEscape[prob >> 10];
        Mask(Sym(s));
        prevSuccess_ = 0;
    }
    uint32_t ps[256];
    for (;;) {
        unsigned numMasked;
        if (!EscapeToSuffix(numMasked)) return -1;
        uint32_t escFreq;
        See* see = MakeEscFreq(numMasked, escFreq);
        uint32_t total;
        unsigned n = Candidates(numMasked, ps, total);
        uint32_t freqSum = total + escFreq;
        uint32_t count;
        if (!rc.Threshold(freqSum, count)) return -2;
        if (count < total) {
            // The search ends within the list because `count` is below the sum of the candidates'
            // frequencies.
            uint32_t hi = 0;
            unsigned j = 0;
            while ((hi += Freq(ps[j])) <= count) ++j;
            rc.Decode(hi - Freq(ps[j]), Freq(ps[j]));
            see->Update();
            foundState_ = ps[j];
            int symbol = static_cast<int>(Sym(ps[j]));
            Update2();
            return symbol;
        }
        rc.Decode(total, escFreq);
        see->Summ = static_cast<uint16_t>(see->Summ + freqSum);
        for (unsigned j = 0; j < n; ++j) Mask(Sym(ps[j]));
    }
}

using kvxle::GetU32;
using kvxle::PutU32;

constexpr int kMinOrder = 2;
constexpr int kMaxOrder = 16;
constexpr int kMaxMemoryMB = 256;

} // namespace

uint32_t PpmHeader(int order, int memoryMB) {
    // Order 7 with 22 MB gives 6 | 21 << 4 = 0x156 in the low 12 bits. Storing both less one lets
    // order 16 fit 4 bits and 256 MB fit 8 bits.
    return static_cast<uint32_t>(order - 1) | (static_cast<uint32_t>(memoryMB - 1) << 4) | (kPpmVariantG << 12);
}

int32_t PpmEncode(const uint8_t* input, int32_t inputSize, uint8_t* output, int32_t outputRoom, int order,
                  int memoryMB) {
    if (!output || outputRoom < 4 || inputSize < 0 || (inputSize > 0 && !input)) return 0;
    if (order < kMinOrder || order > kMaxOrder || memoryMB < 1 || memoryMB > kMaxMemoryMB) return 0;
    PutU32(output, PpmHeader(order, memoryMB));
    auto model = std::make_unique<PpmModel>(order, static_cast<uint32_t>(memoryMB) << 20);
    if (!model->Valid()) return 0;
    model->Restart();
    RangeEncoder rc(output + 4, outputRoom - 4);
    for (int32_t i = 0; i < inputSize; ++i) {
        if (model->EncodeSymbol(rc, input[i]) != Coded::Symbol) return 0;
        // The coder only notes that the room ran out, so testing after each symbol stops the work
        // early.
        if (rc.Overflow()) return 0;
    }
    // The end mark: a symbol no context holds, coded as escapes past the order-0 context.
    if (model->EncodeSymbol(rc, -1) != Coded::Escaped) return 0;
    rc.Flush();
    if (rc.Overflow()) return 0;
    // The header counts in the length, so even an empty input gives a result above 0, and 0 can
    // stand for failure.
    return 4 + rc.Length();
}

int32_t PpmDecode(const uint8_t* input, int32_t inputSize, uint8_t* output, int32_t outputRoom) {
    if (!input || inputSize < 4 || !output || outputRoom < 0) return 0;
    uint32_t header = GetU32(input);
    if ((header >> 12) != kPpmVariantG) return 0;
    int order = static_cast<int>(header & 0xF) + 1;
    int memoryMB = static_cast<int>((header >> 4) & 0xFF) + 1;
    if (order < kMinOrder) return 0;
    auto model = std::make_unique<PpmModel>(order, static_cast<uint32_t>(memoryMB) << 20);
    if (!model->Valid()) return 0;
    model->Restart();
    RangeDecoder rc(input + 4, inputSize - 4);
    int32_t n = 0;
    for (;;) {
        int symbol = model->DecodeSymbol(rc);
        if (symbol == -1) break;
        // A further symbol when the room is full is a failure, not a cut. With the room exactly
        // filled, the loop still runs once more to read the end mark.
        if (symbol < 0 || n >= outputRoom) return 0;
        output[n++] = static_cast<uint8_t>(symbol);
    }
    if (!rc.EndsCleanly()) return 0;
    // Data with no plain bytes returns 0, the same as a failure.
    return n;
}
