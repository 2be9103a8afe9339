// The whole update job through its window: MariaDB and an FTP server on loopback, a
// program folder with a running stand-in for the main program.
#include "ftpharness.h"
#include "mariadbharness.h"
#include "messagecapture.h"
#include "core/system/processes.h"
#include "testutil.h"
#include "waituntil.h"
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
        // The program folder: the main program (version of the build) and nothing else.
        ASSERT_TRUE(QFile::copy(updatertest::fakeMainProgram(), local(kMainProgram)));
        oldMain = readFile(local(kMainProgram));
        // The server's tree: a new main program (the same code with other bytes), a new
        // updater, data files in folders, an empty folder.
        newMain = oldMain + QByteArray(1000, '\0') + "new build";
        writeFile(remote(kMainProgram), newMain);
        writeFile(remote(kUpdaterProgram), "new updater");
        writeFile(remote("data/sub/x.dat"), QByteArray(150000, 'x'));
        writeFile(remote("readme.txt"), "read me\r\n");
        ASSERT_TRUE(QDir(tree.path()).mkpath("empty"));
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

    void setServerVersion(const QString& v)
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

    // Serves the tree, signed with the test key first unless signTree is off.
    void serve(const QStringList& truncate = {}, const QStringList& abort = {}, const QStringList& slow = {})
    {
        QString err;
        if (signTree)
            ASSERT_TRUE(updatertest::signTree(tree.path(), updatertest::testKey().privateKeyFile, &err))
                << err.toStdString();
        ASSERT_TRUE(ftp.start(tree.path(), kFtpUser, kFtpPass, &err, truncate, abort, slow)) << err.toStdString();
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

    // Writes the settings into the program folder, opens the window as the program does
    // and waits until the close sequence has ended the run.
    RunResult runWindow(const QString& ftpPassword, const std::function<void(UpdateWindow&)>& during = {})
    {
        auto s = updatertest::settingsFor(program.path(), ftp.port(), kFtpUser, ftpPassword,
                                          dbPort ? dbPort : db->port(), kDb, kDbUser, kDbPass);
        s.requireSignature = requireSignature;
        updatertest::writeIni(s);

        RunResult r;
        testsupport::MessageCapture capture;
        // The settings as the program reads them, with the key the tests sign with.
        UpdaterSettings loaded = loadSettings(program.path());
        loaded.signingKey = signingKey;
        UpdateWindow w(loaded);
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
    bool signTree = true;
    bool requireSignature = true;
    QByteArray signingKey = updatertest::testKey().publicKeyPem;
    int dbPort = 0;   // 0: the test server
    QByteArray oldMain, newMain;
};
testsupport::MariaDbServer* JobTest::db = nullptr;
QString JobTest::dbError;

} // namespace

TEST_F(JobTest, NewerVersionMirrorsTheTreeSwapsAndRestarts)
{
    setServerVersion(updatertest::fakeVersionWithoutDots() + u'9');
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

    // Every file is mirrored; the updater's copy waits in its swap slot.
    EXPECT_EQ(readFile(local("data/sub/x.dat")), QByteArray(150000, 'x'));
    EXPECT_EQ(readFile(local("readme.txt")), QByteArray("read me\r\n"));
    EXPECT_EQ(readFile(local(kUpdaterProgram + kTempSuffix)), QByteArray("new updater"));
    EXPECT_TRUE(QFileInfo(local("empty")).isDir());
    EXPECT_TRUE(updatertest::partFiles(program.path()).isEmpty());
}

TEST_F(JobTest, SameVersionDownloadsNothing)
{
    setServerVersion(updatertest::fakeVersionWithoutDots());
    serve();

    const RunResult r = runWindow(kFtpPass);

    EXPECT_EQ(r.steps, (QStringList{kStepConnecting, kStepConnected, kStepCollecting, kStepListing}));
    EXPECT_EQ(r.messages, QStringList{kMsgNothingToUpdate});
    EXPECT_EQ(r.close.argument, kArgPlain);
    EXPECT_EQ(readFile(local(kMainProgram)), oldMain);
    EXPECT_FALSE(QFileInfo::exists(local("data/sub/x.dat")));
    EXPECT_TRUE(QFileInfo(local("data/sub")).isDir()) << "the walk mirrors the folders";
    EXPECT_FALSE(QFileInfo::exists(local("readme.txt")));
    EXPECT_FALSE(QFileInfo::exists(local(kMainProgram + kTempSuffix)));
    EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
}

TEST_F(JobTest, BrokenTransfersLeaveTheOldProgram)
{
    setServerVersion(updatertest::fakeVersionWithoutDots() + u'9');
    serve({QStringLiteral("x.dat")}, {kMainProgram});

    const RunResult r = runWindow(kFtpPass);

    ASSERT_EQ(r.messages.size(), 3) << r.messages.join(" | ").toStdString();
    EXPECT_EQ(r.messages[0], kMsgUpdateDue);
    EXPECT_TRUE(r.messages[1].startsWith(kMsgFailed));
    EXPECT_TRUE(r.messages[2].startsWith(kMsgFailed));
    EXPECT_FALSE(r.close.swapped);
    EXPECT_EQ(r.close.argument, kArgPlain);
    EXPECT_EQ(readFile(local(kMainProgram)), oldMain);
    EXPECT_FALSE(QFileInfo::exists(local(kMainProgram + kTempSuffix)));
    EXPECT_FALSE(QFileInfo::exists(local("data/sub/x.dat")));
    EXPECT_EQ(readFile(local("readme.txt")), QByteArray("read me\r\n"));
    EXPECT_TRUE(updatertest::partFiles(program.path()).isEmpty());
    EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
}

TEST_F(JobTest, RefusedLoginEndsWithTheConnectMessage)
{
    setServerVersion(updatertest::fakeVersionWithoutDots() + u'9');
    serve();

    const RunResult r = runWindow(QStringLiteral("wrong password"));

    EXPECT_EQ(r.steps, (QStringList{kStepConnecting, kStepConnected}));
    EXPECT_EQ(r.messages, QStringList{connectFailureMessage()});
    EXPECT_EQ(r.close.argument, kArgPlain);
    EXPECT_EQ(readFile(local(kMainProgram)), oldMain);
    EXPECT_FALSE(QFileInfo::exists(local("data")));
    EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
}

TEST_F(JobTest, ErrorThatEndsTheJobIsShownAfterTheRestart)
{
    setServerVersion(updatertest::fakeVersionWithoutDots() + u'9');
    writeFile(local("data"), "a file where the tree has a folder");
    serve();

    const RunResult r = runWindow(kFtpPass);

    EXPECT_EQ(r.steps, (QStringList{kStepConnecting, kStepConnected, kStepCollecting}));
    ASSERT_EQ(r.messages.size(), 1) << r.messages.join(" | ").toStdString();
    EXPECT_TRUE(r.messages[0].contains(local("data"))) << r.messages[0].toStdString();
    EXPECT_EQ(r.closeSequences, 1);
    EXPECT_EQ(r.close.argument, kArgPlain);
    EXPECT_EQ(readFile(local(kMainProgram)), oldMain);
    EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
}

TEST_F(JobTest, CloseDuringADownloadEndsTheJobFirst)
{
    setServerVersion(updatertest::fakeVersionWithoutDots() + u'9');
    writeFile(remote(kMainProgram), newMain + QByteArray(3 * 1024 * 1024, 'z'));
    serve({}, {}, {kMainProgram});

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
    EXPECT_EQ(readFile(local(kMainProgram)), oldMain);
    EXPECT_FALSE(QFileInfo::exists(local(kMainProgram + kTempSuffix)));
    EXPECT_TRUE(updatertest::partFiles(program.path()).isEmpty());
    EXPECT_EQ(readFile(local("readme.txt")), QByteArray("read me\r\n")) << "files before it are in place";
    EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
}

TEST_F(JobTest, TreeThatDoesNotVerifyChangesNothingAndStartsTheOldProgram)
{
    struct Case {
        const char* name;
        bool sign;
        QByteArray key;
        const char* reason;
    } cases[] = {
        {"no manifest", false, updatertest::testKey().publicKeyPem, "update.manifest"},
        {"signed with another key", true, updatertest::otherKey().publicKeyPem, "서명이 맞지 않습니다"},
    };
    setServerVersion(updatertest::fakeVersionWithoutDots() + u'9');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(local("runs.log"));
        signTree = c.sign;
        signingKey = c.key;
        serve();
        startRunningMainProgram();

        const RunResult r = runWindow(kFtpPass);

        EXPECT_EQ(r.steps, (QStringList{kStepConnecting, kStepConnected, kStepCollecting}));
        ASSERT_EQ(r.messages.size(), 1) << r.messages.join(" | ").toStdString();
        EXPECT_TRUE(r.messages[0].startsWith(kMsgFailed)) << r.messages[0].toStdString();
        EXPECT_TRUE(r.messages[0].contains(QString::fromUtf8(c.reason))) << r.messages[0].toStdString();
        EXPECT_FALSE(r.close.swapped);
        EXPECT_EQ(r.close.argument, kArgPlain);
        EXPECT_EQ(readFile(local(kMainProgram)), oldMain);
        EXPECT_FALSE(QFileInfo::exists(local(kMainProgram + kTempSuffix)));
        EXPECT_FALSE(QFileInfo::exists(local("data"))) << "not even the folders are made";
        EXPECT_FALSE(QFileInfo::exists(local("readme.txt")));
        EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
        ftp.stop();
        QFile::remove(remote("update.manifest"));
        QFile::remove(remote("update.manifest.sig"));
        running->kill();
        running->waitForFinished(5000);
    }
}

TEST_F(JobTest, UnsignedTreeUpdatesWithTheCheckTurnedOff)
{
    setServerVersion(updatertest::fakeVersionWithoutDots() + u'9');
    signTree = false;
    requireSignature = false;
    serve();

    const RunResult r = runWindow(kFtpPass);

    EXPECT_EQ(r.messages, (QStringList{kMsgUpdateDue, kMsgUpdateDone}));
    EXPECT_EQ(r.close.argument, kArgUpdated);
    EXPECT_EQ(readFile(local(kMainProgram)), newMain);
    EXPECT_EQ(readFile(local("data/sub/x.dat")), QByteArray(150000, 'x'));
    EXPECT_TRUE(restartedWith(kArgUpdated)) << runs().join(" | ").toStdString();
}

TEST_F(JobTest, TamperedMainProgramIsNotInstalled)
{
    setServerVersion(updatertest::fakeVersionWithoutDots() + u'9');
    QString err;
    ASSERT_TRUE(updatertest::signTree(tree.path(), updatertest::testKey().privateKeyFile, &err)) << err.toStdString();
    QByteArray altered = newMain;
    altered[100] = char(altered[100] ^ 0x55);
    writeFile(remote(kMainProgram), altered);
    signTree = false;   // served as it is now
    serve();

    const RunResult r = runWindow(kFtpPass);

    ASSERT_EQ(r.messages.size(), 2) << r.messages.join(" | ").toStdString();
    EXPECT_EQ(r.messages[0], kMsgUpdateDue);
    EXPECT_TRUE(r.messages[1].startsWith(kMsgFailed) && r.messages[1].contains(u'/' + kMainProgram))
        << r.messages[1].toStdString();
    EXPECT_FALSE(r.close.swapped);
    EXPECT_EQ(r.close.argument, kArgPlain);
    EXPECT_EQ(readFile(local(kMainProgram)), oldMain);
    EXPECT_FALSE(QFileInfo::exists(local(kMainProgram + kTempSuffix)));
    EXPECT_EQ(readFile(local("readme.txt")), QByteArray("read me\r\n")) << "the files that match are in place";
    EXPECT_TRUE(updatertest::partFiles(program.path()).isEmpty());
    EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
}

TEST_F(JobTest, DatabaseFailureShowsTheKoreanMessageFirst)
{
    setServerVersion(updatertest::fakeVersionWithoutDots() + u'9');
    serve();
    dbPort = 1;   // nothing listens there

    const RunResult r = runWindow(kFtpPass);

    ASSERT_EQ(r.messages.size(), 3) << r.messages.join(" | ").toStdString();
    // The connect at the start, then the version check: each the program's message, a
    // line break, and the driver's own text after it.
    for (const auto& [message, korean] : {std::pair{r.messages[0], kMsgDbConnectFailed},
                                          std::pair{r.messages[1], kMsgFailed}}) {
        EXPECT_TRUE(message.startsWith(korean)) << message.toStdString();
        const QString driverText = message.mid(korean.size());
        EXPECT_FALSE(driverText.trimmed().isEmpty()) << message.toStdString();
        EXPECT_FALSE(driverText.contains(korean.trimmed()));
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
