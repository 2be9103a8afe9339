#include "testutil.h"
#include "updater/updatejob.h"
#include "updater/versioninfo.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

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

    // A pipe under the program's name, as another user who may write the program folder
    // could leave it, is no program and holds nothing up.
    const QString pipe = dir.filePath(QStringLiteral("copyprobe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0666), 0);
    bool read = true;
    EXPECT_TRUE(updatertest::returnsBesideAPipe(pipe, [&] { read = readProgramVersion(pipe, v); }));
    EXPECT_FALSE(read);
}

// The version check of the whole job, against a real database and a signed release 1.0.0.2
// on the FTP server.
class VersionCheck : public updatertest::JobStand {
protected:
    void SetUp() override
    {
        JobStand::SetUp();
        updatertest::writeProgram(remote(kMainProgram), QStringLiteral("1.0.0.2"));
        sign(QStringLiteral("1002"));
        serve();
    }

    void setRows(const QString& sql)
    {
        QString err;
        ASSERT_TRUE(db->exec(QStringLiteral("upd_job"),
                             QStringLiteral("drop table if exists version; "
                                            "create table version (TARGET varchar(20), version varchar(40)); ") + sql,
                             &err))
            << err.toStdString();
    }

    // Runs the job in a program folder holding the main program 1.0.0.1 (or none); returns
    // what it showed.
    QStringList check(bool withMainProgram)
    {
        QFile::remove(local(kMainProgram));
        if (withMainProgram)
            updatertest::writeProgram(local(kMainProgram), QStringLiteral("1.0.0.1"));
        return updatertest::runJob(settings()).messages;
    }
};

TEST_F(VersionCheck, ComparesTheDatabaseTextWithTheProgramFile)
{
    setRows(QStringLiteral("insert into version values ('other', '9999'), ('cprobe', '1001');"));
    EXPECT_EQ(check(true), QStringList{kMsgNothingToUpdate});

    // Due by the text rule: the job goes on (and refuses the release, which is not the
    // one announced).
    setRows(QStringLiteral("insert into version values ('cprobe', '10011');"));
    QStringList messages = check(true);
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages[0], kMsgUpdateDue);

    // A leading blank sorts before the digits.
    setRows(QStringLiteral("insert into version values ('cprobe', ' 9');"));
    EXPECT_EQ(check(true), QStringList{kMsgNothingToUpdate});

    // No local version: any server version is due.
    setRows(QStringLiteral("insert into version values ('cprobe', '0');"));
    messages = check(false);
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages[0], kMsgUpdateDue);
}

TEST_F(VersionCheck, MissingVersionAndFailuresAreReported)
{
    for (const QString& rows : {QString(), QStringLiteral("insert into version values ('cprobe', NULL);"),
                                QStringLiteral("insert into version values ('cprobe', '');")}) {
        setRows(rows);
        EXPECT_EQ(check(false), (QStringList{kMsgNoServerVersion, kMsgNothingToUpdate})) << rows.toStdString();
    }

    QString err;
    ASSERT_TRUE(db->exec(QStringLiteral("upd_job"),
                         QStringLiteral("drop table if exists version; create table version (TARGET varchar(20));"
                                        "insert into version values ('cprobe');"),
                         &err));
    QStringList messages = check(false);
    ASSERT_EQ(messages.size(), 2) << messages.join(" | ").toStdString();
    EXPECT_TRUE(messages[0].startsWith(kMsgFailed)) << messages[0].toStdString();
    EXPECT_EQ(messages[1], kMsgNothingToUpdate);

    // The database cannot be reached: the connect at the start says so, then the check.
    dbPort = 1;
    messages = check(false);
    ASSERT_EQ(messages.size(), 3) << messages.join(" | ").toStdString();
    EXPECT_TRUE(messages[0].startsWith(kMsgDbConnectFailed)) << messages[0].toStdString();
    EXPECT_TRUE(messages[1].startsWith(kMsgFailed)) << messages[1].toStdString();
    EXPECT_GT(messages[1].size(), kMsgFailed.size());
    EXPECT_EQ(messages[2], kMsgNothingToUpdate);
}
