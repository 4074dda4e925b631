#pragma once
// The windows the program has, registered with the main window under their class names. A class
// that is not registered here is not part of the program yet: its menu item says so.
class TMAIN;

void RegisterProgramWindows(TMAIN& main);
