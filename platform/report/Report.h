#pragma once
// A band report: paper and margins in millimetres, bands of the usual kinds with named elements,
// report and band events, and outputs. Prepare() runs the events once and paginates into a
// PageModel; every output paints that model.
//
//   report::Report r;
//   r.page = report::PageSetup::Letter();
//   r.dataSet = &lines;
//   auto& header = r.AddBand(report::BandKind::PageHeader, "DetailBand1", 91.0);
//   header.Add<report::Label>("QRLabel1", 59.0, 2.4, 82.8).text = "ใบส่งของ";
//   auto& detail = r.AddBand(report::BandKind::Detail, "QRBand2", 18.3);
//   detail.Add<report::DBText>("QRDBText5", 180.4, 0, 21.7).field = "PRICE";
//   detail.beforePrint = [](report::Band& b, bool& print) { b.height = report::PxToMm(25); };
//   r.Preview(parentWindow);
#include "platform/report/DataSet.h"
#include "platform/report/PageModel.h"

#include <QDateTime>
#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class QPrinter;
class QWidget;

namespace report {

class Band;
class Report;
class PreviewDialog;
class Paginator;

// The framework's FormatFloat over QString masks (see os::FormatFloat).
QString FormatFloat(const QString& mask, double value);

enum class ElementKind { Label, DBText, Expression, Aggregate, SysData, Image, Shape, Barcode };

class Element {
public:
    virtual ~Element() = default;
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    ElementKind Kind() const { return kind_; }
    Band& band() const { return *band_; }
    Report& report() const;

    QString name;
    // Millimetres from the band's top left corner. A text element with width 0 is sized to its
    // text; with height 0 it is one line of its font high.
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    bool visible = true;

protected:
    explicit Element(ElementKind kind) : kind_(kind) {}

private:
    friend class Band;
    ElementKind kind_;
    Band* band_ = nullptr;
};

class TextElement : public Element {
public:
    FontStyle font;
    Align alignment = Align::Left;
    bool wordWrap = false;
    QColor color = Qt::black;

    // The text the element prints at this moment of the report.
    virtual QString Text() const = 0;

protected:
    using Element::Element;
};

class Label : public TextElement {
public:
    Label() : TextElement(ElementKind::Label) {}
    QString text;
    QString Text() const override { return text; }
};

// A field of a data set. The mask formats numeric fields only; a text field prints unchanged.
class DBText : public TextElement {
public:
    DBText() : TextElement(ElementKind::DBText) {}
    QString field;
    QString mask;
    IDataSet* dataSet = nullptr;  // null: the report's data set, at the row being printed
    QString Text() const override;
};

// A value computed by the layout when the element prints (a running number, joined texts).
class Expression : public TextElement {
public:
    Expression() : TextElement(ElementKind::Expression) {}
    std::function<FieldValue()> value;
    QString mask;
    QString Text() const override;
};

enum class AggregateFunc { Sum, Count, Min, Max, Average };

// A sum, count, minimum, maximum or average over the rows of the report's data set. Every row
// the report walks is counted, also when the detail band is suppressed or absent. With
// `resetAfterPrint` it starts again after its band prints (group footers: sums per group).
class Aggregate : public TextElement {
public:
    Aggregate() : TextElement(ElementKind::Aggregate) {}
    AggregateFunc func = AggregateFunc::Sum;
    QString field;                  // a numeric field of the report's data set
    std::function<double()> source; // used instead of `field` when set
    QString mask;
    bool resetAfterPrint = false;

    double Value() const;
    void Reset();
    void Accumulate(double v);
    QString Text() const override;

private:
    double sum_ = 0;
    double min_ = 0;
    double max_ = 0;
    long count_ = 0;
};

enum class SysDataKind { PageNumber, Date, Time, DateTime, DetailNumber, ReportTitle };

class SysData : public TextElement {
public:
    SysData() : TextElement(ElementKind::SysData) {}
    SysDataKind data = SysDataKind::PageNumber;
    QString prefix;  // printed before the value
    QString Text() const override;
};

class Image : public Element {
public:
    Image() : Element(ElementKind::Image) {}
    QImage picture;       // a null picture prints nothing
    bool stretch = true;  // else drawn at its own size (its dots per metre, 96 dpi by default)
};

class Shape : public Element {
public:
    Shape() : Element(ElementKind::Shape) {}
    ShapeKind shape = ShapeKind::Rectangle;
    QColor penColor = Qt::black;
    double penWidthPx = 1;  // designer pixels (96 dpi)
    PenStyle penStyle = PenStyle::Solid;
    QColor brush;           // invalid: not filled
};

class Barcode : public Element {
public:
    Barcode() : Element(ElementKind::Barcode) {}
    Symbology symbology = Symbology::Code39;
    QString code;
    bool showText = true;
    bool checkDigit = true;
    QColor color = Qt::black;
};

struct BandFrame {
    bool top = false;
    bool bottom = false;
    bool left = false;
    bool right = false;
    QColor color = Qt::black;
    double widthPx = 1;
};

class Band {
public:
    Band(const Band&) = delete;
    Band& operator=(const Band&) = delete;

    BandKind Kind() const { return kind_; }
    Report& report() const { return *report_; }

    QString name;
    double height = 0;       // millimetres; events may change it
    bool enabled = true;     // a disabled band is skipped with its events
    QColor color;            // background; invalid or white: none
    BandFrame frame;

    // Group header: the field (or expression) whose change of value starts a new group, and
    // the footer printed after the group's last row.
    QString groupField;
    std::function<QString()> groupExpression;
    Band* footer = nullptr;

    // Runs before the band is placed; clearing `printBand` suppresses the band (it takes no
    // space). The event may change the band's height and its elements.
    std::function<void(Band&, bool& printBand)> beforePrint;
    std::function<void(Band&)> afterPrint;

    template <class T>
    T& Add(const QString& elementName, double left, double top, double width = 0, double height = 0) {
        auto e = std::make_unique<T>();
        T& ref = *e;
        ref.name = elementName;
        ref.left = left;
        ref.top = top;
        ref.width = width;
        ref.height = height;
        Adopt(std::move(e));
        return ref;
    }
    Label& AddLabel(const QString& elementName, double left, double top, double width, const QString& text,
                    const FontStyle& font = {}, Align align = Align::Left);
    DBText& AddDBText(const QString& elementName, double left, double top, double width, const QString& field,
                      const QString& mask = {}, const FontStyle& font = {}, Align align = Align::Left);
    Shape& AddShape(const QString& elementName, ShapeKind shape, double left, double top, double width,
                    double height);

    Element* Find(const QString& elementName) const;
    const std::vector<std::unique_ptr<Element>>& Elements() const { return elements_; }

private:
    friend class Report;
    Band(Report* report, BandKind kind) : kind_(kind), report_(report) {}
    void Adopt(std::unique_ptr<Element> e);

    BandKind kind_;
    Report* report_;
    std::vector<std::unique_ptr<Element>> elements_;
};

struct PageSetup {
    double paperWidth = 215.9;   // portrait paper, millimetres
    double paperHeight = 279.4;
    bool landscape = false;
    double topMargin = 10;
    double bottomMargin = 10;
    double leftMargin = 10;
    double rightMargin = 10;
    int columns = 1;             // detail bands fill the columns across, then down
    double columnSpace = 0;

    double PageWidth() const { return landscape ? paperHeight : paperWidth; }
    double PageHeight() const { return landscape ? paperWidth : paperHeight; }
    void SetMargins(double top, double bottom, double left, double right) {
        topMargin = top;
        bottomMargin = bottom;
        leftMargin = left;
        rightMargin = right;
    }

    static PageSetup Letter() { return {}; }
    static PageSetup HalfLetter() {  // 8.5 x 5.5 in
        PageSetup p;
        p.paperHeight = 139.7;
        return p;
    }
    static PageSetup A4() {
        PageSetup p;
        p.paperWidth = 210;
        p.paperHeight = 297;
        return p;
    }
};

struct ReportOptions {
    bool firstPageHeader = true;  // the page header on the first page too
    bool lastPageFooter = true;   // the page footer on the last page too
    bool printIfEmpty = true;     // header, footer and summary even without rows
};

class Report {
public:
    explicit Report(const QString& name = {});
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    QString name;
    QString title;
    PageSetup page;
    ReportOptions options;
    int copies = 1;
    bool duplex = false;
    IDataSet* dataSet = nullptr;  // one detail band per row; none: the detail prints once

    Band& AddBand(BandKind kind, const QString& bandName, double height);
    Band* FindBand(const QString& bandName) const;
    Band* BandOf(BandKind kind) const;  // the first band of the kind
    Element* Find(const QString& elementName) const;
    template <class T>
    T* Find(const QString& elementName) const {
        return dynamic_cast<T*>(Find(elementName));
    }
    const std::vector<std::unique_ptr<Band>>& Bands() const { return bands_; }

    // Events. beforePrint runs when pages are generated (for a preview as for a print), before
    // the page setup is read, so it may set the margins; clearing `allow` prints nothing.
    std::function<void(Report&, bool& allow)> beforePrint;
    std::function<void(Report&)> onStartPage;
    // After a print job (also one started from the preview) and after the preview window closes.
    // Either may delete the report (a layout that frees itself).
    std::function<void(Report&)> afterPrint;
    std::function<void(Report&)> afterPreview;

    // The texts of the system data; by default the date is dd/mm/yyyy in the Buddhist era and
    // the time hh:mm.
    std::function<QString(const QDateTime&)> dateText;
    std::function<QString(const QDateTime&)> timeText;
    // A fixed time of printing (tests, reprints); a null time takes the clock at each Prepare.
    void SetPrintTime(const QDateTime& time) { fixedTime_ = time; }

    // While pages are generated: the page number, the rows walked so far, the time of printing
    // and the fields of the report's data set at the row being printed (a group footer sees its
    // group's last row).
    int PageNumber() const { return state_.page; }
    int DetailNumber() const { return state_.detail; }
    QDateTime PrintTime() const { return state_.printTime; }
    bool Generating() const { return state_.generating; }
    FieldValue Field(const QString& fieldName) const;

    // Runs the events and paginates. The result stays available as Pages(). An exception from an
    // event leaves here (nothing is shown or printed) with the report ready to run again.
    const PageModel& Prepare();
    const PageModel& Pages() const { return pages_; }

    // Outputs; each prepares the pages first. False with a message when nothing could be made.
    bool ExportPdf(const QString& path, QString* error = nullptr);
    // One PNG per page: `path` for a single page, else "name-N.png" beside it.
    bool ExportPng(const QString& path, double dpi = 150, QString* error = nullptr);
    // Straight to the default printer, without a dialog; then afterPrint.
    bool Print(QString* error = nullptr);
    // To a printer the caller set up (a chosen printer or a PDF file printer); then afterPrint.
    bool PrintTo(QPrinter& printer, QString* error = nullptr);
    // A window-modal preview that returns at once; closing it runs afterPreview and deletes it.
    // Null when the report printed nothing. A report destroyed first leaves its open previews
    // showing their pages, with no event to call back.
    PreviewDialog* Preview(QWidget* parent = nullptr);
    // The same, waiting until the preview is closed.
    void PreviewModal(QWidget* parent = nullptr);

private:
    friend class Paginator;
    struct State {
        bool generating = false;
        int page = 0;
        int detail = 0;
        QDateTime printTime;
        const QHash<QString, FieldValue>* row = nullptr;
    };

    PreviewDialog* MakePreview(QWidget* parent);
    void RunFreeingEvent(const std::function<void(Report&)>& event);

    struct OpenPreview {
        QPointer<PreviewDialog> dialog;
        QMetaObject::Connection closed;
    };
    std::vector<OpenPreview> previews_;
    std::vector<std::unique_ptr<Band>> bands_;
    State state_;
    QDateTime fixedTime_;
    PageModel pages_;
};

} // namespace report
