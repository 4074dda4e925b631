// Stock on hand, the product register's searches and lists, and the reorder report. See
// ProductStock.h.
#include "app/reports/ProductStock.h"

#include "engine/components/query/KVXQuery.h"
#include "platform/ui/UiText.h"

namespace reports {

namespace {

// The quantities of one posting code, by upper-case product code: codes that differ in letter case
// add up.
QHash<QString, double> Folded(const TPostedSums& sums, int post) {
    QHash<QString, double> out;
    // A posting code with no lines gives an empty hash, and the lookups in TStockSums then read 0
    // for every product.
    const auto it = sums.find(post);
    if (it == sums.end()) return out;
    // A new key starts at 0, so entries that fold to one code accumulate: "abc" with 3 and "ABC"
    // with 4 become "ABC" with 7. The lookups upper-case their code the same way and would miss
    // otherwise.
    for (auto c = it->begin(); c != it->end(); ++c) out[c.key().toUpper()] += c.value().Qty;
    return out;
}

// One search mode: radio text, prompt and statement. The statement ends at its where clause
// because Search appends the sort order.
struct TMode {
    const char* item;
    const char* prompt;
    const char* sql;
    bool wrap;  // "%" + text + "%"
};

// Every product: a code that no product holds.
const char* const kNoSuchCode = "aา1lสสp2wสากดwp";

// The index is the mode number, so the order matters: ChooseMode singles out 3, Search singles out
// 6, and SearchPrompt holds the count 7 itself. Every statement names its parameter mspr_no, which
// lets Search bind one value whatever the mode.
const TMode kModes[] = {
    {"1. ชื่อ", "ชื่อสินค้า ที่ต้องการค้นหา", "select * from Product where pro_name like :mspr_no", false},
    {"2. ส่วนของชื่อ", "ส่วนหนึ่งของชื่อสินค้า ที่ต้องการค้นหา", "select * from Product where pro_name like :mspr_no", true},
    {"3. รหัส", "รหัสสินค้า ที่ต้องการค้นหา", "select * from Product where pro_no like :mspr_no", false},
    {"4. ส่วนของรหัส", "ส่วนหนึ่งของรหัสสินค้า ที่ต้องการค้นหา", "select * from Product where pro_no like :mspr_no", true},
    {"5. กลุ่ม", "กลุ่มสินค้า ที่ต้องการค้นหา", "select * from Product where pro_group like :mspr_no", true},
    {"6. กลุ่มขายคละ", "กลุ่มสินค้าที่ขายคละ ที่ต้องการค้นหา", "select * from Product where pro_mix like :mspr_no", true},
    {"7. ทั้งหมด", "สินค้าทั้งหมด", "select * from Product where pro_no not like :mspr_no ", false},
};

} // namespace

// Replaces all three hashes, so a second call refreshes the sums. Until the first call they are
// empty and OnHand returns just the base quantity.
void TStockSums::Open(TKVXDatabase& database) {
    // Purchases posted 2; credit-note lines posted 8 and sales posted 1 on the sale side.
    const TPostedSums bought = PostedLineSums(database, "Order1");
    // One read of Invoice1 serves both the credited and the sold quantities.
    const TPostedSums saleSide = PostedLineSums(database, "Invoice1");
    purchased_ = Folded(bought, 2);
    credited_ = Folded(saleSide, 8);
    sold_ = Folded(saleSide, 1);
}

// Subtracting a credit stored as a negative raises the result: base 10, purchased 5, credited -2
// and sold 4 give 10 + 5 + 2 - 4 = 13. A code without postings keeps its base quantity.
double TStockSums::OnHand(const QString& proNo, double proTotal) const {
    return proTotal + Purchased(proNo) - Credited(proNo) - Sold(proNo);
}

QStringList SearchModeItems() {
    QStringList items;
    for (const TMode& m : kModes) items << QString::fromUtf8(m.item);
    return items;
}

// The range check keeps -1, the state before a mode is chosen, from indexing kModes; such a mode
// gets a general prompt.
QString SearchPrompt(int mode) {
    if (mode < 0 || mode >= 7) return QStringLiteral("ชื่อ ที่ต้องการค้นหา");
    return QString::fromUtf8(kModes[mode].prompt);
}

// Rewinds the query and reads it to the end, leaving it open for the caller to close. The sums
// must have been opened before, since each row's stock is worked out here and not recalculated
// later.
std::vector<TProductRow> ProductRows(TKVXQuery& q, const TStockSums& sums) {
    static const char* const kPrices[5] = {"PRO_SPRICE", "PRO_SP2", "PRO_SP3", "PRO_SP4", "PRO_SP5"};
    static const char* const kScales[5] = {"SCALE1", "SCALE2", "SCALE3", "SCALE4", "SCALE5"};
    std::vector<TProductRow> rows;
    for (q.First(); !q.Eof(); q.Next()) {
        TProductRow r;
        r.ProNo = Text(q, "PRO_NO");
        r.ProName = Text(q, "PRO_NAME");
        r.ProUnit = Text(q, "PRO_UNIT");
        r.ProGroup = Text(q, "PRO_GROUP");
        r.ProMix = Text(q, "PRO_MIX");
        r.ProTotal = Number(q, "PRO_TOTAL");
        r.Rorder = Number(q, "PRO_RORDER");
        r.BPrice = Number(q, "PRO_BPRICE");
        for (int i = 0; i < 5; ++i) {
            r.Prices[i] = Number(q, kPrices[i]);
            r.Scales[i] = Number(q, kScales[i]);
        }
        r.OnHand = sums.OnHand(r.ProNo, r.ProTotal);
        rows.push_back(std::move(r));
    }
    return rows;
}

// Stores the mode unchecked, and Search uses it as an index, so it must not exceed 6. The flags
// are only ever switched on: once another mode has enabled the price report, going to mode 3
// leaves it enabled.
void TProductRegisterReport::ChooseMode(int mode) {
    mode_ = mode;
    registerEnabled_ = true;
    if (mode != 3) priceEnabled_ = true;
}

// Replaces the previous rows; RegisterReport and PriceReport print whatever the last search left
// here.
void TProductRegisterReport::Search(const QString& text, int order) {
    // A search before any mode is chosen runs as mode 0, by name.
    const int mode = mode_ < 0 ? 0 : mode_;
    const TMode& m = kModes[mode];
    // Mode 6 selects with "not like", so the typed text is dropped for a code that excludes
    // nothing; using the text would hide the products it matches.
    QString value = mode == 6 ? QString::fromUtf8(kNoSuchCode) : text;
    // "abc" becomes "%abc%", and an empty text becomes "%%", which matches any text. Mode 6 does
    // not wrap, so its value from the line above survives.
    if (m.wrap) value = QLatin1Char('%') + text + QLatin1Char('%');
    const std::string sql = std::string(m.sql) + (order == 0 ? " order by  Pro_Name " : " order by  Pro_No ");
    auto q = OpenQuery(database_, sql, {{"mspr_no", value}});
    rows_ = ProductRows(*q, sums_);
    q->Close();
}

namespace {

// The values in each added row must follow the order of these field names, since the layouts fetch
// them by name. m_pro_total carries the calculated stock on hand, not PRO_TOTAL.
report::TableDataSet ProductData(const std::vector<TProductRow>& rows) {
    report::TableDataSet d({"PRO_NO", "PRO_NAME", "m_pro_total", "PRO_UNIT", "PRO_MIX", "PRO_GROUP", "PRO_BPRICE",
                            "PRO_SPRICE", "PRO_SP2", "PRO_SP3", "PRO_SP4", "PRO_SP5", "PRO_RORDER"});
    using V = report::FieldValue;
    for (const TProductRow& r : rows)
        d.AddRow({V::Text(r.ProNo), V::Text(r.ProName), V::Number(r.OnHand), V::Text(r.ProUnit), V::Text(r.ProMix),
                  V::Text(r.ProGroup), V::Number(r.BPrice), V::Number(r.Prices[0]), V::Number(r.Prices[1]),
                  V::Number(r.Prices[2]), V::Number(r.Prices[3]), V::Number(r.Prices[4]), V::Number(r.Rorder)});
    return d;
}

} // namespace

std::unique_ptr<TListReport> TProductRegisterReport::RegisterReport() const {
    auto r = std::make_unique<TListReport>();
    r->rows = ProductData(rows_);
    BuildListLayout(*r, QStringLiteral("ทะเบียนสินค้า"),
                    {{QStringLiteral("ที่"), QStringLiteral("#"), 0, 10, {}, report::Align::Right},
                     {QStringLiteral("รหัสสินค้า"), QStringLiteral("PRO_NO"), 12, 32},
                     {QStringLiteral("ชื่อสินค้า"), QStringLiteral("PRO_NAME"), 45, 62},
                     {QStringLiteral("จำนวนคงเหลือ"), QStringLiteral("m_pro_total"), 108, 27, kMoneyMask, report::Align::Right},
                     {QStringLiteral("หน่วยนับ"), QStringLiteral("PRO_UNIT"), 138, 18},
                     {QStringLiteral("กลุ่มขายคละ"), QStringLiteral("PRO_MIX"), 157, 20},
                     {QStringLiteral("กลุ่มสินค้า"), QStringLiteral("PRO_GROUP"), 178, 18}});
    r->report.name = QStringLiteral("QuickRep1");
    auto& sum = r->report.AddBand(report::BandKind::Summary, QStringLiteral("Summary"), 9);
    sum.AddShape(QStringLiteral("SumRuleTop"), report::ShapeKind::HorLine, 0, 0.5, 195.9, 0.3);
    sum.AddLabel(QStringLiteral("SumCaption"), 45, 1.5, 30, QStringLiteral("รวม"), ThaiFont());
    // The box ends at 100 + 35 = 135 mm, the right edge of the quantity column (108 + 27), so the
    // right-aligned total lines up under its figures.
    auto& total = sum.Add<report::Aggregate>(QStringLiteral("SumOnHand"), 100, 1.5, 35);
    total.field = QStringLiteral("m_pro_total");
    total.mask = kMoneyMask;
    total.font = ThaiFont();
    total.alignment = report::Align::Right;
    sum.AddShape(QStringLiteral("SumRuleBottom"), report::ShapeKind::HorLine, 0, 8, 195.9, 0.3);
    return r;
}

std::unique_ptr<TListReport> TProductRegisterReport::PriceReport() const {
    auto r = std::make_unique<TListReport>();
    r->rows = ProductData(rows_);
    std::vector<TListColumn> cols = {{QStringLiteral("รหัสสินค้า"), QStringLiteral("PRO_NO"), 0, 30},
                                     {QStringLiteral("ชื่อสินค้า"), QStringLiteral("PRO_NAME"), 31, 50},
                                     {QStringLiteral("ราคาซื้อ"), QStringLiteral("PRO_BPRICE"), 82, 18, kMoneyMask, report::Align::Right}};
    const char* const heads[5] = {"ขาย(A)", "ขาย(B)", "ขาย(C)", "ขาย(D)", "ขาย(E)"};
    const char* const fields[5] = {"PRO_SPRICE", "PRO_SP2", "PRO_SP3", "PRO_SP4", "PRO_SP5"};
    // Left edges step by 19 mm from 101 to 177, leaving 1 mm between columns; the last one ends at
    // 195, inside the 195.9 mm rule.
    for (int i = 0; i < 5; ++i)
        cols.push_back({QString::fromUtf8(heads[i]), QString::fromLatin1(fields[i]), 101 + i * 19.0, 18, kMoneyMask,
                        report::Align::Right});
    auto& detail = BuildListLayout(*r, QStringLiteral("ทะเบียนสินค้าและราคาซื้อ - ขาย"), cols);
    // The elements exist only once the layout is built, so the font is replaced afterwards, and
    // only in the band BuildListLayout returned.
    for (const auto& e : detail.Elements())
        if (auto* t = dynamic_cast<report::TextElement*>(e.get())) t->font = ThaiFont(12);
    // Relies on BuildListLayout having made a band named PageHeader; renaming it there would break
    // this lookup.
    auto* date = &r->report.FindBand(QStringLiteral("PageHeader"))->Add<report::SysData>(QStringLiteral("Today"), 160, 9, 35);
    date->data = report::SysDataKind::Date;
    date->font = ThaiFont();
    date->alignment = report::Align::Right;
    r->report.name = QStringLiteral("QuickRep2");
    auto& sum = r->report.AddBand(report::BandKind::Summary, QStringLiteral("Summary"), 2);
    sum.AddShape(QStringLiteral("SumRule"), report::ShapeKind::HorLine, 0, 0.5, 195.9, 0.3);
    return r;
}

// Order 0 sorts by code here, the reverse of TProductRegisterReport::Search, where 0 sorts by
// name.
std::vector<TProductRow> ReorderList(TKVXDatabase& database, const TStockSums& sums, int order) {
    auto q = OpenQuery(database, order == 0 ? " select * from Product order by pro_No "
                                            : " select * from Product order by pro_Name ");
    std::vector<TProductRow> rows;
    // Stock on hand is calculated after the read, so the filter runs here and not in the
    // statement. The comparison is strict: with a reorder point of 5, a stock of 4 is listed and 5
    // is not.
    for (TProductRow& r : ProductRows(*q, sums))
        if (r.OnHand < r.Rorder) rows.push_back(std::move(r));
    q->Close();
    return rows;
}

// Prints the rows as given, without filtering or sorting, so the caller passes the result of
// ReorderList.
std::unique_ptr<TListReport> ReorderReport(const std::vector<TProductRow>& rows) {
    auto r = std::make_unique<TListReport>();
    r->rows = ProductData(rows);
    BuildListLayout(*r, QStringLiteral("รายงานสินค้าถึงจุดสั่งซื้อ"),
                    {{QStringLiteral("รหัสสินค้า"), QStringLiteral("PRO_NO"), 0, 35},
                     {QStringLiteral("ชื่อสินค้า"), QStringLiteral("PRO_NAME"), 36, 80},
                     {QStringLiteral("จำนวนต่ำสุด"), QStringLiteral("PRO_RORDER"), 118, 35, kMoneyMask, report::Align::Right},
                     {QStringLiteral("จำนวนที่มี"), QStringLiteral("m_pro_total"), 155, 35, kMoneyMask, report::Align::Right}},
                    10, report::PxToMm(28));
    r->report.name = QStringLiteral("QPoint");
    return r;
}

} // namespace reports
