#pragma once
// A query's text is joined from the lines of its SQL list (every line followed by "\r\n") when it
// is given and when a processor is made for it: in one allocation of the length the lines add up
// to, rather than by the list, which grows the text line by line.
struct TKVXQueryTextJoin {
    // Test switch: the text is joined by the list (TStrings::Text), as before.
    static inline bool ThroughList = false;
};
