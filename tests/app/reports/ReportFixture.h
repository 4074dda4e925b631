#pragma once
// A fresh demonstration folder for the report windows (the program state names it), with
// documents of known totals in March 2569 stored behind the windows' backs, a sink that catches
// the layouts the windows show instead of opening a preview, and helpers that keep a picture of a
// window or of a report's first page under build/png/reports.
//
// The demonstration folder's own documents are dated January 2569, so a March range sees only
// the documents below. The March set (numbers: 4-character head "TX01", the mode digit, six
// digits):
//   invoice  TX012000101  01/03/2569  sale, VAT      1,000.00 + 70.00     1 line: product A x4
//   invoice  TX012000102  15/03/2569  sale, VAT      1,500.25 + 105.0175  product A x1, a free-text
//                                                    line whose name holds a quote, a comma and a
//                                                    line break
//   invoice  TX012000103  31/03/2569  sale, VAT      0.00004 + 0.00004    no lines
//   invoice  TX012000104  20/03/2569  credit note    -200.00 + -14.00     1 credit line of A
//   invoice  TX011000101  10/03/2569  sale, flat     500.00 + 0           product A x2
//   invoice  TX019000101  11/03/2569  consignment    300.00               product A x3
//   invoice  TX012000105  01/04/2569  sale, VAT      999.00 + 69.93       product A x1 (April)
//   order0   TX014000101  05/03/2569  purchase, VAT  3,000.00 + 210.00    product A x20
//   order0   TX014000102  28/03/2569  purchase, VAT  120.50 + 8.44        product B x5
//   order0   TX013000101  12/03/2569  purchase, flat 200.00               product C x10
// Product A is 8850001000019, B 8850001000026, C 8850001000033 (demonstration products).
#include "app/documents/DocFixture.h"
#include "app/reports/ReportRunner.h"
#include "platform/report/Render.h"
#include "ReportPages.h"

#include <QDir>
#include <QMdiSubWindow>
#include <QWidget>

#include <optional>
#include <string>

namespace reporttest {

using shelltest::U;

inline constexpr const char* kProductA = "8850001000019";
inline constexpr const char* kProductB = "8850001000026";
inline constexpr const char* kProductC = "8850001000033";
// The free-text line's name: a quote, a comma and a line break.
inline constexpr const char* kTrickyName = "ค่าส่ง \"ด่วน\", พิเศษ\r\nรอบเช้า";

class ReportFixture : public doctest::DocFixture {
protected:
    ReportFixture() {
        state.SetDataFolder(DataFolder());
        state.DbMaxConnections = 20;
        state.DbMultiUser = true;
    }

    // A header of the mode's table: number, date, party, stored value and tax.
    void AddDoc(int mode, const std::string& invNo, const std::string& date, const char* custNameUtf8, double total,
                double tax, const std::string& custNo = "00001") {
        docs::THeaderRow h;
        h.INV_NO = invNo;
        h.INV_TYPE = std::to_string(mode);
        h.INV_DATE = date;
        h.CUST_NO = custNo;
        h.CUST_NAME = os::Utf8ToCp874(custNameUtf8);
        h.TAX_RATE = tax != 0 ? 7 : 0;
        h.TOTAL = total;
        h.TAX = tax;
        h.SUM_TOTAL = total + tax;
        Store(mode).InsertHeader(h);
    }

    // A line of the mode's line table with its stored amounts.
    void AddItem(int mode, const std::string& invNo, const std::string& proNo, const char* nameUtf8, double qty,
                 double unitPrice, double discount, double price, double tax, double stkPost) {
        docs::TLineRow l;
        l.INV_NO = invNo;
        l.PRO_NO = proNo;
        l.PRO_NAME = os::Utf8ToCp874(nameUtf8);
        l.PRO_UNIT = os::Utf8ToCp874("ชิ้น");
        l.PRO_QTY = qty;
        l.UNIT_PRICE = unitPrice;
        l.DISCOUNT = discount;
        l.PRICE = price;
        l.TAX_RATE = tax != 0 ? 7 : 0;
        l.TAX = tax;
        l.TOTAL = price + tax;
        l.STK_POST = stkPost;
        TKVXQuery q;
        q.SetDatabaseName("checker");
        q.SetSQLText(docs::sql::LineInsert(docs::DocKind(mode)));
        docs::BindRow(q.Params(), l);
        q.ExecSQL();
    }

    // The March set described above.
    void StoreMarch() {
        const char* siam = "บริษัท สยามค้าส่ง จำกัด";
        const char* manee = "คุณมานี มีสุข";
        AddDoc(2, "TX012000101", "01/03/2569", siam, 1000, 70);
        AddItem(2, "TX012000101", kProductA, "ข้าวหอมมะลิ 5 กก.", 4, 250, 0, 1000, 70, 1);
        AddDoc(2, "TX012000102", "15/03/2569", manee, 1500.25, 105.0175, "00002");
        AddItem(2, "TX012000102", kProductA, "ข้าวหอมมะลิ 5 กก.", 1, 1200, 0, 1200, 84, 1);
        AddItem(2, "TX012000102", "", kTrickyName, 1, 300.25, 0, 300.25, 21.0175, 0);
        AddDoc(2, "TX012000103", "31/03/2569", siam, 0.00004, 0.00004);
        AddDoc(0, "TX012000104", "20/03/2569", siam, -200, -14);
        AddItem(0, "TX012000104", kProductA, "ข้าวหอมมะลิ 5 กก.", -1, 200, 0, -200, -14, 8);
        AddDoc(1, "TX011000101", "10/03/2569", manee, 500, 0, "00002");
        AddItem(1, "TX011000101", kProductA, "ข้าวหอมมะลิ 5 กก.", 2, 250, 0, 500, 0, 1);
        AddDoc(9, "TX019000101", "11/03/2569", siam, 300, 0);
        AddItem(9, "TX019000101", kProductA, "ข้าวหอมมะลิ 5 กก.", 3, 100, 0, 300, 0, 9);
        AddDoc(2, "TX012000105", "01/04/2569", siam, 999, 69.93);
        AddItem(2, "TX012000105", kProductA, "ข้าวหอมมะลิ 5 กก.", 1, 999, 0, 999, 69.93, 1);
        const char* thaiFood = "บริษัท ไทยอาหารภัณฑ์ จำกัด";
        AddDoc(4, "TX014000101", "05/03/2569", thaiFood, 3000, 210);
        AddItem(4, "TX014000101", kProductA, "ข้าวหอมมะลิ 5 กก.", 20, 150, 0, 3000, 210, 2);
        AddDoc(4, "TX014000102", "28/03/2569", "ห้างหุ้นส่วนจำกัด น้ำใสดี", 120.5, 8.44, "00002");
        AddItem(4, "TX014000102", kProductB, "น้ำปลาแท้ 700 มล.", 5, 24.1, 0, 120.5, 8.44, 2);
        AddDoc(3, "TX013000101", "12/03/2569", thaiFood, 200, 0);
        AddItem(3, "TX013000101", kProductC, "น้ำตาลทราย 1 กก.", 10, 20, 0, 200, 0, 2);
    }

    // ---- pictures ---------------------------------------------------------------------------
    static void SaveWindowPng(QWidget* window, const char* name) {
        ASSERT_TRUE(window->grab().save(PngPath(name)));
    }
    // A child window with its frame (the form alone when it has none).
    static void SaveFormPng(ui::TForm* form, const char* name) {
        QWidget* w = form->SubWindow() ? static_cast<QWidget*>(form->SubWindow()) : form;
        SaveWindowPng(w, name);
    }

    // ---- layouts shown ------------------------------------------------------------------------
    // The pages of the last layout a window showed (no preview opens while the fixture lives).
    std::optional<report::PageModel> shown;
    int shownCount = 0;
    reports::TReportSinkScope sink{[this](report::Report& r) {
        shown = r.Pages();
        ++shownCount;
    }};
};

} // namespace reporttest
