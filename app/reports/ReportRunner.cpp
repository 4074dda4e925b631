// Showing a report window's layout. See ReportRunner.h.
#include "app/reports/ReportRunner.h"

#include <utility>

namespace reports {

namespace {

// Sends a layout to the one sink shared by the whole program if a scope has set it, and otherwise
// to a preview.
TReportSink& Sink() {
    static TReportSink sink;
    return sink;
}

} // namespace

void ShowReport(report::Report& layout, QWidget* parent) {
    if (Sink()) {
        layout.Prepare();
        Sink()(layout);
        return;
    }
    layout.Preview(parent);
}

// Nested scopes must end in reverse order, since each restores the sink it replaced.
TReportSinkScope::TReportSinkScope(TReportSink sink) : previous_(std::exchange(Sink(), std::move(sink))) {}

TReportSinkScope::~TReportSinkScope() { Sink() = std::move(previous_); }

} // namespace reports
