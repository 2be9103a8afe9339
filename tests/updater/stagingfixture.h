// The stand of the tests of the install's parts: a program folder, a home folder with a
// private file of the user's, files staged as the updater stages them, and what other users
// put under the names of the staging folder.
#pragma once

#include "fileaccess.h"
#include "foreigndrive.h"
#include "reachabledir.h"
#include "testutil.h"
#include "updater/stagedfilewriter.h"
#include "updater/stagedinstall.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace updatertest {

using updater::kStagingFolder;
using updater::StagedFileWriter;
using updater::StagedInstall;

inline QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// What another user puts under a name of the staging folder, given the bytes that were
// staged there and a private file of the user's outside the program folder.
struct Swap {
    const char* name;
    std::function<void(const QString& at, const QByteArray& staged, const QString& secret)> put;
};

inline const Swap kLinkToTheSecret{"a link to a private file of the user's",
                                   [](const QString& at, const QByteArray&, const QString& secret) {
                                       ASSERT_TRUE(QFile::remove(at));
                                       ASSERT_TRUE(QFile::link(secret, at));
                                   }};
inline const Swap kOtherBytes{"a file of other bytes", [](const QString& at, const QByteArray&, const QString&) {
                                  ASSERT_TRUE(QFile::remove(at));
                                  writeFile(at, "planted");
                              }};
// A second name of a private file of the user's that holds the very bytes staged: moved
// into the program folder, that file would be written whenever the program writes its own.
inline const Swap kHardLinkToTheSame{"a hard link to a private file of the same bytes",
                                     [](const QString& at, const QByteArray& staged, const QString& secret) {
                                         const QString same = secret + QStringLiteral(".same");
                                         writeFile(same, staged);
                                         ASSERT_EQ(::chmod(QFile::encodeName(same).constData(), 0600), 0);
                                         ASSERT_TRUE(QFile::remove(at));
                                         ASSERT_EQ(::link(QFile::encodeName(same).constData(),
                                                          QFile::encodeName(at).constData()),
                                                   0);
                                     }};

// The staged file taken away: the move would be skipped and the old file stay.
inline const Swap kTakenAway{"the staged file taken away", [](const QString& at, const QByteArray&, const QString&) {
                                 ASSERT_TRUE(QFile::remove(at));
                             }};

class StagingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(program.isValid() && home.isValid());
        writeFile(secret(), "the user's own words");
        ASSERT_EQ(::chmod(QFile::encodeName(secret()).constData(), 0600), 0);
    }

    QString secret() const { return home.filePath(QStringLiteral("secret.txt")); }
    QString local(const QString& rel) const { return programDir() + u'/' + rel; }
    QString staged(int index) const { return local(kStagingFolder + QStringLiteral("/new/%1").arg(index)); }
    virtual QString programDir() const { return program.path(); }

    // The program folder but for the staging folder.
    QMap<QString, QByteArray> outsideStaging() const
    {
        auto out = snapshot(programDir());
        for (auto it = out.begin(); it != out.end();)
            it = it.key().startsWith(kStagingFolder) ? out.erase(it) : std::next(it);
        return out;
    }

    // Writes `bytes` into the staging folder as the file of move `index` to `path`.
    static StagedInstall::Move stage(StagedInstall& install, int index, const QString& path, const QByteArray& bytes)
    {
        const int fd = install.createStagedFile(index);
        StagedFileWriter out(fd, fd < 0 ? errno : 0);
        EXPECT_EQ(out.write(bytes), bytes.size()) << out.failure().toStdString();
        EXPECT_TRUE(out.finish(0644)) << out.failure().toStdString();
        return {index, path, bytes.size(), sha256(bytes)};
    }

    // An install of two data files whose second staged file is replaced once the journal
    // is in place, or once the first file is moved (after every staged file was checked):
    // it fails, takes back the move it made and leaves nothing of its own.
    void expectSwapRefused(const Swap& swap, bool afterFirstMove = false)
    {
        SCOPED_TRACE(swap.name);
        SCOPED_TRACE(afterFirstMove ? "after the first move" : "after the journal");
        writeFile(local("data/a.dat"), "old a");
        writeFile(local("data/b.dat"), "old b");
        const auto before = outsideStaging();
        QMap<QString, QByteArray> secretBefore;

        StagedInstall install(programDir());
        QString error;
        ASSERT_TRUE(install.prepare(&error)) << error.toStdString();
        const QList<QByteArray> bytes{"new a", "new b"};
        const QList<StagedInstall::Move> moves{stage(install, 0, QStringLiteral("/data/a.dat"), bytes[0]),
                                               stage(install, 1, QStringLiteral("/data/b.dat"), bytes[1])};
        const auto put = [&] {
            swap.put(staged(1), bytes[1], secret());
            secretBefore = snapshot(home.path());
            return true;
        };
        if (afterFirstMove)
            install.setAfterMove([&](int move, const QString&) { return move != 0 || put(); });
        else
            install.setAfterJournal(put);

        EXPECT_FALSE(install.install({}, moves, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("받아 둔 업데이트 파일이 바뀌어"))) << error.toStdString();
        EXPECT_TRUE(error.contains(staged(1))) << error.toStdString();
        EXPECT_EQ(outsideStaging(), before) << "every file is as before, no link among them";
        EXPECT_EQ(snapshot(home.path()), secretBefore) << "the private file stays as it was";
        EXPECT_FALSE(QFileInfo::exists(local(kStagingFolder))) << "the undo is complete";
    }

    // An install of two files; once the first move is made, a file of the user's (or, with
    // link, a link to a private file of theirs) is put where the second goes: where nothing
    // stood when the install looked, or (replaced) in place of the file the move replaces,
    // whose copy was kept. It stays, and the install is undone.
    void expectPutThereKept(bool replaced, bool link = false)
    {
        SCOPED_TRACE(replaced ? "in place of the file the move replaces" : "where nothing stood");
        SCOPED_TRACE(link ? "a link put there" : "a file of the user's put there");
        const QString dest = replaced ? QStringLiteral("data/b.dat") : QStringLiteral("data/new.dat");
        writeFile(local("data/a.dat"), "old a");
        if (replaced)
            writeFile(local(dest), "old b");
        const auto secretBefore = snapshot(home.path());
        StagedInstall install(programDir());
        QString error;
        ASSERT_TRUE(install.prepare(&error)) << error.toStdString();
        const QList<StagedInstall::Move> moves{stage(install, 0, QStringLiteral("/data/a.dat"), "new a"),
                                               stage(install, 1, u'/' + dest, "new file")};
        install.setAfterMove([&](int move, const QString&) {
            if (move == 0) {
                EXPECT_EQ(QFile::remove(local(dest)), replaced);
                if (link)
                    EXPECT_TRUE(QFile::link(secret(), local(dest)));
                else
                    writeFile(local(dest), "the user's file");
            }
            return true;
        });
        EXPECT_FALSE(install.install({}, moves, &error));
        EXPECT_TRUE(error.contains(local(dest) + QStringLiteral("에 다른 것이 놓여"))) << error.toStdString();
        if (link) {
            EXPECT_EQ(QFileInfo(local(dest)).symLinkTarget(), secret());
        } else {
            EXPECT_EQ(readFile(local(dest)), QByteArray("the user's file"));
        }
        EXPECT_EQ(readFile(local("data/a.dat")), QByteArray("old a")) << "the move made is taken back";
        EXPECT_EQ(snapshot(home.path()), secretBefore);
        EXPECT_FALSE(QFileInfo::exists(local(kStagingFolder))) << "the undo is complete";
    }

    // Made where other users may reach the program folder, once it is opened to them; the
    // home folder beside it, on the same disk (a hard link joins the two).
    testsupport::ReachableTemporaryDir program{0700}, home{0700};
};

// A program folder on a drive of `kind` mounted for the clerk, whom it shows as the owner
// of every file (see ForeignDrive).
template <testsupport::ForeignDrive::Kind kind, testsupport::ForeignDrive::Writers writers>
class OnDriveTest : public StagingTest {
protected:
    void SetUp() override
    {
        StagingTest::SetUp();
        drive = std::make_unique<testsupport::ForeignDrive>(kind, testsupport::kClerk, testsupport::kClerkGroup, 32,
                                                            writers);
        if (!drive->mounted())
            GTEST_SKIP() << drive->whyNot().toStdString();
        ASSERT_TRUE(QDir().mkpath(programDir()));
    }
    QString programDir() const override { return drive->root() + QStringLiteral("/program"); }

    std::unique_ptr<testsupport::ForeignDrive> drive;
};

// A Windows share mounted for a team: every file shows the clerk as its owner and mode
// 0777, chmod is accepted and ignored, so the staging folder cannot be made private and
// every user may put names in it.
using OpenShareTest =
    OnDriveTest<testsupport::ForeignDrive::Kind::WindowsShare, testsupport::ForeignDrive::Writers::Everybody>;
// A stick: no hard links (old/ keeps copies of the bytes), and a file is given a new inode
// number once nothing holds it.
using StickTest = OnDriveTest<testsupport::ForeignDrive::Kind::UsbStick, testsupport::ForeignDrive::Writers::MountUser>;

} // namespace updatertest
