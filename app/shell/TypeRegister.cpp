// The product types' register logic. See TypeRegister.h.
#include "app/shell/TypeRegister.h"

#include "app/data/QuorSchema.h"
#include "app/shell/RowErrors.h"
#include "app/shell/ProductRegister.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/Exception.h"
#include "platform/fw/Fields.h"
#include "platform/os/Format.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiText.h"

namespace type_text {
QString Empty() { return QString::fromUtf8("ไม่มีข้อมูล ... "); }
} // namespace type_text

namespace products {

namespace {
// Only the list uses this select, which has no ORDER BY, so the rows come in whatever order the
// engine returns them.
const char* const kList = "select * from  type";
// Type_Auto is not among the inserted columns, so the table supplies the key of a new row. The
// update and the delete find their row by that key.
const char* const kInsert = " insert into Type \n (Type_name ) \n values \n (:pType_name ) ";
const char* const kUpdate = " update Type \n set \n Type_name=:pType_name \n where Type_Auto =:pType_Auto ";
const char* const kDelete = " delete from Type \n where Type_Auto =:pType_Auto ";
} // namespace

// The list is read-only and every write goes through the separate statement query, so inserting,
// updating or deleting never depends on the list's cursor or edit state.
TTypeRegister::TTypeRegister(TKVXDatabase& database)
    : database_(database), list_(std::make_unique<TKVXQuery>()), statement_(std::make_unique<TKVXQuery>()) {
    list_->SetDatabaseName(database.DatabaseName());
    list_->SetSQLText(kList);
    list_->SetReadOnly(true);
    statement_->SetDatabaseName(database.DatabaseName());
    rowerrors::Install(*list_);
    rowerrors::Install(*statement_);
}

// Defined here because the header only forward-declares TKVXQuery, and unique_ptr needs the
// complete type to delete it.
TTypeRegister::~TTypeRegister() = default;

// The mode is reset first because ShowRow does nothing in the other modes.
void TTypeRegister::Open() {
    mode_ = QStringLiteral("normal");
    list_->Open();
    list_->Last();
    ShowRow();
}

// While adding or editing, the name box holds the user's typing, so a move in the list must not
// overwrite it.
void TTypeRegister::ShowRow() {
    if (mode_ != QLatin1String("normal") || !list_->Active()) return;
    Name = list_->IsEmpty() ? QString() : ui::ToQString(list_->FieldByName("TYPE_NAME")->AsString());
}

void TTypeRegister::Add() {
    mode_ = QStringLiteral("add");
    Name.clear();
    Focus = "name";
}

// Key and bookmark are taken now, so Save updates the row that was chosen here even if the list's
// cursor has moved since. On an empty list the mode stays as it was.
void TTypeRegister::Edit() {
    if (list_->IsEmpty()) return;
    mode_ = QStringLiteral("edit");
    bookmark_ = list_->GetBookmark();
    key_ = list_->FieldByName("TYPE_AUTO")->AsInteger();
    Focus = "name";
}

void TTypeRegister::Cancel() {
    mode_ = QStringLiteral("normal");
    Focus.clear();
    ShowRow();
}

// False means either that the name was empty, which keeps the mode for another try, or that the
// mode was "normal", where there is nothing to write. An exception on the way leaves the mode and
// the typed name as they were.
bool TTypeRegister::Save() {
    if (Name.isEmpty()) {
        ui::Dialogs().ShowMessage(type_text::Empty());
        Focus = "name";
        return false;
    }
    bool written = false;
    if (mode_ == QLatin1String("add") || mode_ == QLatin1String("edit")) {
        // The length is checked before the statement is touched. With a column size of 30, a name
        // of 31 characters throws; a size of 0 or less skips the check.
        const int size = quordata::ColumnSize("Type", "TYPE_NAME");
        if (size > 0 && Name.size() > size)
            throw fw::EConvertError(os::Format("'%s' is too long: at most %d characters", {"TYPE_NAME", size}));
        const bool add = mode_ == QLatin1String("add");
        statement_->Close();
        statement_->SetSQLText(add ? kInsert : kUpdate);
        statement_->ParamByName("pType_name")->SetAsString(ui::ToCp874(Name));
        if (!add) statement_->ParamByName("pType_Auto")->SetAsInteger(key_);
        statement_->ExecSQL();
        // Reopening runs the select again so that the list holds the written row. An add then goes
        // to the last row, an edit back to its bookmark if that is still valid.
        list_->Close();
        list_->Open();
        if (add)
            list_->Last();
        else if (list_->BookmarkValid(bookmark_))
            list_->GotoBookmark(bookmark_);
        written = true;
    }
    mode_ = QStringLiteral("normal");
    Focus.clear();
    ShowRow();
    return written;
}

// The key is read from the current row only after the user has agreed. Refresh then reloads the
// list and leaves it on the last row.
void TTypeRegister::Delete() {
    if (list_->IsEmpty()) return;
    if (!ui::Dialogs().YesNo(product_text::DeleteQuestion())) return;
    key_ = list_->FieldByName("TYPE_AUTO")->AsInteger();
    statement_->Close();
    statement_->SetSQLText(kDelete);
    statement_->ParamByName("pType_Auto")->SetAsInteger(key_);
    statement_->ExecSQL();
    Refresh();
}

void TTypeRegister::Refresh() {
    list_->Close();
    list_->Open();
    list_->Last();
    ShowRow();
}

// loPartialKey lets the text match the start of a name. The text is converted to code page 874
// first, as Save does with the names it stores.
bool TTypeRegister::Search(const QString& text) {
    return list_->Locate("Type_Name", fw::Variant(ui::ToCp874(text)), fw::loPartialKey);
}

} // namespace products
