// The document model on a fresh demonstration folder: the kinds by mode, numbering (first number,
// the series' end, a last number that is not numeric, a number another workstation stored first),
// the billing key and money status, and stock on hand.
#include "DocFixture.h"

#include "app/documents/DocLines.h"
#include "app/documents/DocNumbering.h"
#include "app/documents/DocServices.h"
#include "app/documents/DocTexts.h"
#include "app/shell/tolvifunc.h"

#include <optional>

namespace {

using namespace doctest;
using docs::TNumberStatus;

class DocModel : public DocFixture {};

TEST_F(DocModel, KindsByMode) {
    struct Row {
        int mode;
        const char* header;
        const char* lines;
        bool supplier;
        std::string head;
        double stockPost, taxRate;
    };
    docs::TDocSettings s;
    s.Prefix1 = "AA01";
    s.Prefix2 = "BB02";
    s.Prefix3 = "CC03";
    s.Prefix4 = "DD04";
    s.Prefix9 = "EE09";
    const Row rows[] = {
        {0, "invoice", "invoice1", false, "BB022", 8, 7},    {1, "invoice", "invoice1", false, "AA011", 1, 0},
        {2, "invoice", "invoice1", false, "BB022", 1, 7},    {3, "order0", "order1", true, "CC033", 2, 0},
        {4, "order0", "order1", true, "DD044", 2, 7},        {5, "Tmpord", "Tmpord1", true, "TORD5", 3, 0},
        {6, "Tmpord", "Tmpord1", true, "TORD6", 3, 7},       {7, "Quotation", "Quotation1", false, "TQUO7", 4, 0},
        {8, "Quotation", "Quotation1", false, "TQUO8", 4, 7}, {9, "invoice", "invoice1", false, "EE099", 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        const docs::TDocKind& k = docs::DocKind(r.mode);
        EXPECT_STREQ(k.Tables->StoredName, r.header);
        EXPECT_STREQ(k.Tables->StoredLines, r.lines);
        EXPECT_EQ(k.PartyIsSupplier, r.supplier);
        EXPECT_EQ(docs::DocHead(k, s), r.head);
        EXPECT_EQ(k.StockPost, r.stockPost);
        EXPECT_EQ(k.HeaderTaxRate, r.taxRate);
    }
    EXPECT_THROW(docs::DocKind(10), std::out_of_range);
    // A new header: its mode's digit and tax rate, the branch code, and nothing of another document.
    for (int mode : {1, 4}) {
        const docs::THeaderRow h = docs::NewHeaderRow(mode, "TEMP4711", "15/01/2553", "001");
        EXPECT_EQ(h.INV_NO, "TEMP4711");
        EXPECT_EQ(h.INV_TYPE, std::to_string(mode));
        EXPECT_EQ(h.TAX_RATE, mode == 4 ? 7 : 0);
        EXPECT_EQ(h.OF_NO, "001");
        EXPECT_EQ(h.FG_OK, 0);
        EXPECT_TRUE(h.RET_NO.empty() && h.GET_MONEY.empty() && h.MONEY_OK.empty() && h.ID_CODE1.empty());
        EXPECT_EQ(h.FG_MONEY, 0);
    }
}

// Every statement of every kind prepares against the folder's tables.
TEST_F(DocModel, StatementsPrepareOnEveryKind) {
    Checker();
    for (int mode = 0; mode <= 9; ++mode) {
        const docs::TDocKind& k = docs::DocKind(mode);
        for (const std::string& text :
             {docs::sql::BrowseList(k), docs::sql::NumberList(k), docs::sql::HeaderRow(k), docs::sql::LineRows(k, "auto"),
              docs::sql::LineCount(k), docs::sql::HeaderInsert(k), docs::sql::HeaderUpdate(k), docs::sql::HeaderDelete(k),
              docs::sql::HeaderTotals(k), docs::sql::LineInsert(k), docs::sql::LineUpdate(k), docs::sql::LineDelete(k),
              docs::sql::PartyRow(k), docs::sql::PartyList(k)}) {
            SCOPED_TRACE(text);
            TKVXQuery q;
            q.SetDatabaseName("checker");
            q.SetSQLText(text);
            EXPECT_NO_THROW(q.Prepare());
        }
    }
}

// The next number of a series, as the header save asks for it (through the dialogs).
TEST_F(DocModel, NumberingTable) {
    struct Case {
        const char* what;
        std::vector<std::string> stored;           // numbers of the purchase-order series already stored
        std::vector<std::optional<QString>> typed;  // first-number answers; empty: Cancel
        TNumberStatus status;
        const char* number;
        QStringList messages;
    };
    const QString notNumeric = docs::text::FirstNumberNotNumeric();
    const QString notSix = docs::text::FirstNumberNotSixDigits();
    const QString failed = docs::text::NumberFailed();
    const std::vector<Case> cases = {
        {"first number, default", {}, {QStringLiteral("000001")}, TNumberStatus::Allocated, "TORD6000001", {}},
        {"first number typed", {}, {QStringLiteral("001007")}, TNumberStatus::Allocated, "TORD6001007", {}},
        {"too short: asked again", {}, {QStringLiteral("12"), QStringLiteral("000012")}, TNumberStatus::Allocated,
         "TORD6000012", {notSix}},
        {"not a number: asked again", {}, {QStringLiteral("12a"), QStringLiteral("100000")},
         TNumberStatus::Allocated, "TORD6100000", {notNumeric, notSix}},
        {"signed six characters refused", {}, {QStringLiteral("-12345"), std::nullopt}, TNumberStatus::Cancelled, "",
         {notNumeric}},
        {"cancel aborts", {}, {std::nullopt}, TNumberStatus::Cancelled, "", {}},
        {"after 000099", {"TORD6000012", "TORD6000099"}, {}, TNumberStatus::Allocated, "TORD6000100", {}},
        {"after 999998", {"TORD6999998"}, {}, TNumberStatus::Allocated, "TORD6999999", {}},
        {"series full after 999999", {"TORD6999999"}, {}, TNumberStatus::Failed, "", {failed}},
        {"last number not numeric", {"TORD6000005", "TORD60000A1"}, {}, TNumberStatus::Failed, "", {failed}},
        {"other heads do not count", {"TORD5000777", "TQUO6000900"}, {QStringLiteral("000001")},
         TNumberStatus::Allocated, "TORD6000001", {}},
    };
    Checker();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* table : {"Tmpord", "Quotation"}) {
            TKVXQuery del;
            del.SetDatabaseName("checker");
            del.SetSQLText(std::string("delete from ") + table);
            del.ExecSQL();
        }
        for (const std::string& n : c.stored) AddHeader(n.rfind("TQUO", 0) == 0 ? 8 : 6, n);
        dialogs.Clear();
        for (const auto& t : c.typed) {
            if (t)
                dialogs.AnswerText(*t);
            else
                dialogs.Answer(ui::TDlgAnswer::Cancel);
        }
        docs::TDocStore store = Store(6);
        const docs::TNextNumber n = docs::NextDocNo(store, "TORD6");
        EXPECT_EQ(n.Status, c.status);
        EXPECT_EQ(n.Number, c.number);
        QStringList shown;
        for (const ui::TDlgRecord& r : dialogs.Records())
            if (!r.input) shown << r.text;
        EXPECT_EQ(shown, c.messages);
        EXPECT_EQ(dialogs.Pending(), 0u);
        for (const ui::TDlgRecord& r : dialogs.Records())
            if (r.input) {
                EXPECT_EQ(r.caption, U("กำหนดเลขที่ใบสำคัญครั้งแรก"));
                EXPECT_EQ(r.text, U("เลขจำนวน 6 หลัก เช่น 001007 ค่าโดยปริยาย 000001"));
                EXPECT_EQ(r.value, QStringLiteral("000001"));
            }
    }
}

// The header tables refuse a second header with a number already stored.
TEST_F(DocModel, HeaderNumbersAreUnique) {
    // The demonstration folder holds the first three; the purchase order is stored here.
    AddHeader(6, "TORD6000001");
    const std::pair<int, const char*> stored[] = {{2, "IV012000001"}, {4, "PO014000001"}, {6, "TORD6000001"},
                                                  {8, "TQUO8000001"}};
    for (const auto& [mode, number] : stored) {
        SCOPED_TRACE(number);
        try {
            AddHeader(mode, number);
            ADD_FAILURE() << "a second header " << number << " was stored";
        } catch (const std::exception& e) {
            EXPECT_TRUE(docs::IsDuplicateKey(e)) << e.what();
        }
    }
}

// Another workstation stores the first number while this one is still asking for it: the save
// takes the next number instead of failing or storing the number twice.
TEST_F(DocModel, SaveTakesTheNextNumberWhenAnotherStoredItFirst) {
    TKVXDatabase mine;
    mine.SetDatabaseName("mine");
    mine.SetDatabaseFileName(DatabaseFile());
    mine.MultiUser = true;
    mine.MaxConnections = 100;
    docs::TDocStore store(mine, docs::DocKind(6));
    docs::THeaderRow row;
    row.INV_TYPE = "6";
    row.CUST_NO = "00002";
    row.DUE_DATE = "15/03/2553";
    int asked = 0;
    const docs::TNumberStatus status = store.SaveNewHeader(row, "TORD6", [&]() -> std::optional<std::string> {
        ++asked;
        AddHeader(6, "TORD6000001");  // the other workstation
        return "000001";
    });
    EXPECT_EQ(status, TNumberStatus::Allocated);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(row.INV_NO, "TORD6000002");
    EXPECT_EQ(row.P_BILL, "05303600002");
    auto numbers = Numbers("Tmpord");
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<std::string>{"TORD6000001", "TORD6000002"}));
    mine.Close();
}

// A save the engine refuses for another reason shows the lock message and writes nothing; the
// user can save again.
TEST_F(DocModel, RefusedSaveShowsTheLockMessage) {
    TKVXDatabase mine;
    mine.SetDatabaseName("mine");
    mine.SetDatabaseFileName(DatabaseFile());
    mine.MultiUser = true;
    mine.MaxConnections = 100;
    docs::TDocStore store(mine, docs::DocKind(2));
    docs::THeaderRow row;
    row.INV_TYPE = "2";
    row.CUST_NO = "00001";
    // Wider than INV_NO's eleven characters once numbered: the engine refuses the insert.
    const std::string head = "IV01234567892";
    dialogs.AnswerText(QStringLiteral("000001"));
    EXPECT_FALSE(docs::SaveNewHeader(store, row, head));
    EXPECT_EQ(dialogs.Texts().back(), docs::text::SaveLocked());
    EXPECT_EQ(Numbers("invoice").size(), 3u);
    mine.Close();
}

TEST_F(DocModel, BillingKeyAndMoneyStatus) {
    // A VAT sale due on 15 March 2553 for party 00042.
    EXPECT_EQ(docs::BillingKey("15/03/2553", "IV012000001", "00042"), "05303200042");
    // A cash sale dated 31 January 2553: due the same day.
    const std::string due = CreditDueDate("31/01/2553", T("สด"));
    EXPECT_EQ(due, "31/01/2553");
    EXPECT_EQ(docs::BillingKey(due, "IV011000007", "C0001"), "05301" "1" "C0001");
    EXPECT_EQ(docs::MoneyStatus(T("สด")), 1);
    EXPECT_EQ(docs::MoneyStatus(T("30 ว.")), 0);
    EXPECT_EQ(docs::MoneyStatus(""), 0);
}

// 3 opening + 10 purchased − (−2) credited − 5 sold = 10; orders, quotations and other products
// do not count.
TEST_F(DocModel, StockOnHand) {
    const std::string p = "8850001000019";  // PRO_TOTAL 40 in the demonstration folder
    // The demonstration documents: 20 bought, 10 sold.
    EXPECT_DOUBLE_EQ(Store(2).StockMovementBalance(p), 10.0);
    const std::string fresh = "P-STOCK";
    AddLine(4, "PO014000009", fresh, 10, 2);
    AddLine(0, "IV012000009", fresh, -2, 8);
    AddLine(2, "IV012000009", fresh, 3, 1);
    AddLine(9, "CN019000001", fresh, 2, 1);   // consigned: counts as sold
    AddLine(6, "TORD6000001", fresh, 50, 3);  // purchase order
    AddLine(8, "TQUO8000001", fresh, 70, 4);  // quotation
    AddLine(2, "IV012000009", "P-STOCK2", 9, 1);
    const double openingQty = 3;
    EXPECT_DOUBLE_EQ(openingQty + Store(2).StockMovementBalance(fresh), 10.0);
    EXPECT_DOUBLE_EQ(Store(2).StockMovementBalance("NO-SUCH"), 0.0);
}

} // namespace

namespace {

using namespace doctest;

class DocLineRules : public DocFixture {};

TEST(DocLines, QtyPriceLevels) {
    docs::TPriceLevels p;
    p.Scale = {0, 10, 50, 100, 500};
    p.Price = {100, 95, 90, 85, 80};
    const std::pair<double, double> cases[] = {{9, 100}, {10, 95}, {49, 95}, {50, 90}, {99.9, 90}, {100, 85}, {500, 80}};
    for (const auto& [qty, price] : cases) EXPECT_EQ(docs::QtyPriceLevel(p, qty), price) << qty;
    p.Scale = {1, 10, 20, 50, 100};
    EXPECT_FALSE(docs::QtyPriceLevel(p, 0.5).has_value());
}

TEST(DocLines, StockTest) {
    struct Case {
        int mode;
        double stock, oldQty, newQty;
        bool allowed;
    };
    const Case cases[] = {
        {1, 3, 0, 5, false}, {2, 3, 0, 3, true},  {2, 3, 5, 8, true},  {2, 3, 5, 9, false},
        {3, 1, 10, 2, false}, {4, 9, 10, 2, true}, {3, 0, 0, 50, true}, {6, -5, 0, 100, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(docs::CheckLineQtyAgainstStock(c.mode, c.stock, c.oldQty, c.newQty), c.allowed)
            << c.mode << ": " << c.stock << " + " << c.oldQty << " -> " << c.newQty;
}

docs::TLineRow Line(double qty, double price, double discount, double rate) {
    docs::TLineRow l;
    l.PRO_QTY = qty;
    l.UNIT_PRICE = price;
    l.DISCOUNT = discount;
    l.TAX_RATE = rate;
    return l;
}

TEST(DocLines, Totals) {
    struct Case {
        const char* what;
        int mode;
        const char* typeVat;
        std::vector<docs::TLineRow> lines;
        double billDiscount;
        struct {
            double Subtotal, Discount, Vat, Grand;
        } expected;
    };
    const double included = 100 - 100 / 1.07;
    const Case cases[] = {
        {"flat-rate sale with a bill discount", 1, "0", {Line(3, 100, 0, 0), Line(1, 50, 10, 0)}, 20, {345, 20, 0, 325}},
        {"VAT added", 2, "0", {Line(1, 100, 0, 7), Line(1, 50, 0, 0)}, 20, {150, 0, 7, 157}},
        {"VAT included", 2, "1", {Line(1, 100, 0, 7), Line(1, 50, 0, 0)}, 0, {150 - included, 0, included, 150}},
        {"no lines, bill discount", 3, "0", {}, 20, {0, 20, 0, -20}},
        {"negative line discount ignored", 5, "0", {Line(1, 100, -10, 7)}, 0, {100, 0, 0, 100}},
        {"VAT purchase order", 6, "0", {Line(2, 107, 0, 7)}, 5, {214, 0, 14.98, 228.98}},
        {"consignment slip takes the bill discount", 9, "0", {Line(2, 95, 0, 7)}, 20, {190, 20, 0, 170}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const docs::TTotals t = docs::RecalcTotals(docs::DocKind(c.mode), c.lines, c.typeVat, c.billDiscount);
        EXPECT_EQ(t.Subtotal, fw::Currency::FromDouble(c.expected.Subtotal));
        EXPECT_EQ(t.Discount, fw::Currency::FromDouble(c.expected.Discount));
        EXPECT_EQ(t.Vat, fw::Currency::FromDouble(c.expected.Vat));
        EXPECT_EQ(t.Grand, fw::Currency::FromDouble(c.expected.Grand));
    }
}

TEST_F(DocLineRules, QuantitiesInADocument) {
    Checker();
    for (double q : {1.5, 2.5, 3.0}) AddLine(2, "IV012000077", "P-MIX", q, 1);
    AddLine(2, "IV012000077", "P-OTHER", 4.5, 1);
    AddLine(2, "IV012000078", "P-MIX", 10, 1);
    TKVXQuery mix;
    mix.SetDatabaseName("checker");
    mix.SetSQLText("update invoice1 set pro_mix = 'A1' where inv_no = 'IV012000077'");
    mix.ExecSQL();
    docs::TDocStore store = Store(2);
    EXPECT_EQ(store.ProductQtyInDoc("IV012000077", "P-MIX"), 7.0);  // 2 + 2 + 3
    EXPECT_EQ(store.MixGroupQtyInDoc("IV012000077", "A1"), 11.5);
    const std::vector<docs::TLineRow> lines = store.Lines("IV012000077");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].PRO_QTY, 1.5);
    EXPECT_EQ(lines[3].PRO_NO, "P-OTHER");
    EXPECT_EQ(lines[3].PRO_MIX, "A1");
    EXPECT_LT(lines[0].AUTO, lines[1].AUTO);
}

} // namespace
