// The multi-line box over QPlainTextEdit. Qt keeps paragraphs; the text the program sees joins
// them with CR LF. User input (keys, paste, input method) passes the same rules as a one-line box.
#include "platform/ui/Memo.h"

#include "platform/ui/EventGuard.h"
#include "platform/ui/UiText.h"

#include "platform/os/PathName.h"

#include <QFile>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>

namespace ui {

namespace {

// A focus change caused by switching windows or opening a popup does not count as moving between
// controls, so it fires neither OnEnter nor OnExit.
bool IsControlFocusChange(Qt::FocusReason reason) {
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

} // namespace

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {
    setTabChangesFocus(true);  // Tab moves on, as in every other box
    connect(this, &QPlainTextEdit::textChanged, this, [this] { Fire(OnChange); });
}

TMemo::~TMemo() = default;

QString TMemo::Text() const {
    QString text = toPlainText();
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text;
}

// Every line break is brought to a single LF, the form toPlainText() returns, so the comparison is
// like with like. CR LF must go first: replacing lone CRs first would turn one CR LF into two
// breaks. Equal text returns early, which keeps the cursor and undo history and runs no OnChange.
void TMemo::SetText(const QString& text) {
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (plain == toPlainText()) return;
    CallQt([&] { setPlainText(plain); });
}

std::string TMemo::TextCp874() const { return ToCp874(Text()); }

QStringList TMemo::Lines() const {
    const QString text = toPlainText();
    if (text.isEmpty()) return {};
    QStringList lines = text.split(QLatin1Char('\n'));
    // "a\nb\n" splits into "a", "b" and an empty tail; the tail is dropped, leaving two lines.
    if (text.endsWith(QLatin1Char('\n'))) lines.removeLast();  // a last line break starts no line
    return lines;
}

void TMemo::SetLines(const QStringList& lines) { SetText(lines.join(QLatin1Char('\n'))); }

// When the file cannot be opened, the memo keeps its present text; *error is written only in that
// case.
bool TMemo::LoadFromFile(const QString& path, QString* error) {
    QFile file(QString::fromStdString(os::NormalizeSeparators(path.toStdString())));
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("Cannot open ") + path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    const QByteArray bytes = file.readAll();
    SetText(ToQString(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))));
    return true;
}

void TMemo::SetFocus() {
    CallQt([&] { setFocus(Qt::OtherFocusReason); });
}

// The room is counted on Text(), where a line break takes two characters. Selected text is about
// to be replaced, so it counts as free: with a limit of 10, 8 characters in use and 3 selected, 5
// more fit. A limit of 0 means none.
QString TMemo::Admit(const QString& added) const {
    QString out;
    for (QChar ch : added)
        if (IsCp874Text(QString(ch)) || ch == QChar(u'\n')) out += ch;
    if (maxLength_ > 0) {
        const qsizetype selected = textCursor().selectedText().size();
        const qsizetype room = maxLength_ - (Text().size() - selected);
        if (room <= 0) return {};
        if (out.size() > room) out.truncate(room);
    }
    return out;
}

// OnKeyPress sees the character first, even in a read-only box. A failed handler or a nulled
// character drops the key.
void TMemo::keyPressEvent(QKeyEvent* e) {
    const QString text = e->text();
    QChar ch = KeyPressChar(e);
    if (OnKeyPress && !ch.isNull()) {
        const QChar typed = ch;
        const bool ok = RunGuarded([&] { OnKeyPress(ch); });
        if (!ok || ch.isNull()) return;
        if (ch != typed) {
            // The event still carries the typed character, so a replacement is inserted directly
            // and the event is not passed on.
            if (!isReadOnly() && ch.isPrint()) insertPlainText(Admit(QString(ch)));
            return;
        }
    }
    if (!isReadOnly()) {
        const bool newLine = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
        // Enter is measured as CR LF: with one character of room left, Admit returns one of the
        // two and the key is refused. Keys without printable text add nothing and pass through.
        const QString adds = newLine ? QStringLiteral("\r\n") : (!text.isEmpty() && text.front().isPrint() ? text : QString());
        if (!adds.isEmpty() && Admit(adds).size() < adds.size()) return;  // refused: no room, or no byte
    }
    QPlainTextEdit::keyPressEvent(e);
}

void TMemo::inputMethodEvent(QInputMethodEvent* e) {
    if (!e->commitString().isEmpty() && !isReadOnly()) {
        // The event is rebuilt around the admitted text; the preedit, attributes and replacement
        // range carry over unchanged.
        QInputMethodEvent cut(e->preeditString(), e->attributes());
        cut.setCommitString(Admit(e->commitString()), e->replacementStart(), e->replacementLength());
        QPlainTextEdit::inputMethodEvent(&cut);
        return;
    }
    QPlainTextEdit::inputMethodEvent(e);
}

void TMemo::insertFromMimeData(const QMimeData* source) {
    if (!source || !source->hasText() || isReadOnly()) return;
    QString text = source->text();
    // Without this, Admit would count each pasted CR LF as two characters and pass on the CR as
    // well.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    insertPlainText(Admit(text));
}

void TMemo::focusInEvent(QFocusEvent* e) {
    QPlainTextEdit::focusInEvent(e);
    if (IsControlFocusChange(e->reason())) Fire(OnEnter);
}

void TMemo::focusOutEvent(QFocusEvent* e) {
    QPlainTextEdit::focusOutEvent(e);
    if (IsControlFocusChange(e->reason())) Fire(OnExit);
}

} // namespace ui
