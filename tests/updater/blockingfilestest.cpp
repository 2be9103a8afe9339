// The updater where somebody put a pipe (or a link to one) in place of copyprobe.ini or of
// the main program in a program folder others may write: the settings keep their defaults
// and the run ends by itself, as it does when they are missing; nothing waits on the pipe.
#include "messagecapture.h"
#include "pipewatch.h"
#include "testutil.h"
#include "waituntil.h"
#include "warningcapture.h"
#include "core/settings/inifile.h"
#include "core/system/plainfile.h"
#include "updater/updatejob.h"
#include "updater/updatersettings.h"
#include "updater/updatewindow.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace updater;
using platform::settingsNotReadText;
using testsupport::makePipe;
using testsupport::PipeWatch;

namespace {

// Puts a pipe at path, or a link there to a pipe beside it; the pipe's name.
QString pipeAt(const QString& path, bool link)
{
    const QString pipe = link ? path + QStringLiteral(".pipe") : path;
    EXPECT_TRUE(makePipe(pipe));
    if (link) {
        EXPECT_TRUE(QFile::link(pipe, path));
    }
    return pipe;
}

} // namespace

TEST(BlockingFiles, SettingsThatAreAPipeKeepTheDefaultsAndAreLogged)
{
    const UpdaterSettings defaults;
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link to a pipe" : "a pipe");
        QTemporaryDir dir;
        const QString ini = iniPath(dir.path());
        const PipeWatch watch(pipeAt(ini, link));
        testsupport::WarningCapture log;

        const UpdaterSettings s = loadSettings(dir.path());

        EXPECT_FALSE(watch.freed()) << "the updater waited on the pipe until a writer came";
        EXPECT_EQ(s.programDir.toStdString(), dir.path().toStdString());
        EXPECT_EQ(s.ftp.host.toStdString(), defaults.ftp.host.toStdString());
        EXPECT_EQ(s.ftp.port, defaults.ftp.port);
        EXPECT_EQ(s.db.server.toStdString(), defaults.db.server.toStdString());
        EXPECT_EQ(s.db.connectTimeoutSeconds, 60);
        EXPECT_EQ(s.target.toStdString(), defaults.target.toStdString());
        EXPECT_TRUE(s.requireSignature);
        const QStringList lines = log.of("copyprobe.updater");
        EXPECT_EQ(lines.size(), 1) << log.lines().join(" | ").toStdString();
        if (!lines.isEmpty()) {
            EXPECT_TRUE(lines[0].contains(ini) && lines[0].contains(QStringLiteral("not a plain file")))
                << lines[0].toStdString();
        }
    }
    // A plain file, and a link to one (the administrator's choice), are read as before.
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link to a plain file" : "a plain file");
        QTemporaryDir dir;
        const QString ini = iniPath(dir.path());
        const QString file = link ? dir.filePath(QStringLiteral("elsewhere.ini")) : ini;
        updatertest::writeFile(file, "[Ftp]\nHost=ftp.example\nPort=2121\n[Database]\nServer=db.example\n"
                                     "[Updater]\nTarget=other\nRequireSignature=off\n");
        if (link) {
            ASSERT_TRUE(QFile::link(file, ini));
        }
        const UpdaterSettings s = loadSettings(dir.path());
        EXPECT_EQ(s.ftp.host.toStdString(), "ftp.example");
        EXPECT_EQ(s.ftp.port, 2121);
        EXPECT_EQ(s.db.server.toStdString(), "db.example");
        EXPECT_EQ(s.target.toStdString(), "other");
        EXPECT_FALSE(s.requireSignature);
    }
}

namespace {

class BlockingFilesJob : public updatertest::JobStand {
protected:
    struct Run {
        QStringList messages;
        CloseResult close;
        bool ended = false;
    };

    // Opens the window as the program does, on the settings it reads from the folder, and
    // waits until the run has ended.
    Run runWindow()
    {
        Run r;
        testsupport::MessageCapture capture;
        UpdateWindow w(loadSettings(program.path()));
        QObject::connect(&w, &UpdateWindow::applicationEnd, [&] { r.ended = true; });
        w.show();
        EXPECT_TRUE(testsupport::waitUntil([&] { return r.ended; }, 90000)) << "the window did not close";
        r.messages = capture.texts();
        r.close = w.closeResult();
        return r;
    }

    QStringList runs() const
    {
        return QString::fromLocal8Bit(updatertest::readFile(local(QStringLiteral("runs.log"))))
            .split(u'\n', Qt::SkipEmptyParts);
    }

    bool restartedWith(const QString& arg)
    {
        return testsupport::waitUntil([&] { return runs().contains(arg + u' ' + program.path()); }, 10000);
    }
};

} // namespace

// copyprobe.ini a pipe: no database account, so the run says it cannot reach the database,
// because the file could not be read, and starts the program again, as without the file.
TEST_F(BlockingFilesJob, SettingsThatAreAPipeEndTheRunWithTheDatabaseMessage)
{
    updatertest::writeProgram(local(kMainProgram), QStringLiteral("1.0.0.8"));
    const PipeWatch watch(pipeAt(iniPath(program.path()), false), 5000);

    const Run r = runWindow();

    EXPECT_FALSE(watch.freed()) << "the updater waited on the pipe until a writer came";
    ASSERT_FALSE(r.messages.isEmpty());
    EXPECT_TRUE(r.messages[0].startsWith(kMsgDbConnectFailed)) << r.messages.join(" | ").toStdString();
    // Every message about a server names the file as unread, none blames its values or
    // the account.
    const QString notRead = settingsNotReadText(iniPath(program.path()), platform::kNotAPlainFile);
    int aboutServers = 0;
    for (const QString& m : r.messages) {
        if (m.startsWith(kMsgDbConnectFailed) || m.startsWith(QStringLiteral("Update서버"))) {
            ++aboutServers;
            EXPECT_TRUE(m.contains(notRead)) << m.toStdString();
            EXPECT_FALSE(m.contains(QStringLiteral("Server, Port")) || m.contains(QStringLiteral("계정"))) << m.toStdString();
        }
    }
    EXPECT_EQ(aboutServers, 2) << r.messages.join(" | ").toStdString();
    EXPECT_FALSE(r.close.swapped);
    EXPECT_EQ(r.close.argument.toStdString(), kArgPlain.toStdString());
    EXPECT_TRUE(restartedWith(kArgPlain)) << runs().join(" | ").toStdString();
}

// The main program a pipe (the updater reads its version once it holds the folder): the
// run goes on as for a program without a version, and ends by itself.
TEST_F(BlockingFilesJob, AMainProgramThatIsAPipeIsNotWaitedOn)
{
    const QString release = QStringLiteral("1.0.0.9");
    updatertest::writeProgram(remote(kMainProgram), release);
    announce(QStringLiteral("1009"));
    sign(QStringLiteral("1009"));
    serve();
    updatertest::writeIni(settings());
    const PipeWatch watch(pipeAt(local(kMainProgram), false), 5000);
    testsupport::WarningCapture log;

    const Run r = runWindow();

    EXPECT_FALSE(watch.freed()) << "the updater waited on the pipe until a writer came";
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(log.of("copyprobe.updater").filter(QStringLiteral("cannot be read: not a plain file")).size(), 1)
        << log.lines().join(" | ").toStdString();
    ASSERT_FALSE(r.messages.isEmpty());
    EXPECT_EQ(r.messages[0].toStdString(), kMsgUpdateDue.toStdString()) << r.messages.join(" | ").toStdString();
}
