#pragma once
// Runs the command-line tool's "check" on a database file (the file closed by every connection
// that could be writing it): whether it found the file sound, with what it printed.
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace quortest {

inline bool ToolFindsFileSound(const std::string& tool, const std::string& file, std::string& text) {
    const std::string command = tool + " check '" + file + "' 2>&1";
    text.clear();
    int status = -1;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
        status = ::pclose(pipe);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace quortest
