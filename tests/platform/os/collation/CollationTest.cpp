#include "platform/os/Collation.h"
#include "platform/os/Cp874.h"

#include <gtest/gtest.h>
#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <clocale>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// ICU's root collation with punctuation not ignorable: the reference order.
class Reference {
public:
    explicit Reference(bool ignoreCase) {
        UErrorCode status = U_ZERO_ERROR;
        collator_.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        EXPECT_TRUE(U_SUCCESS(status));
        collator_->setAttribute(UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, status);
        if (ignoreCase) collator_->setStrength(icu::Collator::SECONDARY);
        EXPECT_TRUE(U_SUCCESS(status));
    }
    int Compare(const std::u16string& a, const std::u16string& b) const {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString ua(a.data(), static_cast<int32_t>(a.size()));
        icu::UnicodeString ub(b.data(), static_cast<int32_t>(b.size()));
        return Sign(collator_->compare(ua, ub, status));
    }

private:
    std::unique_ptr<icu::Collator> collator_;
};

// Code page 874 texts of the word list: Thai words mixed with Latin words, digits, punctuation.
std::vector<std::string> Words() {
    std::ifstream in(QUOR_COLLATION_WORDS);
    std::vector<std::string> words;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        bool lossless = true;
        words.push_back(os::Utf8ToCp874(line, &lossless));
        EXPECT_TRUE(lossless) << line;
    }
    return words;
}

// Where ICU sees two texts as equal, ours may still order them at the last level, but only by
// a Latin digit against its Thai twin or "..." against the ellipsis character, which ICU does
// not tell apart: with those made the same, ours must find the texts equal too.
bool DiffersOnlyInVariants(const std::string& a, const std::string& b, bool ignoreCase) {
    auto fold = [](const std::string& s) {
        std::string out;
        for (unsigned char c : s) {
            if (c >= 0xF0 && c <= 0xF9) out += static_cast<char>('0' + (c - 0xF0));
            else if (c == 0x85) out += "...";
            else out += static_cast<char>(c);
        }
        return out;
    };
    return os::CollateCompare(fold(a), fold(b), ignoreCase) == 0;
}

void CheckAgainstReference(const std::vector<std::string>& words, bool ignoreCase) {
    Reference icu(ignoreCase);
    std::vector<std::u16string> wide;
    for (const auto& w : words) wide.push_back(os::Cp874ToUtf16(w));
    int checked = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        for (size_t j = 0; j < words.size(); ++j) {
            const int mine = Sign(os::CollateCompare(words[i], words[j], ignoreCase));
            ASSERT_EQ(Sign(os::CollateCompare(wide[i], wide[j], ignoreCase)), mine)
                << os::Cp874ToUtf8(words[i]) << " | " << os::Cp874ToUtf8(words[j]);
            const int reference = icu.Compare(wide[i], wide[j]);
            if (reference == 0 && mine != 0) {
                EXPECT_TRUE(DiffersOnlyInVariants(words[i], words[j], ignoreCase))
                    << os::Cp874ToUtf8(words[i]) << " | " << os::Cp874ToUtf8(words[j]);
                continue;
            }
            ASSERT_EQ(mine, reference) << os::Cp874ToUtf8(words[i]) << " | " << os::Cp874ToUtf8(words[j])
                                       << (ignoreCase ? " (ignoring case)" : "");
            ++checked;
        }
    }
    EXPECT_GT(checked, 100000);
}

TEST(Collation, WordListFollowsTheReference) {
    const auto words = Words();
    ASSERT_GT(words.size(), 400u);
    CheckAgainstReference(words, false);
}

TEST(Collation, WordListIgnoringCaseFollowsTheReference) { CheckAgainstReference(Words(), true); }

TEST(Collation, RandomTextsOverTheWholeCodePage) {
    // Short random texts, most of them near-twins, over every byte and over the characters
    // whose rules are special (leading vowels, marks, sara am, ellipsis, no-break blank, case).
    const std::string special = "aAbB1.- \x01\t\xA1\xA2\xCE\xCF\xD2\xD3\xE0\xE1\xE4\xE5\xE6\xE7\xE8\xE9\xEC\xED\xEE"
                                "\xF1\x85\xA0\xDB\x80\x95";
    Reference icu(false);
    std::mt19937 random(874);
    int checked = 0;
    for (int round = 0; round < 60000; ++round) {
        const bool wholeCodePage = round % 3 == 0;
        auto pick = [&] {
            return wholeCodePage ? static_cast<char>(1 + random() % 255) : special[random() % special.size()];
        };
        std::string a, b;
        for (int k = random() % 6; k > 0; --k) a += pick();
        if (random() % 2) {
            b = a;
            if (!b.empty()) b[random() % b.size()] = pick();
            if (random() % 2) b += pick();
        } else {
            for (int k = random() % 6; k > 0; --k) b += pick();
        }
        const int mine = Sign(os::CollateCompare(a, b, false));
        const int reference = icu.Compare(os::Cp874ToUtf16(a), os::Cp874ToUtf16(b));
        if (reference == 0 && mine != 0) {
            EXPECT_TRUE(DiffersOnlyInVariants(a, b, false)) << "[" << os::Cp874ToUtf8(a) << "] [" << os::Cp874ToUtf8(b) << "]";
            continue;
        }
        ASSERT_EQ(mine, reference) << "[" << os::Cp874ToUtf8(a) << "] [" << os::Cp874ToUtf8(b) << "]";
        ++checked;
    }
    EXPECT_GT(checked, 50000);
}

// A shared prefix of up to 11 characters and two tails of up to 4 (as keys in an index share
// theirs), drawn from one kind of text: 0 ASCII letters and digits in both cases, 1 Thai with
// its leading vowels, marks and sara am, 2 special characters, 3 the whole code page. A third of
// the pairs differ in one character only.
static std::tuple<std::string, std::string, std::string> RandomKeyPair(std::mt19937& random, int kind) {
    static const std::string ascii = "abcxyzABCXYZ0189 .-_/";
    static const std::string thai = "\xA1\xA2\xB9\xCE\xD0\xD2\xD3\xD4\xE0\xE1\xE4\xE7\xE8\xE9\xED\xF1" "aA1 ";
    static const std::string special = "aA1\x01\t\x85.\xA0\xE0\xED\xD2\xE8\xF0\xDB";
    auto pick = [&] {
        switch (kind) {
        case 0: return ascii[random() % ascii.size()];
        case 1: return thai[random() % thai.size()];
        case 2: return special[random() % special.size()];
        default: return static_cast<char>(1 + random() % 255);
        }
    };
    std::string prefix, a, b;
    for (int k = random() % 12; k > 0; --k) prefix += pick();
    for (int k = random() % 5; k > 0; --k) a += pick();
    if (random() % 3 == 0) {
        b = a;
        if (!b.empty()) b[random() % b.size()] = pick();
    } else {
        for (int k = random() % 5; k > 0; --k) b += pick();
    }
    return {prefix, a, b};
}

TEST(Collation, QuickPathAgreesWithTheElementWalk) {
    // Byte texts take a quick path while their characters are plain; it must give exactly the
    // order of the element-by-element comparison. Pairs share long prefixes (as keys in an index
    // do) and draw from ASCII letters and digits in both cases, Thai text with its leading vowels,
    // marks and sara am, and the whole code page.
    std::mt19937 random(2026);
    for (int round = 0; round < 300000; ++round) {
        const auto [prefix, tailA, tailB] = RandomKeyPair(random, round % 4);
        const std::string a = prefix + tailA, b = prefix + tailB;
        for (bool ignoreCase : {false, true}) {
            ASSERT_EQ(Sign(os::CollateCompare(a, b, ignoreCase)),
                      Sign(os::detail::CollateCompareByElements(a, b, ignoreCase)))
                << "[" << os::Cp874ToUtf8(a) << "] [" << os::Cp874ToUtf8(b) << "]" << (ignoreCase ? " ignoring case" : "");
        }
    }
}

TEST(Collation, OrderOfTheWindowsThaiSort) {
    // Each text sorts strictly before the next.
    const char* const ordered[] = {
        " ",    "_",   "-",   ",",    ";",   "!",    ".",     "'",    "(",   "@",   "*",    "/",   "&",
        "#",    "%",   "+",   "<",    "=",   "|",    "$",     "฿",    "0",   "1",   "10",   "2",   "9",
        "a",    "A",   "ab",  "Ab",   "b",   "B",    "z",     "Z",    "ก",   "กก",  "กา",   "ก่า", "ก้า",
        "กาก",  "กำ",  "เก",  "เก่",  "แก",  "โก",   "ใก",    "ไก",   "ไก่", "ข",   "ขาว",  "ข่าว", "ข้าว",
        "เขา",  "เข่า", "เข้า", "ฮ",    "ะ",   "า",    "เ",     "ไ",    "ๅ",
    };
    for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
        const std::string a = os::Utf8ToCp874(ordered[i]), b = os::Utf8ToCp874(ordered[i + 1]);
        EXPECT_LT(os::CollateCompare(a, b, false), 0) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_GT(os::CollateCompare(b, a, false), 0) << ordered[i + 1] << " > " << ordered[i];
    }
}

TEST(Collation, CaseAndEquality) {
    EXPECT_EQ(os::CollateCompare("abc", "ABC", true), 0);
    EXPECT_LT(os::CollateCompare("abc", "ABD", true), 0);
    EXPECT_LT(os::CollateCompare("abc", "ABC", false), 0);
    EXPECT_GT(os::CollateCompare("aBc", "abC", false), 0); // the first case difference decides
    EXPECT_LT(os::CollateCompare("ABC", "abd", false), 0); // letters before case
    EXPECT_EQ(os::CollateCompare("a\x01" "b", "ab", false), 0); // controls are ignored
    EXPECT_EQ(os::CollateCompare("", "", false), 0);
    EXPECT_LT(os::CollateCompare("", "a", false), 0);
    // Sara am and nikhahit with sara aa are one sound, one order.
    EXPECT_EQ(os::CollateCompare(os::Utf8ToCp874("กำ"), os::Utf8ToCp874("กํา"), false), 0);
    // Ignoring case keeps the other level-3 differences.
    EXPECT_LT(os::CollateCompare("1", os::Utf8ToCp874("๑"), true), 0);
    EXPECT_LT(os::CollateCompare("a b", "a\xA0" "b", true), 0);

    EXPECT_TRUE(os::CollateCharEqual(uint8_t('a'), uint8_t('A'), true));
    EXPECT_FALSE(os::CollateCharEqual(uint8_t('a'), uint8_t('A'), false));
    EXPECT_FALSE(os::CollateCharEqual(uint8_t(0xE8), uint8_t(0xE9), true)); // tone marks differ
    EXPECT_TRUE(os::CollateCharEqual(u'a', u'A', true));
    EXPECT_FALSE(os::CollateCharEqual(u'a', u'b', true));
}

TEST(Collation, OtherUnicodeCharactersFollowByCodePoint) {
    const std::u16string thaiLast = u"ๅ";
    EXPECT_LT(os::CollateCompare(thaiLast, u"\u00E9", false), 0);
    EXPECT_LT(os::CollateCompare(u"\u00E9", u"\u4E2D", false), 0);
    EXPECT_LT(os::CollateCompare(u"\u4E2D", u"\U0001F600", false), 0); // a surrogate pair
    EXPECT_LT(os::CollateCompare(u"\uFFFD", u"\U0001F600", false), 0);
    EXPECT_EQ(os::CollateCompare(u"\U0001F600", u"\U0001F600", false), 0);
    // The undefined bytes of the code page are their private-use characters.
    EXPECT_EQ(Sign(os::CollateCompare("\xDB", "\xFC", false)),
              Sign(os::CollateCompare(u"\uF8C1", u"\uF8C5", false)));
    // Unaligned little-endian buffers read the same as aligned text.
    const uint8_t bytes[] = {0, 'a', 0, 0x01, 0x0E, 'b', 0};
    EXPECT_EQ(os::CollateCompareUtf16LE(bytes + 1, 2, bytes + 1, 2, false), 0);
    EXPECT_EQ(Sign(os::CollateCompareUtf16LE(bytes + 1, 2, bytes + 5, 1, false)),
              Sign(os::CollateCompare(u"aก", u"b", false)));
}

TEST(Collation, SameUnderEveryProcessLocale) {
    auto words = Words();
    auto sorted = [&] {
        auto copy = words;
        std::stable_sort(copy.begin(), copy.end(),
                         [](const std::string& a, const std::string& b) { return os::CollateCompare(a, b, false) < 0; });
        return copy;
    };
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    const auto reference = sorted();
    for (const char* locale : {"th_TH.UTF-8", "th_TH.TIS-620", "de_DE.UTF-8", "tr_TR.UTF-8", "en_US.UTF-8"}) {
        if (!std::setlocale(LC_ALL, locale)) continue; // not installed here
        EXPECT_EQ(sorted(), reference) << locale;
    }
    std::setlocale(LC_ALL, saved.c_str());
}

} // namespace

namespace {

// Little-endian bytes of UTF-16 units, as index parts store them.
std::string Utf16LE(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

// Both part orders of a pair, byte and UTF-16, against the element walk from the first character.
void CheckPartOrder(const std::string& a, bool aComplete, const std::string& b, bool bComplete, bool ignoreCase) {
    const std::string where = "[" + os::Cp874ToUtf8(a) + (aComplete ? "" : "…") + "] [" + os::Cp874ToUtf8(b) +
                              (bComplete ? "" : "…") + "]" + (ignoreCase ? " ignoring case" : "");
    int mine = 7, walked = 7;
    const bool mineDecided = os::CollatePartOrder(a, aComplete, b, bComplete, ignoreCase, mine);
    const bool walkDecided = os::detail::CollatePartOrderByElements(a, aComplete, b, bComplete, ignoreCase, walked);
    ASSERT_EQ(mineDecided, walkDecided) << where;
    if (mineDecided) {
        ASSERT_EQ(Sign(mine), Sign(walked)) << where;
    }

    const std::string wa = Utf16LE(os::Cp874ToUtf16(a)), wb = Utf16LE(os::Cp874ToUtf16(b));
    const auto* pa = reinterpret_cast<const uint8_t*>(wa.data());
    const auto* pb = reinterpret_cast<const uint8_t*>(wb.data());
    mine = walked = 7;
    const bool wideDecided =
        os::CollatePartOrderUtf16LE(pa, wa.size() / 2, aComplete, pb, wb.size() / 2, bComplete, ignoreCase, mine);
    const bool wideWalked = os::detail::CollatePartOrderUtf16LEByElements(pa, wa.size() / 2, aComplete, pb,
                                                                          wb.size() / 2, bComplete, ignoreCase, walked);
    ASSERT_EQ(wideDecided, wideWalked) << "UTF-16 " << where;
    if (wideDecided) {
        ASSERT_EQ(Sign(mine), Sign(walked)) << "UTF-16 " << where;
    }
}

} // namespace

TEST(Collation, PartOrderSkipsEqualLeadingUnitsExactly) {
    // Cut parts (as an index stores the leading bytes of long texts) skip their equal leading
    // units; that must decide exactly what the walk from the first character decides.
    struct Case {
        const char* a;
        bool aComplete;
        const char* b;
        bool bComplete;
    };
    const Case cases[] = {
        {"", false, "", false},           {"", true, "a", false},           {"abc1", false, "abc2", false},
        {"abc", false, "abc", false},     {"abc", true, "abcd", false},     {"abcA", false, "abca", false},
        {"PRD-0001", false, "prd-0002", false},
        {"ก", false, "กา", false},         {"เก", false, "เข", false},          {"กเ", false, "กแ", false},
        {"ก่า", false, "ก้า", false},        {"กํ", false, "กํา", true},          {"กํ", false, "กา", false},
        {"สินค้า1", false, "สินค้า2", false}, {"ab\x01" "c", false, "abd", false}, {"a…", false, "a..", false},
    };
    for (const Case& c : cases)
        for (bool ignoreCase : {false, true})
            CheckPartOrder(os::Utf8ToCp874(c.a), c.aComplete, os::Utf8ToCp874(c.b), c.bComplete, ignoreCase);

    // Random pairs with long equal prefixes over ASCII in both cases, Thai with its pairs and
    // marks, the special characters and the whole code page, every mix of complete and cut.
    std::mt19937 random(45);
    for (int round = 0; round < 200000; ++round) {
        const auto [prefix, a, b] = RandomKeyPair(random, round % 4);
        const bool aComplete = random() % 3 == 0, bComplete = random() % 3 == 0;
        CheckPartOrder(prefix + a, aComplete, prefix + b, bComplete, random() % 2 == 0);
    }
}

TEST(Collation, WidePartOrderWithForeignUnitsAndSurrogates) {
    // Units outside the code page (a surrogate pair may be cut after its first half) go the
    // element walk's way after an equal prefix too.
    const std::u16string units = u"aAz1 \u0E01\u0E40\u0E48\u0E4D\u0E32\u4E00\u00E9\xD83D\xDE00";
    std::mt19937 random(16);
    for (int round = 0; round < 100000; ++round) {
        std::u16string prefix, a, b;
        for (int k = random() % 8; k > 0; --k) prefix += units[random() % units.size()];
        for (int k = random() % 4; k > 0; --k) a += units[random() % units.size()];
        for (int k = random() % 4; k > 0; --k) b += units[random() % units.size()];
        const std::string wa = Utf16LE(prefix + a), wb = Utf16LE(prefix + b);
        const bool aComplete = random() % 3 == 0, bComplete = random() % 3 == 0, ignoreCase = random() % 2 == 0;
        const auto* pa = reinterpret_cast<const uint8_t*>(wa.data());
        const auto* pb = reinterpret_cast<const uint8_t*>(wb.data());
        int mine = 7, walked = 7;
        const bool decided =
            os::CollatePartOrderUtf16LE(pa, wa.size() / 2, aComplete, pb, wb.size() / 2, bComplete, ignoreCase, mine);
        ASSERT_EQ(decided, os::detail::CollatePartOrderUtf16LEByElements(pa, wa.size() / 2, aComplete, pb,
                                                                           wb.size() / 2, bComplete, ignoreCase, walked))
            << round;
        if (decided) {
            ASSERT_EQ(Sign(mine), Sign(walked)) << round;
        }
    }
}
