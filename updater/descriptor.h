// Files opened where other users may put names: a name is opened without waiting (a pipe
// put there would hold open() until somebody writes to it) and used only while it is a plain
// file, through the handle opened. The descriptor, the opener and the check of what a file
// holds are core's (the main program checks the updater's waiting copy with them too).
#pragma once

#include "core/system/descriptors.h"
#include "core/system/plainfile.h"

#include <QString>

namespace updater {

using platform::Descriptor;
using platform::hasContents;
using platform::openPlainFile;

// A name that opens the file fd holds and no other, for a reader that takes a path: this
// process's own handle on it (/proc/self/fd/N). Empty (logged) where /proc does not show it.
QString handlePath(int fd);

} // namespace updater
