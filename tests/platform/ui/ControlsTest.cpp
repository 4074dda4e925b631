// The controls' event behaviour that the screens rely on.
#include "platform/ui/Controls.h"
#include "platform/ui/Dialogs.h"
#include "platform/os/Cp874.h"
#include "QtTestApp.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class Controls : public ::testing::Test {
protected:
    void SetUp() override { uitest::App(); }
    ui::TScriptedDialogs dialogs;
    ui::TDialogsScope scope{dialogs};
};

TEST_F(Controls, OnChangeRunsForTextSetByCodeAndByTyping) {
    QWidget window;
    auto* edit = new ui::TEdit(&window);
    QStringList seen;
    edit->OnChange = [&] { seen << edit->Text(); };
    uitest::ShowActive(window);

    edit->SetText(QStringLiteral("5"));
    edit->SetText(QStringLiteral("5"));  // the same text is no change
    edit->SetTextCp874(os::Utf8ToCp874("สด"));
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClicks(edit, QStringLiteral("x"));
    EXPECT_EQ(seen, QStringList({QStringLiteral("5"), QString::fromUtf8("สด"), QString::fromUtf8("สดx")}));
    EXPECT_EQ(edit->TextCp874(), os::Utf8ToCp874("สดx"));
}

TEST_F(Controls, MaxLengthLimitsTypingOnly) {
    QWidget window;
    auto* edit = new ui::TEdit(&window);
    edit->SetMaxLength(5);
    uitest::ShowActive(window);
    edit->setFocus();

    QTest::keyClicks(edit, QStringLiteral("1234567"));
    EXPECT_EQ(edit->Text(), QStringLiteral("12345"));

    // Text set by code is kept whole (a 100-character name in an 80-character box reads back whole).
    const QString longName(100, QChar(u'n'));
    edit->SetMaxLength(80);
    edit->SetText(longName);
    EXPECT_EQ(edit->Text().size(), 100);
    // Typing cannot make it longer, but deleting works.
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClicks(edit, QStringLiteral("z"));
    EXPECT_EQ(edit->Text().size(), 100);
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->Text().size(), 99);
    // Replacing a selection with a shorter text is fine.
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("ab"));
    EXPECT_EQ(edit->Text(), QStringLiteral("ab"));
}

// A pasted or composed text longer than the room left is cut to it at the insertion point; a full
// box takes nothing more.
TEST_F(Controls, PastedOrComposedTextIsCutToMaxLength) {
    QWidget window;
    auto* edit = new ui::TEdit(&window);
    edit->SetMaxLength(8);
    uitest::ShowActive(window);
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("abcdef"));
    edit->setCursorPosition(3);

    // A paste (Ctrl+V) puts the clipboard's text in where the cursor stands.
    {
        QStringList changes;
        edit->OnChange = [&] { changes << edit->Text(); };
        QApplication::clipboard()->setText(QStringLiteral("12345"));
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(edit->Text(), QStringLiteral("abc12def"));
        EXPECT_EQ(edit->cursorPosition(), 5);
        EXPECT_EQ(changes, QStringList({QStringLiteral("abc12def")}));
        edit->OnChange = nullptr;
    }
    // Thai composed text is cut by characters just the same.
    edit->SetText(QStringLiteral("abcdef"));
    edit->setCursorPosition(6);
    QInputMethodEvent thai;
    thai.setCommitString(QString::fromUtf8("กขคง"));
    QCoreApplication::sendEvent(edit, &thai);
    EXPECT_EQ(edit->Text(), QString::fromUtf8("abcdefกข"));

    // Full: nothing goes in.
    QInputMethodEvent more;
    more.setCommitString(QStringLiteral("z"));
    QCoreApplication::sendEvent(edit, &more);
    EXPECT_EQ(edit->Text(), QString::fromUtf8("abcdefกข"));

    // Text set by code beyond the limit stays whole and takes nothing more.
    edit->SetText(QStringLiteral("0123456789"));
    QInputMethodEvent onLong;
    onLong.setCommitString(QStringLiteral("x"));
    QCoreApplication::sendEvent(edit, &onLong);
    EXPECT_EQ(edit->Text(), QStringLiteral("0123456789"));
}

TEST_F(Controls, CharacterOutsideThaiCodePageIsRefusedAtInput) {
    QWidget window;
    auto* edit = new ui::TEdit(&window);
    uitest::ShowActive(window);
    edit->setFocus();
    uitest::Type(edit, QString::fromUtf8("กข"));
    uitest::Type(edit, QString::fromUtf8("é"));
    uitest::Type(edit, QString::fromUtf8("中"));
    uitest::Type(edit, QStringLiteral("1"));
    EXPECT_EQ(edit->Text(), QString::fromUtf8("กข1"));
    EXPECT_EQ(edit->TextCp874(), os::Utf8ToCp874("กข1"));
}

TEST_F(Controls, OnExitRunsBeforeAFocusTakingButtonsClickButNotBeforeASpeedButtons) {
    QWidget window;
    auto* edit = new ui::TEdit(&window);
    auto* other = new ui::TEdit(&window);
    auto* button = new ui::TButton(QStringLiteral("OK"), &window);
    auto* speed = new ui::TSpeedButton(&window);
    button->setGeometry(0, 40, 80, 24);
    speed->setGeometry(100, 40, 24, 24);
    QStringList order;
    edit->OnEnter = [&] { order << QStringLiteral("enter"); };
    edit->OnExit = [&] { order << QStringLiteral("exit"); };
    button->OnClick = [&] { order << QStringLiteral("button"); };
    speed->OnClick = [&] { order << QStringLiteral("speed"); };
    uitest::ShowActive(window);
    other->SetFocus();  // the window gave the first box the focus; it leaves now
    order.clear();

    edit->SetFocus();
    QTest::mouseClick(speed, Qt::LeftButton);
    EXPECT_TRUE(edit->hasFocus());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(order, QStringList({QStringLiteral("enter"), QStringLiteral("speed"), QStringLiteral("exit"),
                                  QStringLiteral("button")}));

    // The window losing the focus is no exit from the box.
    order.clear();
    edit->SetFocus();
    QWidget elsewhere;
    uitest::ShowActive(elsewhere);
    uitest::ShowActive(window);
    EXPECT_EQ(order, QStringList{QStringLiteral("enter")});
    other->SetFocus();
    EXPECT_EQ(order, QStringList({QStringLiteral("enter"), QStringLiteral("exit")}));
}

TEST_F(Controls, KeyEventsComeBeforeTheBoxHandlesTheKey) {
    QWidget window;
    auto* edit = new ui::TEdit(&window);
    QList<QChar> keys;
    int enters = 0;
    edit->OnKeyPress = [&](QChar& key) {
        keys << key;
        if (key == u'\r') ++enters;
        if (key == u'*') key = QChar();    // an operator key, handled here and not typed
        if (key == u'a') key = QChar(u'A');
    };
    int downs = 0;
    edit->OnKeyDown = [&](int& key, Qt::KeyboardModifiers mods) {
        if (key == Qt::Key_C && (mods & Qt::ControlModifier)) {
            ++downs;
            key = 0;
        }
    };
    uitest::ShowActive(window);
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("1*a"));
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(edit->Text(), QStringLiteral("1A"));
    EXPECT_EQ(enters, 1);
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(keys.size(), 4);  // Ctrl+C was swallowed by OnKeyDown
}

TEST_F(Controls, RadioGroupClickRunsWhenItsIndexChangesByCodeOrByUser) {
    QWidget window;
    auto* group = new ui::TRadioGroup(&window);
    group->SetItems({QString::fromUtf8("รหัสสินค้า"), QString::fromUtf8("ชื่อสินค้า"), QStringLiteral("3")});
    group->SetColumns(2);
    QList<int> clicks;
    group->OnClick = [&] { clicks << group->ItemIndex(); };
    uitest::ShowActive(window);

    EXPECT_EQ(group->ItemIndex(), -1);
    group->SetItemIndex(0);
    group->SetItemIndex(0);   // no change
    group->SetItemIndex(-1);  // nothing chosen: no click
    EXPECT_FALSE(group->Button(0)->isChecked());
    group->SetItemIndex(7);   // beyond the items: the last
    QTest::mouseClick(group->Button(1), Qt::LeftButton);
    EXPECT_EQ(clicks, QList<int>({0, 2, 1}));
    EXPECT_TRUE(group->Button(1)->isChecked());

    group->SetItems({QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_EQ(group->ItemIndex(), 1);
    EXPECT_TRUE(group->Button(1)->isChecked());
    EXPECT_EQ(clicks.size(), 3);
}

} // namespace
