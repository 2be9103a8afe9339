// Every writer of a user's file on the drives a clerk saves to besides Linux folders: a USB
// stick, a Windows drive and a Windows share, which keep no Unix owners or modes and show
// every file with the owner and bits they were mounted with. As the clerk the drive is
// mounted for and as the administrator, a new file and a save over it simply work, who may
// read or write a file stays what the drive shows for it, nothing is left beside it, what a
// killed save left is cleared there too, and a save that cannot be done says why. Saves
// that meet each other there: a colleague on a drive open to everybody reaches nothing of
// the saver's through a save's private folder, nor is a save said done where a colleague's
// file took its new file's place; a save running on one computer is not cleared by a save
// from another, not even one installed from the same disk image; and an export overtaken
// by another leaves nothing.
#include "core/system/filereplace.h"
#include "core/system/savefolders.h"
#include "fileaccess.h"
#include "foreigndrive.h"
#include "qstringprint.h"
#include "reachabledir.h"
#include "userfilewriters.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utility>
#include <unistd.h>

namespace {

using namespace testsupport;
using Kind = ForeignDrive::Kind;


struct Saver {
    const char* name;
    uid_t uid;
    std::vector<gid_t> groups;
};
const Saver kSavers[] = {{"the clerk", kClerk, {kClerkGroup}}, {"the administrator", 0, {0}}};

// The drives that could be mounted here, and why the others could not.
class Drives {
public:
    explicit Drives(std::initializer_list<Kind> kinds, int sizeMiB = 32,
                    ForeignDrive::Writers writers = ForeignDrive::Writers::MountUser)
    {
        for (const Kind kind : kinds) {
            auto drive = std::make_unique<ForeignDrive>(kind, kClerk, kClerkGroup, sizeMiB, writers);
            if (drive->mounted())
                mounted_.emplace_back(kind, std::move(drive));
            else
                notMounted_ << QStringLiteral("%1: %2").arg(QString::fromUtf8(ForeignDrive::nameOf(kind)), drive->whyNot());
        }
    }
    const std::vector<std::pair<Kind, std::unique_ptr<ForeignDrive>>>& mounted() const { return mounted_; }
    // Said in the test's output: what was not tried.
    std::string notTried() const { return notMounted_.join(QStringLiteral("; ")).toStdString(); }
    bool allMounted() const { return notMounted_.isEmpty(); }

private:
    std::vector<std::pair<Kind, std::unique_ptr<ForeignDrive>>> mounted_;
    QStringList notMounted_;
};

#define SAY_WHAT_WAS_NOT_TRIED(drives)                                                                                 \
    if (!(drives).allMounted())                                                                                        \
    GTEST_SKIP() << "not tried on every drive (" << (drives).notTried() << ")"

// The user's workbook (makeWorkbook) made at path as uid with groups; runAs's exit code.
int makeWorkbookAs(uid_t uid, const std::vector<gid_t>& groups, const QString& path)
{
    return runAs(uid, groups, [&] {
        makeWorkbook(path);
        return 0;
    });
}

// A fresh folder on the drive for one case.
QString freshFolder(const ForeignDrive& drive, const QString& name)
{
    const QString folder = drive.root() + QLatin1Char('/') + name;
    EXPECT_TRUE(QDir().mkdir(folder)) << folder.toStdString();
    return folder;
}

// Runs check for every writer on every drive mounted, each in a fresh folder, with the
// path of a workbook in it.
template <typename Check>
void forEveryWriter(const Drives& drives, Check check)
{
    for (const auto& [kind, drive] : drives.mounted()) {
        int folderNumber = 0;
        for (const Writer& w : writers()) {
            SCOPED_TRACE(std::string(ForeignDrive::nameOf(kind)) + ", " + w.name);
            const QString folder = freshFolder(*drive, QStringLiteral("case%1").arg(++folderNumber));
            check(w, folder, folder + QStringLiteral("/목록.xlsx"));
        }
    }
}

// What the drive shows for a file this user makes in folder.
Access plainFileIn(const QString& folder)
{
    const QString probe = folder + QStringLiteral("/plain");
    const int fd = ::open(QFile::encodeName(probe).constData(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0)
        return {};
    ::close(fd);
    const Access access = accessOf(probe);
    QFile::remove(probe);
    return access;
}

QStringList saveFoldersIn(const QString& folder)
{
    return entriesOf(folder).filter(QRegularExpression(QStringLiteral("^\\.copyprobe-save\\.")));
}

// What went wrong when w saves a new file at path in folder and then over it (the export:
// only over a workbook made first); empty when each save held what was written, the new
// file showing what any file made there shows and the saved one what it showed before.
QString newFileThenOverIt(const Writer& w, const QString& folder, const QString& path)
{
    if (w.needsTheFile) {
        makeWorkbook(path);
    } else {
        if (const QString failure = failureOf(path, [&] { w.write(path); }); !failure.isEmpty())
            return QStringLiteral("a new file: ") + failure;
        if (!w.wrote(path))
            return QStringLiteral("a new file does not hold what was written");
        const Access plain = plainFileIn(folder);
        if (accessOf(path) != plain)
            return QStringLiteral("a new file shows %1 where a file made there shows %2")
                .arg(QString::fromStdString(describe(accessOf(path))), QString::fromStdString(describe(plain)));
    }
    const Access before = accessOf(path);
    if (const QString failure = failureOf(path, [&] { w.write(path); }); !failure.isEmpty())
        return QStringLiteral("over the file: ") + failure;
    if (!w.wrote(path))
        return QStringLiteral("the saved file does not hold what was written");
    if (accessOf(path) != before)
        return QStringLiteral("the saved file shows %1 where it showed %2")
            .arg(QString::fromStdString(describe(accessOf(path))), QString::fromStdString(describe(before)));
    return {};
}

// A new file, and then a save over it, by every writer: each saved, holding what was
// written, the new file with what any file made there gets, the saved one with what it had,
// and nothing else in the folder.
TEST(Drives, EveryWriterSavesANewFileAndOverItAsTheClerkAndAsTheAdministrator)
{
    const Drives drives{Kind::UsbStick, Kind::WindowsDrive, Kind::WindowsShare};
    for (const auto& [kind, drive] : drives.mounted()) {
        int folderNumber = 0;
        for (const Saver& saver : kSavers) {
            for (const Writer& w : writers()) {
                SCOPED_TRACE(std::string(ForeignDrive::nameOf(kind)) + ", " + saver.name + ", " + w.name);
                const QString folder = freshFolder(*drive, QStringLiteral("case%1").arg(++folderNumber));
                const QString path = folder + QStringLiteral("/목록.xlsx");
                const auto report = reportAs(saver.uid, saver.groups, [&] { return newFileThenOverIt(w, folder, path); });
                ASSERT_TRUE(report.has_value());
                EXPECT_TRUE(report->isEmpty()) << report->toStdString();
                EXPECT_EQ(entriesOf(folder), QStringList{QStringLiteral("목록.xlsx")});
            }
        }
    }
    SAY_WHAT_WAS_NOT_TRIED(drives);
}

// A drive mounted for the clerk but open to everybody (a team's stick or share): a
// colleague, to whom the drive shows every file and folder as the clerk's, saves there as
// well, over the clerk's file too.
TEST(Drives, OnADriveOpenToEverybodyAColleagueSavesToo)
{
    const Drives drives({Kind::UsbStick, Kind::WindowsDrive, Kind::WindowsShare}, 32, ForeignDrive::Writers::Everybody);
    forEveryWriter(drives, [](const Writer& w, const QString& folder, const QString& path) {
        const auto report = reportAs(kColleague, {kOthers}, [&] { return newFileThenOverIt(w, folder, path); });
        ASSERT_TRUE(report.has_value());
        EXPECT_TRUE(report->isEmpty()) << report->toStdString();
        const auto clerks = reportAs(kClerk, {kClerkGroup}, [&] {
            const QString failure = failureOf(path, [&] { w.write(path); });
            return failure.isEmpty() && !w.wrote(path) ? QStringLiteral("not what was written") : failure;
        });
        ASSERT_TRUE(clerks.has_value());
        EXPECT_TRUE(clerks->isEmpty()) << "the clerk after the colleague: " << clerks->toStdString();
        EXPECT_EQ(entriesOf(folder), QStringList{QStringLiteral("목록.xlsx")});
    });
    SAY_WHAT_WAS_NOT_TRIED(drives);
}

// A save killed halfway leaves its private folder on the drive; the next save there clears
// it, but not the folder of a save still running (of the other user).
TEST(Drives, WhatAKilledSaveLeftIsClearedThereAndARunningSaveIsNot)
{
    const Drives drives{Kind::UsbStick, Kind::WindowsDrive, Kind::WindowsShare};
    for (const auto& [kind, drive] : drives.mounted()) {
        int folderNumber = 0;
        for (const Saver& saver : kSavers) {
            const Saver& other = &saver == &kSavers[0] ? kSavers[1] : kSavers[0];
            SCOPED_TRACE(std::string(ForeignDrive::nameOf(kind)) + ", " + saver.name);
            const QString folder = freshFolder(*drive, QStringLiteral("case%1").arg(++folderNumber));

            // The other user's save, which waits halfway until told to go on.
            HalfwaySave running(folder + QStringLiteral("/running.txt"), std::pair{other.uid, other.groups});
            EXPECT_TRUE(running.halfway()) << "the running save did not start";
            const QStringList runningFolder = saveFoldersIn(folder);
            EXPECT_EQ(runningFolder.size(), 1);

            EXPECT_EQ(runAs(saver.uid, saver.groups, [&] {
                          platform::FileReplacement file(folder + QStringLiteral("/notes.txt"));
                          file.write(QByteArray(100000, 'n'));
                          ::raise(SIGKILL);
                          return 0;
                      }),
                      128 + SIGKILL);
            EXPECT_EQ(saveFoldersIn(folder).size(), 2) << entriesOf(folder).join(' ').toStdString();

            const auto report = reportAs(saver.uid, saver.groups, [&] {
                return failureOf(folder, [&] { platform::replaceFile(folder + QStringLiteral("/other.txt"), "saved"); });
            });
            ASSERT_TRUE(report.has_value());
            EXPECT_TRUE(report->isEmpty()) << report->toStdString();
            EXPECT_EQ(saveFoldersIn(folder), runningFolder) << "the killed save's folder is cleared, the running one kept";

            EXPECT_TRUE(running.finish()) << "the running save went on";
            EXPECT_EQ(readFile(folder + QStringLiteral("/running.txt")), QByteArray("first half second half"));
            EXPECT_EQ(entriesOf(folder), QStringList({QStringLiteral("other.txt"), QStringLiteral("running.txt")}));
        }
    }
    SAY_WHAT_WAS_NOT_TRIED(drives);
}

// A file of the saver's own outside the drive, 0600 in a folder 0700 only the saver may
// enter: where a colleague's link would lead a save.
class SaversOwnFile {
public:
    static constexpr const char* kBytes = "the clerk's own notes, nobody else's\n";

    // The saver reaches its folder through the test's one, made where every user may pass as
    // the drives' folders are: a drive mounted here means it could be.
    SaversOwnFile(uid_t uid, gid_t gid)
    {
        const QString folder = dir_.filePath(QStringLiteral("own"));
        QDir().mkdir(folder);
        chmodPath(folder, 0700);
        chownPath(folder, uid, gid);
        QFile file(path());
        if (file.open(QIODevice::WriteOnly))
            file.write(kBytes);
        file.close();
        chmodPath(path(), 0600);
        chownPath(path(), uid, gid);
    }
    QString path() const { return dir_.filePath(QStringLiteral("own/메모.txt")); }

private:
    ReachableTemporaryDir dir_;
};

// A colleague who, while saves run in folder on a drive open to everybody, puts a link to
// bait in the place of every entry that appears in a save's private folder there (a file
// of the colleague's own where the drive keeps no links); with ahead, also under the name
// a save's new file is made by, before it is made. Runs in a child as the colleague until
// stopped, two minutes at most.
class SwappingColleague {
public:
    static constexpr const char* kOwnBytes = "the colleague's bytes";

    SwappingColleague(const QString& folder, const QString& bait, bool ahead)
    {
        int stop[2], report[2];
        if (::pipe(stop) != 0 || ::pipe(report) != 0)
            return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(stop[1]);
            ::close(report[0]);
            const int code = runAs(kColleague, {kOthers}, [&] {
                const int swapped = swapUntilStopped(QFile::encodeName(folder).toStdString(),
                                                     QFile::encodeName(bait).toStdString(), ahead, stop[0]);
                return ::write(report[1], &swapped, sizeof swapped) == ssize_t(sizeof swapped) ? 0 : 1;
            });
            ::_exit(code);
        }
        ::close(stop[0]);
        ::close(report[1]);
        stop_ = stop[1];
        report_ = report[0];
    }
    ~SwappingColleague() { stop(); }
    SwappingColleague(const SwappingColleague&) = delete;
    SwappingColleague& operator=(const SwappingColleague&) = delete;

    // Stops the colleague; how many entries it put in place (-1: it did not run).
    int stop()
    {
        if (child_ <= 0)
            return swapped_;
        ::close(stop_);
        int swapped = -1;
        if (::read(report_, &swapped, sizeof swapped) != ssize_t(sizeof swapped))
            swapped = -1;
        while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
        }
        ::close(report_);
        child_ = -1;
        swapped_ = swapped;
        return swapped_;
    }

private:
    // Whether name in dirFd is what the colleague put there.
    static bool isPlanted(int dirFd, const char* name, const std::string& bait)
    {
        struct stat st {};
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (S_ISLNK(st.st_mode)) {
            char to[4096];
            const ssize_t n = ::readlinkat(dirFd, name, to, sizeof to);
            return n > 0 && std::string(to, std::size_t(n)) == bait;
        }
        if (!S_ISREG(st.st_mode) || st.st_size != off_t(std::strlen(kOwnBytes)))
            return false;
        const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        char bytes[64] = {};
        const bool own = fd >= 0 && ::read(fd, bytes, sizeof bytes - 1) == ssize_t(std::strlen(kOwnBytes))
                         && std::strcmp(bytes, kOwnBytes) == 0;
        if (fd >= 0)
            ::close(fd);
        return own;
    }

    // A link to bait under name, or where the drive keeps no links a file of the colleague's.
    static bool plant(int dirFd, const char* name, const std::string& bait)
    {
        if (::symlinkat(bait.c_str(), dirFd, name) == 0)
            return true;
        if (errno == EEXIST)
            return false;
        const int fd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        const bool written = ::write(fd, kOwnBytes, std::strlen(kOwnBytes)) == ssize_t(std::strlen(kOwnBytes));
        ::close(fd);
        return written;
    }

    static std::vector<std::string> namesIn(int dirFd)
    {
        std::vector<std::string> names;
        DIR* dir = ::fdopendir(::dup(dirFd));
        if (!dir)
            return names;
        while (const dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        ::closedir(dir);
        return names;
    }

    static int swapUntilStopped(const std::string& folder, const std::string& bait, bool ahead, int stopFd)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        int swapped = 0;
        for (pollfd stop{stopFd, POLLIN, 0}; ::poll(&stop, 1, 0) == 0 && std::chrono::steady_clock::now() < end;) {
            const int top = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (top < 0)
                return swapped;
            for (const std::string& saveFolder : namesIn(top)) {
                if (!saveFolder.starts_with(".copyprobe-save."))
                    continue;
                const int dirFd = ::openat(top, saveFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (dirFd < 0)
                    continue;
                const std::vector<std::string> names = namesIn(dirFd);
                for (const std::string& name : names) {
                    // What FUSE keeps of a removed file that is still open is left alone.
                    if (name.starts_with(".fuse_hidden") || isPlanted(dirFd, name.c_str(), bait))
                        continue;
                    if ((::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT) && plant(dirFd, name.c_str(), bait))
                        ++swapped;
                }
                if (ahead && std::find(names.begin(), names.end(), "contents") == names.end()
                    && plant(dirFd, "contents", bait))
                    ++swapped;
                ::close(dirFd);
            }
            ::close(top);
            const timespec pause{0, 200000};
            ::nanosleep(&pause, nullptr);
        }
        return swapped;
    }

    pid_t child_ = -1;
    int stop_ = -1;
    int report_ = -1;
    int swapped_ = -1;
};

// Waits, a few seconds at most, until something of the colleague's stands in the private
// folder: a link, or a file with bytes where the save has written none yet.
void waitForTheColleague(const QString& privateFolder)
{
    const QByteArray folder = QFile::encodeName(privateFolder);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0)
            return;
        bool taken = false;
        DIR* dir = ::fdopendir(dirFd);
        while (const dirent* e = dir ? ::readdir(dir) : nullptr) {
            struct stat st {};
            if (e->d_name[0] != '.' && ::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                taken = taken || S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_size > 0);
        }
        dir ? ::closedir(dir) : ::close(dirFd);
        if (taken)
            return;
        const timespec pause{0, 2000000};
        ::nanosleep(&pause, nullptr);
    }
}

// The saves a colleague attacks, in turn over one workbook: large ones, whose writing
// gives a colleague time to swap what appears.
struct AttackedSave {
    const char* name;
    QString text; // the first column of every row written
    int rows;
    bool intoTheWorkbook; // the export, its rows put above the old ones
};
const AttackedSave kAttackedSaves[] = {
    {"a new workbook of 100,000 rows", QStringLiteral("새 통합 문서"), 100000, false},
    {"an export of 20,000 rows into it", QStringLiteral("내보낸 행"), 20000, true},
    {"a new workbook over it again", QStringLiteral("다시 쓴 통합 문서"), 100000, false},
};

// What is wrong with path after save s, begun when it held before, and said failure: ""
// where it is the old file or the complete new one, said saved only when it is the new one.
QString whatIsWrongAfter(const AttackedSave& s, const QString& path, const QByteArray& before, const QString& failure)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("the workbook is gone");
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("the workbook became a link to %1").arg(QFile::symLinkTarget(path));
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("the workbook is no plain file");
    if (!failure.isEmpty() && !failure.contains(QRegularExpression(QStringLiteral("[가-힣]"))))
        return QStringLiteral("not said in Korean: ") + failure;
    const QByteArray now = readFile(path);
    if (now == before)
        return failure.isEmpty() ? QStringLiteral("said saved, but the workbook is as it was") : QString();
    bool complete = false;
    try {
        const platform::SheetData sheet = platform::readFirstSheet(path);
        complete = sheet.cell(1, 1) == s.text + QStringLiteral(" 0")
                   && sheet.cell(s.rows, 1) == QStringLiteral("%1 %2").arg(s.text).arg(s.rows - 1);
    } catch (const std::exception&) {
    }
    if (!complete)
        return QStringLiteral("the workbook is neither the old one nor the new one: it begins with %1")
            .arg(QString::fromLatin1(now.left(16).toHex(' ')));
    return failure.isEmpty() ? QString() : QStringLiteral("changed, but said: ") + failure;
}

// A drive open to everybody shows a save's private folder open to everybody too: a
// colleague may put a link to any file of the saver's in the place of what a save writes
// there, or a file of the colleague's own. While the clerk and the administrator save large
// workbooks and an export there, a colleague swaps everything that appears in their private
// folders (each save waits a few seconds until something is swapped): the saver's own file elsewhere is
// never written, the workbook is always the old one or the complete new one, and a save
// that is not done says so in Korean. Then once more with links put there ahead of the
// new file.
TEST(Drives, OnADriveOpenToEverybodyAColleaguesSwapInASavesFolderReachesNoFileOfTheSaver)
{
    const Drives drives({Kind::UsbStick, Kind::WindowsDrive, Kind::WindowsShare}, 64, ForeignDrive::Writers::Everybody);
    for (const auto& [kind, drive] : drives.mounted()) {
        int folderNumber = 0;
        for (const Saver& saver : kSavers) {
            for (const bool ahead : {false, true}) {
                SCOPED_TRACE(std::string(ForeignDrive::nameOf(kind)) + ", " + saver.name
                             + (ahead ? ", links put ahead" : ", what appears swapped"));
                const SaversOwnFile own(saver.uid, saver.groups.front());
                const QString folder = freshFolder(*drive, QStringLiteral("case%1").arg(++folderNumber));
                const QString path = folder + QStringLiteral("/목록.xlsx");
                ASSERT_EQ(makeWorkbookAs(saver.uid, saver.groups, path), 0);

                SwappingColleague colleague(folder, own.path(), ahead);
                const auto report = reportAs(saver.uid, saver.groups, [&] {
                    platform::ReplacementSteps steps;
                    steps.made = waitForTheColleague;
                    platform::setReplacementSteps(steps);
                    QStringList wrong;
                    for (const AttackedSave& s : kAttackedSaves) {
                        const QByteArray before = readFile(path);
                        const QString failure = failureOf(path, [&] {
                            if (s.intoTheWorkbook)
                                platform::exportIntoWorkbook(path, rowsOf(s.text, s.rows));
                            else
                                platform::writeXlsx(path, {rowsOf(s.text, s.rows)});
                        });
                        if (const QString what = whatIsWrongAfter(s, path, before, failure); !what.isEmpty())
                            wrong << QString::fromUtf8(s.name) + QStringLiteral(": ") + what;
                    }
                    return wrong.join(QStringLiteral("; "));
                });
                const int swapped = colleague.stop();
                ASSERT_TRUE(report.has_value());
                EXPECT_TRUE(report->isEmpty()) << report->toStdString() << " (the colleague put " << swapped
                                               << " entries in place)";
                EXPECT_EQ(readFile(own.path()), QByteArray(SaversOwnFile::kBytes))
                    << "the saver's own file was written through the colleague's link (the colleague put " << swapped
                    << " entries in place)";
                EXPECT_GE(swapped, 0) << "the colleague did not run";
            }
        }
    }
    SAY_WHAT_WAS_NOT_TRIED(drives);
}

// A share that two computers reach, as a Windows share mounted twice from one folder: the
// lock a save holds on its private folder through one mount is not seen through the other.
class ShareOfTwoComputers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!share_.mounted() || !share_.mountSecondComputer())
            GTEST_SKIP() << "not tried (" << ForeignDrive::nameOf(Kind::WindowsShare) << ": "
                         << share_.whyNot().toStdString() << ")";
    }
    // A fresh folder on the share, as the first and as the second computer reach it.
    std::pair<QString, QString> freshFolders()
    {
        const QString name = QStringLiteral("/case%1").arg(++folderNumber_);
        EXPECT_TRUE(QDir().mkdir(share_.root() + name));
        return {share_.root() + name, share_.secondRoot() + name};
    }

private:
    ForeignDrive share_{Kind::WindowsShare, kClerk, kClerkGroup};
    int folderNumber_ = 0;
};

// A share that two computers reach: the lock a save holds on its private folder on one
// computer is not seen from the other (two mounts of one folder stand for the two). While
// a save from the first one waits halfway, a save from the second one into the same folder
// leaves its private folder alone, and it then goes on and saves its bytes.
TEST_F(ShareOfTwoComputers, ARunningSaveIsNeverClearedFromTheOther)
{
    for (const Saver& saver : kSavers) {
        const Saver& other = &saver == &kSavers[0] ? kSavers[1] : kSavers[0];
        SCOPED_TRACE(std::string("the second computer's save by ") + saver.name);
        const auto [first, second] = freshFolders();

        HalfwaySave running(first + QStringLiteral("/running.txt"), std::pair{other.uid, other.groups});
        ASSERT_TRUE(running.halfway()) << "the running save did not start: " << (running.finish(), running.failure()).toStdString();
        const QStringList runningFolder = saveFoldersIn(second);
        EXPECT_EQ(runningFolder.size(), 1);

        const auto report = reportAs(saver.uid, saver.groups, [&] {
            return failureOf(second, [&] { platform::replaceFile(second + QStringLiteral("/notes.txt"), "saved"); });
        });
        ASSERT_TRUE(report.has_value());
        EXPECT_TRUE(report->isEmpty()) << report->toStdString();
        EXPECT_EQ(saveFoldersIn(second), runningFolder) << "the running save's folder was cleared from the other computer";

        EXPECT_TRUE(running.finish()) << "the running save did not go on: " << running.failure().toStdString();
        EXPECT_EQ(readFile(first + QStringLiteral("/running.txt")), QByteArray("first half second half"));
        EXPECT_EQ(readFile(second + QStringLiteral("/notes.txt")), QByteArray("saved"));
        EXPECT_EQ(entriesOf(first), QStringList({QStringLiteral("notes.txt"), QStringLiteral("running.txt")}));
    }
}

// A notepad save from a second computer installed from the same disk image as this one:
// the same machine's id, another boot. saveChild (savechild) runs as uid with groups in a
// mount namespace of its own, where the file bootId stands over this computer's boot id; a
// program started afresh reads the ids anew. code: its exit code (0 saved, 1 refused, 96:
// it could not be started, 97: the namespace could not be set up, -1: no child); lines:
// what it printed (the name a private folder of it gets, then why it did not save).
struct TwinSave {
    int code = -1;
    QStringList lines;
};
TwinSave saveFromATwinComputer(const OpenedProgram& saveChild, const QString& path, const QByteArray& text,
                               const QString& bootId, uid_t uid, const std::vector<gid_t>& groups)
{
    TwinSave result;
    int out[2];
    if (::pipe(out) != 0)
        return result;
    const QByteArray target = QFile::encodeName(path), bootFile = QFile::encodeName(bootId);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        ::dup2(out[1], STDOUT_FILENO);
        const bool ready = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                           && ::mount(bootFile.constData(), "/proc/sys/kernel/random/boot_id", nullptr, MS_BIND, nullptr) == 0
                           && ::setgroups(groups.size(), groups.data()) == 0 && ::setgid(groups.front()) == 0
                           && ::setuid(uid) == 0;
        if (!ready)
            ::_exit(97);
        char name[] = "savechild";
        char* const arguments[] = {name, const_cast<char*>(target.constData()), const_cast<char*>(text.constData()),
                                   nullptr};
        saveChild.exec(arguments);
        // Not through stdio: its buffer may still hold what the tests printed before the fork.
        const std::string why = std::string("savechild could not be started: ") + std::strerror(errno) + "\n";
        (void)!::write(STDOUT_FILENO, why.data(), why.size());
        ::_exit(96);
    }
    ::close(out[1]);
    const QByteArray printed = readToEnd(out[0]);
    ::close(out[0]);
    int status = 0;
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.code = child < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.lines = QString::fromUtf8(printed).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return result;
}

// Offices install their computers from one disk image, so that two computers share the
// machine's id and differ in their boots alone. While an export from one of them waits
// halfway into a workbook on a share, a notepad save from the other into the same folder
// leaves the export's private folder alone, and the export then goes on and is saved. The
// second computer saves through the share's second mount, with this machine's id and a boot
// id of its own.
TEST_F(ShareOfTwoComputers, TwoComputersOfOneImageNeverClearEachOthersRunningSave)
{
    QTemporaryDir ids;
    ASSERT_TRUE(ids.isValid());
    const QString bootId = ids.filePath(QStringLiteral("boot_id"));
    QByteArray otherBoot = readFile(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    ASSERT_GE(otherBoot.size(), 36);
    otherBoot[0] = otherBoot[0] == '0' ? '1' : '0';
    {
        QFile file(bootId);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(otherBoot);
    }
    const platform::SaveFolderMark here = platform::markOf(platform::newSaveFolderName());
    ASSERT_TRUE(here.present);
    const OpenedProgram saveChild(SAVE_CHILD);
    for (const Saver& saver : kSavers) {
        if (const std::string why = saveChild.whyNot(saver.uid, saver.groups); !why.empty())
            GTEST_SKIP() << "the second computer's save cannot be run: " << why;
    }

    for (const Saver& saver : kSavers) {
        const Saver& other = &saver == &kSavers[0] ? kSavers[1] : kSavers[0];
        SCOPED_TRACE(std::string("the second computer's save by ") + saver.name);
        const auto [first, second] = freshFolders();
        const QString path = first + QStringLiteral("/목록.xlsx");
        ASSERT_EQ(makeWorkbookAs(other.uid, other.groups, path), 0);

        SaveWaitingAtItsFolder running(
            path, [](const QString& p) { platform::exportIntoWorkbook(p, rowsOf(QStringLiteral("내보낸 행"), 10)); },
            std::pair{other.uid, other.groups});
        ASSERT_TRUE(running.paused()) << "the export did not start: " << (running.finish(), running.failure()).toStdString();
        const QStringList runningFolder = saveFoldersIn(second);
        EXPECT_EQ(runningFolder.size(), 1);

        const TwinSave twin = saveFromATwinComputer(saveChild, second + QStringLiteral("/notes.txt"), "saved", bootId,
                                                    saver.uid, saver.groups);
        ASSERT_NE(twin.code, 97) << "the second computer's namespace could not be set up";
        ASSERT_NE(twin.code, 96) << twin.lines.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(twin.code, 0) << twin.lines.join(QLatin1Char(' ')).toStdString();
        const platform::SaveFolderMark twins = platform::markOf(twin.lines.value(0).toStdString());
        ASSERT_TRUE(twins.present) << twin.lines.value(0).toStdString();
        EXPECT_EQ(twins.computer.substr(0, 12), here.computer.substr(0, 12)) << "not the same machine's id";
        EXPECT_NE(twins.computer.substr(12, 12), here.computer.substr(12, 12)) << "not another boot";
        EXPECT_EQ(saveFoldersIn(second), runningFolder) << "the running export's folder was cleared from the other computer";

        EXPECT_TRUE(running.finish()) << "the export was not saved: " << running.failure().toStdString();
        EXPECT_TRUE(firstCellIs(path, QStringLiteral("내보낸 행 0")));
        EXPECT_EQ(readFile(second + QStringLiteral("/notes.txt")), QByteArray("saved"));
        EXPECT_EQ(entriesOf(first), QStringList({QStringLiteral("notes.txt"), QStringLiteral("목록.xlsx")}));
    }
}

// A colleague who, told a save's private folder, moves the new file in it away (into the
// folder above, as moved-away) and puts a file of the colleague's own in its place. Runs as
// the colleague in a child, once.
class ColleagueTakingThePlace {
public:
    static constexpr const char* kOwnBytes = "the colleague's file";

    ColleagueTakingThePlace()
    {
        if (::pipe(ask_) != 0 || ::pipe(done_) != 0)
            return;
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ask_[1]);
            ::close(done_[0]);
            const int code = runAs(kColleague, {kOthers}, [&] {
                char folder[4096] = {};
                if (::read(ask_[0], folder, sizeof folder - 1) <= 0)
                    return 1;
                const std::string made(folder);
                if (::rename((made + "/contents").c_str(), (made + "/../moved-away").c_str()) != 0)
                    return 2;
                const int fd = ::open((made + "/contents").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
                const ssize_t size = ssize_t(std::strlen(kOwnBytes));
                const bool written = fd >= 0 && ::write(fd, kOwnBytes, std::size_t(size)) == size;
                if (fd >= 0)
                    ::close(fd);
                return written ? 0 : 3;
            });
            const char mark = char('0' + code);
            (void)!::write(done_[1], &mark, 1);
            ::_exit(code);
        }
    }
    ~ColleagueTakingThePlace() { finish(); }
    ColleagueTakingThePlace(const ColleagueTakingThePlace&) = delete;
    ColleagueTakingThePlace& operator=(const ColleagueTakingThePlace&) = delete;

    // In the saver's process: tells the colleague the private folder and waits until the
    // place is taken.
    void takeThePlace(const QString& privateFolder) const
    {
        const QByteArray folder = QFile::encodeName(privateFolder);
        char mark;
        if (::write(ask_[1], folder.constData(), std::size_t(folder.size())) == folder.size())
            (void)!::read(done_[0], &mark, 1);
    }
    // Waits for the colleague; whether the place was taken.
    bool finish()
    {
        if (child_ <= 0)
            return code_ == 0;
        for (int* fd : {&ask_[0], &ask_[1], &done_[0], &done_[1]})
            ::close(std::exchange(*fd, -1));
        int status = 0;
        while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
        }
        child_ = -1;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return code_ == 0;
    }

private:
    int ask_[2] = {-1, -1};
    int done_[2] = {-1, -1};
    pid_t child_ = -1;
    int code_ = -1;
};

// On a drive open to everybody, a colleague moves a save's new file away just before it is
// renamed and puts a file of the colleague's own in its place, which the rename then puts
// in the file's place: no writer says saved; each says in Korean that another file took the
// new one's place, and not that the file is as it was. The colleague's file stays in the
// file's place, the moved one where the colleague put it, and nothing else is left.
TEST(Drives, OnADriveOpenToEverybodyAFilePutInTheNewOnesPlaceIsNeverSaidSaved)
{
    const Drives drives({Kind::UsbStick, Kind::WindowsDrive, Kind::WindowsShare}, 32, ForeignDrive::Writers::Everybody);
    forEveryWriter(drives, [](const Writer& w, const QString& folder, const QString& path) {
        ASSERT_EQ(makeWorkbookAs(kClerk, {kClerkGroup}, path), 0);
        ColleagueTakingThePlace colleague;
        const auto report = reportAs(kClerk, {kClerkGroup}, [&] {
            QString made;
            platform::setReplacementSteps({.made = [&](const QString& privateFolder) { made = privateFolder; },
                                           .renaming = [&] { colleague.takeThePlace(made); }});
            return failureOf(path, [&] { w.write(path); });
        });
        EXPECT_TRUE(colleague.finish()) << "the colleague did not take the place";
        ASSERT_TRUE(report.has_value());
        EXPECT_FALSE(report->isEmpty()) << "said saved";
        EXPECT_TRUE(report->contains(QStringLiteral("저장하는 사이에 다른 파일이 새 파일의 자리를 차지했습니다"))
                    && report->contains(platform::placeTakenNote()) && !report->contains(QStringLiteral("바뀌지 않았습니다")))
            << report->toStdString();
        EXPECT_EQ(readFile(path), QByteArray(ColleagueTakingThePlace::kOwnBytes));
        EXPECT_EQ(entriesOf(folder), QStringList({QStringLiteral("moved-away"), QStringLiteral("목록.xlsx")}));
    });
    SAY_WHAT_WAS_NOT_TRIED(drives);
}

// Two exports into one workbook at once: the one begun first waits, its private folder
// made, until the other has saved; it then finds the workbook changed and is refused, and
// the folder holds the workbook alone, on every drive (where a removed file that is still
// open stays as a hidden file until it is closed).
TEST(Drives, AnExportOvertakenByAnotherIsRefusedAndLeavesNothing)
{
    const Drives drives{Kind::UsbStick, Kind::WindowsDrive, Kind::WindowsShare};
    for (const auto& [kind, drive] : drives.mounted()) {
        int folderNumber = 0;
        for (const Saver& saver : kSavers) {
            SCOPED_TRACE(std::string(ForeignDrive::nameOf(kind)) + ", " + saver.name);
            const QString folder = freshFolder(*drive, QStringLiteral("case%1").arg(++folderNumber));
            const QString path = folder + QStringLiteral("/목록.xlsx");
            const std::pair ids{saver.uid, saver.groups};
            ASSERT_EQ(makeWorkbookAs(saver.uid, saver.groups, path), 0);

            SaveWaitingAtItsFolder begunFirst(
                path, [](const QString& p) { platform::exportIntoWorkbook(p, rowsOf(QStringLiteral("먼저 시작한 행"), 10)); },
                ids);
            ASSERT_TRUE(begunFirst.paused()) << "the first export did not start: "
                                             << (begunFirst.finish(), begunFirst.failure()).toStdString();
            const auto overtaking = reportAs(saver.uid, saver.groups, [&] {
                return failureOf(path, [&] { platform::exportIntoWorkbook(path, rowsOf(QStringLiteral("앞지른 행"), 10)); });
            });
            ASSERT_TRUE(overtaking.has_value());
            EXPECT_TRUE(overtaking->isEmpty()) << "the overtaking export: " << overtaking->toStdString();

            EXPECT_FALSE(begunFirst.finish()) << "the export begun first was saved over the one that overtook it";
            const QString refusal = begunFirst.failure();
            EXPECT_TRUE(refusal.startsWith(QStringLiteral("파일을 저장하지 못했습니다"))
                        || refusal.contains(QStringLiteral("저장하는 사이에 다른 프로그램이 파일을 바꾸어")))
                << refusal.toStdString();
            EXPECT_TRUE(firstCellIs(path, QStringLiteral("앞지른 행 0"))) << "the overtaking export's rows are not there";
            EXPECT_EQ(entriesOf(folder), QStringList{QStringLiteral("목록.xlsx")});
        }
    }
    SAY_WHAT_WAS_NOT_TRIED(drives);
}

// A share whose server keeps owners of its own shows every file's real owner and takes no
// change of one: a save of one's own file there works, and the administrator's save over
// the clerk's file, whose new file would stay the administrator's, is refused saying that
// the drive cannot change owners; the file stays as it was, with nothing beside it.
TEST(Drives, OnAShareThatCannotChangeOwnersASaveOverAnotherUsersFileSaysSo)
{
    const Drives drives{Kind::ShareKeepingOwners};
    const Saver& clerk = kSavers[0];
    const Saver& administrator = kSavers[1];
    struct Case {
        const Saver& owner;
        const Saver& saver;
        QString refusal; // the start of it; empty: saved
    };
    const Case cases[] = {
        {clerk, clerk, {}},
        {administrator, administrator, {}},
        {clerk, administrator,
         QStringLiteral("파일을 저장하지 못했습니다: 이 드라이브는 파일의 소유자를 바꿀 수 없어 다른 사용자(%1)의 파일을 "
                        "바꿀 수 없습니다.\n파일은 바뀌지 않았습니다.")
             .arg(kClerk)},
    };
    for (const auto& [kind, drive] : drives.mounted()) {
        int folderNumber = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.saver.name) + " over the file of " + c.owner.name);
            const QString folder = freshFolder(*drive, QStringLiteral("case%1").arg(++folderNumber));
            chmodPath(folder, 0777);
            const QString path = folder + QStringLiteral("/notes.txt");
            const auto made = reportAs(c.owner.uid, c.owner.groups, [&] {
                return failureOf(path, [&] { platform::replaceFile(path, "the owner's notes"); });
            });
            ASSERT_TRUE(made.has_value());
            ASSERT_TRUE(made->isEmpty()) << made->toStdString();
            const Access before = accessOf(path);
            ASSERT_EQ(before.uid, c.owner.uid) << "the share does not show the file's real owner";

            const auto report = reportAs(c.saver.uid, c.saver.groups, [&] {
                return failureOf(path, [&] { platform::replaceFile(path, "saved"); });
            });
            ASSERT_TRUE(report.has_value());
            if (c.refusal.isEmpty()) {
                EXPECT_TRUE(report->isEmpty()) << report->toStdString();
                EXPECT_EQ(readFile(path), QByteArray("saved"));
            } else {
                EXPECT_TRUE(report->startsWith(c.refusal)) << report->toStdString();
                EXPECT_EQ(readFile(path), QByteArray("the owner's notes"));
            }
            EXPECT_EQ(accessOf(path), before);
            EXPECT_EQ(entriesOf(folder), QStringList{QStringLiteral("notes.txt")});
        }
    }
    SAY_WHAT_WAS_NOT_TRIED(drives);
}

// A save that cannot be done on such a drive names its real cause: a stick too full for
// the new file is told as a full disk, and the old file stays with nothing beside it.
TEST(Drives, ASaveThatDoesNotFitIsToldAsAFullDrive)
{
    const Drives drives({Kind::UsbStick, Kind::WindowsDrive}, 16);
    for (const auto& [kind, drive] : drives.mounted()) {
        for (const Saver& saver : kSavers) {
            SCOPED_TRACE(std::string(ForeignDrive::nameOf(kind)) + ", " + saver.name);
            const QString folder = freshFolder(*drive, QString::fromUtf8(saver.name).remove(QLatin1Char(' ')));
            const QString path = folder + QStringLiteral("/notes.txt");
            const auto report = reportAs(saver.uid, saver.groups, [&]() -> QString {
                platform::replaceFile(path, "the clerk's notes");
                const QString failure = failureOf(path, [&] { platform::replaceFile(path, QByteArray(24 << 20, 'x')); });
                if (readFile(path) != "the clerk's notes")
                    return QStringLiteral("the old file was changed; ") + failure;
                return failure;
            });
            ASSERT_TRUE(report.has_value());
            EXPECT_TRUE(report->startsWith(QStringLiteral("파일을 저장하지 못했습니다: 디스크 공간이 부족합니다.\n"
                                                          "파일은 바뀌지 않았습니다.")))
                << report->toStdString();
            EXPECT_EQ(entriesOf(folder), QStringList{QStringLiteral("notes.txt")});
        }
    }
    SAY_WHAT_WAS_NOT_TRIED(drives);
}

} // namespace
