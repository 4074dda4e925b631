// The document model on a fresh demonstration folder: the kinds by mode, numbering (first number,
// the series' end, a last number that is not numeric, a number another workstation stored first),
// the billing key and money status, and stock on hand.
#include "DocFixture.h"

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
    const std::string p = "8850001000017";  // PRO_TOTAL 40 in the demonstration folder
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
