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

#include <functional>
#include <memory>
#include <sys/stat.h>

using namespace updater;
using updatertest::readFile;
using updatertest::writeFile;

class TreeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tree.isValid() && program.isValid()); }

    QString remote(const QString& rel) const { return tree.filePath(rel); }
    QString local(const QString& rel) const { return program.filePath(rel); }

    // Serves the tree, signed with the test key first unless `sign` is off.
    void serve(const QStringList& truncate = {}, const QStringList& abort = {}, bool sign = true)
    {
        QString err;
        if (sign)
            ASSERT_TRUE(updatertest::signTree(tree.path(), updatertest::testKey().privateKeyFile, &err))
                << err.toStdString();
        ASSERT_TRUE(server.start(tree.path(), QStringLiteral("upd"), QStringLiteral("pw"), &err, truncate, abort))
            << err.toStdString();
        connectJob();
    }

    void connectJob(bool requireSignature = true, const QByteArray& key = updatertest::testKey().publicKeyPem)
    {
        auto s = updatertest::settingsFor(program.path(), server.port(), QStringLiteral("upd"), QStringLiteral("pw"));
        s.requireSignature = requireSignature;
        s.signingKey = key;
        job = std::make_unique<UpdateJob>(s, view);
        ASSERT_TRUE(job->connectServer());
    }

    // The walk, the list and the downloads, after the manifest's check.
    void downloadEverything()
    {
        ASSERT_TRUE(job->loadManifest()) << view.messages().join(" | ").toStdString();
        job->scanTree("/");
        job->buildDownloadList();
        job->downloadAll();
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
    // The manifest and its signature at the root are not part of the tree; the same
    // names below it are ordinary files.
    writeFile(remote("2d/update.manifest"), "abc");
    // A local folder that is already there keeps what it holds.
    writeFile(local("2d/mine"), "kept");
    serve();

    job->scanTree(QStringLiteral("/"));
    EXPECT_EQ(job->remoteFiles, (QStringList{"/7zero", "/3c", "/2d/update.manifest", "/2d/b", "/1a"}));
    EXPECT_EQ(job->remoteSizes, (QList<qint64>{0, 1, 3, 2, 4}));
    EXPECT_TRUE(QFileInfo(local("4empty/inner")).isDir());
    EXPECT_EQ(readFile(local("2d/mine")), QByteArray("kept"));
    EXPECT_FALSE(QFileInfo::exists(local("5link")));
    EXPECT_FALSE(QFileInfo::exists(local("6dirlink")));
    EXPECT_FALSE(QFileInfo::exists(local("1a"))) << "the walk downloads nothing";

    job->buildDownloadList();
    QStringList remotes, locals;
    for (const auto& d : job->downloads) {
        remotes << d.remote;
        locals << d.local;
    }
    EXPECT_EQ(remotes, job->remoteFiles);
    EXPECT_EQ(locals, (QStringList{local("7zero"), local("3c"), local("2d/update.manifest"), local("2d/b"), local("1a")}));
    EXPECT_EQ(job->downloadTotal, 10);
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
        ASSERT_TRUE(j.connectServer());
        EXPECT_THROW(j.scanTree(QStringLiteral("/")), JobError);
        EXPECT_TRUE(j.remoteFiles.isEmpty());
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
    job->scanTree(QStringLiteral("/"));
    EXPECT_TRUE(job->remoteFiles.contains("/sub/copyprobe.temp"));
    EXPECT_TRUE(job->remoteFiles.contains(u'/' + deep + "leaf"));
}

TEST_F(TreeTest, TooDeepTreeStopsTheWalk)
{
    QString deep;
    for (int i = 0; i <= kMaxTreeDepth; ++i)
        deep += QStringLiteral("d/");
    writeFile(remote(deep + "leaf"), "y");
    serve();
    EXPECT_THROW(job->scanTree(QStringLiteral("/")), JobError);
}

TEST_F(TreeTest, LocalFileInTheWayOfAFolderStopsTheWalk)
{
    writeFile(remote("data/x"), "x");
    writeFile(local("data"), "a file");
    serve();
    EXPECT_THROW(job->scanTree(QStringLiteral("/")), JobError);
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
    // Replaced files keep their mode (the main program's copy takes the program's).
    ASSERT_TRUE(::chmod(QFile::encodeName(local("copyprobe")).constData(), 0750) == 0);
    ASSERT_TRUE(::chmod(QFile::encodeName(local("sub/copyprobe")).constData(), 0640) == 0);
    serve();

    downloadEverything();

    EXPECT_TRUE(view.messages().isEmpty()) << view.messages().join(" | ").toStdString();
    EXPECT_EQ(readFile(local("copyprobe.temp")), big);
    EXPECT_EQ(readFile(local("probeupdate.temp")), QByteArray("new updater"));
    EXPECT_EQ(readFile(local("copyprobe")), QByteArray("running main program"));
    EXPECT_FALSE(QFileInfo::exists(local("probeupdate")));
    EXPECT_EQ(readFile(local("sub/copyprobe")), QByteArray("plain file"));
    EXPECT_EQ(readFile(local("COPYPROBE")), QByteArray("other case"));
    EXPECT_TRUE(QFileInfo(local("empty")).isFile());
    EXPECT_FALSE(QFileInfo::exists(local("update.manifest")));
    EXPECT_FALSE(QFileInfo::exists(local("update.manifest.sig")));
    EXPECT_TRUE(updatertest::partFiles(program.path()).isEmpty());

    using updatertest::fileMode;
    EXPECT_EQ(fileMode(local("copyprobe.temp")), 0750);
    EXPECT_EQ(fileMode(local("probeupdate.temp")), 0755) << "a new program";
    EXPECT_EQ(fileMode(local("sub/copyprobe")), 0640);
    EXPECT_EQ(fileMode(local("COPYPROBE")), 0644) << "a new file";
    EXPECT_EQ(fileMode(local("empty")), 0644);

    const qint64 total = big.size() + 11 + 10 + 10;
    EXPECT_EQ(job->downloadTotal, total);
    EXPECT_EQ(job->downloadedBytes, total);
    EXPECT_EQ(view.lastTotal(), QStringLiteral("%1 / %1").arg(total));
    const qint64 last = job->downloads.last().size;
    EXPECT_EQ(view.lastFile(), QStringLiteral("%1 / %1").arg(last)) << "the last file's bar is full";
    EXPECT_TRUE(view.currentFiles().contains("/copyprobe"));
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

    downloadEverything();

    const QStringList msgs = view.messages();
    ASSERT_EQ(msgs.size(), 2) << msgs.join(" | ").toStdString();
    for (const QString& m : msgs)
        EXPECT_TRUE(m.startsWith(kMsgFailed)) << m.toStdString();
    EXPECT_EQ(readFile(local("a_cut.dat")), QByteArray("old a"));
    EXPECT_EQ(readFile(local("b_ok.dat")), QByteArray("fine")) << "the next file is still fetched";
    EXPECT_EQ(readFile(local("copyprobe")), QByteArray("old main"));
    EXPECT_FALSE(QFileInfo::exists(local("copyprobe.temp")));
    EXPECT_TRUE(updatertest::partFiles(program.path()).isEmpty());
    EXPECT_EQ(job->downloadedBytes, 4) << "failed files count as not done";
}

TEST_F(TreeTest, AlteredAndUnlistedFilesAreNotInstalled)
{
    // What the tree held when it was signed, what it serves, and the local old copy.
    struct File {
        const char* name;
        const char* signedAs;   // nullptr: put there after the signature
        const char* served;
        const char* old;        // nullptr: no local copy
    } files[] = {
        {"same_size.dat", "original", "altered!", "old one"},
        {"grown.dat", "original", "original plus more", "old two"},
        {"copyprobe", "signed main program", "other main program!", "old main"},
        {"planted.so", nullptr, "not signed", nullptr},
        {"fine.dat", "fine", "fine", nullptr},
    };
    for (const File& f : files) {
        if (f.signedAs)
            writeFile(remote(f.name), f.signedAs);
        if (f.old)
            writeFile(local(f.name), f.old);
    }
    QString err;
    ASSERT_TRUE(updatertest::signTree(tree.path(), updatertest::testKey().privateKeyFile, &err)) << err.toStdString();
    for (const File& f : files)
        writeFile(remote(f.name), f.served);
    serve({}, {}, false);

    downloadEverything();

    const QString messages = view.messages().join(" | ");
    EXPECT_EQ(view.messages().size(), 4) << messages.toStdString();
    for (const QString& m : view.messages())
        EXPECT_TRUE(m.startsWith(kMsgFailed)) << m.toStdString();
    EXPECT_TRUE(messages.contains("SHA-256")) << messages.toStdString();
    for (const File& f : files) {
        SCOPED_TRACE(f.name);
        const bool good = f.signedAs && QByteArray(f.signedAs) == f.served;
        EXPECT_EQ(messages.contains(u'/' + QLatin1String(f.name)), !good);
        const QString dest = local(f.name) + (QLatin1String(f.name) == kMainProgram ? kTempSuffix : QString());
        if (good)
            EXPECT_EQ(readFile(dest), QByteArray(f.served));
        else if (dest != local(f.name) || !f.old)
            EXPECT_FALSE(QFileInfo::exists(dest));
        if (!good && f.old)
            EXPECT_EQ(readFile(local(f.name)), QByteArray(f.old)) << "the old copy stays";
    }
    EXPECT_TRUE(updatertest::partFiles(program.path()).isEmpty());
}

TEST_F(TreeTest, ManifestThatDoesNotVerifyStopsTheJobBeforeAnyDownload)
{
    struct Case {
        const char* name;
        std::function<void(const QString& treeDir)> prepare;   // after signing
        bool sign;
        QByteArray key;       // the key the updater holds
        const char* reason;   // a piece of the message
    } cases[] = {
        {"no manifest", {}, false, updatertest::testKey().publicKeyPem, "update.manifest"},
        {"no signature", [](const QString& t) { QFile::remove(t + "/update.manifest.sig"); }, true,
         updatertest::testKey().publicKeyPem, "update.manifest.sig"},
        {"manifest changed after signing",
         [](const QString& t) {
             QFile f(t + "/update.manifest");
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write(QByteArray(64, '0') + " 10 /planted.so\n");
         },
         true, updatertest::testKey().publicKeyPem, "서명이 맞지 않습니다"},
        {"signature cut short",
         [](const QString& t) { ASSERT_TRUE(QFile::resize(t + "/update.manifest.sig", 63)); }, true,
         updatertest::testKey().publicKeyPem, "길이"},
        {"signed with another key", {}, true, updatertest::otherKey().publicKeyPem, "서명이 맞지 않습니다"},
        {"no key in the program", {}, true, QByteArray(), "키가 없습니다"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir t, p;
        writeFile(t.filePath("copyprobe"), "new main");
        writeFile(t.filePath("data/x.dat"), "x");
        QString err;
        if (c.sign)
            ASSERT_TRUE(updatertest::signTree(t.path(), updatertest::testKey().privateKeyFile, &err))
                << err.toStdString();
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

        // Should the steps still be called, nothing is installed without the manifest.
        j.scanTree("/");
        j.buildDownloadList();
        j.downloadAll();
        EXPECT_FALSE(QFileInfo::exists(p.filePath("copyprobe.temp")));
        EXPECT_FALSE(QFileInfo::exists(p.filePath("data/x.dat")));
    }
}

TEST_F(TreeTest, UnsignedTreeInstallsOnlyWithTheCheckTurnedOff)
{
    writeFile(remote("copyprobe"), "new main");
    writeFile(remote("data/x.dat"), "x");
    serve({}, {}, false);

    EXPECT_FALSE(job->loadManifest()) << "the check is on by default";
    ASSERT_EQ(view.messages().size(), 1);
    EXPECT_TRUE(view.messages()[0].startsWith(kMsgFailed));

    updatertest::RecordingView quiet;
    auto s = updatertest::settingsFor(program.path(), server.port(), QStringLiteral("upd"), QStringLiteral("pw"));
    s.requireSignature = false;
    UpdateJob unchecked(s, quiet);
    ASSERT_TRUE(unchecked.connectServer());
    ASSERT_TRUE(unchecked.loadManifest());
    unchecked.scanTree("/");
    unchecked.buildDownloadList();
    unchecked.downloadAll();
    EXPECT_TRUE(quiet.messages().isEmpty()) << quiet.messages().join(" | ").toStdString();
    EXPECT_EQ(readFile(local("copyprobe.temp")), QByteArray("new main"));
    EXPECT_EQ(readFile(local("data/x.dat")), QByteArray("x"));
}
