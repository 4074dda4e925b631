#pragma once
// What shows that the definitions an open cursor copied from its table are those it copied at an
// earlier open: the table's identity and the stamp and generation of its structure as they stood
// when the cursor opened. Two equal proofs, two equal sets of field definitions (names, types,
// sizes, offsets, in the same order, shown as the table holds them). A plan that bound itself to
// a cursor's fields at one open need not look them up again at the next open that proves the same.
//
// The engine that makes the cursors sets KVXProveDefinitions; where it is not set, or gives
// false, nothing is proven and the plan looks every field up again.
#include <cstdint>

class TKVXCursor;

struct TKVXDefinitionsProof {
    const void* Table = nullptr;
    const void* FieldManager = nullptr;
    int64_t TableId = -1;
    int64_t MetadataStamp = 0;
    uint64_t Generation = 0;

    bool operator==(const TKVXDefinitionsProof&) const = default;
};

// Fills `proof` for an open cursor whose table's definitions are settled and which shows the
// table's fields as loaded (no kept shown fields of the caller's); false otherwise. Never raises.
using TKVXDefinitionsProver = bool (*)(const TKVXCursor& cursor, TKVXDefinitionsProof& proof) noexcept;
inline TKVXDefinitionsProver KVXProveDefinitions = nullptr;
