// The programs' own icon, for every window of copyprobe and probeupdate.
#pragma once

#include <QIcon>

namespace platform {

QIcon programIcon();

} // namespace platform
