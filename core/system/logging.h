// Logging categories of the layers below the windows. A failure that the user is not
// shown (a bug caught at the end of a run, a file that could not be tidied away) is
// written here, never dropped; QT_LOGGING_RULES turns a category up or down.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcCore)     // text, workbooks, settings, database
Q_DECLARE_LOGGING_CATEGORY(lcNet)      // HTTP and FTP transfers
Q_DECLARE_LOGGING_CATEGORY(lcChecker)  // the catalogue recipes and the checker run
Q_DECLARE_LOGGING_CATEGORY(lcUpdater)  // the update job
