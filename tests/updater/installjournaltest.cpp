// The journal of an install: read back as it was written and in the direction its name
// tells, a journal outside its format read as none, and a journal that cannot get its name
// leaving nothing of its own.
#include "stagingfixture.h"
#include "updater/installjournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>

using namespace updater;
using updatertest::readFile;
using updatertest::sha256;
using updatertest::writeFile;

namespace {

class InstallJournalTest : public updatertest::StagingTest {};

// A folder that stands for the staging folder, held as the install holds it.
struct HeldFolder {
    QTemporaryDir dir;
    Descriptor handle{::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};

    InstallJournal journal() const { return InstallJournal(handle.get(), dir.path()); }
    QStringList names() const
    {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

void expectSamePlan(const InstallPlan& read, const InstallPlan& written)
{
    EXPECT_EQ(read.folders, written.folders);
    ASSERT_EQ(read.moves.size(), written.moves.size());
    for (qsizetype i = 0; i < read.moves.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read.moves[i].index, written.moves[i].index);
        EXPECT_EQ(read.moves[i].path, written.moves[i].path);
        EXPECT_EQ(read.moves[i].size, written.moves[i].size);
        EXPECT_EQ(read.moves[i].sha256, written.moves[i].sha256);
    }
}

} // namespace

// A journal is read back as written, paths with spaces and Korean names too; turned into the
// undo journal it is followed backwards, also where a forward journal stands beside it; and
// it goes under both names.
TEST_F(InstallJournalTest, AJournalIsReadBackAsWrittenInTheDirectionItsNameTells)
{
    const HeldFolder folder;
    ASSERT_TRUE(folder.handle);
    InstallJournal journal = folder.journal();
    const InstallPlan plan{{QStringLiteral("/data"), QStringLiteral("/data/새 폴더")},
                           {{0, QStringLiteral("/data/새 폴더/a b.dat"), 5, sha256("new a")},
                            {7, QStringLiteral("/copyprobe.temp"), 0, sha256({})}}};
    QString error;
    ASSERT_TRUE(journal.write(plan, folder.handle.get(), &error)) << error.toStdString();
    EXPECT_EQ(folder.names(), QStringList{QStringLiteral("journal")});

    InstallPlan read;
    JournalDirection direction = JournalDirection::Undoing;
    ASSERT_TRUE(journal.read(&read, &direction, &error)) << error.toStdString();
    EXPECT_EQ(direction, JournalDirection::Forwards);
    expectSamePlan(read, plan);

    for (int again = 0; again < 2; ++again) {
        SCOPED_TRACE(again ? "turned again" : "turned");
        ASSERT_TRUE(journal.startUndo(&error)) << error.toStdString();
        EXPECT_EQ(folder.names(), QStringList{QStringLiteral("journal.undo")});
    }
    writeFile(folder.dir.filePath("journal"), "copyprobe install journal 2\nmade /other\n");
    read = {};
    ASSERT_TRUE(journal.read(&read, &direction, &error)) << error.toStdString();
    EXPECT_EQ(direction, JournalDirection::Undoing);
    expectSamePlan(read, plan);

    ASSERT_TRUE(journal.remove(JournalDirection::Undoing, &error)) << error.toStdString();
    EXPECT_TRUE(folder.names().isEmpty());
}

// A journal that is not one this updater wrote, whole, is not read: it names the line
// that is not (counted from 1, the header first), and nothing of it is followed.
TEST_F(InstallJournalTest, AJournalOutsideItsFormatIsNotRead)
{
    const QByteArray header = "copyprobe install journal 2\n";
    const QByteArray hex = sha256("new a").toHex();
    const QString wholeFile = QStringLiteral("형식이 맞지 않습니다");
    const QString line3 = QStringLiteral("3번째 줄");
    const struct {
        const char* name;
        QByteArray text;
        QString why;
    } cases[] = {
        {"empty", {}, wholeFile},
        {"of another version", "copyprobe install journal 1\nmove 0 5 " + hex + " /data/a.dat\n", wholeFile},
        {"its last line cut off", header + "move 0 5 " + hex + " /data/a.dat", wholeFile},
        {"a line of no kind", header + "made /data\nmvoe 0 5 " + hex + " /data/a.dat\n", line3},
        {"a folder made in the staging folder", header + "made /data\nmade /.update-staging/new\n", line3},
        {"a move into the staging folder", header + "made /data\nmove 0 5 " + hex + " /.update-staging/journal\n",
         line3},
        {"a move out of the program folder", header + "made /data\nmove 0 5 " + hex + " /data/../../x\n", line3},
        {"a path not from the root", header + "made /data\nmove 0 5 " + hex + " data/a.dat\n", line3},
        {"a move without its path", header + "made /data\nmove 0 5 " + hex + "\n", line3},
        {"a digest cut short", header + "made /data\nmove 0 5 " + hex.left(62) + " /data/a.dat\n", line3},
        {"a size below zero", header + "made /data\nmove 0 -5 " + hex + " /data/a.dat\n", line3},
        {"a move numbered a million", header + "made /data\nmove 1000000 5 " + hex + " /data/a.dat\n", line3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HeldFolder folder;
        ASSERT_TRUE(folder.handle);
        const QString journal = folder.dir.filePath("journal");
        writeFile(journal, c.text);
        InstallPlan plan;
        JournalDirection direction = JournalDirection::Undoing;
        QString error;
        EXPECT_FALSE(folder.journal().read(&plan, &direction, &error));
        EXPECT_EQ(direction, JournalDirection::Forwards);
        EXPECT_TRUE(error.contains(QStringLiteral("설치 기록 %1을(를) 읽을 수 없습니다").arg(journal)))
            << error.toStdString();
        EXPECT_TRUE(error.contains(c.why)) << error.toStdString();
    }
}

// A journal that cannot get its name (a folder stands there) fails the install before any
// move; the file written for it goes, and what stands there stays.
TEST_F(InstallJournalTest, AJournalThatCannotGetItsNameLeavesNothingOfItsOwn)
{
    writeFile(local("data/a.dat"), "old a");
    StagedInstall install(program.path());
    QString error;
    ASSERT_TRUE(install.prepare(&error)) << error.toStdString();
    const auto move = stage(install, 0, QStringLiteral("/data/a.dat"), "new a");
    const QString at = local(kStagingFolder);
    writeFile(at + "/journal/kept.txt", "in the way");

    EXPECT_FALSE(install.install({}, {move}, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("설치 기록을 쓸 수 없습니다"))) << error.toStdString();
    EXPECT_EQ(readFile(local("data/a.dat")), QByteArray("old a"));
    EXPECT_FALSE(QFileInfo::exists(at + "/journal.part"));
    EXPECT_EQ(readFile(at + "/journal/kept.txt"), QByteArray("in the way"));
}
