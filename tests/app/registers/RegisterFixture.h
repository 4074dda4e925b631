#pragma once
// The register and search windows on a fresh demonstration folder: the main window started with
// the program's windows, a window opened the way its menu item opens it, statements run and rows
// read back on a second connection, and the folder where the windows' pictures are kept.
#include "app/shell/ShellFixture.h"

#include "app/registers/DocSearchForm.h"
#include "app/registers/RegisterForm.h"
#include "engine/components/query/KVXQuery.h"

#include <QDir>
#include <QImage>
#include <QMdiArea>

#include <optional>
#include <stdexcept>

namespace regtest {

using shelltest::U;

class RegisterFixture : public shelltest::ShellFixture {
protected:
    // Opens a new window of the class as its menu command does, activated.
    template <class T>
    T& Open(const char* className) {
        if (!main) Start();
        main->OpenNewWindow(QString::fromLatin1(className));
        T* w = Newest<T>();
        if (!w) throw std::logic_error(std::string("no window ") + className);
        return *w;
    }

    // A query on the second connection.
    std::unique_ptr<TKVXQuery> CheckQuery(const std::string& sql) {
        Checker();
        auto q = std::make_unique<TKVXQuery>();
        q->SetDatabaseName("checker");
        q->SetSQLText(sql);
        return q;
    }
    // A statement written in UTF-8 (Thai literals included), run as the engine's code page 874 text.
    void Exec(const char* sql) { CheckQuery(ui::ToCp874(QString::fromUtf8(sql)))->ExecSQL(); }

    // One column of the row whose key column equals `key`, read on the second connection; none
    // when there is no such row.
    std::optional<QString> Stored(const char* table, const char* keyColumn, const QString& key, const char* column) {
        auto q = CheckQuery(std::string("select * from ") + table + " where " + keyColumn + " = :k");
        q->Prepare();
        q->ParamByName("k")->SetAsString(ui::ToCp874(key));
        q->Open();
        if (q->IsEmpty()) return std::nullopt;
        return ui::ToQString(q->FieldByName(column)->AsString());
    }
    bool IsNull(const char* table, const char* keyColumn, const QString& key, const char* column) {
        auto q = CheckQuery(std::string("select * from ") + table + " where " + keyColumn + " = :k");
        q->Prepare();
        q->ParamByName("k")->SetAsString(ui::ToCp874(key));
        q->Open();
        return !q->IsEmpty() && q->FieldByName(column)->IsNull();
    }
    int64_t Count(const char* table) { return RowCount(table); }

    // The main window shown at 1024 x 768, the screen the program is made for.
    void ShowFrame() {
        if (!main) Start();
        main->showNormal();
        main->resize(1024, 768);
        uitest::ShowActive(*main);
        QApplication::processEvents();
    }

    // The main window at 1024 x 768 with the window inside it, kept as build/png/registers/NAME.png.
    QImage SavePicture(const QString& name) {
        ShowFrame();
        const QImage image = main->grab().toImage();
        QDir().mkpath(QStringLiteral(QUOR_PNG_DIR));
        const QString file = QStringLiteral(QUOR_PNG_DIR "/") + name + QStringLiteral(".png");
        EXPECT_TRUE(image.save(file)) << file.toStdString();
        return image;
    }
};

} // namespace regtest
