/*
 * Builds the engine's exception texts. The plain-message overload of RaiseKVX pads the native code
 * with zeros (42 becomes 00042), while the formatted one goes through CreateFmt and pads it with
 * spaces.
 */
#include "engine/storage/base/KVXExcept.h"

namespace {
const char* const kNativeSuffix = " - Native error: ";
}

EKVXException::EKVXException(int32_t nativeError, const std::string& message)
    : fw::Exception(message + kNativeSuffix + os::Format("%.5d", {nativeError})), NativeError(nativeError) {}

// Takes a text that already ends in its native error suffix; the tag argument keeps the public
// constructor from being chosen, which would append a second one.
EKVXException::EKVXException(Formatted, int32_t nativeError, std::string message)
    : fw::Exception(std::move(message)), NativeError(nativeError) {}

EKVXException EKVXException::CreateFmt(int32_t nativeError, std::string_view format,
                                       std::initializer_list<os::FormatArg> args) {
    std::string text;
    try {
        text = os::Format(format, args);
    } catch (const os::FormatError&) {
        text = std::string(format) + " Arguments are invalid!";
    }
    return EKVXException(Formatted{}, nativeError, text + kNativeSuffix + os::Format("%5d", {nativeError}));
}

void RaiseKVX(int32_t nativeError, std::string_view format, std::initializer_list<os::FormatArg> args) {
    throw EKVXException::CreateFmt(nativeError, format, args);
}

void RaiseKVX(int32_t nativeError, const std::string& message) { throw EKVXException(nativeError, message); }
