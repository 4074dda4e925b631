// Texts of the cursor's result codes and the error that carries them.
#include "engine/storage/tables/KVXCursorResult.h"

#include <array>

namespace {

// Index -code - 1 for the codes -1 .. -13; -8 carries the caller's message instead.
constexpr std::array<const char*, 13> kTexts = {
    "Error adding record",
    "Error updating record",
    "Error deleting record",
    "Error updating record - record was modified by other process",
    "Error deleting record - record was modified by other process",
    "Error updating record - record was deleted by other process",
    "Error deleting record - record was deleted by other process",
    "",
    "Cannot update record in temporary mode",
    "Cannot delete record in temporary mode",
    "Cannot cancel operation in temporary mode",
    "Record is locked",
    "Table is locked",
};

} // namespace

std::string KVXEngineErrorText(int32_t code) {
    // Code -12 gives index 11, "Record is locked". Code 0, positive codes and those below -13 fail
    // the test and give an empty string instead of reading outside the array.
    if (code >= -13 && code <= -1) return kTexts[static_cast<size_t>(-code - 1)];
    return {};
}

// The base starts with an empty message because the full one needs ErrorText, which is set only
// after the base; the body then puts it together.
EKVXEngineError::EKVXEngineError(int32_t code, const std::string& message)
    : fw::EDatabaseError(std::string()), ErrorCode(code),
      ErrorText(code == kcrException ? message : KVXEngineErrorText(code)) {
    SetMessage("Kvexa Engine Error # " + std::to_string(code) + " " + ErrorText);
}

// A message passed with a code other than -8 is dropped, since the constructor takes the fixed
// text.
void RaiseEngineError(int32_t code, const std::string& message) {
    if (code == 0) return;
    throw EKVXEngineError(code, message);
}
