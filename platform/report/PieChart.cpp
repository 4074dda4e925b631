/*
 * Works out a pie chart's geometry from the area it is given and paints it. Paint takes the disk
 * from PieRect and the angles from Sweeps, then goes over the slices once for the disk and once
 * for the marks, so marks lie on top of neighbouring slices. The widget paints its chart at its
 * current size; changing the chart does not schedule a repaint, so the caller has to ask for one.
 */
#include "platform/report/PieChart.h"

#include "platform/report/Report.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>
#include <algorithm>
#include <cmath>

namespace report {

namespace {

constexpr double kLegendShare = 0.25;  // of the width, at the right
constexpr double kDiskShare = 0.62;    // of the room left, the rest holds the marks

// A 24th of the shorter side, but at least 8 pixels: 480 gives 20, while 100 would give 4 and gets
// 8.
QFont ChartFont(const QRectF& area) {
    QFont f(QStringLiteral("Loma"));
    f.setPixelSize(std::max(8, static_cast<int>(std::min(area.width(), area.height()) / 24)));
    return f;
}

} // namespace

// One entry per slice, so indexes match slices_. Values 30, -10 and 60 total 100 and give 108, 36
// and 216 degrees.
std::vector<double> PieChart::Sweeps() const {
    double total = 0;
    for (const PieSlice& s : slices_) total += std::fabs(s.value);
    std::vector<double> out;
    out.reserve(slices_.size());
    for (const PieSlice& s : slices_) out.push_back(total > 0 ? std::fabs(s.value) / total * 360.0 : 0.0);
    return out;
}

// For 400 x 300 with legend and marks the room is 300 x 300, so the disk is 186 across and starts
// at (57, 57).
QRectF PieChart::PieRect(const QRectF& area) const {
    QRectF room = area;
    if (showLegend) room.setWidth(area.width() * (1 - kLegendShare));
    double d = std::min(room.width(), room.height()) * (showMarks ? kDiskShare : 0.95);
    return QRectF(room.center().x() - d / 2, room.center().y() - d / 2, d, d);
}

void PieChart::Paint(QPainter& painter, const QRectF& area) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF disk = PieRect(area);
    const QPointF c = disk.center();
    const double r = disk.width() / 2;
    const std::vector<double> sweeps = Sweeps();
    const bool empty = std::all_of(sweeps.begin(), sweeps.end(), [](double s) { return s <= 0; });

    painter.setPen(QPen(Qt::black, 1));
    if (empty) {
        painter.setBrush(Qt::white);
        painter.drawEllipse(disk);
    } else {
        // Clockwise from twelve o'clock, in the order the slices were added.
        double at = 90;
        for (size_t i = 0; i < slices_.size(); ++i) {
            if (sweeps[i] <= 0) continue;
            painter.setBrush(slices_[i].color);
            // A full circle drawn as a pie would show a radius line.
            if (sweeps[i] >= 360) painter.drawEllipse(disk);
            else painter.drawPie(disk, qRound(at * 16), -qRound(sweeps[i] * 16));
            at -= sweeps[i];
        }
    }

    QFont font = ChartFont(area);
    painter.setFont(font);
    QFontMetricsF fm(font, painter.device());
    if (showMarks && !empty) {
        double at = 90;
        for (size_t i = 0; i < slices_.size(); ++i) {
            if (sweeps[i] <= 0) continue;
            double mid = qDegreesToRadians(at - sweeps[i] / 2);
            at -= sweeps[i];
            // Screen y grows downwards, so the sine is negated.
            QPointF dir(std::cos(mid), -std::sin(mid));
            QPointF edge = c + dir * r;
            QPointF out = c + dir * (r * 1.18);
            painter.setPen(QPen(Qt::black, 1));
            painter.drawLine(edge, out);
            // The mark shows the value with its sign, although the sweep ignores it.
            QString text = FormatFloat(valueMask, slices_[i].value);
            double w = fm.horizontalAdvance(text) + fm.height() * 0.4;
            double h = fm.height() * 1.2;
            // The box extends away from the disk on either side.
            QRectF box(dir.x() >= 0 ? out.x() : out.x() - w, out.y() - h / 2, w, h);
            painter.setBrush(QColor(255, 255, 225));
            painter.drawRect(box);
            painter.drawText(box, Qt::AlignCenter, text);
        }
    }
    if (showLegend) {
        double x = area.left() + area.width() * (1 - kLegendShare) + fm.height() * 0.5;
        double y = area.top() + fm.height();
        // Slices with a zero value, which the disk leaves out, are still listed.
        for (const PieSlice& s : slices_) {
            QRectF swatch(x, y, fm.height() * 0.8, fm.height() * 0.8);
            painter.setPen(QPen(Qt::black, 1));
            painter.setBrush(s.color);
            painter.drawRect(swatch);
            painter.drawText(QPointF(swatch.right() + fm.height() * 0.4, y + fm.ascent() * 0.85), s.label);
            y += fm.height() * 1.4;
        }
    }
    painter.restore();
}

PieChartWidget::PieChartWidget(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
}

void PieChartWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    chart_.Paint(p, QRectF(rect()));
}

} // namespace report
