#include "updater/descriptor.h"

#include "core/system/descriptors.h"
#include "core/system/logging.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace updater {

Descriptor openPlainFile(int dir, const QByteArray& name)
{
    int err = 0;
    Descriptor fd(dir < 0 ? (err = ENOENT, -1) : platform::openPlainFileAt(dir, name.constData(), &err, false));
    if (!fd)
        errno = err == EINVAL ? EEXIST : err;
    return fd;
}

bool hasContents(int fd, qint64 size, const QByteArray& sha256)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size != size)
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        hash.addData(QByteArrayView(buffer, n));
    }
    return hash.result() == sha256;
}

QString handlePath(int fd)
{
    const std::string path = platform::pathThroughHandle(fd);
    if (path.empty())
        qCWarning(lcUpdater) << "/proc does not show this process's open files";
    return QFile::decodeName(QByteArray::fromStdString(path));
}

} // namespace updater
