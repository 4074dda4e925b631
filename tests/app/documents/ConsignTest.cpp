// The consignment-slip screen opened from the main window offscreen on a fresh demonstration
// folder: a series of its own, lines tested against stock, the slip totals with a bill discount,
// the repricing of a product's lines by its quantity on the slip, refused input, and
// re-consignment as one transaction. Stored rows are read through a second connection.
#include "DocFixture.h"

#include "app/documents/ConsignSlipForm.h"
#include "app/documents/DocEntry.h"
#include "app/documents/DocTexts.h"
#include "app/shell/tolvifunc.h"
#include "platform/fw/DateTime.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <stdexcept>

namespace {

using namespace doctest;
using docs::THeaderState;

class Consign : public DocFixture {
protected:
    void SetUp() override {
        // R100: 100/95/90/85/80 from 1/10/20/50/100 units; S050 at 50; S100 at 100 with 14 in stock.
        AddProduct("R100", {100, 95, 90, 85, 80}, 1000);
        AddProduct("S050", {50, 50, 50, 50, 50}, 1000);
        AddProduct("S100", {100, 100, 100, 100, 100}, 14);
    }

    void AddProduct(const char* no, std::array<double, 5> prices, double stock) {
        auto t = CheckTable("product");
        t->Append();
        t->FieldByName("PRO_NO")->SetAsString(no);
        t->FieldByName("PRO_NAME")->SetAsString(T("สินค้าฝากขาย"));
        t->FieldByName("PRO_UNIT")->SetAsString(T("ชิ้น"));
        const double scales[] = {1, 10, 20, 50, 100};
        const char* const scaleNames[] = {"SCALE1", "SCALE2", "SCALE3", "SCALE4", "SCALE5"};
        const char* const priceNames[] = {"PRO_SPRICE", "PRO_SP2", "PRO_SP3", "PRO_SP4", "PRO_SP5"};
        for (size_t i = 0; i < 5; ++i) {
            t->FieldByName(scaleNames[i])->SetAsFloat(scales[i]);
            t->FieldByName(priceNames[i])->SetAsFloat(prices[i]);
        }
        t->FieldByName("TAX_RATE")->SetAsFloat(7);
        t->FieldByName("PRO_TOTAL")->SetAsFloat(stock);
        t->FieldByName("CUT_STOCK")->SetAsString("1");
        t->FieldByName("WARN_TERM")->SetAsString("");
        t->Post();
    }

    void SetAutoMix(const char* value) {
        TKVXQuery q;
        q.SetDatabaseName("checker");
        q.SetSQLText(std::string("update veltasys set auto_mix = '") + value + "'");
        q.ExecSQL();
    }

    docs::TConsignLogic& Open() {
        if (!main) Start();
        state.UserLevel = 1;
        main->OpenDocScreen(TDocScreen::Tcreditnote2, 9);
        form = Newest<Tcreditnote2>();
        if (!form) throw std::runtime_error("no consignment screen");
        return form->Consign();
    }

    // A new slip for customer 00001 with a bill discount; the series' first number is 000001.
    bool NewSlip(docs::TConsignLogic& l, const char* discount = "0", const char* term = "30 ว.") {
        l.NewHeader();
        l.HeaderBoxes().PartyCode = QStringLiteral("00001");
        if (l.PartyByCode() != docs::TPartyLookup::Found) return false;
        l.HeaderBoxes().Salesperson = U("สมชาย ใจดี");
        l.PickSalesperson();
        l.HeaderBoxes().Term = U(term);
        l.HeaderBoxes().Discount = QString::fromLatin1(discount);
        if (!Store(9).LastDocNo("CN019")) dialogs.AnswerText(QStringLiteral("000001"));
        return l.SaveHeader();
    }

    static bool AddLine(docs::TConsignLogic& l, const char* code, const char* qty, const char* discount = "0") {
        if (l.LineState() == THeaderState::Normal && !l.AddLine()) return false;
        l.LineBoxes().Code = QString::fromLatin1(code);
        if (!l.LookupProduct()) return false;
        l.LineBoxes().Qty = QString::fromLatin1(qty);
        l.QtyPriceLevel();
        l.LineBoxes().Discount = QString::fromLatin1(discount);
        return l.AcceptLine();
    }

    std::vector<double> Prices(const std::string& invNo) {
        std::vector<double> out;
        for (const docs::TLineRow& line : Store(9).Lines(invNo)) out.push_back(line.UNIT_PRICE);
        return out;
    }
    docs::THeaderRow StoredHeader(const std::string& invNo) {
        docs::THeaderRow h;
        EXPECT_TRUE(Store(9).LoadHeader(invNo, h)) << invNo;
        return h;
    }
    QString Shown(const char* name) { return form->findChild<QLabel*>(QString::fromLatin1(name))->text(); }

    Tcreditnote2* form = nullptr;
};

// The first slip of the series, then lines of 2 x 50 and 1 x 100 less 10 % with a bill discount of
// 20: 190 / 20 / 170 stored and shown, no VAT; a quantity above the stock is refused.
TEST_F(Consign, SlipTotalsAndStock) {
    docs::TConsignLogic& l = Open();
    EXPECT_FALSE(l.ReConsignVisible());  // no slip yet
    ASSERT_TRUE(NewSlip(l, "20")) << dialogs.Texts().join('|').toStdString();
    const std::string no = l.Header().INV_NO;
    EXPECT_EQ(no, "CN019000001");
    EXPECT_EQ(StoredHeader(no).INV_TYPE, "9");
    EXPECT_DOUBLE_EQ(StoredHeader(no).TAX_RATE, 0);
    ASSERT_TRUE(AddLine(l, "S050", "2"));
    ASSERT_TRUE(AddLine(l, "S100", "1", "10"));
    l.EndLines();
    const docs::THeaderRow h = StoredHeader(no);
    EXPECT_DOUBLE_EQ(h.TOTAL, 190);
    EXPECT_DOUBLE_EQ(h.DISCOUNT, 20);
    EXPECT_DOUBLE_EQ(h.TAX, 0);
    EXPECT_DOUBLE_EQ(h.SUM_TOTAL, 170);
    EXPECT_EQ(Shown("Label55"), QStringLiteral("190.00"));
    EXPECT_EQ(Shown("Label19"), QStringLiteral("20.00"));
    EXPECT_EQ(Shown("Panel3"), QStringLiteral("170.00"));
    for (const docs::TLineRow& line : Store(9).Lines(no)) {
        EXPECT_DOUBLE_EQ(line.STK_POST, 1);
        EXPECT_DOUBLE_EQ(line.TAX, 0);
    }
    // S100 has 14 in stock, 1 of it on this slip: 14 more is one too many.
    dialogs.Clear();
    EXPECT_FALSE(AddLine(l, "S100", "14"));
    EXPECT_EQ(dialogs.Texts(), QStringList{docs::text::NotEnoughStock()});
    l.EndLines();
    EXPECT_EQ(Store(9).Lines(no).size(), 2u);
    EXPECT_TRUE(l.ReConsignVisible());

    form->show();
    QCoreApplication::processEvents();
    const QImage image = form->grab().toImage();
    EXPECT_LE(image.width(), 1024);
    EXPECT_LE(image.height(), 768);
    ASSERT_TRUE(image.save(QStringLiteral(QUOR_PNG_DIR "/Tcreditnote2.png")));
}

// With AUTO_MIX "1" every line of a product takes the level of the product's quantity on the
// slip: 4 + 7 at 95, a third line of 9 makes all three 90, deleting it makes the others 95 again.
TEST_F(Consign, RepricingByProductQuantity) {
    SetAutoMix("1");
    docs::TConsignLogic& l = Open();
    ASSERT_TRUE(NewSlip(l));
    const std::string no = l.Header().INV_NO;
    ASSERT_TRUE(AddLine(l, "R100", "4"));
    ASSERT_TRUE(AddLine(l, "R100", "7"));
    EXPECT_EQ(Prices(no), (std::vector<double>{95, 95}));
    ASSERT_TRUE(AddLine(l, "R100", "9"));
    l.EndLines();
    EXPECT_EQ(Prices(no), (std::vector<double>{90, 90, 90}));
    EXPECT_DOUBLE_EQ(StoredHeader(no).SUM_TOTAL, 20 * 90);
    // The grid's last line is the 9.
    l.Lines().Last();
    dialogs.Answer(ui::TDlgAnswer::Yes);
    ASSERT_TRUE(l.DeleteLine());
    EXPECT_EQ(Prices(no), (std::vector<double>{95, 95}));
    EXPECT_DOUBLE_EQ(StoredHeader(no).SUM_TOTAL, 11 * 95);
    for (const docs::TLineRow& line : Store(9).Lines(no)) EXPECT_DOUBLE_EQ(line.TOTAL, line.PRO_QTY * 95);
}

// Letters, negatives, 20-digit numbers and empty values in the line boxes, and an unknown product
// code, are refused with a message and store nothing.
TEST_F(Consign, RefusedInput) {
    docs::TConsignLogic& l = Open();
    ASSERT_TRUE(NewSlip(l));
    const std::string no = l.Header().INV_NO;
    using B = docs::TLineBoxes;
    const std::pair<const char*, QString B::*> boxes[] = {{"qty", &B::Qty}, {"price", &B::Price}, {"discount", &B::Discount}};
    for (const auto& [name, box] : boxes)
        for (const char* bad : {"abc", "-1", "12345678901234567890", ""}) {
            if (box == &B::Discount && std::string(bad).empty()) continue;  // no discount is none
            SCOPED_TRACE(std::string(name) + " = '" + bad + "'");
            dialogs.Clear();
            ASSERT_TRUE(l.AddLine());
            l.LineBoxes().Code = QStringLiteral("S050");
            ASSERT_TRUE(l.LookupProduct());
            l.LineBoxes().Qty = QStringLiteral("1");
            l.LineBoxes().*box = QString::fromLatin1(bad);
            EXPECT_FALSE(l.AcceptLine());
            EXPECT_EQ(dialogs.OfKind(ui::TDlgKind::Message).size(), 1u);
            l.EndLines();
        }
    dialogs.Clear();
    ASSERT_TRUE(l.AddLine());
    l.LineBoxes().Code = QStringLiteral("NOPE");
    EXPECT_FALSE(l.LookupProduct());
    EXPECT_EQ(dialogs.Texts(), QStringList{docs::text::ProductNotFound()});
    l.EndLines();
    EXPECT_TRUE(Store(9).Lines(no).empty());
}

// Re-consignment: No stores nothing and leaves the screen browsing; a failure after the copy rolls
// everything back; Yes makes the next slip with the old one's lines, its reference, today's date
// and its due date, and empties the old slip, the stock unchanged throughout. A re-consigned slip
// can be re-consigned again.
TEST_F(Consign, ReConsignmentIsOneTransaction) {
    docs::TConsignLogic& l = Open();
    ASSERT_TRUE(NewSlip(l, "20", "สด"));
    const std::string old = l.Header().INV_NO;
    ASSERT_TRUE(AddLine(l, "S050", "2"));
    ASSERT_TRUE(AddLine(l, "S100", "1", "10"));
    ASSERT_TRUE(AddLine(l, "R100", "3"));
    l.EndLines();
    const auto oldLines = Store(9).Lines(old);
    const docs::THeaderRow oldHeader = StoredHeader(old);
    auto stock = [this] {
        docs::TDocStore s = Store(9);
        return std::vector<double>{s.StockMovementBalance("S050"), s.StockMovementBalance("S100"),
                                   s.StockMovementBalance("R100")};
    };
    const auto stockBefore = stock();
    const size_t headers = Numbers("invoice").size();

    dialogs.Clear();
    dialogs.Answer(ui::TDlgAnswer::No);
    EXPECT_FALSE(l.ReConsignSlip());
    EXPECT_EQ(dialogs.Texts(), (QStringList{docs::text::ReConsignAsk(), docs::text::ReConsignCancelled()}));
    EXPECT_EQ(l.HeaderState(), THeaderState::Normal);
    EXPECT_EQ(Numbers("invoice").size(), headers);

    dialogs.Clear();
    l.OnSlipCopied = [] { throw std::runtime_error("injected"); };
    dialogs.Answer(ui::TDlgAnswer::Yes);
    EXPECT_FALSE(l.ReConsignSlip());
    EXPECT_TRUE(dialogs.Texts().contains(docs::text::SaveLocked()));
    EXPECT_EQ(Numbers("invoice").size(), headers);
    EXPECT_EQ(Store(9).Lines(old).size(), oldLines.size());
    EXPECT_DOUBLE_EQ(StoredHeader(old).SUM_TOTAL, oldHeader.SUM_TOTAL);
    EXPECT_EQ(stock(), stockBefore);
    EXPECT_EQ(l.Header().INV_NO, old);

    l.OnSlipCopied = nullptr;
    dialogs.Answer(ui::TDlgAnswer::Yes);
    ASSERT_TRUE(l.ReConsignSlip()) << dialogs.Texts().join('|').toStdString();
    const std::string next = l.Header().INV_NO;
    EXPECT_EQ(next, "CN019000002");
    const docs::THeaderRow h = StoredHeader(next);
    EXPECT_EQ(h.REF_ORDER, old);
    EXPECT_EQ(h.INV_TYPE, "9");
    EXPECT_EQ(h.INV_DATE, DateToThaiText(fw::Date()));
    EXPECT_EQ(h.DUE_DATE, oldHeader.DUE_DATE);
    EXPECT_EQ(h.CUST_NO, oldHeader.CUST_NO);
    EXPECT_EQ(h.FG_OK, 1);
    EXPECT_DOUBLE_EQ(h.SUM_TOTAL, oldHeader.SUM_TOTAL);
    const auto copied = Store(9).Lines(next);
    ASSERT_EQ(copied.size(), oldLines.size());
    for (size_t i = 0; i < copied.size(); ++i) {
        EXPECT_EQ(copied[i].PRO_NO, oldLines[i].PRO_NO);
        EXPECT_DOUBLE_EQ(copied[i].PRO_QTY, oldLines[i].PRO_QTY);
        EXPECT_DOUBLE_EQ(copied[i].PRICE, oldLines[i].PRICE);
    }
    for (const docs::TLineRow& line : Store(9).Lines(old)) {
        EXPECT_FALSE(line.PRO_NO.empty());
        EXPECT_DOUBLE_EQ(line.PRO_QTY, 0);
        EXPECT_DOUBLE_EQ(line.PRICE, 0);
        EXPECT_DOUBLE_EQ(line.TOTAL, 0);
    }
    const docs::THeaderRow emptied = StoredHeader(old);
    EXPECT_DOUBLE_EQ(emptied.TOTAL, 0);
    EXPECT_DOUBLE_EQ(emptied.DISCOUNT, 0);
    EXPECT_DOUBLE_EQ(emptied.SUM_TOTAL, 0);
    EXPECT_EQ(stock(), stockBefore);

    dialogs.Answer(ui::TDlgAnswer::Yes);
    ASSERT_TRUE(l.ReConsignSlip());
    EXPECT_EQ(l.Header().INV_NO, "CN019000003");
    EXPECT_EQ(StoredHeader("CN019000003").REF_ORDER, next);
    EXPECT_EQ(stock(), stockBefore);

    // The series is used up: no number, the number message, nothing stored.
    AddHeader(9, "CN019999999");
    l.OpenDocList();
    const size_t before = Numbers("invoice").size();
    dialogs.Clear();
    dialogs.Answer(ui::TDlgAnswer::Yes);
    EXPECT_FALSE(l.ReConsignSlip());
    EXPECT_TRUE(dialogs.Texts().contains(docs::text::NumberFailed()));
    EXPECT_EQ(Numbers("invoice").size(), before);
    EXPECT_EQ(l.HeaderState(), THeaderState::Normal);
}

} // namespace

namespace {

using namespace doctest;

class CreditScreens : public DocFixture {};

// The menu's credit-note and consignment commands open their screens in modes 0 and 9, with their
// captions and print buttons, inside the program's frame at 1024 x 768.
TEST_F(CreditScreens, OpenFromTheMenuAndFit) {
    Start();
    state.UserLevel = 1;
    main->showNormal();
    main->resize(1024, 768);
    struct Row {
        const char* item;
        const char* caption;
        const char* print;
        const char* picture;
    };
    const Row rows[] = {{"mmcredit_note1", "ใบลดหนี้/ใบกำกับภาษี", "ใบลดหนี้/ใบกำกับ", "menu-credit-note"},
                        {"mmcredit_note2", "ฝากสินค้าโดยใบฝากขาย เมื่อขายได้แล้วจึงออกใบเสร็จ หรือ ใบกำกับภาษี",
                         "ใบฝากขาย", "menu-consignment"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.item);
        // As a login whose level has the item would leave it.
        ui::SetItemEnabled(main.get(), QString::fromLatin1(r.item), true);
        Pick(r.item);
        Tmobile* form = Newest<Tmobile>();
        ASSERT_NE(form, nullptr) << dialogs.Texts().join('|').toStdString();
        EXPECT_EQ(form->windowTitle(), U(r.caption));
        auto* print = form->findChild<QAbstractButton*>(QStringLiteral("SpeedButton9"));
        ASSERT_NE(print, nullptr);
        EXPECT_EQ(print->text(), U(r.print));
        EXPECT_TRUE(print->isVisibleTo(form));
        for (const char* hidden : {"SpeedButton10", "SpeedButton7"})
            EXPECT_FALSE(form->findChild<QWidget*>(QString::fromLatin1(hidden))->isVisibleTo(form)) << hidden;
        if (auto* reconsign = form->findChild<QWidget*>(QStringLiteral("SpeedButton11"))) {
            EXPECT_FALSE(reconsign->isVisibleTo(form));  // no slip yet
        }
        QApplication::processEvents();
        const QRect screen = form->SubWindow()->geometry();
        EXPECT_TRUE(main->MdiArea()->rect().contains(screen)) << screen.width() << "x" << screen.height();
        for (QAbstractButton* b : form->findChildren<QAbstractButton*>()) {
            if (!b->isVisibleTo(form)) continue;
            EXPECT_GE(b->width(), b->minimumSizeHint().width()) << b->text().toStdString();
        }
        const QImage image = main->grab().toImage();
        ASSERT_TRUE(image.save(QStringLiteral(QUOR_PNG_DIR "/") + QString::fromLatin1(r.picture) + QStringLiteral(".png")));
        form->Close();
        FreeClosed();
    }
    EXPECT_EQ(state.DocMode, 9);
}

} // namespace
