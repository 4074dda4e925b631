#pragma once
// An idle table data opened again after a look at the table list (a file other processes may
// write) moves the database data's table list stamp only when it does not wake as it was: woken,
// its id, pages, structure generation and stored definitions stamp are those its last open had,
// so its managers, its name's entry and every definitions key worked out on it stand as they
// were, and answers kept under the stamp (TKVXLocalCursor's stamped look-ups) still hold.
#include <cstdint>

// Test switch: true moves the stamp before every such look at the list, also where the table
// then wakes as it was (the path keeping the stamp is compared with).
inline bool KVXListReadMovesStamp = false;
// Opens that woke after a look at the table list and left the stamp where it stood (tests).
inline int64_t KVXListWakesKeepingStamp = 0;
