// The walk of the FTP tree and the downloads, against a loopback FTP server.
#include "ftpharness.h"
#include "testutil.h"
#include "updater/ftpclient.h"
#include "updater/updatejob.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace updater;
using updatertest::readFile;
using updatertest::writeFile;

class TreeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tree.isValid() && program.isValid()); }

    QString remote(const QString& rel) const { return tree.filePath(rel); }
    QString local(const QString& rel) const { return program.filePath(rel); }

    void serve(const QStringList& truncate = {}, const QStringList& abort = {})
    {
        QString err;
        ASSERT_TRUE(server.start(tree.path(), QStringLiteral("upd"), QStringLiteral("pw"), &err, truncate, abort))
            << err.toStdString();
        job = std::make_unique<UpdateJob>(
            updatertest::settingsFor(program.path(), server.port(), QStringLiteral("upd"), QStringLiteral("pw")),
            view);
        ASSERT_TRUE(job->ConnectServer());
    }

    QTemporaryDir tree, program;
    testsupport::FtpServer server;
    updatertest::RecordingView view;
    std::unique_ptr<UpdateJob> job;
};

TEST_F(TreeTest, WalksDepthFirstFromTheLastEntryAndMirrorsFolders)
{
    // Listed in the order 1a, 2d, 3c (plus an empty folder, a link and an empty file).
    writeFile(remote("1a"), "aaaa");
    writeFile(remote("2d/b"), "bb");
    writeFile(remote("3c"), "c");
    ASSERT_TRUE(QDir(tree.path()).mkpath("4empty/inner"));
    ASSERT_TRUE(QFile::link(remote("1a"), remote("5link")));
    ASSERT_TRUE(QFile::link(remote("2d"), remote("6dirlink")));
    writeFile(remote("7zero"), "");
    // A local folder that is already there keeps what it holds.
    writeFile(local("2d/mine"), "kept");
    serve();

    job->ReadFTP(QStringLiteral("/"));
    EXPECT_EQ(job->NameList, (QStringList{"/7zero", "/3c", "/2d/b", "/1a"}));
    EXPECT_EQ(job->SizeList, (QList<qint64>{0, 1, 2, 4}));
    EXPECT_TRUE(QFileInfo(local("4empty/inner")).isDir());
    EXPECT_EQ(readFile(local("2d/mine")), QByteArray("kept"));
    EXPECT_FALSE(QFileInfo::exists(local("5link")));
    EXPECT_FALSE(QFileInfo::exists(local("6dirlink")));
    EXPECT_FALSE(QFileInfo::exists(local("1a"))) << "the walk downloads nothing";

    job->buildDownloadList();
    EXPECT_EQ(job->DownFileU, job->NameList);
    EXPECT_EQ(job->DownFileN, (QStringList{local("7zero"), local("3c"), local("2d/b"), local("1a")}));
    EXPECT_EQ(job->DownTSize, 7);
}

TEST_F(TreeTest, UnsafeNamesAndPathsStopTheWalk)
{
    struct Case {
        const char* name;
        const char* file;   // relative path of the one file put into the tree
    } cases[] = {
        {"control character", "bad\x01name"},
        {"swap slot of the main program", "copyprobe.temp"},
        {"swap slot of the updater", "probeupdate.temp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir t;
        writeFile(t.filePath(QString::fromUtf8(c.file)), "x");
        QString err;
        testsupport::FtpServer s;
        ASSERT_TRUE(s.start(t.path(), "upd", "pw", &err)) << err.toStdString();
        UpdateJob j(updatertest::settingsFor(program.path(), s.port(), "upd", "pw"), view);
        ASSERT_TRUE(j.ConnectServer());
        EXPECT_THROW(j.ReadFTP(QStringLiteral("/")), JobError);
        EXPECT_TRUE(j.NameList.isEmpty());
    }
}

TEST_F(TreeTest, SwapSlotNamesBelowTheRootAndDeepTreesUpToTheLimitAreFine)
{
    writeFile(remote("sub/copyprobe.temp"), "x");
    QString deep;
    for (int i = 0; i < kMaxTreeDepth; ++i)
        deep += QStringLiteral("d/");
    writeFile(remote(deep + "leaf"), "y");
    serve();
    job->ReadFTP(QStringLiteral("/"));
    EXPECT_TRUE(job->NameList.contains("/sub/copyprobe.temp"));
    EXPECT_TRUE(job->NameList.contains(u'/' + deep + "leaf"));
}

TEST_F(TreeTest, TooDeepTreeStopsTheWalk)
{
    QString deep;
    for (int i = 0; i <= kMaxTreeDepth; ++i)
        deep += QStringLiteral("d/");
    writeFile(remote(deep + "leaf"), "y");
    serve();
    EXPECT_THROW(job->ReadFTP(QStringLiteral("/")), JobError);
}

TEST_F(TreeTest, LocalFileInTheWayOfAFolderStopsTheWalk)
{
    writeFile(remote("data/x"), "x");
    writeFile(local("data"), "a file");
    serve();
    EXPECT_THROW(job->ReadFTP(QStringLiteral("/")), JobError);
    EXPECT_EQ(readFile(local("data")), QByteArray("a file"));
}

TEST_F(TreeTest, DownloadsEverythingWithTheExecutablesToTheirSwapSlots)
{
    QByteArray big;
    for (int i = 0; i < 300000; ++i)
        big.append(char((i * 7) % 256));
    writeFile(remote("copyprobe"), big);
    writeFile(remote("probeupdate"), "new updater");
    writeFile(remote("sub/copyprobe"), "plain file");
    writeFile(remote("COPYPROBE"), "other case");
    writeFile(remote("empty"), "");
    // Old copies are replaced; the running programs are not touched.
    writeFile(local("copyprobe"), "running main program");
    writeFile(local("copyprobe.temp"), "stale copy");
    writeFile(local("sub/copyprobe"), "old");
    serve();

    job->ReadFTP("/");
    job->buildDownloadList();
    job->DownFile();

    EXPECT_TRUE(view.messages().isEmpty()) << view.messages().join(" | ").toStdString();
    EXPECT_EQ(readFile(local("copyprobe.temp")), big);
    EXPECT_TRUE(QFileInfo(local("copyprobe.temp")).isExecutable());
    EXPECT_EQ(readFile(local("probeupdate.temp")), QByteArray("new updater"));
    EXPECT_TRUE(QFileInfo(local("probeupdate.temp")).isExecutable());
    EXPECT_EQ(readFile(local("copyprobe")), QByteArray("running main program"));
    EXPECT_FALSE(QFileInfo::exists(local("probeupdate")));
    EXPECT_EQ(readFile(local("sub/copyprobe")), QByteArray("plain file"));
    EXPECT_EQ(readFile(local("COPYPROBE")), QByteArray("other case"));
    EXPECT_TRUE(QFileInfo(local("empty")).isFile());
    EXPECT_TRUE(updatertest::partFiles(program.path()).isEmpty());

    const qint64 total = big.size() + 11 + 10 + 10;
    EXPECT_EQ(job->DownTSize, total);
    EXPECT_EQ(job->TotalDSize, total);
    EXPECT_EQ(view.lastTotal(), QStringLiteral("%1 / %1").arg(total));
    const qint64 last = job->DownFileS.last();
    EXPECT_EQ(view.lastFile(), QStringLiteral("%1 / %1").arg(last)) << "the last file's bar is full";
    EXPECT_TRUE(view.nowWork().contains("/copyprobe"));
}

TEST_F(TreeTest, BrokenTransfersLeaveNothingHalfWritten)
{
    QByteArray payload(200000, 'p');
    writeFile(remote("a_cut.dat"), payload);
    writeFile(remote("b_ok.dat"), "fine");
    writeFile(remote("copyprobe"), payload);
    writeFile(local("a_cut.dat"), "old a");
    writeFile(local("copyprobe"), "old main");
    serve({"a_cut.dat"}, {"copyprobe"});

    job->ReadFTP("/");
    job->buildDownloadList();
    job->DownFile();

    const QStringList msgs = view.messages();
    ASSERT_EQ(msgs.size(), 2) << msgs.join(" | ").toStdString();
    for (const QString& m : msgs)
        EXPECT_TRUE(m.startsWith(kMsgFailed)) << m.toStdString();
    EXPECT_EQ(readFile(local("a_cut.dat")), QByteArray("old a"));
    EXPECT_EQ(readFile(local("b_ok.dat")), QByteArray("fine")) << "the next file is still fetched";
    EXPECT_EQ(readFile(local("copyprobe")), QByteArray("old main"));
    EXPECT_FALSE(QFileInfo::exists(local("copyprobe.temp")));
    EXPECT_TRUE(updatertest::partFiles(program.path()).isEmpty());
    EXPECT_EQ(job->TotalDSize, 4) << "failed files count as not done";
}
