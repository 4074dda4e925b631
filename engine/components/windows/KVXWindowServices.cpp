// The installed window services and the scripted implementation.
#include "engine/components/windows/KVXScriptedWindowServices.h"

#include <algorithm>
#include <stdexcept>

namespace {

// The function-local static is set up on first use, so services can be installed even during
// static initialization. Returning a reference to the pointer lets KVXSetWindowServices assign
// through it.
TKVXWindowServices*& InstalledSlot() {
    static TKVXWindowServices* installed = nullptr;
    return installed;
}

} // namespace

TKVXWindowServices& KVXWindowServices() {
    static TKVXHeadlessWindowServices headless;
    // The slot holds a bare pointer that nothing here deletes, so an installed object must stay
    // alive until it is replaced.
    TKVXWindowServices* installed = InstalledSlot();
    return installed ? *installed : headless;
}

TKVXWindowServices* KVXSetWindowServices(TKVXWindowServices* services) {
    // Read before the overwrite, so that nested scopes can each put back what they found.
    TKVXWindowServices* previous = InstalledSlot();
    InstalledSlot() = services;
    return previous;
}

bool TKVXScriptedWindowServices::AskPassword(const std::string& name, std::string& password) {
    // Recorded before the answer is looked up, so Calls also holds the request that throws.
    Calls.push_back({TCallKind::Password, name});
    if (PasswordAnswers.empty()) throw std::logic_error("password window shown with no answer scripted");
    // Copied out first, because pop_front destroys the element.
    std::optional<std::string> answer = PasswordAnswers.front();
    PasswordAnswers.pop_front();
    // A scripted Cancel still uses up its entry.
    if (!answer) return false;
    password = *answer;
    return true;
}

bool TKVXScriptedWindowServices::AskYesNo(const std::string& text) {
    Calls.push_back({TCallKind::YesNo, text});
    if (YesNoAnswers.empty()) throw std::logic_error("question asked with no answer scripted: " + text);
    bool answer = YesNoAnswers.front();
    YesNoAnswers.pop_front();
    return answer;
}

void TKVXScriptedWindowServices::ShowMessage(TKVXMessageKind kind, const std::string& text) {
    Calls.push_back({kind == TKVXMessageKind::Warning ? TCallKind::Warning : TCallKind::Information, text});
}

void TKVXScriptedWindowServices::WaitStart(const std::string& message) {
    Calls.push_back({TCallKind::WaitStart, message});
}

bool TKVXScriptedWindowServices::WaitProgress(int32_t percent) {
    Calls.push_back({TCallKind::WaitProgress, std::string(), percent});
    // With StopAtPercent 50, 49 continues and 50 returns false; with 0, even the first report at 0
    // stops.
    return StopAtPercent < 0 || percent < StopAtPercent;
}

void TKVXScriptedWindowServices::WaitStop() { Calls.push_back({TCallKind::WaitStop, std::string()}); }

int32_t TKVXScriptedWindowServices::CountOf(TCallKind kind) const {
    return static_cast<int32_t>(
        std::count_if(Calls.begin(), Calls.end(), [kind](const TCall& call) { return call.Kind == kind; }));
}
