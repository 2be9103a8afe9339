/*
 * Reads copyprobe.ini into an AppConfig: the database parameters plus the user's ID, level and
 * office code.
 */
#include "app/appconfig.h"

#include "core/settings/inifile.h"
#include "gui/widgets/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

namespace shell {

AppConfig AppConfig::load(const QString& path)
{
    AppConfig c;
    const platform::IniFile file(path, lcGui);
    QSettings& s = file.settings();
    c.database = platform::readDatabaseParams(file);
    // The user keys sit in the [User] group; UserLevel defaults to "0" and the others to empty.
    s.beginGroup(QStringLiteral("User"));
    c.userID = s.value(QStringLiteral("UserID")).toString();
    c.userLevel = s.value(QStringLiteral("UserLevel"), QStringLiteral("0")).toString();
    c.officeCode = s.value(QStringLiteral("OfficeCode")).toString();
    s.endGroup();
    return c;
}

QString programDir() { return QCoreApplication::applicationDirPath(); }

// The settings file is copyprobe.ini in the given folder.
QString iniPath(const QString& dir) { return QDir(dir).filePath(QStringLiteral("copyprobe.ini")); }

} // namespace shell
