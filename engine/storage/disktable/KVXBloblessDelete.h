#pragma once
// A delete in a table without BLOB fields has no BLOB value to free: it leaves the BLOB manager
// out, as the question whether the table has BLOB fields is the first thing freeing them asks.

// Test-only: true has every delete ask the BLOB manager to free the record's BLOB values, in a
// table without BLOB fields too (the path it is compared with).
inline bool KVXDeleteAsksBlobsAlways = false;
