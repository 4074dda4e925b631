// The sold-document searches on a demonstration folder with more documents (added on the second
// connection): a search moves to the first match in table order or stays, the filter shows the
// exact matches only, the product search lists every kind of sold line; the windows' pictures.
#include "RegisterFixture.h"

#include "platform/ui/DBGrid.h"

#include <QAbstractButton>
#include <QMdiSubWindow>
#include <QRadioButton>

namespace {

using namespace regtest;
using registers::TDocSearchForm;
using registers::TDocSearchLogic;

class DocSearch : public RegisterFixture {
protected:
    DocSearch() {
        // Headers after the demonstration's three: a credit note whose customer's name has สม
        // inside it, two sales to names beginning with สม, a point-of-sale sale.
        struct Header {
            const char* no;
            const char* date;
            const char* custNo;
            const char* name;
            const char* card;
        };
        for (const Header& h : {Header{"CN010000001", "20/01/2569", "00003", "นายสมชาย สมบัติดี", ""},
                                Header{"IV012000003", "21/01/2569", "00001", "สมศรี ค้าขาย", "AB12345678cd"},
                                Header{"IV012000004", "21/01/2569", "00002", "สมหมาย ใจงาม", "3100500123456"},
                                Header{"PS011000001", "22/01/2569", "00002", "ลูกค้าเงินสด", ""}}) {
            auto q = CheckQuery(
                "insert into invoice (inv_no, inv_date, cust_no, cust_name, cust_card, total, tax, sum_total) "
                "values (:no, :date, :cust, :name, :card, 100, 7, 107)");
            q->Prepare();
            q->ParamByName("no")->SetAsString(h.no);
            q->ParamByName("date")->SetAsString(h.date);
            q->ParamByName("cust")->SetAsString(h.custNo);
            q->ParamByName("name")->SetAsString(ui::ToCp874(U(h.name)));
            q->ParamByName("card")->SetAsString(h.card);
            q->ExecSQL();
        }
        struct Line {
            const char* no;
            const char* name;
            const char* attrib;
            const char* attrib2;
            double qty;
            double stkPost;
        };
        for (const Line& l : {Line{"CN010000001", "น้ำปลาแท้", "SN-CN-01", "", -2, 8},
                              Line{"IV012000003", "โทรศัพท์มือถือ", "IMEI-359881", "สีดำ", 1, 1},
                              Line{"PS011000001", "สบู่หอม", "", "POS-77", 1, 1}}) {
            auto q = CheckQuery(
                "insert into invoice1 (inv_no, pro_name, attrib, attrib2, pro_qty, warn_date, price, stk_post) "
                "values (:no, :name, :a1, :a2, :qty, '21/01/2570', 5990, :post)");
            q->Prepare();
            q->ParamByName("no")->SetAsString(l.no);
            q->ParamByName("name")->SetAsString(ui::ToCp874(U(l.name)));
            q->ParamByName("a1")->SetAsString(ui::ToCp874(U(l.attrib)));
            q->ParamByName("a2")->SetAsString(ui::ToCp874(U(l.attrib2)));
            q->ParamByName("qty")->SetAsFloat(l.qty);
            q->ParamByName("post")->SetAsFloat(l.stkPost);
            q->ExecSQL();
        }
    }

    static QString Field(fw::TDataSet& d, const char* column) {
        return ui::ToQString(d.FieldByName(column)->AsString());
    }
    static int Rows(fw::TDataSet& d) {
        int n = 0;
        for (d.First(); !d.Eof(); d.Next()) ++n;
        d.First();
        return n;
    }
};

TEST_F(DocSearch, CustomerNameOrCardNumber) {
    TDocSearchLogic& l = Open<TDocSearchForm>("TQuery_Cust").Logic();
    EXPECT_EQ(l.ChoiceIndex(), 0);
    EXPECT_EQ(l.Label(), U("ค้นหาชื่อลูกค้า"));
    ASSERT_TRUE(l.List().Active());
    EXPECT_EQ(Rows(l.List()), 7);
    EXPECT_EQ(l.List().FieldCount(), 6);

    // A name beginning with the text, the first in table order; a name with it further on is passed.
    struct Case {
        int choice;
        const char* text;
        const char* found;  // the document found, or null: the row stays
    };
    const Case cases[] = {
        {0, "สม", "IV012000003"},
        {0, "สมห", "IV012000004"},
        {0, "ค้าขาย", nullptr},
        {0, "สมศรี ค้าขาย", "IV012000003"},
        {0, "คุณมานี", "IV012000002"},
        {1, "ab12345678CD", "IV012000003"},
        {1, "AB12345678CD", "IV012000003"},
        {1, "AB1234", nullptr},
        {1, "3100500123456", "IV012000004"},
        {1, "%", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        l.Choose(c.choice);
        l.List().First();
        l.List().Next();  // somewhere that no case finds
        const QString before = Field(l.List(), "Inv_No");
        l.SetText(U(c.text));
        EXPECT_EQ(l.Search(), c.found != nullptr);
        EXPECT_EQ(Field(l.List(), "Inv_No"), c.found ? QString::fromLatin1(c.found) : before);
    }
    // Choosing clears the box; the label follows the choice; a grid click copies the column.
    l.SetText(QStringLiteral("x"));
    l.Choose(1);
    EXPECT_EQ(l.Label(), U("ค้นหา SN"));
    EXPECT_EQ(l.Text(), QString());
    l.SetText(QStringLiteral("3100500123456"));
    l.Search();
    l.GridCopy();
    EXPECT_EQ(l.Text(), QStringLiteral("3100500123456"));
    l.Choose(0);
    l.GridCopy();
    EXPECT_EQ(l.Text(), U("สมหมาย ใจงาม"));
}

TEST_F(DocSearch, CustomerDetailFilter) {
    TDocSearchForm& w = Open<TDocSearchForm>("TQuery_Cust2");
    TDocSearchLogic& l = w.Logic();
    EXPECT_EQ(l.List().FieldCount(), 9);
    // Every column of the list, titled with its name (as the engine names it).
    const auto& columns = w.Grid()->Model()->Columns();
    ASSERT_EQ(columns.size(), 9u);
    for (size_t i = 0; i < columns.size(); ++i) {
        EXPECT_EQ(columns[i].Title.toStdString(), columns[i].FieldName);
        EXPECT_EQ(columns[i].FieldName, l.List().Fields()[static_cast<int>(i)]->FieldName());
    }
    EXPECT_EQ(l.GridSource().DataSet(), &l.List());
    struct Case {
        int choice;
        const char* text;
        int rows;
    };
    const Case cases[] = {
        {1, "01/02/2569", 0},           {1, "21/01/2569", 2},  {1, "21/1/2569", 0},
        {0, "คุณมานี มีสุข", 2},         {0, "คุณมานี", 0},     {0, "x' or '1'='1", 0},
        {0, "%", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        l.Choose(c.choice);
        l.SetText(U(c.text));
        l.Filter();
        ASSERT_TRUE(l.Filtered());
        fw::TDataSet* shown = l.GridSource().DataSet();
        ASSERT_NE(shown, &l.List());
        EXPECT_EQ(Rows(*shown), c.rows);
        // The filter shows every column of the header.
        EXPECT_GT(shown->FieldCount(), 30);
        l.NoFilter();
        EXPECT_EQ(l.GridSource().DataSet(), &l.List());
        EXPECT_EQ(Rows(l.List()), 7);
    }
    // While filtered, a grid click copies from the filter's row the grid shows, not from the list.
    l.List().First();
    l.Choose(0);
    l.SetText(U("คุณมานี มีสุข"));
    l.Filter();
    l.GridSource().DataSet()->Last();
    l.Choose(1);
    l.GridCopy();
    EXPECT_EQ(l.Text(), QStringLiteral("15/01/2569"));
    EXPECT_EQ(Field(l.List(), "Inv_No"), QStringLiteral("IV012000001")) << "the list did not move";
    l.NoFilter();
    // The date search is whole: the row moves only to an exact date.
    l.Choose(1);
    l.SetText(QStringLiteral("22/01/2569"));
    EXPECT_TRUE(l.Search());
    EXPECT_EQ(Field(l.List(), "Inv_No"), QStringLiteral("PS011000001"));
    l.GridCopy();
    EXPECT_EQ(l.Text(), QStringLiteral("22/01/2569"));
    // Through the form's buttons.
    w.SearchBox()->SetText(QStringLiteral("21/01/2569"));
    ui::Control<ui::TButton>(&w, QStringLiteral("BitBtn2")).Click();
    EXPECT_EQ(Rows(*w.Grid()->DataSource()->DataSet()), 2);
    EXPECT_GT(w.Grid()->Model()->columnCount(), 30) << "the filter shows every column";
    ui::Control<ui::TButton>(&w, QStringLiteral("BitBtn3")).Click();
    EXPECT_FALSE(l.Filtered());
    EXPECT_EQ(w.Grid()->Model()->columnCount(), 9);
}

TEST_F(DocSearch, SoldProductsOfEveryKind) {
    TDocSearchForm& w = Open<TDocSearchForm>("TQuery_Product");
    TDocSearchLogic& l = w.Logic();
    EXPECT_EQ(Rows(l.List()), 9);
    EXPECT_EQ(l.Label(), U("ค้นหาชื่อสินค้า"));
    struct Case {
        int choice;
        const char* text;
        const char* foundName;  // null: the row stays
    };
    const Case cases[] = {
        {1, "sn-cn-01", "น้ำปลาแท้"},       // a credit-note line
        {2, "pos-77", "สบู่หอม"},            // a point-of-sale line
        {0, "โทร", "โทรศัพท์มือถือ"},
        {0, "มือถือ", nullptr},
        {1, "IMEI-3598", nullptr},
        {1, "imei-359881", "โทรศัพท์มือถือ"},
        {2, "สีดำ", "โทรศัพท์มือถือ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        l.Choose(c.choice);
        l.List().First();
        const QString before = Field(l.List(), "PRO_NAME");
        l.SetText(U(c.text));
        EXPECT_EQ(l.Search(), c.foundName != nullptr);
        EXPECT_EQ(Field(l.List(), "PRO_NAME"), c.foundName ? U(c.foundName) : before);
    }
    l.Choose(1);
    l.SetText(QStringLiteral("SN-CN-01"));
    l.Search();
    EXPECT_EQ(Field(l.List(), "PRO_QTY"), QStringLiteral("-2"));
    // The grid's six columns.
    const auto& columns = w.Grid()->Model()->Columns();
    ASSERT_EQ(columns.size(), 6u);
    EXPECT_EQ(columns[0].Title, U("ชื่อสินค้า"));
    EXPECT_EQ(columns[0].Width, 240);
    EXPECT_EQ(columns[5].FieldName, "PRICE");
    EXPECT_EQ(w.Choices()->Columns(), 3);
}

TEST_F(DocSearch, TheFormsFromTheMenu) {
    Start();
    ui::SetItemEnabled(main.get(), QStringLiteral("mmreport"), true);
    const char* const items[][3] = {{"mmcust_card", "TQuery_Cust", "15"},
                                    {"mmcust_detail", "TQuery_Cust2", "1"},
                                    {"mmquery_sn", "TQuery_Product", "1"}};
    uitest::ShowActive(*main);
    for (const auto& item : items) {
        SCOPED_TRACE(item[1]);
        Pick(item[0]);
        auto* w = Newest<TDocSearchForm>();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->objectName(), QString::fromLatin1(item[1]));
        ASSERT_NE(w->SubWindow(), nullptr);
        EXPECT_EQ(w->SubWindow()->pos().x(), QString::fromLatin1(item[2]).toInt());
        // The first choice is selected and the box has the focus; Enter in the box searches.
        EXPECT_EQ(w->Choices()->ItemIndex(), 0);
        EXPECT_EQ(QApplication::focusWidget(), w->SearchBox());
        uitest::Type(w->SearchBox(), U("สม"));
        QTest::keyClick(w->SearchBox(), Qt::Key_Return);
        if (w->objectName() != QLatin1String("TQuery_Product")) {
            EXPECT_EQ(Field(w->Logic().List(), "Cust_Name"), U("สมศรี ค้าขาย"));
        }
        // A click on the second choice: its label, the box emptied.
        w->Choices()->Button(1)->click();
        EXPECT_EQ(w->Logic().ChoiceIndex(), 1);
        EXPECT_EQ(w->SearchBox()->Text(), QString());
        SavePicture(QString::fromLatin1(item[1]));
        // Buttons whole; inside the frame at 1024 x 768.
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
            if (!b->isVisibleTo(w) || b->inherits("QRadioButton")) continue;
            EXPECT_GE(b->width(), b->minimumSizeHint().width()) << b->text().toStdString() << " cut";
        }
        EXPECT_TRUE(QRect(QPoint(0, 0), main->MdiArea()->viewport()->size()).contains(w->SubWindow()->geometry()))
            << w->SubWindow()->geometry().width() << "x" << w->SubWindow()->geometry().height();
        // "เลิก" closes the window and its connection.
        TKVXDatabase* db = &w->Logic().Database();
        ui::Control<ui::TButton>(w, QStringLiteral("BitBtn1")).Click();
        EXPECT_FALSE(db->Connected());
        FreeClosed();
        EXPECT_EQ(Newest<TDocSearchForm>(), nullptr);
    }
}

} // namespace
