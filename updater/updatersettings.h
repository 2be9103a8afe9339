// Connection settings of the updater, read from copyprobe.ini in the program folder.
#pragma once

#include "core/settings/dbsettings.h"

#include <QString>

namespace updater {

using DatabaseSettings = platform::DatabaseParams;

struct FtpSettings {
    QString host;
    int port = 21;
    QString user;
    QString password;
    bool passive = true;
    int connectTimeoutSec = 30;
    int readTimeoutSec = 60;   // a transfer or reply that stalls this long fails
};

struct UpdaterSettings {
    QString programDir;        // absolute, without trailing separator
    DatabaseSettings db;
    FtpSettings ftp;
    QString target = QStringLiteral("cprobe");   // TARGET row of the version table
};

// The ini file of a program folder.
QString iniPath(const QString& programDir);

// Reads programDir/copyprobe.ini; missing keys keep the defaults above.
UpdaterSettings loadSettings(const QString& programDir);

} // namespace updater
