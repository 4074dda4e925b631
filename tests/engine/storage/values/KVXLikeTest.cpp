/*
 * Checks LIKE matching, where % takes a run of characters, possibly empty, and _ takes exactly
 * one. Each row of a table is turned into code page 874 for the byte matcher and then into UTF-16
 * for the wide matcher, and both must give the row's answer. A second test uses long texts and
 * many % signs to show that matching time stays bounded.
 */
#include "engine/storage/values/KVXLike.h"
#include "platform/os/Cp874.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* text; // UTF-8 here, code page 874 or UTF-16 in the engine
    const char* pattern;
    bool ignoreCase;
    bool match;
};

const Case kCases[] = {
    {"", "%", false, true},
    {"", "", false, true},
    {"", "_", false, false},
    {"", "%%", false, true}, // a trailing run of "%" matches an empty rest
    {"a", "a%%", false, true},
    {"a", "a%", false, true},
    {"ab", "a%_", false, true},
    {"abc", "%%c", false, true},
    {"abc", "a%", false, true},
    {"abc", "%b", false, false},
    {"ABC", "abc", false, false},
    {"ABC", "abc", true, true},
    {"abc", "a_c", false, true},
    {"aXc", "a_c", false, true},
    {"abc", "ab", false, false},
    {"ab", "abc", false, false},
    {"aXbYc", "a%b%c", false, true},
    {"aXcYb", "a%b%c", false, false},
    {"abcabd", "%abd", false, true},
    {"mississippi", "%iss%ppi", false, true},
    {"Hello World", "%WORLD", true, true},
    {"Hello World", "%WORLD", false, false},
    {"100%", "100%", false, true},
    {"สวัสดี", "สวั%", false, true},
    {"สวัสดี", "%ดี", false, true},
    {"สวัสดี", "ส_สดี", false, false},
    {"สวัสดี", "ส__สดี", false, true},
    {"ไก่", "ไก_", false, true},
    {"ไก่", "ไก", false, false},
    {"ไก่", "ไก้", false, false}, // another tone mark is another character
    {"ใบกำกับภาษี", "%กำกับ%", true, true},
    // Characters are matched one by one: sara am never equals nikhahit followed by sara aa.
    {"ใบกำกับภาษี", "%กํากับ%", false, false},
};

TEST(KVXLike, CasesAnsiAndWide) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "' LIKE '" << c.pattern << "'");
        // In code page 874 a Thai character is one byte, where UTF-8 takes three, so _ can cover
        // one character. Vowel and tone marks count as characters too, which is why "ส__สดี" needs
        // two _ signs.
        const std::string text = os::Utf8ToCp874(c.text), pattern = os::Utf8ToCp874(c.pattern);
        EXPECT_EQ(LikeMatchAnsi(text, pattern, c.ignoreCase), c.match);
        EXPECT_EQ(LikeMatchWide(os::Cp874ToUtf16(text), os::Cp874ToUtf16(pattern), c.ignoreCase), c.match);
    }
}

TEST(KVXLike, ManyPercentSignsFinishQuickly) {
    // Exponential backtracking would never finish these.
    std::string text(10000, 'a');
    std::string pattern = "a";
    // The text has no b, so the first %b already has no match.
    for (int i = 0; i < 40; ++i) pattern += "%b";
    EXPECT_FALSE(LikeMatchAnsi(text, pattern, false));
    std::string many;
    for (int i = 0; i < 60; ++i) many += "%a";
    // Sixty of the 10000 letters satisfy the %a pairs and the last % takes the other 9940.
    EXPECT_TRUE(LikeMatchAnsi(text, many + "%", false));
    EXPECT_FALSE(LikeMatchAnsi(text, many + "b", true));
    std::u16string wide(10000, u'a');
    EXPECT_FALSE(LikeMatchWide(wide, os::Cp874ToUtf16(pattern), true));
}

} // namespace
