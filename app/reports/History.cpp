// The purchase and sale histories' logic. See History.h; the printed list is in
// HistoryLayout.cpp.
#include "app/reports/History.h"

#include "app/reports/ReportRunner.h"
#include "app/shell/tolvifunc.h"
#include "platform/fw/Fields.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiText.h"

namespace reports {

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The key value of the scope "all": no code or name holds it, so "<>" keeps every row.
constexpr const char* kAllKey = "1zx952";

THistoryConfig Make(THistoryKey key) {
    THistoryConfig c;
    c.Key = key;
    if (key == THistoryKey::Product) {
        c.ClassName = QStringLiteral("Trep_history_pro");
        c.DesignCaption = U("ประวัติการซื้อ - ขาย (โดยชื่อสินค้า)");
        c.PurchaseTitle = U(" ประวัติการซื้อ (โดยชื่อสินค้า)");
        c.SaleTitle = U(" ประวัติการขาย (โดยชื่อสินค้า");
        // This name serves twice: Pieces writes it into the SQL as the placeholder and Run binds
        // the value under it, so the two cannot drift apart.
        c.KeyParam = "p_pro_no";
        c.Left = 0;
        c.Top = 0;
    } else {
        c.ClassName = QStringLiteral("Trep_history_na");
        c.DesignCaption = U("ประวัติการซื้อ-ขายสินค้า (โดยชื่อลูกค้า)");
        c.PurchaseTitle = U(" ประวัติการซื้อ (โดยชื่อลูกค้า) ");
        c.SaleTitle = U(" ประวัติการขาย (โดยชื่อลูกค้า) ");
        c.KeyParam = "p_no";
        c.Left = 1;
        c.Top = 1;
    }
    return c;
}

} // namespace

// Each configuration is built once, on first use, and lives until the program ends. THistoryLogic
// stores only a reference to its configuration, so it depends on that lifetime.
const THistoryConfig& HistoryConfig(THistoryKey key) {
    static const THistoryConfig product = Make(THistoryKey::Product);
    static const THistoryConfig party = Make(THistoryKey::Party);
    return key == THistoryKey::Product ? product : party;
}

QString NoRowsMessage() { return U("ไม่พบข้อมูลที่ค้นหา..."); }

THistoryLogic::THistoryLogic(const THistoryConfig& config) : config_(config), data_("d_proc") {
    const std::string today = TodayText();
    const int month = MonthOf(today).toInt(), year = YearOf(today).toInt();
    // The range starts as the whole current month, from its first day to its last, until SetRange
    // replaces it.
    range_ = {MonthStartText(month, year), MonthEndText(month, year)};
    caption_ = config_.DesignCaption;
    searchCaption_ = config_.Key == THistoryKey::Product ? U("  ค้นหาชื่อสินค้า  ") : U("  ค้นหาชื่อลูกค้า");
    list_ = std::make_unique<TKVXQuery>();
    list_->SetName("Query_List");
    // The pick list shares data_'s database by name, so it opens no separate one.
    list_->SetDatabaseName(data_.Database().DatabaseName());
    list_->SetReadOnly(true);
    listSource_.SetName("DataSource2");
    listSource_.AutoEdit = false;
    listSource_.SetDataSet(list_.get());
    data_.SetDisplayFormats({{"TOTAL", kMoneyMaskShort}});
    rows_ = std::make_unique<report::FwDataSet>(data_.Query());
    // Despite its name, m_price yields the line's TOTAL, not its unit PRICE.
    rows_->AddCalcField(QStringLiteral("m_price"),
                        [](const report::FwDataSet::RowContext& row) { return row.Field(QStringLiteral("TOTAL")); });
    BuildLayout();
}

// An exception leaving a destructor would end the program, so a failing Close is swallowed here
// and the source is still detached from the list.
THistoryLogic::~THistoryLogic() {
    try {
        Close();
    } catch (...) {
    }
    listSource_.SetDataSet(nullptr);
}

QString THistoryLogic::NameTitle() const { return kind_ == 1 ? U("ชื่อลูกค้า") : U("ชื่อผู้ขาย"); }

QString THistoryLogic::ScopeCaption() const {
    if (config_.Key == THistoryKey::Product) return U("  สินค้า  ");
    return kind_ == 1 ? U("ลูกค้า") : U("ผู้ขาย");
}

// The kind is set back to purchases before OpenList, since it decides which table the party list
// reads. Scope, range and chosen key are kept, and the search state follows the kept scope.
void THistoryLogic::FirstActivate() {
    order_ = 0;
    pickShown_ = false;
    reportEnabled_ = false;
    searchEnabled_ = scope_ == 1;
    keyEditable_ = true;
    kind_ = 0;
    if (config_.Key == THistoryKey::Product) caption_ = config_.PurchaseTitle;
    OpenList();
    Changed();
}

// Any value but 1 counts as purchases. The kind must be stored first, because Title and OpenList
// both read it; the inner block limits the wait cursor to the query.
void THistoryLogic::SetKind(int kind) {
    kind_ = kind == 1 ? 1 : 0;
    caption_ = Title();
    if (config_.Key == THistoryKey::Party)
        searchCaption_ = kind_ == 1 ? U("  ค้นหาชื่อลูกค้า") : U("  ค้นหาชื่อผู้ขาย");
    {
        TWaitCursor wait;
        OpenList();
    }
    reportEnabled_ = true;
    Changed();
}

// Only the scope of one key lets the key box be edited and the search be used; any value but 1
// means all.
void THistoryLogic::SetScope(int scope) {
    scope_ = scope == 1 ? 1 : 0;
    keyEditable_ = scope_ == 1;
    searchEnabled_ = scope_ == 1;
    Changed();
}

void THistoryLogic::SetOrder(int order) {
    // Out-of-range values fall back to the date order: -1 and 4 both become 0.
    order_ = order < 0 || order > 3 ? 0 : order;
    reportEnabled_ = true;
    Changed();
}

// The customer and supply tables offer the same two column names, so CodeField and NameField hold
// for either kind.
void THistoryLogic::OpenList() {
    list_->Close();
    if (config_.Key == THistoryKey::Product)
        list_->SetSQLText(" select Pro_No,Pro_Name from product");
    else
        list_->SetSQLText(kind_ == 1 ? " select cust_No,cust_Name from customer " : " select cust_No,cust_Name from supply ");
    list_->Open();
}

// A closed or empty list gives an empty string, so callers can read a key without checking for a
// row first.
std::string THistoryLogic::ListField(const char* field) const {
    if (!list_->Active() || list_->IsEmpty()) return {};
    return list_->FieldByName(field)->AsString();
}

// On success the cursor stays on the first match, which is how callers then read the row through
// ListField. The prefix "AB" matches "ABC" but not "A" or "abC"; an empty prefix matches the first
// row.
bool THistoryLogic::Locate(const std::string& prefix, const char* field) {
    if (!list_->Active() || list_->IsEmpty()) return false;
    // A case-exact prefix match over the list (a short register); the current row stays when
    // nothing matches.
    const fw::TBookmark here = list_->GetBookmark();
    // Attached controls are held still during the scan and must be released on every way out,
    // including the rethrow below, or the pick list would stop following the data.
    list_->DisableControls();
    bool found = false;
    try {
        for (list_->First(); !list_->Eof(); list_->Next())
            if (list_->FieldByName(field)->AsString().compare(0, prefix.size(), prefix) == 0) {
                found = true;
                break;
            }
        if (!found) list_->GotoBookmark(here);
    } catch (...) {
        list_->EnableControls();
        throw;
    }
    list_->EnableControls();
    return found;
}

void THistoryLogic::OpenPick() {
    pickShown_ = true;
    Changed();
}

// For parties the key follows the current row at once, even when nothing matched and the row is
// the old one. For products the key waits for PickBack.
bool THistoryLogic::PickLocate(const QString& text, bool byCode) {
    const bool found = Locate(ui::ToCp874(text), byCode ? CodeField() : NameField());
    if (config_.Key == THistoryKey::Party) key_ = ListField("CUST_NAME");
    Changed();
    return found;
}

// A product is taken from the row the list stands on. A party is first looked up again by the
// box's text; without a match the current row is taken, and an empty text takes the first row.
void THistoryLogic::PickBack(const QString& pickText) {
    pickShown_ = false;
    keyEditable_ = true;
    if (config_.Key == THistoryKey::Product) {
        key_ = ListField("PRO_NO");
        keyText_ = ui::ToQString(ListField("PRO_NAME"));
    } else {
        Locate(ui::ToCp874(pickText), "CUST_NAME");
        key_ = ListField("CUST_NAME");
        keyText_ = ui::ToQString(key_);
    }
    Changed();
}

// The typed text is only a prefix: typing "Pa" with "Paper" as the first match puts "Paper" in the
// box and that row's code or name in the key. Without a match the current row is used. Run reports
// the change, so no separate Changed is needed.
void THistoryLogic::KeyEnter(const QString& text) {
    const bool product = config_.Key == THistoryKey::Product;
    Locate(ui::ToCp874(text), NameField());
    keyText_ = ui::ToQString(ListField(NameField()));
    key_ = ListField(product ? "PRO_NO" : "CUST_NAME");
    Run();
}

// Builds one statement in pieces: sales read invoice and invoice1, purchases order0 and order1.
// Only fixed names are joined into the text; range, key and type digits stay placeholders that Run
// must bind under the same names.
std::vector<std::string> THistoryLogic::Pieces() const {
    const bool sales = kind_ == 1;
    const std::string h = sales ? "invoice" : "order0", l = sales ? "invoice1" : "order1";
    std::vector<std::string> p;
    if (config_.Key == THistoryKey::Product) {
        p = {" select product.pro_no,product.pro_name," + l + ".pro_qty, " + l + ".price," + l + ".total, ",
             " " + l + ".inv_no," + l + ".tax_rate," + h + ".inv_no, " + h + ".inv_date, " + h + ".cust_disc, ",
             " " + h + ".cust_name, "};
    } else {
        p = {"select product.pro_no,product.pro_name," + l + ".pro_qty, " + l + ".price, " + l + ".total, ",
             l + ".inv_no," + l + ".tax_rate," + h + ".inv_no, " + h + ".inv_date, " + h + ".cust_name , " + h +
                 ".cust_no ," + h + ".cust_disc, "};
    }
    // Dates are stored as text with the day first, so the parts are turned round: "05/03/2024"
    // becomes "20240305". In that form plain text comparison is chronological, which both the
    // range test and the date order need; the bounds from range_ must have the same form.
    p.insert(p.end(),
             {" substring(" + h + ".inv_date from 7 for 4)+substring(" + h + ".inv_date from 4 for 2)+ ",
              " substring(" + h + ".inv_date from 1 for 2) as FInv_Date ",
              " from product," + l + "," + h + " where product.pro_no=" + l + ".pro_no ",
              " and " + l + ".inv_no = " + h + ".inv_no ", " and substring(" + h + ".Inv_date from 7 for 4)+ ",
              " substring(" + h + ".Inv_date from 4 for 2)+ ", " substring(" + h + ".Inv_date from 1 for 2) ",
              " between :mbegin and :mend ", std::string(" and ") + l + ".stk_post = " + (sales ? "1.00 " : "2.00 "),
              " and (substring(" + h + ".inv_no from 5 for 1) = :mType1 ",
              " or substring(" + h + ".inv_no from 5 for 1) = :mType2) "});
    // Both scopes use the same condition and parameter; only the operator differs. With "<>" Run
    // binds kAllKey, so the test lets the rows through.
    const std::string op = scope_ == 1 ? " =:" : " <>:";
    if (config_.Key == THistoryKey::Product)
        p.push_back(" and product.pro_no" + op + config_.KeyParam + " ");
    else
        p.push_back(" and " + h + ".cust_name" + op + config_.KeyParam + " ");
    // FInv_Date is the turned-round date, so case 0 sorts by time rather than by day of month.
    // SetOrder keeps order_ within 0 to 3, which leaves only 3, the price, for the default.
    switch (order_) {
    case 0: p.push_back(" order by FInv_Date "); break;
    case 1: p.push_back(" order by " + h + ".inv_No "); break;
    case 2: p.push_back(" order by Pro_Qty "); break;
    default: p.push_back(" order by Price "); break;
    }
    return p;
}

// Changed is called before the query so the window can show the progress caption while the query
// runs, and again at the end with the sums and the plain title.
void THistoryLogic::Run() {
    caption_ = config_.Key == THistoryKey::Product ? Title() + QStringLiteral("  ") + U(" ...กำลังประมวลผล...")
                                                   : Title() + U("...กำลังประมวลผล...");
    running_ = true;
    Changed();
    {
        TWaitCursor wait;
        const bool sales = kind_ == 1;
        // The names here must match the placeholders in Pieces. For purchases of one party, mType1
        // is "3", mType2 is "4" and the key parameter holds key_.
        data_.Run(Pieces(), {{"mbegin", range_.FromKey()},
                             {"mend", range_.ToKey()},
                             {"mType1", sales ? "1" : "3"},
                             {"mType2", sales ? "2" : "4"},
                             {config_.KeyParam, scope_ == 1 ? key_ : std::string(kAllKey)}});
        // Cleared before the message, so the run no longer counts as running while the user reads
        // it.
        running_ = false;
        if (data_.Empty()) ui::Dialogs().ShowMessage(NoRowsMessage());
    }
    // The sums start from zero on each run, so a repeated run does not add to the last one and a
    // run without rows shows zero.
    qty_.Clear();
    value_.Clear();
    // The fields are looked up once after the query has run, then read for whichever row
    // ForEachRow stands on.
    fw::TField* qty = data_.Query().FieldByName("PRO_QTY");
    fw::TField* total = data_.Query().FieldByName("TOTAL");
    data_.ForEachRow([&](fw::TDataSet&) {
        qty_.Add(qty->AsFloat());
        value_.Add(total->AsFloat());
    });
    caption_ = Title();
    reportEnabled_ = true;
    Changed();
}

// The destructor calls this as well, so it may run a second time after the queries are already
// closed.
void THistoryLogic::Close() {
    list_->Close();
    data_.Close();
}

} // namespace reports
