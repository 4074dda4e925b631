// The register logic. See RegisterLogic.h.
//
// Every statement runs the same way: the query is closed, its text replaced line by line,
// prepared, given its parameters by name (the boxes' texts as code page 874 text, the numeric
// boxes converted to floating point), then opened or executed. No statement runs in a transaction:
// the engine commits each insert, update or delete when it completes.
#include "app/registers/RegisterLogic.h"

#include "app/data/QuorSchema.h"
#include "app/shell/myVar.h"
#include "engine/components/query/KVXQuery.h"
#include "platform/fw/Fields.h"
#include "platform/fw/SysUtils.h"
#include "platform/report/Report.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiText.h"

#include <algorithm>

namespace registers {

namespace {

// The alias the registers' components carry; each window gets its own name from it.
const char* const kDatabaseName = "d_ref";

// Takes the database's name as it is at this moment, so the database must be named before any
// query is made.
std::unique_ptr<TKVXQuery> MakeQuery(const TKVXDatabase& database, const char* name, bool readOnly) {
    auto q = std::make_unique<TKVXQuery>();
    q->SetName(name);
    q->SetDatabaseName(database.DatabaseName());
    q->SetReadOnly(readOnly);
    return q;
}

// Close, clear, add the lines, prepare.
void SetStatement(TKVXQuery& q, const std::vector<std::string>& lines) {
    q.Close();
    q.SQL().Clear();
    for (const std::string& line : lines) q.SQL().Add(line);
    // Callers set parameters only after this returns, when the whole text is in place.
    q.Prepare();
}

// A closed or empty dataset gives an empty text instead of a failing field access; ShowRow relies
// on this to blank the boxes of an empty register.
QString FieldText(const fw::TDataSet& d, const std::string& column) {
    if (!d.Active() || d.IsEmpty()) return {};
    return ui::ToQString(d.FieldByName(column)->AsString());
}

// The framework's Trim: blanks and control characters off both ends.
QString Trim(const QString& s) {
    // For " AB" followed by a tab, b stops at 1 and e at 3, so mid(1, 2) gives "AB". A text of
    // blanks only ends with b equal to e and gives an empty text. Blanks inside the text stay.
    int b = 0, e = static_cast<int>(s.size());
    while (b < e && s[b].unicode() <= ' ') ++b;
    while (e > b && s[e - 1].unicode() <= ' ') --e;
    return s.mid(b, e - b);
}

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

} // namespace

// Blank parts are skipped together with their separator, and the others are joined untrimmed: "1
// Road", "", "Town", "10000" gives "1 Road Town 10000".
QString EnvelopeSenderAddress(const QString& add1, const QString& add2, const QString& add4, const QString& zip) {
    QString line;
    if (!Trim(add1).isEmpty()) line = add1;
    for (const QString* part : {&add2, &add4, &zip})
        if (!Trim(*part).isEmpty()) line += QLatin1Char(' ') + *part;
    return line;
}

TRegisterLogic::TRegisterLogic(const TRegisterConfig& config) : config_(config) {
    database_.SetName("Database1");
    // Must precede the MakeQuery calls below, which copy this name into each query.
    database_.SetDatabaseName(WindowDatabaseName(kDatabaseName));
    ProgramState().ApplyDatabaseSettings(database_);
    table1_ = MakeQuery(database_, "Table1", true);
    dataSource1_.SetName("DataSource1");
    dataSource1_.AutoEdit = false;
    dataSource1_.SetDataSet(table1_.get());
    // Once the first activation is over, each data change refills the boxes from the current row.
    // A move of table1_ during an add or edit would therefore overwrite what the user has typed;
    // Add and Edit switch the navigator off. Until then FirstActivate fills the boxes itself.
    dataSource1_.OnDataChange = [this](fw::TDataSource*, fw::TField*) {
        if (!firstActivation_) {
            ShowRow();
            Changed();
        }
    };
    query6_ = MakeQuery(database_, "Query6", true);
    addEdit1_ = MakeQuery(database_, "add_edit1", false);
    queryEnven_ = MakeQuery(database_, "QueryEnven", true);
    settings_ = MakeQuery(database_, "QuerySettings", true);
    for (const TBoxDef& b : config_.Boxes) {
        // The bare index expression creates an empty entry, so that ClearBoxes, which walks boxes_
        // and not the configuration, reaches every box.
        boxes_[b.Name];
        readOnly_[b.Name] = false;
    }
}

// An exception must not leave a destructor, so a failing Close is swallowed. The data source is
// then detached while table1_ still exists, whatever the order in which the members are destroyed.
TRegisterLogic::~TRegisterLogic() {
    try {
        Close();
    } catch (...) {
    }
    dataSource1_.SetDataSet(nullptr);
}

// Runs when the window closes and again from the destructor, so it has to bear being repeated.
// Clearing firstActivation_ makes a later FirstActivate return at once. The queries are closed
// before the database they use.
void TRegisterLogic::Close() {
    firstActivation_ = false;
    table1_->Close();
    query6_->Close();
    settings_->Close();
    queryEnven_->Close();
    addEdit1_->Close();
    database_.Close();
}

// ---- helpers ------------------------------------------------------------------------------------

const TBoxDef* TRegisterLogic::FindBox(const std::string& name) const {
    for (const TBoxDef& b : config_.Boxes)
        if (b.Name == name) return &b;
    return nullptr;
}

// The name is kept in focused_ even when no window is attached, so the logic also works without a
// form.
void TRegisterLogic::Focus(const std::string& box) {
    focused_ = box;
    if (OnFocus) OnFocus(box);
}

void TRegisterLogic::Changed() {
    if (OnChanged) OnChanged();
}

QString TRegisterLogic::CurrentField(const std::string& column) const { return FieldText(*table1_, column); }

QString TRegisterLogic::Box(const std::string& name) const {
    auto it = boxes_.find(name);
    return it == boxes_.end() ? QString() : it->second;
}

// Cuts to the box's limit: with MaxLength 5, "123456" is kept as "12345"; 0 means no limit. It
// applies to typed text and column values alike. Unknown names are ignored, and no change is
// announced; that is left to the caller, so ShowRow can fill all boxes before one Changed.
void TRegisterLogic::SetBox(const std::string& name, const QString& text) {
    const TBoxDef* def = FindBox(name);
    if (!def) return;
    boxes_[name] = def->MaxLength > 0 ? text.left(def->MaxLength) : text;
}

bool TRegisterLogic::BoxReadOnly(const std::string& name) const {
    auto it = readOnly_.find(name);
    return it != readOnly_.end() && it->second;
}

std::string TRegisterLogic::NextBox(const std::string& name) const {
    const TBoxDef* def = FindBox(name);
    return def ? def->Next : std::string();
}

QString TRegisterLogic::ModeText() const {
    switch (mode_) {
    case TRegisterMode::Add: return QStringLiteral("add");
    case TRegisterMode::Edit: return QStringLiteral("edit");
    case TRegisterMode::Normal: break;
    }
    return QStringLiteral("normal");
}

// Leaves the Navigator button alone, as SetEditingToolbar does; callers that need it changed set
// it themselves.
void TRegisterLogic::SetNormalToolbar() {
    for (TRegButton b : {TRegButton::Add, TRegButton::Close, TRegButton::Edit, TRegButton::Delete, TRegButton::Envelope,
                         TRegButton::Refresh, TRegButton::Search})
        SetButton(b, true);
    SetButton(TRegButton::Cancel, false);
    SetButton(TRegButton::Save, false);
}

void TRegisterLogic::SetEditingToolbar() {
    for (TRegButton b : {TRegButton::Add, TRegButton::Close, TRegButton::Edit, TRegButton::Delete, TRegButton::Envelope,
                         TRegButton::Refresh, TRegButton::Search})
        SetButton(b, false);
    SetButton(TRegButton::Cancel, true);
    SetButton(TRegButton::Save, true);
}

// Also turns on Cancel and Save, so SearchOk calls SetNormalToolbar straight after to turn these
// two off again.
void TRegisterLogic::EnableAllButtons() {
    for (TRegButton b : {TRegButton::Add, TRegButton::Edit, TRegButton::Delete, TRegButton::Refresh,
                         TRegButton::Envelope, TRegButton::Cancel, TRegButton::Save, TRegButton::Close,
                         TRegButton::Navigator})
        SetButton(b, true);
}

// Boxes that are not Switched are passed over here and in SetBoxesReadOnly, so they keep the false
// given by the constructor and stay writable in every mode.
void TRegisterLogic::SetBoxesWritable() {
    for (const TBoxDef& b : config_.Boxes)
        if (b.Switched) readOnly_[b.Name] = false;
}

void TRegisterLogic::SetBoxesReadOnly() {
    for (const TBoxDef& b : config_.Boxes)
        if (b.Switched) readOnly_[b.Name] = true;
}

void TRegisterLogic::ClearBoxes() {
    for (auto& [name, text] : boxes_) text.clear();
    // The credit box gets the first term rather than an empty text, so an untouched new record
    // passes the term check in Save.
    if (!config_.CreditBox.empty()) boxes_[config_.CreditBox] = CreditTerms().front();
}

// Replaces all box texts with the current row's columns, or with empty texts when there is no row.
// Mode and toolbar are not touched.
void TRegisterLogic::ShowRow() {
    for (const TBoxDef& b : config_.Boxes) SetBox(b.Name, CurrentField(b.Column));
}

// ---- life ---------------------------------------------------------------------------------------

void TRegisterLogic::FirstActivate() {
    // Takes effect once. The flag is cleared only after the table is open and the row shown, so
    // data changes raised by Open are ignored and ShowRow is called explicitly.
    if (!firstActivation_) return;
    SetNormalToolbar();
    SetBoxesReadOnly();
    table1_->Close();
    SetStatement(*table1_, config_.BrowseSql);
    table1_->Open();
    ShowRow();
    firstActivation_ = false;
    SetButton(TRegButton::Navigator, true);
    SetButton(TRegButton::Envelope, true);
    Changed();
}

// ---- commands -----------------------------------------------------------------------------------

void TRegisterLogic::Add() {
    SetButton(TRegButton::Navigator, false);
    SetEditingToolbar();
    mode_ = TRegisterMode::Add;
    SetBoxesWritable();
    // Clearing comes before the zeros, which it would otherwise wipe. Up to Save only the boxes
    // and the state change; nothing is written to the database.
    ClearBoxes();
    for (const std::string& box : config_.ZeroOnAdd) boxes_[box] = QStringLiteral("0");
    Changed();
    // Focus follows Changed, so the window has already made the code box writable when the cursor
    // arrives.
    Focus(config_.CodeBox);
}

void TRegisterLogic::Edit() {
    SetButton(TRegButton::Navigator, false);
    SetEditingToolbar();
    mode_ = TRegisterMode::Edit;
    // Remembers the key as stored, before the user can alter the code box. If "A01" is retyped as
    // "A02", the update still looks for the row "A01" while the box's own parameter carries "A02".
    saveKey_ = CurrentField(config_.KeyColumn);
    SetBoxesWritable();
    Changed();
}

// True when the check statement returns at least one row. The query is closed before the message
// appears, so no result stays open while the dialog waits.
bool TRegisterLogic::CodeDuplicateCheck(const QString& code) {
    SetStatement(*query6_, config_.CheckSql);
    query6_->ParamByName(config_.CheckParam)->SetAsString(ui::ToCp874Checked(code));
    query6_->Open();
    const bool taken = !query6_->IsEmpty();
    query6_->Close();
    if (taken) ui::Dialogs().ShowMessage(text::DuplicateCode());
    return taken;
}

void TRegisterLogic::LeaveCodeBox() {
    // Runs only while adding: in an edit the record's own unchanged code is already in the table
    // and would be reported as taken.
    if (mode_ != TRegisterMode::Add) return;
    if (CodeDuplicateCheck(Box(config_.CodeBox))) {
        // Save stays off until the box is left again with a free code, which the other branch
        // answers by turning it back on.
        SetButton(TRegButton::Save, false);
        Changed();
        Focus(config_.CodeBox);
    } else {
        SetButton(TRegButton::Save, true);
        Changed();
    }
}

// Fills the parameters of the insert or the update from the boxes and runs it. The old key is
// bound only for the update. A number text such as "12.5" is converted first; a text that cannot
// be converted throws before ExecSQL, so nothing is written and Save reports the failure.
void TRegisterLogic::RunWrite(const std::vector<std::string>& sql, bool withOldKey) {
    SetStatement(*addEdit1_, sql);
    if (withOldKey) addEdit1_->ParamByName(config_.OldKeyParam)->SetAsString(ui::ToCp874Checked(saveKey_));
    for (const TBoxDef& b : config_.Boxes) {
        if (b.Param.empty()) continue;
        fw::TParam* p = addEdit1_->ParamByName(b.Param);
        const std::string text = ui::ToCp874Checked(Box(b.Name));
        if (b.Kind == TBoxKind::Number)
            p->SetAsFloat(fw::StrToFloat(text));
        else
            p->SetAsString(text);
    }
    addEdit1_->ExecSQL();
}

// Checks the code, then the credit term, and returns from either with mode_ unchanged, so the user
// goes on with the same add or edit. The term has to match the list exactly, including case.
void TRegisterLogic::Save() {
    if (Box(config_.CodeBox).isEmpty()) {
        ui::Dialogs().ShowMessage(text::NoCode());
        Focus(config_.CodeBox);
        return;
    }
    if (!config_.CreditBox.empty() && !CreditTerms().contains(Box(config_.CreditBox), Qt::CaseSensitive)) {
        ui::Dialogs().ShowMessage(text::BadCredit());
        Focus(config_.CreditBox);
        return;
    }
    SetButton(TRegButton::Navigator, true);
    try {
        if (!config_.DiscountBox.empty() && Box(config_.DiscountBox).isEmpty())
            boxes_[config_.DiscountBox] = QStringLiteral("0");
        if (mode_ == TRegisterMode::Add) {
            // A new record has no old key, so the code just typed becomes the key by which the row
            // is located after the insert.
            saveKey_ = Box(config_.CodeBox);
            RunWrite(config_.InsertSql, false);
        } else if (mode_ == TRegisterMode::Edit) {
            RunWrite(config_.UpdateSql, true);
        }
        // The normal state is set before the table moves, because Refresh and Locate can raise
        // data changes that make the window show the state at once.
        mode_ = TRegisterMode::Normal;
        SetBoxesReadOnly();
        SetNormalToolbar();
        SetButton(TRegButton::Navigator, true);
        // The open result was read before the write, so it is refreshed before the row is looked
        // up in it.
        table1_->Refresh();
        table1_->Locate(config_.KeyColumn, fw::Variant(ui::ToCp874Checked(saveKey_)), fw::loCaseInsensitive);
        ShowRow();
    } catch (...) {
        // When the write itself fails, mode_ has not been reset and the boxes still hold the typed
        // texts, so the user can correct them and save again. A failure in the refresh or the
        // lookup ends here as well, with the same message.
        Changed();
        ui::Dialogs().ShowMessage(text::SaveFailed());
        return;
    }
    Changed();
}

// There is nothing to undo in the database, since Add and Edit change only boxes and state.
// ShowRow replaces the typed texts, and the register goes to its last row, not back to the one
// shown before.
void TRegisterLogic::Cancel() {
    SetButton(TRegButton::Navigator, true);
    ui::Dialogs().ShowMessage(text::Cancelled());
    mode_ = TRegisterMode::Normal;
    SetBoxesReadOnly();
    SetNormalToolbar();
    table1_->Last();
    ShowRow();
    Changed();
}

void TRegisterLogic::Delete() {
    if (!ui::Dialogs().YesNo(text::DeleteQuestion())) return;
    SetStatement(*addEdit1_, config_.DeleteSql);
    // The row is chosen by the code box, which shows the current record in normal mode. addEdit1_
    // is shared with RunWrite; each use replaces its statement completely.
    addEdit1_->ParamByName(config_.DeleteParam)->SetAsString(ui::ToCp874Checked(Box(config_.CodeBox)));
    addEdit1_->ExecSQL();
    table1_->Refresh();
    table1_->Last();
    ShowRow();
    Changed();
}

void TRegisterLogic::Refresh() {
    table1_->Refresh();
    ShowRow();
    Changed();
}

// These four only move the table; the data source's OnDataChange refills the boxes and tells the
// window.
void TRegisterLogic::First() { table1_->First(); }
void TRegisterLogic::Prior() { table1_->Prior(); }
void TRegisterLogic::Next() { table1_->Next(); }
void TRegisterLogic::Last() { table1_->Last(); }

// ---- search -------------------------------------------------------------------------------------

void TRegisterLogic::OpenSearch() {
    searchShown_ = true;
    // Every search starts by name. ChooseSearch keeps the text in the search box, so it is cleared
    // separately and announced with a second Changed.
    ChooseSearch(1);
    searchText_.clear();
    Changed();
    Focus("Edit101");
}

// Index 0 searches by code, any other by name. GridClick and SearchOk read the same searchIndex_,
// so label, copied column and lookup agree.
void TRegisterLogic::ChooseSearch(int index) {
    searchIndex_ = index;
    searchLabel_ = index == 0 ? U("รหัสที่ต้องการค้นหา") : U("ชื่อที่ต้องการค้นหา");
    Changed();
    Focus("Edit101");
}

// Copies the clicked row's code or name, whichever is being searched by, so that OK looks for that
// value.
void TRegisterLogic::GridClick() {
    searchText_ = CurrentField(searchIndex_ == 0 ? config_.KeyColumn : config_.NameColumn);
    Changed();
}

void TRegisterLogic::SearchOk() {
    const fw::Variant key(ui::ToCp874Checked(searchText_));
    // A code is looked up whole, ignoring case. For a name its beginning is enough, so "Ab" finds
    // "Abacus", and case counts. Locate's result is not used: without a match the panel closes all
    // the same and the boxes show the table's current row.
    if (searchIndex_ == 0)
        table1_->Locate(config_.KeyColumn, key, fw::loCaseInsensitive);
    else
        table1_->Locate(config_.NameColumn, key, fw::loPartialKey);
    ShowRow();
    // The order matters: the first call turns everything on, the navigator included, and the
    // second then turns Cancel and Save off. Reversed, both would stay on in normal mode.
    EnableAllButtons();
    SetNormalToolbar();
    SetButton(TRegButton::Envelope, true);
    searchShown_ = false;
    Changed();
}

// ---- envelope -----------------------------------------------------------------------------------

void TRegisterLogic::BuildEnvelope() {
    using namespace report;
    // Lays out the page once, with empty labels for sender and recipient. Their texts are filled
    // in beforePrint, which is why one report object can serve every row.
    envelope_ = std::make_unique<Report>(QStringLiteral("QuickRep1"));
    Report& r = *envelope_;
    r.page.paperWidth = 210;
    r.page.paperHeight = 297;
    r.page.SetMargins(10, 10, 10, 10);
    Band& band = r.AddBand(BandKind::Title, QStringLiteral("TitleBand1"), 84.1);
    const FontStyle sans10{QStringLiteral("Microsoft Sans Serif"), 10};
    const FontStyle sans8{QStringLiteral("Microsoft Sans Serif"), 8};
    const FontStyle caption{QStringLiteral("MS Sans Serif"), 14, true, true};
    const FontStyle sans12{QStringLiteral("Microsoft Sans Serif"), 12};
    band.Add<Label>(QStringLiteral("SenderName"), 6.9, 4.2, 178.6, 4.5).font = sans10;
    band.Add<Label>(QStringLiteral("SenderAddress"), 6.9, 9.5, 184.9, 3.7).font = sans8;
    Label& please = band.Add<Label>(QStringLiteral("Caption"), 33.9, 18.8, 0, 7.1);
    please.font = caption;
    please.text = U("กรุณาส่ง");
    struct Item {
        const char* name;
        double left, top, width;
    };
    for (const Item& it : {Item{"RecipientName", 48.7, 32.3, 142.1}, Item{"RecipientLine1", 48.7, 42.1, 142.3},
                           Item{"RecipientLine2", 48.7, 52.1, 142.3}, Item{"RecipientLine3", 48.4, 62.2, 142.6}}) {
        Label& l = band.Add<Label>(QString::fromLatin1(it.name), it.left, it.top, it.width, 6.6);
        l.font = sans12;
        l.wordWrap = true;
    }
    // Runs when the band is about to print. The recipient's name comes from the register's current
    // row, the address lines from queryEnven_, which Envelope() has left open. Capturing `this` is
    // sound because the logic owns the report.
    band.beforePrint = [this](Band& b, bool&) {
        auto set = [&b](const char* name, const QString& value) {
            // The result of Find is used unchecked, so each name passed to `set` must be that of a
            // Label added above.
            static_cast<Label*>(b.Find(QString::fromLatin1(name)))->text = value;
        };
        const TKVXQuery& q = *queryEnven_;
        set("RecipientName", CurrentField(config_.EnvName));
        set("RecipientLine1", FieldText(q, config_.EnvAdd1));
        set("RecipientLine2", FieldText(q, config_.EnvAdd2));
        set("RecipientLine3", FieldText(q, config_.EnvAdd4) + QLatin1Char(' ') + FieldText(q, config_.EnvZip));
        // The sender is read anew at each print, so a change in the settings table shows on the
        // next envelope.
        settings_->Close();
        settings_->SetSQLText(std::string("Select * from ") + quordata::kSettingsTable);
        settings_->Open();
        const TKVXQuery& s = *settings_;
        set("SenderName", Trim(FieldText(s, "Of_Name")));
        set("SenderAddress", EnvelopeSenderAddress(FieldText(s, "Of_Add1"), FieldText(s, "Of_Add2"),
                                                   FieldText(s, "Of_Add4"), FieldText(s, "Of_Zip")));
        settings_->Close();
    };
}

// Runs the address query for the current row's key on each call, but builds the report only the
// first time. The query stays open because the band reads it while printing. The report belongs to
// the logic, so the reference must not outlive it.
report::Report& TRegisterLogic::Envelope() {
    queryEnven_->Close();
    SetStatement(*queryEnven_, config_.EnvelopeSql);
    queryEnven_->ParamByName(config_.EnvelopeParam)->SetAsString(ui::ToCp874Checked(CurrentField(config_.KeyColumn)));
    queryEnven_->Open();
    if (!envelope_) BuildEnvelope();
    return *envelope_;
}

} // namespace registers
