// Separator and case tolerant file names over POSIX directory reads. ASCII-only case folding, as
// names fold elsewhere in the program; Thai has no case.
#include "platform/os/PathName.h"

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>

namespace os {

namespace {

char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    // Folding changes no byte's length, so names of different sizes can't match and the loop may
    // index both with one counter.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The names in a folder (without "." and ".."); empty when it cannot be read.
std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    // readdir gives no fixed order; sorting makes the first match in FindPathNoCase repeatable. Of
    // "ABC.JPG" and "abc.jpg" the upper-case name comes first in byte order.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

std::string NormalizeSeparators(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string out = NormalizeSeparators(folder);
    const std::string tail = NormalizeSeparators(name);
    // An empty folder adds no separator, or a relative name would turn into one under the root.
    if (!out.empty() && out.back() != '/' && !tail.empty() && tail.front() != '/') out += '/';
    return out + tail;
}

std::string FindPathNoCase(std::string_view path) {
    const std::string spelled = NormalizeSeparators(path);
    if (spelled.empty()) return {};
    if (Exists(spelled)) return spelled;
    // Walk the parts from the root (or the working folder), matching each one without case.
    std::string found = spelled.front() == '/' ? "/" : "";
    size_t pos = spelled.front() == '/' ? 1 : 0;
    while (pos <= spelled.size()) {
        size_t end = spelled.find('/', pos);
        if (end == std::string::npos) end = spelled.size();
        const std::string_view part(spelled.data() + pos, end - pos);
        pos = end + 1;
        // Skips the empty parts that doubled or trailing separators leave. ".." is kept and goes
        // through the existence test like a name.
        if (part.empty() || part == ".") continue;
        std::string next = found + std::string(part);
        // An exact spelling wins at each level, and the folder is read only without one. The
        // choice is final: if "PIC/a.jpg" matches folder "Pic", a sibling "pic" isn't tried when
        // the file is absent.
        if (!Exists(next)) {
            std::string match;
            for (const std::string& name : FolderNames(found.empty() ? "." : found))
                if (EqualNoCase(name, part)) {
                    match = name;
                    break;
                }
            if (match.empty()) return {};
            next = found + match;
        }
        found = next;
        // A separator follows only where the spelled path had one: "Picture/ABC.JPG" grows to
        // "picture/", then "picture/abc.jpg".
        if (end < spelled.size()) found += '/';
    }
    // Catches what the single parts can't show, such as a trailing separator after a regular file.
    return Exists(found) ? found : std::string();
}

std::vector<std::string> ListFilesByExtension(std::string_view folder, std::string_view extension) {
    std::string dir = FindPathNoCase(folder);
    if (dir.empty()) return {};
    if (dir.back() != '/') dir += '/';
    std::vector<std::string> out;
    for (const std::string& name : FolderNames(dir)) {
        const size_t dot = name.rfind('.');
        // A leading dot marks a hidden name, not an extension, so ".jpg" is left out. Searching
        // from the end makes "a.tar.gz" a "gz" file.
        if (dot == std::string::npos || dot == 0) continue;
        if (!EqualNoCase(std::string_view(name).substr(dot + 1), extension)) continue;
        // stat follows symbolic links, so a link to a regular file is listed, while a folder named
        // "old.jpg" isn't.
        if (IsRegularFile(dir + name)) out.push_back(name);
    }
    return out;
}

} // namespace os
