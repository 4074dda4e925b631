// Equality of byte texts answered from their bytes (os::CollateEqual) against the full
// comparison: every pair of single bytes, every pair of texts of up to two characters drawn from
// each character class of the weight table, and random longer texts mixing the classes, with
// and without case. A named table pins the cases the byte shortcut must hand back to the full
// comparison: ignored controls, nikhahit with sara aa against sara am, leading vowels, marks,
// the ellipsis, and the twins that differ only at the variant level.
#include "platform/os/Collation.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

bool FullEqual(const std::string& a, const std::string& b, bool ignoreCase) {
    return os::CollateCompare(a, b, ignoreCase) == 0;
}

// One or two bytes of each class the weight table tells apart.
const std::vector<std::string>& ClassSamples() {
    static const std::vector<std::string> samples = {
        "\x01", "\x1F", "\x7F", "\x81",      // controls (ignored)
        "\t", "\n",                          // tab and line breaks
        " ", "\xA0",                         // blank and no-break blank (variant twins)
        "_", "-", ".", "\x85",               // punctuation and the ellipsis
        "$", "\xDF",                         // currency
        "0", "\xF0", "9",                    // digits and a Thai twin
        "a", "A", "z", "Z",                  // case variants
        "\xA1", "\xA2", "\xCE",              // Thai consonants
        "\xD2", "\xD3", "\xED",              // sara aa, sara am, nikhahit
        "\xE0", "\xE4",                      // leading vowels
        "\xE8", "\xEB", "\xEE",              // tone marks and yamakkan
        "\xDB", "\xFF",                      // private-use bytes
    };
    return samples;
}

TEST(CollateEqual, EveryPairOfBytesAgreesWithTheFullComparison) {
    for (bool ignoreCase : {false, true})
        for (int x = 0; x < 256; ++x)
            for (int y = 0; y < 256; ++y) {
                const std::string a(1, static_cast<char>(x)), b(1, static_cast<char>(y));
                ASSERT_EQ(os::CollateEqual(a, b, ignoreCase), FullEqual(a, b, ignoreCase))
                    << x << " " << y << " ignoreCase " << ignoreCase;
            }
}

TEST(CollateEqual, TextsOfEveryClassAgreeWithTheFullComparison) {
    std::vector<std::string> texts = {""};
    for (const std::string& s : ClassSamples()) texts.push_back(s);
    for (const std::string& s : ClassSamples())
        for (const std::string& t : ClassSamples()) texts.push_back(s + t);
    int64_t equalButNotByteEqual = 0;
    for (bool ignoreCase : {false, true})
        for (const std::string& a : texts)
            for (const std::string& b : texts) {
                const bool full = FullEqual(a, b, ignoreCase);
                ASSERT_EQ(os::CollateEqual(a, b, ignoreCase), full) << "'" << a << "' '" << b << "' " << ignoreCase;
                if (full && a != b) ++equalButNotByteEqual;
            }
    // The samples must reach texts that are equal without being byte-equal.
    EXPECT_GT(equalButNotByteEqual, 100);

    std::mt19937 random(4545);
    const std::vector<std::string>& samples = ClassSamples();
    auto randomText = [&](bool plainOnly) {
        std::string s;
        const int n = static_cast<int>(random() % 9);
        for (int i = 0; i < n; ++i) {
            const std::string& c = samples[random() % samples.size()];
            if (plainOnly && (c[0] == '\x01' || c == "\xED" || c == "\xE0" || c == "\xE8" || c == "\x85")) continue;
            s += c;
        }
        return s;
    };
    for (int k = 0; k < 200000; ++k) {
        const bool ignoreCase = random() % 2;
        const std::string a = randomText(k % 2 == 0);
        // Often a case or twin variant of the first, so that the equal side is well covered.
        std::string b = a;
        switch (random() % 4) {
        case 0: b = randomText(k % 2 == 0); break;
        case 1:
            for (char& c : b)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            break;
        case 2:
            if (!b.empty()) b.insert(random() % b.size(), "\x01");
            break;
        default: break;
        }
        ASSERT_EQ(os::CollateEqual(a, b, ignoreCase), FullEqual(a, b, ignoreCase))
            << "'" << a << "' '" << b << "' " << ignoreCase;
    }
}

TEST(CollateEqual, CasesTheBytesAloneCannotDecide) {
    struct Case {
        const char* a;
        const char* b;
        bool ignoreCase;
        bool equal;
    };
    const Case cases[] = {
        {"\xA1\xED\xD2", "\xA1\xD3", false, true},   // nikhahit + sara aa is sara am
        {"\xED\xD2", "\xD3", true, true},
        {"ab", "a\x01" "b", false, true},            // controls are ignored
        {"ab\x7F", "ab", false, true},
        {"\x01", "", false, true},
        {"abc", "ABC", true, true},                   // case, only when ignored
        {"abc", "ABC", false, false},
        {"a b", "a\xA0" "b", false, false},          // blank and no-break blank
        {"a b", "a\xA0" "b", true, false},
        {"10", "1\xF0", false, false},                // a digit and its Thai twin
        {"...", "\x85", false, false},                // three dots and the ellipsis
        {"\xE0\xA1", "\xA1\xE0", false, true},       // a leading vowel sorts after its consonant
        {"\xE0\xA1", "\xA1", false, false},
        {"\xA1\xE8", "\xA1", false, false},          // a tone mark breaks the tie
        {"2026", "2026", false, true},
        {"03", "05", false, false},
        {"IV", "iv", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os::CollateEqual(c.a, c.b, c.ignoreCase), c.equal) << "'" << c.a << "' '" << c.b << "'";
        EXPECT_EQ(FullEqual(c.a, c.b, c.ignoreCase), c.equal) << "'" << c.a << "' '" << c.b << "'";
    }
}

// Texts of one length up to 16 bytes, answered from their first differing byte where it can
// decide: every length and every position of the first difference, with the byte before it a
// leading vowel, a nikhahit or a plain byte, the differing pair drawn from every class, and
// random tails after it (which may hold ignored controls, marks and pairs).
TEST(CollateEqual, TextsOfOneLengthDifferingAtEveryPositionAgreeWithTheFullComparison) {
    const std::vector<std::string>& samples = ClassSamples();
    std::mt19937 random(7171);
    auto sample = [&] { return samples[random() % samples.size()][0]; };
    int64_t decided = 0, equal = 0;
    for (size_t n = 1; n <= 16; ++n)
        for (size_t p = 0; p < n; ++p)
            for (int k = 0; k < 400; ++k) {
                std::string a(n, 'a');
                for (char& c : a) c = k % 3 == 0 ? static_cast<char>('0' + random() % 10) : sample();
                if (p > 0 && k % 4 == 1) a[p - 1] = k % 8 == 1 ? '\xE0' : '\xED';
                std::string b = a;
                b[p] = sample();
                if (b[p] == a[p]) b[p] = a[p] == 'a' ? 'b' : 'a';
                // Sometimes the tails differ too.
                if (k % 5 == 0)
                    for (size_t i = p + 1; i < n; ++i) b[i] = sample();
                const bool ignoreCase = k % 2 == 0;
                const bool full = FullEqual(a, b, ignoreCase);
                ASSERT_EQ(os::CollateEqual(a, b, ignoreCase), full) << "'" << a << "' '" << b << "' " << ignoreCase;
                decided += full ? 0 : 1;
                equal += full ? 1 : 0;
            }
    // Both answers must be reached, equal ones through case, controls and pairs.
    EXPECT_GT(decided, 1000);
    EXPECT_GT(equal, 100);
}

} // namespace
