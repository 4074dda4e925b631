// The data-aware controls over a dataset: the grid shows its records and follows it, the edit,
// the navigator and the radio group show and change the current record.
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/Dialogs.h"
#include "platform/os/Cp874.h"
#include "MemDataSet.h"
#include "QtTestApp.h"

#include <QHeaderView>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using uitest::TMemDataSet;

// Drives the grid, edit, navigator and radio group against an in-memory dataset of twenty
// customers and checks the link in both directions. The fixture joins the dataset to one data
// source, and a test hangs its own control on that source and opens the dataset itself. Moves made
// on the dataset must show in the control, while synthetic keys and clicks on the control must
// arrive in the dataset. The rows hold code page 874 bytes, so Thai literals are converted before
// they are compared with field values, whereas control texts are compared as QString.
std::string T(const char* utf8) { return os::Utf8ToCp874(utf8); }

// Twenty customers: C0001 ... C0020 with Thai names.
std::vector<TMemDataSet::Row> Customers(int count) {
    std::vector<TMemDataSet::Row> rows;
    for (int i = 1; i <= count; ++i) {
        // Up to 9999 the code is five characters long, the size of the CUST_NO field; the buffer
        // has room for any int.
        char code[16];
        std::snprintf(code, sizeof code, "C%04d", i);
        // The values follow the order of the fixture's field list. Row 4 becomes C0004 with group
        // "1", since 4 % 3 = 1, so the groups run 1, 2, 0 and repeat.
        rows.push_back({code, T("ลูกค้า ") + std::to_string(i), std::to_string(i % 3)});
    }
    return rows;
}

class DataAware : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::App();
        // The dataset is still closed here. Tests bind their control first and open afterwards, so
        // the control has to pick up the opening by itself.
        source.SetDataSet(&data);
    }
    void TearDown() override { data.Close(); }

    ui::TScriptedDialogs dialogs;
    // Declared after the dialogs it installs, so it is destroyed before them.
    ui::TDialogsScope scope{dialogs};
    TMemDataSet data{{{"CUST_NO", fw::ftString, 5}, {"CUST_NAME", fw::ftString, 100}, {"CUST_GROUP", fw::ftInteger, 0}},
                     Customers(20)};
    // Declared after the dataset, so the source goes away while the dataset it points to still
    // exists.
    fw::TDataSource source;
};

// The row counts from the top of the grid's window, not from the first record: once the grid has
// scrolled, row 0 holds a later record.
QString Cell(const ui::TDBGrid& grid, int row, int column) {
    return grid.Model()->data(grid.Model()->index(row, column)).toString();
}

TEST_F(DataAware, GridShowsTheRecordsAndFollowsTheDataSet) {
    QWidget window;
    auto* grid = new ui::TDBGrid(&window);
    const int rowHeight = grid->verticalHeader()->defaultSectionSize();
    // Room for the header, five rows and the frame on both sides, so that twenty records cannot
    // fit and the grid has to scroll.
    grid->setGeometry(0, 0, 400, grid->horizontalHeader()->sizeHint().height() + rowHeight * 5 + 2 * grid->frameWidth());
    uitest::ShowActive(window);
    grid->SetDataSource(&source);
    data.Open();

    // Kept for the Page Down check, which expects a jump of this many records. At least three rows
    // are required because the third one is clicked later.
    const int shown = grid->Model()->rowCount();
    ASSERT_GE(shown, 3);
    ASSERT_LT(shown, 20);  // a window of the records, as many as fit
    EXPECT_EQ(grid->Model()->columnCount(), 3);
    EXPECT_EQ(grid->Model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("CUST_NAME"));
    EXPECT_EQ(Cell(*grid, 0, 0), QStringLiteral("C0001"));
    EXPECT_EQ(Cell(*grid, 1, 1), QString::fromUtf8("ลูกค้า 2"));
    EXPECT_EQ(grid->currentIndex().row(), 0);

    // The dataset scrolls: the grid's window and current row follow.
    data.MoveBy(12);
    // Twelve records on from C0001 is C0013. Where it stands in the window is the model's choice,
    // so the row is asked for and not assumed.
    int row = grid->Model()->ActiveRow();
    EXPECT_EQ(grid->currentIndex().row(), row);
    EXPECT_EQ(Cell(*grid, row, 0), QStringLiteral("C0013"));
    data.Last();
    row = grid->Model()->ActiveRow();
    // The last record sits on the bottom row, with no empty rows after it.
    EXPECT_EQ(row, grid->Model()->rowCount() - 1);
    EXPECT_EQ(Cell(*grid, row, 0), QStringLiteral("C0020"));
    data.First();
    EXPECT_EQ(Cell(*grid, grid->currentIndex().row(), 0), QStringLiteral("C0001"));

    // The user moves in the grid: the dataset follows.
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_Down);
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(data.FieldByName("CUST_NO")->AsString(), "C0003");
    QTest::keyClick(grid, Qt::Key_PageDown);
    // Page Down moves by the number of rows shown. With 5 rows, C0003 leads to 3 + 5 = 8, and 4 -
    // 1 = 3 zeros of padding give C0008.
    EXPECT_EQ(data.FieldByName("CUST_NO")->AsString(), "C" + std::string(4 - std::to_string(3 + shown).size(), '0') +
                                                           std::to_string(3 + shown));
    QTest::keyClick(grid, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(data.FieldByName("CUST_NO")->AsString(), "C0001");
    // Ctrl+Home has brought the window back to the first record, so its third row is C0003.
    // visualRect answers in viewport coordinates, which is why the click goes to the viewport and
    // not to the grid.
    const QRect third = grid->visualRect(grid->Model()->index(2, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, third.center());
    EXPECT_EQ(data.FieldByName("CUST_NO")->AsString(), "C0003");

    data.Close();
    EXPECT_EQ(grid->Model()->rowCount(), 0);
}

TEST_F(DataAware, EditShowsTheFieldAndWritesWhatIsTyped) {
    QWidget window;
    auto* edit = new ui::TDBEdit(&window);
    auto* other = new ui::TEdit(&window);
    edit->SetDataSource(&source);
    edit->SetDataField("CUST_NAME");
    data.Open();
    uitest::ShowActive(window);
    // Keeps the focus out of the data edit, so that the checks below see it merely following the
    // dataset.
    other->SetFocus();

    EXPECT_EQ(edit->Text(), QString::fromUtf8("ลูกค้า 1"));
    // The limit comes from the size of the CUST_NAME field; the test sets none itself.
    EXPECT_EQ(edit->MaxLength(), 100);
    data.Next();
    EXPECT_EQ(edit->Text(), QString::fromUtf8("ลูกค้า 2"));

    edit->SetFocus();
    // Puts the cursor behind the text, so the typed letter is appended to it.
    QTest::keyClick(edit, Qt::Key_End);
    uitest::Type(edit, QString::fromUtf8("ก"));
    // Typing alone starts the edit; nothing here calls the dataset.
    EXPECT_EQ(data.State(), fw::dsEdit);
    other->SetFocus();  // leaving writes into the record
    EXPECT_EQ(data.FieldByName("CUST_NAME")->AsString(), T("ลูกค้า 2ก"));
    data.Post();
    // Next moved to the second record, hence row 1. The stored row is read after Post, the field
    // before it.
    EXPECT_EQ(data.Rows()[1][1], T("ลูกค้า 2ก"));

    // Escape drops the change.
    edit->SetFocus();
    uitest::Type(edit, QStringLiteral("x"));
    // Escape is checked on the text alone. Cancel then takes the dataset out of editing, because
    // the next step expects the browse state.
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(edit->Text(), QString::fromUtf8("ลูกค้า 2ก"));
    data.Cancel();

    // A dataset that cannot change refuses the keys.
    data.ReadOnlyData = true;
    edit->SetFocus();
    uitest::Type(edit, QStringLiteral("y"));
    EXPECT_EQ(edit->Text(), QString::fromUtf8("ลูกค้า 2ก"));
    // A refused key must not leave the dataset in the edit state either.
    EXPECT_EQ(data.State(), fw::dsBrowse);
}

TEST_F(DataAware, NavigatorMovesAndAsksBeforeDeleting) {
    QWidget window;
    auto* nav = new ui::TDBNavigator(&window);
    nav->SetDataSource(&source);
    uitest::ShowActive(window);
    // Without an open dataset there is nowhere to move.
    EXPECT_FALSE(nav->Button(ui::nbNext)->isEnabled());
    data.Open();
    EXPECT_FALSE(nav->Button(ui::nbFirst)->isEnabled());
    EXPECT_TRUE(nav->Button(ui::nbNext)->isEnabled());
    EXPECT_FALSE(nav->Button(ui::nbPost)->isEnabled());

    QTest::mouseClick(nav->Button(ui::nbNext), Qt::LeftButton);
    EXPECT_EQ(data.FieldByName("CUST_NO")->AsString(), "C0002");
    QTest::mouseClick(nav->Button(ui::nbLast), Qt::LeftButton);
    EXPECT_FALSE(nav->Button(ui::nbNext)->isEnabled());
    EXPECT_TRUE(nav->Button(ui::nbFirst)->isEnabled());

    // Answers are used in order: the first click on delete is cancelled and keeps 20 rows, the
    // second is confirmed and leaves 19.
    dialogs.Answer(ui::TDlgAnswer::Cancel).Answer(ui::TDlgAnswer::Ok);
    QTest::mouseClick(nav->Button(ui::nbDelete), Qt::LeftButton);
    EXPECT_EQ(data.Rows().size(), 20u);
    QTest::mouseClick(nav->Button(ui::nbDelete), Qt::LeftButton);
    EXPECT_EQ(data.Rows().size(), 19u);
    EXPECT_EQ(dialogs.Texts(), QStringList({QStringLiteral("Delete record?"), QStringLiteral("Delete record?")}));

    QTest::mouseClick(nav->Button(ui::nbEdit), Qt::LeftButton);
    EXPECT_EQ(data.State(), fw::dsEdit);
    EXPECT_TRUE(nav->Button(ui::nbPost)->isEnabled());
    // While a record is being edited, Post becomes available and Edit does not; Cancel returns to
    // browsing.
    EXPECT_FALSE(nav->Button(ui::nbEdit)->isEnabled());
    QTest::mouseClick(nav->Button(ui::nbCancel), Qt::LeftButton);
    EXPECT_EQ(data.State(), fw::dsBrowse);
}

TEST_F(DataAware, RadioGroupShowsTheValueWithoutAClickAndWritesTheChoice) {
    QWidget window;
    auto* group = new ui::TDBRadioGroup(&window);
    // The items equal the stored values, so the group value "1" selects index 1.
    group->SetItems({QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")});
    group->SetDataSource(&source);
    group->SetDataField("CUST_GROUP");
    int clicks = 0;
    group->OnClick = [&] { ++clicks; };
    data.Open();
    uitest::ShowActive(window);

    EXPECT_EQ(group->ItemIndex(), 1);  // C0001: 1 % 3
    data.Next();
    EXPECT_EQ(group->ItemIndex(), 2);
    // The index has been set by opening and by Next, and neither may count as a click: a handler
    // meant for the user's choice must not run because a record was shown.
    EXPECT_EQ(clicks, 0);

    // A real click on the second record fires the handler once, starts the edit and changes its
    // group from "2" to "0".
    QTest::mouseClick(group->Button(0), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(data.State(), fw::dsEdit);
    EXPECT_EQ(group->Value(), "0");
    data.Post();
    EXPECT_EQ(data.Rows()[1][2], "0");
}

} // namespace
