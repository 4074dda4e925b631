/*
 * Controls bound to one field of a data set through a TFieldDataLink, and a navigator that moves
 * and edits the data set. A record change arrives in RecordChanged, whose OnDataChange shows the
 * field. In the other direction, a control asks the link to Edit before a user's change, marks it
 * with Modified, and has UpdateRecord called when the focus leaves, so that UpdateData writes the
 * value to the field. The flags showing_ and inSetValue_ keep the showing of a record from
 * counting as such a change.
 */
#include "platform/ui/DBCtrls.h"

#include "platform/ui/Dialogs.h"
#include "platform/ui/EventGuard.h"
#include "platform/ui/UiText.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QRadioButton>
#include <QTimer>

namespace ui {

// ---- TFieldDataLink ----

void TFieldDataLink::SetFieldName(const std::string& name) {
    if (fieldName_ == name) return;
    fieldName_ = name;
    UpdateField();
}

// Without a field only the link's own read-only setting decides.
bool TFieldDataLink::CanModify() const { return !ReadOnly() && (field_ == nullptr || field_->CanModify()); }

bool TFieldDataLink::Edit() {
    if (CanModify()) fw::TDataLink::Edit();
    // The answer is the state after the attempt, so a data set that did not enter edit mode gives
    // false.
    return Editing();
}

// A null field stands for the whole record, so the field's value is shown again and a pending
// change is forgotten.
void TFieldDataLink::Reset() { RecordChanged(nullptr); }

void TFieldDataLink::UpdateField() {
    fw::TField* field = nullptr;
    if (Active() && !fieldName_.empty()) field = DataSet()->FieldByName(fieldName_);
    // The same field again causes no refresh, so a layout change that leaves the field alone does
    // not disturb text being typed.
    if (field == field_) return;
    field_ = field;
    // Called before the value is shown, so the control's read-only state already fits the new
    // field.
    if (OnEditingChange) OnEditingChange();
    RecordChanged(nullptr);
}

void TFieldDataLink::ActiveChanged() {
    UpdateField();
    if (OnActiveChange) OnActiveChange();
}

void TFieldDataLink::EditingChanged() {
    if (OnEditingChange) OnEditingChange();
}

void TFieldDataLink::LayoutChanged() { UpdateField(); }

void TFieldDataLink::RecordChanged(fw::TField* field) {
    if (field != nullptr && field != field_) return;
    if (OnDataChange) OnDataChange();
    // Cleared after the callback, so a mark set while the value was being shown goes too.
    modified_ = false;
}

void TFieldDataLink::UpdateData() {
    if (!modified_) return;
    if (field_ && OnUpdateData) OnUpdateData();
    // Reached only when the handler returns. If the field refuses the value by raising, the change
    // stays marked and the next attempt writes it again.
    modified_ = false;
}

void TFieldDataLink::FocusControl(fw::TField** field) {
    // Clearing the caller's pointer reports that the focus was taken; another link given the same
    // pointer then does nothing.
    if (field && *field && *field == field_ && OnFocusControl && OnFocusControl()) *field = nullptr;
}

// ---- TDBEdit ----

TDBEdit::TDBEdit(QWidget* parent) : TEdit(parent) {
    link_.OnDataChange = [this] { DataChange(); };
    link_.OnUpdateData = [this] { UpdateData(); };
    link_.OnEditingChange = [this] { EditingChange(); };
    link_.OnFocusControl = [this] {
        // A box that cannot take the focus answers false, so the link leaves the request open.
        if (!isEnabled() || !isVisible()) return false;
        setFocus(Qt::OtherFocusReason);
        return true;
    };
    setReadOnly(true);  // until the link edits
}

TDBEdit::~TDBEdit() {
    // The link is a member and outlives this body, so its callbacks are removed before they could
    // reach a box that is partly destroyed.
    link_.OnDataChange = nullptr;
    link_.OnUpdateData = nullptr;
    link_.OnEditingChange = nullptr;
    link_.OnFocusControl = nullptr;
}

void TDBEdit::SetDataSource(fw::TDataSource* source) { link_.SetDataSource(source); }

void TDBEdit::SetDataField(const std::string& name) { link_.SetFieldName(name); }

void TDBEdit::SetReadOnlyLink(bool value) {
    link_.SetReadOnly(value);
    // The read-only setting may change what the link allows, so the box is brought in line at
    // once.
    EditingChange();
}

void TDBEdit::DataChange() {
    fw::TField* field = link_.Field();
    // SetText below leads through TextChanged to Change, which would otherwise mark the shown
    // value as the user's change.
    showing_ = true;
    // The destructor resets the flag on each way out, including the early return and an exception
    // from a handler; a flag left on would keep later typing from being marked.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{showing_};
    if (!field) {
        SetText(QString());
        return;
    }
    setAlignment(field->Alignment == fw::taRightJustify ? Qt::AlignRight
                 : field->Alignment == fw::taCenter     ? Qt::AlignHCenter
                                                        : Qt::AlignLeft);
    // A string field limits typing to its size, unless the box has its own limit.
    if (MaxLength() == 0 && (field->DataType() == fw::ftString || field->DataType() == fw::ftWideString))
        SetMaxLength(field->Size());
    // The edit text appears only while the box is focused and the field can change; otherwise the
    // formatted display text does.
    SetText(ToQString(focused_ && link_.CanModify() ? field->Text() : field->DisplayText()));
}

void TDBEdit::UpdateData() {
    if (fw::TField* field = link_.Field()) field->SetText(ToCp874Checked(text()));
}

// BeforeKey calls Edit before QLineEdit sees the key, and the link's callback unlocks the box here
// in time for the first character.
void TDBEdit::EditingChange() { setReadOnly(!link_.Editing()); }

void TDBEdit::Change() {
    if (!showing_) link_.Modified();
    TEdit::Change();
}

bool TDBEdit::BeforeKey(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        // Escape drops the typed text and shows the field's value again. The false answer makes
        // TEdit accept the key, so it does not go on to the form.
        link_.Reset();
        selectAll();
        return false;
    }
    const QString text = e->text();
    // Ctrl+V and Ctrl+X give control characters, which are not printable, so paste and cut are
    // matched separately. Arrow keys and Ctrl+C match nothing here and leave the data set out of
    // edit mode.
    const bool changes = (!text.isEmpty() && text.front().isPrint()) || e->key() == Qt::Key_Backspace ||
                         e->key() == Qt::Key_Delete || e->matches(QKeySequence::Paste) ||
                         e->matches(QKeySequence::Cut);
    if (changes && link_.Field()) {
        if (!link_.Edit()) return false;  // the field cannot change now: the key is refused
    }
    return true;
}

void TDBEdit::inputMethodEvent(QInputMethodEvent* e) {
    // Composed text does not come through keyPressEvent, so the data set is put into edit mode
    // here; if that raises, the event is dropped.
    if (link_.Field() && !RunGuarded([&] { link_.Edit(); })) return;
    TEdit::inputMethodEvent(e);
}

void TDBEdit::focusInEvent(QFocusEvent* e) {
    // Set before the Reset below, because DataChange reads it to pick the edit text.
    focused_ = true;
    // The edit text (not the display text) while the box has the focus.
    RunGuarded([&] { link_.Reset(); });
    TEdit::focusInEvent(e);
}

void TDBEdit::focusOutEvent(QFocusEvent* e) {
    if (e->reason() != Qt::ActiveWindowFocusReason && e->reason() != Qt::PopupFocusReason) {
        // The value goes into the record before OnExit; a value the field refuses keeps the focus.
        if (!RunGuarded([&] { link_.UpdateRecord(); })) {
            selectAll();
            // Deferred until the current focus change is over, since taking the focus back inside
            // it would interfere with the move. With this box as context, the call lapses if the
            // box is destroyed first.
            QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
            // TEdit's handler is bypassed, so OnExit does not run; focused_ also stays on, because
            // the box is getting the focus back.
            QLineEdit::focusOutEvent(e);
            return;
        }
        // Cleared before Reset, so DataChange now picks the display text.
        focused_ = false;
        RunGuarded([&] { link_.Reset(); });
    }
    TEdit::focusOutEvent(e);
}

// ---- TDBComboBox ----

TDBComboBox::TDBComboBox(QWidget* parent) : TComboBox(parent) {
    link_.OnDataChange = [this] { DataChange(); };
    link_.OnUpdateData = [this] { UpdateData(); };
    link_.OnEditingChange = [this] { EditingChange(); };
    link_.OnFocusControl = [this] {
        if (!isEnabled() || !isVisible()) return false;
        setFocus(Qt::OtherFocusReason);
        return true;
    };
    // Locks the text until the link reports editing.
    EditingChange();
}

TDBComboBox::~TDBComboBox() {
    link_.OnDataChange = nullptr;
    link_.OnUpdateData = nullptr;
    link_.OnEditingChange = nullptr;
    link_.OnFocusControl = nullptr;
}

void TDBComboBox::SetDataSource(fw::TDataSource* source) { link_.SetDataSource(source); }

void TDBComboBox::SetDataField(const std::string& name) { link_.SetFieldName(name); }

void TDBComboBox::DataChange() {
    showing_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{showing_};
    fw::TField* field = link_.Field();
    if (field && (field->DataType() == fw::ftString || field->DataType() == fw::ftWideString))
        SetMaxLength(field->Size());
    // Shows the edit text with or without the focus, unlike TDBEdit, which switches to the display
    // text.
    ShowText(field ? ToQString(field->Text()) : QString());
}

void TDBComboBox::UpdateData() {
    if (fw::TField* field = link_.Field()) field->SetText(ToCp874Checked(Text()));
}

void TDBComboBox::EditingChange() {
    // A combo box that is not editable has no line edit.
    if (lineEdit()) lineEdit()->setReadOnly(!link_.Editing());
}

void TDBComboBox::Change() {
    if (!showing_) link_.Modified();
    TComboBox::Change();
}

void TDBComboBox::Click() {
    // A choice from the list counts as a change just as typing does, unless it comes from showing
    // the record.
    if (!showing_) link_.Modified();
    TComboBox::Click();
}

void TDBComboBox::showPopup() {
    // The list opens only when the field can take a choice.
    bool editing = true;
    // Without a field the list opens freely. With one, the data set must enter edit mode first; a
    // refusal or an exception keeps the list closed.
    if (link_.Field() && (!RunGuarded([&] { editing = link_.Edit(); }) || !editing)) return;
    TComboBox::showPopup();
}

bool TDBComboBox::BeforeKey(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        link_.Reset();
        if (lineEdit()) lineEdit()->selectAll();
        return false;
    }
    const QString text = e->text();
    // Up and Down are included, unlike in TDBEdit, because in a combo box they change the choice.
    const bool changes = (!text.isEmpty() && text.front().isPrint()) || e->key() == Qt::Key_Backspace ||
                         e->key() == Qt::Key_Delete || e->key() == Qt::Key_Up || e->key() == Qt::Key_Down ||
                         e->matches(QKeySequence::Paste) || e->matches(QKeySequence::Cut);
    if (changes && link_.Field() && !link_.Edit()) return false;  // the field cannot change now
    return true;
}

void TDBComboBox::DoExit() {
    // The text goes into the record before OnExit; a text the field refuses brings the focus back
    // (and no OnExit runs).
    try {
        link_.UpdateRecord();
    } catch (...) {
        // Raised before the focus is requested and lowered right after, so DoEnter ignores just
        // this return and the next real entry counts again.
        refocusing_ = true;
        QTimer::singleShot(0, this, [this] {
            setFocus(Qt::OtherFocusReason);
            refocusing_ = false;
        });
        // Passed on so that the caller learns of the refusal; it also skips the base DoExit.
        throw;
    }
    TComboBox::DoExit();
}

void TDBComboBox::DoEnter() {
    // The focus coming back after a refused text is no new entry.
    if (refocusing_) return;
    TComboBox::DoEnter();
}

// ---- TDBNavigator ----

TDBNavigator::TDBNavigator(QWidget* parent) : QWidget(parent) {
    // Both tables are indexed by TNavigateBtn value, since the loop index is cast to it for
    // BtnClick. Their order must follow that enum, or a button would show one action and perform
    // another.
    static constexpr const char* kNames[kNavigateButtons] = {"First",  "Prior", "Next", "Last",   "Insert",
                                                             "Delete", "Edit",  "Post", "Cancel", "Refresh"};
    static constexpr const char* kGlyphs[kNavigateButtons] = {"|<", "<", ">", ">|", "+", "-", "^", "\u2713", "x", "\u21BB"};
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < kNavigateButtons; ++i) {
        auto* b = new TSpeedButton(this);
        b->setObjectName(QString::fromLatin1(kNames[i]));
        b->setText(QString::fromUtf8(kGlyphs[i]));
        b->setToolTip(QString::fromLatin1(kNames[i]));
        b->OnClick = [this, i] { BtnClick(static_cast<TNavigateBtn>(i)); };
        layout->addWidget(b);
        buttons_[static_cast<size_t>(i)] = b;
    }
    UpdateButtons();
}

TDBNavigator::~TDBNavigator() { link_.SetDataSource(nullptr); }

void TDBNavigator::SetDataSource(fw::TDataSource* source) {
    link_.SetDataSource(source);
    UpdateButtons();
}

void TDBNavigator::SetVisibleButtons(std::initializer_list<TNavigateBtn> visible) {
    // Everything is hidden first, so the list is the complete set and an empty list hides all the
    // buttons.
    for (auto* b : buttons_) b->setVisible(false);
    for (TNavigateBtn v : visible) Button(v)->setVisible(true);
}

void TDBNavigator::UpdateButtons() {
    fw::TDataSet* ds = link_.Active() ? link_.DataSet() : nullptr;
    // Without a data set this is false, and the && tests below then never touch the null pointer.
    const bool on = isEnabled() && ds != nullptr;
    const bool up = on && !ds->Bof();
    const bool down = on && !ds->Eof();
    const bool canModify = on && ds->CanModify();
    const bool editing = on && link_.Editing();
    Button(nbFirst)->setEnabled(up);
    Button(nbPrior)->setEnabled(up);
    Button(nbNext)->setEnabled(down);
    Button(nbLast)->setEnabled(down);
    // Bof and Eof together mean there is no record to delete. On the first of several records only
    // Bof holds, so Delete stays on while First and Prior are off.
    Button(nbDelete)->setEnabled(canModify && !(ds->Bof() && ds->Eof()));
    Button(nbInsert)->setEnabled(canModify);
    Button(nbEdit)->setEnabled(canModify && !editing);
    Button(nbPost)->setEnabled(canModify && editing);
    Button(nbCancel)->setEnabled(canModify && editing);
    Button(nbRefresh)->setEnabled(canModify);
}

void TDBNavigator::BtnClick(TNavigateBtn button) {
    fw::TDataSource* source = link_.DataSource();
    if (source && source->State() != fw::dsInactive && source->DataSet()) {
        // An exception raised here leaves the method, so a handler can stop the action and OnClick
        // along with it.
        if (BeforeAction) BeforeAction(button);
        fw::TDataSet* ds = source->DataSet();
        switch (button) {
        case nbFirst: ds->First(); break;
        case nbPrior: ds->Prior(); break;
        case nbNext: ds->Next(); break;
        case nbLast: ds->Last(); break;
        case nbInsert: ds->Insert(); break;
        case nbEdit: ds->Edit(); break;
        case nbCancel: ds->Cancel(); break;
        case nbPost: ds->Post(); break;
        case nbRefresh: ds->Refresh(); break;
        case nbDelete:
            // With ConfirmDelete off the dialog is not shown at all; with it on, every answer but
            // Cancel deletes.
            if (!ConfirmDelete || Dialogs().Show(TDlgKind::Confirmation, QStringLiteral("Confirm"),
                                                 QStringLiteral("Delete record?"),
                                                 TDlgButtons::OkCancel) != TDlgAnswer::Cancel)
                ds->Delete();
            break;
        }
    }
    // Runs also when the source was inactive or the user cancelled the delete, so it does not
    // prove that anything was done.
    if (OnClick) OnClick(button);
}

// ---- TDBRadioGroup ----

TDBRadioGroup::TDBRadioGroup(QWidget* parent) : TRadioGroup(parent) {
    // No editing callback is set: radio buttons have no read-only state, and CanModify asks the
    // link when the user picks one.
    link_.OnDataChange = [this] { DataChange(); };
    link_.OnUpdateData = [this] { UpdateData(); };
    link_.OnFocusControl = [this] {
        // With nothing chosen the first button takes the focus; an empty group has none and
        // refuses.
        QRadioButton* b = Button(ItemIndex() >= 0 ? ItemIndex() : 0);
        if (!b || !isEnabled() || !isVisible()) return false;
        b->setFocus(Qt::OtherFocusReason);
        return true;
    };
}

TDBRadioGroup::~TDBRadioGroup() {
    link_.OnDataChange = nullptr;
    link_.OnUpdateData = nullptr;
    link_.OnFocusControl = nullptr;
}

void TDBRadioGroup::SetDataSource(fw::TDataSource* source) { link_.SetDataSource(source); }

void TDBRadioGroup::SetDataField(const std::string& name) { link_.SetFieldName(name); }

std::string TDBRadioGroup::ButtonValue(int index) const {
    // A non-empty entry in Values wins over the caption: items "Yes" and "No" with values "Y" and
    // "" stand for "Y" and "No".
    if (index >= 0 && index < static_cast<int>(Values.size()) && !Values[static_cast<size_t>(index)].empty())
        return Values[static_cast<size_t>(index)];
    if (index >= 0 && index < Items().size()) return ToCp874(Items()[index]);
    return {};
}

void TDBRadioGroup::DataChange() {
    fw::TField* field = link_.Field();
    // Kept even when no button matches, so a value outside the list is not lost just by being
    // shown.
    value_ = field ? field->Text() : std::string();
    int index = -1;
    // Runs from the last item to the first, so the lowest match wins: values "A", "B", "A" with
    // the field at "A" give 2 first, then 0.
    for (int i = static_cast<int>(Items().size()) - 1; i >= 0; --i)
        if (ButtonValue(i) == value_) index = i;
    // Showing the record is no click.
    inSetValue_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{inSetValue_};
    // This leads to Click, which returns at once while inSetValue_ is on.
    SetItemIndex(index);
}

void TDBRadioGroup::UpdateData() {
    if (fw::TField* field = link_.Field()) field->SetText(value_);
}

// TRadioGroup asks this before it takes a user's choice; false makes it put the old button back.
bool TDBRadioGroup::CanModify() { return link_.Field() == nullptr || link_.Edit(); }

void TDBRadioGroup::Click() {
    if (inSetValue_) return;
    // OnClick runs before value_ is updated and the link is marked; OnChange below runs after
    // both.
    TRadioGroup::Click();
    if (ItemIndex() >= 0) value_ = ButtonValue(ItemIndex());
    // An index set by code outside edit mode updates value_ but leaves the record unmarked.
    if (link_.Editing()) link_.Modified();
    if (OnChange) OnChange();
}

void TDBRadioGroup::DoExit() {
    // If the field refuses the value, the exception leaves before the base call and OnExit does
    // not run.
    link_.UpdateRecord();
    TRadioGroup::DoExit();
}

} // namespace ui
