// The date picker over QDateEdit with its calendar pop-up. The box's sections are those of
// "dd/MM/yyyy" and keep their places; the year shows in the Buddhist era, converted here in both
// directions, so stepping works on the Christian date underneath. Digits typed into a part are
// taken here (Qt's own section parser would read the shown year as a Christian one); a whole
// text (a paste) goes through the validator. The pop-up is watched for showing and hiding (the
// drop-down and close-up); a day chosen in it sets the date before the pop-up closes.
#include "platform/ui/DateTimePicker.h"

#include "platform/ui/EventGuard.h"

#include <QCalendarWidget>
#include <algorithm>
#include <cmath>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpression>

namespace ui {

namespace {

constexpr int kBuddhistOffset = 543;

// Day 0 of the framework's dates.
const QDate kDateZero(1899, 12, 30);

} // namespace

TDateTimePicker::TDateTimePicker(QWidget* parent) : QDateEdit(parent) {
    setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    setMinimumDate(QDate(1753, 1, 1));
    setMaximumDate(QDate(9999 - kBuddhistOffset, 12, 31));
    setCalendarPopup(true);
    byCode_ = true;
    setDate(QDate::currentDate());
    byCode_ = false;
    connect(this, &QDateEdit::dateChanged, this, &TDateTimePicker::DateChanged);
    lineEdit()->installEventFilter(this);
    WatchCalendar();
    focus_ = new TFocusTracker(
        this, [this] { if (OnEnter) OnEnter(); }, [this] { if (OnExit) OnExit(); });
}

// The focus tracker and the calendar watch go first: no event may reach a picker half destroyed.
TDateTimePicker::~TDateTimePicker() {
    delete focus_;
    if (popup_) popup_->removeEventFilter(this);
}

QString TDateTimePicker::DateText(const QDate& d) {
    if (!d.isValid()) return {};
    return QStringLiteral("%1/%2/%3")
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.year() + kBuddhistOffset, 4, 10, QLatin1Char('0'));
}

QDate TDateTimePicker::ParseDateText(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d{1,2})/(\\d{1,2})/(\\d{4})\\s*$"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return {};
    return QDate(m.captured(3).toInt() - kBuddhistOffset, m.captured(2).toInt(), m.captured(1).toInt());
}

QString TDateTimePicker::textFromDateTime(const QDateTime& dateTime) const { return DateText(dateTime.date()); }

QDateTime TDateTimePicker::dateTimeFromText(const QString& text) const {
    const QDate d = ParseDateText(text);
    return QDateTime(d.isValid() ? d : date(), QTime(0, 0));
}

QValidator::State TDateTimePicker::validate(QString& text, int&) const {
    const QDate d = ParseDateText(text);
    if (d.isValid()) return d >= minimumDate() && d <= maximumDate() ? QValidator::Acceptable : QValidator::Intermediate;
    // Partly typed: digits and slashes in the shape of a date.
    static const QRegularExpression partial(QStringLiteral("^\\s*\\d{0,2}/?\\d{0,2}/?\\d{0,4}\\s*$"));
    return partial.match(text).hasMatch() ? QValidator::Intermediate : QValidator::Invalid;
}

void TDateTimePicker::fixup(QString& input) const {
    if (!ParseDateText(input).isValid()) input = DateText(date());
}

fw::TDateTime TDateTimePicker::Date() const { return static_cast<fw::TDateTime>(kDateZero.daysTo(date())); }

void TDateTimePicker::SetDate(fw::TDateTime value) { SetDateValue(kDateZero.addDays(static_cast<qint64>(std::floor(value)))); }

void TDateTimePicker::SetDateValue(const QDate& value) {
    byCode_ = true;
    setDate(value);
    byCode_ = false;
}

void TDateTimePicker::SetFocus() {
    CallQt([&] { setFocus(Qt::OtherFocusReason); });
}

QCalendarWidget* TDateTimePicker::Calendar() {
    WatchCalendar();
    return calendarWidget();
}

void TDateTimePicker::WatchCalendar() {
    QCalendarWidget* calendar = calendarWidget();
    QWidget* popup = calendar ? calendar->window() : nullptr;
    if (!popup || popup == popup_ || popup == window()) return;
    popup_ = popup;
    popup_->installEventFilter(this);
}

void TDateTimePicker::DropDown() {
    WatchCalendar();
    if (!popup_ || popup_->isVisible()) return;
    calendarWidget()->setSelectedDate(date());
    popup_->move(mapToGlobal(QPoint(0, height())));
    popup_->show();
}

void TDateTimePicker::DateChanged() {
    if (byCode_) return;
    Fire(OnChange);
}

bool TDateTimePicker::eventFilter(QObject* watched, QEvent* e) {
    if (watched == popup_) {
        if (e->type() == QEvent::Show && !dropped_) {
            dropped_ = true;
            Fire(OnDropDown);
        } else if (e->type() == QEvent::Hide && dropped_) {
            dropped_ = false;
            Fire(OnCloseUp);
        }
    } else if (watched == lineEdit()) {
        // A double click is a click and a double click; the release that ends it is no click.
        if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
            if (endOfDoubleClick_)
                endOfDoubleClick_ = false;
            else
                Fire(OnClick);
        } else if (e->type() == QEvent::MouseButtonDblClick) {
            endOfDoubleClick_ = true;
            Fire(OnDblClick);
        } else if (e->type() == QEvent::MouseButtonPress) {
            endOfDoubleClick_ = false;
        }
    }
    return QDateEdit::eventFilter(watched, e);
}

void TDateTimePicker::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_F4 || (e->key() == Qt::Key_Down && (e->modifiers() & Qt::AltModifier))) {
        DropDown();
        e->accept();
        return;
    }
    const QString text = e->text();
    const bool plain = !(e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
    if (plain && text.size() == 1 && text[0].isDigit() && !isReadOnly()) {
        TypeDigit(text[0].digitValue());
        e->accept();
        return;
    }
    if (plain && (text == QStringLiteral("/") || text == QStringLiteral(".")) && !isReadOnly()) {
        // Ends a part typed short ("1/" is the first); after a full part, which moved on by
        // itself, it does nothing.
        if (!typed_.isEmpty()) NextSection();
        e->accept();
        return;
    }
    typed_.clear();
    QDateEdit::keyPressEvent(e);
}

void TDateTimePicker::NextSection() {
    typed_.clear();
    const Section now = currentSection();
    setCurrentSection(now == DaySection ? MonthSection : YearSection);
}

// Digits typed into a part replace it, as on a paper form: the day and the month take two digits
// (or one that cannot start a longer number), the year four, in the Buddhist era. A day beyond
// the month's last becomes its last. Each complete change is the user's change of the date.
void TDateTimePicker::TypeDigit(int digit) {
    // Typing over the whole text starts with the day.
    if (lineEdit()->hasSelectedText() && lineEdit()->selectedText() == lineEdit()->text()) {
        setCurrentSection(DaySection);
        typed_.clear();
    }
    const Section section = currentSection();
    if (section != typedSection_) typed_.clear();
    typedSection_ = section;
    typed_ += QChar(u'0' + digit);
    QDate d = date();
    bool complete = false;
    const int value = typed_.toInt();
    switch (section) {
    case DaySection: {
        complete = typed_.size() == 2 || value > 3;
        const int day = std::clamp(value, 1, d.daysInMonth());
        if (value > 0) d = QDate(d.year(), d.month(), day);
        break;
    }
    case MonthSection: {
        complete = typed_.size() == 2 || value > 1;
        if (value >= 1 && value <= 12) {
            const int day = std::min(d.day(), QDate(d.year(), value, 1).daysInMonth());
            d = QDate(d.year(), value, day);
        }
        break;
    }
    case YearSection: {
        complete = typed_.size() == 4;
        if (!complete) return;  // the year changes once all four digits are in
        const int year = value - kBuddhistOffset;
        const QDate first(year, d.month(), 1);
        if (first.isValid()) d = QDate(year, d.month(), std::min(d.day(), first.daysInMonth()));
        break;
    }
    default: typed_.clear(); return;
    }
    if (d.isValid() && d >= minimumDate() && d <= maximumDate() && d != date()) setDate(d);  // OnChange
    if (complete) {
        typed_.clear();
        if (section != YearSection) NextSection();
        else setCurrentSection(YearSection);
    } else {
        setCurrentSection(section);
    }
}

void TDateTimePicker::mousePressEvent(QMouseEvent* e) {
    WatchCalendar();
    QDateEdit::mousePressEvent(e);
}

} // namespace ui
