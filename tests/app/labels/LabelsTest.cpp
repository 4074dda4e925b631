// The barcode label sheets and the customer list and address labels. The sheets are rendered at
// 600 dpi and read back by zbarimg; the customer window runs on a fresh demonstration folder with
// customers added through a second connection. Pictures of each layout and of the window in a
// 1024 x 768 main window are kept under build/png/labels.
#include "app/documents/DocFixture.h"
#include "app/reports/CustomerLabels.h"
#include "app/reports/CustomerLabelsForm.h"
#include "app/reports/LabelSheets.h"
#include "app/shell/cRef_Part_Pict.h"
#include "engine/components/query/KVXQuery.h"
#include "platform/fw/Exception.h"
#include "platform/report/Barcode.h"
#include "platform/report/Preview.h"
#include "platform/ui/DBGrid.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>

#include <set>

namespace {

using doctest::U;
using labels::TSheetKind;

// Ends in a slash, so callers append a bare file name and its extension.
const QString kPng = QStringLiteral(QUOR_PNG_DIR "/");

// A missing item yields "<absent>" instead of a null dereference, so a text comparison fails
// readably. The same marker lets a test assert that an item does not exist.
QString ItemText(const report::Page& page, const QString& name) {
    const report::PageItem* item = page.Find(name);
    return item ? item->text : QStringLiteral("<absent>");
}

// The codes zbarimg reads on pictures, one per symbol found.
QStringList Scan(const QStringList& pngs) {
    QProcess zbar;
    // With --raw each output line holds the data alone, without the symbology prefix, so it
    // compares directly with the code. All pictures go to one process; if it cannot start, the
    // wait fails and the list comes back empty.
    zbar.start(QStringLiteral("zbarimg"), QStringList{QStringLiteral("--raw"), QStringLiteral("-q")} + pngs);
    EXPECT_TRUE(zbar.waitForFinished(120000));
    return QString::fromUtf8(zbar.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Hidden dialogs are skipped, so a preview that is closed but not yet freed is not counted. The
// pointers are borrowed: use them before the dialog is closed and FreeClosed runs.
std::vector<report::PreviewDialog*> Previews() {
    std::vector<report::PreviewDialog*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = dynamic_cast<report::PreviewDialog*>(w); p && p->isVisible()) out.push_back(p);
    return out;
}

// ---- barcode label sheets ----------------------------------------------------------------------

struct TSheetCase {
    TSheetKind kind;
    const char* code;
    const char* file;
};

// Checks the page model first, then the pixels: the rectangles of the prepared model decide where
// the 600 dpi render is cut, and the scanner must read every cut.
TEST(LabelSheets, ThirtyCellsOfOnePageEachScannedFromA600DpiRender) {
    uitest::App();
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // The EAN-13 code carries its own check digit: the twelve digits before it weigh 14 + 3 x 11 =
    // 47, and 3 brings that to 50.
    const TSheetCase cases[] = {{TSheetKind::Code39, "P0006-A", "sheet-code39"},
                                {TSheetKind::Ean13, "8850001000033", "sheet-ean13"}};
    for (const TSheetCase& c : cases) {
        SCOPED_TRACE(c.file);
        const QString code = QString::fromLatin1(c.code);
        const QString name = U("น้ำดื่ม ตราช้าง 600 มล.");
        auto sheet = labels::MakeBarcodeSheet(c.kind, {code, name, QStringLiteral("2500.5")});
        const report::PageModel pages = sheet->Prepare();  // a copy: the export prepares again
        ASSERT_EQ(pages.PageCount(), 1);
        // Refers into the copy, so the rectangles read after the export are still those checked
        // here.
        const report::Page& page = pages.pages[0];
        EXPECT_EQ(ItemText(page, QStringLiteral("Title")), name);
        int names = 0;
        for (const report::PageItem& item : page.items)
            if (item.text == name) ++names;
        EXPECT_EQ(names, 31);  // the title and one name per cell
        for (int row = 1; row <= labels::kSheetRows; ++row)
            for (int col = 1; col <= labels::kSheetColumns; ++col) {
                const QString cell = QStringLiteral("_%1_%2").arg(row).arg(col);
                EXPECT_EQ(ItemText(page, QStringLiteral("Name") + cell), name);
                EXPECT_EQ(ItemText(page, QStringLiteral("Price") + cell), U("ราคา  2,500.50"));
                const report::PageItem* bars = page.Find(QStringLiteral("Bar") + cell);
                ASSERT_NE(bars, nullptr);
                EXPECT_TRUE(bars->symbol.valid) << bars->symbol.error.toStdString();
                // Only the Code 39 sheet has a separate text item for the code; on the EAN-13
                // sheet the lookup must find none.
                EXPECT_EQ(ItemText(page, QStringLiteral("Code") + cell),
                          c.kind == TSheetKind::Code39 ? code : QStringLiteral("<absent>"));
            }
        // Every cell inside the block and no two cells overlapping.
        const report::PageItem* first = page.Find(QStringLiteral("Bar_1_1"));
        const report::PageItem* below = page.Find(QStringLiteral("Name_2_1"));
        EXPECT_LT(first->rect.bottom(), below->rect.top);
        // The limit is 267.4 mm in page coordinates, the same coordinates that are turned into
        // pixels below.
        EXPECT_LT(page.Find(QStringLiteral("Price_10_3"))->rect.bottom(), 10 + 257.4);

        // The page at 600 dpi, each cell's symbol cut out with its quiet zones and read alone.
        const QString png = kPng + QString::fromLatin1(c.file) + QStringLiteral(".png");
        QString error;
        ASSERT_TRUE(sheet->ExportPng(png, 600, &error)) << error.toStdString();
        // Qt 6 refuses images above 128 MB by default, and 5100 x 6600 pixels at 4 bytes exceed
        // that, so without this call the image loads as null. The limit holds for the whole
        // process and must be raised before the read.
        QImageReader::setAllocationLimit(1024);  // a Letter page at 600 dpi is 135 MB of pixels
        const QImage render(png);
        ASSERT_FALSE(render.isNull());
        const double dots = 600 / 25.4;
        QStringList cells;
        for (int row = 1; row <= labels::kSheetRows; ++row)
            for (int col = 1; col <= labels::kSheetColumns; ++col) {
                const report::RectMm r = page.Find(QStringLiteral("Bar_%1_%2").arg(row).arg(col))->rect;
                // Widens the bars by 2 mm on each side, about 47 pixels at 23.6 dots per mm,
                // because a reader needs the blank margin. The height stays as it is, so the text
                // above and below is not drawn into the cut on purpose.
                const QRect cut(int((r.left - 2) * dots), int(r.top * dots), int((r.width + 4) * dots),
                                int(r.height * dots));
                cells << scratch.path() + QStringLiteral("/cell-%1-%2.png").arg(row).arg(col);
                ASSERT_TRUE(render.copy(cut).save(cells.back()));
            }
        // The Code 39 symbol carries a check character that the scanner returns as data. By the
        // standard's modulo 43 sum, P0006-A gives 25 + 6 + 36 + 10 = 77, remainder 34, which is Y.
        // The EAN-13 code already includes its digit.
        const QString expected = c.kind == TSheetKind::Code39 ? code + report::Code39CheckChar(code) : code;
        const QStringList read = Scan(cells);
        // The loop below passes on an empty list, so the count is what catches a cell that could
        // not be read.
        EXPECT_EQ(read.size(), 30);
        for (const QString& r : read) EXPECT_EQ(r, expected);
        sheet->ExportPng(kPng + QString::fromLatin1(c.file) + QStringLiteral("-150dpi.png"), 150);
    }
}

TEST(LabelSheets, PriceThatIsNoNumberStopsTheSheet) {
    uitest::App();
    auto sheet = labels::MakeBarcodeSheet(TSheetKind::Code39, {QStringLiteral("P1"), QStringLiteral("x"),
                                                               QStringLiteral("12,50")});
    // The price is converted while preparing, not when the sheet is made, so the error surfaces
    // here and no page is left behind.
    EXPECT_THROW(sheet->Prepare(), fw::EConvertError);
    EXPECT_EQ(sheet->Pages().PageCount(), 0);
    EXPECT_EQ(labels::PriceLine(QStringLiteral("0")), U("ราคา  0.00"));
}

class LabelWindows : public doctest::DocFixture {
protected:
    // showNormal comes first so that a maximised state does not override the geometry. The fixed
    // size is what the pictures and the fit test rely on.
    void SetUp() override {
        Start();
        main->showNormal();
        main->setGeometry(QRect(0, 0, 1024, 768));
        uitest::ShowActive(*main);
    }
    // Opens a window by its class name and returns the newest one of type T. It throws when there
    // is none, since a function returning a reference cannot use ASSERT.
    template <class T>
    T& Open(const char* className) {
        main->OpenNewWindow(QString::fromLatin1(className));
        T* w = Newest<T>();
        if (!w) throw std::logic_error(std::string("no window ") + className);
        QApplication::processEvents();
        // Activation may not arrive by itself offscreen. It is signalled by hand only when the
        // event loop has not delivered it, so the window's first-activation work is not run a
        // second time.
        if (!w->WasActivated()) w->NotifyActivated();
        return *w;
    }
    void Exec(const std::string& sql) {
        // Called before the query, which refers to the connection by name only.
        Checker();
        TKVXQuery q;
        q.SetDatabaseName("checker");
        q.SetSQLText(sql);
        q.ExecSQL();
    }
    // Customers 00004 to 00014 beside the demonstration's three: every third without a second
    // address line, grades A to C.
    void AddCustomers() {
        // The remainder of i by 3 sets both grade and address: 6, 9 and 12 get grade A and no
        // second line, 4, 7, 10 and 13 get B, and 5, 8, 11 and 14 get C.
        for (int i = 4; i <= 14; ++i) {
            char no[6];
            std::snprintf(no, sizeof no, "%05d", i);
            const std::string add2 = i % 3 == 0 ? "" : doctest::T("ซอย ") + std::to_string(i);
            Exec("insert into customer (cust_no, cust_name, cust_add1, cust_add2, cust_add4, cust_zip, cust_group) "
                 "values ('" + std::string(no) + "', '" + doctest::T("ลูกค้า ") + no + "', '" + std::to_string(i) +
                 doctest::T(" ถนนสุขุมวิท") + "', '" + add2 + "', '" + doctest::T("ชลบุรี") + "', '20000', '" +
                 std::string(1, char('A' + i % 3)) + "')");
        }
    }
    // Keeps the query's own order, which the front and back checks depend on, and leaves the
    // cursor at the end.
    static QStringList Codes(TKVXQuery& q) {
        QStringList out;
        for (q.First(); !q.Eof(); q.Next()) out << ui::ToQString(q.FieldByName("CUST_NO")->AsString());
        return out;
    }
    void Picture(const char* name) {
        QApplication::processEvents();
        ASSERT_TRUE(main->grab().toImage().save(kPng + QString::fromLatin1(name) + QStringLiteral(".png")));
    }
};

TEST_F(LabelWindows, RegisterButtonsPreviewTheSheetsOfTheBoxesShown) {
    TRef_Part_Pict& w = Open<TRef_Part_Pict>("TRef_Part_Pict");
    ASSERT_TRUE(w.Logic().Search(true, QStringLiteral("8850001000033")));
    const QString name = w.Logic().Box("PRO_NAME");
    const QString price = labels::PriceLine(w.Logic().Box("PRO_SPRICE"));
    for (int button : {1, 3}) {
        SCOPED_TRACE(button);
        button == 1 ? w.Button1Click() : w.Button3Click();
        auto previews = Previews();
        ASSERT_EQ(previews.size(), 1u);
        // Refers into the dialog's model, so every check on it comes before the close.
        const report::Page& page = previews[0]->Model().pages.at(0);
        EXPECT_EQ(ItemText(page, QStringLiteral("Title")), name);
        EXPECT_EQ(ItemText(page, QStringLiteral("Price_10_3")), price);
        EXPECT_EQ(page.Find(QStringLiteral("Bar_1_1"))->symbol.symbology,
                  button == 1 ? report::Symbology::Ean13 : report::Symbology::Code39);
        previews[0]->close();
        // Frees the closed preview before the next button, which must again find exactly one.
        FreeClosed();
    }
    EXPECT_TRUE(dialogs.Texts().isEmpty());
    EXPECT_TRUE(Previews().empty());
}

TEST_F(LabelWindows, RangeTakenInEitherOrderAndPrefixKeys) {
    AddCustomers();
    auto& w = Open<custlbl::TCustLBL>("TCustLBL");
    custlbl::TCustLblLogic& l = w.Logic();
    EXPECT_EQ(w.windowTitle(), U("รายงานลูกค้า  แสดงข้อมูลทั้งหมด"));
    EXPECT_EQ(w.Grid()->DataSource(), &l.GridSource());
    // The bounds are given high to low first; the same bounds in order must then select the same
    // rows.
    l.SetEdit1(QStringLiteral("00010"));
    l.SetEdit2(QStringLiteral("00002"));
    l.Select();
    const QStringList swapped = Codes(l.Selection());
    l.SetEdit1(QStringLiteral("00002"));
    l.SetEdit2(QStringLiteral("00010"));
    l.Select();
    EXPECT_EQ(Codes(l.Selection()), swapped);
    // Both ends are included: 00002 and 00003 from the demonstration data and 00004 to 00010 from
    // AddCustomers.
    EXPECT_EQ(swapped.size(), 9);
    EXPECT_EQ(swapped.front(), QStringLiteral("00002"));
    EXPECT_EQ(swapped.back(), QStringLiteral("00010"));
    EXPECT_EQ(w.windowTitle(), U("รายงานลูกค้า  แสดงเฉพาะข้อมูลที่เลือก"));

    // The name key: a prefix of the end box, the start box unusable, both boxes emptied, the
    // pick list shown again; the layouts keep the last selection.
    w.Keys()->SetItemIndex(1);
    EXPECT_EQ(w.EndBox()->Text(), QString());
    EXPECT_FALSE(w.StartBox()->isEnabled());
    EXPECT_EQ(w.Button(2)->text(), U("ค้นหา"));
    EXPECT_EQ(w.windowTitle(), U("รายงานลูกค้า  แสดงข้อมูลทั้งหมด"));
    auto list = l.MakeList();
    // This is still customer 00002, the first row of the range selected before the key changed.
    EXPECT_EQ(ItemText(list->Prepare().pages[0], QStringLiteral("List1")), U("คุณมานี มีสุข"));
    w.EndBox()->SetText(U("ลูกค้า 0001"));
    w.Button(3)->Click();
    // The names end in the customer number, so the prefix 0001 takes 00010 to 00014 and leaves out
    // 00004 to 00009.
    EXPECT_EQ(Codes(l.Selection()), (QStringList{"00010", "00011", "00012", "00013", "00014"}));
    // A name clicked in the pick list goes into the end box.
    l.ShowPickList();
    l.PickList().First();
    l.GridClick();
    EXPECT_EQ(w.EndBox()->Text(), ui::ToQString(l.PickList().FieldByName("CUST_NAME")->AsString()));

    // The grade key takes a range: B to C.
    w.Keys()->SetItemIndex(4);
    EXPECT_TRUE(w.StartBox()->isEnabled());
    l.SetEdit1(QStringLiteral("C"));
    l.SetEdit2(QStringLiteral("B"));
    l.Select();
    std::set<QString> grades;
    for (l.Selection().First(); !l.Selection().Eof(); l.Selection().Next())
        grades.insert(ui::ToQString(l.Selection().FieldByName("CUST_GROUP")->AsString()));
    EXPECT_EQ(grades, (std::set<QString>{"B", "C"}));
    EXPECT_EQ(Codes(l.Selection()).size(), 8);  // 00004 to 00014 but every third
}

TEST_F(LabelWindows, TwelveLabelsPerPageAndTheList) {
    AddCustomers();
    auto& w = Open<custlbl::TCustLBL>("TCustLBL");
    custlbl::TCustLblLogic& l = w.Logic();
    EXPECT_EQ(l.MakeLabels(), nullptr);  // nothing selected yet: nothing to print
    l.SetEdit1(QStringLiteral("00000"));
    l.SetEdit2(QStringLiteral("99999"));
    l.Select();
    Picture("customer-window");

    auto labelsReport = l.MakeLabels();
    // A reference, not a copy: everything read through it, the bands and lines included, is used
    // before the export, which prepares the report again.
    const report::PageModel& pages = labelsReport->Prepare();
    ASSERT_EQ(pages.PageCount(), 2);  // 14 customers
    const auto first = pages.pages[0].BandsOf(report::BandKind::Detail);
    ASSERT_EQ(first.size(), 12u);
    EXPECT_EQ(pages.pages[1].BandsOf(report::BandKind::Detail).size(), 2u);
    // Two across, six down, each label 97.9 x 38.6 mm inside the page.
    std::set<int> lefts, tops;
    for (const report::PlacedBand* b : first) {
        // Whole tenths of a millimetre make positions comparable in a set, so labels in one column
        // or row collapse to one entry.
        lefts.insert(int(b->rect.left * 10));
        tops.insert(int(b->rect.top * 10));
        EXPECT_NEAR(b->rect.height, 38.6, 0.01);
        EXPECT_LE(b->rect.bottom(), 279.4 - 9.906 + 0.01);
    }
    EXPECT_EQ(lefts.size(), 2u);
    EXPECT_EQ(tops.size(), 6u);
    // The left edges must lie at least one label width apart, or the two columns would overlap.
    EXPECT_GE((*lefts.rbegin() - *lefts.begin()) / 10.0, 97.9);
    // Customer 00002 (second label, no second address line): its four lines.
    const auto lines = pages.pages[0].FindAll(QStringLiteral("Line4"));
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[1]->text, U("นนทบุรี  11120"));
    // An empty line still places its item, so index 1 means the second label in each of these
    // lists.
    EXPECT_EQ(pages.pages[0].FindAll(QStringLiteral("Line3"))[1]->text, QString());
    EXPECT_EQ(pages.pages[0].FindAll(QStringLiteral("QRLabel1")).size(), 12u);
    labelsReport->ExportPng(kPng + QStringLiteral("customer-labels.png"), 100);

    auto list = l.MakeList();
    const report::PageModel& listPages = list->Prepare();
    ASSERT_GE(listPages.PageCount(), 1);
    const report::Page& p = listPages.pages[0];
    EXPECT_EQ(ItemText(p, QStringLiteral("QRLabel1")), U("รายงานข้อมูลลูกค้า"));
    const auto second = p.FindAll(QStringLiteral("List2"));
    ASSERT_GE(second.size(), 3u);
    EXPECT_EQ(second[0]->text, U("45 ถนนเพชรบุรีแขวงทุ่งพญาไท เขตราชเทวี"));
    EXPECT_EQ(second[1]->text, U("8 หมู่ 3 ตำบลบางพูด"));
    EXPECT_EQ(p.FindAll(QStringLiteral("QRSysData2"))[2]->text, QStringLiteral("3"));
    list->ExportPng(kPng + QStringLiteral("customer-list.png"), 100);

    // The print buttons preview the same layouts.
    w.Button(6)->Click();
    auto previews = Previews();
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0]->PageCount(), 2);
    previews[0]->close();
    FreeClosed();
}

TEST_F(LabelWindows, CustomerWindowFromTheMenuFitsTheScreen) {
    main->ApplyUserRights(1);
    Pick("N7");
    ASSERT_NE(Newest<custlbl::TCustLBL>(), nullptr);
    auto& w = *Newest<custlbl::TCustLBL>();
    QApplication::processEvents();
    QMdiSubWindow* sub = w.SubWindow();
    ASSERT_NE(sub, nullptr);
    QWidget* viewport = main->MdiArea()->viewport();
    const QRect area(viewport->mapTo(main.get(), QPoint(0, 0)), viewport->size());
    // Both rectangles are mapped to the main window's coordinates first; otherwise the comparison
    // would mix two origins.
    EXPECT_TRUE(area.contains(QRect(sub->mapTo(main.get(), QPoint(0, 0)), sub->size())));
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        // Below its minimum hint a button would cut off its caption.
        EXPECT_GE(w.Button(n)->width(), w.Button(n)->minimumSizeHint().width());
        // A button's geometry is relative to its parent, so the parent's position is added to
        // reach the window's coordinates. This holds for buttons whose parent sits directly in the
        // window.
        EXPECT_TRUE(w.rect().contains(w.Button(n)->geometry().translated(w.Button(n)->parentWidget()->pos())));
    }
    Picture("customer-window-start");
}

} // namespace
