#pragma once
// A new data folder's database: every table of the schema, the settings row, the first
// administrator (linked to a staff row) and, when asked, a small demonstration shop (customers,
// suppliers, staff, product types, a mix group, products with Thai names and a few documents
// whose numbers, dates, posting codes and totals follow the document model).
//
// The database is written in one transaction and flushed; a failure part-way leaves a file
// that the caller removes. Passwords reach this module only as stored hashes.
#include <cstdint>
#include <string>

namespace quordata {

// The administrator made with every folder.
inline constexpr const char* kAdminUserName = "ADMIN";
inline constexpr const char* kAdminStaffNo = "00001";
// Connections the program's database component opens the file with.
inline constexpr int32_t kDataFolderConnections = 100;

struct NewDatabase {
    // The database file to create; it must not exist.
    std::string FileName;
    // HashPassword() of the administrator's password.
    std::string AdminPasswordHash;
    bool Demo = false;
};

// Creates the file with its tables and rows. Raises EKVXException (engine failures) or
// std::runtime_error (a value that does not fit its column).
void CreateDatabase(const NewDatabase& request);

} // namespace quordata
