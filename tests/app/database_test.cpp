#include "mariadbharness.h"
#include "mysqlthreadwatch.h"
#include "silentserver.h"
#include "tests/core/biblio/bookdb.h"
#include "waituntil.h"
#include "app/appconfig.h"
#include "core/db/database.h"

#include <QDir>
#include <QFuture>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <gtest/gtest.h>

#include <optional>

TEST(Config, ShippedSettingsCarryTheDatabaseAccount)
{
    const shell::AppConfig c = shell::AppConfig::load(QStringLiteral(COPYPROBE_SOURCE_DIR "/config/copyprobe.ini"));
    EXPECT_EQ(c.database.driver, "QMYSQL");
    EXPECT_EQ(c.database.database, "vorsk");
    EXPECT_EQ(c.database.user, "vorsk");
    EXPECT_EQ(c.database.password.size(), 12);
    EXPECT_EQ(c.userLevel, "0");
}

namespace {

// The database vorsk on the test server, made afresh, and its account.
void freshVorsk(shell::DatabaseParams& p)
{
    QString error;
    testsupport::MariaDbServer* server = testsupport::MariaDbServer::shared(&error);
    ASSERT_NE(server, nullptr) << error.toStdString();
    ASSERT_TRUE(server->createDatabase("vorsk", "vorsk", "s3cret-pw", &error)) << error.toStdString();
    p.server = server->host();
    p.port = server->port();
    p.database = "vorsk";
    p.user = "vorsk";
    p.password = "s3cret-pw";
    p.connectTimeoutSeconds = 5;
}

} // namespace

TEST(DataModule, RoundTripThroughTheOneConnection)
{
    shell::DatabaseParams p;
    ASSERT_NO_FATAL_FAILURE(freshVorsk(p));
    {
        db::Database dm(p);
        EXPECT_FALSE(dm.connection().isOpen()) << "starts disconnected";
        QSqlQuery q = dm.connection().query();  // connects on demand
        EXPECT_TRUE(dm.connection().isOpen());
        ASSERT_TRUE(q.exec("CREATE TABLE BookMng (ISBN varchar(20), TITLE varchar(200))"));
        // Table names are case-insensitive on the server, as the maker's server is.
        ASSERT_TRUE(q.exec("INSERT INTO bookmng VALUES ('9788936433673', '채식주의자')"));
        ASSERT_TRUE(q.exec("SELECT TITLE FROM BOOKMNG WHERE ISBN = '9788936433673'"));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("채식주의자"));
        dm.connection().close();
        EXPECT_FALSE(dm.connection().isOpen());
    }
    p.password = "wrong";
    db::Database refused(p);
    EXPECT_THROW(refused.connection().open(), db::DatabaseError);
    EXPECT_FALSE(refused.connection().isOpen());
}

TEST(DataModule, UnreachableServerIsExplainedInKoreanFirst)
{
    const shell::DatabaseParams p = testsupport::unreachableDatabaseParams();
    ASSERT_NE(p.port, 0) << "no free loopback port";
    const quint16 port = p.port;
    db::Database dm(p);
    try {
        dm.connection().open();
        FAIL() << "connected";
    } catch (const db::DatabaseError& e) {
        const QString text = QString::fromUtf8(e.what());
        const QStringList lines = text.split(QLatin1Char('\n'));
        EXPECT_EQ(lines.value(0), QStringLiteral("데이터베이스에 연결할 수 없습니다.")) << e.what();
        EXPECT_TRUE(lines.value(1).contains(QStringLiteral("copyprobe.ini"))) << e.what();
        EXPECT_TRUE(lines.value(1).contains(QStringLiteral("[Database]"))) << e.what();
        // The driver's own words come last, for whoever looks further.
        EXPECT_TRUE(lines.last().startsWith(QLatin1Char('('))) << e.what();
        EXPECT_TRUE(lines.last().contains(QStringLiteral("127.0.0.1")) || lines.last().contains(QString::number(port)))
            << e.what();
    }
}

// The client is there under two driver names; copyprobe.ini may name either. Under both a
// server that takes the connection and never answers ends the connect by the time-out the
// settings give, instead of holding it for as long as the server keeps the line open.
TEST(DataModule, EitherNameOfTheDriverGivesUpOnASilentServer)
{
    for (const char* driver : {"QMYSQL", "QMARIADB"}) {
        SCOPED_TRACE(driver);
        if (!QSqlDatabase::isDriverAvailable(QString::fromLatin1(driver))) {
            ADD_FAILURE() << "the Qt MySQL plugin does not offer " << driver;
            continue;
        }
        std::optional<testsupport::SilentServer> silent(std::in_place);
        shell::DatabaseParams p = testsupport::silentDatabaseParams(silent->port(), 1);
        p.driver = QString::fromLatin1(driver);
        db::Database dm(p);
        QFuture<QString> connect = dm.connection().checkInBackground();
        const bool gaveUp = testsupport::waitUntil([&] { return connect.isFinished(); }, 30000);
        EXPECT_TRUE(gaveUp) << "the connect waited on the silent server past every time-out";
        silent.reset(); // lets a connect that waits go
        connect.waitForFinished();
        EXPECT_EQ(connect.result().section(u'\n', 0, 0), QStringLiteral("데이터베이스에 연결할 수 없습니다."))
            << connect.result().toStdString();
    }
}

TEST(DataModule, ABackgroundCheckLeavesTheCallerFreeAndEachConnectionInItsOwnThread)
{
    const QString unreachable = QStringLiteral("데이터베이스에 연결할 수 없습니다.");
    {
        // A server that never answers: the check waits on the worker while this thread
        // goes on; asked again, the same check; a close leaves it be. The server goes:
        // both callers learn why the connect failed.
        std::optional<testsupport::SilentServer> silent(std::in_place);
        db::Database dm(testsupport::silentDatabaseParams(silent->port()));
        QFuture<QString> connect = dm.connection().checkInBackground();
        ASSERT_TRUE(testsupport::waitUntil([&] { return silent->openCount() == 1; }));
        EXPECT_FALSE(connect.isFinished());
        EXPECT_TRUE(dm.connection().isChecking());
        EXPECT_FALSE(dm.connection().isOpen());
        QFuture<QString> again = dm.connection().checkInBackground();
        dm.connection().close();
        EXPECT_TRUE(dm.connection().isChecking());
        silent.reset();
        connect.waitForFinished();
        again.waitForFinished();
        EXPECT_EQ(connect.result().section(u'\n', 0, 0), unreachable) << connect.result().toStdString();
        EXPECT_EQ(again.result(), connect.result());
        EXPECT_FALSE(dm.connection().isChecking());
        EXPECT_FALSE(dm.connection().isOpen());
    }
    {
        // A plain open while the check is under way waits for it and takes its
        // outcome: one connection to the server, one failure. A check that had failed
        // before an open is not that open's answer: the server is asked again.
        testsupport::SilentServer silent;
        db::Database dm(testsupport::silentDatabaseParams(silent.port(), 2));
        QFuture<QString> connect = dm.connection().checkInBackground();
        try {
            dm.connection().open();
            FAIL() << "connected";
        } catch (const db::DatabaseError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), connect.result());
        }
        EXPECT_EQ(connect.result().section(u'\n', 0, 0), unreachable) << connect.result().toStdString();
        EXPECT_TRUE(silent.waitForDropped(1, std::chrono::seconds(10)));
        EXPECT_EQ(silent.openCount(), 0u) << "no second connect";

        connect = dm.connection().checkInBackground();
        connect.waitForFinished();
        EXPECT_EQ(connect.result().section(u'\n', 0, 0), unreachable) << connect.result().toStdString();
        EXPECT_THROW(dm.connection().open(), db::DatabaseError);
        EXPECT_TRUE(silent.waitForDropped(3, std::chrono::seconds(10))) << "the open connected again";
    }
    {
        // A server that answers: the worker asks it on a connection of its own, made and
        // closed there; the connection the caller uses is made on its first use, and
        // used and closed, in the caller's thread. Asked again once open, it is ready
        // at once.
        shell::DatabaseParams p;
        ASSERT_NO_FATAL_FAILURE(freshVorsk(p));
        const testsupport::MysqlThreadWatch watch;
        {
            db::Database dm(p);
            QFuture<QString> connect = dm.connection().checkInBackground();
            connect.waitForFinished();
            EXPECT_EQ(connect.result(), QString());
            EXPECT_FALSE(dm.connection().isChecking());
            EXPECT_FALSE(dm.connection().isOpen()) << "the caller's connection is not made on the worker";
            QSqlQuery q = dm.connection().query();
            EXPECT_TRUE(dm.connection().isOpen());
            ASSERT_TRUE(q.exec("CREATE TABLE BookMng (TITLE varchar(200))")) << q.lastError().text().toStdString();
            ASSERT_TRUE(q.prepare("INSERT INTO BookMng VALUES (?)"));
            q.addBindValue(QStringLiteral("채식주의자"));
            ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
            ASSERT_TRUE(q.exec("SELECT TITLE FROM BookMng"));
            ASSERT_TRUE(q.next());
            EXPECT_EQ(q.value(0).toString(), QStringLiteral("채식주의자"));
            const QFuture<QString> ready = dm.connection().checkInBackground();
            EXPECT_TRUE(ready.isFinished());
            EXPECT_EQ(ready.result(), QString());
            dm.connection().close();
            EXPECT_FALSE(dm.connection().isOpen());
        }
        EXPECT_EQ(watch.connections(), 2u) << "the worker's and the caller's";
        EXPECT_TRUE(watch.eachConnectionStayedInItsThread());
    }
}
