// Pagination: walks the report's rows, runs the band events and places the bands on pages.
#include "platform/report/FontMap.h"
#include "platform/report/Report.h"

#include <algorithm>

namespace report {

namespace {

// Slack for the fit tests in millimetres: a band that fills the page exactly must not move to the
// next one because summed heights carry a rounding error.
constexpr double kEpsilon = 1e-6;
// A text element without a height is one line of its font: the row a 14-point line takes in
// the layouts (6.3 mm) is 1.3 times the font's size.
constexpr double kDefaultLineFactor = 1.3;

using Row = QHash<QString, FieldValue>;

// Copies the present row, so it can still be read after the data set moves on. Keys go through
// FoldName, so a lookup in the copy has to fold its name as well.
Row ReadRow(const IDataSet& ds) {
    Row row;
    for (const QString& f : ds.FieldNames()) row.insert(FoldName(f), ds.Field(f));
    return row;
}

} // namespace

// Good for one Run: pages, groups and aggregates pile up in the members and are not cleared
// between runs. A body band passes through Event, the fit test, Place and AfterBand, in that
// order, while y_ moves down the page.
class Paginator {
public:
    explicit Paginator(Report& r) : r_(r) {}
    PageModel Run();

private:
    void StartPage();
    void EndPage(bool last);
    void NewPage();
    void FinishRow();
    bool Emit(Band* b);
    bool EmitDetail(Band& b);
    bool Event(Band& b);
    void AfterBand(Band& b);
    void Place(Band& b, double x, double y, double width, double height, int column);
    void EmitFooters(size_t from, bool betweenRows);
    QString GroupKey(const Band& header) const;

    Report& r_;
    PageModel m_;
    double y_ = 0;
    double limit_ = 0;
    // True until a band with some height is placed below the page's headers. A band too tall for
    // any page is then placed anyway, instead of asking for new pages without end.
    bool fresh_ = true;
    // The next column to fill. Above 0 a row of detail cells is open, and y_ still stands at its
    // top.
    int column_ = 0;
    double rowTop_ = 0;
    double rowBottom_ = 0;

    double top_ = 0, bottom_ = 0, left_ = 0, width_ = 0, pageHeight_ = 0;
    int columns_ = 1;
    double columnWidth_ = 0, columnSpace_ = 0;

    Band* pageHeader_ = nullptr;
    Band* title_ = nullptr;
    Band* columnHeader_ = nullptr;
    Band* detail_ = nullptr;
    Band* summary_ = nullptr;
    Band* pageFooter_ = nullptr;
    std::vector<Band*> groups_;
    // The key each group last opened with, index for index with groups_.
    std::vector<QString> keys_;
    std::vector<Aggregate*> aggregates_;

    Row current_;
    Row previous_;
};

PageModel Paginator::Run() {
    // Also runs when an event throws. state_.row points into this Paginator, so it must be cleared
    // before the object goes.
    struct Guard {
        Report& r;
        ~Guard() {
            r.state_.generating = false;
            r.state_.row = nullptr;
        }
    } guard{r_};
    r_.state_ = {};
    r_.state_.generating = true;
    r_.state_.printTime = r_.fixedTime_.isValid() ? r_.fixedTime_ : QDateTime::currentDateTime();

    bool allow = true;
    if (r_.beforePrint) r_.beforePrint(r_, allow);

    // The page setup as the report's preparation left it. Margins never go below zero (a top
    // margin above the printable height's budget would otherwise push content off the paper).
    const PageSetup& p = r_.page;
    m_.paperWidth = p.paperWidth;
    m_.paperHeight = p.paperHeight;
    m_.landscape = p.landscape;
    m_.width = p.PageWidth();
    m_.height = p.PageHeight();
    m_.copies = std::max(1, r_.copies);
    m_.duplex = r_.duplex;
    m_.title = r_.title.isEmpty() ? r_.name : r_.title;
    // A refused report keeps its paper size and title but has no pages, and its data set is not
    // touched.
    if (!allow) return m_;

    top_ = std::max(0.0, p.topMargin);
    bottom_ = std::max(0.0, p.bottomMargin);
    left_ = std::max(0.0, p.leftMargin);
    width_ = std::max(0.0, m_.width - left_ - std::max(0.0, p.rightMargin));
    pageHeight_ = m_.height;
    columns_ = std::max(1, p.columns);
    columnSpace_ = std::max(0.0, p.columnSpace);
    // With 190 mm of width, 3 columns and 5 mm between them: (190 - 2 * 5) / 3 = 60 mm each.
    columnWidth_ = std::max(0.0, (width_ - (columns_ - 1) * columnSpace_) / columns_);

    // For the single bands the first of a kind wins. Group headers are all kept, in band order,
    // outermost first.
    for (const auto& b : r_.Bands()) {
        Band* band = b.get();
        switch (band->Kind()) {
        case BandKind::PageHeader: if (!pageHeader_) pageHeader_ = band; break;
        case BandKind::Title: if (!title_) title_ = band; break;
        case BandKind::ColumnHeader: if (!columnHeader_) columnHeader_ = band; break;
        case BandKind::Detail: if (!detail_) detail_ = band; break;
        case BandKind::Summary: if (!summary_) summary_ = band; break;
        case BandKind::PageFooter: if (!pageFooter_) pageFooter_ = band; break;
        case BandKind::GroupHeader: groups_.push_back(band); break;
        case BandKind::GroupFooter: break;  // printed through its header's `footer`
        }
        for (const auto& e : band->Elements())
            if (e->Kind() == ElementKind::Aggregate) {
                auto* a = static_cast<Aggregate*>(e.get());
                a->Reset();
                aggregates_.push_back(a);
            }
    }
    keys_.assign(groups_.size(), QString());

    IDataSet* ds = r_.dataSet;
    // However the walk ends (the last row, an event's error), the data set hears of it.
    struct WalkEnd {
        IDataSet* ds;
        ~WalkEnd() {
            if (ds) ds->Finished();
        }
    } walkEnd{ds};
    // Without a data set the loop below runs once and prints a single detail.
    bool hasRows = true;
    if (ds) {
        ds->First();
        hasRows = !ds->Eof();
    }
    // With printIfEmpty an empty data set still gets page headers, summary and page footer, but no
    // group bands, because `first` stays true.
    if (!hasRows && !r_.options.printIfEmpty) return m_;

    StartPage();
    bool first = true;
    while (hasRows) {
        if (ds) {
            // The row just printed has to be kept before the new one is read: footers of a group
            // that ends here still print from it.
            previous_ = std::move(current_);
            current_ = ReadRow(*ds);
            r_.state_.row = &current_;
        }
        std::vector<QString> keys(groups_.size());
        // The outermost group whose key differs; groups_.size() means no change. Inner groups
        // restart with it even if their own keys are equal: going from (North, A) to (South, A)
        // gives 0, so both levels close and reopen.
        size_t changed = groups_.size();
        for (size_t g = 0; g < groups_.size(); ++g) {
            keys[g] = GroupKey(*groups_[g]);
            if (changed == groups_.size() && (first || keys[g] != keys_[g])) changed = g;
        }
        if (!first && changed < groups_.size()) EmitFooters(changed, true);
        for (size_t g = changed; g < groups_.size(); ++g) {
            keys_[g] = keys[g];
            Emit(groups_[g]);
        }

        ++r_.state_.detail;
        // Runs after the old group's footers, so their totals leave this row out, and before the
        // detail, so a running total there includes it. A row whose detail is disabled or refused
        // is counted too.
        for (Aggregate* a : aggregates_)
            a->Accumulate(a->source ? a->source() : r_.Field(a->field).AsNumber());
        if (detail_ && detail_->enabled) EmitDetail(*detail_);

        first = false;
        if (!ds) break;
        ds->Next();
        if (ds->Eof()) break;
    }
    // No newer row has been read, so the closing footers find the last row still in current_.
    if (!first && !groups_.empty()) EmitFooters(0, false);
    Emit(summary_);
    EndPage(true);
    return m_;
}

// Keys are compared as text and only with the row before, so rows have to arrive ordered by group
// or the same group opens again.
QString Paginator::GroupKey(const Band& header) const {
    if (header.groupExpression) return header.groupExpression();
    return r_.Field(header.groupField).text;
}

void Paginator::EmitFooters(size_t from, bool betweenRows) {
    // The footers belong to the group that just ended: they see its last row, which is the
    // previous one when the new row has already been read.
    const Row* saved = r_.state_.row;
    if (betweenRows && r_.dataSet) r_.state_.row = &previous_;
    // Innermost first. Testing before the decrement lets the unsigned index stop cleanly after 0.
    // Headers and footers of a page started here see the ended group's row as well.
    for (size_t g = groups_.size(); g-- > from;) Emit(groups_[g]->footer);
    r_.state_.row = saved;
}

void Paginator::StartPage() {
    ++r_.state_.page;
    Page page;
    page.number = r_.state_.page;
    m_.pages.push_back(std::move(page));
    y_ = top_;
    column_ = 0;
    // The footer's room is kept on each page, since the last one is not known in advance. On a 297
    // mm page with a 10 mm margin and a 15 mm footer, bands may reach down to 272 mm.
    limit_ = pageHeight_ - bottom_ - (pageFooter_ && pageFooter_->enabled ? std::max(0.0, pageFooter_->height) : 0);
    if (r_.onStartPage) r_.onStartPage(r_);
    fresh_ = true;
    // The header bands are placed directly and not through Emit, whose fit test could start
    // another page from inside this one.
    if (pageHeader_ && (r_.state_.page > 1 || r_.options.firstPageHeader) && Event(*pageHeader_)) {
        double h = std::max(0.0, pageHeader_->height);
        Place(*pageHeader_, left_, y_, width_, h, 0);
        y_ += h;
        AfterBand(*pageHeader_);
    }
    if (title_ && r_.state_.page == 1 && Event(*title_)) {
        double h = std::max(0.0, title_->height);
        Place(*title_, left_, y_, width_, h, 0);
        y_ += h;
        AfterBand(*title_);
    }
    if (columnHeader_ && Event(*columnHeader_)) {
        double h = std::max(0.0, columnHeader_->height);
        Place(*columnHeader_, left_, y_, width_, h, 0);
        y_ += h;
        AfterBand(*columnHeader_);
    }
    // Headers do not count as content: the first band below them is placed even if it does not
    // fit.
    fresh_ = true;
}

// Closes an open row of columns, then sets the footer against the bottom margin wherever y_
// stands. Its event runs only now, when the page's content is complete.
void Paginator::EndPage(bool last) {
    FinishRow();
    if (pageFooter_ && (!last || r_.options.lastPageFooter) && Event(*pageFooter_)) {
        double h = std::max(0.0, pageFooter_->height);
        Place(*pageFooter_, left_, pageHeight_ - bottom_ - h, width_, h, 0);
        AfterBand(*pageFooter_);
    }
}

void Paginator::NewPage() {
    EndPage(false);
    StartPage();
}

// Moves y_ below the tallest cell of the open row; does nothing when no row is open.
void Paginator::FinishRow() {
    if (column_ > 0) {
        y_ = rowBottom_;
        column_ = 0;
    }
}

// A disabled band's event is not run. The event may change the band, so callers read its height
// only afterwards.
bool Paginator::Event(Band& b) {
    if (!b.enabled) return false;
    bool print = true;
    if (b.beforePrint) b.beforePrint(b, print);
    return print;
}

// Call it after Place, which has already stored the totals as text. A band that was refused does
// not come here, so its aggregates keep counting.
void Paginator::AfterBand(Band& b) {
    for (const auto& e : b.Elements())
        if (e->Kind() == ElementKind::Aggregate) {
            auto* a = static_cast<Aggregate*>(e.get());
            if (a->resetAfterPrint) a->Reset();
        }
    if (b.afterPrint) b.afterPrint(b);
}

bool Paginator::Emit(Band* b) {
    if (!b || !Event(*b)) return false;
    // Comes after the event, so a refused band does not break up an open row of columns.
    FinishRow();
    double h = std::max(0.0, b->height);
    if (y_ + h > limit_ + kEpsilon && !fresh_) NewPage();
    Place(*b, left_, y_, width_, h, 0);
    y_ += h;
    if (h > 0) fresh_ = false;
    AfterBand(*b);
    return true;
}

// Fills columns left to right, then down. A refused detail takes no column, so the next one moves
// up into its place.
bool Paginator::EmitDetail(Band& b) {
    if (columns_ == 1) return Emit(&b);
    if (!Event(b)) return false;
    double h = std::max(0.0, b.height);
    if (column_ == 0) {
        if (y_ + h > limit_ + kEpsilon && !fresh_) NewPage();
        rowTop_ = rowBottom_ = y_;
    } else if (rowTop_ + h > limit_ + kEpsilon) {
        NewPage();
        rowTop_ = rowBottom_ = y_;
    }
    // With a 10 mm margin, 60 mm columns and 5 mm between, column 2 starts at 10 + 2 * 65 = 140
    // mm.
    Place(b, left_ + column_ * (columnWidth_ + columnSpace_), rowTop_, columnWidth_, h, column_);
    rowBottom_ = std::max(rowBottom_, rowTop_ + h);
    if (h > 0) fresh_ = false;
    if (++column_ == columns_) FinishRow();
    AfterBand(b);
    return true;
}

// Appends the fill, then the elements, then the frame lines, so painting the items in order puts
// the fill underneath. A band without height is still recorded in `bands`.
void Paginator::Place(Band& b, double x, double y, double width, double height, int column) {
    Page& page = m_.pages.back();
    page.bands.push_back({b.name, b.Kind(), {x, y, width, height}, column});
    if (b.color.isValid() && b.color != QColor(Qt::white) && height > 0) {
        PageItem fill;
        fill.kind = ItemKind::Fill;
        fill.name = fill.band = b.name;
        fill.rect = {x, y, width, height};
        fill.brush = b.color;
        page.items.push_back(std::move(fill));
    }
    if (height <= 0) return;  // a band of no height shows nothing
    for (const auto& ep : b.Elements()) {
        Element& e = *ep;
        // An element that starts below the band's bottom edge is dropped; one that starts inside
        // keeps its full height.
        if (!e.visible || e.top >= height) continue;
        PageItem item;
        item.name = e.name;
        item.band = b.name;
        item.rect = {x + e.left, y + e.top, e.width, e.height};
        switch (e.Kind()) {
        case ElementKind::Label:
        case ElementKind::DBText:
        case ElementKind::Expression:
        case ElementKind::Aggregate:
        case ElementKind::SysData: {
            auto& t = static_cast<TextElement&>(e);
            item.kind = ItemKind::Text;
            // Evaluated now, while the row, page number and totals are those of this band; the
            // page keeps only the resulting text.
            item.text = t.Text();
            item.font = t.font;
            item.align = t.alignment;
            item.wordWrap = t.wordWrap;
            item.color = t.color;
            if (item.rect.width <= 0) {
                item.rect.width = TextWidthMm(t.font, item.text);
                item.clip = false;
            }
            if (item.rect.height <= 0) item.rect.height = PtToMm(t.font.pointSize) * kDefaultLineFactor;
            break;
        }
        case ElementKind::Image: {
            auto& im = static_cast<Image&>(e);
            // Continues the element loop, so nothing is appended for an empty picture.
            if (im.picture.isNull()) continue;
            item.kind = ItemKind::Image;
            item.image = im.picture;
            item.stretch = im.stretch;
            break;
        }
        case ElementKind::Shape: {
            auto& s = static_cast<Shape&>(e);
            item.kind = ItemKind::Shape;
            item.shape = s.shape;
            item.penColor = s.penColor;
            item.penWidth = PxToMm(s.penWidthPx);
            item.penStyle = s.penStyle;
            item.brush = s.brush;
            break;
        }
        case ElementKind::Barcode: {
            auto& bc = static_cast<Barcode&>(e);
            item.kind = ItemKind::Barcode;
            item.symbol = EncodeBarcode(bc.symbology, bc.code, bc.checkDigit);
            item.showText = bc.showText;
            item.color = bc.color;
            break;
        }
        }
        page.items.push_back(std::move(item));
    }
    const BandFrame& f = b.frame;
    auto line = [&](const char* side, ShapeKind kind, RectMm r) {
        PageItem item;
        item.kind = ItemKind::Shape;
        item.name = b.name + QLatin1String(".frame.") + QLatin1String(side);
        item.band = b.name;
        item.shape = kind;
        item.rect = r;
        item.penColor = f.color;
        item.penWidth = PxToMm(f.widthPx);
        page.items.push_back(std::move(item));
    };
    // Lines are centred on the band's edges: a 0.5 mm top line of a band at 100 mm starts at
    // 99.75.
    const double pw = PxToMm(f.widthPx);
    if (f.top) line("top", ShapeKind::HorLine, {x, y - pw / 2, width, pw});
    if (f.bottom) line("bottom", ShapeKind::HorLine, {x, y + height - pw / 2, width, pw});
    if (f.left) line("left", ShapeKind::VertLine, {x - pw / 2, y, pw, height});
    if (f.right) line("right", ShapeKind::VertLine, {x + width - pw / 2, y, pw, height});
}

const PageModel& Report::Prepare() {
    // The caller gets the previous result, since pages_ is replaced only after Run returns; a run
    // that throws leaves it as it was too.
    if (state_.generating) return pages_;  // called from one of its own events
    pages_ = Paginator(*this).Run();
    return pages_;
}

} // namespace report
