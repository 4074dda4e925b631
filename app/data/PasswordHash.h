#pragma once
// Salted password hashes of the users' table: the administrator tool writes them and the login
// compares a typed password against them. A stored value describes itself,
//   "pbkdf2-sha256$<iterations>$<salt, hex>$<hash, hex>"
// (PBKDF2-HMAC-SHA256, 16 bytes of salt, 32 bytes of hash), so that the iteration count can grow
// later without making stored values unreadable. Passwords are hashed as the code page 874 bytes
// they are stored as, so a Thai password gives the same hash on every workstation.
#include <cstdint>
#include <string>
#include <string_view>

namespace quordata {

inline constexpr uint32_t kPasswordHashIterations = 200000;

// A new stored value for the password, with a fresh random salt. Raises std::runtime_error when
// the random source or the hash fails.
std::string HashPassword(std::string_view password, uint32_t iterations = kPasswordHashIterations);

// Whether the password matches a stored value; false for a value that is not a well-formed
// hash (a password stored in the clear never matches). Compares in constant time.
bool VerifyPassword(std::string_view password, std::string_view stored);

// A random password of `length` letters and digits (no look-alike characters) for a folder
// made without one.
std::string RandomPassword(size_t length = 14);

} // namespace quordata
