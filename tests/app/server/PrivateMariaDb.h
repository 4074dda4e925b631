#pragma once
// A MariaDB server of the test binary's own: a fresh data directory of about 20 MB (in /dev/shm
// when it can be written and has room, where the server's first start takes a few seconds, else in
// $TMPDIR), a socket and a
// TCP port on 127.0.0.1 of its own, one database and one user with a password for the program.
// Started once for the binary, stopped (and its folder removed) at the end; a test may stop it
// and start it again on the same data.
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

namespace servertest {

class PrivateMariaDb {
public:
    static constexpr const char* kUser = "quor_report";
    static constexpr const char* kPassword = "Rep0rt pass";
    static constexpr const char* kDatabase = "quor_shop";

    PrivateMariaDb() {
        struct statvfs fs {};
        const bool shm = access("/dev/shm", W_OK) == 0 && statvfs("/dev/shm", &fs) == 0 &&
                         static_cast<double>(fs.f_bavail) * fs.f_frsize > 256.0 * 1024 * 1024;
        dir_ = std::make_unique<QTemporaryDir>(shm ? QStringLiteral("/dev/shm/quor-mdb-XXXXXX")
                                                   : QDir::tempPath() + QStringLiteral("/quor-mdb-XXXXXX"));
        if (!dir_->isValid()) throw std::runtime_error("no folder for the server");
        osUser_ = QString::fromLocal8Bit(getpwuid(geteuid())->pw_name);
        port_ = FreePort();
        Run(Program("mariadb-install-db"),
            QStringList{QStringLiteral("--no-defaults"), QStringLiteral("--user=") + osUser_,
                        QStringLiteral("--datadir=") + Data(), QStringLiteral("--auth-root-authentication-method=socket"),
                        QStringLiteral("--skip-test-db"), QStringLiteral("--skip-name-resolve")} +
                SmallFiles());
        Start();
        Sql(QStringLiteral("CREATE USER '%1'@'127.0.0.1' IDENTIFIED BY '%2'; CREATE DATABASE %3 CHARACTER SET utf8mb4; "
                           "GRANT ALL ON %3.* TO '%1'@'127.0.0.1';")
                .arg(QString::fromLatin1(kUser), QString::fromLatin1(kPassword), QString::fromLatin1(kDatabase)));
    }
    ~PrivateMariaDb() { Stop(); }

    int Port() const { return port_; }

    void Start() {
        server_ = std::make_unique<QProcess>();
        server_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server_->start(Program("mariadbd"),
                       QStringList{QStringLiteral("--no-defaults"), QStringLiteral("--user=") + osUser_,
                                   QStringLiteral("--datadir=") + Data(), QStringLiteral("--socket=") + Socket(),
                                   QStringLiteral("--port=%1").arg(port_), QStringLiteral("--bind-address=127.0.0.1"),
                                   QStringLiteral("--skip-name-resolve"),
                                   QStringLiteral("--pid-file=") + dir_->filePath(QStringLiteral("server.pid")),
                                   QStringLiteral("--log-error=") + dir_->filePath(QStringLiteral("server.log"))} +
                           SmallFiles());
        if (!server_->waitForStarted(10000)) throw std::runtime_error("mariadbd did not start");
        for (int i = 0; i < 300; ++i) {
            if (QFile::exists(Socket()) && Ping()) return;
            if (server_->state() == QProcess::NotRunning) break;
            QThread::msleep(50);
        }
        throw std::runtime_error("mariadbd did not come up; see " + dir_->filePath(QStringLiteral("server.log")).toStdString());
    }

    // Stops the server and waits until it is gone.
    void Stop() {
        if (!server_) return;
        if (server_->state() != QProcess::NotRunning) {
            server_->terminate();
            if (!server_->waitForFinished(20000)) {
                server_->kill();
                server_->waitForFinished(5000);
            }
        }
        server_.reset();
    }

    // Statements run as the server's administrator over its socket.
    void Sql(const QString& statements) {
        Run(Program("mariadb"), {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + Socket(),
                                        QStringLiteral("-u"), osUser_, QStringLiteral("-e"), statements});
    }

private:
    QString Data() const { return dir_->filePath(QStringLiteral("data")); }
    QString Socket() const { return dir_->filePath(QStringLiteral("server.sock")); }
    // A program of the server package: on the path, or in the system folders a user's path may
    // leave out.
    static QString Program(const char* name) {
        const QString n = QString::fromLatin1(name);
        QString found = QStandardPaths::findExecutable(n);
        if (found.isEmpty())
            found = QStandardPaths::findExecutable(n, {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/local/sbin"),
                                                       QStringLiteral("/usr/bin")});
        return found.isEmpty() ? n : found;
    }
    // The server's own temporary files in its private folder too: in the shared temporary folder,
    // a sweep by anything else running there can take one from under it (the install then fails).
    QStringList SmallFiles() const {
        return {QStringLiteral("--innodb-buffer-pool-size=16M"), QStringLiteral("--innodb-log-file-size=4M"),
                QStringLiteral("--innodb-data-file-path=ibdata1:4M:autoextend"),
                QStringLiteral("--innodb-autoextend-increment=1"), QStringLiteral("--tmpdir=") + dir_->path()};
    }

    bool Ping() {
        QProcess p;
        p.start(Program("mariadb"), {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + Socket(),
                                            QStringLiteral("-u"), osUser_, QStringLiteral("-e"), QStringLiteral("SELECT 1")});
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    static void Run(const QString& program, const QStringList& args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(program, args);
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            throw std::runtime_error((program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(p.readAll()))
                                         .toStdString());
    }

    // A TCP port no one listens on at this moment.
    static int FreePort() {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t len = sizeof a;
        if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("no free port");
        const int port = ntohs(a.sin_port);
        close(s);
        return port;
    }

    std::unique_ptr<QTemporaryDir> dir_;
    QString osUser_;
    int port_ = 0;
    std::unique_ptr<QProcess> server_;
};

} // namespace servertest
