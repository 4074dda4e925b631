#pragma once
// The demonstration table of the developer tools: a key (primary index), a text column with Thai
// and Latin values (its own index), a float and a BLOB, with deterministic names for its rows.
// kvxctl fills it, the engine benchmark times it and the disk-table tests check it.
#include "engine/storage/tables/KVXBaseDefs.h"
#include "engine/storage/streams/KVXCompression.h"
#include "engine/storage/disktable/KVXDiskEngineTableAccess.h"

#include <cstdint>
#include <string>

namespace kvxdemo {

// Field numbers of the table.
constexpr int32_t kFieldId = 0, kFieldName = 1, kFieldPrice = 2, kFieldPic = 3;

struct DemoTableShape {
    // kftAutoInc: the table numbers its records; kftInteger: the writer gives the keys.
    KVXFieldType KeyType = kftAutoInc;
    // Without it the table has no PIC column.
    bool WithBlob = true;
    // The compression of the PIC values and their block size.
    uint8_t BlobCompressionAlgorithm = caNone;
    int32_t BlobBlockSize = kKVXDefaultBlobBlockSize;
    // IX_NAME refuses a name that another record has.
    bool UniqueName = false;
};

// Creates the table `name` in the session's database: ID (the key; index PK_ID), NAME (text of
// 40 characters; index IX_NAME), PRICE (float) and PIC (BLOB).
void MakeDemoTable(TKVXTableAccessSession& session, const std::string& name, const DemoTableShape& shape = {});

// The name of row i: three syllables, Thai (code page 874 bytes) or Latin, and a number below 97.
std::string DemoName(uint64_t i);

} // namespace kvxdemo
