// Which private folders of saves a later save clears: only those whose save is known to be
// over, told by the mark of the computer and process in their names or, where that cannot
// tell (another computer sharing the folder, a name without a mark), by a day unchanged;
// and only while they hold nothing but what a save of this program puts there.
#include "core/system/filereplace.h"
#include "core/system/savefolders.h"
#include "fileaccess.h"
#include "qstringprint.h"
#include "reachabledir.h"
#include "userfilewriters.h"
#include "warningcapture.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using platform::markOf;
using platform::newSaveFolderName;
using platform::saveIsOver;
using testsupport::entriesOf;

constexpr std::time_t kHour = 60 * 60;

// The id of a process that has ended and been reaped.
pid_t endedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

const QString kPrefix = QStringLiteral(".copyprobe-save.");

// The parts of a name of this process's: 0 the random letters, 1 the computer and boot, 2
// the process namespace, 3 the process id, 4 its start time.
QStringList partsOf(const std::string& name)
{
    const QStringList parts = QString::fromStdString(name).mid(kPrefix.size()).split(QLatin1Char('-'));
    EXPECT_EQ(parts.size(), 5) << name;
    return parts;
}

// The name with one part put otherwise.
std::string withPart(const std::string& name, int part, const std::string& value)
{
    QStringList parts = partsOf(name);
    if (parts.size() == 5)
        parts[part] = QString::fromStdString(value);
    return (kPrefix + parts.join(QLatin1Char('-'))).toStdString();
}

// The name as another computer would give it (another machine's id), or this machine in
// another boot.
std::string ofAnotherMachine(const std::string& name)
{
    const std::string computer = partsOf(name).value(1).toStdString();
    return withPart(name, 1, std::string(12, computer[0] == '0' ? '1' : '0') + computer.substr(12));
}
std::string ofAnotherBoot(const std::string& name)
{
    const std::string computer = partsOf(name).value(1).toStdString();
    return withPart(name, 1, computer.substr(0, 12) + std::string(12, computer[12] == '0' ? '1' : '0'));
}

TEST(SaveFolders, AFolderIsOverOnlyWhenItsSaveIsKnownToBeOver)
{
    const std::string mine = newSaveFolderName();
    ASSERT_TRUE(markOf(mine).present) << mine;
    const std::string otherBoot = ofAnotherBoot(mine), otherMachine = ofAnotherMachine(mine);
    const std::time_t now = std::time(nullptr);
    constexpr std::time_t kMinute = 60;

    struct Case {
        const char* what;
        std::string name;
        std::time_t changedAgo;
        bool over;
        std::time_t upFor = 30 * 24 * kHour; // how long this computer has been up
    };
    const Case cases[] = {
        {"this process's, running", mine, 0, false},
        {"this process's, running, unchanged for days", mine, 72 * kHour, false},
        {"this computer's, of a process that ended", withPart(mine, 3, std::to_string(endedProcess())), 0, true},
        {"this computer's, of a process id now taken by a later process", withPart(mine, 4, "1"), 0, true},
        // Another boot of this machine's id: an earlier boot of this computer, or another
        // computer installed from the same image, whose save may be running.
        {"another boot, changed since this boot began", otherBoot, kHour, false, 2 * kHour},
        {"another boot, changed a moment ago", otherBoot, 0, false, 2 * kHour},
        {"another boot, unchanged since before this boot began", otherBoot, 3 * kHour, true, 2 * kHour},
        {"another boot, unchanged since before a boot a minute ago, for minutes only", otherBoot, 5 * kMinute, false,
         kMinute},
        {"another boot, unchanged for a quarter of an hour, before a boot a minute ago", otherBoot, 15 * kMinute, true,
         kMinute},
        {"another boot, unchanged for a day, since this boot began", otherBoot, 25 * kHour, true},
        {"this computer's, of another process namespace", withPart(mine, 2, "1"), kHour, false},
        {"another computer's, changed an hour ago", otherMachine, kHour, false, 10 * kMinute},
        {"another computer's, unchanged for a day", otherMachine, 25 * kHour, true},
        {"one without a mark, changed an hour ago", ".copyprobe-save.a1B2c3", kHour, false, 10 * kMinute},
        {"one without a mark, unchanged for a day", ".copyprobe-save.a1B2c3", 25 * kHour, true},
        {"a mark that does not read, unchanged for a day", ".copyprobe-save.a1B2c3-zz-1-2-3", 25 * kHour, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.name);
        EXPECT_EQ(saveIsOver(markOf(c.name), now - c.changedAgo, now, c.upFor), c.over);
    }
    EXPECT_FALSE(markOf(".copyprobe-save.a1B2c3").present);
    EXPECT_FALSE(markOf(".copyprobe-saved").present);
}

// How long this computer has been up.
std::time_t upTime()
{
    timespec up {};
    EXPECT_EQ(::clock_gettime(CLOCK_BOOTTIME, &up), 0);
    return up.tv_sec;
}

// The clearing acts on what the folder shows: a killed save of this computer's goes at
// once, one of another boot of this machine's id once it is older than this boot, another
// computer's only after a day unchanged, and a folder the probe of a drive's modes left
// behind (its write bit away) goes too; but only while it holds nothing but a save's file
// and a drive's hidden files.
TEST(SaveFolders, TheNextSaveClearsWhatIsOverAndKeepsTheRest)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string mine = newSaveFolderName();
    const std::string otherMachine = ofAnotherMachine(mine), otherBoot = ofAnotherBoot(mine);
    const std::string ended = withPart(mine, 3, std::to_string(endedProcess()));
    const std::time_t beforeThisBoot = upTime() + kHour;

    struct Folder {
        std::string name;
        mode_t mode;
        std::time_t changedAgo;
        QStringList files;
        bool kept;
        QStringList links = {};
    };
    const QStringList save{QStringLiteral("contents")};
    const Folder folders[] = {
        {ended, 0700, 0, save, false},
        {withPart(ended, 0, "probed"), 0500, 0, {}, false},
        {withPart(ended, 0, "hidden"), 0700, 0, {QStringLiteral("contents"), QStringLiteral(".fuse_hidden0000001200000001")},
         false},
        {withPart(otherMachine, 0, "runsel"), 0700, kHour, save, true},
        {withPart(otherMachine, 0, "killed"), 0700, 30 * kHour, save, false},
        {withPart(otherBoot, 0, "before"), 0700, beforeThisBoot, save, false},
        {withPart(otherBoot, 0, "twinPC"), 0700, 60, save, true},
        // A user's folder given such a name holds files of the user's own: it stays, however
        // long over its save would be.
        {withPart(ended, 0, "users1"), 0700, 0, {QStringLiteral("contents"), QStringLiteral("메모.txt")}, true},
        {withPart(ended, 0, "users2"), 0700, 0, {QStringLiteral("목록.xlsx")}, true},
        {withPart(ended, 0, "users3"), 0700, 0, {}, true, {QStringLiteral("contents")}},
        {".copyprobe-save.Qw34Er", 0700, 48 * kHour, {QStringLiteral("a.txt"), QStringLiteral("b.txt")}, true},
    };
    const std::time_t now = std::time(nullptr);
    QStringList kept;
    for (const Folder& f : folders) {
        const std::string& name = f.name;
        const QString path = dir.filePath(QString::fromStdString(name));
        ASSERT_TRUE(QDir().mkdir(path)) << name;
        const timespec times[2] = {{now - f.changedAgo, 0}, {now - f.changedAgo, 0}};
        for (const QString& file : f.files) {
            QFile out(path + QLatin1Char('/') + file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write("half a workbook");
            out.close();
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(out.fileName()).constData(), times, 0), 0);
        }
        for (const QString& link : f.links)
            ASSERT_TRUE(QFile::link(dir.path(), path + QLatin1Char('/') + link));
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), f.mode), 0);
        if (f.kept)
            kept << QString::fromStdString(name);
    }

    platform::replaceFile(dir.filePath(QStringLiteral("notes.txt")), "saved");

    QStringList left = entriesOf(dir.path()).filter(QRegularExpression(QStringLiteral("^\\.copyprobe-save\\.")));
    left.sort();
    kept.sort();
    EXPECT_EQ(left, kept);
    for (const Folder& f : folders) {
        if (f.kept) {
            EXPECT_EQ(entriesOf(dir.filePath(QString::fromStdString(f.name))).size(), f.files.size() + f.links.size()) << f.name;
        }
    }
    EXPECT_TRUE(entriesOf(dir.path()).contains(QStringLiteral("notes.txt")));
}

// A folder's times are the drive's. Where the drive's clock is behind this computer's (as
// the folder a save has just made there shows), the drive's counts: a folder of another
// computer's save changed a day ago by this computer's clock, but not by the drive's, stays.
TEST(SaveFolders, ADrivesClockBehindThisComputersMakesNoFolderLookOlder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString leftover = dir.filePath(QString::fromStdString(ofAnotherMachine(newSaveFolderName())));
    const QString made = dir.filePath(QStringLiteral("made"));
    ASSERT_TRUE(QDir().mkdir(leftover));
    ASSERT_TRUE(QDir().mkdir(made));
    const std::time_t now = std::time(nullptr);
    const timespec dayAndMore[2] = {{now - 30 * kHour, 0}, {now - 30 * kHour, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(leftover).constData(), dayAndMore, 0), 0);
    for (const QString& path : {leftover, made})
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0700), 0);
    struct stat ours {};
    ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &ours), 0);
    const int folderFd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);

    ours.st_mtime = now - 48 * kHour; // the drive's clock two days behind
    platform::clearLeftoverSaveFolders(folderFd, dir.path().toStdString(), ours);
    EXPECT_TRUE(QFileInfo::exists(leftover)) << "cleared by this computer's clock";
    ours.st_mtime = now;
    platform::clearLeftoverSaveFolders(folderFd, dir.path().toStdString(), ours);
    EXPECT_FALSE(QFileInfo::exists(leftover)) << "not cleared where the clocks agree";
    ::close(folderFd);
}

// A team folder on this computer's disk that everybody may write, without the sticky bit:
// a colleague may not remove the files in the clerk's own folder there (0700), but may
// rename the folder. Renamed to look like a save's private folder whose save is over (of
// this computer's, by a process that is gone; or without a mark, unchanged for two days),
// it stays with the clerk's files through the clerk's next save there, and the log says why.
TEST(SaveFolders, AUsersFolderAColleagueRenamedStaysThroughTheUsersNextSave)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "other users take an administrator to make";
    using namespace testsupport;
    const std::string mine = newSaveFolderName();
    struct Case {
        const char* what;
        std::string name;
        std::time_t changedAgo;
    };
    const Case cases[] = {
        {"this computer's mark, of a process that is gone",
         withPart(withPart(withPart(mine, 0, "Xy12Ab"), 3, "999999"), 4, "1"), 0},
        {"no mark, unchanged for two days", ".copyprobe-save.Qw34Er", 48 * kHour},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.name);
        ReachableTemporaryDir dir;
        ASSERT_TRUE(dir.isValid()) << dir.errorString().toStdString();
        if (!dir.whyUnreachable().isEmpty())
            GTEST_SKIP() << dir.whyUnreachable().toStdString();
        const QString team = dir.filePath(QStringLiteral("team"));
        ASSERT_TRUE(QDir().mkdir(team));
        chmodPath(team, 0777);
        const QString clerks = team + QStringLiteral("/서류");
        ASSERT_TRUE(QDir().mkdir(clerks));
        const QStringList files{QStringLiteral("계약.txt"), QStringLiteral("목록.xlsx")};
        for (const QString& name : files) {
            QFile file(clerks + QLatin1Char('/') + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("the clerk's own " + name.toUtf8());
            file.close();
            chownPath(file.fileName(), kClerk, kClerkGroup);
            chmodPath(file.fileName(), 0600);
        }
        chownPath(clerks, kClerk, kClerkGroup);
        chmodPath(clerks, 0700);

        const QString renamed = team + QLatin1Char('/') + QString::fromStdString(c.name);
        ASSERT_EQ(runAs(kColleague, {kOthers}, [&] {
                      const bool removed = ::unlink(QFile::encodeName(clerks + QStringLiteral("/계약.txt")).constData()) == 0;
                      return !removed && ::rename(QFile::encodeName(clerks).constData(),
                                                  QFile::encodeName(renamed).constData()) == 0 ? 0 : 1;
                  }),
                  0)
            << "the colleague could remove the clerk's file or not rename the folder";
        const std::time_t then = std::time(nullptr) - c.changedAgo;
        const timespec times[2] = {{then, 0}, {then, 0}};
        for (const QString& name : files)
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(renamed + QLatin1Char('/') + name).constData(), times, 0), 0);
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(renamed).constData(), times, 0), 0);

        const auto report = reportAs(kClerk, {kClerkGroup}, [&] {
            const WarningCapture warnings;
            const QString notes = team + QStringLiteral("/notes.txt");
            if (const QString failure = failureOf(notes, [&] { platform::replaceFile(notes, "saved"); }); !failure.isEmpty())
                return failure;
            const QStringList logged = warnings.of("copyprobe.core");
            const bool said = !logged.filter(QString::fromStdString(c.name))
                                   .filter(QStringLiteral("holds what a save of this program does not put there"))
                                   .isEmpty();
            return said ? QString() : QStringLiteral("not logged; logged: ") + logged.join(QStringLiteral(" | "));
        });
        ASSERT_TRUE(report.has_value());
        EXPECT_TRUE(report->isEmpty()) << report->toStdString();
        EXPECT_EQ(entriesOf(renamed), files);
        for (const QString& name : files)
            EXPECT_EQ(readFile(renamed + QLatin1Char('/') + name), "the clerk's own " + name.toUtf8());
    }
}

} // namespace
