// Connection settings of the updater, read from copyprobe.ini in the program folder.
#pragma once

#include "core/settings/dbsettings.h"
#include "updater/releasekey.h"

#include <QByteArray>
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
    // The tree's manifest decides what is installed: which release (target, version),
    // which folders, which files with their size and SHA-256. Its signature is checked
    // unless copyprobe.ini turns that check off; the manifest itself is always needed.
    bool requireSignature = true;
    // The key the manifest's signature is checked with: always the built-in release key
    // in the program. No setting, argument or variable changes it; only code that builds
    // the settings itself (the tests) can hand the job another key.
    QByteArray signingKey = QByteArray(kReleasePublicKeyPem);
    // Where copyprobe.ini is there but could not be read (every value above then is its
    // default), why, naming the file, for the messages about the servers; else empty.
    QString settingsNotRead;
};

// The ini file of a program folder.
QString iniPath(const QString& programDir);

// Reads programDir/copyprobe.ini. Missing keys keep the defaults above, and so do
// numbers that are no numbers or out of range: a port outside 1-65535, a time-out
// below one second (0 would switch the bound off) or above an hour. A file that cannot
// be read (a pipe, no right to read it, a lease not let go) leaves every default, is
// logged and sets settingsNotRead; it is never waited on.
UpdaterSettings loadSettings(const QString& programDir);

} // namespace updater
