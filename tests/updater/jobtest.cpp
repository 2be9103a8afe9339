// The whole update job through its window: MariaDB and an FTP server on loopback, a
// program folder with a running stand-in for the main program.
#include "ftpharness.h"
#include "mariadbharness.h"
#include "messagecapture.h"
#include "core/system/processes.h"
#include "testutil.h"
#include "waituntil.h"
#include "warningcapture.h"
#include "updater/updatewindow.h"
#include "updater/updatejob.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace updater;
using updatertest::readFile;
using updatertest::writeFile;

namespace {

const QString kDb = QStringLiteral("upd_job");
const QString kDbUser = QStringLiteral("upd_job");
const QString kDbPass = QStringLiteral("jobpass");
const QString kFtpUser = QStringLiteral("copyprobe");
const QString kFtpPass = QStringLiteral("ftp-secret");


struct RunResult {
    QStringList steps;
    QStringList messages;
    CloseResult close;
    bool ended = false;
    int closeSequences = 0;
};

class JobTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        QString err;
        db = testsupport::MariaDbServer::shared(&err);
        if (db && !db->createDatabase(kDb, kDbUser, kDbPass, &err))
            db = nullptr;
        if (!db)
            dbError = err;
    }

    void SetUp() override
    {
        ASSERT_NE(db, nullptr) << "MariaDB: " << dbError.toStdString();
        ASSERT_TRUE(tree.isValid() && program.isValid());
        // The program folder: the main program (version of the build) and an old readme
        // that only its owner and group may read.
        ASSERT_TRUE(QFile::copy(updatertest::fakeMainProgram(), local(kMainProgram)));
        oldMain = readFile(local(kMainProgram));
        writeFile(local("readme.txt"), "old read me");
        ASSERT_EQ(QFile::setPermissions(local("readme.txt"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup),
                  true);
        // The server's tree: a new main program (the same code with other bytes), a new
        // updater, data files in folders, an empty folder.
        newMain = oldMain + QByteArray(1000, '\0') + "new build";
        writeFile(remote(kMainProgram), newMain);
        writeFile(remote(kUpdaterProgram), "new updater");
        writeFile(remote("data/sub/x.dat"), QByteArray(150000, 'x'));
        writeFile(remote("readme.txt"), "read me\r\n");
        ASSERT_TRUE(QDir(tree.path()).mkpath("empty"));
        installedVersion = updatertest::fakeVersionWithoutDots();
        newVersion = installedVersion + u'9';
    }

    void TearDown() override
    {
        for (auto* p : {running.get(), otherCopy.get()}) {
            if (p) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    QString remote(const QString& rel) const { return tree.filePath(rel); }
    QString local(const QString& rel) const { return program.filePath(rel); }

    // The version the database announces for the main program.
    void announce(const QString& v)
    {
        QString err;
        ASSERT_TRUE(db->exec(kDb,
                             QStringLiteral("drop table if exists version; "
                                            "create table version (TARGET varchar(20), version varchar(40)); "
                                            "insert into version values ('cprobe', '%1');")
                                 .arg(v),
                             &err))
            << err.toStdString();
    }

    // Signs the tree as the release `version` of `target` with the build's release key
    // (or another), as a maker does before the upload.
    void sign(const QString& version, const QString& target = QStringLiteral("cprobe"),
              const QString& key = updatertest::testKey().privateKeyFile)
    {
        QString err;
        ASSERT_TRUE(updatertest::signTree(tree.path(), key, version, &err, target)) << err.toStdString();
    }

    void serve(const testsupport::FtpServer::Faults& faults = {})
    {
        QString err;
        ASSERT_TRUE(ftp.start(tree.path(), kFtpUser, kFtpPass, &err, faults)) << err.toStdString();
    }

    // A copy of the main program that runs from another folder.
    void startOtherCopy()
    {
        ASSERT_TRUE(QFile::copy(updatertest::fakeMainProgram(), elsewhere.filePath(kMainProgram)));
        otherCopy = std::make_unique<QProcess>();
        otherCopy->start(elsewhere.filePath(kMainProgram), {QStringLiteral("sleep")});
        ASSERT_TRUE(otherCopy->waitForStarted(5000));
    }

    // A main program that runs when the updater starts.
    void startRunningMainProgram()
    {
        running = std::make_unique<QProcess>();
        running->setWorkingDirectory(program.path());
        running->start(local(kMainProgram), {QStringLiteral("sleep")});
        ASSERT_TRUE(running->waitForStarted(5000));
        ASSERT_TRUE(testsupport::waitUntil([&] { return runs().contains(QStringLiteral("sleep ") + program.path()); }, 5000));
    }

    QStringList runs() const
    {
        return QString::fromLocal8Bit(readFile(local("runs.log"))).split(u'\n', Qt::SkipEmptyParts);
    }

    // The program folder but for the settings the test writes and the log of the main
    // program's starts.
    QMap<QString, QByteArray> programFolder() const
    {
        auto s = updatertest::snapshot(program.path());
        s.remove(QStringLiteral("copyprobe.ini"));
        s.remove(QStringLiteral("runs.log"));
        return s;
    }

    // Writes the settings into the program folder, opens the window as the program does
    // (the settings as it reads them, the release key built in) and waits until the close
    // sequence has ended the run.
    RunResult runWindow(const QString& ftpPassword, const std::function<void(UpdateWindow&)>& during = {})
    {
        auto s = updatertest::settingsFor(program.path(), ftp.port(), kFtpUser, ftpPassword,
                                          dbPort ? dbPort : db->port(), kDb, kDbUser, kDbPass);
        s.requireSignature = requireSignature;
        updatertest::writeIni(s);

        RunResult r;
        testsupport::MessageCapture capture;
        UpdateWindow w(loadSettings(program.path()));
        QObject::connect(w.findChild<QLineEdit*>(QStringLiteral("edWorkLB")), &QLineEdit::textChanged,
                         [&](const QString& t) { r.steps << t; });
        QObject::connect(&w, &UpdateWindow::applicationEnd, [&] {
            r.ended = true;
            ++r.closeSequences;
        });
        w.show();
        if (during)
            during(w);
        EXPECT_TRUE(testsupport::waitUntil([&] { return r.ended; }, 90000)) << "the window did not close";
        testsupport::waitUntil([] { return false; }, 100);   // let late events arrive
        EXPECT_FALSE(w.isVisible());
        r.messages = capture.texts();
        r.close = w.closeResult();
        return r;
    }

    bool restartedWith(const QString& arg)
    {
        return testsupport::waitUntil([&] { return runs().contains(arg + u' ' + program.path()); }, 10000);
    }

    static testsupport::MariaDbServer* db;
    static QString dbError;
    QTemporaryDir tree, program, elsewhere;
    testsupport::FtpServer ftp;
    std::unique_ptr<QProcess> running, otherCopy;
    bool requireSignature = true;
    int dbPort = 0;   // 0: the test server
    QByteArray oldMain, newMain;
    QString installedVersion, newVersion;
};
testsupport::MariaDbServer* JobTest::db = nullptr;
QString JobTest::dbError;

} // namespace

TEST_F(JobTest, SignedReleaseIsInstalledWholeAndTheProgramRestarted)
{
    announce(newVersion);
    sign(newVersion);
    serve();
    startOtherCopy();   // started first: the first process of that name on the machine
    startRunningMainProgram();

    const RunResult r = runWindow(kFtpPass);

    EXPECT_EQ(r.steps, (QStringList{kStepConnecting, kStepConnected, kStepCollecting, kStepListing,
                                    kStepDownloading}));
    EXPECT_EQ(r.messages, (QStringList{kMsgUpdateDue, kMsgUpdateDone}));
    EXPECT_EQ(r.closeSequences, 1);
    EXPECT_TRUE(r.close.swapped);
    EXPECT_EQ(r.close.argument, kArgUpdated);

    // The old main program was stopped, the new one is in place and was started; the
    // copy that runs from another folder was left alone.
    EXPECT_TRUE(testsupport::waitUntil([&] { return running->state() == QProcess::NotRunning; }, 5000));
    EXPECT_EQ(otherCopy->state(), QProcess::Running);
    EXPECT_EQ(readFile(local(kMainProgram)), newMain);
    EXPECT_TRUE(QFileInfo(local(kMainProgram)).isExecutable());
    EXPECT_FALSE(QFileInfo::exists(local(kMainProgram + kTempSuffix)));
    EXPECT_TRUE(restartedWith(kArgUpdated)) << runs().join(" | ").toStdString();

    // The folders are mirrored, every file is replaced and keeps its mode; the updater's
    // copy waits in its swap slot; nothing is left staged.
    EXPECT_EQ(readFile(local("data/sub/x.dat")), QByteArray(150000, 'x'));
    EXPECT_EQ(readFile(local("readme.txt")), QByteArray("read me\r\n"));
    EXPECT_EQ(updatertest::fileMode(local("readme.txt")), 0640);
    EXPECT_EQ(readFile(local(kUpdaterProgram + kTempSuffix)), QByteArray("new updater"));
    EXPECT_TRUE(QFileInfo(local("empty")).isDir());
    EXPECT_FALSE(QFileInfo::exists(local(kStagingFolder)));
}

TEST_F(JobTest, SameVersionChangesNothing)
{
    announce(installedVersion);
    sign(installedVersion);
    serve();
    const auto before = programFolder();

    const RunResult r = runWindow(kFtpPass);

    EXPECT_EQ(r.steps, (QStringList{kStepConnecting, kStepConnected, kStepCollecting, kStepListing}));
    EXPECT_EQ(r.messages, QStringList{kMsgNothingToUpdate});
    EXPECT_EQ(r.close.argument, kArgPlain);
    EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
    EXPECT_EQ(programFolder(), before) << "no file and no folder is made";
}

TEST_F(JobTest, OlderOrForeignSignedTreeIsRefusedAndNothingChanges)
{
    struct Case {
        const char* name;
        QString version, target;
        bool due;             // the database's version is newer than the installed one
        QStringList reasons;  // pieces of the failure message
    } cases[] = {
        {"the installed release served again", installedVersion, "cprobe", true, {installedVersion, newVersion}},
        {"an older release served again", QString::number(installedVersion.toLongLong() - 1), "cprobe", true,
         {newVersion}},
        {"a release the database does not announce", newVersion + u'9', "cprobe", true, {newVersion + u'9'}},
        {"another program's release", newVersion, "otherprog", false, {"otherprog"}},
    };
    announce(newVersion);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(local("runs.log"));
        sign(c.version, c.target);
        serve();
        const auto before = programFolder();

        const RunResult r = runWindow(kFtpPass);

        ASSERT_EQ(r.messages.size(), c.due ? 2 : 1) << r.messages.join(" | ").toStdString();
        if (c.due) {
            EXPECT_EQ(r.messages[0], kMsgUpdateDue);
        }
        const QString failure = r.messages.last();
        EXPECT_TRUE(failure.startsWith(kMsgFailed)) << failure.toStdString();
        for (const QString& piece : c.reasons)
            EXPECT_TRUE(failure.contains(piece)) << failure.toStdString();
        EXPECT_EQ(r.closeSequences, 1);
        EXPECT_FALSE(r.close.swapped);
        EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
        EXPECT_EQ(programFolder(), before);
        ftp.stop();
    }
}

TEST_F(JobTest, FailureMidTreeInstallsNothing)
{
    struct Case {
        const char* name;
        bool tamper;   // the middle file of the walk changed after signing
        testsupport::FtpServer::Faults faults;
        const char* why;
    } cases[] = {
        {"file changed after signing", true, {}, "SHA-256"},
        {"transfer of the main program breaks off", false, testsupport::FtpFaults::aborting({kMainProgram}), "/copyprobe"},
    };
    announce(newVersion);
    sign(newVersion);
    const QByteArray signedData = readFile(remote("data/sub/x.dat"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(local("runs.log"));
        QByteArray served = signedData;
        if (c.tamper)
            served[75000] = 'y';
        writeFile(remote("data/sub/x.dat"), served);
        serve(c.faults);
        const auto before = programFolder();

        const RunResult r = runWindow(kFtpPass);

        ASSERT_EQ(r.messages.size(), 2) << r.messages.join(" | ").toStdString();
        EXPECT_EQ(r.messages[0], kMsgUpdateDue);
        EXPECT_TRUE(r.messages[1].startsWith(kMsgFailed)) << r.messages[1].toStdString();
        EXPECT_TRUE(r.messages[1].contains(QLatin1String(c.why))) << r.messages[1].toStdString();
        EXPECT_FALSE(r.close.swapped);
        EXPECT_EQ(r.close.argument, kArgPlain);
        EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
        EXPECT_EQ(programFolder(), before) << "neither the files fetched before it nor the folders";
        ftp.stop();
    }
}

TEST_F(JobTest, FloodedListingIsPassedOver)
{
    announce(newVersion);
    sign(newVersion);
    // Put there after signing: a chain of folders deeper than any walk goes, and a file.
    const QString deep = updatertest::nestedFolders(QStringLiteral("deep"), kMaxTreeDepth + 1);
    ASSERT_TRUE(QDir(tree.path()).mkpath(deep));
    writeFile(remote("planted.so"), "not signed");
    const int flood = 20000;
    serve(testsupport::FtpFaults::flooding(flood));
    testsupport::WarningCapture log;

    const RunResult r = runWindow(kFtpPass);

    EXPECT_EQ(r.messages, (QStringList{kMsgUpdateDue, kMsgUpdateDone}));
    EXPECT_TRUE(r.close.swapped);
    EXPECT_EQ(readFile(local(kMainProgram)), newMain);
    EXPECT_FALSE(QFileInfo::exists(local("deep")));
    EXPECT_FALSE(QFileInfo::exists(local("planted.so")));
    EXPECT_FALSE(QFileInfo::exists(local("flood0000000")));
    const QStringList logged = log.of("copyprobe.updater");
    const QStringList lines = logged.filter(QStringLiteral("not in the update's manifest"));
    ASSERT_EQ(lines.size(), 1) << logged.join(" | ").toStdString();
    EXPECT_TRUE(lines[0].startsWith(QString::number(flood + 2) + u' ')) << lines[0].toStdString();
    EXPECT_TRUE(restartedWith(kArgUpdated)) << runs().join(" | ").toStdString();
}

TEST_F(JobTest, RefusedLoginEndsWithTheConnectMessage)
{
    announce(newVersion);
    sign(newVersion);
    serve();
    const auto before = programFolder();

    const RunResult r = runWindow(QStringLiteral("wrong password"));

    EXPECT_EQ(r.steps, (QStringList{kStepConnecting, kStepConnected}));
    EXPECT_EQ(r.messages, QStringList{connectFailureMessage()});
    EXPECT_EQ(r.close.argument, kArgPlain);
    EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
    EXPECT_EQ(programFolder(), before);
}

TEST_F(JobTest, ErrorThatEndsTheJobIsShownAfterTheRestart)
{
    announce(newVersion);
    // A signed tree whose folders go deeper than the walk does.
    const QString deep = updatertest::nestedFolders(QStringLiteral("d"), kMaxTreeDepth + 1);
    writeFile(remote(deep + "leaf"), "y");
    sign(newVersion);
    serve();
    const auto before = programFolder();

    const RunResult r = runWindow(kFtpPass);

    EXPECT_EQ(r.steps, (QStringList{kStepConnecting, kStepConnected, kStepCollecting}));
    ASSERT_EQ(r.messages.size(), 1) << r.messages.join(" | ").toStdString();
    EXPECT_TRUE(r.messages[0].contains(QStringLiteral("너무 깊습니다"))) << r.messages[0].toStdString();
    EXPECT_EQ(r.closeSequences, 1);
    EXPECT_EQ(r.close.argument, kArgPlain);
    EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
    EXPECT_EQ(programFolder(), before);
}

TEST_F(JobTest, CloseDuringADownloadEndsTheJobFirst)
{
    announce(newVersion);
    writeFile(remote(kMainProgram), newMain + QByteArray(3 * 1024 * 1024, 'z'));
    sign(newVersion);
    serve(testsupport::FtpFaults::slowing({kMainProgram}));
    const auto before = programFolder();

    const RunResult r = runWindow(kFtpPass, [&](UpdateWindow& w) {
        // Wait until the main program is on its way, then ask the window to close.
        auto* currentFile = w.findChild<QLabel*>(QStringLiteral("NowWork"));
        auto* fileCount = w.findChild<QLabel*>(QStringLiteral("DownSize"));
        ASSERT_TRUE(testsupport::waitUntil([&] {
            return currentFile->text() == u'/' + kMainProgram && !fileCount->text().startsWith(u'0');
        }, 30000)) << currentFile->text().toStdString();
        EXPECT_TRUE(w.isVisible());
        w.close();
        EXPECT_TRUE(w.isVisible()) << "the window waits for the job";
        w.close();
    });

    EXPECT_EQ(r.messages, QStringList{kMsgUpdateDue});
    EXPECT_EQ(r.closeSequences, 1);
    EXPECT_FALSE(r.close.swapped);
    EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
    EXPECT_EQ(programFolder(), before) << "the files fetched before it are not installed either";
}

TEST_F(JobTest, TreeThatDoesNotVerifyChangesNothingAndStartsTheOldProgram)
{
    struct Case {
        const char* name;
        QString signingKey;   // empty: not signed
        const char* reason;
    } cases[] = {
        {"no manifest", QString(), "update.manifest"},
        {"signed with another key", updatertest::otherKey().privateKeyFile, "서명이 맞지 않습니다"},
    };
    announce(newVersion);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(local("runs.log"));
        if (!c.signingKey.isEmpty())
            sign(newVersion, QStringLiteral("cprobe"), c.signingKey);
        serve();
        startRunningMainProgram();
        const auto before = programFolder();

        const RunResult r = runWindow(kFtpPass);

        EXPECT_EQ(r.steps, (QStringList{kStepConnecting, kStepConnected, kStepCollecting}));
        ASSERT_EQ(r.messages.size(), 1) << r.messages.join(" | ").toStdString();
        EXPECT_TRUE(r.messages[0].startsWith(kMsgFailed)) << r.messages[0].toStdString();
        EXPECT_TRUE(r.messages[0].contains(QString::fromUtf8(c.reason))) << r.messages[0].toStdString();
        EXPECT_FALSE(r.close.swapped);
        EXPECT_EQ(r.close.argument, kArgPlain);
        EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
        EXPECT_EQ(programFolder(), before);
        ftp.stop();
        QFile::remove(remote("update.manifest"));
        QFile::remove(remote("update.manifest.sig"));
        running->kill();
        running->waitForFinished(5000);
    }
}

TEST_F(JobTest, TreeSignedWithAnotherKeyUpdatesWithTheCheckTurnedOff)
{
    announce(newVersion);
    sign(newVersion, QStringLiteral("cprobe"), updatertest::otherKey().privateKeyFile);
    requireSignature = false;
    serve();

    const RunResult r = runWindow(kFtpPass);

    EXPECT_EQ(r.messages, (QStringList{kMsgUpdateDue, kMsgUpdateDone}));
    EXPECT_EQ(r.close.argument, kArgUpdated);
    EXPECT_EQ(readFile(local(kMainProgram)), newMain);
    EXPECT_EQ(readFile(local("data/sub/x.dat")), QByteArray(150000, 'x'));
    EXPECT_TRUE(restartedWith(kArgUpdated)) << runs().join(" | ").toStdString();
}

TEST_F(JobTest, DatabaseFailureShowsTheKoreanMessageFirst)
{
    announce(newVersion);
    sign(newVersion);
    serve();
    dbPort = 1;   // nothing listens there

    const RunResult r = runWindow(kFtpPass);

    ASSERT_EQ(r.messages.size(), 3) << r.messages.join(" | ").toStdString();
    // The connect at the start, then the version check: each the program's message,
    // a line break, what could not be reached and which settings to look at, and the
    // driver's own text after it.
    for (const auto& [message, korean] : {std::pair{r.messages[0], kMsgDbConnectFailed},
                                          std::pair{r.messages[1], kMsgFailed}}) {
        EXPECT_TRUE(message.startsWith(korean + QStringLiteral("데이터베이스에 연결할 수 없습니다.\n")))
            << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("copyprobe.ini 파일 [Database]"))) << message.toStdString();
        EXPECT_TRUE(message.trimmed().endsWith(QLatin1Char(')'))) << message.toStdString();
        EXPECT_EQ(message.count(korean.trimmed()), 1) << message.toStdString();
    }
    EXPECT_EQ(r.messages[2], kMsgNothingToUpdate);
    EXPECT_EQ(r.close.argument, kArgPlain);
    EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
