// The best-selling and most-bought products. See BestSellers.h.
#include "app/reports/BestSellers.h"

#include "engine/components/query/KVXQuery.h"

namespace reports {

// Ranks products by letting the database group and sort the lines, then lays the kept result out
// as a printable list. Run picks the table from the side given at construction and refills the
// rows and their total. RankReport reads just those two, so Run has to come first; without it the
// list is empty and the sum is zero.
void TBestProducts::Run(TOrder order) {
    std::string sql = "select pro_no,pro_name ,count(pro_no) as c_pro_no,sum(total) as s_price,sum(pro_qty) as s_qty from ";
    sql += side_ == Sales ? "invoice1" : "order1";
    // The numbers are positions in the select list: 5 is s_qty and 4 is s_price, so adding or
    // moving a selected column changes the ranking.
    sql += order == ByQuantity ? " group by pro_no, pro_name order by 5 DESC" : " group by pro_no, pro_name order by 4 DESC ";
    auto q = OpenQuery(database_, sql);
    // Cleared only once the query is open, so an exception while opening leaves the former ranking
    // and total in place.
    rows_.clear();
    total_ = 0;
    for (q->First(); !q->Eof(); q->Next()) {
        TRankRow r;
        r.ProNo = Text(*q, "pro_no");
        r.ProName = Text(*q, "pro_name");
        r.Lines = static_cast<int>(Number(*q, "c_pro_no"));
        r.Value = Number(*q, "s_price");
        r.Quantity = Number(*q, "s_qty");
        total_ += r.Value;
        rows_.push_back(std::move(r));
    }
    q->Close();
}

std::unique_ptr<TListReport> TBestProducts::RankReport() const {
    auto r = std::make_unique<TListReport>();
    using V = report::FieldValue;
    r->rows.SetFields({"pro_no", "pro_name", "s_qty", "s_price"});
    for (const TRankRow& row : rows_)
        r->rows.AddRow({V::Text(row.ProNo), V::Text(row.ProName), V::Number(row.Quantity), V::Number(row.Value)});
    const bool sales = side_ == Sales;
    BuildListLayout(*r, sales ? QStringLiteral("รายงานขายสินค้า") : QStringLiteral("รายงานซื้อสินค้า"),
                    {{QStringLiteral("ที่"), QStringLiteral("#"), 0, 10, {}, report::Align::Right},
                     {QStringLiteral("รหัสสินค้า"), QStringLiteral("pro_no"), 13, 35},
                     {QStringLiteral("ชื่อสินค้า"), QStringLiteral("pro_name"), 50, 75},
                     {sales ? QStringLiteral("จำนวนขาย") : QStringLiteral("จำนวนซื้อ"), QStringLiteral("s_qty"), 127, 32,
                      kMoneyMask, report::Align::Right},
                     {QStringLiteral("รวมเงิน"), QStringLiteral("s_price"), 161, 34, kMoneyMask, report::Align::Right}},
                    5.08);
    r->report.name = QStringLiteral("QuickRep1");
    auto* header = r->report.FindBand(QStringLiteral("PageHeader"));
    auto& date = header->Add<report::SysData>(QStringLiteral("Today"), 165, 9, 40);
    date.data = report::SysDataKind::Date;
    date.font = ThaiFont();
    date.alignment = report::Align::Right;
    auto& sum = r->report.AddBand(report::BandKind::Summary, QStringLiteral("Summary"), 9);
    sum.AddShape(QStringLiteral("SumRuleTop"), report::ShapeKind::HorLine, 0, 0.5, 205, 0.3);
    sum.AddLabel(QStringLiteral("SumCaption"), 50, 1.5, 30, QStringLiteral("รวม"), ThaiFont());
    // Formatted while the report is built, so a later Run does not alter it. Position 161 and
    // width 34 repeat the value column's, which puts the sum under its figures.
    sum.AddLabel(QStringLiteral("SumValue"), 161, 1.5, 34, Money(total_), ThaiFont(), report::Align::Right);
    sum.AddShape(QStringLiteral("SumRuleBottom"), report::ShapeKind::HorLine, 0, 8, 205, 0.3);
    return r;
}

} // namespace reports
