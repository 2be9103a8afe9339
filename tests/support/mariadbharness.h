// A throw-away MariaDB server on loopback for tests that need the database.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace testsupport {

class MariaDbServer {
public:
    MariaDbServer() = default;
    ~MariaDbServer();
    MariaDbServer(const MariaDbServer&) = delete;
    MariaDbServer& operator=(const MariaDbServer&) = delete;

    // One server per test process, started on first use and stopped at exit.
    // Returns nullptr (and sets error) when the server cannot be started.
    static MariaDbServer* shared(QString* error = nullptr);

    // Initialises a temporary data directory (lower_case_table_names=1, utf8mb4) and
    // starts the server on 127.0.0.1 with a free port. Bounded: gives up after 60 s.
    bool start(QString* error);
    void stop();

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return port_; }
    QString socketPath() const;

    // Creates (or recreates) a database and an account for it reachable over TCP.
    bool createDatabase(const QString& db, const QString& user, const QString& password, QString* error);
    // Runs SQL statements as the administrator, in the given database (may be empty).
    bool exec(const QString& db, const QString& sql, QString* error, QString* output = nullptr);
    // Runs an SQL script file of the source tree (e.g. core/biblio/schema.sql) in db.
    bool loadScript(const QString& db, const QString& path, QString* error);

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> server_;
    int port_ = 0;
};

} // namespace testsupport
