#pragma once
// The main window's menu as the form defines it: every item with its designer name, its caption,
// its hint and its defined state (enabled, visible), in order, with the separators between the
// groups. Commands are not part of the definition: the main window binds them by name.
#include <QString>

#include <vector>

class QMenuBar;

namespace quorforms {

struct TMenuItemDef {
    int depth;            // 0: on the menu bar; 1: in a menu; 2: in a submenu
    const char* name;     // designer name (objectName of the item)
    const char* caption;  // UTF-8; "&" marks the accelerator
    bool enabled = true;
    bool visible = true;
    bool separatorBefore = false;
    const char* hint = nullptr;
};

// The definition, in menu order. An item followed by deeper items is a submenu.
const std::vector<TMenuItemDef>& MainMenuDefinition();

// Builds the menu on the bar: each item a QAction named after its designer name (a submenu's
// item is its menu's action), in its defined state.
void BuildMainMenu(QMenuBar* bar);

} // namespace quorforms
