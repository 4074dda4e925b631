// Rijndael with a 128-bit block: AES (FIPS 197). The tables are built at compile time from the
// definition: the S-box is the inverse in GF(2^8) (x^8 + x^4 + x^3 + x + 1) followed by the affine
// map with 0x63; the round tables combine it with MixColumns.
#include "engine/storage/crypto/KVXCipher.h"

#include <cstring>

namespace {

// Encrypts and decrypts single 16-byte blocks in place, using lookup tables that merge byte
// substitution and column mixing. GMul and GInverse feed MakeAesTables, whose result kAes is
// shared, constant data for every instance. InitSchedule expands the key into two runs of round
// keys, encryption first and decryption from word kDecryptOffset, and sets RoundCount.
// EncryptBlock and DecryptBlock only read these, so the schedule has to be filled before either is
// called. Words are big-endian throughout: byte 0 of a column is the top byte.
constexpr uint8_t GMul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
        b >>= 1;
    }
    return r;
}

constexpr uint8_t GInverse(uint8_t a) {
    // a^254 = a^-1 in GF(2^8); 0 maps to 0.
    uint8_t result = 1, base = a;
    // Square and multiply: 254 is 11111110 in binary, so the first pass only squares and the other
    // seven also multiply.
    for (int e = 254; e; e >>= 1) {
        if (e & 1) result = GMul(result, base);
        base = GMul(base, base);
    }
    return a ? result : 0;
}

struct AesTables {
    uint8_t sbox[256]{};
    uint8_t inverse[256]{};
    uint32_t te[4][256]{};
    uint32_t td[4][256]{};
};

constexpr AesTables MakeAesTables() {
    AesTables t{};
    for (int x = 0; x < 256; ++x) {
        const uint8_t v = GInverse(static_cast<uint8_t>(x));
        // Starting from 0x63 adds the affine constant. For x = 1 the inverse is 1, which sets bits
        // 0 to 4 (0x1F), and 0x63 xor 0x1F gives the entry 0x7C.
        uint8_t s = 0x63;
        for (int i = 0; i < 8; ++i) {
            const int bit = ((v >> i) ^ (v >> ((i + 4) % 8)) ^ (v >> ((i + 5) % 8)) ^ (v >> ((i + 6) % 8)) ^
                             (v >> ((i + 7) % 8))) & 1;
            s = static_cast<uint8_t>(s ^ (bit << i));
        }
        t.sbox[x] = s;
        t.inverse[s] = static_cast<uint8_t>(x);
    }
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = t.sbox[x];
        // One entry is a whole MixColumns column for one input byte. For x = 0, s is 0x63, its
        // double 0xC6 and its triple 0xA5, so the word is 0xC66363A5.
        const uint32_t e = static_cast<uint32_t>(GMul(s, 2)) << 24 | static_cast<uint32_t>(s) << 16 |
                           static_cast<uint32_t>(s) << 8 | GMul(s, 3);
        const uint8_t i = t.inverse[x];
        const uint32_t d = static_cast<uint32_t>(GMul(i, 0x0E)) << 24 | static_cast<uint32_t>(GMul(i, 0x09)) << 16 |
                           static_cast<uint32_t>(GMul(i, 0x0D)) << 8 | GMul(i, 0x0B);
        // Table r serves the byte in row r; its column is the same one turned down by r bytes, so
        // te[1][0] is 0xA5C66363.
        for (int r = 0; r < 4; ++r) {
            t.te[r][x] = std::rotr(e, 8 * r);
            t.td[r][x] = std::rotr(d, 8 * r);
        }
    }
    return t;
}

constexpr AesTables kAes = MakeAesTables();
static_assert(kAes.sbox[0x00] == 0x63 && kAes.sbox[0x53] == 0xED && kAes.inverse[0x63] == 0x00);

constexpr int kDecryptOffset = 60;  // words: the decryption keys start at byte 240 of the schedule

inline uint32_t Load32BE(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}
inline void Store32BE(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline uint32_t SubWord(uint32_t w) {
    return static_cast<uint32_t>(kAes.sbox[w >> 24]) << 24 | static_cast<uint32_t>(kAes.sbox[(w >> 16) & 0xFF]) << 16 |
           static_cast<uint32_t>(kAes.sbox[(w >> 8) & 0xFF]) << 8 | kAes.sbox[w & 0xFF];
}

// Multiplies one key column by the inverse MixColumns matrix; each row uses the same four factors
// on the bytes shifted by one place.
inline uint32_t InvMixColumn(uint32_t w) {
    const uint8_t a0 = static_cast<uint8_t>(w >> 24), a1 = static_cast<uint8_t>(w >> 16),
                  a2 = static_cast<uint8_t>(w >> 8), a3 = static_cast<uint8_t>(w);
    auto row = [](uint8_t x0, uint8_t x1, uint8_t x2, uint8_t x3) {
        return static_cast<uint32_t>(GMul(x0, 0x0E) ^ GMul(x1, 0x0B) ^ GMul(x2, 0x0D) ^ GMul(x3, 0x09));
    };
    return row(a0, a1, a2, a3) << 24 | row(a1, a2, a3, a0) << 16 | row(a2, a3, a0, a1) << 8 | row(a3, a0, a1, a2);
}

// The 480 bytes hold two sets of 15 round keys of 16 bytes, enough for the 14-round case.
constexpr TCipherClass kRijndaelClass{
    "TCipher_Rijndael", {16, 32, 480},
    [](std::string_view password, std::shared_ptr<TProtection> next) -> std::unique_ptr<TCipher> {
        return std::make_unique<TCipher_Rijndael>(password, std::move(next));
    }};

} // namespace

const TCipherClass& TCipher_Rijndael::Info() { return kRijndaelClass; }

TCipher_Rijndael::TCipher_Rijndael(std::string_view password, std::shared_ptr<TProtection> next)
    : TCipher(Info(), std::move(next)) {
    // Runs in the body, once the TCipher base has been built with this cipher's class record.
    KeyFromPassword(password);
}

void TCipher_Rijndael::InitSchedule(const uint8_t* key, int32_t length) {
    // Lengths between the standard sizes are rounded up: 20 bytes are treated as a 24-byte key
    // with 12 rounds, the last 4 bytes zero. RoundCount - 6 then gives the key words: 4, 6 or 8.
    RoundCount = length <= 16 ? 10 : length <= 24 ? 12 : 14;
    const int nk = RoundCount - 6;
    uint8_t area[32] = {};
    // The copy relies on length being at most 32, the size of area.
    if (length > 0) std::memcpy(area, key, static_cast<size_t>(length));

    uint32_t* ek = KeySchedule();
    const int words = 4 * (RoundCount + 1);
    for (int i = 0; i < nk; ++i) ek[i] = Load32BE(area + 4 * i);
    uint32_t rcon = 0x01;
    for (int i = nk; i < words; ++i) {
        uint32_t temp = ek[i - 1];
        if (i % nk == 0) {
            temp = SubWord(std::rotl(temp, 8)) ^ (rcon << 24);
            // Doubling in the field, not as an integer, takes the constant from 0x80 to 0x1B and
            // then 0x36, which the ten uses of a 16-byte key reach.
            rcon = GMul(static_cast<uint8_t>(rcon), 2);
        } else if (nk > 6 && i % nk == 4) {
            // Only 8-word keys get this extra substitution, halfway between two rcon steps.
            temp = SubWord(temp);
        }
        ek[i] = ek[i - nk] ^ temp;
    }

    // Equivalent inverse cipher: round keys in reverse order, InvMixColumns on all but the ends.
    uint32_t* dk = ek + kDecryptOffset;
    for (int r = 0; r <= RoundCount; ++r) {
        for (int c = 0; c < 4; ++c) {
            const uint32_t w = ek[4 * (RoundCount - r) + c];
            // The td tables apply InvMixColumns before the key is added, so the inner keys need
            // the same transform to cancel out. The first and last keys are added outside those
            // rounds and stay as they are.
            dk[4 * r + c] = (r == 0 || r == RoundCount) ? w : InvMixColumn(w);
        }
    }
    KVXSecureZero(area, sizeof(area));
}

void TCipher_Rijndael::EncryptBlock(uint8_t* block) const {
    const uint32_t* rk = KeySchedule();
    uint32_t s0 = Load32BE(block) ^ rk[0], s1 = Load32BE(block + 4) ^ rk[1], s2 = Load32BE(block + 8) ^ rk[2],
             s3 = Load32BE(block + 12) ^ rk[3];
    const auto& te = kAes.te;
    for (int r = 1; r < RoundCount; ++r) {
        rk += 4;
        // Taking the bytes from s0, s1, s2 and s3 in turn performs ShiftRows. All four results are
        // built from the old words, so none of s0 to s3 may be overwritten before t3 is ready.
        const uint32_t t0 = te[0][s0 >> 24] ^ te[1][(s1 >> 16) & 0xFF] ^ te[2][(s2 >> 8) & 0xFF] ^ te[3][s3 & 0xFF] ^ rk[0];
        const uint32_t t1 = te[0][s1 >> 24] ^ te[1][(s2 >> 16) & 0xFF] ^ te[2][(s3 >> 8) & 0xFF] ^ te[3][s0 & 0xFF] ^ rk[1];
        const uint32_t t2 = te[0][s2 >> 24] ^ te[1][(s3 >> 16) & 0xFF] ^ te[2][(s0 >> 8) & 0xFF] ^ te[3][s1 & 0xFF] ^ rk[2];
        const uint32_t t3 = te[0][s3 >> 24] ^ te[1][(s0 >> 16) & 0xFF] ^ te[2][(s1 >> 8) & 0xFF] ^ te[3][s2 & 0xFF] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const auto* sb = kAes.sbox;
    // The final round has no MixColumns, so it reads the plain S-box and puts each byte back in
    // its own position.
    auto last = [sb](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return static_cast<uint32_t>(sb[a >> 24]) << 24 | static_cast<uint32_t>(sb[(b >> 16) & 0xFF]) << 16 |
               static_cast<uint32_t>(sb[(c >> 8) & 0xFF]) << 8 | sb[d & 0xFF];
    };
    Store32BE(block, last(s0, s1, s2, s3) ^ rk[0]);
    Store32BE(block + 4, last(s1, s2, s3, s0) ^ rk[1]);
    Store32BE(block + 8, last(s2, s3, s0, s1) ^ rk[2]);
    Store32BE(block + 12, last(s3, s0, s1, s2) ^ rk[3]);
}

void TCipher_Rijndael::DecryptBlock(uint8_t* block) const {
    const uint32_t* rk = KeySchedule() + kDecryptOffset;
    uint32_t s0 = Load32BE(block) ^ rk[0], s1 = Load32BE(block + 4) ^ rk[1], s2 = Load32BE(block + 8) ^ rk[2],
             s3 = Load32BE(block + 12) ^ rk[3];
    const auto& td = kAes.td;
    for (int r = 1; r < RoundCount; ++r) {
        rk += 4;
        // The columns run backwards here (s0, s3, s2, s1), which undoes the row shift of
        // encryption.
        const uint32_t t0 = td[0][s0 >> 24] ^ td[1][(s3 >> 16) & 0xFF] ^ td[2][(s2 >> 8) & 0xFF] ^ td[3][s1 & 0xFF] ^ rk[0];
        const uint32_t t1 = td[0][s1 >> 24] ^ td[1][(s0 >> 16) & 0xFF] ^ td[2][(s3 >> 8) & 0xFF] ^ td[3][s2 & 0xFF] ^ rk[1];
        const uint32_t t2 = td[0][s2 >> 24] ^ td[1][(s1 >> 16) & 0xFF] ^ td[2][(s0 >> 8) & 0xFF] ^ td[3][s3 & 0xFF] ^ rk[2];
        const uint32_t t3 = td[0][s3 >> 24] ^ td[1][(s2 >> 16) & 0xFF] ^ td[2][(s1 >> 8) & 0xFF] ^ td[3][s0 & 0xFF] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const auto* ib = kAes.inverse;
    auto last = [ib](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return static_cast<uint32_t>(ib[a >> 24]) << 24 | static_cast<uint32_t>(ib[(b >> 16) & 0xFF]) << 16 |
               static_cast<uint32_t>(ib[(c >> 8) & 0xFF]) << 8 | ib[d & 0xFF];
    };
    // The block was read completely into s0 to s3 at the start, so writing over it is harmless
    // now.
    Store32BE(block, last(s0, s3, s2, s1) ^ rk[0]);
    Store32BE(block + 4, last(s1, s0, s3, s2) ^ rk[1]);
    Store32BE(block + 8, last(s2, s1, s0, s3) ^ rk[2]);
    Store32BE(block + 12, last(s3, s2, s1, s0) ^ rk[3]);
}
