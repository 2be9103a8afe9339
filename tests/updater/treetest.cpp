// The manifest, the walk of the FTP tree and the install, against a loopback FTP server.
#include "ftpharness.h"
#include "testutil.h"
#include "waituntil.h"
#include "updater/ftpclient.h"
#include "updater/updatejob.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

using namespace updater;
using updatertest::readFile;
using updatertest::snapshot;
using updatertest::writeFile;

namespace {

const QString kVersion = QStringLiteral("1002");

void setMode(const QString& path, int mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0) << path.toStdString();
}

} // namespace

class TreeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tree.isValid() && program.isValid()); }

    QString remote(const QString& rel) const { return tree.filePath(rel); }
    QString local(const QString& rel) const { return program.filePath(rel); }

    // Signs the tree as it is now, as release kVersion, with the build's release key.
    void sign(const QString& privateKey = updatertest::testKey().privateKeyFile)
    {
        QString err;
        ASSERT_TRUE(updatertest::signTree(tree.path(), privateKey, kVersion, &err)) << err.toStdString();
    }

    // Serves the tree and connects a job to it.
    void serve(const testsupport::FtpServer::Faults& faults = {}, bool requireSignature = true)
    {
        QString err;
        ASSERT_TRUE(server.start(tree.path(), QStringLiteral("upd"), QStringLiteral("pw"), &err, faults))
            << err.toStdString();
        job = newJob(view, requireSignature);
    }

    std::unique_ptr<UpdateJob> newJob(updatertest::RecordingView& v, bool requireSignature = true)
    {
        auto s = updatertest::settingsFor(program.path(), server.port(), QStringLiteral("upd"), QStringLiteral("pw"));
        s.requireSignature = requireSignature;
        auto j = std::make_unique<UpdateJob>(s, v);
        EXPECT_TRUE(j->connectServer());
        return j;
    }

    // What the job does before the install: the manifest, the walk, the list.
    static bool prepare(UpdateJob& j)
    {
        if (!j.loadManifest())
            return false;
        j.scanTree(QStringLiteral("/"));
        return j.buildDownloadList();
    }

    QTemporaryDir tree, program;
    testsupport::FtpServer server;
    updatertest::RecordingView view;
    std::unique_ptr<UpdateJob> job;
};

TEST_F(TreeTest, WalksOnlyWhatTheManifestHoldsDepthFirstFromTheLastEntry)
{
    // Listed in the order 1a, 2d, 3c (plus an empty folder, links and an empty file).
    writeFile(remote("1a"), "aaaa");
    writeFile(remote("2d/b"), "bb");
    writeFile(remote("3c"), "c");
    ASSERT_TRUE(QDir(tree.path()).mkpath("4empty/inner"));
    ASSERT_TRUE(QFile::link(remote("1a"), remote("5link")));
    ASSERT_TRUE(QFile::link(remote("2d"), remote("6dirlink")));
    writeFile(remote("7zero"), "");
    // The manifest's name below the root is an ordinary file.
    writeFile(remote("2d/update.manifest"), "abc");
    sign();
    // Put there after signing: the listing names them, the manifest does not.
    writeFile(remote("8planted"), "x");
    writeFile(remote("2d/late"), "y");
    writeFile(remote("bad\x01name"), "z");
    writeFile(remote("copyprobe.temp"), "not a program");
    ASSERT_TRUE(QDir(tree.path()).mkpath("9extra/deeper"));
    serve();

    ASSERT_TRUE(job->loadManifest()) << view.messages().join(" | ").toStdString();
    job->scanTree(QStringLiteral("/"));
    EXPECT_EQ(job->remoteFiles, (QStringList{"/7zero", "/3c", "/2d/update.manifest", "/2d/b", "/1a"}));
    EXPECT_EQ(job->remoteSizes, (QList<qint64>{0, 1, 3, 2, 4}));
    EXPECT_EQ(job->ignoredEntries, 7);
    EXPECT_TRUE(snapshot(program.path()).isEmpty()) << "the walk makes and fetches nothing";

    ASSERT_TRUE(job->buildDownloadList());
    QStringList remotes, locals;
    for (const auto& d : job->downloads) {
        remotes << d.remote;
        locals << d.local;
    }
    EXPECT_EQ(remotes, job->remoteFiles);
    EXPECT_EQ(locals, (QStringList{local("7zero"), local("3c"), local("2d/update.manifest"), local("2d/b"), local("1a")}));
    EXPECT_EQ(job->downloadTotal, 10);
    EXPECT_TRUE(view.messages().isEmpty()) << view.messages().join(" | ").toStdString();
}

TEST_F(TreeTest, SwapSlotNamesBelowTheRootAndDeepTreesUpToTheLimitAreFine)
{
    writeFile(remote("sub/copyprobe.temp"), "x");
    const QString deep = updatertest::nestedFolders(QStringLiteral("d"), kMaxTreeDepth);
    writeFile(remote(deep + "leaf"), "y");
    sign();
    serve();
    ASSERT_TRUE(job->loadManifest()) << view.messages().join(" | ").toStdString();
    job->scanTree(QStringLiteral("/"));
    EXPECT_TRUE(job->remoteFiles.contains("/sub/copyprobe.temp"));
    EXPECT_TRUE(job->remoteFiles.contains(u'/' + deep + "leaf"));
}

TEST_F(TreeTest, TooDeepTreeStopsTheWalk)
{
    const QString deep = updatertest::nestedFolders(QStringLiteral("d"), kMaxTreeDepth + 1);
    writeFile(remote(deep + "leaf"), "y");
    sign();
    serve();
    ASSERT_TRUE(job->loadManifest());
    EXPECT_THROW(job->scanTree(QStringLiteral("/")), JobError);
}

TEST_F(TreeTest, InstallsTheWholeReleaseWithTheExecutablesToTheirSwapSlots)
{
    QByteArray big;
    for (int i = 0; i < 300000; ++i)
        big.append(char((i * 7) % 256));
    writeFile(remote("copyprobe"), big);
    writeFile(remote("probeupdate"), "new updater");
    writeFile(remote("sub/copyprobe"), "plain file");
    writeFile(remote("COPYPROBE"), "other case");
    writeFile(remote("empty"), "");
    ASSERT_TRUE(QDir(tree.path()).mkpath("newfolder/inner"));
    // Old copies are replaced; the running programs are not touched.
    writeFile(local("copyprobe"), "running main program");
    writeFile(local("copyprobe.temp"), "stale copy");
    writeFile(local("sub/copyprobe"), "old");
    writeFile(local("mine.dat"), "not part of any release");
    // Replaced files keep their mode (the main program's copy takes the program's).
    setMode(local("copyprobe"), 0750);
    setMode(local("sub/copyprobe"), 0640);
    sign();
    serve();

    ASSERT_TRUE(prepare(*job)) << view.messages().join(" | ").toStdString();
    EXPECT_TRUE(job->installRelease());

    EXPECT_TRUE(view.messages().isEmpty()) << view.messages().join(" | ").toStdString();
    EXPECT_EQ(readFile(local("copyprobe.temp")), big);
    EXPECT_EQ(readFile(local("probeupdate.temp")), QByteArray("new updater"));
    EXPECT_EQ(readFile(local("copyprobe")), QByteArray("running main program"));
    EXPECT_FALSE(QFileInfo::exists(local("probeupdate")));
    EXPECT_EQ(readFile(local("sub/copyprobe")), QByteArray("plain file"));
    EXPECT_EQ(readFile(local("COPYPROBE")), QByteArray("other case"));
    EXPECT_EQ(readFile(local("mine.dat")), QByteArray("not part of any release"));
    EXPECT_TRUE(QFileInfo(local("empty")).isFile());
    EXPECT_TRUE(QFileInfo(local("newfolder/inner")).isDir());
    EXPECT_FALSE(QFileInfo::exists(local("update.manifest")));
    EXPECT_FALSE(QFileInfo::exists(local("update.manifest.sig")));
    EXPECT_FALSE(QFileInfo::exists(job->stagingPath()));

    using updatertest::fileMode;
    EXPECT_EQ(fileMode(local("copyprobe.temp")), 0750);
    EXPECT_EQ(fileMode(local("probeupdate.temp")), 0755) << "a new program";
    EXPECT_EQ(fileMode(local("sub/copyprobe")), 0640);
    EXPECT_EQ(fileMode(local("COPYPROBE")), 0644) << "a new file";
    EXPECT_EQ(fileMode(local("empty")), 0644);
    EXPECT_EQ(fileMode(local("newfolder")), 0755);

    const qint64 total = big.size() + 11 + 10 + 10;
    EXPECT_EQ(job->downloadTotal, total);
    EXPECT_EQ(job->downloadedBytes, total);
    EXPECT_EQ(view.lastTotal(), QStringLiteral("%1 / %1").arg(total));
    const qint64 last = job->downloads.last().size;
    EXPECT_EQ(view.lastFile(), QStringLiteral("%1 / %1").arg(last)) << "the last file's bar is full";
    EXPECT_TRUE(view.currentFiles().contains("/copyprobe"));
}

TEST_F(TreeTest, FailureAnywhereLeavesTheInstalledFilesAsTheyWere)
{
    using Arrange = std::function<void(const QString& treeDir, const QString& programDir)>;
    struct Case {
        const char* name;
        Arrange arrange;   // after signing, before serving
        testsupport::FtpServer::Faults faults;
        int refusedMove;   // the move (counted from 0) that fails, -1 for none
        const char* why;   // a piece of the message
    } cases[] = {
        {"transfer ends early", {}, testsupport::FtpFaults::truncating({"b.dat"}), -1, "/data/b.dat"},
        {"transfer breaks off", {}, testsupport::FtpFaults::aborting({"copyprobe"}), -1, "/copyprobe"},
        {"file changed after signing, same size",
         [](const QString& t, const QString&) { writeFile(t + "/data/b.dat", QByteArray(100000, 'c')); },
         {}, -1, "SHA-256"},
        {"file of the manifest gone from the server",
         [](const QString& t, const QString&) { QFile::remove(t + "/data/a.dat"); }, {}, -1, "/data/a.dat"},
        {"folder where a file goes",
         [](const QString&, const QString& p) {
             QFile::remove(p + "/data/b.dat");
             ASSERT_TRUE(QDir(p).mkpath("data/b.dat/x"));
         }, {}, -1, "data/b.dat"},
        {"file where a folder goes", [](const QString&, const QString& p) { writeFile(p + "/newfolder", "a file"); },
         {}, -1, "newfolder"},
        {"move refused after the data files", {}, {}, 2, "probeupdate.temp"},
        {"move refused at the main program", {}, {}, 3, "copyprobe.temp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir t, p;
        writeFile(t.filePath("copyprobe"), "new main program");
        writeFile(t.filePath("probeupdate"), "new updater");
        writeFile(t.filePath("data/a.dat"), "new a");
        writeFile(t.filePath("data/b.dat"), QByteArray(100000, 'b'));
        ASSERT_TRUE(QDir(t.path()).mkpath("newfolder/inner"));
        writeFile(p.filePath("copyprobe"), "old main program");
        writeFile(p.filePath("probeupdate.temp"), "updater copy waiting to go in");
        writeFile(p.filePath("data/a.dat"), "old a");
        setMode(p.filePath("data/a.dat"), 0640);
        writeFile(p.filePath("data/b.dat"), "old b");
        QString err;
        ASSERT_TRUE(updatertest::signTree(t.path(), updatertest::testKey().privateKeyFile, kVersion, &err))
            << err.toStdString();
        if (c.arrange)
            c.arrange(t.path(), p.path());
        const auto before = snapshot(p.path());

        testsupport::FtpServer s;
        ASSERT_TRUE(s.start(t.path(), "upd", "pw", &err, c.faults)) << err.toStdString();
        updatertest::RecordingView v;
        UpdateJob j(updatertest::settingsFor(p.path(), s.port(), "upd", "pw"), v);
        int moves = 0;
        j.setBeforeMove([&](const QString&) { return moves++ != c.refusedMove; });
        ASSERT_TRUE(j.connectServer());
        const bool installed = prepare(j) && j.installRelease();

        EXPECT_FALSE(installed);
        ASSERT_EQ(v.messages().size(), 1) << v.messages().join(" | ").toStdString();
        EXPECT_TRUE(v.messages()[0].startsWith(kMsgFailed)) << v.messages()[0].toStdString();
        EXPECT_TRUE(v.messages()[0].contains(QString::fromUtf8(c.why))) << v.messages()[0].toStdString();
        EXPECT_EQ(snapshot(p.path()), before);
    }
}

TEST_F(TreeTest, KillBetweenMovesLeavesAFolderThatStillRuns)
{
    const QByteArray oldMain = readFile(updatertest::fakeMainProgram());
    const QByteArray newMain = oldMain + "new build";
    writeFile(remote("copyprobe"), newMain);
    writeFile(remote("probeupdate"), "new updater");
    writeFile(remote("data/a.dat"), "new a");
    writeFile(remote("data/b.dat"), "new b");
    sign();
    QString err;
    ASSERT_TRUE(server.start(tree.path(), "upd", "pw", &err)) << err.toStdString();

    // Four moves: the two data files, the updater's copy, the main program's copy.
    for (int killedAt = 0; killedAt < 4; ++killedAt) {
        SCOPED_TRACE(killedAt);
        QTemporaryDir p;
        const QString main = p.filePath(kMainProgram);
        ASSERT_TRUE(QFile::copy(updatertest::fakeMainProgram(), main));
        writeFile(p.filePath("data/a.dat"), "old a");
        writeFile(p.filePath("data/b.dat"), "old b");
        auto s = updatertest::settingsFor(p.path(), server.port(), "upd", "pw");
        {
            updatertest::RecordingView v;
            UpdateJob j(s, v);
            int moves = 0;
            j.setBeforeMove([&](const QString&) -> bool {
                if (moves++ == killedAt)
                    throw std::runtime_error("killed");
                return true;
            });
            ASSERT_TRUE(j.connectServer());
            ASSERT_TRUE(prepare(j));
            EXPECT_THROW(j.installRelease(), std::runtime_error);
        }

        // The old main program is whole and nothing waits to replace it: it still starts.
        EXPECT_EQ(readFile(main), oldMain);
        EXPECT_FALSE(QFileInfo::exists(main + kTempSuffix));
        QStringList messages;
        const CloseResult closed = runCloseSequence(p.path(), [&](const QString& m) { messages << m; });
        EXPECT_FALSE(closed.swapped);
        EXPECT_EQ(closed.argument, kArgPlain);
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return readFile(p.filePath("runs.log")).contains(kArgPlain.toUtf8() + ' '); }, 10000));

        // The next run installs the whole release.
        updatertest::RecordingView v;
        UpdateJob next(s, v);
        ASSERT_TRUE(next.connectServer());
        ASSERT_TRUE(prepare(next));
        EXPECT_TRUE(next.installRelease()) << v.messages().join(" | ").toStdString();
        EXPECT_EQ(readFile(main + kTempSuffix), newMain);
        EXPECT_EQ(readFile(p.filePath("data/b.dat")), QByteArray("new b"));
        EXPECT_FALSE(QFileInfo::exists(next.stagingPath()));
    }
}

TEST_F(TreeTest, ManifestThatDoesNotVerifyStopsTheJobBeforeAnyDownload)
{
    const auto handMade = [](const QByteArray& text) {
        return [text](const QString& t) {
            writeFile(t + "/update.manifest", text);
            writeFile(t + "/update.manifest.sig", updatertest::signBytes(text, updatertest::testKey().privateKeyFile));
        };
    };
    const QByteArray hash = QCryptographicHash::hash("x", QCryptographicHash::Sha256).toHex();
    struct Case {
        const char* name;
        std::function<void(const QString& treeDir)> prepare;   // after signing
        bool sign;
        const char* target;
        QByteArray key;       // the key the updater holds
        const char* reason;   // a piece of the message
    } cases[] = {
        {"no manifest", {}, false, "cprobe", updatertest::testKey().publicKeyPem, "update.manifest"},
        {"no signature", [](const QString& t) { QFile::remove(t + "/update.manifest.sig"); }, true, "cprobe",
         updatertest::testKey().publicKeyPem, "update.manifest.sig"},
        {"manifest changed after signing",
         [hash](const QString& t) {
             QFile f(t + "/update.manifest");
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("file " + hash + " 1 /planted.so\n");
         },
         true, "cprobe", updatertest::testKey().publicKeyPem, "서명이 맞지 않습니다"},
        {"signature cut short",
         [](const QString& t) { ASSERT_TRUE(QFile::resize(t + "/update.manifest.sig", 63)); }, true, "cprobe",
         updatertest::testKey().publicKeyPem, "길이"},
        {"signed with another key", {}, true, "cprobe", updatertest::otherKey().publicKeyPem, "서명이 맞지 않습니다"},
        {"no key in the program", {}, true, "cprobe", QByteArray(), "키가 없습니다"},
        {"another program's release", {}, true, "otherprog", updatertest::testKey().publicKeyPem, "otherprog"},
        {"older form without version", handMade(hash + " 1 /copyprobe\n"), false, "cprobe",
         updatertest::testKey().publicKeyPem, "1번째 줄"},
        {"swap slot of the main program", handMade("target cprobe\nversion 1002\nfile " + hash + " 1 /copyprobe.temp\n"),
         false, "cprobe", updatertest::testKey().publicKeyPem, "/copyprobe.temp"},
        {"staging folder", handMade("target cprobe\nversion 1002\nfile " + hash + " 1 /.update-staging/new/x\n"),
         false, "cprobe", updatertest::testKey().publicKeyPem, "/.update-staging"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir t, p;
        writeFile(t.filePath("copyprobe"), "new main");
        writeFile(t.filePath("data/x.dat"), "x");
        QString err;
        if (c.sign) {
            ASSERT_TRUE(updatertest::signTree(t.path(), updatertest::testKey().privateKeyFile, kVersion, &err,
                                              QString::fromLatin1(c.target)))
                << err.toStdString();
        }
        if (c.prepare)
            c.prepare(t.path());
        testsupport::FtpServer s;
        ASSERT_TRUE(s.start(t.path(), "upd", "pw", &err)) << err.toStdString();
        updatertest::RecordingView v;
        auto settings = updatertest::settingsFor(p.path(), s.port(), "upd", "pw");
        settings.signingKey = c.key;
        UpdateJob j(settings, v);
        ASSERT_TRUE(j.connectServer());

        EXPECT_FALSE(j.loadManifest());
        ASSERT_EQ(v.messages().size(), 1);
        EXPECT_TRUE(v.messages()[0].startsWith(kMsgFailed)) << v.messages()[0].toStdString();
        EXPECT_TRUE(v.messages()[0].contains(QString::fromUtf8(c.reason))) << v.messages()[0].toStdString();
        // Should the steps still be called, nothing is walked or installed without it.
        EXPECT_THROW(j.scanTree("/"), JobError);
        EXPECT_TRUE(snapshot(p.path()).isEmpty());
    }
}

TEST_F(TreeTest, WithTheSignatureCheckOffTheManifestStillDecides)
{
    writeFile(remote("copyprobe"), "new main");
    writeFile(remote("data/x.dat"), "x");
    sign(updatertest::otherKey().privateKeyFile);
    writeFile(remote("planted.so"), "not in the manifest");
    writeFile(remote("data/late.dat"), "not in the manifest");
    serve();

    EXPECT_FALSE(job->loadManifest()) << "the check is on by default";
    ASSERT_EQ(view.messages().size(), 1);
    EXPECT_TRUE(view.messages()[0].startsWith(kMsgFailed));

    updatertest::RecordingView unchecked;
    auto j = newJob(unchecked, false);
    ASSERT_TRUE(prepare(*j)) << unchecked.messages().join(" | ").toStdString();
    EXPECT_TRUE(j->installRelease());
    EXPECT_TRUE(unchecked.messages().isEmpty()) << unchecked.messages().join(" | ").toStdString();
    EXPECT_EQ(readFile(local("copyprobe.temp")), QByteArray("new main"));
    EXPECT_EQ(readFile(local("data/x.dat")), QByteArray("x"));
    EXPECT_FALSE(QFileInfo::exists(local("planted.so")));
    EXPECT_FALSE(QFileInfo::exists(local("data/late.dat")));

    // Without a manifest there is nothing to go by.
    QFile::remove(remote("update.manifest"));
    updatertest::RecordingView none;
    auto k = newJob(none, false);
    EXPECT_FALSE(k->loadManifest());
    ASSERT_EQ(none.messages().size(), 1);
    EXPECT_TRUE(none.messages()[0].contains("update.manifest")) << none.messages()[0].toStdString();
}
