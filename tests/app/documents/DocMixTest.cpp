// The assorted-sale screen, opened from the main window offscreen on a fresh demonstration folder:
// repricing of mix groups and products as lines are added and deleted, its transactions, the
// line rules it shares with the document screen (one table run through both screens), and its
// pictures in modes 1 and 2. Stored rows are read through a second connection.
#include "DocFixture.h"

#include "app/documents/Cmobile.h"
#include "app/documents/Cmobile_mix.h"
#include "app/documents/DocLines.h"
#include "app/documents/DocReprice.h"
#include "app/documents/DocTexts.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DBGrid.h"

#include <QApplication>
#include <QImage>
#include <QLabel>

#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>

namespace {

using namespace doctest;
using docs::THeaderState;

struct Levels {
    std::array<double, 5> scale, price;
};

class DocMix : public DocFixture {
protected:
    void SetUp() override {
        // Mix group A (10 / 20 / 50 pieces) of three products, group B (5 / 10 / 15) of one,
        // and a product without a group whose second level starts at 4 pieces.
        AddProduct("A1", "A1", "A", {{1, 10, 50, 100, 500}, {100, 95, 90, 85, 80}}, {90, 80, 70});
        AddProduct("A2", "A2", "A", {{1, 100, 200, 300, 400}, {50, 48, 47, 46, 45}}, {45, 40, 35});
        AddProduct("A3", "A3", "A", {{1, 100, 200, 300, 400}, {200, 190, 180, 170, 160}}, {180, 160, 140});
        AddProduct("B1", "B1", "B", {{1, 100, 200, 300, 400}, {30, 29, 28, 27, 26}}, {25, 20, 15});
        AddProduct("N1", "N1", "", {{1, 4, 200, 300, 400}, {20, 15, 14, 13, 12}}, {0, 0, 0});
        AddProduct("S5", "stock five", "", {{1, 10, 50, 100, 500}, {100, 95, 90, 85, 80}}, {0, 0, 0}, 5);
        AddProduct("S0", "no stock cut", "", {{1, 10, 50, 100, 500}, {60, 60, 60, 60, 60}}, {0, 0, 0}, 0, "0");
        AddScale("A", 10, 20, 50);
        AddScale("B", 5, 10, 15);
        SetSetting("AUTO_MIX", "1");
    }

    void AddProduct(const char* no, const char* name, const char* mix, Levels own, std::array<double, 3> mixPrices,
                    double stock = 1000, const char* cut = "1") {
        auto t = CheckTable("product");
        t->Append();
        t->FieldByName("PRO_NO")->SetAsString(no);
        t->FieldByName("PRO_NAME")->SetAsString(T(name));
        t->FieldByName("PRO_UNIT")->SetAsString(T("ชิ้น"));
        t->FieldByName("PRO_MIX")->SetAsString(mix);
        const char* const scaleNames[] = {"SCALE1", "SCALE2", "SCALE3", "SCALE4", "SCALE5"};
        const char* const priceNames[] = {"PRO_SPRICE", "PRO_SP2", "PRO_SP3", "PRO_SP4", "PRO_SP5"};
        for (size_t i = 0; i < 5; ++i) {
            t->FieldByName(scaleNames[i])->SetAsFloat(own.scale[i]);
            t->FieldByName(priceNames[i])->SetAsFloat(own.price[i]);
        }
        const char* const mixNames[] = {"PRICE1_MIX", "PRICE2_MIX", "PRICE3_MIX"};
        for (size_t i = 0; i < 3; ++i) t->FieldByName(mixNames[i])->SetAsFloat(mixPrices[i]);
        t->FieldByName("TAX_RATE")->SetAsFloat(7);
        t->FieldByName("PRO_TOTAL")->SetAsFloat(stock);
        t->FieldByName("CUT_STOCK")->SetAsString(cut);
        t->Post();
    }

    void AddScale(const char* mix, double q1, double q2, double q3) {
        auto t = CheckTable("scale");
        t->Append();
        t->FieldByName("PRO_MIX")->SetAsString(mix);
        t->FieldByName("PRO_QTY1")->SetAsFloat(q1);
        t->FieldByName("PRO_QTY2")->SetAsFloat(q2);
        t->FieldByName("PRO_QTY3")->SetAsFloat(q3);
        t->Post();
    }

    void SetSetting(const char* column, const char* value) {
        auto t = CheckTable("veltasys");
        t->First();
        t->Edit();
        t->FieldByName(column)->SetAsString(value);
        t->Post();
    }

    // The screen of the menu item (N43 / N49 the assorted sale, N14 / N18 the document screen).
    docs::TDocScreenLogic& Open(bool mix, int mode) {
        if (!main) Start();
        state.UserLevel = 1;
        main->OpenDocScreen(mix ? TDocScreen::Tmobile_mix : TDocScreen::Tmobile, mode);
        Tmobile* form = mix ? Newest<Tmobile_mix>() : Newest<Tmobile>();
        if (!form) throw std::runtime_error("no screen");
        return form->Logic();
    }
    void CloseAll() {
        for (ui::TForm* f : main->Children()) f->Close();
        FreeClosed();
    }

    bool SaveNewHeader(docs::TDocScreenLogic& l) {
        l.NewHeader();
        l.HeaderBoxes().PartyCode = QStringLiteral("00001");
        if (l.PartyByCode() != docs::TPartyLookup::Found) return false;
        l.HeaderBoxes().Salesperson = U("สมชาย ใจดี");
        l.PickSalesperson();
        l.HeaderBoxes().Term = U("30 ว.");
        l.HeaderBoxes().Discount = QStringLiteral("0");
        return l.SaveHeader();
    }

    // Code, Enter, quantity (its level), OK; an empty code is a free-text line at `price`.
    bool AddLine(docs::TDocScreenLogic& l, const char* code, const char* qty, const char* price = nullptr) {
        if (l.LineState() == THeaderState::Normal && !l.AddLine()) return false;
        l.LineBoxes().Code = QString::fromLatin1(code);
        if (!l.LookupProduct()) return false;
        if (!*code) l.LineBoxes().Name = U("ค่าบริการ");
        l.LineBoxes().Qty = QString::fromLatin1(qty);
        l.QtyPriceLevel();
        if (price) l.LineBoxes().Price = QString::fromLatin1(price);
        const bool ok = l.AcceptLine();
        l.EndLines();
        return ok;
    }

    // Deletes the stored line of that AUTO through the screen.
    bool DeleteLine(docs::TDocScreenLogic& l, int32_t autoNo) {
        if (!l.Lines().Locate("AUTO", fw::Variant(autoNo), {})) return false;
        dialogs.Answer(ui::TDlgAnswer::Yes);
        return l.DeleteLine();
    }

    std::vector<docs::TLineRow> StoredLines(const std::string& invNo) { return Store(1).Lines(invNo); }
    docs::THeaderRow StoredHeader(const std::string& invNo) {
        docs::THeaderRow row;
        EXPECT_TRUE(Store(1).LoadHeader(invNo, row));
        return row;
    }
};

// The repricing as one sale grows and shrinks: group A crosses its levels up (6, 10, 20, 50
// pieces) and down again by deletes (20, 14, 4); a product without a group is priced by its
// rounded quantity (1.5 + 1.5 counts 4); group B and a free-text line keep their prices. After
// each step every stored line's price and the header's totals are the expected ones.
TEST_F(DocMix, RepricingScenario) {
    docs::TDocScreenLogic& l = Open(true, 1);
    ASSERT_TRUE(SaveNewHeader(l));
    const std::string invNo = l.Header().INV_NO;
    struct Expected {
        std::string code;
        double qty, price;
    };
    std::vector<Expected> expected;
    std::map<std::string, double> priceOf;  // by code, the price its lines should have now
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        const auto lines = StoredLines(invNo);
        ASSERT_EQ(lines.size(), expected.size());
        double sum = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(lines[i].PRO_NO);
            EXPECT_EQ(lines[i].PRO_NO, expected[i].code);
            EXPECT_DOUBLE_EQ(lines[i].PRO_QTY, expected[i].qty);
            const double price = expected[i].code.empty() ? expected[i].price : priceOf.at(expected[i].code);
            EXPECT_DOUBLE_EQ(lines[i].UNIT_PRICE, price);
            EXPECT_DOUBLE_EQ(lines[i].PRICE, price * expected[i].qty);
            sum += price * expected[i].qty;
        }
        const docs::THeaderRow h = StoredHeader(invNo);
        EXPECT_NEAR(h.TOTAL, sum, 1e-9);
        EXPECT_NEAR(h.SUM_TOTAL, sum, 1e-9);
        // The screen shows the stored totals.
        EXPECT_DOUBLE_EQ(l.Header().SUM_TOTAL, h.SUM_TOTAL);
        EXPECT_FALSE(l.Database().InTransaction());
    };
    auto add = [&](const char* code, double qty, double price = 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", qty);
        char priceText[32];
        std::snprintf(priceText, sizeof priceText, "%g", price);
        ASSERT_TRUE(AddLine(l, code, text, *code ? nullptr : priceText)) << dialogs.Texts().join('|').toStdString();
        expected.push_back({code, qty, price});
    };
    auto remove = [&](size_t index) {
        const auto lines = StoredLines(invNo);
        ASSERT_TRUE(DeleteLine(l, lines.at(index).AUTO));
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(index));
    };

    add("N1", 1.5);
    priceOf["N1"] = 20;  // 2 pieces
    check("N1 1.5");
    add("N1", 1.5);
    priceOf["N1"] = 15;  // 2 + 2 = 4 pieces: both lines at the second level
    check("N1 1.5 + 1.5");
    add("B1", 1);
    priceOf["B1"] = 30;  // group B at 1: below its first level, the product's own price
    add("", 2, 12.5);
    check("group B and a free-text line");
    add("A1", 6);
    priceOf["A1"] = 100;  // group A at 6: A1's own level
    check("A 6");
    add("A2", 4);
    priceOf["A1"] = 90, priceOf["A2"] = 45;  // 10: first group level
    check("A 10");
    add("A3", 10);
    priceOf["A1"] = 80, priceOf["A2"] = 40, priceOf["A3"] = 160;  // 20: second
    check("A 20");
    add("A1", 30);
    priceOf["A1"] = 70, priceOf["A2"] = 35, priceOf["A3"] = 140;  // 50: third
    check("A 50");
    remove(expected.size() - 1);  // the 30
    priceOf["A1"] = 80, priceOf["A2"] = 40, priceOf["A3"] = 160;
    check("A back to 20");
    remove(4);  // A1's 6
    priceOf["A2"] = 45, priceOf["A3"] = 180;
    check("A 14");
    remove(5);  // A3's 10
    priceOf["A2"] = 50;  // 4: A2's own level
    check("A 4");
    EXPECT_TRUE(dialogs.OfKind(ui::TDlgKind::Message).empty()) << dialogs.Texts().join('|').toStdString();
    // The lines keep their group.
    EXPECT_EQ(StoredLines(invNo)[4].PRO_MIX, "A");
    EXPECT_EQ(StoredLines(invNo)[3].PRO_MIX, "");
}

// With AUTO_MIX other than "1" only the saved line is priced (by its own quantity).
TEST_F(DocMix, NoRepricingWithoutTheSwitch) {
    SetSetting("AUTO_MIX", "0");
    docs::TDocScreenLogic& l = Open(true, 1);
    ASSERT_TRUE(SaveNewHeader(l));
    ASSERT_TRUE(AddLine(l, "A1", "6"));
    ASSERT_TRUE(AddLine(l, "A2", "4"));
    const auto lines = StoredLines(l.Header().INV_NO);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_DOUBLE_EQ(lines[0].UNIT_PRICE, 100);
    EXPECT_DOUBLE_EQ(lines[1].UNIT_PRICE, 50);
}

// The price rules of the repricing: group prices from the highest threshold down (equal
// thresholds give the higher price; no scale row means thresholds 0, the top price), a product's
// own price below its first level, and a repriced line's amounts by kind and TYPE_VAT.
TEST(DocRepriceRules, Prices) {
    const docs::TMixLevels group{{10, 20, 20}, {90, 80, 70}};
    EXPECT_FALSE(docs::MixGroupPrice(group, 9.99).has_value());
    EXPECT_EQ(docs::MixGroupPrice(group, 10), 90);
    EXPECT_EQ(docs::MixGroupPrice(group, 19), 90);
    EXPECT_EQ(docs::MixGroupPrice(group, 20), 70);
    EXPECT_EQ(docs::MixGroupPrice(docs::TMixLevels{{0, 0, 0}, {90, 80, 70}}, 1), 70);
    const docs::TPriceLevels own{{5, 10, 50, 100, 500}, {30, 28, 27, 26, 25}};
    EXPECT_EQ(docs::ProductLevelPrice(own, 4), 30);
    EXPECT_EQ(docs::ProductLevelPrice(own, 10), 28);
    EXPECT_EQ(docs::ProductLevelPrice(own, 500), 25);

    docs::TLineRow line;
    line.PRO_QTY = 3;
    line.DISCOUNT = 10;
    line.TAX_RATE = 7;
    line.S_PRICE = 12;
    struct Case {
        int mode;
        const char* typeVat;
        double unitPrice, price, tax, total;
    };
    for (const Case& c : {Case{1, "0", 50, 135, 0, 135}, Case{2, "0", 50, 135, 9.45, 144.45},
                          Case{2, "1", 107 / 2.7, 107, 7, 107}}) {
        SCOPED_TRACE(c.mode);
        const docs::TLineRow r = docs::RepricedLine(line, c.unitPrice, docs::DocKind(c.mode), c.typeVat);
        EXPECT_NEAR(r.PRICE, c.price, 0.00005);
        EXPECT_NEAR(r.TAX, c.tax, 0.00005);
        EXPECT_NEAR(r.TOTAL, c.total, 0.00005);
        EXPECT_DOUBLE_EQ(r.PRO_QTY, 3);
        EXPECT_DOUBLE_EQ(r.S_PRICE, 12);
    }
}

// Transactions: a line save that fails leaves lines and totals as they were (nothing repriced);
// a repricing after a save that fails keeps the saved line and its totals and every other line's
// price; a repricing after a delete is inside the delete's transaction, so its failure leaves the
// document as it was. Each failure shows its message and leaves no transaction open.
TEST_F(DocMix, FailuresLeaveTheStoredDocumentWhole) {
    auto& l = static_cast<docs::TMixScreenLogic&>(Open(true, 1));
    ASSERT_TRUE(SaveNewHeader(l));
    const std::string invNo = l.Header().INV_NO;
    ASSERT_TRUE(AddLine(l, "A1", "6"));
    ASSERT_TRUE(AddLine(l, "A2", "3"));
    const auto before = StoredLines(invNo);
    const docs::THeaderRow headerBefore = StoredHeader(invNo);
    ASSERT_DOUBLE_EQ(headerBefore.SUM_TOTAL, 600 + 150);
    dialogs.Clear();
    auto same = [&](const std::vector<docs::TLineRow>& lines) {
        ASSERT_EQ(lines.size(), before.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].AUTO, before[i].AUTO);
            EXPECT_DOUBLE_EQ(lines[i].UNIT_PRICE, before[i].UNIT_PRICE);
        }
        EXPECT_DOUBLE_EQ(StoredHeader(invNo).SUM_TOTAL, headerBefore.SUM_TOTAL);
    };

    // The line's own transaction.
    l.OnLineWritten = [] { throw std::runtime_error("injected"); };
    EXPECT_FALSE(AddLine(l, "A3", "1"));
    l.OnLineWritten = nullptr;
    EXPECT_EQ(dialogs.Texts(), QStringList{docs::text::SaveLocked()});
    same(StoredLines(invNo));
    EXPECT_FALSE(l.Database().InTransaction());

    // A delete whose repricing fails: nothing deleted, nothing repriced.
    dialogs.Clear();
    l.OnRepriced = [] { throw std::runtime_error("injected"); };
    EXPECT_FALSE(DeleteLine(l, before[1].AUTO));
    EXPECT_EQ(dialogs.Texts(), (QStringList{docs::text::LineDeleteAsk(), docs::text::WriteCancelled()}));
    same(StoredLines(invNo));
    EXPECT_FALSE(l.Database().InTransaction());
    EXPECT_EQ(l.Lines().RecordCount(), 2);

    // The repricing after a save: the new line (A2 at 1, its own price) and its totals stay,
    // the others keep their prices although the group now reaches 10.
    dialogs.Clear();
    ASSERT_TRUE(AddLine(l, "A2", "1"));
    l.OnRepriced = nullptr;
    EXPECT_EQ(dialogs.Texts(), QStringList{docs::text::WriteCancelled()});
    EXPECT_FALSE(l.Database().InTransaction());
    const auto after = StoredLines(invNo);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_DOUBLE_EQ(after[0].UNIT_PRICE, 100);
    EXPECT_DOUBLE_EQ(after[1].UNIT_PRICE, 50);
    EXPECT_DOUBLE_EQ(after[2].UNIT_PRICE, 50);
    EXPECT_DOUBLE_EQ(StoredHeader(invNo).SUM_TOTAL, 600 + 150 + 50);
    // The next save reprices the whole group (11 pieces).
    ASSERT_TRUE(AddLine(l, "A3", "1"));
    for (const auto& line : StoredLines(invNo)) EXPECT_DOUBLE_EQ(line.UNIT_PRICE, line.PRO_NO == "A1" ? 90 : line.PRO_NO == "A2" ? 45 : 180);
    EXPECT_DOUBLE_EQ(StoredHeader(invNo).SUM_TOTAL, 6 * 90 + 4 * 45 + 180);
}

// One table of line and header cases run through both screens, the document screen and the
// assorted sale, in modes 1 and 2: the stock test and its message, levels, free-text lines,
// amounts, refused input and unknown codes store the same rows and show the same messages.
TEST_F(DocMix, SharedRoutinesBehaveAlikeOnBothScreens) {
    // The rules of one line, without the assorted repricing of the lines around it.
    SetSetting("AUTO_MIX", "0");
    const QString number = U("ตัวเลข...ไม่ถูกต้อง ");
    struct Step {
        const char* code;
        const char* qty;
        const char* price;  // nullptr: the product's (level) price
        const char* discount;
        bool saved;
        QStringList messages;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::function<void(const std::vector<docs::TLineRow>&)> check;
    };
    const Case cases[] = {
        {"more than in stock, then all of it",
         {{"S5", "6", nullptr, "0", false, {docs::text::NotEnoughStock()}}, {"S5", "5", nullptr, "0", true, {}}},
         [](const auto& lines) { EXPECT_DOUBLE_EQ(lines.at(0).PRO_QTY, 5); }},
        {"a product without stock cut beyond its stock", {{"S0", "7", nullptr, "0", true, {}}},
         [](const auto& lines) { EXPECT_DOUBLE_EQ(lines.at(0).PRICE, 420); }},
        {"level price and a discount", {{"S0", "3", "50", "10", true, {}}, {"A1", "10", nullptr, "0", true, {}}},
         [](const auto& lines) {
             EXPECT_DOUBLE_EQ(lines.at(0).PRICE, 135);
             EXPECT_DOUBLE_EQ(lines.at(1).UNIT_PRICE, 95);
         }},
        {"free-text line", {{"", "2", "12.5", "0", true, {}}},
         [](const auto& lines) {
             EXPECT_EQ(lines.at(0).PRO_NO, "");
             EXPECT_DOUBLE_EQ(lines.at(0).TAX_RATE, 7);
             EXPECT_DOUBLE_EQ(lines.at(0).STK_POST, docs::kFreeTextStockPost);
             EXPECT_EQ(lines.at(0).CUT_STOCK, "");
             EXPECT_DOUBLE_EQ(lines.at(0).PRICE, 25);
         }},
        {"refused boxes",
         {{"S0", "abc", nullptr, "0", false, {number}},
          {"S0", "-3", nullptr, "0", false, {number}},
          {"S0", "", nullptr, "0", false, {number}},
          {"S0", "12345678901234567890", nullptr, "0", false, {number}},
          {"S0", "1", "x1", "0", false, {number}},
          {"S0", "1", "-50", "0", false, {number}},
          {"S0", "1", "", "0", false, {number}},
          {"S0", "1", "99999999999999999999", "0", false, {number}},
          {"S0", "1", nullptr, "ten", false, {number}},
          {"S0", "1", nullptr, "", false, {number}},
          {"S0", "1", nullptr, "12345678901234567890", false, {number}},
          {"NOSUCH", "1", nullptr, "0", false, {docs::text::ProductNotFound()}}},
         [](const auto& lines) { EXPECT_TRUE(lines.empty()); }},
    };
    struct Outcome {
        std::vector<std::vector<docs::TLineRow>> lines;
        std::vector<docs::THeaderRow> headers;
    };
    std::map<std::pair<int, bool>, Outcome> outcomes;
    for (int mode : {1, 2}) {
        for (bool mix : {false, true}) {
            SCOPED_TRACE(std::string(mix ? "assorted sale" : "document screen") + " mode " + std::to_string(mode));
            {
                // Each run starts with the stock of five: the lines of the runs before go.
                TKVXQuery q;
                q.SetDatabaseName("checker");
                q.SetSQLText("delete from invoice1 where pro_no = 'S5'");
                q.ExecSQL();
            }
            docs::TDocScreenLogic& l = Open(mix, mode);
            Outcome& out = outcomes[{mode, mix}];
            for (const Case& c : cases) {
                SCOPED_TRACE(c.what);
                ASSERT_TRUE(SaveNewHeader(l)) << dialogs.Texts().join('|').toStdString();
                const std::string invNo = l.Header().INV_NO;
                for (const Step& s : c.steps) {
                    SCOPED_TRACE(std::string(s.code) + " x " + s.qty);
                    dialogs.Clear();
                    ASSERT_TRUE(l.AddLine());
                    l.LineBoxes().Code = QString::fromLatin1(s.code);
                    // A code typed and never confirmed by Enter: OK looks it up.
                    if (!*s.code) {
                        ASSERT_TRUE(l.LookupProduct());
                        l.LineBoxes().Name = U("ค่าบริการ");
                    } else if (std::string(s.code) != "NOSUCH") {
                        ASSERT_TRUE(l.LookupProduct());
                    }
                    l.LineBoxes().Qty = QString::fromLatin1(s.qty);
                    l.QtyPriceLevel();
                    if (s.price) l.LineBoxes().Price = QString::fromLatin1(s.price);
                    l.LineBoxes().Discount = QString::fromLatin1(s.discount);
                    EXPECT_EQ(l.AcceptLine(), s.saved);
                    EXPECT_EQ(dialogs.Texts(), s.messages);
                    l.EndLines();
                }
                const auto lines = Store(mode).Lines(invNo);
                c.check(lines);
                docs::THeaderRow h;
                ASSERT_TRUE(Store(mode).LoadHeader(invNo, h));
                // The totals stored are the lines' totals.
                const docs::TTotals t = docs::RecalcTotals(docs::DocKind(mode), lines, "0", 0);
                EXPECT_EQ(fw::Currency::FromDouble(h.SUM_TOTAL), t.Grand);
                out.lines.push_back(lines);
                out.headers.push_back(h);
            }
            // Refused header boxes and an unknown party: the same messages, nothing stored.
            const int64_t headers = RowCount("invoice");
            struct Bad {
                const char* date;
                const char* discount;
                QString message;
            };
            for (const Bad& b : {Bad{"ab/cd/efgh", "0", docs::text::BadDate()}, Bad{"", "0", docs::text::BadDate()},
                                 Bad{"01/02/2569", "12345678901234567890", number}, Bad{"01/02/2569", "-1", number},
                                 Bad{"01/02/2569", "", number}}) {
                l.NewHeader();
                l.HeaderBoxes().PartyCode = QStringLiteral("00001");
                ASSERT_EQ(l.PartyByCode(), docs::TPartyLookup::Found);
                l.HeaderBoxes().Salesperson = U("สมชาย ใจดี");
                l.HeaderBoxes().Term = U("30 ว.");
                l.HeaderBoxes().Date = QString::fromLatin1(b.date);
                l.HeaderBoxes().Discount = QString::fromLatin1(b.discount);
                dialogs.Clear();
                EXPECT_FALSE(l.SaveHeader());
                EXPECT_EQ(dialogs.Texts(), QStringList{b.message});
                l.CancelHeader();
            }
            l.NewHeader();
            l.HeaderBoxes().PartyCode = QStringLiteral("99999");
            dialogs.Clear();
            EXPECT_EQ(l.PartyByCode(), docs::TPartyLookup::NotFound);
            EXPECT_EQ(dialogs.Texts(), QStringList{docs::text::PartyNotFound()});
            l.CancelHeader();
            EXPECT_EQ(RowCount("invoice"), headers);
            CloseAll();
        }
    }
    // Both screens stored the same rows.
    for (int mode : {1, 2}) {
        const Outcome& a = outcomes[{mode, false}];
        const Outcome& b = outcomes[{mode, true}];
        ASSERT_EQ(a.lines.size(), b.lines.size());
        for (size_t i = 0; i < a.lines.size(); ++i) {
            ASSERT_EQ(a.lines[i].size(), b.lines[i].size());
            for (size_t j = 0; j < a.lines[i].size(); ++j) {
                EXPECT_EQ(a.lines[i][j].PRO_NO, b.lines[i][j].PRO_NO);
                EXPECT_DOUBLE_EQ(a.lines[i][j].PRO_QTY, b.lines[i][j].PRO_QTY);
                EXPECT_DOUBLE_EQ(a.lines[i][j].UNIT_PRICE, b.lines[i][j].UNIT_PRICE);
                EXPECT_DOUBLE_EQ(a.lines[i][j].PRICE, b.lines[i][j].PRICE);
                EXPECT_DOUBLE_EQ(a.lines[i][j].TAX, b.lines[i][j].TAX);
                EXPECT_DOUBLE_EQ(a.lines[i][j].TOTAL, b.lines[i][j].TOTAL);
                EXPECT_DOUBLE_EQ(a.lines[i][j].STK_POST, b.lines[i][j].STK_POST);
            }
            EXPECT_DOUBLE_EQ(a.headers[i].SUM_TOTAL, b.headers[i].SUM_TOTAL);
            EXPECT_DOUBLE_EQ(a.headers[i].TAX, b.headers[i].TAX);
        }
    }
}

// Editing lines on the assorted sale: the stock test counts what the line held (stock 3 after a
// line of 2 allows 5, refuses 6), an accepted edit writes the panel's values, and a free-text
// line stays one (empty code, no stock posting) with its name and its new price, never repriced;
// the group, and a product without one, are repriced after the edit.
TEST_F(DocMix, EditingLines) {
    docs::TDocScreenLogic& l = Open(true, 2);
    ASSERT_TRUE(SaveNewHeader(l));
    const std::string invNo = l.Header().INV_NO;
    ASSERT_TRUE(AddLine(l, "S5", "2"));
    ASSERT_TRUE(AddLine(l, "", "1", "12"));
    ASSERT_TRUE(AddLine(l, "A1", "6"));
    ASSERT_TRUE(AddLine(l, "A2", "3"));
    dialogs.Clear();
    auto edit = [&](size_t index, const char* qty, const char* price) {
        const auto lines = StoredLines(invNo);
        EXPECT_TRUE(l.Lines().Locate("AUTO", fw::Variant(lines.at(index).AUTO), {}));
        EXPECT_TRUE(l.EditLine());
        l.LineBoxes().Qty = QString::fromLatin1(qty);
        if (price) l.LineBoxes().Price = QString::fromLatin1(price);
        const bool ok = l.AcceptLine();
        l.EndLines();
        return ok;
    };
    EXPECT_FALSE(edit(0, "6", nullptr));
    EXPECT_EQ(dialogs.Texts(), QStringList{docs::text::NotEnoughStock()});
    EXPECT_TRUE(edit(0, "5", "99"));
    EXPECT_TRUE(edit(1, "3", "15"));
    EXPECT_TRUE(edit(3, "4", nullptr));  // group A reaches 10
    const auto lines = StoredLines(invNo);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_DOUBLE_EQ(lines[0].PRO_QTY, 5);
    // A product without a group is repriced by its own level: the typed 99 gives way to 100.
    EXPECT_DOUBLE_EQ(lines[0].UNIT_PRICE, 100);
    EXPECT_DOUBLE_EQ(lines[0].PRICE, 500);
    EXPECT_EQ(lines[1].PRO_NO, "");
    EXPECT_EQ(lines[1].PRO_NAME, T("ค่าบริการ"));
    EXPECT_DOUBLE_EQ(lines[1].STK_POST, docs::kFreeTextStockPost);
    EXPECT_DOUBLE_EQ(lines[1].PRICE, 45);
    EXPECT_DOUBLE_EQ(lines[2].UNIT_PRICE, 90);
    EXPECT_DOUBLE_EQ(lines[3].UNIT_PRICE, 45);
    EXPECT_EQ(lines[3].PRO_MIX, "A");
    const docs::TTotals t = docs::RecalcTotals(docs::DocKind(2), lines, "0", 0);
    EXPECT_EQ(fw::Currency::FromDouble(StoredHeader(invNo).SUM_TOTAL), t.Grand);
}

// The window from the menu in modes 1 and 2: caption, the mix group in the grid and on the panel,
// and a picture of each.
TEST_F(DocMix, WindowInModesOneAndTwo) {
    Start();
    main->showNormal();
    main->resize(1024, 768);
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        Pick(mode == 1 ? "N43" : "N49");
        QApplication::processEvents();
        Tmobile_mix* form = Newest<Tmobile_mix>();
        ASSERT_NE(form, nullptr);
        docs::TDocScreenLogic& l = form->Logic();
        EXPECT_EQ(l.ScreenMode(), mode);
        EXPECT_EQ(form->windowTitle(), mode == 1 ? U("ขายสินค้าโดย ใบส่งของ ชั่วคราว  DELIVERY  ORDER")
                                                 : U("ขายสินค้าโดย ใบกำกับภาษี  TAX INVOICE "));
        if (!l.Store().LastDocNo(l.Head())) dialogs.AnswerText(QStringLiteral("000001"));
        ASSERT_TRUE(SaveNewHeader(l)) << dialogs.Texts().join('|').toStdString();
        ASSERT_TRUE(AddLine(l, "A1", "6"));
        ASSERT_TRUE(AddLine(l, "A2", "4"));
        ASSERT_TRUE(AddLine(l, "", "1", "20"));
        auto& grid = ui::Control<ui::TDBGrid>(form, QStringLiteral("DBGrid2"));
        EXPECT_EQ(grid.Model()->headerData(2, Qt::Horizontal).toString(), U("กลุ่มคละ"));
        EXPECT_EQ(grid.Model()->data(grid.Model()->index(0, 2)).toString(), QStringLiteral("A"));
        // The panel shows the product's group.
        ASSERT_TRUE(l.AddLine());
        l.LineBoxes().Code = QStringLiteral("A3");
        ASSERT_TRUE(l.LookupProduct());
        QApplication::processEvents();
        EXPECT_EQ(ui::Control<QLabel>(form, QStringLiteral("Label20")).text(), QStringLiteral("A"));
        ASSERT_TRUE(main->grab().toImage().save(QStringLiteral(QUOR_PNG_DIR "/mix-panel-mode-%1.png").arg(mode)));
        l.EndLines();
        QApplication::processEvents();
        ASSERT_TRUE(main->grab().toImage().save(QStringLiteral(QUOR_PNG_DIR "/mix-mode-%1.png").arg(mode)));
        form->Close();
        FreeClosed();
    }
}

} // namespace
