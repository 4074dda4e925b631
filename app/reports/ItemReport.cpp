// The purchase and sale item report's logic and export. See ItemReport.h; the layouts are in
// ItemReportLayout.cpp.
#include "app/reports/ItemReport.h"

#include "app/reports/ReportRunner.h"
#include "app/shell/myVar.h"
#include "platform/fw/Fields.h"
#include "platform/ui/Dialogs.h"

namespace reports {

namespace {

// Runs the item query for one report kind, tax kind and range, keeps its totals, and feeds the
// same rows to the window, the printed layouts and the CSV export. FirstActivate fixes the kind,
// the setters store the choices, and nothing is queried until Run, which ends by calling
// OnChanged. Print and Export then work on the rows of the last Run, not on choices made since.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

} // namespace

TItemReportLogic::TItemReportLogic() : data_("d_ref") {
    range_.From = range_.To = TodayText();
    data_.SetDisplayFormats({{"UNIT_PRICE", kMoneyMask},
                             {"DISCOUNT_1", kMoneyMask},
                             {"PRICE", kMoneyMask},
                             {"TAX_1", kMoneyMask},
                             {"TOTAL_1", kMoneyMask},
                             {"TT_PRICE", kMoneyMask}});
    // Wraps the query owned by data_. As data_ is declared before rows_, it is destroyed after it,
    // and the wrapper never outlives its query.
    rows_ = std::make_unique<report::FwDataSet>(data_.Query());
    // These fields only give query columns the names the layouts read; no arithmetic happens here,
    // as the SQL already multiplies quantity by price.
    rows_->AddCalcField(QStringLiteral("tt_price"),
                        [](const report::FwDataSet::RowContext& row) { return row.Field(QStringLiteral("TT_PRICE")); });
    rows_->AddCalcField(QStringLiteral("total_price"),
                        [](const report::FwDataSet::RowContext& row) { return row.Field(QStringLiteral("PRICE")); });
    rows_->AddCalcField(QStringLiteral("total_rate_vat"),
                        [](const report::FwDataSet::RowContext& row) { return row.Field(QStringLiteral("TAX_1")); });
    rows_->AddCalcField(QStringLiteral("total_vat"),
                        [](const report::FwDataSet::RowContext& row) { return row.Field(QStringLiteral("TOTAL_1")); });
    // Builds the portrait and then the landscape layout up front, because Layout() dereferences
    // its pointer without a check.
    BuildLayout(false);
    BuildLayout(true);
}

// An exception leaving a destructor would end the program, so a failure while closing is dropped.
TItemReportLogic::~TItemReportLogic() {
    try {
        Close();
    } catch (...) {
    }
}

void TItemReportLogic::FirstActivate(const QString& reportKind) {
    // Text that isn't a number converts to 0, so anything but 1 means purchases.
    kind_ = reportKind.trimmed().toInt() == 1 ? TItemKind::Sales : TItemKind::Purchases;
}

QString TItemReportLogic::Title() const {
    return kind_ == TItemKind::Sales ? U("รายการขาย-จำหน่าย") : U("รายการซื้อ-นำเข้า");
}

QString TItemReportLogic::PartyTitle() const { return kind_ == TItemKind::Sales ? U("ลูกค้า") : U("ผู้ขาย"); }

void TItemReportLogic::Run() {
    TWaitCursor wait;
    const bool sales = kind_ == TItemKind::Sales;
    // The line columns come last ("order1.*"); the product of quantity and unit price is added
    // after them, so that it changes none of their names.
    std::vector<std::string> pieces;
    if (sales) {
        pieces = {" select invoice.inv_no, invoice.inv_date, invoice.cust_no , invoice.cust_disc , invoice1.* ",
                  " , invoice1.pro_qty * invoice1.unit_price as tt_price ",
                  " from  invoice , invoice1 where invoice.inv_no = invoice1.inv_no "};
    } else {
        pieces = {" select order0.inv_no, order0.inv_date, order0.cust_no, order0.cust_disc, order1.*  ",
                  " , order1.pro_qty * order1.unit_price as tt_price ",
                  " from  order0 , order1 where order0.inv_no = order1.inv_no "};
    }
    pieces.insert(pieces.end(), {" and substring(Inv_date from 7 for 4)+ ", " substring(Inv_date from 4 for 2)+ ",
                                 " substring(Inv_date from 1 for 2)  ", " between :mBegin and :mEnd "});
    // The fifth character of the document number tells the tax kind: for sales 1 is flat-rate and
    // 2 is VAT, for purchases 3 and 4. A VAT purchase run therefore keeps only numbers with a 4 in
    // that place.
    const char* digit = sales ? (taxKind_ == 1 ? "2" : "1") : (taxKind_ == 1 ? "4" : "3");
    pieces.push_back(std::string(" and substring(Inv_No from 5 for 1)=\"") + digit + "\" ");
    data_.Run(pieces, {{"mBegin", range_.FromKey()}, {"mEnd", range_.ToKey()}});
    // Cleared on every run; otherwise a second run would add to the first one's totals.
    netSum_ = 0;
    vatSum_ = 0;
    // Looked up after the query has run and once for the whole loop; AsFloat then reads whichever
    // row is current.
    fw::TField* total = data_.Query().FieldByName("TOTAL_1");
    fw::TField* tax = data_.Query().FieldByName("TAX_1");
    data_.ForEachRow([&](fw::TDataSet&) {
        netSum_ += total->AsFloat();
        vatSum_ += tax->AsFloat();
    });
    // Calling an empty std::function throws, and the logic may be used with no window attached.
    if (OnChanged) OnChanged();
}

void TItemReportLogic::Print(int layout, int variant, QWidget* parent) {
    // Stored before the report is shown, so that it is in place when the layout prints. Any value
    // other than 2 counts as 1.
    variant_ = variant == 2 ? 2 : 1;
    ShowReport(Layout(layout), parent);
}

report::CsvWriter TItemReportLogic::Csv() {
    report::CsvWriter csv;
    csv.AddLine(QStringLiteral("<Olvaren Quorvant 4.0>"));
    csv.AddLine(kind_ == TItemKind::Sales ? QStringLiteral("Report_Sale ..") : QStringLiteral("Report_Buy .."));
    csv.AddLine(QString());
    csv.AddLine(U("ใบสำคัญ , วันที่ , รหัสลูกค้า , รหัสสินค้าค้า , ชื่อสินค้า , จำนวน , หน่วยนับ , เป็นเงิน , ลด % , "
                  "รวม , มูลค่าภาษี , รวมสุทธิ "));
    data_.ForEachRow([&csv](fw::TDataSet& row) {
        QStringList values;
        // The twelve fields stand in the order of the twelve headings above; adding or moving one
        // means changing both.
        for (const char* f : {"INV_NO", "INV_DATE", "CUST_NO", "PRO_NO", "PRO_NAME", "PRO_QTY", "PRO_UNIT", "TT_PRICE",
                              "DISCOUNT_1", "PRICE", "TAX_1", "TOTAL_1"})
            values << report::CsvWriter::ValueText(report::FwDataSet::Value(*row.FieldByName(f)));
        csv.AddValues(values);
    });
    csv.AddLine(QStringLiteral(" "));
    csv.AddLine(QStringLiteral(" "));
    return csv;
}

QString TItemReportLogic::CsvFileName() const {
    return kind_ == TItemKind::Sales ? QStringLiteral("Report_Sale.csv") : QStringLiteral("Report_Buy.csv");
}

// Returns false silently when there are no rows, and with an error dialog when the write fails.
// Folder and file name are simply joined, so AppPath must end in a separator.
bool TItemReportLogic::Export() {
    if (!HasRows()) return false;
    QString error;
    if (!Csv().SaveToFile(ProgramState().AppPath + CsvFileName(), &error)) {
        ui::Dialogs().Error(error);
        return false;
    }
    ui::Dialogs().ShowMessage(U("Export ข้อมูล TO : ") + CsvFileName() + U(" เรียบร้อยแล้ว..."));
    return true;
}

} // namespace reports
