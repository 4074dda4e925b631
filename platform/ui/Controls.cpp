/*
 * Qt widgets that report changes, focus moves, keys and clicks to handlers kept as std::function
 * members. In TEdit a key passes OnKeyDown, OnKeyPress and BeforeKey before QLineEdit edits the
 * text; the validator then checks the result through FitInput, and a change that goes in reaches
 * TextChanged, which stores it as the base for the next check. The flag userInput_ separates the
 * user's edits from text set by code. TRadioGroup keeps itemIndex_ and its buttons in step, and
 * updating_ silences the toggles it causes itself.
 */
#include "platform/ui/Controls.h"

#include "platform/ui/EventGuard.h"
#include "platform/ui/UiText.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QKeyEvent>
#include <QRadioButton>
#include <QValidator>

#include <algorithm>

namespace ui {

namespace {

// Lets the edit decide on every change the user makes.
class TEditValidator : public QValidator {
public:
    // The edit is the QObject parent, so it deletes the validator with itself.
    explicit TEditValidator(TEdit* edit) : QValidator(edit), edit_(edit) {}
    // QLineEdit takes back a change judged Invalid. Both arguments are references, so a text cut
    // in FitInput is what the edit ends up holding.
    State validate(QString& input, int& pos) const override {
        return edit_->FitInput(input, pos) ? Acceptable : Invalid;
    }

private:
    TEdit* edit_;
};

// Focus moves between controls count; the window losing or regaining the focus does not.
bool IsControlFocusChange(Qt::FocusReason reason) {
    return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
}

} // namespace

// While the user changes the text (typing, pasting, dropping, composing), the validator applies
// the typing rules; text set by code passes untouched.
class TEdit::TUserInputScope {
public:
    // The earlier value is saved because scopes nest: a handler calling SetText in the middle of a
    // key press switches the flag off, and the destructor puts it back on for the rest of the key.
    TUserInputScope(TEdit* edit, bool on) : edit_(edit), saved_(edit->userInput_) { edit->userInput_ = on; }
    ~TUserInputScope() { edit_->userInput_ = saved_; }
    TUserInputScope(const TUserInputScope&) = delete;
    TUserInputScope& operator=(const TUserInputScope&) = delete;

private:
    TEdit* edit_;
    bool saved_;
};

QChar KeyPressChar(const QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return QChar(u'\r');
    case Qt::Key_Escape: return QChar(0x1B);
    case Qt::Key_Backspace: return QChar(u'\b');
    case Qt::Key_Tab: return QChar(u'\t');
    default: break;
    }
    // A key with no text, or with more than one UTF-16 unit, gives a null QChar, and keyPressEvent
    // then skips OnKeyPress.
    const QString text = e->text();
    return text.size() == 1 ? text.front() : QChar();
}

bool FitUserInput(const QString& before, QString& proposed, int& cursor, int maxLength) {
    // Only what the user adds is checked, so a box holding such a character can still be edited.
    if (CountNonCp874(proposed) > CountNonCp874(before)) return false;
    // A change that does not lengthen the text passes even above the limit, so an overlong text
    // set by code can still be shortened: with limit 5, going from 8 characters to 7 is accepted.
    if (maxLength <= 0 || proposed.size() <= maxLength || proposed.size() <= before.size()) return true;
    // Too long: what was just put in (it ends at the cursor) is cut to the room left, as a
    // pasted or composed text is.
    if (before.size() >= maxLength) return false;
    // Example: "abcd" with limit 6 and "WXYZ" pasted after "ab" gives "abWXYZcd" with the cursor
    // at 6. The excess is 2, so positions 4 and 5 go, leaving "abWXcd" with the cursor at 4.
    const qsizetype excess = proposed.size() - maxLength;
    // The cut takes characters just before the cursor, so there must be at least that many in
    // front of it.
    if (cursor - excess < 0 || cursor > proposed.size()) return false;
    proposed.remove(cursor - excess, excess);
    cursor -= static_cast<int>(excess);
    return true;
}

// ---- TFocusTracker ----

namespace {

bool InPopup(const QWidget* w) { return w && w->window() && w->window()->windowType() == Qt::Popup; }

} // namespace

TFocusTracker::TFocusTracker(QWidget* control, std::function<void()> enter, std::function<void()> exit)
    : QObject(control), control_(control), enter_(std::move(enter)), exit_(std::move(exit)) {
    inside_ = control->hasFocus();
    // The application-wide signal is needed because a child's focus change does not reach the
    // control's own focus events.
    connect(qApp, &QApplication::focusChanged, this, &TFocusTracker::FocusChanged);
}

void TFocusTracker::FocusChanged(QWidget* old, QWidget* now) {
    // Children count as the control itself, so a move from one child to another finds inside_
    // already set and runs nothing.
    const bool isIn = now && (now == control_ || control_->isAncestorOf(now));
    if (isIn) {
        if (inside_) return;
        // Set even when enter_ is not run below, so that a later move to another control still
        // runs exit_.
        inside_ = true;
        // Focus coming back with the window (no widget had it) is no move between controls.
        if (old && !InPopup(old)) RunGuarded([&] { enter_(); });
        return;
    }
    // Into a pop-up (the control's own list or calendar): still inside; the window losing the
    // focus: no move.
    if (!inside_ || !now || InPopup(now)) return;
    // Cleared before the handler runs, so if exit_ moves the focus back, that counts as a new
    // entry.
    inside_ = false;
    RunGuarded([&] { exit_(); });
}

// ---- TEdit ----

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {
    setValidator(new TEditValidator(this));
    // textChanged, unlike textEdited, is also emitted for text set by code, which OnChange has to
    // report too.
    connect(this, &QLineEdit::textChanged, this, &TEdit::TextChanged);
}

TEdit::~TEdit() = default;

void TEdit::SetText(const QString& text) {
    // With the flag off the validator accepts everything, so neither the length limit nor the
    // character check touches this text.
    TUserInputScope byCode(this, false);
    CallQt([&] { setText(text); });
}

std::string TEdit::TextCp874() const { return ToCp874(text()); }

void TEdit::SetTextCp874(std::string_view cp874) { SetText(ToQString(cp874)); }

void TEdit::SetFocus() {
    CallQt([&] { setFocus(Qt::OtherFocusReason); });
}

bool TEdit::AcceptsInput(const QString& proposed) const {
    QString text = proposed;
    int pos = static_cast<int>(text.size());
    // FitInput may shorten its argument, so the copy is compared with the proposal: a text that
    // would be cut counts as not accepted.
    return FitInput(text, pos) && text == proposed;
}

bool TEdit::FitInput(QString& proposed, int& cursor) const {
    if (!userInput_) return true;
    return FitUserInput(accepted_, proposed, cursor, maxLength_);
}

void TEdit::TextChanged(const QString& text) {
    // Stored before Change runs. If a handler sets another text, the nested call stores the newer
    // one, and storing it afterwards here would overwrite that with the older text.
    accepted_ = text;
    RunGuarded([&] { Change(); });
}

void TEdit::Change() {
    if (OnChange) OnChange();
}

void TEdit::focusInEvent(QFocusEvent* e) {
    // The base class goes first, so the handler meets a box that has already taken the focus.
    QLineEdit::focusInEvent(e);
    if (IsControlFocusChange(e->reason())) Fire(OnEnter);
}

void TEdit::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    if (IsControlFocusChange(e->reason())) Fire(OnExit);
}

void TEdit::keyPressEvent(QKeyEvent* e) {
    if (OnKeyDown) {
        int key = e->key();
        const bool ok = RunGuarded([&] { OnKeyDown(key, e->modifiers()); });
        // Only 0 has an effect; any other key number the handler writes is not used. A handler
        // that raised also drops the key, and accepting the event keeps it from going on to the
        // parent widget.
        if (!ok || key == 0) {
            e->accept();
            return;
        }
    }
    QChar ch = KeyPressChar(e);
    if (OnKeyPress && !ch.isNull()) {
        const QChar typed = ch;
        const bool ok = RunGuarded([&] { OnKeyPress(ch); });
        if (!ok || ch.isNull()) {
            e->accept();
            return;
        }
        if (ch != typed) {
            // The handler typed another character in place of the key's.
            e->accept();
            // insert() goes through the validator, so the scope makes the replacement obey the
            // typing rules. A replacement that is not printable types nothing, and the original
            // key is dropped as well.
            if (ch.isPrint() && !isReadOnly()) {
                TUserInputScope byUser(this, true);
                insert(QString(ch));
            }
            return;
        }
    }
    bool allowed = true;
    if (!RunGuarded([&] { allowed = BeforeKey(e); }) || !allowed) {
        e->accept();
        return;
    }
    // Opened only after the handlers have run, so a plain setText made by one of them is not
    // judged as typing.
    TUserInputScope byUser(this, true);
    QLineEdit::keyPressEvent(e);
}

void TEdit::inputMethodEvent(QInputMethodEvent* e) {
    TUserInputScope byUser(this, true);
    QLineEdit::inputMethodEvent(e);
}

void TEdit::contextMenuEvent(QContextMenuEvent* e) {
    TUserInputScope byUser(this, true);
    QLineEdit::contextMenuEvent(e);
}

void TEdit::dropEvent(QDropEvent* e) {
    TUserInputScope byUser(this, true);
    QLineEdit::dropEvent(e);
}

void TEdit::mouseReleaseEvent(QMouseEvent* e) {
    TUserInputScope byUser(this, true);  // a middle-button paste
    QLineEdit::mouseReleaseEvent(e);
}

// ---- box widths ----

int WidthForChars(const QWidget* box, int chars) {
    // The font is read at the time of the call, so it has to be set beforehand. With an average
    // width and an "x" of 7 pixels each, 10 characters need 70 + 14 + 8 = 92; a count below 1 is
    // taken as 1.
    const QFontMetrics metrics = box->fontMetrics();
    // The frame, the text margins and room for the cursor.
    return metrics.averageCharWidth() * std::max(chars, 1) + 2 * metrics.horizontalAdvance(QLatin1Char('x')) + 8;
}

void SetWidthForChars(QWidget* box, int chars) { box->setMinimumWidth(WidthForChars(box, chars)); }

// ---- buttons ----

TButton::TButton(QWidget* parent) : QPushButton(parent) {
    // Inside a QDialog push buttons are auto-default unless told otherwise, and could then answer
    // an Enter pressed in another control.
    setAutoDefault(false);
    connect(this, &QAbstractButton::clicked, this, [this] { Fire(OnClick); });
}

TButton::TButton(const QString& caption, QWidget* parent) : TButton(parent) { setText(caption); }

void TButton::Click() {
    CallQt([&] { click(); });
}

void TButton::keyPressEvent(QKeyEvent* e) {
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    // Enter on the numeric keypad carries KeypadModifier, so that one is masked out; with Ctrl,
    // Shift or Alt the key goes to QPushButton.
    if (enter && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // The focused button takes Enter itself: a held key presses it once, and the form's
        // default button never answers the same key.
        e->accept();
        if (!e->isAutoRepeat() && isEnabled()) click();
        return;
    }
    QPushButton::keyPressEvent(e);
}

TSpeedButton::TSpeedButton(QWidget* parent) : QToolButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAutoRaise(true);
    connect(this, &QAbstractButton::clicked, this, [this] { Fire(OnClick); });
}

void TSpeedButton::Click() {
    CallQt([&] { click(); });
}

// ---- TRadioGroup ----

TRadioGroup::TRadioGroup(QWidget* parent)
    : QGroupBox(parent), group_(new QButtonGroup(this)), layout_(new QGridLayout(this)) {
    group_->setExclusive(true);
    connect(group_, &QButtonGroup::idToggled, this, &TRadioGroup::ButtonToggled);
    connect(qApp, &QApplication::focusChanged, this, &TRadioGroup::FocusChanged);
}

TRadioGroup::~TRadioGroup() = default;

QRadioButton* TRadioGroup::Button(int index) const {
    // The null for -1 is relied on: callers pass itemIndex_ without checking whether there is a
    // choice.
    return index >= 0 && index < static_cast<int>(buttons_.size()) ? buttons_[static_cast<size_t>(index)] : nullptr;
}

void TRadioGroup::SetItems(const QStringList& items) {
    items_ = items;
    // A shorter list moves the index to its last item, without a Click: index 4 with 3 items
    // becomes 2, and an empty list gives -1.
    if (itemIndex_ >= items_.size()) itemIndex_ = static_cast<int>(items_.size()) - 1;
    Rebuild();
}

void TRadioGroup::SetColumns(int columns) {
    columns_ = columns < 1 ? 1 : columns;
    Rebuild();
}

void TRadioGroup::Rebuild() {
    // Checking the restored button below emits idToggled, which must not pass for a user's choice.
    updating_ = true;
    for (QRadioButton* b : buttons_) {
        group_->removeButton(b);
        delete b;
    }
    buttons_.clear();
    const int count = static_cast<int>(items_.size());
    // Rounded up, and filled column by column: 5 items in 2 columns give 3 rows, so item 4 lands
    // in row 1, column 1.
    const int perColumn = (count + columns_ - 1) / columns_;
    for (int i = 0; i < count; ++i) {
        auto* b = new QRadioButton(items_[i], this);
        buttons_.push_back(b);
        // The button's id is its item index; ButtonToggled depends on that.
        group_->addButton(b, i);
        layout_->addWidget(b, perColumn ? i % perColumn : 0, perColumn ? i / perColumn : 0);
    }
    if (QRadioButton* b = Button(itemIndex_)) b->setChecked(true);
    updating_ = false;
}

void TRadioGroup::SetItemIndex(int index) {
    if (index < -1) index = -1;
    // Limited by the buttons that exist, so items have to be set before the index; with none, the
    // result is -1.
    if (index >= static_cast<int>(buttons_.size())) index = static_cast<int>(buttons_.size()) - 1;
    if (index == itemIndex_) return;
    updating_ = true;
    if (index < 0) {
        // An exclusive group does not let its checked button be unchecked, so the rule is lifted
        // for that one step.
        group_->setExclusive(false);
        if (QRadioButton* b = Button(itemIndex_)) b->setChecked(false);
        group_->setExclusive(true);
    } else {
        Button(index)->setChecked(true);
    }
    updating_ = false;
    // Stored before Click, so a handler reading ItemIndex sees the new choice.
    itemIndex_ = index;
    if (index >= 0) CallQt([&] { RunGuarded([&] { Click(); }); });
}

void TRadioGroup::Click() {
    if (OnClick) OnClick();
}

void TRadioGroup::DoEnter() {
    if (OnEnter) OnEnter();
}

void TRadioGroup::DoExit() {
    if (OnExit) OnExit();
}

void TRadioGroup::ButtonToggled(int id, bool checked) {
    // A user's choice toggles two buttons, the old one off and the new one on; only the second
    // counts.
    if (updating_ || !checked || id == itemIndex_) return;
    bool allowed = true;
    if (!RunGuarded([&] { allowed = CanModify(); }) || !allowed) {
        // Refused: the checked button goes back to the index.
        updating_ = true;
        if (QRadioButton* b = Button(itemIndex_)) {
            b->setChecked(true);
        } else {
            // Nothing was chosen before, so there is no button to check again; the one just
            // clicked is unchecked instead.
            group_->setExclusive(false);
            if (QRadioButton* n = Button(id)) n->setChecked(false);
            group_->setExclusive(true);
        }
        updating_ = false;
        return;
    }
    itemIndex_ = id;
    RunGuarded([&] { Click(); });
}

void TRadioGroup::FocusChanged(QWidget* old, QWidget* now) {
    // A move between two buttons of the group has both ends inside and runs neither handler.
    const bool wasIn = old && (old == this || isAncestorOf(old));
    const bool isIn = now && (now == this || isAncestorOf(now));
    // Only moves between controls count: the window losing the focus gives no "now".
    if (wasIn && !isIn && now) RunGuarded([&] { DoExit(); });
    if (!wasIn && isIn && old) RunGuarded([&] { DoEnter(); });
}

} // namespace ui
