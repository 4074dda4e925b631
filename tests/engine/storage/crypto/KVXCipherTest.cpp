// Block ciphers, hashes and the protection framework: published known-answer vectors, agreement
// with the openssl command where it offers an algorithm, block modes and the framework's rules.
#include "engine/storage/crypto/KVXCipher.h"

#include "CryptoTestUtil.h"
#include "support/TestFolders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

using namespace cryptotest;

namespace {

// Takes the block by value because EncryptBlock works in place; the caller's plaintext stays
// usable for the next comparison. The block must be as long as the cipher's BlockBytes, which is
// 24 for TCipher_3TDES.
std::vector<uint8_t> EncryptOne(TCipher& cipher, std::vector<uint8_t> block) {
    cipher.EncryptBlock(block.data());
    return block;
}

// Returns the concrete type, so that a test can also read members such as RoundCount, and keys it
// with the raw bytes.
template <class Cipher>
std::unique_ptr<Cipher> Keyed(const std::vector<uint8_t>& key) {
    auto c = std::make_unique<Cipher>();
    c->Init(key.data(), static_cast<int32_t>(key.size()));
    return c;
}

// All byte values are hex text. The class is held as a pointer to its Info function and is
// resolved when a vector is run.
struct CipherVector {
    const char* name;
    const TCipherClass& (*cls)();
    const char* key;
    const char* plain;
    const char* cipher;
};

// Goes through the class object, the way a cipher is made when its type is known only at run time.
// Init then takes the key bytes as they are, whereas InitKey would hash a password first.
std::unique_ptr<TCipher> Make(const TCipherClass& cls, const std::vector<uint8_t>& key) {
    auto c = cls.Create({}, nullptr);
    c->Init(key.data(), static_cast<int32_t>(key.size()));
    return c;
}

} // namespace

// Vectors from the algorithms' publications: FIPS 197 appendices B and C; FIPS 81 and the DES
// validation set; Schneier's Blowfish vectors (incl. the variable-key set); the Twofish paper's
// 128/192/256-bit vectors; the Square reference vector.
TEST(CipherKnownAnswer, PublishedVectors) {
    // The key text must have its exact length. A short key is padded and a long one cut without an
    // error, so a slip here shows up merely as a wrong ciphertext. The expected values must be
    // lower case, since ToHex writes them so and the comparison is textual.
    const CipherVector vectors[] = {
        {"AES-128 FIPS197 C.1", &TCipher_Rijndael::Info, "000102030405060708090a0b0c0d0e0f",
         "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"AES-192 FIPS197 C.2", &TCipher_Rijndael::Info, "000102030405060708090a0b0c0d0e0f1011121314151617",
         "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"AES-256 FIPS197 C.3", &TCipher_Rijndael::Info,
         "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
         "8ea2b7ca516745bfeafc49904b496089"},
        {"AES-128 FIPS197 B", &TCipher_Rijndael::Info, "2b7e151628aed2a6abf7158809cf4f3c",
         "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
        {"DES FIPS81", &TCipher_1DES::Info, "0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
        {"DES worked example", &TCipher_1DES::Info, "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"DES IP test", &TCipher_1DES::Info, "0101010101010101", "95f8a5e5dd31d900", "8000000000000000"},
        {"Blowfish zero", &TCipher_Blowfish::Info, "0000000000000000", "0000000000000000", "4ef997456198dd78"},
        {"Blowfish ones", &TCipher_Blowfish::Info, "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
        {"Blowfish 3000", &TCipher_Blowfish::Info, "3000000000000000", "1000000000000001", "7d856f9a613063f2"},
        {"Blowfish 0123", &TCipher_Blowfish::Info, "0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
        {"Blowfish fedc", &TCipher_Blowfish::Info, "fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
        {"Blowfish 24-byte key", &TCipher_Blowfish::Info, "f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677",
         "fedcba9876543210", "05044b62fa52d080"},
        {"Twofish-128", &TCipher_Twofish::Info, "00000000000000000000000000000000",
         "00000000000000000000000000000000", "9f589f5cf6122c32b6bfec2f2ae8c35a"},
        {"Twofish-128 chain 3", &TCipher_Twofish::Info, "9f589f5cf6122c32b6bfec2f2ae8c35a",
         "d491db16e7b1c39e86cb086b789f5419", "019f9809de1711858faac3a3ba20fbc3"},
        {"Twofish-192", &TCipher_Twofish::Info, "0123456789abcdeffedcba98765432100011223344556677",
         "00000000000000000000000000000000", "cfd1d2e5a9be9cdf501f13b892bd2248"},
        {"Twofish-256", &TCipher_Twofish::Info,
         "0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff", "00000000000000000000000000000000",
         "37527be0052334b89f0cfccae87cfa20"},
        {"Square", &TCipher_Square::Info, "000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f",
         "7c3491d94994e70f0ec2e7a5ccb5a14f"},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.name);
        auto cipher = Make(v.cls(), Hex(v.key));
        auto block = Hex(v.plain);
        cipher->EncryptBlock(block.data());
        EXPECT_EQ(ToHex(block), v.cipher);
        // Decrypts the block just produced in the same buffer, so both directions are checked with
        // one key setup.
        cipher->DecryptBlock(block.data());
        EXPECT_EQ(ToHex(block), v.plain);
    }
}

TEST(CipherKnownAnswer, TripleDesFollowsDes) {
    const auto k = Hex("0123456789abcdef");
    auto des = Keyed<TCipher_1DES>(k);
    std::vector<uint8_t> three;
    // Three equal keys make encrypt-decrypt-encrypt collapse: the middle decryption undoes the
    // first step and a single DES encryption remains. The result must therefore be the FIPS 81
    // ciphertext from the table above.
    for (int i = 0; i < 3; ++i) three.insert(three.end(), k.begin(), k.end());
    auto tdes = Keyed<TCipher_3DES>(three);
    auto block = Hex("4e6f772069732074");
    EXPECT_EQ(ToHex(EncryptOne(*tdes, block)), "3fa40e8a984d4815");
    EXPECT_EQ(EncryptOne(*tdes, block), EncryptOne(*des, block));
}

// No reference value is pinned for this cipher. The test checks the round trip and which parts of
// the 24-byte block influence each other, taking the block as six 32-bit words w0 to w5.
TEST(CipherKnownAnswer, TripleDesWideBlockKeepsItsLastThirdApart) {
    std::mt19937 rng(7);
    auto cipher = Keyed<TCipher_3TDES>(RandomBytes(rng, 24));
    const auto plain = RandomBytes(rng, 24);
    const auto base = EncryptOne(*cipher, plain);
    // A copy is decrypted, because base is needed for the comparisons below.
    auto back = base;
    cipher->DecryptBlock(back.data());
    EXPECT_EQ(back, plain);

    // A change in w4 or w5 changes only w4 and w5 of the output.
    auto tail = plain;
    // Byte 20 is the first byte of w5, and a single bit is flipped.
    tail[20] ^= 1;
    const auto tailOut = EncryptOne(*cipher, tail);
    EXPECT_TRUE(std::equal(base.begin(), base.begin() + 16, tailOut.begin()));
    EXPECT_NE(std::vector<uint8_t>(base.begin() + 16, base.end()), std::vector<uint8_t>(tailOut.begin() + 16, tailOut.end()));

    // A change in w0 spreads over w0..w3 (both of the first two DES blocks).
    auto head = plain;
    head[0] ^= 1;
    const auto headOut = EncryptOne(*cipher, head);
    // The two DES blocks are compared one by one: a comparison of all 16 bytes would also pass if
    // the change had reached just one of them.
    EXPECT_NE(std::vector<uint8_t>(base.begin(), base.begin() + 8), std::vector<uint8_t>(headOut.begin(), headOut.begin() + 8));
    EXPECT_NE(std::vector<uint8_t>(base.begin() + 8, base.begin() + 16),
              std::vector<uint8_t>(headOut.begin() + 8, headOut.begin() + 16));
    // The last third must not react to the head, just as the head did not react to the tail.
    EXPECT_TRUE(std::equal(base.begin() + 16, base.end(), headOut.begin() + 16));
}

TEST(CipherKnownAnswer, ShortKeysArePaddedToTheNextKeySize) {
    std::mt19937 rng(11);
    auto key20 = RandomBytes(rng, 20);
    auto key24 = key20;
    // Appends by hand the four zero bytes that the cipher has to add to the 20-byte key by itself.
    key24.resize(24, 0);
    const auto block = RandomBytes(rng, 16);

    auto r20 = Keyed<TCipher_Rijndael>(key20);
    auto r24 = Keyed<TCipher_Rijndael>(key24);
    // Rounds are key words plus 6: the padded 24 bytes are 6 words and give 12. Without padding, 5
    // words would give 11.
    EXPECT_EQ(r20->RoundCount, 12);
    EXPECT_EQ(EncryptOne(*r20, block), EncryptOne(*r24, block));
    EXPECT_EQ(Keyed<TCipher_Rijndael>(RandomBytes(rng, 32))->RoundCount, 14);

    auto t20 = Keyed<TCipher_Twofish>(key20);
    auto t24 = Keyed<TCipher_Twofish>(key24);
    EXPECT_EQ(EncryptOne(*t20, block), EncryptOne(*t24, block));

    // Keys longer than the cipher takes are cut.
    auto long40 = RandomBytes(rng, 40);
    auto cut32 = std::vector<uint8_t>(long40.begin(), long40.begin() + 32);
    // Relies on the key length check being off; with it on, Init refuses a key that is too long.
    EXPECT_EQ(EncryptOne(*Keyed<TCipher_Rijndael>(long40), block), EncryptOne(*Keyed<TCipher_Rijndael>(cut32), block));
}

TEST(CipherKnownAnswer, KeyLengthCheckRefusesLongKeysWhenSwitchedOn) {
    // One byte more than the 16 that TCipher_Square takes.
    std::vector<uint8_t> key(17, 1);
    TCipher_Square cipher;
    // The switch is a free function and not a property of this cipher, so it also governs the
    // ciphers of other tests until it is set back.
    SetCipherKeyLengthCheck(true);
    try {
        cipher.Init(key.data(), 17);
        // ADD_FAILURE records the failure and goes on; FAIL would leave the test before the switch
        // is set back.
        ADD_FAILURE() << "no exception";
    } catch (const ECipherException& e) {
        EXPECT_EQ(e.FailureCode, KVXCipherFailureKeyLength);
        EXPECT_STREQ(e.what(), "Length from Encryptionkey is invalid.\r\nKeysize for TCipher_Square must be to 0-16 bytes");
    }
    SetCipherKeyLengthCheck(false);
    // With the check off the same 17 bytes are accepted.
    EXPECT_NO_THROW(cipher.Init(key.data(), 17));
}

// ---------------------------------------------------------------------------------------------
// Hashes

namespace {

// Shows the order a hash needs: Start, any number of Feed calls, Finish, then Digest. An empty
// message still goes through Feed, with length 0.
std::string HashHex(const THashClass& cls, std::string_view message) {
    auto h = cls.Create(nullptr);
    h->Start();
    h->Feed(message.data(), static_cast<int32_t>(message.size()));
    h->Finish();
    return ToHex(h->Digest());
}

} // namespace

// RFC 1320 appendix A.5 and the RIPEMD-128 / RIPEMD-256 test vectors of their authors.
TEST(HashKnownAnswer, PublishedDigests) {
    // 80 characters, so the message runs past one 64-byte block. The 62 characters of alnum fit
    // into one, but the padding does not: 62 + 1 + 8 = 71 bytes, which needs a second block.
    const std::string digits = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
    const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    struct V {
        const THashClass& (*cls)();
        std::string message;
        const char* digest;
    };
    const V vectors[] = {
        {&THash_MD4::Info, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {&THash_MD4::Info, "a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {&THash_MD4::Info, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {&THash_MD4::Info, "message digest", "d9130a8164549fe818874806e1c7014b"},
        {&THash_MD4::Info, "abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {&THash_MD4::Info, alnum, "043f8582f241db351ce627e153e7f0e4"},
        {&THash_MD4::Info, digits, "e33b4ddc9c38f2199c3e7b164fcc0536"},
        {&THash_RipeMD128::Info, "", "cdf26213a150dc3ecb610f18f6b38b46"},
        {&THash_RipeMD128::Info, "a", "86be7afa339d0fc7cfc785e72f578d33"},
        {&THash_RipeMD128::Info, "abc", "c14a12199c66e4ba84636b0f69144c77"},
        {&THash_RipeMD128::Info, "message digest", "9e327b3d6e523062afc1132d7df9d1b8"},
        {&THash_RipeMD128::Info, "abcdefghijklmnopqrstuvwxyz", "fd2aa607f71dc8f510714922b371834e"},
        {&THash_RipeMD128::Info, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "a1aa0689d0fafa2ddc22e88b49133a06"},
        {&THash_RipeMD128::Info, alnum, "d1e959eb179c911faea4624c60c5c702"},
        {&THash_RipeMD128::Info, digits, "3f45ef194732c2dbb2c4a2c769795fa3"},
        {&THash_RipeMD256::Info, "", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
        {&THash_RipeMD256::Info, "a", "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
        {&THash_RipeMD256::Info, "abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
        {&THash_RipeMD256::Info, "message digest",
         "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
        {&THash_RipeMD256::Info, "abcdefghijklmnopqrstuvwxyz",
         "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133"},
    };
    for (const auto& v : vectors) {
        // The messages repeat from class to class, so the trace names both.
        SCOPED_TRACE(std::string(v.cls().ClassName) + " \"" + v.message + "\"");
        EXPECT_EQ(HashHex(v.cls(), v.message), v.digest);
    }
}

TEST(HashKnownAnswer, MillionA) {
    auto h = THash_RipeMD128::Info().Create(nullptr);
    h->Start();
    const std::string chunk(1000, 'a');
    // 1000 = 15 * 64 + 40, so pieces keep ending inside a block and the buffered rest must be
    // carried from call to call.
    for (int i = 0; i < 1000; ++i) h->Feed(chunk.data(), 1000);
    h->Finish();
    EXPECT_EQ(ToHex(h->Digest()), "4a7f5723f954eba1216c9d8f6320431f");
}

TEST(HashKnownAnswer, FeedingInPiecesEqualsFeedingAtOnce) {
    std::mt19937 rng(3);
    const auto data = RandomBytes(rng, 1000);
    for (auto cls : {&THash_MD4::Info, &THash_RipeMD128::Info, &THash_RipeMD256::Info}) {
        // The digest of a single Feed is the reference for all the piecewise runs of this class.
        const std::string whole = HashHex(cls(), std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
        for (int trial = 0; trial < 20; ++trial) {
            auto h = cls().Create(nullptr);
            h->Start();
            size_t at = 0;
            while (at < data.size()) {
                // Pieces of 0 to 130 bytes cross every block boundary position.
                const size_t piece = std::min<size_t>(rng() % 131, data.size() - at);
                // A piece may be empty. It must change nothing, and the loop simply draws again,
                // as the position does not move.
                h->Feed(data.data() + at, static_cast<int32_t>(piece));
                at += piece;
            }
            h->Finish();
            EXPECT_EQ(ToHex(h->Digest()), whole) << cls().ClassName;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Agreement with the openssl command on random data, where it offers the algorithm.

namespace {

// Lets a test compare with openssl without depending on it: Run reports a missing command or
// algorithm as an empty result, and the tests skip when nothing could be compared.
class OpensslFixture : public ::testing::Test {
protected:
    // Runs openssl on the input (named by -in, or last for dgst); empty when the command or the
    // algorithm is not available.
    std::optional<std::vector<uint8_t>> Run(const std::string& args, const std::vector<uint8_t>& input) {
        const std::string in = folder_.File("in"), out = folder_.File("out");
        // The temporary stream is closed at the end of this statement, so the data is on file
        // before openssl starts.
        std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(input.data()),
                                                  static_cast<std::streamsize>(input.size()));
        // The file names are the same for each call within a test. Removing the old output makes
        // sure that what is read afterwards comes from this run.
        std::filesystem::remove(out);
        // True when the arguments start with "dgst", which takes its input file as the last
        // operand, where enc wants it after -in.
        const bool digest = args.rfind("dgst", 0) == 0;
        const std::string cmd = "openssl " + args + " -out '" + out + "' " + (digest ? "'" : "-in '") + in +
                                "' >/dev/null 2>&1";
        // A shell that finds no openssl and an openssl that does not know the algorithm both end
        // with a non-zero status, and are treated alike.
        if (std::system(cmd.c_str()) != 0) return std::nullopt;
        return quortest::ReadAll(out);
    }

    quortest::TempFolder folder_{"quor-crypto"};
};

// Newer OpenSSL keeps MD4, single DES and Blowfish in its legacy provider. Naming one provider
// stops the default one from being loaded on its own, so both are named. An openssl that does not
// know the option fails, and Run returns nothing.
const char* kLegacy = " -provider legacy -provider default";

} // namespace

TEST_F(OpensslFixture, BlockCiphersAgreeInEcb) {
    struct Case {
        const char* algorithm;
        bool legacy;
        const TCipherClass& (*cls)();
        size_t keyBytes;
    };
    // The key lengths are those openssl expects for each name: "des-ede3" is three-key triple DES
    // in ECB mode, and "bf-ecb" takes 16 bytes although Blowfish itself allows other lengths.
    const Case cases[] = {
        {"aes-128-ecb", false, &TCipher_Rijndael::Info, 16}, {"aes-192-ecb", false, &TCipher_Rijndael::Info, 24},
        {"aes-256-ecb", false, &TCipher_Rijndael::Info, 32}, {"des-ecb", true, &TCipher_1DES::Info, 8},
        {"des-ede3", true, &TCipher_3DES::Info, 24},          {"bf-ecb", true, &TCipher_Blowfish::Info, 16},
    };
    std::mt19937 rng(2024);
    int compared = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.algorithm);
        for (int trial = 0; trial < 3; ++trial) {
            const auto key = RandomBytes(rng, c.keyBytes);
            // 1024 is a multiple of both block sizes, 8 and 16. The input needs whole blocks, as
            // padding is switched off and the loops below step block by block.
            const auto data = RandomBytes(rng, 1024);
            // Without -nopad openssl would append a padding block and its output would be longer
            // than ours.
            auto expected = Run(std::string("enc -") + c.algorithm + " -nopad -K " + ToHex(key) +
                                    (c.legacy ? kLegacy : ""),
                                data);
            if (!expected) break;  // not offered here
            // A partly equipped openssl does not cause a skip, so the log tells which algorithms
            // were really compared.
            if (trial == 0) std::printf("compared with openssl %s\n", c.algorithm);
            auto cipher = Make(c.cls(), key);
            auto ours = data;
            const int32_t n = cipher->BlockBytes();
            // ECB codes each block on its own, so bare EncryptBlock calls reproduce it without any
            // feedback.
            for (size_t at = 0; at < ours.size(); at += static_cast<size_t>(n)) cipher->EncryptBlock(ours.data() + at);
            EXPECT_EQ(ToHex(ours), ToHex(*expected));
            for (size_t at = 0; at < ours.size(); at += static_cast<size_t>(n)) cipher->DecryptBlock(ours.data() + at);
            EXPECT_EQ(ours, data);
            ++compared;
        }
    }
    if (compared == 0) GTEST_SKIP() << "openssl offers none of the block ciphers";
}

TEST_F(OpensslFixture, Md4Agrees) {
    std::mt19937 rng(99);
    int compared = 0;
    // Padding adds at least 9 bytes to blocks of 64: 55 + 9 = 64 still fits one block and 56 needs
    // a second; likewise 119 + 9 = 128 fills two and 120 needs a third.
    for (size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u, 4099u}) {
        const auto data = RandomBytes(rng, length);
        // -binary gives the 16 raw digest bytes instead of a line of text.
        auto expected = Run(std::string("dgst -md4 -binary") + kLegacy, data);
        // Without MD4 the remaining lengths would fail in the same way.
        if (!expected) break;
        THash_MD4 h;
        h.Start();
        h.Feed(data.data(), static_cast<int32_t>(data.size()));
        h.Finish();
        EXPECT_EQ(ToHex(h.Digest()), ToHex(*expected)) << length;
        ++compared;
    }
    if (compared == 0) GTEST_SKIP() << "openssl does not offer MD4";
}

// ---------------------------------------------------------------------------------------------
// Cipher framework

TEST(CipherFramework, CodingBeforeKeySetupRaisesNotInitialized) {
    // Built without a password, so no key has been set up.
    TCipher_Rijndael cipher;
    uint8_t data[16] = {};
    try {
        cipher.EncryptBuffer(data, data, 16);
        ADD_FAILURE() << "no exception";
    } catch (const ECipherException& e) {
        EXPECT_EQ(e.FailureCode, KVXCipherFailureNotInitialized);
        EXPECT_STREQ(e.what(), "TCipher_Rijndael is not initialized call Init() or InitKey() before.");
    }
    // The other two ways into the cipher must refuse as well, not just EncryptBuffer.
    EXPECT_THROW(cipher.DecryptBuffer(data, data, 16), ECipherException);
    EXPECT_THROW(cipher.ApplyToBuffer(data, 16, KVXProtectionAction::Encrypt), ECipherException);
}

// An empty password is still a password: it is hashed like any other, and the key is the 32-byte
// digest of no data. This also shows that RIPEMD-256 is the digest used when none is chosen.
TEST(CipherFramework, EmptyPasswordKeysWithTheDigestOfNothing) {
    TCipher_Twofish byPassword;
    byPassword.InitKey("", nullptr);
    THash_RipeMD256 h;
    h.Start();
    h.Finish();
    TCipher_Twofish byKey;
    byKey.Init(h.DigestBytes(), 32, nullptr);
    // What is compared is the initial vector that each key setup leaves behind, with no vector
    // passed in either case.
    EXPECT_EQ(ToHex(byPassword.VectorBlock(), 16), ToHex(byKey.VectorBlock(), 16));
    // Bit 0 tells a cipher keyed from a password by InitKey from one given raw key bytes by Init.
    EXPECT_TRUE(byPassword.StateBit(0));
    EXPECT_FALSE(byKey.StateBit(0));
}

TEST(CipherFramework, KeySetupLeavesNoKeyInTheHash) {
    TCipher_Rijndael cipher;
    // Has to come before InitKey, which uses the chosen hash to turn the password into the key.
    cipher.SetDigestClass(&THash_RipeMD128::Info());
    cipher.InitKey("secret", nullptr);
    THash_RipeMD128 h;
    h.Start();
    h.Feed("secret", 6);
    h.Finish();
    // The second hash computes the digest that served as the key. If the cipher's own hash object
    // still held it, the two would be equal.
    EXPECT_NE(cipher.DigestObject().Digest(), h.Digest());
}

TEST(CipherFramework, EveryModeRoundTripsAndCheckModesLeaveDataAlone) {
    std::mt19937 rng(5);
    const TCipherClass* classes[] = {&TCipher_Rijndael::Info(), &TCipher_Blowfish::Info(), &TCipher_1DES::Info(),
                                     &TCipher_3DES::Info(),     &TCipher_3TDES::Info(),    &TCipher_Twofish::Info(),
                                     &TCipher_Square::Info()};
    for (const TCipherClass* cls : classes) {
        // Modes 5 to 7 are the check modes: they leave the data as it is, and their result is the
        // feedback block.
        for (int mode = 0; mode <= 7; ++mode) {
            SCOPED_TRACE(std::string(cls->ClassName) + " mode " + std::to_string(mode));
            auto cipher = cls->Create("password", nullptr);
            cipher->BlockMode = static_cast<KVXCipherMode>(mode);
            // The lengths lie below, at and just past the block sizes 8, 16 and 24, and 100 leaves
            // a tail of 4 bytes with each of them.
            for (int length : {0, 1, 7, 8, 16, 23, 24, 25, 100}) {
                const auto plain = RandomBytes(rng, static_cast<size_t>(length));
                auto data = plain;
                // The feedback carries over from call to call. Encryption and decryption must
                // start from the same state, or the round trip fails.
                cipher->ResetFeedback();
                cipher->EncryptBuffer(data.data(), data.data(), length);
                // Copied into a string, because the next reset and pass change the block inside
                // the cipher.
                const std::string macE(reinterpret_cast<const char*>(cipher->FeedbackBlock()), cipher->BlockBytes());
                if (mode >= 5) {
                    EXPECT_EQ(data, plain);
                }
                cipher->ResetFeedback();
                cipher->DecryptBuffer(data.data(), data.data(), length);
                const std::string macD(reinterpret_cast<const char*>(cipher->FeedbackBlock()), cipher->BlockBytes());
                EXPECT_EQ(data, plain) << length;
                // The check value must not depend on the direction, so that data can be verified
                // with either call.
                if (mode >= 5) {
                    EXPECT_EQ(macE, macD);
                }
            }
        }
    }
}

TEST(CipherFramework, SeparateSourceAndDestinationGiveTheSameResult) {
    std::mt19937 rng(8);
    TCipher_Blowfish cipher("pw");
    // 61 = 7 * 8 + 5, that is seven full Blowfish blocks and a tail of five bytes.
    const auto plain = RandomBytes(rng, 61);
    auto inPlace = plain;
    cipher.EncryptBuffer(inPlace.data(), inPlace.data(), 61);
    // The second pass has to start where the first did; otherwise the results would differ because
    // of the feedback and not because of the buffers.
    cipher.ResetFeedback();
    std::vector<uint8_t> out(61);
    cipher.EncryptBuffer(plain.data(), out.data(), 61);
    EXPECT_EQ(out, inPlace);
    cipher.ResetFeedback();
    std::vector<uint8_t> back(61);
    cipher.DecryptBuffer(out.data(), back.data(), 61);
    EXPECT_EQ(back, plain);
}

TEST(CipherFramework, ChainedModeRules) {
    TCipher_Square cipher("pw");
    // A copy of the initial vector, from which the test works out by hand what the default block
    // mode must produce.
    const std::string vector(reinterpret_cast<const char*>(cipher.VectorBlock()), 16);
    // Length 0 changes nothing.
    uint8_t none[1] = {0x5A};
    cipher.EncryptBuffer(none, none, 0);
    EXPECT_EQ(none[0], 0x5A);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cipher.FeedbackBlock()), 16), vector);
    // Less than a block: data xor the encryption of the feedback.
    uint8_t shortData[5] = {1, 2, 3, 4, 5};
    std::vector<uint8_t> keystream(vector.begin(), vector.end());
    // EncryptBlock codes one bare block; the next line still expects the feedback to equal the
    // vector.
    cipher.EncryptBlock(keystream.data());
    cipher.EncryptBuffer(shortData, shortData, 5);
    // shortData[i] held i + 1 before the call.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(shortData[i], static_cast<uint8_t>((i + 1) ^ keystream[i]));
    // Full blocks: C = E(P xor F), F = C xor F; the feedback carries into the next call.
    cipher.ResetFeedback();
    std::vector<uint8_t> two(32, 0x11);
    // Two calls of one block each must give one continuous chain, so there is no reset between
    // them.
    cipher.EncryptBuffer(two.data(), two.data(), 16);
    cipher.EncryptBuffer(two.data() + 16, two.data() + 16, 16);
    std::vector<uint8_t> f(vector.begin(), vector.end()), expect(32, 0x11);
    for (int b = 0; b < 2; ++b) {
        // One step of the chain by hand: xor the plaintext with f, encrypt, then xor the new
        // ciphertext into f. The last part must follow the encryption, as it needs the coded
        // block.
        for (int i = 0; i < 16; ++i) expect[16 * b + i] ^= f[i];
        cipher.EncryptBlock(expect.data() + 16 * b);
        for (int i = 0; i < 16; ++i) f[i] ^= expect[16 * b + i];
    }
    EXPECT_EQ(two, expect);
}

TEST(CipherFramework, CircularChainsAreRefused) {
    auto a = std::shared_ptr<TProtection>(TCipher_Rijndael::Info().Create("a", nullptr));
    auto b = std::shared_ptr<TProtection>(TCipher_Blowfish::Info().Create("b", nullptr));
    auto c = std::shared_ptr<TProtection>(THash_RipeMD128::Info().Create(nullptr));
    // Links a to b and b to c, so that linking c back to a would close the ring.
    a->SetNextProtection(b);
    b->SetNextProtection(c);
    try {
        c->SetNextProtection(a);
        ADD_FAILURE() << "no exception";
    } catch (const EProtection& e) {
        EXPECT_STREQ(e.what(), "Circular Protection detected, Protection Object is invalid.");
    }
    // A refused link leaves the object as it was: c still has no successor, and a keeps b after
    // the attempt to link it to itself.
    EXPECT_EQ(c->NextProtection(), nullptr);
    EXPECT_THROW(a->SetNextProtection(a), EProtection);
    EXPECT_EQ(a->NextProtection(), b);
}

TEST(CipherFramework, ChainedTextProtectionRoundTrips) {
    // Cipher, then a second cipher, then a hash stream: decryption undoes them in reverse.
    auto hash = std::shared_ptr<TProtection>(THash_RipeMD256::Info().Create(nullptr));
    // The second argument of Create is the next protection, so the chain is built from its end:
    // the hash first, then the inner cipher, then the outer one.
    auto inner = std::shared_ptr<TProtection>(TCipher_3TDES::Info().Create("inner", hash));
    auto outer = TCipher_Twofish::Info().Create("outer", inner);
    // 5000 is a multiple of neither 16 nor 24, the block sizes of the two ciphers, and so leaves a
    // tail of 8 bytes with either.
    std::string text(5000, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('A' + i % 26);
    const std::string coded = outer->ApplyToText(text, KVXProtectionAction::Encrypt);
    // Compared with the Base64 form and not with the text itself, since mere encoding would
    // already differ from the text.
    EXPECT_NE(coded, EncodeToFormat(text, -1));
    EXPECT_EQ(outer->ApplyToText(coded, KVXProtectionAction::Decrypt), text);
    // Coding twice gives the same result: every action starts from the initial vector.
    EXPECT_EQ(outer->ApplyToText(text, KVXProtectionAction::Encrypt), coded);
    EXPECT_EQ(outer->ApplyToText("", KVXProtectionAction::Encrypt), "");
}

TEST(CipherFramework, FilesAreCodedInPlaceOrIntoANewFile) {
    const quortest::TempFolder folder("quor-crypto");
    const std::string src = folder.File("plain.bin"), dst = folder.File("coded.bin");
    std::mt19937 rng(12);
    const auto data = RandomBytes(rng, 10000);
    std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), 10000);
    TCipher_Rijndael cipher("file");
    cipher.ApplyToFile(src, dst, KVXProtectionAction::Encrypt);
    const auto coded = quortest::ReadAll(dst);
    // The coded file has the size of the source: neither padding nor a header is added.
    EXPECT_EQ(coded.size(), data.size());
    EXPECT_NE(coded, data);
    // An empty destination name means the source file itself. The same cipher object is used again
    // without a reset, so each file has to start from the initial vector.
    cipher.ApplyToFile(dst, "", KVXProtectionAction::Decrypt);  // in place
    EXPECT_EQ(quortest::ReadAll(dst), data);
    EXPECT_EQ(quortest::ReadAll(src), data);
}

// Names that differ only in case are two files: the one named as the source is read and stays
// as it is, the other receives the result. Another spelling of the source's own path (a link)
// is the source itself, coded in place.
TEST(CipherFramework, FilesAreTheSameOnlyByIdentity) {
    const quortest::TempFolder folder("quor-crypto");
    // Needs a file system that tells upper from lower case; on one that does not, the second write
    // below would replace the first file.
    const std::string lower = folder.File("data.bin"), upper = folder.File("DATA.bin");
    std::mt19937 rng(13);
    const auto data = RandomBytes(rng, 5000);
    // Shorter than data, so the size check after coding shows that the old content of the target
    // is gone.
    const auto other = RandomBytes(rng, 3000);
    std::ofstream(lower, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), 5000);
    std::ofstream(upper, std::ios::binary).write(reinterpret_cast<const char*>(other.data()), 3000);
    TCipher_Rijndael cipher("file");
    cipher.ApplyToFile(lower, upper, KVXProtectionAction::Encrypt);
    EXPECT_EQ(quortest::ReadAll(lower), data);
    const auto coded = quortest::ReadAll(upper);
    EXPECT_EQ(coded.size(), data.size());
    EXPECT_NE(coded, data);
    cipher.ApplyToFile(upper, lower, KVXProtectionAction::Decrypt);
    EXPECT_EQ(quortest::ReadAll(lower), data);

    const std::string link = folder.File("link.bin");
    // The link is a different path to the same file, so a comparison of names alone would take the
    // two for separate files.
    ASSERT_EQ(::symlink(lower.c_str(), link.c_str()), 0);
    cipher.ApplyToFile(lower, link, KVXProtectionAction::Encrypt);
    // Same key, same data and the same starting vector give the bytes obtained before, now in the
    // source itself.
    EXPECT_EQ(quortest::ReadAll(lower), coded);
}

TEST(CipherFramework, RegistryNamesClasses) {
    // This is a copy, which is why it is fetched again after the registrations below.
    auto registry = CipherRegistry();
    ASSERT_FALSE(registry.empty());
    // An entry's text is the name, "=" and the description, which is empty here.
    EXPECT_EQ(registry[0].Text, "Rijndael=");
    EXPECT_EQ(registry[0].Class, &TCipher_Rijndael::Info());
    EXPECT_FALSE(RegisterCipherClass(nullptr, "x", "y"));
    EXPECT_TRUE(RegisterCipherClass(&TCipher_Square::Info(), "  ", "Square cipher"));
    // Registering a class again replaces its entry: the count below stays at 1, the blanks around
    // the name are trimmed, and the entry is the last one.
    EXPECT_TRUE(RegisterCipherClass(&TCipher_Square::Info(), " Sq ", "again"));
    registry = CipherRegistry();
    const auto square = std::count_if(registry.begin(), registry.end(),
                                      [](const auto& e) { return e.Class == &TCipher_Square::Info(); });
    EXPECT_EQ(square, 1);
    EXPECT_EQ(registry.back().Text, "Sq=again");
}

TEST(CipherUtilities, PseudoRandomFillAndCompare) {
    uint8_t buffer[4] = {0, 0, 0, 0};
    // seed 0: each step seed = (seed ^ 0) * 134775813 + 1, byte = top byte.
    uint32_t s = 0;
    uint8_t expect[4];
    for (auto& e : expect) {
        // Unsigned arithmetic wraps modulo 2^32 as the generator needs. The first step gives 1 and
        // so the byte 0; the second gives 134775814 = 0x08088406 and so the byte 8.
        s = s * 134775813u + 1u;
        e = static_cast<uint8_t>(s >> 24);
    }
    // The return value is the seed after the last step.
    EXPECT_EQ(FillPseudoRandom(0, buffer, 4), static_cast<int32_t>(s));
    EXPECT_EQ(0, std::memcmp(buffer, expect, 4));
    const uint8_t a[3] = {1, 2, 3}, b[3] = {1, 5, 3};
    EXPECT_EQ(BlocksDiffer(a, a, 3), 0);
    // The result is the difference of the bytes that do not match, 2 - 5 = -3, and 0 stands for
    // equal blocks.
    EXPECT_EQ(BlocksDiffer(a, b, 3), -3);
    uint8_t x[3];
    XorBlocks(a, b, 3, x);
    // 2 xor 5 is binary 010 xor 101 = 111.
    EXPECT_EQ(x[1], 7);
    EXPECT_EQ(ByteSwap32(0x01020304u), 0x04030201u);
}
