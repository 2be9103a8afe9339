// Logging category of the windows, their hosts and the hidden browser.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcGui)
