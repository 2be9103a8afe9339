// The manifest, the walk of the FTP tree and the install, through the whole job against a
// loopback FTP server and the version table of a loopback database.
#include "testutil.h"
#include "warningcapture.h"
#include "updater/updatejob.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using namespace updater;
using updatertest::readFile;
using updatertest::snapshot;
using updatertest::writeFile;

namespace {

// The installed release and the one the server offers.
const QString kInstalled = QStringLiteral("1.0.0.1");
const QString kRelease = QStringLiteral("1.0.0.2");
const QString kAnnounced = QStringLiteral("1002");

// A failed chmod fails the test. Since ASSERT_EQ sits in a void helper, it returns only from this
// helper, and the calling test goes on.
void setMode(const QString& path, int mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0) << path.toStdString();
}

// Keeps only the updater category's warnings about entries outside the manifest. The walk reports
// all such entries in one line that starts with their count.
QStringList ignoredLines(const testsupport::WarningCapture& log)
{
    return log.of("copyprobe.updater").filter(QStringLiteral("not in the update's manifest"));
}

} // namespace

class TreeTest : public updatertest::JobStand {
protected:
    void SetUp() override
    {
        JobStand::SetUp();
        updatertest::writeProgram(local(kMainProgram), kInstalled);
        updatertest::writeProgram(remote(kMainProgram), kRelease, "new build");
    }

    // Signs the tree as it is now as the release, announces it and serves it.
    void offer(const testsupport::FtpServer::Faults& faults = {}, const QString& key = updatertest::testKey().privateKeyFile)
    {
        // The order matters: signing first makes the manifest cover the tree as it is now, and
        // serving comes last so that the server starts on the finished tree.
        sign(kAnnounced, QStringLiteral("cprobe"), key);
        announce(kAnnounced);
        serve(faults);
    }
};

TEST_F(TreeTest, WalksOnlyWhatTheManifestHoldsDepthFirstFromTheLastEntry)
{
    // Listed in the order 1a, 2d, 3c, ... copyprobe (plus an empty folder, links and an
    // empty file).
    writeFile(remote("1a"), "aaaa");
    // The manifest is made from the tree as it stands at signing, so these entries are in it.
    writeFile(remote("2d/b"), "bb");
    writeFile(remote("3c"), "c");
    ASSERT_TRUE(QDir(tree.path()).mkpath("4empty/inner"));
    ASSERT_TRUE(QFile::link(remote("1a"), remote("5link")));
    ASSERT_TRUE(QFile::link(remote("2d"), remote("6dirlink")));
    writeFile(remote("7zero"), "");
    // The manifest's name below the root is an ordinary file.
    writeFile(remote("2d/update.manifest"), "abc");
    sign(kAnnounced);
    // Put there after signing: the listing names them, the manifest does not.
    writeFile(remote("8planted"), "x");
    writeFile(remote("2d/late"), "y");
    writeFile(remote("bad\x01name"), "z");
    writeFile(remote("copyprobe.temp"), "not a program");
    ASSERT_TRUE(QDir(tree.path()).mkpath("9extra/deeper"));
    // The bad name, the swap-slot name at the root, and the extra folder are also left out of the
    // manifest.
    serve();

    // Nothing announced beyond the installed release: the walk alone, which makes and
    // fetches nothing.
    announce(kInstalled.split(u'.').join(QString()));
    const auto before = programFolder();
    updatertest::RecordingView walked;
    {
        testsupport::WarningCapture log;
        const auto r = updatertest::runJob(settings(), &walked);
        EXPECT_EQ(r.messages, QStringList{kMsgNothingToUpdate});
        const QStringList ignored = ignoredLines(log);
        ASSERT_EQ(ignored.size(), 1);
        // The count covers the entries made after signing and the two links.
        EXPECT_TRUE(ignored[0].startsWith(QStringLiteral("7 entries"))) << ignored[0].toStdString();
    }
    // The walk runs from the listing's last entry back to its first and descends into a folder
    // where it meets it. At the root that gives copyprobe, 7zero, 3c, then 2d's own entries in
    // reverse (update.manifest before b), then 1a. Folders, links and unsigned entries show no
    // current file.
    EXPECT_EQ(walked.currentFiles(), (QStringList{"copyprobe", "7zero", "3c", "update.manifest", "b", "1a"}));
    EXPECT_EQ(programFolder(), before);

    // Announced: the same files in the same order, each with its size, into their places.
    announce(kAnnounced);
    updatertest::RecordingView installed;
    const auto r = updatertest::runJob(settings(), &installed);
    EXPECT_EQ(r.messages, QStringList{kMsgUpdateDue});
    // Fetched names are the remote paths with a leading slash, in the walk's order.
    const QStringList order{"/copyprobe", "/7zero", "/3c", "/2d/update.manifest", "/2d/b", "/1a"};
    EXPECT_EQ(r.fetched, order);
    const qint64 programSize = readFile(remote(kMainProgram)).size();
    const QMap<QString, qint64> sizes = installed.fileSizes();
    // The sizes follow the contents written above, in the same order: the program, then "" gives
    // 0, "c" gives 1, "abc" gives 3, "bb" gives 2 and "aaaa" gives 4.
    const QList<qint64> expected{programSize, 0, 1, 3, 2, 4};
    for (qsizetype i = 0; i < order.size(); ++i)
        EXPECT_EQ(sizes.value(order[i], -1), expected[i]) << order[i].toStdString();
    // The total bar ends at the program's size plus 0+1+3+2+4 = 10, the sum of the other fetched
    // files.
    EXPECT_EQ(installed.lastTotal(), QStringLiteral("%1 / %1").arg(programSize + 10));
    for (const char* file : {"7zero", "3c", "2d/update.manifest", "2d/b", "1a"})
        EXPECT_EQ(readFile(local(file)), readFile(remote(file))) << file;
    // The main program goes to its swap slot beside the running copy, never over it.
    EXPECT_EQ(readFile(local(kMainProgram + kTempSuffix)), readFile(remote(kMainProgram)));
    // An empty folder chain named by the manifest is created, although no file goes into it.
    EXPECT_TRUE(QFileInfo(local("4empty/inner")).isDir());
    for (const char* planted : {"8planted", "2d/late", "9extra", "5link", "6dirlink"})
        EXPECT_FALSE(QFileInfo::exists(local(planted))) << planted;
}

TEST_F(TreeTest, SwapSlotNamesBelowTheRootAndDeepTreesUpToTheLimitAreFine)
{
    // The swap-slot name is reserved only at the root; below it, it is an ordinary file.
    writeFile(remote("sub/copyprobe.temp"), "x");
    // Exactly kMaxTreeDepth folders deep, which is the limit itself and must still install.
    const QString deep = updatertest::nestedFolders(QStringLiteral("d"), kMaxTreeDepth);
    writeFile(remote(deep + "leaf"), "y");
    offer();
    const auto r = updatertest::runJob(settings());
    EXPECT_EQ(r.messages, QStringList{kMsgUpdateDue});
    EXPECT_TRUE(r.fetched.contains("/sub/copyprobe.temp"));
    EXPECT_EQ(readFile(local("sub/copyprobe.temp")), QByteArray("x"));
    EXPECT_EQ(readFile(local(deep + "leaf")), QByteArray("y"));
}

TEST_F(TreeTest, TooDeepTreeStopsTheWalk)
{
    // One level more than the limit ends the job with a fatal error saying the tree is too deep.
    // No message is shown, and the program folder is unchanged.
    const QString deep = updatertest::nestedFolders(QStringLiteral("d"), kMaxTreeDepth + 1);
    writeFile(remote(deep + "leaf"), "y");
    offer();
    const auto before = programFolder();
    const auto r = updatertest::runJob(settings());
    EXPECT_TRUE(r.fatalError.contains(QStringLiteral("너무 깊습니다"))) << r.fatalError.toStdString();
    EXPECT_TRUE(r.messages.isEmpty()) << r.messages.join(" | ").toStdString();
    EXPECT_EQ(programFolder(), before);
}

TEST_F(TreeTest, InstallsTheWholeReleaseWithTheExecutablesToTheirSwapSlots)
{
    // Appends 300000 bytes cycling through every byte value (i*7 mod 256, with 7 odd), so the main
    // program's copy compared below is large and holds every byte.
    QByteArray big;
    for (int i = 0; i < 300000; ++i)
        big.append(char((i * 7) % 256));
    updatertest::writeProgram(remote(kMainProgram), kRelease, big);
    // The updater program also has a swap slot at the root, probeupdate.temp; the running updater
    // is left alone.
    writeFile(remote("probeupdate"), "new updater");
    // Below the root, "copyprobe" is a plain file replaced in place. The differently cased name at
    // the root is likewise just a new file.
    writeFile(remote("sub/copyprobe"), "plain file");
    writeFile(remote("COPYPROBE"), "other case");
    writeFile(remote("empty"), "");
    ASSERT_TRUE(QDir(tree.path()).mkpath("newfolder/inner"));
    // Old copies are replaced; the running programs are not touched.
    writeFile(local("copyprobe.temp"), "stale copy");
    writeFile(local("sub/copyprobe"), "old");
    writeFile(local("mine.dat"), "not part of any release");
    // Replaced files keep their mode (the main program's copy takes the program's).
    setMode(local("copyprobe"), 0750);
    setMode(local("sub/copyprobe"), 0640);
    const QByteArray oldMain = readFile(local(kMainProgram));
    offer();

    updatertest::RecordingView view;
    const auto r = updatertest::runJob(settings(), &view);

    EXPECT_EQ(r.messages, QStringList{kMsgUpdateDue});
    EXPECT_TRUE(r.fatalError.isEmpty()) << r.fatalError.toStdString();
    // These steps are in the order shown, and the job shows no step after downloading.
    EXPECT_EQ(r.steps, (QStringList{kStepConnecting, kStepConnected, kStepCollecting, kStepListing, kStepDownloading}));
    EXPECT_EQ(readFile(local("copyprobe.temp")), readFile(remote(kMainProgram)));
    EXPECT_EQ(readFile(local("probeupdate.temp")), QByteArray("new updater"));
    EXPECT_EQ(readFile(local("copyprobe")), oldMain);
    EXPECT_FALSE(QFileInfo::exists(local("probeupdate")));
    EXPECT_EQ(readFile(local("sub/copyprobe")), QByteArray("plain file"));
    EXPECT_EQ(readFile(local("COPYPROBE")), QByteArray("other case"));
    EXPECT_EQ(readFile(local("mine.dat")), QByteArray("not part of any release"));
    EXPECT_TRUE(QFileInfo(local("empty")).isFile());
    EXPECT_TRUE(QFileInfo(local("newfolder/inner")).isDir());
    // The manifest, its signature and the staging folder are not left in the program folder.
    EXPECT_FALSE(QFileInfo::exists(local("update.manifest")));
    EXPECT_FALSE(QFileInfo::exists(local("update.manifest.sig")));
    EXPECT_FALSE(QFileInfo::exists(local(kStagingFolder)));

    using updatertest::fileMode;
    EXPECT_EQ(fileMode(local("copyprobe.temp")), 0750);
    // A program new to the folder gets 0755. New plain files get 0644, and new folders get 0755.
    EXPECT_EQ(fileMode(local("probeupdate.temp")), 0755) << "a new program";
    EXPECT_EQ(fileMode(local("sub/copyprobe")), 0640);
    EXPECT_EQ(fileMode(local("COPYPROBE")), 0644) << "a new file";
    EXPECT_EQ(fileMode(local("empty")), 0644);
    EXPECT_EQ(fileMode(local("newfolder")), 0755);

    // The total adds the program, "new updater" (11 bytes), "plain file" (10), "other case" (10)
    // and the empty file (0).
    const qint64 total = readFile(remote(kMainProgram)).size() + 11 + 10 + 10;
    EXPECT_EQ(view.lastTotal(), QStringLiteral("%1 / %1").arg(total));
    // mid(1) drops the fetched path's leading slash to give the tree-relative name.
    const qint64 last = readFile(remote(r.fetched.last().mid(1))).size();
    EXPECT_EQ(view.lastFile(), QStringLiteral("%1 / %1").arg(last)) << "the last file's bar is full";
    EXPECT_TRUE(r.fetched.contains("/copyprobe"));
}

TEST_F(TreeTest, FailureAnywhereLeavesTheInstalledFilesAsTheyWere)
{
    using Arrange = std::function<void(const QString& treeDir, const QString& programDir)>;
    // Writes a main program with another version note and puts its SHA-256, size and path in place
    // of the old line in the manifest, then re-signs. The manifest still vouches for the file;
    // only the version inside it disagrees with the announcement.
    const auto otherProgram = [](const QString& version) -> Arrange {
        // A main program that does not carry the release's version, vouched for by the
        // manifest all the same.
        return [version](const QString& t, const QString&) {
            const QByteArray before = readFile(t + "/copyprobe");
            const QByteArray after = updatertest::programWithVersion(version, "new build");
            updatertest::writeFile(t + "/copyprobe", after);
            QByteArray text = readFile(t + "/update.manifest");
            const auto line = [](const QByteArray& b) {
                return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex() + ' ' +
                       QByteArray::number(b.size()) + " /copyprobe\n";
            };
            text.replace(line(before), line(after));
            updatertest::resign(t, text);
        };
    };
    struct Case {
        const char* name;
        Arrange arrange;   // after signing, before serving
        testsupport::FtpServer::Faults faults;
        // The after-move callback returns false on this move and so ends the install. With -1, no
        // move matches, because moves are counted from 0.
        int stopAfterMove;   // the move (counted from 0) after which the install is ended, -1 for none
        const char* why;     // a piece of the message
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
             // A folder chain takes the place of data/b.dat, so the install meets a folder where
             // it must put a file.
             QFile::remove(p + "/data/b.dat");
             ASSERT_TRUE(QDir(p).mkpath("data/b.dat/x"));
         }, {}, -1, "data/b.dat"},
        {"file where a folder goes", [](const QString&, const QString& p) { writeFile(p + "/newfolder", "a file"); },
         {}, -1, "newfolder"},
        {"link where a folder is", [](const QString&, const QString& p) {
             // data becomes a link to the real folder, and a linked folder must not be written
             // through.
             QDir(p).rename("data", "realdata");
             ASSERT_TRUE(QFile::link(p + "/realdata", p + "/data"));
         }, {}, -1, "data"},
        {"manifest with the dotted version",
         [](const QString& t, const QString&) {
             QByteArray text = readFile(t + "/update.manifest");
             // Checks that the signed manifest holds the dot-free version, so the rewrite really
             // replaces it.
             ASSERT_TRUE(text.contains("\nversion 1002\n"));
             updatertest::resign(t, text.replace("\nversion 1002\n", "\nversion 1.0.0.2\n"));
         },
         {}, -1, "1.0.0.2"},
        {"main program of an older version", otherProgram(kInstalled), {}, -1, "1.0.0.1"},
        {"main program of a later version", otherProgram("1.0.0.3"), {}, -1, "1.0.0.3"},
        {"install ended after the record of the updater's copy", {}, {}, 2, ".probeupdate.temp.sha256"},
        {"install ended after the updater's copy", {}, {}, 4, "/probeupdate.temp 다음"},
        {"install ended after the main program's copy", {}, {}, 5, "/copyprobe.temp 다음"},
    };
    // One announcement serves every case; each case gets its own tree, program folder and server.
    announce(kAnnounced);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir t, p;
        updatertest::writeProgram(t.filePath("copyprobe"), kRelease, "new build");
        writeFile(t.filePath("probeupdate"), "new updater");
        writeFile(t.filePath("data/a.dat"), "new a");
        writeFile(t.filePath("data/b.dat"), QByteArray(100000, 'b'));
        ASSERT_TRUE(QDir(t.path()).mkpath("newfolder/inner"));
        updatertest::writeProgram(p.filePath("copyprobe"), kInstalled);
        // A waiting updater copy is already present. It is part of the snapshot, so a failure must
        // leave it as it was.
        writeFile(p.filePath("probeupdate.temp"), "updater copy waiting to go in");
        writeFile(p.filePath("data/a.dat"), "old a");
        setMode(p.filePath("data/a.dat"), 0640);
        writeFile(p.filePath("data/b.dat"), "old b");
        QString err;
        ASSERT_TRUE(updatertest::signTree(t.path(), updatertest::testKey().privateKeyFile, kAnnounced, &err))
            << err.toStdString();
        if (c.arrange)
            c.arrange(t.path(), p.path());
        // Taken after arranging, so any damage a case made to the program folder is part of what
        // must survive.
        const auto before = snapshot(p.path());

        testsupport::FtpServer s;
        ASSERT_TRUE(s.start(t.path(), kFtpUser, kFtpPassword, &err, c.faults)) << err.toStdString();
        // Points the fixture's settings at this case's folder and server instead of the fixture's
        // own.
        auto settings = this->settings();
        settings.programDir = p.path();
        settings.ftp.port = s.port();
        updatertest::RecordingView v;
        {
            UpdateJob j(settings, v);
            j.setAfterMove([&](int move, const QString&) { return move != c.stopAfterMove; });
            j.run();
            // A failed install is reported as a message, not as a fatal error of the job.
            EXPECT_TRUE(j.fatalError().isEmpty()) << j.fatalError().toStdString();
        }

        const QStringList messages = v.messages();
        // Exactly two messages are expected: the update is due, then a failure message that names
        // the cause.
        ASSERT_EQ(messages.size(), 2) << messages.join(" | ").toStdString();
        EXPECT_EQ(messages[0], kMsgUpdateDue);
        EXPECT_TRUE(messages[1].startsWith(kMsgFailed)) << messages[1].toStdString();
        EXPECT_TRUE(messages[1].contains(QString::fromUtf8(c.why))) << messages[1].toStdString();
        // A failure at any point, even after some moves, must restore the folder to its snapshot.
        EXPECT_EQ(snapshot(p.path()), before);
    }
}

TEST_F(TreeTest, ManifestThatDoesNotVerifyStopsTheJobBeforeAnyDownload)
{
    // Writes the given manifest text with a good signature from the release key, so only the
    // content is at fault.
    const auto handMade = [](const QByteArray& text) {
        return [text](const QString& t) { updatertest::resign(t, text); };
    };
    // The hash of "x" together with size 1 matches data/x.dat, so the hand-made lines are wrong
    // only in what each case means.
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
        {"swap slot of the main program",
         handMade("target cprobe\nversion 1002\nfile " + hash + " 1 /copyprobe.temp\n"), false, "cprobe",
         updatertest::testKey().publicKeyPem, "/copyprobe.temp"},
        {"record of the updater's waiting copy",
         handMade("target cprobe\nversion 1002\nfile " + hash + " 1 /.probeupdate.temp.sha256\n"), false, "cprobe",
         updatertest::testKey().publicKeyPem, "/.probeupdate.temp.sha256"},
        {"staging folder", handMade("target cprobe\nversion 1002\nfile " + hash + " 1 /.update-staging/new/x\n"),
         false, "cprobe", updatertest::testKey().publicKeyPem, "/.update-staging"},
    };
    announce(kAnnounced);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir t, p;
        updatertest::writeProgram(t.filePath("copyprobe"), kRelease);
        writeFile(t.filePath("data/x.dat"), "x");
        QString err;
        // Hand-made cases skip the script, because resign writes both the manifest and its
        // signature.
        if (c.sign) {
            ASSERT_TRUE(updatertest::signTree(t.path(), updatertest::testKey().privateKeyFile, kAnnounced, &err,
                                              QString::fromLatin1(c.target)))
                << err.toStdString();
        }
        // With no prepare step and no signing, the "no manifest" case leaves the tree with no
        // manifest at all.
        if (c.prepare)
            c.prepare(t.path());
        testsupport::FtpServer s;
        ASSERT_TRUE(s.start(t.path(), kFtpUser, kFtpPassword, &err)) << err.toStdString();
        auto settings = this->settings();
        settings.programDir = p.path();
        settings.ftp.port = s.port();
        // The key the updater checks with. An empty one stands for a program built without a key.
        settings.signingKey = c.key;
        updatertest::RecordingView v;
        const auto r = updatertest::runJob(settings, &v);

        ASSERT_EQ(r.messages.size(), 1) << r.messages.join(" | ").toStdString();
        EXPECT_TRUE(r.messages[0].startsWith(kMsgFailed)) << r.messages[0].toStdString();
        EXPECT_TRUE(r.messages[0].contains(QString::fromUtf8(c.reason))) << r.messages[0].toStdString();
        // The job stops while collecting, before the listing, the walk or the version check.
        EXPECT_EQ(r.steps.last(), kStepCollecting) << "no walk, no version check";
        EXPECT_TRUE(v.currentFiles().isEmpty()) << "nothing is walked";
        // Nothing is created in the program folder, not even a staging folder.
        EXPECT_TRUE(snapshot(p.path()).isEmpty());
    }
}

TEST_F(TreeTest, WithTheSignatureCheckOffTheManifestStillDecides)
{
    writeFile(remote("data/x.dat"), "x");
    // Signed with the other key, so the updater's default key cannot verify the signature.
    offer({}, updatertest::otherKey().privateKeyFile);
    // The server is stopped while files are added behind the signed manifest, then started again
    // on the changed tree.
    ftp.stop();
    writeFile(remote("planted.so"), "not in the manifest");
    writeFile(remote("data/late.dat"), "not in the manifest");
    serve();

    auto r = updatertest::runJob(settings());
    ASSERT_EQ(r.messages.size(), 1) << "the check is on by default";
    EXPECT_TRUE(r.messages[0].startsWith(kMsgFailed));

    // With the check off, the signature is not demanded, but only files the manifest names are
    // installed.
    requireSignature = false;
    r = updatertest::runJob(settings());
    EXPECT_EQ(r.messages, QStringList{kMsgUpdateDue});
    EXPECT_EQ(readFile(local("copyprobe.temp")), readFile(remote(kMainProgram)));
    EXPECT_EQ(readFile(local("data/x.dat")), QByteArray("x"));
    EXPECT_FALSE(QFileInfo::exists(local("planted.so")));
    EXPECT_FALSE(QFileInfo::exists(local("data/late.dat")));

    // Without a manifest there is nothing to go by.
    QFile::remove(remote("update.manifest"));
    r = updatertest::runJob(settings());
    ASSERT_EQ(r.messages.size(), 1);
    EXPECT_TRUE(r.messages[0].contains("update.manifest")) << r.messages[0].toStdString();
}
