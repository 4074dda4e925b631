// The program's windows by class name. Each window added to the program registers its factory
// here; the about box is opened by the main window itself.
#include "app/shell/Windows.h"

#include "app/shell/cMAIN.h"

void RegisterProgramWindows(TMAIN& main) {
    (void)main;
}
