/*
 * Turns hex text into bytes and bytes into lower-case hex, and draws byte vectors from a generator
 * that the caller owns and seeds.
 */
#pragma once
// Small helpers shared by the cipher, page cipher and text encoding tests.
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace cryptotest {

inline std::vector<uint8_t> Hex(std::string_view hex) {
    std::vector<uint8_t> out;
    auto nibble = [](char c) {
        // Setting bit 0x20 folds 'F' to 'f', which gives 15; characters that are no hex digits are
        // not refused.
        return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    };
    // A last digit without a partner is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    return out;
}

inline std::string ToHex(const uint8_t* data, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[data[i] >> 4];
        s += digits[data[i] & 15];
    }
    return s;
}
inline std::string ToHex(const std::vector<uint8_t>& v) { return ToHex(v.data(), v.size()); }
inline std::string ToHex(std::string_view s) {
    return ToHex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

inline std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    // One draw per byte, of which the low eight bits are kept.
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

} // namespace cryptotest
