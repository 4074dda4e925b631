#pragma once
// The framework's exception root and the errors every layer shares.
#include <exception>
#include <string>

namespace fw {

// Root of every error the system raises; carries the message text.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }
    void SetMessage(std::string message) { message_ = std::move(message); }

private:
    std::string message_;
};

// Silent exception: unwinds without an error report.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
    explicit EAbort(std::string message) : Exception(std::move(message)) {}
};

// A conversion of text or values that failed.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The framework's database error (misuse of components and datasets).
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

} // namespace fw
