#include "updater/descriptor.h"

#include "core/system/descriptors.h"
#include "core/system/logging.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace updater {

Descriptor openPlainFile(int dir, const char* name, int flags)
{
    Descriptor fd(dir < 0 && dir != AT_FDCWD ? (errno = ENOENT, -1)
                                             : ::openat(dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags));
    struct stat st {};
    if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        const int err = st.st_mode == 0 ? errno : EEXIST;
        fd.reset();
        errno = err;
    }
    return fd;
}

QString handlePath(int fd)
{
    const std::string path = platform::pathThroughHandle(fd);
    if (path.empty())
        qCWarning(lcUpdater) << "/proc does not show this process's open files";
    return QFile::decodeName(QByteArray::fromStdString(path));
}

QString plainFileToRead(const QString& path, Descriptor* file)
{
    *file = openPlainFile(AT_FDCWD, QFile::encodeName(path).constData());
    if (!*file)
        return QString();
    const QString handle = handlePath(file->get());
    return handle.isEmpty() ? path : handle;
}

} // namespace updater
