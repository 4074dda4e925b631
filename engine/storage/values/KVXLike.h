#pragma once
// SQL LIKE matching: "%" matches any run of characters (also none), "_" exactly one character,
// and every other pattern character must equal the text character in the engine's collation
// (case-insensitively when asked). There is no escape character.
#include <string_view>

bool LikeMatchAnsi(std::string_view text, std::string_view pattern, bool ignoreCase);
bool LikeMatchWide(std::u16string_view text, std::u16string_view pattern, bool ignoreCase);
