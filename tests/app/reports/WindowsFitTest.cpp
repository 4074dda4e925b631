// Every report window of this folder as a shop's 1024 x 768 screen shows it: opened from its menu
// item in the main window, inside the frame's area, every visible button inside the window and
// not cut, no layout squeezed below what it needs. A picture of the screen with each window is
// kept under build/png/reports.
#include "ReportFixture.h"

#include <QAbstractButton>
#include <QMdiArea>
#include <QMdiSubWindow>

namespace {

using namespace reporttest;

const QSize kScreen(1024, 768);

class ReportWindowsFit : public ReportFixture {};

// All windows go through one main window in turn, each closed before the next opens. EXPECT
// failures let the loop go on to the other windows, while a failed ASSERT ends the whole test.
TEST_F(ReportWindowsFit, EveryReportWindowFitsTheScreen) {
    Start();
    main->showNormal();
    // Qt's geometry leaves out the window manager's frame, so the full 1024 x 768 goes to the main
    // window's own content.
    main->setGeometry(QRect(QPoint(0, 0), kScreen));
    uitest::ShowActive(*main);
    struct Case {
        const char* item;
        const char* className;
        const char* picture;
    };
    const Case cases[] = {{"N34", "TsTax", "screen-TsTax"},
                          {"N32", "TbTax", "screen-TbTax"},
                          {"mrep_cn1", "TcnTax", "screen-TcnTax"},
                          {"N33", "Trbuy_sale", "screen-Trbuy_sale"},
                          {"mmhistory_pro", "Trep_history_pro", "screen-Trep_history_pro"},
                          {"mmhistory", "Trep_history_na", "screen-Trep_history_na"},
                          {"N5", "TRep_profit", "screen-TRep_profit"},
                          {"mmsalecom", "TfSaleR", "screen-TfSaleR"},
                          {"mStockCard", "TrStock_Card", "screen-TrStock_Card"},
                          {"N52", "Tfind_product_code", "screen-Tfind_product_code"},
                          {"N41", "TPoint", "screen-TPoint"},
                          {"N10", "TBest_Sale", "screen-TBest_Sale"},
                          {"N9", "TBest_Buy", "screen-TBest_Buy"},
                          {"mmbalance", "TRproduct_Budget", "screen-TRproduct_Budget"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        Pick(c.item);
        // The window just opened is taken to be the last child; the name check that follows
        // catches a different one.
        ui::TForm& form = *main->Children().back();
        EXPECT_EQ(form.objectName(), QString::fromLatin1(c.className));
        // Pending layout and resize events must run first, or the sizes below could be measured
        // too early.
        QApplication::processEvents();
        QMdiSubWindow* sub = form.SubWindow();
        ASSERT_NE(sub, nullptr);
        QWidget* viewport = main->MdiArea()->viewport();
        // Both rectangles are in the main window's coordinates, so they can be compared. Shared
        // edges count as inside: in an area 1024 wide, a window 1024 wide fits at the area's left
        // edge but fails one pixel further right.
        const QRect area(viewport->mapTo(main.get(), QPoint(0, 0)), viewport->size());
        const QRect window(sub->mapTo(main.get(), QPoint(0, 0)), sub->size());
        EXPECT_TRUE(area.contains(window)) << window.width() << "x" << window.height() << " in " << area.width()
                                           << "x" << area.height();
        EXPECT_GE(form.width(), form.minimumSizeHint().width());
        EXPECT_GE(form.height(), form.minimumSizeHint().height());
        for (QAbstractButton* b : form.findChildren<QAbstractButton*>()) {
            // isVisibleTo asks about visibility relative to the form, so a button on a hidden page
            // is skipped. Radio buttons and buttons without an area are not measured.
            if (!b->isVisibleTo(&form) || b->inherits("QRadioButton") || b->size().isEmpty()) continue;
            // mapTo adds up the offsets of nested parents, so buttons inside panels are judged
            // against the form too.
            const QRect inForm(b->mapTo(&form, QPoint(0, 0)), b->size());
            EXPECT_TRUE(form.rect().contains(inForm)) << b->metaObject()->className() << " " << b->objectName().toStdString() << " " << inForm.x() << "," << inForm.y() << " " << inForm.width() << "x" << inForm.height();
            EXPECT_GE(b->width(), b->minimumSizeHint().width()) << b->text().toStdString() << " cut";
        }
        ASSERT_TRUE(main->grab().save(PngPath(c.picture)));
        // Closed and freed before the next pass, which again looks at the last child.
        form.Close();
        FreeClosed();
    }
}

} // namespace
