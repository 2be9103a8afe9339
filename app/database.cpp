/*
 * Wraps one named Qt SQL connection that opens on demand, plus the module that owns it.
 */
#include "app/database.h"

#include <QSqlError>

Database* DataModule2 = nullptr;

TFDConnection::TFDConnection(const QString& name, const shell::DatabaseParams& p) : name_(name)
{
    // The connection is registered under name_ and is not yet opened.
    QSqlDatabase db = QSqlDatabase::addDatabase(p.driver, name_);
    platform::applyDatabaseParams(db, p);
}

TFDConnection::~TFDConnection()
{
    {
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(name_);
}

// open=false: looking it up never opens the connection.
QSqlDatabase TFDConnection::database() const { return QSqlDatabase::database(name_, false); }

bool TFDConnection::Connected() const { return database().isOpen(); }

void TFDConnection::setConnected(bool on)
{
    QSqlDatabase db = database();
    if (!on) {
        if (db.isOpen())
            db.close();
        return;
    }
    if (db.isOpen())
        return;
    if (!db.open())
        throw DatabaseError(db.lastError().text().toStdString());
    // On MySQL each fresh open sets the session character set to utf8mb4.
    if (db.driverName() == QLatin1String("QMYSQL")) {
        QSqlQuery q(db);
        q.exec(QStringLiteral("SET NAMES utf8mb4"));
    }
}

QSqlQuery TFDConnection::query()
{
    setConnected(true);
    return QSqlQuery(database());
}

// Owned here and deleted in the destructor.
Database::Database(const shell::DatabaseParams& params)
    : FDConnection1(new TFDConnection(QStringLiteral("FDConnection1"), params))
{
}

Database::~Database() { delete FDConnection1; }
