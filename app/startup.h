// How the main program starts: normally, or by handing over to the updater.
#pragma once

#include <QString>
#include <QStringList>

namespace shell {

// The updater starts us with one of these as the first argument.
bool isNormalStart(const QStringList& arguments);  // arguments[0] is the program

QString updaterPath(const QString& programDir);

// Starts the updater of the program folder (absolute path, no arguments, no shell) and
// returns true; when it is missing, shows the path joined to the notice and returns false.
bool handOverToUpdater(const QString& programDir);

// Puts the new updater that an install left waiting ("probeupdate.temp") in place by one
// atomic rename, only while no install waits and it holds what its record says
// (platform::swapInWaitingCopy). Anything else, and a failure, leaves the old updater as it
// was, logged.
void swapInNewUpdater(const QString& programDir);

} // namespace shell
