/*
 * Turns the millimetre items of a PageModel into marks on a device. RenderPage, WritePdf and
 * PrintPages each set up their target, work out its dots per millimetre and pass both to
 * PaintPage, which scales each item's rectangle and hands it to the painter for its kind. Screen,
 * PNG, PDF and paper therefore share one drawing path and differ only in scale. Nothing here
 * changes the model.
 */
#include "platform/report/Render.h"

#include "platform/report/FontMap.h"

#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <algorithm>
#include <cmath>

namespace report {

namespace {

Qt::Alignment HorizontalFlag(Align a) {
    switch (a) {
    case Align::Left: return Qt::AlignLeft;
    case Align::Center: return Qt::AlignHCenter;
    case Align::Right: return Qt::AlignRight;
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new one is not handled.
    return Qt::AlignLeft;
}

// The mapped font at its size on the painter's device, whatever the device's own resolution.
QFont DeviceFont(QPainter& painter, const FontStyle& style, double dotsPerMm) {
    QFont f = MapFont(style);
    int deviceDpi = painter.device() ? painter.device()->logicalDpiY() : 96;
    // Qt turns points into dots by the device's logical dpi, so the size is scaled by wanted dpi
    // over device dpi. A 10 pt font painted at 120 dpi on a device reporting 96 becomes 12.5 pt.
    // This needs a font sized in points: pointSizeF() is -1 for one sized in pixels.
    if (deviceDpi > 0) f.setPointSizeF(f.pointSizeF() * dotsPerMm * kMmPerInch / deviceDpi);
    return f;
}

void PaintText(QPainter& painter, const PageItem& item, const QRectF& r, double dotsPerMm) {
    if (item.text.isEmpty()) return;
    QFont font = DeviceFont(painter, item.font, dotsPerMm);
    painter.setFont(font);
    painter.setPen(item.color);
    // Measured for the painter's device, so that the line height is in the same units as r.
    QFontMetricsF fm(font, painter.device());
    const double line = fm.lineSpacing();
    if (!item.clip) {
        // drawText at a point takes the baseline, hence the ascent. On this path the item's
        // alignment, wrapping, width and height have no effect.
        painter.drawText(QPointF(r.left(), r.top() + fm.ascent()), item.text);
        return;
    }
    // Clipped to the element's width, as a fixed-size label is; vertically a line of the font is
    // always allowed, since the stand-in fonts stand taller than the faces the layouts had.
    const double height = std::max(r.height(), line);
    painter.save();
    // The clip is exact at the sides and a quarter line larger above and below. With a line of 20
    // and an element 12 high, height is 20 and the clip runs from 5 above the top to 25 below it.
    painter.setClipRect(QRectF(r.left(), r.top() - line * 0.25, r.width(), height + line * 0.5), Qt::IntersectClip);
    int flags = static_cast<int>(HorizontalFlag(item.align)) | Qt::AlignTop |
                (item.wordWrap ? Qt::TextWordWrap : Qt::TextSingleLine);
    painter.drawText(QRectF(r.left(), r.top(), r.width(), height), flags, item.text);
    painter.restore();
}

Qt::PenStyle QtPenStyle(PenStyle style) {
    switch (style) {
    case PenStyle::Solid: return Qt::SolidLine;
    case PenStyle::Dash: return Qt::DashLine;
    case PenStyle::Dot: return Qt::DotLine;
    case PenStyle::DashDot: return Qt::DashDotLine;
    case PenStyle::DashDotDot: return Qt::DashDotDotLine;
    case PenStyle::Clear: return Qt::NoPen;
    }
    return Qt::SolidLine;
}

void PaintShape(QPainter& painter, const PageItem& item, const QRectF& r, double dotsPerMm) {
    // At least one dot, or thin lines would fade out at low zoom: 0.26 mm at 24 dpi is only about
    // 0.25 dots.
    double pw = std::max(item.penWidth * dotsPerMm, 1.0);
    QPen pen(item.penColor, pw);
    pen.setStyle(QtPenStyle(item.penStyle));
    // Qt's default square cap would run half a pen width past both ends of a line; the miter join
    // keeps rectangle corners sharp.
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(item.brush.isValid() ? QBrush(item.brush) : QBrush(Qt::NoBrush));
    // A pen is centred on its path, so outlines move inwards by half its width. A 4-dot pen on a
    // box 100 wide follows 2 to 98 and inks 0 to 100. The single lines run through the middle of
    // the box instead and so still draw when it has no thickness.
    const double h = pw / 2;
    switch (item.shape) {
    case ShapeKind::Rectangle:
        painter.drawRect(r.adjusted(h, h, -h, -h));
        break;
    case ShapeKind::Ellipse:
        painter.drawEllipse(r.adjusted(h, h, -h, -h));
        break;
    case ShapeKind::HorLine:
        painter.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
        break;
    case ShapeKind::VertLine:
        painter.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()));
        break;
    case ShapeKind::TopAndBottom:
        painter.drawLine(QPointF(r.left(), r.top() + h), QPointF(r.right(), r.top() + h));
        painter.drawLine(QPointF(r.left(), r.bottom() - h), QPointF(r.right(), r.bottom() - h));
        break;
    case ShapeKind::LeftAndRight:
        painter.drawLine(QPointF(r.left() + h, r.top()), QPointF(r.left() + h, r.bottom()));
        painter.drawLine(QPointF(r.right() - h, r.top()), QPointF(r.right() - h, r.bottom()));
        break;
    }
}

void PaintImage(QPainter& painter, const PageItem& item, const QRectF& r, double dotsPerMm) {
    if (item.stretch) {
        // Fills the rectangle whatever the picture's proportions.
        painter.drawImage(r, item.image);
        return;
    }
    // An image without a resolution counts as 96 dpi, about 3780 dots per metre, so 378 pixels
    // come out 100 mm wide. A missing vertical resolution takes the horizontal one.
    double dpm = item.image.dotsPerMeterX() > 0 ? item.image.dotsPerMeterX() : 96 / 0.0254;
    double wMm = item.image.width() / dpm * 1000;
    double hMm = item.image.height() / (item.image.dotsPerMeterY() > 0 ? item.image.dotsPerMeterY() : dpm) * 1000;
    painter.save();
    painter.setClipRect(r, Qt::IntersectClip);
    painter.drawImage(QRectF(r.left(), r.top(), wMm * dotsPerMm, hMm * dotsPerMm), item.image);
    painter.restore();
}

QPrinter::DuplexMode DuplexOf(const PageModel& m) { return m.duplex ? QPrinter::DuplexLongSide : QPrinter::DuplexNone; }

} // namespace

// Items are painted in list order, so later ones cover earlier ones. PaintText and PaintShape
// leave their pen, font or brush set for the next item, so a new kind must set what it uses; the
// outer save and restore give the caller's state back.
void PaintPage(QPainter& painter, const Page& page, double dotsPerMm) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (const PageItem& item : page.items) {
        const QRectF r(item.rect.left * dotsPerMm, item.rect.top * dotsPerMm, item.rect.width * dotsPerMm,
                       item.rect.height * dotsPerMm);
        switch (item.kind) {
        case ItemKind::Text: PaintText(painter, item, r, dotsPerMm); break;
        case ItemKind::Shape: PaintShape(painter, item, r, dotsPerMm); break;
        case ItemKind::Fill: painter.fillRect(r, item.brush); break;
        case ItemKind::Image: PaintImage(painter, item, r, dotsPerMm); break;
        case ItemKind::Barcode: PaintBarcode(painter, r, item.symbol, item.showText, item.color); break;
        }
    }
    painter.restore();
}

QImage RenderPage(const PageModel& model, int pageIndex, double dpi) {
    const double dpm = dpi / kMmPerInch;
    // A4 width at 96 dpi is 793.7 dots, rounded to 794. The minimum of 1 avoids a null image, on
    // which no painter can begin.
    QImage image(std::max(1, static_cast<int>(std::lround(model.width * dpm))),
                 std::max(1, static_cast<int>(std::lround(model.height * dpm))), QImage::Format_RGB32);
    // Carries the physical size into a saved PNG and gives DeviceFont the matching dpi.
    image.setDotsPerMeterX(static_cast<int>(std::lround(dpi / 0.0254)));
    image.setDotsPerMeterY(static_cast<int>(std::lround(dpi / 0.0254)));
    image.fill(Qt::white);
    // An index out of range leaves the sheet white instead of failing.
    if (pageIndex >= 0 && pageIndex < model.PageCount()) {
        QPainter p(&image);
        PaintPage(p, model.pages[static_cast<size_t>(pageIndex)], dpm);
    }
    return image;
}

QPageLayout PageLayoutOf(const PageModel& model) {
    // Paper sizes are named portrait; a paper wider than long is its portrait size turned.
    double w = model.paperWidth, h = model.paperHeight;
    bool turned = w > h;
    if (turned) std::swap(w, h);
    QPageSize size(QSizeF(w, h), QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch);
    // Exactly one of the two turns gives landscape. Paper 215.9 x 139.7 without the landscape flag
    // is swapped to 139.7 x 215.9 and set landscape, so it is 215.9 wide again; with the flag both
    // turns cancel out and it stays upright.
    bool landscape = model.landscape != turned;
    return QPageLayout(size, landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                       QPageLayout::Millimeter);
}

bool WritePdf(const PageModel& model, const QString& path, QString* error) {
    QPdfWriter writer(path);
    writer.setResolution(1200);
    writer.setPageLayout(PageLayoutOf(model));
    writer.setTitle(model.title);
    writer.setCreator(QStringLiteral("Quorvant"));
    QPainter p;
    if (!p.begin(&writer)) {
        if (error) *error = QStringLiteral("Cannot write the file %1.").arg(path);
        return false;
    }
    const double dpm = writer.resolution() / kMmPerInch;
    for (int i = 0; i < model.PageCount(); ++i) {
        // begin() has already opened the first page; a newPage before it would leave a blank sheet
        // in front.
        if (i > 0) writer.newPage();
        PaintPage(p, model.pages[static_cast<size_t>(i)], dpm);
    }
    return p.end();
}

bool WritePng(const PageModel& model, int pageIndex, const QString& path, double dpi, QString* error) {
    QImage image = RenderPage(model, pageIndex, dpi);
    // The format is fixed, so the content is PNG whatever suffix the path has.
    if (!image.save(path, "PNG")) {
        if (error) *error = QStringLiteral("Cannot write the file %1.").arg(path);
        return false;
    }
    return true;
}

bool PrintPages(const PageModel& model, QPrinter& printer, QString* error, bool keepJobOptions) {
    // Puts the origin at the paper's corner, where item coordinates start, not at the printable
    // area.
    printer.setFullPage(true);
    printer.setPageLayout(PageLayoutOf(model));
    if (!keepJobOptions) {
        printer.setCopyCount(model.copies);
        printer.setDuplex(DuplexOf(model));
    }
    // A name the caller has set stays.
    if (printer.docName().isEmpty()) printer.setDocName(model.title);
    QPainter p;
    if (!p.begin(&printer)) {
        if (error) *error = QStringLiteral("The print job could not be started.");
        return false;
    }
    // Taken from the printer itself: 600 dpi gives about 23.6 dots per millimetre.
    const double dpm = printer.resolution() / kMmPerInch;
    for (int i = 0; i < model.PageCount(); ++i) {
        if (i > 0 && !printer.newPage()) {
            if (error) *error = QStringLiteral("The print job failed.");
            return false;
        }
        PaintPage(p, model.pages[static_cast<size_t>(i)], dpm);
    }
    return p.end();
}

QString NoPrinterMessage() { return QStringLiteral("ไม่พบเครื่องพิมพ์ (No printer is installed.)"); }

bool PrintToDefaultPrinter(const PageModel& model, QString* error) {
    QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) {
        const QList<QPrinterInfo> all = QPrinterInfo::availablePrinters();
        if (all.isEmpty()) {
            if (error) *error = NoPrinterMessage();
            return false;
        }
        // With no default set, the first installed printer is used; the message appears only when
        // there is none at all.
        info = all.first();
    }
    QPrinter printer(info, QPrinter::HighResolution);
    return PrintPages(model, printer, error);
}

} // namespace report
