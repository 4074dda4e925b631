// Every window of the shell as a shop's 1024 x 768 screen shows it: opened from its menu item in
// the maximised main window, at the place and size its design gives (the settings window at
// top 1, left 2; the business data at top 2, left 40; the login 337 pixels high and 513 with the
// staff search; the data-folder, data-tools and deletion windows, the about box centred), fixed
// frames where designed so, every visible button inside the window and the window inside the
// screen, no layout squeezed below what it needs, and boxes wide enough for their column. A
// picture of the screen with each window is kept under build/png/shell.
#include "ShellFixture.h"

#include "app/shell/cAboutMe.h"
#include "app/shell/cData_Grenlow_Tools.h"
#include "app/shell/cDelete.h"
#include "app/shell/cRef_Database.h"
#include "app/shell/cRef_Office_Sql.h"
#include "app/shell/cRef_Sys_Sql.h"
#include "app/shell/cpasswd_full.h"
#include "platform/ui/Memo.h"

#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>

namespace {

using namespace shelltest;

const QSize kScreen(1024, 768);

class WindowsFit : public ShellFixture {
protected:
    void SetUp() override {
        Start();
        main->showNormal();
        main->setGeometry(QRect(QPoint(0, 0), kScreen));
        uitest::ShowActive(*main);
        QDir().mkpath(QStringLiteral(QUOR_PNG_DIR));
    }

    // The frame's area, in the main window's coordinates.
    QRect Area() const {
        QWidget* viewport = main->MdiArea()->viewport();
        return QRect(viewport->mapTo(main.get(), QPoint(0, 0)), viewport->size());
    }

    // Everything a person would check on the screen.
    void ExpectFits(ui::TForm& form) {
        QApplication::processEvents();
        QMdiSubWindow* sub = form.SubWindow();
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(main->size(), kScreen);
        const QRect window(sub->mapTo(main.get(), QPoint(0, 0)), sub->size());
        EXPECT_TRUE(Area().contains(window)) << "window " << Text(window) << " outside the area " << Text(Area());
        // The layout has the room it asks for: nothing is squeezed or cut.
        EXPECT_GE(form.width(), form.minimumSizeHint().width());
        EXPECT_GE(form.height(), form.minimumSizeHint().height());
        EXPECT_TRUE(sub->rect().contains(form.geometry()));
        int buttons = 0;
        for (QAbstractButton* b : form.findChildren<QAbstractButton*>()) {
            if (!b->isVisibleTo(&form) || b->inherits("QRadioButton")) continue;
            ++buttons;
            const QRect inForm(b->mapTo(&form, QPoint(0, 0)), b->size());
            EXPECT_TRUE(form.rect().contains(inForm)) << b->text().toStdString() << " " << Text(inForm);
            const QRect onScreen(b->mapTo(main.get(), QPoint(0, 0)), b->size());
            EXPECT_TRUE(QRect(QPoint(0, 0), kScreen).contains(onScreen)) << b->text().toStdString();
            EXPECT_GE(b->width(), b->minimumSizeHint().width()) << b->text().toStdString() << " cut";
        }
        EXPECT_GT(buttons, 0);
        // A box for a column shows a full value of it.
        for (ui::TEdit* box : form.findChildren<ui::TEdit*>()) {
            if (box->isVisibleTo(&form) && box->MaxLength() > 0) {
                EXPECT_GE(box->width(), ui::WidthForChars(box, box->MaxLength()) - 1) << box->objectName().toStdString();
            }
        }
    }

    static std::string Text(const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    }

    // The screen with the window, kept for a person to look at.
    void Picture(const char* name) {
        QApplication::processEvents();
        const QImage image = main->grab().toImage();
        const QString file = QStringLiteral(QUOR_PNG_DIR "/") + QString::fromLatin1(name) + QStringLiteral(".png");
        ASSERT_TRUE(image.save(file)) << file.toStdString();
    }

    void ExpectFixed(ui::TForm& form) {
        QMdiSubWindow* sub = form.SubWindow();
        EXPECT_EQ(sub->minimumSize(), sub->maximumSize());
        EXPECT_FALSE(sub->windowFlags() & Qt::WindowMaximizeButtonHint);
    }
    void ExpectCentred(ui::TForm& form) {
        const QRect g = form.WindowGeometry();
        const QSize room = main->MdiArea()->viewport()->size();
        EXPECT_LE(std::abs(g.center().x() - room.width() / 2), 1);
        EXPECT_LE(std::abs(g.center().y() - room.height() / 2), 1);
    }

    template <class T>
    T& Pick(const char* item) {
        ShellFixture::Pick(item);
        T* w = Newest<T>();
        if (!w) throw std::logic_error(std::string("no window from ") + item);
        return *w;
    }
    void CloseAll() {
        for (ui::TForm* f : main->Children()) f->Close();
        FreeClosed();
    }
};

TEST_F(WindowsFit, TheMainWindowAndTheAboutBox) {
    EXPECT_TRUE(main->menuBar()->isVisible());
    Picture("main-window");
    TAboutMe& about = Pick<TAboutMe>("OLVARENIX1");
    EXPECT_TRUE(dialogs.Records().empty()) << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();
    ExpectFits(about);
    ExpectFixed(about);
    ExpectCentred(about);
    EXPECT_FALSE(about.SubWindow()->windowFlags() & (Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(about.Memo1->toPlainText().isEmpty()) << "the folder's licence text";
    Picture("about");
}

TEST_F(WindowsFit, TheLoginWindowAtItsTwoHeights) {
    Tpasswd_full& w = Pick<Tpasswd_full>("mmlogin1");
    ExpectFits(w);
    ExpectFixed(w);
    ExpectCentred(w);
    EXPECT_EQ(w.WindowGeometry().height(), 337);
    Picture("login");
    // The administrator: the user panel beside the login, the same height.
    ui::Control<ui::TEdit>(&w, QStringLiteral("Edit1")).SetText(QStringLiteral("admin"));
    ui::Control<ui::TEdit>(&w, QStringLiteral("Edit2")).SetText(QString::fromLatin1(kAdminPassword));
    ui::Control<ui::TButton>(&w, QStringLiteral("Login")).Click();
    ASSERT_EQ(state.UserLevel, 1);
    ExpectFits(w);
    EXPECT_EQ(w.WindowGeometry().height(), 337);
    EXPECT_TRUE(ui::Control<QWidget>(&w, QStringLiteral("UserPanel")).isVisible());
    Picture("login-admin");
    // The staff search: 513 high, in the screen, with the staff list.
    w.EditUser();
    w.SearchStaff();
    ExpectFits(w);
    EXPECT_EQ(w.WindowGeometry().height(), 513);
    EXPECT_TRUE(ui::Control<QWidget>(&w, QStringLiteral("StaffGrid")).isVisible());
    Picture("login-search");
    w.CloseStaffSearch();
    EXPECT_EQ(w.WindowGeometry().height(), 337);
}

TEST_F(WindowsFit, TheSettingsWindows) {
    main->ApplyUserRights(1);
    TRef_Sys_Sql& sys = Pick<TRef_Sys_Sql>("N46");
    ExpectFits(sys);
    EXPECT_EQ(sys.WindowGeometry().topLeft(), QPoint(2, 1));
    Picture("settings");
    CloseAll();

    TRef_Office_Sql& office = Pick<TRef_Office_Sql>("moffice");
    EXPECT_TRUE(dialogs.Records().empty()) << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(office.LogoShown());
    ExpectFits(office);
    EXPECT_EQ(office.WindowGeometry().topLeft(), QPoint(40, 2));
    // The name and the address show 80 characters.
    for (const char* box : {"OF_NAME", "OF_ADD1", "OF_ADD2"})
        EXPECT_GE(ui::Control<ui::TEdit>(&office, QString::fromLatin1(box)).width(), ui::WidthForChars(&office, 80) - 1);
    Picture("business-data");
}

TEST_F(WindowsFit, TheDataFolderWindows) {
    main->ApplyUserRights(1);
    struct Case {
        const char* item;
        const char* picture;
        bool minimize;
    };
    const Case cases[] = {{"mmdatabase", "data-folder", false}, {"mmdatatools", "data-tools", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        ShellFixture::Pick(c.item);
        ui::TForm& w = *main->Children().back();
        ExpectFits(w);
        ExpectFixed(w);
        ExpectCentred(w);
        EXPECT_TRUE(w.SubWindow()->windowFlags() & Qt::WindowSystemMenuHint);
        EXPECT_EQ(bool(w.SubWindow()->windowFlags() & Qt::WindowMinimizeButtonHint), c.minimize);
        Picture(c.picture);
        CloseAll();
    }
    // The deletion tool's item is hidden: opened as its command would.
    main->OpenNewWindow(QStringLiteral("TDelete"));
    TDelete& del = *Newest<TDelete>();
    ExpectFits(del);
    ExpectFixed(del);
    ExpectCentred(del);
    EXPECT_NE(del.DefaultButton(), nullptr);
    Picture("delete");
}

} // namespace
