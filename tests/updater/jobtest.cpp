// The whole update job through its window: MariaDB and an FTP server on loopback, a
// program folder with a running stand-in for the main program.
#include "clippedtext.h"
#include "fileaccess.h"
#include "foreigndrive.h"
#include "ftpharness.h"
#include "mariadbharness.h"
#include "messagecapture.h"
#include "qstringprint.h"
#include "straycopies.h"
#include "core/system/processes.h"
#include "core/system/waitingcopy.h"
#include "testutil.h"
#include "userfolders.h"
#include "waituntil.h"
#include "warningcapture.h"
#include "updater/updatewindow.h"
#include "updater/updatejob.h"
#include "updater/ftpclient.h"
#include "updater/manifest.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDirIterator>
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

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <functional>
#include <thread>

using namespace updater;
using updatertest::readFile;
using updatertest::writeFile;
using namespace std::chrono_literals;

namespace {

struct RunResult {
    QStringList steps;
    QStringList currentFiles;   // where the job's view recorded them
    QStringList messages;
    CloseResult close;
    bool ended = false;
    int closeSequences = 0;
};

class JobTest : public updatertest::JobStand {
protected:
    void SetUp() override
    {
        JobStand::SetUp();
        // The program folder: the main program 1.0.0.8 and an old readme that only its
        // owner and group may read.
        installedVersion = QStringLiteral("1.0.0.8");
        updatertest::writeProgram(local(kMainProgram), installedVersion);
        oldMain = readFile(local(kMainProgram));
        writeFile(local("readme.txt"), "old read me");
        ASSERT_EQ(QFile::setPermissions(local("readme.txt"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup),
                  true);
        // The server's tree: a new main program (the same code with other bytes) that
        // carries the release's version, a new updater, data files in folders, an empty
        // folder.
        newVersion = QStringLiteral("1.0.0.9");
        newMain = updatertest::programWithVersion(newVersion, QByteArray(1000, '\0') + "new build");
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

    static QString digits(const QString& dotted) { return QString(dotted).remove(u'.'); }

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
    // (the settings as it reads them, the release key built in) and waits until the close
    // sequence has ended the run.
    RunResult runWindow(const QString& ftpPassword = kFtpPassword, const std::function<void(UpdateWindow&)>& during = {})
    {
        updatertest::writeIni(settings(ftpPassword));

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

    QTemporaryDir elsewhere;
    std::unique_ptr<QProcess> running, otherCopy;
    QByteArray oldMain, newMain;
    QString installedVersion, newVersion;
};

} // namespace

TEST_F(JobTest, SignedReleaseIsInstalledWholeAndTheProgramRestarted)
{
    announce(digits(newVersion));
    sign(digits(newVersion));
    serve();
    startOtherCopy();   // started first: the first process of that name on the machine
    startRunningMainProgram();

    const RunResult r = runWindow();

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
    updatertest::writeProgram(remote(kMainProgram), installedVersion);
    announce(digits(installedVersion));
    sign(digits(installedVersion));
    serve();
    const auto before = programFolder();

    const RunResult r = runWindow();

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
        QString version, target;   // of the signed tree's main program
        bool due;             // the database's version is newer than the installed one
        QStringList reasons;  // pieces of the failure message
    } cases[] = {
        {"the installed release served again", installedVersion, "cprobe", true,
         {digits(installedVersion), digits(newVersion)}},
        {"an older release served again", "1.0.0.7", "cprobe", true, {digits("1.0.0.7"), digits(newVersion)}},
        {"a release the database does not announce", "1.0.0.99", "cprobe", true,
         {digits("1.0.0.99"), digits(newVersion)}},
        {"another program's release", newVersion, "otherprog", false, {"otherprog"}},
    };
    announce(digits(newVersion));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(local("runs.log"));
        updatertest::writeProgram(remote(kMainProgram), c.version);
        sign(digits(c.version), c.target);
        serve();
        const auto before = programFolder();

        const RunResult r = runWindow();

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
        stopServing();
    }
}

TEST_F(JobTest, AnUpdateIsAnnouncedByTextAndInstalledOnlyWhenItIsNewerPartByPart)
{
    struct Case {
        const char* installed;
        const char* release;   // announced, signed and carried by the tree's main program
        bool announced;        // by the text rule
        bool installs;
    } cases[] = {
        {"1.0.0.8", "1.0.0.9", true, true},
        {"1.0.0.10", "1.0.0.9", true, false},   // "1009" sorts after "10010"; 9 < 10 part by part
        {"1.0.0.9", "1.0.1.0", true, true},
        {"1.0.0.9", "1.0.0.10", false, false},  // never announced over 1.0.0.9: "10010" sorts first
        {"2.0.0.0", "1.9.9.9", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.installed) + " -> " + c.release);
        QFile::remove(local("runs.log"));
        updatertest::writeProgram(local(kMainProgram), QString::fromLatin1(c.installed));
        const QByteArray release = updatertest::programWithVersion(QString::fromLatin1(c.release), "new build");
        writeFile(remote(kMainProgram), release);
        QFile::remove(local(kMainProgram + kTempSuffix));
        QFile::remove(local(kUpdaterProgram + kTempSuffix));
        announce(digits(QString::fromLatin1(c.release)));
        sign(digits(QString::fromLatin1(c.release)));
        serve();
        const auto before = programFolder();

        const RunResult r = runWindow();

        EXPECT_EQ(r.close.swapped, c.installs);
        if (c.installs) {
            EXPECT_EQ(r.messages, (QStringList{kMsgUpdateDue, kMsgUpdateDone}));
            EXPECT_EQ(readFile(local(kMainProgram)), release);
            EXPECT_TRUE(restartedWith(kArgUpdated)) << runs().join(" | ").toStdString();
        } else if (c.announced) {
            ASSERT_EQ(r.messages.size(), 2) << r.messages.join(" | ").toStdString();
            EXPECT_EQ(r.messages[0], kMsgUpdateDue);
            EXPECT_TRUE(r.messages[1].startsWith(kMsgFailed)) << r.messages[1].toStdString();
            EXPECT_TRUE(r.messages[1].contains(QString::fromLatin1(c.installed))) << r.messages[1].toStdString();
            EXPECT_TRUE(r.messages[1].contains(QString::fromLatin1(c.release))) << r.messages[1].toStdString();
            EXPECT_EQ(programFolder(), before);
            EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
        } else {
            EXPECT_EQ(r.messages, QStringList{kMsgNothingToUpdate});
            EXPECT_EQ(programFolder(), before);
            EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
        }
        stopServing();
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
    announce(digits(newVersion));
    sign(digits(newVersion));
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

        const RunResult r = runWindow();

        ASSERT_EQ(r.messages.size(), 2) << r.messages.join(" | ").toStdString();
        EXPECT_EQ(r.messages[0], kMsgUpdateDue);
        EXPECT_TRUE(r.messages[1].startsWith(kMsgFailed)) << r.messages[1].toStdString();
        EXPECT_TRUE(r.messages[1].contains(QLatin1String(c.why))) << r.messages[1].toStdString();
        EXPECT_FALSE(r.close.swapped);
        EXPECT_EQ(r.close.argument, kArgPlain);
        EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
        EXPECT_EQ(programFolder(), before) << "neither the files fetched before it nor the folders";
        stopServing();
    }
}

TEST_F(JobTest, FloodedListingIsPassedOver)
{
    announce(digits(newVersion));
    sign(digits(newVersion));
    // Put there after signing: a chain of folders deeper than any walk goes, and a file.
    const QString deep = updatertest::nestedFolders(QStringLiteral("deep"), kMaxTreeDepth + 1);
    ASSERT_TRUE(QDir(tree.path()).mkpath(deep));
    writeFile(remote("planted.so"), "not signed");
    const int flood = 20000;
    serve(testsupport::FtpFaults::flooding(flood));
    testsupport::WarningCapture log;

    const RunResult r = runWindow();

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
    announce(digits(newVersion));
    sign(digits(newVersion));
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
    announce(digits(newVersion));
    // A signed tree whose folders go deeper than the walk does.
    const QString deep = updatertest::nestedFolders(QStringLiteral("d"), kMaxTreeDepth + 1);
    writeFile(remote(deep + "leaf"), "y");
    sign(digits(newVersion));
    serve();
    const auto before = programFolder();

    const RunResult r = runWindow();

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
    announce(digits(newVersion));
    writeFile(remote(kMainProgram), newMain + QByteArray(3 * 1024 * 1024, 'z'));
    sign(digits(newVersion));
    serve(testsupport::FtpFaults::slowing({kMainProgram}));
    const auto before = programFolder();

    const RunResult r = runWindow(kFtpPassword, [&](UpdateWindow& w) {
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
    announce(digits(newVersion));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(local("runs.log"));
        if (!c.signingKey.isEmpty())
            sign(digits(newVersion), QStringLiteral("cprobe"), c.signingKey);
        serve();
        startRunningMainProgram();
        const auto before = programFolder();

        const RunResult r = runWindow();

        EXPECT_EQ(r.steps, (QStringList{kStepConnecting, kStepConnected, kStepCollecting}));
        ASSERT_EQ(r.messages.size(), 1) << r.messages.join(" | ").toStdString();
        EXPECT_TRUE(r.messages[0].startsWith(kMsgFailed)) << r.messages[0].toStdString();
        EXPECT_TRUE(r.messages[0].contains(QString::fromUtf8(c.reason))) << r.messages[0].toStdString();
        EXPECT_FALSE(r.close.swapped);
        EXPECT_EQ(r.close.argument, kArgPlain);
        EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
        EXPECT_EQ(programFolder(), before);
        stopServing();
        QFile::remove(remote("update.manifest"));
        QFile::remove(remote("update.manifest.sig"));
        running->kill();
        running->waitForFinished(5000);
    }
}

TEST_F(JobTest, TreeSignedWithAnotherKeyUpdatesWithTheCheckTurnedOff)
{
    announce(digits(newVersion));
    sign(digits(newVersion), QStringLiteral("cprobe"), updatertest::otherKey().privateKeyFile);
    requireSignature = false;
    serve();

    const RunResult r = runWindow();

    EXPECT_EQ(r.messages, (QStringList{kMsgUpdateDue, kMsgUpdateDone}));
    EXPECT_EQ(r.close.argument, kArgUpdated);
    EXPECT_EQ(readFile(local(kMainProgram)), newMain);
    EXPECT_EQ(readFile(local("data/sub/x.dat")), QByteArray(150000, 'x'));
    EXPECT_TRUE(restartedWith(kArgUpdated)) << runs().join(" | ").toStdString();
}

TEST_F(JobTest, DatabaseFailureShowsTheKoreanMessageFirst)
{
    announce(digits(newVersion));
    sign(digits(newVersion));
    serve();
    dbPort = 1;   // nothing listens there

    const RunResult r = runWindow();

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

TEST_F(JobTest, ListingOverItsBoundEndsTheRunWithOneKoreanMessage)
{
    announce(digits(newVersion));
    sign(digits(newVersion));
    // Lines of about 70 bytes: well over the bound of one listing.
    serve(testsupport::FtpFaults::flooding(int(kMaxListingBytes / 60)));
    const auto before = programFolder();

    const RunResult r = runWindow();

    ASSERT_EQ(r.messages.size(), 1) << r.messages.join(" | ").toStdString();
    EXPECT_TRUE(r.messages[0].startsWith(QStringLiteral("응답이 너무 큼 (폴더 목록이 4 MiB를 넘습니다)")))
        << r.messages[0].toStdString();
    EXPECT_EQ(r.closeSequences, 1);
    EXPECT_EQ(r.close.argument, kArgPlain);
    EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
    EXPECT_EQ(programFolder(), before);
}

TEST_F(JobTest, ASecondUpdaterStartedWhileTheNewProgramGoesInStandsAside)
{
    announce(digits(newVersion));
    sign(digits(newVersion));
    serve();
    // "업데이트 완료" shows once the new main program is in place and before it is started:
    // the job has returned by then. A second updater begins right at that moment.
    QString secondShowed;
    QStringList startsMeanwhile;
    platform::MessageHook capture;
    const auto startSecond = [&](platform::MessageKind kind, const QString& text, const QString& details,
                                 QWidget* owner) {
        if (text == kMsgUpdateDone) {
            QProcess second;
            second.setProcessChannelMode(QProcess::MergedChannels);
            second.start(QStringLiteral(UPDATER_CHILD), {program.path()});
            EXPECT_TRUE(second.waitForFinished(60000));
            secondShowed = QString::fromUtf8(second.readAll()).trimmed();
            startsMeanwhile = runs();
        }
        return capture(kind, text, details, owner);
    };

    const RunResult r = runWindow(kFtpPassword, [&](UpdateWindow&) { capture = platform::setMessageHook(startSecond); });

    EXPECT_EQ(r.messages, (QStringList{kMsgUpdateDue, kMsgUpdateDone}));
    EXPECT_TRUE(startsMeanwhile.isEmpty()) << "the main program had not been started yet";
    EXPECT_EQ(secondShowed, kMsgOtherJobRunning);
    EXPECT_TRUE(r.close.swapped);
    EXPECT_TRUE(restartedWith(kArgUpdated)) << runs().join(" | ").toStdString();
    EXPECT_EQ(runs().size(), 1) << runs().join(" | ").toStdString();
}

TEST_F(JobTest, AFileAtTheStagingFoldersNameStaysAndTheProgramStartsAsItIs)
{
    announce(digits(newVersion));
    sign(digits(newVersion));
    serve();
    writeFile(local(kStagingFolder), "the user's notes");
    const auto before = programFolder();

    const RunResult r = runWindow();

    ASSERT_EQ(r.messages.size(), 2) << r.messages.join(" | ").toStdString();
    EXPECT_EQ(r.messages[0], kMsgUpdateDue);
    EXPECT_TRUE(r.messages[1].startsWith(kMsgFailed)) << r.messages[1].toStdString();
    EXPECT_TRUE(r.messages[1].contains(local(kStagingFolder) + QStringLiteral(" 자리에 폴더가 아닌 것이 있습니다")))
        << r.messages[1].toStdString();
    EXPECT_EQ(readFile(local(kStagingFolder)), QByteArray("the user's notes"));
    EXPECT_EQ(programFolder(), before);
    EXPECT_EQ(r.close.argument, kArgPlain);
    EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
}

// Nothing to install (the server away), and an empty or half copy under the name of a
// program's waiting copy, which no install left there: both programs stay as they were, no
// update is said done, and the main program starts at each of two starts.
TEST_F(JobTest, AnEmptyOrHalfCopyWithNothingToInstallLeavesBothProgramsAndTheProgramStarts)
{
    writeFile(local(kUpdaterProgram), "the installed updater");
    const QByteArray newUpdater = readFile(remote(kUpdaterProgram));
    const struct {
        const char* name;
        QString program;
        QByteArray bytes;
    } cases[] = {
        {"an empty copyprobe.temp", kMainProgram, {}},
        {"half of a copyprobe.temp", kMainProgram, newMain.left(newMain.size() / 2)},
        {"an empty probeupdate.temp", kUpdaterProgram, {}},
        {"half of a probeupdate.temp", kUpdaterProgram, newUpdater.left(newUpdater.size() / 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(local(c.program + kTempSuffix), c.bytes);
        const auto before = programFolder();
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            QFile::remove(local("runs.log"));

            const RunResult r = runWindow();

            EXPECT_EQ(r.messages, QStringList{connectFailureMessage()});
            EXPECT_FALSE(r.close.swapped);
            EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
            // The main program's start, which would put the updater's copy in place.
            EXPECT_EQ(platform::swapInWaitingCopy(program.path(), QFile::encodeName(kUpdaterProgram)).outcome,
                      c.program == kUpdaterProgram ? platform::CopySwap::Outcome::Refused
                                                   : platform::CopySwap::Outcome::NoCopy);
            EXPECT_EQ(programFolder(), before);
        }
        EXPECT_EQ(readFile(local(kMainProgram)), oldMain);
        EXPECT_EQ(readFile(local(kUpdaterProgram)), QByteArray("the installed updater"));
        ASSERT_TRUE(QFile::remove(local(c.program + kTempSuffix)));
    }
}

// The updater ended at chosen moments of an install by a real kill of its process, then
// started again with the FTP server gone.
class KilledInstallTest : public JobTest {
protected:
    void SetUp() override
    {
        JobTest::SetUp();
        for (const char* name : {"a", "b", "c", "d", "e"})
            writeFile(remote(QStringLiteral("data/%1.dat").arg(QLatin1String(name))),
                      QByteArray("new ") + name + QByteArray(20000, 'n'));
        announce(digits(newVersion));
        sign(digits(newVersion));
        // The whole new release as the program folder holds it once the main program's
        // copy has gone in.
        newRelease = contents(tree.path());
        newRelease.remove(kManifestName);
        newRelease.remove(kSignatureName);
        newRelease.insert(kUpdaterProgram + kTempSuffix, newRelease.take(kUpdaterProgram));
        // The updater's copy waits for the main program's start, with its record.
        newRelease.insert(recordName(kUpdaterProgram), recordDigest(readFile(remote(kUpdaterProgram))));
    }

    // The name of the record of a program's waiting copy, and the digest of the record of a
    // copy holding `bytes`, as contents() gives them.
    static QString recordName(const QString& program)
    {
        return QFile::decodeName(platform::waitingCopyRecordName(QFile::encodeName(program)));
    }
    static QByteArray recordDigest(const QByteArray& bytes)
    {
        return QCryptographicHash::hash(
            platform::waitingCopyRecord(bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)),
            QCryptographicHash::Sha256);
    }

    // The main program's start, which puts the updater's waiting copy in place.
    platform::CopySwap::Outcome mainProgramStarts() const
    {
        return platform::swapInWaitingCopy(program.path(), QFile::encodeName(kUpdaterProgram)).outcome;
    }

    // Every file (with a digest of its bytes) and folder below dir, but for the settings
    // the tests write and the log of the main program's starts.
    static QMap<QString, QByteArray> contents(const QString& dir)
    {
        QMap<QString, QByteArray> out;
        QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString rel = QDir(dir).relativeFilePath(path);
            if (rel == QLatin1String("copyprobe.ini") || rel == QLatin1String("runs.log"))
                continue;
            out.insert(rel, it.fileInfo().isDir() ? QByteArray("folder")
                                                  : QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256));
        }
        return out;
    }

    // The program folder holds the old release alone: the main program 1.0.0.8, a readme,
    // five data files and an empty folder that the new release lists too.
    void oldReleaseInPlace()
    {
        // What the folder holds goes, the folder stays (a drive may be mounted on it).
        QDirIterator inside(program.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (inside.hasNext()) {
            const QString path = inside.next();
            const QFileInfo info = inside.fileInfo();
            ASSERT_TRUE(info.isDir() && !info.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path))
                << path.toStdString();
        }
        writeFile(local(kMainProgram), oldMain);
        ASSERT_TRUE(QFile::setPermissions(local(kMainProgram), QFile::permissions(updatertest::fakeMainProgram())));
        writeFile(local("readme.txt"), "old read me");
        for (const char* name : {"a", "b", "c", "d", "e"})
            writeFile(local(QStringLiteral("data/%1.dat").arg(QLatin1String(name))), QByteArray("old ") + name);
        ASSERT_TRUE(QDir(program.path()).mkpath(QStringLiteral("empty")));
        oldRelease = contents(program.path());
    }

    // Runs the job in a child process that kills itself at `stopAt` (see updaterchild;
    // empty: never) or that `kill` ends from outside; true when it died by SIGKILL.
    bool runChild(const QString& stopAt, const std::function<bool()>& killWhen = {})
    {
        updatertest::writeIni(settings());
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        QStringList args{program.path()};
        if (!stopAt.isEmpty())
            args << stopAt;
        child.start(QStringLiteral(UPDATER_CHILD), args);
        EXPECT_TRUE(child.waitForStarted(5000));
        if (killWhen) {
            EXPECT_TRUE(testsupport::waitUntil(killWhen, 30000));
            ::kill(pid_t(child.processId()), SIGKILL);
        }
        if (!child.waitForFinished(60000)) {
            child.kill();
            child.waitForFinished(5000);
            ADD_FAILURE() << "the job did not end";
            return false;
        }
        const bool killed = child.exitStatus() == QProcess::CrashExit;
        EXPECT_TRUE(killed) << "ended by itself: " << child.readAll().toStdString();
        return killed;
    }

    // Runs the job and then the close sequence in a child process, as the window does (see
    // updaterchild), which must end by itself within a minute: its messages, one a line.
    // One that does not is killed, and the test fails instead of waiting for it.
    QStringList runChildToItsEnd()
    {
        updatertest::writeIni(settings());
        QProcess child;
        child.start(QStringLiteral(UPDATER_CHILD), {program.path(), QStringLiteral("close")});
        EXPECT_TRUE(child.waitForStarted(5000));
        if (!child.waitForFinished(60000)) {
            child.kill();
            child.waitForFinished(5000);
            ADD_FAILURE() << "the updater did not end by itself within a minute: "
                          << child.readAllStandardOutput().toStdString();
            return {};
        }
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << child.readAllStandardError().toStdString();
        return QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }

    // The old release in place, the job killed right after the move `move` of its
    // install (-1: once the journal is in place, before the first move), the server gone.
    void killedAfterMove(int move)
    {
        oldReleaseInPlace();
        serve();
        ASSERT_TRUE(runChild(move < 0 ? QStringLiteral("journal") : QString::number(move)));
        stopServing();
        EXPECT_TRUE(QFileInfo::exists(journal())) << "the journal outlives the kill";
    }

    // Timings of the runs' marks short enough for a test, on a drive that may show a change
    // only a second later (a FUSE share): a renewal every 200 ms, a mark over once watched
    // unchanged for 3 s and without a sign of life for 6 s; a look every second, as always.
    static RunTimings quickTimings(std::chrono::milliseconds longestWait = 30s)
    {
        return RunTimings{200ms, 3s, 6s, longestWait, 1s};
    }
    static QString timingsArgument(const RunTimings& t)
    {
        return QStringLiteral("--timings=%1,%2,%3,%4,%5")
            .arg(t.renewEvery.count())
            .arg(t.confirm.count())
            .arg(t.bound.count())
            .arg(t.longestWait.count())
            .arg(t.lookEvery.count());
    }

    // Runs the job on a thread of its own with these timings and then what the window runs
    // after it (the main program started for real); `during`, when given, runs here
    // meanwhile with the job's view. What it showed.
    RunResult runHere(const RunTimings& timings, const std::function<void(const updatertest::RecordingView&)>& during = {})
    {
        updatertest::RecordingView view;
        RunResult r;
        std::thread worker([&] {
            UpdateJob job(settings(), view);
            job.setRunTimings(timings);
            job.run();
            r.close = closeAfterJob(job, program.path(), [&](const QString& text) { view.message(text); });
            job.releaseProgramFolder();
            if (!job.fatalError().isEmpty())
                view.message(job.fatalError());
        });
        if (during)
            during(view);
        worker.join();
        r.ended = true;
        r.steps = view.steps();
        r.currentFiles = view.currentFiles();
        r.messages = view.messages();
        return r;
    }

    // What a start that finished an install left half done and then found no server shows:
    // the new release in place and started.
    void expectFinishedWithoutTheServer(const RunResult& r)
    {
        EXPECT_EQ(r.messages, (QStringList{connectFailureMessage(), kMsgUpdateDone}));
        EXPECT_TRUE(r.close.swapped);
        EXPECT_EQ(contents(program.path()), newRelease);
        EXPECT_TRUE(restartedWith(kArgUpdated)) << runs().join(" | ").toStdString();
    }

    QString journal() const { return local(kStagingFolder + QStringLiteral("/journal")); }
    QString undoJournal() const { return local(kStagingFolder + QStringLiteral("/journal.undo")); }

    // The destinations of the journal's moves, in their order, from the program folder.
    QStringList journalMoves() const
    {
        QStringList out;
        for (const QByteArray& line : readFile(journal()).split('\n'))
            if (line.startsWith("move "))
                out << QString::fromUtf8(line.mid(line.lastIndexOf(' ') + 2));
        return out;
    }

    // The program folder without the staging folder.
    QMap<QString, QByteArray> outsideStaging() const
    {
        auto out = contents(program.path());
        for (auto it = out.begin(); it != out.end();)
            it = it.key().startsWith(kStagingFolder) ? out.erase(it) : std::next(it);
        return out;
    }

    QMap<QString, QByteArray> newRelease, oldRelease;
};

TEST_F(KilledInstallTest, NextStartWithoutTheServerFinishesTheRelease)
{
    // The moves: the seven data files in the walk's order, the records of the two waiting
    // copies, the updater's copy, the main program's copy.
    const int dataFiles = 7;
    const struct {
        const char* name;
        int move;
    } cases[] = {
        {"after the journal, before the first move", -1},
        {"after the first data file", 0},
        {"after a middle data file", dataFiles / 2},
        {"after the last data file", dataFiles - 1},
        {"after the first record", dataFiles},
        {"after probeupdate.temp", dataFiles + 2},
        {"after copyprobe.temp", dataFiles + 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(killedAfterMove(c.move));
        EXPECT_NE(contents(program.path()), newRelease);

        const RunResult r = runWindow();

        EXPECT_EQ(r.steps, (QStringList{kStepConnecting}));
        EXPECT_EQ(r.messages, (QStringList{connectFailureMessage(), kMsgUpdateDone}));
        EXPECT_TRUE(r.close.swapped);
        EXPECT_EQ(contents(program.path()), newRelease);
        EXPECT_TRUE(QFileInfo(local(kMainProgram)).isExecutable());
        EXPECT_TRUE(restartedWith(kArgUpdated)) << runs().join(" | ").toStdString();
    }
}

// A run of this computer ended in its moves by a power cut leaves its mark, which no longer
// names a process of this boot once the computer has started again, nor of this machine where
// its id changed meanwhile (a reinstall, or an image that makes a new one at every boot): the
// next start watches it, finds no sign of life and finishes the install within the bound,
// naming no other computer.
TEST_F(KilledInstallTest, AnInstallCutOffOnThisComputerIsFinishedByTheNextStartWithinTheBound)
{
    const struct {
        const char* name;
        int digit;          // of the mark, changed
        std::time_t ago;    // since the staging folder last changed
    } cases[] = {
        {"a power cut: the computer started again, the install left 5 minutes ago", updatertest::kBootDigit, 300},
        {"the machine's id changed since, the install left just now", updatertest::kMachineDigit, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(killedAfterMove(3));
        const QString staging = local(kStagingFolder);
        const QString mark = updatertest::markIn(staging);
        ASSERT_FALSE(mark.isEmpty());
        ASSERT_TRUE(QFile::rename(staging + u'/' + mark, staging + u'/' + updatertest::markChangedAt(mark, c.digit)));
        if (c.ago > 0)
            updatertest::changedAgo(staging, c.ago);
        QFile::remove(local("runs.log"));

        const RunResult r = runHere(quickTimings());

        expectFinishedWithoutTheServer(r);
        EXPECT_TRUE(r.messages.filter(QStringLiteral("다른 컴퓨터")).isEmpty());
        EXPECT_TRUE(r.steps.contains(otherRunWaitStep(true, false))) << r.steps.join(" | ").toStdString();
        EXPECT_FALSE(r.currentFiles.filter(QStringLiteral("최대")).isEmpty()) << "a countdown is shown";
    }
}

TEST_F(KilledInstallTest, KilledBeforeTheMovesTheOldReleaseStaysAndTheStagedFilesGo)
{
    oldReleaseInPlace();
    writeFile(remote(kMainProgram), newMain + QByteArray(400 * 1024, 'z'));
    sign(digits(newVersion));
    serve(testsupport::FtpFaults::slowing({kMainProgram}));
    // Killed while the main program trickles into the staging folder.
    ASSERT_TRUE(runChild(QString(), [&] { return QFileInfo::exists(local(kStagingFolder + QStringLiteral("/new/0"))); }));
    EXPECT_FALSE(QFileInfo::exists(journal()));
    stopServing();

    const RunResult r = runWindow();

    EXPECT_EQ(r.messages, QStringList{connectFailureMessage()});
    EXPECT_FALSE(r.close.swapped);
    EXPECT_EQ(contents(program.path()), oldRelease);
    EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
}

TEST_F(KilledInstallTest, AnInstallThatCannotBeCompletedIsUndoneAndTakesBackOnlyWhatItMade)
{
    const struct {
        const char* name;
        int killedAfter;        // the move the first run was killed after, -1: after the journal
        const char* undoKill;   // the undo killed there too, then started again; empty: not
    } cases[] = {
        {"killed after a middle move", 3, ""},
        {"killed after the journal, before the first move", -1, ""},
        {"killed after a middle move, then during the undo", 3, "undo:8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(killedAfterMove(c.killedAfter));
        // A file still to be moved cannot take its place any more.
        ASSERT_TRUE(QFile::remove(local("data/a.dat")));
        writeFile(local("data/a.dat/in the way/note.txt"), "the user's");
        testsupport::WarningCapture log;
        if (*c.undoKill) {
            ASSERT_TRUE(runChild(QString::fromLatin1(c.undoKill)));
            EXPECT_TRUE(QFileInfo::exists(undoJournal())) << "the undo's journal outlives the kill";
        }
        QFile::remove(local("runs.log"));

        const RunResult r = runWindow();

        EXPECT_EQ(r.messages, QStringList{connectFailureMessage()});
        EXPECT_FALSE(r.close.swapped);
        auto expected = oldRelease;
        expected.insert(QStringLiteral("data/a.dat"), "folder");
        expected.insert(QStringLiteral("data/a.dat/in the way"), "folder");
        expected.insert(QStringLiteral("data/a.dat/in the way/note.txt"),
                        QCryptographicHash::hash("the user's", QCryptographicHash::Sha256));
        // The empty folder that was there before stays; the folders the install made go.
        EXPECT_EQ(contents(program.path()), expected) << "every file the install replaced is back";
        const QStringList logged = log.of("copyprobe.updater");
        EXPECT_EQ(logged.filter(QStringLiteral("undid the install")).size(), 1) << logged.join(" | ").toStdString();
        EXPECT_TRUE(logged.filter(QStringLiteral("could not remove")).isEmpty()) << logged.join(" | ").toStdString();
        EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
    }
}

TEST_F(KilledInstallTest, WhatTheUserPutWhereTheInstallPutAFileStaysAndIsNamed)
{
    const QString outsideFile = elsewhere.filePath(QStringLiteral("letter.txt"));
    // What stands at a path, links not followed, folders with all they hold.
    const auto stateOf = [](const QString& path) {
        const QFileInfo info(path);
        QByteArray state = QByteArray::number(updatertest::fileMode(path), 8);
        if (info.isSymLink())
            return state + " -> " + QFile::encodeName(info.symLinkTarget());
        if (info.isDir()) {
            const auto inside = updatertest::snapshot(path);
            for (auto it = inside.begin(); it != inside.end(); ++it)
                state += ' ' + it.key().toUtf8() + '=' + it.value();
            return state;
        }
        return state + ' ' + QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex();
    };
    const struct {
        const char* name;
        std::function<void(const QString& path, const QByteArray& installed)> put;
        const char* named;   // how the message names it
    } cases[] = {
        {"a folder holding a document",
         [](const QString& path, const QByteArray&) { writeFile(path + QStringLiteral("/document.txt"), "keep me"); },
         "폴더"},
        {"a link to a file outside",
         [&](const QString& path, const QByteArray&) { ASSERT_TRUE(QFile::link(outsideFile, path)); }, "심볼릭 링크"},
        {"a file of the same size, other bytes",
         [](const QString& path, const QByteArray& installed) { writeFile(path, QByteArray(installed.size(), 'u')); },
         "설치한 것과 크기나 내용이 다른 파일"},
        {"a file of another size",
         [](const QString& path, const QByteArray& installed) { writeFile(path, installed + "!"); },
         "설치한 것과 크기나 내용이 다른 파일"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(outsideFile, "the user's letter");
        ASSERT_NO_FATAL_FAILURE(killedAfterMove(0));
        const QStringList moves = journalMoves();
        ASSERT_GE(moves.size(), 2);
        const QString first = moves.first();
        // What the user put where the first move put its file; a folder where the last
        // move goes makes the next start undo the install.
        const QByteArray installed = readFile(local(first));
        ASSERT_TRUE(QFile::remove(local(first)));
        c.put(local(first), installed);
        writeFile(local(moves.last() + QStringLiteral("/in the way.txt")), "blocks the install");
        const auto users = stateOf(local(first));
        auto expected = oldRelease;
        // The folders the install made stay until the undo is done.
        for (const QByteArray& line : readFile(journal()).split('\n'))
            if (line.startsWith("made /"))
                expected.insert(QString::fromUtf8(line.mid(6)), "folder");
        const auto blocker = contents(program.path()).value(moves.last() + QStringLiteral("/in the way.txt"));
        expected.insert(moves.last(), "folder");
        expected.insert(moves.last() + QStringLiteral("/in the way.txt"), blocker);
        QFile::remove(local("runs.log"));

        const RunResult r = runWindow();

        ASSERT_EQ(r.messages.size(), 1) << r.messages.join(" | ").toStdString();
        EXPECT_TRUE(r.messages[0].startsWith(kMsgFailed)) << r.messages[0].toStdString();
        EXPECT_TRUE(r.messages[0].contains(QStringLiteral("%1 (%2)").arg(local(first), QString::fromUtf8(c.named))))
            << r.messages[0].toStdString();
        EXPECT_EQ(stateOf(local(first)), users) << "it stays as the user left it";
        EXPECT_EQ(readFile(outsideFile), QByteArray("the user's letter"));
        const auto besides = [&](QMap<QString, QByteArray> m) {
            for (auto it = m.begin(); it != m.end();)
                it = it.key() == first || it.key().startsWith(first + u'/') ? m.erase(it) : std::next(it);
            return m;
        };
        EXPECT_EQ(besides(outsideStaging()), besides(expected)) << "every other file is back";
        EXPECT_TRUE(QFileInfo::exists(undoJournal())) << "the undo waits until it is out of the way";

        // Once it is gone, the next start finishes the undo.
        if (QFileInfo(local(first)).isDir() && !QFileInfo(local(first)).isSymLink())
            ASSERT_TRUE(QDir(local(first)).removeRecursively());
        else
            ASSERT_TRUE(QFile::remove(local(first)));
        QFile::remove(local("runs.log"));
        const RunResult again = runWindow();
        EXPECT_EQ(again.messages, QStringList{connectFailureMessage()});
        expected = oldRelease;
        expected.insert(moves.last(), "folder");
        expected.insert(moves.last() + QStringLiteral("/in the way.txt"), blocker);
        EXPECT_EQ(contents(program.path()), expected);
        EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
    }
}

TEST_F(KilledInstallTest, AFolderReplacedByALinkIsNeverFollowed)
{
    ASSERT_NO_FATAL_FAILURE(killedAfterMove(3));
    // Between the kill and the next start data/ becomes a link to a folder outside
    // holding files of the same names.
    const QString outside = elsewhere.filePath(QStringLiteral("outside"));
    for (const char* name : {"a", "b", "c", "d", "e"})
        writeFile(outside + QStringLiteral("/%1.dat").arg(QLatin1String(name)), QByteArray("outside ") + name);
    writeFile(outside + QStringLiteral("/sub/x.dat"), "outside x");
    const auto outsideBefore = updatertest::snapshot(outside);
    ASSERT_TRUE(QDir().rename(local("data"), elsewhere.filePath(QStringLiteral("data moved away"))));
    ASSERT_TRUE(QFile::link(outside, local("data")));

    const RunResult r = runWindow();

    EXPECT_EQ(updatertest::snapshot(outside), outsideBefore) << "nothing outside the program folder changes";
    ASSERT_EQ(r.messages.size(), 1) << r.messages.join(" | ").toStdString();
    EXPECT_TRUE(r.messages[0].startsWith(kMsgFailed)) << r.messages[0].toStdString();
    EXPECT_TRUE(r.messages[0].contains(local("data") + QStringLiteral(" (심볼릭 링크)"))) << r.messages[0].toStdString();
    EXPECT_FALSE(r.messages[0].contains(connectFailureMessage()));
    EXPECT_TRUE(r.steps.isEmpty()) << "the job goes no further";
    EXPECT_TRUE(QFileInfo(local("data")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(undoJournal()));
    EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
}

TEST_F(KilledInstallTest, ACopyOfTheMainProgramTheUndoRefusedIsNotSwappedIn)
{
    // Killed after its last move, the copy of the new main program; then another program
    // stands at that copy's name, and a folder where a data file went: the next start can
    // neither finish nor undo the install, and the undo leaves that other program be.
    const int lastMove = 10;
    ASSERT_NO_FATAL_FAILURE(killedAfterMove(lastMove));
    ASSERT_EQ(journalMoves().value(lastMove), kMainProgram + kTempSuffix);
    ASSERT_TRUE(QFile::remove(local(kMainProgram + kTempSuffix)));
    updatertest::writeProgram(local(kMainProgram + kTempSuffix), QStringLiteral("6.6.6.6"));
    const QByteArray other = readFile(local(kMainProgram + kTempSuffix));
    ASSERT_TRUE(QFile::remove(local("data/a.dat")));
    writeFile(local("data/a.dat/in the way/note.txt"), "the user's");
    QFile::remove(local("runs.log"));

    const RunResult r = runWindow();

    ASSERT_EQ(r.messages.size(), 1) << r.messages.join(" | ").toStdString();
    EXPECT_TRUE(r.messages[0].startsWith(kMsgFailed)) << r.messages[0].toStdString();
    EXPECT_TRUE(QFileInfo::exists(undoJournal()));
    EXPECT_FALSE(r.close.swapped);
    EXPECT_EQ(readFile(local(kMainProgram)), oldMain) << "the main program stays as it stands";
    EXPECT_EQ(readFile(local(kMainProgram + kTempSuffix)), other);
    EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
}

// The updater killed at its swap: the install is done and its journal gone, the close
// sequence not yet run. The next start, without the server, puts the copy in place and says
// the update is done; the main program's start then puts the updater's copy in place. The
// install's record of the updater's copy replaced the one an earlier release left.
TEST_F(KilledInstallTest, ACopyAnInstallLeftWaitingStillGoesIn)
{
    oldReleaseInPlace();
    ASSERT_NO_FATAL_FAILURE(
        testsupport::writeWaitingCopy(program.path(), QFile::encodeName(kUpdaterProgram), "an earlier updater"));
    serve();
    ASSERT_TRUE(runChild(QStringLiteral("swap")));
    stopServing();
    ASSERT_FALSE(QFileInfo::exists(journal()));
    ASSERT_EQ(readFile(local(kMainProgram)), oldMain);
    ASSERT_EQ(readFile(local(kMainProgram + kTempSuffix)), newMain);
    QFile::remove(local("runs.log"));

    const RunResult r = runWindow();

    EXPECT_EQ(r.messages, (QStringList{connectFailureMessage(), kMsgUpdateDone}));
    EXPECT_TRUE(r.close.swapped);
    EXPECT_EQ(contents(program.path()), newRelease);
    EXPECT_TRUE(restartedWith(kArgUpdated)) << runs().join(" | ").toStdString();

    EXPECT_EQ(mainProgramStarts(), platform::CopySwap::Outcome::Swapped);
    EXPECT_EQ(readFile(local(kUpdaterProgram)), readFile(remote(kUpdaterProgram)));
    EXPECT_FALSE(QFileInfo::exists(local(kUpdaterProgram + kTempSuffix)));
    EXPECT_FALSE(QFileInfo::exists(local(recordName(kUpdaterProgram)))) << "its record goes with it";
}

// An install that is undone after it put the updater's copy, with its record, where an
// earlier release's copy waited: the undo puts back the earlier copy and its record, and the
// main program's start puts that copy in place.
TEST_F(KilledInstallTest, AnUndoneInstallPutsBackTheWaitingCopyItReplacedWithItsRecord)
{
    oldReleaseInPlace();
    ASSERT_NO_FATAL_FAILURE(
        testsupport::writeWaitingCopy(program.path(), QFile::encodeName(kUpdaterProgram), "an earlier updater"));
    oldRelease = contents(program.path());
    serve();
    // Killed after probeupdate.temp, the last move but one.
    ASSERT_TRUE(runChild(QStringLiteral("9")));
    stopServing();
    ASSERT_EQ(journalMoves().value(9), kUpdaterProgram + kTempSuffix);
    ASSERT_EQ(readFile(local(kUpdaterProgram + kTempSuffix)), readFile(remote(kUpdaterProgram)));
    // The staged main program is taken away: the next start cannot finish the install.
    QByteArray stagedMain;
    for (const QByteArray& line : readFile(journal()).split('\n'))
        if (line.startsWith("move ") && line.endsWith(' ' + QFile::encodeName(u'/' + kMainProgram + kTempSuffix)))
            stagedMain = line.split(' ').value(1);
    ASSERT_TRUE(QFile::remove(local(kStagingFolder + QStringLiteral("/new/") + QString::fromLatin1(stagedMain))));
    QFile::remove(local("runs.log"));

    const RunResult r = runWindow();

    EXPECT_EQ(r.messages, QStringList{connectFailureMessage()});
    EXPECT_FALSE(r.close.swapped);
    EXPECT_EQ(contents(program.path()), oldRelease) << "the earlier copy and its record are back";
    EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();

    EXPECT_EQ(mainProgramStarts(), platform::CopySwap::Outcome::Swapped);
    EXPECT_EQ(readFile(local(kUpdaterProgram)), QByteArray("an earlier updater"));
}

TEST_F(KilledInstallTest, AJournalThatCannotBeReadIsRepairedByTheWholeReleaseFromTheServer)
{
    const struct {
        const char* name;
        std::function<QByteArray(const QByteArray&)> damage;
    } cases[] = {
        {"truncated", [](const QByteArray& j) { return j.left(j.size() / 2); }},
        {"a line garbled", [](const QByteArray& j) {
             QByteArray d = j;
             d.replace("move 2 ", "mvoe 2 ");
             return d;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(killedAfterMove(3));
        const QByteArray written = readFile(journal());
        ASSERT_FALSE(written.isEmpty());
        writeFile(journal(), c.damage(written));
        ASSERT_NE(readFile(journal()), written);
        // The mark of the killed run, whose process is gone, goes with the next start.
        const auto withoutMarks = [this] {
            auto out = contents(program.path());
            for (auto it = out.begin(); it != out.end();)
                it = it.key().startsWith(kStagingFolder + QStringLiteral("/run-")) ? out.erase(it) : std::next(it);
            return out;
        };
        const auto killed = withoutMarks();
        QFile::remove(local("runs.log"));

        // Without the server: nothing is touched, and the message says what the next
        // start does.
        RunResult r = runWindow();
        ASSERT_EQ(r.messages.size(), 2) << r.messages.join(" | ").toStdString();
        EXPECT_EQ(r.messages[0], connectFailureMessage());
        EXPECT_TRUE(r.messages[1].startsWith(kMsgFailed)) << r.messages[1].toStdString();
        for (const char* piece : {"설치 기록을 읽을 수 없습니다", "다음 실행에서 서버에 연결되면", "전체를 다시 받아 설치합니다"})
            EXPECT_TRUE(r.messages[1].contains(QString::fromUtf8(piece))) << r.messages[1].toStdString();
        EXPECT_EQ(withoutMarks(), killed) << "nothing is moved, kept or removed";
        EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();

        // With the server: every file fetched again and the release installed whole.
        serve();
        QFile::remove(local("runs.log"));
        r = runWindow();
        ASSERT_EQ(r.messages.size(), 3) << r.messages.join(" | ").toStdString();
        EXPECT_EQ(r.messages[0], kMsgUpdateDue);
        EXPECT_TRUE(r.messages[1].contains(QStringLiteral("전체를 다시 받아 설치합니다"))) << r.messages[1].toStdString();
        EXPECT_EQ(r.messages[2], kMsgUpdateDone);
        EXPECT_EQ(contents(program.path()), newRelease);
        EXPECT_TRUE(restartedWith(kArgUpdated)) << runs().join(" | ").toStdString();
        stopServing();
    }
}

TEST_F(KilledInstallTest, ASecondUpdaterLeavesTheRunningInstallAlone)
{
    oldReleaseInPlace();
    writeFile(remote(kMainProgram), newMain + QByteArray(400 * 1024, 'z'));
    sign(digits(newVersion));
    serve(testsupport::FtpFaults::slowing({kMainProgram}));
    updatertest::writeIni(settings());
    QProcess first;
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(QStringLiteral(UPDATER_CHILD), {program.path()});
    ASSERT_TRUE(first.waitForStarted(5000));
    const QString staged = local(kStagingFolder + QStringLiteral("/new/0"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFileInfo::exists(staged); }, 30000));

    // A double click: the second one sees the first at work.
    const RunResult r = runWindow();

    EXPECT_EQ(r.messages, QStringList{kMsgOtherJobRunning});
    EXPECT_TRUE(r.steps.isEmpty());
    EXPECT_FALSE(r.close.started) << "the first one starts the main program when it is done";
    EXPECT_TRUE(QFileInfo::exists(staged)) << "the first one's staging folder is left alone";

    ASSERT_TRUE(first.waitForFinished(60000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    const QString shown = QString::fromUtf8(first.readAll());
    EXPECT_EQ(shown.trimmed(), kMsgUpdateDue) << shown.toStdString();
    EXPECT_EQ(readFile(local(kMainProgram + kTempSuffix)), readFile(remote(kMainProgram)));
    EXPECT_FALSE(QFileInfo::exists(local(kStagingFolder)));
}

TEST_F(KilledInstallTest, AFullDiskWhileStagingSaysWhereAndHowMuchRoomTheReleaseNeeds)
{
    // The program folder on a small file system of its own (a tmpfs in a mount namespace
    // of the updater's process alone), with room for the old release but not the new.
    QByteArray out;
    QString why;
    if (!updatertest::runProgram(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("true")}, &out, &why))
        GTEST_SKIP() << "no mount namespace here: " << why.toStdString();
    oldReleaseInPlace();
    serve();
    updatertest::writeIni(settings());
    qint64 used = 0, needed = 0;
    for (const QString& dir : {program.path(), tree.path()}) {
        QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            if (dir == program.path())
                used += (it.fileInfo().size() + 4095) / 4096 * 4096 + 4096;
            else if (it.fileName() != kManifestName && it.fileName() != kSignatureName)
                needed += it.fileInfo().size();
        }
    }
    const qint64 room = used + 64 * 1024;
    ASSERT_LT(room, used + needed);
    QTemporaryDir seed;
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("cp -a \"$1/.\" \"$2\" && mount -t tmpfs -o size=%1 tmpfs \"$1\" && cp -a \"$2/.\" \"$1\" "
                                "&& exec \"$3\" \"$1\"").arg(room),
                 QStringLiteral("sh"), program.path(), seed.path(), QStringLiteral(UPDATER_CHILD)});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString shown = QString::fromUtf8(child.readAll());
    ASSERT_EQ(child.exitCode(), 0) << shown.toStdString();

    const QStringList lines = shown.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << shown.toStdString();
    EXPECT_EQ(lines[0], kMsgUpdateDue);
    const QString failure = lines[1];
    EXPECT_TRUE(failure.contains(QStringLiteral("디스크 공간이 부족합니다"))) << failure.toStdString();
    EXPECT_TRUE(failure.contains(local(kStagingFolder) + QStringLiteral(" 폴더"))) << failure.toStdString();
    EXPECT_TRUE(failure.contains(QStringLiteral("%1 바이트").arg(needed))) << failure.toStdString();
    EXPECT_FALSE(failure.contains(QStringLiteral("알 수 없는 오류"))) << failure.toStdString();
    EXPECT_EQ(contents(program.path()), oldRelease) << "the folder below the mount is untouched";
}

TEST_F(KilledInstallTest, AWritePastTheFileSizeLimitWhileStagingSaysSoInsteadOfEndingTheUpdater)
{
    oldReleaseInPlace();
    serve();
    updatertest::writeIni(settings());
    const qint64 largest = std::max(readFile(remote(kMainProgram)).size(), readFile(remote("data/sub/x.dat")).size());
    const rlim_t limit = 64 * 1024;
    ASSERT_GT(largest, qint64(limit));
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The limit lowered in the updater's process alone.
    child.setChildProcessModifier([limit] {
        rlimit lowered{};
        ::getrlimit(RLIMIT_FSIZE, &lowered);
        lowered.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    });
    child.start(QStringLiteral(UPDATER_CHILD), {program.path()});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString shown = QString::fromUtf8(child.readAll());
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << "ended by a signal: " << shown.toStdString();

    const QStringList lines = shown.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << shown.toStdString();
    EXPECT_EQ(lines[0], kMsgUpdateDue);
    EXPECT_TRUE(lines[1].startsWith(kMsgFailed.trimmed())) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("파일 크기 제한을 넘었습니다"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(local(kStagingFolder) + QStringLiteral(" 폴더"))) << lines[1].toStdString();
    EXPECT_EQ(contents(program.path()), oldRelease) << "nothing installed, nothing left staged";
}

TEST_F(KilledInstallTest, AFolderSwappedForALinkDuringTheMovesIsNotFollowed)
{
    const struct {
        const char* name;
        QString folder;   // swapped for a link once the first move is made
    } cases[] = {
        {"a folder of the old release", QStringLiteral("data")},
        {"a folder the install made", QStringLiteral("data/sub")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        oldReleaseInPlace();
        serve();
        // Outside the program folder: files of the names the moves into that folder give.
        QTemporaryDir outside;
        for (const char* name : {"a", "b", "c", "d", "e", "x"})
            writeFile(outside.filePath(QStringLiteral("%1.dat").arg(QLatin1String(name))), QByteArray("outside ") + name);
        writeFile(outside.filePath(QStringLiteral("sub/x.dat")), "outside x");
        const auto outsideBefore = updatertest::snapshot(outside.path());
        QStringList moved;
        bool swapped = false;

        updatertest::RecordingView view;
        {
            UpdateJob job(settings(), view);
            // The moves: readme.txt first, then the data files; every check of the install
            // was made before the first.
            job.setAfterMove([&](int, const QString& destination) {
                moved << destination;
                if (destination == local("readme.txt")) {
                    EXPECT_TRUE(QDir().rename(local(c.folder), elsewhere.filePath(QStringLiteral("moved away"))));
                    EXPECT_TRUE(QFile::link(outside.path(), local(c.folder)));
                    swapped = true;
                }
                return true;
            });
            job.run();
        }
        ASSERT_TRUE(swapped) << moved.join(" | ").toStdString();

        EXPECT_EQ(updatertest::snapshot(outside.path()), outsideBefore) << "nothing outside the program folder changes";
        const QStringList messages = view.messages();
        ASSERT_EQ(messages.size(), 2) << messages.join(" | ").toStdString();
        EXPECT_EQ(messages[0], kMsgUpdateDue);
        EXPECT_TRUE(messages[1].startsWith(kMsgFailed)) << messages[1].toStdString();
        EXPECT_TRUE(messages[1].contains(local(c.folder) + u'/')) << messages[1].toStdString();
        EXPECT_EQ(moved.size(), 1) << "no move after the swap: " << moved.join(" | ").toStdString();
        EXPECT_EQ(readFile(local("readme.txt")), QByteArray("old read me")) << "the move made is taken back";
        EXPECT_TRUE(QFileInfo(local(c.folder)).isSymLink());
        EXPECT_FALSE(QFileInfo::exists(local(kStagingFolder))) << "the undo is complete";
        stopServing();
        QDir(elsewhere.filePath(QStringLiteral("moved away"))).removeRecursively();
    }
}

TEST_F(KilledInstallTest, APipeUnderAJournalsNameIsADamagedJournalAndTheUpdaterEndsByItself)
{
    // Anybody who may write the program folder could leave such a pipe: opened as a file,
    // it would hold the updater until somebody wrote to it.
    for (const char* name : {"journal", "journal.undo"}) {
        SCOPED_TRACE(name);
        oldReleaseInPlace();
        const QString staging = local(kStagingFolder);
        ASSERT_TRUE(QDir().mkpath(staging));
        ASSERT_EQ(::mkfifo(QFile::encodeName(staging + u'/' + QLatin1String(name)).constData(), 0666), 0);
        serve();
        QFile::remove(local("runs.log"));

        const QStringList shown = runChildToItsEnd();

        ASSERT_EQ(shown.size(), 3) << shown.join(" | ").toStdString();
        EXPECT_EQ(shown[0], kMsgUpdateDue);
        EXPECT_TRUE(shown[1].contains(QStringLiteral("설치 기록을 읽을 수 없어"))) << shown[1].toStdString();
        EXPECT_TRUE(shown[1].contains(QStringLiteral("전체를 다시 받아 설치합니다"))) << shown[1].toStdString();
        EXPECT_EQ(shown[2], kMsgUpdateDone);
        EXPECT_EQ(contents(program.path()), newRelease) << "the release is in place, the pipe gone";
        EXPECT_TRUE(restartedWith(kArgUpdated)) << runs().join(" | ").toStdString();
        stopServing();
    }
}

// The program folder on a drive that keeps no owners or inode numbers of its own, or maps
// them: a folder of the drive mounted over the stand's program folder, the old release in
// it. As the administrator.
class ProgramOnDriveTest : public KilledInstallTest {
protected:
    void putProgramFolderOn(testsupport::ForeignDrive::Kind kind)
    {
        drive = std::make_unique<testsupport::ForeignDrive>(kind, testsupport::kClerk, testsupport::kClerkGroup, 64);
        if (!drive->mounted())
            GTEST_SKIP() << testsupport::ForeignDrive::nameOf(kind) << ": " << drive->whyNot().toStdString();
        const QString folder = drive->root() + QStringLiteral("/program");
        ASSERT_TRUE(QDir().mkpath(folder));
        bound = std::make_unique<updatertest::BoundFolder>(folder, program.path());
        ASSERT_TRUE(bound->bound()) << bound->whyNot().toStdString();
        ASSERT_NO_FATAL_FAILURE(oldReleaseInPlace());
    }

    std::unique_ptr<testsupport::ForeignDrive> drive;
    std::unique_ptr<updatertest::BoundFolder> bound;
};

// The kernel drops its caches between the staging and the moves, as under memory
// pressure: the stick then numbers every closed file anew.
TEST_F(ProgramOnDriveTest, AnUpdateOnAStickInstallsAfterTheCachesWereDropped)
{
    ASSERT_NO_FATAL_FAILURE(putProgramFolderOn(testsupport::ForeignDrive::Kind::UsbStick));
    if (IsSkipped())
        return;
    serve();
    const auto inodes = [&] {
        QMap<QString, ino_t> out;
        QDirIterator it(local(kStagingFolder + QStringLiteral("/new")), QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            struct stat st {};
            const QString path = it.next();
            if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
                out.insert(path, st.st_ino);
        }
        return out;
    };
    QMap<QString, ino_t> before, after;

    updatertest::RecordingView view;
    QString fatal;
    {
        UpdateJob job(settings(), view);
        job.setAfterJournal([&] {
            before = inodes();
            QFile drop(QStringLiteral("/proc/sys/vm/drop_caches"));
            EXPECT_TRUE(drop.open(QIODevice::WriteOnly) && drop.write("2\n") == 2) << drop.errorString().toStdString();
            drop.close();
            after = inodes();
            return true;
        });
        job.run();
        fatal = job.fatalError();
    }

    EXPECT_FALSE(before.isEmpty());
    EXPECT_NE(before, after) << "the stick kept its inode numbers: the test shows nothing here";
    EXPECT_TRUE(fatal.isEmpty()) << fatal.toStdString();
    EXPECT_EQ(view.messages(), QStringList{kMsgUpdateDue});
    // The close sequence, which puts the new main program in place, is the window's.
    auto expected = newRelease;
    expected.insert(kMainProgram + kTempSuffix, newRelease.value(kMainProgram));
    expected.insert(recordName(kMainProgram), recordDigest(newMain));
    expected.insert(kMainProgram, oldRelease.value(kMainProgram));
    EXPECT_EQ(contents(program.path()), expected) << "the release is in place beside the old main program";
}

// Another user's program folder on a share that shows the files root makes as nobody's,
// as a share that squashes root does; the updater runs as root.
TEST_F(ProgramOnDriveTest, AShareThatShowsRootsNewFilesAsNobodysTakesTheUpdate)
{
    ASSERT_NO_FATAL_FAILURE(putProgramFolderOn(testsupport::ForeignDrive::Kind::ShareSquashingRoot));
    if (IsSkipped())
        return;
    ASSERT_EQ(::chown(QFile::encodeName(program.path()).constData(), testsupport::kClerk, testsupport::kClerkGroup), 0);
    serve();

    QStringList shown = runChildToItsEnd();
    EXPECT_EQ(shown, (QStringList{kMsgUpdateDue, kMsgUpdateDone}));
    EXPECT_EQ(contents(program.path()), newRelease);
    EXPECT_TRUE(restartedWith(kArgUpdated)) << runs().join(" | ").toStdString();

    // A later start has nothing to do and says so.
    shown = runChildToItsEnd();
    EXPECT_EQ(shown, QStringList{kMsgNothingToUpdate});

    // An install ended during its moves is finished by the next start, which finds the
    // staging folder showing nobody as its owner.
    ASSERT_NO_FATAL_FAILURE(killedAfterMove(3));
    stopServing();
    QFile::remove(local("runs.log"));
    shown = runChildToItsEnd();
    EXPECT_EQ(shown, (QStringList{connectFailureMessage().replace(u'\r', u' '), kMsgUpdateDone}))
        << shown.join(" | ").toStdString();
    EXPECT_EQ(contents(program.path()), newRelease);

    // The main program's start, which knows nothing of the drive, learns from a file it makes
    // there that the updater's waiting copy, showing nobody, is this user's, and swaps it in.
    const QByteArray updater = readFile(local(kUpdaterProgram + kTempSuffix));
    ASSERT_FALSE(updater.isEmpty());
    EXPECT_EQ(platform::swapInWaitingCopy(program.path(), QFile::encodeName(kUpdaterProgram)).outcome,
              platform::CopySwap::Outcome::Swapped);
    EXPECT_EQ(readFile(local(kUpdaterProgram)), updater);
    EXPECT_FALSE(QFileInfo::exists(local(kUpdaterProgram + kTempSuffix)));
    EXPECT_EQ(QDir(program.path()).entryList({QStringLiteral(".copyprobe-owner-probe-*")}, QDir::Hidden | QDir::Files),
              QStringList()) << "the probe goes again";
}

// On a stick through exfat-fuse a pipe made at a copy's name fails, and leaves an empty plain
// file there: it stays, with nothing to install, at each start. (The stick keeps no execute
// bit, so the stand-in for the main program cannot run from it: both programs staying as they
// were is what shows here.)
TEST_F(ProgramOnDriveTest, APipeMadeAtACopysNameOnAStickChangesNeitherProgram)
{
    ASSERT_NO_FATAL_FAILURE(putProgramFolderOn(testsupport::ForeignDrive::Kind::UsbStick));
    if (IsSkipped())
        return;
    writeFile(local(kUpdaterProgram), "the installed updater");
    for (const QString& name : {kMainProgram, kUpdaterProgram}) {
        testsupport::makePipe(local(name + kTempSuffix));
        const QFileInfo made(local(name + kTempSuffix));
        ASSERT_TRUE(made.isFile() && made.size() == 0) << "the stick made something else of the pipe";
    }
    const auto before = contents(program.path());
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        const QStringList shown = runChildToItsEnd();
        EXPECT_EQ(shown, QStringList{connectFailureMessage().replace(u'\r', u' ')}) << shown.join(" | ").toStdString();
        EXPECT_NE(mainProgramStarts(), platform::CopySwap::Outcome::Swapped);
        EXPECT_EQ(contents(program.path()), before);
    }
    EXPECT_EQ(readFile(local(kMainProgram)), oldMain);
    EXPECT_EQ(readFile(local(kUpdaterProgram)), QByteArray("the installed updater"));
}

// A run killed while it probed who owns the staging folder leaves the probe: the next start
// finishes the install all the same.
TEST_F(ProgramOnDriveTest, AProbeAKilledRunLeftIsNoObstacleOnAShareThatShowsRootsFilesAsNobodys)
{
    ASSERT_NO_FATAL_FAILURE(putProgramFolderOn(testsupport::ForeignDrive::Kind::ShareSquashingRoot));
    if (IsSkipped())
        return;
    ASSERT_EQ(::chown(QFile::encodeName(program.path()).constData(), testsupport::kClerk, testsupport::kClerkGroup), 0);
    ASSERT_NO_FATAL_FAILURE(killedAfterMove(3));
    writeFile(local(kStagingFolder + QStringLiteral("/owner.probe")), {});
    QFile::remove(local("runs.log"));

    const QStringList shown = runChildToItsEnd();

    EXPECT_EQ(shown, (QStringList{connectFailureMessage().replace(u'\r', u' '), kMsgUpdateDone}))
        << shown.join(" | ").toStdString();
    EXPECT_EQ(contents(program.path()), newRelease);
}

// A start that waits for another run shows the wait on the window's step line and the
// countdown under it: each text fits its line at the window's size and font, for every wait
// and every time the countdown shows. An install that was cut off (this computer's, before a
// power cut, or another computer's) shows no life, so it is never named another computer's.
TEST(WaitTextsTest, EveryTextOfAWaitFitsItsLine)
{
    QTemporaryDir program;
    UpdaterSettings settings;
    settings.programDir = program.path();
    const UpdateWindow w(settings);
    ASSERT_EQ(w.size(), QSize(490, 229));
    const auto* step = w.findChild<QLineEdit*>(QStringLiteral("edWorkLB"));
    const auto* countdown = w.findChild<QLabel*>(QStringLiteral("NowWork"));
    ASSERT_TRUE(step && countdown);
    const struct {
        const char* name;
        bool installing, otherComputer;
    } waits[] = {
        {"a cut-off install: this computer's before a power cut, or another computer's", true, false},
        {"another computer's install under way", true, true},
        {"whether the run that used the staging folder still moves", false, false},
        {"whether another computer's run that used the staging folder still moves", false, true},
    };
    for (const auto& wait : waits) {
        SCOPED_TRACE(wait.name);
        EXPECT_EQ(testsupport::cutTexts(*step, {otherRunWaitStep(wait.installing, wait.otherComputer)}), QStringList());
        QStringList countdowns;
        for (auto left = 0s; left <= RunTimings().longestWait; left += 1s)
            countdowns << waitCountdown(left, wait.installing, wait.otherComputer);
        EXPECT_EQ(testsupport::cutTexts(*countdown, countdowns), QStringList());
    }
}

// A program folder on a share that two computers reach: the share mounted twice from one
// folder, the first mount over the stand's program folder (this computer's), the second
// reached by an updater in a mount namespace of its own where another boot's id stands over
// this computer's, and where asked another machine's id too (as far as the marks tell,
// another computer: one installed from the same disk image, or another one). The lock one
// of them takes on the program folder is not seen through the other mount. As the
// administrator.
class TwoComputersTest : public KilledInstallTest {
protected:
    void SetUp() override
    {
        KilledInstallTest::SetUp();
        if (HasFatalFailure())
            return;
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting takes the administrator";
        share = std::make_unique<testsupport::ForeignDrive>(testsupport::ForeignDrive::Kind::WindowsShare,
                                                            testsupport::kClerk, testsupport::kClerkGroup, 64);
        if (!share->mounted() || !share->mountSecondComputer())
            GTEST_SKIP() << "the share: " << share->whyNot().toStdString();
        ASSERT_TRUE(QDir().mkpath(share->root() + QStringLiteral("/program")));
        bound = std::make_unique<updatertest::BoundFolder>(share->root() + QStringLiteral("/program"), program.path());
        ASSERT_TRUE(bound->bound()) << bound->whyNot().toStdString();
        ASSERT_NO_FATAL_FAILURE(oldReleaseInPlace());
        QByteArray boot = readFile(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        ASSERT_GE(boot.size(), 36);
        boot[0] = boot[0] == '0' ? '1' : '0';
        writeFile(ids.filePath(QStringLiteral("boot_id")), boot);
        machine = readFile(QStringLiteral("/etc/machine-id"));
        ASSERT_GE(machine.size(), 32) << "this computer keeps no machine id in /etc/machine-id";
    }

    void TearDown() override
    {
        if (other.state() != QProcess::NotRunning) {
            other.kill();
            other.waitForFinished(5000);
        }
        KilledInstallTest::TearDown();
    }

    // Starts the other computer's updater on its mount (see updaterchild for stopAt), with
    // quickTimings(); what it shows comes on its standard output. otherMachine: its machine
    // has an id of its own (else it is one installed from the same image).
    void startOtherComputer(const QString& stopAt = {}, bool otherMachine = false)
    {
        updatertest::writeIni(settings());
        QByteArray id = machine;
        if (otherMachine)
            id[0] = id[0] == '0' ? '1' : '0';
        writeFile(ids.filePath(QStringLiteral("machine-id")), id);
        QStringList args{QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                         QStringLiteral("sh"), QStringLiteral("-c"),
                         QStringLiteral("mount --bind \"$1\" /proc/sys/kernel/random/boot_id && "
                                        "mount --bind \"$2\" /etc/machine-id && shift 2 && exec \"$@\""),
                         QStringLiteral("sh"), ids.filePath(QStringLiteral("boot_id")),
                         ids.filePath(QStringLiteral("machine-id")), QStringLiteral(UPDATER_CHILD),
                         share->secondRoot() + QStringLiteral("/program")};
        if (!stopAt.isEmpty())
            args << stopAt;
        args << timingsArgument(quickTimings());
        other.start(QStringLiteral("unshare"), args);
        ASSERT_TRUE(other.waitForStarted(5000));
    }

    // The other computer's updater kept alive once its journal is in place, renewing its
    // mark; the server gone.
    void holdOtherAtItsJournal(bool otherMachine)
    {
        serve();
        ASSERT_NO_FATAL_FAILURE(startOtherComputer(QStringLiteral("hold"), otherMachine));
        ASSERT_TRUE(testsupport::waitUntil([&] { return QFileInfo::exists(journal()); }, 60000))
            << other.readAllStandardError().toStdString();
        stopServing();
    }

    // Lets it go on with its moves and waits for its end.
    void letOtherGoOn()
    {
        other.write("go\n");
        other.closeWriteChannel();
        ASSERT_TRUE(other.waitForFinished(60000));
        EXPECT_EQ(other.exitStatus(), QProcess::NormalExit) << other.readAllStandardError().toStdString();
        const QString shown = QString::fromUtf8(other.readAllStandardOutput());
        EXPECT_EQ(shown.trimmed(), kMsgUpdateDue) << shown.toStdString();
    }

    // Whether the process `pid` is stopped (SIGSTOP), as /proc shows it.
    static bool isStopped(qint64 pid)
    {
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype end = stat.lastIndexOf(')');
        return end > 0 && stat.mid(end + 2, 1) == "T";
    }

    // The other computer's updater, started with `stopAt` (see updaterchild), once it has
    // stopped itself; the server gone.
    void otherStopped(const QString& stopAt)
    {
        serve();
        ASSERT_NO_FATAL_FAILURE(startOtherComputer(stopAt, true));
        ASSERT_TRUE(testsupport::waitUntil([&] { return isStopped(other.processId()); }, 60000))
            << other.readAllStandardError().toStdString();
        stopServing();
    }

    // Continues the other computer's updater and waits for its end: it shows the update,
    // then that its install was taken over, and nothing else.
    void otherGoesOnAndSaysItsInstallWasTakenOver()
    {
        ASSERT_EQ(::kill(pid_t(other.processId()), SIGCONT), 0);
        ASSERT_TRUE(other.waitForFinished(60000));
        EXPECT_EQ(other.exitStatus(), QProcess::NormalExit) << other.readAllStandardError().toStdString();
        const QString shown = QString::fromUtf8(other.readAllStandardOutput());
        const QStringList lines = shown.split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << shown.toStdString();
        EXPECT_EQ(lines[0], kMsgUpdateDue);
        const QString failed = QString(kMsgFailed).replace(u'\r', u' ').replace(u'\n', u' ');
        EXPECT_TRUE(lines[1].startsWith(failed) && updatertest::isTakenOverText(lines[1].mid(failed.size())))
            << lines[1].toStdString();
    }

    QTemporaryDir ids;
    QByteArray machine;
    std::unique_ptr<testsupport::ForeignDrive> share;
    std::unique_ptr<updatertest::BoundFolder> bound;
    QProcess other;
};

TEST_F(TwoComputersTest, AnUpdaterLeavesTheFilesAnotherComputerFetchesAndStartsTheProgramAsItIs)
{
    writeFile(remote(kMainProgram), newMain + QByteArray(400 * 1024, 'z'));
    sign(digits(newVersion));
    serve(testsupport::FtpFaults::slowing({kMainProgram}));
    ASSERT_NO_FATAL_FAILURE(startOtherComputer({}, true));
    const QString staged = local(kStagingFolder + QStringLiteral("/new/0"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFileInfo::exists(staged); }, 30000))
        << other.readAllStandardError().toStdString();

    const RunResult r = runWindow();

    EXPECT_EQ(r.messages, QStringList{otherRunStagingMessage(true)});
    EXPECT_TRUE(r.steps.isEmpty());
    EXPECT_FALSE(r.close.swapped);
    EXPECT_TRUE(r.close.started);
    EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
    EXPECT_TRUE(QFileInfo::exists(staged)) << "the other computer's staging folder is left alone";

    ASSERT_TRUE(other.waitForFinished(60000));
    EXPECT_EQ(other.exitStatus(), QProcess::NormalExit);
    const QString shown = QString::fromUtf8(other.readAllStandardOutput());
    EXPECT_EQ(shown.trimmed(), kMsgUpdateDue) << shown.toStdString() << other.readAllStandardError().toStdString();
    EXPECT_EQ(readFile(local(kMainProgram + kTempSuffix)), readFile(remote(kMainProgram)));
    EXPECT_FALSE(QFileInfo::exists(local(kStagingFolder)));
}

// Another computer's updater ended in its moves ten minutes ago (a kill, a power cut): a
// start here finds its mark without a sign of life and finishes its install.
TEST_F(TwoComputersTest, AnInstallCutOffOnAnotherComputerIsFinishedHere)
{
    serve();
    ASSERT_NO_FATAL_FAILURE(startOtherComputer(QStringLiteral("3"), true));
    ASSERT_TRUE(other.waitForFinished(60000));
    ASSERT_EQ(other.exitStatus(), QProcess::CrashExit) << "ended by itself: " << other.readAllStandardError().toStdString();
    ASSERT_TRUE(QFileInfo::exists(journal()));
    stopServing();
    updatertest::changedAgo(local(kStagingFolder), 600);
    QFile::remove(local("runs.log"));

    const RunResult r = runHere(quickTimings());

    expectFinishedWithoutTheServer(r);
    EXPECT_TRUE(r.steps.contains(otherRunWaitStep(true, false)))
        << "a mark without a sign of life is named nobody's: " << r.steps.join(" | ").toStdString();
}

// Another computer's updater alive in its moves (held at its journal, renewing its mark):
// a start here waits, with a countdown, and follows nothing for longer than a mark without a
// sign of life would last; once that updater is done, it starts the program it installed.
TEST_F(TwoComputersTest, AStartWaitsForAnInstallAnotherComputerIsMovingAndThenStartsWhatItInstalled)
{
    ASSERT_NO_FATAL_FAILURE(holdOtherAtItsJournal(false));
    const auto left = contents(program.path());
    QFile::remove(local("runs.log"));
    const RunTimings timings = quickTimings();
    bool followed = true;

    const RunResult r = runHere(timings, [&](const updatertest::RecordingView& view) {
        EXPECT_TRUE(testsupport::waitUntil([&] { return view.steps().contains(otherRunWaitStep(true, false)); }, 30000))
            << view.steps().join(" | ").toStdString();
        testsupport::waitUntil([] { return false; }, int(timings.bound.count() + timings.confirm.count()));
        followed = contents(program.path()) != left;
        ASSERT_NO_FATAL_FAILURE(letOtherGoOn());
    });

    EXPECT_FALSE(followed) << "the journal of a run that shows life is not followed";
    EXPECT_GE(r.currentFiles.filter(QStringLiteral("최대")).size(), 2) << r.currentFiles.join(" | ").toStdString();
    expectFinishedWithoutTheServer(r);
}

// Another computer's updater alive in its moves, some files moved already, where every file
// in the staging folder shows a time an hour ahead of the computers' clocks: the program
// folder's files were written so (old/ keeps the times of the files the moves replace), and
// the share stamps the journal and the staged files by a clock of its own. The renewals of
// its mark show earlier times than all of them and still tell that it is going: a start here
// waits, for longer than a mark without a sign of life would last, and touches nothing; that
// updater ends its install as always, and the start here then starts what it installed.
TEST_F(TwoComputersTest, AnInstallAnotherComputerIsMovingIsWaitedForThoughItsFilesShowLaterTimesThanItsMark)
{
    updatertest::changedAgo(program.path(), -3600);
    serve();
    ASSERT_NO_FATAL_FAILURE(startOtherComputer(QStringLiteral("hold:2"), true));
    QByteArray said;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            said += other.readAllStandardError();
            return said.contains("holding");
        },
        60000))
        << said.toStdString();
    stopServing();
    // This mount shows the files the other computer moved once the share's caches let it.
    const QStringList moved = journalMoves().mid(0, 3);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            const auto now = contents(program.path());
            return std::all_of(moved.begin(), moved.end(),
                               [&](const QString& m) { return now.value(m) == newRelease.value(m); });
        },
        10000));
    const QString staging = local(kStagingFolder);
    updatertest::changedAgo(staging + QStringLiteral("/new"), -3600);
    updatertest::changedAgo(staging + QStringLiteral("/old"), -3600);
    const timespec ahead[2] = {{std::time(nullptr) + 3600, 0}, {std::time(nullptr) + 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(journal()).constData(), ahead, 0), 0);
    ASSERT_FALSE(QDir(staging + QStringLiteral("/old")).isEmpty()) << "the other computer's moves are under way";
    const auto left = contents(program.path());
    QFile::remove(local("runs.log"));
    const RunTimings timings = quickTimings();
    bool followed = true;

    const RunResult r = runHere(timings, [&](const updatertest::RecordingView& view) {
        EXPECT_TRUE(testsupport::waitUntil([&] { return view.steps().contains(otherRunWaitStep(true, true)); }, 30000))
            << view.steps().join(" | ").toStdString();
        testsupport::waitUntil([] { return false; }, int(2 * timings.bound.count() + timings.confirm.count()));
        followed = contents(program.path()) != left;
        ASSERT_NO_FATAL_FAILURE(letOtherGoOn());
    });

    EXPECT_FALSE(followed) << "a run that renews its mark is never taken over";
    expectFinishedWithoutTheServer(r);
}

// The same updater still moving when the longest wait runs out: nothing is followed or
// started, and the message says why and what to do.
TEST_F(TwoComputersTest, AnInstallAnotherComputerIsStillMovingWhenTheWaitRunsOutIsNeitherFollowedNorStarted)
{
    ASSERT_NO_FATAL_FAILURE(holdOtherAtItsJournal(true));
    const auto left = contents(program.path());
    QFile::remove(local("runs.log"));
    // Longer than a mark without a sign of life lasts.
    const RunTimings timings = quickTimings(9s);
    testsupport::WarningCapture log;

    const RunResult r = runHere(timings);

    EXPECT_EQ(r.messages, QStringList{otherRunStillInstallingMessage(true, timings.longestWait)});
    EXPECT_TRUE(r.steps.contains(otherRunWaitStep(true, true))) << r.steps.join(" | ").toStdString();
    EXPECT_EQ(log.of("copyprobe.updater").filter(QStringLiteral("another run that is still going")).size(), 1)
        << "a look of the wait logs only what it sees otherwise; the run stayed as it was";
    EXPECT_FALSE(r.close.started) << "the half installed program is not started";
    EXPECT_EQ(contents(program.path()), left) << "its journal is not followed";
    EXPECT_TRUE(runs().isEmpty()) << runs().join(" | ").toStdString();
    ASSERT_NO_FATAL_FAILURE(letOtherGoOn());
}

// The window shows the wait, counting down, and stays open to the user: closing it ends the
// wait, and nothing is followed or started.
TEST_F(TwoComputersTest, TheWindowCountsDownTheWaitAndClosingItEndsTheWaitWithoutStartingAnything)
{
    ASSERT_NO_FATAL_FAILURE(holdOtherAtItsJournal(false));
    const auto left = contents(program.path());
    QFile::remove(local("runs.log"));
    QStringList shown;

    const RunResult r = runWindow(kFtpPassword, [&](UpdateWindow& w) {
        const auto* step = w.findChild<QLineEdit*>(QStringLiteral("edWorkLB"));
        const auto* file = w.findChild<QLabel*>(QStringLiteral("NowWork"));
        ASSERT_TRUE(step && file);
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return step->text() == otherRunWaitStep(true, false) && file->text().startsWith(QStringLiteral("최대")); },
            30000));
        shown << file->text();
        EXPECT_TRUE(testsupport::waitUntil([&] { return file->text() != shown.first(); }, 5000)) << "it counts down";
        shown << file->text();
        w.close();
    });

    EXPECT_EQ(shown.size(), 2);
    EXPECT_EQ(r.messages, QStringList{otherRunWaitCancelledMessage(false)});
    EXPECT_FALSE(r.close.started);
    EXPECT_EQ(contents(program.path()), left) << "its journal is not followed";
    ASSERT_NO_FATAL_FAILURE(letOtherGoOn());
}

// Another computer's updater stopped in its moves, between the look at its mark and its
// next move (a lid closed), is taken for over by a start here once it shows no life; that
// start is held in the moves it took over, right after the move the stopped one was about
// to make, when the stopped one goes on. The one that goes on finds its mark gone: it leaves
// the journal as it is, undoes nothing, says that its install was taken over and starts
// nothing. Once the start here is cut off as well, the next start finishes the release.
TEST_F(TwoComputersTest, AnUpdaterThatGoesOnAfterItsInstallWasTakenOverLeavesTheJournalOfTheRunThatTookItOver)
{
    ASSERT_NO_FATAL_FAILURE(otherStopped(QStringLiteral("pause:3")));
    QFile::remove(local("runs.log"));
    QProcess here;
    here.setProcessChannelMode(QProcess::MergedChannels);
    here.start(QStringLiteral(UPDATER_CHILD),
               {program.path(), QStringLiteral("resumed:3"), timingsArgument(quickTimings())});
    ASSERT_TRUE(here.waitForStarted(5000));
    ASSERT_TRUE(testsupport::waitUntil([&] { return isStopped(here.processId()); }, 60000))
        << here.readAll().toStdString();
    const auto held = contents(program.path());

    ASSERT_NO_FATAL_FAILURE(otherGoesOnAndSaysItsInstallWasTakenOver());
    EXPECT_TRUE(QFileInfo::exists(journal())) << "the journal of the run that took over stays";
    EXPECT_FALSE(QFileInfo::exists(undoJournal()));
    EXPECT_EQ(contents(program.path()), held) << "nothing is moved back";
    EXPECT_TRUE(runs().isEmpty()) << runs().join(" | ").toStdString();

    ASSERT_EQ(::kill(pid_t(here.processId()), SIGKILL), 0);
    ASSERT_TRUE(here.waitForFinished(5000));
    const RunResult r = runHere(quickTimings());
    expectFinishedWithoutTheServer(r);
}

// The start here finishes the install it took over from another computer's updater stopped
// in its moves, and starts the new release; that updater, going on afterwards, changes
// nothing, says that its install was taken over and starts nothing.
TEST_F(TwoComputersTest, AnUpdaterThatGoesOnAfterTheInstallItLostWasFinishedChangesAndStartsNothing)
{
    ASSERT_NO_FATAL_FAILURE(otherStopped(QStringLiteral("pause:3")));
    QFile::remove(local("runs.log"));
    const RunResult r = runHere(quickTimings());
    expectFinishedWithoutTheServer(r);
    const auto installed = contents(program.path());
    const QStringList started = runs();

    ASSERT_NO_FATAL_FAILURE(otherGoesOnAndSaysItsInstallWasTakenOver());
    EXPECT_EQ(contents(program.path()), installed);
    EXPECT_FALSE(testsupport::waitUntil([&] { return runs() != started; }, 2000)) << runs().join(" | ").toStdString();
}

int main(int argc, char** argv)
{
    const testsupport::PrivateUserFolders folders;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
