#include "testutil.h"
#include "updater/updatejob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace updater;

namespace {

struct Started {
    QString program;
    QStringList args;
    QString workDir;
    int count = 0;
};

CloseResult runIn(const QString& dir, QStringList* messages, Started* started)
{
    return runCloseSequence(
        dir, [messages](const QString& t) { *messages << t; },
        [started](const QString& p, const QStringList& a, const QString& w) {
            started->program = p;
            started->args = a;
            started->workDir = w;
            ++started->count;
            return true;
        });
}

} // namespace

TEST(CloseSequence, SwapsAndStartsTheMainProgram)
{
    struct Case {
        const char* name;
        bool main, temp;
        bool swapped;
        QStringList messages;   // with "P" standing for the main program's path
        QString arg;            // empty: not started
    } cases[] = {
        {"new copy present", true, true, true, {kMsgUpdateDone}, kArgUpdated},
        {"no copy", true, false, false, {}, kArgPlain},
        {"main program missing, copy present", false, true, true, {kMsgUpdateDone}, kArgUpdated},
        {"nothing there", false, false, false, {QStringLiteral("P") + kMsgProgramMissing}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/my app XXXXXX"));
        const QString P = dir.filePath(kMainProgram);
        if (c.main)
            updatertest::writeFile(P, "old");
        if (c.temp)
            updatertest::writeFile(P + kTempSuffix, "new");
        QStringList messages;
        Started started;
        const CloseResult r = runIn(dir.path(), &messages, &started);

        EXPECT_EQ(r.swapped, c.swapped);
        QStringList expected = c.messages;
        expected.replaceInStrings(QRegularExpression(QStringLiteral("^P")), P);
        EXPECT_EQ(messages, expected);
        if (c.arg.isEmpty()) {
            EXPECT_EQ(started.count, 0);
            continue;
        }
        EXPECT_EQ(started.count, 1);
        EXPECT_EQ(started.program, P);
        EXPECT_EQ(started.args, QStringList{c.arg});
        EXPECT_EQ(started.workDir, QDir(dir.path()).absolutePath());
        EXPECT_EQ(updatertest::readFile(P), c.swapped ? QByteArray("new") : QByteArray("old"));
        EXPECT_FALSE(QFile::exists(P + kTempSuffix));
        if (c.swapped) {
            EXPECT_TRUE(QFileInfo(P).isExecutable());
        }
    }
}

TEST(CloseSequence, SwappedProgramKeepsTheModeOfItsCopy)
{
    // The download gave the copy its mode; the swap adds only what starting it needs.
    for (const auto& [copyMode, programMode] : {std::pair{0750, 0750}, std::pair{0755, 0755}, std::pair{0600, 0700}}) {
        QTemporaryDir dir;
        const QString P = dir.filePath(kMainProgram);
        updatertest::writeFile(P, "old");
        updatertest::writeFile(P + kTempSuffix, "new");
        ASSERT_EQ(::chmod(QFile::encodeName(P + kTempSuffix).constData(), mode_t(copyMode)), 0);
        QStringList messages;
        Started started;
        EXPECT_TRUE(runIn(dir.path(), &messages, &started).swapped);
        EXPECT_EQ(updatertest::fileMode(P), programMode) << std::oct << copyMode;
    }
}

TEST(CloseSequence, FailedSwapKeepsTheOldProgramAndSaysSo)
{
    QTemporaryDir dir;
    const QString P = dir.filePath(kMainProgram);
    // Something that rename() cannot replace with a file: a folder that is not empty.
    ASSERT_TRUE(QDir().mkpath(P + QStringLiteral("/keep")));
    updatertest::writeFile(P + kTempSuffix, "new");
    QStringList messages;
    Started started;
    const CloseResult r = runIn(dir.path(), &messages, &started);
    EXPECT_FALSE(r.swapped);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(kMsgFailed)) << messages[0].toStdString();
    EXPECT_TRUE(QFileInfo(P).isDir());
    EXPECT_EQ(updatertest::readFile(P + kTempSuffix), QByteArray("new"));
    EXPECT_EQ(started.args, QStringList{kArgPlain});
}

TEST(CloseSequence, ALinkInPlaceOfTheCopyIsNeitherFollowedNorSwappedIn)
{
    // Another user who may write the program folder puts a link to a private file of the
    // user's where the new program's copy goes.
    QTemporaryDir dir, home;
    const QString P = dir.filePath(kMainProgram);
    const QString secret = home.filePath(QStringLiteral("secret.txt"));
    updatertest::writeFile(P, "old");
    updatertest::writeFile(secret, "the user's own words");
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(secret, P + kTempSuffix));
    const auto before = updatertest::snapshot(dir.path());
    const auto homeBefore = updatertest::snapshot(home.path());

    QStringList messages;
    Started started;
    const CloseResult r = runIn(dir.path(), &messages, &started);

    EXPECT_FALSE(r.swapped);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();
    EXPECT_EQ(updatertest::snapshot(home.path()), homeBefore) << "the private file keeps its mode";
    EXPECT_EQ(updatertest::snapshot(dir.path()), before);
    EXPECT_EQ(started.args, QStringList{kArgPlain}) << "the old program starts";
}

TEST(CloseSequence, ACopyIsNotSwappedInWhileAnInstallIsNeitherFinishedNorUndone)
{
    // An undo that stopped because another file stands where the install put the new
    // program's copy leaves its journal: that file is not the install's to put in place.
    for (const char* journal : {"journal", "journal.undo"}) {
        SCOPED_TRACE(journal);
        QTemporaryDir dir;
        const QString P = dir.filePath(kMainProgram);
        updatertest::writeFile(P, "old");
        updatertest::writeFile(P + kTempSuffix, "not the install's");
        updatertest::writeFile(dir.filePath(kStagingFolder + u'/' + QLatin1String(journal)), "copyprobe install journal 2\n");
        QStringList messages;
        Started started;
        const CloseResult r = runIn(dir.path(), &messages, &started);

        EXPECT_FALSE(r.swapped);
        EXPECT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();
        EXPECT_EQ(updatertest::readFile(P), QByteArray("old"));
        EXPECT_EQ(updatertest::readFile(P + kTempSuffix), QByteArray("not the install's"));
        EXPECT_EQ(started.args, QStringList{kArgPlain}) << "the program starts as it stands";
    }
}
