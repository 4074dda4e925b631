#pragma once
// Where the shop's MySQL-compatible server is: host, port, user, password and database, taken
// from the environment (QUORVANT_MYSQL_HOST, QUORVANT_MYSQL_PORT, QUORVANT_MYSQL_USER,
// QUORVANT_MYSQL_PASSWORD, QUORVANT_MYSQL_DATABASE). The server path is the one a shop takes
// when a shared file is outgrown; without a host it does not exist for the program.
//
// Invariants:
// - A missing or malformed setting gives EServerError with a message that names the setting,
//   never a failed number conversion.
// - The password is never part of a message, a log line or a text the settings give out.
#include "platform/fw/Exception.h"

#include <QString>

namespace server {

// A failure of the server path: settings, connection, statement. Its text is for the user.
class EServerError : public fw::Exception {
public:
    explicit EServerError(const QString& message);
};

struct TServerSettings {
    QString Host;
    int Port = 0;
    QString User;
    QString Password;  // never shown, logged or put into a message
    QString Database;

    // "user@host:port/database", for messages.
    QString Describe() const;
};

// The environment variables' names.
inline constexpr const char* kHostVar = "QUORVANT_MYSQL_HOST";
inline constexpr const char* kPortVar = "QUORVANT_MYSQL_PORT";
inline constexpr const char* kUserVar = "QUORVANT_MYSQL_USER";
inline constexpr const char* kPasswordVar = "QUORVANT_MYSQL_PASSWORD";
inline constexpr const char* kDatabaseVar = "QUORVANT_MYSQL_DATABASE";

// Whether a server is set at all (a host is given).
bool ServerConfigured();

// The settings, checked: EServerError when the host, the user or the database is unassigned, or
// the port is not a whole number from 1 to 65535. An unset password is an empty one.
TServerSettings ReadServerSettings();

} // namespace server
