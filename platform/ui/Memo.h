#pragma once
// A multi-line text box. Its text joins the lines with CR LF, as the program's text files do;
// loading a file shows its code page 874 text as it is.
// - OnChange also when the text is set by code (as a one-line box); MaxLength limits typing
//   only; a typed character without a byte in code page 874 is refused.
// - OnEnter / OnExit when the focus moves between controls.
#include "platform/ui/Controls.h"

#include <QPlainTextEdit>

namespace ui {

class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent = nullptr);
    ~TMemo() override;

    // The whole text, lines joined by CR LF.
    QString Text() const;
    void SetText(const QString& text);
    std::string TextCp874() const;
    // The lines: none when empty; a line break at the end starts no line.
    QStringList Lines() const;
    void SetLines(const QStringList& lines);
    // Loads a code page 874 text file (either separator in the name); false with the reason when
    // it cannot be read.
    bool LoadFromFile(const QString& path, QString* error = nullptr);

    int MaxLength() const { return maxLength_; }
    void SetMaxLength(int maxLength) { maxLength_ = maxLength < 0 ? 0 : maxLength; }
    void SetReadOnly(bool readOnly) { setReadOnly(readOnly); }
    void SetFocus();

    TNotifyEvent OnChange;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TKeyPressEvent OnKeyPress;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    // What the user adds, cut to the room left and without characters that have no byte.
    QString Admit(const QString& added) const;

    int maxLength_ = 0;
};

} // namespace ui
