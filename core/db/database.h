// The main program's one database connection: opened on demand, never asking for a
// login, closed when the main window closes. The main program makes the one
// Database at start-up; windows that read or write the maker's database are handed
// it when they are made.
#pragma once

#include "core/settings/dbsettings.h"

#include <QFuture>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <functional>
#include <memory>
#include <stdexcept>

class QSqlError;
class QThread;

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

// A MySQL connection that opens on demand. Used from the thread that made it; only
// openInBackground() hands the connect itself to a worker thread.
class Connection {
public:
    Connection(const QString& name, const platform::DatabaseParams& params);
    // Waits for a connect under way on the worker (at most the connect time-out).
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // False while a connect is under way on the worker.
    bool isOpen() const;
    // Opens the connection; throws DatabaseError with unreachableMessage() when that
    // fails. A connect under way on the worker is waited for and its outcome is this
    // open's.
    void open();
    // Closes an open connection. A connect under way on the worker is left to finish:
    // whoever started it is waiting for the connection.
    void close();

    // Opens the connection on a worker thread, so that the calling thread goes on while
    // the server is asked: a server that takes the connection and never answers holds a
    // connect for the whole connect time-out. The future's result is empty once the
    // connection is open, else the user's message (unreachableMessage()). Already open:
    // a finished future. A call while a connect is under way gets that connect's future.
    QFuture<QString> openInBackground();
    // A connect is under way on the worker thread.
    bool isOpening() const;

    // A query on this connection, connecting first when needed.
    QSqlQuery query();
    // The connection's handle; open() first, it is not to be used while a connect is
    // under way.
    QSqlDatabase database() const;

private:
    // Takes back a connect the worker has finished; true while one is still under way.
    bool settleOpening();

    QString name_;
    QFuture<QString> opening_;
    std::unique_ptr<QThread> opener_;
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
