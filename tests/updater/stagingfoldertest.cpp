// The staging folder where other users may write: made private where the drive keeps
// modes; a staged file read back only while it is the file made; leftovers cleared only where
// they are an install's own, and of them only the names checked; a staging folder another
// user made, or another run that is still going marked, left alone.
#include "stagingfixture.h"
#include "warningcapture.h"
#include "updater/stagedinstall.h"
#include "core/system/savefolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace updater;
using updatertest::changedAgo;
using updatertest::endedRunsMark;
using updatertest::kHardLinkToTheSame;
using updatertest::kLinkToTheSecret;
using updatertest::kOtherBytes;
using updatertest::OpenShareTest;
using updatertest::otherComputersMark;
using updatertest::readFile;
using updatertest::sha256;
using updatertest::snapshot;
using updatertest::Swap;
using updatertest::thisRunsMark;
using updatertest::writeFile;

namespace {

class StagingFolderTest : public updatertest::StagingTest {};

} // namespace

TEST_F(StagingFolderTest, TheStagingFolderIsMadePrivateEvenWhereTheProgramFolderIsOpenToAll)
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
    if (!program.whyUnreachable().isEmpty())
        GTEST_SKIP() << "the colleague cannot reach the program folder: " << program.whyUnreachable().toStdString();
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

TEST_F(StagingFolderTest, AStagedFileIsReadBackOnlyWhileItIsTheFileMade)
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

TEST_F(StagingFolderTest, AFolderMadeThatShowsAnotherOwnerGoesAgainAndEveryStartSaysWhy)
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

TEST_F(StagingFolderTest, LeftoversAreClearedOnlyWhenTheyAreAnInstallsOwn)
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

TEST_F(StagingFolderTest, TheJournalOfAStagingFolderAnotherUserMadeIsNotFollowed)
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
TEST_F(StagingFolderTest, AStagingFolderOfARunThatIsStillGoingIsLeftAlone)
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

// Another computer's run in its moves, renewing its mark, where every file of its staging
// folder shows a time an hour ahead of the renewals: old/ keeps the times of the files its
// moves replaced, and a share's server stamped new/ and the journal by its own clock. Each
// look stands aside for as long as the renewals go on, well past the bound; once they stop
// the install is taken over and finished.
TEST_F(StagingFolderTest, ARunThatRenewsItsMarkIsLeftAloneWhereItsFilesShowLaterTimes)
{
    using Recovery = StagedInstall::Recovery;
    using namespace std::chrono_literals;
    RunTimings timings;
    timings.renewEvery = 50ms;
    timings.confirm = 300ms;
    timings.bound = 1s;
    const QString at = local(kStagingFolder);
    writeFile(local("data/a.dat"), "new a");   // its first move made
    writeFile(local("data/b.dat"), "old b");
    writeFile(at + "/old/0", "old a");
    writeFile(at + "/new/1", "new b");
    writeFile(at + "/journal", "copyprobe install journal 2\nmove 0 5 " + sha256("new a").toHex() +
                                   " /data/a.dat\nmove 1 5 " + sha256("new b").toHex() + " /data/b.dat\n");
    changedAgo(at, -3600);
    const QString mark = otherComputersMark(updatertest::kMachineDigit);
    writeFile(at + u'/' + mark, {});
    const Descriptor folder(::open(QFile::encodeName(at).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    MarkRenewer renewer;
    renewer.start(folder.get(), QFile::encodeName(mark), timings.renewEvery);
    const auto before = snapshot(program.path());

    StagedInstall install(program.path());
    install.setRunTimings(timings);
    QString error;
    const auto renewing = std::chrono::steady_clock::now() + 3 * timings.bound;
    while (std::chrono::steady_clock::now() < renewing) {
        ASSERT_EQ(install.recover(&error), Recovery::OtherRun) << error.toStdString();
        EXPECT_EQ(install.otherRun(), StagedInstall::OtherRun::Installing);
        EXPECT_TRUE(install.otherRunSeen().showsLife);
        QThread::msleep(100);
    }
    EXPECT_EQ(snapshot(program.path()), before) << "nothing removed, moved or added";

    renewer.stop();
    Recovery recovery = Recovery::OtherRun;
    const auto stopped = std::chrono::steady_clock::now() + 10 * timings.bound;
    while (recovery == Recovery::OtherRun && std::chrono::steady_clock::now() < stopped) {
        QThread::msleep(100);
        recovery = install.recover(&error);
    }
    EXPECT_EQ(recovery, Recovery::Completed) << error.toStdString();
    EXPECT_EQ(readFile(local("data/a.dat")), QByteArray("new a"));
    EXPECT_EQ(readFile(local("data/b.dat")), QByteArray("new b"));
    EXPECT_FALSE(QFileInfo::exists(at)) << "finished and gone";
}

// A start that waits for another run looks at the staging folder every second: the run it
// leaves alone is logged at the first look and again only where a look sees it otherwise (its
// state, or another run); a new start logs it at its first look.
TEST_F(StagingFolderTest, ALookLogsTheRunItLeavesAloneOnlyWhereItSeesItOtherwise)
{
    using Recovery = StagedInstall::Recovery;
    const QString at = local(kStagingFolder);
    const QByteArray staged = "new a";
    writeFile(local("data/a.dat"), "old a");
    writeFile(at + "/new/0", staged);
    ASSERT_TRUE(QDir(at).mkpath("old"));
    const QString first = otherComputersMark(updatertest::kMachineDigit);
    writeFile(at + u'/' + first, {});
    changedAgo(at, 300);   // cut off while fetching, but not yet watched for long enough to be over
    testsupport::WarningCapture log;
    const auto logged = [&] {
        return log.of("copyprobe.updater").filter(QStringLiteral("another run that is still going")).size();
    };
    const auto look = [&](StagedInstall& install, int times) {
        for (int i = 0; i < times; ++i) {
            QString error;
            EXPECT_EQ(install.recover(&error), Recovery::OtherRun) << error.toStdString();
        }
    };

    StagedInstall install(program.path());
    look(install, 5);
    EXPECT_EQ(logged(), 1) << "five looks at a run that stays as it was";

    writeFile(at + "/journal", "copyprobe install journal 2\nmove 0 5 " + sha256(staged).toHex() + " /data/a.dat\n");
    look(install, 3);
    ASSERT_EQ(install.otherRun(), StagedInstall::OtherRun::Installing);
    EXPECT_EQ(logged(), 2) << "it began its moves";

    ASSERT_TRUE(QFile::rename(at + u'/' + first, at + u'/' + otherComputersMark(updatertest::kMachineDigit + 1)));
    look(install, 3);
    EXPECT_EQ(logged(), 3) << "another run took its place";

    StagedInstall next(program.path());
    look(next, 2);
    EXPECT_EQ(logged(), 4) << "a new start";
    EXPECT_EQ(readFile(local("data/a.dat")), QByteArray("old a")) << "never followed";
}

// Two runs that take one staging folder at once: one makes it, the other marks it before the
// first has marked it; the first sees the other's mark and leaves the folder to it.
TEST_F(StagingFolderTest, AFolderThisRunMadeThatAnotherRunMarkedAtOnceIsLeftToIt)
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

// The removal of the staging folder checks what it holds and then removes those names alone:
// one put there in between (a file of the user's, or one named as a staged file) stays, and
// so do its folder and the staging folder, which is logged.
TEST_F(StagingFolderTest, ANamePutInTheStagingFolderAfterItsRemovalCheckedItStays)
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

// A link at the staging folder's name goes, only while the name still is that link: a file
// of the user's put there once it was checked stays.
TEST_F(StagingFolderTest, OnlyTheLinkCheckedAtTheStagingFoldersNameIsRemoved)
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
TEST_F(StagingFolderTest, AnOwnerProbeThatIsNoLeftoverOfARunStaysInAnotherUsersStagingFolder)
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
