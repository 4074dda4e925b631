// Stored file names: either separator, and the letter case the user typed, find the file on disk.
#include "platform/os/PathName.h"
#include "support/TestFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// JoinPath adds a separator only when the folder lacks one, and none when the folder is empty,
// since that would turn a relative name into one under the root.
TEST(PathName, SeparatorsAndJoining) {
    const struct {
        const char* folder;
        const char* name;
        const char* joined;
    } cases[] = {
        {"/data/quor/", "picture\\a.jpg", "/data/quor/picture/a.jpg"},
        {"\\data\\quor\\", "logo.bmp", "/data/quor/logo.bmp"},
        {"/data/quor", "logo.bmp", "/data/quor/logo.bmp"},
        {"", "logo.bmp", "logo.bmp"},
    };
    for (const auto& c : cases) EXPECT_EQ(os::JoinPath(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
    EXPECT_EQ(os::NormalizeSeparators("a\\b/c\\"), "a/b/c/");
}

// FindPathNoCase returns the spelling on disk and keeps a trailing separator; an empty result
// means not found.
TEST(PathName, FindsAFileWhateverTheCaseOfItsParts) {
    quortest::TempFolder dir;
    const std::string root = dir.Path();
    std::filesystem::create_directories(root + "/Data/picture");
    std::ofstream(root + "/Data/picture/P001.Jpg") << "x";
    std::ofstream(root + "/Data/picture/notes.txt") << "x";
    std::filesystem::create_directories(root + "/Data/picture/sub.jpg");  // a folder, not a picture

    const struct {
        std::string asked;
        std::string found;
    } cases[] = {
        {root + "/Data/picture/P001.Jpg", root + "/Data/picture/P001.Jpg"},  // as spelled
        {root + "\\data\\PICTURE\\p001.jpg", root + "/Data/picture/P001.Jpg"},
        {root + "/DATA/", root + "/Data/"},
        {root + "/Data/picture/P002.jpg", ""},
        {root + "/Other/picture/P001.jpg", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(os::FindPathNoCase(c.asked), c.found) << c.asked;

    // The extension is given without its dot and matched in any case, as is the folder. The result
    // holds bare names, and sub.jpg is left out because it is a folder.
    EXPECT_EQ(os::ListFilesByExtension(root + "\\DATA\\Picture", "jpg"), std::vector<std::string>{"P001.Jpg"});
    EXPECT_EQ(os::ListFilesByExtension(root + "/Data/picture/", "TXT"), std::vector<std::string>{"notes.txt"});
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(os::ListFilesByExtension(root + "/nowhere", "jpg").empty());
}

} // namespace
