/*
 * Defines the lcGui category that the header declares, under the name given here.
 */
#include "gui/widgets/logging.h"

Q_LOGGING_CATEGORY(lcGui, "copyprobe.gui")
