#pragma once
// The data-tools window Tdata_tools: repairs or compacts the database file named by the path
// file, with the buttons disabled while it runs, and shows the business name read from the file
// afterwards. A repair or compact that fails (most often because the file is in use by this
// program's other windows or by another workstation) says in Thai what to close, with the
// engine's text once, and leaves the window usable for another try.
#include "engine/components/session/KVXDatabase.h"
#include "platform/ui/Forms.h"

#include <QString>

#include <functional>

class QLabel;

namespace ui {
class TButton;
class TEdit;
class TMemo;
} // namespace ui

namespace tools_sql {
inline constexpr const char* kBusinessName = "Select of_name from veltasys";
}

namespace tools_text {
QString Done();
// A failed repair or compact ("Repair", "Compact"): what to close before trying again.
QString Failed(const QString& tool);
} // namespace tools_text

class Tdata_tools : public ui::TForm {
    Q_OBJECT
public:
    explicit Tdata_tools(QWidget* parent = nullptr);
    ~Tdata_tools() override;

    void Repair();
    void Compact();

    // Runs after every repair or compact, whatever its end (the program re-applies the menu
    // state of the user logged in).
    std::function<void()> AfterTool;

    QString BusinessName() const;
    bool ButtonsEnabled() const;
    TKVXDatabase& Database() { return database_; }

private:
    enum class TTool { Repair, Compact };
    void RunTool(TTool tool);
    // Steps common to both: the file from the path file, connected, buttons disabled.
    void Prepare();
    // Connects again and reads the business name.
    void Reopen();
    void SetButtons(bool enabled);

    TKVXDatabase database_;
    ui::TMemo* pathText_ = nullptr;
    ui::TEdit* business_ = nullptr;
    ui::TButton* compact_ = nullptr;
    ui::TButton* repair_ = nullptr;
};
