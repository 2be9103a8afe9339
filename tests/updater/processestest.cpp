#include "core/system/processes.h"
#include "testutil.h"
#include "updater/updatejob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

using namespace updater;

namespace {

// Sleeping copies of the fake main program, started from the executable `exe`.
struct Sleepers {
    Sleepers(const QString& exe, int count)
    {
        if (!QFileInfo::exists(exe)) {
            QDir().mkpath(QFileInfo(exe).absolutePath());
            EXPECT_TRUE(QFile::copy(updatertest::fakeMainProgram(), exe));
        }
        for (int i = 0; i < count; ++i) {
            auto p = std::make_unique<QProcess>();
            p->start(exe, {QStringLiteral("sleep")});
            EXPECT_TRUE(p->waitForStarted(5000));
            procs.push_back(std::move(p));
        }
    }
    ~Sleepers()
    {
        for (auto& p : procs) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
    qint64 pid(int i) const { return procs.at(i)->processId(); }
    std::vector<std::unique_ptr<QProcess>> procs;
};

QList<pid_t> pidsOf(const QList<platform::ProcessEntry>& entries)
{
    QList<pid_t> out;
    for (const auto& e : entries)
        out << e.pid;
    return out;
}

// Runs the job for a program folder with neither database nor FTP server to reach: it
// stops the main program and ends.
void runJobIn(const QString& programDir)
{
    const auto r = updatertest::runJob(updatertest::settingsFor(programDir, 1, QString(), QString()));
    EXPECT_TRUE(r.messages.contains(connectFailureMessage())) << r.messages.join(" | ").toStdString();
}

} // namespace

TEST(Processes, FoundByTheirExecutableFileOnly)
{
    QTemporaryDir a, b;
    Sleepers mine(a.filePath(kMainProgram), 2);
    Sleepers other(b.filePath(kMainProgram), 1);   // the same program in another folder

    const auto found = platform::findProcessesByExecutable(a.filePath(kMainProgram));
    EXPECT_EQ(pidsOf(found), (QList<pid_t>{pid_t(mine.pid(0)), pid_t(mine.pid(1))}));
    for (const auto& e : found)
        EXPECT_EQ(e.exePath, QFileInfo(a.filePath(kMainProgram)).canonicalFilePath());

    // A path through a link to the folder names the same file; another name does not.
    const QString link = QDir::tempPath() + QStringLiteral("/cplink%1").arg(::getpid());
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(a.path(), link));
    EXPECT_EQ(platform::findProcessesByExecutable(link + u'/' + kMainProgram).size(), 2);
    QFile::remove(link);
    EXPECT_TRUE(platform::findProcessesByExecutable(a.filePath(QStringLiteral("COPYPROBE"))).isEmpty());
    EXPECT_TRUE(platform::findProcessesByExecutable(QStringLiteral("  ")).isEmpty());

    // Never the calling process, which it also refuses to end.
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    EXPECT_FALSE(pidsOf(platform::findProcessesByExecutable(self)).contains(::getpid()));
    EXPECT_FALSE(platform::terminateProcess(::getpid(), platform::processStartTime(::getpid())));
}

TEST(Processes, AnEntryIsEndedOnlyWhileItsIdStillNamesTheProcessListed)
{
    QTemporaryDir a;
    Sleepers mine(a.filePath(kMainProgram), 2);
    const auto found = platform::findProcessesByExecutable(a.filePath(kMainProgram));
    ASSERT_EQ(found.size(), 2);
    for (const auto& e : found)
        EXPECT_EQ(e.started, platform::processStartTime(e.pid)) << "each entry carries its process's start";

    // The process listed ended and its id went to a later process: the entry shows another
    // start than the process now at that id. That one is left alone.
    const platform::ProcessEntry reused{found[0].pid, found[0].started + 1, found[0].exePath, found[0].name};
    EXPECT_TRUE(platform::terminateProcess(reused.pid, reused.started, std::chrono::milliseconds(200)))
        << "the process listed is gone";
    EXPECT_TRUE(platform::processAlive(reused.pid)) << "the process now at its id is not signalled";

    EXPECT_TRUE(platform::terminateProcess(found[1].pid, found[1].started));
    EXPECT_FALSE(platform::processAlive(found[1].pid));
}

TEST(Processes, StopEndsEveryMainProgramOfItsFolderAndNoOtherCopy)
{
    QTemporaryDir programDir, elsewhere;
    // The copy in another folder starts first, so it comes first in process order.
    Sleepers other(elsewhere.filePath(kMainProgram), 1);
    Sleepers mine(programDir.filePath(kMainProgram), 2);

    runJobIn(programDir.path());
    EXPECT_FALSE(platform::processAlive(pid_t(mine.pid(0))));
    EXPECT_FALSE(platform::processAlive(pid_t(mine.pid(1)))) << "every one of the folder's is ended";
    EXPECT_TRUE(platform::processAlive(pid_t(other.pid(0)))) << "a copy in another folder survives";

    // A main program whose file was replaced while it runs is still this folder's.
    Sleepers replaced(programDir.filePath(kMainProgram), 1);
    ASSERT_TRUE(QFile::remove(programDir.filePath(kMainProgram)));
    ASSERT_TRUE(QFile::copy(updatertest::fakeMainProgram(), programDir.filePath(kMainProgram)));
    runJobIn(programDir.path());
    EXPECT_FALSE(platform::processAlive(pid_t(replaced.pid(0))));
    // Nothing left to end: the job goes on as usual.
    runJobIn(programDir.path());
    EXPECT_TRUE(platform::processAlive(pid_t(other.pid(0))));
}
