#pragma once
// The date picker the billing windows and reports use for date ranges: a date box with a calendar
// that drops down. It shows and takes dates as dd/mm/yyyy in the Buddhist era (Christian year +
// 543), the way the program writes dates everywhere. Events:
// - OnChange when the user changes the date (typing, the arrow keys, a day chosen in the
//   calendar); never when code sets it. Digits typed into the day, month or year replace that
//   part and move on to the next when it is full ("/" ends a part typed short).
// - Choosing a day in the calendar: OnDropDown when it opens, OnChange, then OnCloseUp when it
//   closes, so a close-up handler reads the day chosen. A calendar closed without a choice gives
//   OnDropDown and OnCloseUp alone.
// - A click in the box: OnClick; a double click: OnClick, then OnDblClick.
// - OnEnter / OnExit when the focus moves between controls (not to or from the calendar).
#include "platform/ui/Controls.h"

#include "platform/fw/DateTime.h"

#include <QDateEdit>

class QCalendarWidget;

namespace ui {

class TDateTimePicker : public QDateEdit {
    Q_OBJECT
public:
    explicit TDateTimePicker(QWidget* parent = nullptr);
    ~TDateTimePicker() override;

    // The date, as whole days of the framework's date value.
    fw::TDateTime Date() const;
    // Sets the date (the time of day is dropped); no event.
    void SetDate(fw::TDateTime date);
    QDate DateValue() const { return date(); }
    void SetDateValue(const QDate& date);
    void SetFocus();

    // Opens the calendar, as the box's arrow or F4 does.
    void DropDown();
    // The calendar of the drop-down.
    QCalendarWidget* Calendar();
    bool Dropped() const { return dropped_; }

    TNotifyEvent OnChange;
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TNotifyEvent OnDropDown;
    TNotifyEvent OnCloseUp;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;

    // The Buddhist-era text of a date, and the date of such a text (invalid when it is none).
    static QString DateText(const QDate& date);
    static QDate ParseDateText(const QString& text);

protected:
    QString textFromDateTime(const QDateTime& dateTime) const override;
    QDateTime dateTimeFromText(const QString& text) const override;
    QValidator::State validate(QString& text, int& pos) const override;
    void fixup(QString& input) const override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void WatchCalendar();
    void DateChanged();
    void TypeDigit(int digit);
    void NextSection();

    bool byCode_ = false;
    bool dropped_ = false;
    bool endOfDoubleClick_ = false;
    QString typed_;  // digits typed into the current part so far
    Section typedSection_ = NoSection;
    QWidget* popup_ = nullptr;
    TFocusTracker* focus_ = nullptr;  // a child, deleted first
};

} // namespace ui
