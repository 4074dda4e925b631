// The mix groups' register logic. See ScaleRegister.h.
#include "app/shell/ScaleRegister.h"

#include "app/data/QuorSchema.h"
#include "app/shell/ProductRegister.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/Exception.h"
#include "platform/fw/Fields.h"
#include "platform/os/Format.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiText.h"

namespace scale_text {
QString Incomplete() { return QString::fromUtf8("ข้อมูลไม่ครบ ไม่สามารถบันทึกได้"); }
QString CannotSave() { return QString::fromUtf8("ขณะนี้ ไม่สามารถบันทึกข้อมูลได้ "); }
QString Caption() { return QString::fromUtf8(" ระดับราคาสินค้าที่ขายแบบคละ"); }
} // namespace scale_text

namespace products {

// The order matters: Save converts entries 1 to 6 as numbers and treats entries 0 and 7 as texts.
// The names also serve as field names and, in lower case after a "p", as SQL parameter names.
const char* const kScaleBoxes[8] = {"PRO_MIX",  "PRO_QTY1",   "PRO_PRICE1", "PRO_QTY2",
                                    "PRO_PRICE2", "PRO_QTY3", "PRO_PRICE3", "ATTRIB"};

namespace {
const char* const kList = " select * from scale order by pro_mix ";
const char* const kFind = " Select pro_mix from scale \n where pro_mix =:m_pro_mix ";
const char* const kInsert =
    " insert into scale \n (pro_mix,pro_qty1,pro_price1, \n pro_qty2,pro_price2, \n pro_qty3,pro_price3,attrib ) \n"
    " values \n (:ppro_mix,:ppro_qty1,:ppro_price1, \n :ppro_qty2,:ppro_price2, \n :ppro_qty3,:ppro_price3,:pattrib )";
// The row is found by its auto key, not by its code, so an edit may change pro_mix itself.
const char* const kUpdate =
    " update scale \n set \n pro_mix=:ppro_mix,pro_qty1=:ppro_qty1,pro_price1=:ppro_price1, \n"
    " pro_qty2=:ppro_qty2,pro_price2=:ppro_price2, \n pro_qty3=:ppro_qty3,pro_price3=:ppro_price3,attrib=:pattrib \n"
    " where auto =:pauto ";
const char* const kDelete = " delete from scale \n where pro_mix =:ppro_mix ";

std::unique_ptr<TKVXQuery> QueryOn(TKVXDatabase& database, const char* sql) {
    auto q = std::make_unique<TKVXQuery>();
    q->SetDatabaseName(database.DatabaseName());
    q->SetSQLText(sql);
    return q;
}

// The cast to unsigned char is needed because std::tolower is undefined for negative char values.
std::string Lower(const char* s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
} // namespace

TScaleRegister::TScaleRegister(TKVXDatabase& database) : database_(database), list_(QueryOn(database, kList)) {
    list_->SetReadOnly(true);
    for (const char* c : kScaleBoxes) boxes_[c] = QString();
}

TScaleRegister::~TScaleRegister() = default;

QString TScaleRegister::Box(const std::string& column) const {
    auto it = boxes_.find(column);
    return it == boxes_.end() ? QString() : it->second;
}

// In add mode a quantity runs down the levels by recursion: setting PRO_QTY1 to "12" sets
// PRO_QTY2, whose own call sets PRO_QTY3. Setting PRO_QTY2 changes only PRO_QTY3. Prices are not
// copied, and in the other modes only the named box changes.
void TScaleRegister::SetBox(const std::string& column, const QString& text) {
    boxes_[column] = text;
    if (mode_ != QLatin1String("add")) return;
    if (column == "PRO_QTY1") SetBox("PRO_QTY2", text);
    if (column == "PRO_QTY2") SetBox("PRO_QTY3", text);
}

void TScaleRegister::Open() {
    list_->Open();
    mode_ = QStringLiteral("normal");
    ShowRow();
}

// Fills the boxes directly instead of through SetBox, so loading a row cannot start the cascade. A
// closed list leaves the boxes as they are; an empty one clears them.
void TScaleRegister::ShowRow() {
    if (!list_->Active()) return;
    for (const char* c : kScaleBoxes) {
        if (list_->IsEmpty()) {
            boxes_[c].clear();
            continue;
        }
        fw::TField* f = list_->FieldByName(c);
        // A group price left empty counts 0, so that the group can still be edited.
        if (f->IsNull() && std::string(c).rfind("PRO_PRICE", 0) == 0)
            boxes_[c] = QStringLiteral("0");
        else
            boxes_[c] = ui::ToQString(f->AsString());
    }
}

// The starting quantities 1, 1, 1 already satisfy the order check, which accepts equal levels.
// PRO_MIX and ATTRIB start empty and must be filled, since Save refuses an empty box.
void TScaleRegister::Add() {
    focus_ = "PRO_MIX";
    mode_ = QStringLiteral("add");
    boxes_["PRO_MIX"].clear();
    for (const char* c : {"PRO_QTY1", "PRO_QTY2", "PRO_QTY3"}) boxes_[c] = QStringLiteral("1");
    for (const char* c : {"PRO_PRICE1", "PRO_PRICE2", "PRO_PRICE3"}) boxes_[c] = QStringLiteral("0");
    boxes_["ATTRIB"].clear();
    saveEnabled_ = true;
}

// The boxes keep the texts ShowRow put there. The list has to stay on this row until the save,
// because Save takes the AUTO key from the list's current row; the bookmark serves to return to it
// after the list is reopened.
void TScaleRegister::Edit() {
    if (list_->IsEmpty()) return;
    focus_ = "PRO_MIX";
    mode_ = QStringLiteral("edit");
    bookmark_ = list_->GetBookmark();
    saveEnabled_ = true;
}

void TScaleRegister::Cancel() {
    mode_ = QStringLiteral("normal");
    focus_.clear();
    saveEnabled_ = true;
    ShowRow();
}

// Checked only while adding, because in edit mode the search would find the row's own code. A code
// already taken turns saving off until a later check finds the code free or Add, Edit or Cancel
// resets the flag.
void TScaleRegister::CodeExit() {
    if (mode_ != QLatin1String("add")) return;
    auto q = QueryOn(database_, kFind);
    q->ParamByName("m_pro_mix")->SetAsString(ui::ToCp874(boxes_["PRO_MIX"]));
    q->Open();
    const bool taken = !q->IsEmpty();
    q->Close();
    if (taken) {
        ui::Dialogs().ShowMessage(product_text::Duplicate());
        focus_ = "PRO_MIX";
        saveEnabled_ = false;
    } else {
        saveEnabled_ = true;
    }
}

// Level 1 has no predecessor, so it only passes the focus on. For n = 2 or 3 the quantity must be
// at least that of the level before: with 12 in PRO_QTY1, 12 passes in PRO_QTY2, but 10 shows the
// message and returns false with the focus on PRO_QTY2. A text that is no number makes BoxNumber
// throw, and that exception goes to the caller.
bool TScaleRegister::LevelExit(int n) {
    if (!Editing()) return true;
    if (n == 1) {
        focus_ = "PRO_QTY2";
        return true;
    }
    const std::string before = "PRO_QTY" + std::to_string(n - 1), now = "PRO_QTY" + std::to_string(n);
    if (BoxNumber(boxes_[before]) <= BoxNumber(boxes_[now])) return true;
    ui::Dialogs().ShowMessage(product_text::LevelOrder());
    focus_ = now;
    return false;
}

// The empty-box check runs first, whatever the mode; a save outside add and edit then returns
// false without a message.
bool TScaleRegister::Save() {
    for (const char* c : kScaleBoxes) {
        if (boxes_[c].isEmpty()) {
            ui::Dialogs().ShowMessage(scale_text::Incomplete());
            return false;
        }
    }
    const bool add = mode_ == QLatin1String("add");
    if (!add && mode_ != QLatin1String("edit")) return false;
    // The numbers and text lengths are checked before the query is even built, so a bad box writes
    // nothing. Any failure up to and including ExecSQL gives the same message and leaves the mode
    // and boxes untouched, so the user can correct the entry and save again.
    try {
        std::map<std::string, double> numbers;
        for (int i = 1; i < 7; ++i) numbers[kScaleBoxes[i]] = BoxNumber(boxes_[kScaleBoxes[i]]);
        for (const char* c : {"PRO_MIX", "ATTRIB"})
            if (boxes_[c].size() > quordata::ColumnSize("scale", c))
                throw fw::EConvertError(os::Format("'%s' is too long", {c}));
        auto q = QueryOn(database_, add ? kInsert : kUpdate);
        q->ParamByName("ppro_mix")->SetAsString(ui::ToCp874(boxes_["PRO_MIX"]));
        q->ParamByName("pattrib")->SetAsString(ui::ToCp874(boxes_["ATTRIB"]));
        // The parameter name is derived from the column: "PRO_QTY1" becomes "ppro_qty1", so the
        // SQL texts must keep this naming.
        for (const auto& [column, value] : numbers) q->ParamByName("p" + Lower(column.c_str()))->SetAsFloat(value);
        if (!add) q->ParamByName("pauto")->SetAsInteger(list_->FieldByName("AUTO")->AsInteger());
        q->ExecSQL();
    } catch (const std::exception&) {
        ui::Dialogs().ShowMessage(scale_text::CannotSave());
        return false;
    }
    // The list is closed and reopened to run its query again and pick up the written row. After an
    // edit, a bookmark that is no longer valid leaves the list where opening put it.
    list_->Close();
    list_->Open();
    if (add)
        list_->Last();
    else if (list_->BookmarkValid(bookmark_))
        list_->GotoBookmark(bookmark_);
    mode_ = QStringLiteral("normal");
    focus_.clear();
    ShowRow();
    return true;
}

// The key is the code in the PRO_MIX box, not the list's current row, and every row with that code
// is deleted. Errors from the statement are not caught here.
void TScaleRegister::Delete() {
    if (!ui::Dialogs().YesNo(product_text::DeleteQuestion())) return;
    auto q = QueryOn(database_, kDelete);
    q->ParamByName("ppro_mix")->SetAsString(ui::ToCp874(boxes_["PRO_MIX"]));
    q->ExecSQL();
    Refresh();
}

// The mode is left alone, but ShowRow overwrites the boxes with the last row, or clears them when
// the list is empty.
void TScaleRegister::Refresh() {
    list_->Close();
    list_->Open();
    list_->Last();
    ShowRow();
}

} // namespace products
