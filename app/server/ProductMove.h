#pragma once
// The report of products bought or sold in a date range ("รายงานสินค้า"), without widgets: the
// run's statement, the rows it returned, the filter on one clicked value, the totals and the three
// layouts. The statement is one text for both engines: it runs on the shop's MySQL-compatible
// server (TServerMoveSource) or on the embedded engine (TEngineMoveSource), which gives the same
// rows.
//
// Invariants:
// - The range ends and the filter's value reach SQL only as parameters or not at all (the filter
//   works on the rows held).
// - Totals are fixed-point currency values of four decimals over the rows shown (the filter's
//   rows while filtering): quantity the sum of Pro_Qty; a line whose number has "1" or "3" as
//   fifth character adds Price to the value, "2" or "4" adds Price x 1.07 to the value and
//   Price x 0.07 to the tax.
// - A run that fails leaves the rows, the filter and the totals of the last good run.
#include "app/server/MySqlClient.h"
#include "platform/fw/Currency.h"
#include "platform/report/Report.h"

#include <QDate>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TKVXDatabase;

namespace server {

enum class TMoveKind { Bought = 0, Sold = 1 };
enum class TMoveOrder { Date = 0, Code = 1, Name = 2 };

// The columns of a run's rows, in order.
enum TMoveColumn { kColInvNo = 0, kColInvDate, kColProNo, kColProName, kColProQty, kColPrice, kMoveColumns };

// The run's statement with the parameters :mBegin and :mEnd (the range ends as year, month, day).
std::string ProductMoveSql(TMoveKind kind, TMoveOrder order);
// The eight-character key of a date as the stored texts hold it (Buddhist year, month, day).
QString DateKey(const QDate& date);

// Where the statement runs.
class IMoveSource {
public:
    virtual ~IMoveSource() = default;
    virtual TRowTable Run(const std::string& sql, const QString& begin, const QString& end) = 0;
};

// The shop's server, with the settings of ServerSettings.h, connected at the first run and again
// after a lost connection.
class TServerMoveSource : public IMoveSource {
public:
    TRowTable Run(const std::string& sql, const QString& begin, const QString& end) override;
    TMySqlConnection& Connection() { return connection_; }

private:
    TMySqlConnection connection_;
};

// The embedded engine, on a database component the caller keeps open.
class TEngineMoveSource : public IMoveSource {
public:
    explicit TEngineMoveSource(TKVXDatabase& database) : database_(database) {}
    TRowTable Run(const std::string& sql, const QString& begin, const QString& end) override;

private:
    TKVXDatabase& database_;
};

struct TMoveTotals {
    fw::Currency Qty;
    fw::Currency Tax;
    fw::Currency Value;
};

// The filter's caption of a column ("รหัสสินค้า =", ...).
QString FilterCaption(int column);
// The grid's titles.
QStringList MoveTitles();
// The footers' legend.
QString StatusLegend();

class TProductMoveLogic {
public:
    explicit TProductMoveLogic(std::unique_ptr<IMoveSource> source);

    // The range: the current month at creation.
    QDate Begin() const { return begin_; }
    QDate End() const { return end_; }
    void SetBegin(const QDate& d) { begin_ = d; }
    void SetEnd(const QDate& d) { end_ = d; }
    // The first picker closed or double-clicked: the second to the end of its month.
    void EndOfBeginMonth();

    TMoveKind Kind() const { return kind_; }
    TMoveOrder Order() const { return order_; }
    // Once run, a change of kind or order runs again.
    void SetKind(TMoveKind kind);
    void SetOrder(TMoveOrder order);

    // "ประมวลผล".
    void Run();
    bool HasRun() const { return ran_; }
    const TRowTable& AllRows() const { return rows_; }
    // The rows shown: all, or the filter's.
    std::vector<const std::vector<report::FieldValue>*> Shown() const;

    // A grid cell clicked (a shown row's column): the filter on that column's value, switched on.
    void FilterOn(int shownRow, int column);
    void FilterOff();
    // "กรอง": the last filter on again (nothing before the first click).
    void FilterResume();
    bool Filtering() const { return filtering_; }
    QString FilterText() const { return filterText_; }
    QString FilterLabel() const { return filterColumn_ < 0 ? QString() : FilterCaption(filterColumn_); }

    const TMoveTotals& Totals() const { return totals_; }

    // " รายงาน 1", "รายงาน 2", "สรุป": previews of the rows shown.
    std::unique_ptr<report::Report> MakeReport1() const;
    std::unique_ptr<report::Report> MakeReport2(bool summaryOnly) const;

    std::function<void()> OnChanged;

private:
    void ComputeTotals();
    void Changed();
    std::unique_ptr<report::Report> MakeReport(int design) const;

    std::unique_ptr<IMoveSource> source_;
    QDate begin_;
    QDate end_;
    TMoveKind kind_ = TMoveKind::Bought;
    TMoveOrder order_ = TMoveOrder::Date;
    bool ran_ = false;
    TRowTable rows_;
    bool filtering_ = false;
    int filterColumn_ = -1;
    report::FieldValue filterValue_;
    QString filterText_;
    TMoveTotals totals_;
};

} // namespace server
