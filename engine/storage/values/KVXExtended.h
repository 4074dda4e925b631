#pragma once
// The x87 80-bit extended format of EXTENDED values (10 bytes, little-endian): a 64-bit
// significand with an explicit integer bit, then 15 exponent bits (bias 16383) and the sign.
// The codec is portable: it does not rely on the platform's long double layout.
#include <cstdint>

constexpr int kExtendedSize = 10;

// Encodes a value exactly when the platform's long double holds no more than 64 significant
// bits (x86-64); NaN keeps its sign and becomes the quiet NaN with the top fraction bit set.
void EncodeExtended80(long double value, uint8_t out[kExtendedSize]);
// Decodes every encoding, denormals and pseudo-denormals included; an infinity or NaN pattern
// gives the platform's infinity or quiet NaN with the stored sign. A value beyond the range of
// long double becomes an infinity, one below it zero.
long double DecodeExtended80(const uint8_t in[kExtendedSize]);
