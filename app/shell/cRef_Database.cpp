// The data-folder window. See cRef_Database.h.
#include "app/shell/cRef_Database.h"

#include "app/data/QuorSchema.h"
#include "app/shell/myVar.h"
#include "engine/components/query/KVXQuery.h"
#include "platform/fw/Exception.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Memo.h"
#include "platform/ui/UiText.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QVBoxLayout>

namespace {

QString Utf8(const char* text) { return QString::fromUtf8(text); }

const char* const kDatabaseName = "d_path";

} // namespace

namespace database_sql {
// The query finds its connection by the component's database name, so the file must be set on the
// component beforehand. False means that the query opened but gave no row; a failure to open
// leaves as an exception instead.
bool HasSettingsRow(TKVXDatabase& database) {
    TKVXQuery query;
    query.SetDatabaseName(database.DatabaseName());
    query.SetReadOnly(true);
    query.SetSQLText(kTestConnection);
    query.Open();
    return !query.IsEmpty();
}
} // namespace database_sql

namespace database_text {
QString Connected() { return Utf8("ติดต่อได้ ..."); }
QString NotConnected() { return Utf8("ติดต่อไม่ได้ ..."); }
QString DefaultFolder() { return QDir::homePath() + QStringLiteral("/Quorvant40/"); }
} // namespace database_text

TRef_Database::TRef_Database(QWidget* parent) : ui::TForm(parent) {
    setObjectName(QStringLiteral("TRef_Database"));
    setWindowTitle(QStringLiteral("Olvaren_Database"));
    SetBorderStyle(ui::TFormBorderStyle::bsSingle);
    SetBorderIcons({true, false, false});
    SetPosition(ui::TPosition::poMainFormCenter);
    database_.SetName("Database1");
    database_.SetDatabaseName(WindowDatabaseName(kDatabaseName));
    database_.MaxConnections = 100;
    database_.MultiUser = true;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(Utf8("Path ที่เก็บข้อมูล"), this));
    folder_ = new ui::TMemo(this);
    folder_->setObjectName(QStringLiteral("FolderBox"));
    folder_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A folder's whole name in one line of the box, as long as a settings row's path column.
    ui::SetWidthForChars(folder_, 60);
    folder_->setFixedHeight(folder_->fontMetrics().lineSpacing() * 3 + 12);
    layout->addWidget(folder_);
    // Makes one button whose click calls the given member function on this window; layout order is
    // the order of the calls below.
    auto button = [this, layout](const char* name, const char* caption, void (TRef_Database::*command)()) {
        auto* b = new ui::TButton(Utf8(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        b->OnClick = [this, command] { (this->*command)(); };
        layout->addWidget(b);
    };
    button("DefaultButton", "ใช้ค่า Default", &TRef_Database::UseDefault);
    button("TestButton", "ทดสอบการติดต่อ", &TRef_Database::TestConnection);
    button("SaveButton", "บันทึกเข้าระบบ", &TRef_Database::SaveFolder);
    result_ = new QLabel(this);
    result_->setObjectName(QStringLiteral("Result"));
    // Room kept for the line while it is hidden: the fixed window does not grow when it shows.
    QSizePolicy keep = result_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    result_->setSizePolicy(keep);
    QFont large = result_->font();
    large.setPointSize(large.pointSize() + 6);
    large.setBold(true);
    result_->setFont(large);
    result_->setAlignment(Qt::AlignCenter);
    // A starting text that stays unseen: the label is hidden next, and TestConnection sets the
    // text again before showing it.
    result_->setText(database_text::NotConnected());
    result_->setVisible(false);
    layout->addWidget(result_);
    // Drops the connection when the window closes; the destructor closes again for a form
    // destroyed without that event.
    CloseEvents.OnClose = [this](ui::TCloseAction&) { database_.Close(); };

    folder_->SetText(ProgramState().AppPath);
    // Opening the window is enough to set the program's database path from the box, before any
    // button is pressed.
    PointAtBox();
}

TRef_Database::~TRef_Database() {
    try {
        database_.Close();
    } catch (...) {
    }
}

// The label holds a text from the start, so its hidden flag decides: the result is empty until a
// test has completed.
QString TRef_Database::Result() const { return result_->isHidden() ? QString() : result_->text(); }

// Writes the program-wide path, not a member of this window. TDelete, for one, reads it when it is
// made, so a window opened after this call works on the folder in the box even if nothing was
// saved. No separator is added between the folder and the file name here.
void TRef_Database::PointAtBox() {
    ProgramState().DbFilePath =
        DataFolderFromText(folder_->Text()) + QString::fromLatin1(quordata::kDatabaseFileName);
}

void TRef_Database::UseDefault() {
    folder_->SetText(database_text::DefaultFolder());
    // Setting the box's text in code does not update the path by itself, so it is done here.
    PointAtBox();
}

// Tests the folder as it stands in the box, including text typed but not saved, and leaves the app
// path file alone.
void TRef_Database::TestConnection() {
    PointAtBox();
    // The old connection goes first, so that the query below connects to the file named next and
    // not to the one tested before.
    database_.Close();
    database_.SetDatabaseFileName(ui::ToCp874(ProgramState().DbFilePath));
    // A file that cannot be opened raises here, and the result line stays as it was.
    const bool found = database_sql::HasSettingsRow(database_);
    result_->setText(found ? database_text::Connected() : database_text::NotConnected());
    result_->setVisible(true);
    // The connection is not kept once no dataset uses it.
    database_.Close();
}

// The order matters: the file is written first, then the running program's folder is set, then the
// window closes. A failure to open or write throws before the last two steps, so the window stays
// open with the text still in its box.
void TRef_Database::SaveFolder() {
    const QString text = folder_->Text();
    QFile file(QDir::current().filePath(QString::fromLatin1(quordata::kAppPathFileName)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw fw::Exception(ui::ToCp874(QStringLiteral("Cannot create file \"") +
                                        QDir::toNativeSeparators(file.fileName()) + QStringLiteral("\". ") +
                                        file.errorString()));
    // Character for character, as the next start reads it.
    const QByteArray bytes = text.toUtf8();
    // QFile buffers, so a full count from write does not yet mean that the bytes reached the file;
    // the flush brings out a late error, such as a full disk, while it can still be reported.
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw fw::Exception(ui::ToCp874(QStringLiteral("Cannot write file \"") +
                                        QDir::toNativeSeparators(file.fileName()) + QStringLiteral("\".")));
    file.close();
    // The same DataFolderFromText conversion as in the main window's start-up, so this run and the
    // next one derive the folder from the text in the same way.
    ProgramState().SetDataFolder(DataFolderFromText(text));
    Close();
}
