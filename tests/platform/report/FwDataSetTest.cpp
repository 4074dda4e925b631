// A layout fed by one of the application's datasets: text converted from code page 874 at the
// boundary, nulls and numbers typed, and a running balance computed once per row in reading order.
#include "ReportTestSupport.h"
#include "platform/report/FwDataSet.h"
#include "platform/report/Report.h"

#include "platform/fw/DataSource.h"
#include "platform/os/Cp874.h"
#include "platform/fw/VectorDataSet.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace report;

std::string Cp(const char* utf8) { return os::Utf8ToCp874(utf8); }

// A grid on the same dataset: it keeps a window of rows and so reads rows ahead of the report.
class GridLink : public fw::TDataLink {};

// Movements of one product as a stock card lists them: receipts and issues in date order.
struct Movement {
    const char* doc;
    double in;
    double out;
    const char* note;  // null: no note
};

class FwDataSetReport : public ::testing::Test {
protected:
    void SetUp() override {
        reporttest::EnsureGui();
        ds.AddFieldDef("DOC", fw::ftString, 20);
        ds.AddFieldDef("QTY_IN", fw::ftFloat);
        ds.AddFieldDef("QTY_OUT", fw::ftFloat);
        ds.AddFieldDef("NOTE", fw::ftString, 20);
        ds.Open();
        for (const Movement& m : moves)
            ds.AppendRecord({Cp(m.doc), m.in, m.out, m.note ? fw::Variant(Cp(m.note)) : fw::Variant::Null()});
        ds.First();
    }

    const std::vector<Movement> moves = {
        {"ยกมา", 10, 0, "เปิดบัญชี"}, {"ใบรับ-001", 25.5, 0, nullptr}, {"ขาย-001", 0, 7, nullptr},
        {"ขาย-002", 0, 30, "ขายส่ง"},  {"ใบรับ-002", 4, 0, nullptr},   {"ขาย-003", 0, 2.5, nullptr},
    };
    fwtest::VectorDataSet ds;
};

// The texts of the items of one name, page by page, in print order.
QStringList Texts(const PageModel& m, const QString& name) {
    QStringList out;
    for (const Page& p : m.pages)
        for (const PageItem& item : p.items)
            if (item.name == name) out << item.text;
    return out;
}

TEST_F(FwDataSetReport, RunningBalancePrintsOncePerRowWhateverReadsTheDataset) {
    fw::TDataSource source;
    source.SetDataSet(&ds);
    GridLink grid;
    grid.SetBufferCount(20);
    grid.SetDataSource(&source);

    FwDataSet rows(ds);
    int calcRuns = 0;
    rows.AddCalcField("BALANCE", [&](const FwDataSet::RowContext& row) {
        ++calcRuns;
        return FieldValue::Number(row.Prior("BALANCE").AsNumber() + row.Field("QTY_IN").AsNumber() -
                                  row.Field("qty_out").AsNumber());
    });
    // A second calculated field sees the first one of its own row.
    rows.AddCalcField("STATE", [](const FwDataSet::RowContext& row) {
        return FieldValue::Text(row.Field("BALANCE").AsNumber() < 5 ? QStringLiteral("LOW") : QStringLiteral("OK"));
    });

    Report r;
    r.page = PageSetup::A4();
    r.dataSet = &rows;
    Band& d = r.AddBand(BandKind::Detail, "Detail", 6);
    d.AddDBText("Doc", 0, 0, 40, "DOC");
    d.AddDBText("In", 40, 0, 25, "QTY_IN", "##,###,##0.00");
    d.AddDBText("Balance", 70, 0, 25, "BALANCE", "##,###,##0.00");
    d.AddDBText("State", 100, 0, 15, "STATE");
    d.AddDBText("Note", 120, 0, 40, "NOTE");
    auto& total = r.AddBand(BandKind::Summary, "Summary", 6).Add<Aggregate>("TotalIn", 40, 0, 25);
    total.field = "QTY_IN";
    total.mask = "##,###,##0.00";

    const QStringList balances = {"10.00", "35.50", "28.50", "-1.50", "2.50", "0.00"};
    for (int pass = 0; pass < 2; ++pass) {  // a second preview prints the same balances
        SCOPED_TRACE(pass);
        const PageModel& m = r.Prepare();
        EXPECT_EQ(Texts(m, "Balance"), balances);
        EXPECT_EQ(Texts(m, "State"), QStringList({"OK", "OK", "OK", "LOW", "LOW", "LOW"}));
        EXPECT_EQ(Texts(m, "Doc"), QStringList({QString::fromUtf8("ยกมา"), QString::fromUtf8("ใบรับ-001"),
                                                QString::fromUtf8("ขาย-001"), QString::fromUtf8("ขาย-002"),
                                                QString::fromUtf8("ใบรับ-002"), QString::fromUtf8("ขาย-003")}));
        EXPECT_EQ(Texts(m, "In"), QStringList({"10.00", "25.50", "0.00", "0.00", "4.00", "0.00"}));
        EXPECT_EQ(Texts(m, "Note"), QStringList({QString::fromUtf8("เปิดบัญชี"), "", "", QString::fromUtf8("ขายส่ง"), "", ""}));
        EXPECT_EQ(Texts(m, "TotalIn"), QStringList({"39.50"}));
    }
    EXPECT_EQ(calcRuns, 2 * 6);
    // The walk leaves the dataset's controls enabled again.
    EXPECT_FALSE(ds.ControlsDisabled());
}

// An event that raises in the middle of the rows stops the report; the dataset's controls come
// back all the same, and the next run starts the balance again.
TEST_F(FwDataSetReport, AnEventErrorMidWayLeavesTheControlsEnabled) {
    FwDataSet rows(ds);
    rows.AddCalcField("BALANCE", [](const FwDataSet::RowContext& row) {
        return FieldValue::Number(row.Prior("BALANCE").AsNumber() + row.Field("QTY_IN").AsNumber() -
                                  row.Field("QTY_OUT").AsNumber());
    });
    Report r;
    r.dataSet = &rows;
    Band& d = r.AddBand(BandKind::Detail, "Detail", 6);
    d.AddDBText("Balance", 70, 0, 25, "BALANCE", "##,###,##0.00");
    bool fail = true;
    d.beforePrint = [&](Band&, bool&) {
        if (fail && r.DetailNumber() == 3) throw std::runtime_error("stopped");
    };
    EXPECT_THROW(r.Prepare(), std::runtime_error);
    EXPECT_FALSE(ds.ControlsDisabled());
    fail = false;
    EXPECT_EQ(Texts(r.Prepare(), "Balance"), QStringList({"10.00", "35.50", "28.50", "-1.50", "2.50", "0.00"}));
    EXPECT_FALSE(ds.ControlsDisabled());
}

// A header prints the master's current record through its own data set, which the report does
// not walk; the lines come from the report's data set.
TEST_F(FwDataSetReport, AHeaderReadsTheMastersCurrentRecord) {
    fwtest::VectorDataSet master;
    master.AddFieldDef("INV_NO", fw::ftString, 13);
    master.AddFieldDef("CUST_NAME", fw::ftString, 40);
    master.Open();
    master.AppendRecord({Cp("IV0001"), Cp("ร้านหนึ่ง")});
    master.AppendRecord({Cp("IV0002"), Cp("ร้านสอง")});
    master.Last();
    FwDataSet header(master);
    FwDataSet lines(ds);

    Report r;
    r.dataSet = &lines;
    Band& h = r.AddBand(BandKind::PageHeader, "Header", 10);
    h.AddDBText("Customer", 0, 0, 60, "CUST_NAME").dataSet = &header;
    h.AddDBText("Number", 60, 0, 40, "inv_no").dataSet = &header;
    r.AddBand(BandKind::Detail, "Detail", 6).AddDBText("Doc", 0, 0, 40, "DOC");
    const PageModel& m = r.Prepare();
    EXPECT_EQ(Texts(m, "Customer"), QStringList({QString::fromUtf8("ร้านสอง")}));
    EXPECT_EQ(Texts(m, "Number"), QStringList({"IV0002"}));
    EXPECT_EQ(Texts(m, "Doc").size(), 6);
    EXPECT_EQ(master.RecNo(), 2);  // not moved
}

TEST_F(FwDataSetReport, ValuesAreTypedAtTheBoundary) {
    FwDataSet rows(ds);
    rows.First();
    ASSERT_FALSE(rows.Eof());
    EXPECT_EQ(rows.FieldNames(), QStringList({"DOC", "QTY_IN", "QTY_OUT", "NOTE"}));
    EXPECT_EQ(rows.Field("doc").kind, FieldValue::Kind::Text);
    EXPECT_EQ(rows.Field("doc").text, QString::fromUtf8("ยกมา"));
    EXPECT_TRUE(rows.Field("QTY_IN").IsNumber());
    EXPECT_DOUBLE_EQ(rows.Field("QTY_IN").number, 10);
    EXPECT_TRUE(rows.Field("UNKNOWN").IsNull());
    rows.Next();
    EXPECT_TRUE(rows.Field("NOTE").IsNull());
    EXPECT_DOUBLE_EQ(rows.Field("QTY_IN").number, 25.5);
    for (int i = 0; i < 10; ++i) rows.Next();
    EXPECT_TRUE(rows.Eof());
    EXPECT_TRUE(rows.Field("DOC").IsNull());
    EXPECT_FALSE(ds.ControlsDisabled());

    // Integers are numbers too; a memo gives its text, not the grid's marker.
    fwtest::VectorDataSet other;
    other.AddFieldDef("ID", fw::ftInteger);
    other.AddFieldDef("REMARK", fw::ftMemo);
    other.Open();
    other.AppendRecord({7, Cp("หมายเหตุ\r\nบรรทัดสอง")});
    other.First();
    FwDataSet more(other);
    more.First();
    EXPECT_TRUE(more.Field("ID").IsNumber());
    EXPECT_EQ(more.Field("ID").text, QStringLiteral("7"));
    EXPECT_EQ(more.Field("REMARK").text, QString::fromUtf8("หมายเหตุ\r\nบรรทัดสอง"));
}

} // namespace
