// Enter as a shop works it (a focused button presses itself, once; Enter that no control takes
// presses the form's default button) and the placement of a form's window in the frame (designed
// place, centred, fixed frame and title-bar buttons, outer sizes, a frame area that scrolls).
#include "platform/ui/Controls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Forms.h"
#include "QtTestApp.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Covers two things that a form does inside the main frame: what Enter presses and where its
// window is placed. The fixture shows an 800 x 600 frame; tests build a form, add it to the frame,
// then send keys or read the geometry of the window that AddChild returns. Key tests count presses
// on a plain and a default button, so a double press shows as well as a missing one. Tests that
// loop over cases close and free each form before the next is built.
class FormFixture : public ::testing::Test {
protected:
    void SetUp() override {
        frame.resize(800, 600);
        uitest::ShowActive(frame);
    }
    // Delivers the deletions that closing a form has queued, as no event loop runs between the
    // steps of a test.
    static void FreeClosed() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Comes first, so that the application exists before the frame and outlives it.
    uitest::AppFirst app;
    ui::TScriptedDialogs dialogs;
    ui::TDialogsScope scope{dialogs};
    ui::TMainFrame frame;
};

// One form with a box of each kind, a plain button and the default button, each press counted.
struct EnterForm {
    // Must stay the first member: those below take it as their parent while they are being
    // initialised. This struct never deletes it.
    ui::TForm* form = new ui::TForm;
    ui::TEdit* plainBox = new ui::TEdit(form);
    ui::TEdit* chainedBox = new ui::TEdit(form);  // Enter moves on to the plain box
    ui::TEdit* afterChain = new ui::TEdit(form);
    ui::TRadioGroup* radio = new ui::TRadioGroup(form);
    ui::TButton* button = new ui::TButton(QStringLiteral("Other"), form);
    ui::TButton* defaultButton = new ui::TButton(QStringLiteral("OK"), form);
    int buttonPresses = 0;
    int defaultPresses = 0;

    // The handlers hold this, so an EnterForm must stay where it was built while its form receives
    // input.
    EnterForm() {
        auto* layout = new QVBoxLayout(form);
        for (QWidget* w : std::initializer_list<QWidget*>{plainBox, chainedBox, afterChain, radio, button, defaultButton})
            layout->addWidget(w);
        radio->SetItems({QStringLiteral("a"), QStringLiteral("b")});
        radio->SetItemIndex(0);
        chainedBox->OnKeyPress = [this](QChar& key) {
            if (key == QChar(u'\r')) {
                // Zeroing the key marks it as taken. Without this the Enter would go on to the
                // default button after the focus has moved.
                key = QChar(0);
                afterChain->setFocus();
            }
        };
        button->OnClick = [this] { ++buttonPresses; };
        defaultButton->OnClick = [this] { ++defaultPresses; };
        defaultButton->setDefault(true);
    }
};

class EnterKey : public FormFixture {};

TEST_F(EnterKey, EachKindOfControl) {
    struct Case {
        const char* name;
        // Chosen by a function and not by a pointer, because each case builds a new form after the
        // table exists.
        std::function<QWidget*(EnterForm&)> target;
        bool withDefault;
        // Return and the keypad's Enter are different keys in Qt, so both are tried.
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int buttonPresses;
        int defaultPresses;
    };
    auto plain = [](EnterForm& f) -> QWidget* { return f.plainBox; };
    auto chained = [](EnterForm& f) -> QWidget* { return f.chainedBox; };
    auto radio = [](EnterForm& f) -> QWidget* { return f.radio->Button(0); };
    auto button = [](EnterForm& f) -> QWidget* { return f.button; };
    auto def = [](EnterForm& f) -> QWidget* { return f.defaultButton; };
    // The last two numbers are the expected presses of the plain and the default button. No case
    // has both at 1: a focused button takes Enter for itself and keeps it from the default button.
    const Case cases[] = {
        {"box presses the default button", plain, true, Qt::Key_Return, Qt::NoModifier, 0, 1},
        {"box, keypad Enter", plain, true, Qt::Key_Enter, Qt::KeypadModifier, 0, 1},
        {"box without a default button", plain, false, Qt::Key_Return, Qt::NoModifier, 0, 0},
        {"box with its own Enter moves on", chained, true, Qt::Key_Return, Qt::NoModifier, 0, 0},
        {"radio button presses the default button", radio, true, Qt::Key_Return, Qt::NoModifier, 0, 1},
        {"radio button without a default button", radio, false, Qt::Key_Return, Qt::NoModifier, 0, 0},
        {"button presses itself only", button, true, Qt::Key_Return, Qt::NoModifier, 1, 0},
        {"button, keypad Enter", button, false, Qt::Key_Enter, Qt::KeypadModifier, 1, 0},
        {"default button presses once", def, true, Qt::Key_Return, Qt::NoModifier, 0, 1},
        {"Ctrl+Enter presses nothing", plain, true, Qt::Key_Return, Qt::ControlModifier, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnterForm f;
        // Overrides the constructor, which has made the button the default.
        f.defaultButton->setDefault(c.withDefault);
        frame.AddChild(f.form);
        QWidget* target = c.target(f);
        target->setFocus();
        QTest::keyClick(target, c.key, c.modifiers);
        EXPECT_EQ(f.buttonPresses, c.buttonPresses);
        EXPECT_EQ(f.defaultPresses, c.defaultPresses);
        // Zero presses would also result from an Enter that was lost, so the chained box must show
        // that its handler moved the focus.
        if (target == f.chainedBox) {
            EXPECT_TRUE(f.afterChain->hasFocus());
        }
        // Leaves the frame empty for the next case and ends the form before the EnterForm that its
        // handlers point to.
        f.form->Close();
        FreeClosed();
    }
}

// A held key presses nothing more; a disabled or hidden default button is not pressed.
TEST_F(EnterKey, RepeatsAndUnusableDefaultButtons) {
    EnterForm f;
    frame.AddChild(f.form);
    // The last argument marks the event as an auto-repeat, which keyClick does not offer, so the
    // event is built by hand and sent directly.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(QChar(u'\r')), true);
    QCoreApplication::sendEvent(f.button, &repeat);
    // A separate event for the box, since handling the first one may have changed its accepted
    // flag.
    QKeyEvent repeatBox(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(QChar(u'\r')), true);
    QCoreApplication::sendEvent(f.plainBox, &repeatBox);
    EXPECT_EQ(f.buttonPresses, 0);
    EXPECT_EQ(f.defaultPresses, 0);

    f.defaultButton->setEnabled(false);
    QTest::keyClick(f.plainBox, Qt::Key_Return);
    f.defaultButton->setEnabled(true);
    f.defaultButton->setVisible(false);
    QTest::keyClick(f.plainBox, Qt::Key_Return);
    // Covers both tries, the disabled button and the hidden one.
    EXPECT_EQ(f.defaultPresses, 0);
    f.defaultButton->setVisible(true);
    QTest::keyClick(f.plainBox, Qt::Key_Return);
    // The same key works as soon as the button is usable again, so the zeros above came from the
    // state of the button and not from a lost key.
    EXPECT_EQ(f.defaultPresses, 1);
}

// The login chain as a cashier types it: name, Enter, password, Enter, Enter logs in.
TEST_F(EnterKey, AChainEndingOnAButtonPressesIt) {
    auto* form = new ui::TForm;
    auto* name = new ui::TEdit(form);
    auto* password = new ui::TEdit(form);
    auto* login = new ui::TButton(QStringLiteral("Login"), form);
    auto* layout = new QVBoxLayout(form);
    layout->addWidget(name);
    layout->addWidget(password);
    layout->addWidget(login);
    // Gives a box a handler that takes Enter and moves the focus on. The target is captured as a
    // pointer and need not be a box: the last link leads to the button.
    auto enterTo = [](ui::TEdit* from, QWidget* to) {
        from->OnKeyPress = [to](QChar& key) {
            if (key == QChar(u'\r')) {
                key = QChar(0);
                to->setFocus();
            }
        };
    };
    enterTo(name, password);
    enterTo(password, login);
    int logins = 0;
    login->OnClick = [&] { ++logins; };
    frame.AddChild(form);
    name->setFocus();
    // Keys go to whichever widget has the focus, as from a real keyboard. If a link of the chain
    // broke, the text would land in the wrong box and the checks on both texts would fail.
    uitest::Type(QApplication::focusWidget(), QStringLiteral("admin"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    uitest::Type(QApplication::focusWidget(), QStringLiteral("pw"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), login);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(name->Text(), QStringLiteral("admin"));
    EXPECT_EQ(password->Text(), QStringLiteral("pw"));
    // Exactly one: the Enter that moved the focus to the button must not press it as well, only
    // the next one does.
    EXPECT_EQ(logins, 1);
}

class Placement : public FormFixture {
protected:
    // A form whose content asks for about 300 x 200.
    static ui::TForm* Sized() {
        auto* form = new ui::TForm;
        auto* layout = new QVBoxLayout(form);
        auto* box = new ui::TEdit(form);
        // The minimum size of the box makes the form ask for at least this much; the layout's
        // margins come on top.
        box->setMinimumSize(300, 200);
        layout->addWidget(box);
        return form;
    }
    // Read from the viewport, where the child windows lie, and not from the frame, whose size is
    // larger than the space left for them.
    QSize Area() const { return frame.MdiArea()->viewport()->size(); }
};

TEST_F(Placement, DesignedPlaceAndOuterSize) {
    ui::TForm* form = Sized();
    // Place and height are set while the form has no window yet, and must be applied once AddChild
    // creates it.
    form->SetLeftTop(2, 1);
    form->SetWindowHeight(337);
    QMdiSubWindow* sub = frame.AddChild(form);
    EXPECT_EQ(sub->pos(), QPoint(2, 1));
    EXPECT_EQ(form->WindowGeometry().topLeft(), QPoint(2, 1));
    EXPECT_EQ(sub->height(), 337);
    // The width is the content's, with the window's frame around it.
    EXPECT_GE(sub->width(), 300);
    // The form lies inside its window, so the height of 337 is the outer one, frame included.
    EXPECT_TRUE(sub->rect().contains(form->geometry()));
    // Sizeable: the frame keeps every title-bar button and the user may resize.
    EXPECT_TRUE(sub->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(sub->windowFlags() & Qt::WindowMinimizeButtonHint);
    // Equal minimum and maximum sizes are how a fixed window is recognised in the next test; here
    // they must differ.
    EXPECT_NE(sub->minimumSize(), sub->maximumSize());
    // A size set later applies at once; the place stays.
    form->SetWindowHeight(513);
    EXPECT_EQ(sub->height(), 513);
    EXPECT_EQ(sub->pos(), QPoint(2, 1));
}

TEST_F(Placement, CentredFixedWindowsAndTheirButtons) {
    struct Case {
        ui::TPosition position;
        ui::TBorderIcons icons;
        bool systemMenu, minimize;
    };
    // All three positions are expected to centre in the same area. The last case switches every
    // icon on, yet the maximise button must stay away because the border is fixed.
    const Case cases[] = {
        {ui::TPosition::poScreenCenter, {false, false, false}, false, false},
        {ui::TPosition::poMainFormCenter, {true, false, false}, true, false},
        {ui::TPosition::poOwnerFormCenter, {true, true, true}, true, true},
    };
    for (const Case& c : cases) {
        ui::TForm* form = Sized();
        // Style, icons and position are all set before AddChild, which builds the window from
        // them.
        form->SetBorderStyle(ui::TFormBorderStyle::bsSingle);
        form->SetBorderIcons(c.icons);
        form->SetPosition(c.position);
        QMdiSubWindow* sub = frame.AddChild(form);
        EXPECT_EQ(sub->minimumSize(), sub->maximumSize()) << "a fixed frame";
        // Worked out after AddChild, when the window has its final size. An area 800 wide and a
        // window 320 wide would give x = (800 - 320) / 2 = 240.
        const QPoint centred((Area().width() - sub->width()) / 2, (Area().height() - sub->height()) / 2);
        EXPECT_EQ(sub->pos(), centred);
        // The mask yields a flags value, so it is turned into a bool before it is compared.
        EXPECT_EQ(bool(sub->windowFlags() & Qt::WindowSystemMenuHint), c.systemMenu);
        EXPECT_EQ(bool(sub->windowFlags() & Qt::WindowMinimizeButtonHint), c.minimize);
        EXPECT_FALSE(sub->windowFlags() & Qt::WindowMaximizeButtonHint) << "a fixed window is never maximised";
        // The content is never squeezed below what it asks for.
        EXPECT_GE(form->width(), 300);
        // The window's frame must be added around the content and not taken from it.
        EXPECT_GE(form->height(), 200);
        form->Close();
        FreeClosed();
    }
}

// A window beyond the frame's area: the area scrolls to it.
TEST_F(Placement, TheAreaScrollsToAWindowBeyondIt) {
    ui::TForm* form = Sized();
    form->SetLeftTop(10, 10);
    // With its top at 10 and 200 more than the area's height, the window ends 210 pixels below the
    // visible edge.
    form->SetWindowHeight(Area().height() + 200);
    QMdiSubWindow* sub = frame.AddChild(form);
    // Lets pending layout and scroll bar updates run before the bar is examined.
    QApplication::processEvents();
    EXPECT_GT(sub->height(), Area().height());
    EXPECT_EQ(frame.MdiArea()->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_TRUE(frame.MdiArea()->verticalScrollBar()->isVisible());
    // A visible bar alone proves little; a maximum above 0 means there is a distance to scroll.
    EXPECT_GT(frame.MdiArea()->verticalScrollBar()->maximum(), 0);
}

} // namespace
