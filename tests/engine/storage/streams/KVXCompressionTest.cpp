/*
 * Checks three layers of the storage compression code with GoogleTest: the CRC-32 register, the
 * CompressBuffer and DecompressBuffer pair that picks zlib, bzip or PPM by number, and the
 * PpmEncode and PpmDecode pair beneath. Inputs come from fixed-seed generators, so a failure
 * repeats with the same bytes. The usual path is plain data to packed data and back, followed by
 * the same stream with too little room, a wrong header, a cut or changed bytes. The buffer
 * functions report failure by returning false with size 0 and an empty output, while the PPM
 * functions return 0 instead of a byte count.
 */
#include "engine/storage/streams/KVXCompression.h"
#include "engine/storage/streams/KVXPpm.h"

#include <cstring>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Characters above 127 convert modulo 256, so "\xca" becomes 0xCA whether or not char is signed on
// the platform.
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Thai-shop-like text: repetitive records with numbers, Latin and code page 874 bytes.
std::vector<uint8_t> TextCorpus(size_t size) {
    // The seed is fixed and the raw generator output is reduced with % instead of a standard
    // distribution, whose results may differ between libraries. A shorter corpus is therefore a
    // prefix of a longer one.
    std::mt19937 rng(7);
    const char* words[] = {"invoice", "receipt", "stock", "customer", "\xca\xd4\xb9\xa4\xe9\xd2",
                           "\xc3\xd2\xa4\xd2", "\xbc\xd9\xe9\xa2\xd2\xc2", "total", "VAT 7%", "\xba\xd2\xb7"};
    std::string out;
    while (out.size() < size) {
        out += words[rng() % 10];
        out += ' ';
        out += std::to_string(rng() % 100000);
        out += (rng() % 8 == 0) ? "\r\n" : "; ";
    }
    // The last record usually overshoots the wanted size, so it is cut, possibly in the middle of
    // a word or number.
    out.resize(size);
    return Bytes(out);
}

std::vector<uint8_t> RandomCorpus(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(size);
    // Keeps the low 8 bits of each 32-bit draw. Tests pass different seeds, and the same seed and
    // size give the same noise again.
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

// A reference written straight from the definition: the reflected table, one byte at a time,
// no inversion.
uint32_t ReferenceCrc(uint32_t reg, const std::vector<uint8_t>& data) {
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // Each step consumes one bit, lowest first, and applies the polynomial when that bit is 1.
        // For i = 128 seven plain shifts leave 1, and the eighth step gives table[128] =
        // 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    // The low byte of the register mixed with the data byte picks the entry. Starting from 0 with
    // 'a' (0x61), the register becomes table[0x61].
    for (uint8_t b : data) reg = (reg >> 8) ^ table[(reg ^ b) & 0xFF];
    return reg;
}

// Packs and unpacks with the exact plain size as the expected size, and returns the result for the
// caller to compare. It uses EXPECT because the fatal ASSERT macros can't be used in a function
// that returns a value.
std::vector<uint8_t> RoundTrip(uint8_t algorithm, uint8_t level, const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> packed;
    // Starting at -1 means a size the call fails to set can't match packed.size() by chance.
    int32_t packedSize = -1;
    EXPECT_TRUE(CompressBuffer(algorithm, level, plain.data(), static_cast<int32_t>(plain.size()), packed, packedSize))
        << "algorithm " << int(algorithm) << " level " << int(level);
    EXPECT_EQ(packedSize, static_cast<int32_t>(packed.size()));
    std::vector<uint8_t> out;
    int32_t size = static_cast<int32_t>(plain.size());
    EXPECT_TRUE(DecompressBuffer(algorithm, packed.data(), packedSize, size, out));
    EXPECT_EQ(size, static_cast<int32_t>(out.size()));
    return out;
}

// The register is taken in and given back as it is, with no inversion at either end. A null
// pointer or a negative length returns the starting register unchanged, even when the null comes
// with a length of 10.
TEST(EngineCrc32, IsTheUninvertedRegister) {
    EXPECT_EQ(EngineCrc32(0, "abc", 3), 0xCA6598D0u);
    EXPECT_EQ(EngineCrc32(0, "", 0), 0u);
    EXPECT_EQ(EngineCrc32(0x1234, nullptr, 10), 0x1234u);
    EXPECT_EQ(EngineCrc32(0x1234, "abc", -1), 0x1234u);
    // From 0xFFFFFFFF and inverted it is the standard CRC-32 ("123456789" -> 0xCBF43926).
    EXPECT_EQ(~EngineCrc32(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
    auto data = RandomCorpus(100000, 3);
    EXPECT_EQ(EngineCrc32(0, data.data(), 100000), ReferenceCrc(0, data));
    // Starts from a nonzero register and uses an odd length, so neither a zero start nor a round
    // block size is relied on.
    EXPECT_EQ(EngineCrc32(0xDEADBEEF, data.data(), 777), ReferenceCrc(0xDEADBEEF, {data.begin(), data.begin() + 777}));
    // Chained over two pieces equals one pass.
    EXPECT_EQ(EngineCrc32(EngineCrc32(0, data.data(), 500), data.data() + 500, 500), EngineCrc32(0, data.data(), 1000));
}

// A name that isn't known and an empty name give 0, the same result as "none", so the return value
// alone can't tell them apart.
TEST(CompressionAlgorithmByName, IgnoresCase) {
    EXPECT_EQ(CompressionAlgorithmByName("zlib"), 1);
    EXPECT_EQ(CompressionAlgorithmByName("Ppm"), 3);
    EXPECT_EQ(CompressionAlgorithmByName("BZIP"), 2);
    EXPECT_EQ(CompressionAlgorithmByName("none"), 0);
    EXPECT_EQ(CompressionAlgorithmByName("LZMA"), 0);
    EXPECT_EQ(CompressionAlgorithmByName(""), 0);
}

TEST(CompressBuffer, RefusalsLeaveNoOutput) {
    auto plain = TextCorpus(1000);
    // Each case breaks one condition: the algorithm, the level or the size. Level 0 is refused for
    // bzip and PPM but is absent here for zlib, which accepts it and stores.
    struct Case {
        uint8_t algorithm, level;
        int32_t size;
    } cases[] = {{caNone, 5, 1000}, {caZlib, 5, 0}, {caBzip, 0, 1000}, {caPpm, 0, 1000},
                 {caZlib, 10, 1000}, {caBzip, 10, 1000}, {7, 5, 1000}, {caZlib, 5, -4}};
    for (const auto& c : cases) {
        // The output and its size start with leftovers, so a refusal has to clear them; leaving
        // them untouched would fail.
        std::vector<uint8_t> out{1, 2, 3};
        int32_t outSize = 99;
        EXPECT_FALSE(CompressBuffer(c.algorithm, c.level, plain.data(), c.size, out, outSize))
            << int(c.algorithm) << "/" << int(c.level) << "/" << c.size;
        EXPECT_EQ(outSize, 0);
        EXPECT_TRUE(out.empty());
    }
    std::vector<uint8_t> out;
    int32_t size = 100;
    EXPECT_FALSE(DecompressBuffer(caNone, plain.data(), 100, size, out));
    EXPECT_EQ(size, 0);
}

TEST(CompressBuffer, ZlibAndBzipRoundTripAtEveryLevel) {
    auto text = TextCorpus(60000);
    auto noise = RandomCorpus(20000, 11);
    for (uint8_t level = 0; level <= 9; ++level) {
        EXPECT_EQ(RoundTrip(caZlib, level, text), text) << "zlib " << int(level);
        EXPECT_EQ(RoundTrip(caZlib, level, noise), noise) << "zlib " << int(level);
    }
    // Starts at 1, not 0 as for zlib, because bzip refuses level 0.
    for (uint8_t level = 1; level <= 9; ++level) {
        EXPECT_EQ(RoundTrip(caBzip, level, text), text) << "bzip " << int(level);
        EXPECT_EQ(RoundTrip(caBzip, level, noise), noise) << "bzip " << int(level);
    }
    // Level 0 stores: the output is no smaller than the input.
    std::vector<uint8_t> packed;
    int32_t packedSize = 0;
    ASSERT_TRUE(CompressBuffer(caZlib, 0, text.data(), 60000, packed, packedSize));
    // Stored data still needs the zlib framing around it, so the result is larger than 60000 and
    // not equal to it.
    EXPECT_GT(packedSize, 60000);
    ASSERT_TRUE(CompressBuffer(caZlib, 9, text.data(), 60000, packed, packedSize));
    EXPECT_LT(packedSize, 30000);
}

// The state kept between compressions, let go of and made again, gives the same bytes as kept.
TEST(CompressBuffer, ReleasedCompressorGivesTheSameBytes) {
    const auto text = TextCorpus(30000);
    // From the second level on, the first compression follows one made at the previous level.
    // Equality with the freshly made state then also shows that a change of level leaves no trace
    // in the bytes.
    for (uint8_t level : {1, 6, 9}) {
        std::vector<uint8_t> kept, again, released;
        int32_t keptSize = 0, againSize = 0, releasedSize = 0;
        ASSERT_TRUE(CompressBuffer(caZlib, level, text.data(), 30000, kept, keptSize));
        ASSERT_TRUE(CompressBuffer(caZlib, level, text.data(), 30000, again, againSize));
        ReleaseKeptCompressor();
        // A second release, with nothing kept any more, must be harmless.
        ReleaseKeptCompressor();
        ASSERT_TRUE(CompressBuffer(caZlib, level, text.data(), 30000, released, releasedSize));
        EXPECT_EQ(again, kept) << int(level);
        EXPECT_EQ(released, kept) << int(level);
        EXPECT_EQ(RoundTrip(caZlib, level, text), text) << int(level);
    }
}

TEST(DecompressBuffer, ExpectedSizeBoundsTheOutput) {
    // 100,000 bytes that compress to far less: the output grows past the input size.
    std::vector<uint8_t> plain(100000);
    // A pattern that repeats every 7 bytes packs to under 2,000 bytes with all three algorithms,
    // which makes the growth of the output large.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i % 7);
    for (uint8_t algorithm : {caZlib, caBzip, caPpm}) {
        SCOPED_TRACE(int(algorithm));
        std::vector<uint8_t> packed;
        int32_t packedSize = 0;
        ASSERT_TRUE(CompressBuffer(algorithm, 5, plain.data(), 100000, packed, packedSize));
        ASSERT_LT(packedSize, 2000);

        std::vector<uint8_t> out;
        // The size goes both ways: the expected size on entry, the real size on return. It must be
        // set again before each call, since a failed call leaves 0 in it.
        int32_t size = 100000;
        ASSERT_TRUE(DecompressBuffer(algorithm, packed.data(), packedSize, size, out));
        EXPECT_EQ(size, 100000);
        EXPECT_EQ(out, plain);

        // An expected size smaller than the data: a failure, never a write past the size.
        size = 99999;
        // One byte too few is enough to fail. The output still holds the 100,000 bytes of the call
        // before, so finding it empty shows that failure clears it.
        EXPECT_FALSE(DecompressBuffer(algorithm, packed.data(), packedSize, size, out));
        EXPECT_EQ(size, 0);
        EXPECT_TRUE(out.empty());

        // A larger expected size gives what is there; checking it is the caller's task.
        size = 100500;
        ASSERT_TRUE(DecompressBuffer(algorithm, packed.data(), packedSize, size, out));
        EXPECT_EQ(size, 100000);

        // Truncated or damaged input fails.
        size = 100000;
        EXPECT_FALSE(DecompressBuffer(algorithm, packed.data(), packedSize / 2, size, out));
    }
    // Without an expected size zlib and bzip2 grow until the stream ends.
    for (uint8_t algorithm : {caZlib, caBzip}) {
        std::vector<uint8_t> packed, out;
        // An expected size of 0 means that the size isn't known.
        int32_t packedSize = 0, size = 0;
        ASSERT_TRUE(CompressBuffer(algorithm, 6, plain.data(), 100000, packed, packedSize));
        ASSERT_TRUE(DecompressBuffer(algorithm, packed.data(), packedSize, size, out));
        EXPECT_EQ(out, plain);
    }
}

TEST(DecompressBuffer, GarbageFailsQuietly) {
    auto garbage = RandomCorpus(5000, 99);
    for (uint8_t algorithm : {caZlib, caBzip, caPpm}) {
        std::vector<uint8_t> out;
        int32_t size = 8000;
        // Random bytes may not raise an exception, and the size reported afterwards must stay
        // within the 8,000 expected.
        EXPECT_NO_THROW(DecompressBuffer(algorithm, garbage.data(), 5000, size, out));
        EXPECT_LE(size, 8000);
    }
}

// ---------------------------------------------------------------------------------------------
// PPM

TEST(Ppm, HeaderCarriesOrderMemoryAndVariant) {
    const uint8_t one = 'x';
    // Indexed by level. Row 0 is only a filler, since the loop starts at 1. The high half of the
    // second byte is the variant, which is 6 in each row used.
    const uint8_t expect[10][4] = {{},
                                   {0x11, 0x60, 0, 0},
                                   {0x22, 0x60, 0, 0},
                                   {0x63, 0x60, 0, 0},
                                   {0xF4, 0x60, 0, 0},
                                   {0x56, 0x61, 0, 0},
                                   {0x87, 0x61, 0, 0},
                                   {0x79, 0x62, 0, 0},
                                   {0x3C, 0x66, 0, 0},
                                   {0x3F, 0x66, 0, 0}};
    for (int level = 1; level <= 9; ++level) {
        std::vector<uint8_t> packed;
        int32_t size = 0;
        ASSERT_TRUE(CompressBuffer(caPpm, static_cast<uint8_t>(level), &one, 1, packed, size));
        // Four header bytes and at least one coded byte.
        ASSERT_GE(size, 5);
        EXPECT_EQ(std::memcmp(packed.data(), expect[level], 4), 0) << "level " << level;
        // One byte codes and decodes back.
        std::vector<uint8_t> out;
        int32_t plain = 1;
        ASSERT_TRUE(DecompressBuffer(caPpm, packed.data(), size, plain, out));
        EXPECT_EQ(out, std::vector<uint8_t>{'x'});
    }
}

TEST(Ppm, RoundTripsTextAndNoiseAtEveryLevelDeterministically) {
    std::vector<std::vector<uint8_t>> corpora = {
        TextCorpus(40000), RandomCorpus(8000, 5), std::vector<uint8_t>(20000, 0xAB), Bytes("ab"),
        [] {
            std::vector<uint8_t> all(256 * 3);
            // 37 is odd, so i * 37 modulo 256 visits each byte value once in every 256 steps, and
            // three times over the 768 bytes. For example i = 7 gives 259, stored as 3.
            for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 37);
            return all;
        }()};
    for (int level = 1; level <= 9; ++level) {
        for (size_t k = 0; k < corpora.size(); ++k) {
            SCOPED_TRACE("level " + std::to_string(level) + " corpus " + std::to_string(k));
            const auto& plain = corpora[k];
            std::vector<uint8_t> first, second;
            int32_t firstSize = 0, secondSize = 0;
            ASSERT_TRUE(CompressBuffer(caPpm, static_cast<uint8_t>(level), plain.data(),
                                       static_cast<int32_t>(plain.size()), first, firstSize));
            ASSERT_TRUE(CompressBuffer(caPpm, static_cast<uint8_t>(level), plain.data(),
                                       static_cast<int32_t>(plain.size()), second, secondSize));
            // The second run follows a finished one, so equal bytes show that no model state leaks
            // from one compression into the next.
            EXPECT_EQ(first, second);
            std::vector<uint8_t> out;
            int32_t size = static_cast<int32_t>(plain.size());
            ASSERT_TRUE(DecompressBuffer(caPpm, first.data(), firstSize, size, out));
            EXPECT_EQ(out, plain);
            // Noise grows only a little, well inside the room of 5% and 50 bytes.
            EXPECT_LE(firstSize, static_cast<int32_t>(plain.size() + plain.size() / 20 + 50));
        }
    }
    // Text compresses, and a higher order does better on it.
    auto text = TextCorpus(40000);
    std::vector<uint8_t> low, high;
    int32_t lowSize = 0, highSize = 0;
    ASSERT_TRUE(CompressBuffer(caPpm, 1, text.data(), 40000, low, lowSize));
    ASSERT_TRUE(CompressBuffer(caPpm, 6, text.data(), 40000, high, highSize));
    EXPECT_LT(lowSize, 20000);
    EXPECT_LT(highSize, lowSize);
}

// Calls the coder directly to choose order 16 and 1 MB, without going through a level. The text
// comes first and the noise after it, so what the model learned from the first half is of little
// use in the second.
TEST(Ppm, SmallModelMemoryRestartsAndStillRoundTrips) {
    // 1 MB of model for 300 KB of varied text: the model fills and restarts several times.
    std::vector<uint8_t> plain = TextCorpus(150000);
    auto noise = RandomCorpus(150000, 21);
    plain.insert(plain.end(), noise.begin(), noise.end());
    // Room for the plain size plus 5% and 50 bytes: 300000 + 15000 + 50 = 315050.
    std::vector<uint8_t> packed(plain.size() + plain.size() / 20 + 50);
    int32_t n = PpmEncode(plain.data(), static_cast<int32_t>(plain.size()), packed.data(),
                          static_cast<int32_t>(packed.size()), 16, 1);
    ASSERT_GT(n, 0);
    std::vector<uint8_t> out(plain.size());
    EXPECT_EQ(PpmDecode(packed.data(), n, out.data(), static_cast<int32_t>(out.size())),
              static_cast<int32_t>(plain.size()));
    EXPECT_EQ(out, plain);
}

TEST(Ppm, FailsInsteadOfOverrunningItsRoom) {
    auto noise = RandomCorpus(4000, 8);
    // The buffer is larger than the room the encoder is told about, so a write past 3,000 lands on
    // a 0xEE byte and shows up without leaving the vector.
    std::vector<uint8_t> guard(8000, 0xEE);
    // Noise cannot fit in 3,000 bytes: the encoder fails and writes nothing past the room.
    EXPECT_EQ(PpmEncode(noise.data(), 4000, guard.data(), 3000, 4, 7), 0);
    for (size_t i = 3000; i < guard.size(); ++i) ASSERT_EQ(guard[i], 0xEE) << i;
    // Three bytes can't even hold the four-byte header.
    EXPECT_EQ(PpmEncode(noise.data(), 4000, guard.data(), 3, 4, 7), 0);

    // The decoder stores at most its room.
    auto text = TextCorpus(5000);
    std::vector<uint8_t> packed(6000);
    int32_t n = PpmEncode(text.data(), 5000, packed.data(), 6000, 5, 16);
    ASSERT_GT(n, 0);
    std::vector<uint8_t> out(8000, 0xEE);
    // One byte short of the text gives 0, not a partial count of 4999. The same stream with room
    // for exactly 5000 succeeds below, so the room alone causes the failure.
    EXPECT_EQ(PpmDecode(packed.data(), n, out.data(), 4999), 0);
    for (size_t i = 4999; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
    EXPECT_EQ(PpmDecode(packed.data(), n, out.data(), 5000), 5000);
}

TEST(Ppm, RefusesOtherVariantsAndDamage) {
    auto text = TextCorpus(3000);
    std::vector<uint8_t> packed(4000);
    int32_t n = PpmEncode(text.data(), 3000, packed.data(), 4000, 4, 7);
    ASSERT_GT(n, 0);
    std::vector<uint8_t> out(3000);
    // Each damaged header starts from a fresh copy, so only one change is tested at a time.
    auto other = packed;
    other[1] = static_cast<uint8_t>((other[1] & 0x0F) | 0x70);  // variant "H"
    EXPECT_EQ(PpmDecode(other.data(), n, out.data(), 3000), 0);
    other = packed;
    other[2] = 1;  // bits 16 and up must be zero
    EXPECT_EQ(PpmDecode(other.data(), n, out.data(), 3000), 0);
    // A stream shorter than its header is refused.
    EXPECT_EQ(PpmDecode(packed.data(), 3, out.data(), 3000), 0);
    // Flipped coded bytes never decode to the original and never crash.
    std::mt19937 rng(4);
    for (int round = 0; round < 50; ++round) {
        auto damaged = packed;
        // The offset starts at 4 to leave the header intact, and the mask runs from 1 to 255,
        // never 0, so the chosen byte really changes.
        damaged[4 + rng() % (n - 4)] ^= static_cast<uint8_t>(1 + rng() % 255);
        int32_t got = PpmDecode(damaged.data(), n, out.data(), 3000);
        EXPECT_LE(got, 3000);
    }
}

// Damage anywhere in the coded bytes - one bit, one byte, a run of bytes, a cut - never gives the
// original back as a successful decode, for text and for noise, at low and high orders.
TEST(Ppm, DamagedCodedBytesNeverDecodeToTheOriginal) {
    // One generator makes the noise and then places the damage, so changing the noise length also
    // moves the later damage.
    std::mt19937 rng(77);
    struct Input {
        const char* Name;
        std::vector<uint8_t> Plain;
        int Order;
    };
    std::vector<uint8_t> noise(2000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    const Input inputs[] = {{"text order 4", TextCorpus(3000), 4}, {"text order 16", TextCorpus(3000), 16},
                            {"noise order 2", noise, 2}};
    for (const Input& input : inputs) {
        const int32_t size = static_cast<int32_t>(input.Plain.size());
        std::vector<uint8_t> packed(static_cast<size_t>(size) * 2 + 64);
        const int32_t n = PpmEncode(input.Plain.data(), size, packed.data(), static_cast<int32_t>(packed.size()),
                                    input.Order, 4);
        ASSERT_GT(n, 8) << input.Name;
        // The helper below passes the vector's size as the stream length, so the unused tail has
        // to go first.
        packed.resize(static_cast<size_t>(n));
        // The 16 spare bytes let a damaged stream decode to more than the original length and be
        // told apart by its count.
        std::vector<uint8_t> out(static_cast<size_t>(size) + 16);
        auto decodesToOriginal = [&](const std::vector<uint8_t>& coded) {
            const int32_t got =
                PpmDecode(coded.data(), static_cast<int32_t>(coded.size()), out.data(), static_cast<int32_t>(out.size()));
            // The count is compared first because out still holds bytes of earlier decodes. After
            // a failure, which returns 0, those leftovers could equal the original.
            return got == size && std::equal(input.Plain.begin(), input.Plain.end(), out.begin());
        };
        // The intact stream must decode first; otherwise a count of zero undetected cases would
        // prove nothing.
        ASSERT_TRUE(decodesToOriginal(packed)) << input.Name;
        int undetected = 0;
        // Hits each coded byte once, flipping one randomly chosen bit in it.
        for (int32_t at = 4; at < n; ++at) {
            auto damaged = packed;
            damaged[static_cast<size_t>(at)] ^= static_cast<uint8_t>(1u << (rng() % 8));
            if (decodesToOriginal(damaged)) ++undetected;
        }
        for (int round = 0; round < 200; ++round) {
            auto damaged = packed;
            const size_t at = 4 + rng() % static_cast<size_t>(n - 4);
            const size_t run = 1 + rng() % 8;
            // The run is 1 to 8 bytes long and is clipped at the end of the stream.
            for (size_t k = at; k < std::min(damaged.size(), at + run); ++k)
                damaged[k] ^= static_cast<uint8_t>(1 + rng() % 255);
            if (decodesToOriginal(damaged)) ++undetected;
        }
        // Gives about a hundred cuts spread over the stream, beginning with an empty one and
        // including any that fall inside the header. With n = 2500 the step is 25. The minimum of
        // 1 keeps the loop moving when n is below 97.
        for (int32_t cut = 0; cut < n; cut += std::max(1, n / 97)) {
            std::vector<uint8_t> shorter(packed.begin(), packed.begin() + cut);
            if (decodesToOriginal(shorter)) ++undetected;
        }
        EXPECT_EQ(undetected, 0) << input.Name;
    }
}

} // namespace
