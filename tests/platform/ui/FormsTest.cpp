// The frame and its child forms: activation, closing, Tag and designer names.
#include "platform/ui/Controls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/EventGuard.h"
#include "platform/ui/Forms.h"
#include "QtTestApp.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>

#include <gtest/gtest.h>

namespace {

// Exercises the main frame with its MDI child forms: activation counts, window states, closing and
// looking up controls by object name. Every test puts forms into the frame built by the fixture
// and then acts on them through the form's own methods, its window or the frame. Closed forms are
// deleted later, not on the spot, so tests deliver the pending deletions before they check whether
// a form still exists.
class Forms : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::App();
        frame.resize(800, 600);
        uitest::ShowActive(frame);
    }
    // Deferred deletions normally wait for the event loop, which does not run here; this delivers
    // them at once.
    static void FreeClosed() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Has to come before the frame, since no widget may exist without the application. Members are
    // destroyed in reverse order, so the frame goes first at the end.
    uitest::AppFirst app;
    ui::TScriptedDialogs dialogs;
    ui::TDialogsScope scope{dialogs};
    ui::TMainFrame frame;
};

struct Counter {
    int first = 0;
    int every = 0;
};

// The handlers are set before the form is added, because adding already activates it: the first
// counts are expected straight after AddChild.
ui::TForm* MakeForm(const QString& name, Counter& c) {
    auto* form = new ui::TForm;
    form->setObjectName(name);
    form->OnFirstActivate = [&c] { ++c.first; };
    form->OnActivate = [&c] { ++c.every; };
    return form;
}

TEST_F(Forms, FirstActivationRunsOnceAndActivationEachTime) {
    Counter a, b;
    ui::TForm* fa = MakeForm(QStringLiteral("Tmobile"), a);
    frame.AddChild(fa);
    EXPECT_EQ(a.first, 1);
    EXPECT_EQ(a.every, 1);
    ui::TForm* fb = MakeForm(QStringLiteral("TRef_Cust_Sql"), b);
    frame.AddChild(fb);
    EXPECT_EQ(frame.ActiveChild(), fb);
    fa->BringToFront();
    fb->BringToFront();
    fa->BringToFront();
    EXPECT_EQ(a.first, 1);
    // One activation from being added and two from being brought to the front. The other form was
    // added once and brought forward once, which makes 2.
    EXPECT_EQ(a.every, 3);
    EXPECT_EQ(b.first, 1);
    EXPECT_EQ(b.every, 2);
    // Children keep the order in which they were added; the first form was activated last and
    // still comes first.
    EXPECT_EQ(frame.Children(), (std::vector<ui::TForm*>{fa, fb}));
}

// A single-instance screen picked again is brought to the front in the state the user left it.
TEST_F(Forms, BringingToFrontKeepsOrRestoresTheChildsState) {
    Counter a, b;
    ui::TForm* fa = MakeForm(QStringLiteral("Tmobile"), a);
    QMdiSubWindow* sa = frame.AddChild(fa);
    ui::TForm* fb = MakeForm(QStringLiteral("TRef_Cust_Sql"), b);
    QMdiSubWindow* sb = frame.AddChild(fb);

    // Maximised, then another child activated: back to the front it is maximised again.
    sa->showMaximized();
    fb->BringToFront();
    fa->BringToFront();
    EXPECT_EQ(frame.ActiveChild(), fa);
    EXPECT_TRUE(sa->isMaximized());

    // Minimised from maximised: comes back maximised; minimised from normal: comes back normal.
    sa->showMinimized();
    fb->BringToFront();
    fa->BringToFront();
    // Activating alone is not enough here: the window must also leave the minimised state and
    // regain the one it had before.
    EXPECT_FALSE(sa->isMinimized());
    EXPECT_TRUE(sa->isMaximized());
    EXPECT_EQ(frame.ActiveChild(), fa);

    // Both windows return to normal first, so that the next minimising starts from there and no
    // maximised state is carried over.
    sa->showNormal();
    sb->showNormal();
    sa->showMinimized();
    fb->BringToFront();
    fa->BringToFront();
    EXPECT_FALSE(sa->isMinimized());
    EXPECT_FALSE(sa->isMaximized());
    EXPECT_EQ(frame.ActiveChild(), fa);
}

TEST_F(Forms, ClosingFreesTheFormUnlessRefused) {
    Counter c;
    // QPointer becomes null when its object is deleted, which lets the test see whether the form
    // and its window are gone.
    QPointer<ui::TForm> form = MakeForm(QStringLiteral("TRef_Type"), c);
    QPointer<QMdiSubWindow> sub = frame.AddChild(form);
    bool allow = false;
    int closes = 0;
    form->CloseEvents.OnCloseQuery = [&](bool& canClose) { canClose = allow; };
    form->CloseEvents.OnClose = [&](ui::TCloseAction& action) {
        ++closes;
        EXPECT_EQ(action, ui::TCloseAction::caFree);
    };

    EXPECT_FALSE(form->Close());
    // Run even after the refusal, so that a deletion queued by mistake would show in the next
    // check.
    FreeClosed();
    ASSERT_TRUE(form);
    // A refused close query stops the closing before OnClose.
    EXPECT_EQ(closes, 0);

    allow = true;
    EXPECT_TRUE(form->Close());
    EXPECT_EQ(closes, 1);
    FreeClosed();
    EXPECT_FALSE(form);
    EXPECT_FALSE(sub);
    EXPECT_TRUE(frame.Children().empty());
}

TEST_F(Forms, ErrorWhileClosingShowsOneBoxAndKeepsTheForm) {
    Counter c;
    QPointer<ui::TForm> form = MakeForm(QStringLiteral("TScale"), c);
    frame.AddChild(form);
    form->CloseEvents.OnClose = [](ui::TCloseAction&) { throw fw::EDatabaseError("Cannot close the database"); };
    // No handler surrounds this call, so the error ends in a box, and the form stays because
    // closing did not complete.
    form->Close();
    FreeClosed();
    ASSERT_TRUE(form);
    EXPECT_EQ(dialogs.Texts(), QStringList{QStringLiteral("Cannot close the database.")});

    // Closed by a handler's code: the error reaches that code.
    dialogs.Clear();
    bool caught = false;
    // The guard makes the body count as handler code, so the same error now reaches the catch
    // block and no box appears.
    ui::RunGuarded([&] {
        try {
            form->Close();
        } catch (const fw::EDatabaseError&) {
            caught = true;
        }
    });
    EXPECT_TRUE(caught);
    EXPECT_TRUE(dialogs.Records().empty());

    form->CloseEvents.OnClose = [](ui::TCloseAction& action) { action = ui::TCloseAction::caHide; };
    // Hiding is not closing: Close returns false, the form survives and only its window
    // disappears.
    EXPECT_FALSE(form->Close());
    FreeClosed();
    ASSERT_TRUE(form);
    EXPECT_FALSE(form->SubWindow()->isVisible());
}

TEST_F(Forms, TagAndControlsByDesignerName) {
    Counter c;
    ui::TForm* form = MakeForm(QStringLiteral("Tmobile_mix"), c);
    form->SetTag(9);
    auto* edit = new ui::TEdit(form);
    edit->setObjectName(QStringLiteral("Edit101"));
    auto* button = new ui::TSpeedButton(form);
    button->setObjectName(QStringLiteral("SpeedButton9"));
    frame.AddChild(form);

    EXPECT_EQ(form->Tag(), 9);
    EXPECT_EQ(ui::FindControl<ui::TEdit>(form, QStringLiteral("Edit101")), edit);
    // The search starts at the frame and still finds a button nested inside the child form.
    EXPECT_EQ(&ui::Control<ui::TSpeedButton>(&frame, QStringLiteral("SpeedButton9")), button);
    EXPECT_EQ(ui::FindControl<ui::TEdit>(form, QStringLiteral("SpeedButton9")), nullptr);  // another kind
    // A missing name throws from Control, while FindControl returns null for the same kind of
    // failure.
    EXPECT_THROW(ui::Control(form, QStringLiteral("Edit5")), fw::Exception);
    EXPECT_EQ(frame.FindChild<ui::TForm>(), form);
}

TEST_F(Forms, ClosingTheFrameAsksFirst) {
    Counter c;
    QPointer<ui::TForm> form = MakeForm(QStringLiteral("TAboutMe"), c);
    frame.AddChild(form);
    int asked = 0;
    frame.CloseEvents.OnClose = [&](ui::TCloseAction&) {
        ++asked;
        ui::Dialogs().Information(QStringLiteral("back up"));
    };
    // Closing the frame runs its own handler once and takes the open child form with it.
    frame.close();
    FreeClosed();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(dialogs.Texts(), QStringList{QStringLiteral("back up")});
    EXPECT_FALSE(form);
}

} // namespace
