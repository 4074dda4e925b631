#pragma once
// The available memory figure of the system's memory summary (/proc/meminfo).
#include <cstdint>
#include <optional>
#include <string_view>

namespace os {

// The "MemAvailable:" line's figure of a memory summary's text, in bytes (the text gives kB);
// none when the text has no such line with a number. Only the lines up to it are looked at.
std::optional<uint64_t> MemAvailableOf(std::string_view meminfo);

} // namespace os
