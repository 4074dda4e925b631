#pragma once
// What the stock, sales and commission reports share below their windows (besides the date key,
// masks and money texts of ReportBasics.h): statements opened on a window's own connection with every value
// the user typed bound as a parameter, field reads converted from code page 874 at this one
// boundary, and a report layout that owns the rows it prints.
//
// Invariants:
// - No statement text is ever built from user input: only parameters carry it.
// - A TListReport's rows live as long as its report, so a preview can outlive the window that
//   made it.
#include "app/reports/ReportBasics.h"
#include "platform/fw/Currency.h"
#include "platform/report/DataSet.h"
#include "platform/report/Report.h"

#include <QHash>
#include <QString>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

class TKVXDatabase;
class TKVXQuery;

namespace reports {

// The date key (DateKey) of a date text held as a QString: the key that orders document dates
// across months and years.
inline QString KeyOf(const QString& dateText) { return QString::fromStdString(DateKey(dateText.toStdString())); }

// A statement on `database` with its text parameters set, opened read-only.
std::unique_ptr<TKVXQuery> OpenQuery(TKVXDatabase& database, const std::string& sql,
                                     std::initializer_list<std::pair<const char*, QString>> params = {});

// The quantity and value of a line table's lines per posting code and product code (exact
// code), read in one grouped pass over the table: filtering on the posting code in the statement
// would read the table once per code, and much slower.
struct TLineSums {
    double Qty = 0;
    double Value = 0;
};
using TPostedSums = QHash<int, QHash<QString, TLineSums>>;  // posting code (whole) -> code -> sums
TPostedSums PostedLineSums(TKVXDatabase& database, const char* table);

// Field reads of the current row by name (ASCII case ignored); null reads as "" or 0.
QString Text(const TKVXQuery& q, const char* field);
double Number(const TKVXQuery& q, const char* field);

// A report and the rows it prints.
struct TListReport {
    report::Report report;
    report::TableDataSet rows;
};

// The reports' fonts: the text face at a size, bold or not.
report::FontStyle ThaiFont(double points = 14, bool bold = false);

// One column of a list layout: its heading, and what its detail prints (a field of the rows, with
// a mask for numbers).
struct TListColumn {
    TListColumn(QString t, QString f, double l, double w, QString m = {}, report::Align a = report::Align::Left)
        : title(std::move(t)), field(std::move(f)), left(l), width(w), mask(std::move(m)), align(a) {}
    QString title;
    QString field;
    double left = 0;
    double width = 0;
    QString mask;
    report::Align align = report::Align::Left;
};

// The usual list page: Letter portrait with the margins, a page header with the title (18 point
// bold, centred) over the column heads between two rules, a detail band of the fields, and a page
// footer with a rule and "หน้า" with the page number. Returns the detail band.
report::Band& BuildListLayout(TListReport& r, const QString& title, const std::vector<TListColumn>& columns,
                              double margin = 10, double detailHeight = 6.6);

// The element names BuildListLayout gives: "Title", "Head<i>", "Col<i>", "PageNo".

// For layouts that print "หน้า" and the page number at the top right of the page header: the
// footer's number is hidden and "HeadPageNo" added to the header.
void PageNumberInHeader(TListReport& r);

} // namespace reports
