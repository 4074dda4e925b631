#pragma once
// The framework's Format: "%" [index ":"] ["-"] [width] ["." precision] type, with the types
// d u x e f g n m s p. Number text never depends on the process locale.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace os {

// Raised when a format does not match its arguments (wrong kind, too few, bad specifier).
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One argument of Format: an integer, a floating-point number, a text or a pointer.
class FormatArg {
public:
    enum class Kind { Integer, Float, Text, Pointer };

    FormatArg(int v) : kind_(Kind::Integer), i_(v) {}
    FormatArg(long v) : kind_(Kind::Integer), i_(v) {}
    FormatArg(long long v) : kind_(Kind::Integer), i_(v) {}
    FormatArg(unsigned v) : kind_(Kind::Integer), i_(v) {}
    FormatArg(unsigned long v) : kind_(Kind::Integer), i_(static_cast<int64_t>(v)) {}
    FormatArg(unsigned long long v) : kind_(Kind::Integer), i_(static_cast<int64_t>(v)) {}
    FormatArg(double v) : kind_(Kind::Float), f_(v) {}
    FormatArg(const char* v) : kind_(Kind::Text), s_(v ? v : "") {}
    FormatArg(const std::string& v) : kind_(Kind::Text), s_(v) {}
    FormatArg(std::string_view v) : kind_(Kind::Text), s_(v) {}
    FormatArg(const void* v) : kind_(Kind::Pointer), p_(reinterpret_cast<uintptr_t>(v)) {}

    Kind kind() const { return kind_; }
    int64_t integer() const { return i_; }
    double floating() const { return f_; }
    std::string_view text() const { return s_; }
    uintptr_t pointer() const { return p_; }

private:
    Kind kind_;
    int64_t i_ = 0;
    double f_ = 0;
    std::string_view s_;
    uintptr_t p_ = 0;
};

// Formats; raises FormatError when the format and the arguments do not fit.
std::string Format(std::string_view format, std::span<const FormatArg> args);
inline std::string Format(std::string_view format, std::initializer_list<FormatArg> args) {
    return Format(format, std::span<const FormatArg>(args.begin(), args.size()));
}

} // namespace os
