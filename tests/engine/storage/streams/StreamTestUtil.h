#pragma once
// The whole content of an engine stream, shared by the stream tests.
#include "engine/storage/streams/KVXStreams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace streamtest {

// Reads the stream from its start; every byte must come.
inline std::vector<uint8_t> ReadAll(TKVXStream& s) {
    std::vector<uint8_t> v(static_cast<size_t>(s.GetSize()));
    s.SetPosition(0);
    if (!v.empty()) {
        EXPECT_EQ(s.Read(v.data(), static_cast<int32_t>(v.size())), static_cast<int32_t>(v.size()));
    }
    return v;
}

} // namespace streamtest
