#pragma once
// The drop-down list the screens use for credit terms, salespeople, months, years and product
// codes: a list of items whose text can also be typed (TComboBox), and its data-aware form
// (TDBComboBox, in DBCtrls.h). Events, with the order the screens rely on:
// - Typing: OnChange for every change of the text. Text typed is used as typed (no completion,
//   nothing added to the items); a character without a byte in code page 874 is refused, and
//   MaxLength limits what the user puts in as in a one-line box (a paste is cut to the room).
// - Choosing an item (from the open list, or with the arrow keys on the closed box): OnClick,
//   then OnChange; choosing from the list is framed by OnDropDown when it opens and OnCloseUp
//   when it closes, so a close-up handler reads the item just chosen. A list closed without a
//   choice gives OnCloseUp alone, once the event that closed it is done.
// - Text or index set by code: no event (a handler that fills the box and selects its first item
//   does not run the box's own handlers).
// - OnEnter / OnExit when the focus moves between controls; OnKeyDown and OnKeyPress before the
//   box handles the key (a key set to 0 is swallowed).
#include "platform/ui/Controls.h"

#include <QComboBox>

namespace ui {

class TComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TComboBox(QWidget* parent = nullptr);
    ~TComboBox() override;

    // Replaces the items; as emptying a list does, this empties the text too (a data-aware box
    // shows its field again). No event.
    void SetItems(const QStringList& items);
    // Adds one item at the end; the text stays. No event.
    void AddItem(const QString& item);
    QStringList Items() const;
    // The text shown, typed or chosen.
    QString Text() const { return currentText(); }
    void SetText(const QString& text);
    std::string TextCp874() const;
    void SetTextCp874(std::string_view cp874);
    // The index of the item chosen (-1 when the text was typed or none is chosen).
    int ItemIndex() const;
    void SetItemIndex(int index);
    // Characters the user may type; 0: no limit.
    void SetMaxLength(int maxLength);
    // Only items can be chosen; no text can be typed.
    void SetDropDownList(bool listOnly);
    void SetFocus();
    // The typing rule for the text box (the validator asks): see FitUserInput.
    bool FitInput(QString& proposed, int& cursor) const;

    TNotifyEvent OnChange;
    TNotifyEvent OnClick;
    TNotifyEvent OnDropDown;
    TNotifyEvent OnCloseUp;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TKeyEvent OnKeyDown;
    TKeyPressEvent OnKeyPress;

    void showPopup() override;
    void hidePopup() override;

protected:
    // Run the events; the data-aware box takes its part first.
    virtual void Change();
    virtual void Click();
    // After the key handlers, before the box handles the key: false refuses the key.
    virtual bool BeforeKey(QKeyEvent* event) { return true; }
    // Text shown by code (no event; the data-aware box shows its field this way).
    void ShowText(const QString& text);
    // After SetItems: the data-aware box shows its field again.
    virtual void ItemsReplaced() {}
    // The focus came in from, or leaves for, another control (not the box's own list).
    virtual void DoEnter();
    virtual void DoExit();

    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void SetUpTextBox();
    void Activated(int index);
    void TextEdited(const QString& text);
    void FireCloseUp();
    // Key handlers for a key that reached the box or its text box; true when it was consumed.
    bool HandleKey(QKeyEvent* event);

    bool byCode_ = false;
    bool listOpen_ = false;
    bool closeUpPending_ = false;
    bool inFocusChange_ = false;
    int maxLength_ = 0;
    QString accepted_;  // the text as it stood before the change being validated
    QEvent* forwarding_ = nullptr;
    TFocusTracker* focus_ = nullptr;  // a child, deleted first
};

} // namespace ui
