/*
 * Defines the four logging categories that logging.h declares, by name.
 */
#include "core/system/logging.h"

Q_LOGGING_CATEGORY(lcCore, "copyprobe.core")
Q_LOGGING_CATEGORY(lcNet, "copyprobe.net")
Q_LOGGING_CATEGORY(lcChecker, "copyprobe.checker")
Q_LOGGING_CATEGORY(lcUpdater, "copyprobe.updater")
