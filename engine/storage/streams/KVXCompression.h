#pragma once
// Whole-buffer compression by algorithm code and level, and the engine's CRC-32.
//
// Neither CompressBuffer nor DecompressBuffer raises: every failure is a false result, which
// the callers turn into their own engine errors.
#include <cstdint>
#include <string_view>
#include <vector>

// Stored with BLOB column definitions and internal files.
enum KVXCompressionAlgorithm : uint8_t {
    caNone = 0,  // "NONE": stored as it is
    caZlib = 1,  // "ZLIB": deflate in the zlib format
    caBzip = 2,  // "BZIP": bzip2
    caPpm = 3,   // "PPM": the engine's PPM coder
};

inline constexpr const char* kCompressionAlgorithmNames[4] = {"NONE", "ZLIB", "BZIP", "PPM"};

// Model order and model memory (MB) of the PPM coder by level 1 to 9 (index 0 unused).
inline constexpr uint8_t PpmOrderByLevel[10] = {0, 2, 3, 4, 5, 7, 8, 10, 13, 16};
inline constexpr uint8_t PpmMemoryByLevel[10] = {0, 2, 3, 7, 16, 22, 25, 40, 100, 100};

// Compresses `inputSize` bytes. On true, `output` holds exactly `outputSize` bytes. On false
// `output` is empty and `outputSize` is 0: algorithm NONE or unknown, an empty input, a level
// the coder refuses (BZIP and PPM at level 0), or a failure inside the coder.
bool CompressBuffer(uint8_t algorithm, uint8_t level, const void* input, int32_t inputSize,
                    std::vector<uint8_t>& output, int32_t& outputSize);

// Lets go of the compressor state this thread keeps between compressions (about a quarter of a
// megabyte for ZLIB); the next compression makes it again, with the same bytes out. For a
// caller that compresses seldom, so that the state does not stay in memory for nothing.
void ReleaseKeptCompressor() noexcept;

// Decompresses `inputSize` bytes. `size` comes in as the expected plain size and goes out as
// the bytes produced. When an expected size above 0 is given, nothing is produced past it:
// data that would decode to more is a failure. On true, `output` holds exactly `size` bytes.
bool DecompressBuffer(uint8_t algorithm, const void* input, int32_t inputSize, int32_t& size,
                      std::vector<uint8_t>& output);

// DecompressBuffer with an expected size above 0, into the caller's `output` (room for that
// many bytes) instead of a buffer of its own: the same results, the same bytes, the same
// refusals (a failure may leave bytes in `output`; `size` is then 0).
bool DecompressBufferInto(uint8_t algorithm, const void* input, int32_t inputSize, uint8_t* output, int32_t& size);

// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320) byte by byte from `start`, with no
// inversion before or after: from 0, "abc" gives 0xCA6598D0. Nil data or a size of 0 or below
// returns `start`.
uint32_t EngineCrc32(uint32_t start, const void* data, int32_t size);

// The code of "NONE", "ZLIB", "BZIP" or "PPM", compared without regard to case; any other name
// gives 0.
uint8_t CompressionAlgorithmByName(std::string_view name);
