// The sold-document searches. See DocSearchLogic.h.
#include "app/registers/DocSearchLogic.h"

#include "app/shell/myVar.h"
#include "engine/components/query/KVXQuery.h"
#include "platform/fw/Fields.h"
#include "platform/ui/UiText.h"

namespace registers {

namespace {

// Configures three searches over sold documents and runs the logic they share. Construction
// prepares a database component and two read-only queries without opening them; FirstActivate
// selects the first choice and opens the list. From then on Search moves the list's current row,
// Filter puts the second query's rows in the grid and NoFilter puts the list back. These steps
// report through OnChanged so that the window can redraw; SetText does not, as it only stores what
// was typed.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

constexpr int kWidth = 880;
constexpr int kWideWidth = 1000;  // nine columns
constexpr int kHeight = 520;

// The header columns the customer searches list, titled with their names, wide enough for a
// whole name and card number.
std::vector<TGridColumnDef> HeaderColumns(bool amounts) {
    // The six columns add up to 710 and fit the 880 window; the three amounts add 255, which makes
    // 965 and needs the 1000 window.
    std::vector<TGridColumnDef> c = {{"INV_NO", QStringLiteral("INV_NO"), 100},
                                     {"INV_DATE", QStringLiteral("INV_DATE"), 85},
                                     {"CUST_NO", QStringLiteral("CUST_NO"), 65},
                                     {"CUST_NAME", QStringLiteral("CUST_NAME"), 250},
                                     {"CUST_BIRTH", QStringLiteral("CUST_BIRTH"), 85},
                                     {"CUST_CARD", QStringLiteral("CUST_CARD"), 125}};
    if (amounts) {
        c.push_back({"TOTAL", QStringLiteral("TOTAL"), 85});
        c.push_back({"TAX", QStringLiteral("TAX"), 75});
        c.push_back({"SUM_TOTAL", QStringLiteral("SUM_TOTAL"), 95});
    }
    return c;
}

// The locate takes this choice as a prefix, but its filter statement compares the whole name with
// "=". The last value must be spelled like the parameter in the statement.
TSearchChoice CustomerNameChoice() {
    return {U("ชื่อลูกค้า"), U("ค้นหาชื่อลูกค้า"), "cust_name", false, "Cust_Name",
            {" select * from invoice ", " where cust_name =:mcust_name "}, "mcust_name"};
}

TDocSearchConfig MakeCustomer() {
    TDocSearchConfig c;
    c.ClassName = QStringLiteral("TQuery_Cust");
    c.Caption = U(" ค้นหา.. ลูกค้า และรายละเอียดการซื้อ");
    c.DatabaseName = "dq";
    c.ListSql = "select Inv_No, Inv_Date, Cust_No, Cust_Name , Cust_Birth , Cust_Card from invoice";
    TSearchChoice name = CustomerNameChoice();
    // This window has no filter buttons, and with an empty statement Filter would return at once.
    name.FilterSql.clear();
    name.FilterParam.clear();
    c.Choices = {name, {U("SN"), U("ค้นหา SN"), "cust_card", true, "Cust_Card", {}, {}}};
    c.Columns = HeaderColumns(false);
    c.EnterHint = true;
    c.Position = QPoint(15, 5);
    c.Width = kWidth;
    c.Height = kHeight;
    return c;
}

TDocSearchConfig MakeCustomerDetail() {
    TDocSearchConfig c;
    c.ClassName = QStringLiteral("TQuery_Cust2");
    c.Caption = U(" ค้นหา.. ลูกค้า และรายละเอียดการซื้อ");
    c.DatabaseName = "dq";
    c.ListSql =
        "select Inv_No, Inv_Date, Cust_No, Cust_Name , Cust_Birth , Cust_Card ,Total, Tax, Sum_Total  from invoice";
    // The date is located and filtered as the typed text; nothing here parses it, and it goes into
    // the parameter as a string.
    c.Choices = {CustomerNameChoice(),
                 {U("วันที่ซื้อ"), U("ค้นหาวันที่ซื้อ"), "inv_date", true, "Inv_Date",
                  {" select * from invoice ", " where inv_date =:minv_date "}, "minv_date"}};
    c.Columns = HeaderColumns(true);
    c.HasFilter = true;
    c.Position = QPoint(1, 1);
    c.Width = kWideWidth;
    c.Height = kHeight;
    return c;
}

TDocSearchConfig MakeProduct() {
    TDocSearchConfig c;
    c.ClassName = QStringLiteral("TQuery_Product");
    c.Caption = U(" ค้นหา.. สินค้าที่ขายไปแล้ว");
    c.DatabaseName = "dqp";
    c.ListSql = "select  * from invoice1";
    c.Choices = {{U("ชื่อสินค้า"), U("ค้นหาชื่อสินค้า"), "pro_name", false, "PRO_NAME", {}, {}},
                 {U("รายละเอียด 1 / SN"), U("ค้นหารายละเอียดสินค้า"), "attrib", true, "ATTRIB", {}, {}},
                 {U("รายละเอียด 2"), U("ค้นหารายละเอียดสินค้า2"), "attrib2", true, "ATTRIB2", {}, {}}};
    // Three columns also make the window give the choice group its wider size.
    c.ChoiceColumns = 3;
    c.Columns = {{"PRO_NAME", U("ชื่อสินค้า"), 240},   {"ATTRIB", U("รายละเอียด / SN"), 169},
                 {"ATTRIB2", U("รายละเอียด 2"), 150}, {"WARN_DATE", U("วันครบประกัน"), 82},
                 {"INV_NO", U("เลขใบสำคัญ"), 101},     {"PRICE", U("ราคา"), 91}};
    c.EnterInGridCopies = false;
    c.Position = QPoint(1, 1);
    c.Width = kWidth;
    c.Height = kHeight;
    return c;
}

} // namespace

// Built on the first call and kept to the end of the program, which the reference held by
// TDocSearchLogic relies on. The two functions below work the same way.
const TDocSearchConfig& CustomerSearch() {
    static const TDocSearchConfig c = MakeCustomer();
    return c;
}

const TDocSearchConfig& CustomerDetailSearch() {
    static const TDocSearchConfig c = MakeCustomerDetail();
    return c;
}

const TDocSearchConfig& ProductSearch() {
    static const TDocSearchConfig c = MakeProduct();
    return c;
}

// The database component gets its name first, because both queries copy that name from it. The
// filter query has no statement until Filter writes one.
TDocSearchLogic::TDocSearchLogic(const TDocSearchConfig& config) : config_(config) {
    database_.SetName("Database1");
    database_.SetDatabaseName(WindowDatabaseName(config_.DatabaseName));
    ProgramState().ApplyDatabaseSettings(database_);
    list_ = std::make_unique<TKVXQuery>();
    list_->SetName("Query1");
    list_->SetDatabaseName(database_.DatabaseName());
    list_->SetReadOnly(true);
    list_->SetSQLText(config_.ListSql);
    filter_ = std::make_unique<TKVXQuery>();
    filter_->SetName("Query2");
    filter_->SetDatabaseName(database_.DatabaseName());
    filter_->SetReadOnly(true);
    gridSource_.SetName("DataSource1");
    gridSource_.AutoEdit = false;
    gridSource_.SetDataSet(list_.get());
}

// An exception leaving a destructor would end the program, so a failing close is swallowed. The
// data source is then detached while the queries still exist.
TDocSearchLogic::~TDocSearchLogic() {
    try {
        Close();
    } catch (...) {
    }
    gridSource_.SetDataSet(nullptr);
}

// The queries close before the database they run on. The window calls this when it closes and the
// destructor calls it again.
void TDocSearchLogic::Close() {
    filter_->Close();
    list_->Close();
    database_.Close();
}

void TDocSearchLogic::Changed() {
    if (OnChanged) OnChanged();
}

void TDocSearchLogic::FirstActivate() {
    // Done before the open, so the window already shows the choice and its label while the query
    // runs.
    Choose(0);
    list_->Open();
    gridSource_.SetDataSet(list_.get());
    Changed();
    if (OnFocusBox) OnFocusBox();
}

// An index outside the choices, such as -1 for none selected, changes nothing. A valid one empties
// the text, since text typed for one column makes no sense for another.
void TDocSearchLogic::Choose(int index) {
    if (index < 0 || index >= static_cast<int>(config_.Choices.size())) return;
    choice_ = index;
    label_ = config_.Choices[static_cast<size_t>(index)].Label;
    text_.clear();
    Changed();
    if (OnFocusBox) OnFocusBox();
}

// Returns false without a notice when nothing is chosen or the list is not open. It works on the
// list query, also while the grid shows the filter's rows.
bool TDocSearchLogic::Search() {
    if (choice_ < 0 || !list_->Active()) return false;
    const TSearchChoice& c = config_.Choices[static_cast<size_t>(choice_)];
    // A whole choice needs the full value in either case: "ab12" finds "AB12", "AB" does not.
    // Otherwise a prefix is enough but case counts: "AB" finds "AB12", "ab" does not.
    const bool found = list_->Locate(c.Column, fw::Variant(ui::ToCp874Checked(text_)),
                                     c.Whole ? fw::loCaseInsensitive : fw::loPartialKey);
    Changed();
    return found;
}

void TDocSearchLogic::GridCopy() {
    // The row the grid shows as current: while filtered, the filter's row that was clicked.
    fw::TDataSet* shown = gridSource_.DataSet();
    // With no rows there is nothing to copy, and the text stays as it is.
    if (choice_ < 0 || !shown || !shown->Active() || shown->IsEmpty()) return;
    const TSearchChoice& c = config_.Choices[static_cast<size_t>(choice_)];
    // CopyField must be a column of both queries, as either may be in the grid; the filter
    // statements select all columns of the header.
    text_ = ui::ToQString(shown->FieldByName(c.CopyField)->AsString());
    Changed();
}

// Does nothing without a choice or when the choice has no filter statement. An empty text is still
// sent as the parameter and does not mean "all rows".
void TDocSearchLogic::Filter() {
    if (choice_ < 0) return;
    const TSearchChoice& c = config_.Choices[static_cast<size_t>(choice_)];
    if (c.FilterSql.empty()) return;
    // The query may still be open from an earlier filter, so it is closed before its statement is
    // replaced.
    filter_->Close();
    filter_->SQL().Clear();
    for (const std::string& line : c.FilterSql) filter_->SQL().Add(line);
    filter_->Prepare();
    filter_->ParamByName(c.FilterParam)->SetAsString(ui::ToCp874Checked(text_));
    filter_->Open();
    // Switched only after the open has succeeded; if it throws, neither the grid's source nor the
    // filtered flag changes.
    gridSource_.SetDataSet(filter_.get());
    filtered_ = true;
    Changed();
}

void TDocSearchLogic::NoFilter() {
    // The grid leaves the filter query before that is closed. The list stayed open meanwhile, so
    // it comes back on its own current row without running again.
    gridSource_.SetDataSet(list_.get());
    filter_->Close();
    filtered_ = false;
    Changed();
}

} // namespace registers
