// The deletion tool. See cDelete.h.
#include "app/shell/cDelete.h"

#include "app/shell/myVar.h"
#include "engine/components/table/KVXTable.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiText.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
// This is only the base of the component's name: the constructor passes it through
// WindowDatabaseName, and Run hands the resulting name to its table.
const char* const kDatabaseName = "d_d";
}

namespace delete_text {
QString Question() {
    return QString::fromUtf8("ลบข้อมูลใบสำคัญซื้อ ขาย ใบเสนอราคา และใบสั่งซื้อทั้งหมด ต้องการลบหรือไม่");
}
} // namespace delete_text

TDelete::TDelete(QWidget* parent) : ui::TForm(parent) {
    setObjectName(QStringLiteral("TDelete"));
    setWindowTitle(QStringLiteral("Tools  Delete"));
    SetBorderStyle(ui::TFormBorderStyle::bsSingle);
    SetBorderIcons({true, true, false});
    SetPosition(ui::TPosition::poScreenCenter);
    setMinimumWidth(260);
    database_.SetName("Database1");
    database_.SetDatabaseName(WindowDatabaseName(kDatabaseName));
    database_.MaxConnections = 100;
    database_.MultiUser = true;
    auto* layout = new QVBoxLayout(this);
    done_ = new QLabel(QStringLiteral("OK."), this);
    done_->setObjectName(QStringLiteral("Done"));
    done_->setAlignment(Qt::AlignCenter);
    QSizePolicy keep = done_->sizePolicy();
    // The label keeps its place in the layout while hidden, so the button does not move when the
    // label appears.
    keep.setRetainSizeWhenHidden(true);
    done_->setSizePolicy(keep);
    layout->addWidget(done_);
    auto* ok = new ui::TButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("OkButton"));
    ok->setDefault(true);
    ok->OnClick = [this] { Run(); };
    layout->addWidget(ok);
    database_.Close();
    // The path is taken once, when the window is made; a later change of DbFilePath does not reach
    // this window.
    database_.SetDatabaseFileName(ui::ToCp874(ProgramState().DbFilePath));
    done_->setVisible(false);
    CloseEvents.OnClose = [this](ui::TCloseAction&) { database_.Close(); };
}

TDelete::~TDelete() {
    try {
        // An exception leaving a destructor would end the program, so a failing close is swallowed
        // here.
        database_.Close();
    } catch (...) {
    }
}

// Tests the label's own hidden flag, so the answer does not depend on the form itself being on
// screen.
bool TDelete::DoneShown() const { return !done_->isHidden(); }

void TDelete::Run() {
    // Cleared before the question, so that a refusal or a failure does not leave the mark of an
    // earlier run showing.
    done_->setVisible(false);
    if (!ui::Dialogs().YesNo(delete_text::Question())) return;
    if (!database_.Connected()) database_.Open();
    TKVXTable table;
    table.SetDatabaseName(database_.DatabaseName());
    database_.StartTransaction();
    try {
        for (const char* name : kDocumentTables) {
            // One table component serves all the names in turn, so it is closed before it is given
            // the next one.
            table.Close();
            table.SetTableName(name);
            table.EmptyTable();
        }
        // Inside the try, so a commit that throws is rolled back like a failed EmptyTable.
        database_.Commit(true);
    } catch (...) {
        database_.Rollback();
        // Passed on to the caller, which also skips the line that shows the label.
        throw;
    }
    done_->setVisible(true);
}
