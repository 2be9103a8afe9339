// The main program's one database connection: opened on demand, never asking for a
// login, closed when the main window closes. The main program makes the one
// Database at start-up; windows that read or write the maker's database are handed
// it when they are made.
#pragma once

#include "core/settings/dbsettings.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <functional>
#include <stdexcept>

class QSqlError;

namespace db {

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a user reads when the maker's database cannot be reached: the Korean reason
// and the settings to check first in copyprobe.ini beside the program (named with its
// full path), the driver's own text after it.
QString unreachableMessage(const QString& driverText);

// A failed statement as the user reads it, the driver's text after a Korean reason: a
// connection that could not be made or was lost as unreachableMessage() words it, any
// other failure as a request the database did not carry out.
QString failureText(const QSqlError& error);

// The program's database connection as a window's opener gives it. Throws
// DatabaseError with unreachableMessage() when the window has no opener, else whatever
// the opener throws (with the reason the connection could not be opened).
QSqlDatabase openConnection(const std::function<QSqlDatabase()>& opener);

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
