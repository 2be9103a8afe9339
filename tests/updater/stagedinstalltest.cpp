// The install as a whole: a run whose staging folder another run took over stops where it
// is; the job reads the staged main program through the file it made, and the close sequence
// puts in place only the copy the install put there.
#include "stagingfixture.h"
#include "updater/stagedinstall.h"
#include "updater/updatejob.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <thread>

using namespace updater;
using updatertest::readFile;
using updatertest::snapshot;
using updatertest::thisRunsMark;
using updatertest::writeFile;

namespace {

class StagedInstallTest : public updatertest::StagingTest {
protected:
    // An earlier run of this process that stopped after the first of its moves, each of
    // data/<letter>.dat to "new <letter>", and was taken for over there: its journal left
    // and its mark gone.
    void earlierRunStoppedAfterItsFirstMove(const QList<char>& letters)
    {
        StagedInstall earlier(program.path());
        QString error;
        ASSERT_TRUE(earlier.prepare(&error)) << error.toStdString();
        QList<StagedInstall::Move> moves;
        for (qsizetype i = 0; i < letters.size(); ++i)
            moves << stage(earlier, int(i), QStringLiteral("/data/%1.dat").arg(QLatin1Char(letters[i])),
                           "new " + QByteArray(1, letters[i]));
        const QString mark = local(kStagingFolder) + u'/' + thisRunsMark();
        earlier.setAfterMove([&](int move, const QString&) { return move != 0 || QFile::remove(mark); });
        ASSERT_FALSE(earlier.install({}, moves, &error));
        ASSERT_TRUE(earlier.lostTheFolder());
    }
};

} // namespace

// A run that another run took for over (a computer that slept for minutes) finds its mark
// gone: the run that removed it took the staging folder over, its journal too. It stops at
// once, undoes nothing and removes nothing, and that run finishes the install.
TEST_F(StagedInstallTest, ARunWhoseMarkWasTakenAwayStopsWithoutUndoingOrRemovingAnything)
{
    const struct {
        const char* name;
        bool afterFirstMove;   // else before the journal
        QByteArray a;          // what data/a.dat holds when the run stops
    } cases[] = {
        {"before the journal", false, "old a"},
        {"after the first move", true, "new a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir p;
        writeFile(p.filePath("data/a.dat"), "old a");
        writeFile(p.filePath("data/b.dat"), "old b");
        const QString mark = p.filePath(kStagingFolder + u'/' + thisRunsMark());
        StagedInstall install(p.path());
        QString error;
        ASSERT_TRUE(install.prepare(&error)) << error.toStdString();
        const QList<StagedInstall::Move> moves{stage(install, 0, QStringLiteral("/data/a.dat"), "new a"),
                                               stage(install, 1, QStringLiteral("/data/b.dat"), "new b")};
        if (c.afterFirstMove)
            install.setAfterMove([&](int move, const QString&) { return move != 0 || QFile::remove(mark); });
        else
            ASSERT_TRUE(QFile::remove(mark));

        EXPECT_FALSE(install.install({}, moves, &error));
        EXPECT_TRUE(install.lostTheFolder());
        EXPECT_TRUE(error.contains(QStringLiteral("설치를 넘겨받았습니다"))) << error.toStdString();
        const auto stopped = snapshot(p.path());
        EXPECT_EQ(readFile(p.filePath("data/a.dat")), c.a) << "nothing is undone";
        EXPECT_EQ(readFile(p.filePath("data/b.dat")), QByteArray("old b"));
        EXPECT_EQ(QFileInfo::exists(p.filePath(kStagingFolder + "/journal")), c.afterFirstMove);
        install.discard();
        EXPECT_EQ(snapshot(p.path()), stopped) << "nothing is removed";

        // The run that took it over (this process, as far as the marks tell) finishes it.
        StagedInstall later(p.path());
        EXPECT_EQ(later.recover(&error), c.afterFirstMove ? StagedInstall::Recovery::Completed
                                                          : StagedInstall::Recovery::Nothing)
            << error.toStdString();
        EXPECT_EQ(readFile(p.filePath("data/b.dat")), c.afterFirstMove ? QByteArray("new b") : QByteArray("old b"));
        EXPECT_FALSE(QFileInfo::exists(p.filePath(kStagingFolder)));
    }
}

// A run stopped between a look at its mark and its next step (a laptop's lid closed) may be
// taken for over meanwhile: the run that takes over removes its mark and puts its own there.
// Going on, the stopped run finishes the step it was in, and then changes nothing more: it
// neither begins nor goes on with an undo, nor removes the journal or the staging folder,
// and says that its install was taken over, whatever the step it was in met. What it leaves
// is the install as the run that took it over goes on with it.
TEST_F(StagedInstallTest, ARunTakenForOverMidStepChangesNothingMoreAndLeavesTheInstallToTheOtherRun)
{
    using Recovery = StagedInstall::Recovery;
    // Sets the hooks of `install`; takeOver() is what the run that takes over does to the marks.
    using Hooks = std::function<void(StagedInstall& install, const QString& dir, const std::function<void()>& takeOver)>;
    const QString none;
    const QString forwards = kStagingFolder + QStringLiteral("/journal");
    const QString undoing = kStagingFolder + QStringLiteral("/journal.undo");
    const struct {
        const char* name;
        Hooks hooks;
        QString journal;      // which journal stands once the run stops (none: the install was done)
        QByteArray a, b;      // what data/a.dat and data/b.dat then hold (empty: nothing)
        Recovery next;        // what the next run's recover() comes to; it leaves a and b...
        QByteArray nextA, nextB;
    } cases[] = {
        {"before a move, which the run that took over made meanwhile",
         [](StagedInstall& install, const QString& dir, const std::function<void()>& takeOver) {
             install.setBeforeMove([=](int move, const QString& destination) {
                 if (move != 1)
                     return;
                 takeOver();
                 ASSERT_EQ(std::rename(QFile::encodeName(dir + u'/' + kStagingFolder + QStringLiteral("/new/1")).constData(),
                                       QFile::encodeName(destination).constData()),
                           0);
             });
         },
         forwards, "new a", "new b", Recovery::Completed, "new a", "new b"},
        {"after a step that failed, before the undo",
         [](StagedInstall& install, const QString&, const std::function<void()>& takeOver) {
             install.setAfterMove([=](int move, const QString&) {
                 if (move == 0)
                     takeOver();
                 return move != 0;
             });
         },
         forwards, "new a", "old b", Recovery::Completed, "new a", "new b"},
        {"in the undo, between taking a new file back and putting back the file it replaced",
         [](StagedInstall& install, const QString&, const std::function<void()>& takeOver) {
             install.setAfterMove([](int move, const QString&) { return move != 1; });
             install.setBeforePutBack([=](const QString&) { takeOver(); });
         },
         undoing, "new a", "", Recovery::RolledBack, "old a", "old b"},
        {"once every move is made, before the journal goes",
         [](StagedInstall& install, const QString&, const std::function<void()>& takeOver) {
             install.setAfterMove([=](int move, const QString&) {
                 if (move == 1)
                     takeOver();
                 return true;
             });
         },
         forwards, "new a", "new b", Recovery::Completed, "new a", "new b"},
        {"once the journal is gone, before the staging folder goes",
         [](StagedInstall& install, const QString&, const std::function<void()>& takeOver) {
             install.setBeforeRemoval([=] { takeOver(); });
         },
         none, "new a", "new b", Recovery::Nothing, "new a", "new b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir p;
        writeFile(p.filePath("data/a.dat"), "old a");
        writeFile(p.filePath("data/b.dat"), "old b");
        const QString staging = p.filePath(kStagingFolder);
        const QString other = staging + u'/' + updatertest::otherComputersMark(updatertest::kMachineDigit);
        const auto takeOver = [&] {
            EXPECT_TRUE(QFile::remove(staging + u'/' + thisRunsMark()));
            writeFile(other, {});
        };
        StagedInstall install(p.path());
        QString error;
        ASSERT_TRUE(install.prepare(&error)) << error.toStdString();
        const QList<StagedInstall::Move> moves{stage(install, 0, QStringLiteral("/data/a.dat"), "new a"),
                                               stage(install, 1, QStringLiteral("/data/b.dat"), "new b")};
        c.hooks(install, p.path(), takeOver);

        EXPECT_FALSE(install.install({}, moves, &error));
        EXPECT_TRUE(install.lostTheFolder());
        EXPECT_TRUE(updatertest::isTakenOverText(error)) << error.toStdString();
        for (const QString& journal : {forwards, undoing})
            EXPECT_EQ(QFileInfo::exists(p.filePath(journal)), journal == c.journal) << journal.toStdString();
        EXPECT_EQ(readFile(p.filePath("data/a.dat")), c.a);
        EXPECT_EQ(readFile(p.filePath("data/b.dat")), c.b);
        EXPECT_EQ(readFile(staging + QStringLiteral("/old/0")), QByteArray("old a")) << "old/ keeps its copies";
        EXPECT_EQ(readFile(staging + QStringLiteral("/old/1")), QByteArray("old b"));
        EXPECT_TRUE(QFileInfo::exists(other));
        const auto stopped = snapshot(p.path());
        install.discard();
        EXPECT_EQ(snapshot(p.path()), stopped) << "nothing is removed";

        // The run that took it over ends, leaving the install as it stands; the next run
        // goes on with it the way its journal says.
        ASSERT_TRUE(QFile::remove(other));
        StagedInstall next(p.path());
        EXPECT_EQ(next.recover(&error), c.next) << error.toStdString();
        EXPECT_EQ(readFile(p.filePath("data/a.dat")), c.nextA);
        EXPECT_EQ(readFile(p.filePath("data/b.dat")), c.nextB);
        EXPECT_FALSE(QFileInfo::exists(staging));
    }
}

// A run that finishes another run's install is taken for over in turn once its moves are
// made: it leaves the journal, and says so, for the run that took over to end the install.
TEST_F(StagedInstallTest, ARunFinishingAnInstallThatIsTakenForOverLeavesItsJournal)
{
    writeFile(local("data/a.dat"), "old a");
    writeFile(local("data/b.dat"), "old b");
    const QString staging = local(kStagingFolder);
    const QString mark = staging + u'/' + thisRunsMark();
    const QString other = staging + u'/' + updatertest::otherComputersMark(updatertest::kMachineDigit);
    ASSERT_NO_FATAL_FAILURE(earlierRunStoppedAfterItsFirstMove({'a', 'b'}));
    QString error;
    StagedInstall install(program.path());
    install.setAfterResumedMove([&](int move, const QString&) {
        if (move == 1) {
            EXPECT_TRUE(QFile::remove(mark));
            writeFile(other, {});
        }
    });

    EXPECT_EQ(install.recover(&error), StagedInstall::Recovery::Unfinished);
    EXPECT_TRUE(install.lostTheFolder());
    EXPECT_TRUE(updatertest::isTakenOverText(error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo::exists(staging + QStringLiteral("/journal")));
    EXPECT_EQ(readFile(local("data/b.dat")), QByteArray("new b"));
    EXPECT_EQ(readFile(staging + QStringLiteral("/old/1")), QByteArray("old b"));

    ASSERT_TRUE(QFile::remove(other));
    StagedInstall next(program.path());
    EXPECT_EQ(next.recover(&error), StagedInstall::Recovery::Completed) << error.toStdString();
    EXPECT_EQ(readFile(local("data/a.dat")), QByteArray("new a"));
    EXPECT_EQ(readFile(local("data/b.dat")), QByteArray("new b"));
    EXPECT_FALSE(QFileInfo::exists(staging));
}

// A run stopped right before a move (a suspended computer) does that move when it goes on,
// even where another run took its install over meanwhile: the run finishing the install
// finds the staged file it holds already in place, takes that move as made and finishes.
TEST_F(StagedInstallTest, AMoveTheStoppedRunMadeWhenItWentOnIsTakenAsMadeByTheRunFinishingItsInstall)
{
    writeFile(local("data/a.dat"), "old a");
    writeFile(local("data/b.dat"), "old b");
    const QString staging = local(kStagingFolder);
    ASSERT_NO_FATAL_FAILURE(earlierRunStoppedAfterItsFirstMove({'a', 'b', 'c'}));
    QString error;
    StagedInstall install(program.path());
    // Once this run holds the staged files, the earlier one goes on with the move it was in.
    install.setAfterResumedMove([&](int move, const QString&) {
        if (move == 0) {
            EXPECT_EQ(std::rename(QFile::encodeName(staging + QStringLiteral("/new/1")).constData(),
                                  QFile::encodeName(local("data/b.dat")).constData()),
                      0);
        }
    });

    EXPECT_EQ(install.recover(&error), StagedInstall::Recovery::Completed) << error.toStdString();
    EXPECT_EQ(readFile(local("data/a.dat")), QByteArray("new a"));
    EXPECT_EQ(readFile(local("data/b.dat")), QByteArray("new b"));
    EXPECT_EQ(readFile(local("data/c.dat")), QByteArray("new c"));
    EXPECT_FALSE(QFileInfo::exists(staging));
}

// The whole job: the staged main program's version is read through the handle of the
// file the job made, not through its name.
class StagedProgramTest : public updatertest::JobStand {};

TEST_F(StagedProgramTest, TheVersionOfTheStagedMainProgramIsReadFromTheFileMade)
{
    QTemporaryDir home;
    // A private program of the user's that carries the announced version.
    const QString own = home.filePath(QStringLiteral("copyprobe"));
    updatertest::writeProgram(own, QStringLiteral("1.0.0.2"));
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0700), 0);
    const auto homeBefore = snapshot(home.path());

    updatertest::writeProgram(local(kMainProgram), QStringLiteral("1.0.0.1"));
    updatertest::writeProgram(remote(kMainProgram), QStringLiteral("1.0.0.2"), "new build");
    // Fetched after the main program, slowly: the other user's moment.
    writeFile(remote("big.dat"), QByteArray(400 * 1024, 'b'));
    sign(QStringLiteral("1002"));
    announce(QStringLiteral("1002"));
    serve(testsupport::FtpFaults::slowing({QStringLiteral("big.dat")}));
    const auto before = programFolder();

    updatertest::RecordingView view;
    QString fatal;
    std::thread worker([&] {
        UpdateJob job(settings(), view);
        job.run();
        fatal = job.fatalError();
    });
    const QString program = local(kStagingFolder + QStringLiteral("/new/0"));
    const QString next = local(kStagingFolder + QStringLiteral("/new/1"));
    QDeadlineTimer deadline(60000);
    while (!QFileInfo::exists(next) && !deadline.hasExpired())
        QThread::msleep(2);
    const bool swapped = QFileInfo::exists(next) && QFile::remove(program) && QFile::link(own, program);
    worker.join();

    ASSERT_TRUE(swapped);
    EXPECT_EQ(view.fetched(), (QStringList{QStringLiteral("/copyprobe"), QStringLiteral("/big.dat")}));
    EXPECT_TRUE(fatal.isEmpty()) << fatal.toStdString();
    const QStringList messages = view.messages();
    ASSERT_EQ(messages.size(), 2) << messages.join(" | ").toStdString();
    EXPECT_EQ(messages[0], kMsgUpdateDue);
    EXPECT_TRUE(messages[1].startsWith(kMsgFailed)) << messages[1].toStdString();
    EXPECT_TRUE(messages[1].contains(QStringLiteral("받아 둔 파일이 바뀌었습니다"))) << messages[1].toStdString();
    EXPECT_EQ(programFolder(), before) << "nothing installed, nothing left staged";
    EXPECT_EQ(snapshot(home.path()), homeBefore);
}

// The close sequence after a job that installed a release puts in place only the copy of
// the main program that install put there: one of the same size with other bytes, put in
// its place before the close sequence, stays, and the failure is shown.
TEST_F(StagedProgramTest, ACopyOfTheMainProgramChangedAfterTheInstallIsNotSwappedIn)
{
    updatertest::writeProgram(local(kMainProgram), QStringLiteral("1.0.0.1"));
    updatertest::writeProgram(remote(kMainProgram), QStringLiteral("1.0.0.2"), "new build");
    sign(QStringLiteral("1002"));
    announce(QStringLiteral("1002"));
    serve();
    const QString copy = local(kMainProgram + kTempSuffix);
    const QByteArray before = readFile(local(kMainProgram));

    updatertest::RecordingView view;
    UpdateJob job(settings(), view);
    job.run();
    ASSERT_TRUE(job.fatalError().isEmpty()) << job.fatalError().toStdString();
    ASSERT_EQ(readFile(copy), readFile(remote(kMainProgram))) << view.messages().join(" | ").toStdString();
    ASSERT_TRUE(QFile::remove(copy));
    updatertest::writeProgram(copy, QStringLiteral("1.0.0.2"), "odd build");
    const QByteArray other = readFile(copy);
    ASSERT_EQ(other.size(), readFile(remote(kMainProgram)).size());

    QStringList messages;
    QStringList started;
    const CloseResult r = closeAfterJob(
        job, program.path(), [&](const QString& text) { messages << text; },
        [&](const QString&, const QStringList& args, const QString&) {
            started << args;
            return true;
        });
    job.releaseProgramFolder();

    EXPECT_FALSE(r.swapped);
    ASSERT_EQ(messages.size(), 1) << messages.join(" | ").toStdString();
    EXPECT_TRUE(messages[0].startsWith(kMsgFailed)) << messages[0].toStdString();
    EXPECT_EQ(readFile(local(kMainProgram)), before);
    EXPECT_EQ(readFile(copy), other);
    EXPECT_EQ(started, QStringList{kArgPlain});
}
