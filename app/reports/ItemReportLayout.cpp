// The item report's two layouts, Letter with 10-mm margins: QuickRep1 portrait and QuickRep2
// landscape. Both group the lines by document number: the group header prints nothing and its
// footer, after each document's lines, prints the document's sums (which restart after each
// document); the summary prints the sums over all lines. The print variant chooses, at each
// print, between the detailed form (a line per document line) and the summary form (one line per
// document):
//
//   part            portrait 1            portrait 2                landscape 1     landscape 2
//   column header   all headings          qty, total, tax, net      all + party     qty .. net
//   detail          the line              -                         the line + party  -
//   group footer    "รวม " + five sums    number, date, four sums   -               number, date, five
//   summary         five sums             four sums (no tt_price)   five sums       five sums
#include "app/printing/PrnLayout.h"
#include "app/reports/ItemReport.h"

namespace reports {

using namespace report;

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

const QString kMask = QStringLiteral("##,###,##0.00");

// A column: left and width in millimetres.
struct Col {
    double left, width;
};

struct Columns {
    Col no, date, party, name, qty, tt, disc, total, tax, net;
};

// Portrait: 195.9 mm; landscape: 259.4 mm (no party column in portrait).
constexpr Columns kPortrait{{0, 22}, {23, 18}, {0, 0}, {42, 40}, {83, 17}, {101, 22}, {124, 9}, {134, 22}, {157, 17}, {175, 21}};
constexpr Columns kLandscape{{0, 24}, {25, 20}, {46, 14}, {61, 60}, {122, 20}, {143, 25}, {169, 12}, {182, 25}, {208, 22}, {231, 28}};

const char* const kSumFields[5] = {"PRO_QTY", "tt_price", "total_price", "total_rate_vat", "total_vat"};
const char* const kSumNames[5] = {"Qty", "Tt", "Total", "Tax", "Net"};

} // namespace

void TItemReportLogic::BuildLayout(bool landscape) {
    auto& owner = landscape ? landscape_ : portrait_;
    owner = std::make_unique<Report>(landscape ? QStringLiteral("QuickRep2") : QStringLiteral("QuickRep1"));
    Report& r = *owner;
    r.page = PageSetup::Letter();
    r.page.landscape = landscape;
    r.page.SetMargins(10, 10, 10, 10);
    r.dataSet = rows_.get();
    const Columns& c = landscape ? kLandscape : kPortrait;
    const double width = landscape ? 259.4 : 195.9;
    const FontStyle text = prn::Face("CordiaUPC", 14), bold = prn::Face("CordiaUPC", 14, true);
    FontStyle titleFont = prn::Face("CordiaUPC", 18, true);
    titleFont.underline = true;

    Band& h = r.AddBand(BandKind::PageHeader, "PageHeaderBand1", 12);
    h.AddLabel("QRLabelTitle", 0, 0, width, {}, titleFont, Align::Center);
    auto& when = h.Add<SysData>("QRSysData1", width - 50, 2, 50);
    when.data = SysDataKind::DateTime;
    when.font = text;
    when.alignment = Align::Right;

    Band& ch = r.AddBand(BandKind::ColumnHeader, "ColumnHeaderBand1", 8);
    ch.frame.top = ch.frame.bottom = true;
    ch.AddLabel("HeadNo", c.no.left, 1, c.no.width, U("เลขใบสำคัญ"), bold, Align::Center);
    ch.AddLabel("HeadDate", c.date.left, 1, c.date.width, U("วันที่"), bold, Align::Center);
    if (landscape) ch.AddLabel("HeadParty", c.party.left, 1, c.party.width, {}, bold, Align::Center);
    ch.AddLabel("HeadName", c.name.left, 1, c.name.width, U("รายการ"), bold);
    ch.AddLabel("HeadQty", c.qty.left, 1, c.qty.width, U("จำนวน"), bold, Align::Right);
    ch.AddLabel("HeadTt", c.tt.left, 1, c.tt.width, U("เป็นเงิน"), bold, Align::Right);
    ch.AddLabel("HeadDisc", c.disc.left, 1, c.disc.width, U("ลด %"), bold, Align::Right);
    ch.AddLabel("HeadTotal", c.total.left, 1, c.total.width, U("รวม"), bold, Align::Right);
    ch.AddLabel("HeadTax", c.tax.left, 1, c.tax.width, U("ภาษี"), bold, Align::Right);
    ch.AddLabel("HeadNet", c.net.left, 1, c.net.width, U("รวมสุทธิ"), bold, Align::Right);

    Band& gh = r.AddBand(BandKind::GroupHeader, "QRGroup1", 0);
    gh.groupField = QStringLiteral("INV_NO");

    Band& d = r.AddBand(BandKind::Detail, "DetailBand1", 6.5);
    d.AddDBText("LineNo", c.no.left, 0, c.no.width, QStringLiteral("INV_NO"), {}, text, Align::Center);
    d.AddDBText("LineDate", c.date.left, 0, c.date.width, QStringLiteral("INV_DATE"), {}, text, Align::Center);
    if (landscape) d.AddDBText("LineParty", c.party.left, 0, c.party.width, QStringLiteral("CUST_NO"), {}, text, Align::Center);
    d.AddDBText("LineName", c.name.left, 0, c.name.width, QStringLiteral("PRO_NAME"), {}, text);
    d.AddDBText("LineQty", c.qty.left, 0, c.qty.width, QStringLiteral("PRO_QTY"), kMask, text, Align::Right);
    d.AddDBText("LineTt", c.tt.left, 0, c.tt.width, QStringLiteral("tt_price"), kMask, text, Align::Right);
    d.AddDBText("LineDisc", c.disc.left, 0, c.disc.width, QStringLiteral("DISCOUNT_1"), kMask, text, Align::Right);
    d.AddDBText("LineTotal", c.total.left, 0, c.total.width, QStringLiteral("total_price"), kMask, text, Align::Right);
    d.AddDBText("LineTax", c.tax.left, 0, c.tax.width, QStringLiteral("total_rate_vat"), kMask, text, Align::Right);
    d.AddDBText("LineNet", c.net.left, 0, c.net.width, QStringLiteral("total_vat"), kMask, text, Align::Right);

    const Col sumCols[5] = {c.qty, c.tt, c.total, c.tax, c.net};
    auto sums = [&](Band& band, const char* prefix, bool reset) {
        for (int k = 0; k < 5; ++k) {
            auto& a = band.Add<Aggregate>(QString::fromLatin1(prefix) + QString::fromLatin1(kSumNames[k]), sumCols[k].left,
                                          1, sumCols[k].width);
            a.field = QString::fromLatin1(kSumFields[k]);
            a.mask = kMask;
            a.font = bold;
            a.alignment = Align::Right;
            a.resetAfterPrint = reset;
        }
    };
    Band& gf = r.AddBand(BandKind::GroupFooter, "GroupFooterBand1", 8);
    gh.footer = &gf;
    gf.AddLabel("GroupCaptionNo", c.no.left, 1, 0, U("เลขใบสำคัญ"), bold);
    gf.AddDBText("GroupNo", c.no.left + 18, 1, 24, QStringLiteral("INV_NO"), {}, text);
    gf.AddLabel("GroupCaptionDate", c.no.left + 43, 1, 0, U("วันที่"), bold);
    gf.AddDBText("GroupDate", c.no.left + 52, 1, 20, QStringLiteral("INV_DATE"), {}, text);
    gf.AddLabel("GroupCaption", c.qty.left - 12, 1, 0, U("รวม "), bold);
    sums(gf, "Group", true);

    Band& f = r.AddBand(BandKind::PageFooter, "PageFooterBand1", 7);
    f.AddLabel("QRLabelPage", width - 30, 1, 0, U("หน้า"), text);
    f.Add<SysData>("QRSysData2", width - 20, 1, 20).font = text;

    Band& s = r.AddBand(BandKind::Summary, "SummaryBand1", 9);
    s.frame.top = true;
    s.AddLabel("SummaryCaption", c.name.left, 1, 0, U("รวมทั้งสิ้น"), bold);
    sums(s, "Summary", false);

    r.beforePrint = [this, landscape](Report& rep, bool&) { LayoutBeforePrint(rep, landscape); };
}

void TItemReportLogic::LayoutBeforePrint(Report& r, bool landscape) {
    for (const auto& band : r.Bands()) band->color = Qt::white;
    const bool detailed = variant_ == 1;
    r.Find<Label>(QStringLiteral("QRLabelTitle"))->text = Title();
    if (auto* party = r.Find<Label>(QStringLiteral("HeadParty"))) party->text = PartyTitle();
    auto show = [&r](std::initializer_list<const char*> names, bool visible) {
        for (const char* n : names)
            if (Element* e = r.Find(QString::fromLatin1(n))) e->visible = visible;
    };
    r.FindBand(QStringLiteral("DetailBand1"))->enabled = detailed;
    // Column header: the summary form keeps the amounts' headings only.
    show({"HeadNo", "HeadDate", "HeadParty", "HeadName"}, detailed);
    show({"HeadTt", "HeadDisc"}, detailed || landscape);
    // Group footer: after each document; the landscape detailed form has none.
    r.FindBand(QStringLiteral("GroupFooterBand1"))->enabled = !(landscape && detailed);
    show({"GroupCaptionNo", "GroupNo", "GroupCaptionDate", "GroupDate"}, !detailed);
    show({"GroupTt"}, detailed || landscape);
    show({"SummaryTt"}, detailed || landscape);
}

} // namespace reports
