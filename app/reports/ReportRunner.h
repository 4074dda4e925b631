#pragma once
// How a report window shows its layout: the layout (a report::Report the window keeps, built once)
// is prepared and shown in the preview, from which the user prints. Tests and tools install a
// sink for a scope instead: the layout is prepared and handed to the sink, and no window opens.
//
//   reports::TReportSinkScope sink([&](report::Report& r) { pages = r.Pages(); });
//   window.Logic().ShowReport(...);   // calls reports::ShowReport(layout, parent)
//
// Invariants:
// - The layout is prepared exactly once per show (its events run once); a sink sees the pages
//   of that preparation.
// - An error while preparing leaves here (the window's guard reports it); nothing is shown.
#include "platform/report/Report.h"

#include <functional>

class QWidget;

namespace reports {

using TReportSink = std::function<void(report::Report&)>;

// Prepares the layout and previews it (or hands it to the installed sink).
void ShowReport(report::Report& layout, QWidget* parent = nullptr);

// Installs a sink for the life of the scope; the one before comes back afterwards.
class TReportSinkScope {
public:
    explicit TReportSinkScope(TReportSink sink);
    ~TReportSinkScope();
    TReportSinkScope(const TReportSinkScope&) = delete;
    TReportSinkScope& operator=(const TReportSinkScope&) = delete;

private:
    TReportSink previous_;
};

} // namespace reports
