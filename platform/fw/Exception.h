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

// A variant that cannot be converted or used as asked.
class EVariantError : public Exception {
public:
    using Exception::Exception;
};

// Index outside a list.
class EListError : public Exception {
public:
    using Exception::Exception;
};

// Duplicate or invalid component names and other component misuse.
class EComponentError : public Exception {
public:
    using Exception::Exception;
};

// Streams and files.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// Raises the silent exception.
[[noreturn]] void Abort();

} // namespace fw
