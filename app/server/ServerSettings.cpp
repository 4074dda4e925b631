// The server's connection settings. See ServerSettings.h.
#include "app/server/ServerSettings.h"

#include "platform/ui/UiText.h"

#include <QProcessEnvironment>

namespace server {

namespace {

// Reads the server's settings from the environment afresh at each call, so nothing is cached.
// ReadServerSettings checks them one after another and throws EServerError at the first that is
// missing or malformed, while ServerConfigured asks only for a host.
QString Env(const char* name) { return QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(name)).trimmed(); }

QString Unassigned(const char* what, const char* var) {
    return QStringLiteral("The server's %1 is not set: set %2 to use the report on the server.")
        .arg(QString::fromLatin1(what), QString::fromLatin1(var));
}

} // namespace

// The message is converted to code page 874 for the base class.
EServerError::EServerError(const QString& message) : fw::Exception(ui::ToCp874(message)) {}

QString TServerSettings::Describe() const {
    return QStringLiteral("%1@%2:%3/%4").arg(User, Host).arg(Port).arg(Database);
}

bool ServerConfigured() { return !Env(kHostVar).isEmpty(); }

TServerSettings ReadServerSettings() {
    TServerSettings s;
    s.Host = Env(kHostVar);
    if (s.Host.isEmpty()) throw EServerError(Unassigned("host", kHostVar));
    const QString port = Env(kPortVar);
    if (port.isEmpty()) throw EServerError(Unassigned("port", kPortVar));
    bool ok = false;
    const int number = port.toInt(&ok, 10);
    // "0", "65536" and "33x" are refused alike: toInt clears ok unless the whole text is a number.
    if (!ok || number < 1 || number > 65535)
        throw EServerError(QStringLiteral("The server's port \"%1\" is not a port number from 1 to 65535 (%2).")
                               .arg(port, QString::fromLatin1(kPortVar)));
    s.Port = number;
    s.User = Env(kUserVar);
    if (s.User.isEmpty()) throw EServerError(Unassigned("user", kUserVar));
    s.Database = Env(kDatabaseVar);
    if (s.Database.isEmpty()) throw EServerError(Unassigned("database", kDatabaseVar));
    // The password is taken as it stands: blanks may belong to it.
    s.Password = QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(kPasswordVar));
    return s;
}

} // namespace server
