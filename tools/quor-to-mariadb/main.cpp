// quor-to-mariadb: copies the products and the purchase and sale documents of a data folder
// (tables product, invoice, invoice1, order0, order1) into the database of the shop's
// MySQL-compatible server, each table created anew.
//
//   quor-to-mariadb DATAFOLDER
//
// The server comes from the environment: QUORVANT_MYSQL_HOST, QUORVANT_MYSQL_PORT,
// QUORVANT_MYSQL_USER, QUORVANT_MYSQL_PASSWORD and QUORVANT_MYSQL_DATABASE (the password is never
// taken from the command line, where other users of the machine could read it).
//
// Exit status: 0 copied; 1 the data folder or the server cannot be used; 2 a usage error.
#include "app/server/MySqlClient.h"
#include "app/server/ServerCopy.h"
#include "app/server/ServerSettings.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/components/session/KVXSession.h"
#include "engine/storage/base/KVXRuntime.h"
#include "platform/ui/UiText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <exception>

namespace {

const char* const kUsage =
    "usage: quor-to-mariadb DATAFOLDER\n"
    "Copies the tables product, invoice, invoice1, order0 and order1 of the data folder to the server\n"
    "named by QUORVANT_MYSQL_HOST, _PORT, _USER, _PASSWORD and _DATABASE.\n";

int Fail(int status, const QString& message) {
    std::fprintf(stderr, "quor-to-mariadb: %s\n", message.toUtf8().constData());
    return status;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 2 && (args[1] == QLatin1String("--help") || args[1] == QLatin1String("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.size() != 2) return Fail(2, QString::fromLatin1(kUsage));
    const QString folder = QDir(args[1]).absolutePath() + QLatin1Char('/');
    const QString file = folder + QStringLiteral("dat_quor40.kvx");
    if (!QFileInfo::exists(file)) return Fail(1, QStringLiteral("no database file dat_quor40.kvx in %1").arg(folder));
    try {
        TKVXRuntime engine;
        TKVXComponentsRuntime components;
        TKVXDatabase db;
        db.SetDatabaseName("quor_to_mariadb");
        db.SetDatabaseFileName(QFile::encodeName(file).toStdString());
        db.MultiUser = true;
        db.MaxConnections = 10;
        db.Open();
        server::TMySqlConnection connection;
        connection.Connect(server::ReadServerSettings());
        const auto copied = server::CopyShopTables(db, connection);
        for (const auto& [table, rows] : copied) std::printf("%s: %d rows\n", table.c_str(), rows);
        db.Close();
    } catch (const std::exception& e) {
        return Fail(1, ui::ToQString(e.what()));
    }
    return 0;
}
