#pragma once
// The engine's one exception: a message and the native error code of the site that raised it.
#include "platform/fw/Exception.h"
#include "platform/os/Format.h"

#include <cstdint>
#include <string>
#include <string_view>

class EKVXException : public fw::Exception {
public:
    // The message, " - Native error: " and the code as at least five digits ("%.5d").
    EKVXException(int32_t nativeError, const std::string& message);

    // The format applied to the arguments, " - Native error: " and the code right-aligned in five
    // places ("%5d"). A format that does not fit its arguments is kept unformatted and followed
    // by " Arguments are invalid!".
    static EKVXException CreateFmt(int32_t nativeError, std::string_view format,
                                   std::initializer_list<os::FormatArg> args);

    int32_t NativeError;

private:
    struct Formatted {};
    EKVXException(Formatted, int32_t nativeError, std::string message);
};

// Raises EKVXException with a formatted message.
[[noreturn]] void RaiseKVX(int32_t nativeError, std::string_view format,
                           std::initializer_list<os::FormatArg> args);
[[noreturn]] void RaiseKVX(int32_t nativeError, const std::string& message);
