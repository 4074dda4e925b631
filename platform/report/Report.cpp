/*
 * Gives report elements their text, keeps bands and elements, and sends the finished pages to
 * their outputs. Text() reads the report's state at the moment it is called, so page number, row
 * and totals are right only while the pages are being generated. Each output calls Prepare first,
 * stops when no page came out, and passes the PageModel to the rendering functions or to a
 * PreviewDialog. The afterPrint and afterPreview events may delete the report, so they come last
 * on their paths.
 */
#include "platform/report/Report.h"

#include "platform/os/FormatFloat.h"
#include "platform/os/NumberText.h"
#include "platform/report/Preview.h"
#include "platform/report/Render.h"

#include <QFileInfo>
#include <QPrinter>
#include <algorithm>

namespace report {

namespace {

QString FormatValue(const FieldValue& v, const QString& mask) {
    if (v.IsNumber() && !mask.isEmpty()) return FormatFloat(mask, v.number);
    // A number without a mask prints the text that came with it, not a conversion of v.number.
    return v.text;
}

QString GeneralText(double v) { return QString::fromStdString(os::FloatToStrGeneral(v)); }

} // namespace

QString FormatFloat(const QString& mask, double value) {
    // The mask's literals pass byte for byte, so UTF-8 Thai text survives the round trip.
    return QString::fromStdString(os::FormatFloat(mask.toStdString(), value));
}

// band_ is null until Band::Adopt sets it, so an element can reach its report only once it is in a
// band.
Report& Element::report() const { return band_->report(); }

QString DBText::Text() const {
    // A data set of its own is read at whatever row it stands on; Report::Field follows the row
    // being printed.
    FieldValue v = dataSet ? dataSet->Field(field) : report().Field(field);
    return FormatValue(v, mask);
}

QString Expression::Text() const { return value ? FormatValue(value(), mask) : QString(); }

// With no rows each function gives 0. After 4, 10 and 1: sum 15, count 3, minimum 1, maximum 10,
// average 5.
double Aggregate::Value() const {
    switch (func) {
    case AggregateFunc::Sum: return sum_;
    case AggregateFunc::Count: return static_cast<double>(count_);
    case AggregateFunc::Min: return count_ ? min_ : 0;
    case AggregateFunc::Max: return count_ ? max_ : 0;
    case AggregateFunc::Average: return count_ ? sum_ / static_cast<double>(count_) : 0;
    }
    return 0;
}

void Aggregate::Reset() {
    sum_ = min_ = max_ = 0;
    count_ = 0;
}

void Aggregate::Accumulate(double v) {
    sum_ += v;
    // The first value must set both limits, since Reset leaves them at 0: without the count test,
    // 5 and 8 would give a minimum of 0. The count therefore goes up last.
    if (count_ == 0 || v < min_) min_ = v;
    if (count_ == 0 || v > max_) max_ = v;
    ++count_;
}

QString Aggregate::Text() const {
    return mask.isEmpty() ? GeneralText(Value()) : FormatFloat(mask, Value());
}

QString SysData::Text() const {
    const Report& r = report();
    QString value;
    switch (data) {
    case SysDataKind::PageNumber: value = QString::number(r.PageNumber()); break;
    // dateText and timeText are called without a test, and an empty std::function throws; a layout
    // may replace them but not clear them.
    case SysDataKind::Date: value = r.dateText(r.PrintTime()); break;
    case SysDataKind::Time: value = r.timeText(r.PrintTime()); break;
    case SysDataKind::DateTime: value = r.dateText(r.PrintTime()) + QLatin1Char(' ') + r.timeText(r.PrintTime()); break;
    case SysDataKind::DetailNumber: value = QString::number(r.DetailNumber()); break;
    case SysDataKind::ReportTitle: value = r.title; break;
    }
    return prefix + value;
}

// Elements live on the heap, so the references that Add returns stay valid while the vector grows.
void Band::Adopt(std::unique_ptr<Element> e) {
    e->band_ = this;
    elements_.push_back(std::move(e));
}

Label& Band::AddLabel(const QString& elementName, double left, double top, double width, const QString& text,
                      const FontStyle& font, Align align) {
    Label& l = Add<Label>(elementName, left, top, width);
    l.text = text;
    l.font = font;
    l.alignment = align;
    return l;
}

DBText& Band::AddDBText(const QString& elementName, double left, double top, double width, const QString& field,
                        const QString& mask, const FontStyle& font, Align align) {
    DBText& d = Add<DBText>(elementName, left, top, width);
    d.field = field;
    d.mask = mask;
    d.font = font;
    d.alignment = align;
    return d;
}

Shape& Band::AddShape(const QString& elementName, ShapeKind shape, double left, double top, double width,
                      double height) {
    Shape& s = Add<Shape>(elementName, left, top, width, height);
    s.shape = shape;
    return s;
}

// Names compare exactly, case included, and the first match wins; a later duplicate can't be
// reached by name.
Element* Band::Find(const QString& elementName) const {
    for (const auto& e : elements_)
        if (e->name == elementName) return e.get();
    return nullptr;
}

Report::Report(const QString& reportName) : name(reportName) {
    dateText = [](const QDateTime& t) {
        QDate d = t.date();
        // 5 March 2024 prints as 05/03/2567, since the Buddhist era is 543 years ahead.
        return QStringLiteral("%1/%2/%3")
            .arg(d.day(), 2, 10, QLatin1Char('0'))
            .arg(d.month(), 2, 10, QLatin1Char('0'))
            .arg(d.year() + 543, 4, 10, QLatin1Char('0'));
    };
    timeText = [](const QDateTime& t) {
        QTime tm = t.time();
        return QStringLiteral("%1:%2").arg(tm.hour(), 2, 10, QLatin1Char('0')).arg(tm.minute(), 2, 10, QLatin1Char('0'));
    };
}

// Open previews outlive the report with their own pages, but their callbacks hold this pointer.
// Both are cut here, or closing or printing from such a window would call into a destroyed report.
// A null dialog has already been closed and deleted.
Report::~Report() {
    for (OpenPreview& p : previews_) {
        if (!p.dialog) continue;
        QObject::disconnect(p.closed);
        p.dialog->onPrinted = nullptr;
    }
}

Band& Report::AddBand(BandKind kind, const QString& bandName, double height) {
    // Band's constructor is private and open to Report as a friend, which std::make_unique is not.
    bands_.push_back(std::unique_ptr<Band>(new Band(this, kind)));
    Band& b = *bands_.back();
    b.name = bandName;
    b.height = height;
    return b;
}

Band* Report::FindBand(const QString& bandName) const {
    for (const auto& b : bands_)
        if (b->name == bandName) return b.get();
    return nullptr;
}

Band* Report::BandOf(BandKind kind) const {
    for (const auto& b : bands_)
        if (b->Kind() == kind) return b.get();
    return nullptr;
}

Element* Report::Find(const QString& elementName) const {
    for (const auto& b : bands_)
        if (Element* e = b->Find(elementName)) return e;
    return nullptr;
}

FieldValue Report::Field(const QString& fieldName) const {
    // While a row is set, it alone answers, even if the data set has moved on; a field it lacks
    // gives an empty value. Its keys are folded names, so the lookup must fold too. Without a row
    // the data set's current record is used, unless it is at its end.
    if (state_.row) {
        auto it = state_.row->constFind(FoldName(fieldName));
        return it == state_.row->constEnd() ? FieldValue{} : *it;
    }
    if (dataSet && !dataSet->Eof()) return dataSet->Field(fieldName);
    return {};
}

bool Report::ExportPdf(const QString& path, QString* error) {
    const PageModel& m = Prepare();
    if (m.pages.empty()) {
        if (error) *error = QStringLiteral("The report printed no page.");
        return false;
    }
    return WritePdf(m, path, error);
}

bool Report::ExportPng(const QString& path, double dpi, QString* error) {
    const PageModel& m = Prepare();
    if (m.pages.empty()) {
        if (error) *error = QStringLiteral("The report printed no page.");
        return false;
    }
    for (int i = 0; i < m.PageCount(); ++i) {
        QString file = path;
        if (m.PageCount() > 1) {
            QFileInfo fi(path);
            // For three pages, "out/bill.png" becomes "out/bill-1.png" to "out/bill-3.png".
            // completeBaseName cuts only the last suffix, so "a.b.png" gives "a.b-1.png".
            file = fi.path() + QLatin1Char('/') + fi.completeBaseName() + QLatin1Char('-') + QString::number(i + 1) +
                   QLatin1Char('.') + (fi.suffix().isEmpty() ? QStringLiteral("png") : fi.suffix());
        }
        // Stops at the first failure; the files of earlier pages stay on disk.
        if (!WritePng(m, i, file, dpi, error)) return false;
    }
    return true;
}

bool Report::Print(QString* error) {
    const PageModel& m = Prepare();
    // Counts as success, but afterPrint does not run.
    if (m.pages.empty()) return true;  // the report itself chose to print nothing
    if (!PrintToDefaultPrinter(m, error)) return false;
    RunFreeingEvent(afterPrint);
    return true;
}

bool Report::PrintTo(QPrinter& printer, QString* error) {
    const PageModel& m = Prepare();
    if (m.pages.empty()) return true;
    // keepJobOptions stays false, so the model's copies and duplex replace those set on the
    // caller's printer.
    if (!PrintPages(m, printer, error)) return false;
    RunFreeingEvent(afterPrint);
    return true;
}

void Report::RunFreeingEvent(const std::function<void(Report&)>& event) {
    // The handler may delete this report and with it the handler itself: call a copy, and touch
    // nothing of the report afterwards.
    if (!event) return;
    std::function<void(Report&)> handler = event;
    handler(*this);
}

PreviewDialog* Report::MakePreview(QWidget* parent) {
    const PageModel& m = Prepare();
    if (m.pages.empty()) return nullptr;
    // The dialog copies the model, so a later Prepare does not change a window already open.
    auto* dlg = new PreviewDialog(m, parent);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->onPrinted = [this] { RunFreeingEvent(afterPrint); };
    // The QPointer of a closed dialog is null, as it deletes itself; dropping those entries keeps
    // the list from growing with each preview.
    previews_.erase(std::remove_if(previews_.begin(), previews_.end(), [](const OpenPreview& p) { return !p.dialog; }),
                    previews_.end());
    // afterPreview may delete this report (a layout that frees itself): nothing runs after it.
    QMetaObject::Connection closed = QObject::connect(dlg, &QDialog::finished, dlg, [this] { RunFreeingEvent(afterPreview); });
    // The connection is kept so that the destructor can cut it.
    previews_.push_back({dlg, closed});
    return dlg;
}

PreviewDialog* Report::Preview(QWidget* parent) {
    PreviewDialog* dlg = MakePreview(parent);
    if (!dlg) return nullptr;
    dlg->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dlg->open();
    // open() does not wait, and the dialog deletes itself on closing, so the caller must not keep
    // this pointer past that.
    return dlg;
}

void Report::PreviewModal(QWidget* parent) {
    // exec() returns after the window has closed, when afterPreview may have deleted this report,
    // so no member may be used after it.
    if (PreviewDialog* dlg = MakePreview(parent)) dlg->exec();
}

} // namespace report
