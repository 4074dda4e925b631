// The page cipher: the eight identifiers, the format it writes (golden vectors), the keyed cipher
// that serves a database, refusal of unknown identifiers and the password record.
#include "engine/storage/crypto/KVXSecurity.h"

#include "CryptoTestUtil.h"

#include <gtest/gtest.h>

#ifdef QUOR_HAVE_LIBCRYPTO
#include <openssl/evp.h>
#include <openssl/provider.h>
#endif

#include <algorithm>
#include <cstring>
#include <random>

using namespace cryptotest;

namespace {

// A Thai password as code page 874 bytes ("รหัส" then "2567").
const std::string kThaiPassword = "\xC3\xCB\xD1\xCA" "2567";

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

} // namespace

TEST(PageCipher, IdentifierTable) {
    EXPECT_EQ(KVXCipherNames[0], "Rijndael_128");
    EXPECT_EQ(KVXCipherNames[3], "DES_Triple");
    EXPECT_EQ(KVXCipherNames[7], "Square");
    const struct {
        const TCipherClass& cls;
        const THashClass& hash;
        int block;
    } expect[] = {{TCipher_Rijndael::Info(), THash_RipeMD128::Info(), 16}, {TCipher_Rijndael::Info(), THash_RipeMD256::Info(), 16},
                  {TCipher_1DES::Info(), THash_RipeMD128::Info(), 8},      {TCipher_3TDES::Info(), THash_RipeMD128::Info(), 24},
                  {TCipher_Blowfish::Info(), THash_RipeMD256::Info(), 8},  {TCipher_Twofish::Info(), THash_RipeMD128::Info(), 16},
                  {TCipher_Twofish::Info(), THash_RipeMD256::Info(), 16},  {TCipher_Square::Info(), THash_RipeMD128::Info(), 16}};
    for (int id = 0; id < KVXCipherIdCount; ++id) {
        EXPECT_EQ(&KVXCipherClassOf(id), &expect[id].cls) << id;
        EXPECT_EQ(&KVXCipherDigestClassOf(id), &expect[id].hash) << id;
        EXPECT_EQ(expect[id].cls.Geometry.BlockBytes, expect[id].block);
    }
}

// The format as documented: key = the first min(digest length, max key bytes) bytes of the id's
// hash of the password, initial vector = one block of the fill byte, block mode 0.
TEST(PageCipher, FollowsTheDocumentedConstruction) {
    const auto plain = Pattern(100);
    for (int id = 0; id < KVXCipherIdCount; ++id) {
        SCOPED_TRACE(id);
        auto hash = KVXCipherDigestClassOf(id).Create(nullptr);
        hash->Start();
        hash->Feed(kThaiPassword.data(), static_cast<int32_t>(kThaiPassword.size()));
        hash->Finish();
        auto cipher = KVXCipherClassOf(id).Create({}, nullptr);
        const int32_t keyBytes = std::min(hash->DigestLength(), cipher->MaxKeyBytes());
        const std::vector<uint8_t> iv(static_cast<size_t>(cipher->BlockBytes()), KVXCipherVectorFillByte);
        cipher->Init(hash->DigestBytes(), keyBytes, iv.data());
        if (id <= 1) {
            EXPECT_EQ(static_cast<TCipher_Rijndael&>(*cipher).RoundCount, id == 0 ? 10 : 14);
        }
        auto expected = plain;
        cipher->EncryptBuffer(expected.data(), expected.data(), 100);

        auto data = plain;
        ASSERT_TRUE(KVXPageEncrypt(static_cast<KVXCipherId>(id), data.data(), 100, kThaiPassword));
        EXPECT_EQ(data, expected);
    }
}

// Golden bytes of our own: they pin the page format (including the fill byte) against change.
TEST(PageCipher, GoldenVectors) {
    static_assert(KVXCipherVectorFillByte == 0xFF);
    const char* golden[KVXCipherIdCount] = {
        "1ff7f5e54fa2e710c26b9afe69f67eabf9c58dbafe75a62042d23cf696d7ce54566fb33e953a0413",  // Rijndael_128
        "110f067371f0ecd009c6ff6382cbb6590cfd5ceddce62c2a7b404823b18057751e20972d563171cf",  // Rijndael_256
        "2f5b4751500057a9bce6554afcb7e752e512deda7758f195c7d376170a5fe6f42ce2edcb662a7fee",  // DES_Single
        "68b5827b51d7ea04f44a6cd357c94e2a3a5f00aabc5224519d00b3b3eb91c9f3aedaa3b427e51d40",  // DES_Triple
        "d6696ab8f1473913f9ddce8aac5378866b3e7cb40c1677bba89f92907a0ad4a6e2851c39da1ba65b",  // Blowfish
        "e3e93c45176bbb79bd286782424e75f4096daa7c9cea605559e5487ad0ef51e2163978a04841c74a",  // Twofish_128
        "7c8fb2e1ca74e2fe73c2fa663d1333b57a3328987d2c3a618e6ab6e516d349a0d5f61b4a41625650",  // Twofish_256
        "0c11be6deccc741a02da0b6fd18dd30429b7c2b8cccc1fa3dfd9af8e230fabb0cb3d4c9c00dd0531",  // Square
    };
    for (int id = 0; id < KVXCipherIdCount; ++id) {
        auto data = Pattern(40);  // whole blocks and a tail for every block size but 8
        ASSERT_TRUE(KVXPageEncrypt(static_cast<KVXCipherId>(id), data.data(), 40, kThaiPassword));
        EXPECT_EQ(ToHex(data), golden[id]) << "cipher id " << id;
        auto stored = Hex(golden[id]);
        ASSERT_TRUE(KVXPageDecrypt(static_cast<KVXCipherId>(id), stored.data(), 40, kThaiPassword));
        EXPECT_EQ(stored, Pattern(40));
    }
}

// The page cipher against an independent implementation: the key from our digest of the
// password (the digests have their published vectors), then every block through libcrypto's own
// block cipher in the page's chaining (C = E(P xor F), F = C xor F, F starting as a block of the
// fill byte) and a tail coded as E(F) xor the tail. Every identifier libcrypto offers a cipher
// for is compared, on whole pages and pages with a tail.
TEST(PageCipher, AgreesWithLibcryptoBlockByBlock) {
#ifndef QUOR_HAVE_LIBCRYPTO
    GTEST_SKIP() << "libcrypto is not available";
#else
    OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
    struct Case {
        KVXCipherId Id;
        const char* Name; // libcrypto's ECB cipher
    };
    const Case cases[] = {{KVXCipherId(0), "AES-128-ECB"}, {KVXCipherId(1), "AES-256-ECB"},
                          {KVXCipherId(2), "DES-ECB"}, {KVXCipherId(4), "BF-ECB"}};
    std::mt19937 rng(170);
    int compared = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EVP_CIPHER* evp = EVP_CIPHER_fetch(nullptr, c.Name, nullptr);
        if (!evp) continue; // not offered here
        auto hash = KVXCipherDigestClassOf(c.Id).Create(nullptr);
        hash->Start();
        hash->Feed(kThaiPassword.data(), static_cast<int32_t>(kThaiPassword.size()));
        hash->Finish();
        auto ours = KVXCipherClassOf(c.Id).Create({}, nullptr);
        const int32_t keyBytes = std::min(hash->DigestLength(), ours->MaxKeyBytes());
        const int block = EVP_CIPHER_get_block_size(evp);
        ASSERT_EQ(block, ours->BlockBytes());
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        ASSERT_EQ(EVP_EncryptInit_ex2(ctx, evp, nullptr, nullptr, nullptr), 1);
        ASSERT_EQ(EVP_CIPHER_CTX_set_key_length(ctx, keyBytes), 1);
        ASSERT_EQ(EVP_EncryptInit_ex2(ctx, nullptr, hash->DigestBytes(), nullptr, nullptr), 1);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        auto encryptBlock = [&](uint8_t* b) {
            int outLength = 0;
            uint8_t out[64];
            ASSERT_EQ(EVP_EncryptUpdate(ctx, out, &outLength, b, block), 1);
            ASSERT_EQ(outLength, block);
            std::memcpy(b, out, static_cast<size_t>(block));
        };
        for (int32_t length : {4096, 4056, 4090, 100, 5}) {
            std::vector<uint8_t> page(static_cast<size_t>(length));
            for (auto& b : page) b = static_cast<uint8_t>(rng());
            std::vector<uint8_t> expected = page;
            std::vector<uint8_t> feedback(static_cast<size_t>(block), KVXCipherVectorFillByte);
            int32_t at = 0;
            for (; at + block <= length; at += block) {
                uint8_t* p = expected.data() + at;
                for (int i = 0; i < block; ++i) p[i] ^= feedback[static_cast<size_t>(i)];
                encryptBlock(p);
                for (int i = 0; i < block; ++i) feedback[static_cast<size_t>(i)] ^= p[i];
            }
            if (at < length) {
                std::vector<uint8_t> pad = feedback;
                encryptBlock(pad.data());
                for (int32_t i = at; i < length; ++i) expected[static_cast<size_t>(i)] ^= pad[static_cast<size_t>(i - at)];
            }
            std::vector<uint8_t> coded = page;
            ASSERT_TRUE(KVXPageEncrypt(c.Id, coded.data(), length, kThaiPassword));
            EXPECT_EQ(ToHex(coded), ToHex(expected)) << "length " << length;
            ASSERT_TRUE(KVXPageDecrypt(c.Id, coded.data(), length, kThaiPassword));
            EXPECT_EQ(coded, page) << "length " << length;
        }
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(evp);
        ++compared;
    }
    if (legacy) OSSL_PROVIDER_unload(legacy);
    if (standard) OSSL_PROVIDER_unload(standard);
    EXPECT_GE(compared, 2) << "AES at least is always offered";
#endif
}

TEST(PageCipher, RoundTripsEveryIdAndLength) {
    std::mt19937 rng(17);
    for (int id = 0; id < KVXCipherIdCount; ++id) {
        SCOPED_TRACE(id);
        const TKVXPassword password("quorvant", static_cast<KVXCipherId>(id));
        TKVXPageCipher keyed(password);
        EXPECT_EQ(keyed.CipherId(), id);
        std::vector<size_t> lengths;
        for (size_t n = 0; n <= 100; ++n) lengths.push_back(n);
        lengths.push_back(4056);  // the data area of a 4096-byte page
        for (size_t n : lengths) {
            const auto plain = RandomBytes(rng, n);
            const auto len = static_cast<int32_t>(n);
            auto byCall = plain;
            ASSERT_TRUE(KVXPageEncrypt(static_cast<KVXCipherId>(id), byCall.data(), len, password.PasswordText));
            auto byKeyed = plain;
            ASSERT_TRUE(keyed.EncryptPage(byKeyed.data(), len));
            // One keyed cipher gives what keying afresh for every page gives.
            ASSERT_EQ(byKeyed, byCall) << n;
            if (n > 0) {
                EXPECT_NE(byKeyed, plain) << n;
            }
            ASSERT_TRUE(keyed.DecryptPage(byKeyed.data(), len));
            EXPECT_EQ(byKeyed, plain) << n;
            ASSERT_TRUE(KVXPageDecrypt(static_cast<KVXCipherId>(id), byCall.data(), len, password.PasswordText));
            EXPECT_EQ(byCall, plain) << n;
        }
    }
}

TEST(PageCipher, PagesAreCodedIndependentlyAndAlike) {
    for (int id = 0; id < KVXCipherIdCount; ++id) {
        const TKVXPassword password("same", static_cast<KVXCipherId>(id));
        TKVXPageCipher a(password), b(password);
        auto p1 = Pattern(4056), p2 = Pattern(4056), p3 = Pattern(4056);
        ASSERT_TRUE(a.EncryptPage(p1.data(), 4056));
        ASSERT_TRUE(a.EncryptPage(p2.data(), 4056));  // no feedback carried from the page before
        ASSERT_TRUE(b.EncryptPage(p3.data(), 4056));
        EXPECT_EQ(p1, p2);
        EXPECT_EQ(p1, p3);
        // Another password gives another page.
        auto q = Pattern(4056);
        ASSERT_TRUE(TKVXPageCipher(TKVXPassword("other", static_cast<KVXCipherId>(id))).EncryptPage(q.data(), 4056));
        EXPECT_NE(p1, q);
    }
}

TEST(PageCipher, UnknownIdentifiersAreRefusedForWriting) {
    try {
        TKVXPageCipher cipher(TKVXPassword("pw", 8));
        ADD_FAILURE() << "no exception";
    } catch (const ECipherException& e) {
        EXPECT_EQ(e.FailureCode, KVXCipherFailureUnknownCipher);
    }
    EXPECT_THROW(TKVXPageCipher(TKVXPassword("pw", 255)), ECipherException);
    EXPECT_THROW(KVXCheckCipherId(8), ECipherException);
    EXPECT_NO_THROW(KVXCheckCipherId(7));

    // Encryption with an unknown id never leaves data in clear behind a success.
    auto data = Pattern(64);
    EXPECT_FALSE(KVXPageEncrypt(8, data.data(), 64, "pw"));
    EXPECT_EQ(data, Pattern(64));
    // A page whose header names an unknown id was never encrypted: it reads as it is.
    EXPECT_TRUE(KVXPageDecrypt(200, data.data(), 64, "pw"));
    EXPECT_EQ(data, Pattern(64));

    TKVXPageCipher keyed(TKVXPassword("pw", 4));
    EXPECT_TRUE(keyed.DecryptPage(9, data.data(), 64));
    EXPECT_EQ(data, Pattern(64));
    EXPECT_FALSE(keyed.DecryptPage(5, data.data(), 64));  // another cipher than the database's
    EXPECT_EQ(data, Pattern(64));
    EXPECT_FALSE(keyed.EncryptPage(data.data(), -1));
    EXPECT_TRUE(keyed.DecryptPage(4, data.data(), 64));
    EXPECT_NE(data, Pattern(64));
}

TEST(PageCipher, CheckBlockRecognisesAWrongPassword) {
    // The open of an encrypted file decrypts its 256-byte check block: a wrong password must not
    // give back the plain block.
    for (int id = 0; id < KVXCipherIdCount; ++id) {
        auto block = Pattern(256);
        TKVXPageCipher right(TKVXPassword("right", static_cast<KVXCipherId>(id)));
        ASSERT_TRUE(right.EncryptPage(block.data(), 256));
        auto wrongCopy = block;
        ASSERT_TRUE(TKVXPageCipher(TKVXPassword("wrong", static_cast<KVXCipherId>(id))).DecryptPage(wrongCopy.data(), 256));
        EXPECT_NE(wrongCopy, Pattern(256)) << id;
        ASSERT_TRUE(right.DecryptPage(block.data(), 256));
        EXPECT_EQ(block, Pattern(256)) << id;
    }
}

TEST(Password, KeyedAsCodePage874Bytes) {
    const TKVXPassword typed = TKVXPassword::FromUtf16(u"\u0E23\u0E2B\u0E31\u0E2A2567", 6);
    EXPECT_EQ(typed.PasswordText, kThaiPassword);
    EXPECT_EQ(TKVXPassword::FromUtf8("\u0E23\u0E2B\u0E31\u0E2A2567", 6).PasswordText, kThaiPassword);
    EXPECT_THROW(TKVXPassword::FromUtf16(u"\u4E2D", 0), fw::EConvertError);

    auto a = Pattern(50), b = Pattern(50);
    ASSERT_TRUE(TKVXPageCipher(typed).EncryptPage(a.data(), 50));
    ASSERT_TRUE(KVXPageEncrypt(6, b.data(), 50, kThaiPassword));
    EXPECT_EQ(a, b);
}

TEST(Password, CopiesAndMovesLeaveNoTextBehind) {
    TKVXPassword a("secret", 3);
    EXPECT_TRUE(a.Encrypted());
    TKVXPassword b = a;
    EXPECT_EQ(b.PasswordText, "secret");
    TKVXPassword c = std::move(a);
    EXPECT_EQ(c.PasswordText, "secret");
    EXPECT_EQ(c.CipherId, 3);
    EXPECT_TRUE(a.PasswordText.empty());  // NOLINT(bugprone-use-after-move): moved-from is wiped
    b = std::move(c);
    EXPECT_EQ(b.PasswordText, "secret");
    EXPECT_TRUE(c.PasswordText.empty());  // NOLINT(bugprone-use-after-move)
    b.Wipe();
    EXPECT_FALSE(b.Encrypted());

    std::string text = "a long password that does not fit in a small string buffer";
    KVXSecureWipe(text);
    EXPECT_TRUE(text.empty());
}
