#pragma once
// A fresh demonstration data folder with its path file, logo and licence text, and the help
// pages in a working folder, the main window
// started on it with the program's windows registered, scripted dialogs, and a second engine
// connection (its own database component) for reading and writing stored rows behind the
// windows' backs.
#include "app/data/DataFolder.h"
#include "app/data/FolderFiles.h"
#include "app/data/PasswordHash.h"
#include "app/data/QuorSchema.h"
#include "app/shell/Windows.h"
#include "app/shell/cMAIN.h"
#include "app/shell/myVar.h"
#include "engine/components/session/KVXSession.h"
#include "engine/components/table/KVXTable.h"
#include "platform/fw/Fields.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Menus.h"
#include "platform/ui/QtTestApp.h"
#include "platform/ui/UiText.h"
#include "support/TestFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace shelltest {

inline QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The administrator's password in every fixture folder (a fast hash: tests only).
inline constexpr const char* kAdminPassword = "Se cret-1";

class ShellFixture : public ::testing::Test {
protected:
    ShellFixture() {
        uitest::App();
        QDir::setCurrent(QString::fromStdString(work.Path()));
        quordata::NewDatabase request;
        request.FileName = data.File(quordata::kDatabaseFileName);
        request.AdminPasswordHash = quordata::HashPassword(kAdminPassword, 1000);
        request.Demo = true;
        quordata::CreateDatabase(request);
        WritePathFile(DataFolder());
        // The files quor-mkdb delivers with the folder: logo and licence text in it, the help
        // pages in the working folder.
        quordata::WriteMissingFiles(data.Path(), quordata::DataFolderFiles());
        quordata::WriteMissingFiles(work.Path(), quordata::HelpFiles());
    }
    ~ShellFixture() override {
        if (main) {
            for (ui::TForm* f : main->Children()) f->Close();
            FreeClosed();
        }
        main.reset();
        checker.reset();
        FreeClosed();
        QDir::setCurrent(savedDir);
    }

    static void FreeClosed() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    QString DataFolder() const { return QString::fromStdString(data.Path()) + QStringLiteral("/"); }
    std::string DatabaseFile() const { return data.File(quordata::kDatabaseFileName); }

    void WritePathFile(const QString& text) {
        QFile f(QDir::current().filePath(QStringLiteral("app_path.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }

    TMAIN& Start() {
        main = std::make_unique<TMAIN>(state);
        RegisterProgramWindows(*main);
        return *main;
    }

    void Pick(const char* item) { ui::MenuItem(main.get(), QString::fromLatin1(item)).trigger(); }

    // The newest child window of a class.
    template <class T>
    T* Newest() const {
        T* found = nullptr;
        for (ui::TForm* f : main->Children())
            if (auto* t = qobject_cast<T*>(f)) found = t;
        return found;
    }

    // The second connection: a database component of its own on the folder's file.
    TKVXDatabase& Checker() {
        if (!checker) {
            checker = std::make_unique<TKVXDatabase>();
            checker->SetDatabaseName("checker");
            checker->SetDatabaseFileName(DatabaseFile());
            checker->MultiUser = true;
            checker->MaxConnections = 100;
            checker->Open();
        }
        return *checker;
    }
    // An open table component on the second connection.
    std::unique_ptr<TKVXTable> CheckTable(const char* table) {
        Checker();
        auto t = std::make_unique<TKVXTable>();
        t->SetDatabaseName("checker");
        t->SetTableName(table);
        t->Open();
        return t;
    }
    int64_t RowCount(const char* table) {
        auto t = CheckTable(table);
        int64_t n = 0;
        for (t->First(); !t->Eof(); t->Next()) ++n;
        return n;
    }
    // The first row's columns as text, read on the second connection.
    std::map<std::string, QString> FirstRow(const char* table, std::initializer_list<const char*> columns) {
        auto t = CheckTable(table);
        t->First();
        std::map<std::string, QString> row;
        for (const char* c : columns) row[c] = ui::ToQString(t->FieldByName(c)->AsString());
        return row;
    }

    // Adds a user on the second connection.
    void AddUser(const char* name, const char* password, int level, const char* staffNo, const char* fullName = "") {
        auto t = CheckTable("market");
        t->Append();
        t->FieldByName("USRNAME")->SetAsString(name);
        t->FieldByName("PASSWD")->SetAsString(quordata::HashPassword(password, 1000));
        t->FieldByName("AC1")->SetAsInteger(level);
        t->FieldByName("PER_NO")->SetAsString(staffNo);
        t->FieldByName("NAME")->SetAsString(ui::ToCp874(U(fullName)));
        t->Post();
    }

    QString savedDir = QDir::currentPath();
    uitest::AppFirst app;
    TKVXComponentsRuntime components;
    quortest::TempFolder work{"shell-work"};
    quortest::TempFolder data{"shell-data"};
    ui::TScriptedDialogs dialogs;
    ui::TDialogsScope scope{dialogs};
    TProgramState state;
    std::unique_ptr<TMAIN> main;
    std::unique_ptr<TKVXDatabase> checker;
};

} // namespace shelltest
