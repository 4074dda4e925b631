// The settings window. See cRef_Sys_Sql.h.
#include "app/shell/cRef_Sys_Sql.h"

#include "app/data/QuorSchema.h"
#include "app/shell/SettingsRow.h"
#include "app/shell/myVar.h"
#include "platform/fw/Exception.h"
#include "platform/fw/SysUtils.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiText.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Shows one settings row as text boxes and radio groups and writes it back with a single update.
// Two static tables describe the controls, and the column name ties together a control, its value
// in row_ and its assignment in the update. The first activation reads the row and keeps its key.
// Edit refills the controls from row_ and enables saving, save writes the values and rereads the
// row, and cancel refills from row_ without asking the database. Building must be finished before
// the buttons are set or the row is loaded, because both look controls up in the maps.
QString Utf8(const char* text) { return QString::fromUtf8(text); }

const char* const kDatabaseName = "d_sys";

// The choices: column, caption, items. A choice stores its position as one digit, except the
// port, which stores the position + 1.
struct ChoiceDef {
    // Serves as settings column, object name and key in choices_, so its spelling must match the
    // column that ReadRow delivers.
    const char* column;
    const char* caption;
    // The order is part of the stored data: a row holds the position of an item, so inserting or
    // moving items changes what existing rows mean.
    std::vector<const char*> items;
    // A hidden choice is still built and entered in choices_, so loading and saving handle it
    // without a special case.
    bool hidden = false;
};

const std::vector<ChoiceDef>& Choices() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<ChoiceDef> defs = {
        {"LINE5",
         " รูปแบบของใบสำคัญ ระบบหลังร้าน(BackEnd) ",
         {"1  กระดาษสั้น (รหัส) 8.5 * 5.5 นิ้ว มีฟอร์มจำหน่าย", "2  กระดาษยาว (รหัส) 8.5 * 11 นิ้ว\n มีฟอร์มจำหน่าย",
          "3  กระดาษสั้น (ลำดับ) 8.5 * 5.5 นิ้ว", "4  กระดาษยาว (ลำดับ) 8.5 * 11 นิ้ว",
          "5  กระดาษยาว (รหัส) 8.5 * 11 นิ้ว", "6  กระดาษยาว (ลำดับ) 8.5 * 11 นิ้ว", "7  ลูกค้าสั่งทำพิเศษ"}},
        {"COM_PORT", "  ลิ้นชักเก็บเงิน ต่อที่ COM PORT ", {"1", "2", "3", "4", "5", "6", "7", "8"}},
        {"LINE1", "  การพิมพ์ ใบสำคัญซื้อ / ใบสำคัญขาย  ", {"ฟอร์ม", "กระดาษเปล่า"}},
        {"VIEW1", " ใบสำคัญ ", {"ดูก่อนพิมพ์", "พิมพ์เลย"}},
        {"LINE4", "  โลโก้  ", {"ไม่มีโลโก้", "มีโลโก้"}},
        {"TYPE_VAT", "  รูปแบบภาษี  ", {"ไม่รวม (EXT VAT)", "รวมแล้ว (INC VAT)"}},
        {"POS_CHK_STK", "", {"ไม่นับ", "ตรวจนับ"}, true},
        {"LINE6", "", {"1", "2", "3", "4", "5", "6", "7"}, true},
        {"POS_PRINT", "", {"ใบส่งของ", "ใบเสร็จ", "เอกสารชุด"}, true},
        {"APP_PATH", "  ต่อลิ้นชักเก็บเงินหรือไม่  ", {"ไม่ต่อ", "ต่อ"}},
        {"AUTO_MIX", "  ขายแบบคละ และ ปรับราคาขายอัตโนมัติ  ", {"ไม่", "เปิดอัตโนมัติ"}},
    };
    return defs;
}

// The offset is applied in both directions: a stored "3" selects index 2 in LoadControls, and
// SaveRow turns index 2 back into "3".
bool IsPort(const std::string& column) { return column == "COM_PORT"; }

// The boxes: column, caption, sample.
struct BoxDef {
    const char* column;
    const char* caption;
    // Shown to the right of the box as a continuation of the prefix: ABCD typed beside "-1-000001"
    // reads as ABCD-1-000001.
    const char* sample;
    bool hidden = false;
};

const std::vector<BoxDef>& Boxes() {
    static const std::vector<BoxDef> defs = {
        {"PREFIX1", "ขายโดยใบส่งของ", "-1-000001"},
        {"PREFIX2", "ขายโดยใบกำกับภาษี", "-2-000001"},
        {"PREFIX3", "ซื้อโดยใบส่งของ", "-3-000001"},
        {"PREFIX4", "ซื้อโดยใบกำกับภาษี", "-4-000001"},
        {"PREFIX9", "ใบฝากขาย", "-9-000001"},
        {"PREFIX0", "", "", true},
        {"PRN_TOP", "ตั้งระยะพิมพ์กั้นบน  ( 0.00-50.00 )", ""},
        {"PRN_LEFT", "ตั้งระยะพิมพ์กั้นซ้าย ( 0.00-30.00 )", ""},
    };
    return defs;
}

// The boxes that are read-only outside edit.
const char* const kLockedBoxes[] = {"PREFIX1", "PREFIX2", "PREFIX3", "PREFIX4", "PRN_TOP", "PRN_LEFT"};

} // namespace

namespace sys_text {
QString PrefixLength() { return Utf8("ข้อมูลหมวดนำหน้าไม่ครบ 4 หลัก"); }
} // namespace sys_text

TRef_Sys_Sql::TRef_Sys_Sql(QWidget* parent) : ui::TForm(parent) {
    setObjectName(QStringLiteral("TRef_Sys_Sql"));
    database_.SetName("Database1");
    database_.SetDatabaseName(WindowDatabaseName(kDatabaseName));
    // Has to come before the first query on database_, which FirstActivate runs.
    ProgramState().ApplyDatabaseSettings(database_);
    BuildWindow();
    // The settings row is read when the window is first activated, not while it is being
    // constructed.
    OnFirstActivate = [this] { FirstActivate(); };
    CloseEvents.OnClose = [this](ui::TCloseAction&) { database_.Close(); };
}

TRef_Sys_Sql::~TRef_Sys_Sql() {
    // An exception that left the destructor would end the program, so a failing close is swallowed
    // here.
    try {
        database_.Close();
    } catch (...) {
    }
}

// Creates the controls from the two tables and records them by column. The Qt parents own the
// widgets; the maps and button members hold plain pointers that must not be deleted.
void TRef_Sys_Sql::BuildWindow() {
    setWindowTitle(Utf8(" ข้อมูลอ้างอิง ระบบ / สถานประกอบการ"));
    SetLeftTop(2, 1);
    // The boxes and the layout choice on the left, the other choices on the right, the buttons
    // below: the whole window fits a 1024 x 768 screen.
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    auto* boxes = new QGroupBox(this);
    auto* left = new QGridLayout(boxes);
    left->setVerticalSpacing(3);
    int row = 0;
    for (const BoxDef& d : Boxes()) {
        auto* caption = new QLabel(Utf8(d.caption), boxes);
        auto* box = new ui::TEdit(boxes);
        box->setObjectName(QString::fromLatin1(d.column));
        // A text box takes no more than its column holds; the margins are numbers.
        const int size = quordata::ColumnSize(quordata::kSettingsTable, d.column);
        box->SetMaxLength(size);
        // Two characters of slack are added: a column of 4 gives a box 6 wide, while a size of 0
        // gives a width of 8.
        ui::SetWidthForChars(box, size > 0 ? size + 2 : 8);
        auto* sample = new QLabel(Utf8(d.sample), boxes);
        left->addWidget(caption, row, 0);
        left->addWidget(box, row, 1);
        left->addWidget(sample, row, 2);
        if (d.hidden) {
            caption->setVisible(false);
            box->setVisible(false);
            box->setEnabled(false);
            sample->setVisible(false);
        }
        // LoadControls, SetButtons and SaveRow find the box through this entry.
        boxes_[d.column] = box;
        ++row;
    }
    left->setColumnStretch(2, 1);
    layout->addWidget(boxes, 0, 0);
    auto* right = new QVBoxLayout;
    right->setSpacing(2);
    for (const ChoiceDef& d : Choices()) {
        auto* choice = new ui::TRadioGroup(this);
        choice->setObjectName(QString::fromLatin1(d.column));
        choice->setTitle(Utf8(d.caption));
        QStringList items;
        for (const char* i : d.items) items << Utf8(i);
        // The two-way switches side by side, the port in four columns, the layouts one a line.
        choice->SetColumns(IsPort(d.column) ? 4 : items.size() <= 3 ? static_cast<int>(items.size()) : 1);
        choice->SetItems(items);
        if (d.hidden) {
            choice->setVisible(false);
            choice->setEnabled(false);
        }
        // Converted to std::string because comparing two char pointers would compare addresses,
        // not text.
        if (std::string(d.column) == "LINE5")
            layout->addWidget(choice, 1, 0);
        else
            right->addWidget(choice);
        choices_[d.column] = choice;
    }
    right->addStretch(1);
    // Spans the two rows on the left, the boxes and the layout choice, so that the buttons can run
    // across both columns in row 2.
    layout->addLayout(right, 0, 1, 2, 1);
    auto* buttons = new QHBoxLayout;
    auto button = [this, buttons](const char* name, const char* caption, void (TRef_Sys_Sql::*command)()) {
        auto* b = new ui::TButton(Utf8(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        b->OnClick = [this, command] { (this->*command)(); };
        buttons->addWidget(b);
        return b;
    };
    edit_ = button("EditButton", "แ&ก้ไข", &TRef_Sys_Sql::EditRow);
    refresh_ = button("RefreshButton", "Refresh", &TRef_Sys_Sql::RefreshRow);
    cancel_ = button("CancelButton", "&ยกเลิก", &TRef_Sys_Sql::CancelEdit);
    save_ = button("SaveButton", "บัน&ทึก", &TRef_Sys_Sql::SaveRow);
    close_ = new ui::TButton(Utf8("เ&ลิก"), this);
    close_->setObjectName(QStringLiteral("CloseButton"));
    close_->OnClick = [this] { Close(); };
    buttons->addWidget(close_);
    layout->addLayout(buttons, 2, 0, 1, 2);
}

// Switches the window between viewing and editing. Closing and refreshing are disabled during an
// edit, while save and cancel are enabled just then.
void TRef_Sys_Sql::SetButtons(bool editing) {
    close_->setEnabled(!editing);
    edit_->setEnabled(!editing);
    refresh_->setEnabled(!editing);
    cancel_->setEnabled(editing);
    save_->setEnabled(editing);
    // The lookup with at() throws for an unknown name, so a column listed in kLockedBoxes must
    // also stand in Boxes().
    for (const char* c : kLockedBoxes) boxes_.at(c)->SetReadOnly(!editing);
}

void TRef_Sys_Sql::FirstActivate() {
    SetButtons(false);
    row_ = settings_sql::ReadRow(database_);
    // The key is taken once, here. Later reads replace row_ but leave key_ alone, and SaveRow
    // addresses its update with it.
    key_ = row_["OF_NO"];
    LoadControls();
}

// Fills the controls from row_ without a query. The boxes come first, then the choices; a choice
// whose text is not an integer, empty text included, stops the load with an exception.
void TRef_Sys_Sql::LoadControls() {
    for (auto& [column, box] : boxes_) box->SetText(row_[column]);
    for (auto& [column, choice] : choices_) {
        const QString text = row_[column].trimmed();
        bool ok = false;
        int digit = text.toInt(&ok);
        if (!ok) throw fw::Exception("'" + ui::ToCp874(text) + "' is not a valid integer value");
        // Port "8" becomes index 7 and port "0" becomes -1, which means no selection.
        int index = IsPort(column) ? digit - 1 : digit;
        const int last = static_cast<int>(choice->Items().size()) - 1;
        // A digit beyond the list selects the last item: "5" in a choice of two items gives index
        // 1, and a later save would store "1".
        if (index > last) index = last;
        choice->SetItemIndex(index < 0 ? -1 : index);
    }
}

// Starts from row_ again, so whatever was changed in the controls before the edit began is
// dropped.
void TRef_Sys_Sql::EditRow() {
    editing_ = true;
    LoadControls();
    SetButtons(true);
}

void TRef_Sys_Sql::SaveRow() {
    for (const char* c : {"PREFIX1", "PREFIX2", "PREFIX3", "PREFIX4"})
        if (boxes_.at(c)->Text().size() != 4) {
            // Returns before anything is written and leaves the edit open, so the user can correct
            // the prefix.
            ui::Dialogs().ShowMessage(sys_text::PrefixLength());
            return;
        }
    if (editing_) {
        // The values are gathered completely before the update, so a conversion that throws leaves
        // the row unwritten.
        settings_sql::TAssignments values;
        for (const char* c : {"PREFIX1", "PREFIX2", "PREFIX3", "PREFIX4", "PREFIX9", "PREFIX0"})
            values.emplace_back(c, fw::Variant(boxes_.at(c)->TextCp874()));
        // The margins are passed as numbers, unlike the prefixes and choices, which are passed as
        // text.
        for (const char* c : {"PRN_TOP", "PRN_LEFT"})
            values.emplace_back(c, fw::Variant(fw::StrToFloat(boxes_.at(c)->TextCp874())));
        for (const auto& [column, choice] : choices_) {
            // A choice without a selection stores the digit before the first.
            const int stored = choice->ItemIndex() + (IsPort(column) ? 1 : 0);
            values.emplace_back(column, fw::Variant(std::to_string(stored < 0 ? 0 : stored)));
        }
        settings_sql::UpdateSystem(database_, key_, values);
    }
    // Rereads the row because CancelEdit and the next EditRow fill the controls from row_, which
    // would otherwise still hold the values from before the save.
    row_ = settings_sql::ReadRow(database_);
    editing_ = false;
    SetButtons(false);
}

// row_ is not changed during an edit, so loading it again is enough to undo what was typed.
void TRef_Sys_Sql::CancelEdit() {
    editing_ = false;
    LoadControls();
    SetButtons(false);
}

void TRef_Sys_Sql::RefreshRow() {
    row_ = settings_sql::ReadRow(database_);
    LoadControls();
}
