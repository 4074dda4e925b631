#pragma once
// The PPM coder (compression algorithm 3): PPMd variant G - prediction by partial matching
// with information inheritance, binary-context estimation, secondary escape estimation, a
// sub-allocator of 12-byte units and a carry-less range coder - over whole buffers.
//
// Coded form: a little-endian u32 header (bits 0-3 model order - 1, bits 4-11 model memory in
// MB - 1, bits 12-15 the variant, 6 for "G", bits 16-31 zero), then the range coder's output:
// the coded bytes, the end mark and the coder's final four bytes.
//
// Each call builds its own model, which lives only for that call, so calls are independent and
// may run on any thread.
#include <cstdint>

inline constexpr uint32_t kPpmVariantG = 6;

// Encodes `inputSize` bytes with the given model order (2 to 16) and model memory (1 to 256 MB)
// into `output`, which has room for `outputRoom` bytes. Returns the coded length, header
// included, or 0 when the parameters are refused, the model memory cannot be had, or the coded
// form would not fit in the room (nothing is written past it).
int32_t PpmEncode(const uint8_t* input, int32_t inputSize, uint8_t* output, int32_t outputRoom, int order,
                  int memoryMB);

// Decodes a coded form into `output`, which has room for `outputRoom` bytes. Returns the bytes
// decoded, or 0 when the header is not variant G or names a model this coder refuses, the model
// memory cannot be had, the data is damaged (its final four bytes included: they must be the
// coder's own end), or it would decode to more than the room.
int32_t PpmDecode(const uint8_t* input, int32_t inputSize, uint8_t* output, int32_t outputRoom);

// The header for an order and memory.
uint32_t PpmHeader(int order, int memoryMB);
