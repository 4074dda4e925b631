// Dates, money and the hourglass of the report windows. See ReportBasics.h.
#include "app/reports/ReportBasics.h"

#include "app/shell/tolvifunc.h"
#include "platform/os/FormatFloat.h"

#include <QApplication>
#include <QCursor>

namespace reports {

namespace {

std::string_view Part(std::string_view text, size_t from, size_t count) {
    // substr throws when the start lies past the end; this check makes a short or empty date text
    // yield an empty part instead.
    if (from >= text.size()) return {};
    return text.substr(from, count);
}

} // namespace

// Puts year, month and day in that order, so that full keys compare as text in date order:
// "05/03/2567" gives "25670305".
std::string DateKey(std::string_view dateText) {
    std::string key;
    key += Part(dateText, 6, 4);
    key += Part(dateText, 3, 2);
    key += Part(dateText, 0, 2);
    return key;
}

std::string DateText(fw::TDateTime date) { return DateToThaiText(date); }

std::string TodayText() { return DateToThaiText(fw::Date()); }

QStringList MonthItems() {
    QStringList items;
    // Pads to two digits, "01" to "12", the form MonthOf cuts from a date text.
    for (int m = 1; m <= 12; ++m) items << QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0'));
    return items;
}

QStringList YearItems(int lastYear) {
    QStringList items;
    for (int y = 2539; y <= lastYear; ++y) items << QString::number(y);
    return items;
}

QString MonthOf(std::string_view dateText) { return QString::fromLatin1(std::string(Part(dateText, 3, 2)).c_str()); }

QString YearOf(std::string_view dateText) { return QString::fromLatin1(std::string(Part(dateText, 6, 4)).c_str()); }

int CurrentYear() { return YearOf(TodayText()).toInt(); }

// Converts each amount before adding, so the running total stays in Currency rather than double.
void TCurrencySum::Add(double amount) { total_ = total_ + fw::Currency::FromDouble(amount); }

QString Money(double value, const char* mask) { return QString::fromStdString(os::FormatFloat(mask, value)); }

QString Money(fw::Currency value, const char* mask) { return Money(value.ToDouble(), mask); }

TWaitCursor::TWaitCursor() {
    // Without a QApplication no cursor is set, and set_ stays false so that the destructor does
    // not restore one it never pushed.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        set_ = true;
    }
}

TWaitCursor::~TWaitCursor() {
    if (set_) QApplication::restoreOverrideCursor();
}

} // namespace reports
