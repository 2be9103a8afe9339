/*
 * Reads the program's INI settings into an AppConfig: load starts from the structs' defaults and
 * overwrites them from the Database and User groups, and iniPath joins copyprobe.ini onto a folder
 * such as the one programDir returns.
 */
#include "shell/appconfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

namespace shell {

AppConfig AppConfig::load(const QString& path)
{
    AppConfig c;
    QSettings s(path, QSettings::IniFormat);
    s.beginGroup(QStringLiteral("Database"));
    // Keys read with c's current value as fallback keep their defaults when absent; Server,
    // Database, User and Password become empty strings instead.
    c.database.driver = s.value(QStringLiteral("Driver"), c.database.driver).toString();
    c.database.server = s.value(QStringLiteral("Server")).toString();
    c.database.port = s.value(QStringLiteral("Port"), c.database.port).toInt();
    c.database.database = s.value(QStringLiteral("Database")).toString();
    c.database.user = s.value(QStringLiteral("User")).toString();
    c.database.password = s.value(QStringLiteral("Password")).toString();
    c.database.connectTimeoutSeconds = s.value(QStringLiteral("ConnectTimeout"), c.database.connectTimeoutSeconds).toInt();
    s.endGroup();
    s.beginGroup(QStringLiteral("User"));
    c.userID = s.value(QStringLiteral("UserID")).toString();
    // An absent UserLevel reads as the text 0, not as an empty string.
    c.userLevel = s.value(QStringLiteral("UserLevel"), QStringLiteral("0")).toString();
    c.officeCode = s.value(QStringLiteral("OfficeCode")).toString();
    s.endGroup();
    return c;
}

QString programDir() { return QCoreApplication::applicationDirPath(); }

QString iniPath(const QString& dir) { return QDir(dir).filePath(QStringLiteral("copyprobe.ini")); }

} // namespace shell
