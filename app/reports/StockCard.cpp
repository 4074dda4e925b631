// The stock card: movements, balances and the printed card. See StockCard.h.
#include "app/reports/StockCard.h"

#include "engine/components/query/KVXQuery.h"
#include "platform/ui/UiText.h"

#include <algorithm>

namespace reports {

namespace {

// One half of the movement statements: the header table joined to its lines, the product's lines
// dated before the range (`before`) or in it.
std::string MovementSql(const char* header, const char* lines, const char* suffix, bool before) {
    // The due date rearranged as year, month, day: SQL substring counts from 1, so "05/03/2024"
    // gives "2024", "03" and "05", joined to "20240305". Texts in that form compare in calendar
    // order, which dd/mm/yyyy texts do not.
    std::string s = " select Auto,Inv_no,Inv_Date,Due_Date,Cust_no,Cust_Name,Sum_Total,Fg_Ok, "
                    " substring(Due_Date from 7 for 4)+substring(Due_Date from 4 for 2) "
                    " + substring(Due_Date from 1 for 2) as FDue_Date ";
    // Table names cannot be bound as parameters, so they are spliced in; both come from the
    // literals in Movements, never from input.
    s += std::string(" ,Pro_No, Pro_Name, Pro_Qty, Pro_Unit, Price from ") + header + " left outer Join " + lines +
         " on " + header + ".Inv_No = " + lines + ".Inv_No ";
    // The product code stays a bound parameter. The suffix only makes the parameter names differ
    // between the two halves (:ppro_no1 and :ppro_no), and Movements must build the same names
    // when it binds them. A header without lines has a null pro_no and drops out here.
    s += std::string(" where pro_no = :ppro_no") + suffix + " ";
    // The document date is turned into the same year-month-day key as the bound bounds, so mBegin
    // and mEnd must arrive as keys and not as dd/mm/yyyy texts. The opened parenthesis is closed
    // by either branch below.
    s += " and (substring(Inv_date from 7 for 4) +substring(Inv_date from 4 for 2)+substring(Inv_date from 1 for 2)";
    if (before)
        s += std::string(" < :mBegin") + suffix + " ) order by Pro_No ";
    else
        s += std::string(" between :mBegin") + suffix + " and :mEnd" + suffix + ") order by Pro_No ";
    // Every row carries the one product asked for, so the order by Pro_No says nothing about
    // dates; Process sorts by date afterwards.
    return s;
}

} // namespace

// Decides alone whether a movement counts as in, out or neither. Process and Balances both go
// through it, so the totals and the running balance cannot disagree about a row. The number
// "AB0130007" has "3" in fifth place and is a receipt.
TMovementKind MovementKind(const QString& invNo) {
    // The length test guards at(4), which must not be called past the end; a shorter number yields
    // a null character, matches neither pair and ends as None.
    const QChar c = invNo.size() >= 5 ? invNo.at(4) : QChar();
    if (c == QLatin1Char('3') || c == QLatin1Char('4')) return TMovementKind::Receipt;
    if (c == QLatin1Char('1') || c == QLatin1Char('2')) return TMovementKind::Issue;
    return TMovementKind::None;
}

// PACK is read here and kept for the life of the card, so a later change of the setting reaches
// only cards made afterwards. Without a settings row pack_ stays empty, and Balances then leaves
// the three columns of every row empty.
TStockCard::TStockCard(TKVXDatabase& database) : database_(database) {
    auto q = OpenQuery(database_, "select * from veltasys");
    pack_ = q->Eof() ? QString() : Text(*q, "PACK");
    q->Close();
}

// The list starts with one empty entry, so it is never empty even when no line exists and a caller
// may select index 0 without a check. The union removes a code that occurs in both tables.
QStringList TStockCard::ProductCodes() {
    QStringList codes{QString()};
    auto q = OpenQuery(database_, " select distinct(pro_no) from invoice1  union  select distinct(pro_no) from order1 "
                                  " order by pro_no ");
    // Read by position because the statement returns a single column.
    for (q->First(); !q->Eof(); q->Next()) codes << ui::ToQString(q->Fields()[0]->AsString());
    q->Close();
    return codes;
}

// Runs the statement twice, first over order0 and order1, then over Invoice and Invoice1, and
// appends both results to one list. It takes the range from begin_ and end_, so Process must set
// these before calling.
std::vector<TStockRow> TStockCard::Movements(const QString& proNo, bool before) const {
    std::vector<TStockRow> rows;
    // The bounds become year-month-day keys to match the expression the statement compares them
    // with.
    const QString begin = KeyOf(begin_), end = KeyOf(end_);
    for (int half = 0; half < 2; ++half) {
        const char* suffix = half == 0 ? "1" : "";
        const std::string sql = half == 0 ? MovementSql("order0", "order1", suffix, before)
                                          : MovementSql("Invoice", "Invoice1", suffix, before);
        const std::string p = std::string("ppro_no") + suffix, b = std::string("mBegin") + suffix,
                          e = std::string("mEnd") + suffix;
        // The statement for earlier movements has no mEnd parameter, so only the range form binds
        // it.
        auto q = before ? OpenQuery(database_, sql, {{p.c_str(), proNo}, {b.c_str(), begin}})
                        : OpenQuery(database_, sql, {{p.c_str(), proNo}, {b.c_str(), begin}, {e.c_str(), end}});
        for (q->First(); !q->Eof(); q->Next()) {
            TStockRow r;
            r.InvNo = Text(*q, "Inv_No");
            r.InvDate = Text(*q, "Inv_Date");
            r.DueDate = Text(*q, "Due_Date");
            r.CustNo = Text(*q, "Cust_No");
            r.CustName = Text(*q, "Cust_Name");
            r.SumTotal = Number(*q, "Sum_Total");
            r.FgOk = static_cast<int>(Number(*q, "Fg_Ok"));
            r.ProNo = Text(*q, "Pro_No");
            r.ProName = Text(*q, "Pro_Name");
            r.ProQty = Number(*q, "Pro_Qty");
            r.ProUnit = Text(*q, "Pro_Unit");
            r.Price = Number(*q, "Price");
            rows.push_back(std::move(r));
        }
        q->Close();
    }
    return rows;
}

// Can be called again for another product or range: everything from the last call is reset first.
// The order matters: the opening sums and the date sort must both be finished before Balances,
// which starts from the opening balance and adds up row by row.
void TStockCard::Process(const QString& proNo, const QString& beginText, const QString& endText) {
    begin_ = beginText;
    end_ = endText;
    openIn_ = openOut_ = periodIn_ = periodOut_ = 0;
    rows_.clear();
    const QString code = proNo.trimmed();
    // Earlier movements are only summed, not kept. With 100 received and 30 issued before the
    // range, OpeningBalance() is 70.
    for (const TStockRow& r : Movements(code, true)) {
        const TMovementKind k = MovementKind(r.InvNo);
        if (k == TMovementKind::Receipt) openIn_ += r.ProQty;
        if (k == TMovementKind::Issue) openOut_ += r.ProQty;
    }
    rows_ = Movements(code, false);
    int n = 0;
    for (TStockRow& r : rows_) {
        // Numbered before the sort, so Auto keeps the reading order and need not rise down the
        // finished list.
        r.Auto = ++n;
        const TMovementKind k = MovementKind(r.InvNo);
        // The period sums follow the kind alone and do not depend on PACK. From an opening 70,
        // receipts of 20 and issues of 5 close at 85.
        if (k == TMovementKind::Receipt) periodIn_ += r.ProQty;
        if (k == TMovementKind::Issue) periodOut_ += r.ProQty;
    }
    // Date order across months and years; one day keeps the order of reading.
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const TStockRow& a, const TStockRow& b) { return KeyOf(a.InvDate) < KeyOf(b.InvDate); });
    Balances();
}

// Expects rows_ already in date order. It clears the three columns first and uses its own running
// sums, so a second pass would give the same figures and not add to the old ones.
void TStockCard::Balances() {
    double in = 0, out = 0;
    for (TStockRow& r : rows_) {
        r.In.reset();
        r.Out.reset();
        r.Balance.reset();
        if (pack_ == QLatin1String("1")) {
            const TMovementKind k = MovementKind(r.InvNo);
            // A row of neither kind keeps all three columns empty and leaves the running sums
            // alone, so the next counted row continues from the balance before it.
            if (k == TMovementKind::None) continue;
            // A counted row gets a figure in both columns, with 0 on the side that does not apply;
            // emptiness is reserved for rows that do not count.
            r.In = k == TMovementKind::Receipt ? r.ProQty : 0.0;
            r.Out = k == TMovementKind::Issue ? r.ProQty : 0.0;
            in += *r.In;
            out += *r.Out;
            // Opening 70 and a receipt of 20 show 90 here, and a following issue of 5 shows 85,
            // the same as ClosingBalance() when it is the last counted row.
            r.Balance = OpeningBalance() + in - out;
        } else if (pack_ == QLatin1String("0")) {
            r.In = r.ProQty;
            r.Out = r.ProQty;
            in += r.ProQty;
            out += r.ProQty;
            r.Balance = in - out;
        }
    }
}

// Builds the layout from the rows as last processed, without running the movement statements
// again; only the business name and tax number are read anew. The caller owns the result.
std::unique_ptr<TListReport> TStockCard::CardReport() const {
    // The heading takes its product, unit and month from the first row, so an empty card must
    // leave before front() is called.
    if (rows_.empty()) return nullptr;
    auto r = std::make_unique<TListReport>();
    // An empty figure goes in as null and not as 0, which keeps "does not count" apart from a real
    // zero.
    auto num = [](const std::optional<double>& v) {
        return v ? report::FieldValue::Number(*v) : report::FieldValue::Null();
    };
    // These names tie the rows to the detail band: AddDBText below asks for the same "min", "mout"
    // and "mbalance", so a rename has to be made in both places.
    r->rows.SetFields({"Inv_No", "Inv_Date", "min", "mout", "mbalance", "Cust_Name"});
    for (const TStockRow& row : rows_)
        r->rows.AddRow({report::FieldValue::Text(row.InvNo), report::FieldValue::Text(row.InvDate), num(row.In),
                        num(row.Out), num(row.Balance), report::FieldValue::Text(row.CustName)});
    report::Report& rep = r->report;
    rep.name = QStringLiteral("QuickRep1");
    rep.page = report::PageSetup::Letter();
    rep.page.SetMargins(9.906, 9.906, 9.906, 9.906);
    // The report points at rows held in the same TListReport, so the two must live and die
    // together.
    rep.dataSet = &r->rows;
    const double w = rep.page.PageWidth() - 2 * 9.906;
    const report::FontStyle f = ThaiFont();
    const TStockRow& first = rows_.front();

    // Settings: business name and tax number.
    QString ofName, taxId;
    {
        auto q = OpenQuery(database_, "select * from veltasys");
        if (!q->Eof()) {
            ofName = Text(*q, "OF_NAME");
            taxId = Text(*q, "OF_TAXID");
        }
        q->Close();
    }

    auto& h = rep.AddBand(report::BandKind::PageHeader, QStringLiteral("PageHeader"), 66);
    h.AddLabel(QStringLiteral("Title"), 0, 0, w, QStringLiteral("รายงานสินค้าและวัตถุดิบ"), ThaiFont(18, true),
               report::Align::Center);
    // Month and year are cut from the earliest row's date: mid counts from 0, so "05/03/2024"
    // gives "03" and "2024".
    h.AddLabel(QStringLiteral("TaxMonth"), 0, 8, w,
               QStringLiteral("เดือนภาษี  ") + first.InvDate.mid(3, 2) + QStringLiteral("    ปี  ") + first.InvDate.mid(6, 4),
               f, report::Align::Center);
    auto& page = h.Add<report::SysData>(QStringLiteral("PageNo"), w - 60, 0, 25);
    page.data = report::SysDataKind::PageNumber;
    page.prefix = QStringLiteral("หน้า ");
    page.font = f;
    auto& today = h.Add<report::SysData>(QStringLiteral("Today"), w - 32, 0, 32);
    today.data = report::SysDataKind::Date;
    today.font = f;
    today.alignment = report::Align::Right;
    h.AddLabel(QStringLiteral("OwnerCaption"), 0, 16, 120, QStringLiteral("ชื่อผู้ประกอบการ ........................................"), f);
    h.AddLabel(QStringLiteral("Business"), 0, 22, 120, QStringLiteral("ชื่อสถานประกอบการ  ") + ofName, f);
    h.AddLabel(QStringLiteral("Product"), 0, 28, 120, QStringLiteral("ชื่อสินค้า/วัตถุดิบ  ") + first.ProName, f);
    h.AddLabel(QStringLiteral("Kind"), 0, 34, 120, QStringLiteral("ชนิด/ขนาด ........................"), f);
    h.AddLabel(QStringLiteral("Count"), 0, 40, 120,
               QStringLiteral("ปริมาณนับ ........................  ") + first.ProUnit, f);
    h.AddLabel(QStringLiteral("TaxIdCaption"), 125, 16, 45, QStringLiteral("เลขประจำตัวผู้เสียภาษี"), f);
    h.AddLabel(QStringLiteral("TaxId"), 170, 16, w - 170, taxId, f);
    h.AddLabel(QStringLiteral("Branch"), 125, 22, 70, QStringLiteral("สำนักงานใหญ่     สาขาที่  0"), f);
    // Column heads in a ruled box; the quantities under one spanning head.
    h.AddShape(QStringLiteral("HeadBox"), report::ShapeKind::Rectangle, 0, 47, w, 12);
    struct Col { const char* name; double left, width; };
    // Each left edge is the previous left plus its width (55 + 32 = 87, then 119, then 151), and
    // the last column takes what remains. The labels and fields below repeat these positions as
    // plain numbers, so moving a column means changing them too.
    const Col cols[] = {{"Inv_No", 0, 30}, {"Inv_Date", 30, 25}, {"min", 55, 32}, {"mout", 87, 32},
                        {"mbalance", 119, 32}, {"Cust_Name", 151, w - 151}};
    // Starts at 1 because the box already draws the line at the left edge.
    for (int i = 1; i < 6; ++i)
        h.AddShape(QStringLiteral("HeadRule%1").arg(i), report::ShapeKind::VertLine, cols[i].left, 47, 0.3, 12);
    // Spans the three quantity columns, 3 x 32 = 96 from 55 to 151, and parts the shared head from
    // their own heads.
    h.AddShape(QStringLiteral("QtyRule"), report::ShapeKind::HorLine, 55, 53, 96, 0.3);
    h.AddLabel(QStringLiteral("HeadInvNo"), 1, 50, 28, QStringLiteral("เลขใบสำคัญ"), f);
    h.AddLabel(QStringLiteral("HeadDate"), 31, 50, 23, QStringLiteral("วัน เดือน ปี"), f);
    h.AddLabel(QStringLiteral("HeadQty"), 55, 47.5, 96, QStringLiteral("ปริมาณสินค้า วัตถุดิบ"), f, report::Align::Center);
    h.AddLabel(QStringLiteral("HeadIn"), 55, 53.5, 32, QStringLiteral("รับ"), f, report::Align::Center);
    h.AddLabel(QStringLiteral("HeadOut"), 87, 53.5, 32, QStringLiteral("จ่าย"), f, report::Align::Center);
    h.AddLabel(QStringLiteral("HeadBalance"), 119, 53.5, 32, QStringLiteral("คงเหลือ"), f, report::Align::Center);
    h.AddLabel(QStringLiteral("HeadNote"), 152, 50, w - 153, QStringLiteral("หมายเหตุ"), f, report::Align::Center);
    // The balance brought forward.
    h.AddLabel(QStringLiteral("OpenDate"), 31, 60, 23, begin_, f);
    // The brought-forward figures are part of the page header, above the movements, and come from
    // the sums of Process and not from a row.
    h.AddLabel(QStringLiteral("OpenIn"), 55, 60, 31, Money(openIn_, kMoneyMaskShort), f, report::Align::Right);
    h.AddLabel(QStringLiteral("OpenOut"), 87, 60, 31, Money(openOut_, kMoneyMaskShort), f, report::Align::Right);
    h.AddLabel(QStringLiteral("OpenBalance"), 119, 60, 31, Money(OpeningBalance(), kMoneyMaskShort), f, report::Align::Right);
    h.AddLabel(QStringLiteral("OpenNote"), 152, 60, w - 153, QStringLiteral("ยอดยกมา"), f);

    auto& d = rep.AddBand(report::BandKind::Detail, QStringLiteral("Detail"), 6.6);
    d.AddDBText(QStringLiteral("DInvNo"), 1, 0, 29, QStringLiteral("Inv_No"), {}, f);
    d.AddDBText(QStringLiteral("DInvDate"), 31, 0, 23, QStringLiteral("Inv_Date"), {}, f);
    d.AddDBText(QStringLiteral("DIn"), 55, 0, 31, QStringLiteral("min"), kMoneyMask, f, report::Align::Right);
    d.AddDBText(QStringLiteral("DOut"), 87, 0, 31, QStringLiteral("mout"), kMoneyMask, f, report::Align::Right);
    d.AddDBText(QStringLiteral("DBalance"), 119, 0, 31, QStringLiteral("mbalance"), kMoneyMask, f, report::Align::Right);
    d.AddDBText(QStringLiteral("DNote"), 152, 0, w - 153, QStringLiteral("Cust_Name"), {}, f);
    // The rules are as tall as the band (6.6), so they join from row to row into unbroken column
    // lines.
    for (int i = 1; i < 6; ++i)
        d.AddShape(QStringLiteral("DRule%1").arg(i), report::ShapeKind::VertLine, cols[i].left, 0, 0.3, 6.6);
    // Only a rule, closing the column lines at the bottom of the page.
    auto& foot = rep.AddBand(report::BandKind::PageFooter, QStringLiteral("PageFooter"), 3);
    foot.AddShape(QStringLiteral("FootRule"), report::ShapeKind::HorLine, 0, 0, w, 0.3);
    return r;
}

} // namespace reports
