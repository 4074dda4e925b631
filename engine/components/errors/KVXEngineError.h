#pragma once
// The error a dataset raises for a refused row operation (EKVXEngineError, kept with the cursor
// whose result codes it carries, so that the data statements raise the same one), and the
// framework-error texts that the components raise for their misuse, named once so that callers
// and tests share them.
#include "engine/storage/tables/KVXCursorResult.h"

// Framework-error texts of the components.
namespace kvxtext {
inline constexpr const char* DatabaseNameMissing = "Database name missing";
inline constexpr const char* DatabaseFileMissing = "Database file '%s' does not exist";
inline constexpr const char* DatabaseOpenError = "Database open error";
inline constexpr const char* CannotCreateDatabase = "Cannot create database";
inline constexpr const char* DatabaseOpen = "Cannot perform this operation on an open database";
inline constexpr const char* DatabaseClosed = "Cannot perform this operation on a closed database";
inline constexpr const char* AlreadyInTransaction = "Database already in transaction";
inline constexpr const char* SessionNameMissing = "Session name missing";
inline constexpr const char* SessionActive = "Cannot perform this operation on an active session";
inline constexpr const char* DuplicateSessionName = "Duplicate session name '%s'";
inline constexpr const char* AutoSessionNameSet = "Cannot modify SessionName while AutoSessionName is enabled";
inline constexpr const char* AutoSessionNameMany =
    "Cannot enable AutoSessionName property with more than one session on a form or data-module";
inline constexpr const char* AutoSessionNameAdd =
    "Cannot add a session to the form or data-module while session '%s' has AutoSessionName enabled";
} // namespace kvxtext
