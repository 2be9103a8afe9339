#include "updater/descriptor.h"

#include "core/system/descriptors.h"
#include "core/system/logging.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace updater {

Descriptor openPlainFile(int dir, const char* name)
{
    int err = 0;
    Descriptor fd(dir < 0 ? (err = ENOENT, -1) : platform::openPlainFileAt(dir, name, &err, false));
    if (!fd)
        errno = err == EINVAL ? EEXIST : err;
    return fd;
}

QString handlePath(int fd)
{
    const std::string path = platform::pathThroughHandle(fd);
    if (path.empty())
        qCWarning(lcUpdater) << "/proc does not show this process's open files";
    return QFile::decodeName(QByteArray::fromStdString(path));
}

} // namespace updater
