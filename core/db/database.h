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
// full path), or, where that file could not be read, that and why; the driver's own
// text after it.
QString unreachableMessage(const QString& driverText);

// A failed statement as the user reads it, the driver's text after a Korean reason: a
// connection that could not be made or was lost as unreachableMessage() words it, any
// other failure as a request the database did not carry out.
QString failureText(const QSqlError& error);

// The program's database connection as a window's opener gives it. Throws
// DatabaseError with unreachableMessage() when the window has no opener, else whatever
// the opener throws (with the reason the connection could not be opened).
QSqlDatabase openConnection(const std::function<QSqlDatabase()>& opener);

// A MySQL connection that opens on demand, in the thread that made the Connection and
// only there: Qt lets a connection be used only in the thread that made it.
// checkInBackground() asks the server on a worker thread, on a connection of the
// worker's own, so that the calling thread goes on while a silent server is waited for.
class Connection {
public:
    Connection(const QString& name, const platform::DatabaseParams& params);
    // Waits for a check under way on the worker (at most the connect time-out).
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool isOpen() const;
    // Opens the connection; throws DatabaseError with unreachableMessage() when that
    // fails. A check under way on the worker is waited for first: when it fails, its
    // failure is this open's and the server is not asked again. A check that had failed
    // before the call is no answer for it: the server is asked again.
    void open();
    // Closes an open connection. A check under way goes on: whoever started it is
    // waiting for its outcome.
    void close();

    // Asks the server for a connection on a worker thread, with a connection the worker
    // makes, opens, closes and removes itself: a server that takes the connection and
    // never answers holds the check for the whole connect time-out while the calling
    // thread goes on. The future's result is empty once the server has taken the
    // connection (open() then connects in this thread), else the user's message
    // (unreachableMessage()). Open already: a finished future. A call while a check is
    // under way gets that check's future.
    QFuture<QString> checkInBackground();
    // A check is under way on the worker thread.
    bool isChecking() const;

    // A query on this connection, connecting first when needed.
    QSqlQuery query();
    // The connection's handle; open() first.
    QSqlDatabase database() const;

private:
    // Takes back a check the worker has finished; true while one is still under way.
    bool settleCheck();

    QString name_;
    platform::DatabaseParams params_;
    int checks_ = 0;
    QFuture<QString> checking_;
    std::unique_ptr<QThread> checker_;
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
