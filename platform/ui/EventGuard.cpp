/*
 * Runs event handlers so that their exceptions stop before they reach Qt. RunGuarded counts
 * nesting in handlerDepth: an outermost failure is shown at once through ShowException, while a
 * nested one waits in pending until RaisePending rethrows it or the outermost handler ends. A
 * modal loop sets both aside while it runs.
 */
#include "platform/ui/EventGuard.h"

#include "platform/fw/DB.h"
#include "platform/fw/Exception.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UiText.h"

#include <QCoreApplication>

#include <utility>

namespace ui {

namespace {

// Shared by all guarded handlers without a lock, so they must run on one thread.
int handlerDepth = 0;
std::exception_ptr pending;

QString& TitleSlot() {
    static QString title;
    return title;
}

class TDepthScope {
public:
    TDepthScope() { ++handlerDepth; }
    ~TDepthScope() { --handlerDepth; }
};

} // namespace

QString ApplicationTitle() {
    if (!TitleSlot().isEmpty()) return TitleSlot();
    return QCoreApplication::applicationName();
}

void SetApplicationTitle(const QString& title) { TitleSlot() = title; }

QString ErrorReportText(const std::exception& e) {
    QString text = ToQString(e.what());
    if (!text.isEmpty() && text.back().unicode() > u'.') text += u'.';
    return text;
}

void ShowException(std::exception_ptr error) noexcept {
    try {
        try {
            std::rethrow_exception(error);
        } catch (const fw::EAbort&) {
            return;
        } catch (const std::exception& e) {
            Dialogs().Show(TDlgKind::Error, ApplicationTitle(), ErrorReportText(e), TDlgButtons::Ok);
        } catch (...) {
            Dialogs().Show(TDlgKind::Error, ApplicationTitle(), QStringLiteral("Unknown exception."),
                           TDlgButtons::Ok);
        }
    } catch (...) {
        // The report itself failed (a script without an answer, no display): nothing more to do.
    }
}

void InstallErrorReport() { fw::SetApplicationExceptionHandler([](std::exception_ptr error) { ShowException(error); }); }

bool InHandler() { return handlerDepth > 0; }

bool RunGuarded(const std::function<void()>& handler) {
    if (handlerDepth > 0) {
        try {
            TDepthScope depth;
            handler();
            return true;
        } catch (...) {
            // The first nested error is kept; later ones are dropped while it waits.
            if (!pending) pending = std::current_exception();
            return false;
        }
    }
    std::exception_ptr error;
    try {
        TDepthScope depth;
        handler();
    } catch (...) {
        error = std::current_exception();
    }
    // A nested error that no wrapper raised again belongs to this handler all the same.
    if (!error) error = std::exchange(pending, nullptr);
    // When the handler's own error is reported, a nested one is discarded too, so it cannot
    // surface in a later event.
    pending = nullptr;
    if (!error) return true;
    ShowException(error);
    return false;
}

void RaisePending() {
    // The slot is emptied before the throw, so the same error is not raised twice.
    if (pending) std::rethrow_exception(std::exchange(pending, nullptr));
}

// A depth of 2 becomes 0 for the loop and 2 again afterwards, and an error already pending stays
// out of the loop's reports.
TModalLoopScope::TModalLoopScope() : saved_(handlerDepth), savedPending_(std::exchange(pending, nullptr)) {
    handlerDepth = 0;
}
TModalLoopScope::~TModalLoopScope() {
    handlerDepth = saved_;
    pending = savedPending_;
}

} // namespace ui
