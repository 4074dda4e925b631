#pragma once
// How a join or a set operation hands its inputs the keys they are to be ordered by: ascending
// and case-sensitive, as an ORDER BY set from a ";"-separated text of the key names (which
// names no descending or case-blind key) gives it. Names such a text gives back unchanged go
// over as they are; with the test switch, as before, all go through the text.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

struct TKVXKeyOrder {
    // Test switch: the key names go to each input's ORDER BY, and to a set operation's own
    // DISTINCT, as one ";"-separated text split again there, as before a name the text would
    // give back unchanged was handed over as it is.
    static inline bool ThroughText = false;
    // How many joins and set operations handed their keys over as names.
    static inline int64_t HandedAsNames = 0;
};

// Whether a ";"-separated list of names gives `name` back unchanged: each piece is trimmed and
// an empty one dropped (KVXSplitNames).
inline bool KVXListsAsItself(const std::string& name) {
    return !name.empty() && name.find(';') == std::string::npos &&
           !std::isspace(static_cast<unsigned char>(name.front())) &&
           !std::isspace(static_cast<unsigned char>(name.back()));
}

// The names as one ";"-separated text, a separator before each name after a text not empty.
inline std::string KVXJoinedNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ";") + name;
    return text;
}

// An ORDER BY of the keys `names` (taken), each ascending and case-sensitive, into an input's
// lists, as SetOrderBy sets them from the text.
inline void KVXOrderByKeyNames(std::vector<std::string>& names, std::vector<std::string>& orderNames,
                               std::vector<std::string>& orderDirections, std::vector<std::string>& orderCases) {
    const size_t count = names.size();
    orderNames = std::move(names);
    orderDirections.assign(count, "ASC");
    orderCases.assign(count, "CASE");
}
