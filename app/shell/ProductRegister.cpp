// The product register's logic. See ProductRegister.h.
#include "app/shell/ProductRegister.h"

#include "app/data/QuorSchema.h"
#include "app/documents/DocKind.h"
#include "app/documents/DocStore.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/Exception.h"
#include "platform/fw/Fields.h"
#include "platform/fw/SysUtils.h"
#include "platform/os/Format.h"
#include "platform/os/PathName.h"
#include "platform/report/Barcode.h"
#include "platform/report/Picture.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiText.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace {

// Holds the product register's state without widgets: texts in boxes_, keyed by upper-case column
// name, beside a read-only list of products. Open fills the list, and ShowRow copies its current
// row into the boxes with the group quantities, stock and picture. Add, AddCopy and Edit set
// mode_, which Save reads to choose between insert and update; Save writes through a query of its
// own, reopens the list and returns to normal mode. Methods that alter what is shown set focus_ or
// labels and call Changed, so the window can redraw from the state.
QString Utf8(const char* text) { return QString::fromUtf8(text); }

const char* const kList = " select * from product \n order by pro_no ";
const char* const kGroups = " select pro_mix from scale \n order by pro_mix ";
const char* const kGroupQty = " select pro_qty1,pro_qty2,pro_qty3 from scale \n where pro_mix =:ppro_mix ";
const char* const kFindCode = " Select pro_no from product \n where pro_no =:m_pro_no ";
const char* const kDelete = " delete from product \n where pro_no =:ppro_no ";

// The 26 columns a save writes, in the statement's order.
const char* const kSaveColumns[] = {"pro_no",     "pro_name",   "pro_mix",    "pro_pict",   "pro_unit",   "pro_group",
                                    "attrib",     "pro_bprice", "scale1",     "pro_sprice", "scale2",     "pro_sp2",
                                    "scale3",     "pro_sp3",    "scale4",     "pro_sp4",    "scale5",     "pro_sp5",
                                    "price1_mix", "price2_mix", "price3_mix", "tax_rate",   "cut_stock",  "pro_rorder",
                                    "warn_term",  "pro_total"};

// This array and kPrices run in parallel by level: SCALE1 goes with PRO_SPRICE, SCALE2 with
// PRO_SP2. SetBox and ThresholdExit rely on the order.
const char* const kThresholds[] = {"SCALE1", "SCALE2", "SCALE3", "SCALE4", "SCALE5"};
const char* const kPrices[] = {"PRO_SPRICE", "PRO_SP2", "PRO_SP3", "PRO_SP4", "PRO_SP5"};
const char* const kMixPrices[] = {"PRICE1_MIX", "PRICE2_MIX", "PRICE3_MIX"};

// The columns whose boxes hold numbers.
const char* const kNumberColumns[] = {"PRO_BPRICE", "SCALE1",     "PRO_SPRICE", "SCALE2",     "PRO_SP2",
                                      "SCALE3",     "PRO_SP3",    "SCALE4",     "PRO_SP4",    "SCALE5",
                                      "PRO_SP5",    "PRICE1_MIX", "PRICE2_MIX", "PRICE3_MIX", "PRO_RORDER"};
// The columns whose boxes hold texts.
const char* const kTextColumns[] = {"PRO_NO", "PRO_NAME", "PRO_UNIT", "PRO_GROUP", "ATTRIB", "PRO_MIX", "CUT_STOCK"};

// Amounts and quantities beyond this are no shop's figures; a typed one is a slip.
constexpr double kLargestNumber = 1e12;

// Turns the lower-case names of kSaveColumns into the keys of boxes_, which is case-sensitive. The
// cast to unsigned char is needed because toupper is undefined for negative values.
std::string Upper(const char* column) {
    std::string s(column);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The query comes back neither opened nor executed, so the caller can still set its parameters.
std::unique_ptr<TKVXQuery> QueryOn(TKVXDatabase& database, const char* sql) {
    auto q = std::make_unique<TKVXQuery>();
    q->SetDatabaseName(database.DatabaseName());
    q->SetSQLText(sql);
    return q;
}

} // namespace

namespace product_text {
QString Duplicate() { return Utf8("รหัสข้อมูลซ้ำ ..."); }
QString LevelOrder() { return Utf8("ข้อมูลจะต้องเท่ากับ หรือมากว่าระดับก่อนหน้านี้..."); }
QString TaxRate() { return Utf8("อัตราภาษีผิด..."); }
QString CutStock() { return Utf8("ข้อมูลการตัด Stock ผิด..."); }
QString NoPicture() { return Utf8("ไม่พบรูป ..."); }
QString DeleteQuestion() { return Utf8("ต้องการลบข้อมูลนี้ ?"); }
QString Ean13Only() { return Utf8("รหัส 13 หลัก ( EAN13 ) เท่านั้น"); }
QString LabelsNotReady() { return QStringLiteral("Barcode label sheets are not available yet."); }
QString Caption() { return Utf8("ทะเบียนสินค้า อะไหล่ บริการ"); }
} // namespace product_text

namespace products {

const char* const kBoxColumns[] = {"PRO_NO",     "PRO_NAME",   "PRO_UNIT",   "PRO_GROUP", "ATTRIB",    "PRO_BPRICE",
                                   "SCALE1",     "PRO_SPRICE", "SCALE2",     "PRO_SP2",   "SCALE3",    "PRO_SP3",
                                   "SCALE4",     "PRO_SP4",    "SCALE5",     "PRO_SP5",   "PRO_MIX",   "PRICE1_MIX",
                                   "PRICE2_MIX", "PRICE3_MIX", "TAX_RATE",   "CUT_STOCK", "PRO_RORDER"};
const int kBoxCount = static_cast<int>(sizeof(kBoxColumns) / sizeof(kBoxColumns[0]));

// With "1" the stock is the base quantity plus the movement: 10 and -3 give "7". Any value other
// than "0" or "1" returns false and leaves `text` unchanged.
bool StockText(const QString& cutStock, double baseQty, double movement, QString& text) {
    if (cutStock == QLatin1String("0")) {
        text = QStringLiteral("0");
        return true;
    }
    if (cutStock == QLatin1String("1")) {
        text = QString::fromStdString(fw::FloatToStr(baseQty + movement));
        return true;
    }
    return false;
}

// Accepts only a name that denotes an entry directly in a folder: "a.jpg" passes, while "x/a.jpg",
// "..", a name with a colon and one with control characters do not.
bool IsPlainPictureName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':')))
        return false;
    for (QChar c : name)
        if (c.unicode() < 32) return false;
    return true;
}

double BoxNumber(const QString& text) {
    const std::string cp = ui::ToCp874(text);
    const double value = fw::StrToFloat(cp);
    // Zero is allowed and 1e12 itself is not. The finiteness test is needed for NaN, which would
    // pass both comparisons.
    if (!std::isfinite(value) || value < 0 || value >= kLargestNumber)
        throw fw::EConvertError(os::Format("'%s' is out of range", {cp}));
    return value;
}

TProductRegister::TProductRegister(TKVXDatabase& database, const QString& appPath)
    : database_(database), appPath_(appPath), list_(QueryOn(database, kList)) {
    list_->SetReadOnly(true);
    // Gives every box an entry from the start. The list is only prepared here; Open opens it.
    for (int i = 0; i < kBoxCount; ++i) boxes_[kBoxColumns[i]] = QString();
}

TProductRegister::~TProductRegister() = default;

void TProductRegister::Changed() {
    if (OnChanged) OnChanged();
}

// Uses find because operator[] would insert an entry; an unknown column reads as empty.
QString TProductRegister::Box(const std::string& column) const {
    auto it = boxes_.find(column);
    return it == boxes_.end() ? QString() : it->second;
}

void TProductRegister::SetBox(const std::string& column, const QString& text) {
    boxes_[column] = text;
    // Outside add mode the text is only stored: no other box follows and Changed is not called.
    if (mode_ != QLatin1String("add") || cascading_) return;
    // Typing the first threshold or price fills the ones after it.
    for (const auto* row : {kThresholds, kPrices}) {
        // The last box is left out because nothing follows it. Setting PRO_SP2 to "50" puts "50"
        // into PRO_SP3, PRO_SP4 and PRO_SP5 and leaves PRO_SPRICE alone.
        for (int i = 0; i < 4; ++i) {
            if (column != row[i]) continue;
            cascading_ = true;
            for (int j = i + 1; j < 5; ++j) boxes_[row[j]] = text;
            cascading_ = false;
            Changed();
            return;
        }
    }
}

// Requires a level from 1 to 3, as groupQty_ is indexed with level - 1.
QString TProductRegister::GroupLabel(int level) const {
    return Utf8("จำนวน >= ") + QString::fromStdString(fw::FloatToStr(groupQty_[level - 1]));
}

QString TProductRegister::PictureFolder() const { return appPath_ + QStringLiteral("picture/"); }

void TProductRegister::Open() {
    // Done before the list is read, so that with no products the boxes still hold the defaults.
    AddDefaults();
    groups_.clear();
    auto q = QueryOn(database_, kGroups);
    q->Open();
    for (q->First(); !q->Eof(); q->Next()) groups_ << ui::ToQString(q->Fields()[0]->AsString());
    q->Close();
    list_->Open();
    list_->First();
    ShowRow();
}

// The defaults satisfy the later checks they meet: equal thresholds pass ThresholdExit, and tax
// rate "0" and stock flag "1" pass Save.
void TProductRegister::AddDefaults() {
    boxes_["PRO_NO"] = QStringLiteral("0");
    boxes_["PRO_NAME"] = QStringLiteral("0");
    boxes_["PRO_MIX"] = QStringLiteral("0");
    for (const char* c : {"PRO_UNIT", "PRO_GROUP", "ATTRIB"}) boxes_[c].clear();
    boxes_["PRO_BPRICE"] = QStringLiteral("0");
    for (int i = 0; i < 5; ++i) {
        boxes_[kThresholds[i]] = QStringLiteral("1");
        boxes_[kPrices[i]] = QStringLiteral("0");
    }
    for (const char* c : kMixPrices) boxes_[c] = QStringLiteral("0");
    boxes_["TAX_RATE"] = QStringLiteral("0");
    boxes_["CUT_STOCK"] = QStringLiteral("1");
    stock_.clear();
    pictureLabel_ = QStringLiteral("temp.jpg");
    pictureName_ = pictureLabel_;
}

void TProductRegister::ShowRow() {
    if (!list_->Active()) return;
    // There is no row to read, so the boxes stay as they are and only the window is told.
    if (list_->IsEmpty()) {
        Changed();
        return;
    }
    for (int i = 0; i < kBoxCount; ++i)
        boxes_[kBoxColumns[i]] = ui::ToQString(list_->FieldByName(kBoxColumns[i])->AsString());
    // Needs the boxes filled by the loop above, since it takes the group from them.
    LookUpGroup(boxes_["PRO_MIX"]);
    ShowStock();
    ShowPicture(ui::ToQString(list_->FieldByName("PRO_PICT")->AsString()));
    Changed();
}

void TProductRegister::LookUpGroup(const QString& group) {
    auto q = QueryOn(database_, kGroupQty);
    q->ParamByName("ppro_mix")->SetAsString(ui::ToCp874(group));
    q->Open();
    // A group without a row in scale gives 0 for all three quantities, so those of the previous
    // product do not linger.
    for (int i = 0; i < 3; ++i) groupQty_[i] = q->IsEmpty() ? 0.0 : q->Fields()[i]->AsFloat();
    q->Close();
}

void TProductRegister::ShowStock() {
    const QString cut = ui::ToQString(list_->FieldByName("CUT_STOCK")->AsString());
    double movement = 0;
    // The movement counts only for stock flag "1", so the document store is not asked for other
    // products.
    if (cut == QLatin1String("1") && list_->State() == fw::dsBrowse) {
        docs::TDocStore store(database_, docs::DocKind(1));
        movement = store.StockMovementBalance(list_->FieldByName("PRO_NO")->AsString());
    }
    StockText(cut, list_->FieldByName("PRO_TOTAL")->AsFloat(), movement, stock_);
}

// Replaces picture_ only when an image was really read; on failure the old one stays and the
// caller decides what to show. `ok` may be null.
void TProductRegister::LoadPicture(const QString& name, bool* ok) {
    QImage image;
    bool found = false;
    if (IsPlainPictureName(name)) {
        // Only a file that really lies in the picture folder (a link out of it is not followed).
        // Names are matched in any letter case, as they were stored on a system that ignores it.
        const std::string match = os::FindPathNoCase((PictureFolder() + name).toStdString());
        const QString folder = QFileInfo(PictureFolder()).canonicalFilePath();
        const QString path = match.empty() ? QString() : QFileInfo(QString::fromStdString(match)).canonicalFilePath();
        // canonicalFilePath resolves links and is empty for a missing file. The slash added to the
        // folder keeps a sibling such as "picture2" from matching "picture".
        if (!folder.isEmpty() && path.startsWith(folder + QLatin1Char('/'))) {
            image = report::LoadPicture(path);
            found = !image.isNull();
        }
    }
    if (found) picture_ = image;
    if (ok) *ok = found;
}

void TProductRegister::ShowPicture(const QString& name) {
    pictureLabel_ = name;
    pictureName_ = name;
    if (name.isEmpty()) return;  // the picture keeps what it showed
    bool ok = false;
    LoadPicture(name, &ok);
    if (!ok) {
        // Only the label changes to the message. pictureName_ keeps the stored name, so saving an
        // edit does not lose it while the file is absent.
        pictureLabel_ = product_text::NoPicture();
        bool placeholder = false;
        LoadPicture(QStringLiteral("temp.jpg"), &placeholder);
        // With the placeholder missing too, the image is cleared, or the previous product's
        // picture would remain under this one.
        if (!placeholder) picture_ = QImage();
    }
}

void TProductRegister::StartAdd(bool copy) {
    mode_ = QStringLiteral("add");
    // A copy keeps the boxes of the product shown, its code included, so the code has to be
    // changed before CodeExit accepts it.
    if (!copy) AddDefaults();
    bool ok = false;
    LoadPicture(QStringLiteral("temp.jpg"), &ok);
    if (!ok) picture_ = QImage();
    saveEnabled_ = true;
    focus_ = "PRO_NO";
    Changed();
}

void TProductRegister::Add() { StartAdd(false); }
void TProductRegister::AddCopy() { StartAdd(true); }

void TProductRegister::Edit() {
    if (!list_->Active() || list_->IsEmpty()) return;
    mode_ = QStringLiteral("edit");
    // The update finds its row by this key and not by the code, so PRO_NO itself can be edited.
    editKey_ = list_->FieldByName("PRO_AUTO")->AsInteger();
    // Save closes and reopens the list; the bookmark leads back to the edited row.
    bookmark_ = list_->GetBookmark();
    saveEnabled_ = true;
    focus_ = "PRO_NAME";
    Changed();
}

void TProductRegister::Cancel() {
    mode_ = QStringLiteral("normal");
    saveEnabled_ = true;
    focus_.clear();
    // Reads the current row again, which discards what was typed over it.
    ShowRow();
}

void TProductRegister::CodeEnter() {
    if (AutoCheckDigit) {
        // Twelve digits get their check digit appended: 123456789012 becomes 1234567890128 (26 + 3
        // x 22 = 92, and 8 more make 100).
        const QString full = report::Ean13WithCheckDigit(boxes_["PRO_NO"]);
        // Anything but 12 or 13 digits is left as typed.
        if (!full.isEmpty()) boxes_["PRO_NO"] = full;
    }
    focus_ = "PRO_NAME";
    Changed();
}

void TProductRegister::CodeExit() {
    // Only a new product is looked up; while editing, the product's own code would be found and
    // reported as a duplicate.
    if (mode_ != QLatin1String("add")) return;
    auto q = QueryOn(database_, kFindCode);
    q->ParamByName("m_pro_no")->SetAsString(ui::ToCp874(boxes_["PRO_NO"]));
    q->Open();
    const bool taken = !q->IsEmpty();
    q->Close();
    if (!taken) {
        saveEnabled_ = true;
        focus_ = "PRO_NAME";
    } else {
        ui::Dialogs().ShowMessage(product_text::Duplicate());
        // Stays off until a later check finds the code free, or until Add, Edit or Cancel turns it
        // on. Save does not test the flag itself, so the window has to respect it.
        saveEnabled_ = false;
        focus_ = "PRO_NO";
    }
    Changed();
}

// Compares threshold n (1 to 5) with the one before it; equal values pass. With 10 in SCALE2 and 5
// in SCALE3, n = 3 shows the message, keeps the focus on SCALE3 and returns false. A box that
// BoxNumber refuses raises its exception here.
bool TProductRegister::ThresholdExit(int n) {
    if (!Editing()) return true;
    if (n == 1) {
        focus_ = "PRO_SPRICE";
        return true;
    }
    const double before = BoxNumber(boxes_[kThresholds[n - 2]]);
    const double now = BoxNumber(boxes_[kThresholds[n - 1]]);
    if (before <= now) return true;
    ui::Dialogs().ShowMessage(product_text::LevelOrder());
    focus_ = kThresholds[n - 1];
    return false;
}

void TProductRegister::GroupChosen(const QString& group) {
    boxes_["PRO_MIX"] = group;
    LookUpGroup(group);
    // The quantities come from the chosen group, but the three prices come from the list's current
    // row, or are "0" when there is none.
    for (int i = 0; i < 3; ++i)
        boxes_[kMixPrices[i]] = list_->Active() && !list_->IsEmpty()
                                    ? ui::ToQString(list_->FieldByName(kMixPrices[i])->AsString())
                                    : QStringLiteral("0");
    focus_ = "PRICE1_MIX";
    Changed();
}

bool TProductRegister::Save() {
    const QString tax = boxes_["TAX_RATE"], cut = boxes_["CUT_STOCK"];
    // Compared as text, so "7.0" or " 7" is refused although its value is 7.
    const bool taxOk = tax == QLatin1String("0") || tax == QLatin1String("7");
    const bool cutOk = cut == QLatin1String("0") || cut == QLatin1String("1");
    if (!taxOk || !cutOk) {
        // Both faults are reported in one attempt; when both occur, the focus ends on CUT_STOCK,
        // the later one.
        if (!taxOk) {
            ui::Dialogs().ShowMessage(product_text::TaxRate());
            focus_ = "TAX_RATE";
        }
        if (!cutOk) {
            ui::Dialogs().ShowMessage(product_text::CutStock());
            focus_ = "CUT_STOCK";
        }
        Changed();
        return false;
    }
    const bool add = mode_ == QLatin1String("add");
    // With neither an add nor an edit under way nothing is written, and the caller gets false.
    if (!add && mode_ != QLatin1String("edit")) {
        mode_ = QStringLiteral("normal");
        Changed();
        return false;
    }
    // Every value is checked before the statement: a refusal writes nothing.
    std::map<std::string, double> numbers;
    // Converted once and kept, so the values bound below are the ones that passed the check.
    for (const char* c : kNumberColumns) numbers[c] = BoxNumber(boxes_[c]);
    for (const char* c : kTextColumns) {
        const int size = quordata::ColumnSize("product", c);
        // A size of 0 or less sets no limit.
        if (size > 0 && boxes_[c].size() > size)
            throw fw::EConvertError(os::Format("'%s' is too long: at most %d characters", {c, size}));
    }
    // An empty name is allowed and means the product has no picture.
    if (!IsPlainPictureName(pictureName_) && !pictureName_.isEmpty())
        throw fw::EConvertError(os::Format("'%s' is not a picture of the picture folder", {ui::ToCp874(pictureName_)}));
    if (pictureName_.size() > quordata::ColumnSize("product", "PRO_PICT"))
        throw fw::EConvertError("The picture's file name is too long");

    // Each parameter is named "p" plus its column. For pro_no and pro_name an add gives
    // "(pro_no,pro_name) values (:ppro_no,:ppro_name)" and an edit gives "pro_no=:ppro_no,
    // pro_name=:ppro_name".
    std::string sql = add ? " insert into product \n (" : " update product \n set ";
    std::string values;
    bool first = true;
    // An edit keeps the product's base quantity: writing 0 there would silently change its stock
    // on hand.
    auto written = [add](const char* c) { return add || std::string(c) != "pro_total"; };
    for (const char* c : kSaveColumns) {
        if (!written(c)) continue;
        if (add) {
            sql += first ? "" : ",";
            sql += c;
            values += first ? ":p" : ",:p";
            values += c;
        } else {
            sql += first ? "" : ",\n ";
            sql += std::string(c) + "=:p" + c;
        }
        first = false;
    }
    sql += add ? ") \n values \n (" + values + ") " : "\n where pro_auto =:ppro_auto ";
    auto q = QueryOn(database_, sql.c_str());
    for (const char* c : kSaveColumns) {
        // Must skip the same columns as the loop that built the statement, or a parameter would be
        // looked up that the text does not contain.
        if (!written(c)) continue;
        const std::string column = Upper(c);
        fw::TParam* p = q->ParamByName(std::string("p") + c);
        // Columns that do not come straight from a box are handled first. TAX_RATE has its own
        // branch because it is not in kNumberColumns; what is left is bound as text.
        if (column == "PRO_PICT")
            p->SetAsString(ui::ToCp874(pictureName_));
        else if (column == "WARN_TERM")
            p->SetAsString("-");
        else if (column == "PRO_TOTAL")
            p->SetAsFloat(0);
        else if (column == "TAX_RATE")
            p->SetAsFloat(tax.toDouble());
        else if (numbers.count(column))
            p->SetAsFloat(numbers[column]);
        else
            p->SetAsString(ui::ToCp874(boxes_[column]));
    }
    if (!add) q->ParamByName("ppro_auto")->SetAsInteger(editKey_);
    q->ExecSQL();
    // The row was written by another query, so the list is opened again to read it.
    list_->Close();
    list_->Open();
    if (add) {
        list_->Last();
    } else if (!bookmark_.empty() && list_->BookmarkValid(bookmark_)) {
        list_->GotoBookmark(bookmark_);
    }
    // Reached only after the statement succeeded. An exception before it leaves the mode and the
    // typed boxes in place, so the user can correct and save again.
    mode_ = QStringLiteral("normal");
    focus_.clear();
    ShowRow();
    return true;
}

void TProductRegister::Delete() {
    // Declining leaves everything unchanged, the list's position included.
    if (!ui::Dialogs().YesNo(product_text::DeleteQuestion())) return;
    auto q = QueryOn(database_, kDelete);
    q->ParamByName("ppro_no")->SetAsString(ui::ToCp874(boxes_["PRO_NO"]));
    q->ExecSQL();
    Refresh();
}

void TProductRegister::Refresh() {
    list_->Close();
    list_->Open();
    list_->First();
    ShowRow();
}

bool TProductRegister::Search(bool byCode, const QString& text) {
    // The partial key lets the beginning of a code or name suffice: "12" can find "1234". When
    // nothing matches, the boxes keep the product shown.
    const bool found = list_->Locate(byCode ? "pro_no" : "pro_name", fw::Variant(ui::ToCp874(text)), fw::loPartialKey);
    if (found) ShowRow();
    return found;
}

QStringList TProductRegister::PictureFiles() const { return report::ListPictures(PictureFolder()); }

void TProductRegister::OpenPicturePage() {
    // Kept so that CancelPicturePage can put the name back after pictures were tried.
    previousPicture_ = pictureName_;
    pictureLabel_.clear();
    Changed();
}

void TProductRegister::UsePicture(const QString& fileName) {
    if (!IsPlainPictureName(fileName)) return;
    bool ok = false;
    LoadPicture(fileName, &ok);
    pictureLabel_ = ok ? fileName : product_text::NoPicture();
    // Only a picture that could be loaded becomes the product's; otherwise the label shows the
    // message and the earlier name is still the one saved.
    if (ok) pictureName_ = fileName;
    Changed();
}

void TProductRegister::CancelPicturePage() {
    pictureName_ = previousPicture_;
    pictureLabel_ = previousPicture_;
    Changed();
}

void TProductRegister::PrintEan13Labels() {
    // Tests the length alone; the characters and the check digit are not examined.
    if (boxes_["PRO_NO"].size() != 13) {
        ui::Dialogs().ShowMessage(product_text::Ean13Only());
        return;
    }
    // The handler may move through the list, so the position is remembered and restored if it is
    // still valid.
    const fw::TBookmark kept = list_->Active() ? list_->GetBookmark() : fw::TBookmark();
    if (OnPrintEan13)
        OnPrintEan13();
    else
        ui::Dialogs().Information(product_text::LabelsNotReady());
    if (!kept.empty() && list_->Active() && list_->BookmarkValid(kept)) list_->GotoBookmark(kept);
}

void TProductRegister::PrintOtherLabels() {
    if (OnPrintCode39)
        OnPrintCode39();
    else
        ui::Dialogs().Information(product_text::LabelsNotReady());
}

} // namespace products
