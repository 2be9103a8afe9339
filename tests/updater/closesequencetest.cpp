#include "testutil.h"
#include "updater/updatejob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "fileaccess.h"
#include "reachabledir.h"
#include "straycopies.h"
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

// What the close sequence knows where an install of this run put the copy there.
CopyCheck installedThisRun()
{
    CopyCheck check;
    check.installed = true;
    return check;
}

// The copy of the main program holding `bytes` and its record, as an install leaves them.
void putWaitingCopy(const QString& dir, const QByteArray& bytes)
{
    testsupport::writeWaitingCopy(dir, QFile::encodeName(kMainProgram), bytes);
}

QString recordOf(const QString& dir) { return testsupport::waitingRecordPath(dir, QFile::encodeName(kMainProgram)); }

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
        if (c.temp) {
            ASSERT_NO_FATAL_FAILURE(putWaitingCopy(dir.path(), "new"));
        }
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
        EXPECT_FALSE(QFile::exists(recordOf(dir.path()))) << "the record goes with the copy";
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
        ASSERT_NO_FATAL_FAILURE(putWaitingCopy(dir.path(), "new"));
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
    ASSERT_NO_FATAL_FAILURE(putWaitingCopy(dir.path(), "new"));
    QStringList messages;
    Started started;
    const CloseResult r = runIn(dir.path(), &messages, &started);
    EXPECT_FALSE(r.swapped);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(kMsgFailed)) << messages[0].toStdString();
    EXPECT_TRUE(QFileInfo(P).isDir());
    EXPECT_EQ(updatertest::readFile(P + kTempSuffix), QByteArray("new"));
    EXPECT_TRUE(QFile::exists(recordOf(dir.path()))) << "the copy still waits, and its record with it";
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
    ASSERT_NO_FATAL_FAILURE(testsupport::writeWaitingRecord(dir.path(), QFile::encodeName(kMainProgram),
                                                            "the user's own words"));
    const auto homeBefore = updatertest::snapshot(home.path());

    expectCopyLeftAsItIs(dir.path());
    EXPECT_EQ(updatertest::snapshot(home.path()), homeBefore) << "the private file keeps its mode";
}

// Nothing to install (the server away), and under the copy's name something no install left
// waiting: neither program changes, the main program starts as it stands at every start, and
// no update is said done.
TEST(CloseSequence, AStrayCopyLeavesBothProgramsAsTheyWereAtEachStart)
{
    const QByteArray whole = QByteArray(4096, 'p') + "the new main program";
    for (const testsupport::StrayCopy& stray : testsupport::strayCopies()) {
        SCOPED_TRACE(stray.name);
        QTemporaryDir dir;
        const QString P = dir.filePath(kMainProgram);
        updatertest::writeFile(P, "old main program");
        updatertest::writeFile(dir.filePath(kUpdaterProgram), "old updater");
        ASSERT_NO_FATAL_FAILURE(stray.put(dir.path(), QFile::encodeName(kMainProgram), whole));
        const auto before = updatertest::snapshot(dir.path());
        testsupport::PipeWatch watch(P + kTempSuffix);
        testsupport::WarningCapture log;

        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            QStringList messages;
            Started started;
            const CloseResult r = runIn(dir.path(), &messages, &started);

            EXPECT_FALSE(r.swapped);
            EXPECT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();
            EXPECT_EQ(started.count, 1);
            EXPECT_EQ(started.program, P);
            EXPECT_EQ(started.args, QStringList{kArgPlain}) << "the program starts as it stands";
            EXPECT_EQ(updatertest::snapshot(dir.path()), before) << "nothing moved, removed or given a mode";
        }
        EXPECT_FALSE(watch.freed()) << "the close sequence waited on the pipe";
        EXPECT_FALSE(log.of("copyprobe.updater").filter(P + kTempSuffix).isEmpty()) << "what stays is logged";
    }
}

TEST(CloseSequence, OnlyTheCopyItsRecordNamesIsSwappedIn)
{
    const struct {
        const char* name;
        std::function<void(const QString& dir, const QString& home)> put;   // puts the copy and its record
        CopyCheck check;
        bool swapped;
        bool failureShown;   // a failure is shown (an install of this run put a copy there)
    } cases[] = {
        {"the copy its record names", [](const QString& dir, const QString&) { putWaitingCopy(dir, "new"); }, {}, true,
         false},
        {"the copy this run installed", [](const QString& dir, const QString&) { putWaitingCopy(dir, "new"); },
         installedThisRun(), true, false},
        {"another file than its record names, this run installed one",
         [](const QString& dir, const QString&) {
             putWaitingCopy(dir, "new");
             updatertest::writeFile(dir + u'/' + kMainProgram + kTempSuffix, "planted");
         },
         installedThisRun(), false, true},
        {"a file of the same size as its record names, other bytes",
         [](const QString& dir, const QString&) {
             putWaitingCopy(dir, "new");
             updatertest::writeFile(dir + u'/' + kMainProgram + kTempSuffix, "wen");
         },
         {}, false, false},
        {"a record in another form",
         [](const QString& dir, const QString&) {
             putWaitingCopy(dir, "new");
             const QByteArray record = updatertest::readFile(recordOf(dir));
             updatertest::writeFile(recordOf(dir), record.toUpper());
         },
         {}, false, false},
        {"a record that is a link to the record of the copy",
         [](const QString& dir, const QString& home) {
             putWaitingCopy(dir, "new");
             ASSERT_TRUE(QFile::rename(recordOf(dir), home + "/record"));
             ASSERT_TRUE(QFile::link(home + "/record", recordOf(dir)));
         },
         {}, false, false},
        {"a second name of a file of the user's elsewhere",
         [](const QString& dir, const QString& home) {
             updatertest::writeFile(home + "/notes", "the user's notes");
             ASSERT_EQ(::link(QFile::encodeName(home + "/notes").constData(),
                              QFile::encodeName(dir + u'/' + kMainProgram + kTempSuffix).constData()),
                       0);
             testsupport::writeWaitingRecord(dir, QFile::encodeName(kMainProgram), "the user's notes");
         },
         {}, false, false},
        {"a file the rule of the drive tells is not the user's",
         [](const QString& dir, const QString&) { putWaitingCopy(dir, "new"); },
         {[](const struct stat&) { return false; }, false}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir, home;
        const QString P = dir.filePath(kMainProgram);
        updatertest::writeFile(P, "old");
        ASSERT_NO_FATAL_FAILURE(c.put(dir.path(), home.path()));
        const QByteArray copy = updatertest::readFile(P + kTempSuffix);
        const auto homeBefore = updatertest::snapshot(home.path());
        const auto before = updatertest::snapshot(dir.path());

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
            EXPECT_FALSE(QFileInfo::exists(recordOf(dir.path()))) << "its record goes";
            continue;
        }
        EXPECT_FALSE(messages.contains(kMsgUpdateDone)) << messages.join(" | ").toStdString();
        EXPECT_EQ(messages.size(), c.failureShown ? 1 : 0) << messages.join(" | ").toStdString();
        if (c.failureShown) {
            EXPECT_TRUE(messages.value(0).startsWith(kMsgFailed)) << messages.join(" | ").toStdString();
        }
        EXPECT_EQ(updatertest::snapshot(dir.path()), before) << "the program, the copy and its record stay as they are";
        EXPECT_FALSE(log.of("copyprobe.updater").filter(P + kTempSuffix).isEmpty()) << "and are logged";
    }
}

// A kill between the rename and the record's removal leaves a record whose copy is gone: it
// goes at the next look, unseen. What stands at its name that no install writes stays.
TEST(CloseSequence, ARecordWhoseCopyIsGoneGoesQuietly)
{
    QTemporaryDir dir, home;
    const QString P = dir.filePath(kMainProgram);
    updatertest::writeFile(P, "new");
    ASSERT_NO_FATAL_FAILURE(testsupport::writeWaitingRecord(dir.path(), QFile::encodeName(kMainProgram), "new"));
    QStringList messages;
    Started started;
    EXPECT_FALSE(runIn(dir.path(), &messages, &started).swapped);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();
    EXPECT_EQ(started.args, QStringList{kArgPlain});
    EXPECT_FALSE(QFileInfo::exists(recordOf(dir.path())));
    EXPECT_EQ(updatertest::readFile(P), QByteArray("new"));

    // A link at the record's name, to a file of the user's, is neither followed nor removed.
    updatertest::writeFile(home.filePath("record"), "the user's");
    ASSERT_TRUE(QFile::link(home.filePath("record"), recordOf(dir.path())));
    const auto before = updatertest::snapshot(dir.path());
    const auto homeBefore = updatertest::snapshot(home.path());
    messages.clear();
    EXPECT_FALSE(runIn(dir.path(), &messages, &started).swapped);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();
    EXPECT_EQ(updatertest::snapshot(dir.path()), before);
    EXPECT_EQ(updatertest::snapshot(home.path()), homeBefore);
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
    // Its record too, as an install writes it: a copy left by another user's install is not
    // this user's to put in place.
    putWaitingCopy(dir.path(), "the colleague's program");
    testsupport::chownPath(P + kTempSuffix, testsupport::kColleague, testsupport::kOthers);
    expectCopyLeftAsItIs(dir.path());

    // The user's own copy with a record another user wrote stays as well.
    ASSERT_TRUE(QFile::remove(P + kTempSuffix));
    putWaitingCopy(dir.path(), "the colleague's program");
    testsupport::chownPath(recordOf(dir.path()), testsupport::kColleague, testsupport::kOthers);
    expectCopyLeftAsItIs(dir.path());
}

// A program folder that several users share, the updater's install of one of them waiting
// in the staging folder: where the main program's start of another user cannot look into
// that folder (private to its owner, or one it may list but not enter), an install may wait
// in it, and the updater's waiting copy and its record stay as they are, logged. Where the
// user may look in and finds no journal, the same copy goes in.
TEST(UpdaterSwap, AWaitingCopyStaysWhereTheStagingFolderCannotBeLookedInto)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's staging folder, and a start that may not look into it, take the administrator";
    using testsupport::kClerk;
    using testsupport::kClerkGroup;
    using testsupport::kColleague;
    using testsupport::kOthers;
    using Outcome = platform::CopySwap::Outcome;
    const QByteArray program = QByteArrayLiteral("probeupdate");
    const QByteArray whole = QByteArray(4096, 'u') + "the new updater";
    const struct {
        const char* name;
        uid_t owner;   // of the staging folder
        mode_t mode;
        bool journal;
        Outcome outcome;
    } cases[] = {
        {"another user's private staging folder holding a journal", kColleague, 0700, true, Outcome::JournalWaits},
        {"another user's staging folder the user may list but not enter, holding a journal", kColleague, 0754, true,
         Outcome::JournalWaits},
        {"another user's staging folder the user may look into, holding no journal", kColleague, 0755, false,
         Outcome::Swapped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::ReachableTemporaryDir base;
        ASSERT_TRUE(base.isValid()) << base.errorString().toStdString();
        if (!base.whyUnreachable().isEmpty())
            GTEST_SKIP() << base.whyUnreachable().toStdString();
        const QString dir = base.filePath(QStringLiteral("program"));
        const QString staging = dir + u'/' + QLatin1String(platform::kStagingFolderName);
        ASSERT_TRUE(QDir().mkpath(staging));
        updatertest::writeFile(dir + u'/' + QString::fromLatin1(program), "old updater");
        ASSERT_NO_FATAL_FAILURE(testsupport::writeWaitingCopy(dir, program, whole));
        for (const QString& path : {dir, dir + u'/' + QString::fromLatin1(program),
                                    testsupport::waitingCopyPath(dir, program),
                                    testsupport::waitingRecordPath(dir, program)})
            testsupport::chownPath(path, kClerk, kClerkGroup);
        if (c.journal)
            updatertest::writeFile(staging + u'/' + QLatin1String(platform::kJournalName),
                                   "copyprobe install journal 2\n");
        testsupport::chownPath(staging, c.owner, kOthers);
        testsupport::chmodPath(staging, c.mode);
        const auto before = updatertest::snapshot(dir);

        // The start as the clerk: what it did, and 10 more where what it left was not logged.
        const int code = testsupport::runAs(kClerk, {kClerkGroup}, [&] {
            testsupport::WarningCapture log;
            const Outcome outcome = platform::swapInWaitingCopy(dir, program).outcome;
            const bool logged =
                !log.of("copyprobe.updater").filter(testsupport::waitingCopyPath(dir, program)).isEmpty();
            return int(outcome) + (outcome == Outcome::Swapped || logged ? 0 : 10);
        });

        EXPECT_EQ(code, int(c.outcome)) << "0: no copy, 1: swapped, 2: an install waits, 3: refused, 4: changed, "
                                           "5: failed; 10 more: what stays was not logged";
        if (c.outcome == Outcome::Swapped) {
            EXPECT_EQ(updatertest::readFile(dir + u'/' + QString::fromLatin1(program)), whole);
            EXPECT_FALSE(QFileInfo::exists(testsupport::waitingRecordPath(dir, program)));
            continue;
        }
        EXPECT_EQ(updatertest::snapshot(dir), before) << "the copy, its record and the program stay as they are";
    }
}
