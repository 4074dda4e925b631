#pragma once
// Pages of a window, one shown at a time (the document screen's document, find, help and add
// pages). The tabs can be hidden as a whole, so only code moves between pages, or one by one.
// - ActivePage / ActivePageIndex set by code: the page shows; no event.
// - A tab clicked by the user, or Ctrl+Tab (tabs shown): OnChanging may refuse, then the page
//   shows and OnChange runs. With the tabs hidden the user cannot change the page at all.
#include "platform/ui/Controls.h"

#include <QTabWidget>

namespace ui {

// One page: a plain container with its designer name; its caption is the tab's text.
class TTabSheet : public QWidget {
    Q_OBJECT
public:
    explicit TTabSheet(QWidget* parent = nullptr) : QWidget(parent) {}
};

class TPageControl : public QTabWidget {
    Q_OBJECT
public:
    explicit TPageControl(QWidget* parent = nullptr);
    ~TPageControl() override;

    // Adds a page with its designer name and caption.
    TTabSheet* AddPage(const QString& name, const QString& caption);
    int PageCount() const { return count(); }
    TTabSheet* Page(int index) const;
    TTabSheet* FindPage(const QString& name) const;

    TTabSheet* ActivePage() const;
    void SetActivePage(TTabSheet* page);
    int ActivePageIndex() const { return currentIndex(); }
    void SetActivePageIndex(int index);

    // All tabs shown or hidden (hidden: the pages change by code only).
    bool TabsVisible() const { return tabsVisible_; }
    void SetTabsVisible(bool visible);
    // One page's tab.
    void SetTabVisible(TTabSheet* page, bool visible);

    TNotifyEvent OnChange;
    std::function<void(bool& allowChange)> OnChanging;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // A user's move to the page: true when OnChanging refused it.
    bool TabClicked(int index);

    bool tabsVisible_ = true;
    bool byCode_ = false;
};

} // namespace ui
