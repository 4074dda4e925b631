#pragma once
// File names as the data folder stores them. Settings and layouts were written with "\" and with
// whatever letter case the user typed; the files on disk keep theirs. A stored name is read with
// either separator, and a name that is not found as spelled is looked up again without regard to
// ASCII case, part by part, so "Picture\ABC.JPG" finds "picture/abc.jpg". The program writes "/".
#include <string>
#include <string_view>
#include <vector>

namespace os {

// The name with every "\" turned into "/".
std::string NormalizeSeparators(std::string_view path);

// Joins a folder (ending with a separator or not, either kind) and a name.
std::string JoinPath(std::string_view folder, std::string_view name);

// The existing file or folder that the name stands for: as spelled when it exists, else the first
// entry of each folder whose name equals the part ignoring ASCII case. Empty when there is none.
std::string FindPathNoCase(std::string_view path);

// Regular files of a folder whose extension equals `extension` (given without the dot) ignoring
// ASCII case, sorted by name (byte order); the names without the folder. Empty when the folder
// cannot be read.
std::vector<std::string> ListFilesByExtension(std::string_view folder, std::string_view extension);

} // namespace os
