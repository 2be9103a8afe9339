// Whole numbers from copyprobe.ini that a typo cannot turn into something else.
#pragma once

#include <QString>

class QSettings;

namespace platform {

// The whole number under `key` of the current group when it lies within [min, max];
// otherwise (missing, empty, not a number, out of range) `fallback`. Blanks around the
// number are allowed. Time-outs pass min = 1 so that 0 or a negative value can never
// switch their bound off.
int readBoundedInt(QSettings& ini, const QString& key, int fallback, int min, int max);

// A file in the program's folder (the working folder without an application object),
// with its full path: where copyprobe.ini and hosts.json live.
QString fileBesideProgram(const QString& name);
// copyprobe.ini there: where both programs read their settings and what messages
// about them name.
QString iniPathBesideProgram();

// The longest time-out in seconds copyprobe.ini may set; larger values fall back too.
inline constexpr int kMaxTimeoutSeconds = 3600;

} // namespace platform
