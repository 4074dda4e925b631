// The shared date, term, number and amount-in-words routines: exact texts, since they are stored
// and printed.
#include "app/shell/tolvifunc.h"

#include "platform/fw/Exception.h"
#include "platform/os/Cp874.h"
#include "platform/ui/Dialogs.h"

#include <gtest/gtest.h>

namespace {

// Thai literals are written in UTF-8 here; the routines work on code page 874 bytes.
std::string T(const char* utf8) { return os::Utf8ToCp874(utf8); }
// Results go back to UTF-8 before they are compared, so expectations can stay as plain literals
// and a mismatch prints as readable Thai.
std::string U(const std::string& cp874) { return os::Cp874ToUtf8(cp874); }

// Serial date of a Christian date (days since 30/12/1899), counted independently of the unit.
double Serial(int y, int m, int d) {
    // Days before each month in a common year; the leap day is added separately below.
    static const int kCum[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    auto leap = [](int yy) { return (yy % 4 == 0 && yy % 100 != 0) || yy % 400 == 0; };
    long days = 0;
    for (int yy = 1900; yy < y; ++yy) days += leap(yy) ? 366 : 365;
    // The leap day counts only from March on, because 29 February already gets it through d. For
    // 14/02/2024: 45290 days in 1900 to 2023, plus 31, plus 14, gives 45335, and the last step
    // makes it 45336.
    days += kCum[m - 1] + (m > 2 && leap(y) ? 1 : 0) + d;
    return static_cast<double>(days + 1);  // 01/01/1900 is day 2
}

// Messages land in a scripted record instead of on the screen, so a test can check both that a
// routine spoke and that it stayed silent. The dialogs member must stay declared before the scope
// that refers to it, so that it is built first and destroyed last.
class Tolvifunc : public ::testing::Test {
protected:
    ui::TScriptedDialogs dialogs;
    ui::TDialogsScope scope{dialogs};
};

TEST_F(Tolvifunc, DateTextBothWays) {
    struct Case {
        int y, m, d;
        const char* text;
    };
    // The text carries the Buddhist year, 543 above the Christian one: 2024 becomes 2567.
    const Case cases[] = {
        {2024, 2, 14, "14/02/2567"}, {1900, 1, 1, "01/01/2443"}, {2024, 2, 29, "29/02/2567"},
        {2000, 12, 31, "31/12/2543"}, {2099, 10, 5, "05/10/2642"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DateToThaiText(Serial(c.y, c.m, c.d)), c.text);
        EXPECT_EQ(DateToThaiText(Serial(c.y, c.m, c.d) + 0.75), c.text);  // the time of day is not shown
        EXPECT_EQ(ThaiTextToDate(c.text), Serial(c.y, c.m, c.d));
    }
    EXPECT_EQ(Serial(2024, 2, 14), 45336.0);
    // The zero date becomes an empty date mask: the slashes stay in their places and blanks stand
    // for the digits.
    EXPECT_EQ(DateToThaiText(0), "  /  /    ");
    EXPECT_TRUE(dialogs.Records().empty());
}

TEST_F(Tolvifunc, DateTextThatIsNoDateGivesTheZeroDateAfterItsMessage) {
    struct Case {
        const char* text;
        const char* message;
    };
    const char* incomplete = "ข้อมูล วัน เดือน ปี  ไม่ครบ";
    const char* wrong = "ข้ อ ม ู ล วัน เดือน ปี ผิด ต้องตรวจสอบทันที";
    // Two kinds of refusal: a blank mask or a text shorter than ten characters is incomplete,
    // while a full-length text with letters or an impossible day or month is wrong.
    const Case cases[] = {
        {"  /  /    ", incomplete}, {"1/1/2567", incomplete}, {"", incomplete},
        {"31/02/2567", wrong},      {"00/01/2567", wrong},    {"01/13/2567", wrong},
        {"01/01/25x7", wrong},      {"ab/01/2567", wrong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Records from the previous case would break the count of exactly one message below.
        dialogs.Clear();
        // Zero is also the value that prints as a blank date, so the message is what tells a
        // refused text apart.
        EXPECT_EQ(ThaiTextToDate(T(c.text)), 0.0);
        ASSERT_EQ(dialogs.Records().size(), 1u);
        EXPECT_EQ(dialogs.Records()[0].kind, ui::TDlgKind::Information);
        EXPECT_EQ(dialogs.Records()[0].text, QString::fromUtf8(c.message));
    }
}

TEST_F(Tolvifunc, DateCheck) {
    struct Case {
        const char* text;
        bool valid;
    };
    // 2566 is 2023, a common year, so its 29 February fails; 2567 is 2024 and passes. A short text
    // such as 1/1/2567 is simply invalid and does not throw.
    const Case cases[] = {
        {"29/02/2567", true},  {"29/02/2566", false}, {"31/04/2567", false}, {"30/04/2567", true},
        {"31/12/2567", true},  {"1/1/2567", false},   {"13/13/2567", false}, {"01/00/2567", false},
        {"00/01/2567", false},  // day 00 names no day
        {"29/02/2643", true},   // the application's February has no century rule (2100)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsThaiDateValid(c.text), c.valid);
    }
    // Letters in a date throw here and show no message, unlike ThaiTextToDate, which reports the
    // same two texts in a dialog and returns zero. Callers of the two routines need different
    // error handling.
    EXPECT_THROW(IsThaiDateValid("ab/01/2567"), fw::EConvertError);
    EXPECT_THROW(IsThaiDateValid("01/01/25x7"), fw::EConvertError);
    EXPECT_TRUE(dialogs.Records().empty());
}

TEST_F(Tolvifunc, FirstAndLastDayOfAMonth) {
    EXPECT_EQ(MonthStartText(3, 2567), "01/03/2567");
    EXPECT_EQ(MonthStartText(11, 2567), "01/11/2567");
    struct Case {
        int month, year;
        const char* text;
    };
    const Case cases[] = {
        {2, 2567, "29/02/2567"}, {2, 2566, "28/02/2566"}, {2, 2643, "29/02/2643"}, {4, 2567, "30/04/2567"},
        {1, 2567, "31/01/2567"}, {12, 2567, "31/12/2567"}, {9, 2567, "30/09/2567"},
    };
    for (const auto& c : cases) EXPECT_EQ(MonthEndText(c.month, c.year), c.text) << c.month << "/" << c.year;
    // A month outside the calendar gives nothing, whatever the call before it computed.
    EXPECT_EQ(MonthEndText(13, 2567), "");
    EXPECT_EQ(MonthEndText(0, 2567), "");
}

TEST_F(Tolvifunc, DueDateOfEachCreditTerm) {
    struct Case {
        const char* date;
        const char* term;
        const char* due;
    };
    // Day terms (ว.) add calendar days after the date: 31/01/2567 plus 30 passes the 29 days of
    // February and lands on 01/03. Month terms (ด.) give the last day of the month that many
    // months ahead, so the day of the date does not matter: 20/11/2567 plus 2 is 31/01/2568. An
    // empty date stays empty.
    const Case cases[] = {
        {"31/01/2567", "สด", "31/01/2567"},
        {"31/01/2567", "3 ว.", "03/02/2567"},
        {"31/01/2567", "30 ว.", "01/03/2567"},
        {"05/01/2567", "30 ว.", "04/02/2567"},
        {"15/01/2553", "30 ว.", "14/02/2553"},
        {"30/12/2567", "3 ว.", "02/01/2568"},
        {"01/01/2567", "120 ว.", "30/04/2567"},
        {"15/01/2567", "0 ด.", "31/01/2567"},
        {"15/01/2567", "1 ด.", "29/02/2567"},
        {"31/01/2567", "1 ด.", "29/02/2567"},
        {"20/11/2567", "2 ด.", "31/01/2568"},
        {"15/12/2566", "2 ด.", "29/02/2567"},
        {"15/08/2567", "6 ด.", "28/02/2568"},
        {"10/07/2567", "5 ด.", "31/12/2567"},
        {"31/01/2567", "10 ว.", "31/01/2567"},  // not a term: the date itself
        {"31/01/2567", "7 ด.", "31/01/2567"},
        {"", "30 ว.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " " + c.term);
        EXPECT_EQ(U(CreditDueDate(T(c.date), T(c.term))), c.due);
    }
    // The cash term gives the date back unchanged, yet the date is still parsed, so letters in it
    // throw.
    EXPECT_THROW(CreditDueDate("ab/01/2567", T("สด")), fw::EConvertError);
    EXPECT_TRUE(dialogs.Records().empty());
}

TEST_F(Tolvifunc, WarrantyEndOfEachTerm) {
    struct Case {
        const char* start;
        const char* term;
        const char* end;
    };
    // Day terms include the start, so 3 days from 01/03 end on 03/03, one day earlier than a
    // credit term would. Month terms end the day before the same day number, 10/01 to 09/02, but
    // the starts from the 28th on listed here run to the end of the target month: 30/03 gives
    // 30/04. An unknown or empty term returns the start.
    const Case cases[] = {
        {"01/03/2567", "3 ว.", "03/03/2567"},   // the start day is the first day
        {"01/01/2567", "180 ว.", "28/06/2567"},
        {"31/12/2567", "7 ว.", "06/01/2568"},
        {"10/01/2567", "1 ด.", "09/02/2567"},
        {"01/12/2567", "1 ด.", "31/12/2567"},
        {"01/03/2567", "1 ด.", "31/03/2567"},
        {"01/02/2567", "1 ด.", "29/02/2567"},
        {"28/01/2567", "1 ด.", "29/02/2567"},
        {"31/03/2567", "1 ด.", "30/04/2567"},
        {"30/03/2567", "1 ด.", "30/04/2567"},
        {"29/01/2568", "1 ด.", "28/02/2568"},
        {"15/11/2567", "3 ด.", "14/02/2568"},
        {"01/11/2567", "2 ด.", "31/12/2567"},
        {"01/01/2567", "1 ป.", "31/12/2567"},
        {"01/01/2567", "3 ป.", "31/12/2569"},
        {"29/02/2567", "1 ป.", "28/02/2568"},
        {"29/02/2567", "3 ป.", "28/02/2570"},
        {"15/06/2567", "2 ป.", "15/06/2569"},
        {"15/06/2567", "", "15/06/2567"},
        {"15/06/2567", "4 ป.", "15/06/2567"},
        {"15/06/2567", "2 ส.", "15/06/2567"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.term);
        EXPECT_EQ(U(TermEndDate(T(c.start), T(c.term))), c.end);
    }
    // An empty start throws here, whereas CreditDueDate hands an empty date back.
    EXPECT_THROW(TermEndDate("", T("1 ด.")), fw::EConvertError);
    EXPECT_TRUE(dialogs.Records().empty());
}

TEST_F(Tolvifunc, TermsDoNotCarryStateFromOneCallToTheNext) {
    // A start day outside the calendar leaves the start as it is, whatever ran before.
    EXPECT_EQ(U(TermEndDate(T("10/01/2567"), T("1 ด."))), "09/02/2567");
    // The call before has just computed 09/02/2567; a result kept between calls would show up here
    // in place of the unchanged start.
    EXPECT_EQ(U(TermEndDate(T("00/05/2567"), T("1 ด."))), "00/05/2567");
    EXPECT_EQ(U(CreditDueDate(T("15/01/2567"), T("1 ด."))), "29/02/2567");
    EXPECT_EQ(U(CreditDueDate(T("15/13/2567"), T("1 ด."))), "15/13/2567");
    EXPECT_EQ(MonthEndText(2, 2567), "29/02/2567");
    EXPECT_EQ(MonthEndText(14, 2567), "");
}

TEST_F(Tolvifunc, ZeroFill) {
    EXPECT_EQ(PadLeftZeros("17", 6), "000017");
    // Blanks are trimmed before the width is measured: the text is already four characters long,
    // yet only its two digits count.
    EXPECT_EQ(PadLeftZeros(" 42 ", 4), "0042");
    // The width is a minimum; a longer number is never cut.
    EXPECT_EQ(PadLeftZeros("7654321", 6), "7654321");
    EXPECT_EQ(PadLeftZeros("000100", 6), "000100");
    // A blank text stays empty and does not turn into a row of zeros, which would look like a real
    // number.
    EXPECT_EQ(PadLeftZeros("   ", 6), "");
    EXPECT_EQ(PadLeftZeros("", 6), "");
    EXPECT_EQ(PadLeftZeros("5", 0), "5");
}

TEST_F(Tolvifunc, NumberCheck) {
    for (const char* good : {"12.5", " 3 ", "-0.25", "1E3", "0"}) EXPECT_TRUE(IsNumberText(good)) << good;
    EXPECT_TRUE(dialogs.Records().empty());
    // Thousands separators are refused, so a formatted amount must lose its commas before this
    // check.
    for (const char* bad : {"1,000.00", "abc", "", "12.5.1"}) {
        dialogs.Clear();
        EXPECT_FALSE(IsNumberText(bad)) << bad;
        ASSERT_EQ(dialogs.Records().size(), 1u) << bad;
        EXPECT_EQ(dialogs.Records()[0].text, QString::fromUtf8("ตัวเลข...ไม่ถูกต้อง "));
    }
}

TEST_F(Tolvifunc, AmountInWords) {
    struct Case {
        int64_t amount;  // currency: 1/10,000
        const char* words;
    };
    // One satang is 100 units, so 210100 is 21.01 baht. A float would give 0.29 * 100 as slightly
    // under 29 and lose a satang when truncated. A final one is spoken เอ็ด after a tens digit
    // (11, 21) but หนึ่ง when the tens are zero (101). Whole amounts end in ถ้วน, and zero is that
    // word alone.
    const Case cases[] = {
        {0, "ถ้วน"},
        {5000, "ห้าสิบสตางค์"},
        {210100, "ยี่สิบเอ็ดบาทหนึ่งสตางค์"},
        {10000000000, "หนึ่งล้านบาทถ้วน"},
        {32109876500, "สามล้านสองแสนหนึ่งหมื่นเก้าร้อยแปดสิบเจ็ดบาทหกสิบห้าสตางค์"},
        {2900, "ยี่สิบเก้าสตางค์"},  // satang come from the currency value, not from a float
        {2999, "ยี่สิบเก้าสตางค์"},  // the third and fourth decimals are dropped, not rounded
        {10000, "หนึ่งบาทถ้วน"},
        {110000, "สิบเอ็ดบาทถ้วน"},
        {1010000, "หนึ่งร้อยหนึ่งบาทถ้วน"},
        {210000110000, "ยี่สิบเอ็ดล้านสิบเอ็ดบาทถ้วน"},
        {10000010000, "หนึ่งล้านหนึ่งบาทถ้วน"},
        {9999900000000000, "เก้าแสนเก้าหมื่นเก้าพันเก้าร้อยเก้าสิบล้านบาทถ้วน"},
        {-210100, "ลบยี่สิบเอ็ดบาทหนึ่งสตางค์"},
        {-5000, "ลบห้าสิบสตางค์"},
        {-10000, "ลบหนึ่งบาทถ้วน"},
        {-99, "ถ้วน"},  // below one satang: nothing to be negative about
        {-1, "ถ้วน"},
    };
    for (const auto& c : cases) EXPECT_EQ(U(BahtText(fw::Currency::FromScaled(c.amount))), c.words) << c.amount;
    EXPECT_TRUE(dialogs.Records().empty());

    // The limit is 999,990,000,000 baht in either direction; the first two values lie one
    // ten-thousandth beyond it. INT64_MIN has no positive counterpart in 64 bits, so its sign
    // cannot simply be flipped before the range check.
    for (int64_t tooLarge : {int64_t{9999900000000001}, int64_t{-9999900000000001}, INT64_MIN}) {
        dialogs.Clear();
        // An empty text is the failure result; zero gives a word, so the two cannot be confused.
        EXPECT_EQ(BahtText(fw::Currency::FromScaled(tooLarge)), "") << tooLarge;
        ASSERT_EQ(dialogs.Records().size(), 1u);
        EXPECT_EQ(dialogs.Records()[0].text, QString::fromUtf8("จำนวนเงินผิดพลาด..."));
    }
}

} // namespace
