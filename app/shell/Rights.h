#pragma once
// What each user level may use in the main window: the menu groups and toolbar buttons enabled
// for levels 1 (administrator) to 5 (counter staff) and for 0 (nobody logged in, or a login that
// failed). Items the table does not name keep their state and follow their parent; items the
// menu's definition hides stay hidden whatever the level.
#include "platform/ui/Menus.h"

#include <vector>

class QObject;

namespace rights {

// The table, row by row; each row's marks are for levels 1, 2, 3, 4, 5 and 0.
const std::vector<ui::TLevelRight>& MenuRights();

// Whether the level may manage users (the user panel of the login window).
inline bool MaintainsUsers(int level) { return level == 1; }

// Applies the table for the level to the main window's menu and toolbar.
void ApplyMenuRights(const QObject* mainWindow, int level);

} // namespace rights
