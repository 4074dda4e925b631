// A short text written over a value that keeps a text in its own store is written where it
// stands; every kind of value given every kind of text (empty, one byte, the longest a value keeps
// itself and one past it, a long one, a piece of the value's own text) must end as emptying the
// value first and keeping the text again leaves it.
#include "engine/storage/values/KVXVariant.h"
#include "engine/storage/values/KVXVariantText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Kind {
    const char* name;
    std::function<void(TKVXVariant&)> make;
};

struct State {
    KVXBaseType type;
    int32_t size;
    bool null, ownsBlock, hasBuffer;
    uint8_t isReference;
    std::string text;
    bool operator==(const State&) const = default;
};

State StateOf(const TKVXVariant& v) {
    return {v.BaseType, v.Size, v.IsNull(), v.OwnsBlock(), v.Buffer != nullptr, v.IsReference,
            v.IsNull() ? std::string() : v.GetAsString()};
}

TEST(VariantText, TextWrittenInPlaceEndsAsTextKeptAfresh) {
    const std::string longText(90, 'y');
    const std::vector<Kind> kinds = {
        {"unset", [](TKVXVariant&) {}},
        {"text null", [](TKVXVariant& v) { v.SetNull(btString); }},
        {"inline text", [](TKVXVariant& v) { v.VariantFromString("กขค"); }},
        {"inline text made null", [](TKVXVariant& v) {
             v.VariantFromString("abc");
             v.SetNull();
         }},
        {"heap text", [&](TKVXVariant& v) { v.VariantFromString(longText); }},
        {"inline number", [](TKVXVariant& v) { v.SetAsInteger(12); }},
        {"wide text", [](TKVXVariant& v) { v.SetAsWideString(u"ab"); }},
    };
    const std::vector<std::string> texts = {"", "z", std::string(31, 'q'), std::string(32, 'r'), longText, "12"};
    for (const Kind& kind : kinds) {
        for (size_t t = 0; t <= texts.size(); ++t) {
            // The last case writes a piece of the value's own text over it.
            const bool own = t == texts.size();
            SCOPED_TRACE(std::string(kind.name) + (own ? " given its own text" : " given text " + std::to_string(t)));
            State states[2];
            bool raised[2] = {false, false};
            for (int way = 0; way < 2; ++way) {
                KVXVariantTextThroughClear = way == 1;
                TKVXVariant v;
                kind.make(v);
                try {
                    if (own && !v.IsNull() && v.BaseType == btString)
                        v.VariantFromString(std::string_view(reinterpret_cast<const char*>(v.Buffer) + 1,
                                                             static_cast<size_t>(v.Size) - 2));
                    else
                        v.VariantFromString(own ? std::string_view("own") : std::string_view(texts[t]));
                } catch (const std::exception&) {
                    raised[way] = true;
                }
                states[way] = StateOf(v);
            }
            KVXVariantTextThroughClear = false;
            EXPECT_EQ(raised[0], raised[1]);
            EXPECT_TRUE(states[0] == states[1]) << states[0].text << " / " << states[1].text;
        }
    }
    // A text written in place reads back as written, its terminator after it.
    TKVXVariant v;
    v.VariantFromString("first");
    v.VariantFromString("ab");
    EXPECT_EQ(v.GetAsString(), "ab");
    EXPECT_EQ(v.Size, 3);
    EXPECT_EQ(v.Buffer[2], 0);
    EXPECT_FALSE(v.OwnsBlock());
    v.VariantFromString(std::string_view(reinterpret_cast<const char*>(v.Buffer) + 1, 1));
    EXPECT_EQ(v.GetAsString(), "b");
}

} // namespace
