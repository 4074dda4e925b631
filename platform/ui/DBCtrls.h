#pragma once
// Data-aware controls over the framework's data sources: a field link, the data-aware edit, the
// navigator and the data-aware radio group. Field texts are code page 874 bytes; the controls
// convert them at this boundary only, and refuse typed characters without a byte.
#include "platform/ui/ComboBox.h"
#include "platform/ui/Controls.h"

#include "platform/fw/DataSet.h"
#include "platform/fw/DataSource.h"

#include <QWidget>

#include <array>
#include <functional>
#include <string>

namespace ui {

// Links a control to one field of a data source's dataset.
class TFieldDataLink : public fw::TDataLink {
public:
    TFieldDataLink() = default;

    const std::string& FieldName() const { return fieldName_; }
    void SetFieldName(const std::string& name);
    // The field, or nullptr while the dataset is closed or has no such field.
    fw::TField* Field() const { return field_; }
    // The field can be changed through this link now (or after Edit).
    bool CanModify() const;
    // Puts the dataset into edit state (AutoEdit) when it is not; true when it is editing.
    bool Edit();
    // The control's value differs from the record's.
    void Modified() { modified_ = true; }
    bool IsModified() const { return modified_; }
    // Shows the record's value again, dropping the control's change.
    void Reset();

    std::function<void()> OnDataChange;     // the record or the field changed: show its value
    std::function<void()> OnUpdateData;     // write the control's value into the field
    std::function<void()> OnEditingChange;  // the link started or stopped editing
    std::function<void()> OnActiveChange;   // the dataset opened or closed
    std::function<bool()> OnFocusControl;   // move the focus to the control; false when it cannot

protected:
    void ActiveChanged() override;
    void EditingChanged() override;
    void LayoutChanged() override;
    void RecordChanged(fw::TField* field) override;
    void UpdateData() override;
    void FocusControl(fw::TField** field) override;

private:
    void UpdateField();

    std::string fieldName_;
    fw::TField* field_ = nullptr;
    bool modified_ = false;
};

// An edit showing one field. Typing puts the dataset into edit state; leaving the box (or
// posting) writes the text into the field; Escape drops the change.
class TDBEdit : public TEdit {
    Q_OBJECT
public:
    explicit TDBEdit(QWidget* parent = nullptr);
    ~TDBEdit() override;

    fw::TDataSource* DataSource() const { return link_.DataSource(); }
    void SetDataSource(fw::TDataSource* source);
    const std::string& DataField() const { return link_.FieldName(); }
    void SetDataField(const std::string& name);
    fw::TField* Field() const { return link_.Field(); }
    bool ReadOnlyLink() const { return link_.ReadOnly(); }
    void SetReadOnlyLink(bool value);

protected:
    void Change() override;
    bool BeforeKey(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    void DataChange();
    void UpdateData();
    void EditingChange();

    TFieldDataLink link_;
    bool showing_ = false;
    bool focused_ = false;
};

// A drop-down list showing one field: the field's text is shown (an item or not); typing or
// choosing puts the dataset into edit state (a list that cannot edit does not open and refuses
// keys); the text goes into the field on leaving the box or posting; Escape drops the change.
// Showing the record runs no event; the user's changes run the list's own (OnClick, OnChange,
// OnCloseUp ...).
class TDBComboBox : public TComboBox {
    Q_OBJECT
public:
    explicit TDBComboBox(QWidget* parent = nullptr);
    ~TDBComboBox() override;

    fw::TDataSource* DataSource() const { return link_.DataSource(); }
    void SetDataSource(fw::TDataSource* source);
    const std::string& DataField() const { return link_.FieldName(); }
    void SetDataField(const std::string& name);
    fw::TField* Field() const { return link_.Field(); }

    void showPopup() override;

protected:
    void Change() override;
    void Click() override;
    bool BeforeKey(QKeyEvent* event) override;
    void ItemsReplaced() override { DataChange(); }
    void DoEnter() override;
    void DoExit() override;

private:
    void DataChange();
    void UpdateData();
    void EditingChange();

    TFieldDataLink link_;
    bool showing_ = false;
    bool refocusing_ = false;
};

// The navigator's buttons, in the framework's order.
enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
constexpr int kNavigateButtons = 10;

// Ten speed buttons driving a data source's dataset; their enabled state follows the dataset.
class TDBNavigator : public QWidget {
    Q_OBJECT
public:
    explicit TDBNavigator(QWidget* parent = nullptr);
    ~TDBNavigator() override;

    fw::TDataSource* DataSource() const { return link_.DataSource(); }
    void SetDataSource(fw::TDataSource* source);
    // Asks "Delete record?" before deleting.
    bool ConfirmDelete = true;
    void SetVisibleButtons(std::initializer_list<TNavigateBtn> buttons);
    TSpeedButton* Button(TNavigateBtn button) const { return buttons_[static_cast<size_t>(button)]; }
    // Does what the button does, as a click.
    void BtnClick(TNavigateBtn button);

    std::function<void(TNavigateBtn button)> BeforeAction;
    std::function<void(TNavigateBtn button)> OnClick;

private:
    class TNavDataLink : public fw::TDataLink {
    public:
        explicit TNavDataLink(TDBNavigator* nav) : nav_(nav) {}

    protected:
        void ActiveChanged() override { nav_->UpdateButtons(); }
        void DataSetChanged() override { nav_->UpdateButtons(); }
        void EditingChanged() override { nav_->UpdateButtons(); }

    private:
        TDBNavigator* nav_;
    };
    void UpdateButtons();

    TNavDataLink link_{this};
    std::array<TSpeedButton*, kNavigateButtons> buttons_{};
};

// A radio group showing one field: the item whose value equals the field's text is checked
// (Values, or the items' captions when Values is empty). Showing the record runs no OnClick; a
// user's choice puts the dataset into edit state and writes the value on leaving or posting.
class TDBRadioGroup : public TRadioGroup {
    Q_OBJECT
public:
    explicit TDBRadioGroup(QWidget* parent = nullptr);
    ~TDBRadioGroup() override;

    fw::TDataSource* DataSource() const { return link_.DataSource(); }
    void SetDataSource(fw::TDataSource* source);
    const std::string& DataField() const { return link_.FieldName(); }
    void SetDataField(const std::string& name);
    fw::TField* Field() const { return link_.Field(); }
    // The values the items stand for (code page 874), in item order.
    std::vector<std::string> Values;
    // The value of the checked item ("" when none).
    std::string Value() const { return value_; }

    TNotifyEvent OnChange;

protected:
    void Click() override;
    bool CanModify() override;
    void DoExit() override;

private:
    std::string ButtonValue(int index) const;
    void DataChange();
    void UpdateData();

    TFieldDataLink link_;
    std::string value_;
    bool inSetValue_ = false;
};

} // namespace ui
