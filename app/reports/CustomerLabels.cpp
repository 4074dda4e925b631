// The customer list and address labels. See CustomerLabels.h.
#include "app/reports/CustomerLabels.h"

#include "app/shell/myVar.h"
#include "engine/components/query/KVXQuery.h"
#include "platform/fw/Fields.h"
#include "platform/report/FwDataSet.h"
#include "platform/ui/UiText.h"

#include <string>

namespace custlbl {

namespace {

// Lets the user pick customers by one of five keys and prints the chosen ones as address labels or
// as a list. The kKeys table drives it: ChooseKey opens the key's pick list, TakeStart and TakeEnd
// copy the current row's key into the two boxes, and Select runs the key's statement with them.
// One grid source shows either the pick list or the selection. Both reports are built from the
// selection and need it open.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

const char* const kFont = "EucrosiaUPC";
constexpr double kMargin = 9.906;

// PickSql has to return Column, because KeyValue reads that field from the pick list. SelectSql
// must contain :mEnd, and :mBegin as well when Prefix is false, since Select sets exactly those
// parameters.
struct TKeyDef {
    const char* Text;
    const char* Column;
    const char* PickSql;
    // The selection's statement; `Prefix` keys match texts that begin with the end
    // box, the others take a range.
    const char* SelectSql;
    bool Prefix;
};

// The entries stand in the order of TKey's values, because Def uses the key as an index; KeyTexts
// hands out the texts in this order too.
const TKeyDef kKeys[] = {
    {"รหัสลูกค้า", "Cust_No", "Select Cust_No,Cust_Name from Customer order by Cust_No",
     "Select * from Customer Where  Cust_No  >= :mBegin and Cust_No <= :mEnd order by Cust_No ", false},
    {"ชื่อลูกค้า", "Cust_Name", "Select Cust_No,Cust_Name from Customer order by Cust_Name",
     "Select * from Customer where Cust_Name like :mEnd order by Cust_Name ", true},
    {"จังหวัด", "Cust_Add4", "Select Distinct Cust_Add4 from Customer order by Cust_Add4",
     "Select * from Customer where Cust_Add4 like :mEnd order by Cust_Add4 ", true},
    {"-----", "Cust_Add5", "Select Distinct Cust_Add5 from Customer order by Cust_Add5",
     "Select * from Customer where Cust_Add5  between :mBegin and :mEnd order by Cust_Add5 ", false},
    {"เกรด", "Cust_Group", "Select Distinct Cust_Group from Customer order by Cust_Group",
     "Select * from Customer where Cust_Group  between :mBegin and :mEnd order by Cust_Group ", false},
};

const TKeyDef& Def(TKey key) { return kKeys[static_cast<int>(key)]; }

// A closed or empty query and an unknown column all give an empty text instead of an error.
QString FieldText(TKVXQuery& q, const char* column) {
    if (!q.Active() || q.IsEmpty()) return {};
    fw::TField* f = q.FindField(column);
    return f ? ui::ToQString(f->AsString()) : QString();
}

// The selection's rows with the customer's lines as calculated fields LINE1 to LINE4 and the
// list's LIST1 to LIST3.
std::shared_ptr<report::FwDataSet> CustomerRows(TKVXQuery& selection) {
    auto rows = std::make_shared<report::FwDataSet>(selection);
    // Captured by value below, since the calculated fields are evaluated after this function has
    // returned.
    auto lines = [](const report::FwDataSet::RowContext& row) {
        return CustomerLines(row.Field(QStringLiteral("CUST_NAME")).text, row.Field(QStringLiteral("CUST_ADD1")).text,
                             row.Field(QStringLiteral("CUST_ADD2")).text, row.Field(QStringLiteral("CUST_ADD4")).text,
                             row.Field(QStringLiteral("CUST_ZIP")).text);
    };
    for (int i = 0; i < 4; ++i)
        rows->AddCalcField(QStringLiteral("LINE%1").arg(i + 1), [lines, i](const report::FwDataSet::RowContext& row) {
            return report::FieldValue::Text(lines(row)[i]);
        });
    for (int i = 0; i < 3; ++i)
        rows->AddCalcField(QStringLiteral("LIST%1").arg(i + 1), [lines, i](const report::FwDataSet::RowContext& row) {
            return report::FieldValue::Text(ListLines(lines(row))[i]);
        });
    return rows;
}

// The report keeps its rows' adapter for its own life (a preview may outlive the window).
void Bind(report::Report& r, std::shared_ptr<report::FwDataSet> rows) {
    r.dataSet = rows.get();
    // The callback does nothing; its capture is what owns the rows, while dataSet is a bare
    // pointer. Replacing onStartPage with one that does not hold the rows would leave dataSet
    // dangling.
    r.onStartPage = [rows](report::Report&) {};
}

// Replaces the whole page setup, so settings such as the column count must come after it.
void WhitePage(report::Report& r) {
    r.page = report::PageSetup::Letter();
    r.page.SetMargins(kMargin, kMargin, kMargin, kMargin);
}

} // namespace

QString PickListCaption() { return U("รายงานลูกค้า  แสดงข้อมูลทั้งหมด"); }
QString SelectionCaption() { return U("รายงานลูกค้า  แสดงเฉพาะข้อมูลที่เลือก"); }

QStringList KeyTexts() {
    QStringList texts;
    for (const TKeyDef& k : kKeys) texts << U(k.Text);
    return texts;
}

QStringList CustomerLines(const QString& name, const QString& add1, const QString& add2, const QString& province,
                          const QString& zip) {
    // The name and first address line keep their blanks; the other parts are trimmed. With
    // province and zip both empty the last line is two blanks, not an empty text.
    return {name, add1, add2.trimmed(), province.trimmed() + QStringLiteral("  ") + zip.trimmed()};
}

// Expects the four lines of CustomerLines. The two address lines are joined with nothing between
// them, so a gap appears only if the first ends in a blank.
QStringList ListLines(const QStringList& l) { return {l[0], l[1] + l[2], l[3]}; }

TCustLblLogic::TCustLblLogic() {
    database_.SetName("Database1");
    database_.SetDatabaseName(WindowDatabaseName("d_custlb"));
    ProgramState().ApplyDatabaseSettings(database_);
    pickList_ = std::make_unique<TKVXQuery>();
    pickList_->SetName("Query1");
    // Taken from the component itself, so both queries refer to the same database name as
    // database_.
    pickList_->SetDatabaseName(database_.DatabaseName());
    pickList_->SetReadOnly(true);
    selection_ = std::make_unique<TKVXQuery>();
    selection_->SetName("Query2");
    selection_->SetDatabaseName(database_.DatabaseName());
    selection_->SetReadOnly(true);
}

TCustLblLogic::~TCustLblLogic() {
    try {
        Close();
    } catch (...) {
    }
}

void TCustLblLogic::Open() { ChooseKey(TKey::Code); }

void TCustLblLogic::Close() {
    // The grid lets go first, then the queries close, and the connection they use goes last.
    gridSource_.SetDataSet(nullptr);
    selection_->Close();
    pickList_->Close();
    database_.Close();
}

void TCustLblLogic::ChooseKey(TKey key) {
    key_ = key;
    caption_ = PickListCaption();
    // The boxes hold values of the former key, which mean nothing for the new one. An open
    // selection is not closed here, so ShowSelection can still return to it.
    edit1_.clear();
    edit2_.clear();
    gridSource_.SetDataSet(nullptr);
    pickList_->Close();
    pickList_->SetSQLText(Def(key).PickSql);
    pickList_->Open();
    gridSource_.SetDataSet(pickList_.get());
    showingSelection_ = false;
    Changed();
}

// A prefix key uses the end box alone, hence no start button and the focus on the end box.
bool TCustLblLogic::StartEnabled() const { return !Def(key_).Prefix; }

QString TCustLblLogic::Button2Caption() const { return Def(key_).Prefix ? U("ค้นหา") : U("สิ้นสุด"); }

bool TCustLblLogic::FocusEnd() const { return Def(key_).Prefix; }

// Reads the pick list's current row, even while the grid shows the selection.
QString TCustLblLogic::KeyValue() const { return FieldText(*pickList_, Def(key_).Column); }

void TCustLblLogic::TakeStart() {
    edit1_ = KeyValue();
    Changed();
}

void TCustLblLogic::TakeEnd() {
    edit2_ = KeyValue();
    // Taking the end runs the selection at once, so for a range key the start should be taken
    // before. Without it the range begins at the empty text.
    Select();
}

void TCustLblLogic::GridClick() {
    // Only the two prefix keys react. The click fills the end box but, unlike TakeEnd, does not
    // run the selection.
    if (key_ != TKey::Name && key_ != TKey::Province) return;
    edit2_ = FieldText(*pickList_, key_ == TKey::Name ? "Cust_Name" : "Cust_Add4");
    Changed();
}

void TCustLblLogic::Select() {
    const TKeyDef& k = Def(key_);
    gridSource_.SetDataSet(nullptr);
    selection_->Close();
    selection_->SetSQLText(k.SelectSql);
    selection_->Prepare();
    if (k.Prefix) {
        // The typed text becomes a LIKE pattern: "AB" is sent as "AB%". An empty box gives "%",
        // which matches any name that is not null.
        selection_->ParamByName("mEnd")->SetAsString(ui::ToCp874(edit2_ + QLatin1Char('%')));
    } else {
        std::string begin = ui::ToCp874(edit1_);
        std::string end = ui::ToCp874(edit2_);
        // Bounds given in reverse still work: start "C200" and end "C100" are sent as "C100" to
        // "C200". The comparison is by CP874 bytes, and the boxes keep what the user chose.
        if (end < begin) std::swap(begin, end);
        selection_->ParamByName("mBegin")->SetAsString(begin);
        selection_->ParamByName("mEnd")->SetAsString(end);
    }
    selection_->Open();
    ShowSelection();
}

// Nothing is queried again; the pick list stayed open behind the selection, which itself stays
// open for ShowSelection and the reports.
void TCustLblLogic::ShowPickList() {
    gridSource_.SetDataSet(pickList_.get());
    showingSelection_ = false;
    caption_ = PickListCaption();
    Changed();
}

void TCustLblLogic::ShowSelection() {
    // Before the first Select there is nothing to show, so the grid and caption stay as they are.
    if (!selection_->Active()) return;
    gridSource_.SetDataSet(selection_.get());
    showingSelection_ = true;
    caption_ = SelectionCaption();
    Changed();
}

std::unique_ptr<report::Report> TCustLblLogic::MakeLabels() {
    // The caller must test for null. An open selection without rows still gives a report.
    if (!selection_->Active()) return nullptr;
    auto r = std::make_unique<report::Report>(QStringLiteral("QuickRep1"));
    WhitePage(*r);
    // Has to follow WhitePage, which would overwrite it.
    r->page.columns = 2;
    Bind(*r, CustomerRows(*selection_));
    const report::FontStyle font{QString::fromLatin1(kFont), 14};
    constexpr double kColumn = 97.9;
    const double pageWidth = r->page.PageWidth() - 2 * kMargin;

    auto& header = r->AddBand(report::BandKind::PageHeader, QStringLiteral("PageHeaderBand1"), 15.6);
    auto& page = header.Add<report::SysData>(QStringLiteral("QRSysData1"), pageWidth - 30, 4, 30, 0);
    page.prefix = U("หน้า ");
    page.font = font;
    page.alignment = report::Align::Right;
    // The last rule starts its own thickness, 0.3, inside the right edge. Each rule ends at 10.6 +
    // 5.0 = 15.6, the band's height, so it reaches down to the labels.
    for (double x : {0.0, pageWidth / 2, pageWidth - 0.3})
        header.AddShape(QStringLiteral("HeaderRule%1").arg(int(x)), report::ShapeKind::VertLine, x, 10.6, 0.3, 5.0);

    auto& label = r->AddBand(report::BandKind::Detail, QStringLiteral("DetailBand1"), 38.6);
    label.AddShape(QStringLiteral("QRShape1"), report::ShapeKind::TopAndBottom, 0, 0, 8, 0.3);
    label.AddShape(QStringLiteral("QRShape2"), report::ShapeKind::VertLine, 0, 0, 0.3, 8);
    label.AddLabel(QStringLiteral("QRLabel1"), 3, 2, 30, U("กรุณาส่ง"), font);
    // The lines start at 8, 14.6, 21.2 and 27.8 within the band's 38.6. They run from 12 to 12 +
    // 83.9 = 95.9, inside the column's 97.9.
    for (int i = 0; i < 4; ++i)
        label.AddDBText(QStringLiteral("Line%1").arg(i + 1), 12, 8 + i * 6.6, kColumn - 14,
                        QStringLiteral("LINE%1").arg(i + 1), {}, font);

    auto& footer = r->AddBand(report::BandKind::PageFooter, QStringLiteral("PageFooterBand1"), 11.9);
    for (double x : {0.0, pageWidth / 2, pageWidth - 0.3})
        footer.AddShape(QStringLiteral("FooterRule%1").arg(int(x)), report::ShapeKind::VertLine, x, 0, 0.3, 5.0);
    return r;
}

std::unique_ptr<report::Report> TCustLblLogic::MakeList() {
    if (!selection_->Active()) return nullptr;
    auto r = std::make_unique<report::Report>(QStringLiteral("QuickRep2"));
    WhitePage(*r);
    Bind(*r, CustomerRows(*selection_));
    const report::FontStyle font{QString::fromLatin1(kFont), 14};
    // The width between the margins; right-aligned items start at it less their own width.
    const double width = r->page.PageWidth() - 2 * kMargin;

    auto& header = r->AddBand(report::BandKind::PageHeader, QStringLiteral("PageHeaderBand1"), 22);
    header.AddLabel(QStringLiteral("QRLabel1"), 0, 2, width, U("รายงานข้อมูลลูกค้า"),
                    {QString::fromLatin1(kFont), 18, true}, report::Align::Center);
    auto& date = header.Add<report::SysData>(QStringLiteral("QRSysData1"), width - 50, 12, 50, 0);
    date.data = report::SysDataKind::Date;
    date.prefix = U("วันที่ ");
    date.font = font;
    date.alignment = report::Align::Right;
    header.AddShape(QStringLiteral("QRShape1"), report::ShapeKind::HorLine, 0, 20, width, 0.5);

    auto& detail = r->AddBand(report::BandKind::Detail, QStringLiteral("DetailBand1"), 24);
    auto& number = detail.Add<report::SysData>(QStringLiteral("QRSysData2"), 0, 1, 12, 0);
    number.data = report::SysDataKind::DetailNumber;
    number.font = font;
    number.alignment = report::Align::Right;
    // Starts at 16 to clear the number's 12. The lines stand at 1, 8 and 15 in a band of 24, which
    // leaves a gap before the next customer.
    for (int i = 0; i < 3; ++i)
        detail.AddDBText(QStringLiteral("List%1").arg(i + 1), 16, 1 + i * 7, width - 16,
                         QStringLiteral("LIST%1").arg(i + 1), {}, font);

    auto& footer = r->AddBand(report::BandKind::PageFooter, QStringLiteral("PageFooterBand1"), 10);
    auto& page = footer.Add<report::SysData>(QStringLiteral("QRSysData3"), width - 30, 2, 30, 0);
    page.prefix = U("หน้า ");
    page.font = font;
    page.alignment = report::Align::Right;
    return r;
}

void TCustLblLogic::Changed() {
    // The callback is optional; calling an empty std::function would throw.
    if (OnChanged) OnChanged();
}

} // namespace custlbl
