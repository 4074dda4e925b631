#pragma once
// The engine's own windows on Qt Widgets, behind the engine's window services (the program's
// side of that interface, so that the Qt layer below it needs nothing of the engine): the password
// window ("Database authentication") and the process's one wait window ("Please Wait..."), and
// the questions and notices through the program's dialogs service.
//
// The wait window:
// - armed by WaitStart; after ShowDelayMs (500 ms) it appears only when the operation has not
//   ended and its progress stands at or below half-way;
// - from WaitStart until WaitStop every other window of the program is disabled, so that the
//   events processed at each progress report can never start a second operation;
// - Abort makes the next progress report answer "stop"; Background Mode hides the window and
//   minimises the program, and restoring the program arms the window again.
#include "engine/components/windows/KVXWindowServices.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

class TKVXPassDialog : public QDialog {
    Q_OBJECT
public:
    explicit TKVXPassDialog(QWidget* parent = nullptr);

    QLabel* Label1;
    QLabel* lbName;
    QLineEdit* Pass;
    QPushButton* cbOk;
    QPushButton* cbCancel;
};

class TfrmWait : public QDialog {
    Q_OBJECT
public:
    TfrmWait();
    ~TfrmWait() override;

    QLabel* lMessage;
    QProgressBar* pb;
    QPushButton* btnCancel;
    QPushButton* Button1;
    QTimer ShowTimer;

    void Start(const QString& message);
    bool Progress(int percent);
    void Stop();

    bool Aborted() const { return abort_; }
    // Times the window appeared since it was made.
    int ShownCount() const { return shownCount_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowTimerTimer();
    void BlockOtherWindows();
    void UnblockOtherWindows();
    void BackgroundMode();

    bool abort_ = false;
    bool stopped_ = true;
    bool inBackground_ = false;
    int shownCount_ = 0;
    QPointer<QWidget> savedActive_;
    std::vector<QPointer<QWidget>> disabled_;
    std::vector<QPointer<QWidget>> minimized_;
};

class TKVXQtWindowServices : public TKVXWindowServices {
public:
    TKVXQtWindowServices();
    ~TKVXQtWindowServices() override;

    bool AskPassword(const std::string& name, std::string& password) override;
    bool AskYesNo(const std::string& text) override;
    void ShowMessage(TKVXMessageKind kind, const std::string& text) override;
    void WaitStart(const std::string& message) override;
    bool WaitProgress(int32_t percent) override;
    void WaitStop() override;

    TfrmWait& WaitWindow() { return *wait_; }
    // Called with the password window before it runs (tests fill it in from here).
    std::function<void(TKVXPassDialog&)> BeforePasswordShown;

private:
    std::unique_ptr<TfrmWait> wait_;
};

