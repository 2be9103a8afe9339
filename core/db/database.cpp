#include "core/db/database.h"

#include "core/system/logging.h"

#include <QPromise>
#include <QSqlError>
#include <QThread>

namespace db {

namespace {

// Opens a connection's handle and sets its character set; throws DatabaseError with
// unreachableMessage() when the server cannot be reached.
void openHandle(QSqlDatabase& db)
{
    if (!db.open())
        throw DatabaseError(unreachableMessage(db.lastError().text()).toStdString());
    if (platform::isMysqlDriver(db.driverName())) {
        QSqlQuery q(db);
        q.exec(QStringLiteral("SET NAMES utf8mb4"));
    }
}

// Asks the server for a connection on one of the calling thread's own, made, opened,
// closed and removed here under a name of its own: a connection is used only in the
// thread that made it. Empty when the server took the connection, else the user's
// message.
QString checkServer(const QString& name, const platform::DatabaseParams& params)
{
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(params.driver, name);
        platform::applyDatabaseParams(db, params);
        if (db.open())
            db.close();
        else
            failure = unreachableMessage(db.lastError().text());
    }
    QSqlDatabase::removeDatabase(name);
    return failure;
}

} // namespace

QString unreachableMessage(const QString& driverText)
{
    // A settings file that could not be read is named as the cause: its values were never
    // what the connection used.
    const QString notRead = platform::databaseSettingsNotRead();
    QString message = QStringLiteral("데이터베이스에 연결할 수 없습니다.\n")
                      + (notRead.isEmpty()
                             ? QStringLiteral("copyprobe.ini 파일 [Database] 항목의 Server, Port, Database, User, "
                                              "Password 값과 네트워크 연결을 확인하세요.\n파일: %1")
                                   .arg(platform::databaseSettingsFile())
                             : notRead);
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

Connection::Connection(const QString& name, const platform::DatabaseParams& p) : name_(name), params_(p)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(p.driver, name_);
    platform::applyDatabaseParams(db, p);
}

Connection::~Connection()
{
    if (checker_) {
        checker_->wait();
        checker_.reset();
    }
    {
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(name_);
}

QSqlDatabase Connection::database() const { return QSqlDatabase::database(name_, false); }

bool Connection::isOpen() const { return database().isOpen(); }

bool Connection::isChecking() const { return checker_ && !checking_.isFinished(); }

bool Connection::settleCheck()
{
    if (!checker_)
        return false;
    if (!checking_.isFinished())
        return true;
    // The check has finished and its worker is ending.
    checker_->wait();
    checker_.reset();
    return false;
}

void Connection::open()
{
    if (checker_) {
        const bool underWay = !checking_.isFinished();
        const QFuture<QString> check = checking_;
        checker_->wait();
        checker_.reset();
        const QString failure = check.result();
        if (underWay && !failure.isEmpty())
            throw DatabaseError(failure.toStdString());
        // A check that had failed before this open is no answer for it: the server may
        // be back.
        if (!failure.isEmpty())
            qCDebug(lcCore, "database %s: a check failed earlier; connecting again", qPrintable(name_));
    }
    QSqlDatabase db = database();
    if (!db.isOpen())
        openHandle(db);
}

void Connection::close()
{
    settleCheck();
    QSqlDatabase db = database();
    if (db.isOpen())
        db.close();
}

QFuture<QString> Connection::checkInBackground()
{
    if (settleCheck())
        return checking_;
    if (database().isOpen())
        return QtFuture::makeReadyFuture(QString());
    auto promise = std::make_shared<QPromise<QString>>();
    checking_ = promise->future();
    promise->start();
    const QString checkName = QStringLiteral("%1 check %2").arg(name_).arg(++checks_);
    checker_.reset(QThread::create([checkName, params = params_, promise] {
        promise->addResult(checkServer(checkName, params));
        promise->finish();
    }));
    checker_->setObjectName(QStringLiteral("database check"));
    checker_->start();
    return checking_;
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
