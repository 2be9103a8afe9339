#include "testutil.h"
#include "updater/updatejob.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "fileaccess.h"
#include "warningcapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace updater;

namespace {

struct Started {
    QString program;
    QStringList args;
    QString workDir;
    int count = 0;
};

CloseResult runIn(const QString& dir, QStringList* messages, Started* started, const CopyCheck& check = {})
{
    return runCloseSequence(
        dir, [messages](const QString& t) { *messages << t; },
        [started](const QString& p, const QStringList& a, const QString& w) {
            started->program = p;
            started->args = a;
            started->workDir = w;
            ++started->count;
            return true;
        },
        check);
}

// The check of the copy that an install of this run put there, holding `bytes`.
CopyCheck installed(const QByteArray& bytes)
{
    CopyCheck check;
    check.size = bytes.size();
    check.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    return check;
}

// Runs the close sequence in dir, whose copy is not one to put in place: nothing in the
// folder changes, nothing is shown, and the program starts as it stands.
void expectCopyLeftAsItIs(const QString& dir)
{
    const auto before = updatertest::snapshot(dir);
    QStringList messages;
    Started started;
    const CloseResult r = runIn(dir, &messages, &started);

    EXPECT_FALSE(r.swapped);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();
    EXPECT_EQ(updatertest::snapshot(dir), before) << "neither moved nor given a mode";
    EXPECT_EQ(started.args, QStringList{kArgPlain}) << "the program starts as it stands";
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
    const auto homeBefore = updatertest::snapshot(home.path());

    expectCopyLeftAsItIs(dir.path());
    EXPECT_EQ(updatertest::snapshot(home.path()), homeBefore) << "the private file keeps its mode";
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

TEST(CloseSequence, OnlyTheCopyAnInstallPutThereIsSwappedIn)
{
    const struct {
        const char* name;
        std::function<void(const QString& copy, const QString& home)> put;   // puts the copy
        CopyCheck check;
        bool swapped;
        bool failureShown;   // a failure is shown (an install of this run put a copy there)
    } cases[] = {
        {"the copy this run installed", [](const QString& copy, const QString&) { updatertest::writeFile(copy, "new"); },
         installed("new"), true, false},
        {"another file than this run installed",
         [](const QString& copy, const QString&) { updatertest::writeFile(copy, "planted"); }, installed("new"), false,
         true},
        {"a second name of a file of the user's elsewhere",
         [](const QString& copy, const QString& home) {
             updatertest::writeFile(home + "/notes", "the user's notes");
             ASSERT_EQ(::link(QFile::encodeName(home + "/notes").constData(), QFile::encodeName(copy).constData()), 0);
         },
         {}, false, false},
        {"a file the rule of the drive tells is not the user's",
         [](const QString& copy, const QString&) { updatertest::writeFile(copy, "new"); },
         {[](const struct stat&) { return false; }, std::nullopt, {}}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir, home;
        const QString P = dir.filePath(kMainProgram);
        updatertest::writeFile(P, "old");
        ASSERT_NO_FATAL_FAILURE(c.put(P + kTempSuffix, home.path()));
        const QByteArray copy = updatertest::readFile(P + kTempSuffix);
        const auto homeBefore = updatertest::snapshot(home.path());

        testsupport::WarningCapture log;
        QStringList messages;
        Started started;
        const CloseResult r = runIn(dir.path(), &messages, &started, c.check);

        EXPECT_EQ(r.swapped, c.swapped);
        EXPECT_EQ(started.args, QStringList{c.swapped ? kArgUpdated : kArgPlain});
        EXPECT_EQ(updatertest::snapshot(home.path()), homeBefore);
        if (c.swapped) {
            EXPECT_EQ(messages, QStringList{kMsgUpdateDone});
            EXPECT_EQ(updatertest::readFile(P), copy);
            continue;
        }
        EXPECT_FALSE(messages.contains(kMsgUpdateDone)) << messages.join(" | ").toStdString();
        EXPECT_EQ(messages.size(), c.failureShown ? 1 : 0) << messages.join(" | ").toStdString();
        if (c.failureShown) {
            EXPECT_TRUE(messages.value(0).startsWith(kMsgFailed)) << messages.join(" | ").toStdString();
        }
        EXPECT_EQ(updatertest::readFile(P), QByteArray("old")) << "the program stays as it stands";
        EXPECT_EQ(updatertest::readFile(P + kTempSuffix), copy) << "the copy stays as it is";
        EXPECT_FALSE(log.of("copyprobe.updater").filter(P + kTempSuffix).isEmpty()) << "and is logged";
    }
}

// A program folder that every user may write, with the sticky bit: another user may put a
// file under the copy's name, but not replace this user's program. The close sequence does
// not do it for them.
TEST(CloseSequence, ACopyAnotherUserMadeInASharedProgramFolderIsNotSwappedIn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file of another user's takes the administrator";
    QTemporaryDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 01777), 0);
    const QString P = dir.filePath(kMainProgram);
    updatertest::writeFile(P, "old");
    updatertest::writeFile(P + kTempSuffix, "the colleague's program");
    testsupport::chownPath(P + kTempSuffix, testsupport::kColleague, testsupport::kOthers);
    expectCopyLeftAsItIs(dir.path());
}
