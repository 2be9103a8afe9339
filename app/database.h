// The main program's one database connection.
#pragma once

#include "app/appconfig.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <stdexcept>

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A MySQL connection that opens on demand and never asks for a login.
class TFDConnection {
public:
    TFDConnection(const QString& name, const shell::DatabaseParams& params);
    ~TFDConnection();
    TFDConnection(const TFDConnection&) = delete;
    TFDConnection& operator=(const TFDConnection&) = delete;

    bool Connected() const;
    // Turning it on opens the connection and throws DatabaseError with the server's
    // message when that fails; turning it off closes it.
    void setConnected(bool on);
    void Close() { setConnected(false); }

    // A query on this connection, connecting first when needed.
    QSqlQuery query();
    QSqlDatabase database() const;

private:
    QString name_;
};

class Database {
public:
    explicit Database(const shell::DatabaseParams& params);
    TFDConnection* FDConnection1;
    ~Database();
};

extern Database* DataModule2;
