// Settings that ship beside the program in copyprobe.ini.
#pragma once

#include "core/settings/dbsettings.h"

#include <QString>

namespace shell {

using DatabaseParams = platform::DatabaseParams;

struct AppConfig {
    DatabaseParams database;
    QString userID;
    QString userLevel;
    QString officeCode;

    // Reads the file; a missing file or key leaves the defaults, and so does a file that
    // cannot be read (logged; the database's message then names it and why).
    static AppConfig load(const QString& iniPath);
};

// The folder of the running executable.
QString programDir();
QString iniPath(const QString& dir);

} // namespace shell
