// Document entry on a document screen: the header (new, edit, cancel, party, salesperson, due
// date, save, delete) and the lines (panel, product lookup, price levels, stock test, line save
// and delete together with the header's totals). See DocScreen.h and DocEntry.h.
//
// Every check runs on the boxes as typed before anything is written; a refused entry leaves the
// stored document as it was. A line write and the header totals it changes are one transaction
// on the window's own connection.
#include "app/documents/DocNumbering.h"
#include "app/documents/DocPicture.h"
#include "app/documents/DocProduct.h"
#include "app/documents/DocScreen.h"
#include "app/documents/DocSql.h"
#include "app/documents/DocTexts.h"
#include "app/shell/tolvifunc.h"
#include "platform/fw/DateTime.h"
#include "platform/fw/Exception.h"
#include "platform/fw/Fields.h"
#include "platform/fw/SysUtils.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiText.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace docs {
namespace {

// Turns what is typed in the header and line boxes into stored rows. Two states, headerState_ and
// lineState_, decide what is allowed: line entry starts only while the header is in Normal, and
// the save methods refuse when nothing is being entered. A header goes from NewHeader or
// EditHeader through the party lookup to SaveHeader. A line goes from AddLine or EditLine through
// the product lookup to AcceptLine, which computes the amounts and calls SaveLine. Line writes and
// deletions both pass through WriteLineAndTotals, which keeps the header totals in agreement with
// the lines.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }
// Boxes hold Unicode, while rows and query parameters hold Thai CP874 bytes. Typed text must pass
// through here before it is stored or compared with a stored value.
std::string Cp(const QString& text) { return ui::ToCp874(text); }
QString Num(double value) { return QString::fromStdString(fw::FloatToStr(value)); }

// The largest amount a box may hold: whatever is typed, quantity × price must stay well inside the
// currency type.
constexpr double kLargestNumber = 1e11;

// A box read as a number: the number message and empty when it is not one, or is out of range,
// or is negative where only amounts of zero or more make sense.
std::optional<double> BoxNumber(const QString& box, bool allowNegative) {
    const std::string text = Cp(box.trimmed());
    double value = 0;
    // The finite test is needed besides the range test: a NaN compares false with everything and
    // would slip through. Exactly 1e11 is still accepted.
    if (!fw::TryStrToFloat(text, value) || !std::isfinite(value) || std::fabs(value) > kLargestNumber ||
        (!allowNegative && value < 0)) {
        // Shows the number message.
        IsNumberText("?");
        return std::nullopt;
    }
    return value;
}

fw::Currency Money(double value) { return fw::Currency::FromDouble(value); }

std::string Today() { return DateToThaiText(fw::Date()); }

} // namespace

namespace text {
QString PartyNotFound() { return U("ไม่พบ รหัสลูกค้านี้.."); }
QString BadDate() { return U("ข้อมูล วันที่ ไม่ถูกต้อง ..."); }
QString BadTermEmpty() { return U("ข้อมูล กำหนดชำระเงิน ไม่ถูกต้อง ..."); }
QString BadSalesperson() { return U("ข้อมูล พนักงาน ไม่ถูกต้อง ..."); }
QString BadTerm() { return U("กำหนดชำระ ไม่ถูกต้อง ไม่สามารถบันทึกได้"); }
QString NoParty() { return U("ขาดรายละเอียดลูกค้า ไม่สามรถบันทึกได้ "); }
QString SavedNotFound() { return U("ไม่พบข้อมูล"); }
QString DeleteAsk() {
    return U("การลบ จะลบใบสำคัญออกจากระบบ อาจทำให้เลขใบสำคัญกระโดดไม่ต่อเนื่องได้... ยืนยันการลบหรือไม่ ? ");
}
QString DeleteHasLines() { return U("มีข้อมูลรายละเอียดอยู่ ต้องลบข้อมูลออกก่อน..."); }
QString DeleteConfirm() { return U("ยืนยันการลบใบสำคัญ .. "); }
QString ProductNotFound() { return U(" ไม่พบรายการนี้ .."); }
QString NotEnoughStock() { return U("จำนวนไม่พอ..."); }
QString LineDeleteAsk() { return U("ต้องการลบข้อมูลนี้ ?"); }
} // namespace text

const std::array<QString, 16>& CreditTerms() {
    // SaveHeader accepts a term only when it equals one of these texts exactly, spaces included,
    // so a changed entry here also changes which stored terms can be saved again.
    static const std::array<QString, 16> terms = {U("สด"),   U("3 ว."), U("7 ว."), U("15 ว."), U("30 ว."), U("45 ว."),
                                                  U("60 ว."), U("90 ว."), U("120 ว."), U("0 ด."), U("1 ด."), U("2 ด."),
                                                  U("3 ด."), U("4 ด."), U("5 ด."), U("6 ด.")};
    return terms;
}

// The price is rounded to Currency first and the tax is computed from that rounded price, so the
// stored tax always belongs to the stored price. A kind without VAT has no tax, and its total is
// the price.
TLineAmounts LineAmounts(bool vatKind, const QString& typeVat, double qty, double unitPrice, double discount,
                         double taxRate) {
    TLineAmounts a;
    const double gross = qty * unitPrice;
    a.Price = Money(gross - gross * discount / 100);
    if (vatKind) {
        const double price = a.Price.ToDouble();
        // With type "1" the price already contains the VAT. Quantity 2 at 100 less 10 % gives 180;
        // at 7 % the tax taken out is 180 - 180 / 1.07, about 11.78.
        if (typeVat == QLatin1String("1"))
            a.Tax = Money(price - price / ((100 + taxRate) / 100));
        else if (typeVat == QLatin1String("0"))
            a.Tax = Money(price * taxRate / 100);
        // With type "1" the total stays 180, as the tax is inside it. With type "0" the same line
        // has a tax of 12.60 on top and a total of 192.60. With another type the tax is zero and
        // the total equals the price.
        a.Total = typeVat == QLatin1String("1") ? a.Price : a.Price + a.Tax;
    } else {
        a.Total = a.Price;
    }
    return a;
}

// ---- header entry -----------------------------------------------------------------------------

void TDocScreenLogic::ShowHeaderBoxes() {
    THeaderBoxes& b = headerBoxes_;
    // The code comes from party_ and not from header_, so party_ must belong to the shown document
    // before this runs.
    b.PartyCode = ui::ToQString(party_.CUST_NO);
    b.Date = ui::ToQString(header_.INV_DATE);
    b.DueDate = ui::ToQString(header_.DUE_DATE);
    b.Term = termText_ = ui::ToQString(header_.CUST_CRE);
    b.Ref = ui::ToQString(header_.REF_ORDER);
    b.Salesperson = ui::ToQString(header_.SALE_NAME);
    // Outside entry the box shows the document's DISCOUNT. During entry it shows CUST_DISC, the
    // figure SaveHeader reads from the box, passes to RecalcTotals and stores again in CUST_DISC.
    b.Discount = Num(headerState_ == THeaderState::Normal ? header_.DISCOUNT : header_.CUST_DISC);
}

// Prepares an empty header in memory only; nothing is stored until SaveHeader succeeds, so
// CancelHeader has nothing to undo in the database.
void TDocScreenLogic::NewHeader() {
    if (!activated_ || headerState_ != THeaderState::Normal) return;
    headerState_ = THeaderState::Add;
    SetToolbarState(1);
    // The random part lies between 0 and 999998, since the bound itself is excluded.
    provisionalNumber_ = ProvisionalNumber(QRandomGenerator::global()->bounded(999999u));
    // Nothing of the document shown before: billing and money states start afresh.
    header_ = NewHeaderRow(mode_, provisionalNumber_, Today(), settings_.OfNo);
    party_ = TPartyRecord{};
    // Closes the line list, which would otherwise still show the previous document's lines under
    // the new header.
    table4_->Close();
    headerBoxes_ = THeaderBoxes{};
    headerBoxes_.Date = ui::ToQString(header_.INV_DATE);
    headerBoxes_.Discount = QStringLiteral("0");
    termText_.clear();
    ToolRef(TTool::Print10).Enabled = false;
    Changed();
}

void TDocScreenLogic::EditHeader() {
    if (!activated_ || headerState_ != THeaderState::Normal || !HasDocument()) return;
    SetToolbarState(1);
    // The state must change before the boxes are filled, because ShowHeaderBoxes chooses the
    // discount figure by it.
    headerState_ = THeaderState::Edit;
    ShowHeaderBoxes();
    Changed();
}

void TDocScreenLogic::CancelHeader() {
    if (headerState_ == THeaderState::Normal) return;
    headerState_ = THeaderState::Normal;
    page_ = TDocPage::Document;
    toolbarVisible_ = true;
    ToolRef(TTool::LineButtons).Visible = true;
    SetToolbarState(4);
    ToolRef(TTool::Edit).Enabled = HasDocument();
    // Reading the list and the current document again replaces whatever was typed or taken over
    // from a party during the entry.
    OpenDocList();
    ShowCurrentDocument();
}

void TDocScreenLogic::TakeParty(const TKVXQuery& q) {
    // A column the party table lacks, or a query without a row, gives an empty text, so one
    // routine can read either kind of party query.
    auto text = [&q](const char* column) {
        fw::TField* f = q.FindField(column);
        return f && !q.IsEmpty() ? f->AsString() : std::string();
    };
    party_ = TPartyRecord{};
    party_.CUST_NO = text("CUST_NO");
    party_.CUST_NAME = text("CUST_NAME");
    party_.CUST_CARD = text("CUST_CARD");
    party_.CUST_BIRTH = text("CUST_BIRTH");
    party_.CUST_GROUP = text("CUST_GROUP");
    party_.CUST_CRE = text("CUST_CRE");
    party_.CUST_ADD1 = text("CUST_ADD1");
    party_.CUST_ADD2 = text("CUST_ADD2");
    party_.CUST_ADD4 = text("CUST_ADD4");
    party_.CUST_ZIP = text("CUST_ZIP");
    party_.CUST_TEL = text("CUST_TEL");
    party_.CUST_FAX = text("CUST_FAX");
    // VAT kinds take no party discount.
    fw::TField* disc = q.FindField("CUST_DISC");
    // Zero is also used when the column is missing or no row was found.
    party_.CUST_DISC = !Kind().Vat && disc && !q.IsEmpty() ? disc->AsFloat() : 0;
}

// TakeParty must have run on the same query just before, because the terms are read from party_.
// With keepRef false the order reference is cleared along with the change of party.
TPartyLookup TDocScreenLogic::PartyFound(bool found, bool keepRef) {
    if (!found) {
        // An emptied party_ makes SaveHeader refuse the header until a party has been found.
        party_ = TPartyRecord{};
        ui::Dialogs().ShowMessage(text::PartyNotFound());
        headerBoxes_.PartyCode.clear();
        Changed();
        return TPartyLookup::NotFound;
    }
    header_.CUST_CRE = party_.CUST_CRE;
    header_.CUST_DISC = party_.CUST_DISC;
    headerBoxes_.Term = termText_ = ui::ToQString(party_.CUST_CRE);
    headerBoxes_.PartyCode = ui::ToQString(party_.CUST_NO);
    headerBoxes_.Discount = Num(party_.CUST_DISC);
    if (!keepRef) headerBoxes_.Ref.clear();
    // Comes after the term box is set, since the due date is computed from the boxes.
    UpdateDueDate();
    Changed();
    return TPartyLookup::Found;
}

TPartyLookup TDocScreenLogic::PartyByCode() {
    if (headerState_ == THeaderState::Normal) return TPartyLookup::Ignored;
    const QString code = headerBoxes_.PartyCode;
    // An empty code is a request to search: the find page opens with a search by name, and the
    // toolbar is hidden until the page is left.
    if (code.isEmpty()) {
        toolbarVisible_ = false;
        page_ = TDocPage::PartyFind;
        partyFindBy_ = TSearchBy::Name;
        partySearch_.clear();
        Changed();
        return TPartyLookup::OpenFindPage;
    }
    if (code.contains(QLatin1Char('+'))) return TPartyLookup::Ignored;
    TKVXQuery q;
    q.SetDatabaseName(database_->DatabaseName());
    q.SetSQLText(sql::PartyRow(Kind()));
    q.ParamByName("m_Cust_No")->SetAsString(Cp(code));
    q.Open();
    TakeParty(q);
    // An edited header keeps its order reference when the party is looked up again; a new one
    // starts without.
    return PartyFound(!q.IsEmpty(), headerState_ == THeaderState::Edit);
}

TPartyLookup TDocScreenLogic::PickParty(const QString& search, bool byName) {
    toolbarVisible_ = true;
    page_ = TDocPage::Document;
    TKVXQuery q;
    q.SetDatabaseName(database_->DatabaseName());
    // Both statements name their parameter m_Cust_No, so the single binding below serves either
    // search.
    q.SetSQLText(byName ? sql::PartyByName(Kind()) : sql::PartyRow(Kind()));
    std::string value = Cp(search);
    // Suppliers are found by the beginning of their name, customers by the whole name.
    if (byName && Kind().PartyIsSupplier) value += "%";
    q.ParamByName("m_Cust_No")->SetAsString(value);
    q.Open();
    TakeParty(q);
    return PartyFound(!q.IsEmpty(), false);
}

void TDocScreenLogic::SetPartyFindBy(TSearchBy by) {
    partyFindBy_ = by;
    partySearch_.clear();
    Changed();
}

bool TDocScreenLogic::FindPartyInList() {
    if (!list_cust_->Active()) return false;
    const fw::Variant value(Cp(partySearch_));
    // A code must match as a whole, ignoring case. For a name the beginning is enough, but upper
    // and lower case count.
    const bool found = partyFindBy_ == TSearchBy::Code ? list_cust_->Locate("cust_no", value, fw::loCaseInsensitive)
                                                       : list_cust_->Locate("cust_name", value, fw::loPartialKey);
    // The search text becomes the full value of the row the list stands on, also after a miss.
    // UsePartyFound then searches with that text.
    TakePartyGridValue();
    return found;
}

void TDocScreenLogic::TakePartyGridValue() {
    if (!list_cust_->Active() || list_cust_->IsEmpty()) return;
    partySearch_ = ui::ToQString(list_cust_->FieldByName(partyFindBy_ == TSearchBy::Code ? "cust_no" : "cust_name")->AsString());
    Changed();
}

void TDocScreenLogic::CancelPartyFind() {
    toolbarVisible_ = true;
    page_ = TDocPage::Document;
    Changed();
}

TPartyLookup TDocScreenLogic::UsePartyFound() {
    if (headerState_ == THeaderState::Normal) {
        CancelPartyFind();
        return TPartyLookup::Ignored;
    }
    return PickParty(partySearch_, partyFindBy_ == TSearchBy::Name);
}

void TDocScreenLogic::PickSalesperson() {
    if (headerState_ == THeaderState::Normal) return;
    header_.SALE_NAME = Cp(headerBoxes_.Salesperson);
    // An unknown name leaves an empty number here; SaveHeader looks the name up again and refuses
    // it.
    header_.SALE_NO = SalesmanNoByName(headerBoxes_.Salesperson).value_or(std::string());
    UpdateDueDate();
}

void TDocScreenLogic::UpdateDueDate() {
    const std::string date = Cp(headerBoxes_.Date);
    try {
        // The due date is assigned only for a valid date. Otherwise the box goes on showing the
        // value held before, and SaveHeader computes the date afresh once it has checked the
        // input.
        if (IsThaiDateValid(date)) header_.DUE_DATE = CreditDueDate(date, Cp(headerBoxes_.Term));
    } catch (const fw::EConvertError&) {
        // A date that is not a date gives no due date; the save refuses it.
    }
    headerBoxes_.DueDate = ui::ToQString(header_.DUE_DATE);
    Changed();
}

// Checks the boxes one after another, then fills a copy of header_ and writes that. When a check
// or the write fails, the entry state remains Add or Edit, so the user can correct the boxes and
// save again.
bool TDocScreenLogic::SaveHeader() {
    if (headerState_ == THeaderState::Normal) return false;
    ui::TDialogs& dialogs = ui::Dialogs();
    const THeaderBoxes& b = headerBoxes_;
    const std::string date = Cp(b.Date.trimmed());
    bool dateOk = false;
    try {
        // An invalid date may show itself as false or as an exception; dateOk starts as false, so
        // both end in the same message.
        dateOk = IsThaiDateValid(date);
    } catch (const fw::EConvertError&) {
    }
    if (!dateOk) {
        dialogs.ShowMessage(text::BadDate());
        return false;
    }
    if (b.Term.trimmed().isEmpty()) {
        dialogs.ShowMessage(text::BadTermEmpty());
        return false;
    }
    // A salesperson must be one of the list (a typed name that no row has names nobody).
    const std::optional<std::string> saleNo = SalesmanNoByName(b.Salesperson);
    if (b.Salesperson.trimmed().isEmpty() || !saleNo) {
        dialogs.ShowMessage(text::BadSalesperson());
        return false;
    }
    page_ = TDocPage::Document;
    const bool termOk = std::find(CreditTerms().begin(), CreditTerms().end(), b.Term) != CreditTerms().end();
    // What counts is the party taken over by a lookup, not the text in the code box.
    const bool partyOk = !fw::Trim(party_.CUST_NO).empty();
    if (!termOk) dialogs.ShowMessage(text::BadTerm());
    if (!partyOk) dialogs.ShowMessage(text::NoParty());
    // Term and party are judged together, so a header lacking both shows both messages before it
    // is refused.
    if (!termOk || !partyOk) return false;
    const std::optional<double> discount = BoxNumber(b.Discount, false);
    if (!discount) return false;

    THeaderRow row = header_;
    // A changed discount alters the totals of an existing document, so its stored lines are read
    // again. A new document has no lines yet.
    const std::vector<TLineRow> lines =
        headerState_ == THeaderState::Edit ? store_->Lines(header_.INV_NO) : std::vector<TLineRow>{};
    const TTotals totals = RecalcTotals(Kind(), lines, settings_.TypeVat, *discount);
    row.CUST_NO = party_.CUST_NO;
    row.CUST_NAME = party_.CUST_NAME;
    row.CUST_CARD = party_.CUST_CARD;
    row.CUST_BIRTH = party_.CUST_BIRTH;
    row.SALE_NO = *saleNo;
    row.SALE_NAME = Cp(b.Salesperson);
    row.REF_ORDER = Cp(b.Ref);
    row.FG_OK = MoneyStatus(Cp(b.Term));
    row.CUST_DISC = *discount;
    row.CUST_CRE = Cp(b.Term);
    row.TOTAL = totals.Subtotal.ToDouble();
    row.DISCOUNT = totals.Discount.ToDouble();
    row.TAX = totals.Vat.ToDouble();
    row.SUM_TOTAL = totals.Grand.ToDouble();
    row.FG_BILL = 0;
    row.INV_DATE = date;
    // Computed from the checked date and term and not copied from the box. The billing key below
    // contains it, so the order of these two lines matters.
    row.DUE_DATE = CreditDueDate(date, Cp(b.Term));
    row.P_BILL = BillingKey(row.DUE_DATE, row.INV_NO, row.CUST_NO);
    SetToolbarState(5);
    bool written = false;
    if (headerState_ == THeaderState::Add) {
        written = docs::SaveNewHeader(*store_, row, Head());
    } else {
        // An update that fails for whatever reason is reported with the same message and leaves
        // the header in entry.
        try {
            store_->UpdateHeader(row);
            written = true;
        } catch (const std::exception&) {
            dialogs.ShowMessage(text::SaveLocked());
        }
    }
    if (!written) {
        SetToolbarState(1);
        return false;
    }
    headerState_ = THeaderState::Normal;
    ToolRef(TTool::LineButtons).Visible = true;
    ToolRef(TTool::Edit).Enabled = true;
    OpenDocList();
    // The list must have been reopened before the saved document can be found in it. A miss brings
    // a message but the save still counts as done.
    if (!q_master_->Locate("inv_no", fw::Variant(row.INV_NO), fw::loPartialKey)) dialogs.ShowMessage(text::SavedNotFound());
    Changed();
    return true;
}

bool TDocScreenLogic::DeleteDocument() {
    if (headerState_ != THeaderState::Normal || !HasDocument()) return false;
    ui::TDialogs& dialogs = ui::Dialogs();
    if (!dialogs.YesNo(text::DeleteAsk())) return false;
    bool deleted = false;
    // The lines are counted in the store and not in the grid. A document with lines is refused, so
    // deleting a header cannot leave its lines behind.
    if (store_->LineCount(header_.INV_NO) > 0) {
        dialogs.ShowMessage(text::DeleteHasLines());
    } else if (dialogs.YesNo(text::DeleteConfirm())) {
        store_->DeleteHeader(header_.INV_NO);
        OpenDocList();
        deleted = true;
    }
    SetToolbarState(4);
    // Tested after the list has been reopened, so deleting the last document also disables the
    // Edit button.
    ToolRef(TTool::Edit).Enabled = HasDocument();
    Changed();
    return deleted;
}

// ---- line entry -------------------------------------------------------------------------------

bool TDocScreenLogic::AddLine() {
    if (headerState_ != THeaderState::Normal || !HasDocument() || lineState_ != THeaderState::Normal) return false;
    // lineState_ tells whether line entry is open, while lineEntryMode_ remembers whether the
    // write is an insert or an update. AcceptLine still needs the second after it has reset the
    // first.
    lineState_ = lineEntryMode_ = THeaderState::Add;
    line_ = TLineRow{};
    line_.INV_NO = header_.INV_NO;
    line_.PRO_QTY = 1;
    line_.EARN = 1;
    OpenLinePanel();
    return true;
}

// Resets the boxes and the product data but leaves line_ and the line state alone. Callers
// therefore set line_ before or after it as they like, but must fill the boxes afterwards.
void TDocScreenLogic::OpenLinePanel() {
    lineBoxes_ = TLineBoxes{};
    lineBoxes_.Price = QStringLiteral("0");
    lineBoxes_.Stock = QStringLiteral("1");
    lineBoxes_.Discount = QStringLiteral("0");
    *product_ = TProductPick{};
    lineKind_ = TLineKind::FreeText;
    stockOnHand_ = 0;
    oldQty_ = 0;
    productFindBy_ = TSearchBy::Code;
    linePicture_ = QImage();
    linePictureNote_.clear();
    Changed();
}

void ReadProductPick(const fw::TDataSet& q, TProductPick& p) {
    auto f = [&q](const char* c) { return q.FieldByName(c); };
    p.PRO_NO = f("PRO_NO")->AsString();
    p.PRO_NAME = f("PRO_NAME")->AsString();
    p.PRO_UNIT = f("PRO_UNIT")->AsString();
    p.PRO_PICT = f("PRO_PICT")->AsString();
    p.CUT_STOCK = f("CUT_STOCK")->AsString();
    p.WARN_TERM = f("WARN_TERM")->AsString();
    // These two columns are optional: when the query lacks one, the field keeps the value it had.
    if (fw::TField* mix = q.FindField("PRO_MIX")) p.PRO_MIX = mix->AsString();
    if (fw::TField* attrib = q.FindField("ATTRIB")) p.ATTRIB = attrib->AsString();
    p.TAX_RATE = f("TAX_RATE")->AsFloat();
    p.PRO_SPRICE = f("PRO_SPRICE")->AsFloat();
    p.PRO_BPRICE = f("PRO_BPRICE")->AsFloat();
    p.PRO_TOTAL = f("PRO_TOTAL")->AsFloat();
    const char* const scales[] = {"SCALE1", "SCALE2", "SCALE3", "SCALE4", "SCALE5"};
    // The first level's price is the product's ordinary sale price, and each further price belongs
    // to the threshold of the same index.
    const char* const prices[] = {"PRO_SPRICE", "PRO_SP2", "PRO_SP3", "PRO_SP4", "PRO_SP5"};
    for (size_t i = 0; i < 5; ++i) {
        p.Levels.Scale[i] = f(scales[i])->AsFloat();
        p.Levels.Price[i] = f(prices[i])->AsFloat();
    }
}

namespace {

// On true, q is left open on the product's row so that the caller can pass it on to
// ReadProductPick.
bool ReadProduct(TKVXDatabase& database, const std::string& code, TKVXQuery& q) {
    q.SetDatabaseName(database.DatabaseName());
    q.SetSQLText(sql::kProductRow);
    q.ParamByName("m_Pro_No")->SetAsString(code);
    q.Open();
    return !q.IsEmpty();
}

} // namespace

bool TDocScreenLogic::EditLine() {
    if (headerState_ != THeaderState::Normal || lineState_ != THeaderState::Normal) return false;
    if (!table4_->Active() || table4_->IsEmpty()) return false;
    lineState_ = lineEntryMode_ = THeaderState::Edit;
    line_ = TLineRow{};
    // The stored row is read into line_ first; OpenLinePanel does not touch it, and the boxes
    // below are filled from it.
    ReadRow(*table4_, line_);
    OpenLinePanel();
    TLineBoxes& b = lineBoxes_;
    b.Code = ui::ToQString(line_.PRO_NO);
    b.Name = ui::ToQString(line_.PRO_NAME);
    b.Unit = ui::ToQString(line_.PRO_UNIT);
    b.Qty = Num(line_.PRO_QTY);
    b.Price = Num(line_.UNIT_PRICE);
    b.Discount = Num(line_.DISCOUNT);
    b.Serial = ui::ToQString(line_.ATTRIB);
    b.Detail2 = ui::ToQString(line_.ATTRIB2);
    b.Warranty = ui::ToQString(line_.WARN_DATE);
    b.PictureName = ui::ToQString(line_.PRO_PICT);
    // A line whose code names no product (a free-text line) stays one.
    TKVXQuery q;
    // If a condition fails, the line stays FreeText, the kind OpenLinePanel has just set.
    if (!line_.PRO_NO.empty() && line_.STK_POST != kFreeTextStockPost && ReadProduct(*database_, line_.PRO_NO, q)) {
        lineKind_ = TLineKind::Product;
        // Just the product data is loaded. ShowLineProduct would put the register's current name
        // and price over those saved with the line.
        ReadProductPick(q, *product_);
        if (list_part_->Active()) list_part_->Locate("pro_no", fw::Variant(line_.PRO_NO), fw::loCaseInsensitive);
        // Kept for the stock check in AcceptLine, because the line's stored quantity is already
        // part of the stock movements.
        oldQty_ = line_.PRO_QTY;
        stockOnHand_ = product_->PRO_TOTAL + store_->StockMovementBalance(product_->PRO_NO);
        b.Stock = Num(stockOnHand_);
    } else {
        b.Stock = QStringLiteral("0");
    }
    const TLinePicture picture = LoadLinePicture(ProgramState().AppPath, b.PictureName);
    linePicture_ = picture.Image;
    linePictureNote_ = picture.Note;
    Changed();
    return true;
}

// Starts from a cleared product, so a failed lookup cannot leave the previous product's data or
// stock behind. True means the line can go on, either with a product found or, for an empty code,
// as free text.
bool TDocScreenLogic::LookupProduct() {
    if (lineState_ == THeaderState::Normal) return false;
    TLineBoxes& b = lineBoxes_;
    *product_ = TProductPick{};
    stockOnHand_ = 0;
    linePicture_ = QImage();
    linePictureNote_.clear();
    const std::string code = Cp(b.Code.trimmed());
    if (code.empty()) {
        // A line without a product: typed name, unit and price, no stock.
        lineKind_ = TLineKind::FreeText;
        b.Name.clear();
        b.Unit.clear();
        b.Serial.clear();
        b.Detail2.clear();
        b.Warranty.clear();
        b.PictureName.clear();
        b.Stock = QStringLiteral("0");
        b.Qty = QStringLiteral("1");
        b.Price = QStringLiteral("0");
        b.Discount = QStringLiteral("0");
        Changed();
        return true;
    }
    TKVXQuery q;
    bool found = false;
    if (productFindBy_ == TSearchBy::Name) {
        // The first product (in the engine's order) whose name begins with the text.
        q.SetDatabaseName(database_->DatabaseName());
        q.SetSQLText(sql::kProductByName);
        // The text becomes a prefix pattern: typing AB searches for AB%.
        q.ParamByName("m_Pro_No")->SetAsString(code + "%");
        q.Open();
        found = !q.IsEmpty();
        if (found && list_part_->Active())
            list_part_->Locate("pro_name", fw::Variant(q.FieldByName("PRO_NAME")->AsString()), fw::loCaseInsensitive);
    } else {
        found = ReadProduct(*database_, code, q);
        if (found && list_part_->Active()) list_part_->Locate("pro_no", fw::Variant(code), fw::loCaseInsensitive);
    }
    if (!found) {
        lineKind_ = TLineKind::FreeText;
        // With this setting off, AcceptLine shows the message itself, so a code refused there is
        // reported once either way.
        if (config_.ProductNotFoundMessage) ui::Dialogs().ShowMessage(text::ProductNotFound());
        Changed();
        return false;
    }
    b.Qty = QStringLiteral("1");
    ShowLineProduct(q);
    return true;
}

void TDocScreenLogic::ShowLineProduct(const TKVXQuery& q) {
    TLineBoxes& b = lineBoxes_;
    lineKind_ = TLineKind::Product;
    ReadProductPick(q, *product_);
    // A new line has taken nothing from stock yet, so its old quantity is 0.
    oldQty_ = lineEntryMode_ == THeaderState::Edit ? line_.PRO_QTY : 0;
    stockOnHand_ = product_->PRO_TOTAL + store_->StockMovementBalance(product_->PRO_NO);
    const bool sale = mode_ == 1 || mode_ == 2 || mode_ == 7 || mode_ == 8 || mode_ == 9;
    b.Name = ui::ToQString(product_->PRO_NAME);
    b.Unit = ui::ToQString(product_->PRO_UNIT);
    b.Stock = Num(stockOnHand_);
    // Modes 1, 2, 7, 8 and 9 propose the sale price, the others the purchase price.
    b.Price = Num(sale ? product_->PRO_SPRICE : product_->PRO_BPRICE);
    b.Warranty = ui::ToQString(product_->WARN_TERM);
    b.PictureName = ui::ToQString(product_->PRO_PICT);
    const TLinePicture picture = LoadLinePicture(ProgramState().AppPath, b.PictureName);
    linePicture_ = picture.Image;
    linePictureNote_ = picture.Note;
    Changed();
}

QString TDocScreenLogic::LineMixGroup() const { return ui::ToQString(product_->PRO_MIX); }

void TDocScreenLogic::SetProductFindBy(TSearchBy by) {
    productFindBy_ = by;
    Changed();
}

bool TDocScreenLogic::PickListedProduct(bool enter) {
    if (lineState_ == THeaderState::Normal || !list_part_->Active() || list_part_->IsEmpty()) return false;
    // The code box shows what the choice searches by; the product is the row's, whichever it is.
    const std::string proNo = list_part_->FieldByName("pro_no")->AsString();
    lineBoxes_.Code = ui::ToQString(
        productFindBy_ == TSearchBy::Name ? list_part_->FieldByName("pro_name")->AsString() : proNo);
    TKVXQuery q;
    // The list row supplies just the product number; the complete product is read afresh from the
    // register.
    if (!ReadProduct(*database_, proNo, q)) {
        Changed();
        return false;
    }
    // Choosing with Enter starts again at quantity 1, while another choice keeps the quantity
    // already typed.
    if (enter) lineBoxes_.Qty = QStringLiteral("1");
    ShowLineProduct(q);
    return true;
}

void TDocScreenLogic::QtyPriceLevel() {
    if (mode_ != 1 && mode_ != 2 && mode_ != 9) return;
    if (lineKind_ != TLineKind::Product || lineBoxes_.Code.trimmed().isEmpty()) return;
    double qty = 0;
    // While the quantity box is not a readable number, the price stays as it is.
    if (!fw::TryStrToFloat(Cp(lineBoxes_.Qty.trimmed()), qty)) return;
    // Below the first threshold the product's own price holds.
    lineBoxes_.Price = Num(docs::QtyPriceLevel(product_->Levels, qty).value_or(product_->PRO_SPRICE));
    Changed();
}

// Settles the product first, then checks the numbers, builds the row and has it written with the
// totals. A refusal before the write leaves line entry open with the boxes as they stand.
bool TDocScreenLogic::AcceptLine() {
    if (lineState_ == THeaderState::Normal) return false;
    TLineBoxes& b = lineBoxes_;
    const std::string code = Cp(b.Code.trimmed());
    // A code typed but never confirmed is looked up now: a line names a product only when the
    // register has it.
    const bool confirmed = lineKind_ == TLineKind::Product &&
                           (product_->PRO_NO == code || (productFindBy_ == TSearchBy::Name && product_->PRO_NAME == code));
    if (!code.empty() && !confirmed) {
        // An edited line whose stored code names no product may be saved again under that same
        // code. Any other unconfirmed code has to be in the register.
        const bool editedFreeText = lineEntryMode_ == THeaderState::Edit && lineKind_ == TLineKind::FreeText &&
                                    code == line_.PRO_NO;
        if (!editedFreeText) {
            // A copy is needed because b refers to lineBoxes_, which LookupProduct overwrites.
            const TLineBoxes typed = b;
            if (!LookupProduct()) {
                // A line is accepted only with a product the register has.
                if (!config_.ProductNotFoundMessage) ui::Dialogs().ShowMessage(text::ProductNotFound());
                return false;
            }
            // Keep what was typed over the product's defaults.
            b.Qty = typed.Qty;
            // An empty price or a plain 0, the panel's starting value, counts as not typed, so the
            // product's own price stands.
            if (!typed.Price.trimmed().isEmpty() && typed.Price.trimmed() != QLatin1String("0")) b.Price = typed.Price;
            b.Discount = typed.Discount;
        }
    }
    const std::optional<double> qty = BoxNumber(b.Qty, false);
    if (!qty) return false;
    // Stock is tested only for a product whose CUT_STOCK is not "0". The old quantity goes into
    // the test because an edited line is replaced, not added.
    if (lineKind_ == TLineKind::Product && product_->CUT_STOCK != "0" &&
        !CheckLineQtyAgainstStock(mode_, stockOnHand_, oldQty_, *qty)) {
        ui::Dialogs().ShowMessage(text::NotEnoughStock());
        return false;
    }
    // Lines without stock keeping show their own quantity as stock, which also lets them pass the
    // number check that follows.
    if (lineKind_ != TLineKind::Product || product_->CUT_STOCK == "0") b.Stock = b.Qty;
    if (!BoxNumber(b.Stock, true)) return false;
    // A negative percentage is allowed and raises the price: -10 on a gross 200 gives 220.
    const std::optional<double> discount = BoxNumber(b.Discount, true);
    if (!discount) return false;
    const std::optional<double> price = BoxNumber(b.Price, false);
    if (!price) return false;

    // Starting from line_ carries over the columns not set below, among them the document number
    // and the AUTO key that an update needs.
    TLineRow row = line_;
    if (lineKind_ == TLineKind::Product) {
        row.PRO_NO = product_->PRO_NO;
        row.PRO_NAME = product_->PRO_NAME;
        row.PRO_UNIT = product_->PRO_UNIT;
        row.TAX_RATE = product_->TAX_RATE;
        row.STK_POST = Kind().StockPost;
        row.CUT_STOCK = product_->CUT_STOCK;
        row.PRO_MIX = product_->PRO_MIX;
    } else {
        row.PRO_NO = code;
        row.PRO_NAME = Cp(b.Name);
        row.PRO_UNIT = Cp(b.Unit);
        // A free-text line has no product to take a rate from, so 7 percent is used.
        row.TAX_RATE = 7;
        // This code is how EditLine later recognises the line as free text, even if its code
        // happens to match a product.
        row.STK_POST = kFreeTextStockPost;
        row.CUT_STOCK.clear();
        row.PRO_MIX.clear();
    }
    row.PRO_PICT = Cp(b.PictureName);
    std::string warranty = Cp(b.Warranty);
    if (lineKind_ == TLineKind::FreeText) warranty = fw::Trim(warranty);
    try {
        row.WARN_DATE = TermEndDate(Today(), warranty);
    } catch (const fw::EConvertError&) {
        row.WARN_DATE = Today();
    }
    row.UNIT_PRICE = *price;
    row.DISCOUNT = *discount;
    // Stores the VAT type with the line, as its amounts are computed under that type just below.
    row.V_STATUS = settings_.TypeVat;
    row.PRO_QTY = *qty;
    row.ATTRIB = Cp(b.Serial);
    row.ATTRIB2 = Cp(b.Detail2);
    const TLineAmounts amounts =
        LineAmounts(Kind().Vat, ui::ToQString(settings_.TypeVat), *qty, *price, *discount, row.TAX_RATE);
    row.PRICE = amounts.Price.ToDouble();
    row.TAX = amounts.Tax.ToDouble();
    row.TOTAL = amounts.Total.ToDouble();

    const bool saved = SaveLine(row);
    // The hook runs after the commit, so whatever it does is no longer part of the line's
    // transaction.
    if (saved) AfterLineSaved(row);
    lineState_ = THeaderState::Normal;
    // After a successful addition the panel opens again for the next line, with a fresh line_ that
    // has no key from the last one. After an edit or a failed write, line entry ends.
    if (saved && lineEntryMode_ == THeaderState::Add) {
        lineState_ = THeaderState::Add;
        line_ = TLineRow{};
        line_.INV_NO = header_.INV_NO;
        line_.PRO_QTY = 1;
        line_.EARN = 1;
        OpenLinePanel();
    }
    Changed();
    return saved;
}

bool TDocScreenLogic::SaveLine(const TLineRow& row) {
    const bool edit = lineEntryMode_ == THeaderState::Edit;
    const bool ok = WriteLineAndTotals(
        [&] {
            TKVXQuery q;
            q.SetDatabaseName(database_->DatabaseName());
            q.SetSQLText(LineWriteSql(edit));
            BindRow(q.Params(), row);
            // The key parameter is bound for an update only, since an insert has no existing row
            // to name.
            if (edit) q.ParamByName("pauto")->SetAsInteger(row.AUTO);
            q.ExecSQL();
        },
        row.INV_NO);
    if (!ok) ui::Dialogs().ShowMessage(text::SaveLocked());
    return ok;
}

std::string TDocScreenLogic::LineWriteSql(bool edit) const {
    return edit ? sql::LineUpdate(Kind()) : sql::LineInsert(Kind());
}

// Does nothing by default; AcceptLine calls it once the line has been saved.
void TDocScreenLogic::AfterLineSaved(const TLineRow&) {}

// Does nothing by default; DeleteLine calls it inside the transaction, so an exception thrown from
// it also undoes the deletion.
void TDocScreenLogic::InsideLineDelete(const TLineRow&) {}

// The callback must write through the window's own database; on another connection its change
// would be neither seen by the totals nor undone by the rollback. Its exceptions are caught here
// and become a false result.
bool TDocScreenLogic::WriteLineAndTotals(const std::function<void()>& writeLine, const std::string& invNo) {
    TKVXDatabase& db = *database_;
    bool ok = true;
    // The new totals go into a copy, and header_ takes them over only after the commit, so a
    // rolled-back write leaves the shown totals unchanged.
    THeaderRow totalsRow = header_;
    try {
        db.StartTransaction();
        writeLine();
        // Called between the write and the totals; an exception here rolls the line back as well.
        if (OnLineWritten) OnLineWritten();
        // The lines as this transaction sees them, its own write included.
        SetTotals(totalsRow, store_->RewriteTotals(invNo, settings_.TypeVat, header_.DISCOUNT));
        db.Commit(true);
    } catch (const std::exception&) {
        RollbackQuietly(db);
        ok = false;
    }
    if (ok) header_ = totalsRow;
    // Runs after success and failure alike, so that the list shows what the database holds.
    ReopenLines();
    return ok;
}

void TDocScreenLogic::ReopenLines() {
    table4_->Close();
    table4_->SetSQLText(sql::LineRows(Kind(), "auto"));
    table4_->Prepare();
    table4_->ParamByName("m_inv_no")->SetAsString(header_.INV_NO);
    table4_->Open();
    for (const char* amount : {"UNIT_PRICE", "PRICE", "TAX", "TOTAL"})
        if (auto* f = dynamic_cast<fw::TNumericField*>(table4_->FindField(amount))) f->DisplayFormat = "###,###,##0.00";
    // Returns to the edited line after the list has been read again. With AUTO 0, as after a
    // deletion, no row is searched for.
    if (line_.AUTO != 0) table4_->Locate("AUTO", fw::Variant(static_cast<int32_t>(line_.AUTO)), {});
}

// Leaves line entry without writing; the typed boxes are simply not used.
void TDocScreenLogic::EndLines() {
    lineState_ = THeaderState::Normal;
    Changed();
}

bool TDocScreenLogic::DeleteLine() {
    if (headerState_ != THeaderState::Normal || lineState_ != THeaderState::Normal) return false;
    if (!table4_->Active() || table4_->IsEmpty()) return false;
    if (!ui::Dialogs().YesNo(text::LineDeleteAsk())) return false;
    TLineRow deleted;
    // The row is copied before the deletion, because its key and its contents are needed while the
    // transaction runs.
    ReadRow(*table4_, deleted);
    // Cleared so that ReopenLines does not look for a line edited earlier.
    line_ = TLineRow{};
    const bool ok = WriteLineAndTotals(
        [&] {
            TKVXQuery q;
            q.SetDatabaseName(database_->DatabaseName());
            q.SetSQLText(sql::LineDelete(Kind()));
            q.ParamByName("q_inv_id")->SetAsInteger(deleted.AUTO);
            q.ExecSQL();
            InsideLineDelete(deleted);
        },
        header_.INV_NO);
    // The message depends on the configuration, but the caller learns of the failure from the
    // result in either case.
    if (!ok && config_.LineDeleteFailureMessage) ui::Dialogs().ShowMessage(text::WriteCancelled());
    Changed();
    return ok;
}

// Recomputes from the stored lines without writing anything, so the header row is not changed by
// asking for the totals.
TTotals TDocScreenLogic::CurrentTotals() {
    return RecalcTotals(Kind(), store_->Lines(header_.INV_NO), settings_.TypeVat, header_.DISCOUNT);
}

} // namespace docs
