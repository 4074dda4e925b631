// Shared pieces of the stock, sales and commission reports. See ReportSql.h.
#include "app/reports/ReportSql.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/Fields.h"
#include "platform/ui/UiText.h"

namespace reports {

// Runs parameterized statements for the reports and builds the page layout their rows print on.
// OpenQuery connects the database if needed, binds the values as code page 874 text and returns an
// open query the caller owns; Text and Number then read its current row. BuildListLayout creates
// the bands and named elements, and PageNumberInHeader or the caller adjusts them afterwards by
// name, so it has to run first.
std::unique_ptr<TKVXQuery> OpenQuery(TKVXDatabase& database, const std::string& sql,
                                     std::initializer_list<std::pair<const char*, QString>> params) {
    if (!database.Connected()) database.Open();
    auto q = std::make_unique<TKVXQuery>();
    q->SetDatabaseName(database.DatabaseName());
    q->SetSQLText(sql);
    for (const auto& [name, value] : params) q->ParamByName(name)->SetAsString(ui::ToCp874(value));
    q->Open();
    return q;
}

// The table name is joined into the statement as it stands, so it must be a fixed name from the
// code.
TPostedSums PostedLineSums(TKVXDatabase& database, const char* table) {
    TPostedSums sums;
    auto q = OpenQuery(database, std::string(" select Pro_No , Stk_Post , sum(Pro_Qty) as s_qty , sum(Total) as s_total "
                                             " from ") + table + " group by pro_no, stk_post ");
    // A posting code of 2.0 is filed under 2, while 1.5 would cut to 1, differs from it and is
    // skipped, as is a null code.
    for (q->First(); !q->Eof(); q->Next()) {
        fw::TField* post = q->FieldByName("Stk_Post");
        // Only whole posting codes are ever compared (1, 2, 8); another value names none.
        if (post->IsNull() || post->AsFloat() != static_cast<double>(static_cast<int>(post->AsFloat()))) continue;
        // A key seen for the first time starts at zero. Amounts are added rather than assigned
        // because two groups can read as the same key, for instance a null and an empty product
        // code.
        TLineSums& s = sums[static_cast<int>(post->AsFloat())][Text(*q, "Pro_No")];
        s.Qty += Number(*q, "s_qty");
        s.Value += Number(*q, "s_total");
    }
    q->Close();
    return sums;
}

QString Text(const TKVXQuery& q, const char* field) {
    fw::TField* f = q.FieldByName(field);
    return f->IsNull() ? QString() : ui::ToQString(f->AsString());
}

double Number(const TKVXQuery& q, const char* field) {
    fw::TField* f = q.FieldByName(field);
    return f->IsNull() ? 0.0 : f->AsFloat();
}

report::FontStyle ThaiFont(double points, bool bold) {
    report::FontStyle f;
    f.family = QStringLiteral("EucrosiaUPC");
    f.pointSize = points;
    f.bold = bold;
    return f;
}

report::Band& BuildListLayout(TListReport& r, const QString& title, const std::vector<TListColumn>& columns,
                              double margin, double detailHeight) {
    r.report.page = report::PageSetup::Letter();
    r.report.page.SetMargins(margin, margin, margin, margin);
    // The report holds the address of the rows beside it, so a TListReport must not be moved or
    // copied once it is laid out; callers keep it behind a unique_ptr.
    r.report.dataSet = &r.rows;
    const double width = r.report.page.PageWidth() - 2 * margin;
    // Inside the 26-high header the title starts at 0, the upper rule is at 17, the column heads
    // at 18 and the lower rule at 25.5. The space between title and upper rule is where a caller
    // can put an extra line.
    auto& header = r.report.AddBand(report::BandKind::PageHeader, QStringLiteral("PageHeader"), 26);
    header.AddLabel(QStringLiteral("Title"), 0, 0, width, title, ThaiFont(18, true), report::Align::Center);
    header.AddShape(QStringLiteral("HeadRuleTop"), report::ShapeKind::HorLine, 0, 17, width, 0.3);
    // Only right alignment carries over to a heading; a centred column still gets a left-aligned
    // one.
    for (size_t i = 0; i < columns.size(); ++i)
        header.AddLabel(QStringLiteral("Head%1").arg(i), columns[i].left, 18, columns[i].width, columns[i].title,
                        ThaiFont(), columns[i].align == report::Align::Right ? report::Align::Right : report::Align::Left);
    header.AddShape(QStringLiteral("HeadRuleBottom"), report::ShapeKind::HorLine, 0, 25.5, width, 0.3);
    auto& detail = r.report.AddBand(report::BandKind::Detail, QStringLiteral("Detail"), detailHeight);
    for (size_t i = 0; i < columns.size(); ++i) {
        const TListColumn& c = columns[i];
        // A column without a field keeps its heading but prints nothing in the detail. The index
        // still advances, so "Col3" is always under "Head3".
        if (c.field.isEmpty()) continue;
        // The field "#" stands for the row's running number and needs no such field in the rows.
        if (c.field == QLatin1String("#")) {
            auto& n = detail.Add<report::SysData>(QStringLiteral("Col%1").arg(i), c.left, 0, c.width);
            n.data = report::SysDataKind::DetailNumber;
            n.font = ThaiFont();
            n.alignment = c.align;
            continue;
        }
        detail.AddDBText(QStringLiteral("Col%1").arg(i), c.left, 0, c.width, c.field, c.mask, ThaiFont(), c.align);
    }
    auto& footer = r.report.AddBand(report::BandKind::PageFooter, QStringLiteral("PageFooter"), 9);
    footer.AddShape(QStringLiteral("FootRule"), report::ShapeKind::HorLine, 0, 1, width, 0.3);
    auto& page = footer.Add<report::SysData>(QStringLiteral("PageNo"), width - 40, 2, 40);
    page.data = report::SysDataKind::PageNumber;
    page.prefix = QStringLiteral("หน้า ");
    page.font = ThaiFont();
    page.alignment = report::Align::Right;
    return detail;
}

// Works only on a layout from BuildListLayout, because the bands and "PageNo" are used without a
// null check. The new element ends at the right margin: its left edge is the printable width less
// its own 40.
void PageNumberInHeader(TListReport& r) {
    const double width = r.report.page.PageWidth() - r.report.page.leftMargin - r.report.page.rightMargin;
    auto& page = r.report.FindBand(QStringLiteral("PageHeader"))
                     ->Add<report::SysData>(QStringLiteral("HeadPageNo"), width - 40, 0, 40);
    page.data = report::SysDataKind::PageNumber;
    page.prefix = QStringLiteral("หน้า ");
    page.font = ThaiFont();
    page.alignment = report::Align::Right;
    r.report.FindBand(QStringLiteral("PageFooter"))->Find(QStringLiteral("PageNo"))->visible = false;
}

} // namespace reports
