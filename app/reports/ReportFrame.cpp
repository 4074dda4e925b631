// The report windows' frame. See ReportFrame.h.
#include "app/reports/ReportFrame.h"

#include "platform/ui/Controls.h"

#include <QFrame>
#include <QLabel>

namespace reports {

// Lays out a fixed-size window as top panel, grid and bottom panel, and connects the grid to a
// data source the subclass supplies. A subclass adds its controls to the panels, calls BindGrid
// once its source exists, and calls ReleaseGrid before that source or its query goes away.
TReportFrame::TReportFrame(const QString& className, const QString& caption, const TFrameSize& size, QWidget* parent)
    : ui::TForm(parent) {
    setObjectName(className);
    setWindowTitle(caption);
    setFixedSize(size.Width, size.Height);
    top_ = new QFrame(this);
    top_->setObjectName(QStringLiteral("Panel1"));
    top_->setFrameShape(QFrame::Panel);
    top_->setGeometry(0, 0, size.Width, size.TopHeight);
    grid_ = new ui::TDBGrid(this);
    grid_->setObjectName(QStringLiteral("DBGrid1"));
    // The grid takes what the two panels leave: with the default 520 height, 80 on top and 40
    // below, it starts at 80 and is 400 high, and the bottom panel starts at 480.
    grid_->setGeometry(0, size.TopHeight, size.Width, size.Height - size.TopHeight - size.BottomHeight);
    grid_->SetReadOnly(true);
    bottom_ = new QFrame(this);
    bottom_->setObjectName(QStringLiteral("Panel2"));
    bottom_->setFrameShape(QFrame::Panel);
    bottom_->setGeometry(0, size.Height - size.BottomHeight, size.Width, size.BottomHeight);
    SetBorderStyle(ui::TFormBorderStyle::bsSingle);
    SetBorderIcons({true, true, false});
    SetLeftTop(size.Left, size.Top);
}

// Runs after a subclass's own members are destroyed and before the base class deletes the child
// grid.
TReportFrame::~TReportFrame() { ReleaseGrid(); }

// The parent widget owns the button, so whatever the click handler captures must stay valid as
// long as the button can be clicked.
ui::TSpeedButton* TReportFrame::AddSpeedButton(QWidget* parent, const char* name, const QString& caption,
                                               const QRect& at, std::function<void()> click) {
    auto* b = new ui::TSpeedButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(caption);
    b->setGeometry(at);
    b->OnClick = std::move(click);
    return b;
}

ui::TButton* TReportFrame::AddButton(QWidget* parent, const char* name, const QString& caption, const QRect& at,
                                     std::function<void()> click) {
    auto* b = new ui::TButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(at);
    b->OnClick = std::move(click);
    return b;
}

QLabel* TReportFrame::AddLabel(QWidget* parent, const char* name, const QString& text, const QRect& at,
                               Qt::Alignment align) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(at);
    l->setAlignment(align);
    return l;
}

// The grid is given the source's address, not a copy of it.
void TReportFrame::BindGrid(fw::TDataSource& source, std::vector<ui::TColumn> columns) {
    grid_->SetColumns(std::move(columns));
    grid_->SetDataSource(&source);
}

void TReportFrame::ReleaseGrid() {
    if (grid_) grid_->SetDataSource(nullptr);
}

} // namespace reports
