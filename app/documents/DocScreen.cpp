// The logic of a document screen: creation, first activation and set-up by mode, the toolbar
// states, the browse list with the load of its current row, the find page and closing. See
// DocScreen.h.
#include "app/documents/DocScreen.h"

#include "app/documents/DocProduct.h"
#include "app/documents/DocSql.h"
#include "app/documents/DocTexts.h"
#include "platform/fw/Fields.h"
#include "platform/ui/UiText.h"

#include <stdexcept>

namespace docs {
namespace {

// Runs a document screen without widgets: it holds the state a form displays and calls OnChanged
// when that state changes. Construction wires queries to data sources, and FirstActivate then
// fixes the mode, reads the settings and opens the lists. From there the browse list leads: a move
// of its current row raises a data change, which makes ShowCurrentDocument load the header, lines
// and party. Finding a document is also just a move in that list. While a header is being added or
// edited, such a move does not replace it.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

} // namespace

// Modes fall into three groups for the labels: 1 and 2 sales, 3 to 6 purchases, 7 and 8 the rest.
// Odd and even modes of a group differ in the bill discount: mode 5 shows its box and mode 6 hides
// it, though both share one case below.
TModeSetup GeneralModeSetup(int mode) {
    TModeSetup s;
    const bool sale = mode == 1 || mode == 2;
    const bool purchase = mode >= 3 && mode <= 6;
    if (mode < 1 || mode > 8) throw std::out_of_range("mode " + std::to_string(mode) + " of the document screen");
    s.PartyCodeLabel = sale ? U("รหัสลูกค้า") : purchase ? U("รหัสผู้ขาย") : U("รหัสผู้ซื้อ");
    s.PartyNameLabel = sale ? U("ชื่อลูกค้า") : purchase ? U("ชื่อผู้ขาย") : U("ชื่อผู้ซื้อ");
    s.RefLabel = sale ? U("อ้างถึงใบสั่งซื้อ") : U("อ้างถึง");
    s.SalesLabel = sale ? U("พนักงานขาย") : U("พนักงาน");
    // Flat-rate kinds take a bill discount; the VAT kinds hide its box.
    s.BillDiscountVisible = mode % 2 == 1;
    // Dashes stand as the caption wherever the switch sets none: mode 1 names Print10 but leaves
    // Print7 visible with dashes.
    s.Print10 = s.Print7 = U("------");
    s.Print10Visible = s.Print7Visible = sale;
    switch (mode) {
    case 1:
        s.Caption = U("ขายสินค้าโดย ใบส่งของ ชั่วคราว  DELIVERY  ORDER");
        s.Print9 = U("ใบส่งของ");
        s.Print10 = U("ใบเสร็จ");
        break;
    case 2:
        s.Caption = U("ขายสินค้าโดย ใบกำกับภาษี  TAX INVOICE ");
        s.Print9 = U("ใบส่งสินค้า/กำกับ");
        s.Print10 = U("ใบเสร็จ/กำกับ");
        s.Print7 = U("เอกสารชุด");
        s.DiscountLineVisible = false;
        break;
    case 3: s.Caption = U("ซื้อสินค้า/วัตถุดิบ โดยภาษีเหมาจ่าย  "); s.Print9 = U("ใบนำเข้า"); break;
    case 4:
        s.Caption = U("ซื้อสินค้า/วัตถุดิบ โดยภาษีมูลค่าเพิ่ม");
        s.Print9 = U("ใบนำเข้า");
        s.DiscountLineVisible = false;
        break;
    case 5:
    case 6:
        s.Caption = U("ใบสั่งซื้อสินค้า");
        s.Print9 = U("ใบสั่งซื้อ");
        // Modes 1 to 4 leave this value empty, which FirstActivate turns into a visible line.
        s.VatLineVisible = false;
        break;
    case 7:
    case 8:
        s.Caption = U("ใบเสนอราคา");
        s.Print9 = U("ใบเสนอราคา");
        s.VatLineVisible = false;
        break;
    }
    return s;
}

// The parameter is moved into config_, so the body must read config_ and not config.
TDocScreenLogic::TDocScreenLogic(TDocScreenConfig config)
    : config_(std::move(config)), database_(std::make_unique<TKVXDatabase>()),
      product_(std::make_unique<TProductPick>()) {
    database_->SetName("Database1");
    // The name must be set before the queries are made, because the lambda below gives each of
    // them the database name as it stands at that moment.
    database_->SetDatabaseName(WindowDatabaseName(config_.DatabaseBase));
    ProgramState().ApplyDatabaseSettings(*database_);
    auto query = [this] {
        auto q = std::make_unique<TKVXQuery>();
        q->SetDatabaseName(database_->DatabaseName());
        return q;
    };
    q_master_ = query();
    table4_ = query();
    list_cust_ = query();
    list_sale_ = query();
    list_part_ = query();
    dataMaster_ = std::make_unique<fw::TDataSource>();
    dataMaster_->SetDataSet(q_master_.get());
    // Attached after SetDataSet, so linking the dataset cannot call into a screen that is still
    // being built.
    dataMaster_->OnDataChange = [this](fw::TDataSource*, fw::TField* field) {
        // A field edit is no move to another document.
        if (!field) ShowCurrentDocument();
    };
    dataLines_ = std::make_unique<fw::TDataSource>();
    dataLines_->SetDataSet(table4_.get());
    dataParties_ = std::make_unique<fw::TDataSource>();
    dataParties_->SetDataSet(list_cust_.get());
    dataProducts_ = std::make_unique<fw::TDataSource>();
    dataProducts_->SetDataSet(list_part_.get());
}

// An exception leaving a destructor would end the program, so a failure while closing is dropped
// here. Calling Close beforehand is allowed; it can run twice.
TDocScreenLogic::~TDocScreenLogic() {
    try {
        Close();
    } catch (...) {
    }
}

// Does nothing on later calls until Close has reset activated_. The mode is checked before any
// member changes, so a refused mode leaves the screen not activated.
void TDocScreenLogic::FirstActivate() {
    if (activated_) return;
    TProgramState& state = ProgramState();
    const int mode = state.DocMode;
    if (mode < config_.FirstMode || mode > config_.LastMode)
        throw std::out_of_range("document mode " + std::to_string(mode) + " is not one of this screen's");
    activated_ = true;
    // Kind() and Head() work from mode_, so it is set before the store, the set-up and the lists
    // that use them.
    mode_ = mode;
    store_ = std::make_unique<TDocStore>(*database_, Kind());
    headerState_ = THeaderState::Normal;
    // The settings must be read before OpenDocList, whose prefix comes from Head() and so from
    // them.
    settings_ = ReadDocSettings(*database_);
    state.DocScreenOpen(config_.Screen) = true;
    page_ = TDocPage::Document;
    setup_ = config_.Setup(mode_);
    vatLineVisible_ = setup_.VatLineVisible.value_or(true);
    ToolRef(TTool::Delete).Visible = false;
    EnableBrowseToolbar();
    termText_ = QStringLiteral("    ");
    OpenLists();
    OpenDocList();
    // Level 3 still has the rights, level 4 does not. They are kept in Visible because the toolbar
    // states switch only Enabled for these two buttons.
    const bool rights = state.UserLevel <= 3;
    ToolRef(TTool::Delete).Visible = rights;
    ToolRef(TTool::Edit).Visible = rights;
    // EnableBrowseToolbar switched edit on regardless of the list; with no document there is
    // nothing to edit.
    ToolRef(TTool::Edit).Enabled = HasDocument();
    termText_ = ui::ToQString(header_.CUST_CRE);
    Changed();
}

// The flag is cleared only by a screen that was activated, so one that never got that far does not
// clear it for another. Exists is asked first because the program state may already be gone.
void TDocScreenLogic::Close() {
    if (activated_ && TProgramState::Exists()) ProgramState().DocScreenOpen(config_.Screen) = false;
    activated_ = false;
    // The datasets are closed before the connection they run on.
    for (auto* q : {list_cust_.get(), list_sale_.get(), list_part_.get(), table4_.get(), q_master_.get()})
        if (q) q->Close();
    if (database_) database_->Close();
}

void TDocScreenLogic::OpenLists() {
    list_cust_->Close();
    list_cust_->SetSQLText(sql::PartyList(Kind()));
    list_cust_->Open();
    list_sale_->Close();
    list_sale_->SetSQLText(sql::kSaleList);
    list_sale_->Open();
    salesNames_.clear();
    // Copying the names walks the list to its end, hence the return to the first row afterwards.
    for (list_sale_->First(); !list_sale_->Eof(); list_sale_->Next())
        salesNames_ << ui::ToQString(list_sale_->FieldByName("sale_name")->AsString());
    list_sale_->First();
    list_part_->Close();
    list_part_->SetSQLText(sql::kProductList);
    list_part_->Open();
}

// A match also becomes the list's current row. The name is converted to code page 874 to compare
// with the stored texts. An empty string, unlike nullopt, means the salesperson was found but has
// no number.
std::optional<std::string> TDocScreenLogic::SalesmanNoByName(const QString& name) {
    if (!list_sale_->Active()) return std::nullopt;
    if (!list_sale_->Locate("sale_name", fw::Variant(ui::ToCp874(name)), fw::loCaseInsensitive)) return std::nullopt;
    return list_sale_->FieldByName("sale_no")->AsString();
}

bool TDocScreenLogic::HasDocument() const { return q_master_->Active() && !q_master_->IsEmpty(); }

// ---- the toolbar ------------------------------------------------------------------------------

void TDocScreenLogic::EnableBrowseToolbar() {
    for (TTool t : {TTool::New, TTool::Close, TTool::Find, TTool::Delete, TTool::Edit}) ToolRef(t).Enabled = true;
    ToolRef(TTool::Cancel).Enabled = false;
    ToolRef(TTool::Save).Enabled = false;
    ToolRef(TTool::Navigator).Visible = true;
    ToolRef(TTool::Navigator).Enabled = true;
    // Only modes 3 and 4 count here. Modes 5 to 8 leave Print10 enabled, but GeneralModeSetup
    // hides it for them.
    const bool purchase = mode_ == 3 || mode_ == 4;
    ToolRef(TTool::Print9).Enabled = true;
    ToolRef(TTool::Print10).Enabled = !purchase;
    ToolRef(TTool::Print7).Enabled = mode_ == 2;
    ToolRef(TTool::Print10).Visible = setup_.Print10Visible;
    ToolRef(TTool::Print7).Visible = setup_.Print7Visible;
    Changed();
}

void TDocScreenLogic::PrintButtonsByMode() {
    // By the kept mode: a screen opened in mode 1 keeps printing mode 1 whatever DocMode became.
    ToolRef(TTool::Print9).Enabled = true;
    ToolRef(TTool::Print10).Enabled = mode_ == 1 || mode_ == 2;
    ToolRef(TTool::Print7).Enabled = mode_ == 2;
}

// States 4 and 5 have the same effect, and other values are ignored. State 1 leaves only cancel
// and save as ways out of the entry; the others reverse that and restore the print buttons.
void TDocScreenLogic::SetToolbarState(int state) {
    const bool entry = state == 1;
    if (state != 1 && state != 4 && state != 5) return;
    for (TTool t : {TTool::New, TTool::Edit, TTool::Delete, TTool::Close, TTool::Find}) ToolRef(t).Enabled = !entry;
    ToolRef(TTool::Cancel).Enabled = entry;
    ToolRef(TTool::Save).Enabled = entry;
    ToolRef(TTool::Navigator).Enabled = !entry;
    if (entry) {
        for (TTool t : {TTool::Print9, TTool::Print10, TTool::Print7}) ToolRef(t).Enabled = false;
        ToolRef(TTool::LineButtons).Visible = false;
    } else {
        PrintButtonsByMode();
    }
    Changed();
}

// ---- the browse list --------------------------------------------------------------------------

void TDocScreenLogic::OpenDocList() {
    q_master_->Close();
    q_master_->SetSQLText(sql::BrowseList(Kind()));
    q_master_->Prepare();
    q_master_->ParamByName("mPrefix")->SetAsString(Head());
    q_master_->Open();
    // Moving to the last row raises the data change that shows the newest document, the list being
    // in number order.
    q_master_->Last();
    // An empty list moves nowhere: its empty document is shown all the same.
    if (q_master_->IsEmpty()) ShowCurrentDocument();
}

// These four only move the browse list; the data change that follows loads the document.
void TDocScreenLogic::First() { q_master_->First(); }
void TDocScreenLogic::Prior() { q_master_->Prior(); }
void TDocScreenLogic::Next() { q_master_->Next(); }
void TDocScreenLogic::Last() { q_master_->Last(); }

// When adding, only the provisional number is put back, and when editing nothing is touched, so a
// move of the list cannot overwrite an entry in progress. Otherwise everything is cleared first,
// which is why an empty list shows an empty document.
void TDocScreenLogic::ShowCurrentDocument() {
    if (headerState_ == THeaderState::Add) {
        header_.INV_NO = provisionalNumber_;
        return;
    }
    if (headerState_ == THeaderState::Edit) return;
    header_ = THeaderRow{};
    party_ = TPartyRecord{};
    table4_->Close();
    if (HasDocument()) {
        const std::string invNo = q_master_->FieldByName("inv_no")->AsString();
        // The header must be loaded before the lines and the party, since both are looked up by
        // its values.
        store_->LoadHeader(invNo, header_);
        table4_->SetSQLText(sql::LineRows(Kind(), config_.LineOrder));
        table4_->Prepare();
        table4_->ParamByName("m_inv_no")->SetAsString(header_.INV_NO);
        table4_->Open();
        // The grid writes the line amounts with thousands and two decimals.
        for (const char* amount : {"UNIT_PRICE", "PRICE", "TAX", "TOTAL"})
            if (auto* f = dynamic_cast<fw::TNumericField*>(table4_->FindField(amount))) f->DisplayFormat = "###,###,##0.00";
        LoadParty(header_.CUST_NO);
        vatLineVisible_ = Kind().Vat;
    }
    ShowHeaderBoxes();
    ProgramState().PrintDocNo = ui::ToQString(header_.INV_NO);
    Changed();
}

// Uses a query of its own, so the party list keeps its current row.
void TDocScreenLogic::LoadParty(const std::string& custNo) {
    TKVXQuery tbCust;
    tbCust.SetDatabaseName(database_->DatabaseName());
    tbCust.SetSQLText(sql::PartyRow(Kind()));
    tbCust.ParamByName("m_Cust_No")->SetAsString(custNo);
    tbCust.Open();
    // Must come before the two assignments below, which replace the register's term and discount
    // with those saved in the document.
    TakeParty(tbCust);
    // The document's own term and discount, whatever the register says now.
    party_.CUST_CRE = header_.CUST_CRE;
    party_.CUST_DISC = header_.CUST_DISC;
    tbCust.Close();
}

// ---- the find page ----------------------------------------------------------------------------

void TDocScreenLogic::OpenFind() {
    // The toolbar panel stays hidden until ReturnFromFind shows it again.
    toolbarVisible_ = false;
    page_ = TDocPage::Find;
    if (config_.FindClearsSearch) searchText_.clear();
    Changed();
}

QString TDocScreenLogic::PartyColumnTitle() const {
    return mode_ == 3 || mode_ == 4 ? text::SupplierColumn() : text::CustomerColumn();
}

void TDocScreenLogic::SetFindBy(TFindBy by) {
    findBy_ = by;
    // Text typed for one column would make no sense as a search in another.
    searchText_.clear();
    Changed();
}

namespace {

// Shared by FindDocument and TakeGridValue, so the value taken from the grid belongs to the column
// that is searched. The last return covers values outside the enumeration.
const char* FindColumn(TFindBy by) {
    switch (by) {
    case TFindBy::Number: return "inv_no";
    case TFindBy::Date: return "inv_date";
    case TFindBy::Name: return "cust_name";
    }
    return "inv_no";
}

} // namespace

bool TDocScreenLogic::FindDocument() {
    if (!q_master_->Active()) return false;
    // A partial key matches from the start of the column: by number, "12" finds "1205" but not
    // "0012". A match moves the browse list, so the document behind the find page is loaded at
    // once.
    return q_master_->Locate(FindColumn(findBy_), fw::Variant(ui::ToCp874(searchText_)), fw::loPartialKey);
}

void TDocScreenLogic::TakeGridValue() {
    if (!HasDocument()) return;
    searchText_ = ui::ToQString(q_master_->FieldByName(FindColumn(findBy_))->AsString());
    Changed();
}

// Nothing is reloaded here, because the document has followed the list's current row during the
// search.
void TDocScreenLogic::ReturnFromFind() {
    toolbarVisible_ = true;
    page_ = TDocPage::Document;
    Changed();
}

void TDocScreenLogic::Changed() {
    // Calling an empty std::function throws, so a screen without a form attached, as in tests,
    // needs this check.
    if (OnChanged) OnChanged();
}

} // namespace docs
