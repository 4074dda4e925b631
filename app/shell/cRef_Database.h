#pragma once
// The data-folder window TRef_Database: shows the data folder, tests a folder by reading the
// settings row of its database file, and records the folder in the path file that the next start
// reads. Showing a folder (at creation, by the default button, by a test) already points the
// program's database file at it, so windows opened afterwards use that file even when the folder
// is not saved; the data folder itself changes only with a save.
#include "engine/components/session/KVXDatabase.h"
#include "platform/ui/Forms.h"

#include <QString>

class QLabel;

namespace ui {
class TButton;
class TMemo;
} // namespace ui

namespace database_sql {
inline constexpr const char* kTestConnection = "select of_name from veltasys ";
// Whether kTestConnection gives a row (connects the component when it is not).
bool HasSettingsRow(TKVXDatabase& database);
} // namespace database_sql

namespace database_text {
QString Connected();
QString NotConnected();
// The folder the default button shows.
QString DefaultFolder();
} // namespace database_text

class TRef_Database : public ui::TForm {
    Q_OBJECT
public:
    explicit TRef_Database(QWidget* parent = nullptr);
    ~TRef_Database() override;

    void UseDefault();
    void TestConnection();
    void SaveFolder();

    ui::TMemo& FolderBox() { return *folder_; }
    // The result line ("" while hidden).
    QString Result() const;
    TKVXDatabase& Database() { return database_; }

private:
    void PointAtBox();

    TKVXDatabase database_;
    ui::TMemo* folder_ = nullptr;
    QLabel* result_ = nullptr;
};
