#pragma once
// Typed values made in one call, shared by the value and conversion tests.
#include "engine/storage/values/KVXVariant.h"

#include <cstdint>
#include <string_view>

namespace varianttest {

inline TKVXVariant Str(std::string_view s) {
    TKVXVariant v;
    v.VariantFromString(s);
    return v;
}
inline TKVXVariant Int(int32_t i) {
    TKVXVariant v;
    v.SetAsInteger(i);
    return v;
}
inline TKVXVariant Dbl(double d) {
    TKVXVariant v;
    v.SetAsDouble(d);
    return v;
}
inline TKVXVariant Stamp(int32_t date, int32_t time) {
    TKVXVariant v;
    v.SetAsTimeStamp(KVXTimeStamp{date, time});
    return v;
}

} // namespace varianttest
