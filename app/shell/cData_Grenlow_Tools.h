#pragma once
// The data-tools window Tdata_tools: repairs or compacts the database file named by the path
// file, with the buttons disabled while it runs, and shows the business name read from the file
// afterwards. Both run through the database component's entry points; an entry point this
// build does not have says so, in Thai, and changes nothing.
#include "engine/components/session/KVXDatabase.h"
#include "platform/ui/Forms.h"

#include <QString>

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
QString NotAvailable();
} // namespace tools_text

class Tdata_tools : public ui::TForm {
    Q_OBJECT
public:
    explicit Tdata_tools(QWidget* parent = nullptr);
    ~Tdata_tools() override;

    void Repair();
    void Compact();

    QString BusinessName() const;
    bool ButtonsEnabled() const;
    TKVXDatabase& Database() { return database_; }

private:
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
