// A variant read as a 32-bit integer: integers at and inside the range's ends as they are, other
// kinds converted (half to even, booleans as -1 and 0, texts read as numbers), unsigned 32-bit
// values keeping their bits, and values out of range, nulls and texts that are no number refused.
#include "platform/fw/Variant.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using fw::Variant;

TEST(VariantIntegerTest, ReadsWhatFitsAndRefusesTheRest) {
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    struct Case {
        std::string what;
        Variant value;
        int32_t expected;
    };
    const std::vector<Case> fits = {
        {"zero", Variant(0), 0},
        {"minus one", Variant(-1), -1},
        {"lowest", Variant::FromInteger(kMin), kMin},
        {"highest", Variant::FromInteger(kMax), kMax},
        {"int64 inside", Variant::FromInt64(kMax), kMax},
        {"unsigned past the top", Variant(4294967295u), -1},
        {"double half to even", Variant(2.5), 2},
        {"double above half", Variant(-3.7), -4},
        {"true", Variant(true), -1},
        {"text", Variant(std::string("123")), 123},
        {"text with a fraction", Variant(std::string("12.5")), 12},
        {"empty", Variant(), 0},
    };
    for (const Case& c : fits) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.value.AsInteger(), c.expected);
    }
    const std::vector<Case> refused = {
        {"int64 above", Variant::FromInt64(int64_t{kMax} + 1), 0},
        {"int64 below", Variant::FromInt64(int64_t{kMin} - 1), 0},
        {"null", Variant::Null(), 0},
        {"text that is no number", Variant(std::string("abc")), 0},
        {"double far out", Variant(1e12), 0},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_ANY_THROW((void)c.value.AsInteger());
    }
}

} // namespace
