#pragma once
// The one text order of the system: the Windows string sort under a Thai user locale, which
// the stored indexes and every comparison of the engine follow. It never depends on the process
// locale and allocates nothing.
//
// The order, level by level:
//  1. base characters: controls are ignored; then tab and line breaks, blanks, punctuation and
//     symbols (never ignored), currency signs, digits (Thai digits with their Latin twins), Latin
//     letters, Thai consonants and vowels, and everything else by code point. A Thai leading
//     vowel (sara e, ae, o, ai maimuan, ai maimalai) sorts after the consonant that follows it;
//     nikhahit followed by sara aa is the same as sara am.
//  2. marks: Thai tone marks and the other signs above (maitaikhu, thanthakhat, nikhahit,
//     yamakkan) only break ties between texts whose base characters are equal.
//  3. variants: lower case before upper case, then the blank before the no-break blank, a Latin
//     digit before its Thai twin and "..." before the ellipsis character; in a case-insensitive
//     comparison only the case is left out of this level.
// A text that is a prefix of another sorts first.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace os {

// Bumped whenever the order changes: indexes built under another version need a rebuild.
constexpr int kCollationVersion = 1;

// Code page 874 byte strings. Result < 0, 0 or > 0.
int CollateCompare(std::string_view a, std::string_view b, bool ignoreCase);
// UTF-16 strings: characters of code page 874 order as above, others after them by code point.
int CollateCompare(std::u16string_view a, std::u16string_view b, bool ignoreCase);

// UTF-16 little-endian code units stored at any byte address (value buffers need not be aligned).
int CollateCompareUtf16LE(const uint8_t* a, size_t aUnits, const uint8_t* b, size_t bUnits, bool ignoreCase);

// The order of two texts of which either may be only the leading part of a longer text (its
// Complete flag false: more characters follow that are not given). Returns true and sets order
// (< 0, 0 or > 0) when the parts alone fix the order of the whole texts, and false when only
// the whole texts can tell. A part decides only through base-character weights that the missing
// rest cannot change: a cut may part a leading vowel from its consonant (or nikhahit from sara
// aa, a surrogate pair), so the last character of an incomplete part is left out when it could
// pair with the next; and marks and case are compared over whole texts only, so equal base
// characters up to the end of an incomplete part never decide.
bool CollatePartOrder(std::string_view a, bool aComplete, std::string_view b, bool bComplete, bool ignoreCase,
                      int& order);
bool CollatePartOrderUtf16LE(const uint8_t* a, size_t aUnits, bool aComplete, const uint8_t* b, size_t bUnits,
                             bool bComplete, bool ignoreCase, int& order);

namespace detail {
// The byte-text order computed element by element at every level, without the quick path that
// CollateCompare takes for texts of plain characters; the two must always agree.
int CollateCompareByElements(std::string_view a, std::string_view b, bool ignoreCase);
// The part orders walked element by element from the first character, without skipping the
// equal leading units; CollatePartOrder and CollatePartOrderUtf16LE must always agree with them.
bool CollatePartOrderByElements(std::string_view a, bool aComplete, std::string_view b, bool bComplete,
                                bool ignoreCase, int& order);
bool CollatePartOrderUtf16LEByElements(const uint8_t* a, size_t aUnits, bool aComplete, const uint8_t* b,
                                       size_t bUnits, bool bComplete, bool ignoreCase, int& order);
} // namespace detail

// Whether two code page 874 byte strings compare equal: CollateCompare(a, b, ignoreCase) == 0,
// answered from the bytes where the weights allow. Byte-equal texts are equal. Texts made only
// of plain bytes (each one element of its own with a base weight and the common mark weight:
// no control, mark, leading vowel, nikhahit or ellipsis) are equal exactly when they have the
// same length and, position by position, bytes of the same base and variant weights (in a
// case-insensitive comparison, upper case counting as lower). Anything else is compared in full.
inline bool CollateEqual(std::string_view a, std::string_view b, bool ignoreCase);

namespace detail {
// Of each byte: its base weight when it stands alone for one element with a base weight and the
// common mark weight (a plain byte, see CollateEqual), else 0; and whether it pairs with the
// character after it (a leading vowel, nikhahit).
extern const std::array<uint32_t, 256> kPlainBase;
extern const std::array<bool, 256> kPairsWithNextByte;
// CollateEqual past its answer from the first differing bytes of two short texts.
bool CollateEqualUnlikeBytes(std::string_view a, std::string_view b, bool ignoreCase);

// The position of the first byte that differs in two texts of one length up to 16 bytes, or n:
// two words each, the second ending at the end (overlapping the first, whose bytes are then
// known to be the same, when shorter than two words).
[[gnu::always_inline]] inline size_t FirstOtherShortByte(const char* a, const char* b, size_t n) {
    auto first = [](auto x, auto y) {
        auto d = x ^ y;
        if constexpr (std::endian::native == std::endian::big) {
            if constexpr (sizeof d == 8)
                d = __builtin_bswap64(d);
            else
                d = __builtin_bswap32(d);
        }
        return static_cast<size_t>(std::countr_zero(d)) / 8;
    };
    if (n >= 8) {
        uint64_t a0, b0, a1, b1;
        std::memcpy(&a0, a, 8);
        std::memcpy(&b0, b, 8);
        if (a0 != b0) return first(a0, b0);
        std::memcpy(&a1, a + n - 8, 8);
        std::memcpy(&b1, b + n - 8, 8);
        return a1 != b1 ? n - 8 + first(a1, b1) : n;
    }
    if (n >= 4) {
        uint32_t a0, b0, a1, b1;
        std::memcpy(&a0, a, 4);
        std::memcpy(&b0, b, 4);
        if (a0 != b0) return first(a0, b0);
        std::memcpy(&a1, a + n - 4, 4);
        std::memcpy(&b1, b + n - 4, 4);
        return a1 != b1 ? n - 4 + first(a1, b1) : n;
    }
    // One to three bytes: at most three compares, without a loop.
    if (n == 0 || a[0] != b[0]) return 0;
    if (n == 1 || a[1] != b[1]) return 1;
    return n == 2 || a[2] != b[2] ? 2 : 3;
}
} // namespace detail

// Asked for every row a filter tests: two short texts of one length (the common case of a
// filter's comparison) are answered in line, without a call: the same bytes are equal; a first
// difference of two plain bytes of different base weights, not paired with a leading vowel or
// nikhahit before them, makes the first base weights that can differ differ (as the part order
// finds), so the texts differ whatever follows.
[[gnu::always_inline]] inline bool CollateEqual(std::string_view a, std::string_view b, bool ignoreCase) {
    const size_t n = a.size();
    if (n == b.size() && n <= 16) {
        const size_t p = detail::FirstOtherShortByte(a.data(), b.data(), n);
        if (p == n) return true;
        const uint32_t x = detail::kPlainBase[static_cast<uint8_t>(a[p])];
        const uint32_t y = detail::kPlainBase[static_cast<uint8_t>(b[p])];
        if (x != 0 && y != 0 && x != y && (p == 0 || !detail::kPairsWithNextByte[static_cast<uint8_t>(a[p - 1])]))
            return false;
    }
    return detail::CollateEqualUnlikeBytes(a, b, ignoreCase);
}

// Whether two single characters compare equal (as one-character strings).
bool CollateCharEqual(uint8_t a, uint8_t b, bool ignoreCase);
bool CollateCharEqual(char16_t a, char16_t b, bool ignoreCase);

} // namespace os
