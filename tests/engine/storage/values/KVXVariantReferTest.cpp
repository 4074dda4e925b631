// A value made to refer to another's bytes at once, where it owns nothing to free, against the
// path that empties it first: every kind of value referring to every kind of source ends in the
// same state, and an owned heap block is still freed on the emptying path.
#include "engine/storage/values/KVXVariant.h"
#include "engine/storage/values/KVXVariantReference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Kind {
    const char* name;
    std::function<void(TKVXVariant&, TKVXVariant& keep)> make;
};

// The kinds a value can be in: never set, null with a type, a whole number kept inline, a text
// kept inline, a long text in an owned heap block, a reference to another value's bytes, and a
// null that kept its old inline bytes.
std::vector<Kind> Kinds() {
    const std::string longText(100, 'x');
    return {
        {"unset", [](TKVXVariant&, TKVXVariant&) {}},
        {"typed null", [](TKVXVariant& v, TKVXVariant&) { v.SetNull(btInteger); }},
        {"inline number", [](TKVXVariant& v, TKVXVariant&) { v.SetAsInteger(42); }},
        {"inline text", [](TKVXVariant& v, TKVXVariant&) { v.SetNull(btString);
            v.VariantFromString("ก"); }},
        {"heap text", [longText](TKVXVariant& v, TKVXVariant&) { v.SetNull(btString);
            v.VariantFromString(longText); }},
        {"reference", [](TKVXVariant& v, TKVXVariant& keep) {
             keep.SetAsDouble(2.5);
             v.Assign(keep, false);
         }},
        {"null over bytes", [](TKVXVariant& v, TKVXVariant&) {
             v.SetAsInteger(7);
             v.SetNull();
         }},
    };
}

struct State {
    KVXBaseType type;
    int32_t size;
    const uint8_t* buffer;
    uint8_t isReference, nullFlag;
    bool operator==(const State&) const = default;
};
State StateOf(const TKVXVariant& v) { return {v.BaseType, v.Size, v.Buffer, v.IsReference, v.NullFlag}; }

TEST(VariantRefer, ReferringAtOnceLeavesWhatEmptyingFirstLeaves) {
    const std::vector<Kind> kinds = Kinds();
    for (const Kind& target : kinds) {
        for (const Kind& source : kinds) {
            SCOPED_TRACE(std::string(target.name) + " refers to " + source.name);
            TKVXVariant sourceKeep, from;
            source.make(from, sourceKeep);
            State states[2];
            for (int way = 0; way < 2; ++way) {
                KVXVariantReferAfterClear = way == 1;
                TKVXVariant keep, v;
                target.make(v, keep);
                v.Assign(from, false);
                states[way] = StateOf(v);
                EXPECT_EQ(v.IsNull(), from.IsNull());
                if (!from.IsNull()) {
                    EXPECT_EQ(v.Buffer, from.Buffer);
                    // Read through the reference, the bytes are the source's.
                    EXPECT_EQ(v.GetAsString(), from.GetAsString());
                }
            }
            KVXVariantReferAfterClear = false;
            EXPECT_TRUE(states[0] == states[1]);
        }
    }
}

} // namespace
