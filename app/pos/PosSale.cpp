// The point of sale's selling half: the product box and its operator keys, the line of a product
// with its stock test and price level, the totals, the line delete, the cash discount, the end of
// the sale, the payment with the cash drawer, the thank-you step, the reprint page and the print
// dispatch. See PosLogic.h.
#include "app/documents/DocProduct.h"
#include "app/documents/DocSql.h"
#include "app/documents/DocTexts.h"
#include "app/pos/PosLogic.h"
#include "app/shell/CashDrawer.h"
#include "app/shell/SettingsRow.h"
#include "app/shell/myVar.h"
#include "app/shell/tolvifunc.h"
#include "platform/fw/Fields.h"
#include "platform/fw/SysUtils.h"
#include "platform/os/FormatFloat.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/EventGuard.h"
#include "platform/ui/UiText.h"

namespace pos {
namespace {

// Each parameter is the column's name with a p in front; AddSaleLine fills them from a TLineRow
// through docs::BindRow. Columns it does not set, such as attrib2 or warn_date, go in with the
// row's defaults.
constexpr const char* kLineInsert =
    " insert into invoice1 "
    " (inv_no,pro_no,pro_name,attrib,attrib2, "
    " pro_qty,pro_unit,unit_price, "
    " earn,warn_date,discount,v_status, "
    " price,s_price,fg_bill,p_bill,tax_rate,tax,total,cut_stock, "
    " stk_post ) "
    " values "
    " (:pinv_no,:ppro_no,:ppro_name,:pattrib,:pattrib2, "
    " :ppro_qty,:ppro_unit,:punit_price, "
    " :pearn,:pwarn_date,:pdiscount,:pv_status,  "
    " :pprice,:ps_price,:pfg_bill,:pp_bill,:ptax_rate,:ptax,:ptotal,:pcut_stock,  "
    " :pstk_post )  ";
// For a stored line and for the cash discount: the header also takes the staff member who is set
// in the program state at that moment.
constexpr const char* kTotalsAndStaff =
    " update invoice  set  total=:ptotal,discount=:pdiscount,tax=:ptax,sum_total=:psum_total, "
    " sale_no=:psale_no,sale_name=:psale_name  where inv_no =:pinv_no ";
// For the line delete: the staff already on the header stay as they are.
constexpr const char* kTotals =
    " update invoice  set  total=:ptotal,discount=:pdiscount,tax=:ptax,sum_total=:psum_total  where inv_no =:pinv_no ";
// The row is found by Auto alone, without the document number, so DeleteLine has to compare INV_NO
// with the sale in progress before it runs this.
constexpr const char* kLineDelete = " delete from invoice1  where Auto =:d_auto ";
// The two sums are filtered by stk_post: 2 counts purchase lines here, 1 counts sale lines below.
// A line stored with another value does not move the balance.
constexpr const char* kStockPurchased = " select sum(Pro_Qty) from order1 where stk_post = 2.00  and pro_no =:mPro_No ";
constexpr const char* kStockSold = " select sum(Pro_Qty) from invoice1 where pro_No = :mPro_No and stk_post = 1.00 ";

// The quantity that means "no stock test".
constexpr double kUnlimited = 999999999;

QString Amount(double value) { return QString::fromStdString(os::FormatFloat("##,###,##0.00", value)); }
QString General(double value) { return QString::fromStdString(fw::FloatToStr(value)); }

// The framework's number conversion of a box (EConvertError for a text that is not a number).
double Number(const QString& box) { return fw::StrToFloat(ui::ToCp874(box)); }

} // namespace

// The thresholds belong to the shop and the prices to the product, so they are joined in a copy
// and the caller's product stays unchanged. When QtyPriceLevel finds no level, Price[0] is
// charged. The result is cut to what the currency type can hold: 12.34567 becomes 12.3457.
double PosUnitPrice(const TScale& thresholds, const docs::TPriceLevels& product, double qty) {
    docs::TPriceLevels levels = product;
    levels.Scale = thresholds;
    // Prices are taken at four decimals, as the stored amounts are.
    const double price = docs::QtyPriceLevel(levels, qty).value_or(product.Price[0]);
    return fw::Currency::FromDouble(price).ToDouble();
}

// A short payment is still a result, with a negative change; refusing it is left to Payment. For a
// grand total of 87.50, "100" gives a change of 12.50 and "50" gives -37.50.
std::optional<TPayment> ComputePayment(const QString& typed, fw::Currency grandTotal) {
    const std::string text = ui::ToCp874(typed.trimmed());
    TPayment p;
    // The typed decimal text rounded half to even at the fourth decimal, as the currency type
    // rounds; a text only the float conversion reads (an exponent) goes through it.
    if (!fw::TryStrToCurr(text, p.Received)) {
        double value = 0;
        if (!fw::TryStrToFloat(text, value) || !fw::Currency::TryFromDouble(value, p.Received)) return std::nullopt;
    }
    p.Change = p.Received - grandTotal;
    return p;
}

QString text::NotEnough(double available) {
    return QString::fromUtf8(" สินค้า มีจำนวน ") + General(available) + QString::fromUtf8(" หน่วย  ไม่พอจำหน่าย ");
}

// ---- the product box ----------------------------------------------------------------------------

void TPosLogic::ProductBoxFocus(bool in) {
    controls_.Label25Visible = in;
    Changed();
}

// On false the product is left untouched. When the exact read fails, the product list is opened
// and stays open with its cursor on the row found: "12" can ring up product "1200" if no product
// is coded "12".
bool TPosLogic::FindProduct(const std::string& code, docs::TProductPick& product) {
    // A scanned code names its product exactly: one indexed read. Only a code no product has is
    // looked for as the beginning of a code, in code order, as typed codes are.
    TKVXQuery q;
    q.SetDatabaseName(database_->DatabaseName());
    q.SetSQLText(docs::sql::kProductRow);
    q.ParamByName("m_Pro_No")->SetAsString(code);
    q.Open();
    if (!q.IsEmpty()) {
        docs::ReadProductPick(q, product);
        return true;
    }
    OpenProducts();
    if (!tbProduct_->Locate("Pro_No", fw::Variant(code), fw::loPartialKey)) return false;
    docs::ReadProductPick(*tbProduct_, product);
    return true;
}

void TPosLogic::ProductEnter() {
    if (boxes_.Edit4.isEmpty()) {
        OpenProductList();
        return;
    }
    // The code is copied out and the box emptied before the line is added, so the box is already
    // clear when AddSaleLine shows a message.
    const std::string code = ui::ToCp874(boxes_.Edit4);
    boxes_.Edit4.clear();
    docs::TProductPick product;
    if (FindProduct(code, product)) {
        AddSaleLine(product);
        page_ = TPosPage::Main;
        // The quantity goes back to 1 whether or not the line was stored, so a refused quantity
        // does not carry over to the next code.
        boxes_.Edit5 = QStringLiteral("1");
    } else {
        boxes_.Edit5 = QStringLiteral("1");
        ui::Dialogs().ShowMessage(text::CodeNotFound());
    }
    SetFocus(TPosFocus::Edit4);
    Changed();
}

// True means the key was an operator, not that something was stored. "*", "/" and "-" move the
// focus; the character itself still lands in the product box and is cleared by the Enter of the
// box or grid that follows.
bool TPosLogic::OperatorKey(QChar key) {
    switch (key.unicode()) {
    case '*':
        controls_.Label6Visible = true;
        boxes_.Edit4.clear();
        boxes_.Edit5 = QStringLiteral("1");
        controls_.Edit5Visible = true;
        SetFocus(TPosFocus::Edit5);
        break;
    case '/':
        controls_.Label12Visible = true;
        controls_.PercentVisible = true;
        SetFocus(TPosFocus::Edit7);
        break;
    // Nothing is deleted yet. The "-" left in the product box is what LinesGridEnter looks for
    // when Enter is pressed on a line.
    case '-': SetFocus(TPosFocus::DBGrid1); break;
    // Returns at once because EndOfSale raises Changed itself, before and after its question.
    case '+': EndOfSale(false); return true;
    default: return false;
    }
    Changed();
    return true;
}

void TPosLogic::QuantityEnter() {
    // The value is dropped; the call is here for its error. A text that is not a number throws
    // before the next lines, so the focus request is not made and the cashier can correct the box.
    // AddSaleLine converts the box again when it needs the figure.
    Number(boxes_.Edit5);
    boxes_.Edit4.clear();
    SetFocus(TPosFocus::Edit4);
    Changed();
}

void TPosLogic::PercentEnter() {
    // Checked as in QuantityEnter. A negative percent passes here and counts as 0 in AddSaleLine.
    Number(boxes_.Edit7);
    boxes_.Edit4.clear();
    SetFocus(TPosFocus::Edit4);
    Changed();
}

// ---- the product list ---------------------------------------------------------------------------

void TPosLogic::OpenProductList() {
    page_ = TPosPage::FindProduct;
    OpenProducts();
    // Each opening starts with the search by code, whatever was chosen the last time.
    searchBy_ = 0;
    SetFocus(TPosFocus::MaskEdit1);
    Changed();
}

void TPosLogic::SetSearchBy(int index) {
    searchBy_ = index == 1 ? 1 : 0;
    SetFocus(TPosFocus::MaskEdit1);
    Changed();
}

// Moves the cursor of the list to the first row whose code or name begins with the text. The
// result of Locate is ignored: a text that matches nothing gives no message.
void TPosLogic::SearchChanged() {
    if (!tbProduct_->Active()) return;
    tbProduct_->Locate(searchBy_ == 1 ? "Pro_Name" : "Pro_No", fw::Variant(ui::ToCp874(boxes_.MaskEdit1)),
                       fw::loPartialKey);
}

// Copies the column being searched from the row under the cursor into the search box. SearchEnter
// and ProductGridEnter use it too, so the box shows the product about to be taken.
void TPosLogic::ProductGridClick() {
    if (!tbProduct_->Active() || tbProduct_->IsEmpty()) return;
    boxes_.MaskEdit1 = ui::ToQString(tbProduct_->FieldByName(searchBy_ == 1 ? "PRO_NAME" : "PRO_NO")->AsString());
    Changed();
}

void TPosLogic::SearchEnter() {
    ProductGridClick();
    if (tbProduct_->Active() && !tbProduct_->IsEmpty())
        boxes_.Edit4 = ui::ToQString(tbProduct_->FieldByName("PRO_NO")->AsString());
    SetFocus(TPosFocus::Button5);
    Changed();
}

void TPosLogic::ProductGridEnter() {
    ProductGridClick();
    SetFocus(TPosFocus::Button5);
    Changed();
}

// The product is read from the row under the cursor, not looked up again by its code. The screen
// returns to the main page even when AddSaleLine refuses the line, and an empty list just goes
// back.
void TPosLogic::TakeProduct() {
    if (tbProduct_->Active() && !tbProduct_->IsEmpty()) {
        if (searchBy_ == 1) boxes_.MaskEdit1 = ui::ToQString(tbProduct_->FieldByName("PRO_NAME")->AsString());
        boxes_.Edit4 = ui::ToQString(tbProduct_->FieldByName("PRO_NO")->AsString());
        docs::TProductPick product;
        docs::ReadProductPick(*tbProduct_, product);
        AddSaleLine(product);
    }
    SetFocus(TPosFocus::Edit4);
    page_ = TPosPage::Main;
    Changed();
}

void TPosLogic::CancelProductList() {
    page_ = TPosPage::Main;
    Changed();
}

// ---- lines --------------------------------------------------------------------------------------

double TPosLogic::PosStockBalance(const std::string& proNo) {
    TKVXQuery q;
    q.SetDatabaseName(database_->DatabaseName());
    // sums[0] is the quantity purchased and sums[1] the quantity sold, in the order of the texts
    // below. One query object serves both, so it is closed before its text changes.
    double sums[2] = {0, 0};
    const char* const texts[2] = {kStockPurchased, kStockSold};
    for (int i = 0; i < 2; ++i) {
        q.Close();
        q.SetSQLText(texts[i]);
        q.ParamByName("mPro_No")->SetAsString(proNo);
        q.Open();
        // A sum over no rows is null: 0.
        if (!q.IsEmpty() && !q.Fields()[0]->IsNull()) sums[i] = q.Fields()[0]->AsFloat();
        q.Close();
    }
    // This is the movement only, and it may be negative; the caller adds the product's PRO_TOTAL
    // to get what is available.
    return sums[0] - sums[1];
}

// Works in a fixed order: stock test, row, transaction, screen. The count, the totals shown and
// the boxes change only after the commit, so a false return leaves the line count as it was.
bool TPosLogic::AddSaleLine(const docs::TProductPick& product) {
    // Lines belong to a stored sale only.
    if (saleDocNo_.empty()) return false;
    // Products that do not cut stock are sold whatever the stock says.
    double available = kUnlimited;
    if (Setting("POS_CHK_STK") == QLatin1String("1") && product.CUT_STOCK != "0") {
        // Lines already stored for this sale count as sold. With PRO_TOTAL 10, 5 purchased and 12
        // sold, 10 + 5 - 12 leaves 3: a quantity of 3 passes and 4 is refused. The figure stays in
        // Label17 until a stored line puts the line count there.
        available = product.PRO_TOTAL + PosStockBalance(product.PRO_NO);
        display_.Label17 = General(available);
    } else {
        display_.Label17.clear();
    }
    // Both boxes are converted before the transaction starts, so a text that is not a number
    // throws with nothing to roll back.
    const double qty = Number(boxes_.Edit5);
    const double typedPercent = Number(boxes_.Edit7);
    const double percent = typedPercent > 0 ? typedPercent : 0;
    if (available < qty) {
        boxes_.Edit5 = QStringLiteral("1");
        SetFocus(TPosFocus::Edit4);
        // The form is refreshed before the message opens, so it already shows the quantity back at
        // 1 behind it. The percent box keeps its value for the next try.
        Changed();
        ui::Dialogs().ShowMessage(text::NotEnough(available));
        return false;
    }

    docs::TLineRow row;
    row.INV_NO = saleDocNo_;
    row.PRO_NO = product.PRO_NO;
    row.PRO_NAME = product.PRO_NAME;
    row.ATTRIB = product.ATTRIB;
    row.PRO_QTY = qty;
    row.PRO_UNIT = product.PRO_UNIT;
    // The price level follows the quantity of this line alone. With a threshold of 10, two lines
    // of 5 do not reach it, while one line of 10 does.
    row.UNIT_PRICE = PosUnitPrice(thresholds_, product.Levels, qty);
    row.DISCOUNT = percent;
    row.V_STATUS = docSettings_.TypeVat;
    row.TAX_RATE = product.TAX_RATE;
    const docs::TLineAmounts amounts =
        docs::LineAmounts(Kind().Vat, ui::ToQString(docSettings_.TypeVat), qty, row.UNIT_PRICE, percent, row.TAX_RATE);
    row.PRICE = amounts.Price.ToDouble();
    row.TAX = amounts.Tax.ToDouble();
    row.TOTAL = amounts.Total.ToDouble();
    row.CUT_STOCK = product.CUT_STOCK;
    // The value kStockSold sums, so the next stock test already sees this line.
    row.STK_POST = 1;

    TKVXDatabase& db = *database_;
    try {
        db.StartTransaction();
        TKVXQuery insert;
        insert.SetDatabaseName(db.DatabaseName());
        insert.SetSQLText(kLineInsert);
        docs::BindRow(insert.Params(), row);
        insert.ExecSQL();
        // Runs inside the try block: a std::exception thrown here undoes the line just written.
        if (OnLineWritten) OnLineWritten();
        // The reprint page may have pointed this at another document; from here RecalcPosTotals
        // addresses the sale again.
        totalsDocNo_ = saleDocNo_;
        // The line list as this transaction sees it, the new line included, gives the totals.
        OpenSaleLines(saleDocNo_);
        UpdateHeaderTotals(saleDocNo_, true, ShownLines());
        db.Commit(true);
    } catch (const std::exception&) {
        docs::RollbackQuietly(db);
        // UpdateHeaderTotals may already have put the undone line into totals_, so the figures are
        // worked out again from the stored lines, and the list is reopened for the same reason.
        RecalcPosTotals();
        OpenSaleLines(saleDocNo_);
        Changed();
        ui::Dialogs().ShowMessage(docs::text::SaveLocked());
        return false;
    }
    ++lineCount_;
    display_.Label17 = QStringLiteral("# ") + QString::number(lineCount_);
    ShowTotals();
    // PrintSale prints currentDocNo_, so the thank-you step prints this sale even if the reprint
    // page had chosen another document before.
    currentDocNo_ = saleDocNo_;
    // Quantity and percent hold for one line: after a stored line the next product starts again at
    // quantity 1 and no discount.
    boxes_.Edit5 = QStringLiteral("1");
    controls_.PercentVisible = false;
    boxes_.Edit7 = QStringLiteral("0");
    Changed();
    return true;
}

// Walks the open list instead of reading the store again. The controls are disabled meanwhile so
// that the grid does not follow the cursor, which ends on the last row, where the newest line is
// shown. A closed list gives no rows.
std::vector<docs::TLineRow> TPosLogic::ShownLines() {
    std::vector<docs::TLineRow> lines;
    TKVXQuery& q = *tbDetail_;
    if (!q.Active()) return lines;
    q.DisableControls();
    for (q.First(); !q.Eof(); q.Next()) docs::ReadRow(q, lines.emplace_back());
    q.Last();
    q.EnableControls();
    return lines;
}

// Reads the lines from the store first, for callers that have not just reopened the line list: the
// line delete and the cash discount.
void TPosLogic::UpdateHeaderTotals(const std::string& invNo, bool withStaff) {
    UpdateHeaderTotals(invNo, withStaff, store_->Lines(invNo));
}

// totals_ is set before the header is written, so a caller whose transaction fails must work it
// out again. The labels are not touched here; callers follow with ShowTotals once the write has
// succeeded.
void TPosLogic::UpdateHeaderTotals(const std::string& invNo, bool withStaff, const std::vector<docs::TLineRow>& lines) {
    totals_ = docs::RecalcTotals(Kind(), lines, docSettings_.TypeVat, cashDiscount_.ToDouble());
    TKVXQuery q;
    q.SetDatabaseName(database_->DatabaseName());
    q.SetSQLText(withStaff ? kTotalsAndStaff : kTotals);
    q.ParamByName("ptotal")->SetAsFloat(totals_.Subtotal.ToDouble());
    q.ParamByName("pdiscount")->SetAsFloat(totals_.Discount.ToDouble());
    q.ParamByName("ptax")->SetAsFloat(totals_.Vat.ToDouble());
    q.ParamByName("psum_total")->SetAsFloat(totals_.Grand.ToDouble());
    // The two staff parameters exist only in the longer statement, so they are bound under the
    // same flag that chose it.
    if (withStaff) {
        q.ParamByName("psale_no")->SetAsString(ui::ToCp874(ProgramState().StaffNo));
        q.ParamByName("psale_name")->SetAsString(ui::ToCp874(ProgramState().StaffName));
    }
    q.ParamByName("pinv_no")->SetAsString(invNo);
    q.ExecSQL();
}

// Reads and shows, but writes nothing to the header. With no document chosen the totals are all
// zero.
void TPosLogic::RecalcPosTotals() {
    totals_ = totalsDocNo_.empty() ? docs::TTotals{}
                                   : docs::RecalcTotals(Kind(), store_->Lines(totalsDocNo_), docSettings_.TypeVat,
                                                        cashDiscount_.ToDouble());
    ShowTotals();
}

void TPosLogic::ShowTotals() {
    display_.Label11 = Amount(totals_.Discount.ToDouble());
    display_.Label14 = Amount(totals_.Vat.ToDouble());
    display_.Label15 = display_.Label1 = display_.Label30 = Amount(totals_.Grand.ToDouble());
}

// The "-" is tested first because LinesGridKey clears the product box. Clearing it also means that
// a second Enter in the grid cannot delete another line without a new "-".
void TPosLogic::LinesGridEnter() {
    if (boxes_.Edit4 == QLatin1String("-")) DeleteLine();
    LinesGridKey();
}

void TPosLogic::LinesGridKey() {
    boxes_.Edit4.clear();
    SetFocus(TPosFocus::Edit4);
    Changed();
}

// Works on the row under the cursor of the line list. "No" shows a message and recalculates,
// "Cancel" leaves without a word, and only "Yes" goes on to delete.
void TPosLogic::DeleteLine() {
    if (!tbDetail_->Active() || tbDetail_->IsEmpty() || saleDocNo_.empty()) return;
    const ui::TDlgAnswer answer = ui::Dialogs().Show(ui::TDlgKind::Confirmation, text::LineDeleteCaption(),
                                                     text::LineDeleteAsk(), ui::TDlgButtons::YesNoCancel);
    if (answer == ui::TDlgAnswer::No) {
        ui::Dialogs().ShowMessage(text::LineDeleteDeclined());
        RecalcPosTotals();
        return;
    }
    if (answer != ui::TDlgAnswer::Yes) return;
    const int32_t autoNo = tbDetail_->FieldByName("AUTO")->AsInteger();
    const std::string invNo = tbDetail_->FieldByName("INV_NO")->AsString();
    // The grid lists the sale in progress; a line of another document is never deleted here.
    if (invNo != saleDocNo_) return;
    TKVXDatabase& db = *database_;
    try {
        db.StartTransaction();
        TKVXQuery q;
        q.SetDatabaseName(db.DatabaseName());
        q.SetSQLText(kLineDelete);
        q.ParamByName("d_auto")->SetAsInteger(autoNo);
        // The row's removal is what returns the quantity to stock: PosStockBalance sums the stored
        // lines, so no stock figure is written here.
        q.ExecSQL();
        if (OnLineWritten) OnLineWritten();
        totalsDocNo_ = invNo;
        // Must come after the delete and before the commit: the lines are read again without the
        // deleted one, and line and totals change together or not at all.
        UpdateHeaderTotals(invNo, false);
        db.Commit(true);
    } catch (const std::exception&) {
        docs::RollbackQuietly(db);
        OpenSaleLines(saleDocNo_);
        RecalcPosTotals();
        // The line is still there: say so rather than look as if it went.
        ui::Dialogs().ShowMessage(text::LineDeleteFailed());
        return;
    }
    OpenSaleLines(saleDocNo_);
    ShowTotals();
    // The count is kept apart from the list, so it is held at zero rather than going negative.
    if (lineCount_ > 0) --lineCount_;
    display_.Label17 = QStringLiteral("# ") + QString::number(lineCount_);
}

// ---- cash discount ------------------------------------------------------------------------------

void TPosLogic::OpenCashDiscount() {
    controls_.Panel6Visible = true;
    SetFocus(TPosFocus::DBEdit1);
    Changed();
}

// Takes the discount as an amount of money, not a percent. The panel is hidden first, so it closes
// for a text that cannot be read as well.
void TPosLogic::CashDiscountEnter() {
    controls_.Panel6Visible = false;
    fw::Currency discount;
    if (!fw::TryStrToCurr(ui::ToCp874(boxes_.DBEdit1.trimmed()), discount)) {
        // The box goes back to the discount in force, so that no later line fails over it.
        const QString typed = boxes_.DBEdit1;
        boxes_.DBEdit1 = QString::fromStdString(fw::CurrToStr(cashDiscount_));
        Changed();
        // Number throws for a text that is no number at all. One that it can read but the currency
        // conversion cannot, such as an exponent, gets its error from StrToCurr. The box was
        // restored and Changed raised beforehand because nothing after a throw runs.
        Number(typed);  // the framework's conversion error
        fw::StrToCurr(ui::ToCp874(typed));
        return;
    }
    // Only the sale in progress takes a discount: with none, nothing is written or kept.
    if (saleDocNo_.empty()) {
        boxes_.DBEdit1 = QStringLiteral("0");
    } else {
        // Kept beyond this write: each later line of the sale passes it to RecalcTotals again, so
        // the discount stays in the header's totals as lines are added or deleted.
        cashDiscount_ = discount;
        totalsDocNo_ = saleDocNo_;
        UpdateHeaderTotals(saleDocNo_, true);
        ShowTotals();
    }
    SetFocus(TPosFocus::Edit4);
    Changed();
}

// ---- end of sale and payment --------------------------------------------------------------------

void TPosLogic::EndOfSale(bool fromButton) {
    // The grand total is made visible and the form refreshed before the question, so the cashier
    // sees the amount while answering. Nothing is written to the database in this method; the
    // sale's lines are already stored.
    controls_.Label1Visible = true;
    Changed();
    const bool yes = ui::Dialogs().YesNo(text::EndSaleAsk(), text::EndSaleCaption());
    if (yes) {
        page_ = TPosPage::Cash;
        controls_.Button1Enabled = true;
        // The thank-you button stays disabled until Payment has accepted an amount that covers the
        // total.
        controls_.BitBtn1Enabled = false;
        display_.Label31 = Setting("OF_NAME");
        display_.Label33.clear();
        boxes_.Edit4.clear();
        boxes_.Edit6.clear();
        cashShown_.clear();
        SetFocus(TPosFocus::Edit6);
    } else if (!fromButton) {
        // After a "+" answered with no, the sign has to leave the product box or it would become
        // part of the next code. From the button, whatever was typed there is kept.
        boxes_.Edit4.clear();
        SetFocus(TPosFocus::Edit4);
    }
    Changed();
}

void TPosLogic::KickCashDrawer() {
    // The drawer is used only when the setting APP_PATH is "1"; for any other value the port is
    // not touched.
    if (Setting("APP_PATH") != QLatin1String("1")) return;
    try {
        ::KickCashDrawer(*nrComm1_, Setting("COM_PORT"));
    } catch (...) {
        // A drawer that does not open is reported; the cash is taken all the same.
        ui::ShowException(std::current_exception());
    }
}

// The drawer is opened before the amount is checked, so it also opens for an amount that turns out
// unreadable or too small. An empty box does nothing.
void TPosLogic::Payment() {
    if (boxes_.Edit6.isEmpty()) return;
    // The previous payment is dropped first, so an unreadable amount leaves both figures at zero
    // rather than at their old values.
    cashReceived_ = cashChange_ = {};
    KickCashDrawer();
    // A second Enter finds the amount as the box shows it, with its thousands separators.
    QString typed = boxes_.Edit6;
    // After an accepted payment the box reads "1,000.00"; pressing Enter again turns it into
    // "1000.00" so that it converts. Commas are removed only while the box still holds exactly
    // what was written there; other text is checked as typed.
    if (!cashShown_.isEmpty() && typed == cashShown_) typed.remove(QLatin1Char(','));
    std::optional<TPayment> payment;
    if (IsNumberText(ui::ToCp874(typed))) payment = ComputePayment(typed, totals_.Grand);
    if (!payment) {
        boxes_.Edit6.clear();
        cashShown_.clear();
        SetFocus(TPosFocus::Edit6);
        Changed();
        return;
    }
    cashReceived_ = payment->Received;
    cashChange_ = payment->Change;
    boxes_.Edit6 = cashShown_ = Amount(cashReceived_.ToDouble());
    // An exact payment has a change of zero and passes. For a total of 87.50, "50" gives -37.50
    // and is refused. The thank-you button is disabled again because an earlier Enter may have
    // enabled it.
    if (cashChange_ < fw::Currency{}) {
        controls_.BitBtn1Enabled = false;
        display_.Label33.clear();
        boxes_.Edit6.clear();
        cashShown_.clear();
        SetFocus(TPosFocus::Edit6);
        Changed();
        ui::Dialogs().ShowMessage(text::CashShort());
        return;
    }
    display_.Label33 = Amount(cashChange_.ToDouble());
    controls_.BitBtn1Enabled = true;
    SetFocus(TPosFocus::BitBtn1);
    Changed();
}

// The sale itself is not touched: its number, lines and totals stay, so more products can be rung
// up on it before it is ended again.
void TPosLogic::BackFromCash() {
    page_ = TPosPage::Main;
    // The "+" that ended the sale is no part of the next code.
    boxes_.Edit4.clear();
    SetFocus(TPosFocus::Edit4);
    Changed();
}

void TPosLogic::FinishSale() {
    controls_.Button10Enabled = false;
    // With VIEW1 "2" the question is not asked and nothing is printed. Printing comes before the
    // lists are closed and the screen is cleared, as PrintSale takes the document number and the
    // cash figures from the members.
    if (Setting("VIEW1") != QLatin1String("2") &&
        ui::Dialogs().YesNo(text::PrintAsk(), text::PrintCaption())) {
        // A print that fails is reported; the sale is stored and the next one can start.
        try {
            PrintSale();
        } catch (...) {
            ui::ShowException(std::current_exception());
        }
    }
    CloseSaleLists();
    ClearSaleScreen();
    page_ = TPosPage::Main;
    Changed();
}

// ---- reprint and printing -----------------------------------------------------------------------

void TPosLogic::OpenReprintPage() {
    page_ = TPosPage::Print;
    OpenPosDocList(Head());
    // The page opens with the lines of the current document, usually the sale just rung up, until
    // a click in the document grid chooses another.
    OpenSaleLines(currentDocNo_);
    Changed();
}

// Makes the row under the cursor the current document and the one the totals address, then shows
// its lines. saleDocNo_ is left alone, so the line list can now show a document other than the
// sale in progress; DeleteLine checks for that.
void TPosLogic::ReprintGridClick() {
    if (!tbMaster_->Active() || tbMaster_->IsEmpty()) return;
    currentDocNo_ = tbMaster_->FieldByName("inv_no")->AsString();
    display_.Label37 = ui::ToQString(tbMaster_->FieldByName("Due_Date")->AsString());
    display_.Label39 = ui::ToQString(tbMaster_->FieldByName("Cust_Cre")->AsString());
    totalsDocNo_ = currentDocNo_;
    RecalcPosTotals();
    OpenSaleLines(currentDocNo_);
    Changed();
}

void TPosLogic::Reprint() {
    if (!tbMaster_->Active() || tbMaster_->IsEmpty()) return;
    // Chooses the row under the cursor even if it was reached by keyboard and never clicked.
    ReprintGridClick();
    // The cash figures in memory belong to the last payment, not to the chosen document, so the
    // reprint carries zeros.
    cashReceived_ = cashChange_ = {};
    display_.Label33 = QStringLiteral("0.00");
    Changed();
    PrintSale();
}

void TPosLogic::CloseReprintPage() {
    tbMaster_->Close();
    tbDetail_->Close();
    tbCust_->Close();
    tbProduct_->Close();
    page_ = TPosPage::Main;
    ClearSaleScreen();
    Changed();
}

// Puts the same request in two places, the program state and the job handed to Printer. The
// document printed is currentDocNo_, which a stored line or the reprint grid sets.
void TPosLogic::PrintSale() {
    TProgramState& state = ProgramState();
    state.PrintDocNo = ui::ToQString(currentDocNo_);
    state.PrintDocMode = mode_;
    state.PrintCopyKind = 1;
    state.PrintCashReceived = cashReceived_.ToDouble();
    state.PrintCashChange = cashChange_.ToDouble();
    // The settings row is read again, so changes to the print settings or the port since
    // activation take effect with this print and stay in force for later Setting calls.
    settings_ = settings_sql::ReadRow(*database_);
    const QString posPrint = Setting("POS_PRINT");
    // POS_PRINT "1" gives copy kind 2 and "2" gives 0; any other value keeps the 1 set above.
    if (posPrint == QLatin1String("1"))
        state.PrintCopyKind = 2;
    else if (posPrint == QLatin1String("2"))
        state.PrintCopyKind = 0;
    SelectDrawerPort(*nrComm1_, Setting("COM_PORT"));
    TPosPrintJob job;
    job.DocNo = state.PrintDocNo;
    job.Mode = mode_;
    job.CopyKind = state.PrintCopyKind;
    job.CashReceived = state.PrintCashReceived;
    job.CashChange = state.PrintCashChange;
    job.Line6 = Setting("LINE6").trimmed();
    job.View1 = Setting("VIEW1").trimmed();
    // The state above is filled even when no Printer is set; in that case nothing is printed and
    // no error is raised.
    if (Printer) Printer(job);
}

} // namespace pos
