#include "engine/storage/streams/KVXCompressedBlobStream.h"
#include "engine/storage/streams/KVXCompression.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/streams/KVXStreams.h"
#include "support/EngineErrors.h"
#include "StreamTestUtil.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <vector>

namespace {

using quortest::NativeErrorOf;
using streamtest::ReadAll;

std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    // Compressible but not trivial: runs of a few symbols.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>('a' + (rng() % 6) + ((i / 1000) % 3));
    return v;
}

std::vector<uint8_t> Raw(TKVXStream& s) {
    int64_t keep = s.Position();
    std::vector<uint8_t> v(static_cast<size_t>(s.GetSize()));
    s.SetPosition(0);
    if (!v.empty()) s.Read(v.data(), static_cast<int32_t>(v.size()));
    s.SetPosition(keep);
    return v;
}

uint64_t Le(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
    return v;
}

struct StoredBlock {
    int64_t position;
    int32_t compressed;
    int32_t plain;
    uint32_t crc;
    int64_t distance;
};

// Walks the stored form byte by byte, independent of the stream's own reading.
std::vector<StoredBlock> Walk(const std::vector<uint8_t>& raw, int64_t start, int64_t count) {
    std::vector<StoredBlock> blocks;
    int64_t pos = start;
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* h = raw.data() + pos;
        StoredBlock b{pos, static_cast<int32_t>(Le(h, 4)), static_cast<int32_t>(Le(h + 4, 4)),
                      static_cast<uint32_t>(Le(h + 8, 4)), static_cast<int64_t>(Le(h + 12, 8))};
        blocks.push_back(b);
        pos += b.distance;
    }
    return blocks;
}

KVXBlobStreamDescriptor Desc(uint8_t algorithm, uint8_t level, int32_t blockSize, int64_t start = 0) {
    KVXBlobStreamDescriptor d;
    d.Algorithm = algorithm;
    d.Level = level;
    d.BlockSize = blockSize;
    d.StartOffset = start;
    return d;
}

TEST(KVXCompressedBlockHeader, LittleEndianLayout) {
    KVXCompressedBlockHeader h;
    h.CompressedSize = 0x01020304;
    h.PlainSize = 5;
    h.Crc32 = 0xAABBCCDDu;
    h.Distance = 0x0102030405060708;
    uint8_t raw[KVXCompressedBlockHeader::kSize];
    h.Encode(raw);
    const uint8_t expect[20] = {0x04, 0x03, 0x02, 0x01, 5, 0, 0, 0, 0xDD, 0xCC,
                                0xBB, 0xAA, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(0, std::memcmp(raw, expect, 20));
    auto back = KVXCompressedBlockHeader::Decode(raw);
    EXPECT_EQ(back.CompressedSize, h.CompressedSize);
    EXPECT_EQ(back.PlainSize, 5);
    EXPECT_EQ(back.Crc32, h.Crc32);
    EXPECT_EQ(back.Distance, h.Distance);
}

TEST(KVXCompressedBLOBStream, BlockLayoutOfANewValue) {
    TKVXTemporaryStream under(true);
    TKVXCompressedBLOBStream s(under, true, Desc(caZlib, 5, 0));
    EXPECT_EQ(s.Descriptor().BlockSize, 1048576);
    EXPECT_EQ(s.BlockSize, 1048576);
    auto data = Pattern(2500000);
    ASSERT_EQ(s.Write(data.data(), 2500000), 2500000);
    EXPECT_EQ(s.Descriptor().BlockCount, 3);
    EXPECT_EQ(s.Descriptor().PlainSize, 2500000);
    EXPECT_EQ(s.GetSize(), 2500000);

    auto raw = Raw(under);
    auto blocks = Walk(raw, 0, 3);
    const int32_t plainSizes[] = {1048576, 1048576, 402848};
    int64_t plainStart = 0;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(blocks[i].plain, plainSizes[i]);
        EXPECT_EQ(blocks[i].distance, 20 + blocks[i].compressed);
        EXPECT_EQ(blocks[i].crc, EngineCrc32(0, data.data() + plainStart, plainSizes[i]));
        // The compressed bytes are the dispatch's output for the block.
        std::vector<uint8_t> out;
        int32_t size = plainSizes[i];
        ASSERT_TRUE(DecompressBuffer(caZlib, raw.data() + blocks[i].position + 20, blocks[i].compressed, size, out));
        EXPECT_EQ(0, std::memcmp(out.data(), data.data() + plainStart, static_cast<size_t>(size)));
        plainStart += plainSizes[i];
    }
    EXPECT_EQ(blocks[2].position + blocks[2].distance, static_cast<int64_t>(raw.size()));
    EXPECT_EQ(ReadAll(s), data);

    // Reopened from the stored bytes, reads anywhere give the same bytes.
    KVXBlobStreamDescriptor d = s.Descriptor();
    TKVXCompressedBLOBStream again(under, false, d);
    EXPECT_EQ(again.GetSize(), 2500000);
    for (int64_t at : {int64_t{0}, int64_t{1048570}, int64_t{2097150}, int64_t{2499990}}) {
        uint8_t buf[20];
        again.SetPosition(at);
        int32_t want = static_cast<int32_t>(std::min<int64_t>(20, 2500000 - at));
        ASSERT_EQ(again.Read(buf, 20), want);
        EXPECT_EQ(0, std::memcmp(buf, data.data() + at, static_cast<size_t>(want)));
    }
    again.SetPosition(2500000);
    uint8_t b;
    EXPECT_EQ(again.Read(&b, 1), 0);
}

TEST(KVXCompressedBLOBStream, AppendsOnlyAndFillsGapsWithZeros) {
    TKVXMemoryStream under;
    TKVXCompressedBLOBStream s(under, true, Desc(caZlib, 6, 100));
    EXPECT_EQ(s.Write("0123456789", 10), 10);
    EXPECT_EQ(s.Write("abcdefghij", 10), 10);
    // The partly filled block is stored again in place: still one block.
    EXPECT_EQ(s.Descriptor().BlockCount, 1);
    EXPECT_EQ(Walk(Raw(under), 0, 1)[0].plain, 20);
    // A write before the end writes nothing.
    s.SetPosition(5);
    EXPECT_EQ(s.Write("X", 1), 0);
    EXPECT_EQ(s.Descriptor().PlainSize, 20);
    auto plain = ReadAll(s);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "0123456789abcdefghij");

    // Seeking past the end and writing: zeros up to the position.
    TKVXMemoryStream under2;
    TKVXCompressedBLOBStream g(under2, true, Desc(caZlib, 6, 1000));
    EXPECT_EQ(g.Seek(5000, soBeginning), 5000);
    EXPECT_EQ(g.Write("!", 1), 1);
    EXPECT_EQ(g.GetSize(), 5001);
    EXPECT_EQ(g.Position(), 5001);
    EXPECT_EQ(g.Descriptor().BlockCount, 6);
    auto all = ReadAll(g);
    EXPECT_EQ(std::count(all.begin(), all.begin() + 5000, 0), 5000);
    EXPECT_EQ(all[5000], '!');
    // Negative targets give 0.
    EXPECT_EQ(g.Seek(-6000, soCurrent), 0);
    EXPECT_EQ(g.Seek(-1, soBeginning), 0);
    EXPECT_EQ(g.Seek(-2, soEnd), 4999);
}

TEST(KVXCompressedBLOBStream, ExtendAndTruncate) {
    const int32_t b = 1000;
    TKVXMemoryStream under;
    TKVXCompressedBLOBStream s(under, true, Desc(caZlib, 5, b));
    auto data = Pattern(2500, 9);
    ASSERT_EQ(s.Write(data.data(), 2500), 2500);
    ASSERT_EQ(s.Descriptor().BlockCount, 3);

    // Truncating to B + 7 leaves two blocks, the second with 7 bytes, and the stored bytes end
    // right after it.
    s.SetPosition(2000);
    s.SetSize(b + 7);
    EXPECT_EQ(s.Position(), b + 7);
    EXPECT_EQ(s.Descriptor().BlockCount, 2);
    EXPECT_EQ(s.Descriptor().PlainSize, b + 7);
    auto raw = Raw(under);
    auto blocks = Walk(raw, 0, 2);
    EXPECT_EQ(blocks[1].plain, 7);
    EXPECT_EQ(blocks[1].position + blocks[1].distance, static_cast<int64_t>(raw.size()));
    EXPECT_EQ(ReadAll(s), std::vector<uint8_t>(data.begin(), data.begin() + b + 7));

    // Extending appends zeros; the position ends at the new size.
    s.SetSize(3100);
    EXPECT_EQ(s.Position(), 3100);
    EXPECT_EQ(s.Descriptor().BlockCount, 4);
    auto grown = ReadAll(s);
    EXPECT_EQ(std::vector<uint8_t>(grown.begin(), grown.begin() + b + 7),
              std::vector<uint8_t>(data.begin(), data.begin() + b + 7));
    EXPECT_EQ(std::count(grown.begin() + b + 7, grown.end(), 0), 3100 - (b + 7));

    // Truncating on a block boundary keeps the stored tail; the next append overwrites it.
    s.SetSize(2 * b);
    EXPECT_EQ(s.Descriptor().BlockCount, 2);
    s.Seek(0, soEnd);
    ASSERT_EQ(s.Write("tail", 4), 4);
    auto after = ReadAll(s);
    ASSERT_EQ(after.size(), 2004u);
    EXPECT_EQ(std::string(after.end() - 4, after.end()), "tail");
    TKVXCompressedBLOBStream reopened(under, false, s.Descriptor());
    EXPECT_EQ(ReadAll(reopened), after);

    s.SetSize(0);
    EXPECT_EQ(s.Descriptor().BlockCount, 0);
    EXPECT_EQ(s.GetSize(), 0);
    ASSERT_EQ(s.Write("again", 5), 5);
    s.Flush();
    EXPECT_EQ(Walk(Raw(under), 0, 1)[0].plain, 5);
}

TEST(KVXCompressedBLOBStream, EveryAlgorithmAgainstAModel) {
    for (uint8_t algorithm : {caZlib, caBzip, caPpm}) {
        SCOPED_TRACE(int(algorithm));
        std::mt19937 rng(algorithm);
        TKVXMemoryStream under;
        TKVXCompressedBLOBStream s(under, true, Desc(algorithm, 3, 700));
        std::vector<uint8_t> model;
        auto source = Pattern(20000, algorithm);
        for (int step = 0; step < 30; ++step) {
            int32_t n = static_cast<int32_t>(rng() % 900);
            s.Seek(0, soEnd);
            ASSERT_EQ(s.Write(source.data() + model.size() % 10000, n), n);
            model.insert(model.end(), source.begin() + model.size() % 10000,
                         source.begin() + model.size() % 10000 + n);
            if (step % 7 == 6) {
                int64_t cut = rng() % (model.size() + 1);
                s.SetSize(cut);
                model.resize(cut);
            }
        }
        ASSERT_EQ(s.GetSize(), static_cast<int64_t>(model.size()));
        TKVXCompressedBLOBStream r(under, false, s.Descriptor());
        for (int probe = 0; probe < 40 && !model.empty(); ++probe) {
            int64_t at = rng() % model.size();
            int32_t want = static_cast<int32_t>(std::min<int64_t>(rng() % 2000, model.size() - at));
            std::vector<uint8_t> buf(static_cast<size_t>(want) + 1);
            r.SetPosition(at);
            ASSERT_EQ(r.Read(buf.data(), want), want);
            ASSERT_EQ(0, std::memcmp(buf.data(), model.data() + at, static_cast<size_t>(want))) << at;
        }
    }
}

// One stream object that reads between its own appends and truncations: the plain block it
// keeps for reading and the partly filled last block it keeps for appending must never outlive
// a change; a second stream over the stored form must read the same bytes.
TEST(KVXCompressedBLOBStream, ReadsBetweenAppendsAndTruncationsSeeEveryChange) {
    std::mt19937 rng(5);
    TKVXMemoryStream under;
    TKVXCompressedBLOBStream s(under, true, Desc(caZlib, 3, 700));
    std::vector<uint8_t> model;
    const auto source = Pattern(30000, 9);
    auto checkRead = [&](TKVXCompressedBLOBStream& stream) {
        if (model.empty()) return;
        const int64_t at = rng() % model.size();
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(1 + rng() % 1500, model.size() - at));
        std::vector<uint8_t> buf(static_cast<size_t>(want));
        stream.SetPosition(at);
        ASSERT_EQ(stream.Read(buf.data(), want), want);
        ASSERT_EQ(0, std::memcmp(buf.data(), model.data() + at, static_cast<size_t>(want))) << at;
    };
    for (int step = 0; step < 200; ++step) {
        SCOPED_TRACE(step);
        // Read the last block first, so that the append rewrites the very block kept for reading.
        if (!model.empty()) {
            std::vector<uint8_t> last(1);
            s.SetPosition(static_cast<int64_t>(model.size()) - 1);
            ASSERT_EQ(s.Read(last.data(), 1), 1);
            ASSERT_EQ(last[0], model.back());
        }
        const int32_t n = static_cast<int32_t>(1 + rng() % 500);
        const size_t from = (model.size() * 7) % 20000;
        s.Seek(0, soEnd);
        ASSERT_EQ(s.Write(source.data() + from, n), n);
        model.insert(model.end(), source.begin() + static_cast<std::ptrdiff_t>(from),
                     source.begin() + static_cast<std::ptrdiff_t>(from) + n);
        checkRead(s);
        if (step % 9 == 8) {
            const int64_t cut = rng() % (model.size() + 1);
            s.SetSize(cut);
            model.resize(static_cast<size_t>(cut));
            checkRead(s);
        }
    }
    s.SetPosition(0);
    EXPECT_EQ(ReadAll(s), model);
    TKVXCompressedBLOBStream again(under, false, s.Descriptor());
    EXPECT_EQ(ReadAll(again), model);
}

TEST(KVXCompressedBLOBStream, NoneIsTheUnderlyingStream) {
    TKVXMemoryStream under;
    auto data = Pattern(3000);
    {
        TKVXCompressedBLOBStream s(under, true, Desc(caNone, 0, 0));
        ASSERT_EQ(s.Write(data.data(), 3000), 3000);
        EXPECT_EQ(s.Descriptor().PlainSize, 3000);
    }
    EXPECT_EQ(Raw(under), data);
    // With a start offset, the value begins there.
    TKVXMemoryStream prefixed;
    prefixed.Write("HEAD", 4);
    prefixed.Write(data.data(), 3000);
    KVXBlobStreamDescriptor d = Desc(caNone, 0, 0, 4);
    d.PlainSize = 3000;
    TKVXCompressedBLOBStream s(prefixed, false, d);
    EXPECT_EQ(ReadAll(s), data);
    s.SetSize(10);
    EXPECT_EQ(prefixed.GetSize(), 14);
    d.PlainSize = 20;
    EXPECT_EQ(NativeErrorOf([&] { TKVXCompressedBLOBStream t(prefixed, false, d); }), 10081);
}

// ---------------------------------------------------------------------------------------------
// Damage

struct Stored {
    TKVXMemoryStream under;
    KVXBlobStreamDescriptor desc;
    std::vector<StoredBlock> blocks;
};

std::unique_ptr<Stored> MakeStored(uint8_t algorithm) {
    auto st = std::make_unique<Stored>();
    TKVXCompressedBLOBStream s(st->under, true, Desc(algorithm, 5, 1000));
    auto data = Pattern(2600, 3);
    s.Write(data.data(), 2600);
    st->desc = s.Descriptor();
    st->blocks = Walk(Raw(st->under), 0, st->desc.BlockCount);
    return st;
}

void Poke(TKVXStream& s, int64_t at, const void* bytes, int32_t n) {
    s.SetPosition(at);
    s.Write(bytes, n);
}

TEST(KVXCompressedBLOBStream, FlippedStoredByteFailsTheRead) {
    for (uint8_t algorithm : {caZlib, caBzip, caPpm}) {
        SCOPED_TRACE(int(algorithm));
        for (int which = 0; which < 12; ++which) {
            auto st = MakeStored(algorithm);
            const auto& b1 = st->blocks[1];
            // Within the first half of the coded bytes, where every bit steers the decoding (the
            // last bits of a coder's output can be slack), past the PPM header (whose model memory
            // can be larger than the data needs).
            int64_t at = b1.position + 20 + 4 + (which * 7919) % (b1.compressed / 2 - 4);
            auto raw = Raw(st->under);
            uint8_t flipped = static_cast<uint8_t>(raw[static_cast<size_t>(at)] ^ (1u << (which % 8)));
            Poke(st->under, at, &flipped, 1);
            TKVXCompressedBLOBStream s(st->under, false, st->desc);
            std::vector<uint8_t> buf(2600);
            s.SetPosition(1500);
            int32_t code = NativeErrorOf([&] { s.Read(buf.data(), 100); });
            EXPECT_TRUE(code == 10087 || code == 10088 || code == 10089) << code << " at " << at;
            // Block 0 is untouched and still reads.
            s.SetPosition(0);
            EXPECT_EQ(s.Read(buf.data(), 1000), 1000);
        }
    }
    // A flipped checksum is caught by the checksum.
    auto st = MakeStored(caZlib);
    uint8_t crc = static_cast<uint8_t>(st->blocks[0].crc ^ 0x40);
    Poke(st->under, st->blocks[0].position + 8, &crc, 1);
    TKVXCompressedBLOBStream s(st->under, false, st->desc);
    uint8_t buf[10];
    EXPECT_EQ(NativeErrorOf([&] { s.Read(buf, 10); }), 10089);
}

// Whole blocks read from their start are decompressed straight into the caller's buffer: reads
// of random spans (whole values, whole blocks, pieces across block ends) give the same bytes and,
// with a damaged block, the same error as decompressing every block into the kept block first.
TEST(KVXCompressedBLOBStream, WholeBlocksIntoTheCallersBufferReadAsThroughTheKeptBlock) {
    struct Restore {
        ~Restore() { TKVXCompressedBLOBStream::DecompressThroughKeptBlock = false; }
    } restore;
    for (uint8_t algorithm : {caZlib, caBzip, caPpm}) {
        SCOPED_TRACE(int(algorithm));
        for (int damaged = 0; damaged < 2; ++damaged) {
            auto st = MakeStored(algorithm);
            if (damaged) {
                // The checksum of block 1: the decoded bytes are right, the check refuses them.
                uint8_t crc = static_cast<uint8_t>(st->blocks[1].crc ^ 0x11);
                Poke(st->under, st->blocks[1].position + 8, &crc, 1);
            }
            std::mt19937 rng(algorithm * 13u + static_cast<uint32_t>(damaged));
            const auto model = Pattern(2600, 3);
            for (int probe = 0; probe < 60; ++probe) {
                // Spans from a block start now and then, of a whole block or more now and then.
                const int64_t at = rng() % 3 == 0 ? (rng() % 3) * 1000 : rng() % 2600;
                const int32_t want = rng() % 3 == 0 ? static_cast<int32_t>(1000 + rng() % 1700)
                                                    : static_cast<int32_t>(1 + rng() % 1200);
                std::vector<uint8_t> got[2];
                int32_t code[2] = {};
                int32_t read[2] = {};
                for (int kept = 0; kept < 2; ++kept) {
                    TKVXCompressedBLOBStream::DecompressThroughKeptBlock = kept == 1;
                    TKVXCompressedBLOBStream s(st->under, false, st->desc);
                    got[kept].assign(static_cast<size_t>(want), 0);
                    s.SetPosition(at);
                    code[kept] = NativeErrorOf([&] { read[kept] = s.Read(got[kept].data(), want); });
                }
                TKVXCompressedBLOBStream::DecompressThroughKeptBlock = false;
                ASSERT_EQ(code[0], code[1]) << at << "+" << want;
                if (code[0] != 0) continue;
                ASSERT_EQ(read[0], read[1]) << at << "+" << want;
                ASSERT_EQ(read[0], static_cast<int32_t>(std::min<int64_t>(want, 2600 - at)));
                ASSERT_TRUE(std::equal(got[0].begin(), got[0].begin() + read[0], model.begin() + at)) << at;
                ASSERT_TRUE(std::equal(got[1].begin(), got[1].begin() + read[1], model.begin() + at)) << at;
            }
            if (damaged) {
                TKVXCompressedBLOBStream s(st->under, false, st->desc);
                std::vector<uint8_t> all(2600);
                EXPECT_EQ(NativeErrorOf([&] { s.Read(all.data(), 2600); }), 10089);
            }
        }
    }
}

TEST(KVXCompressedBLOBStream, DamagedHeadersRaiseBeforeAnyAllocation) {
    struct Case {
        const char* what;
        int block;
        int offset;  // within the header
        int64_t value;
        int width;
        int32_t code;
    } cases[] = {
        {"negative compressed size", 0, 0, -5, 4, 10082},
        {"huge compressed size", 1, 0, 0x7FFFFFF0, 4, 10082},
        {"distance beyond the stream", 2, 12, int64_t{1} << 40, 8, 10082},
        {"negative distance", 0, 12, -20, 8, 10082},
        {"short middle block", 1, 4, 999, 4, 10082},
        {"oversized last block", 2, 4, 1001, 4, 10082},
        {"empty last block", 2, 4, 0, 4, 10082},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto st = MakeStored(caZlib);
        uint8_t bytes[8];
        for (int i = 0; i < c.width; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(c.value) >> (8 * i));
        Poke(st->under, st->blocks[static_cast<size_t>(c.block)].position + c.offset, bytes, c.width);
        EXPECT_EQ(NativeErrorOf([&] { TKVXCompressedBLOBStream s(st->under, false, st->desc); }), c.code);
    }
    // Consistent sizes that point past the end of the stored bytes.
    {
        auto st = MakeStored(caZlib);
        const auto& last = st->blocks[2];
        int32_t comp = last.compressed + 500;
        int64_t dist = 20 + int64_t{comp};
        uint8_t bytes[8];
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(comp) >> (8 * i));
        Poke(st->under, last.position, bytes, 4);
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(dist) >> (8 * i));
        Poke(st->under, last.position + 12, bytes, 8);
        EXPECT_EQ(NativeErrorOf([&] { TKVXCompressedBLOBStream s(st->under, false, st->desc); }), 10083);
    }
    // The descriptor disagrees with the stored bytes.
    {
        auto st = MakeStored(caZlib);
        KVXBlobStreamDescriptor d = st->desc;
        d.BlockCount = 4;
        EXPECT_EQ(NativeErrorOf([&] { TKVXCompressedBLOBStream s(st->under, false, d); }), 10082);
        d = st->desc;
        d.PlainSize = 2599;
        EXPECT_EQ(NativeErrorOf([&] { TKVXCompressedBLOBStream s(st->under, false, d); }), 10082);
        d = st->desc;
        d.BlockCount = -1;
        EXPECT_EQ(NativeErrorOf([&] { TKVXCompressedBLOBStream s(st->under, false, d); }), 10082);
        d = st->desc;
        d.BlockSize = 0;
        EXPECT_EQ(NativeErrorOf([&] { TKVXCompressedBLOBStream s(st->under, false, d); }), 10082);
        d = st->desc;
        d.StartOffset = -1;
        EXPECT_EQ(NativeErrorOf([&] { TKVXCompressedBLOBStream s(st->under, false, d); }), 10103);
    }
}

// Appends in pieces smaller than a block: the last block waits in memory (nothing of it is
// stored until it fills or the stream is flushed), reads see it all the same, and the stored form
// is the one a single write of the same bytes gives, block for block.
TEST(KVXCompressedBLOBStream, SmallAppendsStoreEachBlockOnceWithTheSameStoredForm) {
    const int32_t b = 1000;
    const auto data = Pattern(3700, 4);
    TKVXMemoryStream whole;
    {
        TKVXCompressedBLOBStream s(whole, true, Desc(caZlib, 5, b));
        ASSERT_EQ(s.Write(data.data(), 3700), 3700);
        s.Flush();
    }
    for (int32_t piece : {1, 64, 999, 1000, 1001}) {
        SCOPED_TRACE(piece);
        TKVXMemoryStream under;
        TKVXCompressedBLOBStream s(under, true, Desc(caZlib, 5, b));
        int64_t fullBefore = 0, sizeBefore = 0;
        for (int32_t at = 0; at < 3700; at += piece) {
            const int32_t n = std::min(piece, 3700 - at);
            ASSERT_EQ(s.Write(data.data() + at, n), n);
            // Only whole blocks reach the underlying stream.
            const int64_t full = (at + n) / b;
            EXPECT_EQ(under.GetSize() != sizeBefore, full != fullBefore) << at;
            fullBefore = full;
            sizeBefore = under.GetSize();
            // A read of the last bytes written, which may lie in the waiting block.
            std::vector<uint8_t> back(static_cast<size_t>(n));
            s.SetPosition(at);
            ASSERT_EQ(s.Read(back.data(), n), n);
            ASSERT_EQ(0, std::memcmp(back.data(), data.data() + at, static_cast<size_t>(n))) << at;
            s.Seek(0, soEnd);
        }
        EXPECT_EQ(s.Descriptor().BlockCount, 4);
        EXPECT_EQ(Raw(under), Raw(whole));
        TKVXCompressedBLOBStream reopened(under, false, s.Descriptor());
        EXPECT_EQ(ReadAll(reopened), data);
        // Appending to the stored, partly filled last block of a reopened value.
        ASSERT_EQ(reopened.Write("tail", 4), 4);
        EXPECT_EQ(reopened.Descriptor().PlainSize, 3704);
        TKVXCompressedBLOBStream again(under, false, reopened.Descriptor());
        const auto all = ReadAll(again);
        EXPECT_EQ(std::string(all.end() - 4, all.end()), "tail");
        EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.end() - 4), data);
    }
}

TEST(KVXCompressedBLOBStream, CoderRefusalRaisesOnWrite) {
    TKVXMemoryStream under;
    TKVXCompressedBLOBStream s(under, true, Desc(caBzip, 0, 1000));
    EXPECT_EQ(s.Descriptor().BlockSize, 1000);
    // A partly filled block is compressed when it is stored: at the flush, which can be tried
    // again; a full one at the write that fills it.
    EXPECT_EQ(s.Write("abc", 3), 3);
    EXPECT_EQ(NativeErrorOf([&] { s.Flush(); }), 10085);
    EXPECT_EQ(NativeErrorOf([&] { s.Descriptor(); }), 10085);
    std::vector<uint8_t> block(1000, 'x');
    TKVXMemoryStream under2;
    TKVXCompressedBLOBStream full(under2, true, Desc(caBzip, 0, 1000));
    EXPECT_EQ(NativeErrorOf([&] { full.Write(block.data(), 1000); }), 10085);
}

TEST(KVXCompressedBLOBStream, DefaultBlockSizes) {
    const int32_t expect[10] = {102400, 524288, 524288, 524288, 1048576, 1048576, 1048576, 1572864, 1572864, 1572864};
    for (uint8_t level = 0; level <= 9; ++level) {
        EXPECT_EQ(TKVXCompressedBLOBStream::DefaultBlockSize(level), expect[level]);
        TKVXMemoryStream under;
        TKVXCompressedBLOBStream s(under, true, Desc(caZlib, level, 0));
        EXPECT_EQ(s.Descriptor().BlockSize, expect[level]);
    }
}

} // namespace
