// The engine errors of datasets: one text per cursor result code, the message built from code
// and text, nothing raised for 0.
#include "engine/components/errors/KVXEngineError.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Raises each code in turn and compares the whole message, so the prefix, the code, the blank
// after it and the text are all fixed by the test.
TEST(EngineErrorTest, EveryResultCodeHasItsMessage) {
    struct Case {
        int32_t code;
        const char* message;
    };
    // The last two rows try both sides of the known range: 5 is positive, and -14 is the first
    // code below -13.
    const Case cases[] = {
        {-1, "Kvexa Engine Error # -1 Error adding record"},
        {-2, "Kvexa Engine Error # -2 Error updating record"},
        {-3, "Kvexa Engine Error # -3 Error deleting record"},
        {-4, "Kvexa Engine Error # -4 Error updating record - record was modified by other process"},
        {-5, "Kvexa Engine Error # -5 Error deleting record - record was modified by other process"},
        {-6, "Kvexa Engine Error # -6 Error updating record - record was deleted by other process"},
        {-7, "Kvexa Engine Error # -7 Error deleting record - record was deleted by other process"},
        {-8, "Kvexa Engine Error # -8 the constraint's own text"},
        {-9, "Kvexa Engine Error # -9 Cannot update record in temporary mode"},
        {-10, "Kvexa Engine Error # -10 Cannot delete record in temporary mode"},
        {-11, "Kvexa Engine Error # -11 Cannot cancel operation in temporary mode"},
        {-12, "Kvexa Engine Error # -12 Record is locked"},
        {-13, "Kvexa Engine Error # -13 Table is locked"},
        // Codes outside the table keep the blank and have no text.
        {5, "Kvexa Engine Error # 5 "},
        {-14, "Kvexa Engine Error # -14 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        try {
            // Every code gets the same text, yet only the -8 row expects it back; the others must
            // ignore it.
            RaiseEngineError(c.code, "the constraint's own text");
            // Reached only if the call returns; the failure is not fatal, so the remaining codes
            // still run.
            ADD_FAILURE() << "nothing raised";
        } catch (const EKVXEngineError& e) {
            // One side is made a std::string so that contents are compared; two char pointers
            // would be compared by address.
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.ErrorCode, c.code);
            // A framework database error, as the windows catch it.
            const fw::EDatabaseError& asDatabaseError = e;
            EXPECT_EQ(asDatabaseError.Message(), c.message);
        }
    }
}

TEST(EngineErrorTest, ZeroRaisesNothingAndOnlyMinusEightTakesTheMessage) {
    EXPECT_NO_THROW(RaiseEngineError(0, "ignored"));
    // ErrorText is the part after the code alone: "Record is locked", without "Kvexa Engine Error
    // # -12 ".
    EXPECT_EQ(EKVXEngineError(-12, "ignored").ErrorText, "Record is locked");
    EXPECT_EQ(EKVXEngineError(-8, "Value in field 'N' cannot be null").ErrorText, "Value in field 'N' cannot be null");
}

} // namespace
