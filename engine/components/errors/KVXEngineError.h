#pragma once
// The error a dataset raises for a refused row operation: the cursor leaves a result code
// (KVXCursorResult) and the dataset turns a nonzero one into EKVXEngineError, a framework
// database error with one fixed English text per code. Also the framework-error texts that the
// components raise for their misuse, named once so that callers and tests share them.
#include "platform/fw/Exception.h"

#include <cstdint>
#include <string>

// Results of the cursor's Edit, Post, Cancel and Delete.
enum KVXCursorResult : int32_t {
    kcrOk = 0,
    kcrInsertFailed = -1,
    kcrUpdateFailed = -2,
    kcrDeleteFailed = -3,
    kcrUpdateModified = -4,
    kcrDeleteModified = -5,
    kcrUpdateDeleted = -6,
    kcrDeleteDeleted = -7,
    kcrException = -8,
    kcrUpdateTemporary = -9,
    kcrDeleteTemporary = -10,
    kcrCancelTemporary = -11,
    kcrRecordLocked = -12,
    kcrTableLocked = -13,
};

class EKVXEngineError : public fw::EDatabaseError {
public:
    // The message is "Kvexa Engine Error # ", the code in decimal, one blank and the code's text
    // (for -8 the given message; empty for a code outside -13 .. -1).
    EKVXEngineError(int32_t code, const std::string& message);

    int32_t ErrorCode;
    std::string ErrorText;
};

// The fixed text of a result code ("" for 0, -8 and codes outside -13 .. -1).
std::string KVXEngineErrorText(int32_t code);

// Raises EKVXEngineError for a nonzero code; does nothing for 0.
void RaiseEngineError(int32_t code, const std::string& message);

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
