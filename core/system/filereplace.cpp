#include "core/system/filereplace.h"

#include "core/system/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

std::string reason(int error) { return std::strerror(error); }

// The permission bits a file is given here: setuid, setgid and sticky are never carried over.
constexpr mode_t kPermissionBits = 0777;

// Group bits no wider than those for everybody: what a file whose group could not be kept
// may give its new group.
mode_t withoutWiderGroup(mode_t mode)
{
    return (mode & ~mode_t(070)) | (mode & 070 & ((mode & 07) << 3));
}

int closeKeepingError(int fd)
{
    // A close that is interrupted has still let go of the descriptor (Linux).
    return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
}

} // namespace

FileReplacement::FileReplacement(const QString& target)
{
    const QFileInfo given(target);
    const QString resolved = given.exists() ? given.canonicalFilePath() : QString();
    target_ = resolved.isEmpty() ? given.absoluteFilePath() : resolved;
    const QFileInfo info(target_);

    struct stat old {};
    const bool exists = ::stat(QFile::encodeName(target_).constData(), &old) == 0;
    const int statError = exists ? 0 : errno;
    if (statError && statError != ENOENT)
        throw FileReplaceError("cannot read " + utf8(target_) + ": " + reason(statError), statError);
    if (exists && !S_ISREG(old.st_mode))
        throw FileReplaceError(utf8(target_) + " is not a plain file", S_ISDIR(old.st_mode) ? EISDIR : EINVAL);

    // Created with no more than the target allows (the umask can only take bits away); a
    // new target's file gets what any new file there gets.
    const mode_t createMode = exists ? (old.st_mode & kPermissionBits) : 0666;
    const QString stem = QLatin1Char('.') + info.fileName().left(64) + QLatin1Char('.');
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        const QString candidate = info.dir().filePath(
            stem + QStringLiteral("%1.tmp").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
        fd_ = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     createMode);
        const int openError = errno;
        if (fd_ >= 0)
            path_ = candidate;
        else if (openError != EEXIST)
            throw FileReplaceError("cannot create a file beside " + utf8(target_) + ": " + reason(openError), openError);
    }
    if (fd_ < 0)
        throw FileReplaceError("no free temporary name beside " + utf8(target_), EEXIST);

    struct stat made {};
    if (::fstat(fd_, &made) != 0)
        failWithErrno("cannot read", path_);
    mode_ = made.st_mode & 07777;
    if (exists) {
        mode_t mode = old.st_mode & kPermissionBits;
        if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid)
            && ::fchown(fd_, old.st_uid, old.st_gid) != 0 && ::fchown(fd_, uid_t(-1), old.st_gid) != 0) {
            // Its group's bits would go to another group: that one gets no more than everybody.
            mode = withoutWiderGroup(mode);
        }
        if (::fchmod(fd_, mode) != 0)
            failWithErrno("cannot set the permissions of", path_);
        mode_ = mode;
    }
}

FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : target_(std::move(other.target_)), path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)),
      mode_(other.mode_), committed_(std::exchange(other.committed_, true))
{
    other.path_.clear();
}

FileReplacement::~FileReplacement()
{
    if (fd_ >= 0)
        closeKeepingError(fd_);
    if (!committed_)
        removeTemporary();
}

void FileReplacement::write(const QByteArray& bytes)
{
    FileSizeLimitScope sizeLimit;
    int writeError = 0;
    if (writeAll(fd_, bytes.constData(), std::size_t(bytes.size()), &writeError) != std::size_t(bytes.size()))
        fail("cannot write " + utf8(path_), writeError ? writeError : EIO);
    if (sizeLimit.hit())
        fail("cannot write " + utf8(path_), EFBIG);
}

void FileReplacement::commit()
{
    if (fd_ >= 0) {
        const int fd = fd_;
        fd_ = -1;
        if (const int error = closeKeepingError(fd))
            fail("cannot write " + utf8(path_), error);
    }
    // Opened anew: a library may have put its own file in this name's place.
    const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        failWithErrno("cannot reopen", path_);
    struct stat written {};
    int error = ::fstat(fd, &written) != 0 ? errno : 0;
    if (!error && !S_ISREG(written.st_mode))
        error = EINVAL;
    if (!error && (written.st_mode & 07777) != mode_ && ::fchmod(fd, mode_) != 0)
        error = errno;
    if (!error && ::fsync(fd) != 0)
        error = errno;
    const int closeError = closeKeepingError(fd);
    if (error || closeError)
        fail("cannot bring " + utf8(path_) + " to the disk", error ? error : closeError);

    if (::rename(QFile::encodeName(path_).constData(), QFile::encodeName(target_).constData()) != 0)
        failWithErrno("cannot replace", target_);
    committed_ = true;

    // The new name reaches the disk with the folder. The file is in place by now: a folder
    // that cannot be flushed is logged, not reported as a file left as it was.
    const QString folder = QFileInfo(target_).absolutePath();
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int dirError = dir < 0 ? errno : (::fsync(dir) != 0 ? errno : 0);
    if (dir >= 0)
        closeKeepingError(dir);
    if (dirError && dirError != EINVAL)
        qCWarning(lcCore).noquote() << "could not flush the folder" << folder << "after replacing"
                                    << QFileInfo(target_).fileName() << ":" << QString::fromLocal8Bit(std::strerror(dirError));
}

void FileReplacement::fail(const std::string& what, int error)
{
    if (fd_ >= 0) {
        closeKeepingError(fd_);
        fd_ = -1;
    }
    removeTemporary();
    throw FileReplaceError(what + ": " + reason(error), error);
}

void FileReplacement::failWithErrno(const char* what, const QString& file)
{
    const int error = errno;
    fail(what + (' ' + utf8(file)), error);
}

void FileReplacement::removeTemporary()
{
    if (path_.isEmpty())
        return;
    const int error = ::unlink(QFile::encodeName(path_).constData()) == 0 ? 0 : errno;
    if (error && error != ENOENT)
        qCWarning(lcCore).noquote() << "could not remove the temporary file" << path_ << ":"
                                    << QString::fromLocal8Bit(std::strerror(error));
    path_.clear();
}

void replaceFile(const QString& target, const QByteArray& bytes)
{
    FileReplacement file(target);
    file.write(bytes);
    file.commit();
}

} // namespace platform
