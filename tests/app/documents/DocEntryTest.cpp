// Document entry on the general document screen, opened from the main window offscreen on a fresh
// demonstration folder: header save, party pick, lines at level prices, the stock test, the line
// with its header totals in one transaction, delete, and refused input. Stored rows are read
// through a second connection.
#include "DocFixture.h"

#include "app/documents/Cmobile.h"
#include "app/documents/DocLines.h"
#include "app/documents/DocTexts.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QTest>
#include "platform/ui/Controls.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/PageControl.h"

#include "engine/storage/base/KVXRuntime.h"
#include "platform/os/FormatFloat.h"

#include <cmath>
#include <tuple>
#include <stdexcept>

namespace {

using namespace doctest;
using docs::THeaderState;

class DocEntry : public DocFixture {
protected:
    void SetUp() override {
        // Products with five price levels: 100/95/90/85/80 from 1/10/50/100/500 units (VAT 7 %),
        // a zero-rated one at 50, and one whose first level starts at 5 units.
        AddProduct("T100", "สินค้าทดสอบ", 1, {100, 95, 90, 85, 80}, 7, 20);
        AddProduct("T050", "สินค้าภาษี 0", 1, {50, 50, 50, 50, 50}, 0, 1000);
        AddProduct("T005", "ขั้นต่ำ 5", 5, {30, 28, 27, 26, 25}, 7, 1000);
    }

    void AddProduct(const char* no, const char* name, double firstScale, std::array<double, 5> prices, double rate,
                    double stock) {
        auto t = CheckTable("product");
        t->Append();
        t->FieldByName("PRO_NO")->SetAsString(no);
        t->FieldByName("PRO_NAME")->SetAsString(T(name));
        t->FieldByName("PRO_UNIT")->SetAsString(T("ชิ้น"));
        const double scales[] = {firstScale, 10, 50, 100, 500};
        const char* const scaleNames[] = {"SCALE1", "SCALE2", "SCALE3", "SCALE4", "SCALE5"};
        const char* const priceNames[] = {"PRO_SPRICE", "PRO_SP2", "PRO_SP3", "PRO_SP4", "PRO_SP5"};
        for (size_t i = 0; i < 5; ++i) {
            t->FieldByName(scaleNames[i])->SetAsFloat(scales[i]);
            t->FieldByName(priceNames[i])->SetAsFloat(prices[i]);
        }
        t->FieldByName("PRO_BPRICE")->SetAsFloat(prices[0] / 2);
        t->FieldByName("TAX_RATE")->SetAsFloat(rate);
        t->FieldByName("PRO_TOTAL")->SetAsFloat(stock);
        t->FieldByName("CUT_STOCK")->SetAsString("1");
        t->FieldByName("WARN_TERM")->SetAsString("");
        t->Post();
    }

    void SetTypeVat(const char* value) {
        auto t = CheckTable("veltasys");
        t->First();
        t->Edit();
        t->FieldByName("TYPE_VAT")->SetAsString(value);
        t->Post();
    }

    docs::TDocScreenLogic& Open(int mode) {
        if (!main) Start();
        state.UserLevel = 1;
        main->OpenDocScreen(TDocScreen::Tmobile, mode);
        Tmobile* form = Newest<Tmobile>();
        if (!form) throw std::runtime_error("no document screen");
        return form->Logic();
    }

    // A new header for party 00001 by code, salesperson "สมชาย ใจดี", term "30 ว.", saved.
    bool SaveNewHeader(docs::TDocScreenLogic& l, const char* discount = "0") {
        l.NewHeader();
        l.HeaderBoxes().PartyCode = QStringLiteral("00001");
        if (l.PartyByCode() != docs::TPartyLookup::Found) return false;
        l.HeaderBoxes().Salesperson = U("สมชาย ใจดี");
        l.PickSalesperson();
        l.HeaderBoxes().Term = U("30 ว.");
        l.HeaderBoxes().Discount = QString::fromLatin1(discount);
        return l.SaveHeader();
    }

    // Adds a product line: code, Enter, quantity (its level price), optional discount, OK.
    bool AddLine(docs::TDocScreenLogic& l, const char* code, const char* qty, const char* discount = "0") {
        if (l.LineState() == THeaderState::Normal && !l.AddLine()) return false;
        l.LineBoxes().Code = QString::fromLatin1(code);
        if (!l.LookupProduct()) return false;
        l.LineBoxes().Qty = QString::fromLatin1(qty);
        l.QtyPriceLevel();
        l.LineBoxes().Discount = QString::fromLatin1(discount);
        return l.AcceptLine();
    }

    struct Stored {
        double total, discount, tax, sum;
    };
    Stored StoredTotals(const char* table, const std::string& invNo) {
        docs::THeaderRow row;
        docs::TDocStore store(Checker(), docs::DocKind(std::string(table) == "invoice" ? 1 : 3));
        EXPECT_TRUE(store.LoadHeader(invNo, row)) << invNo;
        return {row.TOTAL, row.DISCOUNT, row.TAX, row.SUM_TOTAL};
    }
    std::vector<docs::TLineRow> StoredLines(int mode, const std::string& invNo) { return Store(mode).Lines(invNo); }
};

// A whole sale: header with the party picked by code, three lines at level prices, and the totals
// stored with the header, for a flat-rate sale with a bill discount and a VAT sale with prices
// exclusive and inclusive of VAT.
TEST_F(DocEntry, WholeSaleStoresItsTotals) {
    struct Case {
        int mode;
        const char* typeVat;
        const char* billDiscount;
        Stored expected;
    };
    // Lines: 3 x T100 (level 100), 1 x T050 at 10 % off (45), 10 x T100 (level 95).
    // Flat rate: 300 + 45 + 950 = 1295, less 20. VAT on T100 only: 1250 x 7 % = 87.5, or the VAT
    // included in 1250: 1250 - 1250 / 1.07.
    const double included = 1250 - 1250 / 1.07;
    const Case cases[] = {
        {1, "0", "20", {1295, 20, 0, 1275}},
        {2, "0", "0", {1295, 0, 87.5, 1382.5}},
        {2, "1", "0", {1295 - included, 0, included, 1295}},
    };
    {
        // Stock enough for the three sales.
        TKVXQuery q;
        q.SetDatabaseName("checker");
        q.SetSQLText("update product set pro_total = 1000 where pro_no = 'T100'");
        q.ExecSQL();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " TYPE_VAT " + c.typeVat);
        SetTypeVat(c.typeVat);
        docs::TDocScreenLogic& l = Open(c.mode);
        ASSERT_TRUE(SaveNewHeader(l, c.billDiscount)) << dialogs.Texts().join('|').toStdString();
        const std::string invNo = l.Header().INV_NO;
        EXPECT_EQ(invNo.size(), 11u);
        EXPECT_EQ(l.HeaderState(), THeaderState::Normal);
        EXPECT_TRUE(AddLine(l, "T100", "3"));
        EXPECT_TRUE(AddLine(l, "T050", "1", "10"));
        EXPECT_TRUE(AddLine(l, "T100", "10"));
        l.EndLines();
        const auto lines = StoredLines(c.mode, invNo);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_DOUBLE_EQ(lines[0].UNIT_PRICE, 100);
        EXPECT_DOUBLE_EQ(lines[1].PRICE, 45);
        EXPECT_DOUBLE_EQ(lines[2].UNIT_PRICE, 95);
        EXPECT_DOUBLE_EQ(lines[0].STK_POST, 1);
        const Stored s = StoredTotals("invoice", invNo);
        // Four decimals: the currency type's precision.
        EXPECT_NEAR(s.total, c.expected.total, 0.00005);
        EXPECT_NEAR(s.discount, c.expected.discount, 0.00005);
        EXPECT_NEAR(s.tax, c.expected.tax, 0.00005);
        EXPECT_NEAR(s.sum, c.expected.sum, 0.00005);
        // Exactly what the stored lines give.
        const docs::TTotals t = docs::RecalcTotals(docs::DocKind(c.mode), lines, c.typeVat, c.expected.discount);
        EXPECT_EQ(fw::Currency::FromDouble(s.sum), t.Grand);
        // The screen shows what is stored.
        EXPECT_DOUBLE_EQ(l.Header().SUM_TOTAL, s.sum);
        Newest<Tmobile>()->Close();
        FreeClosed();
    }
    EXPECT_TRUE(dialogs.OfKind(ui::TDlgKind::Message).empty()) << dialogs.Texts().join('|').toStdString();
}

// A line's amounts: 2 x 107 at rate 7 in a VAT sale, VAT added (214 / 14.98 / 228.98) or included
// (214 / 14 / 214).
TEST_F(DocEntry, LineAmountsByTypeVat) {
    for (auto [typeVat, tax, total] : {std::tuple{"0", 14.98, 228.98}, std::tuple{"1", 14.0, 214.0}}) {
        SCOPED_TRACE(typeVat);
        SetTypeVat(typeVat);
        docs::TDocScreenLogic& l = Open(2);
        ASSERT_TRUE(SaveNewHeader(l));
        ASSERT_TRUE(l.AddLine());
        l.LineBoxes().Code = QStringLiteral("T100");
        ASSERT_TRUE(l.LookupProduct());
        l.LineBoxes().Qty = QStringLiteral("2");
        l.LineBoxes().Price = QStringLiteral("107");
        ASSERT_TRUE(l.AcceptLine());
        const auto lines = StoredLines(2, l.Header().INV_NO);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_DOUBLE_EQ(lines[0].PRICE, 214);
        EXPECT_DOUBLE_EQ(lines[0].TAX, tax);
        EXPECT_DOUBLE_EQ(lines[0].TOTAL, total);
        EXPECT_EQ(lines[0].V_STATUS, typeVat);
        Newest<Tmobile>()->Close();
        FreeClosed();
    }
}

// A line save that fails after the line was written leaves the lines and the header's totals as
// they were, shows the lock message and leaves no transaction open; the next save goes through.
TEST_F(DocEntry, FailedLineSaveChangesNothing) {
    docs::TDocScreenLogic& l = Open(1);
    ASSERT_TRUE(SaveNewHeader(l, "5"));
    const std::string invNo = l.Header().INV_NO;
    ASSERT_TRUE(AddLine(l, "T050", "2"));
    l.EndLines();
    const Stored before = StoredTotals("invoice", invNo);
    EXPECT_DOUBLE_EQ(before.sum, 95);
    dialogs.Clear();

    for (bool editing : {false, true}) {
        SCOPED_TRACE(editing ? "edit" : "add");
        l.OnLineWritten = [] { throw std::runtime_error("injected engine failure"); };
        if (editing) {
            ASSERT_TRUE(l.EditLine());
            l.LineBoxes().Qty = QStringLiteral("7");
            EXPECT_FALSE(l.AcceptLine());
        } else {
            EXPECT_FALSE(AddLine(l, "T100", "4"));
        }
        l.EndLines();
        EXPECT_EQ(dialogs.Texts(), QStringList{docs::text::SaveLocked()});
        dialogs.Clear();
        EXPECT_FALSE(l.Database().InTransaction());
        const auto lines = StoredLines(1, invNo);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_DOUBLE_EQ(lines[0].PRO_QTY, 2);
        const Stored after = StoredTotals("invoice", invNo);
        EXPECT_DOUBLE_EQ(after.total, before.total);
        EXPECT_DOUBLE_EQ(after.sum, before.sum);
        // The screen shows the stored lines.
        EXPECT_EQ(l.Lines().RecordCount(), 1);
    }
    l.OnLineWritten = nullptr;
    ASSERT_TRUE(AddLine(l, "T100", "4"));
    l.EndLines();
    EXPECT_DOUBLE_EQ(StoredTotals("invoice", invNo).sum, 100 + 400 - 5);
}

// While another connection holds the document's header in its transaction, a line save waits,
// gives up with the lock message and writes nothing; once the other lets go, the save goes through.
TEST_F(DocEntry, LineSaveWhileAnotherHoldsTheLock) {
    docs::TDocScreenLogic& l = Open(1);
    ASSERT_TRUE(SaveNewHeader(l));
    const std::string invNo = l.Header().INV_NO;
    ASSERT_TRUE(AddLine(l, "T050", "2"));
    dialogs.Clear();
    TKVXDatabase& other = Checker();
    other.StartTransaction();
    {
        TKVXQuery q;
        q.SetDatabaseName("checker");
        q.SetSQLText("update invoice set ref_order = 'held' where inv_no = :n");
        q.ParamByName("n")->SetAsString(invNo);
        q.ExecSQL();
    }
    // A refused lock gives up after a few tries instead of the workstation's long wait.
    TKVXRuntime& runtime = TKVXRuntime::Current();
    const auto saved = std::tuple{runtime.LockRetryTries, runtime.LockRetrySleepMs, runtime.TableLockMaxTries};
    runtime.LockRetryTries = 3;
    runtime.LockRetrySleepMs = 1;
    runtime.TableLockMaxTries = 3;
    EXPECT_FALSE(AddLine(l, "T100", "1"));
    std::tie(runtime.LockRetryTries, runtime.LockRetrySleepMs, runtime.TableLockMaxTries) = saved;
    EXPECT_EQ(dialogs.Texts(), QStringList{docs::text::SaveLocked()});
    EXPECT_FALSE(l.Database().InTransaction());
    other.Rollback();
    EXPECT_EQ(StoredLines(1, invNo).size(), 1u);
    EXPECT_DOUBLE_EQ(StoredTotals("invoice", invNo).sum, 100);
    dialogs.Clear();
    EXPECT_TRUE(AddLine(l, "T100", "1"));
    l.EndLines();
    EXPECT_EQ(StoredLines(1, invNo).size(), 2u);
    EXPECT_DOUBLE_EQ(StoredTotals("invoice", invNo).sum, 200);
}

// A document with lines cannot be deleted; without lines it is, after two confirmations. Deleting
// the last line leaves the header's totals at zero less the bill discount.
TEST_F(DocEntry, DeleteDocumentOnlyWithoutLines) {
    docs::TDocScreenLogic& l = Open(1);
    ASSERT_TRUE(SaveNewHeader(l, "20"));
    const std::string invNo = l.Header().INV_NO;
    ASSERT_TRUE(AddLine(l, "T050", "1"));
    l.EndLines();
    dialogs.Clear();
    dialogs.Answer(ui::TDlgAnswer::Yes);
    EXPECT_FALSE(l.DeleteDocument());
    EXPECT_EQ(dialogs.Texts().last(), docs::text::DeleteHasLines());
    docs::THeaderRow row;
    EXPECT_TRUE(Store(1).LoadHeader(invNo, row));

    dialogs.Answer(ui::TDlgAnswer::Yes);
    ASSERT_TRUE(l.DeleteLine());
    EXPECT_TRUE(StoredLines(1, invNo).empty());
    const Stored s = StoredTotals("invoice", invNo);
    EXPECT_DOUBLE_EQ(s.total, 0);
    EXPECT_DOUBLE_EQ(s.sum, -20);

    dialogs.Answer(ui::TDlgAnswer::Yes).Answer(ui::TDlgAnswer::No);
    EXPECT_FALSE(l.DeleteDocument());
    EXPECT_TRUE(Store(1).LoadHeader(invNo, row));
    dialogs.Answer(ui::TDlgAnswer::Yes).Answer(ui::TDlgAnswer::Yes);
    EXPECT_TRUE(l.DeleteDocument());
    EXPECT_FALSE(Store(1).LoadHeader(invNo, row));
    EXPECT_EQ(dialogs.Pending(), 0u);
}

// Refused header input: each shows its message and nothing is stored.
TEST_F(DocEntry, BadHeaderInputSavesNothing) {
    struct Case {
        const char* what;
        const char* party;
        const char* date;
        const char* term;
        const char* sales;
        const char* discount;
        QStringList messages;
    };
    const QString number = U("ตัวเลข...ไม่ถูกต้อง ");
    const Case cases[] = {
        {"letters in the date", "00001", "ab/cd/efgh", "30 ว.", "สมชาย ใจดี", "0", {docs::text::BadDate()}},
        {"empty date", "00001", "", "30 ว.", "สมชาย ใจดี", "0", {docs::text::BadDate()}},
        {"31 February", "00001", "31/02/2569", "30 ว.", "สมชาย ใจดี", "0", {docs::text::BadDate()}},
        {"empty term", "00001", "01/02/2569", "", "สมชาย ใจดี", "0", {docs::text::BadTermEmpty()}},
        {"empty salesperson", "00001", "01/02/2569", "30 ว.", "", "0", {docs::text::BadSalesperson()}},
        {"unknown salesperson", "00001", "01/02/2569", "30 ว.", "ไม่มีคนนี้", "0", {docs::text::BadSalesperson()}},
        {"unknown term", "00001", "01/02/2569", "10 ว.", "สมชาย ใจดี", "0", {docs::text::BadTerm()}},
        {"no party", "", "01/02/2569", "10 ว.", "สมชาย ใจดี", "0", {docs::text::BadTerm(), docs::text::NoParty()}},
        {"letters in the discount", "00001", "01/02/2569", "30 ว.", "สมชาย ใจดี", "abc", {number}},
        {"negative discount", "00001", "01/02/2569", "30 ว.", "สมชาย ใจดี", "-5", {number}},
        {"20-digit discount", "00001", "01/02/2569", "30 ว.", "สมชาย ใจดี", "12345678901234567890", {number}},
        {"empty discount", "00001", "01/02/2569", "30 ว.", "สมชาย ใจดี", "", {number}},
    };
    docs::TDocScreenLogic& l = Open(1);
    const int64_t headers = RowCount("invoice");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        l.NewHeader();
        if (*c.party) {
            l.HeaderBoxes().PartyCode = QString::fromLatin1(c.party);
            ASSERT_EQ(l.PartyByCode(), docs::TPartyLookup::Found);
        }
        l.HeaderBoxes().Date = QString::fromLatin1(c.date);
        l.HeaderBoxes().Term = U(c.term);
        l.HeaderBoxes().Salesperson = U(c.sales);
        l.HeaderBoxes().Discount = QString::fromLatin1(c.discount);
        dialogs.Clear();
        EXPECT_FALSE(l.SaveHeader());
        EXPECT_EQ(dialogs.Texts(), c.messages);
        EXPECT_EQ(l.HeaderState(), THeaderState::Add);
        EXPECT_EQ(RowCount("invoice"), headers);
        l.CancelHeader();
    }
    // A party code that does not exist.
    l.NewHeader();
    dialogs.Clear();
    l.HeaderBoxes().PartyCode = QStringLiteral("99999");
    EXPECT_EQ(l.PartyByCode(), docs::TPartyLookup::NotFound);
    EXPECT_EQ(dialogs.Texts(), QStringList{docs::text::PartyNotFound()});
    EXPECT_TRUE(l.HeaderBoxes().PartyCode.isEmpty());
    EXPECT_TRUE(l.Party().CUST_NO.empty());
    // An empty code opens the party find page; a name search in a sale takes the whole name.
    EXPECT_EQ(l.PartyByCode(), docs::TPartyLookup::OpenFindPage);
    EXPECT_EQ(l.Page(), docs::TDocPage::PartyFind);
    EXPECT_EQ(l.PickParty(U("คุณมานี"), true), docs::TPartyLookup::NotFound);
    EXPECT_EQ(l.PickParty(U("คุณมานี มีสุข"), true), docs::TPartyLookup::Found);
    EXPECT_EQ(l.Party().CUST_NO, "00002");
    EXPECT_EQ(l.Page(), docs::TDocPage::Document);
}

// Refused line input: each shows its message and neither the lines nor the header's totals change.
TEST_F(DocEntry, BadLineInputSavesNothing) {
    const QString number = U("ตัวเลข...ไม่ถูกต้อง ");
    struct Case {
        const char* what;
        const char* code;
        const char* qty;
        const char* price;  // nullptr: the level price
        const char* discount;
        QString message;
    };
    const Case cases[] = {
        {"letters in the quantity", "T050", "abc", nullptr, "0", number},
        {"negative quantity", "T050", "-3", nullptr, "0", number},
        {"empty quantity", "T050", "", nullptr, "0", number},
        {"20-digit quantity", "T050", "12345678901234567890", nullptr, "0", number},
        {"letters in the price", "T050", "1", "x1", "0", number},
        {"negative price", "T050", "1", "-50", "0", number},
        {"20-digit price", "T050", "1", "99999999999999999999", "0", number},
        {"letters in the discount", "T050", "1", nullptr, "ten", number},
        {"empty discount", "T050", "1", nullptr, "", number},
        {"more than in stock", "T100", "21", nullptr, "0", docs::text::NotEnoughStock()},
        {"unknown product", "NOSUCH", "1", nullptr, "0", docs::text::ProductNotFound()},
    };
    docs::TDocScreenLogic& l = Open(1);
    ASSERT_TRUE(SaveNewHeader(l));
    const std::string invNo = l.Header().INV_NO;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(l.AddLine());
        dialogs.Clear();
        l.LineBoxes().Code = QString::fromLatin1(c.code);
        // The code is typed and never confirmed by Enter: OK looks it up.
        l.LineBoxes().Qty = QString::fromLatin1(c.qty);
        if (c.price) l.LineBoxes().Price = QString::fromLatin1(c.price);
        l.LineBoxes().Discount = QString::fromLatin1(c.discount);
        if (!c.price && std::string(c.code) != "NOSUCH") {
            ASSERT_TRUE(l.LookupProduct());
            l.LineBoxes().Qty = QString::fromLatin1(c.qty);
            l.LineBoxes().Discount = QString::fromLatin1(c.discount);
        }
        EXPECT_FALSE(l.AcceptLine());
        EXPECT_EQ(dialogs.Texts(), QStringList{c.message});
        l.EndLines();
        EXPECT_TRUE(StoredLines(1, invNo).empty());
        EXPECT_DOUBLE_EQ(StoredTotals("invoice", invNo).sum, 0);
    }
}

// The stock test: a sale takes at most the stock on hand plus what the line held; an edit of a
// line of 5 with 15 left allows 20, refuses 21. A purchase edit may not go below what was sold.
TEST_F(DocEntry, StockTest) {
    docs::TDocScreenLogic& l = Open(1);
    ASSERT_TRUE(SaveNewHeader(l));
    const std::string invNo = l.Header().INV_NO;
    ASSERT_TRUE(AddLine(l, "T100", "5"));  // stock 20 -> 15
    l.EndLines();
    dialogs.Clear();
    for (auto [qty, ok] : {std::pair{"21", false}, std::pair{"20", true}}) {
        SCOPED_TRACE(qty);
        ASSERT_TRUE(l.EditLine());
        EXPECT_EQ(l.LineBoxes().Stock, QStringLiteral("15"));
        l.LineBoxes().Qty = QString::fromLatin1(qty);
        EXPECT_EQ(l.AcceptLine(), ok);
        l.EndLines();
    }
    EXPECT_EQ(dialogs.Texts(), QStringList{docs::text::NotEnoughStock()});
    EXPECT_DOUBLE_EQ(StoredLines(1, invNo)[0].PRO_QTY, 20);
}

// Faults mended in the entry: an accepted edit writes the panel's values; a free-text line stays
// one on edit and posts no stock; a quantity below the first level takes the product's own
// price; a new header starts without the billing state of the document shown before.
TEST_F(DocEntry, MendedFaults) {
    docs::TDocScreenLogic& l = Open(1);
    ASSERT_TRUE(SaveNewHeader(l));
    const std::string invNo = l.Header().INV_NO;

    // Below the first level (5 units): the product's own price, not an empty box.
    ASSERT_TRUE(l.AddLine());
    l.LineBoxes().Code = QStringLiteral("T005");
    ASSERT_TRUE(l.LookupProduct());
    l.LineBoxes().Qty = QStringLiteral("2");
    l.QtyPriceLevel();
    EXPECT_EQ(l.LineBoxes().Price, QStringLiteral("30"));
    l.LineBoxes().Qty = QStringLiteral("12");
    l.QtyPriceLevel();
    EXPECT_EQ(l.LineBoxes().Price, QStringLiteral("28"));
    l.LineBoxes().Qty = QStringLiteral("2");
    l.QtyPriceLevel();
    ASSERT_TRUE(l.AcceptLine());

    // A free-text line: Enter on the empty code box, typed name, unit and price.
    l.LineBoxes().Code.clear();
    ASSERT_TRUE(l.LookupProduct());
    EXPECT_EQ(l.LineKind(), docs::TLineKind::FreeText);
    l.LineBoxes().Name = U("ค่าติดตั้ง");
    l.LineBoxes().Unit = U("งาน");
    l.LineBoxes().Qty = QStringLiteral("2");
    l.LineBoxes().Price = QStringLiteral("300");
    ASSERT_TRUE(l.AcceptLine());
    l.EndLines();
    auto lines = StoredLines(1, invNo);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_DOUBLE_EQ(lines[0].UNIT_PRICE, 30);
    EXPECT_EQ(lines[1].PRO_NO, "");
    EXPECT_EQ(lines[1].PRO_NAME, T("ค่าติดตั้ง"));
    EXPECT_DOUBLE_EQ(lines[1].TAX_RATE, 7);
    EXPECT_EQ(lines[1].CUT_STOCK, "");
    EXPECT_DOUBLE_EQ(lines[1].STK_POST, docs::kFreeTextStockPost);

    // Editing each line writes what the panel holds; the free-text line stays one.
    l.Lines().First();
    ASSERT_TRUE(l.EditLine());
    EXPECT_EQ(l.LineKind(), docs::TLineKind::Product);
    l.LineBoxes().Qty = QStringLiteral("3");
    l.LineBoxes().Price = QStringLiteral("29");
    l.LineBoxes().Serial = QStringLiteral("SN-1");
    ASSERT_TRUE(l.AcceptLine());
    l.Lines().Last();
    ASSERT_TRUE(l.EditLine());
    EXPECT_EQ(l.LineKind(), docs::TLineKind::FreeText);
    l.LineBoxes().Qty = QStringLiteral("4");
    l.LineBoxes().Name = U("ค่าติดตั้งใหม่");
    ASSERT_TRUE(l.AcceptLine());
    lines = StoredLines(1, invNo);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_DOUBLE_EQ(lines[0].PRO_QTY, 3);
    EXPECT_DOUBLE_EQ(lines[0].UNIT_PRICE, 29);
    EXPECT_EQ(lines[0].ATTRIB, "SN-1");
    EXPECT_DOUBLE_EQ(lines[1].PRO_QTY, 4);
    EXPECT_EQ(lines[1].PRO_NAME, T("ค่าติดตั้งใหม่"));
    EXPECT_DOUBLE_EQ(lines[1].STK_POST, docs::kFreeTextStockPost);
    EXPECT_DOUBLE_EQ(StoredTotals("invoice", invNo).sum, 3 * 29 + 4 * 300);

    // The document shown has been billed and paid; a new header starts afresh.
    {
        TKVXQuery q;
        q.SetDatabaseName("checker");
        q.SetSQLText("update invoice set fg_bill = 1, get_bill = '01/03/2569', fg_money = 1, money_ok = 'Y' "
                     "where inv_no = :n");
        q.ParamByName("n")->SetAsString(invNo);
        q.ExecSQL();
    }
    l.CancelHeader();
    l.OpenDocList();
    EXPECT_EQ(l.Header().INV_NO, invNo);
    EXPECT_EQ(l.Header().FG_BILL, 1);
    ASSERT_TRUE(SaveNewHeader(l));
    docs::THeaderRow row;
    ASSERT_TRUE(Store(1).LoadHeader(l.Header().INV_NO, row));
    EXPECT_NE(row.INV_NO, invNo);
    EXPECT_EQ(row.FG_BILL, 0);
    EXPECT_EQ(row.GET_BILL, "");
    EXPECT_EQ(row.FG_MONEY, 0);
    EXPECT_EQ(row.MONEY_OK, "");
}

// Editing a header: term "สด" marks the money received; the due date follows the term; the
// billing key follows the due date.
TEST_F(DocEntry, EditHeader) {
    docs::TDocScreenLogic& l = Open(3);
    dialogs.AnswerText(QStringLiteral("000001"));
    l.NewHeader();
    l.HeaderBoxes().PartyCode = QStringLiteral("00001");
    ASSERT_EQ(l.PartyByCode(), docs::TPartyLookup::Found);
    l.HeaderBoxes().Salesperson = U("สมหญิง รักงาน");
    l.HeaderBoxes().Date = QStringLiteral("15/01/2553");
    l.HeaderBoxes().Term = U("30 ว.");
    l.PickSalesperson();
    EXPECT_EQ(l.HeaderBoxes().DueDate, QStringLiteral("14/02/2553"));
    ASSERT_TRUE(l.SaveHeader());
    const std::string invNo = l.Header().INV_NO;
    docs::THeaderRow row;
    ASSERT_TRUE(Store(3).LoadHeader(invNo, row));
    EXPECT_EQ(row.DUE_DATE, "14/02/2553");
    EXPECT_EQ(row.FG_OK, 0);
    EXPECT_EQ(row.INV_TYPE, "3");
    EXPECT_EQ(row.SALE_NO, "00003");
    EXPECT_EQ(row.P_BILL, "0530230000" "1");

    l.EditHeader();
    EXPECT_EQ(l.HeaderState(), THeaderState::Edit);
    EXPECT_FALSE(l.Tool(docs::TTool::LineButtons).Visible);
    l.HeaderBoxes().Term = U("สด");
    l.HeaderBoxes().Ref = QStringLiteral("REF-9");
    ASSERT_TRUE(l.SaveHeader());
    ASSERT_TRUE(Store(3).LoadHeader(invNo, row));
    EXPECT_EQ(row.FG_OK, 1);
    EXPECT_EQ(row.DUE_DATE, "15/01/2553");
    EXPECT_EQ(row.REF_ORDER, "REF-9");
    EXPECT_EQ(l.HeaderState(), THeaderState::Normal);
    EXPECT_TRUE(l.Tool(docs::TTool::LineButtons).Visible);
}

// The whole sale typed on the screen: the toolbar's new and the line buttons pressed, everything
// else by keys (Enter moving on from box to box and pressing OK); the stored totals are the sale's.
// Pictures of the screen with the panel open and with the sale loaded are kept.
TEST_F(DocEntry, SaleTypedOnTheScreen) {
    struct Case {
        int mode;
        const char* typeVat;
        const char* billDiscount;  // typed only where the box shows (flat-rate sales)
        Stored expected;
    };
    const double included = 1250 - 1250 / 1.07;
    const Case cases[] = {
        {1, "0", "20", {1295, 20, 0, 1275}},
        {2, "0", nullptr, {1295, 0, 87.5, 1382.5}},
        {2, "1", nullptr, {1295 - included, 0, included, 1295}},
    };
    {
        TKVXQuery q;
        q.SetDatabaseName("checker");
        q.SetSQLText("update product set pro_total = 1000 where pro_no = 'T100'");
        q.ExecSQL();
    }
    Start();
    main->showNormal();
    main->resize(1024, 768);
    main->activateWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " TYPE_VAT " + c.typeVat);
        SetTypeVat(c.typeVat);
        docs::TDocScreenLogic& l = Open(c.mode);
        Tmobile& form = *Newest<Tmobile>();
        QApplication::processEvents();
        auto focused = [] { return QApplication::focusWidget(); };
        auto type = [&](const QString& text) {
            QWidget* w = focused();
            ASSERT_NE(w, nullptr);
            QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
            // Key by key, Thai letters included.
            for (QChar ch : text) QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        };
        auto enter = [&](const char* expectedNext = nullptr) {
            QWidget* w = focused();
            ASSERT_NE(w, nullptr);
            QTest::keyClick(w, Qt::Key_Return);
            QApplication::processEvents();
            if (expectedNext) {
                ASSERT_NE(focused(), nullptr) << expectedNext;
                EXPECT_EQ(focused()->objectName(), QString::fromLatin1(expectedNext));
            }
        };
        ui::Control<ui::TSpeedButton>(&form, QStringLiteral("SpeedButton1")).click();
        QApplication::processEvents();
        ASSERT_EQ(l.HeaderState(), THeaderState::Add);
        ASSERT_EQ(focused()->objectName(), QStringLiteral("Edit2"));
        type(QStringLiteral("00001"));
        enter("ComboBox3");
        type(U("สมชาย ใจดี"));
        enter("ComboBox1");
        enter("DBEdit1");  // the party's term stays
        enter("DBEdit3");
        type(QStringLiteral("PO-77"));
        if (c.billDiscount) {
            enter("DBEdit6");
            type(QString::fromLatin1(c.billDiscount));
        }
        enter();
        ASSERT_EQ(l.HeaderState(), THeaderState::Normal) << dialogs.Texts().join('|').toStdString();
        const std::string invNo = l.Header().INV_NO;

        auto& add = ui::Control<ui::TButton>(&form, QStringLiteral("BitBtn1"));
        add.setFocus();
        enter("MaskEdit1");
        struct Line {
            const char* code;
            const char* qty;
            const char* discount;
        };
        bool pictured = false;
        for (const Line& line : {Line{"T100", "3", "0"}, Line{"T050", "1", "10"}, Line{"T100", "10", "0"}}) {
            SCOPED_TRACE(line.code);
            type(QString::fromLatin1(line.code));
            enter("Edit21");
            enter("Edit22");
            enter("Edit5");
            type(QString::fromLatin1(line.qty));
            enter("Edit19");
            enter("Edit20");
            type(QString::fromLatin1(line.discount));
            enter("Button2");
            if (!pictured) {
                const QString file =
                    QStringLiteral(QUOR_PNG_DIR "/entry-line-panel-%1-vat%2.png").arg(c.mode).arg(c.typeVat);
                ASSERT_TRUE(main->grab().toImage().save(file));
                pictured = true;
            }
            enter("MaskEdit1");
        }
        ui::Control<ui::TButton>(&form, QStringLiteral("Button1")).setFocus();
        enter();
        EXPECT_FALSE(l.LinePanelVisible());
        EXPECT_TRUE(dialogs.Texts().isEmpty()) << dialogs.Texts().join('|').toStdString();

        const auto lines = StoredLines(c.mode, invNo);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_DOUBLE_EQ(lines[2].UNIT_PRICE, 95);
        const Stored s = StoredTotals("invoice", invNo);
        EXPECT_NEAR(s.total, c.expected.total, 0.00005);
        EXPECT_NEAR(s.discount, c.expected.discount, 0.00005);
        EXPECT_NEAR(s.tax, c.expected.tax, 0.00005);
        EXPECT_NEAR(s.sum, c.expected.sum, 0.00005);
        docs::THeaderRow row;
        ASSERT_TRUE(Store(c.mode).LoadHeader(invNo, row));
        EXPECT_EQ(row.REF_ORDER, "PO-77");
        EXPECT_EQ(row.SALE_NO, "00002");
        EXPECT_EQ(row.CUST_NO, "00001");
        // The totals panel shows them.
        EXPECT_EQ(ui::Control<QLabel>(&form, QStringLiteral("Panel3")).text(),
                  QString::fromStdString(os::FormatFloat("##,###,##0.00", c.expected.sum)));
        QApplication::processEvents();
        const QString file = QStringLiteral(QUOR_PNG_DIR "/entry-sale-%1-vat%2.png").arg(c.mode).arg(c.typeVat);
        ASSERT_TRUE(main->grab().toImage().save(file));
        form.Close();
        FreeClosed();
    }
}

// Every mode takes a header and a line; a picture of each with its new document loaded is kept.
TEST_F(DocEntry, EachModeTakesADocument) {
    Start();
    main->showNormal();
    main->resize(1024, 768);
    for (int mode = 1; mode <= 8; ++mode) {
        SCOPED_TRACE(mode);
        docs::TDocScreenLogic& l = Open(mode);
        if (!l.Store().LastDocNo(l.Head())) dialogs.AnswerText(QStringLiteral("000001"));
        ASSERT_TRUE(SaveNewHeader(l)) << dialogs.Texts().join('|').toStdString();
        ASSERT_TRUE(AddLine(l, "T050", "2"));
        l.EndLines();
        const auto lines = StoredLines(mode, l.Header().INV_NO);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_DOUBLE_EQ(lines[0].STK_POST, docs::DocKind(mode).StockPost);
        EXPECT_DOUBLE_EQ(lines[0].UNIT_PRICE, mode >= 3 && mode <= 6 ? 25 : 50);
        QApplication::processEvents();
        const QString file = QStringLiteral(QUOR_PNG_DIR "/entry-mode-%1.png").arg(mode);
        ASSERT_TRUE(main->grab().toImage().save(file));
        Newest<Tmobile>()->Close();
        FreeClosed();
    }
}

// The party find page by keyboard: Enter in the empty party box opens it on "ชื่อ"; Enter in its
// box completes a name's beginning from the list; "ใช้ข้อมูลนี้" takes that party into the header.
// By code the list is matched ignoring case; "ยกเลิก" goes back with nothing chosen.
TEST_F(DocEntry, PartyFindPageByKeyboard) {
    Start();
    main->showNormal();
    main->resize(1024, 768);
    docs::TDocScreenLogic& l = Open(1);
    Tmobile& form = *Newest<Tmobile>();
    QApplication::processEvents();
    auto& pages = ui::Control<ui::TPageControl>(&form, QStringLiteral("PageControl1"));
    auto& search = ui::Control<ui::TEdit>(&form, QStringLiteral("Edit26"));
    auto& choice = ui::Control<ui::TRadioGroup>(&form, QStringLiteral("RadioGroup2"));
    auto focused = [] { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); };

    // Browsing: Enter in the empty box does nothing.
    QTest::keyClick(&ui::Control<ui::TEdit>(&form, QStringLiteral("Edit2")), Qt::Key_Return);
    EXPECT_EQ(pages.ActivePage()->objectName(), QStringLiteral("TabSheet1"));

    ui::Control<ui::TSpeedButton>(&form, QStringLiteral("SpeedButton1")).click();
    QApplication::processEvents();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(pages.ActivePage()->objectName(), QStringLiteral("fine_cust_mobile"));
    EXPECT_FALSE(ui::Control<QWidget>(&form, QStringLiteral("Panel2")).isVisible());
    EXPECT_EQ(choice.ItemIndex(), 1);
    EXPECT_EQ(focused(), QStringLiteral("Edit26"));
    ASSERT_TRUE(main->grab().toImage().save(QStringLiteral(QUOR_PNG_DIR "/entry-party-find.png")));
    for (QChar ch : U("คุณมา")) QTest::sendKeyEvent(QTest::Click, &search, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    QTest::keyClick(&search, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(search.Text(), U("คุณมานี มีสุข"));
    EXPECT_EQ(focused(), QStringLiteral("Button7"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(l.Party().CUST_NO, "00002");
    EXPECT_EQ(l.HeaderBoxes().Term, U("สด"));
    EXPECT_EQ(pages.ActivePage()->objectName(), QStringLiteral("TabSheet1"));
    EXPECT_TRUE(ui::Control<QWidget>(&form, QStringLiteral("Panel2")).isVisible());
    EXPECT_EQ(ui::Control<ui::TEdit>(&form, QStringLiteral("Edit3")).Text(), U("คุณมานี มีสุข"));
    EXPECT_EQ(focused(), QStringLiteral("ComboBox3"));

    // By code, ignoring case: "00003" is found from the list and taken.
    ui::Control<ui::TEdit>(&form, QStringLiteral("Edit2")).SetText(QString());
    ui::Control<ui::TEdit>(&form, QStringLiteral("Edit2")).SetFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    choice.SetItemIndex(0);
    EXPECT_TRUE(search.Text().isEmpty());
    QTest::keyClicks(&search, QStringLiteral("00003"));
    QTest::keyClick(&search, Qt::Key_Return);
    ui::Control<ui::TButton>(&form, QStringLiteral("Button7")).click();
    EXPECT_EQ(l.Party().CUST_NO, "00003");
    // A code no party has: the message, the party emptied.
    ui::Control<ui::TEdit>(&form, QStringLiteral("Edit2")).SetText(QString());
    ui::Control<ui::TEdit>(&form, QStringLiteral("Edit2")).SetFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    choice.SetItemIndex(0);
    search.SetText(QStringLiteral("ZZ999"));
    dialogs.Clear();
    ui::Control<ui::TButton>(&form, QStringLiteral("Button7")).click();
    EXPECT_EQ(dialogs.Texts(), QStringList{docs::text::PartyNotFound()});
    EXPECT_TRUE(l.Party().CUST_NO.empty());
    // "ยกเลิก" returns with nothing chosen.
    QTest::keyClick(&ui::Control<ui::TEdit>(&form, QStringLiteral("Edit2")), Qt::Key_Return);
    EXPECT_EQ(pages.ActivePage()->objectName(), QStringLiteral("fine_cust_mobile"));
    ui::Control<ui::TButton>(&form, QStringLiteral("Button3")).click();
    EXPECT_EQ(pages.ActivePage()->objectName(), QStringLiteral("TabSheet1"));
    EXPECT_EQ(focused(), QStringLiteral("Edit2"));
    EXPECT_TRUE(l.Party().CUST_NO.empty());
}

// Products found by name from the line panel: Enter on a name's beginning shows the first product
// of that name; a pick in the product list by name fills the box with the name and shows the
// row's product, which the line then names; a name no product has saves nothing. The panel shows
// the product's picture, found in any letter case, and a placeholder with its note for a missing
// one.
TEST_F(DocEntry, ProductByNameAndPicture) {
    QDir(DataFolder()).mkpath(QStringLiteral("picture"));
    QImage red(40, 30, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(DataFolder() + QStringLiteral("picture/t100.jpg"), "JPG"));
    QImage blue(40, 30, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    ASSERT_TRUE(blue.save(DataFolder() + QStringLiteral("picture/temp.jpg"), "JPG"));
    {
        TKVXQuery q;
        q.SetDatabaseName("checker");
        q.SetSQLText("update product set pro_pict = 'T100.JPG' where pro_no = 'T100'");
        q.ExecSQL();
        q.SetSQLText("update product set pro_pict = 'gone.jpg' where pro_no = 'T050'");
        q.ExecSQL();
    }
    docs::TDocScreenLogic& l = Open(1);
    ASSERT_TRUE(SaveNewHeader(l));
    const std::string invNo = l.Header().INV_NO;
    ASSERT_TRUE(l.AddLine());
    auto redness = [](const QImage& image) { return qRed(image.pixel(image.width() / 2, image.height() / 2)); };

    l.SetProductFindBy(docs::TSearchBy::Name);
    l.LineBoxes().Code = U("สินค้าภ");
    ASSERT_TRUE(l.LookupProduct());
    EXPECT_EQ(l.LineBoxes().Name, U("สินค้าภาษี 0"));
    EXPECT_EQ(l.LinePictureNote(), U("ไม่พบรูป ..."));
    ASSERT_FALSE(l.LinePicture().isNull());
    EXPECT_LT(redness(l.LinePicture()), 60);  // the placeholder
    EXPECT_EQ(l.LineBoxes().PictureName, QStringLiteral("gone.jpg"));

    // The list's row, by name: the box shows the name, the row's product is shown.
    ASSERT_TRUE(l.DataProducts().DataSet()->Locate("pro_no", fw::Variant(std::string("T100")), {}));
    ASSERT_TRUE(l.PickListedProduct(true));
    EXPECT_EQ(l.LineBoxes().Code, U("สินค้าทดสอบ"));
    EXPECT_EQ(l.LineBoxes().Qty, QStringLiteral("1"));
    EXPECT_TRUE(l.LinePictureNote().isEmpty());
    ASSERT_FALSE(l.LinePicture().isNull());
    EXPECT_GT(redness(l.LinePicture()), 200);
    l.LineBoxes().Qty = QStringLiteral("2");
    ASSERT_TRUE(l.AcceptLine());
    // A name no product has: nothing saved.
    l.SetProductFindBy(docs::TSearchBy::Name);
    l.LineBoxes().Code = U("ไม่มีสินค้านี้");
    dialogs.Clear();
    EXPECT_FALSE(l.LookupProduct());
    EXPECT_FALSE(l.AcceptLine());
    EXPECT_EQ(dialogs.Texts(), (QStringList{docs::text::ProductNotFound(), docs::text::ProductNotFound()}));
    l.EndLines();
    const auto lines = StoredLines(1, invNo);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].PRO_NO, "T100");
    EXPECT_DOUBLE_EQ(lines[0].PRO_QTY, 2);
    EXPECT_EQ(lines[0].PRO_PICT, "T100.JPG");

    // The panel shows the picture on the screen.
    main->showNormal();
    main->resize(1024, 768);
    ASSERT_TRUE(l.EditLine());
    QApplication::processEvents();
    Tmobile& form = *Newest<Tmobile>();
    EXPECT_FALSE(ui::Control<QLabel>(&form, QStringLiteral("Image2")).pixmap().isNull());
    ASSERT_TRUE(main->grab().toImage().save(QStringLiteral(QUOR_PNG_DIR "/entry-line-picture.png")));
}

} // namespace
