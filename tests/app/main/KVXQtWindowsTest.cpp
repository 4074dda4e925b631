// The engine's windows on Qt: the wait window appears only for an operation that lasts, Abort
// stops the operation at its next progress report, other windows take no input from the start
// of an operation, Background Mode minimises and re-arms; the password window's answers. A
// result handed over after its first rows is written whole once the event loop is idle.
#include "platform/ui/QtTestApp.h"

#include "app/main/KVXQtWindows.h"
#include "engine/sql/plan/KVXPendingFill.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class KVXQtWindowsTest : public ::testing::Test {
protected:
    KVXQtWindowsTest() {
        main_.setWindowTitle(QStringLiteral("main"));
        uitest::ShowActive(main_);
    }

    uitest::AppFirst app_;
    TKVXQtWindowServices services_;
    QWidget main_;
};

TEST_F(KVXQtWindowsTest, AShortOperationNeverShowsTheWindow) {
    TfrmWait& wait = services_.WaitWindow();
    EXPECT_EQ(wait.ShowTimer.interval(), 500);
    services_.WaitStart("Compacting Database...");
    EXPECT_EQ(wait.lMessage->text(), QStringLiteral("Compacting Database..."));
    for (int p = 0; p <= 100; p += 20) EXPECT_TRUE(services_.WaitProgress(p));
    services_.WaitStop();
    QTest::qWait(700);
    EXPECT_EQ(wait.ShownCount(), 0);
    EXPECT_FALSE(wait.isVisible());
    EXPECT_TRUE(main_.isEnabled());
}

TEST_F(KVXQtWindowsTest, AnOperationPastHalfWayAtTheTickNeverShowsTheWindow) {
    TfrmWait& wait = services_.WaitWindow();
    services_.WaitStart("Repairing Database...");
    EXPECT_TRUE(services_.WaitProgress(60));
    QTest::qWait(700);
    EXPECT_EQ(wait.ShownCount(), 0);
    services_.WaitStop();
}

TEST_F(KVXQtWindowsTest, ALongOperationShowsTheWindowAndAbortStopsIt) {
    TfrmWait& wait = services_.WaitWindow();
    services_.WaitStart("Copy Table...");
    // Other windows take no input from the start, before the window appears.
    EXPECT_FALSE(main_.isEnabled());
    EXPECT_TRUE(services_.WaitProgress(10));
    EXPECT_FALSE(wait.isVisible());
    QTest::qWait(700);
    EXPECT_TRUE(wait.isVisible());
    EXPECT_EQ(wait.ShownCount(), 1);
    EXPECT_EQ(wait.windowTitle(), QStringLiteral("Please Wait..."));
    EXPECT_TRUE(services_.WaitProgress(20));
    QTest::mouseClick(wait.btnCancel, Qt::LeftButton);
    EXPECT_FALSE(services_.WaitProgress(30)) << "the next progress report answers stop";
    services_.WaitStop();
    EXPECT_FALSE(wait.isVisible());
    EXPECT_TRUE(main_.isEnabled());

    // A new operation starts without the old abort.
    services_.WaitStart("Import Table...");
    EXPECT_TRUE(services_.WaitProgress(5));
    services_.WaitStop();
}

TEST_F(KVXQtWindowsTest, BackgroundModeHidesAndRestoringArmsAgain) {
    TfrmWait& wait = services_.WaitWindow();
    services_.WaitStart("Restructure Table...");
    services_.WaitProgress(10);
    QTest::qWait(700);
    ASSERT_TRUE(wait.isVisible());
    QTest::mouseClick(wait.Button1, Qt::LeftButton);
    EXPECT_FALSE(wait.isVisible());
    EXPECT_TRUE(main_.windowState() & Qt::WindowMinimized);
    main_.showNormal();
    QTest::qWait(50);
    EXPECT_FALSE(wait.isVisible()) << "armed again, shown only after the delay";
    QTest::qWait(700);
    EXPECT_TRUE(wait.isVisible());
    EXPECT_EQ(wait.lMessage->text(), QStringLiteral("Restructure Table..."));
    services_.WaitStop();
    EXPECT_FALSE(wait.isVisible());
    EXPECT_TRUE(main_.isEnabled());
}

TEST_F(KVXQtWindowsTest, ThePasswordWindowAnswers) {
    std::string password = "unchanged";
    services_.BeforePasswordShown = [](TKVXPassDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Database authentication"));
        EXPECT_TRUE(dialog.Pass->text().isEmpty());
        EXPECT_EQ(dialog.lbName->text(), QStringLiteral(""));
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.cbCancel->click(); });
    };
    EXPECT_FALSE(services_.AskPassword("", password));
    EXPECT_EQ(password, "unchanged");
    services_.BeforePasswordShown = [](TKVXPassDialog& dialog) {
        QTimer::singleShot(0, &dialog, [&dialog] {
            dialog.Pass->setText(QStringLiteral("secret"));
            dialog.cbOk->click();
        });
    };
    EXPECT_TRUE(services_.AskPassword("", password));
    EXPECT_EQ(password, "secret");
}

// A result whose rest is pending: written by the event loop once it is idle, not before.
TEST_F(KVXQtWindowsTest, PendingRowsAreWrittenOnceTheLoopIsIdle) {
    struct TFill : TKVXPendingFill {
        int Completed = 0;
        void Complete() override { ++Completed; }
        void Drop() noexcept override {}
    } fill;
    const auto* cursor = reinterpret_cast<const TKVXCursor*>(&fill);
    KVXPendingFills::Add(cursor, &fill);
    EXPECT_TRUE(KVXPendingFills::PendingFor(cursor));
    EXPECT_EQ(fill.Completed, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(fill.Completed, 1);
    EXPECT_FALSE(KVXPendingFills::Any());
}

} // namespace
