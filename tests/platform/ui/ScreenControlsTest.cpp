// The controls the screens are built from, with the order of their events: the drop-down list
// (plain and data-aware), the date picker, pages with hidden tabs, the multi-line box, menu
// items with the rights table, the hourglass cursor and help pages. Each sequence is a table:
// what the user (or code) does and the events it gives, in order.
#include "platform/ui/AppShell.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DateTimePicker.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Memo.h"
#include "platform/ui/Menus.h"
#include "platform/ui/PageControl.h"
#include "platform/os/Cp874.h"
#include "MemDataSet.h"
#include "QtTestApp.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QMenuBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Log = std::vector<std::string>;

// The expected events are the full log of the step, so an empty list demands that nothing is
// fired.
struct Step {
    const char* what;
    std::function<void()> act;
    Log expected;
};

// Runs the steps in order, each with its own expected events (posted events delivered first).
void RunSteps(Log& log, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Cleared for each step, which also drops what the setup before the table logged, such as
        // the first focus change.
        log.clear();
        s.act();
        // Delivered before the comparison, so that a posted event counts for the step that caused
        // it and not for the next one.
        QApplication::processEvents();
        // A mismatch does not stop the table. Later steps still run, from whatever state the
        // failed one left.
        EXPECT_EQ(log, s.expected);
    }
}

// The members are built before SetUp makes the application, so a widget cannot be a member here;
// the tests make their widgets in the body.
class ScreenControls : public ::testing::Test {
protected:
    void SetUp() override { uitest::App(); }
    ui::TScriptedDialogs dialogs;
    // Declared after the dialogs it refers to, and so destroyed before them.
    ui::TDialogsScope scope{dialogs};
    Log log;
};

// The tests choose from these by index: 1 is the 7-day term and 2 the 30-day one.
const QStringList kTerms = {QString::fromUtf8("สด"), QString::fromUtf8("7 ว."), QString::fromUtf8("30 ว."),
                            QString::fromUtf8("1 ด.")};

// Hooks every event of a drop-down list into the log, with the text the handler sees.
void Watch(ui::TComboBox& box, Log& log) {
    // Read when the event fires, not when it is hooked, so the log shows whether the new text is
    // already in place. The handlers keep references: the box and the log must outlive the events.
    auto text = [&box] { return os::Utf16ToCp874(box.Text().toStdU16String()); };
    box.OnChange = [&log, text] { log.push_back("Change:" + os::Cp874ToUtf8(text())); };
    box.OnClick = [&log, text] { log.push_back("Click:" + os::Cp874ToUtf8(text())); };
    box.OnDropDown = [&log] { log.push_back("DropDown"); };
    box.OnCloseUp = [&log, text] { log.push_back("CloseUp:" + os::Cp874ToUtf8(text())); };
    box.OnEnter = [&log] { log.push_back("Enter"); };
    box.OnExit = [&log] { log.push_back("Exit"); };
}

TEST_F(ScreenControls, DropDownListEventSequence) {
    QWidget window;
    // The window is the parent and deletes the box, so the raw pointer needs no delete.
    auto* box = new ui::TComboBox(&window);
    auto* other = new ui::TEdit(&window);
    other->move(0, 40);
    box->SetItems(kTerms);
    Watch(*box, log);
    uitest::ShowActive(window);
    // The focus starts elsewhere, so that the first step really brings it into the box and fires
    // Enter.
    other->setFocus(Qt::TabFocusReason);
    QAbstractItemView* list = box->view();

    RunSteps(log, {
        {"focus comes in", [&] { box->setFocus(Qt::TabFocusReason); }, {"Enter"}},
        {"code sets the text and the index: no event",
         [&] {
             // Three ways to set the text by code, ending on one that is no item; the empty list
             // below covers them together.
             box->SetText(QString::fromUtf8("สด"));
             box->SetItemIndex(2);
             box->SetTextCp874(os::Utf8ToCp874("9 ว."));
         },
         {}},
        {"typing changes the text, one change a key",
         [&] {
             // With the whole text selected the first key replaces it, which is why the first
             // change reads "4" and not the old text with a 4 added.
             box->lineEdit()->selectAll();
             uitest::Type(box, QStringLiteral("45"));
         },
         {"Change:4", "Change:45"}},
        {"choosing from the list: drop-down, click, change, close-up with the choice",
         [&] {
             box->showPopup();
             // Row 1 is made current in the open list and Return then takes it. Click comes before
             // Change, yet its handler already sees the new text.
             list->setCurrentIndex(list->model()->index(1, 0));
             QTest::keyClick(list, Qt::Key_Return);
         },
         {"DropDown", "Click:7 ว.", "Change:7 ว.", "CloseUp:7 ว."}},
        {"the list closed without a choice: close-up alone",
         [&] {
             // Escape leaves the earlier choice alone, so the close-up reports the same term as
             // the step before.
             box->showPopup();
             QTest::keyClick(list, Qt::Key_Escape);
         },
         {"DropDown", "CloseUp:7 ว."}},
        {"arrow key on the closed box chooses the next item", [&] { QTest::keyClick(box, Qt::Key_Down); },
         {"Click:30 ว.", "Change:30 ว."}},
        {"focus leaves (the window active again, as after any pop-up)",
         [&] {
             uitest::ShowActive(window);
             other->setFocus(Qt::TabFocusReason);
         },
         {"Exit"}},
    });
    // The arrow key moved from item 1 to item 2, and leaving the box did not change that.
    EXPECT_EQ(box->ItemIndex(), 2);
    EXPECT_EQ(box->Items(), kTerms);  // typed text is never added to the items

    // Filling the list by code: replacing empties the text, adding keeps it; no event either way.
    log.clear();
    // Appending leaves the present choice and its index as they were.
    box->AddItem(QStringLiteral("2 ด."));
    EXPECT_EQ(box->Text(), QString::fromUtf8("30 ว."));
    EXPECT_EQ(box->ItemIndex(), 2);
    // Replacing the items drops text and index together, even though the box showed a valid choice
    // until then.
    box->SetItems({QStringLiteral("A"), QStringLiteral("B")});
    EXPECT_EQ(box->Text(), QString());
    EXPECT_EQ(box->ItemIndex(), -1);
    box->SetItemIndex(0);
    EXPECT_EQ(box->Text(), QStringLiteral("A"));
    // Without this an event that was only posted would be missed by the check of the log.
    QApplication::processEvents();
    EXPECT_TRUE(log.empty());
}

TEST_F(ScreenControls, DropDownListKeysAndTypingRules) {
    QWidget window;
    auto* box = new ui::TComboBox(&window);
    box->SetItems(kTerms);
    box->SetMaxLength(6);
    QStringList keys;
    // The character comes by reference, and setting it to null swallows the key before it reaches
    // the text.
    box->OnKeyPress = [&](QChar& ch) {
        keys << QString(ch);
        if (ch == QChar(u'\r')) ch = QChar();  // Enter moves on in the screens: swallowed here
        if (ch == QChar(u'x')) ch = QChar();
    };
    uitest::ShowActive(window);
    box->setFocus();
    // Selected so that the typed text replaces what the box shows.
    box->lineEdit()->selectAll();
    uitest::Type(box, QString::fromUtf8("1xé ด.ด.ด"));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(box->Text(), QString::fromUtf8("1 ด.ด."));  // x swallowed, é refused, cut at six
    EXPECT_EQ(box->ItemIndex(), -1);
    // Nine typed characters and Return. The refused character and the one past the limit are
    // counted too, so the handler sees a key before those rules are applied.
    EXPECT_EQ(keys.size(), 10);
    EXPECT_EQ(keys.back(), QStringLiteral("\r"));
    EXPECT_EQ(box->Items(), kTerms);
    EXPECT_EQ(box->TextCp874(), os::Utf8ToCp874("1 ด.ด."));

    // A paste is cut to the room left; an item longer than the limit can still be chosen.
    box->SetText(QStringLiteral("ab"));
    // The limit is six and two characters are there, so four of the six pasted ones fit. They go
    // in at the cursor, between a and b.
    box->lineEdit()->setCursorPosition(1);
    QApplication::clipboard()->setText(QStringLiteral("123456"));
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(box->Text(), QStringLiteral("a1234b"));
    box->SetItems(kTerms + QStringList{QStringLiteral("120 days")});
    // Nothing is chosen beforehand, so the choice below is a real change. The new item is at index
    // 4, behind the four terms, and its eight characters exceed the limit of six, which binds
    // typing and pasting but not choosing.
    box->SetItemIndex(-1);
    box->showPopup();
    box->view()->setCurrentIndex(box->view()->model()->index(4, 0));
    QTest::keyClick(box->view(), Qt::Key_Return);
    EXPECT_EQ(box->Text(), QStringLiteral("120 days"));
}

// A list that only offers its items (the month and year lists): no text box; keys choose items.
TEST_F(ScreenControls, ListOnlyDropDownChoosesByKeys) {
    QWidget window;
    auto* box = new ui::TComboBox(&window);
    // Set before the items are filled and the keys are sent, because this mode makes keys choose
    // items instead of editing a text.
    box->SetDropDownList(true);
    box->SetItems({QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("12")});
    Watch(*box, log);
    int keyDowns = 0;
    // The key comes by reference, and 0 stops it. It is counted before that, so a swallowed key
    // counts as well.
    box->OnKeyDown = [&](int& key, Qt::KeyboardModifiers) {
        ++keyDowns;
        if (key == Qt::Key_Up) key = 0;  // swallowed
    };
    uitest::ShowActive(window);
    box->setFocus();
    RunSteps(log, {
        {"code chooses: no event", [&] { box->SetItemIndex(0); }, {}},
        {"the arrow key chooses the next item", [&] { QTest::keyClick(box, Qt::Key_Down); }, {"Click:02", "Change:02"}},
        {"a swallowed key does nothing", [&] { QTest::keyClick(box, Qt::Key_Up); }, {}},
        {"typing finds the item", [&] { QTest::keyClicks(box, QStringLiteral("1")); }, {"Click:12", "Change:12"}},
    });
    // Down, Up and the typed 1. The last one finds "12", the one item that begins with 1, at index
    // 2.
    EXPECT_EQ(keyDowns, 3);
    EXPECT_EQ(box->ItemIndex(), 2);
}

TEST_F(ScreenControls, DataAwareDropDownListShowsAndWritesTheField) {
    using uitest::TMemDataSet;
    // The second row's credit term is missing from the list on purpose, to show how the box treats
    // a value that is no item. Its five bytes in code page 874 fit the column's six.
    TMemDataSet data{{{"CUST_NO", fw::ftString, 5}, {"CUST_CRE", fw::ftString, 6}},
                     {{"C0001", os::Utf8ToCp874("สด")}, {"C0002", os::Utf8ToCp874("99 ว.")}}};
    // Dataset and source are declared before the window, so the controls bound to them are
    // destroyed first.
    fw::TDataSource source;
    source.SetDataSet(&data);
    QWidget window;
    auto* box = new ui::TDBComboBox(&window);
    auto* other = new ui::TEdit(&window);
    other->move(0, 40);
    box->SetItems(kTerms);
    box->SetDataSource(&source);
    box->SetDataField("CUST_CRE");
    Watch(*box, log);
    uitest::ShowActive(window);
    other->setFocus(Qt::TabFocusReason);
    QAbstractItemView* list = box->view();

    RunSteps(log, {
        {"showing records: no event",
         [&] {
             // Opening shows the first record and Next the second, so the box takes a new text
             // twice without firing an event.
             data.Open();
             data.Next();
         },
         {}},
        {"a text that is no item is shown as it is", [] {}, {}},
    });
    EXPECT_EQ(box->Text(), QString::fromUtf8("99 ว."));
    // Showing a value, even one outside the list, must not start an edit.
    EXPECT_EQ(data.State(), fw::dsBrowse);
    // On a plain box this would empty the text; the data-aware one shows its field's value again.
    box->SetItems(kTerms);  // the list filled again: the field still shows
    EXPECT_EQ(box->Text(), QString::fromUtf8("99 ว."));

    RunSteps(log, {
        {"choosing puts the dataset into edit state",
         [&] {
             // The focus comes in as part of this step, so Enter opens the expected list.
             box->setFocus(Qt::TabFocusReason);
             box->showPopup();
             list->setCurrentIndex(list->model()->index(2, 0));
             QTest::keyClick(list, Qt::Key_Return);
         },
         {"Enter", "DropDown", "Click:30 ว.", "Change:30 ว.", "CloseUp:30 ว."}},
    });
    EXPECT_EQ(data.State(), fw::dsEdit);
    // The box holds the new choice while the field still has the old text. Code that reads the
    // field before the focus leaves gets the old value.
    EXPECT_EQ(data.FieldByName("CUST_CRE")->AsString(), os::Utf8ToCp874("99 ว."));  // not before leaving
    RunSteps(log, {{"leaving writes the field",
                    [&] {
                        // The window is made active again after the pop-up, so that the focus
                        // change reaches the box as a real exit.
                        uitest::ShowActive(window);
                        other->setFocus(Qt::TabFocusReason);
                    },
                    {"Exit"}}});
    EXPECT_EQ(data.FieldByName("CUST_CRE")->AsString(), os::Utf8ToCp874("30 ว."));
    // Packs the edited record back into the dataset's rows, which ends the edit before the next
    // part.
    data.Post();

    // Escape drops a typed change; a read-only dataset refuses keys and keeps the list closed.
    box->setFocus(Qt::TabFocusReason);
    box->lineEdit()->selectAll();
    uitest::Type(box, QStringLiteral("7"));
    // The first key alone is enough to start the edit, as the choice from the list was.
    EXPECT_EQ(data.State(), fw::dsEdit);
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_EQ(box->Text(), QString::fromUtf8("30 ว."));
    // Escape gave the box its old text back; the dataset's own edit is ended here before it is
    // closed.
    data.Cancel();
    data.ReadOnlyData = true;
    // Closed and opened again with the flag set. This also returns to the first record, whose term
    // is the text expected below.
    data.Close();
    data.Open();
    box->setFocus(Qt::TabFocusReason);
    // Drops the events of the focus change, so that the log holds just what the key and the
    // refused drop-down give.
    log.clear();
    uitest::Type(box, QStringLiteral("1"));
    box->showPopup();
    QApplication::processEvents();
    EXPECT_EQ(box->Text(), QString::fromUtf8("สด"));
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(list->isVisible());
    data.Close();
}

// A text the field refuses: one error box, the focus stays in the list, no exit and no new entry.
TEST_F(ScreenControls, DataAwareDropDownListKeepsTheFocusOnARefusedText) {
    using uitest::TMemDataSet;
    // The field is an integer here, so a typed x can be shown in the box but not stored.
    TMemDataSet data{{{"CUST_NO", fw::ftString, 5}, {"CUST_GROUP", fw::ftInteger, 0}}, {{"C0001", "1"}}};
    fw::TDataSource source;
    source.SetDataSet(&data);
    QWidget window;
    auto* box = new ui::TDBComboBox(&window);
    auto* other = new ui::TEdit(&window);
    other->move(0, 40);
    box->SetItems({QStringLiteral("1"), QStringLiteral("2")});
    box->SetDataSource(&source);
    box->SetDataField("CUST_GROUP");
    Watch(*box, log);
    uitest::ShowActive(window);
    data.Open();
    box->setFocus(Qt::TabFocusReason);
    box->lineEdit()->selectAll();
    uitest::Type(box, QStringLiteral("x"));
    // Typing gave events of its own. They are cleared so that the empty log below speaks for the
    // failed exit alone.
    log.clear();
    // Leaving writes the field, which fails on x: the error is recorded by the scripted dialogs
    // and the focus goes back to the box.
    other->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(dialogs.OfKind(ui::TDlgKind::Error).size(), 1u);
    EXPECT_EQ(QApplication::focusWidget(), box);
    // No Exit, because the box was not really left, and no Enter when the focus is put back. A
    // handler therefore sees one unbroken stay.
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(data.FieldByName("CUST_GROUP")->AsInteger(), 1);
    // The refused edit is dropped before the dataset is closed.
    data.Cancel();
    data.Close();
}

void Watch(ui::TDateTimePicker& picker, Log& log) {
    // The date is read at the time of the event and shown with the Buddhist year, so 20 April 2024
    // is logged as 20/04/2567.
    auto text = [&picker] { return ui::TDateTimePicker::DateText(picker.DateValue()).toStdString(); };
    picker.OnChange = [&log, text] { log.push_back("Change:" + text()); };
    picker.OnClick = [&log] { log.push_back("Click"); };
    picker.OnDblClick = [&log] { log.push_back("DblClick"); };
    picker.OnDropDown = [&log] { log.push_back("DropDown"); };
    picker.OnCloseUp = [&log, text] { log.push_back("CloseUp:" + text()); };
}

TEST_F(ScreenControls, DatePickerEventSequence) {
    QWidget window;
    auto* picker = new ui::TDateTimePicker(&window);
    picker->resize(160, 30);
    Watch(*picker, log);
    uitest::ShowActive(window);
    picker->setFocus();
    QCalendarWidget* calendar = picker->Calendar();
    ASSERT_TRUE(calendar);
    // The picker's inner text box. Mouse events have to go to it, as it is what the user clicks
    // on.
    QLineEdit* text = picker->findChild<QLineEdit*>();
    ASSERT_TRUE(text);

    RunSteps(log, {
        {"code sets the date: no event", [&] { picker->SetDateValue(QDate(2024, 3, 15)); }, {}},
        {"choosing a day in the calendar: drop-down, change, close-up with the day",
         [&] {
             QTest::keyClick(picker, Qt::Key_F4);
             // Moving the selection by code stands for the user's choice, and Return in the
             // calendar's day view confirms it. One Change is expected for the two.
             calendar->setSelectedDate(QDate(2024, 4, 20));
             QTest::keyClick(calendar->findChild<QAbstractItemView*>(), Qt::Key_Return);
         },
         {"DropDown", "Change:20/04/2567", "CloseUp:20/04/2567"}},
        {"the calendar closed without a choice: drop-down and close-up",
         [&] {
             // Opened by code this time, with the same events as the F4 key gives. Escape keeps
             // the day chosen before.
             picker->DropDown();
             QTest::keyClick(calendar->findChild<QAbstractItemView*>(), Qt::Key_Escape);
         },
         {"DropDown", "CloseUp:20/04/2567"}},
        {"a click in the box", [&] { QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(5, 5)); }, {"Click"}},
        {"a double click: click, then double click (the last release is no click)",
         [&] {
             const QPoint at(5, 5);
             // Sent one by one to fix the order: press, release, double click, release. The first
             // release makes the Click; the second must not make another.
             for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                                       QEvent::MouseButtonRelease}) {
                 // The last but one argument tells which buttons are still down after the event,
                 // hence none on a release.
                 QMouseEvent e(type, at, text->mapToGlobal(at), Qt::LeftButton,
                               type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
                 QApplication::sendEvent(text, &e);
             }
         },
         {"Click", "DblClick"}},
        {"the arrow key steps the day under the cursor",
         [&] {
             // Position 0 lies in the day part, so Up goes from the 20th to the 21st and leaves
             // month and year alone.
             text->setCursorPosition(0);
             QTest::keyClick(picker, Qt::Key_Up);
         },
         {"Change:21/04/2567"}},
    });
    EXPECT_EQ(picker->DateValue(), QDate(2024, 4, 21));
}

TEST_F(ScreenControls, DatePickerShowsAndTakesBuddhistEraDates) {
    QWidget window;
    auto* picker = new ui::TDateTimePicker(&window);
    uitest::ShowActive(window);
    // The whole part counts days and the fraction is the time, .75 being 18:00. The picker drops
    // it and gives back 45366.0.
    picker->SetDate(45366.75);  // 15/03/2024 in the afternoon: the day only
    EXPECT_EQ(picker->DateValue(), QDate(2024, 3, 15));
    EXPECT_EQ(picker->Date(), 45366.0);
    EXPECT_EQ(picker->findChild<QLineEdit*>()->text(), QStringLiteral("15/03/2567"));

    // Typed over whole, in the Buddhist era.
    picker->setFocus();
    picker->findChild<QLineEdit*>()->selectAll();
    // A day that exists because 2024 is a leap year. The year must be converted before the date is
    // checked, as 2567 does not divide by four.
    QTest::keyClicks(picker, QStringLiteral("29/02/2567"));
    QTest::keyClick(picker, Qt::Key_Tab);
    EXPECT_EQ(picker->DateValue(), QDate(2024, 2, 29));

    // Typed part by part: digits replace the part under the cursor and move on when it is full.
    const struct {
        const char* keys;
        QDate date;
    } typing[] = {
        {"25", QDate(2024, 2, 25)},         // the day
        {"4", QDate(2024, 2, 4)},           // a day that cannot take a second digit
        {"1/3", QDate(2024, 3, 1)},         // "/" ends a short part
        {"3104", QDate(2024, 4, 29)},       // 31 in February is its last day, kept in April
        {"01122566", QDate(2023, 12, 1)},   // a whole date
        {"15032567", QDate(2024, 3, 15)},
    };
    QLineEdit* box = picker->findChild<QLineEdit*>();
    for (const auto& t : typing) {
        // The start is the same for each row, so no row depends on the one before. It is also what
        // makes 31 turn into 29 in the row "3104".
        picker->SetDateValue(QDate(2024, 2, 29));
        picker->setCurrentSection(QDateTimeEdit::DaySection);
        int changes = 0;
        picker->OnChange = [&] { ++changes; };
        QTest::keyClicks(picker, QString::fromLatin1(t.keys));
        EXPECT_EQ(picker->DateValue(), t.date) << t.keys << " shows " << box->text().toStdString();
        // The number of changes depends on how many keys alter the date, so the test asks just for
        // one at least.
        EXPECT_GT(changes, 0) << t.keys;
        // The handler refers to the counter of this round, which is gone when the round ends.
        picker->OnChange = nullptr;
    }

    const struct {
        const char* text;
        QDate date;
    } cases[] = {{"01/01/2543", QDate(2000, 1, 1)}, {"31/12/2599", QDate(2056, 12, 31)}, {"29/02/2566", QDate()},
                 {"1/1/2500", QDate(1957, 1, 1)},   {"15-03-2567", QDate()},             {"", QDate()}};
    // An invalid date stands for a refused text: 29/02/2566 falls in 2023, which is no leap year,
    // dashes are no separators and an empty text is no date. Short parts are accepted, and 2500
    // gives 1957.
    for (const auto& c : cases) EXPECT_EQ(ui::TDateTimePicker::ParseDateText(QString::fromLatin1(c.text)), c.date) << c.text;
    EXPECT_EQ(ui::TDateTimePicker::DateText(QDate(2000, 1, 1)), QStringLiteral("01/01/2543"));
}

TEST_F(ScreenControls, PagesWithHiddenTabsChangeByCodeWithoutEvents) {
    QWidget window;
    auto* pages = new ui::TPageControl(&window);
    pages->resize(300, 200);
    // The pages get the indexes 0, 1 and 2 in the order they are added, and the steps below use
    // these.
    ui::TTabSheet* doc = pages->AddPage(QStringLiteral("TabSheet1"), QString::fromUtf8("เอกสาร"));
    ui::TTabSheet* find = pages->AddPage(QStringLiteral("TabSheet2"), QString::fromUtf8("ค้นหา"));
    ui::TTabSheet* help = pages->AddPage(QStringLiteral("TabSheet3"), QString::fromUtf8("ช่วยเหลือ"));
    bool allow = true;
    // The active page is read inside the handler, so the log proves that the page has already
    // changed when the event fires.
    pages->OnChange = [&] { log.push_back("Change:" + pages->ActivePage()->objectName().toStdString()); };
    pages->OnChanging = [&](bool& ok) {
        log.push_back("Changing");
        // Answering false keeps the old page, and OnChange then does not follow.
        ok = allow;
    };
    uitest::ShowActive(window);
    QTabBar* bar = pages->findChild<QTabBar*>();
    ASSERT_TRUE(bar);
    // The tab's rectangle is asked for at each click, as it depends on the bar's layout at that
    // moment.
    auto clickTab = [&](int index) { QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center()); };

    RunSteps(log, {
        {"code shows a page: no event", [&] { pages->SetActivePage(find); }, {}},
        {"a tab clicked", [&] { clickTab(2); }, {"Changing", "Change:TabSheet3"}},
        {"a change refused",
         [&] {
             allow = false;
             // Page 2 stays shown after the refusal, which is why the next step can click tab 2 as
             // the page's own.
             clickTab(0);
             allow = true;
         },
         {"Changing"}},
        {"the page's own tab: nothing", [&] { clickTab(2); }, {}},
        {"Ctrl+Tab moves on as a click does", [&] { QTest::keyClick(pages, Qt::Key_Tab, Qt::ControlModifier); },
         {"Changing", "Change:TabSheet1"}},
        {"tabs hidden: code still moves, no event; the user cannot",
         [&] {
             pages->SetTabsVisible(false);
             pages->SetActivePageIndex(1);
             QTest::keyClick(pages, Qt::Key_Tab, Qt::ControlModifier);
             QTest::keyClick(pages, Qt::Key_PageDown, Qt::ControlModifier);
             // Checked inside the step, after both keys and before code moves on; at the end of
             // the step their effect could no longer be seen.
             EXPECT_EQ(pages->ActivePage(), find);
             pages->SetActivePageIndex(0);
         },
         {}},
        {"one tab hidden keeps the page shown",
         [&] {
             pages->SetTabsVisible(true);
             // The tab that is hidden belongs to the page on show, the case in which a tab bar
             // would move to a neighbour by itself.
             pages->SetTabVisible(doc, false);
         },
         {}},
    });
    EXPECT_EQ(pages->ActivePage(), doc);
    // Says that the bar may be visible only while the tabs are switched on.
    EXPECT_FALSE(bar->isVisibleTo(pages) && !pages->TabsVisible());
    EXPECT_EQ(pages->FindPage(QStringLiteral("TabSheet3")), help);
    pages->SetTabsVisible(false);
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(ScreenControls, MemoTextLinesAndInput) {
    QWidget window;
    auto* memo = new ui::TMemo(&window);
    QStringList changes;
    memo->OnChange = [&] { changes << memo->Text(); };
    uitest::ShowActive(window);

    // Unlike the drop-down list and the date picker, the memo fires OnChange when code sets a new
    // text.
    memo->SetText(QStringLiteral("C:\\data\\\r\nsecond"));
    EXPECT_EQ(changes, QStringList({QStringLiteral("C:\\data\\\r\nsecond")}));
    EXPECT_EQ(memo->Lines(), QStringList({QStringLiteral("C:\\data\\"), QStringLiteral("second")}));
    memo->SetText(memo->Text());  // the same text: no change
    EXPECT_EQ(changes.size(), 1);

    // A file's code page 874 text shows as it is; its last line break stays in the text.
    QTemporaryDir dir;
    QFile file(dir.filePath("app_path.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(os::Utf8ToCp874("/ข้อมูล/quor/\r\n").c_str());
    // Closed so that the bytes are on disk before the memo reads the file.
    file.close();
    // The path is passed with backslashes, which LoadFromFile has to accept on systems that use
    // the slash.
    ASSERT_TRUE(memo->LoadFromFile(dir.filePath("app_path.txt").replace(QLatin1Char('/'), QLatin1Char('\\'))));
    EXPECT_EQ(memo->Text(), QString::fromUtf8("/ข้อมูล/quor/\r\n"));
    EXPECT_EQ(memo->TextCp874(), os::Utf8ToCp874("/ข้อมูล/quor/\r\n"));
    // The closing line break ends the line and does not add an empty one, though Text keeps it.
    EXPECT_EQ(memo->Lines(), QStringList({QString::fromUtf8("/ข้อมูล/quor/")}));
    QString error;
    EXPECT_FALSE(memo->LoadFromFile(dir.filePath("missing.txt"), &error));
    EXPECT_FALSE(error.isEmpty());

    // Typing: refused characters and the length limit; a paste is cut to the room left.
    memo->SetText(QString());
    // An empty text has no lines at all, not one empty line.
    EXPECT_TRUE(memo->Lines().isEmpty());
    memo->SetMaxLength(5);
    memo->setFocus();
    // Two of the four characters are outside code page 874 and are refused, so "ab" is left and
    // three places of the five remain. The paste fills them with 123, and the z typed after it
    // finds no room.
    uitest::Type(memo, QString::fromUtf8("aé中b"));
    EXPECT_EQ(memo->Text(), QStringLiteral("ab"));
    QApplication::clipboard()->setText(QStringLiteral("123456"));
    QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(memo->Text(), QStringLiteral("ab123"));
    uitest::Type(memo, QStringLiteral("z"));
    EXPECT_EQ(memo->Text(), QStringLiteral("ab123"));
}

TEST_F(ScreenControls, MenuItemsByNameAndRightsByUserLevel) {
    QMainWindow frame;
    QMenu* file = frame.menuBar()->addMenu(QStringLiteral("File"));
    int logins = 0;
    ui::AddMenuItem(file, QStringLiteral("mmlogin"), QStringLiteral("Login"), [&] { ++logins; });
    ui::AddMenuItem(file, QStringLiteral("mminstock"), QStringLiteral("Purchases"));
    ui::AddMenuItem(file, QStringLiteral("mmoutstock"), QStringLiteral("Sales"));
    ui::AddMenuItem(file, QStringLiteral("mmdatabase"), QStringLiteral("Data folder"));
    auto* button = new QToolButton(&frame);
    // The rights table finds its targets by object name, so a tool button can share a row with a
    // menu item.
    button->setObjectName(QStringLiteral("SpeedButton1"));

    ui::MenuItem(&frame, QStringLiteral("mmlogin")).trigger();
    EXPECT_EQ(logins, 1);
    // A command that raises is reported once and the program goes on.
    ui::SetMenuCommand(&ui::MenuItem(&frame, QStringLiteral("mmlogin")), [] { throw fw::Exception("no way"); });
    ui::MenuItem(&frame, QStringLiteral("mmlogin")).trigger();
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(dialogs.Records().size(), 1u);
    // The two lookups differ on an unknown name: FindMenuItem returns null and MenuItem raises.
    EXPECT_EQ(ui::FindMenuItem(&frame, QStringLiteral("mmnone")), nullptr);
    EXPECT_THROW(ui::MenuItem(&frame, QStringLiteral("mmnone")), fw::Exception);

    // A level reads the digit at its place, counted from 1. Level 4 finds 1 in "111100" and 0 in
    // "111010", so purchases are allowed and sales are not.
    const std::vector<ui::TLevelRight> rights = {
        {{"mmlogin"}, "111111"},
        {{"mminstock", "SpeedButton1"}, "111100"},
        {{"mmoutstock"}, "111010"},
        {{"mmdatabase"}, "100000"},
    };
    const struct {
        int level;
        bool instock, outstock, database;
    } cases[] = {{1, true, true, true},   {2, true, true, false},   {4, true, false, false},
                 {5, false, true, false}, {0, false, false, false}, {7, false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        ui::ApplyLevelRights(&frame, rights, c.level);
        // The login item stays enabled even at levels 0 and 7, which lie outside the six digits;
        // the other targets are off there.
        EXPECT_TRUE(ui::MenuItem(&frame, QStringLiteral("mmlogin")).isEnabled());
        EXPECT_EQ(ui::MenuItem(&frame, QStringLiteral("mminstock")).isEnabled(), c.instock);
        EXPECT_EQ(button->isEnabled(), c.instock);
        EXPECT_EQ(ui::MenuItem(&frame, QStringLiteral("mmoutstock")).isEnabled(), c.outstock);
        EXPECT_EQ(ui::MenuItem(&frame, QStringLiteral("mmdatabase")).isEnabled(), c.database);
    }
    // This mode hides what the level may not use instead of just greying it out.
    ui::ApplyLevelRights(&frame, rights, 4, ui::TRightMode::Show);
    EXPECT_FALSE(ui::MenuItem(&frame, QStringLiteral("mmoutstock")).isVisible());
    EXPECT_TRUE(ui::MenuItem(&frame, QStringLiteral("mminstock")).isVisible());

    // A hidden item cannot be chosen either.
    EXPECT_FALSE(ui::MenuItem(&frame, QStringLiteral("mmoutstock")).isEnabled());

    // A misspelt name or a short row changes nothing.
    ui::ApplyLevelRights(&frame, rights, 1, ui::TRightMode::Show);
    // Level 1 has every right, so these two calls undo the hiding and the disabling. The check
    // below then starts from an enabled item.
    ui::ApplyLevelRights(&frame, rights, 1);
    ASSERT_TRUE(ui::MenuItem(&frame, QStringLiteral("mmdatabase")).isEnabled());
    // The first row is valid and would switch the item off. It must stay on, so the names have to
    // be checked before a right is applied.
    const std::vector<ui::TLevelRight> misspelt = {ui::TLevelRight{{"mmdatabase"}, "000000"},
                                                   ui::TLevelRight{{"mmdatabse"}, "111111"}};
    // Five digits would still cover level 1, so it is the length of the row that is refused and
    // not the lookup.
    const std::vector<ui::TLevelRight> shortRow = {ui::TLevelRight{{"mmdatabase"}, "00000"}};
    EXPECT_THROW(ui::ApplyLevelRights(&frame, misspelt, 1), fw::Exception);
    EXPECT_THROW(ui::ApplyLevelRights(&frame, shortRow, 1), fw::Exception);
    EXPECT_TRUE(ui::MenuItem(&frame, QStringLiteral("mmdatabase")).isEnabled());
}

TEST_F(ScreenControls, HourGlassWhileWorkingAndBackAfterAnError) {
    EXPECT_EQ(ui::ScreenCursor(), ui::TCursor::crDefault);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    try {
        ui::THourGlass busy;
        EXPECT_EQ(ui::ScreenCursor(), ui::TCursor::crHourGlass);
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        {
            // Ending the inner one must leave the cursor alone while the outer one is still at
            // work.
            ui::THourGlass nested;
        }
        EXPECT_EQ(ui::ScreenCursor(), ui::TCursor::crHourGlass);
        // Unwinding destroys the outer object, and this is what brings the default cursor back.
        throw fw::Exception("failed");
    } catch (const fw::Exception&) {
    }
    EXPECT_EQ(ui::ScreenCursor(), ui::TCursor::crDefault);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Set and cleared by hand, as handlers do; setting it twice needs one clearing.
    ui::SetScreenCursor(ui::TCursor::crHourGlass);
    // Qt keeps override cursors on a stack. A second entry here would need a second clearing, and
    // the check below would still find a cursor.
    ui::SetScreenCursor(ui::TCursor::crHourGlass);
    ui::SetScreenCursor(ui::TCursor::crDefault);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ScreenControls, HelpPagesOpenFromTheWorkingFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("paper"));
    QFile page(dir.filePath("paper/Paper_Long_6.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();
    // The working folder belongs to the whole process, so it is put back before the temporary
    // folder is removed and other tests run.
    const QString before = QDir::currentPath();
    QDir::setCurrent(dir.path());
    std::vector<QUrl> opened;
    // The opener refers to a local list, so it must be taken out again before the test ends.
    ui::SetUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    // The name differs from the file in letter case and in the separator, and still has to lead to
    // the file on disk. Checks that do not end the test are used until the opener and the folder
    // are restored.
    EXPECT_TRUE(ui::OpenHelpPage(QStringLiteral("paper\\paper_long_6.html")));
    EXPECT_TRUE(ui::OpenHelpPage(QStringLiteral("HB_Quorvant40.html")));  // missing: the viewer's matter
    ui::SetUrlOpener(nullptr);
    QDir::setCurrent(before);
    ASSERT_EQ(opened.size(), 2u);
    // The canonical path is compared because a temporary folder may be reached through a symbolic
    // link, while the current folder is reported resolved.
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(QDir(dir.path()).canonicalPath() + "/paper/Paper_Long_6.html"));
    EXPECT_EQ(opened[1].fileName(), QStringLiteral("HB_Quorvant40.html"));
    EXPECT_TRUE(opened[1].isLocalFile());
}

} // namespace
