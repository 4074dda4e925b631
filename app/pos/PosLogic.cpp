// The point of sale's logic: life cycle, settings, customer entry and the sale's header. The
// lines, totals, payment, drawer and printing are in PosSale.cpp. See PosLogic.h.
#include "app/pos/PosLogic.h"

#include "app/documents/DocNumbering.h"
#include "app/documents/DocServices.h"
#include "app/documents/DocSql.h"
#include "app/documents/DocTexts.h"
#include "app/pos/PosPrint.h"
#include "app/shell/CashDrawer.h"
#include "app/shell/SettingsRow.h"
#include "app/shell/myVar.h"
#include "app/shell/tolvifunc.h"
#include "platform/fw/DateTime.h"
#include "platform/fw/Fields.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiText.h"

#include <QRandomGenerator>

#include <stdexcept>

namespace pos {
namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The datasets of the screen.
constexpr const char* kCustomers = "Select * from customer";
constexpr const char* kProducts = "select * from product order by pro_no";
constexpr const char* kScale = "select * from scale";
// The filter compares exactly the first five characters of the number with the head, so the head
// passed in has to be five characters long to pick out its documents. The order by number is what
// makes Last() in OpenPosDocList land on the highest one.
constexpr const char* kDocList =
    " select inv_no , inv_date, cust_name, cust_cre , due_date , sum_total from invoice "
    " where substring(Inv_No from 1 for 5) =:mPrefix "
    " order by inv_no ";
constexpr const char* kSaleLines = " select * from invoice1  where inv_no =:q_inv_no ";

// The query is tied to the database by name, copied at this moment, so the database must already
// carry its name when this is called. The query comes back closed and without SQL.
std::unique_ptr<TKVXQuery> Query(const TKVXDatabase& database) {
    auto q = std::make_unique<TKVXQuery>();
    q->SetDatabaseName(database.DatabaseName());
    return q;
}

// Row values are CP874 byte strings while the boxes hold QString, so the text is decoded first and
// trimmed as characters.
QString Trimmed(const std::string& cp874) { return ui::ToQString(cp874).trimmed(); }

} // namespace

namespace text {
QString CodeNotFound() { return U("ไม่พบรหัสนี้... "); }
QString CustomerNotFound() { return U("ไม่พบลูกค้านี้"); }
QString SaveAsk() { return U("ต้องการบันทึกข้อมูลนี้ ?"); }
QString LineDeleteAsk() { return U("ลบข้อมูลรายการนี้ จำนวนสินค้าจะกลับคืน STOCK"); }
QString LineDeleteCaption() { return U("ตกลง"); }
QString LineDeleteDeclined() { return U("คุณ ยกเลิก การลบรายการนี้... ข้อมูลจะไม่ถูกลบออกจากระบบ "); }
QString LineDeleteFailed() { return docs::text::SaveLocked(); }
QString EndSaleAsk() { return U("ต้องการจบรายการขายนี้..."); }
QString EndSaleCaption() { return U("จบรายการขาย"); }
QString EndSaleFailed() { return U("ไม่สามารถจบรายการขายนี้ ได้ ตอนนี้  กรุณาลองใหม่..."); }
QString CashShort() { return U(" จำนวนเงินไม่พอชำระค่าสินค้า.. "); }
QString PrintAsk() { return U("ต้องการพิมพ์ หรือไม่"); }
QString PrintCaption() { return U("พิมพ์"); }
QString OperatorKeys() { return QStringLiteral("  * ,  /  ,  -  ,  + "); }
QString ThankYou() { return U("   ขอบคุณทุกท่านที่ใช้บริการ"); }
// Any mode but 2 gets the mode 1 wording; FirstActivate has by then refused everything except 1
// and 2.
QString SaleKind(int mode) { return mode == 2 ? U("ขายสินค้า ภาษีมูลค่าเพิ่ม") : U("ขายสินค้า ภาษีเหมาจ่าย"); }
} // namespace text

TPosLogic::TPosLogic()
    : database_(std::make_unique<TKVXDatabase>()), nrComm1_(std::make_unique<serial::TSerialPort>()) {
    database_->SetName("Database1");
    // The name has to be set before the four Query calls below, because each of them reads it once
    // and keeps it.
    database_->SetDatabaseName(WindowDatabaseName("d_pos"));
    ProgramState().ApplyDatabaseSettings(*database_);
    tbCust_ = Query(*database_);
    tbProduct_ = Query(*database_);
    tbMaster_ = Query(*database_);
    tbDetail_ = Query(*database_);
    auto source = [](TKVXQuery& q) {
        auto s = std::make_unique<fw::TDataSource>();
        s->SetDataSet(&q);
        return s;
    };
    dataCust_ = source(*tbCust_);
    dataProduct_ = source(*tbProduct_);
    dataMaster_ = source(*tbMaster_);
    dataLines_ = source(*tbDetail_);
    // The reprint list's cursor names the document a print hands over.
    dataMaster_->OnDataChange = [this](fw::TDataSource*, fw::TField* field) {
        // A null field stands for a change of the record as a whole, not of a single field. The
        // two further tests keep inv_no from being read on a closed or empty list, so in those
        // cases currentDocNo_ keeps the number it had.
        if (!field && tbMaster_->Active() && !tbMaster_->IsEmpty())
            currentDocNo_ = tbMaster_->FieldByName("inv_no")->AsString();
    };
    Printer = [](const TPosPrintJob& job) { StartPosPrint(job); };
}

TPosLogic::~TPosLogic() {
    // An exception leaving a destructor would end the program, so whatever Close throws stops
    // here.
    try {
        Close();
    } catch (...) {
    }
}

// ---- life ---------------------------------------------------------------------------------------

void TPosLogic::FirstActivate() {
    // The setup runs once per opening: Close resets activated_, after which a further call does it
    // all again.
    if (activated_) return;
    TProgramState& state = ProgramState();
    // The mode is checked before anything is changed. With mode 3, for instance, this throws while
    // activated_ is still false, so a later call with mode 1 or 2 can still succeed.
    if (state.DocMode != 1 && state.DocMode != 2)
        throw std::out_of_range("document mode " + std::to_string(state.DocMode) + " is not one of the point of sale's");
    mode_ = state.DocMode;
    store_ = std::make_unique<docs::TDocStore>(*database_, Kind());
    activated_ = true;
    state.DocScreenOpen(TDocScreen::Tpos_sql) = true;
    cashReceived_ = cashChange_ = {};
    page_ = TPosPage::Main;
    ClearSaleScreen();
    controls_.CashDiscountShown = mode_ == 1;
    boxes_.Edit9 = state.StaffName;
    // The settings must be read before the caption is put together, since Setting looks only in
    // the row loaded here.
    ReadSettings();
    caption_ = text::SaleKind(mode_) + QLatin1Char(' ') + Setting("OF_NAME").trimmed() + QLatin1Char(' ') +
               Setting("OF_ADD1").trimmed() + QLatin1Char(' ') + Setting("OF_ADD2").trimmed();
    tbMaster_->Close();
    Changed();
}

// Loads the thresholds, the document settings and the settings row. Only the first scale row
// counts; with no row, or with a column absent, the thresholds concerned stay zero. The drawer
// port is chosen last because COM_PORT comes from the row read just before.
void TPosLogic::ReadSettings() {
    TKVXQuery scale;
    scale.SetDatabaseName(database_->DatabaseName());
    scale.SetSQLText(kScale);
    scale.Open();
    thresholds_ = {};
    if (!scale.IsEmpty()) {
        const char* const columns[] = {"SCALE1", "SCALE2", "SCALE3", "SCALE4", "SCALE5"};
        for (size_t i = 0; i < 5; ++i)
            if (fw::TField* f = scale.FindField(columns[i])) thresholds_[i] = f->AsFloat();
    }
    scale.Close();
    docSettings_ = docs::ReadDocSettings(*database_);
    settings_ = settings_sql::ReadRow(*database_);
    SelectDrawerPort(*nrComm1_, Setting("COM_PORT"));
}

void TPosLogic::Activate() {
    boxes_.Edit4.clear();
    Changed();
}

// Releases everything in an order that can be repeated, since the destructor calls it again after
// an explicit close. The open flag is cleared only by an instance that was activated, and only
// while the program state still exists. The queries are closed before the database they read from.
void TPosLogic::Close() {
    if (activated_ && TProgramState::Exists()) ProgramState().DocScreenOpen(TDocScreen::Tpos_sql) = false;
    activated_ = false;
    if (nrComm1_ && nrComm1_->Active()) {
        // A port that fails to close must not keep the queries and the database from being closed.
        try {
            nrComm1_->Close();
        } catch (...) {
        }
    }
    for (auto* q : {tbMaster_.get(), tbDetail_.get(), tbCust_.get(), tbProduct_.get()})
        if (q) q->Close();
    if (database_) database_->Close();
}

// An absent column gives an empty string instead of an error. Without OF_ADD1, for example, the
// caption simply has two spaces between the name and OF_ADD2.
QString TPosLogic::Setting(const char* column) const {
    auto it = settings_.find(column);
    return it == settings_.end() ? QString() : it->second;
}

std::string TPosLogic::Head() const { return docs::DocHead(Kind(), docSettings_); }

// The counter goes up even when the same control is asked for again: two requests for Edit1 take
// it from 4 to 6 while focus_ stays the same, so a repeated request can be told from none. The
// caller still has to call Changed.
void TPosLogic::SetFocus(TPosFocus focus) {
    focus_ = focus;
    ++focusRequests_;
}

void TPosLogic::Changed() {
    if (OnChanged) OnChanged();
}

// Puts boxes, labels and controls back to waiting for a customer. It neither closes the queries
// (CloseSaleLists does) nor calls Changed, so the caller must announce the new state.
void TPosLogic::ClearSaleScreen() {
    controls_.Button10Enabled = false;
    display_.Label17 = QStringLiteral("# 0");
    display_.Label1 = display_.Label14 = display_.Label11 = display_.Label15 = QStringLiteral("0.00");
    display_.Label18.clear();
    display_.Label37.clear();
    display_.Label39.clear();
    boxes_.Edit1.clear();
    boxes_.Edit2.clear();
    boxes_.Edit3.clear();
    boxes_.Edit8.clear();
    boxes_.Edit4.clear();
    boxes_.Edit5 = QStringLiteral("1");
    boxes_.Edit7 = QStringLiteral("0");
    controls_.Label25Visible = false;
    controls_.PercentVisible = false;
    controls_.Panel6Visible = false;
    // Edit1 and Button4 are open exactly when Edit4 and Button8 are locked. CustomerEntry flips
    // all four once a customer is taken and flips them back if no sale starts.
    controls_.Edit1Enabled = true;
    controls_.Button4Enabled = true;
    controls_.Edit4Enabled = false;
    controls_.Button8Enabled = false;
    controls_.Edit1ReadOnly = false;
    boxes_.DBEdit1 = QStringLiteral("0");
    cashDiscount_ = {};
    // No sale in progress: nothing may write into the sale just finished.
    saleDocNo_.clear();
    // totalsDocNo_ names the document that totals_ belongs to, so the two are reset together.
    totalsDocNo_.clear();
    totals_ = {};
    customer_ = {};
    SetFocus(TPosFocus::Edit1);
}

// Closing the customer and product queries also makes the next OpenCustomers or OpenProducts read
// the tables afresh; while open, they are left as they are.
void TPosLogic::CloseSaleLists() {
    lineCount_ = 0;
    controls_.Label17Visible = false;
    tbMaster_->Close();
    tbDetail_->Close();
    tbCust_->Close();
    tbProduct_->Close();
}

void TPosLogic::OpenSaleLines(const std::string& invNo) {
    tbDetail_->Close();
    tbDetail_->SetSQLText(kSaleLines);
    tbDetail_->ParamByName("q_inv_no")->SetAsString(invNo);
    tbDetail_->Open();
    // The cast gives null for an absent column as well as for one that is not numeric, and either
    // is then left unformatted.
    for (const char* amount : {"UNIT_PRICE", "PRICE"})
        if (auto* f = dynamic_cast<fw::TNumericField*>(tbDetail_->FindField(amount))) f->DisplayFormat = "###,###,##0.00";
    // The line just rung up is the current one, so that "-" and Enter take it back.
    tbDetail_->Last();
    // The page is read here, so a caller that changes page must set page_ before opening the
    // lines.
    controls_.Button10Enabled = !tbDetail_->IsEmpty() && page_ != TPosPage::Print;
}

void TPosLogic::OpenPosDocList(const std::string& head) {
    tbMaster_->Close();
    tbMaster_->SetSQLText(kDocList);
    tbMaster_->ParamByName("mPrefix")->SetAsString(head);
    tbMaster_->Open();
    if (auto* f = dynamic_cast<fw::TNumericField*>(tbMaster_->FindField("sum_total"))) f->DisplayFormat = "###,###,##0.00";
    // Moving to the last row also makes it the document a print hands over, through the data
    // source's change handler. An empty list leaves currentDocNo_ as it was.
    tbMaster_->Last();
}

void TPosLogic::OpenCustomers() {
    // An open query is kept with its cursor. TakeListedCustomer depends on this, because reopening
    // would lose the row picked in the list.
    if (tbCust_->Active()) return;
    tbCust_->SetSQLText(kCustomers);
    tbCust_->Open();
}

void TPosLogic::OpenProducts() {
    if (tbProduct_->Active()) return;
    tbProduct_->SetSQLText(kProducts);
    tbProduct_->Open();
}

// ---- customer entry -----------------------------------------------------------------------------

void TPosLogic::EmptyCustomerBoxes() {
    boxes_.Edit1.clear();
    boxes_.Edit2.clear();
    boxes_.Edit3.clear();
    boxes_.Edit4.clear();
    boxes_.Edit8.clear();
    display_.Label37.clear();
    display_.Label39.clear();
}

// An empty box opens the customer list, an unknown code clears the boxes and asks again, and a
// known one starts the entry. Locate ignores case, so "c01" finds "C01", and it leaves the cursor
// on the row that CustomerEntry then copies.
void TPosLogic::CustomerEnter() {
    if (boxes_.Edit1.isEmpty()) {
        OpenCustomers();
        page_ = TPosPage::FindCust;
        SetFocus(TPosFocus::DBGrid3);
        Changed();
        return;
    }
    OpenCustomers();
    if (!tbCust_->Locate("Cust_No", fw::Variant(ui::ToCp874(boxes_.Edit1)), fw::loCaseInsensitive)) {
        EmptyCustomerBoxes();
        SetFocus(TPosFocus::Edit1);
        Changed();
        return;
    }
    CustomerEntry(false);
}

void TPosLogic::CustomerCtrlC() {
    controls_.Label12Visible = true;
    SetFocus(TPosFocus::Edit9);
    Changed();
}

void TPosLogic::CustomerBoxEntered() { controls_.Edit9Enabled = true; }

void TPosLogic::OpenCustomerList() {
    OpenCustomers();
    page_ = TPosPage::FindCust;
    SetFocus(TPosFocus::DBGrid3);
    Changed();
}

void TPosLogic::CustomerGridDone() {
    SetFocus(TPosFocus::Button9);
    Changed();
}

void TPosLogic::TakeListedCustomer() {
    page_ = TPosPage::Main;
    OpenCustomers();
    if (tbCust_->IsEmpty()) {
        ui::Dialogs().ShowMessage(text::CustomerNotFound());
        Changed();
        return;
    }
    const std::string code = tbCust_->FieldByName("CUST_NO")->AsString();
    if (!tbCust_->Locate("Cust_No", fw::Variant(code), fw::loCaseInsensitive)) {
        ui::Dialogs().ShowMessage(text::CustomerNotFound());
        Changed();
        return;
    }
    boxes_.Edit1 = ui::ToQString(code);
    CustomerEntry(true);
}

void TPosLogic::TakeCustomerRow() {
    const TKVXQuery& q = *tbCust_;
    // Gives an empty string for an absent column. Inside this method the name hides the namespace
    // text, so the screen messages cannot be reached by that name here.
    auto text = [&q](const char* column) {
        fw::TField* f = q.FindField(column);
        return f ? f->AsString() : std::string();
    };
    customer_ = TCustomer{};
    customer_.CUST_NO = text("CUST_NO");
    customer_.CUST_NAME = text("CUST_NAME");
    customer_.CUST_CARD = text("CUST_CARD");
    customer_.CUST_BIRTH = text("CUST_BIRTH");
    customer_.CUST_CRE = text("CUST_CRE");
    if (fw::TField* f = q.FindField("CUST_DISC")) customer_.CUST_DISC = f->AsFloat();
    customer_.CUST_ADD1 = text("CUST_ADD1");
    customer_.CUST_ADD2 = text("CUST_ADD2");
    customer_.CUST_ADD4 = text("CUST_ADD4");
    customer_.CUST_ZIP = text("CUST_ZIP");
    customer_.CUST_TEL = text("CUST_TEL");
    customer_.CUST_FAX = text("CUST_FAX");
}

// Shows the customer, asks whether to save and stores the header; true means the sale has a number
// and lines may follow. The customer query must be open and on the wanted row, since the row is
// copied first and the query then closed. A refusal and a failed save share the path at the end,
// which reopens the customer box.
bool TPosLogic::CustomerEntry(bool fromList) {
    lineCount_ = 0;
    controls_.Label17Visible = true;
    // The sale's lines before it has a number: an empty list.
    OpenSaleLines(docs::ProvisionalNumber(QRandomGenerator::global()->bounded(999999u)));
    TakeCustomerRow();
    const std::string today = DateToThaiText(fw::Date());
    const QString due = ui::ToQString(CreditDueDate(today, customer_.CUST_CRE));
    tbCust_->Close();
    boxes_.Edit2 = ui::ToQString(customer_.CUST_NAME);
    boxes_.Edit3 = Trimmed(customer_.CUST_ADD1) + QLatin1Char(' ') + Trimmed(customer_.CUST_ADD2);
    QString line = Trimmed(customer_.CUST_ADD4);
    // Phone and fax are added only when filled: address "A" with phone "123" and no fax gives "A
    // Tel 123".
    if (!customer_.CUST_TEL.empty()) line += QStringLiteral(" Tel ") + ui::ToQString(customer_.CUST_TEL);
    if (!customer_.CUST_FAX.empty()) line += QStringLiteral(" fax ") + ui::ToQString(customer_.CUST_FAX);
    boxes_.Edit8 = line;
    controls_.Button4Enabled = false;
    controls_.Edit1ReadOnly = true;
    controls_.Edit1Enabled = false;
    controls_.Edit4Enabled = true;
    controls_.Button8Enabled = true;
    boxes_.Edit4.clear();
    display_.Label39 = ui::ToQString(customer_.CUST_CRE);
    display_.Label37 = due;
    // The state is shown before the question, so that the operator sees whose sale is being
    // confirmed.
    Changed();

    if (ui::Dialogs().YesNo(text::SaveAsk())) {
        if (NewSaleHeader()) {
            // From the list the line list already shows the sale's lines from its first on.
            if (!fromList) OpenSaleLines(saleDocNo_);
            controls_.Button1Enabled = false;
            SetFocus(TPosFocus::Edit4);
            Changed();
            return true;
        }
        // No header, no sale: back to the customer box, so that no line is stored without one.
    }
    EmptyCustomerBoxes();
    customer_ = {};
    controls_.Edit1ReadOnly = false;
    controls_.Edit1Enabled = true;
    controls_.Button4Enabled = true;
    controls_.Button8Enabled = false;
    controls_.Edit4Enabled = false;
    SetFocus(TPosFocus::Edit1);
    Changed();
    return false;
}

// Stores the header from the copied customer and the current staff. The sale's own fields are set
// only after the save succeeds, so on false saleDocNo_, totals_ and the print number are
// unchanged.
bool TPosLogic::NewSaleHeader() {
    TProgramState& state = ProgramState();
    const std::string today = DateToThaiText(fw::Date());
    docs::THeaderRow row = docs::NewHeaderRow(mode_, {}, today, {});
    // The sale is stored as cash, due the same day, whatever credit the customer has; the credit
    // term and due date worked out in CustomerEntry are only displayed.
    row.DUE_DATE = today;
    row.CUST_NO = customer_.CUST_NO;
    row.CUST_NAME = customer_.CUST_NAME;
    row.CUST_CARD = customer_.CUST_CARD;
    row.CUST_BIRTH = customer_.CUST_BIRTH;
    row.SALE_NO = ui::ToCp874(state.StaffNo);
    row.SALE_NAME = ui::ToCp874(state.StaffName);
    row.TAX_RATE = 7.0;
    row.FG_OK = 1;
    row.CUST_CRE = docs::CashTerm();
    row.CUST_DISC = customer_.CUST_DISC;
    // The number, the mode digit and the billing key come with the number; another workstation's
    // number stored first is skipped for the next.
    if (!docs::SaveNewHeader(*store_, row, Head())) return false;
    // The number is read back from the row after saving, because the row was created without one.
    saleDocNo_ = row.INV_NO;
    state.PrintDocNo = ui::ToQString(saleDocNo_);
    totals_ = {};
    totalsDocNo_ = saleDocNo_;
    currentDocNo_ = saleDocNo_;
    return true;
}

} // namespace pos
