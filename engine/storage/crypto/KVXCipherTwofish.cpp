// Twofish (Schneier, Kelsey, Whiting, Wagner, Hall, Ferguson): 128-bit block, 16 rounds, keys of
// 128, 192 or 256 bits. The fixed permutations q0 and q1 are built at compile time from their
// 4-bit tables; the key-dependent S-boxes are combined with the MDS matrix during key setup.
#include "engine/storage/crypto/KVXCipher.h"

#include <cstring>

namespace {

// The 4-bit tables t0..t3 of q0 and of q1.
constexpr uint8_t kQ0T[4][16] = {{0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
                                 {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
                                 {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
                                 {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA}};
constexpr uint8_t kQ1T[4][16] = {{0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
                                 {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
                                 {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
                                 {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA}};

// Rotates a 4-bit value right by one: 0x1 becomes 0x8 and 0xE becomes 0x7. The mask drops the bits
// that the left shift pushes past the nibble.
constexpr uint8_t Ror4(uint8_t b) { return static_cast<uint8_t>(((b >> 1) | (b << 3)) & 0xF); }

// Two rounds of mixing the nibbles and looking each one up. For x = 0 with the q0 tables, a2 and
// b2 are 8 and E, a3 and b3 become 6 and F, and the lookups give 9 and A. The nibbles are joined
// with b4 on top, so the result is 0xA9.
constexpr uint8_t QPermute(uint8_t x, const uint8_t (&t)[4][16]) {
    const uint8_t a0 = x >> 4, b0 = x & 0xF;
    const uint8_t a1 = a0 ^ b0, b1 = static_cast<uint8_t>(a0 ^ Ror4(b0) ^ ((8 * a0) & 0xF));
    const uint8_t a2 = t[0][a1], b2 = t[1][b1];
    const uint8_t a3 = a2 ^ b2, b3 = static_cast<uint8_t>(a2 ^ Ror4(b2) ^ ((8 * a2) & 0xF));
    const uint8_t a4 = t[2][a3], b4 = t[3][b3];
    return static_cast<uint8_t>(16 * b4 + a4);
}

struct QTables {
    uint8_t q0[256]{};
    uint8_t q1[256]{};
};

constexpr QTables MakeQ() {
    QTables q{};
    for (int x = 0; x < 256; ++x) {
        q.q0[x] = QPermute(static_cast<uint8_t>(x), kQ0T);
        q.q1[x] = QPermute(static_cast<uint8_t>(x), kQ1T);
    }
    return q;
}

constexpr QTables kQ = MakeQ();
static_assert(kQ.q0[0] == 0xA9 && kQ.q1[0] == 0x75);

// GF(2^8) multiplication modulo a primitive polynomial (x^8 + low bits).
constexpr uint8_t GMul(uint8_t a, uint8_t b, unsigned poly) {
    unsigned r = 0, x = a;
    while (b) {
        if (b & 1) r ^= x;
        x <<= 1;
        // The polynomial includes its x^8 term, so the xor also clears bit 8 and x fits a byte
        // again. With 0x169, doubling 0x80 gives 0x100 and then 0x69.
        if (x & 0x100) x ^= poly;
        b >>= 1;
    }
    return static_cast<uint8_t>(r);
}

constexpr unsigned kMdsPoly = 0x169;  // x^8 + x^6 + x^5 + x^3 + 1
constexpr unsigned kRsPoly = 0x14D;   // x^8 + x^6 + x^3 + x^2 + 1

constexpr uint8_t kMds[4][4] = {
    {0x01, 0xEF, 0x5B, 0x5B}, {0x5B, 0xEF, 0xEF, 0x01}, {0xEF, 0x5B, 0x01, 0xEF}, {0xEF, 0x01, 0xEF, 0x5B}};

constexpr uint8_t kRs[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                               {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                               {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                               {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

// Column j of the MDS matrix times y, as a little-endian word.
inline uint32_t MdsColumn(int j, uint8_t y) {
    uint32_t r = 0;
    for (int i = 0; i < 4; ++i) r |= static_cast<uint32_t>(GMul(kMds[i][j], y, kMdsPoly)) << (8 * i);
    return r;
}

inline uint8_t Byte(uint32_t w, int i) { return static_cast<uint8_t>(w >> (8 * i)); }

// The byte chain of h for position j: y through the q permutations with the list's bytes.
inline uint8_t HByte(int j, uint8_t y, const uint32_t* list, int k) {
    const uint8_t* q0 = kQ.q0;
    const uint8_t* q1 = kQ.q1;
    static constexpr bool kStage4Q1[4] = {true, false, false, true};
    static constexpr bool kStage3Q1[4] = {true, true, false, false};
    // Longer keys add stages in front: k = 4 runs this line and the next, k = 3 only the next, and
    // k = 2 goes straight to the switch. List words are consumed from the highest index down to 0.
    if (k == 4) y = static_cast<uint8_t>((kStage4Q1[j] ? q1 : q0)[y] ^ Byte(list[3], j));
    if (k >= 3) y = static_cast<uint8_t>((kStage3Q1[j] ? q1 : q0)[y] ^ Byte(list[2], j));
    switch (j) {
    case 0: return q1[q0[q0[y] ^ Byte(list[1], 0)] ^ Byte(list[0], 0)];
    case 1: return q0[q0[q1[y] ^ Byte(list[1], 1)] ^ Byte(list[0], 1)];
    case 2: return q1[q1[q0[y] ^ Byte(list[1], 2)] ^ Byte(list[0], 2)];
    default: return q0[q1[q1[y] ^ Byte(list[1], 3)] ^ Byte(list[0], 3)];
    }
}

inline uint32_t H(uint32_t x, const uint32_t* list, int k) {
    uint32_t r = 0;
    // Each byte passes through its own chain, and the xor of the four columns completes the matrix
    // product.
    for (int j = 0; j < 4; ++j) r ^= MdsColumn(j, HByte(j, Byte(x, j), list, k));
    return r;
}

constexpr int kTables = 40;  // the four key-dependent tables follow the 40 subkeys

// Gives the same result as H with the S-box key list, but through four lookups, since InitSchedule
// has stored each byte's chain and MDS column together.
inline uint32_t G(const uint32_t* s, uint32_t x) {
    return s[kTables + (x & 0xFF)] ^ s[kTables + 256 + ((x >> 8) & 0xFF)] ^ s[kTables + 512 + ((x >> 16) & 0xFF)] ^
           s[kTables + 768 + (x >> 24)];
}

inline uint32_t Load32LE(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline void Store32LE(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The 4256 bytes are 1064 words: 40 subkeys and four tables of 256.
constexpr TCipherClass kTwofishClass{
    "TCipher_Twofish", {16, 32, 4256},
    [](std::string_view password, std::shared_ptr<TProtection> next) -> std::unique_ptr<TCipher> {
        return std::make_unique<TCipher_Twofish>(password, std::move(next));
    }};

} // namespace

const TCipherClass& TCipher_Twofish::Info() { return kTwofishClass; }

TCipher_Twofish::TCipher_Twofish(std::string_view password, std::shared_ptr<TProtection> next)
    : TCipher(Info(), std::move(next)) {
    KeyFromPassword(password);
}

void TCipher_Twofish::InitSchedule(const uint8_t* key, int32_t length) {
    uint8_t area[32] = {};
    if (length > 0) std::memcpy(area, key, static_cast<size_t>(length));
    // A key of 17 to 24 bytes counts as three 64-bit words and a longer one as four, with the
    // missing bytes left zero. The copy above needs length to be at most 32.
    const int k = length <= 16 ? 2 : length <= 24 ? 3 : 4;  // key words of 64 bits

    uint32_t even[4] = {}, odd[4] = {}, sbox[4] = {};
    for (int i = 0; i < k; ++i) {
        // The 32-bit key words alternate between the two lists: words 0, 2, 4, 6 go to even and 1,
        // 3, 5, 7 to odd, as far as k reaches.
        even[i] = Load32LE(area + 8 * i);
        odd[i] = Load32LE(area + 8 * i + 4);
        // S_i = RS times key bytes 8i .. 8i+7; the S-box key lists them last first.
        uint32_t s = 0;
        for (int row = 0; row < 4; ++row) {
            uint8_t acc = 0;
            for (int col = 0; col < 8; ++col) acc ^= GMul(kRs[row][col], area[8 * i + col], kRsPoly);
            s |= static_cast<uint32_t>(acc) << (8 * row);
        }
        // For k = 2 the word from key bytes 0 to 7 lands in sbox[1] and the one from bytes 8 to 15
        // in sbox[0].
        sbox[k - 1 - i] = s;
    }

    uint32_t* schedule = KeySchedule();
    // Multiplying by rho copies a small number into all four bytes: 2 * rho is 0x02020202. The
    // largest factor used is 39, so no byte carries into the next.
    constexpr uint32_t rho = 0x01010101u;
    for (int i = 0; i < 20; ++i) {
        const uint32_t a = H(2 * i * rho, even, k);
        const uint32_t b = std::rotl(H((2 * i + 1) * rho, odd, k), 8);
        // Sums wrap modulo 2^32, as the cipher requires. Words 0 to 3 whiten the input, 4 to 7 the
        // output, and 8 to 39 serve the rounds in pairs.
        schedule[2 * i] = a + b;
        schedule[2 * i + 1] = std::rotl(a + 2 * b, 9);
    }
    // Must use sbox, not even or odd. Table j holds the finished contribution of byte j for each
    // of its 256 values.
    for (int j = 0; j < 4; ++j)
        for (int x = 0; x < 256; ++x)
            schedule[kTables + 256 * j + x] = MdsColumn(j, HByte(j, static_cast<uint8_t>(x), sbox, k));

    // These locals hold the key or words derived from it, so they are cleared before the function
    // returns.
    KVXSecureZero(area, sizeof(area));
    KVXSecureZero(even, sizeof(even));
    KVXSecureZero(odd, sizeof(odd));
    KVXSecureZero(sbox, sizeof(sbox));
}

void TCipher_Twofish::EncryptBlock(uint8_t* block) const {
    const uint32_t* s = KeySchedule();
    uint32_t a = Load32LE(block) ^ s[0], b = Load32LE(block + 4) ^ s[1], c = Load32LE(block + 8) ^ s[2],
             d = Load32LE(block + 12) ^ s[3];
    for (int r = 0; r < 16; ++r) {
        const uint32_t t0 = G(s, a);
        const uint32_t t1 = G(s, std::rotl(b, 8));
        // The two halves rotate at different moments: c turns right after the xor, d turns left
        // before it. DecryptBlock has to mirror this order exactly.
        c = std::rotr(c ^ (t0 + t1 + s[2 * r + 8]), 1);
        d = std::rotl(d, 1) ^ (t0 + 2 * t1 + s[2 * r + 9]);
        std::swap(a, c);
        std::swap(b, d);
    }
    // The last round swapped the halves like the others, so c and d are written first to undo that
    // swap.
    Store32LE(block, c ^ s[4]);
    Store32LE(block + 4, d ^ s[5]);
    Store32LE(block + 8, a ^ s[6]);
    Store32LE(block + 12, b ^ s[7]);
}

void TCipher_Twofish::DecryptBlock(uint8_t* block) const {
    const uint32_t* s = KeySchedule();
    // Loading the block as c, d, a, b restores the registers as they stood after the last swap of
    // encryption.
    uint32_t c = Load32LE(block) ^ s[4], d = Load32LE(block + 4) ^ s[5], a = Load32LE(block + 8) ^ s[6],
             b = Load32LE(block + 12) ^ s[7];
    for (int r = 15; r >= 0; --r) {
        // After an encryption round c and d hold the untouched inputs of G, so the same t0 and t1
        // can be computed again without inverting G.
        const uint32_t t0 = G(s, c);
        const uint32_t t1 = G(s, std::rotl(d, 8));
        // Rotating a left first undoes the final right turn, and the xor then removes the round
        // value; oldD does the opposite, xor first and then the turn.
        const uint32_t oldC = std::rotl(a, 1) ^ (t0 + t1 + s[2 * r + 8]);
        const uint32_t oldD = std::rotr(b ^ (t0 + 2 * t1 + s[2 * r + 9]), 1);
        // Moves c and d back to a and b, reversing the swap, before the recovered values replace
        // them.
        a = c;
        b = d;
        c = oldC;
        d = oldD;
    }
    Store32LE(block, a ^ s[0]);
    Store32LE(block + 4, b ^ s[1]);
    Store32LE(block + 8, c ^ s[2]);
    Store32LE(block + 12, d ^ s[3]);
}
