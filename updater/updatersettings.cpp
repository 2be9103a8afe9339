#include "updater/updatersettings.h"

#include "core/settings/inifile.h"
#include "core/settings/inivalues.h"
#include "core/system/logging.h"

#include <QDir>
#include <QSettings>

namespace updater {

using platform::kMaxTimeoutSeconds;
using platform::readBoundedInt;

namespace {

// The signature check is on unless the value plainly says off: an empty value or a typo
// keeps it on.
bool signatureRequired(QSettings& ini)
{
    static const QStringList off = {QStringLiteral("false"), QStringLiteral("0"), QStringLiteral("no"),
                                    QStringLiteral("off")};
    const QString v = ini.value(QStringLiteral("RequireSignature")).toString().trimmed().toLower();
    return !off.contains(v);
}

} // namespace

QString iniPath(const QString& programDir)
{
    return QDir(programDir).filePath(QStringLiteral("copyprobe.ini"));
}

UpdaterSettings loadSettings(const QString& programDir)
{
    UpdaterSettings s;
    s.programDir = QDir::cleanPath(QDir(programDir).absolutePath());
    // Read before any window shows: a pipe in the file's place must not hold the updater.
    const platform::IniFile file(iniPath(s.programDir), lcUpdater);
    QSettings& ini = file.settings();

    s.settingsNotRead = file.notReadText();
    s.db = platform::readDatabaseParams(file);

    ini.beginGroup(QStringLiteral("Ftp"));
    s.ftp.host = ini.value(QStringLiteral("Host")).toString();
    s.ftp.port = readBoundedInt(ini, QStringLiteral("Port"), s.ftp.port, 1, 65535);
    s.ftp.user = ini.value(QStringLiteral("User")).toString();
    s.ftp.password = ini.value(QStringLiteral("Password")).toString();
    s.ftp.passive = ini.value(QStringLiteral("Passive"), s.ftp.passive).toBool();
    s.ftp.connectTimeoutSec =
        readBoundedInt(ini, QStringLiteral("ConnectTimeout"), s.ftp.connectTimeoutSec, 1, kMaxTimeoutSeconds);
    s.ftp.readTimeoutSec =
        readBoundedInt(ini, QStringLiteral("ReadTimeout"), s.ftp.readTimeoutSec, 1, kMaxTimeoutSeconds);
    ini.endGroup();

    ini.beginGroup(QStringLiteral("Updater"));
    s.target = ini.value(QStringLiteral("Target"), s.target).toString();
    // The updater waits longer for the database than the main program does.
    s.db.connectTimeoutSeconds = readBoundedInt(ini, QStringLiteral("DbConnectTimeout"), 60, 1, kMaxTimeoutSeconds);
    s.requireSignature = signatureRequired(ini);
    ini.endGroup();
    return s;
}

} // namespace updater
