/*
 * Packs a long double into the ten-byte extended format and unpacks it again, using arithmetic on
 * the number instead of its memory layout. Encoding splits the number into a 64-bit integer
 * significand and a biased exponent, and Store lays both out byte by byte. Decoding gathers the
 * same bytes and scales the integer back by a power of two. Both directions are stateless and
 * share the bias and the top exponent code, which is kept for infinities and NaNs.
 */
#include "engine/storage/values/KVXExtended.h"

#include <cmath>
#include <limits>

namespace {

constexpr int kBias = 16383;
constexpr int kMaxExponent = 0x7FFF;

void Store(uint8_t out[kExtendedSize], uint64_t significand, uint16_t signAndExponent) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(significand >> (8 * i));
    out[8] = static_cast<uint8_t>(signAndExponent);
    out[9] = static_cast<uint8_t>(signAndExponent >> 8);
}

} // namespace

void EncodeExtended80(long double value, uint8_t out[kExtendedSize]) {
    const uint16_t sign = std::signbit(value) ? 0x8000 : 0;
    if (std::isnan(value)) return Store(out, 0xC000000000000000ull, sign | kMaxExponent);
    if (std::isinf(value)) return Store(out, 0x8000000000000000ull, sign | kMaxExponent);
    if (value == 0) return Store(out, 0, sign);

    long double magnitude = std::fabs(value);
    int exp2 = 0;
    long double fraction = std::frexp(magnitude, &exp2); // magnitude = fraction * 2^exp2, fraction in [0.5, 1)
    // For 1.0, frexp gives 0.5 and exp2 1, so biased is 16383 and 0.5 * 2^64 gives the significand
    // 0x8000000000000000.
    int biased = exp2 - 1 + kBias;                        // exponent of 1.xxx
    if (biased >= kMaxExponent) return Store(out, 0x8000000000000000ull, sign | kMaxExponent);
    int shift = 64;                                       // significand = fraction * 2^64
    if (biased <= 0) {
        // Denormal: the exponent field is 0 and stands for 1 - bias, without the integer bit.
        shift = 64 + biased - 1;
        biased = 0;
        // With no bits left to shift, the magnitude is below the smallest denormal, 2^-16445, and
        // becomes a zero that keeps its sign.
        if (shift <= 0) return Store(out, 0, sign);
    }
    long double scaled = std::ldexp(fraction, shift);
    long double rounded = std::nearbyint(scaled);
    uint64_t significand;
    if (rounded >= 18446744073709551616.0L) {
        // Rounding carried into a 65th bit: one more in the exponent.
        significand = 0x8000000000000000ull;
        ++biased;
        if (biased >= kMaxExponent) return Store(out, significand, sign | kMaxExponent);
    } else {
        significand = static_cast<uint64_t>(rounded);
        if (biased == 0 && (significand >> 63) != 0) biased = 1; // denormal rounded up to normal
    }
    Store(out, significand, static_cast<uint16_t>(sign | biased));
}

long double DecodeExtended80(const uint8_t in[kExtendedSize]) {
    uint64_t significand = 0;
    for (int i = 0; i < 8; ++i) significand |= static_cast<uint64_t>(in[i]) << (8 * i);
    const uint16_t se = static_cast<uint16_t>(in[8] | (in[9] << 8));
    const bool negative = (se & 0x8000) != 0;
    const int biased = se & 0x7FFF;
    long double result;
    if (biased == kMaxExponent) {
        // The shift drops the integer bit, so the 63 fraction bits alone tell an infinity from a
        // NaN.
        result = (significand << 1) == 0 ? std::numeric_limits<long double>::infinity()
                                         : std::numeric_limits<long double>::quiet_NaN();
    } else {
        // value = significand * 2^(e - 63), where e is 1 - bias for the denormal exponent 0.
        int e = (biased == 0 ? 1 : biased) - kBias;
        result = std::ldexp(static_cast<long double>(significand), e - 63);
    }
    return negative ? -result : result;
}
