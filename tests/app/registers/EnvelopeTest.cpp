// The registers' printed envelope (its page model, read item by item, and its picture), its
// preview, and a second workstation in another process holding the row a register saves.
#include "RegisterFixture.h"

#include "engine/storage/base/KVXRuntime.h"
#include "engine/components/table/KVXTable.h"
#include "platform/report/Preview.h"
#include "platform/report/Render.h"
#include "platform/report/Report.h"
#include "support/ChildProcess.h"

namespace {

using namespace regtest;
using registers::EnvelopeSenderAddress;
using registers::TRegisterForm;
using registers::TRegisterLogic;
using registers::TRegisterMode;

// A part that is blank after trimming is skipped. The first part goes in as it is, and each later
// part goes in behind one blank, even when nothing stands before it.
TEST(EnvelopeSender, JoinsTheFilledAddressParts) {
    struct Case {
        const char* add1;
        const char* add2;
        const char* add4;
        const char* zip;
        const char* line;
    };
    // With only the zip filled, the result is the blank plus "10500". In the last row "a " is
    // followed by the joining blank and then " b ", which gives three blanks between the letters
    // and one at the end.
    const Case cases[] = {
        {"", "", "", "", ""},
        {"  ", " ", "", "   ", ""},
        {"", "ซอย 5", "", "", " ซอย 5"},
        {"12 ถนนสีลม", "", "กรุงเทพฯ", "10500", "12 ถนนสีลม กรุงเทพฯ 10500"},
        {"12 ถนนสีลม", "   ", "", "10500", "12 ถนนสีลม 10500"},
        {" ", "", "", "10500", " 10500"},
        // The untrimmed text is what is appended.
        {"a ", " b ", "", "", "a   b "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EnvelopeSenderAddress(U(c.add1), U(c.add2), U(c.add4), U(c.zip)), U(c.line)) << c.line;
}

// Adds to the register fixture a way to read one item of a prepared page and a check that a page
// really draws.
class Envelope : public RegisterFixture {
protected:
    static QString TextOf(const report::Page& page, const char* item) {
        const report::PageItem* i = page.Find(QString::fromLatin1(item));
        return i ? i->text : QStringLiteral("<none>");
    }
    // Writes the first page to a PNG and reads the file back, so what is checked is the saved
    // picture. The ASSERT leaves only this helper; the calling test goes on.
    void SavePng(const report::PageModel& model, const char* name) {
        QDir().mkpath(QStringLiteral(QUOR_PNG_DIR));
        const QString file = QStringLiteral(QUOR_PNG_DIR "/") + QString::fromLatin1(name) + QStringLiteral(".png");
        QString error;
        ASSERT_TRUE(report::WritePng(model, 0, file, 100, &error)) << error.toStdString();
        const QImage image(file);
        EXPECT_FALSE(image.isNull());
        // Not blank: the caption and the lines are drawn.
        int dark = 0;
        // The top third is enough: on a 297 mm page it reaches 99 mm, and the lowest recipient
        // line ends at 10 + 62.2 + 6.6 = 78.8 mm. Every second pixel both ways is sampled.
        for (int y = 0; y < image.height() / 3; y += 2)
            for (int x = 0; x < image.width(); x += 2) dark += qGray(image.pixel(x, y)) < 128;
        EXPECT_GT(dark, 50);
    }
};

TEST_F(Envelope, PageModelOfACustomer) {
    // The blanks around the name must be gone on the page. Only the second address part is filled,
    // so the sender's line starts with the joining blank.
    Exec("update veltasys set of_name = '  ร้านทดสอบ การค้า  ', of_add1 = '', of_add2 = 'ซอย 5', of_add4 = '', of_zip = ''");
    // An empty first address part shows that its line stays on the page blank and the later lines
    // do not move up. The last part and the zip share the third line.
    Exec("update customer set cust_add1 = '', cust_add2 = 'หมู่ 3 ตำบลบางพระ', cust_add4 = 'ชลบุรี', cust_zip = '20110' "
         "where cust_no = '00002'");
    TRegisterLogic& l = Open<TRegisterForm>("TRef_Cust_Sql").Logic();
    l.First();
    l.Next();
    // The envelope is addressed to the list's current row, so the texts below hold only if this is
    // the row updated above.
    ASSERT_EQ(l.Box("DBEdit1"), QStringLiteral("00002"));
    const report::PageModel& model = l.Envelope().Prepare();
    ASSERT_EQ(model.PageCount(), 1);
    EXPECT_DOUBLE_EQ(model.paperWidth, 210);
    EXPECT_DOUBLE_EQ(model.paperHeight, 297);
    const report::Page& page = model.pages[0];
    EXPECT_EQ(TextOf(page, "SenderName"), U("ร้านทดสอบ การค้า"));
    EXPECT_EQ(TextOf(page, "SenderAddress"), U(" ซอย 5")) << "begins with a blank";
    EXPECT_EQ(TextOf(page, "Caption"), U("กรุณาส่ง"));
    EXPECT_EQ(TextOf(page, "RecipientName"), U("คุณมานี มีสุข"));
    EXPECT_EQ(TextOf(page, "RecipientLine1"), QString()) << "a blank first line";
    EXPECT_EQ(TextOf(page, "RecipientLine2"), U("หมู่ 3 ตำบลบางพระ"));
    EXPECT_EQ(TextOf(page, "RecipientLine3"), U("ชลบุรี 20110"));
    // Places in millimetres from the paper's corner: the 10 mm margin plus the item's place.
    struct Place {
        const char* item;
        double left, top, width, height;
    };
    // SenderName, for example, must start at 10 + 6.9 = 16.9 mm from the left and 10 + 4.2 = 14.2
    // mm from the top. The third recipient line starts 0.3 mm left of the other two.
    for (const Place& p : {Place{"SenderName", 6.9, 4.2, 178.6, 4.5}, Place{"SenderAddress", 6.9, 9.5, 184.9, 3.7},
                           Place{"RecipientName", 48.7, 32.3, 142.1, 6.6}, Place{"RecipientLine1", 48.7, 42.1, 142.3, 6.6},
                           Place{"RecipientLine2", 48.7, 52.1, 142.3, 6.6}, Place{"RecipientLine3", 48.4, 62.2, 142.6, 6.6}}) {
        const report::PageItem* i = page.Find(QString::fromLatin1(p.item));
        ASSERT_NE(i, nullptr) << p.item;
        // The places are sums of fractions, so they are compared within a small tolerance instead
        // of exactly.
        EXPECT_NEAR(i->rect.left, 10 + p.left, 1e-6) << p.item;
        EXPECT_NEAR(i->rect.top, 10 + p.top, 1e-6) << p.item;
        EXPECT_NEAR(i->rect.width, p.width, 1e-6) << p.item;
        EXPECT_NEAR(i->rect.height, p.height, 1e-6) << p.item;
    }
    const report::PageItem* caption = page.Find(QStringLiteral("Caption"));
    ASSERT_NE(caption, nullptr);
    EXPECT_TRUE(caption->font.bold && caption->font.italic);
    EXPECT_DOUBLE_EQ(caption->font.pointSize, 14);
    // The item is used without a null check because the loop above has already asserted that it
    // exists.
    EXPECT_TRUE(page.Find(QStringLiteral("RecipientName"))->wordWrap);
    SavePng(model, "envelope-customer");

    // Moving the list moves the envelope: the next one is addressed to the current row.
    l.Next();
    const report::PageModel& next = l.Envelope().Prepare();
    EXPECT_EQ(TextOf(next.pages[0], "RecipientName"), U("ร้านชัยพัฒนา"));
}

// The staff half compares the page with the stored row whose code the form shows, so it depends on
// no particular demonstration name.
TEST_F(Envelope, StaffAndAnEmptyRegister) {
    TRegisterLogic& staff = Open<TRegisterForm>("TRef_Sale_Sql").Logic();
    staff.Last();
    const report::PageModel& model = staff.Envelope().Prepare();
    const QString code = staff.Box("DBEdit1");
    EXPECT_EQ(TextOf(model.pages[0], "RecipientName"), *Stored("sale", "SALE_NO", code, "SALE_NAME"));
    EXPECT_EQ(TextOf(model.pages[0], "RecipientLine1"), *Stored("sale", "SALE_NO", code, "SALE_ADD1"));
    SavePng(model, "envelope-staff");

    // The rows go before the form is opened, so the register starts with no current row to take a
    // recipient from.
    Exec("delete from supply");
    TRegisterLogic& empty = Open<TRegisterForm>("TRef_Supply_Sql").Logic();
    const report::PageModel& bare = empty.Envelope().Prepare();
    ASSERT_EQ(bare.PageCount(), 1);
    const report::Page& page = bare.pages[0];
    EXPECT_FALSE(TextOf(page, "SenderName").isEmpty());
    EXPECT_EQ(TextOf(page, "Caption"), U("กรุณาส่ง"));
    for (const char* item : {"RecipientName", "RecipientLine1", "RecipientLine2", "RecipientLine3"})
        EXPECT_TRUE(TextOf(page, item).trimmed().isEmpty()) << item;
}

TEST_F(Envelope, TheButtonPreviewsIt) {
    TRegisterForm& w = Open<TRegisterForm>("TRef_Cust_Sql");
    w.Button(registers::TRegButton::Envelope)->Click();
    // The preview is looked up among the form's children after the click has returned, so the
    // button must not wait for the preview to close.
    auto previews = w.findChildren<report::PreviewDialog*>();
    ASSERT_EQ(previews.size(), 1);
    EXPECT_EQ(previews[0]->PageCount(), 1);
    previews[0]->close();
    FreeClosed();
    EXPECT_TRUE(dialogs.Records().empty());
}

// Another workstation (a process of its own) holds customer 00001 in edit: saving the same row
// fails with the register's message and keeps the edit; once the other side has posted, the same
// save goes through.
TEST_F(Envelope, SecondWorkstationHoldsTheRow) {
    // The two processes take turns by numbers. To the child, 1 means take the row and 2 means post
    // it; back from the child, 1 means the row is held and 2 means it is posted and the file
    // closed.
    quortest::Pipe toChild, toParent;
    const std::string file = DatabaseFile();
    // Made before this process opens the file, so that the two share no open file.
    quortest::ForkedChild other([&] {
        // Each early return has its own exit code, so the value Wait gives tells which step of the
        // child failed.
        if (toChild.Receive() != 1) return 2;
        TKVXDatabase db;
        db.SetDatabaseName("workstation2");
        db.SetDatabaseFileName(file);
        db.MultiUser = true;
        db.MaxConnections = 100;
        db.Open();
        TKVXTable t;
        t.SetDatabaseName("workstation2");
        t.SetTableName("customer");
        t.Open();
        if (!t.Locate("CUST_NO", fw::Variant("00001"), 0)) return 3;
        // The row stays held from here until Post. The 1 is sent only after this, so the parent
        // cannot try its save too early.
        t.Edit();
        t.FieldByName("CUST_TEL")->SetAsString("02-999-9999");
        toParent.Send(1);
        if (toChild.Receive() != 2) return 4;
        t.Post();
        t.Close();
        db.Close();
        toParent.Send(2);
        return 0;
    });
    // Few tries and a short sleep let the refused save give up quickly. They are set after the
    // child was started, so they apply to this process alone.
    TKVXRuntime::Current().LockRetryTries = 3;
    TKVXRuntime::Current().LockRetrySleepMs = 1;
    TKVXRuntime::Current().TableLockMaxTries = 3;
    TRegisterLogic& l = Open<TRegisterForm>("TRef_Cust_Sql").Logic();
    // The register is already open when the child is told to take the row, so opening the list
    // does not meet the held row.
    toChild.Send(1);
    ASSERT_EQ(toParent.Receive(), 1);
    l.First();
    // Going into edit and typing succeed although the other side holds the row; the single message
    // expected below comes from the save.
    l.Edit();
    l.SetBox("DBEdit2", U("บริษัท สยามค้าส่ง (มหาชน)"));
    l.Save();
    EXPECT_EQ(dialogs.Texts(), QStringList{U("ขณะนี้ ไม่สามารถบันทึกข้อมูลได้ ")});
    // A refused save must lose nothing: the form stays in edit with Save enabled, and the table
    // still has the old name.
    EXPECT_EQ(l.Mode(), TRegisterMode::Edit);
    EXPECT_TRUE(l.Enabled(registers::TRegButton::Save));
    EXPECT_EQ(Stored("customer", "CUST_NO", QStringLiteral("00001"), "CUST_NAME"), U("บริษัท สยามค้าส่ง จำกัด"));

    toChild.Send(2);
    // Waiting for the 2 makes sure the row is released before the second save; without it the save
    // could be refused again.
    ASSERT_EQ(toParent.Receive(), 2);
    EXPECT_EQ(other.Wait(), 0);
    // The first refusal's message is removed, so the empty check below speaks for the second save
    // only.
    dialogs.Clear();
    // Nothing is typed again, so the new name in the table shows that the edit kept its text
    // through the refusal.
    l.Save();
    EXPECT_TRUE(dialogs.Records().empty()) << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(l.Mode(), TRegisterMode::Normal);
    EXPECT_EQ(Stored("customer", "CUST_NO", QStringLiteral("00001"), "CUST_NAME"), U("บริษัท สยามค้าส่ง (มหาชน)"));
}

} // namespace
