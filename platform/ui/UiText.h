#pragma once
// The one crossing between the engine's code page 874 bytes and Qt's QString. Every control,
// field helper and parameter helper of the Qt layers converts through here.
#include <QString>

#include <string>
#include <string_view>

namespace ui {

// Code page 874 bytes to text; every byte has a character.
QString ToQString(std::string_view cp874);

// Text to code page 874 bytes. A character without a byte becomes '?' and clears *lossless.
std::string ToCp874(const QString& text, bool* lossless = nullptr);

// Text to code page 874 bytes; raises fw::EConvertError naming the first character that has no
// byte, so that such input is refused rather than stored mangled.
std::string ToCp874Checked(const QString& text);

// True when every character of the text has a byte in code page 874.
bool IsCp874Text(const QString& text);

// The number of characters of the text that have no byte in code page 874.
int CountNonCp874(const QString& text);

} // namespace ui
