#pragma once
// The frame every report window shares, as a thin Qt form over its logic: a top panel for the
// window's choices and buttons, the grid of the list query in the middle, and a bar for the
// totals at the bottom. Subclasses place their controls with the helpers and bind them to their
// logic; the frame places the window (poDesigned at the given corner, single border) so that
// it fits a 1024 x 768 screen.
//
// Invariants:
// - The grid lets go of its data source before the logic (and its datasets) go.
#include "platform/ui/DBGrid.h"
#include "platform/ui/Forms.h"

#include <QRect>
#include <QString>

#include <functional>
#include <vector>

class QFrame;
class QLabel;

namespace fw {
class TDataSource;
}

namespace ui {
class TButton;
class TSpeedButton;
} // namespace ui

namespace reports {

struct TFrameSize {
    int Width = 780;
    int Height = 520;
    int TopHeight = 80;
    int BottomHeight = 40;
    int Left = 1;  // the window's corner in the main window's area
    int Top = 1;
};

class TReportFrame : public ui::TForm {
    Q_OBJECT
public:
    TReportFrame(const QString& className, const QString& caption, const TFrameSize& size, QWidget* parent = nullptr);
    ~TReportFrame() override;

    QFrame* TopPanel() const { return top_; }
    QFrame* BottomPanel() const { return bottom_; }
    ui::TDBGrid* Grid() const { return grid_; }

    // Controls on a panel (or any parent), named as the window's tests find them.
    ui::TSpeedButton* AddSpeedButton(QWidget* parent, const char* name, const QString& caption, const QRect& at,
                                     std::function<void()> click);
    ui::TButton* AddButton(QWidget* parent, const char* name, const QString& caption, const QRect& at,
                           std::function<void()> click);
    QLabel* AddLabel(QWidget* parent, const char* name, const QString& text, const QRect& at,
                     Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);

    // The grid on the list's data source with these columns.
    void BindGrid(fw::TDataSource& source, std::vector<ui::TColumn> columns);
    // The grid lets go of its data source (before the logic closes its query).
    void ReleaseGrid();

private:
    QFrame* top_ = nullptr;
    QFrame* bottom_ = nullptr;
    ui::TDBGrid* grid_ = nullptr;
};

} // namespace reports
