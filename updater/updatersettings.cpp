#include "updater/updatersettings.h"

#include <QDir>
#include <QSettings>

namespace updater {

QString iniPath(const QString& programDir)
{
    return QDir(programDir).filePath(QStringLiteral("copyprobe.ini"));
}

UpdaterSettings loadSettings(const QString& programDir)
{
    UpdaterSettings s;
    s.programDir = QDir::cleanPath(QDir(programDir).absolutePath());
    QSettings ini(iniPath(s.programDir), QSettings::IniFormat);

    s.db = platform::readDatabaseParams(ini);

    ini.beginGroup(QStringLiteral("Ftp"));
    s.ftp.host = ini.value(QStringLiteral("Host")).toString();
    s.ftp.port = ini.value(QStringLiteral("Port"), s.ftp.port).toInt();
    s.ftp.user = ini.value(QStringLiteral("User")).toString();
    s.ftp.password = ini.value(QStringLiteral("Password")).toString();
    s.ftp.passive = ini.value(QStringLiteral("Passive"), s.ftp.passive).toBool();
    s.ftp.connectTimeoutSec = ini.value(QStringLiteral("ConnectTimeout"), s.ftp.connectTimeoutSec).toInt();
    s.ftp.readTimeoutSec = ini.value(QStringLiteral("ReadTimeout"), s.ftp.readTimeoutSec).toInt();
    ini.endGroup();

    ini.beginGroup(QStringLiteral("Updater"));
    s.target = ini.value(QStringLiteral("Target"), s.target).toString();
    // The updater waits longer for the database than the main program does.
    s.db.connectTimeoutSeconds = ini.value(QStringLiteral("DbConnectTimeout"), 60).toInt();
    ini.endGroup();
    return s;
}

} // namespace updater
