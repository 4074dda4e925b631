#pragma once
// The one place where the dataset framework compares text values (Locate, Lookup, filters):
// the engine's collation of code page 874 strings, case-sensitive or not.
#include <string_view>

namespace fw {

// <0, 0, >0.
int CollateCompare(std::string_view a, std::string_view b, bool caseInsensitive);

} // namespace fw
