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
#include <cstddef>
#include <cstdint>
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
bool CollateEqual(std::string_view a, std::string_view b, bool ignoreCase);

// Whether two single characters compare equal (as one-character strings).
bool CollateCharEqual(uint8_t a, uint8_t b, bool ignoreCase);
bool CollateCharEqual(char16_t a, char16_t b, bool ignoreCase);

} // namespace os
