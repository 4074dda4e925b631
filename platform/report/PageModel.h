#pragma once
// The result of pagination: pages of named items in millimetres from the paper's top left corner.
// It is what every output paints (PDF, PNG, printer, preview), so printing from the preview
// paints the same pages again without running any report event.
#include "platform/report/Barcode.h"
#include "platform/report/ReportTypes.h"

#include <QImage>
#include <QJsonDocument>
#include <QString>
#include <vector>

namespace report {

enum class BandKind { PageHeader, Title, ColumnHeader, Detail, GroupHeader, GroupFooter, Summary, PageFooter };

enum class ShapeKind { Rectangle, HorLine, VertLine, TopAndBottom, LeftAndRight, Ellipse };

// How a shape's outline is drawn: the printed forms draw blanks and rules dotted or dashed. The
// pattern scales with the pen's width, so a dotted rule stays dotted at every resolution.
enum class PenStyle { Solid, Dash, Dot, DashDot, DashDotDot, Clear };

enum class ItemKind { Text, Image, Shape, Barcode, Fill };

struct PageItem {
    ItemKind kind = ItemKind::Text;
    QString name;   // the element's name (the band's name for a band fill)
    QString band;   // the band it came from
    RectMm rect;    // absolute, millimetres

    // Text
    QString text;
    FontStyle font;
    Align align = Align::Left;
    bool wordWrap = false;
    bool clip = true;  // false for text sized to its content
    QColor color = Qt::black;

    // Shape / fill
    ShapeKind shape = ShapeKind::Rectangle;
    QColor penColor = Qt::black;
    double penWidth = 0;  // millimetres
    PenStyle penStyle = PenStyle::Solid;
    QColor brush;         // invalid: not filled

    // Image
    QImage image;
    bool stretch = true;

    // Barcode
    BarcodeSymbol symbol;
    bool showText = false;
};

struct PlacedBand {
    QString name;
    BandKind kind = BandKind::Detail;
    RectMm rect;
    int column = 0;
};

struct Page {
    int number = 0;
    std::vector<PlacedBand> bands;
    std::vector<PageItem> items;

    // The first item of that name on the page, or null.
    const PageItem* Find(const QString& name) const;
    std::vector<const PageItem*> FindAll(const QString& name) const;
    const PlacedBand* FindBand(const QString& name) const;
    std::vector<const PlacedBand*> BandsOf(BandKind kind) const;
};

struct PageModel {
    double width = 0;   // the page as printed (landscape already turned), millimetres
    double height = 0;
    double paperWidth = 0;  // the paper, portrait
    double paperHeight = 0;
    bool landscape = false;
    int copies = 1;
    bool duplex = false;
    QString title;
    std::vector<Page> pages;

    int PageCount() const { return static_cast<int>(pages.size()); }
    // Every text item on every page, for reviews and tools.
    QJsonDocument ToJson() const;
};

} // namespace report
