// The engine's password and wait windows on Qt Widgets.
#include "app/main/KVXQtWindows.h"
#include "engine/sql/plan/KVXPendingFill.h"

#include "platform/ui/Dialogs.h"
#include "platform/ui/UiText.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

// ---------------------------------------------------------------------------------------------
// Password window

TKVXPassDialog::TKVXPassDialog(QWidget* parent) : QDialog(parent) {
    // The widgets are children of the dialog and go with it. AskPassword fills lbName and reads
    // Pass directly.
    setWindowTitle(QStringLiteral("Database authentication"));
    setFixedSize(216, 118);
    Label1 = new QLabel(QStringLiteral("Password:"), this);
    lbName = new QLabel(this);
    lbName->setAlignment(Qt::AlignCenter);
    Pass = new QLineEdit(this);
    Pass->setEchoMode(QLineEdit::Password);
    cbOk = new QPushButton(QStringLiteral("OK"), this);
    // Enter in the password box presses OK.
    cbOk->setDefault(true);
    cbCancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* layout = new QGridLayout(this);
    layout->addWidget(lbName, 0, 0, 1, 2);
    layout->addWidget(Label1, 1, 0);
    layout->addWidget(Pass, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cbOk);
    buttons->addWidget(cbCancel);
    layout->addLayout(buttons, 2, 0, 1, 2);
    // accept and reject decide what exec() returns, which is how AskPassword tells an answer from
    // a cancel.
    connect(cbOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(cbCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// ---------------------------------------------------------------------------------------------
// Wait window

TfrmWait::TfrmWait() : QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(QStringLiteral("Please Wait..."));
    setFixedSize(312, 118);
    setCursor(Qt::WaitCursor);
    lMessage = new QLabel(QStringLiteral("Wait..."), this);
    lMessage->setAlignment(Qt::AlignCenter);
    lMessage->setWordWrap(true);
    pb = new QProgressBar(this);
    // The range is in percent, matching Progress; ShowTimerTimer takes 50 as half-way.
    pb->setRange(0, 100);
    pb->setTextVisible(false);
    btnCancel = new QPushButton(QStringLiteral("Abort"), this);
    btnCancel->setDefault(true);
    Button1 = new QPushButton(QStringLiteral("Background Mode"), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lMessage);
    layout->addWidget(pb);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnCancel);
    buttons->addWidget(Button1);
    layout->addLayout(buttons);
    ShowTimer.setSingleShot(true);
    ShowTimer.setInterval(500);
    connect(&ShowTimer, &QTimer::timeout, this, [this] { ShowTimerTimer(); });
    // Abort stops nothing by itself. It sets a flag that the running operation learns of from the
    // result of its next Progress call.
    connect(btnCancel, &QPushButton::clicked, this, [this] { abort_ = true; });
    connect(Button1, &QPushButton::clicked, this, [this] { BackgroundMode(); });
}

// Leaves no window disabled if this one goes while an operation is still armed. The application
// object may already be gone, hence the test.
TfrmWait::~TfrmWait() {
    if (qApp) qApp->removeEventFilter(this);
    UnblockOtherWindows();
}

// Also called again by eventFilter in the middle of an operation, so it leaves the bar's value
// alone; Stop is what sets it back to 0. Re-armed at 70, for instance, the window stays hidden.
void TfrmWait::Start(const QString& message) {
    lMessage->setText(message);
    abort_ = false;
    stopped_ = false;
    btnCancel->setFocus();
    // Blocking starts at once and not with the window, because Progress handles user input during
    // the first 500 ms as well.
    BlockOtherWindows();
    ShowTimer.start();
}

void TfrmWait::ShowTimerTimer() {
    ShowTimer.stop();
    // An operation past half-way after the delay never shows the window.
    if (!stopped_ && pb->value() <= 50) {
        show();
    }
    // Lets the window paint now instead of at the next progress report.
    QCoreApplication::processEvents();
}

// Events run before the flag is read, so a click on Abort handled here already counts for this
// report.
bool TfrmWait::Progress(int percent) {
    pb->setValue(percent);
    QCoreApplication::processEvents();
    return !abort_;
}

void TfrmWait::Stop() {
    ShowTimer.stop();
    // A re-arm queued by eventFilter may still be waiting; this flag keeps it from calling Start
    // after the end, which would disable the windows again with no Stop to follow.
    stopped_ = true;
    hide();
    if (inBackground_) {
        // The flag and the filter go first: showNormal changes window states, and eventFilter
        // would take that for the user coming back.
        inBackground_ = false;
        qApp->removeEventFilter(this);
        for (const QPointer<QWidget>& w : minimized_)
            if (w) w->showNormal();
        minimized_.clear();
    }
    UnblockOtherWindows();
    pb->setValue(0);
}

void TfrmWait::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ++shownCount_;
}

void TfrmWait::BlockOtherWindows() {
    // Overwriting the list or savedActive_ during a re-arm would lose what has to be restored.
    if (!disabled_.empty()) return;  // already blocked by a running operation
    savedActive_ = QApplication::activeWindow();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Menus and tips are windows too, but a menu's enabled state is its item's: switching
        // them off and on again would enable items that the user's rights keep disabled. They
        // take no input while the windows they belong to are disabled.
        const Qt::WindowType type = w->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip) continue;
        // Windows that were already disabled are not recorded, so UnblockOtherWindows does not
        // enable them by mistake.
        if (w == this || !w->isEnabled()) continue;
        w->setEnabled(false);
        disabled_.emplace_back(w);
    }
}

void TfrmWait::UnblockOtherWindows() {
    // A window destroyed during the operation has become null in its QPointer and is skipped. A
    // second call finds an empty list and does nothing.
    for (const QPointer<QWidget>& w : disabled_)
        if (w) w->setEnabled(true);
    disabled_.clear();
    if (savedActive_) savedActive_->activateWindow();
    savedActive_ = nullptr;
}

void TfrmWait::BackgroundMode() {
    ShowTimer.stop();
    hide();
    inBackground_ = true;
    // The minimised windows stay disabled; only those visible now are remembered, so Stop does not
    // open hidden ones.
    for (const QPointer<QWidget>& w : disabled_) {
        if (w && w->isVisible()) {
            w->showMinimized();
            minimized_.push_back(w);
        }
    }
    // Installed on the application, the filter sees the events of whichever window the user
    // restores first.
    qApp->installEventFilter(this);
    QCoreApplication::processEvents();
}

bool TfrmWait::eventFilter(QObject* watched, QEvent* event) {
    if (inBackground_ && event->type() == QEvent::WindowStateChange) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->isWindow() && widget != this && !(widget->windowState() & Qt::WindowMinimized)) {
            // The program came back: the window is armed again for the running operation.
            inBackground_ = false;
            qApp->removeEventFilter(this);
            minimized_.clear();
            // Start is put off until the state change has been delivered. The windows are still in
            // disabled_, so blocking them again is skipped.
            QTimer::singleShot(0, this, [this] {
                if (!stopped_) Start(lMessage->text());
            });
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Services

namespace {

// A query's rows past its first screenful are written once the event loop is idle (the first
// screenful painted): a zero-time timer on the application, where there is one.
bool RunWhenIdle(void (*work)()) {
    QCoreApplication* application = QCoreApplication::instance();
    // False tells the caller that the work was not scheduled and will not run from here.
    if (!application) return false;
    QTimer::singleShot(0, application, [work]() { work(); });
    return true;
}

} // namespace

// Makes a widget, so the application object must exist first. The idle runner is shared by the
// process: destroying one instance clears it for any other.
TKVXQtWindowServices::TKVXQtWindowServices() : wait_(std::make_unique<TfrmWait>()) {
    KVXPendingFills::SetIdleRunner(&RunWhenIdle);
}
TKVXQtWindowServices::~TKVXQtWindowServices() { KVXPendingFills::SetIdleRunner(nullptr); }

// On cancel the caller's password is left untouched. The typed text is handed back in code page
// 874.
bool TKVXQtWindowServices::AskPassword(const std::string& name, std::string& password) {
    TKVXPassDialog dialog(QApplication::activeWindow());
    dialog.Pass->clear();
    dialog.lbName->setText(ui::ToQString(name));
    // Runs after the box is cleared and the name set, so what the hook fills in survives.
    if (BeforePasswordShown) BeforePasswordShown(dialog);
    if (dialog.exec() != QDialog::Accepted) return false;
    password = ui::ToCp874(dialog.Pass->text());
    return true;
}

bool TKVXQtWindowServices::AskYesNo(const std::string& text) { return ui::Dialogs().YesNo(ui::ToQString(text)); }

void TKVXQtWindowServices::ShowMessage(TKVXMessageKind kind, const std::string& text) {
    // Every kind other than Warning is shown as information.
    if (kind == TKVXMessageKind::Warning)
        ui::Dialogs().Warning(ui::ToQString(text));
    else
        ui::Dialogs().Information(ui::ToQString(text));
}

void TKVXQtWindowServices::WaitStart(const std::string& message) { wait_->Start(ui::ToQString(message)); }
bool TKVXQtWindowServices::WaitProgress(int32_t percent) { return wait_->Progress(percent); }
void TKVXQtWindowServices::WaitStop() { wait_->Stop(); }

