/*
 * Builds sample reports in memory, so that the report engine can be tried without a database or
 * picture files. MakeDemo picks a builder by name; the builder fills a table of rows if it needs
 * one, sets up the page, and adds bands and items with positions in millimetres. The report only
 * points at its table, while the Demo owns both, so the Demo has to stay alive as long as the
 * report is used. Some items and hooks also keep a reference to the report inside the Demo, which
 * holds because the Demo stays in place on the heap while its unique_ptr is passed on.
 */
#include "tools/reportrender/Demos.h"

#include "app/shell/tolvifunc.h"
#include "platform/fw/Currency.h"
#include "platform/os/Cp874.h"

#include <QPainter>

namespace reportrender {

using namespace report;

namespace {

// T and N keep the row literals below short. Quantities and amounts go in through N, because
// number masks and Aggregate sums work on them; codes, names and dates go in through T.
FieldValue T(const QString& s) { return FieldValue::Text(s); }
FieldValue N(double v) { return FieldValue::Number(v); }

// The family name is read as Latin-1, so it must be given in plain ASCII letters. Style fields not
// set here keep the defaults of FontStyle.
FontStyle Face(const char* family, double pt, bool bold = false, bool italic = false) {
    FontStyle f;
    f.family = QString::fromLatin1(family);
    f.pointSize = pt;
    f.bold = bold;
    f.italic = italic;
    return f;
}

const QColor kFrame(64, 128, 128);

// A logo picture drawn here, so that the demo needs no file.
QImage Logo() {
    QImage img(120, 120, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so it is filled before anything is painted. The disc
    // leaves 8 pixels on each side (8 + 104 + 8 = 120) and the white square 36 (36 + 48 + 36).
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0, 96, 160));
    p.setPen(Qt::NoPen);
    p.drawEllipse(8, 8, 104, 104);
    p.setBrush(Qt::white);
    p.drawRect(36, 36, 48, 48);
    return img;
}

// A sale document on Letter paper: page header with the business, the customer and the
// column heads; one detail band per line, one to three rows high; totals in the page footer.
std::unique_ptr<Demo> Invoice() {
    auto d = std::make_unique<Demo>();
    d->description = QStringLiteral("sale document, Letter, detail heights by line, totals in the page footer");
    // AddRow takes its cells in exactly this column order, and the bands below look the columns up
    // by these names, so a renamed or moved column has to be followed in both places.
    auto lines = std::make_unique<TableDataSet>(
        QStringList{"PRO_NO", "PRO_NAME", "ATTRIB", "ATTRIB2", "PRO_QTY", "PRO_UNIT", "UNIT_PRICE", "DISCOUNT", "PRICE"});
    const char* names[] = {"ปากกาลูกลื่น สีน้ำเงิน", "สมุดบันทึก ปกแข็ง", "กระดาษ A4 80 แกรม", "แฟ้มเอกสาร",
                           "หมึกพิมพ์เลเซอร์", "เครื่องคิดเลข"};
    double total = 0;
    for (int i = 0; i < 22; ++i) {
        double qty = 1 + i % 5, price = 12.5 * (1 + i % 7);
        double disc = i % 4 == 0 ? 10 : 0;
        double net = qty * price * (1 - disc / 100);
        total += net;
        lines->AddRow({T(QStringLiteral("ABC%1").arg(1000 + i)), T(QString::fromUtf8(names[i % 6])),
                       T(i % 3 == 1 ? QStringLiteral("S/N %1").arg(77000 + i) : QString()),
                       T(i % 6 == 4 ? QStringLiteral("รับประกัน 1 ปี") : QString()), N(qty), T(QStringLiteral("ชิ้น")),
                       N(price), N(disc), N(net)});
    }
    Report& r = d->report;
    r.title = QStringLiteral("ใบส่งของ");
    r.page = PageSetup::Letter();
    r.page.SetMargins(5.0, 7.5, 5.08, 5.08);
    // A plain pointer, taken while lines still owns the table. Moving the unique_ptr into d->data
    // at the end leaves the table at the same address, so the pointer stays good.
    r.dataSet = lines.get();
    const FontStyle caption = Face("EucrosiaUPC", 14, true), text = Face("EucrosiaUPC", 14),
                   number = Face("CordiaUPC", 14);

    // The kind places the band, not its name: this DetailBand1 is a page header. Its 91 mm must
    // cover the lowest item, the heading box, which ends at 77.8 + 12.4 = 90.2.
    Band& h = r.AddBand(BandKind::PageHeader, "DetailBand1", 91.0);
    Image& logo = h.Add<Image>("QRImage1", 3.4, 4.5, 15.9, 15.9);
    logo.picture = Logo();
    h.AddLabel("QRLabel1", 59.0, 2.4, 82.8, QStringLiteral("ใบส่งของ"), Face("EucrosiaUPC", 18, true), Align::Center);
    h.AddLabel("QRLabel27", 59.0, 9.0, 82.8, QStringLiteral("DELIVERY ORDER"), Face("EucrosiaUPC", 12), Align::Center);
    h.AddLabel("QRLabel20", 22.2, 14.6, 177.0, QStringLiteral("บริษัท ตัวอย่างการค้า จำกัด"), Face("EucrosiaUPC", 18));
    h.AddLabel("QRLabel21", 2.6, 22.8, 199.2, QStringLiteral("99/1 ถนนพหลโยธิน แขวงสามเสนใน เขตพญาไท กรุงเทพมหานคร 10400 "), text);
    h.AddLabel("QRLabel22", 2.6, 28.6, 199.5, QStringLiteral(" Tel. 02-123-4567 Email : shop@example.co.th"), text);
    h.AddLabel("QRLabel30", 2.6, 34.7, 199.2, QStringLiteral("เลขประจำตัวผู้เสียภาษี  0105551234567"), Face("EucrosiaUPC", 12));
    Shape& box = h.AddShape("QRShape10", ShapeKind::Rectangle, 1.6, 40.2, 202.4, 32.8);
    box.penColor = kFrame;
    // Same top and height as the box, so it divides the box in two: customer data from 2.6 on the
    // left, document data from 136.5 on the right.
    Shape& div = h.AddShape("QRShape3", ShapeKind::VertLine, 133.9, 40.2, 1, 32.8);
    div.penColor = kFrame;
    div.penWidthPx = 2;
    const struct { const char* name; double top; const char* text; } left[] = {
        {"QRLabel4", 41.8, "รหัสลูกค้า"}, {"QRLabel5", 47.1, "ชื่อลูกค้า"}, {"QRLabel6", 53.2, "ที่อยู่"}, {"QRLabel14", 64.8, "อ้างถึง"}};
    for (const auto& c : left) h.AddLabel(c.name, 2.6, c.top, 0, QString::fromUtf8(c.text), caption);
    h.AddLabel("QRDBText1", 18.0, 41.8, 110, QStringLiteral("00012"), text);
    h.AddLabel("QRDBText2", 18.0, 47.1, 110, QStringLiteral("ห้างหุ้นส่วนจำกัด ร้านดีมีชัย"), text);
    h.AddLabel("QRLabel13", 18.0, 53.2, 110, QStringLiteral("12 หมู่ 3 ตำบลบ้านใหม่"), text);
    h.AddLabel("QRLabel18", 18.0, 59.3, 110, QStringLiteral(" อำเภอเมือง จังหวัดนนทบุรี 11000 Tel. 02-555-0101"), text);
    const struct { const char* name; double top; const char* cap; const char* value; } right[] = {
        {"QRLabel3", 42.1, "วันที่", "15/04/2553"}, {"QRLabel2", 47.1, "เลขที่", "ABCD-2-000123"},
        {"QRLabel15", 52.9, "พนักงานขาย", "S001"}, {"QRLabel16", 58.7, "กำหนดชำระเงิน", "30 วัน"},
        {"QRLabel17", 64.8, "วันครบกำหนด", "15/05/2553"}};
    for (const auto& c : right) {
        h.AddLabel(c.name, 136.5, c.top, 0, QString::fromUtf8(c.cap), caption);
        // The suffix gives the value a name of its own, QRLabel3v beside QRLabel3, so that a
        // search by name can tell the two apart.
        h.AddLabel(QString::fromLatin1(c.name) + "v", 165.0, c.top, 36, QString::fromUtf8(c.value), text, Align::Center);
    }
    Shape& heads = h.AddShape("QRShape4", ShapeKind::Rectangle, 1.6, 77.8, 202.4, 12.4);
    heads.penColor = kFrame;
    h.AddLabel("QRLabel7", 10.1, 80.7, 0, QStringLiteral("รหัสสินค้า"), caption);
    h.AddLabel("QRLabel9", 35.7, 80.7, 67.7, QStringLiteral("รายการ"), caption, Align::Center);
    h.AddLabel("QRLabel8", 112.7, 80.7, 0, QStringLiteral("จำนวน"), caption);
    h.AddLabel("QRLabel37", 131.5, 80.7, 0, QStringLiteral("หน่วย"), caption);
    h.AddLabel("QRLabel10", 146.8, 80.7, 0, QStringLiteral("ราคา/หน่วย"), caption);
    h.AddLabel("QRLabel11", 170.1, 80.7, 0, QStringLiteral("ลด%"), caption);
    h.AddLabel("QRLabel12", 183.9, 80.7, 18, QStringLiteral("จำนวนเงิน"), caption, Align::Right);

    Band& det = r.AddBand(BandKind::Detail, "QRBand2", 18.3);
    det.AddDBText("QRDBText3", 1.1, 0, 30.7, "PRO_NO", {}, text, Align::Center);
    det.AddDBText("QRDBText4", 32.3, 0, 77.8, "PRO_NAME", {}, text);
    det.AddDBText("QRDBText5", 110.6, 0, 18.3, "PRO_QTY", "###,###,##0.00", number, Align::Center);
    det.AddDBText("QRDBText6", 130.2, 0, 16.9, "PRO_UNIT", {}, text, Align::Center);
    det.AddDBText("QRDBText7", 148.2, 0, 19.6, "UNIT_PRICE", "##,###,##0.00", number, Align::Right);
    det.AddDBText("QRDBText8", 170.4, 0, 7.4, "DISCOUNT", {}, number, Align::Center);
    det.AddDBText("QRDBText9", 180.4, 0, 21.7, "PRICE", "###,###,##0.00", number, Align::Right);
    // Both labels start empty; the hook below fills them for each line.
    det.AddLabel("QRLabel40", 32.3, 5.8, 77.5, {}, text);
    det.AddLabel("QRLabel41", 32.3, 11.6, 77.5, {}, text);
    // One band object serves all the lines, so each branch sets the height and the visibility of
    // both labels; a value left out would carry over from the line before. The labels are looked
    // up by name, so these names must match the ones added above. The hook reads the current row
    // through r, which lives in the Demo.
    det.beforePrint = [&r](Band& b, bool&) {
        auto* l40 = r.Find<Label>("QRLabel40");
        auto* l41 = r.Find<Label>("QRLabel41");
        QString a1 = r.Field("ATTRIB").text, a2 = r.Field("ATTRIB2").text;
        l40->text = a1;
        l41->text = a2;
        if (!a2.isEmpty()) {
            b.height = PxToMm(69);
            l40->visible = l41->visible = true;
        } else if (!a1.isEmpty()) {
            b.height = PxToMm(51);
            l40->visible = true;
            l41->visible = false;
        } else {
            b.height = PxToMm(25);
            l40->visible = l41->visible = false;
        }
    };

    // The amounts in this band are fixed label texts made from the finished total, so they show
    // the sum of the whole document and not a running sum for the page.
    Band& f = r.AddBand(BandKind::PageFooter, "QRBand1", 81.8);
    Shape& top = f.AddShape("QRShape7", ShapeKind::HorLine, 1.6, 0.3, 202.4, 0.5);
    top.penColor = kFrame;
    f.AddLabel("QRLabel48", 3.7, 5.6, 0, QStringLiteral("** ได้รับสินค้าตามรายการข้างบนนี้แล้ว"), caption);
    const FontStyle big = Face("EucrosiaUPC", 16, true);
    f.AddLabel("QRLabel28", 150.0, 5.8, 25, QStringLiteral("รวมเงิน "), big, Align::Right);
    f.AddLabel("QRLabel56", 177.0, 6.3, 25.7, FormatFloat("##,###,##0.00", total), number, Align::Right);
    f.AddLabel("QRLabel31", 150.0, 13.8, 25, QStringLiteral("ส่วนลด"), big, Align::Right);
    f.AddLabel("QRLabel38", 140.0, 21.7, 35, QStringLiteral("ราคาหลังหักส่วนลด"), big, Align::Right);
    // Repeats the same total, since the demo has no discount on the whole document; the line
    // discounts are already inside each net amount.
    f.AddLabel("QRLabel59", 177.0, 22.2, 25.7, FormatFloat("##,###,##0.00", total), number, Align::Right);
    Shape& tbox = f.AddShape("QRShape6", ShapeKind::Rectangle, 1.6, 39.2, 201.9, 9.5);
    tbox.penColor = kFrame;
    // The amount in words is made from the same total the figures show.
    const QString words = QString::fromStdString(os::Cp874ToUtf8(BahtText(fw::Currency::FromDouble(total))));
    f.AddLabel("QRLabel23", 7.7, 40.8, 137.1, QStringLiteral("<") + words + QStringLiteral(">"),
               Face("EucrosiaUPC", 14, false, true));
    f.AddLabel("QRLabel19", 140.0, 40.8, 35, QStringLiteral("รวมเงินทั้งสิ้น"), big, Align::Right);
    f.AddLabel("QRLabel53", 177.0, 41.0, 25.7, FormatFloat("##,###,##0.00", total), number, Align::Right);
    // Four signature blocks, 50 to 52 mm apart. Each dotted line is 42 mm wide, so neighbours do
    // not touch and the last ends at 158.5 + 42 = 200.5, inside the 204 mm where the frames end.
    const struct { const char* cap; const char* caption; const char* line; double left; } signs[] = {
        {"QRLabel25", "ผู้รับของ", "QRShape5", 5.3}, {"QRLabel44", "ผู้ส่งของ", "QRShape11", 55.6},
        {"QRLabel24", "ผู้รับเงิน", "QRShape15", 107.2}, {"QRLabel58", "ผู้จัดการ", "QRShape2", 158.5}};
    for (const auto& s : signs) {
        f.AddLabel(s.cap, s.left + 14, 54.0, 0, QString::fromUtf8(s.caption), caption);
        f.AddShape(s.line, ShapeKind::HorLine, s.left, 70.2, 42, 0.5).penStyle = PenStyle::Dot;  // a blank to sign on
    }
    f.Add<SysData>("QRSysData1", 180, 75, 22).alignment = Align::Right;
    // Find returns the general item type, so the cast is needed to reach prefix. It is valid
    // because the item of this name was added as SysData just above.
    static_cast<SysData*>(f.Find("QRSysData1"))->prefix = QStringLiteral("หน้า ");
    // Leaves lines null, so anything that needs the table through it, such as the dataSet pointer,
    // has to be done earlier.
    d->data.push_back(std::move(lines));
    return d;
}

// Customer address labels: two columns of 97.9 x 38.6 mm, six rows to a Letter page.
std::unique_ptr<Demo> Labels() {
    auto d = std::make_unique<Demo>();
    d->description = QStringLiteral("address labels, two columns, 12 to a page");
    auto rows = std::make_unique<TableDataSet>(QStringList{"CUST_NAME", "CUST_ADD1", "CUST_ADD2", "CUST_ADD4", "CUST_ZIP"});
    const char* provinces[] = {"กรุงเทพมหานคร", "เชียงใหม่", "ขอนแก่น", "ภูเก็ต", "นครราชสีมา"};
    // Fourteen customers fill one page of twelve and put two on a second, so the page break is
    // shown as well.
    for (int i = 0; i < 14; ++i)
        rows->AddRow({T(QStringLiteral("คุณสมชาย ใจดี %1").arg(i + 1)), T(QStringLiteral("%1/2 ถนนสุขุมวิท").arg(10 + i)),
                      T(QStringLiteral("แขวงคลองตัน")), T(QString::fromUtf8(provinces[i % 5])), T(QStringLiteral("10110"))});
    Report& r = d->report;
    r.title = QStringLiteral("ป้ายชื่อลูกค้า");
    r.page = PageSetup::Letter();
    r.page.SetMargins(9.906, 9.906, 9.906, 9.906);
    r.page.columns = 2;
    r.dataSet = rows.get();
    const FontStyle text = Face("EucrosiaUPC", 14);
    Band& h = r.AddBand(BandKind::PageHeader, "PageHeaderBand1", 15.6);
    h.Add<SysData>("QRSysData1", 170, 4, 25).prefix = QStringLiteral("หน้า ");
    // This height fixes six rows to a page. Letter is 279.4 mm high; less two margins of 9.906,
    // the header of 15.6 and the footer of 11.9, about 232.1 remain, and 6 * 38.6 = 231.6 just
    // fits. A slightly taller label or header would drop a row.
    Band& det = r.AddBand(BandKind::Detail, "DetailBand1", 38.6);
    det.AddShape("QRShape1", ShapeKind::Rectangle, 0.5, 0.5, 96.9, 37.6).penColor = QColor(192, 192, 192);
    det.AddLabel("QRLabel1", 3, 2, 0, QStringLiteral("กรุณาส่ง"), Face("EucrosiaUPC", 14, true));
    det.AddDBText("QRDBText1", 12, 8, 80, "CUST_NAME", {}, text);
    det.AddDBText("QRDBText2", 12, 14, 80, "CUST_ADD1", {}, text);
    det.AddDBText("QRDBText3", 12, 20, 80, "CUST_ADD2", {}, text);
    // The last address line joins two fields, which a single DBText cannot do. The function runs
    // when the item is evaluated, so it reads the row current at that moment; trimming keeps the
    // gap at two spaces even when a field is padded.
    auto& line4 = det.Add<Expression>("QRExpr1", 12, 26, 80);
    line4.font = text;
    line4.value = [&r] {
        return FieldValue::Text(r.Field("CUST_ADD4").text.trimmed() + QStringLiteral("  ") + r.Field("CUST_ZIP").text.trimmed());
    };
    // Holds no items and only reserves height at the foot of the page.
    r.AddBand(BandKind::PageFooter, "PageFooterBand1", 11.9);
    d->data.push_back(std::move(rows));
    return d;
}

// Item list grouped by document: the group footer's sums restart with each document.
std::unique_ptr<Demo> Items() {
    auto d = std::make_unique<Demo>();
    d->description = QStringLiteral("item report, landscape, groups by document with sums that restart");
    auto rows = std::make_unique<TableDataSet>(QStringList{"INV_NO", "INV_DATE", "PRO_NAME", "PRO_QTY", "TOTAL"});
    // Documents get 1, 2, 3, 4, 1, 2, 3, 4 and 1 lines, 21 in all. The rows of one document stand
    // together, which grouping by a change of INV_NO depends on. The numbers are padded to six
    // digits, ABCD1000100 being the first, and the fixed 0 in the date works because the day goes
    // no higher than 9.
    for (int doc = 0; doc < 9; ++doc)
        for (int l = 0; l <= doc % 4; ++l)
            rows->AddRow({T(QStringLiteral("ABCD1%1").arg(100 + doc, 6, 10, QLatin1Char('0'))), T(QStringLiteral("0%1/04/2553").arg(1 + doc)),
                          T(QStringLiteral("สินค้าตัวอย่าง %1").arg(l + 1)), N(l + 1), N(100.5 * (l + 1))});
    Report& r = d->report;
    r.title = QStringLiteral("รายการขาย-จำหน่าย");
    r.page = PageSetup::Letter();
    r.page.landscape = true;
    r.page.SetMargins(10, 10, 10, 10);
    r.dataSet = rows.get();
    const FontStyle text = Face("CordiaUPC", 14), bold = Face("CordiaUPC", 14, true);
    Band& h = r.AddBand(BandKind::PageHeader, "PageHeaderBand1", 14);
    // The title spans the full printable width: 279.4 mm, the long side of Letter, less two
    // margins of 10.
    h.AddLabel("QRLabel1", 0, 1, 259.4, r.title, Face("CordiaUPC", 18, true), Align::Center);
    h.Add<SysData>("QRSysData1", 210, 2, 49.4).data = SysDataKind::DateTime;
    Band& ch = r.AddBand(BandKind::ColumnHeader, "ColumnHeaderBand1", 8);
    ch.frame.top = ch.frame.bottom = true;
    ch.AddLabel("QRLabel2", 2, 1, 0, QStringLiteral("เลขใบสำคัญ"), bold);
    ch.AddLabel("QRLabel3", 35, 1, 0, QStringLiteral("วันที่"), bold);
    ch.AddLabel("QRLabel4", 65, 1, 0, QStringLiteral("รายการ"), bold);
    ch.AddLabel("QRLabel5", 170, 1, 30, QStringLiteral("จำนวน"), bold, Align::Right);
    ch.AddLabel("QRLabel6", 210, 1, 40, QStringLiteral("รวม"), bold, Align::Right);
    // With height 0 it takes no room on paper; it is there to carry the group field and the link
    // to its footer.
    Band& gh = r.AddBand(BandKind::GroupHeader, "QRGroup1", 0);
    gh.groupField = QStringLiteral("INV_NO");
    Band& det = r.AddBand(BandKind::Detail, "DetailBand1", 6.6);
    det.AddDBText("QRDBText1", 2, 0, 32, "INV_NO", {}, text);
    det.AddDBText("QRDBText2", 35, 0, 28, "INV_DATE", {}, text);
    det.AddDBText("QRDBText3", 65, 0, 100, "PRO_NAME", {}, text);
    det.AddDBText("QRDBText4", 170, 0, 30, "PRO_QTY", "##,###,##0.00", text, Align::Right);
    det.AddDBText("QRDBText5", 210, 0, 40, "TOTAL", "##,###,##0.00", text, Align::Right);
    Band& gf = r.AddBand(BandKind::GroupFooter, "GroupFooterBand1", 8);
    // Stores the address of a band held by the report, and gh itself is used after further AddBand
    // calls, so AddBand must leave the bands added earlier where they are.
    gh.footer = &gf;
    gf.frame.top = true;
    gf.AddLabel("QRLabel7", 140, 1, 0, QStringLiteral("รวม "), bold);
    // The width follows from the left edge so that each sum sits under its detail column: 30 mm at
    // 170 for the quantity, 40 mm at 210 for the total. A column that is moved has to be changed
    // here too.
    auto sum = [&](Band& b, const char* name, const char* field, double left, bool reset) {
        Aggregate& a = b.Add<Aggregate>(name, left, 1, left == 170 ? 30 : 40);
        a.field = QString::fromLatin1(field);
        a.mask = QStringLiteral("##,###,##0.00");
        a.resetAfterPrint = reset;
        a.font = bold;
        a.alignment = Align::Right;
    };
    // Group sums start again after each print. The fourth document has quantities 1 + 2 + 3 + 4 =
    // 10 and a total of 1,005.00, with nothing carried over from the third.
    sum(gf, "QRExpr1", "PRO_QTY", 170, true);
    sum(gf, "QRExpr2", "TOTAL", 210, true);
    Band& s = r.AddBand(BandKind::Summary, "SummaryBand1", 10);
    s.frame.top = s.frame.bottom = true;
    s.AddLabel("QRLabel8", 130, 2, 0, QStringLiteral("รวมทั้งสิ้น"), bold);
    // Without the reset these run through all nine documents and end at 41 pieces and 4,120.50.
    sum(s, "QRExpr3", "PRO_QTY", 170, false);
    sum(s, "QRExpr4", "TOTAL", 210, false);
    Band& f = r.AddBand(BandKind::PageFooter, "PageFooterBand1", 8);
    f.Add<SysData>("QRSysData2", 230, 1, 29.4).prefix = QStringLiteral("หน้า ");
    static_cast<SysData*>(f.Find("QRSysData2"))->alignment = Align::Right;
    d->data.push_back(std::move(rows));
    return d;
}

// One Letter sheet of 30 price labels (3 x 10) of one product, with Code 39 or EAN-13 symbols.
std::unique_ptr<Demo> BarcodeSheet(bool ean) {
    auto d = std::make_unique<Demo>();
    d->description = ean ? QStringLiteral("EAN-13 label sheet, 30 cells") : QStringLiteral("Code 39 label sheet, 30 cells");
    // An EAN-13 number has thirteen digits, the last being a check digit over the first twelve;
    // for these twelve it is 8, and only the twelve are given here. Code 39 takes capitals, digits
    // and the hyphen, so PEN-1002 fits, while small letters would not.
    const QString code = ean ? QStringLiteral("885123456789") : QStringLiteral("PEN-1002");
    const QString name = QStringLiteral("ปากกาลูกลื่น สีน้ำเงิน");
    const QString price = QStringLiteral("ราคา  ") + FormatFloat("###,###,##0.00", 2500.5);
    Report& r = d->report;
    r.title = ean ? QStringLiteral("พิมพ์ Barcode EAN 13") : QStringLiteral("พิมพ์ Barcode");
    r.page = PageSetup::Letter();
    r.page.SetMargins(10, 10, 10, 10);
    // No table is attached to this report. The single band holds all thirty cells as its own items
    // and takes 257.4 of the 259.4 mm between the margins.
    Band& block = r.AddBand(BandKind::Detail, "DetailBand1", 257.4);
    block.AddLabel("QRLabel1", 2, 2, 150, name, Face("EucrosiaUPC", 14));
    block.AddShape("QRShape0", ShapeKind::HorLine, 0, 13.0, 195.8, 0.3).penColor = Qt::gray;
    // Each symbology has its own left edges because the symbols differ in width. Code 39 cells are
    // 58.7 wide, so the first ends at 63.2, before the second begins at 68.3.
    const double cols39[] = {4.5, 68.3, 131.0}, cols13[] = {11.4, 71.2, 131.0};
    const FontStyle small = Face("EucrosiaUPC", ean ? 9 : 11);
    for (int row = 0; row < 10; ++row) {
        // Rows are 21.43 mm apart, so the last one starts at 14.5 + 9 * 21.43 = 207.37 and still
        // ends well inside the band.
        const double y = 14.5 + row * 21.43;
        for (int c = 0; c < 3; ++c) {
            // Row and column make the item names unique, such as Code0_2 for the third symbol of
            // the first row.
            const QString cell = QStringLiteral("%1_%2").arg(row).arg(c);
            const double x = ean ? cols13[c] : cols39[c];
            const double w = ean ? 29.9 : 58.7;
            block.AddLabel("Name" + cell, x, y, ean ? 31.0 : w, name, small, Align::Center);
            Barcode& b = block.Add<Barcode>("Code" + cell, x, y + 4.2, w, ean ? 12.0 : 9.5);
            b.symbology = ean ? Symbology::Ean13 : Symbology::Code39;
            b.code = code;
            // The EAN symbol shows its own digits. For Code 39 this is off, and a separate label
            // under the bars carries the code instead.
            b.showText = ean;
            if (!ean) block.AddLabel("Text" + cell, x, y + 14.2, 28, code, small);
            // For EAN the price has a line to itself and reaches 4 mm left of the symbol. For Code
            // 39 it shares the line with the code, which takes the first 28 mm and leaves 58.7 -
            // 28 = 30.7 for the price.
            block.AddLabel("Price" + cell, ean ? x - 4 : x + 28, ean ? y + 16.3 : y + 14.2, ean ? 34 : w - 28, price, small,
                           Align::Right);
        }
        // Rules are drawn between rows only, so ten rows get nine.
        if (row < 9) block.AddShape("Rule" + QString::number(row), ShapeKind::HorLine, 0, y + 20.6, 195.8, 0.3).penColor = Qt::gray;
    }
    return d;
}

// A half-page (8.5 x 5.5 in) document with a one-row detail band.
std::unique_ptr<Demo> HalfPage() {
    auto d = std::make_unique<Demo>();
    d->description = QStringLiteral("half-page document, 215.9 x 139.7 mm");
    auto lines = std::make_unique<TableDataSet>(QStringList{"PRO_NAME", "PRO_QTY", "PRICE"});
    // Twenty-five lines are more than one half page holds. With 17 and 5.08 mm as the upright
    // margins, about 74 mm remain between header and footer, or 13 rows of 5.6, so a second page
    // is needed.
    for (int i = 0; i < 25; ++i) lines->AddRow({T(QStringLiteral("สินค้า %1").arg(i + 1)), N(i % 4 + 1), N(50.25 * (i % 4 + 1))});
    Report& r = d->report;
    r.page = PageSetup::HalfLetter();
    r.page.SetMargins(5, 17, 5.08, 5.08);
    r.dataSet = lines.get();
    const FontStyle text = Face("EucrosiaUPC", 14), number = Face("CordiaUPC", 14);
    Band& h = r.AddBand(BandKind::PageHeader, "DetailBand1", 20);
    h.AddLabel("QRLabel1", 100, 0.5, 101.6, QStringLiteral("ใบเสร็จรับเงิน/ใบกำกับภาษี"), Face("EucrosiaUPC", 16, true, true), Align::Right);
    h.AddLabel("QRLabel20", 2.9, 0.5, 0, QStringLiteral("บริษัท ตัวอย่างการค้า จำกัด"), Face("EucrosiaUPC", 14, true));
    h.AddShape("QRShape10", ShapeKind::HorLine, 0, 18.8, 205.7, 0.3);
    Band& det = r.AddBand(BandKind::Detail, "QRBand2", 5.6);
    auto& no = det.Add<SysData>("QRSysData1", 4.2, 0, 8);
    // Numbers the lines from the report's own detail count, so the table needs no column for it.
    no.data = SysDataKind::DetailNumber;
    no.alignment = Align::Center;
    no.font = number;
    det.AddDBText("QRLabel17", 16.1, 0, 87.0, "PRO_NAME", {}, text);
    det.AddDBText("QRDBText2", 104.5, 0, 20, "PRO_QTY", "###,###,##0.00", number, Align::Right);
    det.AddDBText("QRDBText5", 177.0, 0, 24.7, "PRICE", "###,###,##0.00", number, Align::Right);
    Band& f = r.AddBand(BandKind::PageFooter, "QRBand1", 23.6);
    f.AddShape("QRShape6", ShapeKind::HorLine, 0, 0, 205.7, 0.3);
    f.AddLabel("QRLabel19", 161.1, 1.3, 0, QStringLiteral("รวมทั้งสิ้น"), Face("EucrosiaUPC", 14, true));
    d->data.push_back(std::move(lines));
    return d;
}

} // namespace

// Kept by hand in step with MakeDemo: a name listed here without a branch there would yield a null
// pointer.
QStringList DemoNames() {
    return {"invoice", "labels", "items", "code39", "ean13", "halfpage", "empty"};
}

// Builds a new Demo on each call and hands it to the caller. Names must match exactly, including
// case; any other name gives nullptr, so the result has to be tested before use.
std::unique_ptr<Demo> MakeDemo(const QString& name) {
    if (name == "invoice") return Invoice();
    if (name == "labels") return Labels();
    if (name == "items") return Items();
    if (name == "code39") return BarcodeSheet(false);
    if (name == "ean13") return BarcodeSheet(true);
    if (name == "halfpage") return HalfPage();
    if (name == "empty") {
        // The item report over no rows: header, column header, summary and footer still print.
        auto d = Items();
        d->description = QStringLiteral("item report without rows (print even when empty)");
        // The same columns are named again so that the fields of the bands still resolve. This is
        // the very table the report points at, so dataSet needs no new value.
        d->data.front()->SetFields({"INV_NO", "INV_DATE", "PRO_NAME", "PRO_QTY", "TOTAL"});
        return d;
    }
    return nullptr;
}

} // namespace reportrender
