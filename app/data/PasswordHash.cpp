// Salted password hashes (PBKDF2-HMAC-SHA256 through libcrypto) and their verification.
#include "app/data/PasswordHash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace quordata {
namespace {

// Written into each new value and compared exactly by VerifyPassword, so changing it makes
// existing hashes fail.
constexpr const char* kScheme = "pbkdf2-sha256";
constexpr size_t kSaltBytes = 16;
// The full SHA-256 output. VerifyPassword refuses any other length, whereas it accepts any salt
// that is not empty.
constexpr size_t kHashBytes = 32;
// Bounds for a stored count: a damaged or hostile value must not make the login spin for hours.
constexpr uint32_t kMinIterations = 1000;
// Has 8 digits, the longest count VerifyPassword will parse; raising it to 9 digits means changing
// that check too.
constexpr uint32_t kMaxIterations = 10000000;

std::string Hex(const std::vector<unsigned char>& bytes) {
    static const char* const digits = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Accepts just the lower-case digits that Hex writes: "a7" gives 10 * 16 + 7 = 167. Empty text
// succeeds with no bytes, so callers must check the length themselves.
bool FromHex(std::string_view text, std::vector<unsigned char>& out) {
    if (text.size() % 2) return false;
    out.clear();
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

std::vector<unsigned char> Derive(std::string_view password, const std::vector<unsigned char>& salt,
                                  uint32_t iterations) {
    std::vector<unsigned char> out(kHashBytes);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(out.size()), out.data()) != 1)
        throw std::runtime_error("password hash failed");
    return out;
}

} // namespace

std::string HashPassword(std::string_view password, uint32_t iterations) {
    // The same bounds as in VerifyPassword, so a value is not stored that the login would then
    // refuse.
    if (iterations < kMinIterations || iterations > kMaxIterations)
        throw std::runtime_error("password hash iteration count out of range");
    std::vector<unsigned char> salt(kSaltBytes);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        throw std::runtime_error("no random bytes for a password salt");
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + Hex(salt) + "$" +
           Hex(Derive(password, salt, iterations));
}

bool VerifyPassword(std::string_view password, std::string_view stored) {
    // scheme $ iterations $ salt $ hash
    std::string_view parts[4];
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        // The first three fields end at a "$" and the fourth takes the rest, so a missing
        // separator fails here and a surplus one is caught after the loop.
        const size_t end = i < 3 ? stored.find('$', start) : stored.size();
        if (end == std::string_view::npos) return false;
        parts[i] = stored.substr(start, end - start);
        start = end + 1;
    }
    if (parts[3].find('$') != std::string_view::npos || parts[0] != kScheme) return false;
    // Eight digits give at most 99999999, so the sum below cannot wrap round and slip past the
    // range check.
    if (parts[1].empty() || parts[1].size() > 8) return false;
    uint32_t iterations = 0;
    for (char c : parts[1]) {
        if (c < '0' || c > '9') return false;
        iterations = iterations * 10 + static_cast<uint32_t>(c - '0');
    }
    if (iterations < kMinIterations || iterations > kMaxIterations) return false;
    std::vector<unsigned char> salt, hash;
    if (!FromHex(parts[2], salt) || salt.empty() || !FromHex(parts[3], hash) || hash.size() != kHashBytes)
        return false;
    // Uses the stored salt and count, not the current default, so older values still verify after
    // the default changes.
    const std::vector<unsigned char> got = Derive(password, salt, iterations);
    // Reads kHashBytes from both buffers; the length check above guarantees that `hash` has them.
    return CRYPTO_memcmp(got.data(), hash.data(), kHashBytes) == 0;
}

std::string RandomPassword(size_t length) {
    static const char alphabet[] = "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    // Leaves out the terminating null, giving 55 characters. Since 256 % 55 is 36, bytes from 220
    // up are drawn again, and the remaining 220 values give each character exactly 4 chances.
    constexpr size_t n = sizeof alphabet - 1;
    std::string s;
    while (s.size() < length) {
        unsigned char b;
        if (RAND_bytes(&b, 1) != 1) throw std::runtime_error("no random bytes for a password");
        // Rejection keeps every character equally likely.
        if (b >= 256 - 256 % n) continue;
        s += alphabet[b % n];
    }
    return s;
}

} // namespace quordata
