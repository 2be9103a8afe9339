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

#include <sys/stat.h>
#include <thread>

using namespace updater;
using updatertest::readFile;
using updatertest::snapshot;
using updatertest::thisRunsMark;
using updatertest::writeFile;

namespace {

class StagedInstallTest : public updatertest::StagingTest {};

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
