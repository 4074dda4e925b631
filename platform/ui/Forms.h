#pragma once
// The main frame (an MDI frame) and the base of every child form: activation events with the
// first activation told apart, the close protocol (CloseQuery, Close with its action; a closed
// form is freed), a Tag, and controls found by their designer names.
#include "platform/fw/Exception.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QMdiArea;
class QMdiSubWindow;

namespace ui {

// What closing a form does with it.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

// The close protocol shared by forms and the frame: OnCloseQuery may refuse, OnClose chooses the
// action. Both run through the event guard; an error refuses the close.
struct TCloseEvents {
    std::function<void(bool& canClose)> OnCloseQuery;
    std::function<void(TCloseAction& action)> OnClose;
};

// A child form of the frame (or a window of its own when no frame holds it).
class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr);
    ~TForm() override;

    intptr_t Tag() const { return tag_; }
    void SetTag(intptr_t tag) { tag_ = tag; }

    // Runs once, on the form's first activation, before that activation's OnActivate.
    std::function<void()> OnFirstActivate;
    // Runs at every activation.
    std::function<void()> OnActivate;
    std::function<void()> OnDeactivate;
    TCloseEvents CloseEvents;

    // True once the form has been activated.
    bool WasActivated() const { return activated_; }
    // The frame's window of the form (nullptr for a window of its own).
    QMdiSubWindow* SubWindow() const;
    // Makes the form the active child of its frame (or activates its window). A minimised child
    // comes back in the state it had before (maximised or normal); a maximised one stays so.
    void BringToFront();
    // Closes as the framework did: CloseQuery, then OnClose with caFree (the default here: a closed
    // form is freed, later, once the handler that closed it has returned). True when it closed.
    bool Close();

    // The frame calls these when the form becomes or stops being the active child.
    void NotifyActivated();
    void NotifyDeactivated();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    intptr_t tag_ = 0;
    bool maximizedBeforeMinimize_ = false;
    bool activated_ = false;
};

// The program's main window: a frame whose children are forms in an MDI area.
class TMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainFrame(QWidget* parent = nullptr);
    ~TMainFrame() override;

    QMdiArea* MdiArea() const { return mdi_; }

    // Takes the form as a child window, shows it and activates it (its first activation).
    QMdiSubWindow* AddChild(TForm* form);
    // The children, in creation order.
    std::vector<TForm*> Children() const;
    TForm* ActiveChild() const;
    // The first child of a form class (single-instance screens).
    template <class T>
    T* FindChild() const {
        for (TForm* f : Children())
            if (auto* t = qobject_cast<T*>(f)) return t;
        return nullptr;
    }

    TCloseEvents CloseEvents;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void SubWindowActivated(QMdiSubWindow* window);

    QMdiArea* mdi_;
    QPointer<TForm> active_;
};

// The control named `name` (its designer name, the objectName) below `root`, or nullptr.
template <class T = QWidget>
T* FindControl(const QObject* root, const QString& name) {
    return root ? root->findChild<T*>(name) : nullptr;
}

// The control named `name` below `root`; raises fw::Exception when there is none of that class.
template <class T = QWidget>
T& Control(const QObject* root, const QString& name) {
    T* found = FindControl<T>(root, name);
    if (!found) throw fw::Exception("Control '" + name.toStdString() + "' not found");
    return *found;
}

} // namespace ui
