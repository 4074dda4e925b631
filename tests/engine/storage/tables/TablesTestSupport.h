#pragma once
// Shared helpers of the table-structure tests: engine error codes, memory streams from bytes,
// field lists, and a session that keeps only its named objects.
#include "engine/storage/tables/KVXBaseDefs.h"
#include "engine/storage/tables/KVXBaseSession.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/streams/KVXStreams.h"
#include "support/EngineDoubles.h"
#include "support/EngineErrors.h"
#include "support/TableDefs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tablestest {

using quortest::NativeErrorOf;

using Bytes = std::vector<uint8_t>;

inline Bytes StreamBytes(TKVXMemoryStream& s) {
    return Bytes(s.Memory(), s.Memory() + s.GetSize());
}

// A stream holding the bytes, positioned at 0.
inline void FillStream(TKVXMemoryStream& s, const Bytes& bytes, size_t count) {
    s.SetSize(0);
    if (count > 0) s.Write(bytes.data(), static_cast<int32_t>(count));
    s.SetPosition(0);
}

template <class T> Bytes SaveBytes(const T& item) {
    TKVXMemoryStream s;
    item.SaveToStream(s);
    return StreamBytes(s);
}

// Little-endian pieces for golden byte strings.
struct ByteWriter {
    Bytes out;
    ByteWriter& U8(uint8_t v) {
        out.push_back(v);
        return *this;
    }
    ByteWriter& I32(int32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
        return *this;
    }
    ByteWriter& I64(int64_t v) {
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
        return *this;
    }
    ByteWriter& Text(const std::string& s) {
        out.insert(out.end(), s.begin(), s.end());
        return *this;
    }
    ByteWriter& Name(const std::string& s) { return U8(static_cast<uint8_t>(s.size())).Text(s); }
};

using quortest::AddField;

// A session without a session number, so never connected: only its named objects work.
using NamedObjectSession = quortest::StubSession;

} // namespace tablestest
