// The moves of an install where other users may write: only the files staged go in, checked
// and held (in batches where the process may not hold them all); a file put where a move goes
// once it looked stays, and the install is undone; an undo puts back only where still nothing
// stands; a run that finishes an earlier one's install takes a staged file that is gone for
// moved only where its destination holds it.
#include "stagingfixture.h"
#include "warningcapture.h"
#include "updater/stagedinstall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace updater;
using updatertest::kHardLinkToTheSame;
using updatertest::kLinkToTheSecret;
using updatertest::kOtherBytes;
using updatertest::kTakenAway;
using updatertest::OpenShareTest;
using updatertest::readFile;
using updatertest::snapshot;
using updatertest::StickTest;
using updatertest::Swap;
using updatertest::writeFile;

namespace {

class InstallMovesTest : public updatertest::StagingTest {};

// Runs work in a forked child and returns its exit code (work's, 0 when it returns; 99
// where it threw), or 128 + the signal that ended it.
int inForkedChild(const std::function<int()>& work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        int code = 99;
        try {
            code = work();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST_F(InstallMovesTest, AnInstallMovesOnlyTheFilesItStaged)
{
    for (const bool afterFirstMove : {false, true})
        for (const Swap& swap : {kLinkToTheSecret, kOtherBytes, kHardLinkToTheSame, kTakenAway})
            expectSwapRefused(swap, afterFirstMove);
}

TEST_F(InstallMovesTest, AReleaseOfMoreFilesThanTheProcessMayHoldOpenIsCheckedAndHeldInBatches)
{
    // The moves hold every staged file open from its check to its move. A process whose
    // soft limit on open files is too low raises it for the install and puts it back; one
    // whose hard limit is too low checks and holds a batch at a time, each before its
    // moves, and still refuses a file changed in a later batch.
    constexpr int kFiles = 150;
    constexpr rlim_t kLow = 64;
    rlimit now {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    if (now.rlim_max != RLIM_INFINITY && now.rlim_max < 4 * kFiles)
        GTEST_SKIP() << "the hard limit on open files is " << now.rlim_max;
    const struct {
        const char* name;
        rlim_t hard;
        bool batches;    // logged as checked in batches
        bool tampered;   // a file of the last batch is replaced once the journal is written
    } cases[] = {
        {"the soft limit too low", now.rlim_max, false, false},
        {"the hard limit too low", kLow, true, false},
        {"the hard limit too low, a file of the last batch replaced", kLow, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir p;
        for (int i = 0; i < kFiles; ++i)
            writeFile(p.filePath(QStringLiteral("data/%1.dat").arg(i)), "old");
        const auto before = snapshot(p.path());
        const int code = inForkedChild([&] {
            const rlimit low{kLow, c.hard};
            if (::setrlimit(RLIMIT_NOFILE, &low) != 0)
                return 10;
            testsupport::WarningCapture log;
            StagedInstall install(p.path());
            QString error;
            if (!install.prepare(&error))
                return 11;
            QList<StagedInstall::Move> moves;
            for (int i = 0; i < kFiles; ++i)
                moves << stage(install, i, QStringLiteral("/data/%1.dat").arg(i), QByteArray::number(i) + " new");
            if (c.tampered)
                install.setAfterJournal([&] {
                    writeFile(p.filePath(kStagingFolder + QStringLiteral("/new/%1").arg(kFiles - 2)), "planted");
                    return true;
                });
            const bool installed = install.install({}, moves, &error);
            const bool batched = !log.of("copyprobe.updater").filter(QStringLiteral("at a time")).isEmpty();
            rlimit after {};
            ::getrlimit(RLIMIT_NOFILE, &after);
            if (installed == c.tampered)
                return 12;
            if (c.tampered && !error.contains(QStringLiteral("받아 둔 업데이트 파일이 바뀌어")))
                return 13;
            if (batched != c.batches)
                return 14;
            if (after.rlim_cur != kLow)
                return 15;
            return 0;
        });
        EXPECT_EQ(code, 0) << "10: limit not set, 11: not prepared, 12: installed or not against the case, "
                              "13: another failure, 14: batches logged against the case, 15: limit not put back";
        if (c.tampered) {
            EXPECT_EQ(snapshot(p.path()), before) << "every move made is taken back";
        } else {
            for (int i = 0; i < kFiles; i += 37)
                EXPECT_EQ(readFile(p.filePath(QStringLiteral("data/%1.dat").arg(i))), QByteArray::number(i) + " new");
            EXPECT_FALSE(QFileInfo::exists(p.filePath(kStagingFolder)));
        }
    }
}

// A folder of the moves that a link took the place of after the moves cannot be synced
// before the journal goes: the install is in place, and the log says so.
TEST_F(InstallMovesTest, AFolderOfTheMovesThatCannotBeReachedToSyncIsLogged)
{
    QTemporaryDir outside;
    writeFile(local("data/a.dat"), "old a");
    StagedInstall install(program.path());
    QString error;
    ASSERT_TRUE(install.prepare(&error)) << error.toStdString();
    const auto move = stage(install, 0, QStringLiteral("/data/a.dat"), "new a");
    install.setAfterMove([&](int, const QString&) {
        EXPECT_TRUE(QDir().rename(local("data"), outside.filePath("moved away")));
        EXPECT_TRUE(QFile::link(outside.path(), local("data")));
        return true;
    });
    testsupport::WarningCapture log;
    EXPECT_TRUE(install.install({}, {move}, &error)) << error.toStdString();
    EXPECT_EQ(readFile(outside.filePath("moved away/a.dat")), QByteArray("new a"));
    const QStringList logged = log.of("copyprobe.updater");
    EXPECT_FALSE(logged.filter(QStringLiteral("could not reach ") + local("data")).isEmpty())
        << logged.join(" | ").toStdString();
}

TEST_F(InstallMovesTest, AFilePutWhereAMoveFoundNothingIsNotReplaced)
{
    expectPutThereKept(false);
}

TEST_F(InstallMovesTest, AFilePutWhereAMoveReplacesOneAfterItsCopyWasKeptIsNotReplaced)
{
    expectPutThereKept(true);
    expectPutThereKept(true, true);
}

// A run that finishes an earlier run's install takes a staged file that is gone for moved
// only where its destination holds that file; otherwise it undoes the install.
TEST_F(InstallMovesTest, AFinishedInstallTakesAStagedFileThatIsGoneForMovedOnlyWhereItsDestinationHoldsIt)
{
    const struct {
        const char* name;
        QByteArray putAtB;   // what the destination of the move never made holds once its staged
                             // file is gone; empty: what it held
        StagedInstall::Recovery recovery;
        QByteArray a, b;     // what the two destinations hold afterwards
    } cases[] = {
        {"the destination still holds the old file", {}, StagedInstall::Recovery::RolledBack, "old a", "old b"},
        {"the destination holds the file staged", "new b", StagedInstall::Recovery::Completed, "new a", "new b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir p;
        writeFile(p.filePath("data/a.dat"), "old a");
        writeFile(p.filePath("data/b.dat"), "old b");
        // The first run is ended right after its first move, as a kill ends it.
        const int code = inForkedChild([&] {
            StagedInstall install(p.path());
            QString error;
            if (!install.prepare(&error))
                return 10;
            const QList<StagedInstall::Move> moves{stage(install, 0, QStringLiteral("/data/a.dat"), "new a"),
                                                   stage(install, 1, QStringLiteral("/data/b.dat"), "new b")};
            install.setAfterMove([](int, const QString&) -> bool { ::_exit(0); });
            install.install({}, moves, &error);
            return 11;
        });
        ASSERT_EQ(code, 0);
        const QString staging = p.filePath(kStagingFolder);
        ASSERT_TRUE(QFileInfo::exists(staging + "/journal"));
        ASSERT_TRUE(QFile::remove(staging + "/new/1"));
        if (!c.putAtB.isEmpty()) {
            ASSERT_TRUE(QFile::remove(p.filePath("data/b.dat")));
            writeFile(p.filePath("data/b.dat"), c.putAtB);
        }

        StagedInstall later(p.path());
        QString error;
        EXPECT_EQ(later.recover(&error), c.recovery) << error.toStdString();
        if (c.recovery == StagedInstall::Recovery::RolledBack) {
            EXPECT_TRUE(error.contains(QStringLiteral("받아 둔 업데이트 파일이 바뀌어"))) << error.toStdString();
            EXPECT_TRUE(error.contains(staging + "/new/1")) << error.toStdString();
        }
        EXPECT_EQ(readFile(p.filePath("data/a.dat")), c.a);
        EXPECT_EQ(readFile(p.filePath("data/b.dat")), c.b);
        EXPECT_FALSE(QFileInfo::exists(staging));
    }
}

// The undo puts a replaced file back only where still nothing stands: a file of the user's
// put there once the undo found the place empty stays, and so does the copy, for the next
// run to put back once that file is out of the way.
TEST_F(InstallMovesTest, AnUndoPutsAFileBackOnlyWhereStillNothingStands)
{
    writeFile(local("data/a.dat"), "old a");
    writeFile(local("data/b.dat"), "old b");
    StagedInstall install(program.path());
    QString error;
    ASSERT_TRUE(install.prepare(&error)) << error.toStdString();
    const QList<StagedInstall::Move> moves{stage(install, 0, QStringLiteral("/data/a.dat"), "new a"),
                                           stage(install, 1, QStringLiteral("/data/b.dat"), "new b")};
    install.setAfterMove([](int move, const QString&) { return move != 1; });   // fails after the last move
    install.setBeforePutBack([&](const QString& destination) {
        if (destination == local("data/b.dat"))
            writeFile(destination, "the user's file");
    });
    EXPECT_FALSE(install.install({}, moves, &error));
    EXPECT_TRUE(error.contains(local("data/b.dat") + QStringLiteral(" (설치한 것과 크기나 내용이 다른 파일)")))
        << error.toStdString();
    EXPECT_EQ(readFile(local("data/b.dat")), QByteArray("the user's file"));
    EXPECT_EQ(readFile(local("data/a.dat")), QByteArray("old a"));
    EXPECT_TRUE(QFileInfo::exists(local(kStagingFolder + "/journal.undo"))) << "the undo waits";

    // Once the user's file is out of the way, the next run finishes the undo.
    ASSERT_TRUE(QFile::remove(local("data/b.dat")));
    StagedInstall later(program.path());
    EXPECT_EQ(later.recover(&error), StagedInstall::Recovery::RolledBack) << error.toStdString();
    EXPECT_EQ(readFile(local("data/b.dat")), QByteArray("old b"));
    EXPECT_FALSE(QFileInfo::exists(local(kStagingFolder)));
}

// The share may refuse the flag that keeps a rename from replacing: a file put where a
// move found nothing stays all the same.
TEST_F(OpenShareTest, AFilePutWhereAMoveFoundNothingIsNotReplaced)
{
    expectPutThereKept(false);
}

TEST_F(OpenShareTest, AFilePutWhereAMoveReplacesOneAfterItsCopyWasKeptIsNotReplaced)
{
    expectPutThereKept(true);
}

TEST_F(StickTest, AFilePutWhereAMoveReplacesOneAfterItsCopyWasKeptIsNotReplaced)
{
    expectPutThereKept(true);
}
