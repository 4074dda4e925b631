// The data-tools window. See cData_Grenlow_Tools.h.
#include "app/shell/cData_Grenlow_Tools.h"

#include "app/data/QuorSchema.h"
#include "app/shell/myVar.h"
#include "engine/components/query/KVXQuery.h"
#include "platform/fw/Fields.h"
#include "platform/fw/Exception.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/EventGuard.h"
#include "platform/ui/Memo.h"
#include "platform/ui/UiText.h"

#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>

#include <exception>

namespace {

QString Utf8(const char* text) { return QString::fromUtf8(text); }

const char* const kDatabaseName = "d_h_tools";

} // namespace

namespace tools_text {
QString Done() { return Utf8("เสร็จแล้ว ..."); }
// The tool's English name, "Repair" or "Compact", is set into the middle of the Thai sentence,
// matching the caption of the button the user pressed.
QString Failed(const QString& tool) {
    return Utf8("ไม่สามารถ ") + tool +
           Utf8(" ฐานข้อมูลได้ในขณะนี้ ฐานข้อมูลอาจถูกใช้งานอยู่\n"
                "กรุณาปิดหน้าต่างอื่นของโปรแกรมนี้ที่เปิดอยู่ทุกหน้าต่าง "
                "และปิดโปรแกรมนี้ที่เครื่องอื่นทุกเครื่องที่ใช้ฐานข้อมูลเดียวกัน แล้วลองใหม่อีกครั้ง");
}
} // namespace tools_text

// Sets up the database component and the controls but opens nothing. The file is first opened when
// a tool runs.
Tdata_tools::Tdata_tools(QWidget* parent) : ui::TForm(parent) {
    setObjectName(QStringLiteral("Tdata_tools"));
    setWindowTitle(Utf8(" ตรวจซ่อมฐานข้อมูล <Data Tools>"));
    SetBorderStyle(ui::TFormBorderStyle::bsSingle);
    SetBorderIcons({true, true, false});
    SetPosition(ui::TPosition::poMainFormCenter);
    database_.SetName("Database1");
    database_.SetDatabaseName(WindowDatabaseName(kDatabaseName));
    database_.MaxConnections = 10;
    database_.MultiUser = true;
    auto* grid = new QGridLayout(this);
    compact_ = new ui::TButton(QStringLiteral("Compact"), this);
    compact_->setObjectName(QStringLiteral("CompactButton"));
    compact_->OnClick = [this] { Compact(); };
    grid->addWidget(compact_, 0, 0);
    grid->addWidget(new QLabel(Utf8("สำหรับแก้ไขฐานข้อมูลที่มีขนาดโตผิดปกติ"), this), 0, 1);
    repair_ = new ui::TButton(QStringLiteral("Repair"), this);
    repair_->setObjectName(QStringLiteral("RepairButton"));
    repair_->OnClick = [this] { Repair(); };
    grid->addWidget(repair_, 1, 0);
    grid->addWidget(new QLabel(Utf8("สำหรับแก้ไขฐานข้อมูลที่มีปัญหา Index ไม่สามารถค้นหาข้อมูลได้"), this), 1, 1);
    grid->addWidget(new QLabel(Utf8("สถานประกอบการ"), this), 2, 0);
    business_ = new ui::TEdit(this);
    business_->setObjectName(QStringLiteral("BusinessName"));
    business_->SetReadOnly(true);
    ui::SetWidthForChars(business_, 50);
    grid->addWidget(business_, 2, 1);
    auto* close = new ui::TButton(Utf8("เลิก"), this);
    close->setObjectName(QStringLiteral("CloseButton"));
    close->OnClick = [this] { Close(); };
    grid->addWidget(close, 3, 1);
    // This memo stays hidden. Prepare puts the text of the path file into it and reads the data
    // folder back from it.
    pathText_ = new ui::TMemo(this);
    pathText_->setVisible(false);
    // The path is taken from the program state when the window is first activated, not when it is
    // built. Prepare replaces it on each run of a tool.
    OnFirstActivate = [this] {
        database_.SetDatabaseFileName(ui::ToCp874(ProgramState().DbFilePath));
        compact_->setFocus();
    };
    CloseEvents.OnClose = [this](ui::TCloseAction&) { database_.Close(); };
}

// A window may be destroyed without having been closed, so the database is closed here too. An
// exception leaving a destructor would end the program, which is why it is dropped.
Tdata_tools::~Tdata_tools() {
    try {
        database_.Close();
    } catch (...) {
    }
}

QString Tdata_tools::BusinessName() const { return business_->Text(); }

bool Tdata_tools::ButtonsEnabled() const { return compact_->isEnabled() && repair_->isEnabled(); }

void Tdata_tools::SetButtons(bool enabled) {
    compact_->setEnabled(enabled);
    repair_->setEnabled(enabled);
}

// Works out the database path afresh from the path file in the current directory, then opens that
// database. It throws when the file cannot be read or the database does not open. The buttons are
// switched off only at the very end, so after such a failure they are still enabled.
void Tdata_tools::Prepare() {
    const QString name = QDir::current().filePath(QString::fromLatin1(quordata::kAppPathFileName));
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        throw fw::Exception(ui::ToCp874(QStringLiteral("Cannot open file \"") + QDir::toNativeSeparators(name) +
                                        QStringLiteral("\". ") + file.errorString()));
    pathText_->SetText(QString::fromUtf8(file.readAll()));
    TProgramState& state = ProgramState();
    // This changes the program state shared with the rest of the program, not just this window.
    // Folder and file name are joined without a separator, so the folder must come back ending in
    // one.
    state.DbFilePath = DataFolderFromText(pathText_->Text()) + QString::fromLatin1(quordata::kDatabaseFileName);
    // The old connection is closed before the component is pointed at another file, and the
    // business name is cleared so that it cannot belong to the previous database.
    database_.Close();
    business_->SetText(QString());
    database_.SetDatabaseFileName(ui::ToCp874(state.DbFilePath));
    database_.Open();
    SetButtons(false);
}

// Opens the database again and shows the name from the first row, or an empty box when there is no
// row. The query is local, so it is gone before the next tool needs the file closed.
void Tdata_tools::Reopen() {
    database_.Open();
    TKVXQuery query;
    query.SetDatabaseName(database_.DatabaseName());
    query.SetReadOnly(true);
    query.SetSQLText(tools_sql::kBusinessName);
    query.Open();
    business_->SetText(query.IsEmpty() ? QString() : ui::ToQString(query.FieldByName("OF_NAME")->AsString()));
}

void Tdata_tools::Repair() { RunTool(TTool::Repair); }

void Tdata_tools::Compact() { RunTool(TTool::Compact); }

// Runs one tool from start to end: Prepare, close, repair or compact, enable the buttons, reopen.
// Prepare and Reopen stand outside the try block, so their errors reach the caller instead of the
// message about a file in use.
void Tdata_tools::RunTool(TTool tool) {
    // However the tool ends, the owner sets its menu again for the user logged in: the engine's
    // windows switch the program's other windows off and on while it works.
    struct AfterTool {
        // The work sits in a destructor so that it happens on every way out, even when Prepare
        // throws. It runs after Reopen, as the last step. The callback goes through RunGuarded
        // because an exception must not leave a destructor.
        Tdata_tools& w;
        ~AfterTool() {
            if (w.AfterTool) ui::RunGuarded(w.AfterTool);
        }
    } after{*this};
    Prepare();
    try {
        // Prepare has just opened the database, which shows that the path leads to a usable file.
        // It is closed again because the tools work on the file while this component does not hold
        // it open.
        if (database_.Connected()) {
            database_.Close();
            if (tool == TTool::Repair) {
                std::string log;
                database_.RepairDatabase(log);
                // An empty log is what counts as success for a repair. Compact returns no log, so
                // it reports success whenever it does not throw.
                if (!log.empty()) {
                    ui::Dialogs().Error(ui::ToQString(log));
                    ui::Dialogs().ShowMessage(ui::ToQString(log));
                } else {
                    ui::Dialogs().ShowMessage(tools_text::Done());
                }
            } else {
                database_.CompactDatabase();
                ui::Dialogs().ShowMessage(tools_text::Done());
            }
        }
    } catch (const fw::EAbort&) {
        // Stopped by the user: nothing to say.
    } catch (const std::exception& e) {
        // Most often the file is in use: this program's other windows or another workstation
        // hold it. The user is told what to close, with the engine's own text once, and the
        // window stays usable for another try.
        ui::Dialogs().Error(tools_text::Failed(tool == TTool::Repair ? QStringLiteral("Repair") : QStringLiteral("Compact")) +
                            QStringLiteral("\n\n") + ui::ErrorReportText(e));
    }
    // The buttons come back before Reopen, so the user can try again even if reopening throws.
    SetButtons(true);
    // The file is opened again, whatever happened above.
    Reopen();
}
