#pragma once
// The results of a cursor's record operations (Edit, Post, Cancel, Delete) and the error that
// carries a refused one to the caller: EKVXEngineError, a framework database error with one
// fixed English text per code. Record operations never raise inside the engine: the cursor
// leaves the code in LastResult (and, for -8, the message behind it in ResultMessage), and
// whoever drives the cursor (a dataset, a data statement) turns a nonzero code into this error.
#include "platform/fw/Exception.h"

#include <cstdint>
#include <string>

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
