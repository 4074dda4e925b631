#pragma once
// Shared helpers of the table-structure tests: engine error codes, memory streams from bytes,
// field lists, and a session that keeps only its named objects.
#include "engine/storage/KVXBaseDefs.h"
#include "engine/storage/KVXBaseSession.h"
#include "engine/storage/KVXExcept.h"
#include "engine/storage/KVXStreams.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tablestest {

// The native code of the engine error `body` raises, or 0; the message when asked.
inline int32_t CodeOf(const std::function<void()>& body, std::string* message = nullptr) {
    try {
        body();
    } catch (const EKVXException& e) {
        if (message) *message = e.what();
        return e.NativeError;
    }
    return 0;
}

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

inline TKVXFieldDef* AddField(TKVXFieldDefs& defs, const std::string& name, KVXFieldType type, int32_t size = 0,
                              int32_t objectId = -1) {
    TKVXFieldDef* f = defs.Add();
    f->Name = name;
    f->ObjectId = objectId;
    f->SetDataType(type, size);
    return f;
}

// A session that is never connected: only its named objects work.
class NamedObjectSession : public TKVXBaseSession {
public:
    bool IsConnected() override { return false; }
    void SetConnected(bool) override {}
    bool GetCopyMode() override { return false; }
    void SetCopyMode(bool) override {}
    void CreateDatabase() override {}
    void GetTableNames(std::vector<std::string>&) override {}
    bool TableExists(std::string_view) override { return false; }
    void StartTransaction() override { InTransaction = true; }
    void Commit(bool) override { InTransaction = false; }
    void Rollback() override { InTransaction = false; }
    void FlushFile() override {}
};

} // namespace tablestest
