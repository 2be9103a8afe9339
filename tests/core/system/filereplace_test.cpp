#include "core/system/filereplace.h"

#include "core/harvest/harvestfiles.h"
#include "core/workbook/workbook.h"
#include "filesizelimit.h"
#include "warningcapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <functional>
#include <grp.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// This program stands in for fsync and rename so that a test can make the next call, or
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

extern "C" int rename(const char* from, const char* to) noexcept
{
    static const auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
    if (failsNow(renamesUntilFailure)) {
        errno = EIO;
        return -1;
    }
    return real(from, to);
}

namespace {

using platform::FileReplaceError;
using platform::FileReplacement;
using platform::replaceFile;

mode_t modeOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

struct stat statOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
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

// Everything in the folder, hidden files included.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }

private:
    mode_t previous_;
};

// The rest of the file after the bytes that replace it: large enough to take many writes.
QByteArray contents(char fill) { return QByteArray(256 * 1024, fill); }

std::string octal(mode_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "0%o", unsigned(mode));
    return text;
}

// The file made to replace a user's file gives nobody more than that file did, from the
// moment it exists, through every write, to the moment it has taken the file's place.
TEST(FileReplace, TheNewFileNeverGivesMoreThanTheOneItReplaces)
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

        FileReplacement file(target);
        EXPECT_EQ(QFileInfo(file.path()).absolutePath(), dir.path()) << "beside the target";
        EXPECT_TRUE(QFileInfo(file.path()).fileName().startsWith(QLatin1Char('.'))) << "hidden";
        EXPECT_EQ(modeOf(file.path()), c.target) << "as it is made";
        for (int piece = 0; piece < 4; ++piece) {
            file.write(contents(char('a' + piece)));
            EXPECT_EQ(modeOf(file.path()), c.target) << "while it is written";
        }
        EXPECT_EQ(readFile(target), QByteArray("old")) << "untouched until the commit";
        file.commit();

        EXPECT_EQ(modeOf(target), c.target);
        EXPECT_EQ(readFile(target), contents('a') + contents('b') + contents('c') + contents('d'));
        EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("목록.xlsx")});
    }
}

TEST(FileReplace, ANewFileGetsWhatAPlainFileGets)
{
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        SCOPED_TRACE("umask " + octal(mask));
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const UmaskScope umask(mask);
        const QString target = dir.filePath(QStringLiteral("new.txt"));
        {
            FileReplacement file(target);
            EXPECT_EQ(modeOf(file.path()), 0666 & ~mask);
            file.write("text");
            file.commit();
        }
        EXPECT_EQ(modeOf(target), 0666 & ~mask);
        EXPECT_EQ(readFile(target), QByteArray("text"));
        EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("new.txt")});
    }
}

// A link the user chose stays a link: the file it names is replaced, from its own folder.
TEST(FileReplace, ALinkKeepsNamingTheReplacedFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("real")));
    const QString real = dir.filePath(QStringLiteral("real/data.txt"));
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    writeFile(real, "old", 0600);
    ASSERT_TRUE(QFile::link(real, link));

    FileReplacement file(link);
    EXPECT_EQ(file.target(), real);
    EXPECT_EQ(QFileInfo(file.path()).absolutePath(), dir.filePath(QStringLiteral("real")));
    file.write("new");
    file.commit();

    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readFile(link), QByteArray("new"));
    EXPECT_EQ(modeOf(real), mode_t(0600));
    EXPECT_EQ(entries(dir.filePath(QStringLiteral("real"))), QStringList{QStringLiteral("data.txt")});
}

// The target's group keeps what its bits give it: a file of another owner and group (a
// shared folder, the program run by an administrator) keeps both.
TEST(FileReplace, OwnerAndGroupAreKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another owner takes an administrator";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("shared.txt"));
    writeFile(target, "old", 0640);
    ASSERT_EQ(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);

    FileReplacement file(target);
    EXPECT_EQ(statOf(file.path()).st_uid, uid_t(65534));
    EXPECT_EQ(statOf(file.path()).st_gid, gid_t(65534));
    EXPECT_EQ(modeOf(file.path()), mode_t(0640));
    file.write("new");
    file.commit();
    EXPECT_EQ(statOf(target).st_uid, uid_t(65534));
    EXPECT_EQ(statOf(target).st_gid, gid_t(65534));
    EXPECT_EQ(modeOf(target), mode_t(0640));
}

// Whatever goes wrong before the new file has taken the target's place, the target is byte
// for byte what it was and the temporary file is gone.
TEST(FileReplace, EveryFailureLeavesTheTargetAndNoTemporaryFile)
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
        {"a link stands in the temporary file's place", ELOOP,
         [&](const QString& target) {
             FileReplacement file(target);
             ASSERT_TRUE(QFile::remove(file.path()));
             ASSERT_TRUE(QFile::link(target, file.path()));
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
        EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("목록.xlsx")});
    }
}

// Every writer that replaces a file the user chose flushes the new file to the disk before
// it takes the old one's place: when the flush fails, the user hears so (in the writer's
// own words) and keeps the old file.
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
        std::string message; // what the writer says starts so
    };
    const Case cases[] = {
        {"a new workbook in its place", [&](const QString& path) { platform::writeXlsx(path, {sheetOf(10)}); },
         "cannot write workbook: "},
        {"rows exported into the workbook",
         [&](const QString& path) { platform::exportIntoWorkbook(path, sheetOf(10)); },
         "파일을 저장할 수 없습니다(폴더에 쓸 수 없거나 디스크가 가득 찼습니다)."},
        {"a harvested file", [&](const QString& path) { harvest::writeFileReplacing(path, "new"); },
         "파일을 쓸 수 없습니다: "},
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
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
        fsyncsUntilFailure = 0;
        EXPECT_EQ(readFile(path), before);
        EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("목록.xlsx")});
    }
}

// Runs work as a user without the right to write into every folder (in a child when the
// tests run as the administrator); its exit code.
int withoutAdministratorRights(const std::function<int()>& work)
{
    if (::geteuid() != 0)
        return work();
    const pid_t child = ::fork();
    if (child == 0) {
        int code = 98;
        if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
            try {
                code = work();
            } catch (...) {
                code = 99;
            }
        }
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(FileReplace, AFolderThatCannotBeWrittenRefusesBeforeAnythingIsWritten)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("read-only"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString target = folder + QStringLiteral("/목록.xlsx");
    writeFile(target, "the user's workbook", 0600);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0711), 0);
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        ASSERT_EQ(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);

    const int outcome = withoutAdministratorRights([&] {
        try {
            replaceFile(target, "new");
        } catch (const FileReplaceError& e) {
            return e.error() == EACCES ? 0 : 2;
        }
        return 1;
    });
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    EXPECT_EQ(outcome, 0) << "0: refused for want of permission, 1: replaced, 2: refused for another reason";
    EXPECT_EQ(readFile(target), QByteArray("the user's workbook"));
    EXPECT_EQ(entries(folder), QStringList{QStringLiteral("목록.xlsx")});
}

// A user who cannot give the new file the old one's group (not a member of it) does not
// hand that group's rights to their own group: it gets no more than everybody.
TEST(FileReplace, AGroupThatCannotBeKeptGetsNoMoreThanEverybody)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file in a group its owner is not in takes an administrator to make";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0711), 0);
    const QString folder = dir.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    const QString target = folder + QStringLiteral("/목록.xlsx");
    struct Case {
        mode_t before;
        mode_t after;
    };
    for (const Case c : {Case{0640, 0600}, Case{0664, 0644}, Case{0660, 0600}}) {
        SCOPED_TRACE(octal(c.before));
        writeFile(target, "old", c.before);
        ASSERT_EQ(::chown(QFile::encodeName(target).constData(), 65534, 0), 0);
        const int outcome = withoutAdministratorRights([&] {
            FileReplacement file(target);
            if (modeOf(file.path()) != c.after)
                return 1;
            file.write("new");
            file.commit();
            return modeOf(target) == c.after && statOf(target).st_gid == gid_t(65534) ? 0 : 2;
        });
        EXPECT_EQ(outcome, 0) << "1: the temporary file gave more, 2: the replaced file did";
        EXPECT_EQ(readFile(target), QByteArray("new"));
        EXPECT_EQ(entries(folder), QStringList{QStringLiteral("목록.xlsx")});
    }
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
    }
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("chosen")});
    EXPECT_TRUE(entries(dir.filePath(QStringLiteral("chosen"))).isEmpty());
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
    fsyncsUntilFailure = 2; // the file's flush goes through; the folder's fails
    replaceFile(target, "new");
    fsyncsUntilFailure = 0;
    EXPECT_EQ(readFile(target), QByteArray("new"));
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("목록.xlsx")});
    const QStringList logged = warnings.of("copyprobe.core");
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.first().contains(QStringLiteral("could not flush the folder"))) << logged.first().toStdString();
}

} // namespace
