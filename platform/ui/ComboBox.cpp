// The drop-down list over QComboBox. Qt tells of a choice by `activated` (user only) and of typing
// by the line edit's `textEdited` (user only), so code that sets the text or index fires nothing.
// Qt closes the list before it reports the item chosen from it; the close-up is therefore held
// until the choice has been reported (or, with no choice, until the closing event is done).
#include "platform/ui/ComboBox.h"

#include "platform/ui/EventGuard.h"
#include "platform/ui/UiText.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QValidator>

namespace ui {

namespace {

// The typing rules of a text box for the box's text; text shown by code passes.
class TComboValidator : public QValidator {
public:
    TComboValidator(QObject* parent, const TComboBox& box) : QValidator(parent), box_(box) {}
    State validate(QString& input, int& pos) const override { return box_.FitInput(input, pos) ? Acceptable : Invalid; }

private:
    const TComboBox& box_;
};

} // namespace

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
    setDuplicatesEnabled(true);
    SetUpTextBox();
    connect(this, &QComboBox::activated, this, &TComboBox::Activated);
    focus_ = new TFocusTracker(this, [this] { DoEnter(); }, [this] { DoExit(); });
}

// The focus tracker goes first: no focus event may reach a box half destroyed.
TComboBox::~TComboBox() { delete focus_; }

void TComboBox::DoEnter() {
    if (OnEnter) OnEnter();
}

void TComboBox::DoExit() {
    if (OnExit) OnExit();
}

void TComboBox::SetItems(const QStringList& items) {
    byCode_ = true;
    clear();
    addItems(items);
    setCurrentIndex(-1);
    if (isEditable()) setEditText(QString());
    byCode_ = false;
    ItemsReplaced();
}

void TComboBox::AddItem(const QString& item) {
    const QString text = currentText();
    const int index = currentIndex();
    byCode_ = true;
    addItem(item);
    setCurrentIndex(index);
    if (isEditable()) setEditText(text);
    byCode_ = false;
}

QStringList TComboBox::Items() const {
    QStringList out;
    for (int i = 0; i < count(); ++i) out << itemText(i);
    return out;
}

void TComboBox::ShowText(const QString& text) {
    byCode_ = true;
    const int index = findText(text, Qt::MatchExactly);
    if (isEditable()) {
        setCurrentIndex(index);
        setEditText(text);
    } else {
        setCurrentIndex(index);
    }
    byCode_ = false;
}

void TComboBox::SetText(const QString& text) { ShowText(text); }

std::string TComboBox::TextCp874() const { return ToCp874(currentText()); }

void TComboBox::SetTextCp874(std::string_view cp874) { SetText(ToQString(cp874)); }

int TComboBox::ItemIndex() const {
    const int index = currentIndex();
    return index >= 0 && itemText(index) == currentText() ? index : -1;
}

void TComboBox::SetItemIndex(int index) {
    byCode_ = true;
    setCurrentIndex(index < -1 || index >= count() ? -1 : index);
    if (isEditable() && currentIndex() < 0) setEditText(QString());
    byCode_ = false;
}

void TComboBox::SetMaxLength(int maxLength) { maxLength_ = maxLength < 0 ? 0 : maxLength; }

void TComboBox::SetDropDownList(bool listOnly) {
    if (listOnly == !isEditable()) return;
    if (listOnly)
        setEditable(false);
    else
        SetUpTextBox();
}

void TComboBox::SetUpTextBox() {
    // Text is used as typed: no completion from the items, nothing added to them.
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
    lineEdit()->setValidator(new TComboValidator(this, *this));
    lineEdit()->installEventFilter(this);
    connect(lineEdit(), &QLineEdit::textEdited, this, &TComboBox::TextEdited);
    connect(lineEdit(), &QLineEdit::textChanged, this, [this](const QString& text) { accepted_ = text; });
}

bool TComboBox::FitInput(QString& proposed, int& cursor) const {
    // Text shown by code, and an item chosen from the list, go in whole.
    if (byCode_ || findText(proposed, Qt::MatchExactly) >= 0) return true;
    return FitUserInput(accepted_, proposed, cursor, maxLength_);
}

void TComboBox::SetFocus() {
    CallQt([&] { setFocus(Qt::OtherFocusReason); });
}

void TComboBox::showPopup() {
    if (listOpen_) return;
    listOpen_ = true;
    closeUpPending_ = false;
    Fire(OnDropDown);
    QComboBox::showPopup();
}

void TComboBox::hidePopup() {
    QComboBox::hidePopup();
    if (!listOpen_) return;
    listOpen_ = false;
    closeUpPending_ = true;
    // A choice from the list is reported right after; without one the close-up comes alone.
    QTimer::singleShot(0, this, [this] { FireCloseUp(); });
}

void TComboBox::FireCloseUp() {
    if (!closeUpPending_) return;
    closeUpPending_ = false;
    Fire(OnCloseUp);
}

void TComboBox::Activated(int) {
    if (byCode_) return;
    RunGuarded([&] { Click(); });
    RunGuarded([&] { Change(); });
    FireCloseUp();
}

void TComboBox::TextEdited(const QString&) {
    if (byCode_) return;
    RunGuarded([&] { Change(); });
}

void TComboBox::Change() {
    if (OnChange) OnChange();
}

void TComboBox::Click() {
    if (OnClick) OnClick();
}

bool TComboBox::HandleKey(QKeyEvent* e) {
    if (OnKeyDown) {
        int key = e->key();
        const bool ok = RunGuarded([&] { OnKeyDown(key, e->modifiers()); });
        if (!ok || key == 0) return true;
    }
    QChar ch = KeyPressChar(e);
    if (OnKeyPress && !ch.isNull()) {
        const bool ok = RunGuarded([&] { OnKeyPress(ch); });
        if (!ok || ch.isNull()) return true;
    }
    bool allowed = true;
    if (!RunGuarded([&] { allowed = BeforeKey(e); }) || !allowed) return true;
    return false;
}

bool TComboBox::eventFilter(QObject* watched, QEvent* e) {
    // A key sent to the text box itself (not passed on by the box) gets the handlers too.
    if (watched == lineEdit() && e->type() == QEvent::KeyPress && e != forwarding_) {
        if (HandleKey(static_cast<QKeyEvent*>(e))) return true;
    }
    return QComboBox::eventFilter(watched, e);
}

void TComboBox::keyPressEvent(QKeyEvent* e) {
    if (HandleKey(e)) {
        e->accept();
        return;
    }
    // The box passes typing on to its text box: the handlers have run already.
    forwarding_ = e;
    QComboBox::keyPressEvent(e);
    forwarding_ = nullptr;
}

} // namespace ui
