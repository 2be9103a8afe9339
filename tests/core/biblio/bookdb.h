// A book database in the test MariaDB server: the schema script loaded and one
// connection open, and accounts on a server that cannot be reached and on one that
// never answers. Shared by the core and window suites of the bibliographic layer and
// the database module's test.
#pragma once

#include "core/settings/dbsettings.h"
#include "mariadbharness.h"

#include <QHostAddress>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>

namespace testsupport {

inline platform::DatabaseParams bookDatabaseParams(const MariaDbServer& server, const QString& database)
{
    platform::DatabaseParams p;
    p.server = server.host();
    p.port = server.port();
    p.database = database;
    p.user = QStringLiteral("biblio");
    p.password = QStringLiteral("biblio-pw");
    p.connectTimeoutSeconds = 5;
    return p;
}

// An account on a loopback port nobody listens on: the server cannot be reached.
inline platform::DatabaseParams unreachableDatabaseParams()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    platform::DatabaseParams p;
    p.server = QStringLiteral("127.0.0.1");
    p.port = probe.serverPort();
    probe.close();
    p.database = QStringLiteral("vorsk");
    p.user = QStringLiteral("vorsk");
    p.password = QStringLiteral("unused");
    p.connectTimeoutSeconds = 5;
    return p;
}

// An account on a loopback server that takes the connection and never answers: a
// connect to it lasts until the server goes or the time-out (long: only the end of the
// server is to end it) has passed.
inline platform::DatabaseParams silentDatabaseParams(int port, int connectTimeoutSeconds = 120)
{
    platform::DatabaseParams p;
    p.server = QStringLiteral("127.0.0.1");
    p.port = port;
    p.database = QStringLiteral("vorsk");
    p.user = QStringLiteral("vorsk");
    p.password = QStringLiteral("unused");
    p.connectTimeoutSeconds = connectTimeoutSeconds;
    return p;
}

// Creates (or recreates) the database with the book tables and opens connectionName on
// it. Returns an invalid database and sets error when that fails.
inline QSqlDatabase openBookDatabase(const QString& database, const QString& connectionName, QString* error)
{
    MariaDbServer* server = MariaDbServer::shared(error);
    if (!server)
        return {};
    if (!server->createDatabase(database, QStringLiteral("biblio"), QStringLiteral("biblio-pw"), error)
        || !server->loadScript(database, QStringLiteral(COPYPROBE_SOURCE_DIR "/core/biblio/schema.sql"), error))
        return {};
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), connectionName);
    platform::applyDatabaseParams(db, bookDatabaseParams(*server, database));
    if (!db.open()) {
        *error = db.lastError().text();
        return {};
    }
    QSqlQuery(db).exec(QStringLiteral("SET NAMES utf8mb4"));
    return db;
}

} // namespace testsupport
