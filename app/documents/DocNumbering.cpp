// Document numbers, billing key, money status. See DocNumbering.h.
#include "app/documents/DocNumbering.h"

#include "platform/fw/SysUtils.h"
#include "platform/os/Cp874.h"

namespace docs {
namespace {

// Builds and checks the text keys of documents by cutting fixed character positions out of
// existing numbers and dates. Part makes those cuts tolerant of short input, giving an empty or
// shortened piece instead of throwing, so NumberAfter and BillingKey need no length checks of
// their own.
std::string Part(std::string_view text, size_t from, size_t count) {
    if (from >= text.size()) return {};
    return std::string(text.substr(from, count));
}

} // namespace

bool IsRunningNumber(std::string_view text) {
    if (text.size() != kRunningDigits) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<std::string> NumberAfter(std::string_view head, std::string_view lastInvNo) {
    // For a last number ABCD1000041 the running part is 000041, which becomes 42 and is padded
    // back to 000042 behind the head.
    const std::string running = Part(lastInvNo, 5, kRunningDigits);
    int32_t value = 0;
    if (!fw::TryStrToInt(running, value)) return std::nullopt;
    if (value < 0 || value >= kLastRunningNumber) return std::nullopt;
    std::string digits = std::to_string(value + 1);
    if (digits.size() < kRunningDigits) digits.insert(0, kRunningDigits - digits.size(), '0');
    return std::string(head) + digits;
}

std::string BillingKey(std::string_view dueDate, std::string_view invNo, std::string_view custNo) {
    // The positions fit a dd/mm/yyyy date: 15/03/2567 with number ABCD1000041 and party C01 gives
    // 067031C01.
    return "0" + Part(dueDate, 8, 2) + Part(dueDate, 3, 2) + Part(invNo, 4, 1) + std::string(custNo);
}

const std::string& CashTerm() {
    static const std::string term = os::Utf8ToCp874("สด");
    return term;
}

int16_t MoneyStatus(std::string_view term) { return term == CashTerm() ? 1 : 0; }

std::string ProvisionalNumber(uint32_t random) { return "TEMP" + std::to_string(random % kLastRunningNumber); }

} // namespace docs
