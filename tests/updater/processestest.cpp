#include "core/system/processes.h"
#include "testutil.h"
#include "updater/updatejob.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

namespace {

// Starts `count` sleeping copies of the fake main program under a name of its own, so
// that no other process on the machine can match.
struct Sleepers {
    explicit Sleepers(int count)
    {
        name = QStringLiteral("cpfake%1").arg(::getpid());
        exe = dir.filePath(name);
        EXPECT_TRUE(QFile::copy(updatertest::fakeMainProgram(), exe));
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
    QTemporaryDir dir;
    QString name, exe;
    std::vector<std::unique_ptr<QProcess>> procs;
};

} // namespace

TEST(Processes, FoundByNameWithoutRegardToCaseNeverItself)
{
    Sleepers s(2);
    const auto found = platform::findProcessesByName(s.name.toUpper());
    ASSERT_EQ(found.size(), 2);
    EXPECT_LT(found[0].pid, found[1].pid);
    for (const auto& e : found)
        EXPECT_EQ(e.exePath, QFileInfo(s.exe).canonicalFilePath());

    const QString self = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName();
    ASSERT_FALSE(self.isEmpty());
    for (const auto& e : platform::findProcessesByName(self))
        EXPECT_NE(e.pid, ::getpid());
    EXPECT_TRUE(platform::findProcessesByName(QStringLiteral("  ")).isEmpty());
    EXPECT_FALSE(platform::terminateProcess(::getpid()));
}

TEST(Processes, KillProcessEndsTheFirstMatchOnly)
{
    Sleepers s(2);
    const auto before = platform::findProcessesByName(s.name);
    ASSERT_EQ(before.size(), 2);
    EXPECT_TRUE(updater::UpdateJob::KillProcess(s.name));
    EXPECT_FALSE(platform::processAlive(before[0].pid));
    EXPECT_TRUE(platform::processAlive(before[1].pid));

    const auto after = platform::findProcessesByName(s.name);
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after[0].pid, before[1].pid);

    // A replaced executable still matches by its name.
    ASSERT_TRUE(QFile::remove(s.exe));
    ASSERT_EQ(platform::findProcessesByName(s.name).size(), 1);
    EXPECT_TRUE(updater::UpdateJob::KillProcess(s.name));
    EXPECT_FALSE(updater::UpdateJob::KillProcess(s.name)) << "nothing left to end";
}
