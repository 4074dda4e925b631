// The business-data window. See cRef_Office_Sql.h.
#include "app/shell/cRef_Office_Sql.h"

#include "app/shell/SettingsRow.h"
#include "app/shell/myVar.h"
#include "platform/fw/Exception.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiText.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>

namespace {

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// Passed through WindowDatabaseName in the constructor, so the component does not get this text
// directly.
const char* const kDatabaseName = "d_office";

// The column text does four jobs: object name of the box, key in boxes_, key looked up in row_,
// and column name in the update. Changing one spelling breaks the link between all of them.
struct BoxDef {
    const char* column;
    const char* caption;
    int maxLength;
};

// In the order Enter walks them (a circle); the branch code last, hidden.
const BoxDef kBoxes[] = {
    {"OF_NAME", "ชื่อสถานประกอบการ", 80}, {"OF_TAXID", "เลขประจำตัวผู้เสียภาษี", 13},
    {"OF_ADD1", "ที่อยู่", 80},           {"OF_ADD2", "", 80},
    {"OF_ADD4", "จังหวัด", 40},           {"OF_ZIP", "รหัสไปรษณีย์", 5},
    {"OF_TEL", "โทร.", 25},               {"OF_FAX", "แฟกซ์", 25},
    {"OF_EMAIL", "E-Mail", 50},           {"OF_NO", "", 2},
};
// Counts the entries of kBoxes before OF_NO, indexes 0 to 8. The Enter circle and SetButtons run
// over these first entries only, so a new visible box must go before OF_NO and raise this number.
const int kEditableBoxes = 9;

const QSize kLogoSize(200, 120);

} // namespace

namespace office_text {
QString NameMissing() { return Utf8("ไม่มีข้อมูลรหัส ... "); }
QString LogoHint() { return Utf8("นำแฟ้มรูปภาพที่ต้องการ เก็บไว้ที่ ") + ProgramState().AppPath + QStringLiteral("logo.bmp"); }
} // namespace office_text

TRef_Office_Sql::TRef_Office_Sql(QWidget* parent) : ui::TForm(parent) {
    setObjectName(QStringLiteral("TRef_Office_Sql"));
    database_.SetName("Database1");
    // The name and the settings must be in place before ReadRow uses the component further down.
    database_.SetDatabaseName(WindowDatabaseName(kDatabaseName));
    ProgramState().ApplyDatabaseSettings(database_);
    BuildWindow();
    // Read only after BuildWindow, because FillBoxes writes into the boxes that BuildWindow
    // registers in boxes_.
    row_ = settings_sql::ReadRow(database_);
    FillBoxes();
    // Loading the logo can throw. Left to the first activation, the throw meets a finished window;
    // inside the constructor it would leave no window at all.
    OnFirstActivate = [this] { FirstActivate(); };
    CloseEvents.OnClose = [this](ui::TCloseAction&) { database_.Close(); };
}

// A destructor is noexcept by default, so an exception from Close that got out of here would end
// the program.
TRef_Office_Sql::~TRef_Office_Sql() {
    try {
        database_.Close();
    } catch (...) {
    }
}

void TRef_Office_Sql::BuildWindow() {
    setWindowTitle(Utf8(" ข้อมูลอ้างอิง สถานประกอบการ"));
    SetLeftTop(40, 2);
    auto* grid = new QGridLayout(this);
    grid->setVerticalSpacing(4);
    int row = 0;
    std::vector<ui::TEdit*> circle;
    for (const BoxDef& d : kBoxes) {
        auto* box = new ui::TEdit(this);
        box->setObjectName(QString::fromLatin1(d.column));
        box->SetMaxLength(d.maxLength);
        // Wide enough for a full value of its column.
        ui::SetWidthForChars(box, d.maxLength);
        box->SetReadOnly(true);
        grid->addWidget(new QLabel(Utf8(d.caption), this), row, 0);
        // A short value's box keeps its own width instead of the long boxes'.
        if (d.maxLength < 40)
            grid->addWidget(box, row++, 1, Qt::AlignLeft);
        else
            grid->addWidget(box, row++, 1);
        boxes_[d.column] = box;
        // boxes_ is a map sorted by column name, so the order of kBoxes has to be kept separately
        // for the Enter key.
        circle.push_back(box);
    }
    // The branch code has a box although nobody sees it: FillBoxes loads it and SaveRow writes it
    // back with the other columns.
    boxes_.at("OF_NO")->setVisible(false);
    boxes_.at("OF_NO")->setEnabled(false);
    for (int i = 0; i < kEditableBoxes; ++i) {
        // The remainder closes the circle: from OF_EMAIL, index 8, (8 + 1) % 9 gives 0, which is
        // OF_NAME.
        ui::TEdit* next = circle[(i + 1) % kEditableBoxes];
        circle[i]->OnKeyPress = [next](QChar& key) {
            if (key == QChar('\r')) {
                key = QChar(0);
                next->SetFocus();
            }
        };
    }
    logo_ = new QLabel(this);
    logo_->setObjectName(QStringLiteral("Logo"));
    logo_->setToolTip(office_text::LogoHint());
    logo_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    // Room for a logo of the usual size; a larger picture is shown scaled down into it.
    logo_->setFixedSize(kLogoSize);
    grid->addWidget(logo_, 0, 2, 6, 1, Qt::AlignTop);
    auto* buttons = new QHBoxLayout;
    auto button = [this, buttons](const char* name, const char* caption, void (TRef_Office_Sql::*command)()) {
        auto* b = new ui::TButton(Utf8(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        b->OnClick = [this, command] { (this->*command)(); };
        buttons->addWidget(b);
        return b;
    };
    edit_ = button("EditButton", "แ&ก้ไข", &TRef_Office_Sql::EditRow);
    refresh_ = button("RefreshButton", "Refresh", &TRef_Office_Sql::RefreshRow);
    cancel_ = button("CancelButton", "&ยกเลิก", &TRef_Office_Sql::CancelEdit);
    save_ = button("SaveButton", "&บันทึก", &TRef_Office_Sql::SaveRow);
    close_ = new ui::TButton(Utf8("เลิก"), this);
    close_->setObjectName(QStringLiteral("CloseButton"));
    close_->OnClick = [this] { Close(); };
    buttons->addWidget(close_);
    // After the loop row is 10, the first free grid row below the ten boxes.
    grid->addLayout(buttons, row, 0, 1, 3);
}

bool TRef_Office_Sql::LogoShown() const { return !logo_->pixmap().isNull(); }

void TRef_Office_Sql::FirstActivate() {
    // The buttons first: a missing picture is reported but never leaves them unset.
    SetButtons(false);
    const QString file = QDir(ProgramState().AppPath).filePath(QStringLiteral("logo.bmp"));
    QPixmap picture;
    if (!picture.load(file))
        throw fw::Exception(ui::ToCp874(QStringLiteral("Cannot open file \"") + QDir::toNativeSeparators(file) +
                                        QStringLiteral("\".")));
    // Only a picture too large in some direction is scaled, and its proportions stay: 400 x 120
    // becomes 200 x 60, while 100 x 50 is shown as it is.
    if (picture.width() > kLogoSize.width() || picture.height() > kLogoSize.height())
        picture = picture.scaled(kLogoSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    logo_->setPixmap(picture);
}

// A column absent from row_ gives an empty box, since the lookup with [] adds an empty string for
// it.
void TRef_Office_Sql::FillBoxes() {
    for (auto& [column, box] : boxes_) box->SetText(row_[column]);
}

void TRef_Office_Sql::SetButtons(bool editing) {
    close_->setEnabled(!editing);
    edit_->setEnabled(!editing);
    refresh_->setEnabled(!editing);
    cancel_->setEnabled(editing);
    save_->setEnabled(editing);
    // Stops before OF_NO, which therefore stays read-only in both modes.
    for (int i = 0; i < kEditableBoxes; ++i) boxes_.at(kBoxes[i].column)->SetReadOnly(!editing);
}

void TRef_Office_Sql::EditRow() {
    editing_ = true;
    // Taken from the row as read, not from the box, so the update still finds the row when the
    // written OF_NO differs.
    oldKey_ = row_["OF_NO"];
    SetButtons(true);
}

// An empty name returns before anything is written and leaves the edit open. If the update throws,
// the lines after it do not run, so the window also stays in edit mode with the typed text.
void TRef_Office_Sql::SaveRow() {
    if (boxes_.at("OF_NAME")->Text().isEmpty()) {
        ui::Dialogs().ShowMessage(office_text::NameMissing());
        boxes_.at("OF_TAXID")->SetFocus();
        return;
    }
    if (editing_) {
        settings_sql::TAssignments values;
        // Sends all ten columns, changed or not, as text in the Thai code page 874.
        for (const BoxDef& d : kBoxes) values.emplace_back(d.column, fw::Variant(boxes_.at(d.column)->TextCp874()));
        settings_sql::UpdateOffice(database_, oldKey_, values);
        // Reads the row back so that row_ holds the stored values, from which the next edit takes
        // its key.
        RefreshRow();
    }
    editing_ = false;
    SetButtons(false);
}

void TRef_Office_Sql::CancelEdit() {
    // The boxes keep what was typed until the row is read again.
    editing_ = false;
    SetButtons(false);
}

void TRef_Office_Sql::RefreshRow() {
    row_ = settings_sql::ReadRow(database_);
    FillBoxes();
}
