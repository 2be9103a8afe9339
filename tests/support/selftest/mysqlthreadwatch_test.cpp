// The MariaDB client watch against the test server: a connection kept in its thread
// passes, one used from another thread is caught and told.
#include "mariadbharness.h"
#include "mysqlthreadwatch.h"
#include "tests/core/biblio/bookdb.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <gtest/gtest.h>

#include <pthread.h>

#include <thread>

namespace {

const QString kName = QStringLiteral("watched");

// The account of a fresh database on the test server.
platform::DatabaseParams watchedDatabase()
{
    QString error;
    testsupport::MariaDbServer* server = testsupport::MariaDbServer::shared(&error);
    EXPECT_NE(server, nullptr) << error.toStdString();
    if (!server)
        return {};
    EXPECT_TRUE(server->createDatabase(QStringLiteral("watched"), QStringLiteral("biblio"),
                                       QStringLiteral("biblio-pw"), &error))
        << error.toStdString();
    return testsupport::bookDatabaseParams(*server, QStringLiteral("watched"));
}

// Runs a plain statement and a prepared one on db.
void useConnection(const QSqlDatabase& db)
{
    QSqlQuery q(db);
    EXPECT_TRUE(q.exec(QStringLiteral("SELECT 1")));
    EXPECT_TRUE(q.prepare(QStringLiteral("SELECT ?")));
    q.addBindValue(2);
    EXPECT_TRUE(q.exec());
}

} // namespace

TEST(MysqlThreadWatch, PassesAConnectionKeptInItsThreadAndCatchesOneUsedFromAnother)
{
    ASSERT_TRUE(testsupport::MysqlThreadWatch::loaded()) << "run through ctest, which preloads the watch";
    const platform::DatabaseParams params = watchedDatabase();
    ASSERT_FALSE(params.server.isEmpty());
    {
        // Made, used, closed and removed in one worker thread.
        const testsupport::MysqlThreadWatch watch;
        std::thread worker([&] {
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), kName);
                platform::applyDatabaseParams(db, params);
                ASSERT_TRUE(db.open());
                useConnection(db);
                db.close();
            }
            QSqlDatabase::removeDatabase(kName);
        });
        worker.join();
        EXPECT_EQ(watch.connections(), 1u);
        EXPECT_TRUE(watch.eachConnectionStayedInItsThread());
    }
    {
        // Connected in a worker thread, then used and closed in this one.
        const testsupport::MysqlThreadWatch watch;
        QSqlDatabase db;
        std::thread worker([&] {
            pthread_setname_np(pthread_self(), "watch connect");
            db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), kName);
            platform::applyDatabaseParams(db, params);
            ASSERT_TRUE(db.open());
        });
        worker.join();
        useConnection(db);
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(kName);
        const ::testing::AssertionResult verdict = watch.eachConnectionStayedInItsThread();
        EXPECT_FALSE(verdict);
        const std::string told = verdict.message();
        for (const char* call : {"mysql_real_query", "mysql_stmt_prepare", "mysql_close"})
            EXPECT_NE(told.find(call), std::string::npos) << call << " not told: " << told;
        EXPECT_NE(told.find("made in thread 'watch connect'"), std::string::npos) << told;
    }
    {
        // Nothing connected since: nothing was checked, which does not pass either.
        const testsupport::MysqlThreadWatch watch;
        EXPECT_FALSE(watch.eachConnectionStayedInItsThread());
    }
}
