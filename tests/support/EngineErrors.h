#pragma once
// Engine errors in tests: the native code or the message of the EKVXException that a call
// raises, and a check that it raises one with a given code.
#include "engine/storage/base/KVXExcept.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace quortest {

// The native code of the engine error `body` raises, or 0; the message when asked.
inline int32_t NativeErrorOf(const std::function<void()>& body, std::string* message = nullptr) {
    try {
        body();
    } catch (const EKVXException& e) {
        if (message) *message = e.what();
        return e.NativeError;
    }
    return 0;
}

// The message of the engine error `body` raises, or "".
inline std::string EngineMessageOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const EKVXException& e) {
        return e.Message();
    }
    return "";
}

// Runs the body and expects an engine error with that native code.
inline void ExpectNative(int32_t code, const std::function<void()>& body) {
    try {
        body();
        ADD_FAILURE() << "no engine error, expected native " << code;
    } catch (const EKVXException& e) {
        EXPECT_EQ(e.NativeError, code) << e.what();
    }
}

} // namespace quortest
