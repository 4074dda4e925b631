// The credit-note screen's logic: set-up, the list of tax-invoice lines, credit lines and their
// totals. See CreditNote.h.
#include "app/documents/CreditNote.h"

#include "app/documents/DocSql.h"
#include "app/documents/DocProduct.h"
#include "app/documents/DocTexts.h"
#include "app/shell/tolvifunc.h"
#include "platform/fw/Fields.h"
#include "platform/fw/SysUtils.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiText.h"

#include <cmath>
#include <stdexcept>

namespace docs {
namespace {

// Enters credit lines against tax-invoice lines and keeps the note's totals in step.
// ListInvoiceLines fills a list, PickInvoiceLine copies its current row into the boxes, and
// AcceptCreditLine combines the boxes with picked_ (new line) or line_ (edited line) into a row of
// negative quantity. AddCreditLine or EditCreditLine must open the entry first, since lineState_
// decides how a pick is used and whether a save is taken. Totals are recomputed from the stored
// lines when a note is shown for browsing or its lines are reopened.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }
std::string Cp(const QString& text) { return ui::ToCp874(text); }
QString Num(double value) { return QString::fromStdString(fw::FloatToStr(value)); }

// The lines of the VAT-sale series (tax invoices, and the credit notes numbered among them): of
// one document, or of all.
constexpr const char* kInvoiceLinesOf =
    " select  inv_no,invoice.inv_date,pro_no,pro_name,pro_pict,pro_qty,pro_unit,unit_price,discount,price,pro_sale,"
    "pro_result,tax_rate,cut_stock \n"
    " from invoice1, invoice where invoice.inv_no = invoice1.inv_no and substring(inv_no from 5 for 1) = \"2\" \n"
    " and inv_no =:pinv_no \n"
    " order by inv_no , pro_no ";
constexpr const char* kInvoiceLinesAll =
    " select  inv_no, invoice.inv_date , pro_no,pro_name,pro_pict,pro_qty,pro_unit,unit_price,discount,price,pro_sale,"
    "pro_result,tax_rate,cut_stock \n"
    " from invoice1, invoice where invoice.inv_no = invoice1.inv_no and substring(inv_no from 5 for 1) = \"2\" \n"
    " order by inv_no , pro_no ";

// Shares its parameter names with kCreditUpdate, so a single BindRow call serves both statements;
// a column added to one needs adding to the other. Only the update has the extra :pauto.
constexpr const char* kCreditInsert =
    " insert into invoice1 \n"
    " (inv_no,inv_ref,pro_no,pro_pict,pro_name,attrib,attrib2,pro_qty,pro_sale,pro_result,pro_unit,unit_price,earn,"
    "warn_date,discount,v_status,price,s_price,fg_bill,p_bill,tax_rate,tax,old_total,total,cut_stock,stk_post ) \n"
    " values \n"
    " (:pinv_no,:pinv_ref,:ppro_no,:ppro_pict,:ppro_name,:pattrib,:pattrib2,:ppro_qty, \n"
    " :ppro_sale,:ppro_result,:ppro_unit,:punit_price,:pearn,:pwarn_date,:pdiscount, \n"
    " :pv_status,:pprice,:ps_price,:pfg_bill,:pp_bill,:ptax_rate,:ptax,:pold_total,:ptotal,:pcut_stock,:pstk_post) ";
constexpr const char* kCreditUpdate =
    " update invoice1 \n set \n"
    " inv_ref=:pinv_ref,pro_no=:ppro_no,pro_pict=:ppro_pict,pro_name=:ppro_name,attrib=:pattrib,attrib2=:pattrib2,"
    "pro_qty=:ppro_qty, \n"
    " pro_sale=:ppro_sale,pro_result=:ppro_result, \n"
    " pro_unit=:ppro_unit,unit_price=:punit_price,earn=:pearn,warn_date=:pwarn_date,discount=:pdiscount, \n"
    " v_status=:pv_status,price=:pprice,s_price=:ps_price,fg_bill=:pfg_bill,p_bill=:pp_bill,tax_rate=:ptax_rate,"
    "tax=:ptax,old_total=:pold_total,total=:ptotal,cut_stock=:pcut_stock,stk_post=:pstk_post \n"
    " where auto =:pauto ";
// What a tax invoice holds of a product, and what credit notes have credited of it.
constexpr const char* kInvoicedQty =
    " select pro_qty from invoice1 \n where inv_no =:p_inv_no \n and pro_no =:p_pro_no ";
// Not limited to one credit note, so credits of the same invoice and product on other notes count
// too. The stk_post test relies on AcceptCreditLine storing 8; a line saved with another value
// would escape the limit.
constexpr const char* kCreditedQty =
    " select pro_qty from invoice1 \n where inv_ref =:p_inv_ref \n and pro_no =:p_pro_no \n and stk_post = 8.00 ";

// The largest number a box may hold: quantity × price stays well inside the currency type.
constexpr double kLargestNumber = 1e11;

// A box as a number of zero or more; the number message and empty otherwise.
std::optional<double> AmountBox(const QString& box) {
    double value = 0;
    // The finite test is needed because NaN fails both range comparisons and would otherwise pass.
    // Zero and exactly 1e11 are accepted; -1 is refused.
    if (!fw::TryStrToFloat(Cp(box.trimmed()), value) || !std::isfinite(value) || value < 0 || value > kLargestNumber) {
        IsNumberText("?");  // shows "ตัวเลข...ไม่ถูกต้อง "
        return std::nullopt;
    }
    return value;
}

double SumQty(TKVXDatabase& db, const char* sql, std::initializer_list<std::pair<const char*, std::string>> params) {
    TKVXQuery q;
    q.SetDatabaseName(db.DatabaseName());
    q.SetSQLText(sql);
    for (const auto& [name, value] : params) q.ParamByName(name)->SetAsString(value);
    q.Open();
    double sum = 0;
    // Adds up row by row because a product may stand on several lines; no matching row gives 0.
    for (q.First(); !q.Eof(); q.Next()) sum += q.FieldByName("pro_qty")->AsFloat();
    q.Close();
    return sum;
}

// The boxes of what a saved credit line was stored with: sold, credited (a credit line's quantity is
// negative), unit, price and discount.
void SavedAmountsToBoxes(const TLineRow& line, TCreditBoxes& b) {
    b.Sold = Num(line.PRO_SALE);
    // Undoes the sign used in storage: a stored -3 shows as 3, and AcceptCreditLine negates it
    // again.
    b.Credited = Num(-line.PRO_QTY);
    b.Unit = ui::ToQString(line.PRO_UNIT);
    b.Price = Num(line.UNIT_PRICE);
    b.Discount = Num(line.DISCOUNT);
}

// Thrown inside the write callback, after the row is written, to make the whole write fail. The
// caller tells this case from other failures by its `over` flag, not by this type.
struct EOverCredit : std::runtime_error {
    EOverCredit() : std::runtime_error("credit above the invoiced quantity") {}
};

} // namespace

namespace text {
QString OverCredit() { return U("จำนวนลดหนี้ เกินจำนวนในใบกำกับภาษีที่อ้างถึง ไม่สามารถบันทึกได้"); }
QString NoInvoiceLine() { return U("ยังไม่ได้เลือกรายการในใบกำกับภาษี ..."); }
} // namespace text

TModeSetup CreditModeSetup(int mode) {
    // Zero is the only mode CreditConfig offers, so another value is a programming error and not
    // user input.
    if (mode != 0) throw std::out_of_range("mode " + std::to_string(mode) + " of the credit-note screen");
    TModeSetup s;
    s.Caption = U("ใบลดหนี้/ใบกำกับภาษี");
    s.PartyCodeLabel = U("รหัสลูกค้า");
    s.PartyNameLabel = U("ชื่อลูกค้า");
    s.Print9 = U("ใบลดหนี้/ใบกำกับ");
    s.Print10 = s.Print7 = U("------");
    s.Print10Visible = s.Print7Visible = false;
    s.RefLabel = U("เหตุผลในการลดหนี้");
    s.BillDiscountVisible = true;
    s.DiscountLineVisible = false;
    s.VatLineVisible = true;
    s.SalesLabel = U("พนักงานขาย");
    return s;
}

namespace {

TDocScreenConfig CreditConfig() {
    TDocScreenConfig c;
    c.Screen = TDocScreen::Tcreditnote1;
    c.FirstMode = c.LastMode = 0;
    c.DatabaseBase = "d_lod";
    c.Setup = CreditModeSetup;
    // The same order as ReopenLines asks for, which groups the credit lines by the invoice they
    // refer to.
    c.LineOrder = "inv_ref";
    c.LineDeleteFailureMessage = true;
    return c;
}

} // namespace

TCreditNoteLogic::TCreditNoteLogic() : TDocScreenLogic(CreditConfig()) {}

void TCreditNoteLogic::ShowCurrentDocument() {
    TDocScreenLogic::ShowCurrentDocument();
    // While a header is being entered, the totals and the number to print stay as they were.
    if (headerState_ != THeaderState::Normal) return;
    RecalcCreditTotals();
    ProgramState().CreditPrintDocNo = ui::ToQString(header_.INV_NO);
    Changed();
}

// Works from the stored lines, so call it after a write, not before. A screen without a document
// or number gives an empty list instead of a query. CreditTotals gets a callback that looks up the
// value of an invoice by its reference.
void TCreditNoteLogic::RecalcCreditTotals() {
    TKVXDatabase& db = *database_;
    const std::vector<TLineRow> lines =
        HasDocument() && !header_.INV_NO.empty() ? store_->Lines(header_.INV_NO) : std::vector<TLineRow>{};
    totals_ = CreditTotals(lines, settings_.TypeVat, [&db](const std::string& ref) { return InvoiceValue(db, ref); });
}

void TCreditNoteLogic::ReopenLines() {
    table4_->Close();
    table4_->SetSQLText(sql::LineRows(Kind(), "inv_ref"));
    table4_->Prepare();
    table4_->ParamByName("m_inv_no")->SetAsString(header_.INV_NO);
    table4_->Open();
    // Set after Open, on the fields of the reopened table; a column that is absent or not numeric
    // is skipped.
    for (const char* amount : {"UNIT_PRICE", "PRICE", "TAX", "TOTAL"})
        if (auto* f = dynamic_cast<fw::TNumericField*>(table4_->FindField(amount))) f->DisplayFormat = "###,###,##0.00";
    // Reopening loses the cursor, so the row last edited is found again by its key. AUTO is 0 when
    // line_ holds no stored row, and the cursor then stays where Open put it.
    if (line_.AUTO != 0) table4_->Locate("AUTO", fw::Variant(static_cast<int32_t>(line_.AUTO)), {});
    if (HasDocument()) RecalcCreditTotals();
}

// ---- the list of tax-invoice lines ------------------------------------------------------------

void TCreditNoteLogic::ListInvoiceLines(bool all) {
    list_part_->Close();
    list_part_->SetSQLText(all ? kInvoiceLinesAll : kInvoiceLinesOf);
    list_part_->Prepare();
    // Only the one-document query has this parameter. The number is read from the box, so callers
    // must fill InvoiceNo before asking for that list.
    if (!all) list_part_->ParamByName("pinv_no")->SetAsString(Cp(creditBoxes_.InvoiceNo.trimmed()));
    list_part_->Open();
    list_part_->First();
    invoiceList_ = true;
    // A new line refers to the row picked from this list, not to one of an earlier list.
    if (lineState_ == THeaderState::Add) picked_.reset();
    Changed();
}

// Returns false without touching the boxes when there is nothing to pick. Otherwise the result
// depends on lineState_: a line being edited gets its saved amounts back and picked_ is left
// alone, while in the other states picked_ takes the row and the sold and credited quantities
// start at 0.
bool TCreditNoteLogic::PickInvoiceLine() {
    // Until a list of invoice lines is asked for, the list holds the products of the screen.
    if (!invoiceList_ || !list_part_->Active() || list_part_->IsEmpty()) return false;
    auto text = [this](const char* c) { return list_part_->FieldByName(c)->AsString(); };
    auto number = [this](const char* c) { return list_part_->FieldByName(c)->AsFloat(); };
    TInvoiceLinePick p;
    p.INV_NO = text("inv_no");
    p.INV_DATE = text("inv_date");
    p.PRO_NO = text("pro_no");
    p.PRO_NAME = text("pro_name");
    p.PRO_PICT = text("pro_pict");
    p.PRO_UNIT = text("pro_unit");
    p.CUT_STOCK = text("cut_stock");
    p.PRO_QTY = number("pro_qty");
    p.UNIT_PRICE = number("unit_price");
    p.DISCOUNT = number("discount");
    p.PRICE = number("price");
    p.TAX_RATE = number("tax_rate");
    TCreditBoxes& b = creditBoxes_;
    b.InvoiceNo = ui::ToQString(p.INV_NO);
    b.Code = ui::ToQString(p.PRO_NO);
    b.Former = Num(p.PRICE);
    if (lineState_ == THeaderState::Edit) {
        // An edited line keeps what it was saved with; the pick only shows the invoice's line.
        SavedAmountsToBoxes(line_, b);
    } else {
        picked_ = p;
        b.Sold = QStringLiteral("0");
        b.Credited = QStringLiteral("0");
        b.Unit = ui::ToQString(p.PRO_UNIT);
        b.Price = Num(p.UNIT_PRICE);
        b.Discount = Num(p.DISCOUNT);
    }
    Changed();
    return true;
}

// ---- credit lines -----------------------------------------------------------------------------

bool TCreditNoteLogic::AddCreditLine() {
    if (headerState_ != THeaderState::Normal || !HasDocument() || lineState_ != THeaderState::Normal) return false;
    // Set before the pick below, so that PickInvoiceLine does not take the branch for an edited
    // line.
    lineState_ = lineEntryMode_ = THeaderState::Add;
    // A new line starts empty: nothing of a line edited before goes into it.
    line_ = TLineRow{};
    line_.INV_NO = header_.INV_NO;
    line_.EARN = 1;
    picked_.reset();
    creditBoxes_ = TCreditBoxes{};
    // The list's current row, as the user left it, is the line offered.
    PickInvoiceLine();
    Changed();
    return true;
}

bool TCreditNoteLogic::EditCreditLine() {
    if (headerState_ != THeaderState::Normal || lineState_ != THeaderState::Normal) return false;
    if (!table4_->Active() || table4_->IsEmpty()) return false;
    lineState_ = lineEntryMode_ = THeaderState::Edit;
    // Cleared before reading so that no value of an earlier line survives in a member ReadRow does
    // not fill.
    line_ = TLineRow{};
    ReadRow(*table4_, line_);
    line_.INV_NO = header_.INV_NO;
    line_.EARN = 1;
    picked_.reset();
    TCreditBoxes& b = creditBoxes_;
    b.InvoiceNo = ui::ToQString(line_.INV_REF);
    b.Code = ui::ToQString(line_.PRO_NO);
    b.Former = Num(line_.OLD_TOTAL);
    SavedAmountsToBoxes(line_, b);
    // The referenced invoice's lines are listed for a look; the line's identity stays its own.
    ListInvoiceLines(false);
    list_part_->Locate("pro_no", fw::Variant(line_.PRO_NO), fw::loCaseInsensitive);
    Changed();
    return true;
}

// Boxes and picked_ are left as they are; the next add or edit resets them.
void TCreditNoteLogic::CancelCreditLine() {
    lineState_ = lineEntryMode_ = THeaderState::Normal;
    Changed();
}

// Refused leaves the entry open for correction, with nothing written. Once the write has been
// tried, the entry closes whatever the outcome, so another attempt starts with AddCreditLine or
// EditCreditLine.
TCreditSave TCreditNoteLogic::AcceptCreditLine() {
    if (lineState_ == THeaderState::Normal) return TCreditSave::Refused;
    const TCreditBoxes& b = creditBoxes_;
    const bool edit = lineEntryMode_ == THeaderState::Edit;
    // The box texts alone are not enough: listing other invoice lines clears picked_ while the
    // boxes still show the old row.
    if (!edit && !picked_) {
        ui::Dialogs().ShowMessage(text::NoInvoiceLine());
        return TCreditSave::Refused;
    }
    std::optional<double> former, sold, credited, price, discount;
    // The chain stops at the first bad box, so the user gets one number message, not five.
    if (!(former = AmountBox(b.Former)) || !(sold = AmountBox(b.Sold)) || !(credited = AmountBox(b.Credited)) ||
        !(price = AmountBox(b.Price)) || !(discount = AmountBox(b.Discount)))
        return TCreditSave::Refused;
    if (*discount > 100) {
        IsNumberText("?");
        return TCreditSave::Refused;
    }

    // Starting from line_ gives an edited line its stored invoice, product, tax rate and AUTO key,
    // whatever the identity boxes show. A new line takes its identity from picked_ below.
    TLineRow row = line_;
    row.INV_NO = header_.INV_NO;
    if (!edit) {
        const TInvoiceLinePick& p = *picked_;
        row.INV_REF = p.INV_NO;
        row.PRO_NO = p.PRO_NO;
        row.PRO_NAME = p.PRO_NAME;
        row.PRO_PICT = p.PRO_PICT;
        row.PRO_UNIT = p.PRO_UNIT;
        row.TAX_RATE = p.TAX_RATE;
        row.CUT_STOCK = p.CUT_STOCK;
        row.P_BILL = p.INV_DATE;
    }
    row.OLD_TOTAL = *former;
    // A credit is stored as a negative quantity: 4 in the box becomes -4. SumQty's result is
    // negated below for the same reason.
    row.PRO_QTY = -*credited;
    row.PRO_SALE = *sold;
    row.PRO_RESULT = 0;
    row.UNIT_PRICE = *price;
    row.DISCOUNT = *discount;
    row.EARN = 1;
    row.V_STATUS = settings_.TypeVat;
    row.STK_POST = 8;
    const TLineAmounts amounts =
        LineAmounts(true, ui::ToQString(settings_.TypeVat), row.PRO_QTY, *price, *discount, row.TAX_RATE);
    row.PRICE = amounts.Price.ToDouble();
    row.TAX = amounts.Tax.ToDouble();
    row.TOTAL = amounts.Total.ToDouble();

    bool over = false;
    TKVXDatabase& db = *database_;
    const bool ok = WriteLineAndTotals(
        [&] {
            TKVXQuery q;
            q.SetDatabaseName(db.DatabaseName());
            q.SetSQLText(edit ? kCreditUpdate : kCreditInsert);
            BindRow(q.Params(), row);
            // The key of the row to overwrite; an insert has no such parameter.
            if (edit) q.ParamByName("pauto")->SetAsInteger(row.AUTO);
            q.ExecSQL();
            // After the write: the line table is now locked for this transaction, so what other
            // workstations credited is committed and counted here.
            const double invoiced = SumQty(db, kInvoicedQty, {{"p_inv_no", row.INV_REF}, {"p_pro_no", row.PRO_NO}});
            // The row just written is already in this sum, and an update has replaced its old
            // quantity, so nothing is added or subtracted by hand. With 10 invoiced, 4 credited
            // earlier and 7 now, the rows add to -11, creditedAll is 11 and the save is refused;
            // with 6 now it is 10 and passes.
            const double creditedAll =
                -SumQty(db, kCreditedQty, {{"p_inv_ref", row.INV_REF}, {"p_pro_no", row.PRO_NO}});
            // The small margin absorbs binary rounding: credits of 0.1 and 0.2 add to slightly
            // more than 0.3 and must still fit an invoiced 0.3.
            if (creditedAll > invoiced + 1e-9) {
                over = true;
                throw EOverCredit();
            }
        },
        header_.INV_NO);
    // `over` is set just before the throw, so a failure without it came from the write itself and
    // gets the other message.
    if (!ok) ui::Dialogs().ShowMessage(over ? text::OverCredit() : text::SaveLocked());
    lineState_ = lineEntryMode_ = THeaderState::Normal;
    Changed();
    return ok ? TCreditSave::Saved : over ? TCreditSave::OverCredit : TCreditSave::Failed;
}

} // namespace docs
