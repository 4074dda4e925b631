// The customer, supplier and staff registers on a fresh demonstration folder: one table of cases
// run over the three (empty code, credit terms, duplicate code, defaults, cancel, searches, Thai
// names), each register's own rules, two windows at once, bad input, and the record view's Enter
// chain. Stored rows are read back on a second connection.
#include "RegisterFixture.h"

#include "platform/ui/ComboBox.h"
#include "platform/ui/DBCtrls.h"
#include "platform/ui/DBGrid.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QMdiSubWindow>
#include <QGuiApplication>

namespace {

using namespace regtest;
using registers::TRegButton;
using registers::TRegisterForm;
using registers::TRegisterLogic;
using registers::TRegisterMode;

struct Register {
    const char* className;
    const char* table;
    const char* key;   // key column
    const char* name;  // name column
    bool credit;       // has the credit list
};

const Register kRegisters[] = {
    {"TRef_Cust_Sql", "customer", "CUST_NO", "CUST_NAME", true},
    {"TRef_Supply_Sql", "supply", "CUST_NO", "CUST_NAME", true},
    {"TRef_Sale_Sql", "sale", "SALE_NO", "SALE_NAME", false},
};

class Registers : public RegisterFixture {
protected:
    TRegisterForm& OpenRegister(const Register& r) { return Open<TRegisterForm>(r.className); }
    // Adds a row through the window: code and name typed, the rest as Add left it.
    void AddRow(TRegisterLogic& l, const QString& code, const QString& name) {
        l.Add();
        l.SetBox("DBEdit1", code);
        l.LeaveCodeBox();
        l.SetBox("DBEdit2", name);
        l.Save();
    }
    QString Messages() { return dialogs.Texts().join(QStringLiteral(" | ")); }
};

TEST_F(Registers, CasesOverTheThreeRegisters) {
    for (const Register& r : kRegisters) {
        SCOPED_TRACE(r.className);
        TRegisterForm& w = OpenRegister(r);
        TRegisterLogic& l = w.Logic();
        const int64_t before = Count(r.table);
        ASSERT_EQ(l.Mode(), TRegisterMode::Normal);
        EXPECT_TRUE(l.Enabled(TRegButton::Add));
        EXPECT_FALSE(l.Enabled(TRegButton::Save));

        // Empty code: the message, nothing written, still adding.
        dialogs.Clear();
        l.Add();
        EXPECT_EQ(l.Focused(), "DBEdit1");
        EXPECT_TRUE(l.Enabled(TRegButton::Save));
        EXPECT_FALSE(l.Enabled(TRegButton::Navigator));
        l.SetBox("DBEdit2", U("ไม่มีรหัส"));
        l.Save();
        EXPECT_EQ(dialogs.Texts(), QStringList{U("ไม่มีข้อมูลรหัสลูกค้า ... ")});
        EXPECT_EQ(l.Mode(), TRegisterMode::Add);
        EXPECT_EQ(Count(r.table), before);

        // A code that is taken, on leaving the code box: the message, focus back, Save off; a free
        // code turns Save on again.
        dialogs.Clear();
        l.SetBox("DBEdit1", QStringLiteral("00002"));
        l.LeaveCodeBox();
        EXPECT_EQ(dialogs.Texts(), QStringList{U("รหัสข้อมูลซ้ำ ...")});
        EXPECT_EQ(l.Focused(), "DBEdit1");
        EXPECT_FALSE(l.Enabled(TRegButton::Save));
        EXPECT_FALSE(w.Button(TRegButton::Save)->isEnabled());
        dialogs.Clear();
        l.SetBox("DBEdit1", QStringLiteral("T0001"));
        l.LeaveCodeBox();
        EXPECT_TRUE(dialogs.Records().empty()) << Messages().toStdString();
        EXPECT_TRUE(l.Enabled(TRegButton::Save));

        // Cancel: the message, back to normal on the last row, nothing written.
        l.Cancel();
        EXPECT_EQ(dialogs.Texts(), QStringList{U("ข้อมูล ถูกยกเลิก... ")});
        EXPECT_EQ(l.Mode(), TRegisterMode::Normal);
        EXPECT_EQ(Count(r.table), before);
        l.Table1().Last();
        const QString lastCode = ui::ToQString(l.Table1().FieldByName(r.key)->AsString());
        EXPECT_EQ(l.Box("DBEdit1"), lastCode);
        EXPECT_TRUE(l.BoxReadOnly("DBEdit1"));

        // Defaults: a Thai name with tone marks stored as typed, the numbers Add put in, the
        // columns the register does not write left without a value.
        dialogs.Clear();
        const QString thai = U("ร้านน้ำใส่ใจ ผู้ค้าส่ง");
        AddRow(l, QStringLiteral("ab001"), thai);
        EXPECT_TRUE(dialogs.Records().empty()) << Messages().toStdString();
        EXPECT_EQ(l.Mode(), TRegisterMode::Normal);
        EXPECT_EQ(Count(r.table), before + 1);
        EXPECT_EQ(Stored(r.table, r.key, QStringLiteral("ab001"), r.name), thai);
        EXPECT_EQ(l.Box("DBEdit1"), QStringLiteral("ab001")) << "the saved row is current";
        if (r.credit) {
            EXPECT_EQ(Stored(r.table, r.key, QStringLiteral("ab001"), "CUST_DISC"), QStringLiteral("0"));
            EXPECT_EQ(Stored(r.table, r.key, QStringLiteral("ab001"), "CUST_CRE"), U("สด"));
            for (const char* untouched : {"CUST_FLAG", "CUST_HEAD", "CUST_BIRTH", "CUST_ATTN", "CUST_ADD3", "CUST_ADD5"})
                EXPECT_TRUE(IsNull(r.table, r.key, QStringLiteral("ab001"), untouched)) << untouched;
        } else {
            EXPECT_EQ(Stored(r.table, r.key, QStringLiteral("ab001"), "SALARY"), QStringLiteral("0"));
            EXPECT_EQ(Stored(r.table, r.key, QStringLiteral("ab001"), "SALE_COM"), QStringLiteral("0"));
            EXPECT_TRUE(IsNull(r.table, r.key, QStringLiteral("ab001"), "SALE_ADD3"));
        }

        // Search by code: whole and without regard to case.
        l.First();
        l.OpenSearch();
        EXPECT_TRUE(l.SearchShown());
        EXPECT_EQ(l.SearchIndex(), 1);
        EXPECT_EQ(l.SearchLabel(), U("ชื่อที่ต้องการค้นหา"));
        EXPECT_FALSE(l.Enabled(TRegButton::Search) && l.Mode() != TRegisterMode::Normal);
        l.ChooseSearch(0);
        EXPECT_EQ(l.SearchLabel(), U("รหัสที่ต้องการค้นหา"));
        l.SetSearchText(QStringLiteral("AB001"));
        l.SearchOk();
        EXPECT_FALSE(l.SearchShown());
        EXPECT_EQ(l.Box("DBEdit1"), QStringLiteral("ab001"));
        l.First();
        l.OpenSearch();
        l.ChooseSearch(0);
        l.SetSearchText(QStringLiteral("AB00"));
        l.SearchOk();
        EXPECT_NE(l.Box("DBEdit1"), QStringLiteral("ab001")) << "a code is matched whole";

        // Search by name: a prefix, tone marks and letter case counting.
        struct NameCase {
            QString text;
            bool finds;
        };
        for (const NameCase& c : {NameCase{U("ร้านน้ำใส่"), true}, NameCase{U("ร้านนำใส"), false},
                                  NameCase{U("น้ำใส่ใจ"), false}, NameCase{thai, true}}) {
            l.First();
            l.OpenSearch();
            l.SetSearchText(c.text);
            l.SearchOk();
            EXPECT_EQ(l.Box("DBEdit1") == QStringLiteral("ab001"), c.finds) << c.text.toStdString();
        }
        // Latin letters: the prefix's case counts.
        AddRow(l, QStringLiteral("ab002"), QStringLiteral("Alpha Trading"));
        for (const NameCase& c : {NameCase{QStringLiteral("Alp"), true}, NameCase{QStringLiteral("alp"), false},
                                  NameCase{QStringLiteral("ALPHA"), false}}) {
            l.First();
            l.OpenSearch();
            l.SetSearchText(c.text);
            l.SearchOk();
            EXPECT_EQ(l.Box("DBEdit1") == QStringLiteral("ab002"), c.finds) << c.text.toStdString();
        }
        // A grid click copies the current row's code or name.
        l.OpenSearch();
        l.ChooseSearch(0);
        l.GridClick();
        EXPECT_EQ(l.SearchText(), l.Box("DBEdit1"));
        l.SearchOk();
        EXPECT_TRUE(l.Enabled(TRegButton::Envelope));
        EXPECT_FALSE(l.Enabled(TRegButton::Save));
        w.Close();
        FreeClosed();
    }
}

TEST_F(Registers, CreditTermIsOneOfTheSixteen) {
    for (const Register& r : kRegisters) {
        if (!r.credit) continue;
        SCOPED_TRACE(r.className);
        TRegisterLogic& l = OpenRegister(r).Logic();
        l.First();
        const QString code = l.Box("DBEdit1");
        for (const char* bad : {"10 ว.", "30ว.", "30 ว", "", "สด ", "1 เดือน"}) {
            dialogs.Clear();
            l.Edit();
            l.SetBox("DBComboBox1", U(bad));
            l.SetBox("DBEdit3", U("ไม่ควรบันทึก"));
            l.Save();
            EXPECT_EQ(dialogs.Texts(), QStringList{U("ข้อมูลเครดิตไม่ถูกต้อง")}) << bad;
            EXPECT_EQ(l.Focused(), "DBComboBox1");
            EXPECT_EQ(l.Mode(), TRegisterMode::Edit);
            EXPECT_NE(Stored(r.table, "CUST_NO", code, "CUST_ADD1"), U("ไม่ควรบันทึก"));
            l.Cancel();
            l.First();
        }
        for (const QString& term : registers::CreditTerms()) {
            dialogs.Clear();
            l.Edit();
            l.SetBox("DBComboBox1", term);
            l.Save();
            EXPECT_TRUE(dialogs.Records().empty()) << term.toStdString() << ": " << Messages().toStdString();
            EXPECT_EQ(Stored(r.table, "CUST_NO", code, "CUST_CRE"), term);
        }
    }
}

// An edit keeps the discount and the columns the register does not write; the supplier register
// never writes the taxpayer number.
TEST_F(Registers, EditKeepsWhatTheRegisterDoesNotWrite) {
    Exec("update customer set cust_disc = 7.5, cust_attn = 'Khun A', cust_head = 'HEAD' where cust_no = '00001'");
    Exec("update supply set cust_card = '1234567890123' where cust_no = '00001'");
    for (const Register& r : {kRegisters[0], kRegisters[1]}) {
        SCOPED_TRACE(r.className);
        TRegisterLogic& l = OpenRegister(r).Logic();
        l.First();
        l.Edit();
        EXPECT_EQ(l.SaveKey(), QStringLiteral("00001"));
        l.SetBox("DBEdit9", QStringLiteral("02-111-2222"));
        if (r.table == std::string("customer")) l.SetBox("Edit1", QStringLiteral("9999999999999"));
        l.Save();
        EXPECT_EQ(Stored(r.table, "CUST_NO", QStringLiteral("00001"), "CUST_TEL"), QStringLiteral("02-111-2222"));
    }
    EXPECT_EQ(Stored("customer", "CUST_NO", QStringLiteral("00001"), "CUST_DISC"), QStringLiteral("7.5"));
    EXPECT_EQ(Stored("customer", "CUST_NO", QStringLiteral("00001"), "CUST_ATTN"), QStringLiteral("Khun A"));
    EXPECT_EQ(Stored("customer", "CUST_NO", QStringLiteral("00001"), "CUST_CARD"), QStringLiteral("9999999999999"));
    EXPECT_EQ(Stored("supply", "CUST_NO", QStringLiteral("00001"), "CUST_CARD"), QStringLiteral("1234567890123"));
}

// An edit that changes the code to one that is taken is refused by the table's unique key: the
// save fails with its message, the window stays in "edit", and both rows are as they were.
TEST_F(Registers, EditToATakenCodeIsRefused) {
    TRegisterLogic& l = Open<TRegisterForm>("TRef_Cust_Sql").Logic();
    l.First();
    l.Edit();
    l.SetBox("DBEdit1", QStringLiteral("00002"));
    l.SetBox("DBEdit2", U("ชื่อใหม่"));
    l.Save();
    EXPECT_EQ(dialogs.Texts(), QStringList{U("ขณะนี้ ไม่สามารถบันทึกข้อมูลได้ ")});
    EXPECT_EQ(l.Mode(), TRegisterMode::Edit);
    EXPECT_TRUE(l.Enabled(TRegButton::Save));
    EXPECT_EQ(Count("customer"), 3);
    EXPECT_EQ(Stored("customer", "CUST_NO", QStringLiteral("00001"), "CUST_NAME"), U("บริษัท สยามค้าส่ง จำกัด"));
    EXPECT_EQ(Stored("customer", "CUST_NO", QStringLiteral("00002"), "CUST_NAME"), U("คุณมานี มีสุข"));
    // A free code renames the row; the list then stays where its refresh left it.
    dialogs.Clear();
    l.SetBox("DBEdit1", QStringLiteral("00009"));
    l.Save();
    EXPECT_TRUE(dialogs.Records().empty()) << Messages().toStdString();
    EXPECT_FALSE(Stored("customer", "CUST_NO", QStringLiteral("00001"), "CUST_NAME").has_value());
    EXPECT_EQ(Stored("customer", "CUST_NO", QStringLiteral("00009"), "CUST_NAME"), U("ชื่อใหม่"));
}

TEST_F(Registers, StaffNumbersMustBeNumbers) {
    TRegisterLogic& l = Open<TRegisterForm>("TRef_Sale_Sql").Logic();
    const int64_t before = Count("sale");
    struct Case {
        const char* salary;
        const char* commission;
        bool saves;
    };
    const Case cases[] = {{"", "0", false}, {"0", "", false}, {"abc", "1", false}, {"12,000", "1", false},
                          {"1e3x", "2", false}, {"15000.50", "2.5", true}};
    int n = 0;
    for (const Case& c : cases) {
        dialogs.Clear();
        const QString code = QStringLiteral("S%1").arg(++n);
        l.Add();
        EXPECT_EQ(l.Box("DBEdit8"), QStringLiteral("0"));
        EXPECT_EQ(l.Box("DBEdit7"), QStringLiteral("0"));
        l.SetBox("DBEdit1", code);
        l.SetBox("DBEdit8", QString::fromLatin1(c.salary));
        l.SetBox("DBEdit7", QString::fromLatin1(c.commission));
        l.Save();
        if (c.saves) {
            EXPECT_TRUE(dialogs.Records().empty()) << Messages().toStdString();
            EXPECT_EQ(Stored("sale", "SALE_NO", code, "SALARY"), QStringLiteral("15000.5"));
            EXPECT_EQ(Stored("sale", "SALE_NO", code, "SALE_COM"), QStringLiteral("2.5"));
            EXPECT_EQ(l.Box("DBEdit8"), QStringLiteral("15000.5")) << "shown as stored";
        } else {
            EXPECT_EQ(dialogs.Texts(), QStringList{U("ขณะนี้ ไม่สามารถบันทึกข้อมูลได้ ")}) << c.salary << "/" << c.commission;
            EXPECT_EQ(l.Mode(), TRegisterMode::Add);
            EXPECT_TRUE(l.Enabled(TRegButton::Save));
            EXPECT_FALSE(Stored("sale", "SALE_NO", code, "SALE_NO").has_value());
            l.Cancel();
        }
    }
    EXPECT_EQ(Count("sale"), before + 1);
}

TEST_F(Registers, DeleteAsksFirst) {
    TRegisterLogic& l = Open<TRegisterForm>("TRef_Supply_Sql").Logic();
    l.First();
    dialogs.Answer(ui::TDlgAnswer::No);
    l.Delete();
    ASSERT_EQ(dialogs.OfKind(ui::TDlgKind::Confirmation).size(), 1u);
    EXPECT_EQ(dialogs.Records()[0].text, U("ต้องการลบข้อมูลนี้ ?"));
    EXPECT_EQ(Count("supply"), 2);
    dialogs.Answer(ui::TDlgAnswer::Yes);
    l.Delete();
    EXPECT_EQ(Count("supply"), 1);
    EXPECT_FALSE(Stored("supply", "CUST_NO", QStringLiteral("00001"), "CUST_NO").has_value());
    EXPECT_EQ(l.Box("DBEdit1"), QStringLiteral("00002")) << "the last row is shown";
    dialogs.Answer(ui::TDlgAnswer::Yes);
    l.Delete();
    EXPECT_EQ(Count("supply"), 0);
    // On the empty list: a confirmed delete removes nothing and shows nothing more.
    dialogs.Clear();
    dialogs.Answer(ui::TDlgAnswer::Yes);
    l.Delete();
    EXPECT_EQ(dialogs.Records().size(), 1u);
    EXPECT_EQ(l.Box("DBEdit1"), QString());
    // Edit and Save on the empty list change nothing and return to normal.
    l.Edit();
    l.SetBox("DBEdit1", QStringLiteral("X1"));
    l.SetBox("DBComboBox1", U("สด"));
    l.Save();
    EXPECT_EQ(dialogs.Records().size(), 1u) << Messages().toStdString();
    EXPECT_EQ(l.Mode(), TRegisterMode::Normal);
    EXPECT_EQ(Count("supply"), 0);
}

// Two windows of one register: each keeps its own mode and key and saves with them; each has its
// own connection.
TEST_F(Registers, TwoWindowsKeepTheirOwnModes) {
    TRegisterForm& a = Open<TRegisterForm>("TRef_Cust_Sql");
    TRegisterForm& b = Open<TRegisterForm>("TRef_Cust_Sql");
    ASSERT_NE(&a, &b);
    EXPECT_NE(a.Logic().Database().DatabaseName(), b.Logic().Database().DatabaseName());
    a.Logic().Add();
    a.Logic().SetBox("DBEdit1", QStringLiteral("00010"));
    a.Logic().SetBox("DBEdit2", U("ลูกค้าใหม่"));
    b.Logic().Last();
    b.Logic().Edit();
    b.Logic().SetBox("DBEdit2", U("ร้านชัยพัฒนา สาขา 2"));
    EXPECT_EQ(a.Logic().Mode(), TRegisterMode::Add);
    EXPECT_EQ(b.Logic().Mode(), TRegisterMode::Edit);
    EXPECT_EQ(b.Logic().SaveKey(), QStringLiteral("00003"));
    a.Logic().Save();
    EXPECT_EQ(a.Logic().Mode(), TRegisterMode::Normal);
    EXPECT_EQ(b.Logic().Mode(), TRegisterMode::Edit);
    EXPECT_TRUE(b.Logic().Enabled(TRegButton::Save));
    b.Logic().Save();
    EXPECT_TRUE(dialogs.Records().empty()) << Messages().toStdString();
    EXPECT_EQ(Stored("customer", "CUST_NO", QStringLiteral("00010"), "CUST_NAME"), U("ลูกค้าใหม่"));
    EXPECT_EQ(Stored("customer", "CUST_NO", QStringLiteral("00003"), "CUST_NAME"), U("ร้านชัยพัฒนา สาขา 2"));
    // Closing one leaves the other working on its own connection.
    a.Close();
    FreeClosed();
    b.Logic().Refresh();
    b.Logic().First();
    EXPECT_EQ(b.Logic().Box("DBEdit1"), QStringLiteral("00001"));
}

// Quotes, percent signs and underscores are characters of the value, in every text box, in the
// statements and in the searches.
TEST_F(Registers, QuotesAndPercentSignsAreCharacters) {
    TRegisterLogic& l = Open<TRegisterForm>("TRef_Cust_Sql").Logic();
    const QString odd = QStringLiteral("O'Neil 50% _x' or '1'='1");
    l.Add();
    l.SetBox("DBEdit1", QStringLiteral("q'%_1"));
    for (const char* box : {"DBEdit2", "DBEdit3", "DBEdit4", "DBEdit6", "DBEdit9", "DBEdit5", "Edit1", "DBEdit11", "DBEdit7"})
        l.SetBox(box, odd);
    l.Save();
    ASSERT_TRUE(dialogs.Records().empty()) << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(Count("customer"), 4);
    const QString code = QStringLiteral("q'%_1");
    EXPECT_EQ(Stored("customer", "CUST_NO", code, "CUST_NAME"), odd);
    EXPECT_EQ(Stored("customer", "CUST_NO", code, "CUST_ADD1"), odd);
    EXPECT_EQ(Stored("customer", "CUST_NO", code, "CUST_FAX"), odd);
    EXPECT_EQ(Stored("customer", "CUST_NO", code, "CUST_CARD"), odd.left(13)) << "cut to the box";
    EXPECT_EQ(Stored("customer", "CUST_NO", code, "CUST_ZIP"), odd.left(5));
    EXPECT_EQ(Stored("customer", "CUST_NO", code, "CUST_GROUP"), QStringLiteral("O"));
    // Only the row with that code was written; the others are as they were.
    EXPECT_EQ(Stored("customer", "CUST_NO", QStringLiteral("00001"), "CUST_NAME"), U("บริษัท สยามค้าส่ง จำกัด"));
    // The duplicate check takes the code as a value too.
    dialogs.Clear();
    l.Add();
    l.SetBox("DBEdit1", QStringLiteral("%"));
    l.LeaveCodeBox();
    EXPECT_TRUE(dialogs.Records().empty()) << "no code is '%'";
    l.SetBox("DBEdit1", code);
    l.LeaveCodeBox();
    EXPECT_EQ(dialogs.Texts(), QStringList{U("รหัสข้อมูลซ้ำ ...")});
    l.Cancel();
    // Searches: "%" and "_" match themselves only.
    for (const char* text : {"%", "_", "O'Neil 5"}) {
        l.First();
        l.OpenSearch();
        l.SetSearchText(QString::fromLatin1(text));
        l.SearchOk();
        EXPECT_EQ(l.Box("DBEdit1") == code, text[0] == 'O') << text;
    }
    // The edit keyed by the quoted code updates that row only.
    l.Edit();
    l.SetBox("DBEdit9", QStringLiteral("'%"));
    l.Save();
    EXPECT_EQ(Stored("customer", "CUST_NO", code, "CUST_TEL"), QStringLiteral("'%"));
    EXPECT_NE(Stored("customer", "CUST_NO", QStringLiteral("00001"), "CUST_TEL"), QStringLiteral("'%"));
}

// Characters without a byte in code page 874 are refused when typed and fail a save that is
// handed them; long texts are cut to the box; nothing is half-saved.
TEST_F(Registers, BadInputIsRefusedOrCut) {
    TRegisterForm& w = Open<TRegisterForm>("TRef_Cust_Sql");
    TRegisterLogic& l = w.Logic();
    uitest::ShowActive(*main);
    w.Button(TRegButton::Add)->Click();
    auto& name = ui::Control<ui::TEdit>(&w, QStringLiteral("DBEdit2"));
    auto& code = ui::Control<ui::TEdit>(&w, QStringLiteral("DBEdit1"));
    EXPECT_FALSE(name.isReadOnly());
    // Typing: Thai goes in, a character outside the code page does not.
    uitest::Type(&code, QStringLiteral("k1"));
    uitest::Type(&name, U("ก้อง") + QString::fromUtf8("中😀"));
    EXPECT_EQ(name.Text(), U("ก้อง"));
    EXPECT_EQ(l.Box("DBEdit2"), U("ก้อง"));
    // A 500-character paste is cut to the 80 characters of the box.
    const QString paste = QString(500, QLatin1Char('x'));
    QGuiApplication::clipboard()->setText(paste);
    name.selectAll();
    QTest::keySequence(&name, QKeySequence::Paste);
    EXPECT_EQ(name.Text().size(), 80);
    EXPECT_EQ(l.Box("DBEdit2").size(), 80);
    w.Button(TRegButton::Save)->Click();
    EXPECT_TRUE(dialogs.Records().empty()) << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(Stored("customer", "CUST_NO", QStringLiteral("k1"), "CUST_NAME"), QString(80, QLatin1Char('x')));

    // Handed to the logic directly, text outside the code page fails the save as a whole.
    l.Add();
    l.SetBox("DBEdit1", QStringLiteral("k2"));
    l.SetBox("DBEdit2", U("ดี"));
    l.SetBox("DBEdit3", QString::fromUtf8("中文"));
    l.SetBox("DBEdit2", QString(500, QChar(0x0E01)));
    EXPECT_EQ(l.Box("DBEdit2").size(), 80);
    l.Save();
    EXPECT_EQ(dialogs.Texts(), QStringList{U("ขณะนี้ ไม่สามารถบันทึกข้อมูลได้ ")});
    EXPECT_EQ(l.Mode(), TRegisterMode::Add);
    EXPECT_FALSE(Stored("customer", "CUST_NO", QStringLiteral("k2"), "CUST_NO").has_value());
    // Corrected, the same input saves.
    dialogs.Clear();
    l.SetBox("DBEdit3", U("ถนนสุขุมวิท"));
    l.Save();
    EXPECT_TRUE(dialogs.Records().empty());
    EXPECT_EQ(Stored("customer", "CUST_NO", QStringLiteral("k2"), "CUST_ADD1"), U("ถนนสุขุมวิท"));
}

// Enter walks the register's chain in the form; the credit list's Enter moves on too.
TEST_F(Registers, EnterFollowsTheFocusChain) {
    struct Chain {
        const char* className;
        std::vector<const char*> boxes;
    };
    const Chain chains[] = {
        {"TRef_Cust_Sql",
         {"DBEdit1", "DBEdit2", "DBEdit3", "DBEdit4", "DBEdit6", "DBEdit11", "DBEdit9", "DBEdit5", "Edit1",
          "DBComboBox1", "DBEdit7", "DBEdit1"}},
        {"TRef_Supply_Sql",
         {"DBEdit1", "DBEdit2", "DBEdit3", "DBEdit4", "DBEdit6", "DBEdit11", "DBEdit9", "DBEdit5", "DBComboBox1",
          "DBEdit7", "DBEdit1"}},
        {"TRef_Sale_Sql",
         {"DBEdit1", "DBEdit2", "DBEdit3", "DBEdit4", "DBEdit6", "DBEdit11", "DBEdit9", "DBEdit8", "DBEdit7",
          "DBEdit1"}},
    };
    for (const Chain& c : chains) {
        SCOPED_TRACE(c.className);
        TRegisterForm& w = Open<TRegisterForm>(c.className);
        uitest::ShowActive(*main);
        w.Button(TRegButton::Add)->Click();
        ASSERT_EQ(QApplication::focusWidget(), w.BoxWidget("DBEdit1"));
        // A free code, so that leaving the box keeps the focus moving.
        uitest::Type(w.BoxWidget("DBEdit1"), QStringLiteral("E1"));
        for (size_t i = 0; i + 1 < c.boxes.size(); ++i) {
            QWidget* from = w.BoxWidget(c.boxes[i]);
            ASSERT_EQ(QApplication::focusWidget(), from) << c.boxes[i];
            QTest::keyClick(from, Qt::Key_Return);
            EXPECT_EQ(QApplication::focusWidget(), w.BoxWidget(c.boxes[i + 1])) << "after " << c.boxes[i];
        }
        EXPECT_TRUE(ui::Control<QWidget>(&w, QStringLiteral("DBEdit8")).isVisible() ==
                    (c.className == std::string("TRef_Sale_Sql")));
        w.Logic().Cancel();
        w.Close();
        FreeClosed();
    }
}

// The navigator moves the list and the record view follows, in "normal" only; the title bar's
// close while adding discards the input without a question.
TEST_F(Registers, NavigatorAndClosingWhileAdding) {
    TRegisterForm& w = Open<TRegisterForm>("TRef_Cust_Sql");
    auto& nav = ui::Control<ui::TDBNavigator>(&w, QStringLiteral("DBNavigator1"));
    auto& code = ui::Control<ui::TEdit>(&w, QStringLiteral("DBEdit1"));
    EXPECT_EQ(code.Text(), QStringLiteral("00001"));
    nav.BtnClick(ui::nbNext);
    EXPECT_EQ(code.Text(), QStringLiteral("00002"));
    EXPECT_EQ(ui::Control<ui::TEdit>(&w, QStringLiteral("DBEdit2")).Text(), U("คุณมานี มีสุข"));
    nav.BtnClick(ui::nbLast);
    EXPECT_EQ(code.Text(), QStringLiteral("00003"));
    EXPECT_TRUE(nav.isEnabled());
    w.Button(TRegButton::Add)->Click();
    EXPECT_FALSE(nav.isEnabled());
    EXPECT_FALSE(w.Button(TRegButton::Close)->isEnabled());
    EXPECT_EQ(code.Text(), QString());
    EXPECT_EQ(ui::Control<ui::TComboBox>(&w, QStringLiteral("DBComboBox1")).Text(), U("สด"));
    w.Logic().SetBox("DBEdit1", QStringLiteral("00077"));
    EXPECT_TRUE(w.Close());
    FreeClosed();
    EXPECT_TRUE(dialogs.Records().empty());
    EXPECT_EQ(Count("customer"), 3);
}

// In the form: Enter on a taken code brings the focus back to the code box with Save off; a free
// code lets the focus move on and turns Save on.
TEST_F(Registers, EnterOnATakenCodeKeepsTheFocus) {
    TRegisterForm& w = Open<TRegisterForm>("TRef_Cust_Sql");
    uitest::ShowActive(*main);
    w.Button(TRegButton::Add)->Click();
    QWidget* code = w.BoxWidget("DBEdit1");
    uitest::Type(code, QStringLiteral("00002"));
    QTest::keyClick(code, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(dialogs.Texts(), QStringList{U("รหัสข้อมูลซ้ำ ...")});
    EXPECT_EQ(QApplication::focusWidget(), code);
    EXPECT_FALSE(w.Button(TRegButton::Save)->isEnabled());
    dialogs.Clear();
    static_cast<ui::TEdit*>(code)->selectAll();
    uitest::Type(code, QStringLiteral("00020"));
    QTest::keyClick(code, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(dialogs.Records().empty()) << Messages().toStdString();
    EXPECT_EQ(QApplication::focusWidget(), w.BoxWidget("DBEdit2"));
    EXPECT_TRUE(w.Button(TRegButton::Save)->isEnabled());
    uitest::Type(w.BoxWidget("DBEdit2"), U("ลูกค้าจากแป้นพิมพ์"));
    w.Button(TRegButton::Save)->Click();
    EXPECT_EQ(Stored("customer", "CUST_NO", QStringLiteral("00020"), "CUST_NAME"), U("ลูกค้าจากแป้นพิมพ์"));
}

TEST_F(Registers, WindowsAreCreatedFromTheMenuAndFitTheScreen) {
    const char* const items[][2] = {{"N44", "TRef_Cust_Sql"}, {"N27", "TRef_Supply_Sql"}, {"N28", "TRef_Sale_Sql"}};
    Start();
    ui::SetItemEnabled(main.get(), QStringLiteral("mmref"), true);
    for (const auto& item : items) {
        SCOPED_TRACE(item[1]);
        Pick(item[0]);
        auto* w = Newest<TRegisterForm>();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->objectName(), QString::fromLatin1(item[1]));
        EXPECT_EQ(w->size(), QSize(586, 364));
        EXPECT_TRUE(w->WasActivated());
        // Every control inside the client area.
        for (QWidget* child : w->findChildren<QWidget*>()) {
            if (child->parentWidget() != w || !child->isVisibleTo(w)) continue;
            EXPECT_TRUE(QRect(QPoint(0, 0), w->size()).contains(child->geometry()))
                << child->objectName().toStdString();
        }
        // Buttons wide enough for their captions; a fixed frame without a maximise button.
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
            if (!b->isVisibleTo(w) || b->inherits("QRadioButton")) continue;
            EXPECT_GE(b->width(), b->minimumSizeHint().width()) << b->text().toStdString() << " cut";
        }
        ASSERT_NE(w->SubWindow(), nullptr);
        EXPECT_EQ(w->SubWindow()->minimumSize(), w->SubWindow()->maximumSize());
        EXPECT_FALSE(w->SubWindow()->windowFlags() & Qt::WindowMaximizeButtonHint);
        // The search panel too, with its buttons whole.
        w->Logic().OpenSearch();
        EXPECT_TRUE(QRect(QPoint(0, 0), w->size()).contains(w->SearchPanel()->geometry()));
        for (QAbstractButton* b : w->SearchPanel()->findChildren<QAbstractButton*>()) {
            if (b->inherits("QRadioButton")) continue;
            EXPECT_GE(b->width(), b->minimumSizeHint().width()) << b->text().toStdString() << " cut";
            EXPECT_TRUE(w->SearchPanel()->rect().contains(QRect(b->mapTo(w->SearchPanel(), QPoint(0, 0)), b->size())));
        }
        w->Logic().SearchOk();
    }
    // The three registers' captions.
    const auto children = main->Children();
    ASSERT_EQ(children.size(), 3u);
    EXPECT_EQ(children[0]->windowTitle(), U(" ทะเบียนลูกค้า"));
    EXPECT_EQ(children[1]->windowTitle(), U(" ทะเบียนผู้ขาย"));
    EXPECT_EQ(children[2]->windowTitle(), U(" ทะเบียนพนักงาน"));
}

TEST_F(Registers, PicturesOfTheWindows) {
    ShowFrame();
    for (const Register& r : kRegisters) {
        TRegisterForm& w = Open<TRegisterForm>(r.className);
        const QImage plain = SavePicture(QString::fromLatin1(r.className));
        EXPECT_EQ(plain.size(), QSize(1024, 768));
        // Centred in the frame, wholly inside it.
        const QRect frame = w.SubWindow()->geometry();
        const QSize room = main->MdiArea()->viewport()->size();
        EXPECT_TRUE(QRect(QPoint(0, 0), room).contains(frame));
        EXPECT_LE(std::abs(frame.center().x() - room.width() / 2), 2);
        EXPECT_LE(std::abs(frame.center().y() - room.height() / 2), 2);
        w.Logic().OpenSearch();
        SavePicture(QString::fromLatin1(r.className) + QStringLiteral("-search"));
        w.Logic().SearchOk();
        w.Close();
        FreeClosed();
    }
}

} // namespace
