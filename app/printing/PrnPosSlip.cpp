// The point of sale's slips: their design, the preparation that reads the document, and the
// lifecycle. See PrnPosSlip.h.
#include "app/printing/PrnPosSlip.h"

#include "app/printing/PrnLayout.h"
#include "app/shell/SettingsRow.h"
#include "app/shell/myVar.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/SysUtils.h"
#include "platform/report/Picture.h"
#include "platform/ui/UiText.h"

#include <QDir>
#include <QFile>

#include <atomic>

namespace prn {
namespace {

using report::Align;
using report::Band;
using report::BandKind;
using report::ShapeKind;

// The slips' statements.
constexpr const char* kDetailHeader = "select * from Invoice where Inv_No = :mInv_No ";
// The parameter is spelled mInv_no here and mInv_No in kDetailHeader. BeforePrint picks the
// spelling that goes with the statement, so a change here must be made there too.
constexpr const char* kSumHeader = "select * from invoice  where inv_no =:mInv_no";
// There is no order by, so the rows print in the order the database returns them.
constexpr const char* kLines = "select * from invoice1 where inv_no =:inv_no";

// Thai literals are passed as UTF-8 bytes and decoded here.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }
// Gives two decimals and thousands separators: 1234.5 becomes 1,234.50 and 0 becomes 0.00.
QString Amount(double value) { return report::FormatFloat(QStringLiteral("##,###,##0.00"), value); }

// Queries find their connection by name, so two slips alive together need different ones. The
// counter is shared by both kinds: a detail slip followed by a sum slip gives d_pos_de_1 and
// d_pos_sum_2. Being atomic, it stays unique across threads.
std::string NextDatabaseName(TSlipKind kind) {
    static std::atomic<int> serial{0};
    return std::string(kind == TSlipKind::Detail ? "d_pos_de_" : "d_pos_sum_") + std::to_string(++serial);
}

// The slip's column begins about 3 mm inside the left margin and is 56 mm wide.
constexpr double kRuleLeft = 2.9, kRuleWidth = 56.1;

} // namespace

// Name() reads kind_ while report_ is still being initialised. That works because kind_ is
// declared before report_ in the class; keep that order.
TPosSlip::TPosSlip(TSlipKind kind) : kind_(kind), report_(std::make_unique<report::Report>(Name())) {
    report::Report& r = *report_;
    r.page = report::PageSetup::Letter();
    r.page.SetMargins(5.08, 5.08, 1.27, 0);
    r.options.firstPageHeader = true;
    r.options.lastPageFooter = true;
    // The sum slip has no data set and a document may have no lines, yet the header and the totals
    // must still print.
    r.options.printIfEmpty = true;
    r.copies = 1;
    if (kind_ == TSlipKind::Detail)
        BuildDetail();
    else
        BuildSum();
    // Records each label's designed text, which BeforePrint restores. It has to follow the build,
    // since a label added later would not be reset. The keys are plain pointers to elements that
    // report_ owns.
    for (const auto& band : r.Bands())
        for (const auto& e : band->Elements())
            if (auto* label = dynamic_cast<report::Label*>(e.get())) design_[label] = label->text;
    // The hook captures this, so the slip must stay at one address; the class forbids copying. The
    // bool argument is left as it arrives.
    r.beforePrint = [this](report::Report&, bool&) { BeforePrint(); };
}

// Defined here, where TKVXDatabase is a complete type, because the header only forward-declares it
// and unique_ptr needs the full type to delete it.
TPosSlip::~TPosSlip() = default;

QString TPosSlip::Name() const {
    return kind_ == TSlipKind::Detail ? QStringLiteral("tPos_Slip_Detail") : QStringLiteral("tPos_Slip_Sum");
}

void TPosSlip::BuildDetail() {
    report::Report& r = *report_;
    const report::FontStyle text = Face("EucrosiaUPC", 12), bold = Face("EucrosiaUPC", 12, true),
                            small = Face("EucrosiaUPC", 11), figure = Face("CordiaUPC", 12);
    report::FontStyle heading = Face("EucrosiaUPC", 11, true);
    heading.underline = true;

    Band& h = r.AddBand(BandKind::PageHeader, "PageHeaderBand1", 27.5);
    h.Add<report::Image>("QRImage1", 3.2, 1.3, 13.2, 13.2);
    h.AddLabel("QRDBText1", 33.3, 1.1, 25.7, {}, figure, Align::Right);
    h.AddLabel("QRDBText3", 33.6, 6.1, 25.4, {}, figure, Align::Right);
    auto& time = h.Add<report::SysData>("QRSysData1", 48.7, 11.4, 10.0);
    time.data = report::SysDataKind::Time;
    time.font = figure;
    // A 7 mm box cuts the time's digits: the box is wider to its left and the time ends where the
    // number and date above it end, on the slip.
    time.alignment = Align::Right;
    // The designed text is a placeholder: BeforePrint writes OF_NAME over it at every preparation,
    // even when that setting is missing.
    h.AddLabel("QRLabel20", 3.2, 15.1, 55.0, U("ร้านค้าตัวอย่าง"), bold);
    h.AddShape("QRShape1", ShapeKind::HorLine, kRuleLeft, 18.8, kRuleWidth, 0.5);
    h.AddLabel("QRLabel4", 3.2, 20.4, 0, U("ลูกค้า"), small);
    h.AddLabel("QRDBText8", 11.4, 20.4, 47.4, {}, small);
    h.AddShape("QRShape2", ShapeKind::HorLine, kRuleLeft, 24.9, kRuleWidth, 0.5);

    Band& c = r.AddBand(BandKind::ColumnHeader, "ColumnHeaderBand1", 6.4);
    c.AddLabel("QRLabel1", 2.9, 1.3, 0, U("จำนวน"), heading);
    c.AddLabel("QRLabel2", 24.3, 1.3, 0, U("รายการ"), heading);
    c.AddLabel("QRLabel5", 46.3, 1.3, 0, U("จำนวนเงิน"), heading);

    Band& d = r.AddBand(BandKind::Detail, "DetailBand1", 4.2);
    // The three column names must match those given to the TableDataSet in BeforePrint. The boxes
    // meet without overlap: the name ends at 10.3 + 34.7 = 45.0, where the price starts.
    d.AddDBText("QRDBText2", 2.9, -0.5, 6.4, QStringLiteral("PRO_QTY"), {}, figure);
    d.AddDBText("QRDBText4", 10.3, -0.5, 34.7, QStringLiteral("PRO_NAME"), {}, text);
    d.AddDBText("QRDBText5", 45.0, -0.3, 13.5, QStringLiteral("PRICE"), {}, figure, Align::Right);

    Band& s = r.AddBand(BandKind::Summary, "SummaryBand1", 38.6);
    s.AddShape("QRShape3", ShapeKind::HorLine, kRuleLeft, 0, kRuleWidth, 0.5);
    s.AddLabel("QRLabel19", 21.7, 2.4, 16.7, U("รวมเงิน"), text, Align::Right);
    // The amounts end at 38.9 + 20.1 = 59.0, the same edge as the rules (2.9 + 56.1).
    s.AddLabel("QRLabel56", 38.9, 2.4, 20.1, {}, figure, Align::Right);
    // This caption is rewritten at each print to the discount or the VAT, depending on
    // discountKind_.
    s.AddLabel("QRLabel8", 21.7, 7.7, 16.7, U("ส่วนลด"), text, Align::Right);
    s.AddLabel("QRLabel9", 38.9, 7.4, 20.1, {}, figure, Align::Right);
    s.AddLabel("QRLabel10", 21.7, 12.7, 16.7, U("เป็นเงิน"), text, Align::Right);
    s.AddLabel("QRLabel11", 38.9, 12.7, 20.1, {}, figure, Align::Right);
    s.AddLabel("QRLabel3", 21.7, 17.7, 16.7, U("รับมา"), text, Align::Right);
    s.AddLabel("QRLabel57", 38.9, 17.7, 20.1, {}, figure, Align::Right);
    s.AddLabel("QRLabel6", 21.7, 22.8, 16.7, U("เงินทอน"), text, Align::Right);
    s.AddLabel("QRLabel58", 38.9, 22.8, 20.1, {}, figure, Align::Right);
    s.AddLabel("QRLabel12", 2.6, 30.7, 56.1, U("< ใบเสร็จรับเงิน ไม่ใช่ใบกำกับภาษี >"), text, Align::Center);
}

// Has no detail band, so no line rows are placed. Names are not interchangeable between the
// designs: QRLabel1 is the closing note here but a column heading in BuildDetail.
void TPosSlip::BuildSum() {
    report::Report& r = *report_;
    const report::FontStyle text = Face("EucrosiaUPC", 12), bold = Face("EucrosiaUPC", 12, true),
                            figure = Face("CordiaUPC", 12);

    Band& h = r.AddBand(BandKind::PageHeader, "PageHeaderBand1", 29.1);
    h.Add<report::Image>("QRImage1", 3.2, 1.3, 13.2, 13.2);
    h.AddLabel("QRDBText1", 32.0, 1.1, 26.7, {}, figure, Align::Right);
    h.AddLabel("QRDBText3", 32.3, 6.6, 26.5, {}, figure, Align::Right);
    h.AddLabel("QRLabel20", 3.2, 15.1, 55.0, U("ร้านค้าตัวอย่าง"), bold);
    h.AddShape("QRShape1", ShapeKind::HorLine, kRuleLeft, 20.4, kRuleWidth, 0.5);
    h.AddLabel("QRLabel4", 3.4, 22.2, 0, U("ลูกค้า"), bold);
    h.AddLabel("QRDBText8", 11.6, 22.5, 47.1, {}, text);
    h.AddShape("QRShape2", ShapeKind::HorLine, kRuleLeft, 27.3, kRuleWidth, 0.5);

    Band& s = r.AddBand(BandKind::Summary, "SummaryBand1", 29.4);
    s.AddLabel("QRLabel19", 21.7, 3.4, 16.7, U("รวมเงิน"), text, Align::Right);
    s.AddLabel("QRLabel56", 38.9, 4.0, 20.1, {}, figure, Align::Right);
    s.AddLabel("QRLabel3", 21.7, 8.5, 16.7, U("รับมา"), text, Align::Right);
    s.AddLabel("QRLabel57", 38.9, 9.0, 20.1, {}, figure, Align::Right);
    s.AddLabel("QRLabel6", 21.7, 13.0, 16.7, U("เงินทอน"), text, Align::Right);
    s.AddLabel("QRLabel58", 38.9, 13.8, 20.1, {}, figure, Align::Right);
    s.AddLabel("QRLabel1", 3.4, 22.5, 55.0, U("< ใบเสร็จรับเงิน ไม่ใช่ใบกำกับภาษี >"), text, Align::Center);
}

// A name the design lacks is skipped silently, so a misspelt name shows up as an unfilled label,
// not as an error.
void TPosSlip::SetText(const char* name, const QString& text) {
    if (auto* l = report_->Find<report::Label>(QString::fromLatin1(name))) l->text = text;
}

// Runs through the beforePrint hook at each preparation: restores the design, settles the request,
// opens the connection, reads the header, the lines and the settings, then writes the labels. The
// header must come before the lines, whose query uses its number.
void TPosSlip::BeforePrint() {
    for (auto& [label, text] : design_) label->text = text;
    TProgramState& state = ProgramState();
    // Without SetRequest the program's print request is read afresh each time. Once SetRequest has
    // been called, the slip keeps that request for later preparations.
    if (!hasRequest_) request_ = {state.PrintDocNo, state.PrintCashReceived, state.PrintCashChange};
    // The connection is made at the first preparation and reused under the same name, while its
    // settings are applied again each time before any query.
    if (!database_) {
        database_ = std::make_unique<TKVXDatabase>();
        database_->SetDatabaseName(NextDatabaseName(kind_));
    }
    state.ApplyDatabaseSettings(*database_);

    // The number goes to the database in the Thai code page, and fields read back are converted
    // with ToQString.
    const std::string docNo = ui::ToCp874(request_.DocNo);
    header_ = docs::THeaderRow{};
    headerFound_ = false;
    {
        TKVXQuery q;
        q.SetDatabaseName(database_->DatabaseName());
        q.SetSQLText(kind_ == TSlipKind::Detail ? kDetailHeader : kSumHeader);
        q.ParamByName(kind_ == TSlipKind::Detail ? "mInv_No" : "mInv_no")->SetAsString(docNo);
        q.Open();
        if (!q.IsEmpty()) {
            headerFound_ = true;
            docs::ReadRow(q, header_);
        }
    }
    // Character 5 of the number is the kind: 1 a flat-rate sale, which shows its discount; a
    // number too short or without a digit there is any other kind.
    discountKind_ = header_.INV_NO.size() >= 5 && header_.INV_NO[4] == '1';

    // This frees the previous table while report_->dataSet may still point to it, so nothing may
    // use the report's data set until it is assigned again below.
    lines_ = std::make_unique<report::TableDataSet>(QStringList{"PRO_QTY", "PRO_NAME", "PRICE"});
    {
        TKVXQuery q;
        q.SetDatabaseName(database_->DatabaseName());
        q.SetSQLText(kLines);
        // Uses the number as the header row holds it, not as the request spelled it.
        q.ParamByName("inv_no")->SetAsString(header_.INV_NO);
        q.Open();
        for (q.First(); !q.Eof(); q.Next()) {
            docs::TLineRow l;
            docs::ReadRow(q, l);
            using report::FieldValue;
            lines_->AddRow({FieldValue::Number(l.PRO_QTY, QString::fromStdString(fw::FloatToStr(l.PRO_QTY))),
                            FieldValue::Text(ui::ToQString(l.PRO_NAME)),
                            FieldValue::Number(l.PRICE, QString::fromStdString(fw::FloatToStr(l.PRICE)))});
        }
    }
    // The lines are read for both kinds, but the sum slip gets no data set.
    report_->dataSet = kind_ == TSlipKind::Detail ? lines_.get() : nullptr;
    const std::map<std::string, QString> settings = settings_sql::ReadRow(*database_);
    auto setting = [&settings](const char* column) {
        auto it = settings.find(column);
        return it == settings.end() ? QString() : it->second;
    };

    report_->page.topMargin = setting("PRN_TOP").toDouble();
    report_->page.leftMargin = setting("PRN_LEFT").toDouble();
    auto* logo = report_->Find<report::Image>(QStringLiteral("QRImage1"));
    logo->picture = {};
    logo->visible = setting("LINE4") == QLatin1String("1");
    if (logo->visible) {
        const QString file = QDir::current().filePath(QStringLiteral("logo.bmp"));
        if (QFile::exists(file)) logo->picture = report::LoadPicture(file);
    }

    SetText("QRDBText1", ui::ToQString(header_.INV_NO));
    SetText("QRDBText3", ui::ToQString(header_.INV_DATE));
    SetText("QRDBText8", ui::ToQString(header_.CUST_NAME));
    SetText("QRLabel20", setting("OF_NAME"));
    if (kind_ == TSlipKind::Detail) {
        // The caption and the amount below are chosen by the same flag, so change them together or
        // the slip would name one figure and print the other.
        SetText("QRLabel8", discountKind_ ? U("ส่วนลด") : U("ภาษี"));
        SetText("QRLabel56", Amount(header_.TOTAL));
        SetText("QRLabel9", Amount(discountKind_ ? header_.DISCOUNT : header_.TAX));
        SetText("QRLabel11", Amount(header_.SUM_TOTAL));
    } else {
        // The same label holds TOTAL on the detail slip. The sum slip has a single total line, so
        // it shows SUM_TOTAL, passed through Currency before formatting.
        SetText("QRLabel56", Amount(fw::Currency::FromDouble(header_.SUM_TOTAL).ToDouble()));
    }
    // Both cash figures come from the request and are not recalculated from the document's total.
    SetText("QRLabel57", Amount(request_.CashReceived));
    SetText("QRLabel58", Amount(request_.CashChange));
}

void TPosSlip::Start(std::unique_ptr<TPosSlip> slip, bool preview, QWidget* parent) {
    // Freed when its preview closes or its print ends, whatever the settings say by then: a slip
    // left behind would hold its connection to the file.
    TPosSlip* self = slip.release();
    // The callback destroys the slip together with the report passed here, and it may run before
    // this call returns, so nothing after it may touch self.
    StartAndRelease(*self->report_, [self] { delete self; }, preview, parent);
}

} // namespace prn
