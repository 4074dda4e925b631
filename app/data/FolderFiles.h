#pragma once
// The files a Quorvant installation is delivered with besides the database: in the data folder,
// the business logo "logo.bmp" (a plain picture the shop replaces with its own) and the licence
// text "Quorvant40LC.txt" that the about box shows; in the program's working folder, the help
// pages that the Help menu and the shutdown reminder point to.
//
// Invariants: every file is made here, from the program's own text and drawing (no file is read
// from anywhere); the licence text is code page 874 with CR LF line ends, as the about box reads
// it; the help pages are UTF-8 HTML that name their charset. Writing never replaces a file that
// exists, so a shop's own logo and pages stay.
#include <string>
#include <vector>

namespace quordata {

struct FolderFile {
    std::string RelativePath;  // with "/" between folders
    std::string Bytes;
};

// The logo's file name and the licence text's, in the data folder.
inline constexpr const char* kLogoFileName = "logo.bmp";
inline constexpr const char* kLicenceFileName = "Quorvant40LC.txt";

// logo.bmp and Quorvant40LC.txt.
std::vector<FolderFile> DataFolderFiles();
// The help pages, by the names the menu opens (HB_Quorvant40.html, FAQ_Quorvant40.html,
// Thai_Dudezur/index.html, paper/..., Product/product.html).
std::vector<FolderFile> HelpFiles();
// A 24-bit uncompressed BMP of the given size with the default logo drawn in it.
std::string LogoBitmap(int width, int height);

// Writes each file that `folder` does not have yet, making sub-folders as needed; returns the
// relative paths written. Raises std::runtime_error when a file cannot be written.
std::vector<std::string> WriteMissingFiles(const std::string& folder, const std::vector<FolderFile>& files);

} // namespace quordata
