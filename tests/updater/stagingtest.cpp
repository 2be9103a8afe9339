// The staging folder where other users may write: names in it swapped for links or files
// of someone else's while a staged file is written, read back or moved; leftovers that are
// not an install's own; a staging folder another user made; a drive that keeps no modes.
#include "stagingfixture.h"
#include "warningcapture.h"
#include "updater/stagedfilewriter.h"
#include "updater/stagedinstall.h"
#include "updater/updatejob.h"
#include "core/system/processes.h"
#include "core/system/savefolders.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <functional>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace updater;
using updatertest::changedAgo;
using updatertest::endedRunsMark;
using updatertest::otherComputersMark;
using updatertest::kHardLinkToTheSame;
using updatertest::kLinkToTheSecret;
using updatertest::kOtherBytes;
using updatertest::kTakenAway;
using updatertest::OpenShareTest;
using updatertest::readFile;
using updatertest::sha256;
using updatertest::StagingTest;
using updatertest::StickTest;
using updatertest::Swap;
using updatertest::snapshot;
using updatertest::thisRunsMark;
using updatertest::writeFile;

namespace {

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

TEST_F(StagingTest, TheStagingFolderIsMadePrivateEvenWhereTheProgramFolderIsOpenToAll)
{
    // A program folder that everybody may write, with a default access list that gives a
    // colleague everything in what is made in it.
    ASSERT_EQ(::chmod(QFile::encodeName(program.path()).constData(), 0777), 0);
    using testsupport::AclEntry;
    const bool listed = testsupport::setAcl(program.path(),
                                            testsupport::aclBytes({{AclEntry::UserObj, 7},
                                                                   {AclEntry::User, 7, testsupport::kColleague},
                                                                   {AclEntry::GroupObj, 7},
                                                                   {AclEntry::Mask, 7},
                                                                   {AclEntry::Other, 7}}),
                                            "system.posix_acl_default");
    StagedInstall install(program.path());
    QString error;
    ASSERT_TRUE(install.prepare(&error)) << error.toStdString();
    for (const QString& folder :
         {kStagingFolder, kStagingFolder + QStringLiteral("/new"), kStagingFolder + QStringLiteral("/old")}) {
        SCOPED_TRACE(folder.toStdString());
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(local(folder)).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    // The colleague, who may write the program folder, can put no name of theirs in it.
    const QString planted = staged(0);
    const auto made = [](const QString& path) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        return fd >= 0 && ::close(fd) == 0;
    };
    const int code = testsupport::runAs(testsupport::kColleague, {testsupport::kOthers}, [&] {
        return !made(local(QStringLiteral("colleague.txt"))) ? 1 : made(planted) ? 2 : 0;
    });
    if (code >= 0) {
        EXPECT_NE(code, 1) << "the colleague could not write the program folder";
        EXPECT_EQ(code, 0) << "the colleague made " << planted.toStdString()
                           << " (default access list set: " << listed << ")";
    }
    EXPECT_FALSE(QFileInfo::exists(planted));
}

TEST_F(StagingTest, AStagedFileIsReadBackOnlyWhileItIsTheFileMade)
{
    const Swap pipe{"a pipe", [](const QString& at, const QByteArray&, const QString&) {
                        ASSERT_TRUE(QFile::remove(at));
                        ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0666), 0);
                    }};
    const QByteArray bytes = "the staged program";
    {
        StagedInstall install(program.path());
        QString error;
        ASSERT_TRUE(install.prepare(&error)) << error.toStdString();
        stage(install, 0, QStringLiteral("/copyprobe"), bytes);
        int err = 0;
        const Descriptor fd = install.openStagedFile(0, bytes.size(), sha256(bytes), &err);
        ASSERT_TRUE(fd) << std::strerror(err);
        char buffer[64] = {};
        EXPECT_EQ(QByteArray(buffer, int(::read(fd.get(), buffer, sizeof buffer))), bytes);
        int none = 0;
        EXPECT_FALSE(install.openStagedFile(1, bytes.size(), sha256(bytes), &none)) << "nothing staged as 1";
        EXPECT_NE(none, 0);
    }
    for (const Swap& swap : {kLinkToTheSecret, kHardLinkToTheSame, kOtherBytes, pipe}) {
        SCOPED_TRACE(swap.name);
        StagedInstall install(program.path());
        QString error;
        ASSERT_TRUE(install.prepare(&error)) << error.toStdString();
        stage(install, 0, QStringLiteral("/copyprobe"), bytes);
        swap.put(staged(0), bytes, secret());
        const auto secretBefore = snapshot(home.path());

        int err = 0;
        EXPECT_FALSE(install.openStagedFile(0, bytes.size(), sha256(bytes), &err));
        EXPECT_NE(err, 0);
        EXPECT_EQ(snapshot(home.path()), secretBefore);
        install.discard();
        EXPECT_FALSE(QFileInfo::exists(local(kStagingFolder)));
    }
}

TEST_F(StagingTest, AnInstallMovesOnlyTheFilesItStaged)
{
    for (const bool afterFirstMove : {false, true})
        for (const Swap& swap : {kLinkToTheSecret, kOtherBytes, kHardLinkToTheSame, kTakenAway})
            expectSwapRefused(swap, afterFirstMove);
}

TEST_F(StagingTest, AReleaseOfMoreFilesThanTheProcessMayHoldOpenIsCheckedAndHeldInBatches)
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

TEST_F(StagingTest, AFolderMadeThatShowsAnotherOwnerGoesAgainAndEveryStartSaysWhy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user takes the administrator";
    // The drive shows the folder made as a colleague's, and a file made in it as this
    // user's: nothing tells that the drive maps owners, so the folder is refused.
    for (const QString& refused : {kStagingFolder, kStagingFolder + QStringLiteral("/new")}) {
        SCOPED_TRACE(refused.toStdString());
        const auto before = snapshot(program.path());
        for (int start = 0; start < 2; ++start) {
            StagedInstall install(program.path());
            install.setAfterFolderMade([&](const QString& path) {
                if (path == local(refused))
                    testsupport::chownPath(path, testsupport::kColleague, testsupport::kOthers);
            });
            QString error;
            EXPECT_EQ(install.recover(&error), StagedInstall::Recovery::Nothing) << error.toStdString();
            EXPECT_FALSE(install.prepare(&error));
            EXPECT_TRUE(error.contains(local(refused) + QStringLiteral("을(를) 만들었지만"))) << error.toStdString();
            EXPECT_TRUE(error.contains(QStringLiteral("쓰지 않고 지웠습니다"))) << error.toStdString();
            EXPECT_FALSE(QFileInfo::exists(local(kStagingFolder))) << "start " << start;
            install.discard();
        }
        EXPECT_EQ(snapshot(program.path()), before);
    }
}

TEST_F(StagingTest, LeftoversAreClearedOnlyWhenTheyAreAnInstallsOwn)
{
    QTemporaryDir outside;
    const QString leftFolder = QStringLiteral("left the staging folder");
    const QString unfinished = QStringLiteral("지난 업데이트가 끝나지 않았습니다");
    const struct {
        const char* name;
        std::function<void(const QString& at)> put;   // at: the staging folder's path
        bool cleared;   // the name is free afterwards and the new install proceeds
        QString error, logged;   // where it is not: what prepare() says and what is logged
    } cases[] = {
        {"what a killed run left",
         [](const QString& at) {
             writeFile(at + "/new/0", "whole");
             writeFile(at + "/new/1", "half");
             writeFile(at + "/old/2.part", "half a copy");
             writeFile(at + "/journal.part", "copyprobe install");
         },
         true, {}, {}},
        {"a link to a folder outside that looks like one",
         [&](const QString& at) {
             writeFile(outside.filePath("new/0"), "outside");
             ASSERT_TRUE(QFile::link(outside.path(), at));
         },
         true, {}, {}},
        {"a folder of the user's moved there",
         [](const QString& at) {
             writeFile(at + "/letter.txt", "dear");
             writeFile(at + "/notes/draft.txt", "draft");
         },
         false, unfinished, leftFolder},
        {"a folder in new/", [](const QString& at) { writeFile(at + "/new/0/kept.txt", "kept"); }, false, unfinished,
         leftFolder},
        {"a file of another name in new/", [](const QString& at) { writeFile(at + "/new/readme", "kept"); }, false,
         unfinished, leftFolder},
        {"a file of the user's under its name", [](const QString& at) { writeFile(at, "the user's notes"); }, false,
         QStringLiteral("폴더가 아닌 것이 있습니다"), QStringLiteral("left what stands at the staging folder's name")},
        {"a file of the user's in it under a name that looks like a run's mark",
         [](const QString& at) { writeFile(at + "/run-notes", "kept"); }, false, unfinished, leftFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir p;
        const QString at = p.filePath(kStagingFolder);
        c.put(at);
        const auto outsideBefore = snapshot(outside.path());
        const auto before = snapshot(p.path());

        StagedInstall install(p.path());
        QString error;
        {
            testsupport::WarningCapture log;
            EXPECT_EQ(install.prepare(&error), c.cleared) << error.toStdString();
            if (!c.cleared) {
                EXPECT_FALSE(log.of("copyprobe.updater").filter(c.logged).isEmpty()) << log.lines().join(" | ").toStdString();
            }
        }
        if (c.cleared) {
            EXPECT_TRUE(QFileInfo(at).isDir() && !QFileInfo(at).isSymLink());
            EXPECT_EQ(QDir(at).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      (QStringList{QStringLiteral("new"), QStringLiteral("old"), thisRunsMark()}))
                << "only the new install's mark, new/ and old/";
            install.discard();
            EXPECT_FALSE(QFileInfo::exists(at));
        } else {
            EXPECT_TRUE(error.contains(c.error)) << error.toStdString();
            EXPECT_EQ(snapshot(p.path()), before) << "nothing in it is removed";
        }
        EXPECT_EQ(snapshot(outside.path()), outsideBefore);
    }
}

TEST_F(StagingTest, TheJournalOfAStagingFolderAnotherUserMadeIsNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving files to another user takes the administrator";
    // A colleague, who may write the program folder but not data/, leaves a staging
    // folder whose undo would move the user's data/x.dat into it and put a link to the
    // user's private file in its place.
    ASSERT_EQ(::chmod(QFile::encodeName(program.path()).constData(), 0777), 0);
    const QByteArray data = "the user's data";
    writeFile(local("data/x.dat"), data);
    const QString at = local(kStagingFolder);
    writeFile(at + "/journal.undo", "copyprobe install journal 2\nmove 0 " + QByteArray::number(data.size()) + ' ' +
                                        sha256(data).toHex() + " /data/x.dat\n");
    ASSERT_TRUE(QDir(at).mkpath("new"));
    ASSERT_TRUE(QDir(at).mkpath("old"));
    ASSERT_TRUE(QFile::link(secret(), at + "/old/0"));
    for (const QString& path : {at, at + "/journal.undo", at + "/new", at + "/old", at + "/old/0"})
        testsupport::chownPath(path, testsupport::kColleague, testsupport::kOthers);
    const auto before = snapshot(program.path());
    const auto secretBefore = snapshot(home.path());

    StagedInstall install(program.path());
    QString error;
    EXPECT_EQ(install.recover(&error), StagedInstall::Recovery::Unfinished);
    EXPECT_TRUE(error.contains(QStringLiteral("다른 사용자의 것이어서"))) << error.toStdString();
    EXPECT_FALSE(install.prepare(&error));
    install.discard();

    EXPECT_EQ(snapshot(program.path()), before) << "nothing is moved, made or removed";
    EXPECT_EQ(readFile(local("data/x.dat")), data);
    EXPECT_EQ(snapshot(home.path()), secretBefore);
}

// On a share, another computer's updater may work in the same program folder; the lock this
// computer takes on the folder is not seen there. What its staging folder's mark shows
// decides: a run that is still going is left alone (neither its files removed nor its
// journal followed); one that is over is finished as before, and so is a folder without a
// mark, as an older updater leaves it. A mark of this boot tells by its process at once;
// any other once it was watched unchanged long enough (shortened timings here).
TEST_F(StagingTest, AStagingFolderOfARunThatIsStillGoingIsLeftAlone)
{
    ASSERT_FALSE(platform::runMark().empty()) << "this process cannot tell its mark";
    using Recovery = StagedInstall::Recovery;
    using OtherRun = StagedInstall::OtherRun;
    using platform::MarkOrigin;
    RunTimings timings;
    timings.confirm = std::chrono::milliseconds(1000);
    timings.bound = std::chrono::milliseconds(20'000);
    const QByteArray staged = "new a";
    const struct {
        const char* name;
        QString mark;        // empty: none
        bool journal;        // its journal is written
        std::time_t quiet;   // how long nothing in it has changed, in seconds
        OtherRun other;      // what the first look leaves alone
        bool showsLife;      // as that look sees it
        MarkOrigin origin;
        Recovery recovery;   // once the mark was watched unchanged for `confirm`
    } cases[] = {
        {"another computer's run fetching its files", otherComputersMark(updatertest::kMachineDigit), false, 0,
         OtherRun::Staging, true, MarkOrigin::OtherMachine, Recovery::OtherRun},
        {"another computer's run moving its files", otherComputersMark(updatertest::kMachineDigit), true, 0,
         OtherRun::Installing, true, MarkOrigin::OtherMachine, Recovery::OtherRun},
        {"a run of a computer installed from the same image, moving its files",
         otherComputersMark(updatertest::kBootDigit), true, 0, OtherRun::Installing, true, MarkOrigin::OtherBoot,
         Recovery::OtherRun},
        {"another computer's run cut off while fetching, 5 minutes ago", otherComputersMark(updatertest::kMachineDigit),
         false, 300, OtherRun::Staging, false, MarkOrigin::OtherMachine, Recovery::Nothing},
        {"another computer's run cut off in its moves, 5 minutes ago", otherComputersMark(updatertest::kMachineDigit),
         true, 300, OtherRun::Installing, false, MarkOrigin::OtherMachine, Recovery::Completed},
        {"this computer's run cut off by a power cut, 5 minutes ago", otherComputersMark(updatertest::kBootDigit), true,
         300, OtherRun::Installing, false, MarkOrigin::OtherBoot, Recovery::Completed},
        {"a run of this computer that has ended", endedRunsMark(), true, 0, OtherRun::None, false,
         MarkOrigin::Unknown, Recovery::Completed},
        {"an older updater's run, unmarked", QString(), true, 0, OtherRun::None, false, MarkOrigin::Unknown,
         Recovery::Completed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir p;
        const QString at = p.filePath(kStagingFolder);
        writeFile(p.filePath("data/a.dat"), "old a");
        writeFile(at + "/new/0", staged);
        ASSERT_TRUE(QDir(at).mkpath("old"));
        if (c.journal)
            writeFile(at + "/journal",
                      "copyprobe install journal 2\nmove 0 5 " + sha256(staged).toHex() + " /data/a.dat\n");
        if (!c.mark.isEmpty())
            writeFile(at + u'/' + c.mark, {});
        if (c.quiet > 0)
            changedAgo(at, c.quiet);
        const auto before = snapshot(p.path());

        StagedInstall install(p.path());
        install.setRunTimings(timings);
        QString error;
        Recovery recovery = install.recover(&error);
        EXPECT_EQ(install.otherRun(), c.other);
        if (c.other != OtherRun::None) {
            EXPECT_EQ(recovery, Recovery::OtherRun) << error.toStdString();
            EXPECT_EQ(install.otherRunSeen().showsLife, c.showsLife);
            EXPECT_EQ(install.otherRunSeen().origin, c.origin);
            EXPECT_EQ(snapshot(p.path()), before) << "nothing removed, moved or added";
            EXPECT_FALSE(install.prepare(&error));
            EXPECT_TRUE(error.contains(QStringLiteral("다른 업데이트 프로그램"))) << error.toStdString();
            EXPECT_EQ(install.otherRun(), c.other);
            install.discard();
            EXPECT_EQ(snapshot(p.path()), before) << "nothing removed, moved or added";
            QThread::msleep(timings.confirm.count() + 50);
            recovery = install.recover(&error);
        }
        EXPECT_EQ(recovery, c.recovery) << error.toStdString();
        if (recovery == Recovery::OtherRun) {
            EXPECT_EQ(snapshot(p.path()), before) << "a run that is still going is never followed";
            continue;
        }
        EXPECT_EQ(readFile(p.filePath("data/a.dat")), c.journal ? staged : QByteArray("old a"));
        EXPECT_FALSE(QFileInfo::exists(at)) << "finished and gone";
    }
}

// Two runs that take one staging folder at once: one makes it, the other marks it before the
// first has marked it; the first sees the other's mark and leaves the folder to it.
TEST_F(StagingTest, AFolderThisRunMadeThatAnotherRunMarkedAtOnceIsLeftToIt)
{
    const QString at = local(kStagingFolder);
    const QString other = otherComputersMark(0);
    StagedInstall install(program.path());
    install.setAfterFolderMade([&](const QString& path) {
        if (path == at)
            writeFile(at + u'/' + other, {});
    });
    QString error;
    EXPECT_FALSE(install.prepare(&error));
    EXPECT_TRUE(error.contains(QStringLiteral("다른 업데이트 프로그램"))) << error.toStdString();
    EXPECT_EQ(install.otherRun(), StagedInstall::OtherRun::Staging);
    EXPECT_EQ(QDir(at).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{other})
        << "nothing of this run's is left in it";
}

// A run that another run took for over (a computer that slept for minutes) finds its mark
// gone: the run that removed it took the staging folder over, its journal too. It stops at
// once, undoes nothing and removes nothing, and that run finishes the install.
TEST_F(StagingTest, ARunWhoseMarkWasTakenAwayStopsWithoutUndoingOrRemovingAnything)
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

// The removal of the staging folder checks what it holds and then removes those names alone:
// one put there in between (a file of the user's, or one named as a staged file) stays, and
// so do its folder and the staging folder, which is logged.
TEST_F(StagingTest, ANamePutInTheStagingFolderAfterItsRemovalCheckedItStays)
{
    StagedInstall install(program.path());
    QString error;
    ASSERT_TRUE(install.prepare(&error)) << error.toStdString();
    stage(install, 0, QStringLiteral("/data/a.dat"), "new a");
    const QString at = local(kStagingFolder);
    install.setBeforeRemoval([&] {
        writeFile(at + "/new/letter.txt", "the user's letter");
        writeFile(at + "/old/7", "the user's seventh");
    });
    testsupport::WarningCapture log;
    install.discard();

    EXPECT_EQ(readFile(at + "/new/letter.txt"), QByteArray("the user's letter"));
    EXPECT_EQ(readFile(at + "/old/7"), QByteArray("the user's seventh"));
    EXPECT_FALSE(QFileInfo::exists(at + "/new/0")) << "what was checked goes";
    const QStringList logged = log.of("copyprobe.updater");
    EXPECT_FALSE(logged.filter(QStringLiteral("could not remove ") + at + QStringLiteral("/new")).isEmpty())
        << logged.join(" | ").toStdString();
    EXPECT_FALSE(logged.filter(QStringLiteral("could not remove the staging folder")).isEmpty())
        << logged.join(" | ").toStdString();
}

// A folder of the moves that a link took the place of after the moves cannot be synced
// before the journal goes: the install is in place, and the log says so.
TEST_F(StagingTest, AFolderOfTheMovesThatCannotBeReachedToSyncIsLogged)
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

TEST_F(StagingTest, AFilePutWhereAMoveFoundNothingIsNotReplaced)
{
    expectPutThereKept(false);
}

TEST_F(StagingTest, AFilePutWhereAMoveReplacesOneAfterItsCopyWasKeptIsNotReplaced)
{
    expectPutThereKept(true);
    expectPutThereKept(true, true);
}

// A run that finishes an earlier run's install takes a staged file that is gone for moved
// only where its destination holds that file; otherwise it undoes the install.
TEST_F(StagingTest, AFinishedInstallTakesAStagedFileThatIsGoneForMovedOnlyWhereItsDestinationHoldsIt)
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
TEST_F(StagingTest, AnUndoPutsAFileBackOnlyWhereStillNothingStands)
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

// A link at the staging folder's name goes, only while the name still is that link: a file
// of the user's put there once it was checked stays.
TEST_F(StagingTest, OnlyTheLinkCheckedAtTheStagingFoldersNameIsRemoved)
{
    QTemporaryDir outside;
    const QString at = local(kStagingFolder);
    ASSERT_TRUE(QFile::link(outside.path(), at));
    StagedInstall install(program.path());
    install.setBeforeRemoval([&] {
        EXPECT_TRUE(QFile::remove(at));
        writeFile(at, "the user's notes");
    });
    testsupport::WarningCapture log;
    install.discard();
    EXPECT_EQ(readFile(at), QByteArray("the user's notes"));
    const QStringList logged = log.of("copyprobe.updater");
    EXPECT_FALSE(logged.filter(QStringLiteral("left what was put at the staging folder's name")).isEmpty())
        << logged.join(" | ").toStdString();

    // Without anything put there, the link goes, and what it names stays.
    ASSERT_TRUE(QFile::remove(at));
    ASSERT_TRUE(QFile::link(outside.path(), at));
    writeFile(outside.filePath("kept.txt"), "kept");
    StagedInstall again(program.path());
    again.discard();
    EXPECT_FALSE(QFileInfo(at).isSymLink() || QFileInfo::exists(at));
    EXPECT_EQ(readFile(outside.filePath("kept.txt")), QByteArray("kept"));
}

// A staging folder of another user's whose owner probe is not one a run left (the probe is
// always made empty): it stays, whatever the run does.
TEST_F(StagingTest, AnOwnerProbeThatIsNoLeftoverOfARunStaysInAnotherUsersStagingFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving files to another user takes the administrator";
    const struct {
        const char* name;
        std::function<void(const QString& at)> put;
    } cases[] = {
        {"a file that holds something", [](const QString& at) { writeFile(at, "the colleague's file"); }},
        {"a link", [&](const QString& at) { ASSERT_TRUE(QFile::link(secret(), at)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir p;
        const QString staging = p.filePath(kStagingFolder);
        ASSERT_TRUE(QDir().mkdir(staging));
        testsupport::chmodPath(staging, 0777);
        ASSERT_NO_FATAL_FAILURE(c.put(staging + "/owner.probe"));
        testsupport::chownPath(staging, testsupport::kColleague, testsupport::kOthers);
        testsupport::chownPath(staging + "/owner.probe", testsupport::kColleague, testsupport::kOthers);
        const auto before = snapshot(p.path());

        StagedInstall install(p.path());
        QString error;
        EXPECT_EQ(install.recover(&error), StagedInstall::Recovery::Nothing) << error.toStdString();
        EXPECT_FALSE(install.prepare(&error));
        install.discard();
        EXPECT_EQ(snapshot(p.path()), before) << "nothing in it is removed";
    }
}

TEST_F(OpenShareTest, TheStagingFolderIsUsedThroughItsHandlesAndSaysItIsNotPrivate)
{
    {
        testsupport::WarningCapture log;
        StagedInstall install(programDir());
        QString error;
        ASSERT_TRUE(install.prepare(&error)) << error.toStdString();
        EXPECT_EQ(log.of("copyprobe.updater").filter(QStringLiteral("cannot be made private")).size(), 1)
            << log.lines().join(" | ").toStdString();
        const auto move = stage(install, 0, QStringLiteral("/data/a.dat"), "new a");
        ASSERT_TRUE(install.install({QStringLiteral("/data")}, {move}, &error)) << error.toStdString();
        EXPECT_EQ(readFile(local("data/a.dat")), QByteArray("new a"));
        EXPECT_FALSE(QFileInfo::exists(local(kStagingFolder)));
    }
    // A hard link cannot reach from the share to a file elsewhere.
    for (const Swap& swap : {kLinkToTheSecret, kOtherBytes})
        expectSwapRefused(swap);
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
