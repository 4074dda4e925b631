// The reserved-word table and its lookups. The lexer asks for every word of every statement, so
// the lookup hashes the word once (folding the letter case as it goes) into an open-addressed
// table of codes worked out by the compiler, and compares at most a few candidates. The binary
// search over the alphabetical order of the codes stays as the reference the hashed lookup is
// tested against. All tables are constant data.
#include "engine/sql/text/KVXConst.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace {

constexpr std::array<std::string_view, kKVXReservedWordCount> kReservedWords = {
    "ABSOLUTE", "ACTION", "ADD", "ALL", "ALLOCATE", "ALTER", "AND", "ANY", "ARE", "AS", "ASC",
    "ASSERTION", "AT", "AUTHORIZATION", "AVG", "BEGIN", "BETWEEN", "BIT", "BIT_LENGTH", "BOTH",
    "BY", "CASCADE", "CASCADED", "CASE", "CAST", "CATALOG", "CHAR", "CHARACTER", "CHAR_LENGTH",
    "CHARACTER_LENGTH", "CHECK", "CLOSE", "COALESCE", "COLLATE", "COLLATION", "COLUMN", "COMMIT",
    "CONNECT", "CONNECTION", "CONSTRAINT", "CONSTRAINTS", "CONTINUE", "CONVERT", "CORRESPONDING",
    "COUNT", "CREATE", "CROSS", "CURRENT", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
    "CURRENT_USER", "CURSOR", "DATE", "DAY", "DEALLOCATE", "DEC", "DECIMAL", "DECLARE", "DEFAULT",
    "DEFERRABLE", "DEFERRED", "DELETE", "DESC", "DESCRIBE", "DESCRIPTOR", "DIAGNOSTICS",
    "DISCONNECT", "DISTINCT", "DOMAIN", "DOUBLE", "DROP", "ELSE", "END", "END-EXEC", "ESCAPE",
    "EXCEPT", "EXCEPTION", "EXEC", "EXECUTE", "EXISTS", "EXTERNAL", "EXTRACT", "FALSE", "FETCH",
    "FIRST", "FLOAT", "FOR", "FOREIGN", "FOUND", "FROM", "FULL", "GET", "GLOBAL", "GO", "GOTO",
    "GRANT", "GROUP", "HAVING", "HOUR", "IDENTITY", "IMMEDIATE", "IN", "INDICATOR", "INITIALLY",
    "INNER", "INPUT", "INSENSITIVE", "INSERT", "INT", "INTEGER", "INTERSECT", "INTERVAL", "INTO",
    "IS", "ISOLATION", "JOIN", "KEY", "LANGUAGE", "LAST", "LEADING", "LEFT", "LEVEL", "LIKE",
    "LOCAL", "LOWER", "MATCH", "MAX", "MEMORY", "MIN", "MINUS", "MINUTE", "MODULE", "MONTH",
    "NAMES", "NATIONAL", "NATURAL", "NCHAR", "NEXT", "NO", "NOT", "NULL", "NULLIF", "NUMERIC",
    "OCTET_LENGTH", "OF", "ON", "ONLY", "OPEN", "OPTION", "OR", "ORDER", "OUTER", "OUTPUT",
    "OVERLAPS", "PAD", "PARTIAL", "POSITION", "PRECISION", "PREPARE", "PRESERVE", "PRIMARY",
    "PRIOR", "PRIVILEGES", "PROCEDURE", "PUBLIC", "READ", "REAL", "REFERENCES", "RELATIVE",
    "RESTRICT", "REVOKE", "RIGHT", "ROLLBACK", "ROWS", "SCHEMA", "SCROLL", "SECOND", "SECTION",
    "SELECT", "SESSION", "SESSION_USER", "SET", "SIZE", "SMALLINT", "SOME", "SPACE", "SQL",
    "SQLCODE", "SQLERROR", "SQLSTATE", "SUBSTRING", "SUM", "SYSTEM_USER", "TABLE", "TEMPORARY",
    "THEN", "TIME", "TIMESTAMP", "TIMEZONE_HOUR", "TIMEZONE_MINUTE", "TO", "TOP", "TRAILING",
    "TRANSACTION", "TRANSLATE", "TRANSLATION", "TRIM", "TRUE", "UNION", "UNIQUE", "UNKNOWN",
    "UPDATE", "UPPER", "USAGE", "USER", "USING", "VALUE", "VALUES", "VARCHAR", "VARYING", "VIEW",
    "WHEN", "WHENEVER", "WHERE", "WITH", "WORK", "WRITE", "YEAR", "ZONE", "PASSWORD",
    "BLOBBLOCKSIZE", "BLOBCOMPRESSIONMODE", "BLOBCOMPRESSIONALGORITHM", "LASTAUTOINC", "MODIFY",
    "NEW", "INDEX", "NOCASE", "LTRIM", "RTRIM", "POS", "LENGTH", "SYSDATE", "NOW", "TODATE",
    "TOSTRING", "AUTOINDEXES", "NOAUTOINDEXES", "INCREMENT", "LASTVALUE", "MAXVALUE", "MINVALUE",
    "CYCLED", "NOMAXVALUE", "NOMINVALUE", "NOCYCLED", "INITIALVALUE", "RENAME", "START", "FLUSH",
    "AUTOINC", "MIMETOBIN", "ROWNUM", "IF", "TRUNCATE", "ABS", "ACOS", "ASIN", "ATAN", "CEIL",
    "COS", "EXP", "FLOOR", "LOG", "POWER", "RAND", "ROUND", "SIGN", "SIN", "SQR", "SQRT",
};

// Codes ordered by their words (byte order), for the lookup; worked out by the compiler.
constexpr std::array<KVXKeywordCode, kKVXReservedWordCount> kCodesByWord = [] {
    std::array<KVXKeywordCode, kKVXReservedWordCount> a{};
    for (int32_t i = 0; i < kKVXReservedWordCount; ++i) a[static_cast<size_t>(i)] = static_cast<KVXKeywordCode>(i);
    std::sort(a.begin(), a.end(), [](KVXKeywordCode x, KVXKeywordCode y) { return kReservedWords[x] < kReservedWords[y]; });
    return a;
}();

// The longest reserved word; a longer word needs no lookup.
constexpr size_t kLongestWord = [] {
    size_t n = 0;
    for (std::string_view w : kReservedWords) n = std::max(n, w.size());
    return n;
}();

constexpr char UpperAscii(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }

// FNV-1a over the bytes of the upper-case word.
constexpr uint32_t kHashBasis = 2166136261u;
constexpr uint32_t kHashPrime = 16777619u;
constexpr uint32_t HashStep(uint32_t hash, char ch) {
    return (hash ^ static_cast<uint8_t>(ch)) * kHashPrime;
}

// Slots of the hashed table: a power of two, under a third full, so that a probe seldom goes on.
constexpr size_t kSlotCount = 1024;
static_assert(kSlotCount >= 3 * kKVXReservedWordCount);
constexpr KVXKeywordCode kEmptySlot = 0xFFFF;

// Each word's code sits at its hash's slot or at the first free slot after it (wrapping).
constexpr std::array<KVXKeywordCode, kSlotCount> kSlots = [] {
    std::array<KVXKeywordCode, kSlotCount> slots{};
    for (auto& slot : slots) slot = kEmptySlot;
    for (int32_t code = 0; code < kKVXReservedWordCount; ++code) {
        uint32_t hash = kHashBasis;
        for (char ch : kReservedWords[static_cast<size_t>(code)]) hash = HashStep(hash, ch);
        size_t at = hash & (kSlotCount - 1);
        while (slots[at] != kEmptySlot) at = (at + 1) & (kSlotCount - 1);
        slots[at] = static_cast<KVXKeywordCode>(code);
    }
    return slots;
}();

} // namespace

std::string_view KVXReservedWord(KVXKeywordCode code) {
    return code < kKVXReservedWordCount ? kReservedWords[code] : std::string_view();
}

KVXKeywordCode KVXReservedWordCode(std::string_view word) {
    const size_t size = word.size();
    if (size == 0 || size > kLongestWord) return kwNone;
    char upper[kLongestWord];
    uint32_t hash = kHashBasis;
    for (size_t i = 0; i < size; ++i) {
        upper[i] = UpperAscii(word[i]);
        hash = HashStep(hash, upper[i]);
    }
    for (size_t at = hash & (kSlotCount - 1);; at = (at + 1) & (kSlotCount - 1)) {
        const KVXKeywordCode code = kSlots[at];
        if (code == kEmptySlot) return kwNone;
        const std::string_view candidate = kReservedWords[code];
        if (candidate.size() == size && std::memcmp(candidate.data(), upper, size) == 0) return code;
    }
}

KVXKeywordCode KVXReservedWordCodeBySearch(std::string_view word) {
    if (word.empty() || word.size() > kLongestWord) return kwNone;
    char upper[kLongestWord];
    for (size_t i = 0; i < word.size(); ++i) upper[i] = UpperAscii(word[i]);
    std::string_view key(upper, word.size());
    const auto& codes = kCodesByWord;
    auto it = std::lower_bound(codes.begin(), codes.end(), key,
                               [](KVXKeywordCode code, std::string_view k) { return kReservedWords[code] < k; });
    if (it != codes.end() && kReservedWords[*it] == key) return *it;
    return kwNone;
}
