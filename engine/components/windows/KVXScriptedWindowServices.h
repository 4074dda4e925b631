#pragma once
// Window services answered from a script: every call is recorded in order, questions and
// password requests take the next prepared answer, and progress answers "stop" from a chosen
// percentage on. A question with no answer left raises std::logic_error, so that a test that
// did not expect a window fails instead of hanging or guessing.
#include "engine/components/windows/KVXWindowServices.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

class TKVXScriptedWindowServices : public TKVXWindowServices {
public:
    enum class TCallKind { Password, YesNo, Information, Warning, WaitStart, WaitProgress, WaitStop };
    struct TCall {
        TCallKind Kind;
        std::string Text;  // the message, the question, the password window's name line
        int32_t Percent = 0;
    };

    // Answers of the password window in order: a text for OK, nullopt for Cancel.
    std::deque<std::optional<std::string>> PasswordAnswers;
    std::deque<bool> YesNoAnswers;
    // From this percentage on, progress answers "stop" (-1: never).
    int32_t StopAtPercent = -1;

    std::vector<TCall> Calls;

    bool AskPassword(const std::string& name, std::string& password) override;
    bool AskYesNo(const std::string& text) override;
    void ShowMessage(TKVXMessageKind kind, const std::string& text) override;
    void WaitStart(const std::string& message) override;
    bool WaitProgress(int32_t percent) override;
    void WaitStop() override;

    int32_t CountOf(TCallKind kind) const;
};
