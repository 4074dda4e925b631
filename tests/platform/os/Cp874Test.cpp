/*
 * Checks the conversions between code page 874, UTF-16 and UTF-8: first that all 256 bytes survive
 * a round trip, then single mappings, then input that the code page cannot hold. Such input has to
 * become '?' and clear the lossless flag.
 */
#include "platform/os/Cp874.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::string AllBytes() {
    std::string s;
    // The counter is an int because a uint8_t could never reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
}

TEST(Cp874, EveryByteRoundTrips) {
    for (int b = 0; b < 256; ++b) {
        uint8_t back = 0;
        ASSERT_TRUE(os::UnicodeToCp874(os::Cp874ToUnicode(static_cast<uint8_t>(b)), back)) << b;
        EXPECT_EQ(back, b);
    }
    const std::string all = AllBytes();
    // Starts out false, so the check passes only if the call itself sets the flag.
    bool lossless = false;
    EXPECT_EQ(os::Utf16ToCp874(os::Cp874ToUtf16(all), &lossless), all);
    EXPECT_TRUE(lossless);
    lossless = false;
    EXPECT_EQ(os::Utf8ToCp874(os::Cp874ToUtf8(all), &lossless), all);
    EXPECT_TRUE(lossless);
    // Distinct bytes give distinct characters, or the round trip could not hold.
    std::u16string chars = os::Cp874ToUtf16(all);
    for (size_t i = 0; i < chars.size(); ++i)
        for (size_t j = i + 1; j < chars.size(); ++j) ASSERT_NE(chars[i], chars[j]) << i << " " << j;
}

TEST(Cp874, KnownCharacters) {
    // Bytes 0xA1 to 0xDA and 0xDF to 0xFB map to U+0E00 plus the byte less 0xA0, so 0xDF gives
    // U+0E3F. The rows for 0xDB, 0xDE, 0xFC and 0xFF land in the Private Use Area.
    const struct {
        uint8_t byte;
        char16_t ch;
    } cases[] = {
        {0x41, u'A'},     {0x80, 0x20AC},   {0x85, 0x2026},   {0x91, 0x2018},   {0x92, 0x2019},
        {0x93, 0x201C},   {0x94, 0x201D},   {0x95, 0x2022},   {0x96, 0x2013},   {0x97, 0x2014},
        {0xA0, 0x00A0},   {0xA1, 0x0E01},   {0xDA, 0x0E3A},   {0xDF, 0x0E3F},   {0xE0, 0x0E40},
        {0xFB, 0x0E5B},   {0x81, 0x0081},   {0xDB, 0xF8C1},   {0xDE, 0xF8C4},   {0xFC, 0xF8C5},
        {0xFF, 0xF8C8},
    };
    for (const auto& c : cases) EXPECT_EQ(os::Cp874ToUnicode(c.byte), c.ch) << int(c.byte);
    EXPECT_EQ(os::Cp874ToUtf8("\xA1\xD2\xC3"), "การ");
}

TEST(Cp874, CharactersOutsideTheCodePageAreFlagged) {
    const struct {
        std::string utf8;
        std::string expected;
    } cases[] = {
        {"a中b", "a?b"},
        {"\xC0\xAF", "?"},                   // overlong '/': never a separator
        {"\xC0\x80", "?"},                   // overlong NUL
        {"\xE0\xB8\x81", "\xA1"},            // ก
        {"\xE0\xB8", "?"},                   // cut short
        {"\xF0\x9F\x98\x80", "?"},           // outside the BMP
        {"\x80x", "?x"},                     // stray continuation byte
        {"\xC2\x80", "?"},                   // U+0080: byte 0x80 is the euro sign
    };
    for (const auto& c : cases) {
        bool lossless = true;
        EXPECT_EQ(os::Utf8ToCp874(c.utf8, &lossless), c.expected) << c.utf8;
        // The expected flag is read off the '?' in the expected text, so a case whose input holds
        // a real question mark would not fit this table.
        EXPECT_EQ(lossless, c.expected.find('?') == std::string::npos) << c.utf8;
    }
    bool lossless = true;
    // The emoji takes two UTF-16 units but yields a single '?'.
    EXPECT_EQ(os::Utf16ToCp874(u"x\U0001F600y", &lossless), "x?y");
    EXPECT_FALSE(lossless);
    // A lone high surrogate is one bad unit; the character after it survives.
    EXPECT_EQ(os::Utf16ToCp874(std::u16string{u'\xD83D', u'A'}), "?A");
}

} // namespace
