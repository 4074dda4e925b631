// Text encodings of byte data: plain copy, hexadecimal (upper and lower case), Base64 (RFC 2045
// alphabet), uuencode and xxencode, and the registry that finds a format by its id.
//
// Every decoder here takes text from outside (the SQL function MIMETOBIN passes string literals
// straight to the Base64 decoder), so each one sizes its output from what it actually decodes
// and never reads past its input.
#include "engine/storage/crypto/KVXCipher.h"

#include "platform/os/Format.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// The first 16 characters are the digits in value order; indexes 16 and 17 are the marks on which
// Decode starts afresh. The remaining characters are there for AcceptsText, which checks against
// the whole string.
constexpr std::string_view kHexAlphabet = "0123456789ABCDEFX$ abcdefhHx()[]{},;:-_/\\*+\"'\t\n\r";
constexpr std::string_view kHexLAlphabet = "0123456789abcdefX$ ABCDEFhHx()[]{},;:-_/\\*+\"'\t\n\r";
// The "=" stands at index 64, right behind the values, so a search limit of 64 leaves it out and
// 65 takes it in. Decode relies on both.
constexpr std::string_view kMime64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= $()[]{},;:-_\\*\"'\t\n\r";
// Zero is written as "`". The space stands behind the 64 values and so counts as a separator.
constexpr std::string_view kUUAlphabet =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_ \t\n\r";
constexpr std::string_view kXXAlphabet =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz \"()[]'\t\n\r";
// Guards the lengths, since the code addresses these strings by position: a character lost or
// added among the values would shift those after it.
static_assert(kHexAlphabet.size() == 48 && kHexLAlphabet.size() == 48 && kMime64Alphabet.size() == 85 &&
              kUUAlphabet.size() == 68 && kXXAlphabet.size() == 74);

// A full line of 45 bytes makes 15 groups, or 60 characters, and its count still fits into one
// 6-bit character.
constexpr int32_t kUULineBytes = 45;

// A negative length means that text ends at its first NUL; a positive one is taken as given, so
// embedded NULs stay part of the data. Null or zero length gives an empty view.
std::string_view Counted(const char* text, int32_t length) {
    if (!text || length == 0) return {};
    if (length < 0) return std::string_view(text);
    return std::string_view(text, static_cast<size_t>(length));
}

bool AllIn(std::string_view text, std::string_view alphabet) {
    return std::all_of(text.begin(), text.end(), [&](char c) { return alphabet.find(c) != std::string_view::npos; });
}

// The position of c among the 64 value characters of a 6-bit alphabet, or -1.
int32_t ValueOf(char c, std::string_view alphabet) { return AlphabetIndex(c, alphabet, 64); }

// The pointers are borrowed: a registered format must outlive its use, also because
// FindStringFormat hands the pointer out after releasing the lock.
struct FormatRegistry {
    std::mutex lock;
    std::vector<const TStringFormat*> formats;
};

// Created on first use, so it works even when called during static initialization elsewhere.
// call_once makes other threads wait until the built-in formats are in, which is why the fill
// itself takes no lock.
FormatRegistry& Registry() {
    static FormatRegistry registry;
    static std::once_flag once;
    std::call_once(once, [] {
        registry.formats = {&TStringFormat::Instance(),       &TStringFormat_HEX::Instance(),
                            &TStringFormat_HEXL::Instance(),  &TStringFormat_MIME64::Instance(),
                            &TStringFormat_UU::Instance(),    &TStringFormat_XX::Instance()};
    });
    return registry;
}

} // namespace

// Searches only the first n characters, so the same string can serve as value table and as list of
// accepted characters. A negative n counts as 0 and an n beyond the table as its size.
int32_t AlphabetIndex(char character, std::string_view table, int32_t n) {
    const auto limit = std::min(table.size(), static_cast<size_t>(std::max(n, 0)));
    const auto p = table.substr(0, limit).find(character);
    return p == std::string_view::npos ? -1 : static_cast<int32_t>(p);
}

// ---------------------------------------------------------------------------------------------
// TStringFormat

std::string TStringFormat::TextToBytes(const char* text, int32_t length) const {
    // Decodes without calling Accepts; DecodeFromFormat makes that check first. Empty input never
    // reaches Decode.
    const auto view = Counted(text, length);
    return view.empty() ? std::string() : Decode(view);
}

std::string TStringFormat::BytesToText(const char* bytes, int32_t length) const {
    const auto view = Counted(bytes, length);
    return view.empty() ? std::string() : Encode(view);
}

// Only decoding restricts its input; for encoding, any bytes pass.
bool TStringFormat::Accepts(const char* input, int32_t length, bool decoding) const {
    return !decoding || AcceptsText(Counted(input, length));
}

const TStringFormat& TStringFormat::Instance() {
    static const TStringFormat instance;
    return instance;
}

// ---------------------------------------------------------------------------------------------
// Hexadecimal

const TStringFormat_HEX& TStringFormat_HEX::Instance() {
    static const TStringFormat_HEX instance;
    return instance;
}

const TStringFormat_HEXL& TStringFormat_HEXL::Instance() {
    static const TStringFormat_HEXL instance;
    return instance;
}

std::string_view TStringFormat_HEX::Alphabet() const { return kHexAlphabet; }
std::string_view TStringFormat_HEXL::Alphabet() const { return kHexLAlphabet; }

std::string TStringFormat_HEX::Encode(std::string_view bytes) const {
    // The digits come from Alphabet(), so the case of the letters follows the alphabet it returns.
    const std::string_view digits = Alphabet().substr(0, 16);
    std::string text(bytes.size() * 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        text[2 * i] = digits[b >> 4];
        text[2 * i + 1] = digits[b & 0xF];
    }
    return text;
}

// Pairs up digits of either case and skips other characters. In "0x1F" the leading 0 is held as a
// high digit, the "x" discards it, and 1F gives the byte 31. An unpaired last digit is dropped, so
// "ABC" gives the single byte 0xAB.
std::string TStringFormat_HEX::Decode(std::string_view text) const {
    std::string bytes;
    bytes.reserve(text.size() / 2);
    bool restarted = false;  // only the first "X" or "$" starts afresh
    int high = -1;
    for (char c : text) {
        const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        // The limit of 18 covers the digits plus "X" and "$". Lower case was folded before, so the
        // upper-case table serves both alphabets.
        const int32_t index = AlphabetIndex(upper, kHexAlphabet, 18);
        if (index < 0) continue;
        if (index >= 16) {
            if (!restarted) {
                restarted = true;
                bytes.clear();
                // The pending digit must go together with the bytes, or the 0 of "0x" would pair
                // with the first real digit.
                high = -1;
            }
            continue;
        }
        if (high < 0) {
            high = index;
        } else {
            bytes.push_back(static_cast<char>(high << 4 | index));
            high = -1;
        }
    }
    return bytes;
}

bool TStringFormat_HEX::AcceptsText(std::string_view text) const { return AllIn(text, Alphabet()); }

// ---------------------------------------------------------------------------------------------
// Base64

const TStringFormat_MIME64& TStringFormat_MIME64::Instance() {
    static const TStringFormat_MIME64 instance;
    return instance;
}

std::string_view TStringFormat_MIME64::Alphabet() const { return kMime64Alphabet; }

std::string TStringFormat_MIME64::Encode(std::string_view bytes) const {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    // The last group may have n = 1 or 2 bytes; missing ones count as zero. n bytes need n + 1
    // characters and "=" fills the rest: "A" becomes "QQ==".
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        for (size_t j = 0; j < 3; ++j)
            group = group << 8 | (j < n ? static_cast<uint8_t>(bytes[i + j]) : 0u);
        for (size_t j = 0; j < 4; ++j)
            text.push_back(j <= n ? kMime64Alphabet[(group >> (18 - 6 * j)) & 0x3F] : '=');
    }
    return text;
}

std::string TStringFormat_MIME64::Decode(std::string_view text) const {
    // Keep the 64 value characters and "=", complete the last group with "=", then decode each
    // group of four into three bytes less one per "=" in the group. The output is sized by the
    // groups, so a "=" anywhere in the text can only shorten it.
    std::string kept;
    // The extra 3 leaves room for the "=" that may be added to complete the last group.
    kept.reserve(text.size() + 3);
    for (char c : text)
        if (AlphabetIndex(c, kMime64Alphabet, 65) >= 0) kept.push_back(c);
    while (kept.size() % 4 != 0) kept.push_back('=');
    std::string bytes;
    bytes.reserve(kept.size() / 4 * 3);
    // "QUI=" has one pad and gives the two bytes "AB"; a lone "Q" was completed to "Q===" and
    // gives none.
    for (size_t i = 0; i < kept.size(); i += 4) {
        uint32_t group = 0;
        int pads = 0;
        for (size_t j = 0; j < 4; ++j) {
            const int32_t v = AlphabetIndex(kept[i + j], kMime64Alphabet, 64);
            if (v < 0) ++pads;
            group = group << 6 | static_cast<uint32_t>(v < 0 ? 0 : v);
        }
        // The count is signed on purpose: a group of "====" makes it -1 and the loop does not run,
        // where an unsigned type would wrap round.
        for (int j = 0; j < 3 - pads; ++j) bytes.push_back(static_cast<char>(group >> (16 - 8 * j)));
    }
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// uuencode and xxencode

const TStringFormat_UU& TStringFormat_UU::Instance() {
    static const TStringFormat_UU instance;
    return instance;
}

const TStringFormat_XX& TStringFormat_XX::Instance() {
    static const TStringFormat_XX instance;
    return instance;
}

std::string_view TStringFormat_UU::Alphabet() const { return kUUAlphabet; }
std::string_view TStringFormat_XX::Alphabet() const { return kXXAlphabet; }

// Each line is a count character followed by groups of four, with no line break between lines.
// "Cat" becomes "#0V%T": "#" is 3, then 16, 54, 5 and 52. The last group is filled with zero
// bytes, and the count tells the decoder how many are real.
std::string TStringFormat_UU::Encode(std::string_view bytes) const {
    const std::string_view alphabet = Alphabet();
    std::string text;
    // 61 characters per line, one for the count and 60 for the data; the added line covers a
    // partial last one.
    text.reserve((bytes.size() / kUULineBytes + 1) * (1 + kUULineBytes / 3 * 4));
    for (size_t at = 0; at < bytes.size(); at += kUULineBytes) {
        const size_t line = std::min<size_t>(kUULineBytes, bytes.size() - at);
        text.push_back(alphabet[line]);
        for (size_t i = 0; i < line; i += 3) {
            uint32_t group = 0;
            for (size_t j = 0; j < 3; ++j)
                group = group << 8 | (i + j < line ? static_cast<uint8_t>(bytes[at + i + j]) : 0u);
            for (int j = 0; j < 4; ++j) text.push_back(alphabet[(group >> (18 - 6 * j)) & 0x3F]);
        }
    }
    return text;
}

// Reads a count, then as many groups as it calls for, until the text ends. The count alone marks
// where a line stops, so breaks are optional and may even fall inside a group.
std::string TStringFormat_UU::Decode(std::string_view text) const {
    const std::string_view alphabet = Alphabet();
    auto refuse = [this]() -> EStringFormat {
        return EStringFormat(os::Format("Input is not an valid %s Format.", {DisplayName()}));
    };
    std::string bytes;
    size_t pos = 0;
    while (pos < text.size()) {
        // Line breaks and other separators between lines are passed over.
        if (ValueOf(text[pos], alphabet) < 0 && alphabet.find(text[pos], 64) != std::string_view::npos) {
            ++pos;
            continue;
        }
        // Values 46 to 63 are valid characters but not valid counts. A character outside the
        // alphabet yields -1 and is refused here as well.
        const int32_t count = ValueOf(text[pos++], alphabet);
        if (count < 0 || count > kUULineBytes) throw refuse();
        int32_t need = count;
        while (need > 0) {
            uint32_t group = 0;
            for (int j = 0; j < 4; ++j) {
                int32_t v = -1;
                // Skips whatever is not a value character, testing pos before each read. v stays
                // negative only if the text ran out first.
                while (pos < text.size() && (v = ValueOf(text[pos++], alphabet)) < 0) {
                }
                if (v < 0) throw refuse();  // the text ends inside a group
                group = group << 6 | static_cast<uint32_t>(v);
            }
            // A group is always read in full, but only the bytes still needed are stored: for a
            // count of 4 the second group gives one byte and its two filler bytes are dropped.
            for (int j = 0; j < 3 && need > 0; ++j, --need) bytes.push_back(static_cast<char>(group >> (16 - 8 * j)));
        }
    }
    return bytes;
}

// Follows the line structure of Decode without producing bytes. A value character is a count when
// remaining is 0 and data otherwise; separators are passed over in both states.
bool TStringFormat_UU::AcceptsText(std::string_view text) const {
    const std::string_view alphabet = Alphabet();
    int32_t remaining = 0;  // value characters the current line still needs
    for (char c : text) {
        const int32_t v = ValueOf(c, alphabet);
        if (v < 0) {
            if (alphabet.find(c, 64) == std::string_view::npos) return false;
            continue;
        }
        if (remaining > 0) {
            --remaining;
        } else {
            if (v > kUULineBytes) return false;
            // Rounds the byte count up to whole groups: 4 bytes need 2 groups, so 8 characters. A
            // count of 0 needs none, and the next value character is again a count.
            remaining = 4 * ((v + 2) / 3);
        }
    }
    // Anything left over means the text broke off within a line, which Decode would refuse by
    // raising.
    return remaining == 0;
}

// ---------------------------------------------------------------------------------------------
// Registry

const TStringFormat* FindStringFormat(int32_t formatId) {
    // -1 stands for the default and is replaced before the search, so a format could not be found
    // under that id; RegisterTextFormats skips such formats. An unknown id gives null.
    if (formatId == -1) formatId = DefaultTextFormatId;
    auto& r = Registry();
    std::lock_guard guard(r.lock);
    for (const TStringFormat* f : r.formats)
        if (f->FormatId() == formatId) return f;
    return nullptr;
}

// The last registration of an id wins and takes the place of the earlier one, built-in formats
// included, so an id occurs only once in the list.
void RegisterTextFormats(std::initializer_list<const TStringFormat*> formats) {
    auto& r = Registry();
    std::lock_guard guard(r.lock);
    for (const TStringFormat* f : formats) {
        if (!f || f->FormatId() == -1) continue;
        auto same = std::find_if(r.formats.begin(), r.formats.end(),
                                 [f](const TStringFormat* g) { return g->FormatId() == f->FormatId(); });
        if (same != r.formats.end())
            *same = f;
        else
            r.formats.push_back(f);
    }
}

namespace {

// Turns the null of FindStringFormat into an EStringFormat, so that callers can use the result
// unchecked.
const TStringFormat& FormatOrRaise(int32_t formatId) {
    const TStringFormat* f = FindStringFormat(formatId);
    if (!f) throw EStringFormat(os::Format("String Format \"%d\" not exists.", {formatId}));
    return *f;
}

} // namespace

// Format 0 returns an empty string without a lookup, as does empty input, so an unknown id raises
// only when there is something to encode.
std::string EncodeToFormat(const char* bytes, int32_t length, int32_t formatId) {
    const auto view = Counted(bytes, length);
    if (view.empty() || formatId == 0) return {};
    const TStringFormat& f = FormatOrRaise(formatId);
    if (!f.Accepts(view.data(), static_cast<int32_t>(view.size()), false))
        throw EStringFormat(os::Format("Input can not be convert to %s Format.", {f.DisplayName()}));
    return f.BytesToText(view);
}

// Checks the whole text with Accepts before decoding it. This makes decoding stricter than
// TextToBytes alone: Base64 Decode would skip a foreign character, whereas here it raises.
std::string DecodeFromFormat(const char* text, int32_t length, int32_t formatId) {
    const auto view = Counted(text, length);
    if (view.empty() || formatId == 0) return {};
    const TStringFormat& f = FormatOrRaise(formatId);
    if (!f.Accepts(view.data(), static_cast<int32_t>(view.size()), true))
        throw EStringFormat(os::Format("Input is not an valid %s Format.", {f.DisplayName()}));
    return f.TextToBytes(view);
}
