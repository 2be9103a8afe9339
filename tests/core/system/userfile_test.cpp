// Every writer of a user's file (the notepad's save, a harvested file, a new workbook, the
// export into a workbook), as the clerk with a second group, a colleague and the
// administrator would meet it in a shared office folder: who may read or write the file is
// never changed, nothing is written anywhere but where the user asked, a file the user may
// not write is refused in Korean, two saves never lose one unsaid, and what a killed save
// left is cleared without touching anything else.
#include "core/system/filereplace.h"
#include "core/workbook/workbook.h"
#include "fileaccess.h"
#include "reachabledir.h"
#include "userfilewriters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <unistd.h>

namespace {

using namespace testsupport;

// A folder of the tests that other users may reach: made where every user may pass, in a
// folder of the test's own they may pass through too.
struct SharedFolder {
    ReachableTemporaryDir dir;
    QString path;
    explicit SharedFolder(uid_t owner = kClerk, gid_t group = kTeam, mode_t mode = 0770)
    {
        path = dir.filePath(QStringLiteral("shared"));
        QDir().mkdir(path);
        chownPath(path, owner, group);
        chmodPath(path, mode);
    }
};

#define SKIP_UNLESS_ADMINISTRATOR()                                                                                    \
    if (::geteuid() != 0)                                                                                              \
    GTEST_SKIP() << "other users and groups take an administrator to make"

#define SKIP_UNLESS_REACHABLE(shared)                                                                                  \
    if (const QString why = (shared).dir.whyUnreachable(); !why.isEmpty())                                           \
    GTEST_SKIP() << why.toStdString()

// The file that takes the workbook's place has the workbook's owner, group, permission bits
// and access list, whoever saves it.
TEST(UserFile, EveryWriterKeepsOwnerGroupModeAndAccessList)
{
    SKIP_UNLESS_ADMINISTRATOR();
    struct Case {
        const char* name;
        uid_t saver; // 0: the administrator, in this process
        Access file;
    };
    const Case cases[] = {
        {"a colleague named in its list may write, the group only read", kClerk,
         {kClerk, kClerkGroup, 0660, namedWriterAcl(kColleague)}},
        {"the workbook of the clerk's second group", kClerk, {kClerk, kTeam, 0660, {}}},
        {"the administrator saves the clerk's file", 0, {kClerk, kClerkGroup, 0640, {}}},
        {"the administrator saves a file with a list", 0, {kClerk, kTeam, 0660, namedWriterAcl(kColleague)}},
    };
    QStringList skipped;
    for (const Case& c : cases) {
        for (const Writer& w : writers()) {
            SCOPED_TRACE(std::string(c.name) + ", " + w.name);
            SharedFolder folder;
            SKIP_UNLESS_REACHABLE(folder);
            const QString path = folder.path + QStringLiteral("/목록.xlsx");
            makeWorkbook(path);
            chownPath(path, c.file.uid, c.file.gid);
            chmodPath(path, c.file.mode);
            if (!c.file.acl.empty() && !setAcl(path, c.file.acl)) {
                skipped << QString::fromUtf8(c.name) + QStringLiteral(", ") + QString::fromUtf8(w.name);
                continue;
            }
            const Access before = accessOf(path);
            ASSERT_EQ(before.mode, c.file.mode);

            QString failure;
            if (c.saver == 0) {
                failure = failureOf(path, [&] { w.write(path); });
            } else {
                const auto report = reportAs(c.saver, {kClerkGroup, kTeam},
                                             [&] { return failureOf(path, [&] { w.write(path); }); });
                ASSERT_TRUE(report.has_value());
                failure = *report;
            }
            EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
            EXPECT_TRUE(w.wrote(path));
            EXPECT_EQ(accessOf(path), before) << describe(accessOf(path)) << " instead of " << describe(before);
            EXPECT_EQ(entriesOf(folder.path), QStringList{QStringLiteral("목록.xlsx")});
        }
    }
    if (!skipped.isEmpty())
        GTEST_SKIP() << "the temporary folder's file system keeps no access lists; the other cases ran, these did not: "
                     << skipped.join(QStringLiteral("; ")).toStdString();
}

// A file the user may not write stays as it is, and every writer says why in Korean: a
// read-only file of the clerk's or a colleague's, a colleague's file the clerk may write but
// whose owner a new file could not keep, a file whose group the clerk is not in.
TEST(UserFile, EveryWriterRefusesAFileTheUserMayNotWriteOrWhoseOwnerItCannotKeep)
{
    SKIP_UNLESS_ADMINISTRATOR();
    struct Case {
        const char* name;
        Access file;
        QString says; // part of the Korean reason
    };
    const Case cases[] = {
        {"the clerk's read-only file", {kClerk, kClerkGroup, 0444, {}}, QStringLiteral("읽기 전용")},
        {"a colleague's read-only file", {kColleague, kTeam, 0444, {}}, QStringLiteral("읽기 전용")},
        {"a colleague's file the team may write", {kColleague, kTeam, 0664, {}},
         QStringLiteral("다른 사용자(64102)의 파일이라 소유자를 그대로 두고 바꿀 수 없습니다")},
        {"a file of a group the clerk is not in", {kClerk, kOthers, 0666, {}},
         QStringLiteral("파일의 그룹(64203)에 속하지 않아 그룹을 그대로 두고 바꿀 수 없습니다")},
    };
    for (const Case& c : cases) {
        for (const Writer& w : writers()) {
            SCOPED_TRACE(std::string(c.name) + ", " + w.name);
            SharedFolder folder(kClerk, kTeam, 0777);
            SKIP_UNLESS_REACHABLE(folder);
            const QString path = folder.path + QStringLiteral("/목록.xlsx");
            makeWorkbook(path);
            chownPath(path, c.file.uid, c.file.gid);
            chmodPath(path, c.file.mode);
            const QByteArray bytes = readFile(path);
            const Access before = accessOf(path);

            const auto report = reportAs(kClerk, {kClerkGroup, kTeam}, [&] { return failureOf(path, [&] { w.write(path); }); });
            ASSERT_TRUE(report.has_value());
            EXPECT_TRUE(report->contains(c.says)) << report->toStdString();
            EXPECT_TRUE(report->contains(QStringLiteral("바뀌지 않았습니다"))) << report->toStdString();
            EXPECT_FALSE(report->contains(QStringLiteral("Usually"))) << "the writer library's own words";
            EXPECT_EQ(readFile(path), bytes);
            EXPECT_EQ(accessOf(path), before);
            EXPECT_EQ(entriesOf(folder.path), QStringList{QStringLiteral("목록.xlsx")});
        }
    }
}

// A link whose file does not exist yet stays a link, and the file it names is made where
// it points; the export, which writes into a workbook that is there, refuses.
TEST(UserFile, ALinkToAFileNotThereYetIsKeptAndItsFileMade)
{
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        QTemporaryDir dir;
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("lists")));
        const QString link = dir.filePath(QStringLiteral("목록.xlsx"));
        const QString named = dir.filePath(QStringLiteral("lists/2026.xlsx"));
        ASSERT_EQ(::symlink("lists/2026.xlsx", QFile::encodeName(link).constData()), 0);

        const QString failure = failureOf(link, [&] { w.write(link); });
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        if (w.needsTheFile) {
            EXPECT_FALSE(failure.isEmpty());
            EXPECT_FALSE(QFileInfo::exists(named));
        } else {
            EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
            EXPECT_TRUE(w.wrote(named));
        }
        EXPECT_EQ(entriesOf(dir.path()), QStringList({QStringLiteral("lists"), QStringLiteral("목록.xlsx")}));
    }
}

// In a team folder anybody may write (no sticky bit), a colleague who swaps what the save
// made beside the workbook for links into a file of the clerk's elsewhere does not get the
// workbook written there: the clerk's other file stays as it was.
TEST(UserFile, NoWriteCanBeSentIntoAnotherFile)
{
    SKIP_UNLESS_ADMINISTRATOR();
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        SharedFolder team(0, 0, 0777);
        SKIP_UNLESS_REACHABLE(team);
        const QString path = team.path + QStringLiteral("/목록.xlsx");
        makeWorkbook(path);
        chownPath(path, kClerk, kClerkGroup);
        chmodPath(path, 0644);
        const QString privateFolder = team.dir.filePath(QStringLiteral("clerk"));
        ASSERT_TRUE(QDir().mkdir(privateFolder));
        const QString notes = privateFolder + QStringLiteral("/notes.txt");
        ASSERT_TRUE(QFile(notes).open(QIODevice::WriteOnly));
        {
            QFile f(notes);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("the clerk's own notes");
        }
        chownPath(privateFolder, kClerk, kClerkGroup);
        chmodPath(privateFolder, 0700);
        chownPath(notes, kClerk, kClerkGroup);
        chmodPath(notes, 0600);

        // The colleague, told where the save made its files, swaps each for a link.
        int ask[2], done[2];
        ASSERT_EQ(::pipe(ask), 0);
        ASSERT_EQ(::pipe(done), 0);
        const pid_t colleague = ::fork();
        if (colleague == 0) {
            ::close(ask[1]);
            ::close(done[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(kOthers) != 0 || ::setuid(kColleague) != 0)
                ::_exit(98);
            char buffer[4096];
            const ssize_t n = ::read(ask[0], buffer, sizeof buffer);
            if (n > 0) {
                const std::string made(buffer, std::size_t(n));
                const std::string trap = QFile::encodeName(team.path).toStdString() + "/trap";
                ::mkdir(trap.c_str(), 0777);
                for (const char* name : {"contents", "new"})
                    ::symlink(QFile::encodeName(notes).constData(), (trap + '/' + name).c_str());
                // The thing made is moved away and a link into the trap put in its place.
                if (::rename(made.c_str(), (made + ".moved").c_str()) == 0)
                    ::symlink(trap.c_str(), made.c_str());
            }
            const char ok = 'k';
            (void)!::write(done[1], &ok, 1);
            ::_exit(0);
        }
        ::close(ask[0]);
        ::close(done[1]);

        const auto report = reportAs(kClerk, {kClerkGroup}, [&] {
            platform::setReplacementSteps({.made = [&](const QString& made) {
                const QByteArray name = QFile::encodeName(made);
                (void)!::write(ask[1], name.constData(), std::size_t(name.size()));
                char ok;
                (void)!::read(done[0], &ok, 1);
            }});
            return failureOf(path, [&] { w.write(path); });
        });
        ::close(ask[1]);
        ::close(done[0]);
        int status = 0;
        ::waitpid(colleague, &status, 0);
        ASSERT_TRUE(report.has_value());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(readFile(notes), QByteArray("the clerk's own notes"));
        EXPECT_TRUE(report->isEmpty()) << report->toStdString();
        EXPECT_TRUE(w.wrote(path));
        EXPECT_EQ(accessOf(path).uid, kClerk);
    }
}

// Two saves into one workbook at once (two windows, a double click): the first to rename
// makes the other one's check fail, which is then refused in Korean; nothing is lost
// unsaid. The first one to find the file unchanged waits there, before its rename, until
// the other one either waits for the folder too or has found the file unchanged as well
// (which only a save without the lock can).
TEST(UserFile, TwoExportsIntoOneWorkbookNeverLoseOneUnsaid)
{
    for (const bool workbookThere : {true, false}) {
        SCOPED_TRACE(workbookThere ? "into a workbook" : "into a new file");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("목록.xlsx"));
        if (workbookThere)
            makeWorkbook(path);

        std::mutex mutex;
        std::condition_variable changed;
        int checked = 0, finished = 0;
        bool otherWaiting = false;
        platform::setReplacementSteps(
            {.checked =
                 [&] {
                     std::unique_lock lock(mutex);
                     if (++checked == 1)
                         changed.wait_for(lock, std::chrono::seconds(60), [&] { return otherWaiting || checked > 1; });
                     changed.notify_all();
                 },
             .waiting =
                 [&] {
                     std::lock_guard lock(mutex);
                     otherWaiting = true;
                     changed.notify_all();
                 }});
        QString failures[2];
        std::thread exports[2];
        for (int i = 0; i < 2; ++i) {
            exports[i] = std::thread([&, i] {
                failures[i] = failureOf(path, [&] {
                    platform::exportIntoWorkbook(path, rowsOf(i == 0 ? QStringLiteral("첫째") : QStringLiteral("둘째"), 10));
                });
                std::lock_guard lock(mutex);
                ++finished;
                changed.notify_all();
            });
        }
        for (std::thread& t : exports)
            t.join();
        platform::setReplacementSteps({});

        const int done = int(failures[0].isEmpty()) + int(failures[1].isEmpty());
        ASSERT_EQ(done, 1) << failures[0].toStdString() << " / " << failures[1].toStdString();
        const int winner = failures[0].isEmpty() ? 0 : 1;
        EXPECT_TRUE(failures[1 - winner].contains(QStringLiteral("저장하는 사이에 다른 프로그램이 파일을 바"))
                    && !failures[1 - winner].contains(QStringLiteral("Usually")))
            << failures[1 - winner].toStdString();
        const platform::SheetData sheet = platform::readFirstSheet(path);
        EXPECT_EQ(sheet.cell(1, 1), winner == 0 ? QStringLiteral("첫째 0") : QStringLiteral("둘째 0"));
        EXPECT_EQ(sheet.rowCount(), workbookThere ? 13 : 10);
        EXPECT_EQ(entriesOf(dir.path()), QStringList{QStringLiteral("목록.xlsx")});
    }
}

// A save that was killed leaves its private folder beside the file; the next save into
// that folder removes it, and only it: not a save that is still running, not a user's own
// folder or file of that kind of name, not another user's.
TEST(UserFile, WhatAKilledSaveLeftIsClearedAndNothingElse)
{
    QTemporaryDir dir;
    const QString workbook = dir.filePath(QStringLiteral("목록.xlsx"));
    makeWorkbook(workbook);
    const QByteArray workbookBytes = readFile(workbook);
    auto ours = [&dir] { return entriesOf(dir.path()).filter(QRegularExpression(QStringLiteral("^\\.copyprobe-save\\."))); };

    // A save that runs meanwhile: it waits halfway until told to go on.
    HalfwaySave running(dir.filePath(QStringLiteral("running.txt")));
    ASSERT_TRUE(running.halfway());
    const QStringList runningFolder = ours();
    ASSERT_EQ(runningFolder.size(), 1);

    // Killed while the export's package was complete, before it took the workbook's place:
    // its private folder stays behind, the workbook as it was.
    EXPECT_EQ(inChild([&] {
                  platform::setReplacementSteps({.checked = [] { ::raise(SIGKILL); }});
                  platform::exportIntoWorkbook(workbook, rowsOf(QStringLiteral("새 행"), 200));
              }),
              128 + SIGKILL);
    QStringList exportLeft = ours();
    for (const QString& name : runningFolder)
        exportLeft.removeAll(name);
    ASSERT_EQ(exportLeft.size(), 1) << entriesOf(dir.path()).join(' ').toStdString();
    EXPECT_FALSE(entriesOf(dir.filePath(exportLeft.first())).isEmpty());
    EXPECT_EQ(readFile(workbook), workbookBytes);
    // A save killed halfway through its bytes: its own start cleared the export's folder.
    EXPECT_EQ(inChild([&] {
                  platform::FileReplacement file(dir.filePath(QStringLiteral("notes.txt")));
                  file.write(QByteArray(100000, 'n'));
                  ::raise(SIGKILL);
              }),
              128 + SIGKILL);
    QStringList leftovers = ours();
    for (const QString& name : runningFolder)
        leftovers.removeAll(name);
    ASSERT_EQ(leftovers.size(), 1) << entriesOf(dir.path()).join(' ').toStdString();
    EXPECT_NE(leftovers.first(), exportLeft.first());

    // What stays: a user's own folder and file named so, a folder with a folder in it,
    // another user's.
    const QString userFolder = dir.filePath(QStringLiteral(".copyprobe-save.mine01"));
    const QString userFile = dir.filePath(QStringLiteral(".copyprobe-save.mine02"));
    const QString nested = dir.filePath(QStringLiteral(".copyprobe-save.mine03"));
    ASSERT_TRUE(QDir().mkdir(userFolder));
    chmodPath(userFolder, 0755);
    ASSERT_TRUE(QFile(userFile).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QDir().mkpath(nested + QStringLiteral("/inner")));
    chmodPath(nested, 0700);
    QStringList kept = runningFolder;
    kept << QStringLiteral(".copyprobe-save.mine01") << QStringLiteral(".copyprobe-save.mine02")
         << QStringLiteral(".copyprobe-save.mine03");
    if (::geteuid() == 0) {
        const QString colleagues = dir.filePath(QStringLiteral(".copyprobe-save.other1"));
        ASSERT_TRUE(QDir().mkdir(colleagues));
        chownPath(colleagues, kColleague, kTeam);
        chmodPath(colleagues, 0700);
        kept << QStringLiteral(".copyprobe-save.other1");
    }

    platform::replaceFile(dir.filePath(QStringLiteral("other.txt")), "another save into the folder");

    const QStringList after = ours();
    EXPECT_FALSE(after.contains(leftovers.first())) << "the killed save's folder is still there";
    kept.sort();
    EXPECT_EQ(after, kept);
    EXPECT_TRUE(QFileInfo::exists(nested + QStringLiteral("/inner")));

    EXPECT_TRUE(running.finish()) << "the running save went on";
    EXPECT_EQ(readFile(dir.filePath(QStringLiteral("running.txt"))), QByteArray("first half second half"));
    EXPECT_EQ(readFile(workbook), workbookBytes);
}

} // namespace
