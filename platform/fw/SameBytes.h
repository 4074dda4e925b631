#pragma once
// Whether two short names are the same bytes. Names are mostly asked for under the very spelling
// of the time before, and a library call costs more than comparing them in place: whole words
// first, the last word overlapping the one before it where the length is no multiple of eight.
#include <cstdint>
#include <cstring>
#include <string_view>

namespace fw {

inline bool SameBytesOfEqualLength(std::string_view a, std::string_view b) noexcept {
    const size_t n = a.size();
    const char* x = a.data();
    const char* y = b.data();
    uint64_t u, w;
    if (n >= 8) {
        for (size_t k = 0; k + 8 <= n; k += 8) {
            std::memcpy(&u, x + k, 8);
            std::memcpy(&w, y + k, 8);
            if (u != w) return false;
        }
        std::memcpy(&u, x + n - 8, 8);
        std::memcpy(&w, y + n - 8, 8);
        return u == w;
    }
    if (n >= 4) {
        uint32_t p, q, r, s;
        std::memcpy(&p, x, 4);
        std::memcpy(&q, y, 4);
        std::memcpy(&r, x + n - 4, 4);
        std::memcpy(&s, y + n - 4, 4);
        return p == q && r == s;
    }
    for (size_t k = 0; k < n; ++k)
        if (x[k] != y[k]) return false;
    return true;
}

inline bool SameBytes(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && SameBytesOfEqualLength(a, b);
}

} // namespace fw
