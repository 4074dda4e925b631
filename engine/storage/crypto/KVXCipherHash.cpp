// MD4 (RFC 1320), RIPEMD-128 and RIPEMD-256 (Dobbertin, Bosselaers, Preneel).
#include "engine/storage/crypto/KVXCipher.h"

#include <cstring>
#include <utility>

// Turns a stream of bytes into a digest held in State, with one buffering and padding scheme
// serving three compression functions. Start loads the initial words, Feed cuts the input into
// 64-byte blocks and keeps the remainder in BlockBuffer, and Finish pads and compresses the tail,
// so the calls must come in that order. ByteCount ties them together: its value modulo 64 is the
// fill level of BlockBuffer. Each CompressBlock folds one block into State, and the two RIPEMD
// versions share RipeLines. The state words are left unconverted at the end, which is why the byte
// order is checked here.
static_assert(std::endian::native == std::endian::little,
              "the digest bytes are the state words in memory order");

namespace {

// Building the word from single bytes puts no alignment demand on p, which matters because Feed
// passes pointers into the caller's data. Bytes 01 02 03 04 give 0x04030201.
inline uint32_t Load32LE(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

constexpr uint32_t kMD4Init[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
constexpr uint32_t kRipeMD256Init[4] = {0x76543210u, 0xFEDCBA98u, 0x89ABCDEFu, 0x01234567u};

// RIPEMD message word order and rotations, four rounds of 16 steps, left and right lines.
constexpr uint8_t kRL[64] = {
    0, 1, 2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,
    7, 4, 13, 1,  10, 6,  15, 3,  12, 0, 9,  5,  2,  14, 11, 8,
    3, 10, 14, 4, 9,  15, 8,  1,  2,  7, 0,  6,  13, 11, 5,  12,
    1, 9, 11, 10, 0,  8,  12, 4,  13, 3, 7,  15, 14, 5,  6,  2};
constexpr uint8_t kRR[64] = {
    5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3, 12,
    6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1, 2,
    15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4, 13,
    8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
constexpr uint8_t kSL[64] = {
    11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
    7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
    11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
    11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
constexpr uint8_t kSR[64] = {
    8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
    9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
    9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
    15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};
constexpr uint32_t kKL[4] = {0x00000000u, 0x5A827999u, 0x6ED9EBA1u, 0x8F1BBCDCu};
constexpr uint32_t kKR[4] = {0x50A28BE6u, 0x5C4DD124u, 0x6D703EF3u, 0x00000000u};

// The left line takes these functions in the order 0 to 3 and the right line in the order 3 to 0,
// so the default case serves left round 3 and right round 0.
inline uint32_t RipeF(int round, uint32_t x, uint32_t y, uint32_t z) {
    switch (round) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    default: return (x & z) | (y & ~z);
    }
}

// One step of a RIPEMD line: T = rol(A + f(B, C, D) + X + K, s), then A, B, C, D = D, T, B, C.
inline void RipeStep(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t f, uint32_t x, uint32_t k,
                     int s) {
    // The sum needs the old a, so it is taken before the registers shift.
    const uint32_t t = std::rotl(a + f + x + k, s);
    a = d;
    d = c;
    c = b;
    b = t;
}

// The 64 steps of both lines; the 256-bit variant exchanges one register after each round.
void RipeLines(const uint32_t* x, uint32_t (&left)[4], uint32_t (&right)[4], bool exchange) {
    for (int j = 0; j < 64; ++j) {
        const int round = j / 16;
        RipeStep(left[0], left[1], left[2], left[3], RipeF(round, left[1], left[2], left[3]), x[kRL[j]],
                 kKL[round], kSL[j]);
        RipeStep(right[0], right[1], right[2], right[3], RipeF(3 - round, right[1], right[2], right[3]),
                 x[kRR[j]], kKR[round], kSR[j]);
        // Steps 15, 31, 47 and 63 swap registers 0, 1, 2 and 3 in turn. Without these swaps the
        // two halves of the 256-bit state would never influence each other.
        if (exchange && j % 16 == 15) std::swap(left[round], right[round]);
    }
}

// The 16 matches four state words of 4 bytes; RIPEMD-256 fills eight words and so has 32. The
// lambda lets a holder of the record create the hash without naming its concrete type.
constexpr THashClass kMD4Class{"THash_MD4", 16,
                           [](std::shared_ptr<TProtection> next) -> std::unique_ptr<THash> {
                               return std::make_unique<THash_MD4>(std::move(next));
                           }};
constexpr THashClass kRipeMD128Class{"THash_RipeMD128", 16,
                                 [](std::shared_ptr<TProtection> next) -> std::unique_ptr<THash> {
                                     return std::make_unique<THash_RipeMD128>(std::move(next));
                                 }};
constexpr THashClass kRipeMD256Class{"THash_RipeMD256", 32,
                                 [](std::shared_ptr<TProtection> next) -> std::unique_ptr<THash> {
                                     return std::make_unique<THash_RipeMD256>(std::move(next));
                                 }};

} // namespace

const THashClass& THash_MD4::Info() { return kMD4Class; }
const THashClass& THash_RipeMD128::Info() { return kRipeMD128Class; }
const THashClass& THash_RipeMD256::Info() { return kRipeMD256Class; }

THash_MD4::~THash_MD4() {
    KVXSecureZero(State.data(), sizeof(State));
    KVXSecureZero(BlockBuffer.data(), BlockBuffer.size());
    ByteCount = 0;
}

void THash_MD4::Start() {
    ByteCount = 0;
    KVXSecureZero(BlockBuffer.data(), BlockBuffer.size());
    // Clearing all of State, not just the four words set next, keeps nothing of an earlier message
    // in the words beyond them.
    KVXSecureZero(State.data(), sizeof(State));
    std::memcpy(State.data(), kMD4Init, sizeof(kMD4Init));
}

void THash_RipeMD256::Start() {
    // This call must come first, because it clears the whole state and would erase the right
    // line's words copied below.
    THash_MD4::Start();
    std::memcpy(State.data() + 4, kRipeMD256Init, sizeof(kRipeMD256Init));
}

void THash_MD4::Feed(const void* bytes, int32_t length) {
    // The test precedes the cast to size_t, which would turn a negative length into a huge count.
    if (length <= 0 || !bytes) return;
    auto* p = static_cast<const uint8_t*>(bytes);
    auto remaining = static_cast<size_t>(length);
    // Taken before ByteCount grows. With 60 bytes buffered and 100 arriving, 4 complete the
    // buffer, 64 are compressed straight from the input and 32 are kept; the new count of 160 also
    // leaves 32 modulo 64.
    const auto used = static_cast<size_t>(ByteCount % 64);
    ByteCount += remaining;
    if (used > 0) {
        const size_t take = std::min(remaining, 64 - used);
        std::memcpy(BlockBuffer.data() + used, p, take);
        p += take;
        remaining -= take;
        if (used + take < 64) return;
        CompressBlock(BlockBuffer.data());
    }
    for (; remaining >= 64; p += 64, remaining -= 64) CompressBlock(p);
    // The buffer is empty or just compressed at this point, so the remainder goes to its start.
    if (remaining > 0) std::memcpy(BlockBuffer.data(), p, remaining);
}

void THash_MD4::Finish() {
    const auto used = static_cast<size_t>(ByteCount % 64);
    // At most 63 bytes are pending here, so the marker byte has room.
    BlockBuffer[used] = 0x80;
    std::memset(BlockBuffer.data() + used + 1, 0, 63 - used);
    // The length occupies bytes 56 to 63. With 55 bytes used, the marker lands on 55 and one block
    // is enough; with 56 used, this block goes out without a length and a second one carries it.
    if (used >= 56) {
        CompressBlock(BlockBuffer.data());
        std::memset(BlockBuffer.data(), 0, 56);
    }
    // Only message bytes count, not padding. Three bytes give 24 bits, so byte 56 becomes 0x18 and
    // the next seven are zero.
    const uint64_t bits = ByteCount * 8;
    for (int i = 0; i < 8; ++i) BlockBuffer[56 + i] = static_cast<uint8_t>(bits >> (8 * i));
    CompressBlock(BlockBuffer.data());
    // State keeps the digest and ByteCount is not reset, so Start has to run before another
    // message is fed.
    KVXSecureZero(BlockBuffer.data(), BlockBuffer.size());
}

void THash_MD4::CompressBlock(const uint8_t* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = Load32LE(block + 4 * i);
    uint32_t a = State[0], b = State[1], c = State[2], d = State[3];
    // Updates one register in place; the calls rotate the names a, d, c, b instead of moving
    // values between registers.
    auto step = [](uint32_t& w, uint32_t f, uint32_t xk, int s) { w = std::rotl(w + f + xk, s); };
    // Round 1: F(x, y, z) = xy or (not x)z.
    for (int i = 0; i < 16; i += 4) {
        step(a, (b & c) | (~b & d), x[i], 3);
        step(d, (a & b) | (~a & c), x[i + 1], 7);
        step(c, (d & a) | (~d & b), x[i + 2], 11);
        step(b, (c & d) | (~c & a), x[i + 3], 19);
    }
    // Round 2: G(x, y, z) = majority, constant 5A827999.
    auto g = [](uint32_t u, uint32_t v, uint32_t w) { return ((u & v) | (u & w) | (v & w)) + 0x5A827999u; };
    for (int i = 0; i < 4; ++i) {
        step(a, g(b, c, d), x[i], 3);
        step(d, g(a, b, c), x[i + 4], 5);
        step(c, g(d, a, b), x[i + 8], 9);
        step(b, g(c, d, a), x[i + 12], 13);
    }
    // Round 3: H(x, y, z) = x xor y xor z, constant 6ED9EBA1, words in bit-reversed order.
    static constexpr int kOrder3[4] = {0, 2, 1, 3};
    auto h = [](uint32_t u, uint32_t v, uint32_t w) { return (u ^ v ^ w) + 0x6ED9EBA1u; };
    // The first pass uses words 0, 8, 4, 12 and the second 2, 10, 6, 14.
    for (int k : kOrder3) {
        step(a, h(b, c, d), x[k], 3);
        step(d, h(a, b, c), x[k + 8], 9);
        step(c, h(d, a, b), x[k + 4], 11);
        step(b, h(c, d, a), x[k + 12], 15);
    }
    State[0] += a;
    State[1] += b;
    State[2] += c;
    State[3] += d;
    KVXSecureZero(x, sizeof(x));
}

void THash_RipeMD128::CompressBlock(const uint8_t* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = Load32LE(block + 4 * i);
    uint32_t left[4] = {State[0], State[1], State[2], State[3]};
    uint32_t right[4] = {State[0], State[1], State[2], State[3]};
    RipeLines(x, left, right, false);
    // The new word 0 waits in t because the old State[0] is still needed for State[3].
    const uint32_t t = State[1] + left[2] + right[3];
    State[1] = State[2] + left[3] + right[0];
    State[2] = State[3] + left[0] + right[1];
    State[3] = State[0] + left[1] + right[2];
    State[0] = t;
    KVXSecureZero(x, sizeof(x));
}

void THash_RipeMD256::CompressBlock(const uint8_t* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = Load32LE(block + 4 * i);
    uint32_t left[4] = {State[0], State[1], State[2], State[3]};
    uint32_t right[4] = {State[4], State[5], State[6], State[7]};
    RipeLines(x, left, right, true);
    // Each line is added back to its own half, with none of the crossing that RIPEMD-128 does
    // here.
    for (int i = 0; i < 4; ++i) {
        State[i] += left[i];
        State[4 + i] += right[i];
    }
    KVXSecureZero(x, sizeof(x));
}
