// The cost-and-sales report per product. See CostSales.h.
#include "app/reports/CostSales.h"

#include "engine/components/query/KVXQuery.h"

#include <QHash>

namespace reports {

// Joins three sets of line sums to the product list in memory and keeps one row per product, from
// which the analysis report is later built. Process does all the calculating and replaces the
// earlier rows and totals. AnalysisReport prints what Process left and goes to the database just
// for the business name, so Process must run first. Lines whose code is missing from Product reach
// neither the rows nor the totals.
void TCostSales::Process(int order) {
    const TPostedSums purchases = PostedLineSums(database_, "Order1");
    const TPostedSums saleSide = PostedLineSums(database_, "invoice1");
    const QHash<QString, TLineSums> none;
    // The empty hash stands in when no line carries the posting code, so the lookups below need no
    // special case.
    const QHash<QString, TLineSums>& bought = purchases.contains(2) ? purchases[2] : none;
    const QHash<QString, TLineSums>& credited = saleSide.contains(8) ? saleSide[8] : none;
    const QHash<QString, TLineSums>& sold = saleSide.contains(1) ? saleSide[1] : none;
    // Any order other than 0 sorts by code.
    auto q = OpenQuery(database_, std::string("select pro_no, pro_name from Product ") +
                                      (order == 0 ? " order by pro_name " : " order by pro_no "));
    rows_.clear();
    double totalLodn = 0;
    totalIn_ = totalOut_ = 0;
    for (q->First(); !q->Eof(); q->Next()) {
        TCostRow r;
        r.ProNo = Text(*q, "pro_no");
        r.ProName = Text(*q, "pro_name");
        // A product without lines gets a default-constructed TLineSums from QHash::value, so it
        // still has its row.
        const TLineSums b = bought.value(r.ProNo), c = credited.value(r.ProNo), s = sold.value(r.ProNo);
        r.AverIn = b.Value + c.Value;
        r.AverLodn = c.Value;
        r.AverOut = s.Value;
        r.Average = r.AverOut - r.AverIn;
        r.In = b.Qty;
        r.Lodn = c.Qty;
        r.Out = s.Qty;
        // Credits are stored negative, so subtracting them adds: 10 purchased, -2 credited and 5
        // sold give 10 + 2 - 5 = 7.
        r.Balance = r.In - r.Lodn - r.Out;
        totalIn_ += r.AverIn;
        totalLodn += r.AverLodn;
        totalOut_ += r.AverOut;
        rows_.push_back(std::move(r));
    }
    q->Close();
    // Takes the credits out of the cost again. Purchases of 1000, credits of -200 and sales of 700
    // give a cost of 800 and a difference of 800 + 200 - 700 = 300, while the row's own Average is
    // 700 - 800 = -100.
    difference_ = totalIn_ - totalLodn - totalOut_;
    // Set last, so a first run that throws does not count as processed.
    processed_ = true;
}

std::unique_ptr<TListReport> TCostSales::AnalysisReport() const {
    auto r = std::make_unique<TListReport>();
    using V = report::FieldValue;
    r->rows.SetFields({"pro_no", "pro_name", "in", "out", "lodn", "balance", "aver_in", "aver_out", "average"});
    for (const TCostRow& c : rows_)
        r->rows.AddRow({V::Text(c.ProNo), V::Text(c.ProName), V::Number(c.In), V::Number(c.Out), V::Number(c.Lodn),
                        V::Number(c.Balance), V::Number(c.AverIn), V::Number(c.AverOut), V::Number(c.Average)});
    const char* m = kMoneyMaskShort;
    const char* const heads[7] = {"นำเข้า", "จำหน่าย", "ลดหนี้", "คงเหลือ", "ทุนรวม", "ขายรวม", "ส่วนต่าง"};
    // Runs parallel to heads: entry i of both belongs to the same column, so reorder them
    // together.
    const char* const fields[7] = {"in", "out", "lodn", "balance", "aver_in", "aver_out", "average"};
    std::vector<TListColumn> cols = {{QStringLiteral("รหัส"), QStringLiteral("pro_no"), 0, 40}};
    // These columns carry a heading but an empty field; the loop below places the figures on the
    // second line with the same x formula. The last one starts at 41 + 6 * 22.1 = 173.6 and ends
    // at 195.1.
    for (int i = 0; i < 7; ++i) cols.push_back({QString::fromUtf8(heads[i]), {}, 41 + i * 22.1, 21.5, m, report::Align::Right});
    auto& detail = BuildListLayout(*r, QStringLiteral("วิเคราะห์สินค้า"), cols, 10, 13.2);
    // The second line of a product: its name and figures.
    detail.AddDBText(QStringLiteral("Name"), 0, 6.6, 40, QStringLiteral("pro_name"), {}, ThaiFont());
    for (int i = 0; i < 7; ++i)
        detail.AddDBText(QStringLiteral("Fig%1").arg(i), 41 + i * 22.1, 6.6, 21.5, QString::fromLatin1(fields[i]), m,
                         ThaiFont(), report::Align::Right);
    r->report.name = QStringLiteral("qProc");
    PageNumberInHeader(*r);
    QString ofName;
    {
        auto q = OpenQuery(database_, "select of_name from veltasys");
        // With no row in veltasys the name stays empty and the heading is blank.
        if (!q->Eof()) ofName = Text(*q, "of_name");
        q->Close();
    }
    r->report.FindBand(QStringLiteral("PageHeader"))
        ->AddLabel(QStringLiteral("Business"), 0, 8, 195.9, ofName, ThaiFont(18, true), report::Align::Left);
    auto& sum = r->report.AddBand(report::BandKind::Summary, QStringLiteral("Summary"), 9);
    sum.frame = {true, true, true, true};
    sum.AddLabel(QStringLiteral("CostCaption"), 2, 1.5, 20, QStringLiteral("ทุนรวม"), ThaiFont());
    sum.AddLabel(QStringLiteral("CostTotal"), 22, 1.5, 38, Money(totalIn_, m), ThaiFont(), report::Align::Right);
    sum.AddLabel(QStringLiteral("SalesCaption"), 66, 1.5, 20, QStringLiteral("ขายรวม"), ThaiFont());
    sum.AddLabel(QStringLiteral("SalesTotal"), 86, 1.5, 38, Money(totalOut_, m), ThaiFont(), report::Align::Right);
    sum.AddLabel(QStringLiteral("DiffCaption"), 130, 1.5, 20, QStringLiteral("ส่วนต่าง"), ThaiFont());
    sum.AddLabel(QStringLiteral("Difference"), 150, 1.5, 44, Money(difference_), ThaiFont(), report::Align::Right);
    return r;
}

} // namespace reports
