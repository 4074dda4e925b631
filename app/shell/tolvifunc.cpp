#include "app/shell/tolvifunc.h"

#include "platform/fw/DateTime.h"
#include "platform/fw/Exception.h"
#include "platform/fw/SysUtils.h"
#include "platform/ui/Dialogs.h"

#include <QString>

#include <array>
#include <cmath>

namespace {

// ---- Thai texts as code page 874 bytes, converted from UTF-8 when compiled ----

// A code page 874 text made from a UTF-8 literal at compile time. Only ASCII and the Thai block
// are used by this unit; anything else does not compile.
template <size_t N>
struct Cp874Text {
    char bytes[N] = {};
    size_t size = 0;

    consteval explicit Cp874Text(const char (&utf8)[N]) {
        size_t i = 0;
        while (i + 1 < N) {
            const auto b = static_cast<unsigned char>(utf8[i]);
            char32_t ch;
            if (b < 0x80) {
                ch = b;
                i += 1;
            } else if ((b & 0xF0) == 0xE0) {
                ch = (char32_t(b & 0x0F) << 12) | (char32_t(static_cast<unsigned char>(utf8[i + 1]) & 0x3F) << 6) |
                     char32_t(static_cast<unsigned char>(utf8[i + 2]) & 0x3F);
                i += 3;
            } else {
                throw "only ASCII and Thai";
            }
            unsigned byte;
            if (ch < 0x80)
                byte = static_cast<unsigned>(ch);
            else if (ch >= 0x0E01 && ch <= 0x0E3A)
                byte = 0xA1 + static_cast<unsigned>(ch - 0x0E01);
            else if (ch >= 0x0E3F && ch <= 0x0E5B)
                byte = 0xDF + static_cast<unsigned>(ch - 0x0E3F);
            else
                throw "only ASCII and Thai";
            bytes[size++] = static_cast<char>(byte);
        }
    }
    constexpr std::string_view view() const { return std::string_view(bytes, size); }
};

// Holds the bytes of each text for the life of the program (a constant table).
constexpr auto kCash = Cp874Text("สด");
constexpr auto kDays = Cp874Text(" ว.");
constexpr auto kMonths = Cp874Text(" ด.");
constexpr auto kYears = Cp874Text(" ป.");
constexpr auto kMillion = Cp874Text("ล้าน");
constexpr auto kBaht = Cp874Text("บาท");
constexpr auto kSatang = Cp874Text("สตางค์");
constexpr auto kExact = Cp874Text("ถ้วน");
constexpr auto kMinus = Cp874Text("ลบ");
constexpr auto kTen = Cp874Text("สิบ");
constexpr auto kTwenty = Cp874Text("ยี่สิบ");
constexpr auto kOneAfterTens = Cp874Text("เอ็ด");

// Digit words 1 to 9 (0 has none), each padded to one length for a uniform table.
struct DigitWord {
    char bytes[6];
    size_t size;
};
constexpr DigitWord MakeWord(std::string_view cp874) {
    DigitWord w{};
    for (size_t i = 0; i < cp874.size(); ++i) w.bytes[i] = cp874[i];
    w.size = cp874.size();
    return w;
}
constexpr auto kW1 = Cp874Text("หนึ่ง");
constexpr auto kW2 = Cp874Text("สอง");
constexpr auto kW3 = Cp874Text("สาม");
constexpr auto kW4 = Cp874Text("สี่");
constexpr auto kW5 = Cp874Text("ห้า");
constexpr auto kW6 = Cp874Text("หก");
constexpr auto kW7 = Cp874Text("เจ็ด");
constexpr auto kW8 = Cp874Text("แปด");
constexpr auto kW9 = Cp874Text("เก้า");
constexpr std::array<DigitWord, 10> kDigitWords = {
    DigitWord{{}, 0},  MakeWord(kW1.view()), MakeWord(kW2.view()), MakeWord(kW3.view()), MakeWord(kW4.view()),
    MakeWord(kW5.view()), MakeWord(kW6.view()), MakeWord(kW7.view()), MakeWord(kW8.view()), MakeWord(kW9.view()),
};
constexpr auto kHundredThousand = Cp874Text("แสน");
constexpr auto kTenThousand = Cp874Text("หมื่น");
constexpr auto kThousand = Cp874Text("พัน");
constexpr auto kHundred = Cp874Text("ร้อย");

std::string_view DigitText(int digit) {
    const DigitWord& w = kDigitWords[static_cast<size_t>(digit)];
    return std::string_view(w.bytes, w.size);
}

// Messages, shown through the dialogs service (UTF-8 here, Qt text there).
const char* const kMsgDateIncomplete = "ข้อมูล วัน เดือน ปี  ไม่ครบ";
const char* const kMsgDateWrong = "ข้ อ ม ู ล วัน เดือน ปี ผิด ต้องตรวจสอบทันที";
const char* const kMsgNumberWrong = "ตัวเลข...ไม่ถูกต้อง ";
const char* const kMsgAmountWrong = "จำนวนเงินผิดพลาด...";

// ---- text helpers ----

// Trim as the framework did: every character up to the blank goes at both ends.
std::string_view Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

// Copy(s, index, count) with a 1-based index: what is there, possibly less.
std::string_view Copy(std::string_view s, size_t index, size_t count) {
    if (index < 1 || index > s.size()) return {};
    return s.substr(index - 1, count);
}

std::string TwoDigits(int n) {
    std::string s = std::to_string(n);
    if (n >= 0 && n < 10) s.insert(s.begin(), '0');
    return s;
}

std::string DateText(int day, int month, int year) {
    return TwoDigits(day) + "/" + TwoDigits(month) + "/" + std::to_string(year);
}

// ---- calendar ----

// The application's February: 29 days in a Christian year divisible by 4 (no century rule).
int DaysInMonthOfYear(int month, int beYear) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    if (month == 2) return (beYear - 543) % 4 == 0 ? 29 : 28;
    return kDays[month - 1];
}

// The day, month and Buddhist-era year at positions 1-2, 4-5 and 7-10 of a date text.
struct DateParts {
    int day;
    int month;
    int year;
    bool IsCalendarDay() const { return month >= 1 && month <= 12 && day >= 1 && day <= 31; }
};

DateParts ReadParts(std::string_view text) {
    return DateParts{fw::StrToInt(Copy(text, 1, 2)), fw::StrToInt(Copy(text, 4, 2)), fw::StrToInt(Copy(text, 7, 4))};
}

// A term "N" + unit: N when the term is one of the listed counts with that unit, else 0.
template <size_t K>
int TermCount(std::string_view term, std::string_view unit, const int (&counts)[K]) {
    for (int n : counts)
        if (term == std::to_string(n) + std::string(unit)) return n;
    return 0;
}

void ShowMessageUtf8(const char* text) { ui::Dialogs().ShowMessage(QString::fromUtf8(text)); }

// The last day of the month N months after the date's month (N = 0: its own month).
std::string MonthEndAfter(const DateParts& p, int n) {
    int month = p.month + n;
    int carry = 0;
    if (month > 12) {
        month -= 12;
        carry = 1;
    }
    return DateText(DaysInMonthOfYear(month, p.year + carry), month, p.year + carry);
}

// The end of a warranty of N months: the start day counts as the first day.
std::string TermEndMonths(const DateParts& p, int n) {
    int month = p.month + n;
    int year = p.year;
    if (month > 12) {
        month -= 12;
        year += 1;
    }
    const int last = DaysInMonthOfYear(month, year);
    if (p.day == 1) {
        if (month == 1) return DateText(31, 12, year - 1);
        return DateText(DaysInMonthOfYear(month - 1, year), month - 1, year);
    }
    if (p.day <= 27) return DateText(p.day - 1, month, year);
    if (p.day == 28) return DateText(last, month, year);
    return DateText(p.day <= last ? p.day : last, month, year);
}

// The end of a warranty of N years.
std::string TermEndYears(const DateParts& p, int n) {
    if (p.day == 1 && p.month == 1) return DateText(31, 12, p.year + n - 1);
    const int year = p.year + n;
    int day = p.day;
    if (p.month == 2 && day > DaysInMonthOfYear(2, year)) day = DaysInMonthOfYear(2, year);
    return DateText(day, p.month, year);
}

// 0 to 999,999 in Thai words; 0 gives "".
std::string ThaiNumberText(int64_t n) {
    std::string out;
    const int digits[6] = {
        static_cast<int>(n / 100000 % 10), static_cast<int>(n / 10000 % 10), static_cast<int>(n / 1000 % 10),
        static_cast<int>(n / 100 % 10),    static_cast<int>(n / 10 % 10),    static_cast<int>(n % 10),
    };
    const std::string_view places[4] = {kHundredThousand.view(), kTenThousand.view(), kThousand.view(),
                                        kHundred.view()};
    for (int i = 0; i < 4; ++i) {
        if (digits[i] == 0) continue;
        out += DigitText(digits[i]);
        out += places[i];
    }
    const int tens = digits[4], units = digits[5];
    if (tens == 1)
        out += kTen.view();
    else if (tens == 2)
        out += kTwenty.view();
    else if (tens > 2) {
        out += DigitText(tens);
        out += kTen.view();
    }
    if (units == 1 && tens != 0)
        out += kOneAfterTens.view();
    else if (units != 0)
        out += DigitText(units);
    return out;
}

} // namespace

std::string DateToThaiText(fw::TDateTime date) {
    if (date == 0) return "  /  /    ";
    if (!std::isfinite(date) || std::fabs(date) > 3.0e6) throw fw::EConvertError("Invalid date");
    int y = 0, m = 0, d = 0;
    fw::DecodeDate(date, y, m, d);
    return DateText(d, m, y + 543);
}

fw::TDateTime ThaiTextToDate(std::string_view text) {
    if (Trim(text).size() != 10) {
        ui::Dialogs().Information(QString::fromUtf8(kMsgDateIncomplete));
        return 0;
    }
    try {
        const int year = fw::StrToInt(Trim(Copy(text, 7, 4))) - 543;
        return fw::StrToDate(std::string(Copy(text, 1, 6)) + std::to_string(year));
    } catch (const fw::EConvertError&) {
        ui::Dialogs().Information(QString::fromUtf8(kMsgDateWrong));
        return 0;
    }
}

bool IsThaiDateValid(std::string_view text) {
    if (Trim(text).size() != 10) return false;
    const DateParts p = ReadParts(text);
    // Day 00 is no day of a month; the check once let it through.
    return p.month >= 1 && p.month <= 12 && p.day >= 1 && p.day <= DaysInMonthOfYear(p.month, p.year);
}

bool IsNumberText(std::string_view text) {
    double value = 0;
    if (fw::TryStrToFloat(text, value)) return true;
    ShowMessageUtf8(kMsgNumberWrong);
    return false;
}

std::string PadLeftZeros(std::string_view text, int width) {
    const std::string_view t = Trim(text);
    if (t.empty()) return {};
    std::string out;
    if (width > static_cast<int>(t.size())) out.assign(static_cast<size_t>(width) - t.size(), '0');
    out += t;
    return out;
}

std::string MonthStartText(int month, int beYear) { return "01/" + TwoDigits(month) + "/" + std::to_string(beYear); }

std::string MonthEndText(int month, int beYear) {
    if (month < 1 || month > 12) return {};
    return DateText(DaysInMonthOfYear(month, beYear), month, beYear);
}

std::string CreditDueDate(std::string_view dateText, std::string_view term) {
    if (dateText.empty()) return {};
    const DateParts p = ReadParts(dateText);
    if (term == kCash.view()) return std::string(dateText);
    static constexpr int kDayCounts[] = {3, 7, 15, 30, 45, 60, 90, 120};
    static constexpr int kMonthCounts[] = {0, 1, 2, 3, 4, 5, 6};
    if (const int n = TermCount(term, kDays.view(), kDayCounts))
        return DateToThaiText(ThaiTextToDate(dateText) + n);
    for (int n : kMonthCounts) {
        if (term != std::to_string(n) + std::string(kMonths.view())) continue;
        // A month outside the calendar has no month end: the date stays as given.
        if (p.month < 1 || p.month > 12) return std::string(dateText);
        return MonthEndAfter(p, n);
    }
    return std::string(dateText);
}

std::string TermEndDate(std::string_view startText, std::string_view term) {
    const DateParts p = ReadParts(startText);
    if (term.empty()) return std::string(startText);
    static constexpr int kDayCounts[] = {3, 7, 15, 30, 45, 60, 90, 120, 180};
    static constexpr int kMonthCounts[] = {1, 2, 3, 4, 5, 6};
    static constexpr int kYearCounts[] = {1, 2, 3};
    if (const int n = TermCount(term, kDays.view(), kDayCounts))
        return DateToThaiText(ThaiTextToDate(startText) + n - 1);
    const int months = TermCount(term, kMonths.view(), kMonthCounts);
    const int years = TermCount(term, kYears.view(), kYearCounts);
    if ((months || years) && !p.IsCalendarDay()) return std::string(startText);
    if (months) return TermEndMonths(p, months);
    if (years) return TermEndYears(p, years);
    return std::string(startText);
}

std::string BahtText(fw::Currency value) {
    int64_t amount = value.Scaled;
    constexpr int64_t kLimit = 999'990'000'000LL * 10000;  // 999,990,000,000.0000
    if (amount > kLimit || amount < -kLimit) {
        ShowMessageUtf8(kMsgAmountWrong);
        return {};
    }
    std::string out;
    const bool negative = amount < 0;
    if (negative) amount = -amount;
    const int64_t baht = amount / 10000;
    const int64_t satang = amount % 10000 / 100;  // the third and fourth decimals are dropped
    // An amount whose words are nothing (less than one satang) reads "ถ้วน" without a sign.
    if (negative && (baht > 0 || satang > 0)) out += kMinus.view();
    int64_t rest = baht;
    int64_t millions = 0;
    if (baht >= 1'000'000) {
        millions = baht / 1'000'000;
        rest = baht - millions * 1'000'000;
        out += ThaiNumberText(millions);
        out += kMillion.view();
    }
    if (rest > 0 || millions > 0) {
        out += ThaiNumberText(rest);
        out += kBaht.view();
    }
    if (satang > 0) {
        out += ThaiNumberText(satang);
        out += kSatang.view();
    } else {
        out += kExact.view();
    }
    return out;
}
