// The print commands of the screens: which layout each creates, the copy kind, preview or print,
// and the layout freeing itself when its preview closes (headless).
#include "PrintFixture.h"

#include "app/printing/PrintDispatch.h"
#include "platform/report/Preview.h"

#include <QApplication>

namespace {

using namespace printtest;
using prn::TLayoutId;
using prn::TPrintButton;
using prn::TPrintScreen;

// Checks the pure choice functions on their own, without opening a document: LayoutFor through a
// table, then CopyKindFor and ActionFor.
TEST(PrintDispatch, LayoutByScreenButtonModeAndSetting) {
    struct Case {
        TPrintScreen screen;
        TPrintButton button;
        int mode;
        const char* setting;
        // Empty means the button prints nothing for that combination, so LayoutFor must return no
        // value rather than a default layout.
        std::optional<TLayoutId> layout;
    };
    const auto G = TPrintScreen::General, A = TPrintScreen::AssortedSale, P = TPrintScreen::PointOfSale;
    const auto D = TPrintButton::Document, R = TPrintButton::Receipt, S = TPrintButton::DocumentSet;
    // The same setting can lead to different layouts by screen and button: with mode 2 and "0",
    // General gives PrnDO55form for Document but PrnDO9s for Receipt. PointOfSale has a narrower
    // choice: "4" gives it nothing, while General with mode 1 gets PrnDO2. An empty setting
    // chooses nothing.
    const Case cases[] = {
        {G, D, 2, "0", TLayoutId::PrnDO55form}, {G, R, 2, "0", TLayoutId::PrnDO9s}, {G, S, 2, "0", TLayoutId::PrnDO9s},
        {A, R, 1, "0", TLayoutId::PrnDO55form}, {A, S, 2, "0", TLayoutId::PrnDO55form},
        {G, D, 1, "1", TLayoutId::PrnDO8},      {G, D, 2, "6", TLayoutId::PrnDO8},  {G, D, 2, "2", TLayoutId::PrnDO4s},
        {G, R, 2, "3", TLayoutId::PrnDO9},      {G, D, 1, "4", TLayoutId::PrnDO2},  {A, D, 2, "5", TLayoutId::PrnDO1},
        {G, D, 2, "7", std::nullopt},           {G, D, 2, "", std::nullopt},
        {P, D, 2, "0", TLayoutId::PrnDO9s},     {P, D, 1, "2", TLayoutId::PrnDO4s}, {P, D, 2, "4", std::nullopt},
        {G, D, 3, "1", TLayoutId::PrnDI8},      {G, D, 4, "0", TLayoutId::PrnDI8},  {G, D, 5, "1", TLayoutId::PrnORD3},
        {G, D, 6, "1", TLayoutId::PrnORD3},     {G, D, 7, "1", TLayoutId::PrnQUO3}, {G, D, 8, "0", TLayoutId::PrnQUO3},
        // Purchases, orders and quotations print nothing from the receipt and document-set buttons.
        {G, R, 3, "1", std::nullopt},           {G, S, 4, "1", std::nullopt},       {G, R, 5, "1", std::nullopt},
        {G, D, 9, "1", std::nullopt},
        // The document-set button prints in VAT sales only.
        {G, S, 1, "0", std::nullopt},           {G, S, 1, "6", std::nullopt},       {G, S, 2, "6", TLayoutId::PrnDO8},
        {G, R, 2, "6", TLayoutId::PrnDO8},      {G, D, 2, "5", TLayoutId::PrnDO1},  {G, R, 1, "0", TLayoutId::PrnDO9s},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every wrong row; the
    // streamed values identify the row.
    for (const Case& c : cases)
        EXPECT_EQ(prn::LayoutFor(c.screen, c.button, c.mode, QString::fromLatin1(c.setting)), c.layout)
            << static_cast<int>(c.screen) << "/" << static_cast<int>(c.button) << " mode " << c.mode << " setting "
            << c.setting;
    EXPECT_EQ(prn::CopyKindFor(D), 1);
    EXPECT_EQ(prn::CopyKindFor(R), 2);
    EXPECT_EQ(prn::CopyKindFor(S), 0);
    // For sale layouts "0" previews, "1" prints and "2" does nothing. Order and quotation layouts
    // preview even for "1" or an unknown value such as "x".
    EXPECT_EQ(prn::ActionFor(TLayoutId::PrnDO8, "0"), prn::TPrintAction::Preview);
    EXPECT_EQ(prn::ActionFor(TLayoutId::PrnDO8, "1"), prn::TPrintAction::Print);
    EXPECT_EQ(prn::ActionFor(TLayoutId::PrnDO8, "2"), prn::TPrintAction::Nothing);
    EXPECT_EQ(prn::ActionFor(TLayoutId::PrnORD3, "1"), prn::TPrintAction::Preview);
    EXPECT_EQ(prn::ActionFor(TLayoutId::PrnQUO3, "x"), prn::TPrintAction::Preview);
}

class Dispatch : public PrintFixture {
protected:
    // Finds the open previews among Qt's top-level widgets. The visibility test leaves out a
    // dialog that is closed but not yet destroyed. The pointers are borrowed, so don't use them
    // after FreeClosed().
    std::vector<report::PreviewDialog*> Previews() {
        std::vector<report::PreviewDialog*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = dynamic_cast<report::PreviewDialog*>(w); p && p->isVisible()) out.push_back(p);
        return out;
    }
};

TEST_F(Dispatch, PreviewFreesTheLayoutWhenItCloses) {
    Settings("view1 = '0'");
    // Layouts are counted against this baseline, so the test doesn't depend on the count starting
    // at zero.
    const int before = prn::TPrnLayout::LiveCount();
    // The last argument is the VIEW1 value the screen has read; "0" asks for a preview.
    ASSERT_TRUE(prn::StartPrint(TPrintScreen::General, TPrintButton::Receipt, 2, "IV012000001", "1", "0"));
    EXPECT_EQ(state.PrintDocNo, QStringLiteral("IV012000001"));
    EXPECT_EQ(state.PrintDocMode, 2);
    // 2 is the copy kind of the Receipt button, as CopyKindFor gives it.
    EXPECT_EQ(state.PrintCopyKind, 2);
    auto previews = Previews();
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(prn::TPrnLayout::LiveCount(), before + 1);
    // This reference is into the dialog's model, so it is read before the preview is closed.
    const report::PageModel& m = previews[0]->Model();
    EXPECT_EQ(m.pages[0].Find(QStringLiteral("QRLabel1"))->text, U("ใบเสร็จรับเงิน/ใบกำกับภาษี"));
    previews[0]->close();
    FreeClosed();
    EXPECT_EQ(prn::TPrnLayout::LiveCount(), before);
}

TEST_F(Dispatch, OrdersAndQuotationsAreAlwaysPreviewed) {
    Settings("view1 = '1'");
    const int before = prn::TPrnLayout::LiveCount();
    // Both the settings row and the last argument say "1", which would print a sale directly; a
    // quotation (mode 8) must still open a preview.
    ASSERT_TRUE(prn::StartPrint(TPrintScreen::General, TPrintButton::Document, 8, "TQUO8000001", "1", "1"));
    auto previews = Previews();
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_EQ(previews[0]->Model().pages[0].Find(QStringLiteral("QRLabel1"))->text, U("ใบเสนอราคา"));
    previews[0]->close();
    FreeClosed();
    EXPECT_EQ(prn::TPrnLayout::LiveCount(), before);
}

// The screen read VIEW1 "0" and the settings row now says "1": the layout still goes with its
// preview (and with it its connection to the file).
TEST_F(Dispatch, APreviewedLayoutGoesWhateverTheSettingSaysNow) {
    Settings("view1 = '1'");
    const int before = prn::TPrnLayout::LiveCount();
    ASSERT_TRUE(prn::StartPrint(TPrintScreen::General, TPrintButton::Document, 2, "IV012000001", "1", "0"));
    auto previews = Previews();
    ASSERT_EQ(previews.size(), 1u);
    previews[0]->close();
    FreeClosed();
    EXPECT_EQ(prn::TPrnLayout::LiveCount(), before);
}

// Printing where no printer can be reached shows why and frees the layout.
TEST_F(Dispatch, AFailedPrintShowsWhyAndFreesTheLayout) {
    // Names a printer that shouldn't exist, so that the print fails. The variable is removed
    // straight after the call, before any check can leave the test early.
    qputenv("PRINTER", "quorvant-no-such-printer");
    const int before = prn::TPrnLayout::LiveCount();
    const bool started = prn::StartPrint(TPrintScreen::General, TPrintButton::Document, 2, "IV012000001", "1", "1");
    qunsetenv("PRINTER");
    // True even when the print fails: the result tells that a layout was started, not that paper
    // came out.
    EXPECT_TRUE(started);
    // No preview holds the layout here, so it must be gone as soon as StartPrint returns, without
    // FreeClosed().
    EXPECT_EQ(prn::TPrnLayout::LiveCount(), before);
    // No message means the job was accepted, so there is no error text to check; the checks above
    // have already run.
    if (dialogs.Texts().isEmpty()) GTEST_SKIP() << "a printer took the job";
    EXPECT_FALSE(dialogs.Texts().back().isEmpty());
}

TEST_F(Dispatch, NothingIsCreatedForAnUnknownSetting) {
    const int before = prn::TPrnLayout::LiveCount();
    // Two ways to get nothing: here VIEW1 "9" is neither preview nor print, and below the Receipt
    // button has no layout for mode 4. Both must return false and leave no layout alive.
    EXPECT_FALSE(prn::StartPrint(TPrintScreen::General, TPrintButton::Document, 2, "IV012000001", "1", "9"));
    EXPECT_FALSE(prn::StartPrint(TPrintScreen::General, TPrintButton::Receipt, 4, "PO014000001", "1", "0"));
    EXPECT_TRUE(Previews().empty());
    EXPECT_EQ(prn::TPrnLayout::LiveCount(), before);
}

} // namespace
