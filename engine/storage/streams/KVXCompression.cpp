/*
 * Compresses and expands whole memory buffers with zlib, bzip2 or the PPM coder, chosen by an
 * algorithm code; it also computes a CRC-32 and looks up algorithm names. The public buffer calls
 * check their arguments, zero the caller's size, pass the work to one routine per algorithm and
 * catch exceptions, so a failed allocation becomes a false result. The vector routines size their
 * output first and trim it to the bytes produced; KeepOutput then reports that size or empties the
 * vector. The zlib routines share streams kept per thread and reset before use, while bzip2 and
 * PPM build their state on each call.
 */
#include "engine/storage/streams/KVXCompression.h"

#include "engine/storage/streams/KVXPpm.h"

#include <bzlib.h>
#include <cstring>
#include <limits>
#include <string>
#include <zlib.h>

namespace {

// Sizes cross the interface as int32_t, so the growth loops test against this limit before they
// enlarge a buffer.
constexpr int64_t kMaxBuffer = std::numeric_limits<int32_t>::max();

// 1 gives 256, 256 stays 256 and 257 gives 512; 0 stays 0.
int64_t RoundUp256(int64_t n) { return (n + 255) / 256 * 256; }

// First output room of the zlib and bzip2 compressors: the input plus a tenth plus 12 bytes,
// raised to a multiple of 256; it grows by 256 bytes whenever it fills.
int64_t FirstCompressRoom(int32_t inputSize) {
    // For 1000 bytes this is 1000 + 100 + 12 = 1112, raised to 1280. The sum is made in 64 bits
    // because an input near the int32_t limit would overflow it.
    return RoundUp256(static_cast<int64_t>(inputSize) + inputSize / 10 + 12);
}

// zlib's compressor state is about a quarter of a megabyte; setting one up and freeing it for
// every block made the allocator hand that memory back to the system and ask for it again
// each time. Each thread keeps one compressor (for the level it last used) and one
// decompressor, and resets them between blocks instead.
class ZlibStreams {
public:
    ZlibStreams() = default;
    // A copy would hold the same zlib allocations as the original, and both destructors would free
    // them.
    ZlibStreams(const ZlibStreams&) = delete;
    ZlibStreams& operator=(const ZlibStreams&) = delete;
    ~ZlibStreams() {
        // The ready flags tell whether zlib holds memory for a stream; End is called only for one
        // whose Init succeeded.
        if (deflateReady_) deflateEnd(&deflate_);
        if (inflateReady_) inflateEnd(&inflate_);
    }

    z_stream* Compressor(int level) {
        if (deflateReady_ && deflateLevel_ == level) {
            // A reset keeps the allocated memory and the level but forgets the previous data. If
            // it fails, control falls through and the stream is built again.
            if (deflateReset(&deflate_) == Z_OK) return &deflate_;
        }
        if (deflateReady_) deflateEnd(&deflate_);
        // The zeroed struct has null allocator fields, which makes zlib use its default allocator;
        // Init reads them, so this must come first.
        deflate_ = z_stream{};
        // A level that zlib does not accept fails here and comes out as a null pointer. Window
        // bits of 15 select the zlib header and trailer, which Decompressor expects with the same
        // value.
        deflateReady_ = deflateInit2(&deflate_, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        deflateLevel_ = level;
        return deflateReady_ ? &deflate_ : nullptr;
    }

    void ReleaseCompressor() noexcept {
        // Only the compressor goes; the decompressor of this thread stays. With the flag cleared,
        // the next Compressor call takes the Init path.
        if (deflateReady_) deflateEnd(&deflate_);
        deflate_ = z_stream{};
        deflateReady_ = false;
    }

    z_stream* Decompressor() {
        if (inflateReady_ && inflateReset(&inflate_) == Z_OK) return &inflate_;
        if (inflateReady_) inflateEnd(&inflate_);
        inflate_ = z_stream{};
        inflateReady_ = inflateInit2(&inflate_, 15) == Z_OK;
        return inflateReady_ ? &inflate_ : nullptr;
    }

private:
    z_stream deflate_{};
    z_stream inflate_{};
    int deflateLevel_ = 0;
    bool deflateReady_ = false;
    bool inflateReady_ = false;
};

ZlibStreams& ThreadZlibStreams() {
    // Built on a thread's first use and destroyed when the thread ends, so no lock is needed. A
    // thread has one stream for each direction, so two compressions cannot be interleaved on it.
    thread_local ZlibStreams streams;
    return streams;
}

bool ZlibCompress(int level, const uint8_t* input, int32_t inputSize, std::vector<uint8_t>& output) {
    z_stream* stream = ThreadZlibStreams().Compressor(level);
    if (stream == nullptr) return false;
    z_stream& zs = *stream;
    // If this throws, the stream still belongs to the thread's ZlibStreams, and the next call
    // resets it.
    output.resize(static_cast<size_t>(FirstCompressRoom(inputSize)));
    zs.next_in = const_cast<Bytef*>(input);
    zs.avail_in = static_cast<uInt>(inputSize);
    zs.next_out = output.data();
    zs.avail_out = static_cast<uInt>(output.size());
    bool ok = false;
    for (;;) {
        // Z_FINISH says that the whole input is already present. deflate must be called again with
        // more room until it returns Z_STREAM_END, since the data is complete only then.
        int ret = deflate(&zs, Z_FINISH);
        if (ret == Z_STREAM_END) {
            ok = true;
            break;
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) break;
        if (zs.avail_out == 0) {
            if (static_cast<int64_t>(output.size()) + 256 > kMaxBuffer) break;
            // No room is left, so the whole vector is in use. Resizing may move it, so next_out
            // has to be taken from data() again.
            size_t used = output.size();
            output.resize(used + 256);
            zs.next_out = output.data() + used;
            zs.avail_out = 256;
        } else if (ret == Z_BUF_ERROR) {
            break;
        }
    }
    if (ok) output.resize(zs.total_out);
    return ok;
}

// Inflates into `out`, room for `limit` (above 0) bytes: true when the data ends within it (no
// further byte would follow), with `produced` the bytes written.
bool ZlibInflateInto(const uint8_t* input, int32_t inputSize, uint8_t* out, int32_t limit, int32_t& produced) {
    produced = 0;
    z_stream* stream = ThreadZlibStreams().Decompressor();
    if (stream == nullptr) return false;
    z_stream& zs = *stream;
    zs.next_in = const_cast<Bytef*>(input);
    zs.avail_in = static_cast<uInt>(inputSize);
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(limit);
    bool ok = false;
    for (;;) {
        int ret = inflate(&zs, Z_NO_FLUSH);
        if (ret == Z_STREAM_END) {
            ok = true;
            break;
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) break;
        if (zs.avail_out == 0) {
            // Full at the limit: only the end of the stream may follow, no further byte.
            uint8_t probe;
            zs.next_out = &probe;
            zs.avail_out = 1;
            // inflate can fill the output before it has read the trailer that ends the stream.
            // With a limit of 5 and exactly 5 plain bytes, this call reaches the end and leaves
            // the spare byte unused; a sixth byte would use it up, and the data is refused.
            ok = inflate(&zs, Z_NO_FLUSH) == Z_STREAM_END && zs.avail_out == 1;
            break;
        }
        if (zs.avail_in == 0 || ret == Z_BUF_ERROR) break;  // the input ended before the stream did
    }
    // The count is at most `limit`, so it fits an int32_t.
    if (ok) produced = static_cast<int32_t>(zs.total_out);
    return ok;
}

// Decompresses into `output`. With a limit above 0 the output never grows past it, and data
// that would decode to more is refused; without one it grows in steps of the input size
// raised to a multiple of 256.
bool ZlibDecompress(const uint8_t* input, int32_t inputSize, int32_t limit, std::vector<uint8_t>& output) {
    if (limit > 0) {
        output.resize(static_cast<size_t>(limit));
        int32_t produced = 0;
        const bool ok = ZlibInflateInto(input, inputSize, output.data(), limit, produced);
        if (ok) output.resize(static_cast<size_t>(produced));
        return ok;
    }
    z_stream* stream = ThreadZlibStreams().Decompressor();
    if (stream == nullptr) return false;
    z_stream& zs = *stream;
    // An input of 300 bytes gives a step of 512, and the output grows to 512, 1024, 1536 and so
    // on. The callers refuse empty input, so the step is at least 256 and each growth makes room.
    const int64_t step = RoundUp256(inputSize);
    output.resize(static_cast<size_t>(step));
    zs.next_in = const_cast<Bytef*>(input);
    zs.avail_in = static_cast<uInt>(inputSize);
    zs.next_out = output.data();
    zs.avail_out = static_cast<uInt>(output.size());
    bool ok = false;
    for (;;) {
        int ret = inflate(&zs, Z_NO_FLUSH);
        if (ret == Z_STREAM_END) {
            ok = true;
            break;
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) break;
        if (zs.avail_out == 0) {
            if (static_cast<int64_t>(output.size()) + step > kMaxBuffer) break;
            size_t used = output.size();
            output.resize(used + static_cast<size_t>(step));
            zs.next_out = output.data() + used;
            zs.avail_out = static_cast<uInt>(step);
        } else if (zs.avail_in == 0 || ret == Z_BUF_ERROR) {
            break;  // the input ended before the stream did
        }
    }
    if (ok) output.resize(zs.total_out);
    return ok;
}

bool BzipCompress(int level, const uint8_t* input, int32_t inputSize, std::vector<uint8_t>& output) {
    // Zeroed so that bzip2 finds null allocator fields and uses malloc and free.
    bz_stream bs{};
    // bzip2 takes its block size from the level, in units of 100,000 bytes, and has no level 0.
    // Returning before Init leaves nothing to release.
    if (level < 1 || level > 9) return false;
    if (BZ2_bzCompressInit(&bs, level, 0, 0) != BZ_OK) return false;
    output.resize(static_cast<size_t>(FirstCompressRoom(inputSize)));
    bs.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(input));
    bs.avail_in = static_cast<unsigned>(inputSize);
    bs.next_out = reinterpret_cast<char*>(output.data());
    bs.avail_out = static_cast<unsigned>(output.size());
    bool ok = false;
    for (;;) {
        int ret = BZ2_bzCompress(&bs, BZ_FINISH);
        if (ret == BZ_STREAM_END) {
            ok = true;
            break;
        }
        // BZ_FINISH_OK means that compressed data is still waiting for room; other results apart
        // from BZ_STREAM_END are errors.
        if (ret != BZ_FINISH_OK) break;
        if (bs.avail_out == 0) {
            if (static_cast<int64_t>(output.size()) + 256 > kMaxBuffer) break;
            size_t used = output.size();
            output.resize(used + 256);
            bs.next_out = reinterpret_cast<char*>(output.data() + used);
            bs.avail_out = 256;
        }
    }
    // The low half of bzip2's 64-bit counter is enough, because the buffer stays below 4 GB.
    if (ok) output.resize(bs.total_out_lo32);
    BZ2_bzCompressEnd(&bs);
    return ok;
}

bool BzipDecompress(const uint8_t* input, int32_t inputSize, int32_t limit, std::vector<uint8_t>& output) {
    bz_stream bs{};
    if (BZ2_bzDecompressInit(&bs, 0, 0) != BZ_OK) return false;
    int64_t step = RoundUp256(inputSize);
    // With a limit the buffer has its final size from the start and is not enlarged; without one
    // it starts at a single step.
    output.resize(static_cast<size_t>(limit > 0 ? limit : step));
    bs.next_in = reinterpret_cast<char*>(const_cast<uint8_t*>(input));
    bs.avail_in = static_cast<unsigned>(inputSize);
    bs.next_out = reinterpret_cast<char*>(output.data());
    bs.avail_out = static_cast<unsigned>(output.size());
    bool ok = false;
    for (;;) {
        int ret = BZ2_bzDecompress(&bs);
        if (ret == BZ_STREAM_END) {
            ok = true;
            break;
        }
        if (ret != BZ_OK) break;
        if (bs.avail_out == 0) {
            if (limit > 0) {
                char probe;
                bs.next_out = &probe;
                bs.avail_out = 1;
                // The same test as in ZlibInflateInto: at the limit only the end of the stream may
                // follow, and the spare byte must remain unwritten.
                ok = BZ2_bzDecompress(&bs) == BZ_STREAM_END && bs.avail_out == 1;
                break;
            }
            if (static_cast<int64_t>(output.size()) + step > kMaxBuffer) break;
            size_t used = output.size();
            output.resize(used + static_cast<size_t>(step));
            bs.next_out = reinterpret_cast<char*>(output.data() + used);
            bs.avail_out = static_cast<unsigned>(step);
        } else if (bs.avail_in == 0) {
            break;  // the input ended before the stream did
        }
    }
    if (ok) output.resize(bs.total_out_lo32);
    BZ2_bzDecompressEnd(&bs);
    return ok;
}

bool PpmCompress(int level, const uint8_t* input, int32_t inputSize, std::vector<uint8_t>& output) {
    if (level < 1 || level > 9) return false;
    // The PPM coder cannot ask for more room, so this is a fixed allowance: 1000 bytes get 1000 +
    // 50 + 50 = 1100. Data that would need more fails instead of growing the buffer.
    int64_t room = static_cast<int64_t>(inputSize) + inputSize / 20 + 50;
    if (room > kMaxBuffer) return false;
    output.assign(static_cast<size_t>(room), 0);
    // The level check above keeps the index within 1 to 9; level 5, for example, means order 7 and
    // 22 MB. Both values go into the coder's header, so decompression needs no level.
    int32_t n = PpmEncode(input, inputSize, output.data(), static_cast<int32_t>(room), PpmOrderByLevel[level],
                          PpmMemoryByLevel[level]);
    if (n <= 0) return false;
    output.resize(static_cast<size_t>(n));
    return true;
}

bool PpmDecompress(const uint8_t* input, int32_t inputSize, int32_t expected, std::vector<uint8_t>& output) {
    // PpmDecode writes into a fixed room and the data does not state its plain size, so this
    // algorithm cannot run without an expected size, unlike the other two.
    if (expected <= 0) return false;
    output.assign(static_cast<size_t>(expected), 0);
    int32_t n = PpmDecode(input, inputSize, output.data(), expected);
    if (n <= 0) return false;
    output.resize(static_cast<size_t>(n));
    return true;
}

// Keeps the output of a coder that succeeded; a failure leaves nothing behind.
bool KeepOutput(bool ok, std::vector<uint8_t>& output, int32_t& size) {
    // An empty result counts as failure, so data that expands to zero bytes also gives false.
    if (!ok || output.empty()) {
        output.clear();
        // clear() alone would keep the capacity, which may be large after a failed attempt.
        output.shrink_to_fit();
        return false;
    }
    size = static_cast<int32_t>(output.size());
    return true;
}

} // namespace

void ReleaseKeptCompressor() noexcept { ThreadZlibStreams().ReleaseCompressor(); }

bool CompressBuffer(uint8_t algorithm, uint8_t level, const void* input, int32_t inputSize,
                    std::vector<uint8_t>& output, int32_t& outputSize) {
    outputSize = 0;
    output.clear();
    if (algorithm == caNone || inputSize <= 0 || !input) return false;
    const auto* in = static_cast<const uint8_t*>(input);
    bool ok = false;
    try {
        switch (algorithm) {
        case caZlib: ok = ZlibCompress(level, in, inputSize, output); break;
        case caBzip: ok = BzipCompress(level, in, inputSize, output); break;
        case caPpm: ok = PpmCompress(level, in, inputSize, output); break;
        default: ok = false; break;
        }
    } catch (...) {
        ok = false;
    }
    return KeepOutput(ok, output, outputSize);
}

bool DecompressBuffer(uint8_t algorithm, const void* input, int32_t inputSize, int32_t& size,
                      std::vector<uint8_t>& output) {
    // `size` carries the expected size in and the result out, so it is saved before it is zeroed
    // for the failure paths.
    int32_t expected = size;
    size = 0;
    output.clear();
    if (algorithm == caNone || inputSize <= 0 || !input) return false;
    const auto* in = static_cast<const uint8_t*>(input);
    bool ok = false;
    try {
        switch (algorithm) {
        case caZlib: ok = ZlibDecompress(in, inputSize, expected, output); break;
        case caBzip: ok = BzipDecompress(in, inputSize, expected, output); break;
        case caPpm: ok = PpmDecompress(in, inputSize, expected, output); break;
        default: ok = false; break;
        }
    } catch (...) {
        ok = false;
    }
    return KeepOutput(ok, output, size);
}

bool DecompressBufferInto(uint8_t algorithm, const void* input, int32_t inputSize, uint8_t* output, int32_t& size) {
    const int32_t expected = size;
    size = 0;
    if (algorithm == caNone || inputSize <= 0 || !input || !output || expected <= 0) return false;
    const auto* in = static_cast<const uint8_t*>(input);
    int32_t produced = 0;
    bool ok = false;
    try {
        switch (algorithm) {
        case caZlib: ok = ZlibInflateInto(in, inputSize, output, expected, produced); break;
        case caPpm: {
            // Zeroed first, as the coder's own buffer is.
            std::memset(output, 0, static_cast<size_t>(expected));
            // PpmDecode gives 0 both for damaged data and for data with more than `expected`
            // bytes.
            produced = PpmDecode(in, inputSize, output, expected);
            ok = produced > 0;
            break;
        }
        default: {
            // The other coders decode into a buffer of their own.
            std::vector<uint8_t> plain;
            int32_t n = expected;
            // `expected` is above 0 here, so DecompressBuffer produces no more than that and the
            // copy below fits the caller's room.
            ok = DecompressBuffer(algorithm, input, inputSize, n, plain);
            if (ok) {
                std::memcpy(output, plain.data(), static_cast<size_t>(n));
                produced = n;
            }
            break;
        }
        }
    } catch (...) {
        ok = false;
    }
    if (!ok || produced <= 0) return false;
    size = produced;
    return true;
}

uint32_t EngineCrc32(uint32_t start, const void* data, int32_t size) {
    // Returning `start` lets a caller chain blocks: the result for one block, passed as `start`
    // for the next, gives the value of both together, and an empty block changes nothing.
    if (!data || size <= 0) return start;
    // zlib's crc32 inverts the register on the way in and on the way out; inverting around it
    // gives the plain table-driven register this engine stores.
    uLong crc = crc32_z(static_cast<uLong>(~start & 0xFFFFFFFFu), static_cast<const Bytef*>(data),
                        static_cast<z_size_t>(size));
    return ~static_cast<uint32_t>(crc);
}

uint8_t CompressionAlgorithmByName(std::string_view name) {
    std::string upper(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // The position in the name table is the algorithm code, so the table must keep the order of
    // the enum.
    for (uint8_t code = 0; code < 4; ++code)
        if (upper == kCompressionAlgorithmNames[code]) return code;
    // This is also the code of NONE, so the caller cannot tell an unknown name from that one.
    return 0;
}
