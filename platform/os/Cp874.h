#pragma once
// Code page 874 (Windows Thai), the engine's one-byte text encoding. Every byte maps to one
// Unicode character and back: the bytes Windows leaves undefined map to C1 controls
// (0x81-0x9F) and to private-use characters U+F8C1-U+F8C8 (0xDB-0xDE, 0xFC-0xFF).
#include <cstdint>
#include <string>
#include <string_view>

namespace os {

char16_t Cp874ToUnicode(uint8_t byte);
// False when the character has no byte in code page 874.
bool UnicodeToCp874(char32_t ch, uint8_t& byte);

std::u16string Cp874ToUtf16(std::string_view text);
std::string Cp874ToUtf8(std::string_view text);

// Convert to code page 874. A character without a byte becomes '?' and clears *lossless;
// callers that must refuse such input (controls, parameters) check the flag.
std::string Utf16ToCp874(std::u16string_view text, bool* lossless = nullptr);
std::string Utf8ToCp874(std::string_view text, bool* lossless = nullptr);

} // namespace os
