// The report of products bought or sold. See ProductMove.h.
#include "app/server/ProductMove.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/Fields.h"
#include "platform/report/FwDataSet.h"
#include "platform/ui/DateTimePicker.h"
#include "platform/ui/UiText.h"

#include <algorithm>

namespace server {

namespace {

// Decodes this file's Thai literals, which are UTF-8.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// In the order of the first six columns of the select in ProductMoveSql. One index therefore
// serves the query's rows, these names, the captions, the titles and the print places; a change of
// order has to be made in all of them.
const char* const kColumnNames[kMoveColumns] = {"INV_NO", "INV_DATE", "PRO_NO", "PRO_NAME", "PRO_QTY", "PRICE"};
const char* const kTextFont = "EucrosiaUPC";
const char* const kNumberFont = "CordiaUPC";
const QString kMoney = QStringLiteral("##,###,##0.00");

// The fifth character of a document number: its document mode.
QChar ModeChar(const report::FieldValue& invNo) { return invNo.text.size() >= 5 ? invNo.text[4] : QChar(); }

// Two nulls match each other, but a null never matches a value. If either side is a number, both
// are compared as numbers, exactly and without tolerance.
bool SameValue(const report::FieldValue& a, const report::FieldValue& b) {
    if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
    if (a.IsNumber() || b.IsNumber()) return a.AsNumber() == b.AsNumber();
    return a.text == b.text;
}

// Where each column prints: left edge and width, millimetres.
struct TColumnPlace {
    double left;
    double width;
};
// The columns join without gaps and end at 163 + 32.9 = 195.9, the width of a Letter page inside
// margins of 10 mm.
const TColumnPlace kPlaces[kMoveColumns] = {{0, 27}, {27, 22}, {49, 32}, {81, 62}, {143, 20}, {163, 32.9}};

} // namespace

// Both kinds share one select and differ in the tables and in the modes allowed. The mode is the
// fifth character of the document number, so "ABCD3" counts as bought and "ABCD1" as sold. Inv_Key
// and Line_No are selected for sorting, and TProductMoveLogic::Run cuts them off again.
std::string ProductMoveSql(TMoveKind kind, TMoveOrder order) {
    const bool bought = kind == TMoveKind::Bought;
    const std::string lines = bought ? "order1" : "invoice1";
    const std::string headers = bought ? "order0" : "invoice";
    const std::string modes = bought ? "('3', '4')" : "('1', '2')";
    // Turns a date text of day, month and year into year, month and day: "05/03/2567" becomes
    // "25670305". In that form comparing texts compares dates, which "between" and the sort rely
    // on. The bounds from DateKey have the same form, and both ends are included.
    const std::string dateKey =
        "substring(h.Inv_Date from 7 for 4) || substring(h.Inv_Date from 4 for 2) || "
        "substring(h.Inv_Date from 1 for 2)";
    std::string sql = "select l.Inv_No, h.Inv_Date, l.Pro_No, p.Pro_Name, l.Pro_Qty, l.Price, " + dateKey +
                      " as Inv_Key, l.Auto as Line_No from product p, " + lines + " l, " + headers +
                      " h where p.Pro_No = l.Pro_No and h.Inv_No = l.Inv_No and substring(l.Inv_No from 5 for 1) in " +
                      modes + " and " + dateKey + " between :mBegin and :mEnd order by ";
    // Each choice sorts downwards. The grouped reports sort again by their own key in MakeReport.
    switch (order) {
    case TMoveOrder::Date: sql += "Inv_Key desc"; break;
    case TMoveOrder::Code: sql += "p.Pro_No desc"; break;
    case TMoveOrder::Name: sql += "p.Pro_Name desc"; break;
    }
    // Ties in the same order on every engine: the document, then the line.
    sql += ", l.Inv_No desc, Line_No desc";
    return sql;
}

// Years are stored in the Buddhist era, 543 ahead of QDate's: 5 March 2024 gives 2024 + 543 = 2567
// and so "25670305". The zero padding is needed because the keys are compared as text, where "3"
// would sort after "12".
QString DateKey(const QDate& date) {
    return QStringLiteral("%1%2%3")
        .arg(date.year() + 543, 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

TRowTable TServerMoveSource::Run(const std::string& sql, const QString& begin, const QString& end) {
    // Connects on first use, and again after a lost connection has closed itself. The settings are
    // read just then, so a change to them has no effect on a connection that is still open.
    if (!connection_.Connected()) connection_.Connect(ReadServerSettings());
    std::vector<std::string> names;
    const std::string positional = PositionalSql(sql, &names);
    std::vector<report::FieldValue> values;
    // One value per marker, in the order of the markers. Any name other than mBegin receives the
    // end date, so a further parameter in the statement would need a case of its own here.
    for (const std::string& n : names)
        values.push_back(report::FieldValue::Text(n == "mBegin" ? begin : end));
    return connection_.Run(positional, values);
}

// The embedded engine takes the named parameters directly, so the statement is not rewritten. Its
// texts are in code page 874, hence the conversion of the bounds.
TRowTable TEngineMoveSource::Run(const std::string& sql, const QString& begin, const QString& end) {
    TKVXQuery q;
    q.SetDatabaseName(database_.DatabaseName());
    q.SetReadOnly(true);
    q.SetSQLText(sql);
    q.Prepare();
    // The parameters exist once the statement is prepared and need their values before Open runs
    // it.
    q.ParamByName("mBegin")->SetAsString(ui::ToCp874(begin));
    q.ParamByName("mEnd")->SetAsString(ui::ToCp874(end));
    q.Open();
    TRowTable table;
    for (int i = 0; i < q.FieldCount(); ++i) table.Columns << QString::fromStdString(q.Fields()[i]->FieldName());
    for (q.First(); !q.Eof(); q.Next()) {
        std::vector<report::FieldValue> row;
        // Copies the cells into plain values, so the table stays usable after the query is closed.
        for (int i = 0; i < q.FieldCount(); ++i) row.push_back(report::FwDataSet::Value(*q.Fields()[i]));
        table.Rows.push_back(std::move(row));
    }
    q.Close();
    return table;
}

QString FilterCaption(int column) {
    static const char* const captions[kMoveColumns] = {"เลขใบสำคัญ =", "วันที่ขาย =", "รหัสสินค้า =",
                                                        "ชื่อสินค้า =", "จำนวน =",      "ราคา ="};
    // Any column outside the six gives an empty caption, so a caller may pass an index that stands
    // for no column.
    return column >= 0 && column < kMoveColumns ? U(captions[column]) : QString();
}

QStringList MoveTitles() {
    return {U("เลขใบสำคัญ"), U("วันที่"), U("รหัสสินค้า"), U("ชื่อสินค้า"), U("จำนวน"), U("จำนวนเงิน")};
}

QString StatusLegend() { return U("สถานะ  0:ยังไม่ดำเนินการ  1:รับเงินแล้ว  2:รอเรียกเก็บ"); }

// Starts with the whole current month as the range. Nothing is queried until Run is called.
TProductMoveLogic::TProductMoveLogic(std::unique_ptr<IMoveSource> source) : source_(std::move(source)) {
    const QDate today = QDate::currentDate();
    begin_ = QDate(today.year(), today.month(), 1);
    end_ = QDate(today.year(), today.month(), today.daysInMonth());
}

void TProductMoveLogic::EndOfBeginMonth() {
    // Moves the end to the last day of the month the range begins in: a start of 10 February 2024
    // gives 29 February 2024. Listeners are told, but the rows shown stay those of the last run.
    end_ = QDate(begin_.year(), begin_.month(), begin_.daysInMonth());
    Changed();
}

void TProductMoveLogic::SetKind(TMoveKind kind) {
    kind_ = kind;
    // Before the first run the choice is just remembered; afterwards it takes effect at once by
    // querying again.
    if (ran_) Run();
}

void TProductMoveLogic::SetOrder(TMoveOrder order) {
    order_ = order;
    if (ran_) Run();
}

void TProductMoveLogic::Run() {
    // Runs first, changes afterwards: a failed run keeps what the window shows.
    TRowTable rows = source_->Run(ProductMoveSql(kind_, order_), DateKey(begin_), DateKey(end_));
    // Drops Inv_Key and Line_No, the seventh and eighth columns, and guarantees that each row has
    // six cells, which the indexing in Shown, ComputeTotals and MakeReport depends on.
    for (auto& row : rows.Rows) row.resize(kMoveColumns);
    rows.Columns = rows.Columns.mid(0, kMoveColumns);
    rows_ = std::move(rows);
    ran_ = true;
    // A filter that is on stays on across a run and applies to the new rows, so the totals must be
    // worked out after the rows are replaced and before listeners are told.
    ComputeTotals();
    Changed();
}

// Returns pointers into rows_, not copies. They go stale as soon as Run replaces the rows, so use
// them at once and do not store them.
std::vector<const std::vector<report::FieldValue>*> TProductMoveLogic::Shown() const {
    std::vector<const std::vector<report::FieldValue>*> out;
    for (const auto& row : rows_.Rows)
        if (!filtering_ || SameValue(row[static_cast<size_t>(filterColumn_)], filterValue_)) out.push_back(&row);
    return out;
}

void TProductMoveLogic::FilterOn(int shownRow, int column) {
    const auto shown = Shown();
    // shownRow counts among the rows now visible, not among all rows. A click outside the rows or
    // columns changes nothing.
    if (shownRow < 0 || shownRow >= static_cast<int>(shown.size()) || column < 0 || column >= kMoveColumns) return;
    filterColumn_ = column;
    // Looked up while the old filter still decides what is shown. The new condition then replaces
    // the old one instead of narrowing it further: filtering by product after filtering by date
    // shows that product on all dates in the range.
    filterValue_ = (*shown[static_cast<size_t>(shownRow)])[static_cast<size_t>(column)];
    filterText_ = filterValue_.IsNumber() ? report::FormatFloat(QStringLiteral("0.####"), filterValue_.number)
                                          : filterValue_.text;
    filtering_ = true;
    ComputeTotals();
    Changed();
}

void TProductMoveLogic::FilterOff() {
    // The column and value are kept, so that FilterResume can bring the same filter back.
    filtering_ = false;
    ComputeTotals();
    Changed();
}

void TProductMoveLogic::FilterResume() {
    // Turns the filter on again just if a column has been recorded; a negative column means there
    // is nothing to resume.
    filtering_ = filterColumn_ >= 0;
    ComputeTotals();
    Changed();
}

// Adds up the visible rows alone, so it must follow every change of rows or filter. PRICE is taken
// as the amount of the line and is not multiplied by the quantity. In modes 1 and 3 a price of 100
// adds 100 to Value and nothing to Tax; in modes 2 and 4 it adds 100 * 1.07 = 107 to Value and 7
// to Tax. The quantity counts in any mode.
void TProductMoveLogic::ComputeTotals() {
    TMoveTotals t;
    for (const auto* row : Shown()) {
        const double price = (*row)[kColPrice].AsNumber();
        t.Qty = t.Qty + fw::Currency::FromDouble((*row)[kColProQty].AsNumber());
        const QChar mode = ModeChar((*row)[kColInvNo]);
        if (mode == QLatin1Char('1') || mode == QLatin1Char('3')) {
            t.Value = t.Value + fw::Currency::FromDouble(price);
        } else if (mode == QLatin1Char('2') || mode == QLatin1Char('4')) {
            t.Value = t.Value + fw::Currency::FromDouble(price * 1.07);
            t.Tax = t.Tax + fw::Currency::FromDouble(price * 0.07);
        }
    }
    totals_ = t;
}

void TProductMoveLogic::Changed() {
    // The callback is optional.
    if (OnChanged) OnChanged();
}

std::unique_ptr<report::Report> TProductMoveLogic::MakeReport1() const { return MakeReport(1); }

std::unique_ptr<report::Report> TProductMoveLogic::MakeReport2(bool summaryOnly) const {
    return MakeReport(summaryOnly ? 3 : 2);
}

// Design 1 lists the rows as shown, 2 groups them by product with details and group sums, and 3
// prints one line per group. The rows are copied into the report's own data set, so a later run or
// filter does not alter a report already made.
std::unique_ptr<report::Report> TProductMoveLogic::MakeReport(int design) const {
    // The rows shown, held by the report itself; the grouped designs take them in group order.
    auto rows = std::make_shared<report::TableDataSet>();
    QStringList names;
    for (const char* n : kColumnNames) names << QString::fromLatin1(n);
    rows->SetFields(names);
    auto shown = Shown();
    // Groups by name when the window is sorted by name, and by product code for the other two
    // orders.
    const int groupColumn = order_ == TMoveOrder::Name ? kColProName : kColProNo;
    // Rows of one product must stand together or the same group would appear several times; sorted
    // by date they are scattered. The sort is ascending and stable, so within a group the rows
    // keep the order of the query.
    if (design != 1)
        std::stable_sort(shown.begin(), shown.end(), [groupColumn](const auto* a, const auto* b) {
            return (*a)[groupColumn].text < (*b)[groupColumn].text;
        });
    for (const auto* row : shown) rows->AddRow(*row);

    auto r = std::make_unique<report::Report>(design == 1 ? QStringLiteral("QuickRep1") : QStringLiteral("QuickRep2"));
    r->page = report::PageSetup::Letter();
    r->dataSet = rows.get();
    // dataSet is a bare pointer, and the shared pointer captured here is the sole owner once this
    // method returns. Assigning another onStartPage handler would free the rows, unless it
    // captures them too.
    r->onStartPage = [rows](report::Report&) {};  // the rows live as long as the report
    const report::FontStyle text{QString::fromLatin1(kTextFont), 14};
    const report::FontStyle number{QString::fromLatin1(kNumberFont), 14};
    const double width = r->page.PageWidth() - r->page.leftMargin - r->page.rightMargin;

    auto& header = r->AddBand(report::BandKind::PageHeader, QStringLiteral("PageHeaderBand1"), 26);
    const QString what = kind_ == TMoveKind::Bought ? U("ซื้อ") : U("ขาย");
    QString title = U("รายงานสินค้าที่") + what;
    if (design == 3) title += U(" (สรุป)");
    header.AddLabel(QStringLiteral("Title"), 0, 0, width, title, {QString::fromLatin1(kTextFont), 18, true},
                    report::Align::Center);
    header.AddLabel(QStringLiteral("Range"), 0, 8, width,
                    U("ตั้งแต่วันที่ ") + ui::TDateTimePicker::DateText(begin_) + U("  ถึงวันที่ ") +
                        ui::TDateTimePicker::DateText(end_),
                    text, report::Align::Center);
    const QStringList titles = MoveTitles();
    for (int c = 0; c < kMoveColumns; ++c) {
        // A summary line covers several documents, so the headings for document number and date
        // are left out.
        if (design == 3 && c != kColProNo && c != kColProName && c != kColProQty && c != kColPrice) continue;
        header.AddLabel(QStringLiteral("Head%1").arg(c), kPlaces[c].left, 17, kPlaces[c].width, titles[c], text,
                        c >= kColProQty ? report::Align::Right : report::Align::Left);
    }
    header.AddShape(QStringLiteral("HeadRule"), report::ShapeKind::HorLine, 0, 24.5, width, 0.5);

    // The prefix keeps the names of these sums apart from the detail fields, which bear the plain
    // column names. With reset on, a sum starts again after printing, so each group counts just
    // its own rows.
    auto addNumbers = [&](report::Band& band, const QString& prefix, bool reset) {
        for (int c : {kColProQty, kColPrice}) {
            auto& sum = band.Add<report::Aggregate>(prefix + QString::fromLatin1(kColumnNames[c]), kPlaces[c].left, 0,
                                                    kPlaces[c].width, 6.5);
            sum.field = QString::fromLatin1(kColumnNames[c]);
            sum.mask = kMoney;
            sum.font = number;
            sum.alignment = report::Align::Right;
            sum.resetAfterPrint = reset;
        }
    };

    if (design != 1) {
        // The summary design needs the header band to define the group and to own the footer, but
        // prints nothing in it, so it is given a height of almost nothing.
        auto& group = r->AddBand(report::BandKind::GroupHeader, QStringLiteral("GroupHeader"), design == 3 ? 0.1 : 7);
        group.groupField = QString::fromLatin1(kColumnNames[groupColumn]);
        auto& foot = r->AddBand(report::BandKind::GroupFooter, QStringLiteral("GroupFooter"), 7);
        group.footer = &foot;
        // With details, the code and name head the group above its lines; in the summary they move
        // to the footer, onto the same line as the sums.
        if (design == 2) {
            group.AddDBText(QStringLiteral("GroupCode"), kPlaces[kColProNo].left, 0.5, kPlaces[kColProNo].width,
                            QStringLiteral("PRO_NO"), {}, {QString::fromLatin1(kTextFont), 14, true});
            group.AddDBText(QStringLiteral("GroupName"), kPlaces[kColProName].left, 0.5, kPlaces[kColProName].width,
                            QStringLiteral("PRO_NAME"), {}, {QString::fromLatin1(kTextFont), 14, true});
        } else {
            foot.AddDBText(QStringLiteral("GroupCode"), kPlaces[kColProNo].left, 0, kPlaces[kColProNo].width,
                           QStringLiteral("PRO_NO"), {}, text);
            foot.AddDBText(QStringLiteral("GroupName"), kPlaces[kColProName].left, 0, kPlaces[kColProName].width,
                           QStringLiteral("PRO_NAME"), {}, text);
        }
        addNumbers(foot, QStringLiteral("GroupSum_"), true);
    }

    auto& detail = r->AddBand(report::BandKind::Detail, QStringLiteral("DetailBand1"), 6.5);
    for (int c = 0; c < kMoveColumns; ++c) {
        const bool numeric = c >= kColProQty;
        detail.AddDBText(QString::fromLatin1(kColumnNames[c]), kPlaces[c].left, 0, kPlaces[c].width,
                         QString::fromLatin1(kColumnNames[c]), numeric ? kMoney : QString(), numeric ? number : text,
                         numeric ? report::Align::Right : report::Align::Left);
    }
    // The detail band remains in the summary design but each one is kept from printing, which
    // leaves the group footers as the visible lines.
    if (design == 3) detail.beforePrint = [](report::Band&, bool& print) { print = false; };

    auto& summary = r->AddBand(report::BandKind::Summary, QStringLiteral("SummaryBand1"), 22);
    summary.AddShape(QStringLiteral("SumRule"), report::ShapeKind::HorLine, 0, 0.5, width, 0.5);
    // These totals come from ComputeTotals and cover the same visible rows as the report. Value
    // includes the 7 percent of modes 2 and 4 while the group sums add the bare PRICE, so the two
    // differ when such rows are present.
    const TMoveTotals& t = totals_;
    const struct {
        const char* caption;
        fw::Currency value;
        const char* name;
    } sums[] = {{"จำนวน / หน่วย :", t.Qty, "SumQty"}, {"ภาษี :", t.Tax, "SumTax"}, {"รวมเงิน", t.Value, "SumValue"}};
    // The three lines start at 2, 8.5 and 15 mm, within the band's 22. The values end at 143 +
    // 52.9 = 195.9, level with the price column.
    for (int i = 0; i < 3; ++i) {
        summary.AddLabel(QStringLiteral("Caption%1").arg(i), 100, 2 + i * 6.5, 40, U(sums[i].caption), text,
                         report::Align::Right);
        summary.AddLabel(QString::fromLatin1(sums[i].name), 143, 2 + i * 6.5, 52.9,
                         report::FormatFloat(kMoney, sums[i].value.ToDouble()), number, report::Align::Right);
    }

    auto& footer = r->AddBand(report::BandKind::PageFooter, QStringLiteral("PageFooterBand1"), 9);
    footer.AddLabel(QStringLiteral("Legend"), 0, 1.5, 150, StatusLegend(), text);
    // Placed by the page width, so that it ends at the right margin.
    auto& page = footer.Add<report::SysData>(QStringLiteral("PageNo"), width - 30, 1.5, 30, 0);
    page.prefix = U("หน้า ");
    page.font = text;
    page.alignment = report::Align::Right;
    return r;
}

} // namespace server
