// The point of sale on a fresh demonstration folder, opened from the main window offscreen: a
// whole sale by keyboard alone (a scanner typing codes and Enter, the operator keys, the cash
// discount, the payment), the cash drawer on a pseudo-terminal, every error the screen must
// survive, bad input, and a picture of each page under build/png/pos.
#include "PosFixture.h"

#include "app/documents/DocNumbering.h"
#include "app/documents/DocTexts.h"
#include "app/shell/tolvifunc.h"
#include "engine/storage/base/KVXRuntime.h"
#include "platform/fw/DateTime.h"
#include "platform/fw/Exception.h"
#include "support/ChildProcess.h"

#include <QLabel>
#include <QMainWindow>
#include <QMdiSubWindow>

#include <tuple>

namespace {

using namespace postest;

class PosSale : public PosFixture {};

std::string Today() { return DateToThaiText(fw::Date()); }

// A cashier's sale from the keyboard alone, in a flat-rate sale: the customer code and Enter, Yes
// to the header; codes from a scanner; "*" and a quantity (the price level of 12); "/" and a
// percent; Alt+S and a cash discount; "+" and Yes; the cash with a tie at the fifth decimal; Enter
// on the thank-you button, No to the print. The stored sale and the screen after it are checked.
TEST_F(PosSale, WholeSaleByKeyboard) {
    Tpos_sql& form = Open(1);
    pos::TPosLogic& l = form.Logic();
    EXPECT_EQ(Focused(), QStringLiteral("Edit1"));
    EXPECT_TRUE(form.windowTitle().startsWith(pos::text::SaleKind(1)));
    // Ctrl+C in the customer box goes to the staff box (no copy).
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Focused(), QStringLiteral("Edit9"));
    form.Edit("Edit1")->SetFocus();

    Type(QStringLiteral("00002"));
    dialogs.Answer(ui::TDlgAnswer::Yes);
    Key(Qt::Key_Return);
    const std::string invNo = l.SaleDocNo();
    ASSERT_EQ(invNo, "IV011000002");
    EXPECT_EQ(dialogs.Texts(), QStringList{pos::text::SaveAsk()});
    EXPECT_EQ(Focused(), QStringLiteral("Edit4"));
    EXPECT_EQ(form.Edit("Edit2")->Text(), U("คุณมานี มีสุข"));

    Scan(QStringLiteral("8850001000026"));  // 1 x 29.00
    EXPECT_EQ(form.Label("Label17")->text(), QStringLiteral("# 1"));
    EXPECT_EQ(form.Label("Label1")->text(), QStringLiteral("29.00"));
    EXPECT_TRUE(form.Edit("Edit4")->Text().isEmpty());

    Type(QStringLiteral("*"));
    EXPECT_EQ(Focused(), QStringLiteral("Edit5"));
    EXPECT_EQ(form.Edit("Edit4")->Text(), QStringLiteral("*"));
    Key(Qt::Key_Backspace);
    Type(QStringLiteral("12"));
    Key(Qt::Key_Return);
    EXPECT_EQ(Focused(), QStringLiteral("Edit4"));
    EXPECT_TRUE(form.Edit("Edit4")->Text().isEmpty());
    Scan(QStringLiteral("8850001000033"));  // 12 at the second level: 12 x 24.25 = 291.00

    Type(QStringLiteral("/"));
    EXPECT_EQ(Focused(), QStringLiteral("Edit7"));
    EXPECT_EQ(form.Edit("Edit4")->Text(), QStringLiteral("/"));
    Key(Qt::Key_Backspace);
    Type(QStringLiteral("10"));
    Key(Qt::Key_Return);
    Scan(QStringLiteral("8850001000019"));  // 185.00 less 10 % = 166.50
    EXPECT_EQ(form.Label("Label1")->text(), QStringLiteral("486.50"));
    EXPECT_EQ(form.Edit("Edit7")->Text(), QStringLiteral("0"));

    // The cash discount button's mnemonic: Alt and the Thai letter after "&".
    {
        const QChar letter(0x0E2A);
        QWidget* w = QApplication::focusWidget();
        QTest::sendKeyEvent(QTest::Press, w, Qt::Key(letter.unicode()), QString(letter), Qt::AltModifier);
        QTest::sendKeyEvent(QTest::Release, w, Qt::Key(letter.unicode()), QString(letter), Qt::AltModifier);
        // A mnemonic presses its button after the button's short animation.
        QTest::qWait(300);
    }
    ASSERT_EQ(Focused(), QStringLiteral("DBEdit1"));
    Key(Qt::Key_Backspace);
    Type(QStringLiteral("6.5"));
    Key(Qt::Key_Return);
    EXPECT_EQ(form.Label("Label11")->text(), QStringLiteral("6.50"));
    EXPECT_EQ(form.Label("Label15")->text(), QStringLiteral("480.00"));
    EXPECT_EQ(Focused(), QStringLiteral("Edit4"));

    dialogs.Answer(ui::TDlgAnswer::Yes);
    Type(QStringLiteral("+"));
    EXPECT_EQ(form.Pages()->ActivePage()->objectName(), QStringLiteral("cash"));
    EXPECT_EQ(Focused(), QStringLiteral("Edit6"));
    EXPECT_EQ(form.Label("Label30")->text(), QStringLiteral("480.00"));
    // 500.00005 is a tie at the fourth decimal: to the even 500.0000.
    Scan(QStringLiteral("500.00005"));
    EXPECT_EQ(l.CashReceived(), fw::Currency::FromScaled(5000000));
    EXPECT_EQ(l.CashChange(), fw::Currency::FromScaled(200000));
    EXPECT_EQ(form.Label("Label33")->text(), QStringLiteral("20.00"));
    EXPECT_EQ(form.Edit("Edit6")->Text(), QStringLiteral("500.00"));
    ASSERT_EQ(Focused(), QStringLiteral("BitBtn1"));
    dialogs.Answer(ui::TDlgAnswer::No);
    Key(Qt::Key_Return);
    EXPECT_EQ(dialogs.Texts().last(), pos::text::PrintAsk());
    EXPECT_TRUE(printed.empty());

    // Ready for the next customer.
    EXPECT_EQ(form.Pages()->ActivePage()->objectName(), QStringLiteral("main"));
    EXPECT_EQ(Focused(), QStringLiteral("Edit1"));
    EXPECT_EQ(form.Label("Label1")->text(), QStringLiteral("0.00"));
    EXPECT_TRUE(l.SaleDocNo().empty());

    const StoredSale s = Stored(invNo);
    ASSERT_TRUE(s.found);
    EXPECT_EQ(s.header.INV_TYPE, "1");
    EXPECT_EQ(s.header.INV_DATE, Today());
    EXPECT_EQ(s.header.DUE_DATE, Today());
    EXPECT_EQ(s.header.CUST_CRE, docs::CashTerm());
    EXPECT_EQ(s.header.FG_OK, 1);
    EXPECT_DOUBLE_EQ(s.header.TAX_RATE, 7);
    EXPECT_EQ(s.header.SALE_NO, "00002");
    EXPECT_TRUE(s.header.OF_NO.empty());
    EXPECT_EQ(s.header.P_BILL, "0" + Today().substr(8, 2) + Today().substr(3, 2) + "1" + "00002");
    EXPECT_DOUBLE_EQ(s.header.TOTAL, 486.5);
    EXPECT_DOUBLE_EQ(s.header.DISCOUNT, 6.5);
    EXPECT_DOUBLE_EQ(s.header.SUM_TOTAL, 480);
    ASSERT_EQ(s.lines.size(), 3u);
    const std::tuple<const char*, double, double, double, double> want[] = {
        {"8850001000026", 1, 29, 0, 29}, {"8850001000033", 12, 24.25, 0, 291}, {"8850001000019", 1, 185, 10, 166.5}};
    for (size_t i = 0; i < 3; ++i) {
        const auto& [code, qty, price, percent, net] = want[i];
        EXPECT_EQ(s.lines[i].PRO_NO, code);
        EXPECT_DOUBLE_EQ(s.lines[i].PRO_QTY, qty);
        EXPECT_DOUBLE_EQ(s.lines[i].UNIT_PRICE, price);
        EXPECT_DOUBLE_EQ(s.lines[i].DISCOUNT, percent);
        EXPECT_DOUBLE_EQ(s.lines[i].PRICE, net);
        EXPECT_DOUBLE_EQ(s.lines[i].STK_POST, 1);
    }
}

// The payment's change in currency: the amount typed rounded half to even at the fourth decimal,
// less the grand total; a second Enter reads the amount as the box shows it.
TEST_F(PosSale, PaymentRoundsHalfToEven) {
    const fw::Currency total = fw::StrToCurr("96.30");
    const std::tuple<const char*, int64_t, int64_t> rows[] = {
        {"100", 1000000, 37000},        {"100.00005", 1000000, 37000}, {"100.00015", 1000002, 37002},
        {"96.30", 963000, 0},           {"90", 900000, -63000},        {"1e2", 1000000, 37000}};
    for (const auto& [typed, received, change] : rows) {
        const auto p = pos::ComputePayment(QString::fromLatin1(typed), total);
        ASSERT_TRUE(p) << typed;
        EXPECT_EQ(p->Received.Scaled, received) << typed;
        EXPECT_EQ(p->Change.Scaled, change) << typed;
    }
    EXPECT_FALSE(pos::ComputePayment(QStringLiteral("abc"), total));
}

// The price level of a quantity by the thresholds of the first "scale" row, each price at four
// decimals; below the first threshold the first selling price (never the price of the line before).
TEST_F(PosSale, PriceLevelByQuantity) {
    docs::TPriceLevels product;
    product.Price = {185, 179.45, 175.75, 172.05, 166.49996};
    const pos::TScale thresholds = {1, 10, 20, 50, 100};
    const std::pair<double, double> rows[] = {{0.5, 185},   {1, 185},     {9.5, 185},    {10, 179.45},
                                              {20, 175.75}, {49, 175.75}, {50, 172.05}, {100, 166.5}};
    for (const auto& [qty, price] : rows) EXPECT_DOUBLE_EQ(pos::PosUnitPrice(thresholds, product, qty), price) << qty;
}

// Line delete with "-" and Enter in the grid: No keeps the line with its message, Cancel keeps it
// silently, Yes takes the last line rung up back and the header's totals with it.
TEST_F(PosSale, LineDeleteByOperatorKey) {
    Tpos_sql& form = Open(2);
    pos::TPosLogic& l = form.Logic();
    const std::string invNo = BeginSale(l);
    ASSERT_TRUE(AddLine(l, "8850001000026", "2", "10"));  // 2 x 29 less 10 % = 52.20, VAT 3.654
    ASSERT_TRUE(AddLine(l, "8850001000057"));
    form.Edit("Edit4")->SetFocus();
    for (auto answer : {ui::TDlgAnswer::No, ui::TDlgAnswer::Cancel, ui::TDlgAnswer::Yes}) {
        dialogs.Clear();
        Type(QStringLiteral("-"));
        ASSERT_EQ(Focused(), QStringLiteral("DBGrid1"));
        dialogs.Answer(answer);
        Key(Qt::Key_Return);
        EXPECT_EQ(Focused(), QStringLiteral("Edit4"));
        EXPECT_TRUE(form.Edit("Edit4")->Text().isEmpty());
        EXPECT_EQ(dialogs.Records().front().caption, pos::text::LineDeleteCaption());
        if (answer == ui::TDlgAnswer::No) {
            EXPECT_EQ(dialogs.Texts().last(), pos::text::LineDeleteDeclined());
        }
        EXPECT_EQ(Stored(invNo, 2).lines.size(), answer == ui::TDlgAnswer::Yes ? 1u : 2u);
    }
    const StoredSale s = Stored(invNo, 2);
    EXPECT_EQ(s.lines[0].PRO_NO, "8850001000026");
    EXPECT_DOUBLE_EQ(s.header.TOTAL, 52.2);
    EXPECT_DOUBLE_EQ(s.header.TAX, 3.654);
    EXPECT_DOUBLE_EQ(s.header.SUM_TOTAL, 55.854);
    EXPECT_EQ(form.Label("Label1")->text(), QStringLiteral("55.85"));
    EXPECT_EQ(form.Label("Label17")->text(), QStringLiteral("# 1"));

    // A delete the engine refuses is rolled back and said, not passed over in silence.
    l.OnLineWritten = [] { throw std::runtime_error("refused"); };
    dialogs.Clear();
    Type(QStringLiteral("-"));
    dialogs.Answer(ui::TDlgAnswer::Yes);
    Key(Qt::Key_Return);
    EXPECT_EQ(dialogs.Texts().last(), pos::text::LineDeleteFailed());
    EXPECT_EQ(Stored(invNo, 2).lines.size(), 1u);
    EXPECT_DOUBLE_EQ(Stored(invNo, 2).header.SUM_TOTAL, 55.854);
    EXPECT_FALSE(l.Database().InTransaction());
}

// The drawer opens on the port the setting names (COM5 here: any of COM1-COM8) with the one byte
// 0x30, at every Enter in the cash box, before the amount is tested; unplugged, its error is
// reported and the payment goes on, the sale stored.
TEST_F(PosSale, CashDrawerOnThePortOfTheSetting) {
    Settings("app_path = '1', com_port = '5'");
    quortest::PseudoTerminal pty;
    ASSERT_TRUE(pty.Ready());
    serial::SetDevicePath(5, pty.SlavePath());
    Tpos_sql& form = Open(1);
    pos::TPosLogic& l = form.Logic();
    const std::string invNo = BeginSale(l);
    ASSERT_TRUE(AddLine(l, "8850001000033", "2"));  // 50.00
    dialogs.Answer(ui::TDlgAnswer::Yes);
    l.EndOfSale(true);
    l.Boxes().Edit6 = QStringLiteral("40");
    l.Payment();  // too little: the drawer opened all the same
    EXPECT_EQ(pty.Read(), std::string(1, '\x30'));
    EXPECT_EQ(dialogs.Texts().last(), pos::text::CashShort());
    EXPECT_FALSE(l.Controls().BitBtn1Enabled);
    l.Boxes().Edit6 = QStringLiteral("1000");
    l.Payment();
    EXPECT_EQ(pty.Read(), std::string(1, '\x30'));
    l.Payment();  // the box now shows "1,000.00": the drawer opens again
    EXPECT_EQ(pty.Read(), std::string(1, '\x30'));
    EXPECT_EQ(l.CashChange(), fw::StrToCurr("950"));
    EXPECT_TRUE(l.Controls().BitBtn1Enabled);

    // Unplugged.
    serial::SetDevicePath(5, "/nonexistent/ttyUSB9");
    dialogs.Clear();
    l.Boxes().Edit6 = QStringLiteral("60");
    l.Payment();
    ASSERT_EQ(dialogs.OfKind(ui::TDlgKind::Error).size(), 1u);
    EXPECT_TRUE(dialogs.Texts().front().startsWith(QStringLiteral("Cannot open COM5")));
    EXPECT_EQ(l.CashChange(), fw::StrToCurr("10"));
    EXPECT_TRUE(l.Controls().BitBtn1Enabled);
    dialogs.Answer(ui::TDlgAnswer::No);
    l.FinishSale();
    EXPECT_DOUBLE_EQ(Stored(invNo).header.SUM_TOTAL, 50);
    EXPECT_EQ(Stored(invNo).lines.size(), 1u);
}

// The screen keeps working after each error: an unknown code, a stock too small (purchases count,
// credit notes do not; a product that cuts no stock is never tested), and a table held by another
// process. Each refusal stores nothing; the next line goes through.
TEST_F(PosSale, KeepsWorkingAfterErrors) {
    {
        auto t = CheckTable("product");
        t->Append();
        t->FieldByName("PRO_NO")->SetAsString("S010");
        t->FieldByName("PRO_NAME")->SetAsString("stock ten");
        t->FieldByName("PRO_SPRICE")->SetAsFloat(10);
        t->FieldByName("PRO_TOTAL")->SetAsFloat(10);
        t->FieldByName("CUT_STOCK")->SetAsString("1");
        t->Post();
    }
    AddLine(4, "PO014000001", "S010", 5, 2);     // purchased 5
    AddLine(1, "IV011000001", "S010", 12, 1);    // sold 12
    AddLine(0, "IV012000002", "S010", -4, 8);    // credited back 4: not counted here
    // Another workstation (a process of its own, started before this one opens the file) will
    // hold the sale's header in its transaction: the sale to come is the series' next number.
    checker.reset();
    quortest::Pipe go, held, release;
    const std::string file = DatabaseFile();
    quortest::ForkedChild other([&] {
        TKVXDatabase db;
        db.SetDatabaseName("other");
        db.SetDatabaseFileName(file);
        db.MultiUser = true;
        db.MaxConnections = 100;
        db.Open();
        go.Receive();
        db.StartTransaction();
        TKVXQuery q;
        q.SetDatabaseName("other");
        q.SetSQLText("update invoice set ref_order = 'held' where inv_no = :n");
        q.ParamByName("n")->SetAsString("IV011000002");
        q.ExecSQL();
        held.Send(1);
        release.Receive();
        db.Rollback();
        db.Close();
        return 0;
    });
    Tpos_sql& form = Open(1);
    pos::TPosLogic& l = form.Logic();
    const std::string invNo = BeginSale(l);
    ASSERT_EQ(invNo, "IV011000002");
    dialogs.Clear();

    l.Boxes().Edit4 = QStringLiteral("9999999999999");
    l.ProductEnter();
    EXPECT_EQ(dialogs.Texts(), QStringList{pos::text::CodeNotFound()});

    dialogs.Clear();
    EXPECT_FALSE(AddLine(l, "S010", "4"));
    EXPECT_EQ(dialogs.Texts(), QStringList{U(" สินค้า มีจำนวน 3 หน่วย  ไม่พอจำหน่าย ")});
    EXPECT_EQ(l.Boxes().Edit5, QStringLiteral("1"));
    EXPECT_TRUE(Stored(invNo).lines.empty());
    EXPECT_TRUE(AddLine(l, "S010", "3"));
    // The service cuts no stock: 500 of it sell with the test on.
    EXPECT_TRUE(AddLine(l, "P0006", "500"));

    // A refused lock gives up after a few tries instead of the workstation's long wait.
    TKVXRuntime& runtime = TKVXRuntime::Current();
    const auto saved = std::tuple{runtime.LockRetryTries, runtime.LockRetrySleepMs, runtime.TableLockMaxTries};
    runtime.LockRetryTries = 3;
    runtime.LockRetrySleepMs = 1;
    runtime.TableLockMaxTries = 3;
    go.Send(1);
    held.Receive();
    dialogs.Clear();
    EXPECT_FALSE(AddLine(l, "8850001000019"));
    EXPECT_EQ(dialogs.Texts(), QStringList{docs::text::SaveLocked()});
    EXPECT_FALSE(l.Database().InTransaction());
    release.Send(1);
    EXPECT_EQ(other.Wait(), 0);
    std::tie(runtime.LockRetryTries, runtime.LockRetrySleepMs, runtime.TableLockMaxTries) = saved;
    EXPECT_TRUE(AddLine(l, "8850001000019"));

    const StoredSale s = Stored(invNo);
    ASSERT_EQ(s.lines.size(), 3u);
    EXPECT_EQ(s.lines[0].PRO_NO, "S010");
    EXPECT_EQ(s.lines[1].PRO_NO, "P0006");
    EXPECT_EQ(s.lines[2].PRO_NO, "8850001000019");
    // 500 of the service take its fifth price level, 45.00.
    EXPECT_DOUBLE_EQ(s.header.SUM_TOTAL, 30 + 500 * 45 + 185);
    EXPECT_EQ(l.LineCount(), 3);
}

// Bad input: a 200-character code (the box takes 13; the logic finds nothing), letters in the
// quantity, the cash discount and the cash boxes (the conversion error or the number message,
// nothing stored, the boxes back to something the next line takes), and too little cash.
TEST_F(PosSale, BadInput) {
    Tpos_sql& form = Open(1);
    pos::TPosLogic& l = form.Logic();
    const std::string invNo = BeginSale(l);
    form.Edit("Edit4")->SetFocus();
    dialogs.Clear();
    const QString longCode(200, QLatin1Char('8'));
    Scan(longCode);
    EXPECT_EQ(dialogs.Texts(), QStringList{pos::text::CodeNotFound()});
    l.Boxes().Edit4 = longCode;
    l.ProductEnter();
    EXPECT_EQ(dialogs.Texts().size(), 2);
    EXPECT_TRUE(Stored(invNo).lines.empty());

    dialogs.Clear();
    Type(QStringLiteral("*"));
    Key(Qt::Key_Backspace);
    Type(QStringLiteral("abc"));
    Key(Qt::Key_Return);  // the framework's conversion error, reported
    ASSERT_EQ(dialogs.OfKind(ui::TDlgKind::Error).size(), 1u);
    l.Boxes().Edit5 = QStringLiteral("x2");
    l.Boxes().Edit4 = QStringLiteral("8850001000019");
    EXPECT_THROW(l.ProductEnter(), fw::EConvertError);
    EXPECT_TRUE(Stored(invNo).lines.empty());
    EXPECT_EQ(l.LineCount(), 0);
    ASSERT_TRUE(AddLine(l, "8850001000019", "2"));  // 370.00

    l.OpenCashDiscount();
    l.Boxes().DBEdit1 = QStringLiteral("ten");
    EXPECT_THROW(l.CashDiscountEnter(), fw::EConvertError);
    EXPECT_EQ(l.Boxes().DBEdit1, QStringLiteral("0"));
    EXPECT_DOUBLE_EQ(Stored(invNo).header.SUM_TOTAL, 370);
    ASSERT_TRUE(AddLine(l, "8850001000019"));  // the discount box's letters stop nothing

    dialogs.Clear();
    dialogs.Answer(ui::TDlgAnswer::Yes);
    l.EndOfSale(true);
    l.Boxes().Edit6 = QStringLiteral("five hundred");
    l.Payment();
    EXPECT_EQ(dialogs.Texts().size(), 2);  // the question, then the number message
    EXPECT_TRUE(l.Boxes().Edit6.isEmpty());
    EXPECT_EQ(l.CashReceived(), fw::Currency{});
    l.Boxes().Edit6 = QStringLiteral("554.99");
    l.Payment();
    EXPECT_EQ(dialogs.Texts().last(), pos::text::CashShort());
    EXPECT_FALSE(l.Controls().BitBtn1Enabled);
    EXPECT_EQ(l.Focus(), pos::TPosFocus::Edit6);
    l.Boxes().Edit6 = QStringLiteral("555");
    l.Payment();
    EXPECT_EQ(l.CashChange(), fw::Currency{});
    EXPECT_TRUE(l.Controls().BitBtn1Enabled);
    EXPECT_DOUBLE_EQ(Stored(invNo).header.SUM_TOTAL, 555);
}

// A cash discount with no sale in progress writes nothing (the sale just finished keeps its
// totals); before a new sale's first line it goes into that sale's header only.
TEST_F(PosSale, CashDiscountOnlyForTheSaleInProgress) {
    Tpos_sql& form = Open(1);
    pos::TPosLogic& l = form.Logic();
    const std::string first = BeginSale(l);
    ASSERT_TRUE(AddLine(l, "8850001000033", "4"));  // 100.00
    l.OpenCashDiscount();
    l.Boxes().DBEdit1 = QStringLiteral("5");
    l.CashDiscountEnter();
    EXPECT_DOUBLE_EQ(Stored(first).header.SUM_TOTAL, 95);
    dialogs.Answer(ui::TDlgAnswer::No);
    l.FinishSale();

    l.OpenCashDiscount();
    l.Boxes().DBEdit1 = QStringLiteral("9");
    l.CashDiscountEnter();
    StoredSale s = Stored(first);
    EXPECT_DOUBLE_EQ(s.header.DISCOUNT, 5);
    EXPECT_DOUBLE_EQ(s.header.SUM_TOTAL, 95);

    const std::string second = BeginSale(l, "00001");
    ASSERT_NE(second, first);
    l.OpenCashDiscount();
    l.Boxes().DBEdit1 = QStringLiteral("7");
    l.CashDiscountEnter();
    EXPECT_DOUBLE_EQ(Stored(second).header.DISCOUNT, 7);
    EXPECT_DOUBLE_EQ(Stored(second).header.SUM_TOTAL, -7);
    EXPECT_DOUBLE_EQ(Stored(first).header.SUM_TOTAL, 95);
}

// A header that cannot be stored (the first running number of an empty series not given) leaves
// the screen at customer entry: no sale, no product box, and a line stores nothing.
TEST_F(PosSale, FailedHeaderReturnsToCustomerEntry) {
    Settings("prefix1 = 'ZZ01'");
    Tpos_sql& form = Open(1);
    pos::TPosLogic& l = form.Logic();
    l.Boxes().Edit1 = QStringLiteral("00001");
    dialogs.Answer(ui::TDlgAnswer::Yes).Answer(ui::TDlgAnswer::Cancel);
    l.CustomerEnter();
    EXPECT_TRUE(l.SaleDocNo().empty());
    EXPECT_TRUE(l.Controls().Edit1Enabled);
    EXPECT_FALSE(l.Controls().Edit4Enabled);
    EXPECT_TRUE(l.Boxes().Edit1.isEmpty());
    EXPECT_EQ(l.Focus(), pos::TPosFocus::Edit1);
    docs::TProductPick any;
    any.PRO_NO = "8850001000019";
    EXPECT_FALSE(l.AddSaleLine(any));
    EXPECT_EQ(Numbers("invoice").size(), 3u);
    EXPECT_EQ(RowCount("invoice1"), 6);

    // Given, the series starts at the number typed.
    dialogs.Answer(ui::TDlgAnswer::Yes).AnswerText(QStringLiteral("000100"));
    l.Boxes().Edit1 = QStringLiteral("00001");
    l.CustomerEnter();
    EXPECT_EQ(l.SaleDocNo(), "ZZ011000100");
    EXPECT_FALSE(l.Controls().Edit1Enabled);
    EXPECT_TRUE(l.Controls().Edit4Enabled);
}

// Customer entry: a code found without regard to case; No to the question stores nothing and
// returns to an empty customer box; an unknown code empties the boxes; an empty Enter lists the
// customers. The credit term and its due date show, the sale itself is cash.
TEST_F(PosSale, CustomerEntry) {
    {
        auto t = CheckTable("customer");
        t->Append();
        t->FieldByName("CUST_NO")->SetAsString("C0001");
        t->FieldByName("CUST_NAME")->SetAsString("upper");
        t->FieldByName("CUST_CRE")->SetAsString(os::Utf8ToCp874("30 ว."));
        t->FieldByName("CUST_TEL")->SetAsString("02-1");
        t->Post();
    }
    const int64_t headers = RowCount("invoice");
    Tpos_sql& form = Open(1);
    pos::TPosLogic& l = form.Logic();
    l.Boxes().Edit1 = QStringLiteral("c0001");
    dialogs.Answer(ui::TDlgAnswer::No);
    l.CustomerEnter();
    EXPECT_EQ(dialogs.Texts(), QStringList{pos::text::SaveAsk()});
    EXPECT_EQ(RowCount("invoice"), headers);
    EXPECT_TRUE(l.Boxes().Edit1.isEmpty());
    EXPECT_TRUE(l.Controls().Edit1Enabled);
    EXPECT_EQ(l.Focus(), pos::TPosFocus::Edit1);

    l.Boxes().Edit1 = QStringLiteral("c0001");
    dialogs.Answer(ui::TDlgAnswer::Yes);
    l.CustomerEnter();
    EXPECT_EQ(l.Boxes().Edit8, QStringLiteral(" Tel 02-1"));
    EXPECT_EQ(l.Display().Label39, U("30 ว."));
    EXPECT_EQ(l.Display().Label37, QString::fromStdString(CreditDueDate(Today(), os::Utf8ToCp874("30 ว."))));
    const StoredSale s = Stored(l.SaleDocNo());
    EXPECT_EQ(s.header.CUST_NO, "C0001");
    EXPECT_EQ(s.header.DUE_DATE, Today());
    dialogs.Answer(ui::TDlgAnswer::No);
    l.FinishSale();

    l.Boxes().Edit1 = QStringLiteral("X9");
    l.CustomerEnter();
    EXPECT_TRUE(l.Boxes().Edit1.isEmpty());
    EXPECT_TRUE(l.Boxes().Edit2.isEmpty());
    EXPECT_EQ(l.Page(), pos::TPosPage::Main);
    l.CustomerEnter();
    EXPECT_EQ(l.Page(), pos::TPosPage::FindCust);
    EXPECT_EQ(l.Focus(), pos::TPosFocus::DBGrid3);
}

// A picture of each page of the screen (with a sale on it) under build/png/pos; each page fits the
// window, and the window a 1024 x 768 screen at its place.
TEST_F(PosSale, PicturesOfEachPage) {
    Tpos_sql& form = Open(2);
    pos::TPosLogic& l = form.Logic();
    // The window at its place fits a 1024 x 768 screen under the menu; its bands fit the window.
    const QRect frame = form.WindowGeometry();
    EXPECT_EQ(frame.topLeft(), QPoint(1, 1));
    EXPECT_LE(frame.right(), 1024);
    EXPECT_LE(frame.bottom(), 700);
    EXPECT_EQ(form.size(), Tpos_sql::ClientSize());
    for (const char* band : {"Panel1", "Panel4", "Panel8"}) {
        const QWidget& w = ui::Control<QWidget>(&form, QString::fromLatin1(band));
        EXPECT_LE(w.sizeHint().width(), form.width()) << band;
    }
    auto save = [&](const char* page) {
        QApplication::processEvents();
        EXPECT_EQ(form.Pages()->ActivePage()->objectName(), QString::fromLatin1(page));
        const QString file = QStringLiteral(QUOR_PNG_DIR "/page-%1.png").arg(QString::fromLatin1(page));
        EXPECT_TRUE(form.SubWindow()->grab().toImage().save(file)) << file.toStdString();
    };
    l.OpenCustomerList();
    save("find_cust");
    dialogs.Answer(ui::TDlgAnswer::Yes);
    l.TakeListedCustomer();
    ASSERT_FALSE(l.SaleDocNo().empty());
    ASSERT_TRUE(AddLine(l, "8850001000019", "2"));
    ASSERT_TRUE(AddLine(l, "8850001000040", "1", "5"));
    save("main");
    l.OpenProductList();
    save("find_product");
    l.CancelProductList();
    dialogs.Answer(ui::TDlgAnswer::Yes);
    l.EndOfSale(true);
    l.Boxes().Edit6 = QStringLiteral("1000");
    l.Payment();
    save("cash");
    dialogs.Answer(ui::TDlgAnswer::No);
    l.FinishSale();
    l.OpenReprintPage();
    save("print");
    l.CloseReprintPage();
}

} // namespace
