// Every writer of a user's file on the drives a clerk saves to besides Linux folders: a USB
// stick, a Windows drive and a Windows share, which keep no Unix owners or modes and show
// every file with the owner and bits they were mounted with. As the clerk the drive is
// mounted for and as the administrator, a new file and a save over it simply work, who may
// read or write a file stays what the drive shows for it, nothing is left beside it, what a
// killed save left is cleared there too, and a save that cannot be done says why.
#include "core/system/filereplace.h"
#include "fileaccess.h"
#include "foreigndrive.h"
#include "qstringprint.h"
#include "userfilewriters.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <memory>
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

// A fresh folder on the drive for one case.
QString freshFolder(const ForeignDrive& drive, const QString& name)
{
    const QString folder = drive.root() + QLatin1Char('/') + name;
    EXPECT_TRUE(QDir().mkdir(folder)) << folder.toStdString();
    return folder;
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
    for (const auto& [kind, drive] : drives.mounted()) {
        int folderNumber = 0;
        for (const Writer& w : writers()) {
            SCOPED_TRACE(std::string(ForeignDrive::nameOf(kind)) + ", " + w.name);
            const QString folder = freshFolder(*drive, QStringLiteral("case%1").arg(++folderNumber));
            const QString path = folder + QStringLiteral("/목록.xlsx");
            const auto report =
                reportAs(kColleague, {kOthers}, [&] { return newFileThenOverIt(w, folder, path); });
            ASSERT_TRUE(report.has_value());
            EXPECT_TRUE(report->isEmpty()) << report->toStdString();
            const auto clerks = reportAs(kClerk, {kClerkGroup}, [&] {
                const QString failure = failureOf(path, [&] { w.write(path); });
                return failure.isEmpty() && !w.wrote(path) ? QStringLiteral("not what was written") : failure;
            });
            ASSERT_TRUE(clerks.has_value());
            EXPECT_TRUE(clerks->isEmpty()) << "the clerk after the colleague: " << clerks->toStdString();
            EXPECT_EQ(entriesOf(folder), QStringList{QStringLiteral("목록.xlsx")});
        }
    }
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
