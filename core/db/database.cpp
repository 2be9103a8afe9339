#include "core/db/database.h"

#include "core/system/logging.h"

#include <QPromise>
#include <QSqlError>
#include <QThread>

namespace db {

namespace {

// Opens a connection's handle and sets its character set; throws DatabaseError with
// unreachableMessage() when the server cannot be reached. The worker of
// openInBackground() runs it on a handle of its own, so it never looks the connection
// up by name (a name belongs to the thread that made it).
void openHandle(QSqlDatabase& db)
{
    if (!db.open())
        throw DatabaseError(unreachableMessage(db.lastError().text()).toStdString());
    if (db.driverName() == QLatin1String("QMYSQL")) {
        QSqlQuery q(db);
        q.exec(QStringLiteral("SET NAMES utf8mb4"));
    }
}

} // namespace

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
    if (opener_) {
        opener_->wait();
        opener_.reset();
    }
    {
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(name_);
}

QSqlDatabase Connection::database() const { return QSqlDatabase::database(name_, false); }

bool Connection::isOpen() const
{
    if (opener_) {
        if (!opening_.isFinished())
            return false;
        // The connect has finished and its worker is ending: once it has, the handle is
        // this thread's again.
        opener_->wait();
    }
    return database().isOpen();
}

bool Connection::isOpening() const { return opener_ && !opening_.isFinished(); }

bool Connection::settleOpening()
{
    if (!opener_)
        return false;
    if (!opening_.isFinished())
        return true;
    // The connect has finished and its worker is ending: once it has, the handle is
    // this thread's again.
    opener_->wait();
    opener_.reset();
    return false;
}

void Connection::open()
{
    if (opener_) {
        const QFuture<QString> running = opening_;
        opener_->wait();
        settleOpening();
        const QString failure = running.result();
        if (!failure.isEmpty())
            throw DatabaseError(failure.toStdString());
    }
    QSqlDatabase db = database();
    if (!db.isOpen())
        openHandle(db);
}

void Connection::close()
{
    if (settleOpening()) {
        qCDebug(lcCore, "database %s: close left to the connect under way", qPrintable(name_));
        return;
    }
    QSqlDatabase db = database();
    if (db.isOpen())
        db.close();
}

QFuture<QString> Connection::openInBackground()
{
    if (settleOpening())
        return opening_;
    QSqlDatabase db = database();
    if (db.isOpen())
        return QtFuture::makeReadyFuture(QString());
    auto promise = std::make_shared<QPromise<QString>>();
    opening_ = promise->future();
    promise->start();
    opener_.reset(QThread::create([db, promise]() mutable {
        QString failure;
        try {
            openHandle(db);
        } catch (const DatabaseError& e) {
            failure = QString::fromUtf8(e.what());
        }
        promise->addResult(failure);
        promise->finish();
    }));
    opener_->setObjectName(QStringLiteral("database connect"));
    opener_->start();
    return opening_;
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
