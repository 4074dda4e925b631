#pragma once
// Controls with the event behaviour the screens were written against:
// - TEdit: OnChange also when the text is set by code; MaxLength limits typing only (text set by
//   code is kept whole; a pasted or composed text is cut to the room left); a typed character without a byte in code page 874 is refused; OnEnter
//   and OnExit when the focus moves between controls (not when the window loses it); OnKeyDown and
//   OnKeyPress before the box handles the key (a key set to 0 is swallowed).
// - TButton takes the focus when clicked, so the focused box's OnExit runs before its OnClick;
//   TSpeedButton takes no focus, so no OnExit runs before its OnClick. Enter (or Space) on a
//   focused TButton presses it, once per key press; Enter elsewhere goes on to the form, whose
//   default button answers it (see Forms.h).
// - TRadioGroup: OnClick whenever ItemIndex changes to an item, by the user or by code.
// Every event runs through the event guard; setters that fire events raise what the handlers raised.
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QToolButton>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QButtonGroup;
class QGridLayout;
class QRadioButton;

namespace ui {

using TNotifyEvent = std::function<void()>;
// The character typed; set it to 0 to swallow the key, or to another character to type that.
using TKeyPressEvent = std::function<void(QChar& key)>;
// The key (Qt::Key) and its modifiers; set the key to 0 to swallow it.
using TKeyEvent = std::function<void(int& key, Qt::KeyboardModifiers modifiers)>;

// The character a key gives, as key-press handlers see it: Enter #13, Escape #27, Backspace #8,
// Tab #9, Ctrl+letter its control character; a null QChar for keys without one.
QChar KeyPressChar(const QKeyEvent* event);

// The typing rule of every text box for a change the user makes, from the text `before` to
// `proposed` with the cursor after what was put in: false refuses it (a character without a byte
// in code page 874 added); a text beyond `maxLength` (0: none) has what was put in cut to the room
// left, the cursor moved with it; a box already full (text set by code) takes nothing more.
bool FitUserInput(const QString& before, QString& proposed, int& cursor, int maxLength);

// Tells a compound control (a box with its own text box and pop-up) when the focus comes into it
// from another control and when it leaves for another control. Moving into the control's own
// pop-up (a drop-down list, a calendar) and back is neither; the window losing the focus is not a
// move between controls.
class TFocusTracker : public QObject {
    Q_OBJECT
public:
    TFocusTracker(QWidget* control, std::function<void()> enter, std::function<void()> exit);
    bool Inside() const { return inside_; }

private:
    void FocusChanged(QWidget* old, QWidget* now);

    QWidget* control_;
    std::function<void()> enter_;
    std::function<void()> exit_;
    bool inside_ = false;
};

class TEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TEdit(QWidget* parent = nullptr);
    ~TEdit() override;

    QString Text() const { return text(); }
    // Sets the text (whole, whatever MaxLength says); OnChange runs when it differs.
    void SetText(const QString& text);
    // The text as code page 874 bytes (input never holds a character without one).
    std::string TextCp874() const;
    void SetTextCp874(std::string_view cp874);

    // Characters the user may type; 0: no limit.
    int MaxLength() const { return maxLength_; }
    void SetMaxLength(int maxLength) { maxLength_ = maxLength < 0 ? 0 : maxLength; }

    void SetReadOnly(bool readOnly) { setReadOnly(readOnly); }
    // Moves the focus here (a focus change: the box that had it gets its OnExit).
    void SetFocus();

    TNotifyEvent OnChange;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TKeyEvent OnKeyDown;
    TKeyPressEvent OnKeyPress;

    // Whether a change to `proposed` made by the user is let in unchanged.
    bool AcceptsInput(const QString& proposed) const;
    // The input validator's rule for a change the user makes: false refuses it; a text longer than
    // MaxLength has what was put in before `cursor` cut to fit (cursor moved with it).
    bool FitInput(QString& proposed, int& cursor) const;

protected:
    // Runs OnChange; a data-aware edit also marks its field changed.
    virtual void Change();
    // After the key handlers, before the box handles the key: false refuses the key.
    virtual bool BeforeKey(QKeyEvent* event) { return true; }

    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    class TUserInputScope;
    void TextChanged(const QString& text);

    int maxLength_ = 0;
    bool userInput_ = false;
    QString accepted_;  // the text as it stood before the change being validated
};

// The width a box needs to show `chars` characters of its font (its frame and margins included):
// a box for a column is made at least this wide, so that a full value shows whole.
int WidthForChars(const QWidget* box, int chars);
// Makes the box at least WidthForChars wide.
void SetWidthForChars(QWidget* box, int chars);

// A push button: takes the focus when clicked; Enter presses it while it has the focus.
class TButton : public QPushButton {
    Q_OBJECT
public:
    explicit TButton(QWidget* parent = nullptr);
    explicit TButton(const QString& caption, QWidget* parent = nullptr);
    // Clicks by code (as the user would, without moving the focus).
    void Click();
    TNotifyEvent OnClick;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A speed button: takes no focus, so the focused box keeps it (and runs no OnExit).
class TSpeedButton : public QToolButton {
    Q_OBJECT
public:
    explicit TSpeedButton(QWidget* parent = nullptr);
    void Click();
    TNotifyEvent OnClick;
};

// A group of radio buttons chosen by index (-1: none).
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit TRadioGroup(QWidget* parent = nullptr);
    ~TRadioGroup() override;

    const QStringList& Items() const { return items_; }
    // Rebuilds the buttons; the index is kept while it still names an item.
    void SetItems(const QStringList& items);
    int Columns() const { return columns_; }
    void SetColumns(int columns);

    int ItemIndex() const { return itemIndex_; }
    // Checks the item (-1: none). OnClick runs when the index changes to an item.
    void SetItemIndex(int index);
    QRadioButton* Button(int index) const;

    TNotifyEvent OnClick;
    // The focus went into or left the group's buttons.
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;

protected:
    // Runs OnClick when the index changes to an item.
    virtual void Click();
    // Asked before a user's choice is taken: false keeps the index as it was.
    virtual bool CanModify() { return true; }
    virtual void DoEnter();
    virtual void DoExit();

private:
    void Rebuild();
    void FocusChanged(QWidget* old, QWidget* now);
    void ButtonToggled(int id, bool checked);

    QStringList items_;
    int columns_ = 1;
    int itemIndex_ = -1;
    bool updating_ = false;
    QButtonGroup* group_;
    QGridLayout* layout_;
    std::vector<QRadioButton*> buttons_;
};

} // namespace ui
