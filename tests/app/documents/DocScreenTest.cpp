// The general document screen opened from the main window on a fresh demonstration folder
// (offscreen): its set-up in each mode, the browse list of the mode's series, the rights of the
// user levels, the find page, the kept mode and its own connection. A picture of the program with
// the screen in each mode is kept under build/png/documents.
#include "DocFixture.h"

#include "app/documents/Cmobile.h"
#include "app/documents/DocTexts.h"
#include "app/printing/PrnLayout.h"
#include "platform/report/Preview.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/PageControl.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSet>
#include <QTest>

#include <algorithm>

namespace {

using namespace doctest;

class DocScreen : public DocFixture {
protected:
    // Opens the general document screen in a mode as the menu does, for a user of a level.
    Tmobile& Open(int mode, int level = 1) {
        if (!main) Start();
        state.UserLevel = level;
        main->OpenDocScreen(TDocScreen::Tmobile, mode);
        Tmobile* form = Newest<Tmobile>();
        if (!form) throw std::runtime_error("no document screen");
        return *form;
    }
    void CloseScreen(Tmobile& form) {
        form.Close();
        FreeClosed();
    }
    template <class W = QWidget>
    W& Find(Tmobile& form, const char* name) {
        return ui::Control<W>(&form, QString::fromLatin1(name));
    }
    QString LabelText(Tmobile& form, const char* name) { return Find<QLabel>(form, name).text(); }
    bool Shown(Tmobile& form, const char* name) { return !Find(form, name).isHidden(); }
    bool Enabled(Tmobile& form, const char* name) { return Find(form, name).isEnabled(); }
    QString ButtonText(Tmobile& form, const char* name) { return Find<ui::TSpeedButton>(form, name).text(); }
    // The browse list's numbers from first to last.
    std::vector<std::string> BrowseNumbers(Tmobile& form) {
        std::vector<std::string> out;
        TKVXQuery& list = form.Logic().Browse();
        for (list.First(); !list.Eof(); list.Next()) out.push_back(list.FieldByName("inv_no")->AsString());
        return out;
    }
};

// Set-up by mode: caption, party labels, print buttons (caption, shown, enabled), reference
// label, bill-discount box, discount and VAT lines of the totals, salesperson label.
TEST_F(DocScreen, SetUpByMode) {
    struct Row {
        int mode;
        const char* caption;
        const char* partyCode;
        const char* partyName;
        const char* print9;
        const char* print10;
        const char* print7;
        bool print10Shown, print7Shown;
        bool print10On, print7On;
        const char* ref;
        bool billDiscount, discountLine, vatLine;
        const char* sales;
    };
    const Row rows[] = {
        {1, "ขายสินค้าโดย ใบส่งของ ชั่วคราว  DELIVERY  ORDER", "รหัสลูกค้า", "ชื่อลูกค้า", "ใบส่งของ", "ใบเสร็จ", "------",
         true, true, true, false, "อ้างถึงใบสั่งซื้อ", true, true, true, "พนักงานขาย"},
        {2, "ขายสินค้าโดย ใบกำกับภาษี  TAX INVOICE ", "รหัสลูกค้า", "ชื่อลูกค้า", "ใบส่งสินค้า/กำกับ", "ใบเสร็จ/กำกับ",
         "เอกสารชุด", true, true, true, true, "อ้างถึงใบสั่งซื้อ", false, false, true, "พนักงานขาย"},
        {3, "ซื้อสินค้า/วัตถุดิบ โดยภาษีเหมาจ่าย  ", "รหัสผู้ขาย", "ชื่อผู้ขาย", "ใบนำเข้า", "------", "------", false, false,
         false, false, "อ้างถึง", true, true, true, "พนักงาน"},
        {4, "ซื้อสินค้า/วัตถุดิบ โดยภาษีมูลค่าเพิ่ม", "รหัสผู้ขาย", "ชื่อผู้ขาย", "ใบนำเข้า", "------", "------", false, false,
         false, false, "อ้างถึง", false, false, true, "พนักงาน"},
        {5, "ใบสั่งซื้อสินค้า", "รหัสผู้ขาย", "ชื่อผู้ขาย", "ใบสั่งซื้อ", "------", "------", false, false, true, false,
         "อ้างถึง", true, true, false, "พนักงาน"},
        {6, "ใบสั่งซื้อสินค้า", "รหัสผู้ขาย", "ชื่อผู้ขาย", "ใบสั่งซื้อ", "------", "------", false, false, true, false,
         "อ้างถึง", false, true, false, "พนักงาน"},
        {7, "ใบเสนอราคา", "รหัสผู้ซื้อ", "ชื่อผู้ซื้อ", "ใบเสนอราคา", "------", "------", false, false, true, false, "อ้างถึง",
         true, true, false, "พนักงาน"},
        {8, "ใบเสนอราคา", "รหัสผู้ซื้อ", "ชื่อผู้ซื้อ", "ใบเสนอราคา", "------", "------", false, false, true, false, "อ้างถึง",
         false, true, false, "พนักงาน"},
    };
    Start();
    main->showNormal();
    main->resize(1024, 768);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.mode);
        Tmobile& form = Open(r.mode);
        EXPECT_EQ(form.Logic().ScreenMode(), r.mode);
        EXPECT_EQ(form.Tag(), r.mode);
        EXPECT_TRUE(state.DocScreenOpen(TDocScreen::Tmobile));
        EXPECT_EQ(form.windowTitle(), U(r.caption));
        EXPECT_EQ(LabelText(form, "Label17"), U(r.partyCode));
        EXPECT_EQ(LabelText(form, "Label2"), U(r.partyName));
        EXPECT_EQ(ButtonText(form, "SpeedButton9"), U(r.print9));
        EXPECT_EQ(ButtonText(form, "SpeedButton10"), U(r.print10));
        EXPECT_EQ(ButtonText(form, "SpeedButton7"), U(r.print7));
        EXPECT_TRUE(Shown(form, "SpeedButton9"));
        EXPECT_TRUE(Enabled(form, "SpeedButton9"));
        EXPECT_EQ(Shown(form, "SpeedButton10"), r.print10Shown);
        EXPECT_EQ(Shown(form, "SpeedButton7"), r.print7Shown);
        EXPECT_EQ(Enabled(form, "SpeedButton10"), r.print10On);
        EXPECT_EQ(Enabled(form, "SpeedButton7"), r.print7On);
        EXPECT_EQ(LabelText(form, "Label8"), U(r.ref));
        EXPECT_EQ(Shown(form, "Label24"), r.billDiscount);
        EXPECT_EQ(Shown(form, "DBEdit6"), r.billDiscount);
        EXPECT_EQ(Shown(form, "Label50"), r.discountLine);
        EXPECT_EQ(Shown(form, "Label19"), r.discountLine);
        // The VAT line as set up; the document shown then shows it for VAT kinds only.
        EXPECT_EQ(form.Logic().Setup().VatLineVisible.value_or(true), r.vatLine);
        const bool vatShown = form.Logic().HasDocument() ? docs::DocKind(r.mode).Vat : r.vatLine;
        EXPECT_EQ(Shown(form, "Label60"), vatShown);
        EXPECT_EQ(Shown(form, "Label16"), vatShown);
        EXPECT_EQ(LabelText(form, "Label6"), U(r.sales));
        // Browsing: new, edit, delete, find, close on; cancel and save off; the navigator shown.
        for (const char* on : {"SpeedButton1", "SpeedButton4", "SpeedButton3", "SpeedButton5", "SpeedButton2"}) {
            EXPECT_TRUE(Shown(form, on)) << on;
            EXPECT_TRUE(Enabled(form, on) || std::string(on) == "SpeedButton4") << on;
        }
        EXPECT_FALSE(Enabled(form, "SpeedButton6"));
        EXPECT_FALSE(Enabled(form, "SpeedButton8"));
        EXPECT_TRUE(Shown(form, "DBNavigator1"));
        EXPECT_EQ(Enabled(form, "SpeedButton4"), form.Logic().HasDocument());
        EXPECT_EQ(Find<ui::TPageControl>(form, "PageControl1").ActivePage()->objectName(), QStringLiteral("TabSheet1"));

        // The program with the screen, as a person sees it at 1024 x 768.
        QApplication::processEvents();
        const QImage image = main->grab().toImage();
        const QString file = QStringLiteral(QUOR_PNG_DIR "/mode-%1.png").arg(r.mode);
        ASSERT_TRUE(image.save(file)) << file.toStdString();
        EXPECT_EQ(image.size(), QSize(1024, 768) * main->devicePixelRatio());
        // The whole screen lies inside the frame.
        const QRect screen = form.SubWindow()->geometry();
        EXPECT_TRUE(main->MdiArea()->rect().contains(screen)) << screen.width() << "x" << screen.height();

        CloseScreen(form);
        EXPECT_FALSE(state.DocScreenOpen(TDocScreen::Tmobile));
    }
}

// The browse list holds the mode's series only, in number order, and the screen shows its last
// document; moving in the list shows the document under it with its lines.
TEST_F(DocScreen, BrowseListShowsTheModeSeriesInOrder) {
    Checker();
    AddHeader(2, "IV012000005");
    AddHeader(2, "IV012000003");
    AddHeader(0, "IV012000004");  // a credit note: numbered in the VAT sales' series
    AddHeader(1, "IV011000002");
    AddHeader(9, "CN019000001");
    AddHeader(4, "PO012000009");  // another table
    AddLine(2, "IV012000003", "8850001000026", 4, 1);
    for (int mode : {1, 2, 4}) {
        SCOPED_TRACE(mode);
        Tmobile& form = Open(mode);
        const docs::TDocKind& kind = docs::DocKind(mode);
        const std::string head = form.Logic().Head();
        std::vector<std::string> expected;
        for (const std::string& n : Numbers(kind.Tables->StoredName))
            if (n.substr(0, 5) == head) expected.push_back(n);
        std::sort(expected.begin(), expected.end());
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(BrowseNumbers(form), expected);
        // The newest is shown (BrowseNumbers left the list on its last row too).
        form.Logic().Last();
        EXPECT_EQ(form.Logic().Header().INV_NO, expected.back());
        EXPECT_EQ(Find<ui::TEdit>(form, "DBEdit2").Text(), QString::fromStdString(expected.back()));
        EXPECT_EQ(state.PrintDocNo, QString::fromStdString(expected.back()));
        CloseScreen(form);
    }
    EXPECT_EQ(Numbers("invoice").size(), 8u);

    Tmobile& form = Open(2);
    EXPECT_EQ(BrowseNumbers(form),
              (std::vector<std::string>{"IV012000001", "IV012000002", "IV012000003", "IV012000004", "IV012000005"}));
    form.Logic().Last();
    form.Logic().Prior();
    form.Logic().Prior();
    EXPECT_EQ(form.Logic().Header().INV_NO, "IV012000003");
    EXPECT_EQ(form.Logic().Lines().RecordCount(), 1);
    form.Logic().First();
    // The demonstration's first VAT sale: two lines, its customer and stored totals.
    EXPECT_EQ(form.Logic().Header().INV_NO, "IV012000001");
    EXPECT_EQ(form.Logic().Lines().RecordCount(), 2);
    EXPECT_EQ(form.Logic().Party().CUST_NO, "00001");
    EXPECT_EQ(Find<ui::TEdit>(form, "Edit3").Text(), U("บริษัท สยามค้าส่ง จำกัด"));
    EXPECT_EQ(LabelText(form, "Panel3"), QStringLiteral("2,686.98"));
    EXPECT_EQ(form.Logic().TermText(), U("30 ว."));

    // Enter in the line grid steps its column right, from the sixth back to the first.
    auto& grid = Find<ui::TDBGrid>(form, "DBGrid2");
    std::vector<int> columns;
    grid.SetSelectedIndex(4);
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(&grid, Qt::Key_Return);
        columns.push_back(grid.SelectedIndex());
    }
    EXPECT_EQ(columns, (std::vector<int>{5, 0, 1}));
    grid.SetSelectedIndex(6);
    QTest::keyClick(&grid, Qt::Key_Return);
    EXPECT_EQ(grid.SelectedIndex(), 6);
}

// The print buttons print the document shown through the one print dispatch: with LINE5 "1" and
// VIEW1 "0" the document button previews it in the Letter layout with copy kind 1, and the
// receipt button with copy kind 2; the preview frees its layout when it closes.
TEST_F(DocScreen, PrintButtonsPreviewTheDocumentShown) {
    Checker();
    {
        TKVXQuery q;
        q.SetDatabaseName("checker");
        q.SetSQLText("update veltasys set line5 = '1', view1 = '0'");
        q.ExecSQL();
    }
    Tmobile& form = Open(2);
    const QString shown = state.PrintDocNo;
    ASSERT_FALSE(shown.isEmpty());
    const int before = prn::TPrnLayout::LiveCount();
    for (const auto& [button, copyKind] : {std::pair{"SpeedButton9", 1}, std::pair{"SpeedButton10", 2}}) {
        SCOPED_TRACE(button);
        Find<ui::TSpeedButton>(form, button).click();
        std::vector<report::PreviewDialog*> previews;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = dynamic_cast<report::PreviewDialog*>(w); p && p->isVisible()) previews.push_back(p);
        ASSERT_EQ(previews.size(), 1u);
        EXPECT_EQ(state.PrintDocNo, shown);
        EXPECT_EQ(state.PrintDocMode, 2);
        EXPECT_EQ(state.PrintCopyKind, copyKind);
        EXPECT_GE(previews[0]->PageCount(), 1);
        EXPECT_EQ(prn::TPrnLayout::LiveCount(), before + 1);
        previews[0]->close();
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(prn::TPrnLayout::LiveCount(), before);
    }
    CloseScreen(form);
}

TEST_F(DocScreen, SalespersonByName) {
    Tmobile& form = Open(1);
    EXPECT_EQ(form.Logic().SalesNames(), (QStringList{U("ผู้ดูแลระบบ"), U("สมชาย ใจดี"), U("สมหญิง รักงาน")}));
    EXPECT_EQ(Find<ui::TComboBox>(form, "ComboBox3").Items(), form.Logic().SalesNames());
    EXPECT_EQ(form.Logic().SalesmanNoByName(U("สมหญิง รักงาน")), "00003");
    EXPECT_EQ(form.Logic().SalesmanNoByName(U("สมชาย")), std::nullopt);
}

TEST_F(DocScreen, ModeWithoutDocumentsCannotEdit) {
    Tmobile& form = Open(6);
    EXPECT_FALSE(form.Logic().HasDocument());
    EXPECT_TRUE(BrowseNumbers(form).empty());
    EXPECT_FALSE(Enabled(form, "SpeedButton4"));
    EXPECT_TRUE(Find<ui::TEdit>(form, "DBEdit2").Text().isEmpty());
    EXPECT_TRUE(Find<ui::TEdit>(form, "Edit3").Text().isEmpty());
    EXPECT_TRUE(LabelText(form, "Panel3").isEmpty());
}

// Levels 4 and 5 see neither edit nor delete, in every toolbar state; levels 1 to 3 see both.
TEST_F(DocScreen, UserLevelsFourAndFiveSeeNoEditOrDelete) {
    for (int level = 1; level <= 5; ++level) {
        SCOPED_TRACE(level);
        Tmobile& form = Open(2, level);
        const bool rights = level <= 3;
        for (int toolbarState : {0, 1, 4, 5}) {
            if (toolbarState) form.Logic().SetToolbarState(toolbarState);
            EXPECT_EQ(Shown(form, "SpeedButton4"), rights) << toolbarState;
            EXPECT_EQ(Shown(form, "SpeedButton3"), rights) << toolbarState;
            EXPECT_TRUE(Shown(form, "SpeedButton1")) << toolbarState;
        }
        CloseScreen(form);
    }
}

// The toolbar by state, and the print buttons by the kept mode.
TEST_F(DocScreen, ToolbarStates) {
    Tmobile& form = Open(1);
    docs::TDocScreenLogic& l = form.Logic();
    l.SetToolbarState(1);
    for (const char* off : {"SpeedButton1", "SpeedButton4", "SpeedButton3", "SpeedButton2", "SpeedButton5", "SpeedButton9",
                            "SpeedButton10", "SpeedButton7", "DBNavigator1"})
        EXPECT_FALSE(Enabled(form, off)) << off;
    EXPECT_TRUE(Enabled(form, "SpeedButton6"));
    EXPECT_TRUE(Enabled(form, "SpeedButton8"));
    EXPECT_FALSE(Shown(form, "Shape1"));
    // Another screen's command changes DocMode; this one keeps printing mode 1.
    state.DocMode = 2;
    l.SetToolbarState(5);
    EXPECT_TRUE(Enabled(form, "SpeedButton9"));
    EXPECT_TRUE(Enabled(form, "SpeedButton10"));
    EXPECT_FALSE(Enabled(form, "SpeedButton7"));
    EXPECT_FALSE(Enabled(form, "SpeedButton8"));
    EXPECT_TRUE(Enabled(form, "DBNavigator1"));
}

// Find by date: the first document in number order whose date begins with the text.
TEST_F(DocScreen, FindPage) {
    Checker();
    AddHeader(3, "PO013000001", "05/01/2569");
    AddHeader(3, "PO013000002", "01/02/2569");
    AddHeader(3, "PO013000003", "01/02/2570");
    AddHeader(3, "PO013000004", "01/03/2569");
    Tmobile& form = Open(3);
    EXPECT_EQ(form.Logic().Header().INV_NO, "PO013000004");
    Find<ui::TSpeedButton>(form, "SpeedButton5").Click();
    EXPECT_FALSE(Shown(form, "Panel2"));
    EXPECT_EQ(Find<ui::TPageControl>(form, "PageControl1").ActivePage()->objectName(), QStringLiteral("Inv_Seek"));
    auto& grid = Find<ui::TDBGrid>(form, "DBGrid4");
    EXPECT_EQ(grid.Model()->headerData(2, Qt::Horizontal).toString(), U("ผู้ขาย"));
    Find<ui::TRadioGroup>(form, "RadioGroup3").SetItemIndex(1);
    auto& search = Find<ui::TEdit>(form, "Edit15");
    QTest::keyClicks(&search, QStringLiteral("01/02"));
    QTest::keyClick(&search, Qt::Key_Return);
    EXPECT_EQ(form.Logic().Header().INV_NO, "PO013000002");
    EXPECT_EQ(state.PrintDocNo, QStringLiteral("PO013000002"));
    // By number, a prefix; no match leaves the document shown.
    Find<ui::TRadioGroup>(form, "RadioGroup3").SetItemIndex(0);
    EXPECT_TRUE(search.Text().isEmpty());
    search.SetText(QStringLiteral("PO013000003"));
    QTest::keyClick(&search, Qt::Key_Return);
    EXPECT_EQ(form.Logic().Header().INV_NO, "PO013000003");
    search.SetText(QStringLiteral("ZZ"));
    QTest::keyClick(&search, Qt::Key_Return);
    EXPECT_EQ(form.Logic().Header().INV_NO, "PO013000003");
    Find<ui::TButton>(form, "Button6").Click();
    EXPECT_TRUE(Shown(form, "Panel2"));
    EXPECT_EQ(Find<ui::TPageControl>(form, "PageControl1").ActivePage()->objectName(), QStringLiteral("TabSheet1"));
    // A sale screen's party column is the customer's.
    CloseScreen(form);
    Tmobile& sale = Open(2);
    Find<ui::TSpeedButton>(sale, "SpeedButton5").Click();
    EXPECT_EQ(Find<ui::TDBGrid>(sale, "DBGrid4").Model()->headerData(2, Qt::Horizontal).toString(), U("ลูกค้า"));
}

// The screen keeps the mode it was opened in; its datasets run on its own connection, apart from
// another screen's of the same name.
TEST_F(DocScreen, KeepsItsModeAndItsOwnConnection) {
    Tmobile& form = Open(3);
    main->OpenDocScreen(TDocScreen::Tmobile, 4);
    EXPECT_EQ(Newest<Tmobile>(), &form);
    EXPECT_EQ(form.Logic().ScreenMode(), 3);
    dialogs.Clear();
    main->OpenDocScreenAlone(TDocScreen::Tmobile, 5);
    EXPECT_EQ(dialogs.Texts(), QStringList{mainwin::DocScreenBusyText()});
    EXPECT_EQ(form.Logic().ScreenMode(), 3);

    docs::TDocScreenConfig twin;
    twin.Screen = TDocScreen::Tmobile_mix;
    twin.FirstMode = 1;
    twin.LastMode = 2;
    state.DocMode = 2;
    docs::TDocScreenLogic other(twin);
    other.FirstActivate();
    EXPECT_NE(other.Database().DatabaseName(), form.Logic().Database().DatabaseName());
    EXPECT_EQ(form.Logic().Browse().Database(), &form.Logic().Database());
    EXPECT_EQ(other.Browse().Database(), &other.Database());
    EXPECT_EQ(other.Lines().Database(), &other.Database());
    // Closing one leaves the other's datasets open.
    CloseScreen(form);
    EXPECT_FALSE(state.DocScreenOpen(TDocScreen::Tmobile));
    EXPECT_TRUE(other.Browse().Active());
    EXPECT_EQ(other.Header().INV_NO, "IV012000002");
    other.Close();
    EXPECT_FALSE(state.DocScreenOpen(TDocScreen::Tmobile_mix));
}

} // namespace
