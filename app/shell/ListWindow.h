#pragma once
// What the register windows over one list (products, product types, mix groups) do alike: their
// toolbar buttons; and their own connection, opened under a name no other window uses with the
// program's file settings, and closed after the list, the grid letting go first, so that no
// dataset outlives the connection it reads through.
#include "app/shell/myVar.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/DataSource.h"
#include "platform/ui/Controls.h"

#include <QBoxLayout>

#include <functional>
#include <map>
#include <memory>
#include <string>

// A toolbar button named `name` (the name the window's states and tests find it by), added to
// `bar` and kept in `tools`, running `click`.
inline ui::TSpeedButton* AddToolButton(QWidget* window, QBoxLayout* bar, std::map<std::string, QWidget*>& tools,
                                       const char* name, const char* utf8Caption, std::function<void()> click) {
    auto* b = new ui::TSpeedButton(window);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(QString::fromUtf8(utf8Caption));
    b->OnClick = std::move(click);
    bar->addWidget(b);
    tools[name] = b;
    return b;
}

// Names the window's connection `name`, its database a name of its own made from `name`.
inline void SetUpWindowDatabase(TKVXDatabase& database, const char* name) {
    database.SetName(name);
    database.SetDatabaseName(WindowDatabaseName(name));
    ProgramState().ApplyDatabaseSettings(database);
}

// The window closes: the grid lets go of the list, the list closes, then the connection.
template <class Logic>
void CloseListWindow(fw::TDataSource& source, Logic& logic, TKVXDatabase& database) {
    source.SetDataSet(nullptr);
    logic.List().Close();
    database.Close();
}

// The window goes: as closing, the logic (and its datasets) freed before the connection. Never
// throws (called from destructors).
template <class Logic>
void FreeListWindow(fw::TDataSource& source, std::unique_ptr<Logic>& logic, TKVXDatabase& database) noexcept {
    try {
        source.SetDataSet(nullptr);
        logic.reset();
        database.Close();
    } catch (...) {
    }
}
