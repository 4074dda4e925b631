// The settings window on a fresh demonstration folder: a table of saves with what each writes or
// refuses (read back on a second connection), the hidden switches kept, a switch that holds no
// digit, and a row locked by another connection.
#include "ShellFixture.h"

#include "app/shell/SettingsRow.h"
#include "app/shell/cRef_Office_Sql.h"
#include "app/shell/cRef_Sys_Sql.h"

#include <QImage>

namespace {

using namespace shelltest;

const std::initializer_list<const char*> kWritten = {
    "PREFIX1", "PREFIX2", "PREFIX3", "PREFIX4", "PREFIX9", "PREFIX0", "LINE1", "LINE4", "LINE5", "LINE6",
    "VIEW1", "PRN_TOP", "PRN_LEFT", "COM_PORT", "TYPE_VAT", "POS_CHK_STK", "POS_PRINT", "APP_PATH", "AUTO_MIX"};

class Settings : public ShellFixture {
protected:
    TRef_Sys_Sql& Open() {
        if (!main) Start();
        Pick("N46");
        auto* w = Newest<TRef_Sys_Sql>();
        if (!w) throw std::logic_error("no settings window");
        return *w;
    }
    static ui::TEdit& Box(TRef_Sys_Sql& w, const char* c) { return ui::Control<ui::TEdit>(&w, QString::fromLatin1(c)); }
    static ui::TRadioGroup& Choice(TRef_Sys_Sql& w, const char* c) {
        return ui::Control<ui::TRadioGroup>(&w, QString::fromLatin1(c));
    }
    static void Click(TRef_Sys_Sql& w, const char* b) { ui::Control<ui::TButton>(&w, QString::fromLatin1(b)).Click(); }
    std::map<std::string, QString> Stored() { return FirstRow("veltasys", kWritten); }
    void SetStored(std::initializer_list<std::pair<const char*, const char*>> values) {
        auto t = CheckTable("veltasys");
        t->First();
        t->Edit();
        for (const auto& [c, v] : values) t->FieldByName(c)->SetAsString(v);
        t->Post();
    }
};

TEST_F(Settings, SavesWriteOrRefuse) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> boxes;
        std::vector<std::pair<const char*, int>> choices;
        bool refused;  // with the prefix message
        std::vector<std::pair<const char*, const char*>> written;
    };
    const Case cases[] = {
        {"three characters", {{"PREFIX1", "ABC"}}, {}, true, {}},
        {"five characters", {{"PREFIX3", "ABCDE"}}, {}, true, {}},
        {"empty", {{"PREFIX4", ""}}, {}, true, {}},
        {"Thai, four characters", {{"PREFIX2", "ขายก"}, {"PREFIX9", "X"}}, {}, false,
         {{"PREFIX2", "ขายก"}, {"PREFIX9", "X"}}},
        {"port, drawer, layout, margins",
         {{"PREFIX1", "S001"}, {"PRN_TOP", "12.5"}, {"PRN_LEFT", "3"}},
         {{"COM_PORT", 2}, {"APP_PATH", 1}, {"LINE5", 6}, {"TYPE_VAT", 1}, {"VIEW1", 0}, {"AUTO_MIX", 1}},
         false,
         {{"PREFIX1", "S001"}, {"PRN_TOP", "12.5"}, {"PRN_LEFT", "3"}, {"COM_PORT", "3"}, {"APP_PATH", "1"},
          {"LINE5", "6"}, {"TYPE_VAT", "1"}, {"VIEW1", "0"}, {"AUTO_MIX", "1"}}},
        {"last port", {}, {{"COM_PORT", 7}, {"LINE1", 1}, {"LINE4", 1}}, false,
         {{"COM_PORT", "8"}, {"LINE1", "1"}, {"LINE4", "1"}}},
    };
    // The hidden switches hold unusual values: they must come back as they were.
    SetStored({{"POS_CHK_STK", "0"}, {"LINE6", "5"}, {"POS_PRINT", "2"}, {"PREFIX0", "ZZ9"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRef_Sys_Sql& w = Open();
        const auto before = Stored();
        EXPECT_TRUE(Box(w, "PREFIX1").isReadOnly());
        Click(w, "EditButton");
        EXPECT_FALSE(Box(w, "PREFIX1").isReadOnly());
        for (const auto& [box, text] : c.boxes) Box(w, box).SetText(U(text));
        for (const auto& [choice, index] : c.choices) Choice(w, choice).SetItemIndex(index);
        dialogs.Clear();
        Click(w, "SaveButton");
        auto after = Stored();
        if (c.refused) {
            EXPECT_EQ(dialogs.Texts(), QStringList{sys_text::PrefixLength()});
            EXPECT_TRUE(w.Editing());
            EXPECT_EQ(after, before);
        } else {
            EXPECT_TRUE(dialogs.Records().empty()) << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();
            EXPECT_FALSE(w.Editing());
            EXPECT_TRUE(Box(w, "PREFIX1").isReadOnly());
            auto expected = before;
            for (const auto& [column, value] : c.written) expected[column] = U(value);
            EXPECT_EQ(after, expected);
        }
        EXPECT_EQ(after["POS_CHK_STK"], QStringLiteral("0"));
        EXPECT_EQ(after["LINE6"], QStringLiteral("5"));
        EXPECT_EQ(after["POS_PRINT"], QStringLiteral("2"));
        EXPECT_EQ(after["PREFIX0"], QStringLiteral("ZZ9"));
        w.Close();
        FreeClosed();
    }
}

// A margin that is not a number: reported, nothing written, still in edit. Cancel reloads.
TEST_F(Settings, BadMarginAndCancel) {
    TRef_Sys_Sql& w = Open();
    const auto before = Stored();
    Click(w, "EditButton");
    Box(w, "PRN_TOP").SetText(QStringLiteral("1,2x"));
    Choice(w, "COM_PORT").SetItemIndex(4);
    Click(w, "SaveButton");
    ASSERT_EQ(dialogs.OfKind(ui::TDlgKind::Error).size(), 1u) << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(w.Editing());
    EXPECT_EQ(Stored(), before);
    Click(w, "CancelButton");
    EXPECT_FALSE(w.Editing());
    EXPECT_EQ(Box(w, "PRN_TOP").Text(), before.at("PRN_TOP"));
    EXPECT_EQ(Choice(w, "COM_PORT").ItemIndex(), before.at("COM_PORT").toInt() - 1);
}

// A switch that holds no digit fails the window's loading; a digit beyond the last item selects
// the last item.
TEST_F(Settings, SwitchDigits) {
    SetStored({{"LINE4", "9"}});
    TRef_Sys_Sql& w = Open();
    EXPECT_EQ(Choice(w, "LINE4").ItemIndex(), 1);
    EXPECT_TRUE(dialogs.Records().empty());
    w.Close();
    FreeClosed();
    SetStored({{"VIEW1", "x"}});
    Open();
    EXPECT_EQ(dialogs.OfKind(ui::TDlgKind::Error).size(), 1u) << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();
}

// The row held in edit by another connection: the save is refused with an error box, the window
// stays in edit, and the row is as the other connection left it.
TEST_F(Settings, RowLockedElsewhere) {
    TRef_Sys_Sql& w = Open();
    Click(w, "EditButton");
    Box(w, "PREFIX1").SetText(QStringLiteral("LOCK"));
    auto other = CheckTable("veltasys");
    other->First();
    other->Edit();
    Click(w, "SaveButton");
    EXPECT_EQ(dialogs.OfKind(ui::TDlgKind::Error).size(), 1u) << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(w.Editing());
    other->Cancel();
    EXPECT_NE(Stored()["PREFIX1"], QStringLiteral("LOCK"));
    // Once released, the same save goes through.
    dialogs.Clear();
    Click(w, "SaveButton");
    EXPECT_TRUE(dialogs.Records().empty()) << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(Stored()["PREFIX1"], QStringLiteral("LOCK"));
}

} // namespace

namespace {

using namespace shelltest;

const std::initializer_list<const char*> kOffice = {"OF_NAME", "OF_TAXID", "OF_ADD1", "OF_ADD2", "OF_ADD3",
                                                    "OF_ADD4", "OF_ZIP",   "OF_TEL",  "OF_FAX",  "OF_EMAIL",
                                                    "OF_NO",   "PREFIX1"};

class Office : public ShellFixture {
protected:
    TRef_Office_Sql& Open() {
        if (!main) Start();
        Pick("moffice");
        auto* w = Newest<TRef_Office_Sql>();
        if (!w) throw std::logic_error("no business-data window");
        return *w;
    }
    static ui::TEdit& Box(TRef_Office_Sql& w, const char* c) {
        return ui::Control<ui::TEdit>(&w, QString::fromLatin1(c));
    }
    static void Click(TRef_Office_Sql& w, const char* b) {
        ui::Control<ui::TButton>(&w, QString::fromLatin1(b)).Click();
    }
};

// The logo is shown when the folder has one; a missing one is reported and the buttons are still
// set up. A save without a name is refused; a save writes every box and keeps the branch code.
TEST_F(Office, EditSaveCancelRefresh) {
    ASSERT_TRUE(QFile::remove(QString::fromStdString(data.File("logo.bmp"))));
    TRef_Office_Sql& w = Open();
    EXPECT_EQ(dialogs.OfKind(ui::TDlgKind::Error).size(), 1u);  // the folder's logo.bmp removed
    EXPECT_FALSE(w.LogoShown());
    EXPECT_TRUE(ui::Control<ui::TButton>(&w, QStringLiteral("EditButton")).isEnabled());
    EXPECT_FALSE(ui::Control<ui::TButton>(&w, QStringLiteral("SaveButton")).isEnabled());
    const auto before = FirstRow("veltasys", kOffice);
    EXPECT_EQ(Box(w, "OF_NAME").Text(), before.at("OF_NAME"));

    dialogs.Clear();
    Click(w, "EditButton");
    Box(w, "OF_NAME").SetText(QString());
    Click(w, "SaveButton");
    EXPECT_EQ(dialogs.Texts(), QStringList{office_text::NameMissing()});
    EXPECT_TRUE(w.Editing());
    EXPECT_EQ(FirstRow("veltasys", kOffice), before);

    const std::pair<const char*, const char*> typed[] = {
        {"OF_NAME", "ร้านทดสอบ จำกัด"}, {"OF_TAXID", "0105551234567"}, {"OF_ADD1", "1 ถนนสุขุมวิท"},
        {"OF_ADD2", "แขวงคลองเตย"},    {"OF_ADD4", "กรุงเทพมหานคร"}, {"OF_ZIP", "10110"},
        {"OF_TEL", "02-123-4567"},     {"OF_FAX", "02-123-4568"},    {"OF_EMAIL", "shop@example.th"}};
    for (const auto& [c, v] : typed) Box(w, c).SetText(U(v));
    dialogs.Clear();
    Click(w, "SaveButton");
    EXPECT_TRUE(dialogs.Records().empty()) << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_FALSE(w.Editing());
    EXPECT_TRUE(Box(w, "OF_NAME").isReadOnly());
    auto expected = before;
    for (const auto& [c, v] : typed) expected[c] = U(v);
    EXPECT_EQ(FirstRow("veltasys", kOffice), expected);

    // Cancel keeps the typed text on screen until Refresh reads the row again.
    Click(w, "EditButton");
    Box(w, "OF_TEL").SetText(QStringLiteral("099"));
    Click(w, "CancelButton");
    EXPECT_EQ(Box(w, "OF_TEL").Text(), QStringLiteral("099"));
    Click(w, "RefreshButton");
    EXPECT_EQ(Box(w, "OF_TEL").Text(), QStringLiteral("02-123-4567"));
    EXPECT_EQ(FirstRow("veltasys", kOffice), expected);
}

TEST_F(Office, LogoOfTheDataFolder) {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(data.File("logo.bmp")), "BMP"));
    TRef_Office_Sql& w = Open();
    EXPECT_TRUE(w.LogoShown());
    EXPECT_TRUE(dialogs.Records().empty()) << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();
}

} // namespace

namespace {

using namespace shelltest;

// Every box takes no more than its column holds: a consignment prefix typed ten characters long
// keeps four and saves, where it used to fail at the engine.
TEST_F(Settings, BoxesTakeNoMoreThanTheirColumn) {
    TRef_Sys_Sql& w = Open();
    for (const char* c : {"PREFIX1", "PREFIX2", "PREFIX3", "PREFIX4", "PREFIX9", "PREFIX0"})
        EXPECT_EQ(Box(w, c).MaxLength(), 4) << c;
    Click(w, "EditButton");
    ui::TEdit& consignment = Box(w, "PREFIX9");
    consignment.SetText(QString());
    uitest::Type(&consignment, QStringLiteral("CONSIGN123"));
    EXPECT_EQ(consignment.Text(), QStringLiteral("CONS"));
    Click(w, "SaveButton");
    EXPECT_TRUE(dialogs.Records().empty()) << dialogs.Texts().join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(Stored().at("PREFIX9"), QStringLiteral("CONS"));
    EXPECT_FALSE(w.Editing());
}

} // namespace
