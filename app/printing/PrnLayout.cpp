// The document layouts: reading the document, the totals, and the lifecycle. The three page
// designs are built and prepared in PrnLetter.cpp, PrnBilingual.cpp and PrnHalf.cpp.
#include "app/printing/PrnLayout.h"

#include "app/documents/DocKind.h"
#include "app/shell/SettingsRow.h"
#include "app/shell/myVar.h"
#include "app/shell/tolvifunc.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/report/Picture.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiText.h"

#include <atomic>

namespace prn {

namespace {

// Carries a sale document from page design to paper and then frees it. The constructor builds the
// bands of the chosen design, records each element and hooks BeforePrint into the report, so data
// is read only when a print or preview starts. BeforePrint restores the recorded design, settles
// the request, loads the document, and derives margins, totals and line rows before the design's
// own Prepare method fills the labels. That order matters, because the Prepare methods read doc_,
// totals_, mode_ and copyKind_. Start makes the layout own itself, and StartAndRelease arranges
// when it goes.
std::atomic<int> g_live{0};

std::string NextDatabaseName() {
    static std::atomic<int> serial{0};
    return "d_rep_" + std::to_string(++serial);
}

// The SQL goes in before the parameter is looked up, because the parameters come from the
// statement's text; param must be one of them, as the lookup's result is used directly.
void OpenQuery(TKVXQuery& q, TKVXDatabase& database, const char* sql, const char* param, const std::string& value) {
    q.SetDatabaseName(database.DatabaseName());
    q.SetSQLText(sql);
    q.ParamByName(param)->SetAsString(value);
    q.Open();
}

} // namespace

// Cuts both ends while the character is at or below 0x20, so tabs and line breaks go too, but a
// no-break space (0xA0) stays. Text of blanks only ends with b equal to e and gives an empty
// string.
QString TrimBlank(const QString& text) {
    qsizetype b = 0, e = text.size();
    while (b < e && text[b].unicode() <= 0x20) ++b;
    while (e > b && text[e - 1].unicode() <= 0x20) --e;
    return text.mid(b, e - b);
}

namespace {

QString SettingOf(const TSettings& settings, const char* column) {
    auto it = settings.find(column);
    return it == settings.end() ? QString() : it->second;
}

} // namespace

QString BusinessAddress(const TSettings& settings) {
    QString out;
    for (const char* c : {"OF_ADD1", "OF_ADD2", "OF_ADD4", "OF_ZIP"}) out += TrimBlank(SettingOf(settings, c)) + QLatin1Char(' ');
    return out;
}

QString ContactLine(const TSettings& settings, bool leadingBlank) {
    QString out;
    if (const QString v = TrimBlank(SettingOf(settings, "OF_TEL")); !v.isEmpty())
        out += (leadingBlank ? QStringLiteral(" Tel. ") : QStringLiteral("Tel. ")) + v;
    if (const QString v = TrimBlank(SettingOf(settings, "OF_FAX")); !v.isEmpty()) out += QStringLiteral(" Fax. ") + v;
    if (const QString v = TrimBlank(SettingOf(settings, "OF_EMAIL")); !v.isEmpty()) out += QStringLiteral(" Email : ") + v;
    return out;
}

QString TaxIdLine(const TSettings& settings) {
    const QString taxId = SettingOf(settings, "OF_TAXID");
    return taxId.isEmpty() ? QString() : QStringLiteral("เลขประจำตัวผู้เสียภาษี  ") + taxId;
}

report::FontStyle Face(const char* family, double pt, bool bold, bool italic) {
    report::FontStyle f;
    f.family = QString::fromLatin1(family);
    f.pointSize = pt;
    f.bold = bold;
    f.italic = italic;
    return f;
}

// Characters past the eleventh are dropped, and both hyphens are written whatever the length:
// "ABCD20" gives "ABCD-2-0".
QString HyphenatedDocNo(const QString& docNo) {
    return docNo.mid(0, 4) + QLatin1Char('-') + docNo.mid(4, 1) + QLatin1Char('-') + docNo.mid(5, 6);
}

QString AmountInWords(fw::Currency amount) {
    // Going through the two-decimal text makes the words agree with the printed figure: 1234.5
    // becomes "1234.50" and is read back as that amount. If the text cannot be read, the amount
    // itself is spelled.
    const QString t = report::FormatFloat(QStringLiteral("#######0.00"), amount.ToDouble());
    fw::Currency readBack;
    if (!fw::TryStrToCurr(t.toStdString(), readBack)) readBack = amount;
    return QLatin1Char('<') + ui::ToQString(BahtText(readBack)) + QLatin1Char('>');
}

// The header is read first because the party query is keyed on its CUST_NO. When no header is
// found, HeaderFound stays false and the remaining reads still run.
TPrnDocument ReadDocument(TKVXDatabase& database, const TLayoutInfo& layout, const TPrintRequest& request,
                          const QString& appPath) {
    TPrnDocument doc;
    doc.Logo = report::LoadPicture(appPath + QStringLiteral("logo.bmp"));
    const std::string docNo = ui::ToCp874(request.DocNo);
    TKVXQuery header;
    OpenQuery(header, database, layout.HeaderSql, "mInv_No", docNo);
    if (!header.IsEmpty()) {
        doc.HeaderFound = true;
        docs::ReadRow(header, doc.Header);
    }
    TKVXQuery lines;
    OpenQuery(lines, database, layout.LinesSql, "mInv_No", docNo);
    for (lines.First(); !lines.Eof(); lines.Next()) {
        docs::TLineRow row;
        docs::ReadRow(lines, row);
        doc.Lines.push_back(std::move(row));
    }
    TKVXQuery party;
    OpenQuery(party, database, layout.PartySql, "mCust_No", doc.Header.CUST_NO);
    if (!party.IsEmpty())
        for (const char* c : {"CUST_NO", "CUST_NAME", "CUST_ADD1", "CUST_ADD2", "CUST_ADD4", "CUST_ZIP", "CUST_TEL",
                              "CUST_FAX"})
            if (fw::TField* f = party.FindField(c)) doc.Party[c] = ui::ToQString(f->AsString());
    doc.Settings = settings_sql::ReadRow(database);
    // Each referenced invoice is valued once however many lines name it: three lines with the same
    // INV_REF make one InvoiceValue call.
    if (layout.Design == TDesign::CreditNote)
        for (const docs::TLineRow& line : doc.Lines)
            if (!line.INV_REF.empty() && !doc.ReferencedValues.count(line.INV_REF))
                doc.ReferencedValues[line.INV_REF] = docs::InvoiceValue(database, line.INV_REF);
    return doc;
}

docs::TTotals LayoutTotals(const TLayoutInfo& layout, int mode, const TPrnDocument& doc) {
    // A mode outside 1 to LastTotalsMode returns empty totals before DocKind is asked about it.
    if (mode < 1 || mode > layout.LastTotalsMode) return {};
    // The line-number member of the Letter pair reads the bill discount while it walks the
    // lines: a document without lines takes none.
    const bool discountWithLines = layout.Id == TLayoutId::PrnDO9;
    const double discount = discountWithLines && doc.Lines.empty() ? 0 : doc.Header.DISCOUNT;
    return docs::RecalcTotals(docs::DocKind(mode), doc.Lines, ui::ToCp874(doc.Settings.count("TYPE_VAT")
                                                                              ? doc.Settings.at("TYPE_VAT")
                                                                              : QString()),
                              discount);
}

TPrnLayout::TPrnLayout(TLayoutId id)
    : info_(Layout(id)), report_(std::make_unique<report::Report>(QString::fromLatin1(info_.Name))) {
    // BeforePrint adds rows by position, so this list and the values in its AddRow call must keep
    // the same order.
    lines_ = std::make_unique<report::TableDataSet>(QStringList{"PRO_NO", "PRO_NAME", "ATTRIB", "ATTRIB2", "PRO_QTY",
                                                                "PRO_UNIT", "UNIT_PRICE", "DISCOUNT", "PRICE",
                                                                "TAX_RATE", "ITEM", "INV_REF", "P_BILL"});
    report_->dataSet = lines_.get();
    Build();
    // Recorded after Build so that it covers the whole design; an element added to the page later
    // would not be in it and would carry its changes from one print to the next.
    for (const auto& band : report_->Bands())
        for (const auto& e : band->Elements()) {
            auto* label = dynamic_cast<report::Label*>(e.get());
            design_[e.get()] = {label ? label->text : QString(), e->visible};
            designLeft_[e.get()] = e->left;
        }
    // The handler captures this, as do the band handlers set in Build; the deleted copy operations
    // keep that pointer valid for the report's life.
    report_->beforePrint = [this](report::Report&, bool&) { BeforePrint(); };
    ++g_live;
}

TPrnLayout::~TPrnLayout() { --g_live; }

int TPrnLayout::LiveCount() { return g_live; }

void TPrnLayout::Build() {
    switch (info_.Design) {
    case TDesign::Letter: BuildLetter(); break;
    case TDesign::Bilingual: BuildBilingual(); break;
    case TDesign::HalfPage: BuildHalf(); break;
    case TDesign::CreditNote: BuildCredit(); break;
    }
    // The footer's totals print on the last page only: the page is the last when every line has
    // been placed by the time its footer is drawn.
    if (report::Band* detail = report_->BandOf(report::BandKind::Detail)) {
        auto previous = detail->afterPrint;
        detail->afterPrint = [this, previous](report::Band& b) {
            ++linesPlaced_;
            if (previous) previous(b);
        };
    }
    if (report::Band* footer = report_->BandOf(report::BandKind::PageFooter)) {
        auto previous = footer->beforePrint;
        footer->beforePrint = [this, previous](report::Band& b, bool& print) {
            // With 12 lines and 9 placed on the first page, 9 >= 12 fails and the texts are
            // blanked; on the next page 12 >= 12 restores them. A document without lines gives 0
            // >= 0, so its footer prints the totals.
            const bool last = linesPlaced_ >= static_cast<int>(doc_.Lines.size());
            for (auto& [label, text] : lastPageTexts_) label->text = last ? text : QString();
            if (previous) previous(b, print);
        };
    }
}

// Stores the label's text as it is at this call, so the call must follow the SetText that gives
// the final value; the footer handler overwrites a later change.
void TPrnLayout::KeepForLastPage(const char* name) {
    if (auto* l = report_->Find<report::Label>(QString::fromLatin1(name))) lastPageTexts_[l] = l->text;
}

QString TPrnLayout::Setting(const char* column) const {
    auto it = doc_.Settings.find(column);
    return it == doc_.Settings.end() ? QString() : it->second;
}

QString TPrnLayout::Party(const char* column) const {
    auto it = doc_.Party.find(column);
    return it == doc_.Party.end() ? QString() : TrimBlank(it->second);
}

// A name the design lacks is passed over, which lets shared code name elements that only some
// designs carry.
void TPrnLayout::SetText(const char* name, const QString& text) {
    if (auto* l = report_->Find<report::Label>(QString::fromLatin1(name))) l->text = text;
}

void TPrnLayout::Show(std::initializer_list<const char*> names, bool visible) {
    for (const char* n : names)
        if (report::Element* e = report_->Find(QString::fromLatin1(n))) e->visible = visible;
}

void TPrnLayout::BeforePrint() {
    for (auto& [e, saved] : design_) {
        if (auto* label = dynamic_cast<report::Label*>(e)) label->text = saved.first;
        e->visible = saved.second;
        e->left = designLeft_[e];
    }
    lastPageTexts_.clear();
    linesPlaced_ = 0;

    TProgramState& state = ProgramState();
    // The credit note has a print request of its own.
    if (!hasRequest_)
        request_ = info_.Design == TDesign::CreditNote
                       ? TPrintRequest{state.CreditPrintDocNo, state.CreditPrintMode, state.CreditPrintCopyKind}
                       : TPrintRequest{state.PrintDocNo, state.PrintDocMode, state.PrintCopyKind};
    // Without SetRequest the program's request has just been copied afresh, so a second print of
    // the same layout follows whatever the program state names by then.
    mode_ = request_.Mode;
    copyKind_ = request_.CopyKind;
    if (fixedDoc_) {
        doc_ = *fixedDoc_;
    } else {
        if (!database_) {
            database_ = std::make_unique<TKVXDatabase>();
            database_->SetDatabaseName(NextDatabaseName());
        }
        state.ApplyDatabaseSettings(*database_);
        doc_ = ReadDocument(*database_, info_, request_, state.AppPath);
    }

    // Margins from the settings row: the top margin moves the content down without changing the
    // printable height (never below zero at the bottom).
    const double top = Setting("PRN_TOP").toDouble(), left = Setting("PRN_LEFT").toDouble();
    const double budget = info_.Design == TDesign::HalfPage ? 22.0 : 12.5;
    report_->page.topMargin = top;
    report_->page.leftMargin = left;
    // A top margin of 5 leaves 12.5 - 5 = 7.5 at the bottom, or 17 on the half page; a top of 15
    // gives max(0, -2.5) = 0. A missing setting converts to 0 and leaves the full budget.
    report_->page.bottomMargin = std::max(0.0, budget - top);

    totals_ = LayoutTotals(info_, mode_, doc_);

    // A new data set drops the rows of the previous print. The report still points at the old,
    // destroyed one until dataSet is assigned after the loop.
    lines_ = std::make_unique<report::TableDataSet>(lines_->FieldNames());
    for (const docs::TLineRow& l : doc_.Lines) {
        using report::FieldValue;
        const QString name = ui::ToQString(l.PRO_NAME), attrib = ui::ToQString(l.ATTRIB);
        lines_->AddRow({FieldValue::Text(ui::ToQString(l.PRO_NO)), FieldValue::Text(name), FieldValue::Text(attrib),
                        FieldValue::Text(ui::ToQString(l.ATTRIB2)), FieldValue::Number(l.PRO_QTY),
                        FieldValue::Text(ui::ToQString(l.PRO_UNIT)), FieldValue::Number(l.UNIT_PRICE),
                        FieldValue::Number(l.DISCOUNT), FieldValue::Number(l.PRICE), FieldValue::Number(l.TAX_RATE),
                        FieldValue::Text(name + QLatin1Char(' ') + attrib), FieldValue::Text(ui::ToQString(l.INV_REF)),
                        FieldValue::Text(ui::ToQString(l.P_BILL))});
    }
    report_->dataSet = lines_.get();

    switch (info_.Design) {
    case TDesign::Letter: PrepareLetter(); break;
    case TDesign::Bilingual: PrepareBilingual(); break;
    case TDesign::HalfPage: PrepareHalf(); break;
    case TDesign::CreditNote: PrepareCredit(); break;
    }
}

// The handler is installed before the report starts, and it holds its own copy of release, since
// the caller's may be gone when a preview closes.
void StartAndRelease(report::Report& report, const std::function<void()>& release, bool preview, QWidget* parent) {
    // A previewed report goes when its preview closes (a print started from the preview keeps it
    // until then); a printed one when the print ends. Whatever the settings row says by then: a
    // report left behind would hold its connection to the file until the program ends.
    if (preview)
        report.afterPreview = [release](report::Report&) { release(); };
    else
        report.afterPrint = [release](report::Report&) { release(); };
    try {
        if (preview) {
            if (!report.Preview(parent)) release();  // nothing printed, no window
        } else {
            QString error;
            if (!report.Print(&error)) {
                release();
                ui::Dialogs().ShowMessage(error);
            }
        }
    } catch (...) {
        release();
        throw;
    }
}

// The unique_ptr gives up the object first, so from here the release callback deletes it. A layout
// with AlwaysPreview opens a preview even when a print is asked for.
void TPrnLayout::Start(std::unique_ptr<TPrnLayout> layout, bool preview, QWidget* parent) {
    TPrnLayout* self = layout.release();
    StartAndRelease(*self->report_, [self] { delete self; }, preview || self->info_.AlwaysPreview, parent);
}

} // namespace prn
