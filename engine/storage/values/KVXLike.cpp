#include "engine/storage/values/KVXLike.h"

#include "platform/os/Collation.h"

#include <cstddef>
#include <cstdint>

namespace {

bool CharEqual(char a, char b, bool ignoreCase) {
    return os::CollateCharEqual(static_cast<uint8_t>(a), static_cast<uint8_t>(b), ignoreCase);
}
bool CharEqual(char16_t a, char16_t b, bool ignoreCase) { return os::CollateCharEqual(a, b, ignoreCase); }

// Greedy matching with a return to the last "%": when a later step fails, that "%" takes one
// more text character and matching resumes after it. Each "%" moves only forward, so the work
// is bounded by the product of the two lengths, whatever the number of "%" characters.
template <class Char> bool Match(std::basic_string_view<Char> text, std::basic_string_view<Char> pattern,
                                 bool ignoreCase) {
    const Char percent = static_cast<Char>('%');
    const Char underscore = static_cast<Char>('_');
    size_t t = 0, p = 0;
    size_t starPattern = std::basic_string_view<Char>::npos; // pattern position after the last "%"
    size_t starText = 0;                                    // text position that "%" reaches
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == percent) {
            while (p < pattern.size() && pattern[p] == percent) ++p;
            if (p == pattern.size()) return true; // a trailing run of "%" takes the rest
            starPattern = p;
            starText = t;
            continue;
        }
        if (p < pattern.size() &&
            (pattern[p] == underscore || CharEqual(text[t], pattern[p], ignoreCase))) {
            ++t;
            ++p;
            continue;
        }
        if (starPattern == std::basic_string_view<Char>::npos) return false;
        p = starPattern;
        t = ++starText;
    }
    // The text is used up: what is left of the pattern must be "%" only.
    while (p < pattern.size() && pattern[p] == percent) ++p;
    return p == pattern.size();
}

} // namespace

bool LikeMatchAnsi(std::string_view text, std::string_view pattern, bool ignoreCase) {
    return Match<char>(text, pattern, ignoreCase);
}

bool LikeMatchWide(std::u16string_view text, std::u16string_view pattern, bool ignoreCase) {
    return Match<char16_t>(text, pattern, ignoreCase);
}
