// The program: the engine's and the components' runtimes, the Qt application with the desktop's
// windows for the engine, the program-wide state, then the main window and the event loop. Every
// process-wide object is made here, in this order, before any window, and goes in reverse.
#include "app/main/KVXQtWindows.h"
#include "app/shell/Windows.h"
#include "app/shell/cMAIN.h"
#include "app/shell/myVar.h"
#include "engine/components/session/KVXSession.h"
#include "engine/components/windows/KVXWindowServices.h"
#include "engine/storage/base/KVXRuntime.h"
#include "platform/ui/EventGuard.h"

#include <QApplication>

int main(int argc, char** argv) {
    TKVXRuntime runtime;
    TKVXComponentsRuntime components;
    QApplication application(argc, argv);
    const QString title = QStringLiteral("DK Quorvant 4.0");
    QApplication::setApplicationName(title);
    ui::SetApplicationTitle(title);
    ui::InstallErrorReport();
    TKVXQtWindowServices windows;
    TKVXWindowServicesScope windowsScope(windows);
    TProgramState state;

    TMAIN main(state);
    RegisterProgramWindows(main);
    main.showMaximized();
    return QApplication::exec();
}
