/*
 * Reads the [Database] group into DatabaseParams and records, under one mutex, the absolute path
 * of the file read and its read error, which databaseSettingsFile and databaseSettingsNotRead
 * report afterwards; applyDatabaseParams then puts the values on a QSqlDatabase.
 */
#include "core/settings/dbsettings.h"

#include "core/settings/inifile.h"
#include "core/settings/inivalues.h"

#include <QFileInfo>
#include <QSettings>
#include <QSqlDatabase>

#include <mutex>

namespace platform {

namespace {

std::mutex settingsFileMutex;
QString settingsFile;
int settingsError = 0;   // why settingsFile could not be read, 0 where it was

DatabaseParams readFrom(QSettings& ini, const QString& file, int error)
{
    {
        std::lock_guard lock(settingsFileMutex);
        // The file is recorded before any value is read, and each read replaces the last one; an
        // empty file argument falls back to the name ini itself reads.
        settingsFile = QFileInfo(file.isEmpty() ? ini.fileName() : file).absoluteFilePath();
        settingsError = error;
    }
    DatabaseParams p;
    ini.beginGroup(QStringLiteral("Database"));
    p.driver = ini.value(QStringLiteral("Driver"), p.driver).toString();
    p.server = ini.value(QStringLiteral("Server")).toString();
    // readBoundedInt keeps 3306 for a missing, non-numeric or out-of-range port.
    p.port = readBoundedInt(ini, QStringLiteral("Port"), p.port, 1, 65535);
    p.database = ini.value(QStringLiteral("Database")).toString();
    p.user = ini.value(QStringLiteral("User")).toString();
    p.password = ini.value(QStringLiteral("Password")).toString();
    p.connectTimeoutSeconds =
        readBoundedInt(ini, QStringLiteral("ConnectTimeout"), p.connectTimeoutSeconds, 1, kMaxTimeoutSeconds);
    ini.endGroup();
    return p;
}

} // namespace

// This overload records error 0, so databaseSettingsNotRead is empty after it.
DatabaseParams readDatabaseParams(QSettings& ini, const QString& file) { return readFrom(ini, file, 0); }

DatabaseParams readDatabaseParams(const IniFile& file) { return readFrom(file.settings(), file.path(), file.error()); }

QString databaseSettingsNotRead()
{
    std::lock_guard lock(settingsFileMutex);
    return settingsNotReadText(settingsFile, settingsError);
}

QString databaseSettingsFile()
{
    {
        std::lock_guard lock(settingsFileMutex);
        if (!settingsFile.isEmpty())
            return settingsFile;
    }
    // Before any read settingsFile is still empty, so the path beside the program is returned,
    // after the lock is released.
    return iniPathBesideProgram();
}

bool isMysqlDriver(const QString& driver)
{
    return driver == QLatin1String("QMYSQL") || driver == QLatin1String("QMARIADB");
}

void applyDatabaseParams(QSqlDatabase& db, const DatabaseParams& p)
{
    // For a MySQL/MariaDB driver the read time-out set below is four times the connect time-out:
    // the default 15 s gives 15 s to connect and 60 s to read.
    db.setHostName(p.server);
    db.setPort(p.port);
    db.setDatabaseName(p.database);
    db.setUserName(p.user);
    db.setPassword(p.password);
    // Without them a server that takes the connection and never answers holds the open.
    if (isMysqlDriver(p.driver))
        db.setConnectOptions(QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=%1;MYSQL_OPT_READ_TIMEOUT=%2")
                                 .arg(p.connectTimeoutSeconds)
                                 .arg(p.connectTimeoutSeconds * 4));
}

} // namespace platform
