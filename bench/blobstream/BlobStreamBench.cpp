// Write and read throughput of the compressed BLOB stream (ZLIB, level 5, 1 MiB blocks, over an
// in-memory temporary stream) against plain zlib doing the same work on the same data: each
// 1 MiB block deflated at level 5 into its own buffer, and inflated back.
//
// Printed: MB/s of both and the ratio (BLOB stream time / zlib time; 1.0 means no overhead).
// Reads are measured twice: in one call for the whole value, and in 64 KiB pieces (the stream
// keeps the block it decompressed last, so each block is decompressed once either way). Writes
// in 64 KiB pieces keep the partly filled last block in memory, so each block is compressed once.
#include "engine/storage/streams/KVXCompressedBlobStream.h"
#include "engine/storage/streams/KVXCompression.h"
#include "engine/storage/base/KVXRuntime.h"
#include "engine/storage/streams/KVXStreams.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

constexpr int32_t kBlock = 1048576;
constexpr int kLevel = 5;
constexpr size_t kDataSize = 16 * 1048576;
constexpr int32_t kPiece = 65536;
constexpr int kRounds = 3;

std::vector<uint8_t> MakeData() {
    // Record-like text with numbers: compresses about 3:1 with zlib.
    std::mt19937 rng(12345);
    const char* words[] = {"invoice", "receipt", "customer", "stock", "total", "discount", "VAT", "cash"};
    std::string s;
    s.reserve(kDataSize + 64);
    while (s.size() < kDataSize) {
        s += words[rng() % 8];
        s += '=';
        s += std::to_string(rng() % 1000000);
        s += (rng() % 6 == 0) ? '\n' : ';';
    }
    s.resize(kDataSize);
    return {s.begin(), s.end()};
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

template <class F> double Best(F f) {
    double best = 1e9;
    for (int i = 0; i < kRounds; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, Seconds(t0, std::chrono::steady_clock::now()));
    }
    return best;
}

void Report(const char* what, double blob, double zlib) {
    double mb = static_cast<double>(kDataSize) / 1048576.0;
    std::printf("%-28s blob %8.1f MB/s   zlib %8.1f MB/s   ratio %.2f\n", what, mb / blob, mb / zlib, blob / zlib);
}

} // namespace

int main() {
    TKVXRuntime runtime;
    const auto data = MakeData();

    // --- plain zlib, block by block
    std::vector<std::vector<uint8_t>> packed;
    auto zlibWrite = [&] {
        packed.clear();
        for (size_t at = 0; at < data.size(); at += kBlock) {
            uLong n = static_cast<uLong>(std::min<size_t>(kBlock, data.size() - at));
            uLongf outSize = compressBound(n);
            std::vector<uint8_t> out(outSize);
            compress2(out.data(), &outSize, data.data() + at, n, kLevel);
            out.resize(outSize);
            packed.push_back(std::move(out));
        }
    };
    std::vector<uint8_t> back(data.size());
    auto zlibRead = [&] {
        size_t at = 0;
        for (const auto& p : packed) {
            uLongf n = static_cast<uLongf>(std::min<size_t>(kBlock, data.size() - at));
            uncompress(back.data() + at, &n, p.data(), p.size());
            at += n;
        }
    };
    double zw = Best(zlibWrite);
    double zr = Best(zlibRead);
    if (back != data) {
        std::fprintf(stderr, "zlib round trip failed\n");
        return 1;
    }
    size_t zlibBytes = 0;
    for (const auto& p : packed) zlibBytes += p.size();

    // --- compressed BLOB stream
    KVXBlobStreamDescriptor desc;
    desc.Algorithm = caZlib;
    desc.Level = kLevel;
    desc.BlockSize = kBlock;
    TKVXTemporaryStream* stored = nullptr;
    std::vector<TKVXTemporaryStream*> keep;
    auto blobWrite = [&] {
        delete stored;
        stored = new TKVXTemporaryStream(true);
        TKVXCompressedBLOBStream s(*stored, true, desc);
        for (size_t at = 0; at < data.size(); at += kPiece)
            s.Write(data.data() + at, static_cast<int32_t>(std::min<size_t>(kPiece, data.size() - at)));
        desc = s.Descriptor();
    };
    double bw = Best(blobWrite);
    std::fill(back.begin(), back.end(), 0);
    auto blobReadWhole = [&] {
        TKVXCompressedBLOBStream s(*stored, false, desc);
        s.Read(back.data(), static_cast<int32_t>(back.size()));
    };
    double brw = Best(blobReadWhole);
    if (back != data) {
        std::fprintf(stderr, "BLOB stream round trip failed\n");
        return 1;
    }
    auto blobReadPieces = [&] {
        TKVXCompressedBLOBStream s(*stored, false, desc);
        for (size_t at = 0; at < back.size(); at += kPiece)
            s.Read(back.data() + at, static_cast<int32_t>(std::min<size_t>(kPiece, back.size() - at)));
    };
    double brp = Best(blobReadPieces);
    int64_t storedBytes = stored->GetSize();
    delete stored;

    std::printf("data %zu bytes, zlib level %d, %d-byte blocks; stored: blob %lld bytes, zlib %zu bytes\n",
                data.size(), kLevel, kBlock, static_cast<long long>(storedBytes), zlibBytes);
    Report("write (64 KiB appends)", bw, zw);
    Report("read (one call)", brw, zr);
    Report("read (64 KiB pieces)", brp, zr);
    return 0;
}
