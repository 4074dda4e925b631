// The report windows' shared frame. See ReportGridWindow.h.
#include "app/reports/ReportGridWindow.h"

#include "app/reports/ReportRunner.h"
#include "app/shell/ListWindow.h"
#include "platform/ui/Dialogs.h"

#include <QHeaderView>
#include <QVBoxLayout>

namespace reports {

// Shows rows the subclass has already turned into texts, and keeps the last report layout alive
// for its preview. The constructor sets up the connection, the button bar and the grid; a subclass
// then adds buttons, calls SetColumns, and calls FillGrid for each new result. ShowPreview and
// PrintDirect both take over a finished layout and store it before using it.
TReportGridWindow::TReportGridWindow(const QString& className, const char* alias, const QString& caption) {
    setObjectName(className);
    setWindowTitle(caption);
    SetUpWindowDatabase(database_, alias);
    body_ = new QVBoxLayout(this);
    bar_ = new QHBoxLayout;
    body_->addLayout(bar_);
    grid_ = new QTableWidget(this);
    grid_->setObjectName(QStringLiteral("DBGrid1"));
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->verticalHeader()->setDefaultSectionSize(22);
    grid_->verticalHeader()->hide();
    body_->addWidget(grid_, 1);
    CloseEvents.OnClose = [this](ui::TCloseAction&) { database_.Close(); };
}

// Covers a window destroyed without being closed; an exception leaving a destructor would end the
// program, so it is dropped.
TReportGridWindow::~TReportGridWindow() {
    try {
        database_.Close();
    } catch (...) {
    }
}

ui::TSpeedButton* TReportGridWindow::AddButton(const char* name, const QString& caption, std::function<void()> click) {
    auto* b = new ui::TSpeedButton(this);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(caption);
    b->OnClick = std::move(click);
    bar_->addWidget(b);
    return b;
}

// Gives null when no child button has that name.
ui::TSpeedButton* TReportGridWindow::Button(const char* name) const {
    return findChild<ui::TSpeedButton*>(QString::fromLatin1(name));
}

// Must come before FillGrid, which drops cells beyond the column count and takes each cell's
// alignment from the flags stored here.
void TReportGridWindow::SetColumns(const std::vector<TGridColumn>& columns) {
    grid_->setColumnCount(static_cast<int>(columns.size()));
    QStringList titles;
    rightAligned_.clear();
    for (size_t i = 0; i < columns.size(); ++i) {
        titles << columns[i].title;
        rightAligned_.push_back(columns[i].right);
        grid_->setColumnWidth(static_cast<int>(i), columns[i].width);
    }
    grid_->setHorizontalHeaderLabels(titles);
}

void TReportGridWindow::FillGrid(const std::vector<QStringList>& rows) {
    grid_->clearContents();
    grid_->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r)
        for (int c = 0; c < rows[r].size() && c < grid_->columnCount(); ++c) {
            auto* item = new QTableWidgetItem(rows[r][c]);
            if (c < static_cast<int>(rightAligned_.size()) && rightAligned_[c])
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            grid_->setItem(r, c, item);
        }
}

// A cell without an item gives an empty text, so the result has one entry per column even for a
// short row.
QStringList TReportGridWindow::GridRow(int row) const {
    QStringList out;
    for (int c = 0; c < grid_->columnCount(); ++c) {
        QTableWidgetItem* item = grid_->item(row, c);
        out << (item ? item->text() : QString());
    }
    return out;
}

// The layout is stored first because the preview still needs it after this call returns. Storing
// it destroys the previous layout, so a pointer taken earlier from LastReport no longer holds.
void TReportGridWindow::ShowPreview(std::unique_ptr<TListReport> layout) {
    last_ = std::move(layout);
    ShowReport(last_->report, this);
}

// A failed print only shows the error text; the layout stays available through LastReport.
void TReportGridWindow::PrintDirect(std::unique_ptr<TListReport> layout) {
    last_ = std::move(layout);
    QString error;
    if (!last_->report.Print(&error)) ui::Dialogs().Warning(error);
}

QString GridMoney(double value) { return Money(value); }

} // namespace reports
