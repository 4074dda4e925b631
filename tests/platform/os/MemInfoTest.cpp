// The available memory figure read from the system's memory summary.
#include "platform/os/MemInfo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

TEST(MemInfo, FigureOfTheAvailableLine) {
    struct Case {
        const char* text;
        std::optional<uint64_t> bytes;
    };
    const Case cases[] = {
        {"MemTotal:       24682124 kB\nMemFree:        19906916 kB\nMemAvailable:   24052644 kB\nBuffers: 1 kB\n",
         uint64_t{24052644} * 1024},
        // First line, tab, no unit, no line end.
        {"MemAvailable:\t77", uint64_t{77} * 1024},
        {"MemAvailable: 0 kB\n", uint64_t{0}},
        // A key that only begins like it, or only holds it, is another line.
        {"MemAvailableX: 5 kB\nXMemAvailable: 6 kB\n", std::nullopt},
        // Kernels before 3.14 have no such line.
        {"MemTotal: 1 kB\nMemFree: 2 kB\nHugePages_Total:       0\n", std::nullopt},
        {"MemAvailable: kB\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(os::MemAvailableOf(c.text), c.bytes) << c.text;
}

// The system's own summary, read as a stream of key, number and unit the way it always was,
// gives the same figure (read twice around the stream's read, so a figure that moved between
// the reads does not fail the test).
TEST(MemInfo, SameFigureAsTheStreamReading) {
    std::ifstream file("/proc/meminfo");
    if (!file) GTEST_SKIP() << "no /proc/meminfo";
    std::stringstream whole;
    whole << file.rdbuf();
    const std::string text = whole.str();
    std::istringstream stream(text);
    std::string key, unit;
    uint64_t value = 0;
    std::optional<uint64_t> streamed;
    while (!streamed && stream >> key >> value >> unit)
        if (key == "MemAvailable:") streamed = value * 1024;
    ASSERT_TRUE(streamed.has_value());
    EXPECT_EQ(os::MemAvailableOf(text), streamed);
}

} // namespace
