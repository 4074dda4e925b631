// DES (FIPS 46-3), triple DES (encrypt-decrypt-encrypt) and the 24-byte-block triple DES of page
// encryption. The permutation tables are the standard's; the round works with eight combined
// S-box-and-P tables and the initial and final permutations with byte-indexed tables, all built
// at compile time from the standard's tables.
#include "engine/storage/crypto/KVXCipher.h"

#include <cstring>

namespace {

// Bit positions count from 1 at the most significant bit, as in the standard.
constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// Entry i names the S-box output bit that lands at output position i + 1: entry 0 is 16, so the
// last output bit of S4 becomes the first bit. Only MakeDesTables reads it; at run time P is
// already folded into the sp tables.
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Picks 56 of the 64 key bits. Positions 8, 16 and so on up to 64 are absent, so the lowest bit of
// a key byte has no effect on the schedule. The first 28 entries fill c and the last 28 fill d in
// DesSchedule.
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// Positions refer to c followed by d as one 56-bit value. The first 24 entries are at most 28 and
// come from c, the last 24 from d, so c keys S1 to S4 and d keys S5 to S8.
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// Left rotations applied to both halves before a round's subkey is taken. They add up to 28, one
// full turn of a 28-bit half.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// S1 to S8: four rows of 16, the row chosen by the outer bits, the column by the inner four.
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// A row must hold 0 to 15 once each, which sets exactly the low 16 bits of seen. A repeated value
// leaves a gap and a value of 16 or more sets a higher bit, so either one stops the build; an
// exchange within a row still passes.
constexpr bool RowsArePermutations() {
    for (const auto& box : kS)
        for (int row = 0; row < 4; ++row) {
            unsigned seen = 0;
            for (int col = 0; col < 16; ++col) seen |= 1u << box[16 * row + col];
            if (seen != 0xFFFF) return false;
        }
    return true;
}
static_assert(RowsArePermutations());

struct DesTables {
    uint32_t sp[8][64]{};      // S-box j of a 6-bit input, already through P
    uint64_t ip[8][256]{};     // initial permutation, one table per input byte
    uint64_t fp[8][256]{};     // final permutation (inverse of IP)
};

constexpr DesTables MakeDesTables() {
    DesTables t{};
    for (int j = 0; j < 8; ++j) {
        for (int x = 0; x < 64; ++x) {
            // For x = 27 (011011) the outer bits 0 and 1 give row 1 and the inner bits 1101 give
            // column 13, which is 5 in S1.
            const int row = ((x >> 4) & 2) | (x & 1);
            const int col = (x >> 1) & 0xF;
            // S-box j gets its own nibble, the topmost for j = 0, with zeros elsewhere. P
            // therefore sends the eight tables to disjoint bits, and Feistel can join them with
            // XOR.
            const uint32_t s = static_cast<uint32_t>(kS[j][16 * row + col]) << (28 - 4 * j);
            uint32_t p = 0;
            for (int i = 0; i < 32; ++i)
                if (s >> (32 - kP[i]) & 1) p |= 1u << (31 - i);
            t.sp[j][x] = p;
        }
    }
    uint8_t fpTable[64]{};
    // Inverts kIP: entry 0 is 58, so input bit 58 moves to position 1, and fpTable[57] = 1 sends
    // it back.
    for (int i = 0; i < 64; ++i) fpTable[kIP[i] - 1] = static_cast<uint8_t>(i + 1);
    for (int byte = 0; byte < 8; ++byte) {
        for (int v = 0; v < 256; ++v) {
            // One byte value in its place with the other bytes zero. A permutation moves bits
            // independently, so the OR of eight such partial results is the permutation of the
            // whole word.
            const uint64_t in = static_cast<uint64_t>(v) << (56 - 8 * byte);
            uint64_t ip = 0, fp = 0;
            for (int i = 0; i < 64; ++i) {
                if (in >> (64 - kIP[i]) & 1) ip |= uint64_t{1} << (63 - i);
                if (in >> (64 - fpTable[i]) & 1) fp |= uint64_t{1} << (63 - i);
            }
            t.ip[byte][v] = ip;
            t.fp[byte][v] = fp;
        }
    }
    return t;
}

constexpr DesTables kDes = MakeDesTables();

// Byte 0 is the most significant one, the same numbering MakeDesTables uses when it fills the
// tables; the two must change together.
inline uint64_t Permute(const uint64_t (&table)[8][256], uint64_t v) {
    uint64_t r = 0;
    for (int byte = 0; byte < 8; ++byte) r |= table[byte][(v >> (56 - 8 * byte)) & 0xFF];
    return r;
}

// 16 round subkeys, two words each: the 6-bit groups for S-boxes 0,2,4,6 and 1,3,5,7.
void DesSchedule(const uint8_t* key8, uint32_t* encrypt, uint32_t* decrypt) {
    // The key is read with its first byte at the top, so that bit position n of kPC1 is found at
    // shift 64 - n.
    uint64_t key = 0;
    for (int i = 0; i < 8; ++i) key = key << 8 | key8[i];
    uint32_t c = 0, d = 0;  // 28 bits each
    for (int i = 0; i < 28; ++i) {
        c = c << 1 | static_cast<uint32_t>(key >> (64 - kPC1[i]) & 1);
        d = d << 1 | static_cast<uint32_t>(key >> (64 - kPC1[28 + i]) & 1);
    }
    for (int round = 0; round < 16; ++round) {
        for (int s = 0; s < kShifts[round]; ++s) {
            // Rotation within 28 bits: bit 27 comes round to bit 0. The mask drops what was
            // shifted past bit 27; left in place, it would be carried into the next c >> 27.
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        const uint64_t cd = static_cast<uint64_t>(c) << 28 | d;  // 56 bits, bit 1 at position 55
        // Each group collects six subkey bits, the first one at bit 5. For i = 0, position 14 of
        // cd goes to bit 5 of groups[0]. Feistel expects this order, since its own groups also
        // have their first bit on top.
        uint32_t groups[8] = {};
        for (int i = 0; i < 48; ++i)
            if (cd >> (56 - kPC2[i]) & 1) groups[i / 6] |= 1u << (5 - i % 6);
        const uint32_t w0 = groups[0] << 24 | groups[2] << 16 | groups[4] << 8 | groups[6];
        const uint32_t w1 = groups[1] << 24 | groups[3] << 16 | groups[5] << 8 | groups[7];
        encrypt[2 * round] = w0;
        encrypt[2 * round + 1] = w1;
        // Decryption uses the same subkeys in reverse: the pair of round 0 goes to words 30 and
        // 31. DesBlock can then run either way without knowing the direction.
        decrypt[2 * (15 - round)] = w0;
        decrypt[2 * (15 - round) + 1] = w1;
        // The groups are the subkey in the clear, so the stack copy is wiped in each round, after
        // both schedules have taken their words.
        KVXSecureZero(groups, sizeof(groups));
    }
    key = c = d = 0;
}

// The round function: expands r to eight 6-bit groups, XORs in the subkey and looks up S-box and P
// in one step. For j = 7 the rotation is 33 % 32 = 1, which yields bits 28 to 32 followed by bit
// 1.
inline uint32_t Feistel(uint32_t r, uint32_t k0, uint32_t k1) {
    // E: the six bits for S-box j are bits 4j .. 4j+5 of r (from 1 at the top, wrapping).
    auto group = [r](int j) { return std::rotl(r, (4 * j + 5) % 32) & 0x3F; };
    // The top group needs no mask, because DesSchedule leaves the two highest bits of each byte
    // zero. A schedule word with those bits set would index past the 64 entries.
    return kDes.sp[0][group(0) ^ (k0 >> 24)] ^ kDes.sp[2][group(2) ^ ((k0 >> 16) & 0x3F)] ^
           kDes.sp[4][group(4) ^ ((k0 >> 8) & 0x3F)] ^ kDes.sp[6][group(6) ^ (k0 & 0x3F)] ^
           kDes.sp[1][group(1) ^ (k1 >> 24)] ^ kDes.sp[3][group(3) ^ ((k1 >> 16) & 0x3F)] ^
           kDes.sp[5][group(5) ^ ((k1 >> 8) & 0x3F)] ^ kDes.sp[7][group(7) ^ (k1 & 0x3F)];
}

// One DES block in place (big-endian 64-bit) with a 32-word schedule.
inline void DesBlock(uint8_t* block, const uint32_t* schedule) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | block[i];
    v = Permute(kDes.ip, v);
    auto l = static_cast<uint32_t>(v >> 32), r = static_cast<uint32_t>(v);
    for (int round = 0; round < 16; ++round) {
        // t must be computed before l is overwritten, since the new right half needs the old left
        // half.
        const uint32_t t = l ^ Feistel(r, schedule[2 * round], schedule[2 * round + 1]);
        l = r;
        r = t;
    }
    // The halves go in as r, l, which undoes the exchange of the last round. This is what makes
    // the same routine its own inverse when given the reversed schedule.
    v = Permute(kDes.fp, static_cast<uint64_t>(r) << 32 | l);
    for (int i = 7; i >= 0; --i, v >>= 8) block[i] = static_cast<uint8_t>(v);
}

// Schedules of triple DES, 32 words each, in the order of the key schedule area.
enum : int { K1Enc = 0, K2Dec = 1, K3Enc = 2, K3Dec = 3, K2Enc = 4, K1Dec = 5 };

// Exchanges two 4-byte ranges, which must not overlap because memcpy is used.
inline void Swap4(uint8_t* a, uint8_t* b) {
    uint8_t t[4];
    std::memcpy(t, a, 4);
    std::memcpy(a, b, 4);
    std::memcpy(b, t, 4);
}

// 256 equals the bytes of the two 32-word schedules that InitSchedule writes: 2 * 32 * 4.
constexpr TCipherClass k1DESClass{
    "TCipher_1DES", {8, 8, 256},
    [](std::string_view password, std::shared_ptr<TProtection> next) -> std::unique_ptr<TCipher> {
        return std::make_unique<TCipher_1DES>(password, std::move(next));
    }};
// Three 8-byte keys with two schedules each need 6 * 32 * 4 = 768 bytes.
constexpr TCipherClass k3DESClass{
    "TCipher_3DES", {8, 24, 768},
    [](std::string_view password, std::shared_ptr<TProtection> next) -> std::unique_ptr<TCipher> {
        return std::make_unique<TCipher_3DES>(password, std::move(next));
    }};
// Key and schedule are as for TCipher_3DES; only the block grows to 24 bytes, the amount
// EncryptBlock and DecryptBlock touch.
constexpr TCipherClass k3TDESClass{
    "TCipher_3TDES", {24, 24, 768},
    [](std::string_view password, std::shared_ptr<TProtection> next) -> std::unique_ptr<TCipher> {
        return std::make_unique<TCipher_3TDES>(password, std::move(next));
    }};

} // namespace

const TCipherClass& TCipher_1DES::Info() { return k1DESClass; }
const TCipherClass& TCipher_3DES::Info() { return k3DESClass; }
const TCipherClass& TCipher_3TDES::Info() { return k3TDESClass; }

TCipher_1DES::TCipher_1DES(std::string_view password, std::shared_ptr<TProtection> next)
    : TCipher(Info(), std::move(next)) {
    KeyFromPassword(password);
}

// For derived classes: passes on their class description and sets no key, so the derived
// constructor has to call KeyFromPassword itself. Keying here would run before the derived object
// exists, when virtual calls still resolve to this class.
TCipher_1DES::TCipher_1DES(const TCipherClass& cipherClass, std::shared_ptr<TProtection> next)
    : TCipher(cipherClass, std::move(next)) {}

// Writes the encryption schedule to words 0 to 31 and the decryption schedule to words 32 to 63. A
// key shorter than 8 bytes is filled up with zeros; length must not exceed 8, the size of area.
void TCipher_1DES::InitSchedule(const uint8_t* key, int32_t length) {
    uint8_t area[8] = {};
    if (length > 0) std::memcpy(area, key, static_cast<size_t>(length));
    DesSchedule(area, KeySchedule(), KeySchedule() + 32);
    KVXSecureZero(area, sizeof(area));
}

void TCipher_1DES::EncryptBlock(uint8_t* block) const { DesBlock(block, KeySchedule()); }
void TCipher_1DES::DecryptBlock(uint8_t* block) const { DesBlock(block, KeySchedule() + 32); }

TCipher_3DES::TCipher_3DES(std::string_view password, std::shared_ptr<TProtection> next)
    : TCipher_1DES(Info(), std::move(next)) {
    KeyFromPassword(password);
}

TCipher_3DES::TCipher_3DES(const TCipherClass& cipherClass, std::shared_ptr<TProtection> next)
    : TCipher_1DES(cipherClass, std::move(next)) {}

// Splits the key into three 8-byte DES keys and places their six schedules by the enum, for
// example K1Dec at word 160. A shorter key is filled up with zeros; length must not exceed 24.
void TCipher_3DES::InitSchedule(const uint8_t* key, int32_t length) {
    uint8_t area[24] = {};
    if (length > 0) std::memcpy(area, key, static_cast<size_t>(length));
    uint32_t* s = KeySchedule();
    DesSchedule(area, s + 32 * K1Enc, s + 32 * K1Dec);
    DesSchedule(area + 8, s + 32 * K2Enc, s + 32 * K2Dec);
    DesSchedule(area + 16, s + 32 * K3Enc, s + 32 * K3Dec);
    KVXSecureZero(area, sizeof(area));
}

// The middle step decrypts, so with three equal keys the first two steps cancel and the result is
// that of single DES.
void TCipher_3DES::EncryptBlock(uint8_t* block) const {
    const uint32_t* s = KeySchedule();
    DesBlock(block, s + 32 * K1Enc);
    DesBlock(block, s + 32 * K2Dec);
    DesBlock(block, s + 32 * K3Enc);
}

// Undoes EncryptBlock from the end: each step uses the opposite schedule of the same key, in
// reverse key order.
void TCipher_3DES::DecryptBlock(uint8_t* block) const {
    const uint32_t* s = KeySchedule();
    DesBlock(block, s + 32 * K3Dec);
    DesBlock(block, s + 32 * K2Enc);
    DesBlock(block, s + 32 * K1Dec);
}

TCipher_3TDES::TCipher_3TDES(std::string_view password, std::shared_ptr<TProtection> next)
    : TCipher_3DES(Info(), std::move(next)) {
    KeyFromPassword(password);
}

// Runs each DES step over three 8-byte lanes. Between the steps bytes 4 to 7 change places with
// bytes 8 to 11, so the first two lanes mix; without the exchanges this would equal TCipher_3DES
// on each lane.
void TCipher_3TDES::EncryptBlock(uint8_t* block) const {
    const uint32_t* s = KeySchedule();
    for (int i = 0; i < 3; ++i) DesBlock(block + 8 * i, s + 32 * K1Enc);
    Swap4(block + 4, block + 8);
    for (int i = 0; i < 3; ++i) DesBlock(block + 8 * i, s + 32 * K2Dec);
    Swap4(block + 4, block + 8);
    for (int i = 0; i < 3; ++i) DesBlock(block + 8 * i, s + 32 * K3Enc);
}

// The exchange is its own inverse, so it stands at the same two places between the steps while the
// schedules run backwards.
void TCipher_3TDES::DecryptBlock(uint8_t* block) const {
    const uint32_t* s = KeySchedule();
    for (int i = 0; i < 3; ++i) DesBlock(block + 8 * i, s + 32 * K3Dec);
    Swap4(block + 4, block + 8);
    for (int i = 0; i < 3; ++i) DesBlock(block + 8 * i, s + 32 * K2Enc);
    Swap4(block + 4, block + 8);
    for (int i = 0; i < 3; ++i) DesBlock(block + 8 * i, s + 32 * K1Dec);
}
