// The maker's database account as copyprobe.ini gives it; both programs use it.
#pragma once

#include <QString>

class QSettings;
class QSqlDatabase;

namespace platform {

struct DatabaseParams {
    QString driver = QStringLiteral("QMYSQL");
    QString server;
    int port = 3306;
    QString database;
    QString user;
    QString password;
    int connectTimeoutSeconds = 15;
};

class IniFile;

// Reads the [Database] group; missing keys, and numbers that are no numbers or out of
// range (a port outside 1-65535, a time-out below 1 s), keep the defaults. The file is
// remembered for databaseSettingsFile(): file, where given (an IniFile's path: its
// settings read a copy), else the one ini reads.
DatabaseParams readDatabaseParams(QSettings& ini, const QString& file = QString());
// The same from the settings file as read, remembered with whether it could be read.
DatabaseParams readDatabaseParams(const IniFile& file);

// The file the database account was last read from, with its full path; before any
// read, copyprobe.ini beside the program. Messages about the connection name it.
QString databaseSettingsFile();
// Where that file was there but could not be read (the account then is the defaults),
// why, naming it (settingsNotReadText()); else empty.
QString databaseSettingsNotRead();

// Whether the Qt driver named is the MySQL/MariaDB client (it is there under two names).
bool isMysqlDriver(const QString& driver);

// Gives a connection its server, account and time-outs (it asks no login).
void applyDatabaseParams(QSqlDatabase& db, const DatabaseParams& params);

} // namespace platform
