/*
 * Shows the program's message boxes, questions and input boxes, either on screen through Qt or
 * answered from a script. The convenience methods add a caption and a set of buttons and end in
 * the two virtual calls, Show and InputQuery, so a service needs to supply only those. Dialogs()
 * picks the service at each call: the installed one, or a shared Qt one when there is none. The
 * scripted service takes its answers from the front of a queue and records each box before it
 * returns or throws, so a failed script can still be inspected.
 */
#include "platform/ui/Dialogs.h"

#include "platform/ui/EventGuard.h"

#include <QInputDialog>
#include <QMessageBox>

namespace ui {

namespace {

// Not owned: SetDialogs only swaps the pointer, so a service must outlive the time it is
// installed. Null selects the Qt service.
TDialogs* installed = nullptr;

TDialogs& QtDialogs() {
    static TQtDialogs dialogs;
    return dialogs;
}

QString CaptionOr(const QString& caption, const QString& fallback) {
    return caption.isEmpty() ? fallback : caption;
}

// Lets the scripted service reject an answer that the box on screen has no button for:
// Offers(YesNo, Cancel) is false.
bool Offers(TDlgButtons buttons, TDlgAnswer answer) {
    switch (buttons) {
    case TDlgButtons::Ok: return answer == TDlgAnswer::Ok;
    case TDlgButtons::OkCancel: return answer == TDlgAnswer::Ok || answer == TDlgAnswer::Cancel;
    case TDlgButtons::YesNo: return answer == TDlgAnswer::Yes || answer == TDlgAnswer::No;
    case TDlgButtons::YesNoCancel:
        return answer == TDlgAnswer::Yes || answer == TDlgAnswer::No || answer == TDlgAnswer::Cancel;
    }
    return false;
}

const char* AnswerName(TDlgAnswer answer) {
    switch (answer) {
    case TDlgAnswer::Ok: return "Ok";
    case TDlgAnswer::Cancel: return "Cancel";
    case TDlgAnswer::Yes: return "Yes";
    case TDlgAnswer::No: return "No";
    }
    return "?";
}

} // namespace

TDialogs::~TDialogs() = default;

void TDialogs::ShowMessage(const QString& text) { Show(TDlgKind::Message, ApplicationTitle(), text, TDlgButtons::Ok); }

void TDialogs::Information(const QString& text, const QString& caption) {
    Show(TDlgKind::Information, CaptionOr(caption, QStringLiteral("Information")), text, TDlgButtons::Ok);
}

void TDialogs::Warning(const QString& text, const QString& caption) {
    Show(TDlgKind::Warning, CaptionOr(caption, QStringLiteral("Warning")), text, TDlgButtons::Ok);
}

void TDialogs::Error(const QString& text, const QString& caption) {
    Show(TDlgKind::Error, CaptionOr(caption, QStringLiteral("Error")), text, TDlgButtons::Ok);
}

// Anything but Yes is false, so a box closed without a choice, which the Qt service reports as No,
// counts as a refusal.
bool TDialogs::YesNo(const QString& text, const QString& caption) {
    return Show(TDlgKind::Confirmation, CaptionOr(caption, QStringLiteral("Confirm")), text, TDlgButtons::YesNo) ==
           TDlgAnswer::Yes;
}

TDlgAnswer TDialogs::YesNoCancel(const QString& text, const QString& caption) {
    return Show(TDlgKind::Confirmation, CaptionOr(caption, QStringLiteral("Confirm")), text, TDlgButtons::YesNoCancel);
}

// Works on a copy that starts as the default. An empty text confirmed with OK comes back empty;
// the default returns only on Cancel.
QString TDialogs::InputBox(const QString& caption, const QString& prompt, const QString& defaultValue) {
    QString value = defaultValue;
    if (!InputQuery(caption, prompt, value)) return defaultValue;
    return value;
}

TDialogs& Dialogs() { return installed ? *installed : QtDialogs(); }

// Handing back the old pointer is what lets TDialogsScope nest: each scope restores what it found,
// so scopes must end in reverse order.
TDialogs* SetDialogs(TDialogs* dialogs) {
    TDialogs* previous = installed;
    installed = dialogs;
    return previous;
}

// ---- Qt ----

TDlgAnswer TQtDialogs::Show(TDlgKind kind, const QString& caption, const QString& text, TDlgButtons buttons) {
    QMessageBox box;
    box.setWindowTitle(caption);
    box.setText(text);
    switch (kind) {
    case TDlgKind::Message: box.setIcon(QMessageBox::NoIcon); break;
    case TDlgKind::Information: box.setIcon(QMessageBox::Information); break;
    case TDlgKind::Warning: box.setIcon(QMessageBox::Warning); break;
    case TDlgKind::Error: box.setIcon(QMessageBox::Critical); break;
    case TDlgKind::Confirmation: box.setIcon(QMessageBox::Question); break;
    }
    switch (buttons) {
    case TDlgButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case TDlgButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case TDlgButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case TDlgButtons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    }
    int result;
    {
        // exec() runs its own event loop, perhaps while a handler is waiting for the answer. The
        // scope makes handlers fired in that loop outermost, and the inner block ends it as soon
        // as the box closes.
        TModalLoopScope modal;
        result = box.exec();
    }
    switch (result) {
    case QMessageBox::Yes: return TDlgAnswer::Yes;
    case QMessageBox::No: return TDlgAnswer::No;
    case QMessageBox::Ok: return TDlgAnswer::Ok;
    default:
        // Closing the box by Escape or the title bar counts as its way out.
        if (buttons == TDlgButtons::Ok) return TDlgAnswer::Ok;
        // Keeps the answer among the buttons offered: a Yes/No box has no Cancel, so its way out
        // is No.
        if (buttons == TDlgButtons::YesNo) return TDlgAnswer::No;
        return TDlgAnswer::Cancel;
    }
}

bool TQtDialogs::InputQuery(const QString& caption, const QString& prompt, QString& value) {
    bool ok = false;
    // Received apart from value, because getText returns an empty string on Cancel and the
    // caller's text must then stay as it was.
    QString typed;
    {
        TModalLoopScope modal;
        typed = QInputDialog::getText(nullptr, caption, prompt, QLineEdit::Normal, value, &ok);
    }
    if (ok) value = typed;
    return ok;
}

// ---- scripted ----

TScriptedDialogs& TScriptedDialogs::Answer(TDlgAnswer answer) {
    // Returning the object allows chaining: Answer(Yes).AnswerText("5") serves one question, then
    // one input box.
    script_.push_back(Step{answer, false, {}});
    return *this;
}

TScriptedDialogs& TScriptedDialogs::AnswerText(const QString& text) {
    // The Ok here is only a filler; hasText alone marks the step as a text.
    script_.push_back(Step{TDlgAnswer::Ok, true, text});
    return *this;
}

TDlgAnswer TScriptedDialogs::Show(TDlgKind kind, const QString& caption, const QString& text, TDlgButtons buttons) {
    TDlgRecord record;
    record.kind = kind;
    record.buttons = buttons;
    record.caption = caption;
    record.text = text;
    // Answered before the script is looked at. With only Yes queued, a message followed by a
    // question gives Ok, then Yes.
    if (buttons == TDlgButtons::Ok) {
        record.answer = TDlgAnswer::Ok;
        records_.push_back(record);
        return TDlgAnswer::Ok;
    }
    if (script_.empty()) {
        // Recorded even though it fails; the record's answer is then just its default, Ok, and not
        // a choice made.
        records_.push_back(record);
        throw EScriptError("No scripted answer for the question: " + text.toStdString());
    }
    // Copied because pop_front destroys the queued element. The step is used up even when it turns
    // out not to fit.
    Step step = script_.front();
    script_.pop_front();
    if (step.hasText || !Offers(buttons, step.answer)) {
        records_.push_back(record);
        throw EScriptError(std::string("The scripted answer ") + (step.hasText ? "(a text)" : AnswerName(step.answer)) +
                           " does not fit the question: " + text.toStdString());
    }
    record.answer = step.answer;
    records_.push_back(record);
    return step.answer;
}

bool TScriptedDialogs::InputQuery(const QString& caption, const QString& prompt, QString& value) {
    TDlgRecord record;
    record.input = true;
    record.buttons = TDlgButtons::OkCancel;
    record.caption = caption;
    record.text = prompt;
    // Holds the default offered to the user; the scripted text is not written to the record.
    record.value = value;
    if (script_.empty()) {
        records_.push_back(record);
        throw EScriptError("No scripted answer for the input box: " + prompt.toStdString());
    }
    Step step = script_.front();
    script_.pop_front();
    // Cancel is the one plain answer an input box accepts. Answer(Ok) throws, since it brings no
    // text to return.
    if (!step.hasText && step.answer != TDlgAnswer::Cancel) {
        records_.push_back(record);
        throw EScriptError(std::string("The scripted answer ") + AnswerName(step.answer) +
                           " does not fit the input box: " + prompt.toStdString());
    }
    record.answer = step.hasText ? TDlgAnswer::Ok : TDlgAnswer::Cancel;
    records_.push_back(record);
    if (!step.hasText) return false;
    value = step.text;
    return true;
}

QStringList TScriptedDialogs::Texts() const {
    QStringList texts;
    for (const auto& r : records_) texts << r.text;
    return texts;
}

// Input boxes leave kind at its default, Message, so without the input test they would turn up
// among the plain messages.
std::vector<TDlgRecord> TScriptedDialogs::OfKind(TDlgKind kind) const {
    std::vector<TDlgRecord> out;
    for (const auto& r : records_)
        if (!r.input && r.kind == kind) out.push_back(r);
    return out;
}

// Drops the unused answers as well as the records, so a script must be queued again afterwards.
void TScriptedDialogs::Clear() {
    script_.clear();
    records_.clear();
}

} // namespace ui
