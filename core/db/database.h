// The main program's one database connection: opened on demand, never asking for a
// login, closed when the main window closes. The main program makes the one
// Database at start-up; windows that read or write the maker's database are handed
// it when they are made.
#pragma once

#include "core/settings/dbsettings.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <stdexcept>

namespace db {

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a user reads when the maker's database cannot be reached: the Korean reason
// and the settings to check first, the driver's own text after it.
QString unreachableMessage(const QString& driverText);

// A MySQL connection that opens on demand.
class Connection {
public:
    Connection(const QString& name, const platform::DatabaseParams& params);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool isOpen() const;
    // Opens the connection; throws DatabaseError with unreachableMessage() when that fails.
    void open();
    void close();

    // A query on this connection, connecting first when needed.
    QSqlQuery query();
    QSqlDatabase database() const;

private:
    QString name_;
};

// The program's database module.
class Database {
public:
    explicit Database(const platform::DatabaseParams& params);
    Connection& connection() { return connection_; }

private:
    Connection connection_;
};

} // namespace db
