// Settings that ship beside the program in copyprobe.ini.
#pragma once

#include <QString>

namespace shell {

struct DatabaseParams {
    QString driver = QStringLiteral("QMYSQL");
    QString server;
    int port = 3306;
    QString database;
    QString user;
    QString password;
    int connectTimeoutSeconds = 15;
};

struct AppConfig {
    DatabaseParams database;
    QString userID;
    QString userLevel;
    QString officeCode;

    // Reads the file; a missing file or key leaves the defaults.
    static AppConfig load(const QString& iniPath);
};

// The folder of the running executable.
QString programDir();
QString iniPath(const QString& dir);

} // namespace shell
