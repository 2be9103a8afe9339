#include "core/system/filereplace.h"

#include "core/harvest/harvestfiles.h"
#include "core/system/descriptors.h"
#include "core/workbook/workbook.h"
#include "fileaccess.h"
#include "filesizelimit.h"
#include "qstringprint.h"
#include "reachabledir.h"
#include "userfilewriters.h"
#include "warningcapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// This program stands in for fsync and renameat so that a test can make the next call, or
// the one after it, fail as a full or broken disk would; unarmed they do what libc does.
namespace {
std::atomic<int> fsyncsUntilFailure{0};
std::atomic<int> renamesUntilFailure{0};

// Whether this call is the one the test armed.
bool failsNow(std::atomic<int>& countdown)
{
    int left = countdown.load();
    while (left > 0 && !countdown.compare_exchange_weak(left, left - 1)) {
    }
    return left == 1;
}
} // namespace

extern "C" int fsync(int fd)
{
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    if (failsNow(fsyncsUntilFailure)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    static const auto real =
        reinterpret_cast<int (*)(int, const char*, int, const char*)>(dlsym(RTLD_NEXT, "renameat"));
    if (failsNow(renamesUntilFailure)) {
        errno = EIO;
        return -1;
    }
    return real(fromFolder, from, toFolder, to);
}

// It also stands in for flock, so that a test can act as a lock is taken: armed, every lock
// taken in this program goes to lockTaken, which takes it with realFlock or not.
namespace {
int realFlock(int fd, int operation)
{
    static const auto real = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "flock"));
    return real(fd, operation);
}
std::function<int(int fd, int operation)> lockTaken;
} // namespace

extern "C" int flock(int fd, int operation) noexcept
{
    return lockTaken ? lockTaken(fd, operation) : realFlock(fd, operation);
}

namespace {

using platform::FileReplaceError;
using platform::FileReplacement;
using platform::replaceFile;
using testsupport::accessOf;
using testsupport::entriesOf;

mode_t modeOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

void writeFile(const QString& path, const QByteArray& bytes, mode_t mode)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot be read)");
}

class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }

private:
    mode_t previous_;
};

// Steps set for one test.
class StepsScope {
public:
    explicit StepsScope(platform::ReplacementSteps steps) : previous_(platform::setReplacementSteps(std::move(steps))) {}
    ~StepsScope() { platform::setReplacementSteps(previous_); }

private:
    platform::ReplacementSteps previous_;
};

// The rest of the file after the bytes that replace it: large enough to take many writes.
QByteArray contents(char fill) { return QByteArray(256 * 1024, fill); }

std::string octal(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "0%o", unsigned(mode));
    return text;
}

// What the folder holds besides the target while a replacement runs: one private folder,
// this user's only, with no access list, and in it (while the new bytes are written, before
// they are given the target's rights) files nobody else may open.
void expectOnlyAPrivateFolderBeside(const QString& folder, const QString& targetName, bool beingWritten = true)
{
    QStringList others = entriesOf(folder);
    others.removeAll(targetName);
    ASSERT_EQ(others.size(), 1) << others.join(' ').toStdString();
    const QString priv = QDir(folder).filePath(others.first());
    EXPECT_TRUE(others.first().startsWith(QLatin1Char('.'))) << "hidden";
    const testsupport::Access a = accessOf(priv);
    EXPECT_EQ(a.uid, ::geteuid());
    EXPECT_EQ(a.mode, mode_t(0700)) << octal(a.mode);
    EXPECT_TRUE(a.acl.empty()) << "access list of the private folder";
    EXPECT_TRUE(testsupport::accessAcl(priv, "system.posix_acl_default").empty()) << "default list of the private folder";
    for (const QString& name : beingWritten ? entriesOf(priv) : QStringList()) {
        const testsupport::Access file = accessOf(QDir(priv).filePath(name));
        EXPECT_EQ(file.mode & 077, 0u) << name.toStdString() << " " << octal(file.mode);
        EXPECT_TRUE(file.acl.empty()) << name.toStdString();
    }
}

// Whatever the target's bits and the umask, the new bytes are reachable by this user only
// until they are the file, and the file then has the target's bits. A file without its
// owner's write bit is the administrator's to replace; anybody else is refused.
TEST(FileReplace, TheNewBytesAreTheUsersAloneUntilTheyAreTheFile)
{
    struct Case {
        mode_t target;
        mode_t umask;
    };
    const Case cases[] = {{0600, 022}, {0640, 022}, {0604, 002}, {0664, 077}, {0644, 077}, {0400, 022}, {0700, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("target " + octal(c.target) + ", umask " + octal(c.umask));
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("목록.xlsx"));
        writeFile(target, "old", c.target);
        const UmaskScope umask(c.umask);
        if (!(c.target & 0200) && ::geteuid() != 0) {
            try {
                FileReplacement file(target);
                ADD_FAILURE() << "a read-only file taken to be replaced";
            } catch (const FileReplaceError& e) {
                EXPECT_EQ(e.kind(), FileReplaceError::Kind::ReadOnly) << e.what();
            }
            EXPECT_EQ(readFile(target), QByteArray("old"));
            EXPECT_EQ(modeOf(target), c.target);
            EXPECT_EQ(entriesOf(dir.path()), QStringList{QStringLiteral("목록.xlsx")});
            continue;
        }

        int made = 0;
        const StepsScope steps({.made = [&](const QString&) {
            ++made;
            expectOnlyAPrivateFolderBeside(dir.path(), QStringLiteral("목록.xlsx"));
        }});
        FileReplacement file(target);
        EXPECT_EQ(made, 1);
        EXPECT_EQ(file.target(), target);
        for (int piece = 0; piece < 4; ++piece) {
            file.write(contents(char('a' + piece)));
            expectOnlyAPrivateFolderBeside(dir.path(), QStringLiteral("목록.xlsx"));
        }
        EXPECT_EQ(readFile(target), QByteArray("old")) << "untouched until the commit";
        file.commit();

        EXPECT_EQ(modeOf(target), c.target);
        EXPECT_EQ(readFile(target), contents('a') + contents('b') + contents('c') + contents('d'));
        EXPECT_EQ(entriesOf(dir.path()), QStringList{QStringLiteral("목록.xlsx")});
    }
}

// A shared folder whose default access list and group would hand the new file to the team
// hands nothing to the private folder or the file in it.
TEST(FileReplace, AFolderHandsNothingDownToTheNewBytes)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a folder of another group takes an administrator to make";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("team"));
    ASSERT_TRUE(QDir().mkdir(folder));
    testsupport::chownPath(folder, 0, testsupport::kTeam);
    testsupport::chmodPath(folder, 02770);
    using testsupport::AclEntry;
    if (!testsupport::setAcl(folder,
                             testsupport::aclBytes({{AclEntry::UserObj, 7},
                                                    {AclEntry::User, 7, testsupport::kColleague},
                                                    {AclEntry::GroupObj, 7},
                                                    {AclEntry::Mask, 7},
                                                    {AclEntry::Other, 0}}),
                             "system.posix_acl_default"))
        GTEST_SKIP() << "this file system keeps no access lists";
    const QString target = folder + QStringLiteral("/목록.xlsx");
    writeFile(target, "old", 0600);

    int checked = 0;
    const StepsScope steps({.made = [&](const QString&) {
                                ++checked;
                                expectOnlyAPrivateFolderBeside(folder, QStringLiteral("목록.xlsx"));
                            },
                            .checked = [&] {
                                ++checked;
                                expectOnlyAPrivateFolderBeside(folder, QStringLiteral("목록.xlsx"), false);
                            }});
    replaceFile(target, "new");
    EXPECT_EQ(checked, 2);
    EXPECT_EQ(readFile(target), QByteArray("new"));
    EXPECT_EQ(entriesOf(folder), QStringList{QStringLiteral("목록.xlsx")});
}

// A new file gets what a file the user makes in that folder gets: the mode less the umask,
// or the folder's default access list, and the folder's group where the folder hands it down.
TEST(FileReplace, ANewFileGetsWhatAPlainFileGets)
{
    // What the kernel gives a file made in folder with mode 0666.
    auto plainFileIn = [](const QString& folder) {
        const QString probe = folder + QStringLiteral("/plain");
        const int fd = ::open(QFile::encodeName(probe).constData(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        EXPECT_GE(fd, 0);
        ::close(fd);
        const testsupport::Access a = accessOf(probe);
        QFile::remove(probe);
        return a;
    };
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        SCOPED_TRACE("umask " + octal(mask));
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const UmaskScope umask(mask);
        const QString target = dir.filePath(QStringLiteral("new.txt"));
        replaceFile(target, "text");
        EXPECT_EQ(modeOf(target), 0666 & ~mask);
        EXPECT_EQ(accessOf(target), plainFileIn(dir.path()));
        EXPECT_EQ(readFile(target), QByteArray("text"));
        EXPECT_EQ(entriesOf(dir.path()), QStringList{QStringLiteral("new.txt")});
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    using testsupport::AclEntry;
    if (!testsupport::setAcl(dir.path(),
                             testsupport::aclBytes({{AclEntry::UserObj, 7},
                                                    {AclEntry::User, 6, testsupport::kColleague},
                                                    {AclEntry::GroupObj, 5},
                                                    {AclEntry::Mask, 7},
                                                    {AclEntry::Other, 1}}),
                             "system.posix_acl_default"))
        GTEST_SKIP() << "this file system keeps no access lists";
    if (::geteuid() == 0) {
        testsupport::chownPath(dir.path(), 0, testsupport::kTeam);
        testsupport::chmodPath(dir.path(), 02775);
    }
    const QString target = dir.filePath(QStringLiteral("new.txt"));
    replaceFile(target, "text");
    const testsupport::Access plain = plainFileIn(dir.path());
    EXPECT_FALSE(plain.acl.empty());
    EXPECT_EQ(accessOf(target), plain) << testsupport::describe(accessOf(target)) << " / " << testsupport::describe(plain);
}

// A link the user chose stays a link: the file it names is replaced, from its own folder,
// or made there when it does not exist yet.
TEST(FileReplace, ALinkKeepsNamingTheFileItNames)
{
    for (const bool exists : {true, false}) {
        SCOPED_TRACE(exists ? "the file is there" : "the file is not there yet");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("real")));
        const QString real = dir.filePath(QStringLiteral("real/data.txt"));
        const QString link = dir.filePath(QStringLiteral("link.txt"));
        if (exists)
            writeFile(real, "old", 0600);
        ASSERT_EQ(::symlink("real/data.txt", QFile::encodeName(link).constData()), 0);

        FileReplacement file(link);
        EXPECT_EQ(file.target(), real);
        EXPECT_EQ(file.targetExisted(), exists);
        file.write("new");
        file.commit();

        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_EQ(readFile(link), QByteArray("new"));
        EXPECT_EQ(readFile(real), QByteArray("new"));
        if (exists) {
            EXPECT_EQ(modeOf(real), mode_t(0600));
        }
        EXPECT_EQ(entriesOf(dir.filePath(QStringLiteral("real"))), QStringList{QStringLiteral("data.txt")});
        EXPECT_EQ(entriesOf(dir.path()), QStringList({QStringLiteral("link.txt"), QStringLiteral("real")}));
    }
}

// Whatever goes wrong before the new file has taken the target's place, the target is byte
// for byte what it was and nothing of the new file is left.
TEST(FileReplace, EveryFailureLeavesTheTargetAndNothingElse)
{
    struct Case {
        const char* name;
        int error; // 0: the writer's own exception
        std::function<void(const QString& target)> replace;
    };
    const QByteArray bytes = contents('n');
    const Case cases[] = {
        {"a write past the file-size limit", EFBIG,
         [&](const QString& target) {
             const testsupport::FileSizeLimit limit(4096);
             replaceFile(target, bytes);
         }},
        {"the file cannot be flushed to the disk", EIO,
         [&](const QString& target) {
             fsyncsUntilFailure = 1;
             replaceFile(target, bytes);
         }},
        {"the rename fails", EIO,
         [&](const QString& target) {
             renamesUntilFailure = 1;
             replaceFile(target, bytes);
         }},
        {"the writer throws", 0,
         [&](const QString& target) {
             FileReplacement file(target);
             file.write(bytes);
             throw std::runtime_error("the writer gave up");
         }},
        // The link is not the save's: it stays where it was put, and the folder with it.
        {"a link stands in the new file's place", ENOENT,
         [&](const QString& target) {
             QString folder;
             const StepsScope steps({.made = [&](const QString& made) { folder = made; }});
             FileReplacement file(target);
             for (const QString& name : entriesOf(folder)) {
                 ASSERT_TRUE(QFile::remove(folder + QLatin1Char('/') + name));
                 ASSERT_TRUE(QFile::link(target, folder + QLatin1Char('/') + name));
             }
             file.write(bytes);
             file.commit();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("목록.xlsx"));
        writeFile(target, "the user's workbook", 0600);
        try {
            c.replace(target);
            ADD_FAILURE() << "replaced";
        } catch (const FileReplaceError& e) {
            EXPECT_EQ(e.error(), c.error) << e.what();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(c.error, 0) << e.what();
        }
        fsyncsUntilFailure = 0;
        renamesUntilFailure = 0;
        EXPECT_EQ(readFile(target), QByteArray("the user's workbook"));
        EXPECT_EQ(modeOf(target), mode_t(0600));
        QStringList left = entriesOf(dir.path());
        ASSERT_TRUE(left.removeOne(QStringLiteral("목록.xlsx")));
        if (c.error == ENOENT) {
            ASSERT_EQ(left.size(), 1);
            const QString link = dir.filePath(left.first()) + QStringLiteral("/contents");
            EXPECT_EQ(entriesOf(dir.filePath(left.first())), QStringList{QStringLiteral("contents")});
            EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
        } else {
            EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
        }
    }
}

// Whatever somebody else puts in a save's private folder stays there, and the folder with
// it, whether the save goes through or is dropped; the log names it. A hidden file such as
// a FUSE drive keeps for a removed open file goes with the folder.
TEST(FileReplace, WhatSomebodyElsePutInThePrivateFolderStaysWithIt)
{
    struct Case {
        const char* name;
        QString put; // a file put beside the new one
        bool commit;
        bool stays;
    };
    const Case cases[] = {
        {"a file of somebody's, the save done", QStringLiteral("their notes.txt"), true, true},
        {"a file of somebody's, the save dropped", QStringLiteral("their notes.txt"), false, true},
        {"a drive's hidden file, the save done", QStringLiteral(".fuse_hidden0000000a00000001"), true, false},
        {"a drive's hidden file, the save dropped", QStringLiteral(".fuse_hidden0000000a00000001"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("목록.xlsx"));
        writeFile(target, "old", 0600);
        QString folder;
        const StepsScope steps({.made = [&](const QString& made) {
            folder = made;
            writeFile(made + QLatin1Char('/') + c.put, "somebody's bytes", 0644);
        }});
        testsupport::WarningCapture warnings;
        {
            FileReplacement file(target);
            file.write("new");
            if (c.commit)
                file.commit();
        }
        EXPECT_EQ(readFile(target), QByteArray(c.commit ? "new" : "old"));
        QStringList expected{QStringLiteral("목록.xlsx")};
        if (c.stays) {
            expected.prepend(QFileInfo(folder).fileName());
            EXPECT_EQ(entriesOf(folder), QStringList{c.put});
            EXPECT_EQ(readFile(folder + QLatin1Char('/') + c.put), QByteArray("somebody's bytes"));
            const QStringList logged = warnings.of("copyprobe.core");
            EXPECT_FALSE(logged.filter(QStringLiteral("holds what this save did not put there: ") + c.put).isEmpty())
                << logged.join(QStringLiteral(" | ")).toStdString();
        }
        EXPECT_EQ(entriesOf(dir.path()), expected);
    }
}

// Between the last check that the new file is in its place and its rename, somebody moves
// it away and puts another file in its place, which the rename then takes. No writer says
// saved: each says in Korean that another file took the new one's place, and not that the
// file is as it was. Neither the other file nor the moved one is removed.
TEST(FileReplace, AnotherFileTakingTheNewOnesPlaceBeforeTheRenameIsNeverSaidSaved)
{
    const auto intrude = [](const QString& privateFolder, const QString& movedTo) {
        ASSERT_TRUE(QFile::rename(privateFolder + QStringLiteral("/contents"), movedTo));
        writeFile(privateFolder + QStringLiteral("/contents"), "another file", 0600);
    };
    {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        QString folder;
        const StepsScope steps({.made = [&](const QString& made) { folder = made; },
                                .renaming = [&] { intrude(folder, dir.filePath(QStringLiteral("moved"))); }});
        try {
            replaceFile(dir.filePath(QStringLiteral("notes.txt")), "new notes");
            ADD_FAILURE() << "said saved";
        } catch (const FileReplaceError& e) {
            EXPECT_EQ(e.kind(), FileReplaceError::Kind::Disturbed) << e.what();
            EXPECT_TRUE(e.placeTaken()) << e.what();
        }
    }
    for (const testsupport::Writer& w : testsupport::writers()) {
        SCOPED_TRACE(w.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("목록.xlsx"));
        testsupport::makeWorkbook(path);
        QString folder;
        const StepsScope steps({.made = [&](const QString& made) { folder = made; },
                                .renaming = [&] { intrude(folder, dir.filePath(QStringLiteral("moved"))); }});
        const QString failure = testsupport::failureOf(path, [&] { w.write(path); });
        EXPECT_TRUE(failure.contains(QStringLiteral("저장하는 사이에 다른 파일이 새 파일의 자리를 차지했습니다")))
            << failure.toStdString();
        EXPECT_TRUE(failure.contains(platform::placeTakenNote())) << failure.toStdString();
        EXPECT_FALSE(failure.contains(QStringLiteral("바뀌지 않았습니다"))) << failure.toStdString();
        EXPECT_EQ(readFile(path), QByteArray("another file"));
        EXPECT_EQ(entriesOf(dir.path()), QStringList({QStringLiteral("moved"), QStringLiteral("목록.xlsx")}));
    }
}

// Every writer that replaces a file the user chose flushes the new file to the disk before
// it takes the old one's place: when the flush fails, the user hears so, in Korean and in
// the writer's own words, and keeps the old file.
TEST(FileReplace, TheWritersOfAUsersFileFailWhenTheFileCannotReachTheDisk)
{
    const auto sheetOf = [](int rows) {
        platform::SheetOut sheet;
        sheet.name = QStringLiteral("결과");
        for (int r = 0; r < rows; ++r)
            sheet.rows << QVector<platform::CellOut>{platform::CellOut::text(QStringLiteral("책 %1").arg(r))};
        return sheet;
    };
    struct Case {
        const char* name;
        std::function<void(const QString& path)> write;
        QString message; // what the writer says starts so
    };
    const Case cases[] = {
        {"a new workbook in its place", [&](const QString& path) { platform::writeXlsx(path, {sheetOf(10)}); },
         QStringLiteral("파일을 저장하지 못했습니다: 디스크 입출력 오류입니다.\n파일은 바뀌지 않았습니다.\n파일: ")},
        {"rows exported into the workbook",
         [&](const QString& path) { platform::exportIntoWorkbook(path, sheetOf(10)); },
         QStringLiteral("파일을 저장할 수 없습니다(디스크 입출력 오류입니다). 파일은 바뀌지 않았습니다.")},
        {"a harvested file", [&](const QString& path) { harvest::writeFileReplacing(path, "new"); },
         QStringLiteral("파일을 저장하지 못했습니다: 디스크 입출력 오류입니다.\n파일은 바뀌지 않았습니다.\n파일: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("목록.xlsx"));
        platform::writeXlsx(path, {sheetOf(100)});
        const QByteArray before = readFile(path);
        fsyncsUntilFailure = 1;
        try {
            c.write(path);
            ADD_FAILURE() << "written";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(c.message)) << e.what();
        }
        fsyncsUntilFailure = 0;
        EXPECT_EQ(readFile(path), before);
        EXPECT_EQ(entriesOf(dir.path()), QStringList{QStringLiteral("목록.xlsx")});
    }
}

TEST(FileReplace, AFolderThatCannotBeWrittenRefusesBeforeAnythingIsWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's folder takes an administrator to make";
    testsupport::ReachableTemporaryDir dir;
    ASSERT_TRUE(dir.isValid()) << dir.errorString().toStdString();
    if (!dir.whyUnreachable().isEmpty())
        GTEST_SKIP() << dir.whyUnreachable().toStdString();
    const QString folder = dir.filePath(QStringLiteral("read-only"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString target = folder + QStringLiteral("/목록.xlsx");
    writeFile(target, "the user's workbook", 0600);
    testsupport::chownPath(folder, testsupport::kClerk, testsupport::kClerkGroup);
    testsupport::chownPath(target, testsupport::kClerk, testsupport::kClerkGroup);
    testsupport::chmodPath(folder, 0555);

    const int outcome = testsupport::runAs(testsupport::kClerk, {testsupport::kClerkGroup}, [&] {
        try {
            replaceFile(target, "new");
        } catch (const FileReplaceError& e) {
            return e.error() == EACCES && e.reason() == QStringLiteral("폴더에 쓸 권한이 없습니다") ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(outcome, 0) << "0: refused for want of permission, 1: replaced, 2: refused for another reason";
    EXPECT_EQ(readFile(target), QByteArray("the user's workbook"));
    EXPECT_EQ(entriesOf(folder), QStringList{QStringLiteral("목록.xlsx")});
}

TEST(FileReplace, AFolderIsNoFileToReplace)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("chosen")));
    try {
        replaceFile(dir.filePath(QStringLiteral("chosen")), "new");
        ADD_FAILURE() << "replaced";
    } catch (const FileReplaceError& e) {
        EXPECT_EQ(e.error(), EISDIR);
        EXPECT_EQ(e.kind(), FileReplaceError::Kind::NotAFile);
    }
    EXPECT_EQ(entriesOf(dir.path()), QStringList{QStringLiteral("chosen")});
    EXPECT_TRUE(entriesOf(dir.filePath(QStringLiteral("chosen"))).isEmpty());
}

// Once the file has taken the target's place, a folder that cannot be flushed does not make
// the replacement a failure (the new file is what the user finds): it is logged.
TEST(FileReplace, AFolderThatCannotBeFlushedIsLoggedWithTheFileInPlace)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("목록.xlsx"));
    writeFile(target, "old", 0600);
    testsupport::WarningCapture warnings;
    fsyncsUntilFailure = 3; // the file's two flushes (bytes, then owner and rights) go through; the folder's fails
    replaceFile(target, "new");
    fsyncsUntilFailure = 0;
    EXPECT_EQ(readFile(target), QByteArray("new"));
    EXPECT_EQ(entriesOf(dir.path()), QStringList{QStringLiteral("목록.xlsx")});
    const QStringList logged = warnings.of("copyprobe.core");
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.first().contains(QStringLiteral("could not flush the folder"))) << logged.first().toStdString();
}

// A save's new private folder may be locked by somebody else just as the save takes its
// lock: another save's clearing of leftovers holds each folder it looks at for a moment,
// the new one too where it listed it in between. The save waits and goes on with its
// folder; one that stays locked longer it removes and makes another, and where every one
// it makes stays locked it is refused as busy. Nothing of a folder it made stays behind.
TEST(FileReplace, APrivateFolderLockedByAnotherAsItIsMadeIsNeverLeftBehind)
{
    enum class Holder { AnotherSavesClearing, SomebodyOnce, SomebodyAlways };
    struct Case {
        const char* name;
        Holder holder;
    };
    const Case cases[] = {
        {"another save's clearing looks at it", Holder::AnotherSavesClearing},
        {"somebody holds the first one longer", Holder::SomebodyOnce},
        {"somebody holds every one", Holder::SomebodyAlways},
    };
    const auto isSaveFolder = [](int fd) {
        char link[4096];
        const ssize_t n = ::readlink(platform::descriptorPath(fd).c_str(), link, sizeof link - 1);
        return n > 0 && QFileInfo(QString::fromUtf8(link, int(n))).fileName().startsWith(QStringLiteral(".copyprobe-save."));
    };
    const auto sameFile = [](int a, int b) {
        struct stat x {}, y {};
        return ::fstat(a, &x) == 0 && ::fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
    };
    struct Disarm {
        ~Disarm() { lockTaken = nullptr; }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("목록.xlsx"));
        const QString memo = dir.filePath(QStringLiteral("메모.txt"));
        writeFile(target, "old", 0600);
        QStringList expected{QStringLiteral("목록.xlsx")};

        std::vector<platform::Descriptor> others; // somebody else's locks, held to the end of the case
        int newFolder = -1;
        bool looked = false;
        int savesLock = 0, savesError = 0;
        if (c.holder == Holder::AnotherSavesClearing) {
            expected.prepend(QStringLiteral("메모.txt"));
            // The save's first lock is on the folder it has just made. Before it is taken,
            // another save into the folder runs, and its clearing lists that folder and
            // locks it to look at it; the save tries its lock just then.
            lockTaken = [&](int fd, int operation) {
                if (newFolder < 0 && isSaveFolder(fd)) {
                    newFolder = fd;
                    try {
                        replaceFile(memo, "another save");
                    } catch (const FileReplaceError& e) {
                        ADD_FAILURE() << "the other save: " << e.what();
                    }
                    if (!looked)
                        return realFlock(fd, operation);
                    errno = savesError;
                    return savesLock;
                }
                if (newFolder >= 0 && !looked && fd != newFolder && sameFile(fd, newFolder)) {
                    const int clearings = realFlock(fd, operation);
                    looked = true;
                    savesLock = realFlock(newFolder, operation);
                    savesError = errno;
                    return clearings;
                }
                return realFlock(fd, operation);
            };
        } else {
            // Somebody takes the lock of the save's new folder first and keeps it.
            const std::size_t holds = c.holder == Holder::SomebodyOnce ? 1 : SIZE_MAX;
            lockTaken = [&](int fd, int operation) {
                const bool held = std::any_of(others.begin(), others.end(),
                                              [&](const platform::Descriptor& d) { return sameFile(d.get(), fd); });
                if ((operation & LOCK_EX) && others.size() < holds && !held && isSaveFolder(fd)) {
                    others.emplace_back(::open(platform::descriptorPath(fd).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                    if (!others.back() || realFlock(others.back().get(), LOCK_EX) != 0)
                        ADD_FAILURE() << "could not lock the save's new folder";
                }
                return realFlock(fd, operation);
            };
        }
        const Disarm disarm;
        try {
            replaceFile(target, "new");
            EXPECT_NE(c.holder, Holder::SomebodyAlways) << "saved";
        } catch (const FileReplaceError& e) {
            EXPECT_EQ(c.holder, Holder::SomebodyAlways) << e.what();
            EXPECT_EQ(e.kind(), FileReplaceError::Kind::Busy) << e.what();
        }
        lockTaken = nullptr;
        if (c.holder == Holder::AnotherSavesClearing) {
            EXPECT_TRUE(looked) << "the other save's clearing did not look at the new folder";
            EXPECT_NE(savesLock, 0) << "the save took its lock while the clearing held it";
            EXPECT_EQ(readFile(memo), QByteArray("another save"));
        } else {
            EXPECT_GE(others.size(), c.holder == Holder::SomebodyOnce ? 1u : 2u);
        }
        EXPECT_EQ(readFile(target), QByteArray(c.holder == Holder::SomebodyAlways ? "old" : "new"));
        EXPECT_EQ(entriesOf(dir.path()), expected);
    }
}

} // namespace
