/*
 * Finds menu actions and named widgets below a root object, attaches commands to them and switches
 * them by user level. Lookups go through FindMenuItem, which the reachability test, the setters
 * and the rights table all build on. An action is preferred to a widget of the same name.
 * ApplyLevelRights checks its whole table against the tree before it hands each name to a setter,
 * so items must exist before the rights are applied.
 */
#include "platform/ui/Menus.h"

#include "platform/ui/EventGuard.h"

#include "platform/fw/Exception.h"

#include <QMenu>
#include <QWidget>

namespace ui {

namespace {

const char* const kCommandContext = "quorvantCommand";

// The column of a level in a rights row.
int LevelColumn(int level) { return level >= 1 && level <= 5 ? level - 1 : 5; }

} // namespace

// The menu owns the new action. Without onClick the item has no command until SetMenuCommand gives
// it one.
QAction* AddMenuItem(QMenu* menu, const QString& name, const QString& caption, TNotifyEvent onClick) {
    QAction* item = menu->addAction(caption);
    item->setObjectName(name);
    if (onClick) SetMenuCommand(item, std::move(onClick));
    return item;
}

void SetMenuCommand(QAction* item, TNotifyEvent onClick) {
    // The command's connection lives with a small context object of the item: replacing the
    // command deletes it, which ends the connection.
    delete item->findChild<QObject*>(QLatin1String(kCommandContext), Qt::FindDirectChildrenOnly);
    // An empty command just removes the old one, already deleted above.
    if (!onClick) return;
    auto* context = new QObject(item);
    context->setObjectName(QLatin1String(kCommandContext));
    Connect(item, &QAction::triggered, context, std::move(onClick));
}

// Searches from the root itself, to its descendants, to the actions listed in menus below it; the
// first match wins when a name occurs twice.
QAction* FindMenuItem(const QObject* root, const QString& name) {
    if (!root) return nullptr;
    if (auto* self = qobject_cast<QAction*>(const_cast<QObject*>(root)); self && self->objectName() == name) return self;
    if (QAction* found = root->findChild<QAction*>(name)) return found;
    // Items added to a menu bar belong to their menus, which a widget tree finds as children.
    for (QMenu* menu : root->findChildren<QMenu*>())
        for (QAction* a : menu->actions())
            if (a->objectName() == name) return a;
    return nullptr;
}

QAction& MenuItem(const QObject* root, const QString& name) {
    QAction* item = FindMenuItem(root, name);
    if (!item) throw fw::Exception("Menu item '" + name.toStdString() + "' not found");
    return *item;
}

// For an item in a File menu, the first round checks the item, the second the File menu's own
// action; no menu holds that one, so the walk ends and the item is reachable. The limit of 32
// levels keeps menus that contain each other from looping forever.
bool ItemReachable(const QObject* root, const QString& name) {
    QAction* item = FindMenuItem(root, name);
    if (!item) return false;
    const QList<QMenu*> menus = root->findChildren<QMenu*>();
    // Up from the item: each item in a menu is reachable only through the menu's own item.
    for (int depth = 0; item && depth < 32; ++depth) {
        if (!item->isEnabled() || !item->isVisible()) return false;
        QAction* parent = nullptr;
        // An action may be listed in several menus; only the first one found is followed upwards.
        for (QMenu* menu : menus)
            if (menu->menuAction() != item && menu->actions().contains(item)) {
                parent = menu->menuAction();
                break;
            }
        item = parent;
    }
    return true;
}

bool SetItemEnabled(const QObject* root, const QString& name, bool enabled) {
    if (QAction* item = FindMenuItem(root, name)) {
        item->setEnabled(enabled);
        return true;
    }
    // Reached only when no action has the name, as for a toolbar button that is a widget.
    if (QWidget* w = root ? root->findChild<QWidget*>(name) : nullptr) {
        w->setEnabled(enabled);
        return true;
    }
    return false;
}

bool SetItemVisible(const QObject* root, const QString& name, bool visible) {
    if (QAction* item = FindMenuItem(root, name)) {
        item->setVisible(visible);
        return true;
    }
    if (QWidget* w = root ? root->findChild<QWidget*>(name) : nullptr) {
        w->setVisible(visible);
        return true;
    }
    return false;
}

// For level 3, marks "110100" give column 2, a '0', so the row's items are disabled or hidden;
// level 0 or 9 reads column 5. Rows apply in order, so a name in two rows ends with the later
// row's mark.
void ApplyLevelRights(const QObject* root, const std::vector<TLevelRight>& table, int level, TRightMode mode) {
    for (const TLevelRight& row : table) {
        // The length and the count of 0s and 1s must both be six, which rules out any other
        // character and keeps the column lookup below within the string.
        if (row.levels.size() != 6 || row.levels.count(QLatin1Char('0')) + row.levels.count(QLatin1Char('1')) != 6)
            throw fw::Exception("Rights row for '" + row.items.join(QStringLiteral(", ")).toStdString() +
                                "' needs six marks 0/1");
        for (const QString& name : row.items)
            if (!FindMenuItem(root, name) && !(root && root->findChild<QWidget*>(name)))
                throw fw::Exception("Menu item '" + name.toStdString() + "' not found");
    }
    const int column = LevelColumn(level);
    for (const TLevelRight& row : table) {
        const bool allowed = row.levels[column] == QLatin1Char('1');
        for (const QString& name : row.items) {
            if (mode == TRightMode::Enable)
                SetItemEnabled(root, name, allowed);
            else
                SetItemVisible(root, name, allowed);
        }
    }
}

} // namespace ui
