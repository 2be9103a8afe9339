#include "mariadbharness.h"
#include "tests/core/biblio/bookdb.h"
#include "app/appconfig.h"
#include "core/db/database.h"

#include <QDir>
#include <QSqlQuery>
#include <QVariant>
#include <gtest/gtest.h>

TEST(Config, ShippedSettingsCarryTheDatabaseAccount)
{
    const shell::AppConfig c = shell::AppConfig::load(QStringLiteral(COPYPROBE_SOURCE_DIR "/config/copyprobe.ini"));
    EXPECT_EQ(c.database.driver, "QMYSQL");
    EXPECT_EQ(c.database.database, "vorsk");
    EXPECT_EQ(c.database.user, "vorsk");
    EXPECT_EQ(c.database.password.size(), 12);
    EXPECT_EQ(c.userLevel, "0");
}

TEST(DataModule, RoundTripThroughTheOneConnection)
{
    QString error;
    testsupport::MariaDbServer* server = testsupport::MariaDbServer::shared(&error);
    ASSERT_NE(server, nullptr) << error.toStdString();
    ASSERT_TRUE(server->createDatabase("vorsk", "vorsk", "s3cret-pw", &error)) << error.toStdString();

    shell::DatabaseParams p;
    p.server = server->host();
    p.port = server->port();
    p.database = "vorsk";
    p.user = "vorsk";
    p.password = "s3cret-pw";
    p.connectTimeoutSeconds = 5;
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
