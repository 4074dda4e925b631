#pragma once
// The one entry of every event handler. Exceptions never cross the Qt event loop, nor any Qt
// code: a handler's exception is caught where Qt called it.
// - A handler entered from the event loop (the user's doing) reports its exception as the
//   framework's default error report did (one error box, EAbort silent) and the program goes on.
// - A handler that Qt runs while another handler is calling into Qt (text set by code firing
//   OnChange, a form closed by code) keeps its exception pending; the control wrapper that made
//   the call raises it again once Qt has returned, so it reaches the code that set the text, as a
//   direct call would. One left pending when the outer handler ends is reported then, once.
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace ui {

// The application's title: the caption of the error report and of plain messages.
QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

// The text the default error report shows: the exception's message (code page 874 bytes), with a
// "." added when its last character is above "." (as the framework's report did).
QString ErrorReportText(const std::exception& e);

// Shows the default error report for an exception; EAbort shows nothing. Never throws.
void ShowException(std::exception_ptr error) noexcept;

// Sends the framework's own reports (handlers that must not unwind, inside the dataset classes)
// to the same error box. The program calls it once at start.
void InstallErrorReport();

// Runs one event handler through the guard. Returns false when the handler raised: reported when
// no other handler was running, else kept pending.
bool RunGuarded(const std::function<void()>& handler);

// True while a handler runs (below a modal loop's scope, see TModalLoopScope).
bool InHandler();

// Raises the exception that a handler left pending during a call into Qt, if any.
void RaisePending();

// Calls into Qt (setText, setChecked, close ...) and raises what the handlers it fired raised.
template <class F>
void CallQt(F&& call) {
    call();
    RaisePending();
}

// A modal loop (a dialog's exec) runs its own events: handlers entered from it are outermost
// again, so that their errors are reported there and never unwind through Qt.
class TModalLoopScope {
public:
    TModalLoopScope();
    ~TModalLoopScope();
    TModalLoopScope(const TModalLoopScope&) = delete;
    TModalLoopScope& operator=(const TModalLoopScope&) = delete;

private:
    int saved_;
    std::exception_ptr savedPending_;
};

// Wraps a handler for a Qt connection. The handler may take the signal's arguments or none.
template <class F>
auto Guarded(F f) {
    return [f = std::move(f)](auto&&... args) mutable {
        RunGuarded([&] {
            if constexpr (std::is_invocable_v<F&, decltype(args)...>)
                f(std::forward<decltype(args)>(args)...);
            else
                f();
        });
    };
}

// QObject::connect through the guard: every slot of the program is connected this way.
template <class Sender, class Signal, class F>
QMetaObject::Connection Connect(const Sender* sender, Signal signal, const QObject* context, F f) {
    return QObject::connect(sender, signal, context, Guarded(std::move(f)));
}

// Fires an event property (a std::function that may be empty) through the guard.
template <class... Args>
void Fire(const std::function<void(Args...)>& event, Args... args) {
    if (event) RunGuarded([&] { event(args...); });
}

} // namespace ui
