// Pages over QTabWidget. A user's tab change is caught at the tab bar's mouse press, so that
// OnChanging can refuse it before Qt switches; changes by code pass with no event.
#include "platform/ui/PageControl.h"

#include "platform/ui/EventGuard.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTabBar>

namespace ui {

TPageControl::TPageControl(QWidget* parent) : QTabWidget(parent) {
    // The user moves between pages by a tab's click or Ctrl+Tab only, each asking OnChanging.
    tabBar()->setFocusPolicy(Qt::NoFocus);
    tabBar()->installEventFilter(this);
    connect(this, &QTabWidget::currentChanged, this, [this](int) {
        if (!byCode_) Fire(OnChange);
    });
}

TPageControl::~TPageControl() = default;

TTabSheet* TPageControl::AddPage(const QString& name, const QString& caption) {
    auto* page = new TTabSheet;
    page->setObjectName(name);
    byCode_ = true;
    addTab(page, caption);
    byCode_ = false;
    return page;
}

TTabSheet* TPageControl::Page(int index) const { return qobject_cast<TTabSheet*>(widget(index)); }

TTabSheet* TPageControl::FindPage(const QString& name) const {
    for (int i = 0; i < count(); ++i)
        if (widget(i)->objectName() == name) return Page(i);
    return nullptr;
}

TTabSheet* TPageControl::ActivePage() const { return Page(currentIndex()); }

void TPageControl::SetActivePage(TTabSheet* page) { SetActivePageIndex(page ? indexOf(page) : -1); }

void TPageControl::SetActivePageIndex(int index) {
    if (index < 0 || index >= count()) return;
    byCode_ = true;
    setCurrentIndex(index);
    byCode_ = false;
}

void TPageControl::SetTabsVisible(bool visible) {
    tabsVisible_ = visible;
    tabBar()->setVisible(visible);
}

void TPageControl::SetTabVisible(TTabSheet* page, bool visible) {
    const int index = indexOf(page);
    if (index < 0) return;
    const int active = currentIndex();
    byCode_ = true;
    setTabVisible(index, visible);
    // Hiding a tab does not move off its page: the page shown stays as code left it.
    if (currentIndex() != active) setCurrentIndex(active);
    byCode_ = false;
}

bool TPageControl::TabClicked(int index) {
    if (index < 0 || index == currentIndex()) return false;
    bool allow = true;
    if (OnChanging && (!RunGuarded([&] { OnChanging(allow); }) || !allow)) return true;  // refused
    return false;
}

bool TPageControl::eventFilter(QObject* watched, QEvent* e) {
    if (watched == tabBar()) {
        if (e->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(e);
            if (mouse->button() == Qt::LeftButton && TabClicked(tabBar()->tabAt(mouse->position().toPoint())))
                return true;
        }
        if (e->type() == QEvent::Wheel) return true;  // the wheel turns no pages
    }
    return QTabWidget::eventFilter(watched, e);
}

void TPageControl::keyPressEvent(QKeyEvent* e) {
    const bool pageKey = (e->modifiers() & Qt::ControlModifier) &&
                         (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab || e->key() == Qt::Key_PageUp ||
                          e->key() == Qt::Key_PageDown);
    if (pageKey) {
        // Hidden tabs: only code changes the page.
        if (!tabsVisible_ || count() < 2) {
            e->ignore();
            return;
        }
        const bool back = e->key() == Qt::Key_Backtab || e->key() == Qt::Key_PageUp ||
                          (e->modifiers() & Qt::ShiftModifier);
        int next = currentIndex();
        for (int step = 0; step < count(); ++step) {
            next = (next + (back ? count() - 1 : 1)) % count();
            if (isTabVisible(next) && isTabEnabled(next)) break;
        }
        if (TabClicked(next)) {
            e->accept();
            return;
        }
        setCurrentIndex(next);  // OnChange from the page change
        e->accept();
        return;
    }
    QTabWidget::keyPressEvent(e);
}

} // namespace ui
