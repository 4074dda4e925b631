#pragma once
// The frame the stock, sales and commission report windows share: a child form with its own
// database component (a connection of its own, named apart from every other window's), a row of
// speed buttons, a read-only grid that shows the rows the window's logic holds, and the layout
// last previewed, which the window keeps alive while its preview may show it.
//
// Invariants:
// - The grid shows a snapshot of the logic's rows; it never reads the database itself.
// - Closing the window closes its connection; a preview still open keeps its pages.
// The logic headers carry C++20 library headers the meta-object compiler cannot parse.
#ifndef Q_MOC_RUN
#include "app/reports/ReportSql.h"
#endif
#include "engine/components/session/KVXDatabase.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Forms.h"

#include <QStringList>
#include <QTableWidget>

#include <functional>
#include <memory>
#include <vector>

class QHBoxLayout;
class QVBoxLayout;

namespace reports {

// One grid column: its title, width in pixels and whether its texts align right (numbers).
struct TGridColumn {
    QString title;
    int width = 90;
    bool right = false;
};

class TReportGridWindow : public ui::TForm {
    Q_OBJECT
public:
    // `className` names the window, `alias` its connection.
    TReportGridWindow(const QString& className, const char* alias, const QString& caption);
    ~TReportGridWindow() override;

    TKVXDatabase& Database() { return database_; }
    QTableWidget* Grid() const { return grid_; }
    // The grid's texts, row by row (tests).
    QStringList GridRow(int row) const;
    int GridRows() const { return grid_->rowCount(); }
    ui::TSpeedButton* Button(const char* name) const;

    // The layout last made for a preview or a print.
    report::Report* LastReport() const { return last_ ? &last_->report : nullptr; }

protected:
    QVBoxLayout* Body() const { return body_; }
    QHBoxLayout* Bar() const { return bar_; }
    ui::TSpeedButton* AddButton(const char* name, const QString& caption, std::function<void()> click);
    void SetColumns(const std::vector<TGridColumn>& columns);
    void FillGrid(const std::vector<QStringList>& rows);
    // Keeps the layout and previews it (window-modal, returns at once; a test's sink takes it
    // instead).
    void ShowPreview(std::unique_ptr<TListReport> layout);
    // Keeps the layout and prints it straight to the printer.
    void PrintDirect(std::unique_ptr<TListReport> layout);

private:
    TKVXDatabase database_;
    QVBoxLayout* body_;
    QHBoxLayout* bar_;
    QTableWidget* grid_;
    std::vector<bool> rightAligned_;
    std::unique_ptr<TListReport> last_;
};

// A number for the grid: "###,###,##0.00".
QString GridMoney(double value);

} // namespace reports
