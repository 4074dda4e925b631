// The event guard: an exception in a handler shows one error box and the program goes on; an
// exception raised by a handler that code fired reaches that code first.
#include "platform/ui/Controls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/EventGuard.h"
#include "platform/fw/DB.h"
#include "platform/fw/Exception.h"
#include "platform/os/Cp874.h"
#include "QtTestApp.h"

#include <QAction>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Checks where an exception ends up when an event handler throws. Handlers run through a guard
// that turns an escaping exception into one error box and lets the program continue, while an
// abort passes silently. When a handler's own code fires another handler, the exception first
// travels back through that code, which may catch it; only what nobody catches reaches the guard.
// The boxes are read from scripted dialogs, so tests clear the records before each new
// measurement.
class EventGuard : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::App();
        ui::SetApplicationTitle(QStringLiteral("DK Quorvant 4.0"));
    }
    ui::TScriptedDialogs dialogs;
    ui::TDialogsScope scope{dialogs};
};

TEST_F(EventGuard, HandlerErrorShowsOneErrorBoxAndTheProgramGoesOn) {
    QWidget window;
    auto* button = new ui::TButton(QStringLiteral("Save"), &window);
    int clicks = 0;
    button->OnClick = [&] {
        ++clicks;
        // Only the first click throws, so the second one shows that the button still works and
        // adds no box.
        if (clicks == 1) throw fw::EDatabaseError("Table is busy");
    };
    uitest::ShowActive(window);

    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(dialogs.Records().size(), 1u);
    const ui::TDlgRecord& box = dialogs.Records()[0];
    EXPECT_EQ(box.kind, ui::TDlgKind::Error);
    EXPECT_EQ(box.buttons, ui::TDlgButtons::Ok);
    EXPECT_EQ(box.caption, QStringLiteral("DK Quorvant 4.0"));
    // The report adds the closing full stop; the message was thrown without it.
    EXPECT_EQ(box.text, QStringLiteral("Table is busy."));

    QTest::mouseClick(button, Qt::LeftButton);  // the program is still there
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(dialogs.Records().size(), 1u);
}

TEST_F(EventGuard, ReportTextAndSilentAbort) {
    // The message is code page 874 text; a "." follows a last character above "." only.
    const std::string thai = os::Utf8ToCp874("บันทึกไม่ได้");
    struct Case {
        std::string message;
        QString shown;
    };
    // The character codes decide: "0" is 0x30, above "." at 0x2E, and gets the full stop, while
    // "!" at 0x21 does not. The Thai text ends in byte 0xE9, which has to compare as an unsigned
    // value; as a negative char it would fall below "." and lose the full stop.
    const Case cases[] = {
        {thai, QString::fromUtf8("บันทึกไม่ได้.")},
        {"Done.", QStringLiteral("Done.")},
        {"Native error: 10414", QStringLiteral("Native error: 10414.")},
        {"Wait!", QStringLiteral("Wait!")},
    };
    for (const auto& c : cases) {
        // Each case reads record 0, so the box of the case before has to go first.
        dialogs.Clear();
        EXPECT_FALSE(ui::RunGuarded([&] { throw fw::Exception(c.message); }));
        ASSERT_EQ(dialogs.Records().size(), 1u);
        EXPECT_EQ(dialogs.Records()[0].text, c.shown);
    }
    dialogs.Clear();
    // False means that the body did not finish, not that a box was shown: the abort gives false
    // too.
    EXPECT_FALSE(ui::RunGuarded([] { fw::Abort(); }));
    // Exceptions from outside the framework's own classes are reported the same way.
    EXPECT_FALSE(ui::RunGuarded([] { throw std::runtime_error("plain"); }));
    ASSERT_EQ(dialogs.Records().size(), 1u);  // only the plain error, the abort is silent
    EXPECT_EQ(dialogs.Records()[0].text, QStringLiteral("plain."));
}

TEST_F(EventGuard, ErrorOfAHandlerFiredByCodeReachesTheCodeThatFiredIt) {
    QWidget window;
    auto* edit = new ui::TEdit(&window);
    auto* button = new ui::TButton(QStringLiteral("Go"), &window);
    edit->OnChange = [&] {
        if (edit->Text() == QStringLiteral("bad")) throw fw::EConvertError("'bad' is not a valid integer value");
    };
    bool after = false;
    bool caught = false;
    uitest::ShowActive(window);

    // Uncaught: the rest of the outer handler is skipped and one box is shown.
    button->OnClick = [&] {
        // SetText runs OnChange before it returns, so the exception surfaces on this line and the
        // assignment after it is never reached.
        edit->SetText(QStringLiteral("bad"));
        after = true;
    };
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(after);
    ASSERT_EQ(dialogs.Records().size(), 1u);
    EXPECT_EQ(dialogs.Records()[0].text, QStringLiteral("'bad' is not a valid integer value."));

    // Caught by the handler that set the text: no box.
    dialogs.Clear();
    // Emptying the box makes the next "bad" a real change, so that OnChange fires again. The
    // second Clear drops whatever the reset may have recorded.
    edit->SetText(QString());
    dialogs.Clear();
    button->OnClick = [&] {
        try {
            edit->SetText(QStringLiteral("bad"));
        } catch (const fw::EConvertError&) {
            caught = true;
        }
    };
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(caught);
    EXPECT_TRUE(dialogs.Records().empty());
}

TEST_F(EventGuard, ConnectedSlotsGoThroughTheGuard) {
    QWidget window;
    QAction action(QStringLiteral("Cash drawer"), &window);
    int runs = 0;
    // The slot takes no argument although triggered carries a bool; the toggled slot below takes
    // it.
    ui::Connect(&action, &QAction::triggered, &window, [&] {
        ++runs;
        throw fw::Exception("Cannot open COM1");
    });
    bool checkedSeen = false;
    ui::Connect(&action, &QAction::toggled, &window, [&](bool checked) { checkedSeen = checked; });
    action.trigger();
    action.trigger();
    EXPECT_EQ(runs, 2);
    // Two triggers give two boxes: a slot that has thrown stays connected.
    EXPECT_EQ(dialogs.Texts(), QStringList({QStringLiteral("Cannot open COM1."), QStringLiteral("Cannot open COM1.")}));
    // An action emits toggled only when it is checkable. Setting the check does not emit
    // triggered, so the throwing slot stays out of this part.
    action.setCheckable(true);
    action.setChecked(true);
    EXPECT_TRUE(checkedSeen);
}

TEST_F(EventGuard, FrameworkReportsGoToTheSameErrorBox) {
    ui::InstallErrorReport();
    // The framework hands over a captured exception, not one in flight, hence the exception
    // pointer. The EAbort that follows must add no box.
    fw::ApplicationHandleException(std::make_exception_ptr(fw::EDatabaseError("Record not found")));
    fw::ApplicationHandleException(std::make_exception_ptr(fw::EAbort()));
    EXPECT_EQ(dialogs.Texts(), QStringList{QStringLiteral("Record not found.")});
}

} // namespace
