// The hashed reserved-word lookup against the binary search it replaced: every reserved word in
// several letter cases, and words that are none (near misses, Thai text, punctuation, empty,
// overlong) give the same code through both.
#include "engine/sql/text/KVXConst.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Lower(std::string_view word) {
    std::string s(word);
    for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return s;
}

std::string Mixed(std::string_view word) {
    std::string s(word);
    for (size_t i = 0; i < s.size(); i += 2)
        if (s[i] >= 'A' && s[i] <= 'Z') s[i] = static_cast<char>(s[i] - 'A' + 'a');
    return s;
}

TEST(KVXReservedWordLookup, EveryWordInEveryCaseGivesItsCode) {
    for (int32_t code = 0; code < kKVXReservedWordCount; ++code) {
        const std::string_view word = KVXReservedWord(static_cast<KVXKeywordCode>(code));
        ASSERT_FALSE(word.empty());
        for (const std::string& spelling : {std::string(word), Lower(word), Mixed(word)}) {
            EXPECT_EQ(KVXReservedWordCode(spelling), code) << spelling;
            EXPECT_EQ(KVXReservedWordCodeBySearch(spelling), code) << spelling;
        }
    }
}

TEST(KVXReservedWordLookup, NonWordsGiveWhatTheSearchGives) {
    std::vector<std::string> words = {
        "", " ", "SELECTS", "SELEC", "ELECT", "SELECT ", " SELECT", "SEL ECT", "END_EXEC", "END-EXEC",
        "end-exec", "CURRENT_DATES", "CHAR_", "_CHAR", "A", "Z", "ZZZZ", "sqrt2", "SQRT\t", "SQ",
        "BLOBCOMPRESSIONALGORITHMS", "BLOBCOMPRESSIONALGORITH", std::string(300, 'A'), std::string(1, '\0'),
        std::string("SELECT\0", 7), "\xC3\xA9", "S\xC3\x89LECT", "ขาย", "สินค้า", "SELECTขาย", "รายการ",
        "ÿ", "\xFF\xFE", "@@", "[SELECT]", "`FROM`", "\"WHERE\"", "1", "123", "NULL1", "NUL", "NULLS",
        "ı", "ſelect", "İN", "ＳＥＬＥＣＴ",
    };
    // Every reserved word cut short, run on and with its last letter changed.
    for (int32_t code = 0; code < kKVXReservedWordCount; ++code) {
        const std::string word(KVXReservedWord(static_cast<KVXKeywordCode>(code)));
        words.push_back(word.substr(0, word.size() - 1));
        words.push_back(word + "S");
        words.push_back(word + "_");
        std::string changed = word;
        changed.back() = changed.back() == 'Q' ? 'X' : 'Q';
        words.push_back(changed);
        words.push_back("X" + word);
    }
    for (const std::string& word : words)
        EXPECT_EQ(KVXReservedWordCode(word), KVXReservedWordCodeBySearch(word)) << word;
    // The search's answers themselves for a few: the reference is not wrong in the same way.
    EXPECT_EQ(KVXReservedWordCodeBySearch("SELECTS"), kwNone);
    EXPECT_EQ(KVXReservedWordCodeBySearch(""), kwNone);
    EXPECT_EQ(KVXReservedWordCodeBySearch("ขาย"), kwNone);
    EXPECT_EQ(KVXReservedWordCodeBySearch("end-exec"), kwEND_EXEC);
    EXPECT_EQ(KVXReservedWordCode("sElEcT"), kwSELECT);
}

} // namespace
