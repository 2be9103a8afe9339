// What the main program knows about this start: the current user (from
// copyprobe.ini) and where the program lives. Set once at start-up, read after.
#pragma once

#include <QString>

namespace shell {

struct Session {
    QString userId;
    QString userLevel;
    QString officeCode;
    QString programDir;
    QString updaterPath;
};

Session& session();

} // namespace shell
