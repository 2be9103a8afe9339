/*
 * Opens plain files for reading and checks what they hold. The path form hands the descriptor from
 * openPlainFileForReading to a QFile, which then owns and closes it. The folder form returns a
 * Descriptor and turns kNotAPlainFile into EEXIST in errno. hasContents compares the size before
 * reading anything, and plainFileErrorText turns the errors these give into message text.
 */
#include "core/system/plainfile.h"

#include "core/system/descriptors.h"

#include <QCryptographicHash>
#include <QFile>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool openPlainFile(QFile& file, const QString& path, int* error, bool followLinks)
{
    int failure = 0;
    const int fd = openPlainFileForReading(QFile::encodeName(path).constData(), &failure, followLinks);
    // Where QFile does not take the descriptor, nothing owns it, so it is closed here before the
    // call reports failure.
    if (fd >= 0 && !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        failure = EBUSY;   // file was open already and did not take the handle
        ::close(fd);
    }
    if (error)
        *error = failure;
    return failure == 0;
}

Descriptor openPlainFile(int dir, const QByteArray& name)
{
    int err = 0;
    // A negative dir fails as ENOENT without trying any open.
    Descriptor fd(dir < 0 ? (err = ENOENT, -1) : openPlainFileAt(dir, name.constData(), &err, false));
    if (!fd)
        errno = err == kNotAPlainFile ? EEXIST : err;
    return fd;
}

bool hasContents(int fd, qint64 size, const QByteArray& sha256)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size != size)
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[64 * 1024];
    // Reading starts wherever fd stands, so a descriptor already read from hashes only its rest
    // and fails the comparison.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        hash.addData(QByteArrayView(buffer, n));
    }
    return hash.result() == sha256;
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
