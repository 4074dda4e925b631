// The product register, the product types and the mix groups, each opened from the main window
// offscreen on a fresh demonstration folder; stored rows are read through a second connection.
// A picture of each window in a 1024 x 768 main window is kept under build/png/products.
#include "app/documents/DocFixture.h"
#include "app/shell/ProductRegister.h"
#include "app/shell/RowErrors.h"
#include "app/shell/cRef_Part_Pict.h"
#include "app/shell/cRef_Type.h"
#include "app/shell/cScale.h"
#include "engine/storage/tables/KVXCursorResult.h"
#include "platform/report/Barcode.h"
#include "platform/report/BarcodeWidget.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/PageControl.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>

namespace {

using doctest::U;

// Shared ground for the register tests. A test opens its window through Open(), drives it by keys,
// clicks or the window's Logic(), then reads the result back as stored rows, not from the window
// alone. The main window, the recorded dialogs and the data folder come from the base fixture, so
// answers and texts left in "dialogs" carry over within a test until Clear() is called.
class Registers : public doctest::DocFixture {
protected:
    // Start() comes first because the lines after it use the main window. The picture folder is
    // made here because the picture tests save image files straight into it, and saving an image
    // does not create folders.
    void SetUp() override {
        Start();
        main->showNormal();
        // The fixed size is a condition of Picture(), which expects a grab of exactly 1024 x 768,
        // and of the window positions some tests compare.
        main->setGeometry(QRect(0, 0, 1024, 768));
        uitest::ShowActive(*main);
        QDir(DataFolder()).mkpath(QStringLiteral("picture"));
    }

    // Opens a window by its class name and returns the newest one of type T. The name and the type
    // must agree: if no T turns up, it throws, since a reference cannot stand for "no window". The
    // caller does not own the window.
    template <class T>
    T& Open(const char* className) {
        main->OpenNewWindow(QString::fromLatin1(className));
        T* w = Newest<T>();
        if (!w) throw std::logic_error(std::string("no window ") + className);
        QApplication::processEvents();
        // Activation may not have reached the window after the events are processed, so it is
        // notified by hand. The test on WasActivated() keeps a window that was already activated
        // from being notified a second time.
        if (!w->WasActivated()) w->NotifyActivated();
        return *w;
    }
    TRef_Part_Pict& Products() { return Open<TRef_Part_Pict>("TRef_Part_Pict"); }

    // One stored product's columns as text, by code, on the second connection.
    std::map<std::string, QString> Product(const char* code) {
        TKVXQuery q;
        q.SetDatabaseName("checker");
        Checker();
        q.SetSQLText("select * from product where pro_no = :c");
        q.ParamByName("c")->SetAsString(code);
        q.Open();
        std::map<std::string, QString> row;
        // A code that is not stored gives an empty map, which the tests use to prove that a row is
        // absent. Reading a column with [] on that map yields an empty text instead of failing, so
        // a wrong code shows up as a text mismatch.
        if (q.IsEmpty()) return row;
        // The keys are the field names as the query reports them; the tests look them up in upper
        // case.
        for (int i = 0; i < q.FieldCount(); ++i)
            row[q.Fields()[i]->FieldName()] = ui::ToQString(q.Fields()[i]->AsString());
        return row;
    }
    // Runs a statement on the second connection, as another workstation would. The text goes in as
    // it is, without parameters, so quotes inside values must be written for SQL by the caller.
    void Exec(const std::string& sql) {
        Checker();
        TKVXQuery q;
        q.SetDatabaseName("checker");
        q.SetSQLText(sql);
        q.ExecSQL();
    }
    // Types into a box as the user does: the text replaced, then the box left by Tab when asked.
    static void Type(ui::TEdit& box, const QString& text) {
        // Selecting the whole text first makes the typed characters replace it. Typing alone does
        // not run the checks made on leaving a box: a test that wants them moves the focus to
        // another box afterwards and processes the events.
        box.SetFocus();
        box.selectAll();
        uitest::Type(&box, text);
    }
    static void Enter(QWidget& w) { QTest::keyClick(&w, Qt::Key_Return); }

    // Saves the whole main window, not just the child window. Events are processed first so that
    // pending layout and painting are in the picture. The target folder must exist already. A
    // failed ASSERT here leaves only this helper, and the calling test goes on.
    void Picture(const char* name) {
        QApplication::processEvents();
        const QImage image = main->grab().toImage();
        EXPECT_EQ(image.size(), QSize(1024, 768));
        ASSERT_TRUE(image.save(QStringLiteral(QUOR_PNG_DIR "/") + QString::fromLatin1(name) + QStringLiteral(".png")));
    }
    // Checks that a child window lies wholly within the area for child windows and is not squeezed
    // below the size its contents ask for. Both rectangles are mapped to the main window's
    // coordinates, because the viewport and the child window have different parents and their own
    // positions could not be compared.
    void ExpectInside(ui::TForm& form) {
        QApplication::processEvents();
        QMdiSubWindow* sub = form.SubWindow();
        ASSERT_NE(sub, nullptr);
        QWidget* viewport = main->MdiArea()->viewport();
        const QRect area(viewport->mapTo(main.get(), QPoint(0, 0)), viewport->size());
        const QRect window(sub->mapTo(main.get(), QPoint(0, 0)), sub->size());
        EXPECT_TRUE(area.contains(window));
        EXPECT_GE(form.width(), form.minimumSizeHint().width());
        EXPECT_GE(form.height(), form.minimumSizeHint().height());
    }
};

// --- Product register ---------------------------------------------------------------------------

TEST_F(Registers, ProductAddDefaultsAndTheStoredRow) {
    // Follows one new product from its defaults to the stored row, then tries the same code again.
    // The second half depends on the first: "0" is refused as a duplicate only because the
    // unchanged save has just stored it.
    TRef_Part_Pict& w = Products();
    EXPECT_EQ(w.windowTitle(), U("ทะเบียนสินค้า อะไหล่ บริการ"));
    w.SpeedButton1Click();
    auto& p = w.Logic();
    EXPECT_EQ(p.Mode(), QStringLiteral("add"));
    const std::map<std::string, const char*> defaults = {
        {"PRO_NO", "0"},     {"PRO_NAME", "0"},   {"PRO_MIX", "0"},    {"PRO_UNIT", ""},       {"PRO_GROUP", ""},
        {"ATTRIB", ""},      {"PRO_BPRICE", "0"}, {"SCALE1", "1"},     {"SCALE5", "1"},        {"PRO_SPRICE", "0"},
        {"PRO_SP5", "0"},    {"PRICE1_MIX", "0"}, {"PRICE3_MIX", "0"}, {"TAX_RATE", "0"},      {"CUT_STOCK", "1"}};
    for (const auto& [column, text] : defaults) {
        EXPECT_EQ(p.Box(column), U(text)) << column;
        // PRO_MIX is a combo box, not an edit box, so its default is checked only in the logic's
        // own boxes.
        if (column != "PRO_MIX") {
            EXPECT_EQ(w.BoxOf(column).Text(), U(text)) << column;
        }
    }
    EXPECT_EQ(w.PictureLabel().text(), QStringLiteral("temp.jpg"));
    EXPECT_TRUE(w.StockLabel().text().isEmpty());
    // Saved unchanged: a product "0" is new on the demo folder.
    const int64_t before = RowCount("product");
    w.Button8Click();
    EXPECT_EQ(p.Mode(), QStringLiteral("normal"));
    EXPECT_EQ(RowCount("product"), before + 1);
    auto row = Product("0");
    EXPECT_EQ(row["PRO_NAME"], QStringLiteral("0"));
    // WARN_TERM and PRO_TOTAL are not among the defaults above, so these values show what the save
    // itself fills in for a new row.
    EXPECT_EQ(row["WARN_TERM"], QStringLiteral("-"));
    EXPECT_EQ(row["PRO_TOTAL"], QStringLiteral("0"));
    EXPECT_EQ(row["CUT_STOCK"], QStringLiteral("1"));
    EXPECT_EQ(row["SCALE3"], QStringLiteral("1"));
    EXPECT_EQ(row["PRO_PICT"], QStringLiteral("temp.jpg"));
    // A second new product "0": the code's check refuses it when the box is left.
    w.SpeedButton1Click();
    Type(w.BoxOf("PRO_NO"), QStringLiteral("0"));
    w.BoxOf("PRO_NAME").SetFocus();
    // The check on leaving the box runs while the focus changes, so the events must be processed
    // before the message, the returned focus and the disabled save can be seen.
    QApplication::processEvents();
    EXPECT_EQ(dialogs.Texts(), QStringList{U("รหัสข้อมูลซ้ำ ...")});
    EXPECT_TRUE(w.BoxOf("PRO_NO").hasFocus());
    EXPECT_FALSE(p.SaveEnabled());
    EXPECT_FALSE(ui::Control<ui::TButton>(&w, QStringLiteral("Button8")).isEnabled());
    // Changed to a free code, the save comes back.
    Type(w.BoxOf("PRO_NO"), QStringLiteral("NEW1"));
    w.BoxOf("PRO_UNIT").SetFocus();
    QApplication::processEvents();
    EXPECT_TRUE(p.SaveEnabled());
    // The focus was sent to PRO_UNIT but ends on PRO_NAME: once the code is accepted, the window
    // goes on to the name box, whichever box was asked for.
    EXPECT_TRUE(w.BoxOf("PRO_NAME").hasFocus());
}

// Walks the whole entry form with Return and one arrow key, from the code to the save button. The
// arrays hold the expected focus order, so a change to that order must be made here too. The
// thresholds stay at their default of 1, and equal neighbours pass the order check, so no message
// interrupts the walk.
TEST_F(Registers, ProductByKeyboardAlone) {
    TRef_Part_Pict& w = Products();
    w.SpeedButton1Click();
    QApplication::processEvents();
    ASSERT_TRUE(w.BoxOf("PRO_NO").hasFocus());
    Type(w.BoxOf("PRO_NO"), QStringLiteral("K1"));
    const char* chain[] = {"PRO_NO", "PRO_NAME", "PRO_UNIT", "PRO_GROUP", "ATTRIB", "PRO_BPRICE", "SCALE1", "PRO_SPRICE",
                           "SCALE2", "PRO_SP2", "SCALE3", "PRO_SP3", "SCALE4", "PRO_SP4", "SCALE5", "PRO_SP5"};
    // The loop stops one short of the end, since each step looks at the next name. The step out of
    // PRO_SP5 is tested separately below, because it leads to the combo box and not to an edit
    // box.
    for (size_t i = 0; i + 1 < std::size(chain); ++i) {
        SCOPED_TRACE(chain[i]);
        Enter(w.BoxOf(chain[i]));
        QApplication::processEvents();
        EXPECT_TRUE(w.BoxOf(chain[i + 1]).hasFocus());
    }
    Enter(w.BoxOf("PRO_SP5"));
    QApplication::processEvents();
    auto& group = ui::Control<ui::TComboBox>(&w, QStringLiteral("PRO_MIX"));
    // The focus may sit on the combo box itself or on a widget inside it; both count as having
    // arrived.
    EXPECT_TRUE(group.hasFocus() || group.isAncestorOf(QApplication::focusWidget()));
    // Picking a group: its levels, and on to the first mix price.
    QTest::keyClick(&group, Qt::Key_Down);
    QApplication::processEvents();
    EXPECT_EQ(group.Text(), QStringLiteral("001"));
    EXPECT_EQ(ui::Control<QLabel>(&w, QStringLiteral("GroupLevel2")).text(), U("จำนวน >= 50"));
    EXPECT_TRUE(w.BoxOf("PRICE1_MIX").hasFocus());
    const char* rest[] = {"PRICE1_MIX", "PRICE2_MIX", "PRICE3_MIX", "TAX_RATE", "CUT_STOCK", "PRO_RORDER"};
    for (size_t i = 0; i + 1 < std::size(rest); ++i) {
        Enter(w.BoxOf(rest[i]));
        EXPECT_TRUE(w.BoxOf(rest[i + 1]).hasFocus()) << rest[i];
    }
    Enter(w.BoxOf("PRO_RORDER"));
    auto& save = ui::Control<ui::TButton>(&w, QStringLiteral("Button8"));
    EXPECT_TRUE(save.hasFocus());
    Enter(save);
    EXPECT_EQ(w.Logic().Mode(), QStringLiteral("normal"));
    EXPECT_EQ(Product("K1")["PRO_MIX"], QStringLiteral("001"));
}

// In add mode a threshold or price typed into one level is copied to the levels after it. With
// SCALE1 typed as 5, SCALE2 to SCALE5 become 5; typing 7 into SCALE3 then changes SCALE5 to 7 and
// leaves SCALE2 at 5. In edit mode the stored levels must survive, so the same typing copies
// nothing.
TEST_F(Registers, ProductThresholdCascadeInAddOnly) {
    TRef_Part_Pict& w = Products();
    w.SpeedButton1Click();
    Type(w.BoxOf("SCALE1"), QStringLiteral("5"));
    Type(w.BoxOf("PRO_SPRICE"), QStringLiteral("90"));
    for (const char* c : {"SCALE2", "SCALE3", "SCALE4", "SCALE5"}) EXPECT_EQ(w.BoxOf(c).Text(), QStringLiteral("5")) << c;
    for (const char* c : {"PRO_SP2", "PRO_SP3", "PRO_SP4", "PRO_SP5"})
        EXPECT_EQ(w.BoxOf(c).Text(), QStringLiteral("90")) << c;
    // A later box fills only the ones after it.
    Type(w.BoxOf("SCALE3"), QStringLiteral("7"));
    EXPECT_EQ(w.BoxOf("SCALE2").Text(), QStringLiteral("5"));
    EXPECT_EQ(w.BoxOf("SCALE5").Text(), QStringLiteral("7"));
    w.SpeedButton6Click();
    // Editing: nothing is copied.
    w.SpeedButton3Click();
    ASSERT_EQ(w.Logic().Mode(), QStringLiteral("edit"));
    // The value is read before typing, so the check holds whichever product the window happens to
    // show.
    const QString second = w.BoxOf("SCALE2").Text();
    Type(w.BoxOf("SCALE1"), QStringLiteral("5"));
    EXPECT_EQ(w.BoxOf("SCALE2").Text(), second);
}

// A level's threshold must not be lower than that of the level before it. The rule is tried for
// each of levels 2 to 5, first by calling the check directly and then by leaving a real box.
TEST_F(Registers, ProductThresholdOrderOnLeavingABox) {
    TRef_Part_Pict& w = Products();
    w.SpeedButton3Click();
    struct Case {
        const char* previous;
        const char* typed;
        bool refused;
    };
    // The comparison is by number, not by text: 5 after 10 is refused although "5" sorts after
    // "10". Equal values pass, and fractions count, so 2.49 after 2.5 is refused.
    const Case cases[] = {{"10", "5", true}, {"10", "10", false}, {"10", "10.5", false}, {"2.5", "2.49", true}};
    // Level 1 has no level before it, so the loop starts at 2. For n = 3 the pair is SCALE2 and
    // SCALE3.
    for (int n = 2; n <= 5; ++n) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(n) + " " + c.typed);
            dialogs.Clear();
            const std::string prev = "SCALE" + std::to_string(n - 1), box = "SCALE" + std::to_string(n);
            w.Logic().SetBox(prev, QString::fromLatin1(c.previous));
            w.Logic().SetBox(box, QString::fromLatin1(c.typed));
            EXPECT_EQ(w.Logic().ThresholdExit(n), !c.refused);
            EXPECT_EQ(dialogs.Texts(),
                      c.refused ? QStringList{U("ข้อมูลจะต้องเท่ากับ หรือมากว่าระดับก่อนหน้านี้...")} : QStringList{});
            if (c.refused) {
                // A refusal also names the box to go back to, so the user lands on the value that
                // has to be corrected.
                EXPECT_EQ(w.Logic().Focus(), box);
            }
        }
    }
    // Leaving the real box runs the same check.
    dialogs.Clear();
    w.BoxOf("SCALE1").SetText(QStringLiteral("20"));
    Type(w.BoxOf("SCALE2"), QStringLiteral("3"));
    w.BoxOf("PRO_SP2").SetFocus();
    QApplication::processEvents();
    // Exactly one message is expected: sending the focus back to SCALE2 must not set off the check
    // again.
    EXPECT_EQ(dialogs.Texts().size(), 1);
    EXPECT_TRUE(w.BoxOf("SCALE2").hasFocus());
}

// The save checks the tax rate and the stock switch and reports both in one go, the tax first,
// instead of stopping at the first mistake. A refused save writes nothing and stays in add mode.
TEST_F(Registers, ProductTaxAndCutStockChecks) {
    struct Case {
        const char* tax;
        const char* cut;
        std::vector<const char*> messages;
    };
    // The rate is judged as typed: "07" is refused while "7" is accepted further down, and an
    // empty rate is refused as well. For the stock switch, "2" and an empty text are refused, and
    // "0" and "1" are saved.
    const Case cases[] = {
        {"5", "1", {"อัตราภาษีผิด..."}},
        {"7", "2", {"ข้อมูลการตัด Stock ผิด..."}},
        {"07", "", {"อัตราภาษีผิด...", "ข้อมูลการตัด Stock ผิด..."}},
        {"", "1", {"อัตราภาษีผิด..."}},
    };
    TRef_Part_Pict& w = Products();
    const int64_t before = RowCount("product");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tax);
        dialogs.Clear();
        w.SpeedButton1Click();
        w.BoxOf("PRO_NO").SetText(QStringLiteral("TAX1"));
        w.BoxOf("TAX_RATE").SetText(QString::fromLatin1(c.tax));
        w.BoxOf("CUT_STOCK").SetText(QString::fromLatin1(c.cut));
        w.Button8Click();
        QStringList expected;
        for (const char* m : c.messages) expected << U(m);
        EXPECT_EQ(dialogs.Texts(), expected);
        EXPECT_EQ(w.Logic().Mode(), QStringLiteral("add"));
        EXPECT_EQ(RowCount("product"), before);
        // The refused save leaves the window in add mode, so it is cancelled before the next case
        // starts a new product.
        w.SpeedButton6Click();
    }
    // Both right: written, 7 as a number.
    w.SpeedButton1Click();
    w.BoxOf("PRO_NO").SetText(QStringLiteral("TAX1"));
    w.BoxOf("TAX_RATE").SetText(QStringLiteral("7"));
    w.BoxOf("CUT_STOCK").SetText(QStringLiteral("0"));
    w.Button8Click();
    EXPECT_EQ(Product("TAX1")["TAX_RATE"], QStringLiteral("7"));
    EXPECT_EQ(Product("TAX1")["CUT_STOCK"], QStringLiteral("0"));
}

// Each case spoils one column of an otherwise acceptable new product and expects a single error
// box, no new row and the window still in add mode, so that the user can correct the entry.
TEST_F(Registers, ProductBadInputWritesNothing) {
    TRef_Part_Pict& w = Products();
    const int64_t before = RowCount("product");
    struct Case {
        const char* column;
        QString text;
        const char* shown;  // a part of the error box's text
    };
    // The columns fail in three ways: text that is not a number, a number outside the allowed
    // range, and text longer than the column. 1e400 is too large for a double; its expected part
    // is empty, and every text contains an empty part, so for that case only the presence of the
    // error box is checked.
    const Case cases[] = {
        {"PRO_BPRICE", QStringLiteral("12a"), "is not a valid floating point value"},
        {"PRO_SPRICE", QStringLiteral("-5"), "out of range"},
        {"SCALE2", QStringLiteral("1e400"), ""},
        {"PRO_SP3", QStringLiteral("12345678901234567890"), "out of range"},
        {"PRICE2_MIX", QStringLiteral("abc"), "is not a valid floating point value"},
        {"PRO_RORDER", QStringLiteral("-1"), "out of range"},
        {"PRO_NAME", QString(500, QChar('n')), "too long"},
        {"PRO_UNIT", QString(11, QChar('u')), "too long"},
        {"PRO_NO", QStringLiteral("12345678901234567890"), "too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        dialogs.Clear();
        w.SpeedButton1Click();
        w.BoxOf("PRO_NO").SetText(QStringLiteral("BAD1"));
        // The column under test is set after the code, so in the PRO_NO case the long code
        // replaces BAD1. There the row count is what proves that nothing was written.
        w.BoxOf(c.column).SetText(c.text);
        ui::Control<ui::TButton>(&w, QStringLiteral("Button8")).Click();
        const auto errors = dialogs.OfKind(ui::TDlgKind::Error);
        // This stops the test when the count is wrong, because the next line reads the first
        // error.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].text.contains(QString::fromLatin1(c.shown))) << errors[0].text.toStdString();
        EXPECT_EQ(w.Logic().Mode(), QStringLiteral("add"));
        EXPECT_EQ(RowCount("product"), before);
        EXPECT_TRUE(Product("BAD1").empty());
        w.SpeedButton6Click();
    }
}

// An edit may change the name but must leave PRO_TOTAL, the base quantity the stock figure is
// built on, at 40. The parts run in order on the same product: edit, clash with another code, then
// delete.
TEST_F(Registers, ProductEditKeepsTheBaseQuantityAndDeleteAsks) {
    TRef_Part_Pict& w = Products();
    ASSERT_TRUE(w.Logic().Search(true, QStringLiteral("8850001000019")));
    EXPECT_EQ(Product("8850001000019")["PRO_TOTAL"], QStringLiteral("40"));
    const QString stock = w.StockLabel().text();
    w.SpeedButton3Click();
    EXPECT_TRUE(w.BoxOf("PRO_NAME").hasFocus());
    Type(w.BoxOf("PRO_NAME"), U("ข้าวหอม 5 กก."));
    w.Button8Click();
    auto row = Product("8850001000019");
    EXPECT_EQ(row["PRO_NAME"], U("ข้าวหอม 5 กก."));
    EXPECT_EQ(row["PRO_TOTAL"], QStringLiteral("40"));
    EXPECT_EQ(row["WARN_TERM"], QStringLiteral("-"));
    EXPECT_EQ(w.Logic().Box("PRO_NO"), QStringLiteral("8850001000019"));
    // The stock label is worked out from the base quantity, so an unchanged label confirms that
    // the edit did not disturb it.
    EXPECT_EQ(w.StockLabel().text(), stock);
    // Another product's code: the stored codes stay unique, the edit stays open.
    w.SpeedButton3Click();
    w.BoxOf("PRO_NO").SetText(QStringLiteral("8850001000026"));
    dialogs.Clear();
    ui::Control<ui::TButton>(&w, QStringLiteral("Button8")).Click();
    EXPECT_EQ(dialogs.OfKind(ui::TDlgKind::Error).size(), 1u);
    EXPECT_EQ(w.Logic().Mode(), QStringLiteral("edit"));
    EXPECT_EQ(Product("8850001000026")["PRO_NAME"], U("น้ำปลาแท้ 700 มล."));
    // Both products are looked up after the clash: the other one keeps its name, and the edited
    // one is still stored under its old code.
    EXPECT_FALSE(Product("8850001000019").empty());
    w.SpeedButton6Click();
    // Delete: No keeps it, Yes removes it by code.
    const int64_t before = RowCount("product");
    // The answer must be queued before the click, since the question is put and answered during
    // the call.
    dialogs.Answer(ui::TDlgAnswer::No);
    w.SpeedButton4Click();
    EXPECT_EQ(RowCount("product"), before);
    dialogs.Answer(ui::TDlgAnswer::Yes);
    w.SpeedButton4Click();
    EXPECT_EQ(dialogs.Texts().back(), U("ต้องการลบข้อมูลนี้ ?"));
    EXPECT_EQ(RowCount("product"), before - 1);
    EXPECT_TRUE(Product("8850001000019").empty());
}

// The stock shown is the base quantity plus purchases, less sales, with the negative quantity of a
// credit note adding goods back. S1, S0 and S9 get the same lines, so any difference between them
// comes from cut_stock alone.
TEST_F(Registers, StockOnHandFromPurchasesSalesAndCreditNotes) {
    Exec("insert into product (pro_no, pro_name, cut_stock, pro_total) values ('S1', 'stock one', '1', 7)");
    Exec("insert into product (pro_no, pro_name, cut_stock, pro_total) values ('S0', 'not cut', '0', 7)");
    Exec("insert into product (pro_no, pro_name, cut_stock, pro_total) values ('S9', 'odd switch', '9', 7)");
    Exec("insert into product (pro_no, pro_name, cut_stock, pro_total) values ('S2', 'no lines', '1', 0)");
    for (const char* code : {"S1", "S0", "S9"}) {
        AddLine(3, "BUY1", code, 10, 2);    // bought
        AddLine(4, "BUY2", code, 5.5, 2);   // bought
        AddLine(2, "SAL1", code, 3, 1);     // sold
        AddLine(1, "SAL2", code, 1.5, 1);   // sold
        AddLine(1, "CRN1", code, -2, 8);    // credited back (negative quantity)
        AddLine(5, "ORD1", code, 100, 3);   // ordered: no stock effect
    }
    TRef_Part_Pict& w = Products();
    struct Case {
        const char* code;
        const char* shown;
    };
    // 7 + 15.5 - (-2) - 4.5 = 20
    const Case cases[] = {{"S1", "20"}, {"S0", "0"}, {"S2", "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_TRUE(w.Logic().Search(true, QString::fromLatin1(c.code)));
        EXPECT_EQ(w.StockLabel().text(), QString::fromLatin1(c.shown));
    }
    // Any other switch keeps what the label showed.
    ASSERT_TRUE(w.Logic().Search(true, QStringLiteral("S9")));
    // With cut_stock 1, S9 would show 20 like S1. The 0 seen here is the one S2 left behind.
    EXPECT_EQ(w.StockLabel().text(), QStringLiteral("0"));
    // The figure is the document model's stock on hand plus the base quantity.
    EXPECT_DOUBLE_EQ(Store(1).StockMovementBalance("S1") + 7, 20.0);
}

// With the EAN-13 choice on, Return in the code box completes the code. For 590123412345 the
// digits in odd places add up to 17 and those in even places to 22; 17 + 3 * 22 = 83, and 7 more
// reach the next multiple of ten, so the last digit is 7.
TEST_F(Registers, Ean13ThirteenthDigit) {
    struct Case {
        const char* typed;
        const char* shown;
    };
    // Two of the results, 8850001000019 and 8850001000026, are codes the demonstration folder
    // already holds. The test looks only at the completed code in the box and the barcode, not at
    // the dialogs.
    const Case cases[] = {
        {"590123412345", "5901234123457"}, {"400638133393", "4006381333931"}, {"978030640615", "9780306406157"},
        {"001234567890", "0012345678905"}, {"885000100001", "8850001000019"}, {"885000100002", "8850001000026"},
        // 13 digits: the last one is worked out again.
        {"5901234123450", "5901234123457"},
        // Not 12 or 13 digits: left as typed.
        {"12345", "12345"},   {"59012341234X", "59012341234X"},
    };
    TRef_Part_Pict& w = Products();
    ui::Control<ui::TRadioGroup>(&w, QStringLiteral("RadioGroup1")).SetItemIndex(1);
    w.SpeedButton1Click();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Where the result is not a 13-digit code there is no digit to expect, so the call is
        // compared with itself and the case is decided by the box and the barcode below.
        EXPECT_EQ(report::Ean13CheckDigit(QString::fromLatin1(c.typed).left(12)),
                  QString::fromLatin1(c.shown).size() == 13 && QString::fromLatin1(c.typed).size() >= 12
                      ? QString::fromLatin1(c.shown).right(1).toInt()
                      : report::Ean13CheckDigit(QString::fromLatin1(c.typed).left(12)));
        Type(w.BoxOf("PRO_NO"), QString::fromLatin1(c.typed));
        Enter(w.BoxOf("PRO_NO"));
        EXPECT_EQ(w.BoxOf("PRO_NO").Text(), QString::fromLatin1(c.shown));
        // The barcode must be drawn from the completed code, not from the twelve digits that were
        // typed.
        EXPECT_EQ(w.Barcode().Code(), QString::fromLatin1(c.shown));
    }
    // Without the choice the code stays as typed.
    ui::Control<ui::TRadioGroup>(&w, QStringLiteral("RadioGroup1")).SetItemIndex(0);
    Type(w.BoxOf("PRO_NO"), QStringLiteral("590123412345"));
    Enter(w.BoxOf("PRO_NO"));
    EXPECT_EQ(w.BoxOf("PRO_NO").Text(), QStringLiteral("590123412345"));
}

// The EAN-13 label needs a 13-digit code, so P0006 gets a message and 8850001000033 is printed.
// The print hooks are replaced by counters, so no printer is involved. They refer to local
// variables and must not be called after the test body ends.
TEST_F(Registers, LabelButtons) {
    TRef_Part_Pict& w = Products();
    ASSERT_TRUE(w.Logic().Search(true, QStringLiteral("P0006")));
    w.Button1Click();
    EXPECT_EQ(dialogs.Texts(), QStringList{U("รหัส 13 หลัก ( EAN13 ) เท่านั้น")});
    int printed = 0;
    w.Logic().OnPrintEan13 = [&] { ++printed; };
    ASSERT_TRUE(w.Logic().Search(true, QStringLiteral("8850001000033")));
    dialogs.Clear();
    w.Button1Click();
    EXPECT_EQ(printed, 1);
    EXPECT_TRUE(dialogs.Texts().isEmpty());
    EXPECT_EQ(w.Logic().Box("PRO_NO"), QStringLiteral("8850001000033"));
    // The Code 39 sheet takes any code.
    int other = 0;
    w.Logic().OnPrintCode39 = [&] { ++other; };
    w.Button3Click();
    EXPECT_EQ(other, 1);
    EXPECT_TRUE(dialogs.Texts().isEmpty());
}

// Shows which stored picture names lead to a picture and what happens to the name when they do
// not. The label shows the stored name or a "not found" text, the placeholder stands in for the
// missing picture, and a later save must still write back the stored name.
TEST_F(Registers, PicturesMissingDamagedOutsideAndGood) {
    const QString folder = DataFolder() + QStringLiteral("picture/");
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(folder + QStringLiteral("good.jpg"), "JPEG"));
    ASSERT_TRUE(image.save(folder + QStringLiteral("temp.jpg"), "JPEG"));
    // A BMP under a .jpg name is read by its content.
    ASSERT_TRUE(image.save(folder + QStringLiteral("bmp.jpg"), "BMP"));
    {
        // The inner block closes the file, so its content is on disk before a window tries to load
        // it. The file exists and can be opened but does not hold an image.
        QFile bad(folder + QStringLiteral("bad.jpg"));
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        bad.write("\xFF\xD8\xFF\xE0 this is not a picture");
    }
    // This is a good picture placed one folder up. The product naming it can therefore fail only
    // because of the path, not because the file is missing or damaged.
    ASSERT_TRUE(image.save(DataFolder() + QStringLiteral("secret.jpg"), "JPEG"));
    struct Case {
        const char* code;
        const char* pict;
        bool found;
    };
    // GOOD.JPG finds good.jpg, so the case of the name does not matter, and the label shows the
    // name as it is stored.
    const Case cases[] = {{"PG", "good.jpg", true},   {"PB", "bmp.jpg", true},        {"PM", "missing.jpg", false},
                          {"PD", "bad.jpg", false},   {"PU", "../secret.jpg", false}, {"PA", "GOOD.JPG", true}};
    // The number columns are filled in because product PM is edited and saved below, and the save
    // refuses, for example, an empty tax rate.
    for (const Case& c : cases)
        Exec(std::string("insert into product (pro_no, pro_name, cut_stock, pro_pict, tax_rate, pro_bprice, pro_sprice, "
                         "pro_sp2, pro_sp3, pro_sp4, pro_sp5, scale1, scale2, scale3, scale4, scale5, price1_mix, "
                         "price2_mix, price3_mix, pro_rorder) values ('") +
             c.code + "', 'p', '1', '" + c.pict + "', 0, 1, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 0, 0, 0, 0)");
    TRef_Part_Pict& w = Products();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_TRUE(w.Logic().Search(true, QString::fromLatin1(c.code)));
        EXPECT_EQ(w.PictureLabel().text(), c.found ? QString::fromLatin1(c.pict) : U("ไม่พบรูป ..."));
        // The placeholder shows when the product's own picture fails.
        EXPECT_FALSE(w.Logic().Picture().isNull());
    }
    EXPECT_TRUE(dialogs.OfKind(ui::TDlgKind::Error).empty());
    // A save after a failed load keeps the stored name, not the label's text.
    ASSERT_TRUE(w.Logic().Search(true, QStringLiteral("PM")));
    w.SpeedButton3Click();
    // Nothing was changed in this edit, so the name written back comes from the stored row and not
    // from the "not found" text in the label.
    w.Button8Click();
    EXPECT_EQ(w.Logic().Mode(), QStringLiteral("normal"));
    EXPECT_EQ(Product("PM")["PRO_PICT"], QStringLiteral("missing.jpg"));
    EXPECT_EQ(w.Logic().Box("PRO_NO"), QStringLiteral("PM"));
    // The picture page lists the folder's pictures; choosing one stores its name.
    w.SpeedButton3Click();
    w.SpeedButton7Click();
    EXPECT_TRUE(w.Logic().PictureFiles().contains(QStringLiteral("good.jpg")));
    // Opening the picture page clears the label, although the product still has a name stored.
    EXPECT_TRUE(w.PictureLabel().text().isEmpty());
    w.Logic().UsePicture(QStringLiteral("good.jpg"));
    w.Button8Click();
    EXPECT_EQ(Product("PM")["PRO_PICT"], QStringLiteral("good.jpg"));
    // A name with a path is never taken.
    w.SpeedButton3Click();
    w.Logic().UsePicture(QStringLiteral("../secret.jpg"));
    // The refused name leaves the earlier choice in place instead of clearing it. The edit is then
    // cancelled, so nothing is written.
    EXPECT_EQ(w.Logic().PictureName(), QStringLiteral("good.jpg"));
    w.SpeedButton6Click();
}

// Keeps a picture of the register with a product shown and another in add mode, and fixes the
// position at which the window opens.
TEST_F(Registers, ProductWindowPicture) {
    TRef_Part_Pict& w = Products();
    ASSERT_TRUE(w.Logic().Search(true, QStringLiteral("8850001000026")));
    ExpectInside(w);
    const QRect g = w.WindowGeometry();
    EXPECT_EQ(g.topLeft(), QPoint(2, 2));
    Picture("product-register");
    w.SpeedButton1Click();
    Picture("product-register-add");
}

// --- Row errors ----------------------------------------------------------------------------------

TEST_F(Registers, RowErrorAnswers) {
    using rowerrors::TRowOp;
    // One error given to a handler and what must come of it: the question or message, its buttons,
    // the action handed back and whether the list is read again.
    struct Case {
        TRowOp op;
        int code;
        ui::TDlgAnswer answer;  // Ok: no question
        const char* text;
        ui::TDlgButtons buttons;
        fw::TDataAction outcome;
        bool refreshed;
    };
    const auto Yes = ui::TDlgAnswer::Yes, No = ui::TDlgAnswer::No, Ok = ui::TDlgAnswer::Ok;
    const auto YN = ui::TDlgButtons::YesNo, OK = ui::TDlgButtons::Ok;
    // A locked table or record asks, and Yes means retry while No means abort. A row changed or
    // deleted by someone else gives a message and a refreshed list, after which an edit is retried
    // but a delete is abandoned. A failed constraint on posting aborts without a refresh, so the
    // user can correct the record.
    const Case cases[] = {
        {TRowOp::Delete, -13, Yes, "Table locked. ต้องการจะลบ record นี้ อีกหรือไม่ ?", YN, fw::daRetry, false},
        {TRowOp::Delete, -13, No, "Table locked. ต้องการจะลบ record นี้ อีกหรือไม่ ?", YN, fw::daAbort, false},
        {TRowOp::Delete, -12, Yes, "Record locked. ต้องการจะลบ record นี้ อีกหรือไม่ ?", YN, fw::daRetry, false},
        {TRowOp::Delete, -12, No, "Record locked. ต้องการจะลบ record นี้ อีกหรือไม่ ?", YN, fw::daAbort, false},
        {TRowOp::Delete, -7, Ok, "Record ที่ต้องการลบ ได้ถูกลบไปแล้วโดยผู้ใช้คนอื่น .ข้อมูลจะถูกปรับปรุง ให้เป็นปัจจุบัน .", OK,
         fw::daAbort, true},
        {TRowOp::Delete, -5, Ok, "Record ที่จะลบถูกเปลี่ยนแปลง แก้ไข โดยผู้ใช้คนอื่น.  ลองอีกครั้ง .", OK, fw::daAbort, true},
        {TRowOp::Edit, -13, Yes, "Table locked. ต้องการลองใหม่อีกครั้งหรือไม่ ?", YN, fw::daRetry, false},
        {TRowOp::Edit, -13, No, "Table locked. ต้องการลองใหม่อีกครั้งหรือไม่ ?", YN, fw::daAbort, false},
        {TRowOp::Edit, -12, Yes, "Record locked ต้องการลองใหม่อีกครั้งหรือไม่ ?", YN, fw::daRetry, false},
        {TRowOp::Edit, -12, No, "Record locked ต้องการลองใหม่อีกครั้งหรือไม่ ?", YN, fw::daAbort, false},
        {TRowOp::Edit, -6, Ok, "Record ถูกลบ โดยผู้ใช้คนอื่น . ข้อมูลจะถูกปรับปรุง ให้เป็นปัจจุบัน", OK, fw::daRetry, true},
        {TRowOp::Edit, -4, Ok, "Record  modified โดยผู้ใช้คนอื่น . ข้อมูลจะถูกปรับปรุง ให้เป็นปัจจุบัน", OK, fw::daRetry, true},
        {TRowOp::Post, -13, Yes, "The table is locked. Do you want to try to post this record again?", YN, fw::daRetry,
         false},
        {TRowOp::Post, -13, No, "The table is locked. Do you want to try to post this record again?", YN, fw::daAbort,
         false},
        {TRowOp::Post, -8, Ok,
         "name needed. Please change the record to make the constraint satisfied and re-post the record.", OK, fw::daAbort,
         false},
    };
    TRef_Type& w = Open<TRef_Type>("TRef_Type");
    for (const Case& c : cases) {
        // The list and the statement query must both carry the handlers and answer alike, so each
        // case runs on both.
        for (TKVXQuery* ds : {&w.Logic().List(), &w.Logic().Statement()}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(c.op)) + " " + std::to_string(c.code));
            dialogs.Clear();
            // An answer is queued only where a question is expected. One left over would make the
            // Pending() check fail and show that the handler did not ask.
            if (c.answer != Ok) dialogs.Answer(c.answer);
            // Another workstation adds a type meanwhile: a refreshed list shows it.
            const bool listed = ds == &w.Logic().List();
            const int64_t shown = listed ? ds->RecordCount() : 0;
            Exec("insert into Type (type_name) values ('other')");
            EKVXEngineError error(c.code, "name needed");
            // The action starts as a value that no case expects, so a handler that forgets to set
            // it is caught.
            fw::TDataAction action = fw::daFail;
            auto& handler = c.op == TRowOp::Delete ? ds->OnDeleteError
                            : c.op == TRowOp::Edit ? ds->OnEditError
                                                   : ds->OnPostError;
            ASSERT_TRUE(handler);
            handler(ds, error, action);
            EXPECT_EQ(action, c.outcome);
            ASSERT_EQ(dialogs.Records().size(), 1u);
            EXPECT_EQ(dialogs.Records()[0].text, U(c.text));
            EXPECT_EQ(dialogs.Records()[0].buttons, c.buttons);
            EXPECT_EQ(dialogs.Pending(), 0u);
            if (listed) {
                // A refreshed list must include the row just added on the other connection, so it
                // equals the stored count. Without a refresh it keeps the count it had before. The
                // statement query has no such list and is left out.
                EXPECT_EQ(ds->RecordCount(), c.refreshed ? RowCount("Type") : shown);
            }
        }
    }
    // A record locked at post time and any other error: the error's own message, abort.
    for (int code : {-12, -4, -1}) {
        dialogs.Clear();
        EKVXEngineError error(code, "");
        fw::TDataAction action = fw::daFail;
        w.Logic().List().OnPostError(&w.Logic().List(), error, action);
        EXPECT_EQ(action, fw::daAbort);
        ASSERT_EQ(dialogs.OfKind(ui::TDlgKind::Error).size(), 1u);
        EXPECT_EQ(dialogs.Records()[0].text, QString::fromStdString(error.what()));
    }
    // An error of the general database kind, which carries no engine code, must also end in its
    // own message and an abort.
    fw::EDatabaseError other("something else");
    fw::TDataAction action = fw::daFail;
    w.Logic().List().OnDeleteError(&w.Logic().List(), other, action);
    EXPECT_EQ(action, fw::daAbort);
    EXPECT_EQ(dialogs.Texts().back(), QStringLiteral("something else"));
}

// --- Product types -------------------------------------------------------------------------------

TEST_F(Registers, ProductTypes) {
    // Runs the product types through one long session, so the row counts build on each other: one
    // row is added under an existing name, the overlong name adds none, and the delete at the end
    // brings the count back to where it began.
    TRef_Type& w = Open<TRef_Type>("TRef_Type");
    EXPECT_EQ(w.windowTitle(), U(" ประเภทสินค้า"));
    const int64_t before = RowCount("Type");
    // The list opens on its last row.
    EXPECT_EQ(w.NameBox().Text(), U("บริการ"));
    EXPECT_TRUE(w.NameBox().isReadOnly());
    // Empty: refused.
    w.AddClick();
    EXPECT_TRUE(w.NameBox().Text().isEmpty());
    w.Button8Click();
    EXPECT_EQ(dialogs.Texts(), QStringList{U("ไม่มีข้อมูล ... ")});
    EXPECT_EQ(w.Logic().Mode(), QStringLiteral("add"));
    EXPECT_EQ(RowCount("Type"), before);
    // A name that exists: a second row.
    Type(w.NameBox(), U("บริการ"));
    Enter(w.NameBox());
    EXPECT_TRUE(ui::Control<ui::TButton>(&w, QStringLiteral("Button8")).hasFocus());
    w.Button8Click();
    EXPECT_EQ(RowCount("Type"), before + 1);
    EXPECT_EQ(w.Logic().Mode(), QStringLiteral("normal"));
    // A 500-character name is refused whole.
    dialogs.Clear();
    w.AddClick();
    w.NameBox().SetText(QString(500, QChar('x')));
    // The button itself is pressed, so the whole click path runs up to the error box, as in the
    // bad input test for products.
    ui::Control<ui::TButton>(&w, QStringLiteral("Button8")).Click();
    EXPECT_EQ(dialogs.OfKind(ui::TDlgKind::Error).size(), 1u);
    EXPECT_EQ(RowCount("Type"), before + 1);
    w.CancelClick();
    // Edit the first row.
    w.Logic().List().First();
    w.EditClick();
    Type(w.NameBox(), U("อาหารแห้งทุกชนิด"));
    w.Button8Click();
    EXPECT_EQ(FirstRow("Type", {"TYPE_NAME"})["TYPE_NAME"], U("อาหารแห้งทุกชนิด"));
    // The row changed in the table is also the one still shown, so the save did not move the list
    // elsewhere.
    EXPECT_EQ(w.NameBox().Text(), U("อาหารแห้งทุกชนิด"));
    // The search moves the list at every character; an unknown start leaves it.
    w.SearchClick();
    EXPECT_TRUE(w.SearchPanel().isVisible());
    uitest::Type(&w.SearchBox(), U("เครื่องด"));
    EXPECT_EQ(ui::ToQString(w.Logic().List().FieldByName("TYPE_NAME")->AsString()), U("เครื่องดื่ม"));
    uitest::Type(&w.SearchBox(), QStringLiteral("zz"));
    EXPECT_EQ(ui::ToQString(w.Logic().List().FieldByName("TYPE_NAME")->AsString()), U("เครื่องดื่ม"));
    ui::Control<ui::TButton>(&w, QStringLiteral("Button2")).Click();
    EXPECT_FALSE(w.SearchPanel().isVisible());
    // Closing the search keeps the row it found, and the name box now shows that row.
    EXPECT_EQ(w.NameBox().Text(), U("เครื่องดื่ม"));
    // Delete asks.
    dialogs.Answer(ui::TDlgAnswer::Yes);
    w.DeleteClick();
    EXPECT_EQ(RowCount("Type"), before);
    ExpectInside(w);
    EXPECT_EQ(w.WindowGeometry().topLeft(), QPoint(45, 25));
    Picture("product-types");
}

// --- Mix groups ----------------------------------------------------------------------------------

TEST_F(Registers, MixGroupsAddCopiesLevelsAndRefusesADuplicateCode) {
    // Covers a new mix group from its defaults to the stored row, then the level checks while
    // editing it. The second part relies on 002 being the current group after the save, with 10 in
    // its second level.
    Tfscale& w = Open<Tfscale>("Tfscale");
    EXPECT_EQ(w.windowTitle(), U(" ระดับราคาสินค้าที่ขายแบบคละ"));
    w.AddClick();
    for (const char* c : {"PRO_QTY1", "PRO_QTY2", "PRO_QTY3"}) EXPECT_EQ(w.BoxOf(c).Text(), QStringLiteral("1"));
    for (const char* c : {"PRO_PRICE1", "PRO_PRICE2", "PRO_PRICE3"}) EXPECT_EQ(w.Logic().Box(c), QStringLiteral("0"));
    // The demo's group "001": refused on leaving the code box.
    Type(w.BoxOf("PRO_MIX"), QStringLiteral("001"));
    w.BoxOf("PRO_QTY1").SetFocus();
    QApplication::processEvents();
    EXPECT_EQ(dialogs.Texts(), QStringList{U("รหัสข้อมูลซ้ำ ...")});
    EXPECT_TRUE(w.BoxOf("PRO_MIX").hasFocus());
    EXPECT_FALSE(ui::Control<ui::TButton>(&w, QStringLiteral("Button8")).isEnabled());
    Type(w.BoxOf("PRO_MIX"), QStringLiteral("002"));
    w.BoxOf("PRO_QTY1").SetFocus();
    QApplication::processEvents();
    EXPECT_TRUE(ui::Control<ui::TButton>(&w, QStringLiteral("Button8")).isEnabled());
    // In add mode a level is copied to those after it, so 10 reaches all three. The third level is
    // then set to 30 on its own, giving the 10, 10, 30 that is read back below.
    Type(w.BoxOf("PRO_QTY1"), QStringLiteral("10"));
    EXPECT_EQ(w.BoxOf("PRO_QTY2").Text(), QStringLiteral("10"));
    EXPECT_EQ(w.BoxOf("PRO_QTY3").Text(), QStringLiteral("10"));
    Type(w.BoxOf("PRO_QTY3"), QStringLiteral("30"));
    Type(w.BoxOf("ATTRIB"), U("ขนมคละ"));
    const int64_t before = RowCount("scale");
    w.Button8Click();
    EXPECT_EQ(RowCount("scale"), before + 1);
    EXPECT_EQ(w.Logic().Mode(), QStringLiteral("normal"));
    TKVXQuery q;
    q.SetDatabaseName("checker");
    q.SetSQLText("select * from scale where pro_mix = '002'");
    q.Open();
    ASSERT_FALSE(q.IsEmpty());
    EXPECT_EQ(q.FieldByName("PRO_QTY1")->AsFloat(), 10);
    EXPECT_EQ(q.FieldByName("PRO_QTY2")->AsFloat(), 10);
    EXPECT_EQ(q.FieldByName("PRO_QTY3")->AsFloat(), 30);
    for (const char* c : {"PRO_PRICE1", "PRO_PRICE2", "PRO_PRICE3"}) {
        // The prices must be stored as a real zero, so null is ruled out separately from the
        // value.
        EXPECT_FALSE(q.FieldByName(c)->IsNull()) << c;
        EXPECT_EQ(q.FieldByName(c)->AsFloat(), 0) << c;
    }
    q.Close();
    // Editing copies nothing; the level order is checked on leaving a level.
    w.EditClick();
    dialogs.Clear();
    Type(w.BoxOf("PRO_QTY1"), QStringLiteral("5"));
    EXPECT_EQ(w.BoxOf("PRO_QTY2").Text(), QStringLiteral("10"));
    struct Case {
        int level;
        const char* q1;
        const char* q2;
        const char* q3;
        bool refused;
    };
    // A level is compared only with the one just before it: 8.9 after 9 is refused and 9 after 9
    // passes. Level 1 has none before it, so leaving it with 50 above 9 and 8 is accepted.
    const Case cases[] = {{2, "5", "4", "9", true}, {2, "5", "5", "9", false}, {3, "5", "9", "8.9", true},
                          {3, "5", "9", "9", false}, {1, "50", "9", "8", false}};
    for (const Case& c : cases) {
        dialogs.Clear();
        w.Logic().SetBox("PRO_QTY1", QString::fromLatin1(c.q1));
        w.Logic().SetBox("PRO_QTY2", QString::fromLatin1(c.q2));
        w.Logic().SetBox("PRO_QTY3", QString::fromLatin1(c.q3));
        EXPECT_EQ(w.Logic().LevelExit(c.level), !c.refused) << c.level;
        EXPECT_EQ(dialogs.Texts().size(), c.refused ? 1 : 0);
        if (c.refused) {
            EXPECT_EQ(dialogs.Texts()[0], U("ข้อมูลจะต้องเท่ากับ หรือมากว่าระดับก่อนหน้านี้..."));
        }
    }
    w.CancelClick();
    Picture("mix-groups");
    ExpectInside(w);
}

// Saves are made through the logic here, and its return value tells whether the group was written.
// Bad values of different kinds share one general message, unlike the product register, where the
// error's own text is shown.
TEST_F(Registers, MixGroupsEditKeepsPricesAndBadInput) {
    Tfscale& w = Open<Tfscale>("Tfscale");
    // The demo's group: prices 27, 26, 25 carried through an edit.
    w.Logic().List().First();
    // Moving the list comes first and showing the row second, so that the boxes hold the
    // demonstration group before the edit begins.
    w.Logic().ShowRow();
    w.EditClick();
    w.Logic().SetBox("ATTRIB", U("เครื่องปรุง"));
    ASSERT_TRUE(w.Logic().Save());
    auto row = FirstRow("scale", {"PRO_PRICE1", "PRO_PRICE2", "PRO_PRICE3", "ATTRIB"});
    // The prices are not touched by this edit, yet the save must write them back as they were and
    // not reset them to the zeros a new group gets.
    EXPECT_EQ(row["PRO_PRICE1"], QStringLiteral("27"));
    EXPECT_EQ(row["PRO_PRICE3"], QStringLiteral("25"));
    EXPECT_EQ(row["ATTRIB"], U("เครื่องปรุง"));
    // Another group's code through an edit: refused, the edit stays open.
    Exec("insert into scale (pro_mix, pro_qty1, pro_qty2, pro_qty3, attrib) values ('D01', 1, 2, 3, 'dup')");
    w.RefreshClick();
    w.EditClick();
    // The edit has to stand on D01 for this to be a clash; giving group 001 its own code would be
    // no duplicate.
    w.Logic().SetBox("PRO_MIX", QStringLiteral("001"));
    dialogs.Clear();
    EXPECT_FALSE(w.Logic().Save());
    EXPECT_EQ(dialogs.Texts(), QStringList{U("ขณะนี้ ไม่สามารถบันทึกข้อมูลได้ ")});
    EXPECT_EQ(w.Logic().Mode(), QStringLiteral("edit"));
    w.CancelClick();
    Exec("delete from scale where pro_mix = 'D01'");
    // A group whose stored price is empty can still be edited (it counts 0).
    Exec("insert into scale (pro_mix, pro_qty1, pro_qty2, pro_qty3, attrib) values ('N01', 1, 2, 3, 'nulls')");
    Exec("update scale set pro_price2 = null where pro_mix = 'N01'");
    w.RefreshClick();
    // The edit below is only worth testing on the row with the empty price, so the test stops if
    // the refresh did not land on it.
    ASSERT_EQ(w.Logic().Box("PRO_MIX"), QStringLiteral("N01"));
    w.EditClick();
    dialogs.Clear();
    EXPECT_TRUE(w.Logic().Save());
    EXPECT_TRUE(dialogs.Texts().isEmpty());
    // Bad input: the Part's messages, nothing written.
    struct Case {
        const char* column;
        QString text;
        const char* message;
    };
    const Case cases[] = {
        {"PRO_QTY1", QStringLiteral("1x"), "ขณะนี้ ไม่สามารถบันทึกข้อมูลได้ "},
        {"PRO_QTY2", QStringLiteral("-3"), "ขณะนี้ ไม่สามารถบันทึกข้อมูลได้ "},
        {"PRO_QTY3", QStringLiteral("12345678901234567890"), "ขณะนี้ ไม่สามารถบันทึกข้อมูลได้ "},
        {"ATTRIB", QString(500, QChar('a')), "ขณะนี้ ไม่สามารถบันทึกข้อมูลได้ "},
        {"PRO_MIX", QStringLiteral("ABCD"), "ขณะนี้ ไม่สามารถบันทึกข้อมูลได้ "},
        {"ATTRIB", QString(), "ข้อมูลไม่ครบ ไม่สามารถบันทึกได้"},
    };
    const int64_t before = RowCount("scale");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        dialogs.Clear();
        w.AddClick();
        // A good code and a good description go in first and the bad value last, so exactly one
        // column is wrong. An empty description gets the "incomplete" message, not the general
        // one.
        w.Logic().SetBox("PRO_MIX", QStringLiteral("B01"));
        w.Logic().SetBox("ATTRIB", QStringLiteral("bad"));
        w.Logic().SetBox(c.column, c.text);
        EXPECT_FALSE(w.Logic().Save());
        EXPECT_EQ(dialogs.Texts(), QStringList{U(c.message)});
        EXPECT_EQ(w.Logic().Mode(), QStringLiteral("add"));
        EXPECT_EQ(RowCount("scale"), before);
        w.CancelClick();
    }
    // Delete by code, after the question.
    dialogs.Answer(ui::TDlgAnswer::Yes);
    // The last row is shown first because the delete takes the code of the group on display. The
    // count taken before the bad cases still holds, as none of them wrote a row.
    w.Logic().List().Last();
    w.Logic().ShowRow();
    w.DeleteClick();
    EXPECT_EQ(RowCount("scale"), before - 1);
}

} // namespace
