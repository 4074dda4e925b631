// Square (Daemen, Knudsen, Rijmen, "The block cipher Square"): a 4 x 4 byte state held as four
// row words, 8 rounds of theta (a row times c(x) = 2 + x + x^2 + 3x^3 modulo x^4 + 1), gamma (the
// S-box), pi (transposition) and sigma (round-key addition), after an initial sigma and theta^-1.
// The field is GF(2^8) modulo x^8 + x^7 + x^6 + x^5 + x^4 + x^2 + 1; the S-box is the inverse in
// that field followed by the algorithm's affine map. Tables are built at compile time.
#include "engine/storage/crypto/KVXCipher.h"

#include <cstring>

namespace {

constexpr unsigned kPoly = 0x1F5;

constexpr uint8_t GMul(uint8_t a, uint8_t b) {
    unsigned r = 0, x = a;
    while (b) {
        if (b & 1) r ^= x;
        x <<= 1;
        if (x & 0x100) x ^= kPoly;
        b >>= 1;
    }
    return static_cast<uint8_t>(r);
}

constexpr uint8_t GInverse(uint8_t a) {
    uint8_t result = 1, base = a;
    for (int e = 254; e; e >>= 1) {
        if (e & 1) result = GMul(result, base);
        base = GMul(base, base);
    }
    return a ? result : 0;
}

// The affine map of the S-box: the images of the eight unit bytes (the columns of its matrix),
// then the constant added.
constexpr uint8_t kAffineColumns[8] = {0x7F, 0xDA, 0xBC, 0x78, 0xF0, 0x60, 0xC0, 0x80};
constexpr uint8_t kAffineConstant = 0xB1;

// theta's coefficients c0..c3 and those of its inverse d(x), with c(x) d(x) = 1 modulo x^4 + 1.
constexpr uint8_t kTheta[4] = {2, 1, 1, 3};
constexpr uint8_t kThetaInverse[4] = {0x0E, 0x09, 0x0D, 0x0B};

constexpr bool ThetaInverseHolds() {
    for (int k = 0; k < 4; ++k) {
        uint8_t sum = 0;
        for (int j = 0; j < 4; ++j) sum ^= GMul(kTheta[j], kThetaInverse[(k - j + 4) % 4]);
        if (sum != (k == 0 ? 1 : 0)) return false;
    }
    return true;
}
static_assert(ThetaInverseHolds());

struct SquareTables {
    uint8_t s[256]{};
    uint8_t inverse[256]{};
    uint32_t te[4][256]{};  // theta o pi o gamma, by input row
    uint32_t td[4][256]{};  // theta^-1 o pi o gamma^-1
};

// A row word whose byte k is coefficient (k - j) mod 4 times v: row j's contribution to theta.
constexpr uint32_t RowTimes(const uint8_t (&coefficients)[4], uint8_t v, int j) {
    uint32_t r = 0;
    for (int k = 0; k < 4; ++k) r |= static_cast<uint32_t>(GMul(coefficients[(k - j + 4) % 4], v)) << (8 * k);
    return r;
}

constexpr SquareTables MakeSquareTables() {
    SquareTables t{};
    for (int x = 0; x < 256; ++x) {
        const uint8_t v = GInverse(static_cast<uint8_t>(x));
        uint8_t s = kAffineConstant;
        for (int i = 0; i < 8; ++i)
            if ((v >> i) & 1) s ^= kAffineColumns[i];
        t.s[x] = s;
        t.inverse[s] = static_cast<uint8_t>(x);
    }
    for (int x = 0; x < 256; ++x)
        for (int j = 0; j < 4; ++j) {
            t.te[j][x] = RowTimes(kTheta, t.s[x], j);
            t.td[j][x] = RowTimes(kThetaInverse, t.inverse[x], j);
        }
    return t;
}

constexpr SquareTables kSq = MakeSquareTables();
static_assert(kSq.s[0] == 0xB1 && kSq.s[1] == 0xCE && kSq.inverse[0xB1] == 0);

inline uint32_t Theta(const uint8_t (&coefficients)[4], uint32_t row) {
    uint32_t r = 0;
    for (int j = 0; j < 4; ++j) r ^= RowTimes(coefficients, static_cast<uint8_t>(row >> (8 * j)), j);
    return r;
}

inline uint8_t Byte(uint32_t w, int i) { return static_cast<uint8_t>(w >> (8 * i)); }

inline uint32_t Load32LE(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline void Store32LE(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Eight full rounds from tables, the last without theta; keys are nine blocks of four rows.
inline void SquareRounds(uint8_t* block, const uint32_t* keys, const uint32_t (&table)[4][256],
                         const uint8_t (&box)[256]) {
    uint32_t x[4];
    for (int i = 0; i < 4; ++i) x[i] = Load32LE(block + 4 * i) ^ keys[i];
    for (int round = 1; round < 8; ++round) {
        uint32_t y[4];
        for (int i = 0; i < 4; ++i)
            y[i] = table[0][Byte(x[0], i)] ^ table[1][Byte(x[1], i)] ^ table[2][Byte(x[2], i)] ^
                   table[3][Byte(x[3], i)] ^ keys[4 * round + i];
        std::memcpy(x, y, sizeof(x));
    }
    for (int i = 0; i < 4; ++i) {
        const uint32_t row = static_cast<uint32_t>(box[Byte(x[0], i)]) | static_cast<uint32_t>(box[Byte(x[1], i)]) << 8 |
                             static_cast<uint32_t>(box[Byte(x[2], i)]) << 16 |
                             static_cast<uint32_t>(box[Byte(x[3], i)]) << 24;
        Store32LE(block + 4 * i, row ^ keys[32 + i]);
    }
}

constexpr int kDecryptOffset = 36;  // words: nine decryption round keys follow nine encryption keys

constexpr TCipherClass kSquareClass{
    "TCipher_Square", {16, 16, 288},
    [](std::string_view password, std::shared_ptr<TProtection> next) -> std::unique_ptr<TCipher> {
        return std::make_unique<TCipher_Square>(password, std::move(next));
    }};

} // namespace

const TCipherClass& TCipher_Square::Info() { return kSquareClass; }

TCipher_Square::TCipher_Square(std::string_view password, std::shared_ptr<TProtection> next)
    : TCipher(Info(), std::move(next)) {
    KeyFromPassword(password);
}

void TCipher_Square::InitSchedule(const uint8_t* key, int32_t length) {
    uint8_t area[16] = {};
    if (length > 0) std::memcpy(area, key, static_cast<size_t>(length));
    // Key evolution: k[t] row 0 = k[t-1] row 0 xor k[t-1] row 3 rotated one byte towards its
    // start xor C_t (1, 2, 4, ..., 128 in its first byte); each further row adds the row before.
    uint32_t k[9][4];
    for (int i = 0; i < 4; ++i) k[0][i] = Load32LE(area + 4 * i);
    for (int t = 1; t <= 8; ++t) {
        k[t][0] = k[t - 1][0] ^ std::rotr(k[t - 1][3], 8) ^ (1u << (t - 1));
        for (int i = 1; i < 4; ++i) k[t][i] = k[t - 1][i] ^ k[t][i - 1];
    }
    // The cipher runs sigma[theta(k0)], then rounds with theta(k1) .. theta(k7) and k8; its inverse
    // has the same form with the keys reversed: k8, k7 .. k1, theta(k0).
    uint32_t* ek = KeySchedule();
    uint32_t* dk = ek + kDecryptOffset;
    for (int t = 0; t <= 8; ++t)
        for (int i = 0; i < 4; ++i) {
            ek[4 * t + i] = t < 8 ? Theta(kTheta, k[t][i]) : k[t][i];
            dk[4 * (8 - t) + i] = t > 0 ? k[t][i] : Theta(kTheta, k[t][i]);
        }
    KVXSecureZero(area, sizeof(area));
    KVXSecureZero(k, sizeof(k));
}

void TCipher_Square::EncryptBlock(uint8_t* block) const { SquareRounds(block, KeySchedule(), kSq.te, kSq.s); }

void TCipher_Square::DecryptBlock(uint8_t* block) const {
    SquareRounds(block, KeySchedule() + kDecryptOffset, kSq.td, kSq.inverse);
}
