#pragma once
// The main frame (an MDI frame) and the base of every child form: activation events with the
// first activation told apart, the close protocol (CloseQuery, Close with its action; a closed
// form is freed), a Tag, controls found by their designer names, the window's frame and
// placement, and Enter for the form's default button.
//
// Placement: a form says how its window is framed (sizeable or fixed, which title-bar buttons),
// how large the window is (its outer size, title bar and frame included; 0 keeps the size its
// content asks for) and where it opens in the frame's area (a designed left and top, centred,
// or the frame's own choice). The frame applies it when it takes the form; a size or place set
// later applies at once. The frame's area scrolls when a window reaches beyond it.
//
// Keyboard: Enter on a focused button presses it (TButton); Enter that no control takes (a box
// without its own Enter handling, a radio button) presses the form's default button, the
// visible, enabled button set with setDefault(true), when it has one.
#include "platform/fw/Exception.h"

#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QKeyEvent;
class QMdiArea;
class QMdiSubWindow;
class QPushButton;

namespace ui {

// What closing a form does with it.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

// The window's frame: one the user can resize, or a fixed one.
enum class TFormBorderStyle { bsSizeable, bsSingle };

// Where the window opens in the frame's area: where the frame puts it, at its designed left and
// top, or centred (on the screen, the main window or the owner: for a child of the frame, all
// three centre it in the frame's area).
enum class TPosition { poDefault, poDesigned, poScreenCenter, poMainFormCenter, poOwnerFormCenter };

// The title-bar buttons. A fixed window never has a maximise button.
struct TBorderIcons {
    bool SystemMenu = true;  // the window menu and the close button
    bool Minimize = true;
    bool Maximize = true;
};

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

    // ---- the window's frame and placement -----------------------------------------------------
    TFormBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TFormBorderStyle style);
    TBorderIcons BorderIcons() const { return borderIcons_; }
    void SetBorderIcons(TBorderIcons icons);
    TPosition Position() const { return position_; }
    void SetPosition(TPosition position);
    // The designed left and top of the window in the frame's area (the position becomes
    // poDesigned).
    void SetLeftTop(int left, int top);
    // The window's outer width and height; 0 takes the size the content asks for.
    void SetWindowWidth(int width);
    void SetWindowHeight(int height);
    // The window's rectangle in the frame's area (the form's own for a window of its own).
    QRect WindowGeometry() const;
    // The flags of the frame's window for the border style and icons.
    Qt::WindowFlags SubWindowFlags() const;
    // Sizes and places the frame's window as set (the frame calls it when it takes the form).
    void ApplyPlacement();

    // The button Enter presses when no control takes it: the visible, enabled default button.
    QPushButton* DefaultButton() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ApplySize();

    intptr_t tag_ = 0;
    bool maximizedBeforeMinimize_ = false;
    bool activated_ = false;
    TFormBorderStyle borderStyle_ = TFormBorderStyle::bsSizeable;
    TBorderIcons borderIcons_;
    TPosition position_ = TPosition::poDefault;
    QPoint leftTop_;
    int windowWidth_ = 0;
    int windowHeight_ = 0;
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
