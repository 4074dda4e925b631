#pragma once
// The preview window: shows the prepared pages, pages through them, zooms, and prints them.
// Printing from here paints the same pages again; no report event runs.
#include "platform/report/PageModel.h"

#include <QDialog>
#include <functional>

class QLabel;
class QPrinter;
class QScrollArea;

namespace report {

class PreviewDialog : public QDialog {
public:
    explicit PreviewDialog(const PageModel& model, QWidget* parent = nullptr);

    const PageModel& Model() const { return model_; }
    int PageCount() const { return model_.PageCount(); }
    int CurrentPage() const { return current_; }  // 0-based
    void ShowPage(int index);
    double Zoom() const { return zoom_; }
    void SetZoom(double zoom);  // 1.0 = actual size on a 96-dpi screen

    // Asks for a printer in the print dialog and prints there.
    bool PrintWithDialog();
    // Prints on a printer set up by the caller; `keepJobOptions` keeps the copies and duplex
    // chosen there instead of the report's.
    bool PrintTo(QPrinter& printer, QString* error = nullptr, bool keepJobOptions = false);

    // Runs after a print started from this window succeeded (the report's afterPrint).
    std::function<void()> onPrinted;

private:
    void Refresh();

    PageModel model_;
    int current_ = 0;
    double zoom_ = 1.0;
    QScrollArea* scroll_ = nullptr;
    QLabel* pageView_ = nullptr;
    QLabel* pageLabel_ = nullptr;
};

} // namespace report
