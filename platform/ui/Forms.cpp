/*
 * Hosts forms as child windows of a main frame and governs how they are placed, activated and
 * closed. AddChild wraps a form in a QMdiSubWindow, places and shows it; from then on
 * SubWindowActivated passes activation between forms, with active_ holding the one last told. A
 * close arrives in closeEvent, where RunCloseProtocol asks the handlers and returns the action to
 * carry out. Border, size and position are stored in the form, so they can be set before it has a
 * sub-window, and ApplyPlacement uses them once it does.
 */
#include "platform/ui/Forms.h"

#include "platform/ui/EventGuard.h"

#include <QCloseEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>

#include <algorithm>

namespace ui {

namespace {

// Runs the close protocol; the action to take, or caNone when the close is refused or failed.
TCloseAction RunCloseProtocol(const TCloseEvents& events, TCloseAction defaultAction) {
    // OnClose receives the default and may change it. When OnCloseQuery refuses, OnClose is not
    // called at all.
    TCloseAction action = defaultAction;
    const bool ok = RunGuarded([&] {
        bool canClose = true;
        if (events.OnCloseQuery) events.OnCloseQuery(canClose);
        if (!canClose) {
            action = TCloseAction::caNone;
            return;
        }
        if (events.OnClose) events.OnClose(action);
    });
    // A handler that raised keeps the window open: if OnClose sets caHide and then throws, the
    // result is still caNone.
    return ok ? action : TCloseAction::caNone;
}

} // namespace

// ---- TForm ----

TForm::TForm(QWidget* parent) : QWidget(parent) {}

TForm::~TForm() = default;

// QMdiSubWindow becomes the parent of the widget it holds, so the cast finds it. Null means the
// form is not in a frame, and callers then treat it as a window of its own.
QMdiSubWindow* TForm::SubWindow() const { return qobject_cast<QMdiSubWindow*>(parentWidget()); }

void TForm::BringToFront() {
    if (QMdiSubWindow* sub = SubWindow()) {
        // A minimised child comes back as it was before (maximised or normal); a maximised or
        // normal one keeps its state.
        if (sub->isMinimized()) {
            if (maximizedBeforeMinimize_)
                sub->showMaximized();
            else
                sub->showNormal();
        } else if (!sub->isVisible()) {
            sub->show();
        }
        // Read before the activation, which may take the window out of its maximised state; the
        // check after it puts that state back.
        const bool wasMaximized = sub->isMaximized();
        if (QMdiArea* area = sub->mdiArea()) area->setActiveSubWindow(sub);
        if (wasMaximized && !sub->isMaximized()) sub->showMaximized();
        return;
    }
    show();
    raise();
    activateWindow();
    NotifyActivated();
}

bool TForm::Close() {
    bool closed = false;
    // Inside a running handler, an error raised by a close handler is thrown again here once Qt
    // has returned, so the caller gets the exception and not a result. Outside any handler it has
    // already been reported, and the result is false.
    CallQt([&] {
        if (QMdiSubWindow* sub = SubWindow())
            closed = sub->close();
        else
            closed = QWidget::close();
    });
    return closed;
}

void TForm::NotifyActivated() {
    RunGuarded([&] {
        if (!activated_) {
            // Set before the call, so a first activation that raises or activates the form again
            // is not repeated. Both events share one guard: if OnFirstActivate raises, OnActivate
            // is skipped this time.
            activated_ = true;
            if (OnFirstActivate) OnFirstActivate();
        }
        if (OnActivate) OnActivate();
    });
}

void TForm::NotifyDeactivated() {
    if (OnDeactivate) RunGuarded([&] { OnDeactivate(); });
}

// AddChild installs the form as a filter on its sub-window, and this notes the state being left on
// the way to minimised. Going from maximised to minimised stores true, so BringToFront later
// restores it maximised; from normal it stores false. The event itself is passed on.
bool TForm::eventFilter(QObject* watched, QEvent* e) {
    if (watched == SubWindow() && e->type() == QEvent::WindowStateChange) {
        auto* change = static_cast<QWindowStateChangeEvent*>(e);
        const Qt::WindowStates now = SubWindow()->windowState();
        if ((now & Qt::WindowMinimized) && !(change->oldState() & Qt::WindowMinimized))
            maximizedBeforeMinimize_ = (change->oldState() & Qt::WindowMaximized) != 0;
    }
    return QWidget::eventFilter(watched, e);
}

bool TForm::event(QEvent* e) {
    // A form that is a window of its own learns of its activation from the window system; a child
    // of the frame from the frame.
    if (!SubWindow() && isWindow()) {
        if (e->type() == QEvent::WindowActivate) NotifyActivated();
        if (e->type() == QEvent::WindowDeactivate) NotifyDeactivated();
    }
    return QWidget::event(e);
}

void TForm::closeEvent(QCloseEvent* e) {
    // Hiding and minimising ignore the event, so Qt takes the close as not done and the form lives
    // on; Close() then returns false. Only caFree accepts it.
    const TCloseAction action = RunCloseProtocol(CloseEvents, TCloseAction::caFree);
    QMdiSubWindow* sub = SubWindow();
    switch (action) {
    case TCloseAction::caNone:
        e->ignore();
        return;
    case TCloseAction::caHide:
        e->ignore();
        if (sub)
            sub->hide();
        else
            hide();
        return;
    case TCloseAction::caMinimize:
        e->ignore();
        if (sub)
            sub->showMinimized();
        else
            showMinimized();
        return;
    case TCloseAction::caFree:
        // The frame's window deletes itself (and the form) once the event loop is back; a form of
        // its own does the same.
        if (!sub) setAttribute(Qt::WA_DeleteOnClose, true);
        e->accept();
        return;
    }
}

// ---- frame and placement ----

void TForm::SetBorderStyle(TFormBorderStyle style) {
    borderStyle_ = style;
    if (QMdiSubWindow* sub = SubWindow()) {
        sub->setWindowFlags(SubWindowFlags());
        // The style decides between a fixed and a free size, and the new flags can change the
        // frame's margins, so the size is worked out again after them.
        ApplySize();
    }
}

void TForm::SetBorderIcons(TBorderIcons icons) {
    borderIcons_ = icons;
    if (QMdiSubWindow* sub = SubWindow()) sub->setWindowFlags(SubWindowFlags());
}

void TForm::SetPosition(TPosition position) { position_ = position; }

void TForm::SetLeftTop(int left, int top) {
    // Setting a point also selects poDesigned; otherwise ApplyPlacement would ignore it. A later
    // SetPosition overrides that again.
    position_ = TPosition::poDesigned;
    leftTop_ = QPoint(left, top);
    if (QMdiSubWindow* sub = SubWindow()) sub->move(leftTop_);
}

void TForm::SetWindowWidth(int width) {
    // Zero stands for "take the width from the content" in ApplySize, and negative values become
    // zero.
    windowWidth_ = std::max(0, width);
    if (SubWindow()) ApplySize();
}

void TForm::SetWindowHeight(int height) {
    windowHeight_ = std::max(0, height);
    if (SubWindow()) ApplySize();
}

QRect TForm::WindowGeometry() const {
    if (QMdiSubWindow* sub = SubWindow()) return sub->geometry();
    return frameGeometry();
}

Qt::WindowFlags TForm::SubWindowFlags() const {
    const bool fixed = borderStyle_ != TFormBorderStyle::bsSizeable;
    // CustomizeWindowHint turns off Qt's default buttons, so just the ones added here appear. A
    // form that is not bsSizeable, with all three icons on, gets the system menu, close and
    // minimise but no maximise.
    Qt::WindowFlags flags = Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (borderIcons_.SystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (borderIcons_.Minimize) flags |= Qt::WindowMinimizeButtonHint;
    if (borderIcons_.Maximize && !fixed) flags |= Qt::WindowMaximizeButtonHint;
    if (!fixed) flags |= Qt::WindowShadeButtonHint;
    return flags;
}

void TForm::ApplySize() {
    QMdiSubWindow* sub = SubWindow();
    if (!sub) return;
    // The frame's window holds the form inside its own frame and title bar (its margins).
    const QMargins frame = sub->contentsMargins();
    // The largest of the size hint, the minimum hint and the set minimum. A content width of 400
    // with margins of 4 on each side gives an outer width of 408; a windowWidth_ of 500 is used as
    // it is, frame included.
    const QSize content = sizeHint().expandedTo(minimumSizeHint()).expandedTo(minimumSize());
    const QSize outer(windowWidth_ > 0 ? windowWidth_ : content.width() + frame.left() + frame.right(),
                      windowHeight_ > 0 ? windowHeight_ : content.height() + frame.top() + frame.bottom());
    if (borderStyle_ == TFormBorderStyle::bsSizeable) {
        // Lifts the limits an earlier setFixedSize left behind; they would otherwise hold back the
        // resize.
        sub->setMinimumSize(0, 0);
        sub->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        sub->resize(outer);
    } else {
        sub->setFixedSize(outer);
    }
}

void TForm::ApplyPlacement() {
    QMdiSubWindow* sub = SubWindow();
    if (!sub) return;
    // Comes first because centring needs the final size.
    ApplySize();
    QMdiArea* area = sub->mdiArea();
    switch (position_) {
    // Leaves the position to the area.
    case TPosition::poDefault: break;
    case TPosition::poDesigned: sub->move(leftTop_); break;
    case TPosition::poScreenCenter:
    case TPosition::poMainFormCenter:
    case TPosition::poOwnerFormCenter:
        if (area) {
            const QSize room = area->viewport()->size();
            // In a room of 1000 by 700, a window of 400 by 300 goes to 300, 200. One 1200 wide
            // would get -100, so it is held at 0 and its left edge stays in view.
            sub->move(std::max(0, (room.width() - sub->width()) / 2), std::max(0, (room.height() - sub->height()) / 2));
        }
        break;
    }
}

// isVisibleTo ignores whether the form itself is showing. A disabled or hidden default button does
// not count, and with none left Enter takes its normal course.
QPushButton* TForm::DefaultButton() const {
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->isDefault() && b->isEnabled() && b->isVisibleTo(this)) return b;
    return nullptr;
}

void TForm::keyPressEvent(QKeyEvent* e) {
    // Enter that no control took: the default button answers it, once per press.
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    // Enter on the numeric keypad carries the keypad modifier; removing it makes both keys equal,
    // while Shift+Enter still falls through.
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    if (enter && mods == Qt::NoModifier) {
        if (QPushButton* b = DefaultButton()) {
            e->accept();
            if (!e->isAutoRepeat()) CallQt([&] { b->click(); });
            return;
        }
    }
    QWidget::keyPressEvent(e);
}

// ---- TMainFrame ----

TMainFrame::TMainFrame(QWidget* parent) : QMainWindow(parent), mdi_(new QMdiArea(this)) {
    mdi_->setObjectName(QStringLiteral("MdiArea"));
    setCentralWidget(mdi_);
    // A window larger than the area, or placed beyond it, stays reachable.
    mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(mdi_, &QMdiArea::subWindowActivated, this, &TMainFrame::SubWindowActivated);
}

TMainFrame::~TMainFrame() {
    // Children go first, while the frame is whole, and without their activation signals.
    disconnect(mdi_, nullptr, this, nullptr);
}

// The sub-window takes over the form, and an accepted close deletes both, so a form pointer kept
// elsewhere must not be used after that.
QMdiSubWindow* TMainFrame::AddChild(TForm* form) {
    QMdiSubWindow* sub = mdi_->addSubWindow(form, form->SubWindowFlags());
    sub->setAttribute(Qt::WA_DeleteOnClose, true);
    sub->installEventFilter(form);
    sub->setWindowTitle(form->windowTitle());
    connect(form, &QWidget::windowTitleChanged, sub, &QWidget::setWindowTitle);
    // Done before show, so the window first appears in its final place.
    form->ApplyPlacement();
    sub->show();
    mdi_->setActiveSubWindow(sub);
    // QMdiArea tells of activation only when the active window changes; a child added while the
    // frame is not shown is still activated once.
    if (!form->WasActivated() && mdi_->activeSubWindow() == sub && active_ != form) SubWindowActivated(sub);
    return sub;
}

std::vector<TForm*> TMainFrame::Children() const {
    std::vector<TForm*> out;
    for (QMdiSubWindow* sub : mdi_->subWindowList(QMdiArea::CreationOrder))
        if (auto* form = qobject_cast<TForm*>(sub->widget())) out.push_back(form);
    return out;
}

TForm* TMainFrame::ActiveChild() const {
    QMdiSubWindow* sub = mdi_->activeSubWindow();
    return sub ? qobject_cast<TForm*>(sub->widget()) : nullptr;
}

void TMainFrame::SubWindowActivated(QMdiSubWindow* window) {
    // The window is null when no child is active, and the last form is then told it lost
    // activation. A repeat for the same form does nothing, so AddChild may call this directly. On
    // a change from A to B, A is deactivated before B is activated.
    TForm* form = window ? qobject_cast<TForm*>(window->widget()) : nullptr;
    if (form == active_) return;
    if (active_) active_->NotifyDeactivated();
    active_ = form;
    if (form) form->NotifyActivated();
}

void TMainFrame::closeEvent(QCloseEvent* e) {
    const TCloseAction action = RunCloseProtocol(CloseEvents, TCloseAction::caFree);
    if (action == TCloseAction::caNone || action == TCloseAction::caMinimize) {
        e->ignore();
        if (action == TCloseAction::caMinimize) showMinimized();
        return;
    }
    // Closing the frame closes its children first, each with its own protocol.
    for (TForm* child : Children()) {
        // Children() returned a separate list, so closing does not disturb the loop. The first
        // child to ignore its close keeps the frame open; those closed before it stay closed.
        QMdiSubWindow* sub = child->SubWindow();
        if (sub && !sub->close()) {
            e->ignore();
            return;
        }
    }
    e->accept();
}

} // namespace ui
