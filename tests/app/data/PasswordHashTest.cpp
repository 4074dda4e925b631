// Salted password hashes: what the login will compare a typed password against.
#include "app/data/PasswordHash.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace {

using quordata::HashPassword;
using quordata::VerifyPassword;

TEST(PasswordHash, StoredValueDescribesItselfAndOnlyTheRightPasswordMatches) {
    // The low count of 1000 keeps the test quick. It is written into the stored value, so
    // VerifyPassword needs only the password and that string.
    const std::string stored = HashPassword("s3cret-Pass", 1000);
    // 32 hex digits are a 16-byte salt, and 64 are the 32 bytes of a SHA-256 result.
    EXPECT_TRUE(std::regex_match(stored, std::regex("pbkdf2-sha256\\$1000\\$[0-9a-f]{32}\\$[0-9a-f]{64}"))) << stored;
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    EXPECT_TRUE(VerifyPassword("s3cret-Pass", stored));
    for (const char* wrong : {"", "s3cret-pass", "s3cret-Pass ", "s3cret-Pas", "S3CRET-PASS"})
        EXPECT_FALSE(VerifyPassword(wrong, stored)) << wrong;
    // A Thai password, as the code page 874 bytes it is typed as.
    const std::string thai = "\xC3\xCB\xD1\xCA\xC5\xD1\xBA";
    const std::string thaiStored = HashPassword(thai, 1000);
    EXPECT_TRUE(VerifyPassword(thai, thaiStored));
    // Six of the seven bytes: a password cut short by one character must fail.
    EXPECT_FALSE(VerifyPassword(thai.substr(0, 6), thaiStored));
}

TEST(PasswordHash, EveryHashHasItsOwnSalt) {
    std::set<std::string> seen;
    for (int i = 0; i < 5; ++i) seen.insert(HashPassword("same", 1000));
    // The set drops duplicates, so five entries mean five different strings from one password.
    EXPECT_EQ(seen.size(), 5u);
    for (const std::string& s : seen) EXPECT_TRUE(VerifyPassword("same", s));
}

TEST(PasswordHash, MalformedStoredValuesNeverMatch) {
    const std::string good = HashPassword("pw", 1000);
    // The prefix "pbkdf2-sha256$1000$" is 19 characters, so the salt fills 19 to 50, a "$" stands
    // at 51 and the hash starts at 52. Another iteration count length would shift these offsets.
    const std::string salt = good.substr(19, 32), hash = good.substr(52);
    const std::string cases[] = {
        "pw",  // a password stored in the clear
        "",
        "pbkdf2-sha1$1000$" + salt + "$" + hash,
        "pbkdf2-sha256$$" + salt + "$" + hash,
        "pbkdf2-sha256$0$" + salt + "$" + hash,
        "pbkdf2-sha256$999999999$" + salt + "$" + hash,  // would spin for hours
        "pbkdf2-sha256$1000$" + salt + "$" + hash.substr(2),
        "pbkdf2-sha256$1000$" + salt + "$" + hash + "$",
        "pbkdf2-sha256$1000$$" + hash,
        "pbkdf2-sha256$1000$" + salt.substr(1) + "$" + hash,
        "pbkdf2-sha256$1000$" + salt + "$" + std::string(64, 'G'),
        "pbkdf2-sha256$+1000$" + salt + "$" + hash,
    };
    // The unaltered value must match first, or the refusals below would prove nothing.
    ASSERT_TRUE(VerifyPassword("pw", good));
    for (const std::string& c : cases) EXPECT_FALSE(VerifyPassword("pw", c)) << c;
}

TEST(PasswordHash, GeneratedPasswordsAreLongAndDiffer) {
    const std::string a = quordata::RandomPassword(), b = quordata::RandomPassword();
    EXPECT_EQ(a.size(), 14u);
    EXPECT_NE(a, b);
    // The digits 0 and 1 must not appear.
    EXPECT_TRUE(std::regex_match(a, std::regex("[a-zA-Z2-9]{14}")));
}

} // namespace
