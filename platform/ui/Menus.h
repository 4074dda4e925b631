#pragma once
// Menu items and toolbar buttons by their designer names, and the rights table that switches them
// per user level. An item is a QAction whose objectName is its designer name; a toolbar button is
// a widget with its name. Every command a menu item runs goes through the event guard.
#include "platform/ui/Controls.h"

#include <QAction>
#include <QString>
#include <QStringList>

#include <vector>

class QMenu;

namespace ui {

// Adds an item to a menu: its designer name, caption and command.
QAction* AddMenuItem(QMenu* menu, const QString& name, const QString& caption, TNotifyEvent onClick = {});
// Sets the command an item runs (replacing any set before).
void SetMenuCommand(QAction* item, TNotifyEvent onClick);

// The item named `name` below `root` (a frame, its menu bar or a menu), or nullptr.
QAction* FindMenuItem(const QObject* root, const QString& name);
// The same; raises fw::Exception when there is none.
QAction& MenuItem(const QObject* root, const QString& name);

// Whether the user can pick the item: it and every menu above it are enabled and visible. An
// unknown name is not reachable.
bool ItemReachable(const QObject* root, const QString& name);

// Enables or shows an item or a named widget below `root`; false when there is neither.
bool SetItemEnabled(const QObject* root, const QString& name, bool enabled);
bool SetItemVisible(const QObject* root, const QString& name, bool visible);

// One row of a rights table: the items it covers and, for the user levels 1 to 5 and then 0
// (nobody logged in, or a login that failed), "1" where they are allowed and "0" where not.
struct TLevelRight {
    QStringList items;
    QString levels;  // six characters: levels 1, 2, 3, 4, 5, 0
};

// Enable switches items on and off; Show shows or hides them (a hidden item cannot be chosen
// either, also by its shortcut).
enum class TRightMode { Enable, Show };

// Applies a rights table for a user level (a level outside 1 to 5 takes the column of level 0).
// Every name must exist and every row must have six "0"/"1" marks: a mistake raises
// fw::Exception before anything is changed.
void ApplyLevelRights(const QObject* root, const std::vector<TLevelRight>& table, int level,
                      TRightMode mode = TRightMode::Enable);

} // namespace ui
