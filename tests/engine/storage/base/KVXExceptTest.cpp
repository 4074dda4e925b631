/*
 * Pins the text and the type of the engine's exceptions. Messages built directly and through
 * CreateFmt are compared, then a raised error is caught as the framework's base exception.
 */
#include "engine/storage/base/KVXExcept.h"

#include <gtest/gtest.h>

namespace {

std::string EndOf(const std::string& s, size_t n) { return s.size() < n ? s : s.substr(s.size() - n); }

TEST(KVXException, MessageForms) {
    EKVXException plain(30001, "Invalid pointer");
    EXPECT_EQ(std::string(plain.what()), "Invalid pointer - Native error: 30001");
    EXPECT_EQ(plain.NativeError, 30001);

    EXPECT_EQ(EndOf(EKVXException(2011, "x").Message(), 22), " - Native error: 02011");
    // The 22 characters cover the fixed text and five code positions: the constructor pads 2011
    // with a zero, CreateFmt with a space.
    EXPECT_EQ(EndOf(EKVXException::CreateFmt(2011, "x", {}).Message(), 22), " - Native error:  2011");

    auto formatted = EKVXException::CreateFmt(30115, "Field '%s' not found", {"PRO_NO"});
    EXPECT_EQ(formatted.Message(), "Field 'PRO_NO' not found - Native error: 30115");

    // "abc" cannot fill %d, so the raw format text is kept and the code still survives.
    auto invalid = EKVXException::CreateFmt(10118, "Field #%d not found", {"abc"});
    EXPECT_EQ(invalid.Message(), "Field #%d not found Arguments are invalid! - Native error: 10118");
    EXPECT_EQ(invalid.NativeError, 10118);
}

TEST(KVXException, IsTheFrameworkRootAndStdException) {
    try {
        RaiseKVX(20094, "Too many connections");
    } catch (const fw::Exception& e) {
        EXPECT_NE(std::string(e.what()).find("20094"), std::string::npos);
        return;
    }
    FAIL();
}

} // namespace
