#pragma once
// A fresh demonstration folder with the main window, the point-of-sale screen opened from it as
// the menu opens it, and helpers to type into the screen as a cashier (and a scanner) does, to
// drive its logic, and to read stored sales through the second connection.
#include "app/pos/Cpos_sql.h"
#include "app/pos/PosLogic.h"
#include "app/printing/PrintFixture.h"
#include "platform/ui/DBGrid.h"
#include "platform/ui/PageControl.h"
#include "support/PseudoTerminal.h"

#include <QApplication>
#include <QTest>

#include <string>
#include <vector>

namespace postest {

using shelltest::U;

class PosFixture : public printtest::PrintFixture {
protected:
    using doctest::DocFixture::AddLine;

    PosFixture() {
        state.StaffNo = QStringLiteral("00002");
        state.StaffName = U("สมชาย ใจดี");
        state.UserLevel = 1;
    }
    ~PosFixture() override { serial::ResetDevicePaths(); }

    // Opens the point of sale in a mode as the menu does.
    Tpos_sql& Open(int mode) {
        if (!main) {
            Start();
            main->resize(1024, 768);
            uitest::ShowActive(*main);
        }
        main->OpenDocScreen(TDocScreen::Tpos_sql, mode);
        Tpos_sql* form = Newest<Tpos_sql>();
        if (!form) throw std::runtime_error("no point-of-sale screen");
        form->Logic().Printer = [this](const pos::TPosPrintJob& job) { printed.push_back(job); };
        QApplication::processEvents();
        return *form;
    }

    // Keys into the focused widget, as the keyboard sends them.
    static void Type(const QString& text) {
        QWidget* w = QApplication::focusWidget();
        ASSERT_NE(w, nullptr);
        QTest::keyClicks(w, text);
    }
    static void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* w = QApplication::focusWidget();
        ASSERT_NE(w, nullptr);
        QTest::keyClick(w, key, modifiers);
    }
    // A scanner: the code's characters at once, then Enter.
    static void Scan(const QString& code) {
        Type(code);
        Key(Qt::Key_Return);
    }
    static QString Focused() {
        QWidget* w = QApplication::focusWidget();
        return w ? w->objectName() : QString();
    }

    // A sale begun through the logic: the customer, Yes to the header.
    std::string BeginSale(pos::TPosLogic& l, const char* customer = "00002") {
        l.Boxes().Edit1 = QString::fromLatin1(customer);
        dialogs.Answer(ui::TDlgAnswer::Yes);
        l.CustomerEnter();
        return l.SaleDocNo();
    }
    // A line through the logic's boxes.
    bool AddLine(pos::TPosLogic& l, const char* code, const char* qty = "1", const char* percent = "0") {
        l.Boxes().Edit5 = QString::fromLatin1(qty);
        l.Boxes().Edit7 = QString::fromLatin1(percent);
        const int before = l.LineCount();
        l.Boxes().Edit4 = QString::fromLatin1(code);
        l.ProductEnter();
        return l.LineCount() == before + 1;
    }

    struct StoredSale {
        bool found = false;
        docs::THeaderRow header;
        std::vector<docs::TLineRow> lines;
    };
    StoredSale Stored(const std::string& invNo, int mode = 1) {
        StoredSale s;
        docs::TDocStore store = Store(mode);
        s.found = store.LoadHeader(invNo, s.header);
        s.lines = store.Lines(invNo);
        return s;
    }

    std::vector<pos::TPosPrintJob> printed;
};

} // namespace postest
