// copyprobe.ini as the updater reads it.
#include "heldlease.h"
#include "testutil.h"
#include "warningcapture.h"
#include "core/db/database.h"
#include "updater/updatejob.h"
#include "updater/updatersettings.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace updater;

namespace {

UpdaterSettings loadIni(const QByteArray& text)
{
    QTemporaryDir dir;
    updatertest::writeFile(dir.filePath(QStringLiteral("copyprobe.ini")), text);
    return loadSettings(dir.path());
}

} // namespace

TEST(Settings, NumbersThatAreNoNumbersOrSwitchABoundOffFallBack)
{
    const UpdaterSettings defaults = loadIni(QByteArray());
    EXPECT_EQ(defaults.ftp.port, 21);
    EXPECT_EQ(defaults.ftp.connectTimeoutSec, 30);
    EXPECT_EQ(defaults.ftp.readTimeoutSec, 60);
    EXPECT_EQ(defaults.db.port, 3306);
    EXPECT_EQ(defaults.db.connectTimeoutSeconds, 60);

    struct Case {
        const char* value;
        bool taken;   // the value itself is used, else the default
    } cases[] = {
        {"45", true},     {" 45 ", true},   {"0", false},    {"-5", false},   {"", false},
        {"6O", false},    {"4.5", false},   {"1,5", false},  {"0x10", false}, {"99999999999", false},
        {"3601", false},  {"3600", true},   {"1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const QByteArray v(c.value);
        const UpdaterSettings s = loadIni("[Ftp]\nConnectTimeout=" + v + "\nReadTimeout=" + v +
                                          "\n[Updater]\nDbConnectTimeout=" + v + "\n[Database]\nConnectTimeout=" +
                                          v + "\n");
        const int n = v.trimmed().toInt();
        EXPECT_EQ(s.ftp.connectTimeoutSec, c.taken ? n : 30);
        EXPECT_EQ(s.ftp.readTimeoutSec, c.taken ? n : 60);
        EXPECT_EQ(s.db.connectTimeoutSeconds, c.taken ? n : 60);
    }

    // The main program reads the same [Database] group.
    for (const char* v : {"0", "-1", "x", ""}) {
        QTemporaryDir dir;
        updatertest::writeFile(dir.filePath("copyprobe.ini"), QByteArray("[Database]\nConnectTimeout=") + v + "\n");
        QSettings ini(dir.filePath("copyprobe.ini"), QSettings::IniFormat);
        EXPECT_EQ(platform::readDatabaseParams(ini).connectTimeoutSeconds, 15) << v;
    }

    const UpdaterSettings ports = loadIni("[Ftp]\nPort=70000\n[Database]\nPort=abc\n");
    EXPECT_EQ(ports.ftp.port, 21);
    EXPECT_EQ(ports.db.port, 3306);
    const UpdaterSettings set = loadIni("[Ftp]\nPort=18094\n[Database]\nPort=3307\n");
    EXPECT_EQ(set.ftp.port, 18094);
    EXPECT_EQ(set.db.port, 3307);
}

TEST(Settings, APipeInPlaceOfTheSettingsIsNotWaitedOn)
{
    // Another user who may write the program folder could leave a pipe there: read as a
    // file, it would hold the updater before it shows anything.
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("copyprobe.ini"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0666), 0);
    UpdaterSettings s;
    EXPECT_TRUE(updatertest::returnsBesideAPipe(pipe, [&] { s = loadSettings(dir.path()); }));
    EXPECT_EQ(s.ftp.port, 21);
    EXPECT_TRUE(s.ftp.host.isEmpty());
    EXPECT_TRUE(s.requireSignature);
    // The messages about both servers say that the file could not be read, and why.
    EXPECT_TRUE(s.settingsNotRead.contains(pipe) && s.settingsNotRead.contains(QStringLiteral("일반 파일이 아닙니다")))
        << s.settingsNotRead.toStdString();
    EXPECT_TRUE(connectFailureMessage(s.settingsNotRead).endsWith(s.settingsNotRead));
    EXPECT_FALSE(connectFailureMessage(s.settingsNotRead).contains(QStringLiteral("계정")));
    EXPECT_TRUE(db::unreachableMessage(QString()).contains(s.settingsNotRead));
}

// copyprobe.ini under a lease that a file server on this computer holds: read once the
// server lets go of it; where it never does, the updater goes on with the defaults after a
// few seconds, and its messages about both servers name the file and why.
TEST(Settings, SettingsUnderALeaseAreReadOnceLetGoAndNamedAsUnreadWhereNot)
{
    for (const bool letGo : {true, false}) {
        SCOPED_TRACE(letGo ? "let go after a moment" : "never let go");
        QTemporaryDir dir;
        const QString ini = iniPath(dir.path());
        updatertest::writeFile(ini, "[Ftp]\nHost=ftp.example\n[Database]\nServer=db.example\n");
        const testsupport::HeldLease lease(ini, letGo ? std::optional(std::chrono::milliseconds(300)) : std::nullopt);
        if (!lease.whyNoTest().isEmpty())
            GTEST_SKIP() << lease.whyNoTest().toStdString();
        testsupport::WarningCapture log;

        const UpdaterSettings s = loadSettings(dir.path());

        EXPECT_EQ(s.ftp.host.toStdString(), letGo ? "ftp.example" : "");
        EXPECT_EQ(s.db.server.toStdString(), letGo ? "db.example" : "");
        EXPECT_EQ(log.of("copyprobe.updater").size(), letGo ? 0 : 1) << log.lines().join(" | ").toStdString();
        if (letGo) {
            EXPECT_TRUE(s.settingsNotRead.isEmpty()) << s.settingsNotRead.toStdString();
            EXPECT_EQ(connectFailureMessage(s.settingsNotRead), connectFailureMessage());
            EXPECT_TRUE(lease.wasAsked()) << "the file was read before the lease was let go";
            continue;
        }
        EXPECT_TRUE(s.settingsNotRead.contains(ini) && s.settingsNotRead.contains(QStringLiteral("다른 프로그램")))
            << s.settingsNotRead.toStdString();
        EXPECT_TRUE(connectFailureMessage(s.settingsNotRead).endsWith(s.settingsNotRead));
        EXPECT_TRUE(db::unreachableMessage(QString()).contains(s.settingsNotRead));
    }
}

TEST(Settings, SignatureCheckIsOnUnlessPlainlyTurnedOffAndTheKeyIsBuiltIn)
{
    struct Case {
        const char* ini;
        bool required;
    } cases[] = {
        {"", true},
        {"[Updater]\nRequireSignature=true\n", true},
        {"[Updater]\nRequireSignature=\n", true},
        {"[Updater]\nRequireSignature=flase\n", true},
        {"[Updater]\nRequireSignature=false\n", false},
        {"[Updater]\nRequireSignature=0\n", false},
        {"[Updater]\nRequireSignature=Off\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loadIni(c.ini).requireSignature, c.required) << c.ini;

    // No setting chooses the key: it is the one compiled into the program.
    const UpdaterSettings s =
        loadIni("[Updater]\nSigningKey=/tmp/key.pem\nPublicKey=abc\n[Ftp]\nSigningKey=/tmp/key.pem\n");
    EXPECT_EQ(s.signingKey, QByteArray(kReleasePublicKeyPem));
}
