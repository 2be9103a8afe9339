// Which private folders of saves a later save clears: only those whose save is known to be
// over, told by the mark of the computer and process in their names or, where that cannot
// tell (another computer sharing the folder, a name without a mark), by a day unchanged.
#include "core/system/filereplace.h"
#include "core/system/savefolders.h"
#include "fileaccess.h"
#include "userfilewriters.h"

#include <QDir>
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

TEST(SaveFolders, AFolderIsOverOnlyWhenItsSaveIsKnownToBeOver)
{
    const std::string mine = newSaveFolderName();
    ASSERT_TRUE(markOf(mine).present) << mine;
    const std::string computer = partsOf(mine).value(1).toStdString();
    const std::string otherBoot = computer.substr(0, 12) + std::string(12, computer[12] == '0' ? '1' : '0');
    const std::string otherMachine = std::string(12, computer[0] == '0' ? '1' : '0') + computer.substr(12);
    const std::time_t now = std::time(nullptr);

    struct Case {
        const char* what;
        std::string name;
        std::time_t changedAgo;
        bool over;
    };
    const Case cases[] = {
        {"this process's, running", mine, 0, false},
        {"this process's, running, unchanged for days", mine, 72 * kHour, false},
        {"this computer's, of a process that ended", withPart(mine, 3, std::to_string(endedProcess())), 0, true},
        {"this computer's, of a process id now taken by a later process", withPart(mine, 4, "1"), 0, true},
        {"this computer's, made in an earlier boot", withPart(mine, 1, otherBoot), 0, true},
        {"this computer's, of another process namespace", withPart(mine, 2, "1"), kHour, false},
        {"another computer's, changed an hour ago", withPart(mine, 1, otherMachine), kHour, false},
        {"another computer's, unchanged for a day", withPart(mine, 1, otherMachine), 25 * kHour, true},
        {"one without a mark, changed an hour ago", ".copyprobe-save.a1B2c3", kHour, false},
        {"one without a mark, unchanged for a day", ".copyprobe-save.a1B2c3", 25 * kHour, true},
        {"a mark that does not read, unchanged for a day", ".copyprobe-save.a1B2c3-zz-1-2-3", 25 * kHour, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.name);
        EXPECT_EQ(saveIsOver(markOf(c.name), now - c.changedAgo, now), c.over);
    }
    EXPECT_FALSE(markOf(".copyprobe-save.a1B2c3").present);
    EXPECT_FALSE(markOf(".copyprobe-saved").present);
}

// The clearing acts on what the folder shows: a killed save of this computer's goes at
// once, another computer's only after a day unchanged, and a folder the probe of a drive's
// modes left behind (its write bit away) goes too.
TEST(SaveFolders, TheNextSaveClearsWhatIsOverAndKeepsTheRest)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string mine = newSaveFolderName();
    const std::string computer = partsOf(mine).value(1).toStdString();
    const std::string otherMachine = std::string(12, computer[0] == '0' ? '1' : '0') + computer.substr(12);
    const std::string ended = std::to_string(endedProcess());

    struct Folder {
        std::string name;
        mode_t mode;
        std::time_t changedAgo;
        bool files;
        bool kept;
    };
    const Folder folders[] = {
        {withPart(mine, 3, ended), 0700, 0, true, false},
        {withPart(withPart(mine, 3, ended), 0, "probed"), 0500, 0, false, false},
        {withPart(withPart(mine, 1, otherMachine), 0, "runsel"), 0700, kHour, true, true},
        {withPart(withPart(mine, 1, otherMachine), 0, "killed"), 0700, 30 * kHour, true, false},
    };
    const std::time_t now = std::time(nullptr);
    QStringList kept;
    for (const Folder& f : folders) {
        const std::string& name = f.name;
        const QString path = dir.filePath(QString::fromStdString(name));
        ASSERT_TRUE(QDir().mkdir(path)) << name;
        if (f.files) {
            QFile file(path + QStringLiteral("/contents"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("half a workbook");
        }
        const timespec times[2] = {{now - f.changedAgo, 0}, {now - f.changedAgo, 0}};
        if (f.files) {
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path + QStringLiteral("/contents")).constData(), times, 0), 0);
        }
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), f.mode), 0);
        if (f.kept)
            kept << QString::fromStdString(name);
    }

    platform::replaceFile(dir.filePath(QStringLiteral("notes.txt")), "saved");

    QStringList left = entriesOf(dir.path()).filter(QRegularExpression(QStringLiteral("^\\.copyprobe-save\\.")));
    EXPECT_EQ(left, kept);
    EXPECT_TRUE(entriesOf(dir.path()).contains(QStringLiteral("notes.txt")));
}

} // namespace
