#include "platform/os/Collation.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

namespace os {

namespace {

// Weights of one character of code page 874. A primary of 0 with a secondary of 0 marks an
// ignorable character; a primary of 0 with a secondary marks a tie-breaking sign.
struct Weight {
    uint32_t primary = 0;
    uint8_t secondary = 0;
    uint8_t tertiary = 0;
    uint8_t flags = 0;
};

enum : uint8_t { kPrevowel = 1, kConsonant = 2, kEllipsis = 4, kUpper = 8, kNikhahit = 16, kSaraAa = 32 };

// Level values.
constexpr uint8_t kCommonSecondary = 1;
constexpr uint8_t kCommonTertiary = 1;
constexpr uint8_t kVariantTertiary = 2; // no-break blank, Thai digit, the dots of an ellipsis
constexpr uint8_t kUpperTertiary = 3;
// Characters outside code page 874 sort after all of its characters, by code point.
constexpr uint32_t kForeignBase = 0x10000;

// Base characters in ascending order; two bytes in one entry share their primary weight.
struct Group {
    uint8_t first;
    uint8_t second; // 0: none
};

constexpr Group kPrimaryOrder[] = {
    // tab, line feed, vertical tab, form feed, carriage return
    {0x09, 0}, {0x0A, 0}, {0x0B, 0}, {0x0C, 0}, {0x0D, 0},
    // blank and no-break blank
    {' ', 0xA0},
    // punctuation: _ - en dash, em dash , ; : ! ? .
    {'_', 0}, {'-', 0}, {0x96, 0}, {0x97, 0}, {',', 0}, {';', 0}, {':', 0}, {'!', 0}, {'?', 0},
    {'.', 0},
    // quotes and brackets
    {'\'', 0}, {0x91, 0}, {0x92, 0}, {'"', 0}, {0x93, 0}, {0x94, 0}, {'(', 0}, {')', 0},
    {'[', 0}, {']', 0}, {'{', 0}, {'}', 0},
    // other punctuation: @ * / \ & # % bullet, Thai fongman, angkhankhu, khomut
    {'@', 0}, {'*', 0}, {'/', 0}, {'\\', 0}, {'&', 0}, {'#', 0}, {'%', 0}, {0x95, 0},
    {0xEF, 0}, {0xFA, 0}, {0xFB, 0},
    // symbols: ` ^ + < = > | ~ and Thai maiyamok
    {'`', 0}, {'^', 0}, {'+', 0}, {'<', 0}, {'=', 0}, {'>', 0}, {'|', 0}, {'~', 0}, {0xE6, 0},
    // currency: dollar, baht, euro
    {'$', 0}, {0xDF, 0}, {0x80, 0},
    // digits, each with its Thai twin
    {'0', 0xF0}, {'1', 0xF1}, {'2', 0xF2}, {'3', 0xF3}, {'4', 0xF4},
    {'5', 0xF5}, {'6', 0xF6}, {'7', 0xF7}, {'8', 0xF8}, {'9', 0xF9},
    // Latin letters (case is a level-3 difference)
    {'a', 'A'}, {'b', 'B'}, {'c', 'C'}, {'d', 'D'}, {'e', 'E'}, {'f', 'F'}, {'g', 'G'},
    {'h', 'H'}, {'i', 'I'}, {'j', 'J'}, {'k', 'K'}, {'l', 'L'}, {'m', 'M'}, {'n', 'N'},
    {'o', 'O'}, {'p', 'P'}, {'q', 'Q'}, {'r', 'R'}, {'s', 'S'}, {'t', 'T'}, {'u', 'U'},
    {'v', 'V'}, {'w', 'W'}, {'x', 'X'}, {'y', 'Y'}, {'z', 'Z'},
};

// Thai consonants ko kai .. ho nokhuk (U+0E01-U+0E2E), paiyannoi, the vowels sara a .. phinthu
// (U+0E2F-U+0E3A), then the leading vowels and lakkhangyao (U+0E40-U+0E45), in code order.
constexpr uint8_t kThaiFirst = 0xA1, kThaiLast = 0xDA;
constexpr uint8_t kThaiSecondFirst = 0xE0, kThaiSecondLast = 0xE5;
constexpr uint8_t kConsonantFirst = 0xA1, kConsonantLast = 0xCE;
constexpr uint8_t kPrevowelFirst = 0xE0, kPrevowelLast = 0xE4;

// Signs that only break ties, in ascending order: yamakkan, maitaikhu, mai ek, mai tho, mai tri,
// mai chattawa, thanthakhat, nikhahit.
constexpr uint8_t kMarkOrder[] = {0xEE, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED};

// Bytes that Windows leaves undefined and that decode to private-use characters.
constexpr uint8_t kPrivateBytes[] = {0xDB, 0xDC, 0xDD, 0xDE, 0xFC, 0xFD, 0xFE, 0xFF};

constexpr std::array<Weight, 256> MakeWeights() {
    std::array<Weight, 256> w{};
    uint32_t rank = 0;
    for (const Group& g : kPrimaryOrder) {
        ++rank;
        w[g.first] = Weight{rank, kCommonSecondary, kCommonTertiary, 0};
        if (g.second != 0) w[g.second] = Weight{rank, kCommonSecondary, kVariantTertiary, 0};
    }
    for (int c = 'A'; c <= 'Z'; ++c) {
        w[c].tertiary = kUpperTertiary;
        w[c].flags = kUpper;
    }
    for (int b = kThaiFirst; b <= kThaiLast; ++b) w[b] = Weight{++rank, kCommonSecondary, kCommonTertiary, 0};
    for (int b = kThaiSecondFirst; b <= kThaiSecondLast; ++b)
        w[b] = Weight{++rank, kCommonSecondary, kCommonTertiary, 0};
    for (int b = kConsonantFirst; b <= kConsonantLast; ++b) w[b].flags = kConsonant;
    for (int b = kPrevowelFirst; b <= kPrevowelLast; ++b) w[b].flags = kPrevowel;
    uint8_t secondary = kCommonSecondary;
    for (uint8_t b : kMarkOrder) w[b] = Weight{0, ++secondary, kCommonTertiary, 0};
    const uint32_t privateCodes[] = {0xF8C1, 0xF8C2, 0xF8C3, 0xF8C4, 0xF8C5, 0xF8C6, 0xF8C7, 0xF8C8};
    for (int i = 0; i < 8; ++i)
        w[kPrivateBytes[i]] = Weight{kForeignBase + privateCodes[i], kCommonSecondary, kCommonTertiary, 0};
    // Nikhahit followed by sara aa is sara am, written in two characters.
    w[0xED].flags = kNikhahit;
    w[0xD2].flags = kSaraAa;
    // The ellipsis stands for three full stops that differ from them at level 3.
    w[0x85] = Weight{w['.'].primary, kCommonSecondary, kVariantTertiary, kEllipsis};
    return w;
}

constexpr std::array<Weight, 256> kWeights = MakeWeights();
constexpr uint8_t kSaraAm = 0xD3;
constexpr uint8_t kPairsWithNext = kPrevowel | kNikhahit;

// One collation element.
struct Element {
    uint32_t primary;
    uint8_t secondary;
    uint8_t tertiary;
};

Element ToElement(const Weight& w) { return Element{w.primary, w.secondary, w.tertiary}; }

// The number of equal leading bytes of two byte strings of at least n bytes.
size_t EqualBytes(const char* a, const char* b, size_t n) {
    size_t p = 0;
    for (uint64_t x, y; p + 8 <= n; p += 8) { // eight bytes at a time: keys share long prefixes
        std::memcpy(&x, a + p, 8);
        std::memcpy(&y, b + p, 8);
        if (x != y) {
            // The first byte that differs is the lowest set byte of the difference when the
            // first byte is the least significant one.
            if constexpr (std::endian::native == std::endian::little)
                return p + static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
            break;
        }
    }
    while (p < n && a[p] == b[p]) ++p;
    return p;
}

// Characters of a byte string.
struct ByteText {
    std::string_view s;
    size_t size() const { return s.size(); }
    // The weights of the character at i and the number of units it takes.
    const Weight& At(size_t i, Weight&, size_t& len) const {
        len = 1;
        return kWeights[static_cast<uint8_t>(s[i])];
    }
    bool SplitsAfter(size_t i) const { // may the character at i pair with the next one?
        return (kWeights[static_cast<uint8_t>(s[i])].flags & kPairsWithNext) != 0;
    }
    size_t EqualUnits(const ByteText& o, size_t n) const { return EqualBytes(s.data(), o.s.data(), n); }
    ByteText Head(size_t n) const { return ByteText{s.substr(0, n)}; }
};

// The byte of code page 874 of a UTF-16 unit; false for characters outside it (C1 controls
// report the ignorable byte 0x81).
bool WideToByte(char16_t c, uint8_t& b) {
    if (c < 0x80) {
        b = static_cast<uint8_t>(c);
        return true;
    }
    if (c >= 0x0E01 && c <= 0x0E3A) {
        b = static_cast<uint8_t>(0xA1 + (c - 0x0E01));
        return true;
    }
    if (c >= 0x0E3F && c <= 0x0E5B) {
        b = static_cast<uint8_t>(0xDF + (c - 0x0E3F));
        return true;
    }
    if (c <= 0x9F) {
        b = 0x81; // a C1 control: ignored
        return true;
    }
    switch (c) {
    case 0x00A0: b = 0xA0; return true;
    case 0x20AC: b = 0x80; return true;
    case 0x2026: b = 0x85; return true;
    case 0x2018: b = 0x91; return true;
    case 0x2019: b = 0x92; return true;
    case 0x201C: b = 0x93; return true;
    case 0x201D: b = 0x94; return true;
    case 0x2022: b = 0x95; return true;
    case 0x2013: b = 0x96; return true;
    case 0x2014: b = 0x97; return true;
    default: return false;
    }
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// UTF-16 code units from aligned memory or, bytewise, from little-endian bytes anywhere.
struct AlignedUnits {
    const char16_t* p;
    char16_t operator[](size_t i) const { return p[i]; }
};
struct ByteUnits {
    const uint8_t* p;
    char16_t operator[](size_t i) const { return static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8)); }
};

template <class Units> struct WideText {
    Units s;
    size_t n;
    size_t size() const { return n; }
    const Weight& At(size_t i, Weight& scratch, size_t& len) const {
        len = 1;
        char16_t c = s[i];
        uint8_t b;
        if (WideToByte(c, b)) return kWeights[b];
        uint32_t code = c;
        if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(s[i + 1])) {
            code = 0x10000 + ((static_cast<uint32_t>(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            len = 2;
        }
        scratch = Weight{kForeignBase + code, kCommonSecondary, kCommonTertiary, 0};
        return scratch;
    }
    bool SplitsAfter(size_t i) const {
        char16_t c = s[i];
        if (IsHighSurrogate(c)) return true;
        uint8_t b;
        return WideToByte(c, b) && (kWeights[b].flags & kPairsWithNext) != 0;
    }
    size_t EqualUnits(const WideText& o, size_t m) const {
        size_t p = 0;
        while (p < m && s[p] == o.s[p]) ++p;
        return p;
    }
    WideText Head(size_t m) const { return WideText{s, m < n ? m : n}; }
};

// Walks the collation elements of a text: a leading vowel before a consonant yields the
// consonant's element first; nikhahit and sara aa together yield the element of sara am; an
// ellipsis yields three.
template <class Text> class ElementIterator {
public:
    ElementIterator(const Text& text, size_t start) : text_(text), pos_(start) {}

    bool Next(Element& e) {
        if (pending_ > 0) {
            e = queue_[--pending_];
            return true;
        }
        if (pos_ >= text_.size()) return false;
        Weight scratchA, scratchB;
        size_t lenA = 0, lenB = 0;
        const Weight& a = text_.At(pos_, scratchA, lenA);
        if ((a.flags & (kPrevowel | kNikhahit)) && pos_ + lenA < text_.size()) {
            const Weight& b = text_.At(pos_ + lenA, scratchB, lenB);
            if ((a.flags & kPrevowel) && (b.flags & kConsonant)) {
                e = ToElement(b);
                queue_[0] = ToElement(a);
                pending_ = 1;
                pos_ += lenA + lenB;
                return true;
            }
            if ((a.flags & kNikhahit) && (b.flags & kSaraAa)) {
                e = ToElement(kWeights[kSaraAm]);
                pos_ += lenA + lenB;
                return true;
            }
        }
        pos_ += lenA;
        e = ToElement(a);
        if (a.flags & kEllipsis) {
            queue_[0] = queue_[1] = e;
            pending_ = 2;
        }
        return true;
    }

private:
    const Text& text_;
    size_t pos_;
    Element queue_[2]{};
    int pending_ = 0;
};

// The next non-zero weight of the level, or 0 at the end of the text.
template <int Level, class Text> uint32_t NextWeight(ElementIterator<Text>& it, bool ignoreCase) {
    Element e;
    while (it.Next(e)) {
        uint32_t w;
        if constexpr (Level == 1) {
            w = e.primary;
        } else if constexpr (Level == 2) {
            w = e.secondary;
        } else {
            w = e.tertiary;
            if (ignoreCase && w == kUpperTertiary) w = kCommonTertiary;
        }
        if (w != 0) return w;
    }
    return 0;
}

template <int Level, class Text> int CompareLevel(const Text& a, const Text& b, size_t start, bool ignoreCase) {
    ElementIterator<Text> ia(a, start), ib(b, start);
    for (;;) {
        uint32_t wa = NextWeight<Level>(ia, ignoreCase);
        uint32_t wb = NextWeight<Level>(ib, ignoreCase);
        if (wa != wb) return wa < wb ? -1 : 1;
        if (wa == 0) return 0;
    }
}

template <class Text> int CompareTexts(const Text& a, const Text& b, bool ignoreCase) {
    // An equal prefix weighs the same on both sides: start after it, at a character boundary
    // that does not part a leading vowel from its consonant.
    size_t n = a.size() < b.size() ? a.size() : b.size();
    size_t p = a.EqualUnits(b, n);
    if (p == a.size() && p == b.size()) return 0;
    while (p > 0 && a.SplitsAfter(p - 1)) --p;
    if (int r = CompareLevel<1>(a, b, p, ignoreCase)) return r;
    if (int r = CompareLevel<2>(a, b, p, ignoreCase)) return r;
    return CompareLevel<3>(a, b, p, ignoreCase);
}

// The part of a text whose elements are those the whole text starts with: all of a complete
// text, and an incomplete one without a last character that could pair with the next.
template <class Text> inline Text StableHead(const Text& t, bool complete) {
    size_t n = t.size();
    if (!complete && n > 0 && t.SplitsAfter(n - 1)) --n;
    return t.Head(n);
}

// Whether the unit at i stands alone for one element with a base weight and the common mark
// weight (see kSimple below).
template <class Text> bool SimpleAt(const Text& t, size_t i, uint32_t& primary);

template <class Text>
bool PartOrder(const Text& a, bool aComplete, const Text& b, bool bComplete, bool ignoreCase, int& order,
               bool skipEqualPrefix) {
    if (aComplete && bComplete) {
        order = CompareTexts(a, b, ignoreCase);
        return true;
    }
    // The base weights of each stable head are the first base weights of its whole text, so the
    // first difference among them is the first difference of the whole texts.
    const Text ha = StableHead(a, aComplete), hb = StableHead(b, bComplete);
    size_t p = 0;
    if (skipEqualPrefix) {
        // Equal leading units give equal elements on both sides: start after them, at a
        // character boundary that does not part a pair (as CompareTexts does).
        const size_t n = ha.size() < hb.size() ? ha.size() : hb.size();
        p = ha.EqualUnits(hb, n);
        while (p > 0 && ha.SplitsAfter(p - 1)) --p;
        // Two different simple units there: their base weights are the first that can differ.
        uint32_t pa, pb;
        if (p < n && SimpleAt(ha, p, pa) && SimpleAt(hb, p, pb) && pa != pb) {
            order = pa < pb ? -1 : 1;
            return true;
        }
    }
    ElementIterator<Text> ia(ha, p), ib(hb, p);
    for (;;) {
        const uint32_t wa = NextWeight<1>(ia, ignoreCase);
        const uint32_t wb = NextWeight<1>(ib, ignoreCase);
        if (wa != 0 && wb != 0) {
            if (wa == wb) continue;
            order = wa < wb ? -1 : 1;
            return true;
        }
        // A complete text whose base weights end while the other's go on sorts first.
        if (wa == 0 && wb != 0 && aComplete) {
            order = -1;
            return true;
        }
        if (wb == 0 && wa != 0 && bComplete) {
            order = 1;
            return true;
        }
        return false;
    }
}

// Bytes that stand alone for one element with a base weight and the common mark weight: no
// leading vowel or nikhahit (they pair with the next character), no ellipsis (three elements),
// no mark and no ignorable control. Consonants and sara aa are among them: they only pair with
// a character before them, which is then not one of these.
constexpr std::array<bool, 256> MakeSimple() {
    std::array<bool, 256> simple{};
    for (int b = 0; b < 256; ++b) {
        const Weight& w = kWeights[b];
        simple[b] = w.primary != 0 && w.secondary == kCommonSecondary &&
                    (w.flags & (kPrevowel | kNikhahit | kEllipsis)) == 0;
    }
    return simple;
}

constexpr std::array<bool, 256> kSimple = MakeSimple();

template <> bool SimpleAt(const ByteText& t, size_t i, uint32_t& primary) {
    const uint8_t c = static_cast<uint8_t>(t.s[i]);
    primary = kWeights[c].primary;
    return kSimple[c];
}

template <class Units> bool SimpleAtWide(const WideText<Units>& t, size_t i, uint32_t& primary) {
    // Only units of code page 874 (a foreign unit may be half of a surrogate pair).
    uint8_t c;
    if (!WideToByte(t.s[i], c) || !kSimple[c]) return false;
    primary = kWeights[c].primary;
    return true;
}
template <> bool SimpleAt(const WideText<ByteUnits>& t, size_t i, uint32_t& primary) {
    return SimpleAtWide(t, i, primary);
}

// The order of two byte texts from p on (p not inside a pair), walked position for position
// while the elements of both stay aligned at every level: a position holding the same byte on
// both sides gives the same elements (a leading vowel or nikhahit only when the next byte is the
// same too, so that it pairs alike), and a position holding two simple bytes gives one element
// each, with common marks. The first such pair with different base weights decides; when the
// base weights and marks all tie, the first position whose variant weights differ decides.
// Returns false when the walk meets anything else before the order is known; the walk over the
// elements decides then.
bool QuickCompare(std::string_view a, std::string_view b, size_t p, bool ignoreCase, int& order) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    int variant = 0;
    for (size_t i = p; i < n; ++i) {
        const uint8_t ca = static_cast<uint8_t>(a[i]), cb = static_cast<uint8_t>(b[i]);
        if (ca == cb) {
            if ((kWeights[ca].flags & kPairsWithNext) == 0) continue;
            if (i + 1 < n && a[i + 1] == b[i + 1]) continue;
            return false;
        }
        if (!kSimple[ca] || !kSimple[cb]) return false;
        const Weight& wa = kWeights[ca];
        const Weight& wb = kWeights[cb];
        if (wa.primary != wb.primary) {
            order = wa.primary < wb.primary ? -1 : 1;
            return true;
        }
        if (variant == 0 && wa.tertiary != wb.tertiary) {
            uint8_t ta = wa.tertiary, tb = wb.tertiary;
            if (ignoreCase) {
                if (ta == kUpperTertiary) ta = kCommonTertiary;
                if (tb == kUpperTertiary) tb = kCommonTertiary;
            }
            if (ta != tb) variant = ta < tb ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        order = variant;
        return true;
    }
    // The longer text goes on: it sorts last when its next character has a base weight. Only
    // an ignorable control or a mark (no base weight) leaves the order to the later levels.
    const uint8_t next = static_cast<uint8_t>(a.size() > n ? a[n] : b[n]);
    if (kWeights[next].primary == 0) return false;
    order = a.size() > n ? 1 : -1;
    return true;
}

// For each plain byte, the first plain byte whose base and variant weights are its own: two
// plain bytes stand for the same element exactly when their representatives are the same byte.
// In the case-insensitive table upper case weighs as lower case at the variant level, as
// NextWeight<3> has it. Bytes that are not plain map to themselves and are never compared
// through the table.
constexpr std::array<uint8_t, 256> MakeRepresentatives(bool ignoreCase) {
    std::array<uint8_t, 256> r{};
    auto variant = [ignoreCase](uint8_t t) { return ignoreCase && t == kUpperTertiary ? kCommonTertiary : t; };
    for (int b = 0; b < 256; ++b) {
        r[b] = static_cast<uint8_t>(b);
        if (!kSimple[b]) continue;
        for (int c = 0; c < b; ++c)
            if (kSimple[c] && kWeights[c].primary == kWeights[b].primary &&
                variant(kWeights[c].tertiary) == variant(kWeights[b].tertiary)) {
                r[b] = static_cast<uint8_t>(c);
                break;
            }
    }
    return r;
}

constexpr std::array<uint8_t, 256> kRepresentative[2] = {MakeRepresentatives(false), MakeRepresentatives(true)};

// Whether every byte of the text is plain.
bool PlainText(std::string_view s) {
    for (char c : s)
        if (!kSimple[static_cast<uint8_t>(c)]) return false;
    return true;
}

} // namespace

bool CollatePartOrder(std::string_view a, bool aComplete, std::string_view b, bool bComplete, bool ignoreCase,
                      int& order) {
    if (aComplete && bComplete) {
        order = CollateCompare(a, b, ignoreCase);
        return true;
    }
    return PartOrder(ByteText{a}, aComplete, ByteText{b}, bComplete, ignoreCase, order, true);
}

bool CollatePartOrderUtf16LE(const uint8_t* a, size_t aUnits, bool aComplete, const uint8_t* b, size_t bUnits,
                             bool bComplete, bool ignoreCase, int& order) {
    using Text = WideText<ByteUnits>;
    return PartOrder(Text{{a}, aUnits}, aComplete, Text{{b}, bUnits}, bComplete, ignoreCase, order, true);
}

int CollateCompare(std::string_view a, std::string_view b, bool ignoreCase) {
    // An equal prefix weighs the same on both sides: start after it, at a character boundary
    // that does not part a leading vowel from its consonant (as the element walk does).
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    size_t p = EqualBytes(a.data(), b.data(), n);
    if (p == a.size() && p == b.size()) return 0;
    while (p > 0 && (kWeights[static_cast<uint8_t>(a[p - 1])].flags & kPairsWithNext) != 0) --p;
    int order;
    if (QuickCompare(a, b, p, ignoreCase, order)) return order;
    return CompareTexts(ByteText{a}, ByteText{b}, ignoreCase);
}

namespace detail {

namespace {
constexpr std::array<uint32_t, 256> MakePlainBase() {
    std::array<uint32_t, 256> base{};
    for (int b = 0; b < 256; ++b) base[b] = kSimple[b] ? kWeights[b].primary : 0;
    return base;
}
constexpr std::array<bool, 256> MakePairsWithNextByte() {
    std::array<bool, 256> pairs{};
    for (int b = 0; b < 256; ++b) pairs[b] = (kWeights[b].flags & kPairsWithNext) != 0;
    return pairs;
}
// A plain byte has a base weight above 0 (see MakeSimple): 0 marks every other byte.
static_assert([] {
    for (int b = 0; b < 256; ++b)
        if (kSimple[b] && kWeights[b].primary == 0) return false;
    return true;
}());
} // namespace

constinit const std::array<uint32_t, 256> kPlainBase = MakePlainBase();
constinit const std::array<bool, 256> kPairsWithNextByte = MakePairsWithNextByte();

bool CollateEqualUnlikeBytes(std::string_view a, std::string_view b, bool ignoreCase) {
    // A text of plain bytes has one element per byte, each with a base weight and the common
    // mark weight: two such texts of different lengths differ at the base level, and two of
    // one length are equal exactly when their bytes stand for the same elements, position by
    // position. A byte that is not plain may pair, expand or be ignored: the full comparison.
    const size_t n = a.size();
    if (n == b.size()) {
        size_t p = n > 16 ? EqualBytes(a.data(), b.data(), n) : 0;
        while (p < n && a[p] == b[p]) ++p;
        if (p == n) return true;
        // One pass: whether both texts are plain (the bytes before p are the same in both) and
        // whether the rest differs in an element.
        const std::array<uint8_t, 256>& same = kRepresentative[ignoreCase ? 1 : 0];
        bool plain = true;
        for (size_t i = 0; i < p; ++i) plain &= kSimple[static_cast<uint8_t>(a[i])];
        bool differ = false;
        for (; p < n; ++p) {
            const uint8_t x = static_cast<uint8_t>(a[p]), y = static_cast<uint8_t>(b[p]);
            plain &= kSimple[x] & kSimple[y];
            differ |= same[x] != same[y];
        }
        if (!plain) return CollateCompare(a, b, ignoreCase) == 0;
        return !differ;
    }
    if (PlainText(a) && PlainText(b)) return false;
    return CollateCompare(a, b, ignoreCase) == 0;
}

} // namespace detail

namespace detail {
int CollateCompareByElements(std::string_view a, std::string_view b, bool ignoreCase) {
    return CompareTexts(ByteText{a}, ByteText{b}, ignoreCase);
}

bool CollatePartOrderByElements(std::string_view a, bool aComplete, std::string_view b, bool bComplete,
                                bool ignoreCase, int& order) {
    return PartOrder(ByteText{a}, aComplete, ByteText{b}, bComplete, ignoreCase, order, false);
}

bool CollatePartOrderUtf16LEByElements(const uint8_t* a, size_t aUnits, bool aComplete, const uint8_t* b,
                                       size_t bUnits, bool bComplete, bool ignoreCase, int& order) {
    using Text = WideText<ByteUnits>;
    return PartOrder(Text{{a}, aUnits}, aComplete, Text{{b}, bUnits}, bComplete, ignoreCase, order, false);
}
} // namespace detail

int CollateCompare(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
    using Text = WideText<AlignedUnits>;
    return CompareTexts(Text{{a.data()}, a.size()}, Text{{b.data()}, b.size()}, ignoreCase);
}

int CollateCompareUtf16LE(const uint8_t* a, size_t aUnits, const uint8_t* b, size_t bUnits, bool ignoreCase) {
    using Text = WideText<ByteUnits>;
    return CompareTexts(Text{{a}, aUnits}, Text{{b}, bUnits}, ignoreCase);
}

bool CollateCharEqual(uint8_t a, uint8_t b, bool ignoreCase) {
    if (a == b) return true;
    char ca = static_cast<char>(a), cb = static_cast<char>(b);
    return CollateCompare(std::string_view(&ca, 1), std::string_view(&cb, 1), ignoreCase) == 0;
}

bool CollateCharEqual(char16_t a, char16_t b, bool ignoreCase) {
    if (a == b) return true;
    return CollateCompare(std::u16string_view(&a, 1), std::u16string_view(&b, 1), ignoreCase) == 0;
}

} // namespace os
