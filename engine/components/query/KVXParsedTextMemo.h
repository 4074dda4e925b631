#pragma once
// The texts this thread's queries were parsed for are found again by a few texts met last before
// the table of them is searched: a program gives its new queries the same few texts in turn, and
// each query asks for its text several times (when it is given, when its processor is made and
// when the processor goes). These are the memo's test switch and count.
#include <cstdint>

struct TKVXParsedTextMemo {
    // Test switch: every look-up of a text searches the table, as before the texts met last were
    // compared first.
    static inline bool SearchEveryTime = false;
    // Look-ups answered by a text met last (tests see the path taken).
    static inline int64_t Hits = 0;
};
