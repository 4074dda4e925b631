/*
 * Converts between code page 874 bytes and UTF-16 or UTF-8 text around one 256-entry table that is
 * built at compile time. Towards Unicode each byte is a plain index into the table; the way back
 * computes ASCII and Thai characters and searches the table for the rest. The text converters
 * apply these steps one character at a time, and those towards the code page write '?' for a
 * character without a byte and clear the caller's flag.
 */
#include "platform/os/Cp874.h"

#include <array>

namespace os {

namespace {

// The order of the steps matters: 0x80 to 0x9F are first filled with their own values, then the
// defined bytes among them are overwritten. The two Thai runs are straight offsets, so 0xDA gives
// 0x0E01 + 0x39 = U+0E3A. All 256 entries must stay distinct, or the search in UnicodeToCp874
// would not return the byte a character came from.
constexpr std::array<char16_t, 256> MakeTable() {
    std::array<char16_t, 256> t{};
    for (int i = 0; i < 0x80; ++i) t[i] = static_cast<char16_t>(i);
    for (int i = 0x80; i < 0xA0; ++i) t[i] = static_cast<char16_t>(i); // undefined: C1 controls
    t[0x80] = 0x20AC;
    t[0x85] = 0x2026;
    const char16_t quotes[] = {0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014};
    for (int i = 0; i < 7; ++i) t[0x91 + i] = quotes[i];
    t[0xA0] = 0x00A0;
    for (int i = 0xA1; i <= 0xDA; ++i) t[i] = static_cast<char16_t>(0x0E01 + (i - 0xA1));
    for (int i = 0xDF; i <= 0xFB; ++i) t[i] = static_cast<char16_t>(0x0E3F + (i - 0xDF));
    const int undefinedHigh[] = {0xDB, 0xDC, 0xDD, 0xDE, 0xFC, 0xFD, 0xFE, 0xFF};
    for (int i = 0; i < 8; ++i) t[undefinedHigh[i]] = static_cast<char16_t>(0xF8C1 + i);
    return t;
}

constexpr std::array<char16_t, 256> kToUnicode = MakeTable();

// Decodes one UTF-8 sequence; malformed input yields U+FFFD (which has no byte).
char32_t NextUtf8(std::string_view s, size_t& i) {
    // At least one byte is consumed on each call, which is what ends the loop in Utf8ToCp874.
    auto b = static_cast<uint8_t>(s[i++]);
    if (b < 0x80) return b;
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
    if (extra < 0) return 0xFFFD;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // continuation bytes.
    char32_t ch = b & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        // The byte that breaks a sequence is left unread and starts the next character: E0 B8 41
        // yields U+FFFD and then 'A'.
        if (i >= s.size() || (static_cast<uint8_t>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
        ch = (ch << 6) | (static_cast<uint8_t>(s[i++]) & 0x3F);
    }
    // An overlong form ("C0 AF" for '/', "C0 80" for NUL) is malformed: accepting it would let a
    // name smuggle a separator or a terminator past a check made on the UTF-8 text.
    constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (ch < kSmallest[extra]) return 0xFFFD;
    return ch;
}

// Three bytes are enough because the characters come from the char16_t table. U+0E01 becomes E0 B8
// 81.
void AppendUtf8(std::string& out, char32_t ch) {
    if (ch < 0x80) {
        out += static_cast<char>(ch);
    } else if (ch < 0x800) {
        out += static_cast<char>(0xC0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    }
}

} // namespace

char16_t Cp874ToUnicode(uint8_t byte) { return kToUnicode[byte]; }

bool UnicodeToCp874(char32_t ch, uint8_t& byte) {
    if (ch < 0x80) {
        byte = static_cast<uint8_t>(ch);
        return true;
    }
    if (ch >= 0x0E01 && ch <= 0x0E3A) {
        byte = static_cast<uint8_t>(0xA1 + (ch - 0x0E01));
        return true;
    }
    if (ch >= 0x0E3F && ch <= 0x0E5B) {
        byte = static_cast<uint8_t>(0xDF + (ch - 0x0E3F));
        return true;
    }
    // Finds the euro sign, quotes, dashes, C1 controls, no-break blank and private-use characters.
    // U+FFFD is not in the table, so malformed input ends up at false, with byte left unset.
    for (int i = 0x80; i < 0x100; ++i) {
        if (kToUnicode[i] == ch) {
            byte = static_cast<uint8_t>(i);
            return true;
        }
    }
    return false;
}

std::u16string Cp874ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char c : text) out += kToUnicode[static_cast<uint8_t>(c)];
    return out;
}

std::string Cp874ToUtf8(std::string_view text) {
    std::string out;
    // Three bytes is the longest form AppendUtf8 writes, so the text fits without growing.
    out.reserve(text.size() * 3);
    for (char c : text) AppendUtf8(out, kToUnicode[static_cast<uint8_t>(c)]);
    return out;
}

std::string Utf16ToCp874(std::u16string_view text, bool* lossless) {
    std::string out;
    out.reserve(text.size());
    // Set before the loop, so an empty text counts as lossless; a null pointer means the caller
    // does not ask.
    if (lossless) *lossless = true;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t ch = text[i];
        // A surrogate pair is one character outside the code page; a lone surrogate is malformed.
        // Only a following low surrogate belongs to the pair: any other unit is read on its own.
        if (ch >= 0xD800 && ch <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            ++i;
        uint8_t b;
        // Runs after the skip above, so a whole pair gives one '?' and a lone surrogate also gives
        // one.
        if (ch >= 0xD800 && ch <= 0xDFFF) ch = 0xFFFD;
        if (UnicodeToCp874(ch, b)) {
            out += static_cast<char>(b);
        } else {
            out += '?';
            if (lossless) *lossless = false;
        }
    }
    return out;
}

std::string Utf8ToCp874(std::string_view text, bool* lossless) {
    std::string out;
    out.reserve(text.size());
    if (lossless) *lossless = true;
    size_t i = 0;
    while (i < text.size()) {
        char32_t ch = NextUtf8(text, i);
        uint8_t b;
        if (UnicodeToCp874(ch, b)) {
            out += static_cast<char>(b);
        } else {
            out += '?';
            if (lossless) *lossless = false;
        }
    }
    return out;
}

} // namespace os
