/*
 * Gives a path that reaches the file an open descriptor holds, through this process's own handle,
 * logging when none is shown.
 */
#include "updater/descriptor.h"

#include "core/system/logging.h"

#include <QFile>

namespace updater {

QString handlePath(int fd)
{
    const std::string path = platform::pathThroughHandle(fd);
    if (path.empty())
        qCWarning(lcUpdater) << "/proc does not show this process's open files";
    return QFile::decodeName(QByteArray::fromStdString(path));
}

} // namespace updater
