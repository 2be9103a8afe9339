#include "core/db/database.h"

#include <QSqlError>

namespace db {

QString unreachableMessage(const QString& driverText)
{
    QString message = QStringLiteral(
                          "데이터베이스에 연결할 수 없습니다.\n"
                          "copyprobe.ini 파일 [Database] 항목의 Server, Port, Database, User, Password 값과 "
                          "네트워크 연결을 확인하세요.\n파일: %1")
                          .arg(platform::databaseSettingsFile());
    if (!driverText.trimmed().isEmpty())
        message += QStringLiteral("\n\n(%1)").arg(driverText.trimmed());
    return message;
}

QString failureText(const QSqlError& error)
{
    // The client library's codes for a server it cannot reach or has lost.
    static const QStringList kConnectionLost = {QStringLiteral("2002"), QStringLiteral("2003"), QStringLiteral("2005"),
                                                QStringLiteral("2006"), QStringLiteral("2013"), QStringLiteral("2055")};
    const QString driverText = error.text().trimmed();
    if (error.type() == QSqlError::ConnectionError || kConnectionLost.contains(error.nativeErrorCode()))
        return unreachableMessage(driverText);
    const QString reason = QStringLiteral("데이터베이스가 요청을 처리하지 못했습니다.");
    return driverText.isEmpty() ? reason : QStringLiteral("%1\n\n(%2)").arg(reason, driverText);
}

QSqlDatabase openConnection(const std::function<QSqlDatabase()>& opener)
{
    if (!opener)
        throw DatabaseError(unreachableMessage(QString()).toStdString());
    return opener();
}

Connection::Connection(const QString& name, const platform::DatabaseParams& p) : name_(name)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(p.driver, name_);
    platform::applyDatabaseParams(db, p);
}

Connection::~Connection()
{
    {
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(name_);
}

QSqlDatabase Connection::database() const { return QSqlDatabase::database(name_, false); }

bool Connection::isOpen() const { return database().isOpen(); }

void Connection::open()
{
    QSqlDatabase db = database();
    if (db.isOpen())
        return;
    if (!db.open())
        throw DatabaseError(unreachableMessage(db.lastError().text()).toStdString());
    if (db.driverName() == QLatin1String("QMYSQL")) {
        QSqlQuery q(db);
        q.exec(QStringLiteral("SET NAMES utf8mb4"));
    }
}

void Connection::close()
{
    QSqlDatabase db = database();
    if (db.isOpen())
        db.close();
}

QSqlQuery Connection::query()
{
    open();
    return QSqlQuery(database());
}

Database::Database(const platform::DatabaseParams& params)
    : connection_(QStringLiteral("FDConnection1"), params)
{
}

} // namespace db
