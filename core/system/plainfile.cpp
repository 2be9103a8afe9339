#include "core/system/plainfile.h"

#include "core/system/descriptors.h"

#include <QFile>

#include <cstring>
#include <unistd.h>

namespace platform {

bool openPlainFile(QFile& file, const QString& path, int* error, bool followLinks)
{
    int failure = 0;
    const int fd = openPlainFileForReading(QFile::encodeName(path).constData(), &failure, followLinks);
    if (fd >= 0 && !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        failure = EBUSY;   // file was open already and did not take the handle
        ::close(fd);
    }
    if (error)
        *error = failure;
    return failure == 0;
}

QString plainFileErrorText(int error)
{
    if (error == kNotAPlainFile)
        return QStringLiteral("not a plain file");
    if (error == EWOULDBLOCK)
        return QStringLiteral("another program holds the file and did not let it go (a file server's lease)");
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace platform
