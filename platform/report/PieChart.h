#pragma once
// A pie chart drawn with QPainter: slices with labels, colours and values, value marks with
// leader lines and a legend.
#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <vector>

class QPainter;

namespace report {

struct PieSlice {
    QString label;
    double value = 0;
    QColor color;
};

class PieChart {
public:
    void Clear() { slices_.clear(); }
    void Add(const QString& label, double value, const QColor& color) { slices_.push_back({label, value, color}); }
    const std::vector<PieSlice>& Slices() const { return slices_; }

    QString valueMask = QStringLiteral("#,##0.##");
    bool showMarks = true;
    bool showLegend = true;

    // Each slice's sweep in degrees, by the share of its absolute value; all zero when the
    // total is zero (the chart then draws an empty disk).
    std::vector<double> Sweeps() const;
    // Where the disk goes inside `area` (the rest holds the marks and the legend).
    QRectF PieRect(const QRectF& area) const;
    void Paint(QPainter& painter, const QRectF& area) const;

private:
    std::vector<PieSlice> slices_;
};

class PieChartWidget : public QWidget {
public:
    explicit PieChartWidget(QWidget* parent = nullptr);
    PieChart& Chart() { return chart_; }
    const PieChart& Chart() const { return chart_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PieChart chart_;
};

} // namespace report
