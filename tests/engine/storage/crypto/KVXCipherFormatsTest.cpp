// Text encodings of byte data: Base64 (RFC 2045 alphabet), hexadecimal, uuencode and xxencode,
// the format registry, and garbage fed to every decoder.
#include "engine/storage/crypto/KVXCipher.h"

#include "CryptoTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace cryptotest;

namespace {

// Apart from the plain TStringFormat, each entry has to derive from TStringFormat_HEX or
// TStringFormat_UU, because the garbage test downcasts to one of these two to get at the alphabet.
const TStringFormat* AllFormats[] = {&TStringFormat::Instance(),      &TStringFormat_HEX::Instance(),
                                     &TStringFormat_HEXL::Instance(), &TStringFormat_MIME64::Instance(),
                                     &TStringFormat_UU::Instance(),   &TStringFormat_XX::Instance()};

// Catches EStringFormat alone, so an exception of another type escapes and fails the test. The
// fixed text for "nothing thrown" makes a missing refusal show up as a plain string mismatch.
std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EStringFormat& e) {
        return e.what();
    }
    return "(no exception)";
}

} // namespace

TEST(Base64, EncodesAsTheRfc) {
    const auto& b64 = TStringFormat_MIME64::Instance();
    // The prefixes of "foobar" leave 0, 1 and 2 bytes over after the groups of three: one byte
    // over ends in "==", two end in "=".
    const std::pair<const char*, const char*> cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, coded] : cases) {
        EXPECT_EQ(b64.BytesToText(plain), coded);
        EXPECT_EQ(b64.TextToBytes(coded), plain);
    }
    // FB FF BF splits into the six-bit values 62, 63, 62, 63, so both non-alphanumeric digits are
    // covered.
    EXPECT_EQ(b64.BytesToText(std::string("\xFB\xFF\xBF", 3)), "+/+/");
    EXPECT_EQ(b64.FormatId(), 4196);
    EXPECT_EQ(b64.DisplayName(), "MIME Base 64");
}

TEST(Base64, DecodingIsLenientAboutPaddingAndSeparators) {
    const auto& b64 = TStringFormat_MIME64::Instance();
    EXPECT_EQ(b64.TextToBytes("Zg"), "f");
    EXPECT_EQ(b64.TextToBytes("Zm8"), "fo");
    EXPECT_EQ(b64.TextToBytes("Zm9v\r\nYmFy\n"), "foobar");
    EXPECT_EQ(b64.TextToBytes(" Zm9v YmFy !#"), "foobar");
    // A single character carries six bits, too few for a byte.
    EXPECT_EQ(b64.TextToBytes("Z"), "");
    // A "=" inside the text shortens only its own group; the output never exceeds its groups.
    EXPECT_EQ(b64.TextToBytes("QQ==QUJD"), "AABC");
    EXPECT_EQ(b64.TextToBytes("A==="), "");
    EXPECT_EQ(b64.TextToBytes("===="), "");
    // Two "=" cost the group two of its three bytes. Just the size is pinned, not the value of the
    // byte that remains.
    EXPECT_EQ(b64.TextToBytes("=A=A").size(), 1u);
    // The checked path refuses characters outside the alphabet.
    EXPECT_EQ(DecodeFromFormat(" Zm9v\r\n", 4196), "foo");
    // TextToBytes skipped the same "!" above; the check against the alphabet belongs to
    // DecodeFromFormat.
    EXPECT_EQ(MessageOf([] { DecodeFromFormat("Zm9v!", 4196); }), "Input is not an valid MIME Base 64 Format.");
}

TEST(Hexadecimal, PrefixesCaseAndOddDigits) {
    const auto& hex = TStringFormat_HEX::Instance();
    const auto& hexl = TStringFormat_HEXL::Instance();
    // The "0" before the "x" must not count as a digit: "0x1F" would otherwise pair up as 01 with
    // F left over and decode to 01 instead of 1F.
    for (const char* text : {"0x1F", "$1f", "1F", "0X1f", "1f"}) {
        EXPECT_EQ(hex.TextToBytes(text), "\x1F") << text;
        EXPECT_EQ(hexl.TextToBytes(text), "\x1F") << text;
    }
    // The pair 1F makes a byte and the unpaired 2 is dropped.
    EXPECT_EQ(hex.TextToBytes("1F2"), "\x1F");
    EXPECT_EQ(hex.TextToBytes("12X34"), "\x34");          // the first marker starts afresh
    EXPECT_EQ(hex.TextToBytes("X12X34"), "\x12\x34");     // a later one is ignored
    EXPECT_EQ(hex.TextToBytes("de ad-be:ef"), "\xDE\xAD\xBE\xEF");
    EXPECT_EQ(hex.BytesToText("\xAB\x01"), "AB01");
    EXPECT_EQ(hexl.BytesToText("\xAB\x01"), "ab01");
    // Brackets, commas, blanks and the prefix marker pass the check along with the digits.
    EXPECT_TRUE(hex.Accepts("(0x1f, 2A)", -1, true));
    EXPECT_FALSE(hex.Accepts("1G", -1, true));
    EXPECT_FALSE(hexl.Accepts("1g", 2, true));
    // With false as the last argument the characters are not checked, so even letters beyond F
    // pass.
    EXPECT_TRUE(hex.Accepts("anything", -1, false));
}

TEST(UUCoding, LinesOfFortyFiveBytes) {
    const auto& uu = TStringFormat_UU::Instance();
    const std::string data(46, 'x');
    const std::string text = uu.BytesToText(data);
    // A full line is its count character plus 45 / 3 * 4 = 60 digits. The 46th byte needs a line
    // of its own, with a count and one padded group of four.
    ASSERT_EQ(text.size(), 1u + 60u + 1u + 4u);
    // The count is written as the character 32 + n: 32 + 45 = 77 is 'M' and 32 + 1 = 33 is '!'.
    EXPECT_EQ(text[0], 'M');   // 45
    EXPECT_EQ(text[61], '!');  // 1
    EXPECT_EQ(uu.TextToBytes(text), data);
    // "Cat" is 43 61 74, in six-bit values 16, 54, 5, 52. Adding 32 gives "0V%T", and the count 3
    // gives "#". The XX form below looks up the same five values in its own alphabet.
    EXPECT_EQ(uu.BytesToText("Cat"), "#0V%T");
    EXPECT_EQ(TStringFormat_XX::Instance().BytesToText("Cat"), "1Eq3o");
    EXPECT_TRUE(uu.Accepts(text.data(), static_cast<int32_t>(text.size()), true));
    // One character less cuts the last group short, which the check has to notice from the
    // announced count.
    EXPECT_FALSE(uu.Accepts(text.data(), static_cast<int32_t>(text.size()) - 1, true));
    // Line breaks between lines are separators.
    const std::string broken = text.substr(0, 61) + "\r\n" + text.substr(61) + "\n";
    EXPECT_TRUE(uu.Accepts(broken.data(), static_cast<int32_t>(broken.size()), true));
    EXPECT_EQ(uu.TextToBytes(broken), data);
}

TEST(UUCoding, MalformedTextIsRefused) {
    const auto& uu = TStringFormat_UU::Instance();
    // "N" announces 46 bytes, one more than a line holds.
    EXPECT_EQ(MessageOf([&] { uu.TextToBytes("N0V%T"); }), "Input is not an valid UU Coding Format.");
    // A line that ends inside a group of four.
    EXPECT_EQ(MessageOf([&] { uu.TextToBytes("#0V%"); }), "Input is not an valid UU Coding Format.");
    // "1" announces three bytes and so four digits, but two follow.
    EXPECT_EQ(MessageOf([] { TStringFormat_XX::Instance().TextToBytes("1Eq"); }), "Input is not an valid XX Coding Format.");
    // "#0V%T" alone is a complete line, so the refusal is owed to the "~" behind it, which is no
    // UU digit.
    EXPECT_EQ(MessageOf([] { DecodeFromFormat("#0V%T~", 21845); }), "Input is not an valid UU Coding Format.");
}

TEST(TextFormats, EveryFormatRoundTripsRandomBytes) {
    std::mt19937 rng(21);
    for (const TStringFormat* f : AllFormats) {
        // The lengths cover every remainder modulo 3 and both sides of the line limits at 45 and
        // 90 bytes; 300 makes six full lines and one of 30.
        for (size_t n : {0u, 1u, 2u, 3u, 44u, 45u, 46u, 90u, 91u, 300u}) {
            const auto bytes = RandomBytes(rng, n);
            const std::string in(bytes.begin(), bytes.end());
            const std::string text = f->BytesToText(in);
            EXPECT_EQ(f->TextToBytes(text), in) << f->DisplayName() << " " << n;
            // The plain format has to pass the direct round trip alone. The others must also
            // accept their own output, the one for empty input included, and survive the lookup by
            // id.
            if (f != &TStringFormat::Instance()) {
                EXPECT_TRUE(f->Accepts(text.data(), static_cast<int32_t>(text.size()), true)) << f->DisplayName();
                EXPECT_EQ(DecodeFromFormat(EncodeToFormat(in, f->FormatId()), f->FormatId()), in);
            }
        }
    }
}

TEST(TextFormats, RegistryAndEntryPoints) {
    EXPECT_EQ(FindStringFormat(-1), &TStringFormat_MIME64::Instance());
    EXPECT_EQ(FindStringFormat(16), &TStringFormat_HEX::Instance());
    EXPECT_EQ(FindStringFormat(1016), &TStringFormat_HEXL::Instance());
    EXPECT_EQ(FindStringFormat(21845), &TStringFormat_UU::Instance());
    EXPECT_EQ(FindStringFormat(22616), &TStringFormat_XX::Instance());
    EXPECT_EQ(FindStringFormat(1), &TStringFormat::Instance());
    // An unknown id yields a null pointer here; EncodeToFormat and DecodeFromFormat turn the same
    // case into an exception.
    EXPECT_EQ(FindStringFormat(5), nullptr);

    EXPECT_EQ(EncodeToFormat("foo", 0), "");
    EXPECT_EQ(EncodeToFormat("foo", -1), "Zm9v");
    // Empty input gives an empty result even though no format 77 exists; the same id is refused
    // below once there is data.
    EXPECT_EQ(EncodeToFormat("", 77), "");
    EXPECT_EQ(EncodeToFormat("abc", -1, 16), "616263");  // length counted to the terminator
    EXPECT_EQ(MessageOf([] { EncodeToFormat("foo", 77); }), "String Format \"77\" not exists.");
    EXPECT_EQ(MessageOf([] { DecodeFromFormat("foo", 77); }), "String Format \"77\" not exists.");
    EXPECT_EQ(TStringFormat_MIME64::Instance().TextToBytes(nullptr, 5), "");

    // "=" stands behind the 64 digits at index 64, so the length passed in decides whether the
    // padding sign is found.
    EXPECT_EQ(AlphabetIndex('=', TStringFormat_MIME64::Instance().Alphabet(), 65), 64);
    EXPECT_EQ(AlphabetIndex('=', TStringFormat_MIME64::Instance().Alphabet(), 64), -1);

    // A registered class replaces the one with its id in place.
    struct Shouting : TStringFormat_HEX {
        int32_t FormatId() const override { return 16; }
        std::string DisplayName() const override { return "HEX!"; }
    };
    // The registry hands back this very address, so the object must live as long as it is
    // registered.
    static const Shouting shouting;
    // The null entry in the list is passed over.
    RegisterTextFormats({&shouting, nullptr});
    EXPECT_EQ(FindStringFormat(16), &shouting);
    // The registry is shared by the whole process. Without putting the original back, later
    // lookups of id 16, such as the one at the top of this test, would find the replacement.
    RegisterTextFormats({&TStringFormat_HEX::Instance()});
    EXPECT_EQ(FindStringFormat(16), &TStringFormat_HEX::Instance());
}

// Random garbage into every decoder, checked and unchecked: refusals are EStringFormat, nothing
// reads or writes outside its buffers (the sanitizer build watches), and outputs stay bounded.
TEST(TextFormats, GarbageIntoEveryDecoder) {
    std::mt19937 rng(1234);
    for (const TStringFormat* f : AllFormats) {
        for (int trial = 0; trial < 1500; ++trial) {
            // Up to 159 characters, enough for more than two full UU lines of 61.
            const size_t n = rng() % 160;
            std::string text(n, '\0');
            // Even trials draw from the format's alphabet and odd ones use raw bytes; the plain
            // format gets raw bytes in both.
            const bool fromAlphabet = trial % 2 == 0;
            for (auto& c : text) {
                if (fromAlphabet && f != &TStringFormat::Instance()) {
                    // Mostly characters the format knows, to reach deep into its decoder.
                    const auto* hexLike = dynamic_cast<const TStringFormat_HEX*>(f);
                    // What is not a hexadecimal format is taken for a TStringFormat_UU, MIME Base
                    // 64 included.
                    const std::string_view alphabet =
                        hexLike ? hexLike->Alphabet() : static_cast<const TStringFormat_UU*>(f)->Alphabet();
                    c = alphabet[rng() % alphabet.size()];
                } else {
                    c = static_cast<char>(rng());
                }
            }
            // Heap copies of exactly n bytes, so that any over-read is caught.
            std::unique_ptr<char[]> exact(new char[n ? n : 1]);
            // For n = 0 one character is allocated and nothing is copied, so the decoders get a
            // valid pointer with length 0.
            std::memcpy(exact.get(), text.data(), n);
            try {
                const std::string bytes = f->TextToBytes(exact.get(), static_cast<int32_t>(n));
                // No decoder may return more bytes than it was given characters.
                EXPECT_LE(bytes.size(), n) << f->DisplayName();
            } catch (const EStringFormat&) {
            }
            // A separate try block, so that a refusal by the unchecked decoder does not skip the
            // checked one.
            try {
                (void)DecodeFromFormat(exact.get(), static_cast<int32_t>(n), f->FormatId());
            } catch (const EStringFormat&) {
            }
            (void)f->Accepts(exact.get(), static_cast<int32_t>(n), true);
        }
    }
}
