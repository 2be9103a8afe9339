#include "mariadbharness.h"
#include "testutil.h"
#include "updater/updatejob.h"
#include "updater/versioninfo.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace updater;

TEST(VersionText, DotsAreRemoved)
{
    EXPECT_EQ(versionWithoutDots(QStringLiteral("1.4.7.8")), QStringLiteral("1478"));
    EXPECT_EQ(versionWithoutDots(QStringLiteral("1.4.7.10")), QStringLiteral("14710"));
    EXPECT_EQ(versionWithoutDots(QString()), QString());
    EXPECT_EQ(versionWithoutDots(QStringLiteral("2 beta")), QStringLiteral("2 beta"));
    // At most 20 characters after each dot are kept.
    EXPECT_EQ(versionWithoutDots(QStringLiteral("1.") + QString(25, u'9')), QStringLiteral("1") + QString(20, u'9'));
}

TEST(VersionText, UpdateDueByTextOrder)
{
    struct Case {
        const char* server;
        const char* local;
        bool due;
    } cases[] = {
        {"1479", "1478", true},   {"1478", "1478", false}, {"1477", "1478", false},
        {"14710", "1479", false}, {"1480", "14710", true}, {"2", "10000", true},
        {"1", "", true},          {"", "1478", false},     {"", "", false},
        {"1.4.7.8", "1478", false}, {" 1479", "1478", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(updateDue(QString::fromUtf8(c.server), QString::fromUtf8(c.local)), c.due)
            << c.server << " vs " << c.local;
}

TEST(VersionReader, ReadsOurExecutablesOnly)
{
    VersionTexts v;
    v.comments = QStringLiteral("stale");
    EXPECT_TRUE(readProgramVersion(updatertest::fakeMainProgram(), v));
    EXPECT_EQ(v.fileVersion, QStringLiteral(COPYPROBE_VERSION_TEXT));
    EXPECT_TRUE(v.comments.isEmpty());

    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    updatertest::writeFile(text, "just text\n");
    for (const QString& path : {text, dir.filePath(QStringLiteral("missing"))}) {
        v.fileVersion = QStringLiteral("stale");
        EXPECT_FALSE(readProgramVersion(path, v)) << path.toStdString();
        EXPECT_TRUE(v.fileVersion.isEmpty());
    }
}

// The version check against a real database.
class VersionCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        QString err;
        db = testsupport::MariaDbServer::shared(&err);
        if (db && !db->createDatabase(QStringLiteral("upd_vc"), QStringLiteral("upd_vc"), QStringLiteral("vcpass"), &err))
            db = nullptr;
        if (!db)
            dbError = err;
    }

    void SetUp() override { ASSERT_NE(db, nullptr) << "MariaDB: " << dbError.toStdString(); }

    void setRows(const QString& sql)
    {
        QString err;
        ASSERT_TRUE(db->exec(QStringLiteral("upd_vc"),
                             QStringLiteral("drop table if exists version; "
                                            "create table version (TARGET varchar(20), version varchar(40)); ") + sql,
                             &err))
            << err.toStdString();
    }

    // Runs the version check in a program folder holding the fake main program (or none).
    bool check(bool withMainProgram, QStringList* messages, int dbPort = 0)
    {
        QTemporaryDir dir;
        if (withMainProgram) {
            EXPECT_TRUE(QFile::copy(updatertest::fakeMainProgram(), dir.filePath(kMainProgram)));
        }
        auto s = updatertest::settingsFor(dir.path(), 1, QString(), QString(), dbPort ? dbPort : db->port(),
                                          QStringLiteral("upd_vc"), QStringLiteral("upd_vc"),
                                          QStringLiteral("vcpass"));
        updatertest::RecordingView view;
        bool due = false;
        {
            UpdateJob job(s, view);
            due = job.checkVersion();
        }
        *messages = view.messages();
        return due;
    }

    static testsupport::MariaDbServer* db;
    static QString dbError;
};
testsupport::MariaDbServer* VersionCheck::db = nullptr;
QString VersionCheck::dbError;

TEST_F(VersionCheck, ComparesTheDatabaseTextWithTheProgramFile)
{
    const QString local = updatertest::fakeVersionWithoutDots();
    QStringList messages;

    setRows(QStringLiteral("insert into version values ('other', '9999'), ('cprobe', '%1');").arg(local));
    EXPECT_FALSE(check(true, &messages));
    EXPECT_TRUE(messages.isEmpty());

    setRows(QStringLiteral("insert into version values ('cprobe', '%1');").arg(local + u'1'));
    EXPECT_TRUE(check(true, &messages));
    EXPECT_EQ(messages, QStringList{kMsgUpdateDue});

    // A leading blank sorts before the digits.
    setRows(QStringLiteral("insert into version values ('cprobe', ' 9');"));
    EXPECT_FALSE(check(true, &messages));

    // No local version: any server version is due.
    setRows(QStringLiteral("insert into version values ('cprobe', '0');"));
    EXPECT_TRUE(check(false, &messages));
}

TEST_F(VersionCheck, MissingVersionAndFailuresAreReported)
{
    QStringList messages;
    for (const QString& rows : {QString(), QStringLiteral("insert into version values ('cprobe', NULL);"),
                                QStringLiteral("insert into version values ('cprobe', '');")}) {
        setRows(rows);
        EXPECT_FALSE(check(false, &messages)) << rows.toStdString();
        EXPECT_EQ(messages, QStringList{kMsgNoServerVersion}) << rows.toStdString();
    }

    QString err;
    ASSERT_TRUE(db->exec(QStringLiteral("upd_vc"),
                         QStringLiteral("drop table if exists version; create table version (TARGET varchar(20));"
                                        "insert into version values ('cprobe');"),
                         &err));
    EXPECT_FALSE(check(false, &messages));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(kMsgFailed)) << messages[0].toStdString();

    // The database cannot be reached.
    EXPECT_FALSE(check(false, &messages, 1));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(kMsgFailed)) << messages[0].toStdString();
    EXPECT_GT(messages[0].size(), kMsgFailed.size());
}
