#pragma once
// The dialogs service: every message box, question and input box of the program goes through it,
// so that tests answer them from a script. The program installs the Qt implementation; a test
// installs a TScriptedDialogs for its scope.
#include <QString>
#include <QStringList>

#include <deque>
#include <stdexcept>
#include <vector>

namespace ui {

enum class TDlgKind { Message, Information, Warning, Error, Confirmation };
enum class TDlgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class TDlgAnswer { Ok, Cancel, Yes, No };

class TDialogs {
public:
    virtual ~TDialogs();

    // Shows one box and returns the button chosen.
    virtual TDlgAnswer Show(TDlgKind kind, const QString& caption, const QString& text, TDlgButtons buttons) = 0;
    // Asks for a text: true and the typed text in `value` on OK; false (value unchanged) on Cancel.
    virtual bool InputQuery(const QString& caption, const QString& prompt, QString& value) = 0;

    // ShowMessage: the text with an OK button under the application's title.
    void ShowMessage(const QString& text);
    void Information(const QString& text, const QString& caption = {});
    void Warning(const QString& text, const QString& caption = {});
    void Error(const QString& text, const QString& caption = {});
    // Yes/No question: true for Yes.
    bool YesNo(const QString& text, const QString& caption = {});
    TDlgAnswer YesNoCancel(const QString& text, const QString& caption = {});
    // InputBox: the typed text, or the default when cancelled.
    QString InputBox(const QString& caption, const QString& prompt, const QString& defaultValue);
};

// The installed service; the Qt implementation when none was installed.
TDialogs& Dialogs();
// Installs a service (nullptr: back to the Qt implementation); returns the previous one.
TDialogs* SetDialogs(TDialogs* dialogs);

// Installs a service for the life of the scope.
class TDialogsScope {
public:
    explicit TDialogsScope(TDialogs& dialogs) : previous_(SetDialogs(&dialogs)) {}
    ~TDialogsScope() { SetDialogs(previous_); }
    TDialogsScope(const TDialogsScope&) = delete;
    TDialogsScope& operator=(const TDialogsScope&) = delete;

private:
    TDialogs* previous_;
};

// Message boxes and input boxes on Qt Widgets.
class TQtDialogs : public TDialogs {
public:
    TDlgAnswer Show(TDlgKind kind, const QString& caption, const QString& text, TDlgButtons buttons) override;
    bool InputQuery(const QString& caption, const QString& prompt, QString& value) override;
};

// One box as a scripted service saw it.
struct TDlgRecord {
    TDlgKind kind = TDlgKind::Message;
    TDlgButtons buttons = TDlgButtons::Ok;
    bool input = false;  // an input box (prompt in `text`, default in `value`)
    QString caption;
    QString text;
    QString value;
    TDlgAnswer answer = TDlgAnswer::Ok;
};

// Raised by TScriptedDialogs when a question comes with no answer left, or with an answer that is
// not one of its buttons.
class EScriptError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Answers from a script, in order, and records every box. A box with only an OK button takes no
// answer from the script; questions and input boxes each take the next one.
class TScriptedDialogs : public TDialogs {
public:
    // The next question's answer.
    TScriptedDialogs& Answer(TDlgAnswer answer);
    // The next input box: OK with this text.
    TScriptedDialogs& AnswerText(const QString& text);

    TDlgAnswer Show(TDlgKind kind, const QString& caption, const QString& text, TDlgButtons buttons) override;
    bool InputQuery(const QString& caption, const QString& prompt, QString& value) override;

    const std::vector<TDlgRecord>& Records() const { return records_; }
    // The texts of the boxes shown, in order.
    QStringList Texts() const;
    // The boxes of one kind.
    std::vector<TDlgRecord> OfKind(TDlgKind kind) const;
    // Answers scripted and not yet used.
    size_t Pending() const { return script_.size(); }
    void Clear();

private:
    struct Step {
        TDlgAnswer answer;
        bool hasText;
        QString text;
    };
    std::deque<Step> script_;
    std::vector<TDlgRecord> records_;
};

} // namespace ui
